// Writes the demo program folder: every file the server reads at start-up, in the layouts its
// readers expect, and the stand-ins' own files beside them.
#include "DemoFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSaveFile>
#include <array>

#include "DeviceListGenerator.h"

namespace Demo {

namespace {

// Builds the demo's files in memory from the constant tables below and writes them under one
// folder. WriteDemoFolder drives it: it makes the plan, checks the folder, creates the subfolders,
// writes the files, then copies the console program and adds its start script. The plan and the
// file builders take their keys from the same tables and helpers, which is what makes the plan's
// switches name services and sources that the files contain. Problems travel as text: an empty
// string means success, and the first other one ends the work.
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
// The prefix holds the 8-4-4-4 groups of the GUID shape, so the tail has to be 12 digits long.
constexpr int kGuidTailDigits = 12;

// One flat list, encoder by encoder: service s of encoder e is at (e - 1) * kServicesPerEncoder +
// s - 1. Service 1 of encoder 2 is at index 2, "Velmar News".
const std::array<const char*, kEncoders* kServicesPerEncoder> kServiceNames = {
    "Velmar One", "Velmar Two", "Velmar News", "Velmar Sport", "Velmar Kids", "Velmar Movies"};

// Number sets a service apart from its neighbours: 1 gives the GUID tail 901, service number 901,
// video PID 1056 and the primary address 239.102.0.1. Two entries must not share one.
struct AdditionalService {
    const char* Name;
    int Number;
};
const std::array<AdditionalService, 2> kAdditionalServices = {{
    {"Emergency Slate", 1},
    {"Studio Feed", 2},
}};

// The position decides the id: the first name belongs to channel kFirstChannelId (101), the last
// to 112.
const std::array<const char*, kChannels> kChannelNames = {
    "Live News", "Live Sport",  "Live Weather", "Live Music", "Live Kids",   "Live Movies",
    "Live Docs", "Live Travel", "Live Food",    "Live Drama", "Live Comedy", "Live Events"};

// FilePrefix names both template files of a source. AdditionalSourcesFile refers to them and
// WriteDemoFolder writes them, so both use this one field.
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

// Encoder 2, service 1 becomes 201 and so the tail "000000000201". Tails stay distinct while there
// are fewer than 100 services per encoder, and clear of the additional services' 901 onwards while
// there are fewer than nine encoders.
QByteArray ServiceGuid(int encoder, int service) {
    return kGuidPrefix + N(encoder * 100 + service).rightJustified(kGuidTailDigits, '0');
}

QByteArray AdditionalServiceGuid(int k) {
    return kGuidPrefix + N(900 + k).rightJustified(kGuidTailDigits, '0');
}

// The unit number is put in front of the channel id as text, not added: unit 1 and channel 101
// give "1101".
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

// QSaveFile writes to a temporary file and puts it in place at commit, so a failed write leaves an
// earlier file of that name whole. The permissions are set on the finished file, under its final
// name. Returns an empty string on success, otherwise the text for the user.
QString Write(const QString& path, const QByteArray& bytes,
              QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner |
                                               QFile::ReadGroup | QFile::ReadOther) {
    QSaveFile file(path);
    // The order matters: commit comes last and is reached only when all the bytes were taken, so a
    // short write never replaces the old file.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        return QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
    QFile::setPermissions(path, permissions);
    return {};
}

// The device list in the console program's layout; each service's streams are a video, two
// audios and the DPI stream that makes it switchable.
QByteArray DeviceList(const DemoPlan& plan) {
    std::vector<NmxSim::ListedEncoder> encoders;
    for (int e = 1; e <= kEncoders; ++e) {
        // The reference stays valid for the whole pass, since the inner loop grows only this
        // encoder's own services. The next emplace_back on the outer vector may move the elements.
        NmxSim::ListedEncoder& encoder = encoders.emplace_back();
        // Encoders count from 1 and the plan's list from 0. The plan must already hold kEncoders
        // addresses, as one from MakePlan does.
        encoder.IpAddress = plan.EncoderAddresses[static_cast<size_t>(e - 1)];
        encoder.UMPID = N(e * 100);
        encoder.ID = "ENC-" + N(e);
        for (int s = 1; s <= kServicesPerEncoder; ++s) {
            NmxSim::ListedService& service = encoder.Services.emplace_back();
            const QByteArray group = N(e) + "." + N(s);
            service.Guid = ServiceGuid(e, s);
            service.Name =
                kServiceNames[static_cast<size_t>((e - 1) * kServicesPerEncoder + s - 1)];
            // Spaced by 256 within an encoder: service 1 has 256 and service 2 has 512. Services
            // at the same position on different encoders share the value.
            service.VideoPid = 256 * s;
            service.ServiceNumber = e * 10 + s;
            service.PidIndex = s;
            service.PrimaryIp = "239.100." + group;
            service.PrimaryPort = kStreamPort;
            service.BackupIp = "239.101." + group;
            service.BackupPort = kStreamPort;
            service.AudioNames = {"Audio English", "Audio Commentary"};
        }
    }
    return NmxSim::WriteDeviceList(encoders);
}

// The header names 25 columns: 13 for the encoder and service, then six for each of two streams.
// The rows are joined by hand in the same order, so a column added to one must be added at the
// same place in the other. Names are written without quotes and must not contain a comma.
QByteArray AdditionalServicesFile() {
    std::vector<QByteArray> lines = {
        "Encoder IP,Encoder UMPID,Encoder ID,Service ID,Service Name,Service Number,PCR PID,"
        "PMT PID,PID Index,Primary IP,Primary Port,Backup IP,Backup Port,"
        "Stream 1 ID,Stream 1 Name,Stream 1 Type,Stream 1 MPEG Type,Stream 1 PID,"
        "Stream 1 Bit Rate,Stream 2 ID,Stream 2 Name,Stream 2 Type,Stream 2 MPEG Type,"
        "Stream 2 PID,Stream 2 Bit Rate"};
    for (const AdditionalService& a : kAdditionalServices) {
        const QByteArray guid = AdditionalServiceGuid(a.Number);
        // Number 1 gives video PID 1056, which also serves as PCR PID, with the PMT on 1055 and
        // the audio on 1057. The step of 32 keeps the PIDs of the two services apart.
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
        // A source without a backup address gets port 0 beside the empty field. The "OB Van" row
        // still names a backup template, and that file is written too.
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

// Goes through Write, so a copy that fails midway does not spoil an earlier one. The execute
// permissions have to be given here, as the bytes alone do not carry them from the source file.
QString CopyProgram(const QString& from, const QString& to) {
    QFile source(from);
    if (!source.open(QIODevice::ReadOnly))
        return QStringLiteral("cannot read %1: %2").arg(from, source.errorString());
    return Write(to, source.readAll(),
                 QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                     QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
}

}  // namespace

// Works from the options and the constant tables alone. Only the encoder addresses and the channel
// file's path depend on the options; the keys and labels come out the same for any of them, so
// another program can ask for them with default options.
DemoPlan MakePlan(const DemoOptions& options) {
    DemoPlan plan;
    for (int e = 1; e <= kEncoders; ++e)
        plan.EncoderAddresses.push_back(EncoderAddress(options.EncoderBase, e));
    plan.NmxSourceGuid = AdditionalServiceGuid(kAdditionalServices[0].Number);
    plan.NmxSourceLabel = kAdditionalServices[0].Name;
    plan.NmxDestinationGuid = ServiceGuid(1, 1);
    plan.NmxDestinationLabel = kServiceNames[0];
    // Gives "CAS11": the unit number, then 1 for the first entry of kAdditionalSources, whose
    // label follows.
    plan.ConductorSourceGuid = "CAS" + N(kConductorUnit) + "1";
    plan.ConductorSourceLabel = kAdditionalSources[0].Label;
    plan.ConductorDestinationId = kFirstChannelId;
    plan.ConductorDestinationGuid = ChannelKey(kFirstChannelId);
    plan.ChannelsFile = QDir(QDir(options.Dir).filePath(QString::fromLatin1(kStandInFolder)))
                            .filePath(QString::fromLatin1(kChannelsFileName));
    return plan;
}

// The tests run from cheap to specific: a missing folder is fine, a plain file is not, a folder
// with contents needs the marker, and last the server's lock is tried. An empty result lets
// WriteDemoFolder go on.
QString CheckFolder(const QString& dir) {
    const QFileInfo info(dir);
    if (!info.exists())
        return {};
    if (!info.isDir())
        return QStringLiteral("%1 exists and is not a folder").arg(dir);
    const QDir folder(dir);
    const bool ours = QFileInfo::exists(folder.filePath(QString::fromLatin1(kMarkerFileName)));
    // Hidden and system entries are counted, so a folder holding nothing but a dot file is not
    // taken for empty.
    if (!ours &&
        !folder.isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System))
        return QStringLiteral(
                   "%1 exists and was not made by the demo; it is left as it is. "
                   "Choose another folder (--dir) or remove this one.")
            .arg(dir);
    // A server running on the folder reads these files; they are not changed under it.
    QLockFile lock(folder.filePath(QString::fromLatin1(kLockFileName)));
    // Zero switches off the age limit. With the default of 30 seconds, the lock of a server that
    // has been running longer could be taken for a leftover and removed.
    lock.setStaleLockTime(0);
    // Does not wait. Only a lock held by someone else refuses the folder; another lock error, such
    // as missing permission, passes here and shows up when the files are written. A lock that was
    // obtained is released when the function returns, so the server can start on the folder
    // afterwards.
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
    // The empty entry stands for the demo folder itself and is made as ".". Subfolders left by an
    // earlier run are no error, as mkpath succeeds on them.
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
    // The marker is written first. If a later file fails, the half-filled folder still counts as
    // the demo's own, and CheckFolder lets the next run write over it.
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
        // Paths in the list are relative to the demo folder. The first failure ends the loop, with
        // the files before it already in place.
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
