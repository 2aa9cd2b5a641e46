// Writes the demo program folder: every file the server reads at start-up, in the layouts its
// readers expect, and the stand-ins' own files beside them.
#include "DemoFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSaveFile>
#include <array>

namespace Demo {

namespace {

constexpr char kSettingsFileName[] = "Velmar_Server.INI";
constexpr char kLockFileName[] = "Velmar_Server.lock";
constexpr char kConsoleProgram[] = "Form_NMX_Console.exe";
constexpr char kConsoleSimCopy[] = "nmx-console-sim";
constexpr char kNmxSourceFolder[] = "nmx";
constexpr char kChannelsFileName[] = "conductor-channels.csv";
constexpr int kNmxUnit = 1;
constexpr int kConductorUnit = 1;
constexpr quint16 kStreamPort = 5000;

// A GUID-shaped key; the last group tells the services apart.
constexpr char kGuidPrefix[] = "8F0C1D2E-6A4B-4C3D-9E5F-";
constexpr int kGuidTailDigits = 12;

const std::array<const char*, kEncoders* kServicesPerEncoder> kServiceNames = {
    "Velmar One", "Velmar Two", "Velmar News", "Velmar Sport", "Velmar Kids", "Velmar Movies"};

struct AdditionalService {
    const char* Name;
    int Number;
};
const std::array<AdditionalService, 2> kAdditionalServices = {{
    {"Emergency Slate", 1},
    {"Studio Feed", 2},
}};

const std::array<const char*, kChannels> kChannelNames = {
    "Live News", "Live Sport",  "Live Weather", "Live Music", "Live Kids",   "Live Movies",
    "Live Docs", "Live Travel", "Live Food",    "Live Drama", "Live Comedy", "Live Events"};

struct AdditionalSource {
    const char* Label;
    const char* PrimaryIp;
    const char* BackupIp;  // empty: the switch creates no backup input
    const char* FilePrefix;
};
const std::array<AdditionalSource, 2> kAdditionalSources = {{
    {"Studio A", "239.20.0.1", "239.20.0.2", "StudioA"},
    {"OB Van", "239.20.1.1", "", "OBVan"},
}};

// The address of an additional service's encoder: documentation range, never contacted (those
// services are sources only).
constexpr char kAdditionalEncoderIp[] = "192.0.2.50";

QByteArray N(qint64 value) {
    return QByteArray::number(value);
}

QByteArray ServiceGuid(int encoder, int service) {
    return kGuidPrefix + N(encoder * 100 + service).rightJustified(kGuidTailDigits, '0');
}

QByteArray AdditionalServiceGuid(int k) {
    return kGuidPrefix + N(900 + k).rightJustified(kGuidTailDigits, '0');
}

QByteArray ChannelKey(int id) {
    return N(kConductorUnit) + N(id);
}

QByteArray EncoderAddress(const QHostAddress& base, int encoder) {
    return QHostAddress(base.toIPv4Address() + static_cast<quint32>(encoder - 1))
        .toString()
        .toLatin1();
}

// Lines of the server's text files end in CR LF.
QByteArray CrLf(const std::vector<QByteArray>& lines) {
    QByteArray out;
    for (const QByteArray& line : lines)
        out += line + "\r\n";
    return out;
}

QString Write(const QString& path, const QByteArray& bytes,
              QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner |
                                               QFile::ReadGroup | QFile::ReadOther) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        return QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
    QFile::setPermissions(path, permissions);
    return {};
}

void AppendStream(QByteArray& out, const QByteArray& id, const char* name, const char* type,
                  const char* mpeg, int pid, const char* bitrate) {
    out += "<item type=\"object\"><ID type=\"string\">" + id + "</ID><Name type=\"string\">" +
           name + "</Name><StreamType type=\"string\">" + type +
           "</StreamType><MPEGStreamType type=\"string\">" + mpeg +
           "</MPEGStreamType><PID type=\"number\">" + N(pid) + "</PID><Bitrate type=\"number\">" +
           bitrate + "</Bitrate><Enable type=\"boolean\">true</Enable></item>\n";
}

// The device list in the console program's layout: encoder fields written `="string"` right
// after the element name, a service list, then one detail per service with its input, program
// number, DPI index and streams (video, two audios, the DPI stream that makes it switchable).
QByteArray DeviceList(const DemoPlan& plan) {
    QByteArray out =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<root type=\"object\">\n"
        "<Encoders type=\"array\">\n";
    for (int e = 1; e <= kEncoders; ++e) {
        out += "<item type=\"object\">\n<EncoderIpAddress=\"string\">" +
               plan.EncoderAddresses[static_cast<size_t>(e - 1)] +
               "</EncoderIpAddress>\n<EncoderUMPID=\"string\">" + N(e * 100) +
               "</EncoderUMPID>\n<EncoderID=\"string\">ENC-" + N(e) +
               "</EncoderID>\n<ServiceList>\n";
        for (int s = 1; s <= kServicesPerEncoder; ++s)
            out += "<item type=\"object\"><ID type=\"string\">" + ServiceGuid(e, s) +
                   "</ID><Name type=\"string\">" +
                   kServiceNames[static_cast<size_t>((e - 1) * kServicesPerEncoder + s - 1)] +
                   "</Name><PCRPid type=\"number\">" + N(256 * s) + "</PCRPid></item>\n";
        out += "</ServiceList>\n<Services type=\"array\">\n";
        for (int s = 1; s <= kServicesPerEncoder; ++s) {
            const QByteArray guid = ServiceGuid(e, s);
            const QByteArray group = N(e) + "." + N(s);
            const int video = 256 * s;
            out += "<Service>\n<ID type=\"string\">" + guid + "</ID>\n<Name type=\"string\">" +
                   kServiceNames[static_cast<size_t>((e - 1) * kServicesPerEncoder + s - 1)] +
                   "</Name>\n<InputIPConfigInfo type=\"object\">\n"
                   "<PrimarySocketDestIP type=\"string\">239.100." +
                   group + "</PrimarySocketDestIP>\n<PrimarySocketDestPort type=\"number\">" +
                   N(kStreamPort) +
                   "</PrimarySocketDestPort>\n<BackupSocketDestIP type=\"string\">239.101." +
                   group + "</BackupSocketDestIP>\n<BackupSocketDestPort type=\"number\">" +
                   N(kStreamPort) +
                   "</BackupSocketDestPort>\n</InputIPConfigInfo>\n"
                   "<InputServiceList type=\"array\"><item type=\"object\"><PMTPid "
                   "type=\"number\">" +
                   N(video - 1) + "</PMTPid><ServiceNumber type=\"number\">" + N(e * 10 + s) +
                   "</ServiceNumber></item></InputServiceList>\n<DPIIndex><PIDIndex "
                   "type=\"number\">" +
                   N(s) + "</PIDIndex></DPIIndex>\n<InputStreamList type=\"array\">\n";
            AppendStream(out, guid + "-v", "Video", "Video", "2", video, "3750000");
            AppendStream(out, guid + "-a1", "Audio English", "Audio", "3", video + 1, "192000");
            AppendStream(out, guid + "-a2", "Audio Commentary", "Audio", "3", video + 2, "128000");
            AppendStream(out, guid + "-d", "Cue", "DPI", "134", video + 5, "1000");
            out += "</InputStreamList>\n</Service>\n";
        }
        out += "</Services>\n</item>\n";
    }
    out += "</Encoders>\n</root>\n";
    return out;
}

QByteArray AdditionalServicesFile() {
    std::vector<QByteArray> lines = {
        "Encoder IP,Encoder UMPID,Encoder ID,Service ID,Service Name,Service Number,PCR PID,"
        "PMT PID,PID Index,Primary IP,Primary Port,Backup IP,Backup Port,"
        "Stream 1 ID,Stream 1 Name,Stream 1 Type,Stream 1 MPEG Type,Stream 1 PID,"
        "Stream 1 Bit Rate,Stream 2 ID,Stream 2 Name,Stream 2 Type,Stream 2 MPEG Type,"
        "Stream 2 PID,Stream 2 Bit Rate"};
    for (const AdditionalService& a : kAdditionalServices) {
        const QByteArray guid = AdditionalServiceGuid(a.Number);
        const int video = 1024 + 32 * a.Number;
        lines.push_back(QByteArray(kAdditionalEncoderIp) + "," + N(900 + a.Number) + ",ENC-X" +
                        N(a.Number) + "," + guid + "," + a.Name + "," + N(900 + a.Number) + "," +
                        N(video) + "," + N(video - 1) + ",1,239.102.0." + N(a.Number) + "," +
                        N(kStreamPort) + ",239.103.0." + N(a.Number) + "," + N(kStreamPort) + "," +
                        guid + "-v,Video,Video,2," + N(video) + ",3750000," + guid +
                        "-a1,Audio English,Audio,3," + N(video + 1) + ",192000");
    }
    return CrLf(lines);
}

QByteArray SettingsFile(const DemoOptions& options) {
    return CrLf({
        "[Network_Settings]",
        "Network_Card_1_IP_Address=127.0.0.1",
        "Network_Card_1_Port=" + N(options.ClientPort),
        "[NMX_Settings_1]",
        "Name=Demo NMX",
        QByteArray("IP_Address=") + kNmxUnitAddress,
        "User_Name=administrator",
        // Read as plain text and stored protected at the first save of a settings dialog.
        "User_Password=demo-password",
        "Auto_Refresh_Minutes= 0",
        "[Conductor_Settings_1]",
        "Name=Demo Conductor",
        // Address with port: the server uses it as written in its URLs and Host line.
        "IP_Address=127.0.0.1:" + N(options.ConductorPort),
        "Auto_Refresh_Minutes= 0",
    });
}

QByteArray ChannelsFile() {
    std::vector<QByteArray> lines = {"# id,name,primary input,backup input (conductor-sim)"};
    for (int k = 0; k < kChannels; ++k) {
        const int id = kFirstChannelId + k;
        lines.push_back(N(id) + "," + kChannelNames[static_cast<size_t>(k)] + ",udp://239.10.0." +
                        N(k + 1) + ":" + N(kStreamPort) + ",udp://239.10.1." + N(k + 1) + ":" +
                        N(kStreamPort));
    }
    return CrLf(lines);
}

QByteArray AdditionalSourcesFile() {
    std::vector<QByteArray> lines = {
        "Label,Primary IP,Primary Port,Backup IP,Backup Port,Primary Template,Backup Template"};
    for (const AdditionalSource& s : kAdditionalSources) {
        const QByteArray backupPort = *s.BackupIp ? N(kStreamPort) : QByteArray("0");
        lines.push_back(QByteArray(s.Label) + "," + s.PrimaryIp + "," + N(kStreamPort) + "," +
                        s.BackupIp + "," + backupPort + "," + s.FilePrefix + "_Primary.xml," +
                        s.FilePrefix + "_Backup.xml");
    }
    return CrLf(lines);
}

// The body of an input creation; the server fills in the label, address and port.
QByteArray InputTemplate() {
    return CrLf({
        "<input>",
        "  <input_label>%LABEL%</input_label>",
        "  <network_input>",
        "    <uri>udp://%IP%:%PORT%</uri>",
        "    <interface>eth4</interface>",
        "  </network_input>",
        "</input>",
    });
}

// Started by the server as the NMX console program: the copied stand-in, told where the demo's
// device lists are, so that the folder works whoever starts the server on it.
QByteArray ConsoleWrapper() {
    return QByteArray(
               "#!/bin/sh\n"
               "# NMX console stand-in of the Velmar demo: hands the server the demo's device "
               "lists.\n"
               "here=$(dirname -- \"$0\")\n"
               "VELMAR_NMX_SIM_SOURCE=\"$here/") +
           kStandInFolder + "/" + kNmxSourceFolder + "\" exec \"$here/" + kStandInFolder + "/" +
           kConsoleSimCopy + "\" \"$@\"\n";
}

QString CopyProgram(const QString& from, const QString& to) {
    QFile source(from);
    if (!source.open(QIODevice::ReadOnly))
        return QStringLiteral("cannot read %1: %2").arg(from, source.errorString());
    return Write(to, source.readAll(),
                 QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                     QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
}

}  // namespace

DemoPlan MakePlan(const DemoOptions& options) {
    DemoPlan plan;
    for (int e = 1; e <= kEncoders; ++e)
        plan.EncoderAddresses.push_back(EncoderAddress(options.EncoderBase, e));
    plan.NmxSourceGuid = AdditionalServiceGuid(kAdditionalServices[0].Number);
    plan.NmxSourceLabel = kAdditionalServices[0].Name;
    plan.NmxDestinationGuid = ServiceGuid(1, 1);
    plan.NmxDestinationLabel = kServiceNames[0];
    plan.ConductorSourceGuid = "CAS" + N(kConductorUnit) + "1";
    plan.ConductorSourceLabel = kAdditionalSources[0].Label;
    plan.ConductorDestinationId = kFirstChannelId;
    plan.ConductorDestinationGuid = ChannelKey(kFirstChannelId);
    plan.ChannelsFile = QDir(QDir(options.Dir).filePath(QString::fromLatin1(kStandInFolder)))
                            .filePath(QString::fromLatin1(kChannelsFileName));
    return plan;
}

QString CheckFolder(const QString& dir) {
    const QFileInfo info(dir);
    if (!info.exists())
        return {};
    if (!info.isDir())
        return QStringLiteral("%1 exists and is not a folder").arg(dir);
    const QDir folder(dir);
    const bool ours = QFileInfo::exists(folder.filePath(QString::fromLatin1(kMarkerFileName)));
    if (!ours &&
        !folder.isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System))
        return QStringLiteral(
                   "%1 exists and was not made by the demo; it is left as it is. "
                   "Choose another folder (--dir) or remove this one.")
            .arg(dir);
    // A server running on the folder reads these files; they are not changed under it.
    QLockFile lock(folder.filePath(QString::fromLatin1(kLockFileName)));
    lock.setStaleLockTime(0);
    if (!lock.tryLock(0) && lock.error() == QLockFile::LockFailedError)
        return QStringLiteral("a Velmar Server is running on %1; stop it first").arg(dir);
    return {};
}

QString WriteDemoFolder(const DemoOptions& options, DemoPlan& plan) {
    plan = MakePlan(options);
    if (QString problem = CheckFolder(options.Dir); !problem.isEmpty())
        return problem;
    QDir folder(options.Dir);
    const QString standIns = QString::fromLatin1(kStandInFolder);
    const QString nmxSource = standIns + "/" + QString::fromLatin1(kNmxSourceFolder);
    const QString conductor = QStringLiteral("Conductor%1").arg(kConductorUnit);
    for (const QString& sub : {QString(), standIns, nmxSource, conductor})
        if (!folder.mkpath(sub.isEmpty() ? QStringLiteral(".") : sub))
            return QStringLiteral("cannot create %1").arg(folder.filePath(sub));

    const QByteArray deviceList = DeviceList(plan);
    const QString nmxDefault = QStringLiteral("NMX_Default_%1.xml").arg(kNmxUnit);
    const QString nmxCurrent = QStringLiteral("NMX_%1.xml").arg(kNmxUnit);
    struct File {
        QString Path;
        QByteArray Bytes;
    };
    std::vector<File> files = {
        {QString::fromLatin1(kMarkerFileName),
         "Made by tools/run.sh: the demo rewrites the files of this folder when it starts.\n"},
        {QString::fromLatin1(kSettingsFileName), SettingsFile(options)},
        // The home configuration the server loads; the console stand-in hands out the same list
        // as the current one, so every NMX service starts at home.
        {nmxDefault, deviceList},
        {nmxSource + "/" + nmxDefault, deviceList},
        {nmxSource + "/" + nmxCurrent, deviceList},
        {QStringLiteral("NMX_Additional_Services_%1.csv").arg(kNmxUnit), AdditionalServicesFile()},
        {standIns + "/" + QString::fromLatin1(kChannelsFileName), ChannelsFile()},
        {conductor + "/AdditionalSources.csv", AdditionalSourcesFile()},
    };
    for (const AdditionalSource& s : kAdditionalSources) {
        files.push_back({conductor + "/" + s.FilePrefix + "_Primary.xml", InputTemplate()});
        files.push_back({conductor + "/" + s.FilePrefix + "_Backup.xml", InputTemplate()});
    }
    for (const File& file : files) {
        // The settings file holds the NMX password: its owner's alone.
        const bool secret = file.Path == QString::fromLatin1(kSettingsFileName);
        const QString problem = secret ? Write(folder.filePath(file.Path), file.Bytes,
                                               QFile::ReadOwner | QFile::WriteOwner)
                                       : Write(folder.filePath(file.Path), file.Bytes);
        if (!problem.isEmpty())
            return problem;
    }
    // The current list of an earlier run would otherwise be read if the console failed.
    QFile::remove(folder.filePath(nmxCurrent));

    if (QString problem =
            CopyProgram(options.ConsoleSim, folder.filePath(standIns + "/" + kConsoleSimCopy));
        !problem.isEmpty())
        return problem;
    return Write(folder.filePath(QString::fromLatin1(kConsoleProgram)), ConsoleWrapper(),
                 QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                     QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
}

}  // namespace Demo
