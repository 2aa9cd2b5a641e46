// nmx-console-sim: a stand-in for the NMX console program. Installed as "Form_NMX_Console.exe" in
// a program folder, it is run by the server with the console program's five arguments and
// writes a device list into its working folder under the name given as argument 5.
//
// Its behaviour comes from the environment, so that the five arguments stay exactly the
// server's (an option parser would take a password beginning with "-" for an option):
//   VELMAR_NMX_SIM_SOURCE    a device-list file to copy, or a folder holding one file per
//                            argument 5 (a missing one there: nothing is written)
//   VELMAR_NMX_SIM_GENERATE  ExS: generate E encoders with S services each (default 2x3)
//   VELMAR_NMX_SIM_SLEEP_MS  wait this long before writing
//   VELMAR_NMX_SIM_RECORD    append one JSON line per run: the arguments, the working folder
//                            and whether getAllDevices.xml was there at the start (mode 0600:
//                            the arguments hold a password)
//   VELMAR_NMX_SIM_EXIT      the exit code (default 0)
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QThread>
#include <cstdio>

#include "DeviceListGenerator.h"

namespace {

constexpr int kArguments = 5;
constexpr char kWorkingFile[] = "getAllDevices.xml";
constexpr qint64 kMaxSleepMs = 24LL * 3600 * 1000;
constexpr int kMaxGenerated = 100000;  // encoders or services per encoder

QString Env(const char* name) {
    return qEnvironmentVariable(name);
}

bool Record(const QString& path, const QStringList& args, bool workingFileAtStart) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return false;
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    QJsonObject entry;
    entry["args"] = QJsonArray::fromStringList(args);
    entry["cwd"] = QDir::currentPath();
    entry["workingFileAtStart"] = workingFileAtStart;
    return file.write(QJsonDocument(entry).toJson(QJsonDocument::Compact) + "\n") > 0;
}

bool WriteWhole(const QString& path, const QByteArray& bytes) {
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
}

// The device list to write, or nothing.
std::optional<QByteArray> DeviceList(const QString& fileName, int unit) {
    const QString source = Env("VELMAR_NMX_SIM_SOURCE");
    if (!source.isEmpty()) {
        const QFileInfo info(source);
        QFile file(info.isDir() ? QDir(source).filePath(fileName) : source);
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        return file.readAll();
    }
    NmxSim::GeneratorOptions options;
    options.Unit = unit;
    const QStringList size = Env("VELMAR_NMX_SIM_GENERATE").split(QLatin1Char('x'));
    if (size.size() == 2) {
        options.Encoders = std::clamp(size[0].toInt(), 0, kMaxGenerated);
        options.ServicesPerEncoder = std::clamp(size[1].toInt(), 0, kMaxGenerated);
    }
    return NmxSim::GenerateDeviceList(options);
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    const bool workingFileAtStart = QFileInfo::exists(kWorkingFile);
    if (const QString record = Env("VELMAR_NMX_SIM_RECORD"); !record.isEmpty())
        Record(record, args, workingFileAtStart);
    if (args.size() != kArguments) {
        std::fprintf(stderr,
                     "usage: nmx-console-sim ADDRESS MODE USER PASSWORD FILENAME "
                     "(five arguments, got %d)\n",
                     static_cast<int>(args.size()));
        return 2;
    }
    const QString fileName = args[4];
    // Only a plain file name: the list goes into the working folder, nowhere else.
    if (fileName.isEmpty() || fileName.contains(QLatin1Char('/')) || fileName == ".." ||
        fileName == ".") {
        std::fprintf(stderr, "nmx-console-sim: argument 5 must be a file name\n");
        return 2;
    }

    const qint64 sleepMs =
        std::clamp(Env("VELMAR_NMX_SIM_SLEEP_MS").toLongLong(), 0LL, kMaxSleepMs);
    if (sleepMs > 0)
        QThread::msleep(static_cast<unsigned long>(sleepMs));

    // The unit is the number in the file name (NMX_3.xml, NMX_Default_3.xml).
    const QString digits = QFileInfo(fileName).completeBaseName().section(QLatin1Char('_'), -1);
    const int unit = std::max(1, digits.toInt());
    WriteWhole(kWorkingFile, "<devices/>\n");
    if (const std::optional<QByteArray> list = DeviceList(fileName, unit))
        if (!WriteWhole(fileName, *list)) {
            std::fprintf(stderr, "nmx-console-sim: cannot write %s\n", qPrintable(fileName));
            return 1;
        }
    return Env("VELMAR_NMX_SIM_EXIT").toInt();
}
