// Program folders, child programs and /proc figures for the server benchmarks.
#include "BenchProgram.h"

#include <signal.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <cstdio>

#include "DeviceListGenerator.h"

namespace Bench {

namespace {

// Prepares a program folder, runs child processes on loopback ports and reads their memory,
// descriptor and CPU figures from /proc. Ports have to be chosen first, because the settings text
// carries them: ConductorSims::Start picks one per unit, waits until it accepts connections and
// keeps the address, which reaches WriteProgramFolder through ProgramOptions. Figures are looked
// up by pid, so they have to be taken while the child still runs. Failures come back as false, 0,
// nullopt or a figure of -1.
constexpr int kUnits = 16;
constexpr int kCards = 4;
constexpr int kPollMs = 5;
constexpr int kPortAttempts = 200;
constexpr int kFirstChannelId = 1000;
constexpr int kLowestPort = 1024;
constexpr int kPortSpread = 8000;
constexpr int kDefaultEphemeralStart = 32768;

QByteArray N(qint64 value) {
    return QByteArray::number(value);
}

// Replaces earlier content; a write that accepts fewer bytes than given counts as a failure, like
// a file that cannot be opened.
bool WriteWhole(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

// All 16 sections of both unit kinds are written whatever the options say; a unit that is not
// configured gets an empty IP_Address.
QByteArray SettingsText(const ProgramOptions& o) {
    QByteArray text =
        "[Network_Settings]\r\nNetwork_Card_1_IP_Address=127.0.0.1\r\n"
        "Network_Card_1_Port=" +
        N(o.ClientPort) + "\r\n";
    for (int card = 2; card <= kCards; ++card)
        text += "Network_Card_" + N(card) + "_IP_Address=\r\n";
    for (int unit = 1; unit <= kUnits; ++unit) {
        // 127.0.1.N: a fully configured unit needs an address other than 127.0.0.1; the
        // console stand-in never connects to it.
        const bool refreshed = o.NmxRefresh && unit <= o.NmxUnits;
        text += "[NMX_Settings_" + N(unit) + "]\r\nName=Bench NMX " + N(unit) +
                "\r\nIP_Address=" + (refreshed ? "127.0.1." + N(unit) : QByteArray()) +
                "\r\nUser_Name=administrator\r\nUser_Password=bench-password\r\n"
                "Auto_Refresh_Minutes= 0\r\n";
    }
    for (int unit = 1; unit <= kUnits; ++unit) {
        const size_t at = static_cast<size_t>(unit - 1);
        const QByteArray address =
            at < o.ConductorAddresses.size() ? o.ConductorAddresses[at] : QByteArray();
        text += "[Conductor_Settings_" + N(unit) + "]\r\nName=Bench Conductor " + N(unit) +
                "\r\nIP_Address=" + address + "\r\nAuto_Refresh_Minutes= 0\r\n";
    }
    return text;
}

}  // namespace

QString ConsoleSourceFolder(const QString& programDir) {
    return QDir(programDir).filePath(QStringLiteral("nmx-sources"));
}

// Stops at the first failure and leaves what is already written in place. The folder is made first
// because WriteWhole creates no directories.
bool WriteProgramFolder(const QString& dir, const ProgramOptions& o, const QString& binDir) {
    const QDir program(dir);
    if (!program.mkpath(QStringLiteral(".")) ||
        !WriteWhole(program.filePath(QStringLiteral("Velmar_Server.INI")), SettingsText(o)))
        return false;
    if (o.NmxRefresh && !program.mkpath(ConsoleSourceFolder(dir)))
        return false;
    for (int unit = 1; unit <= o.NmxUnits && unit <= kUnits; ++unit) {
        NmxSim::GeneratorOptions generator;
        generator.Unit = unit;
        generator.Encoders = o.EncodersPerUnit;
        generator.ServicesPerEncoder = o.ServicesPerEncoder;
        const QByteArray list = NmxSim::GenerateDeviceList(generator);
        if (!WriteWhole(program.filePath(QStringLiteral("NMX_Default_%1.xml").arg(unit)), list))
            return false;
        // The refresh source gets the same bytes as the stored default: for unit 3,
        // NMX_Default_3.xml and NMX_3.xml in the source folder are identical.
        if (o.NmxRefresh &&
            !WriteWhole(
                QDir(ConsoleSourceFolder(dir)).filePath(QStringLiteral("NMX_%1.xml").arg(unit)),
                list))
            return false;
    }
    if (o.NmxRefresh) {
        const QString console = program.filePath(QStringLiteral("Form_NMX_Console.exe"));
        // QFile::copy refuses to overwrite, so a console program left from an earlier call has to
        // go first. The result is ignored because the file is normally absent.
        QFile::remove(console);
        if (!QFile::copy(QDir(binDir).filePath(QStringLiteral("nmx-console-sim")), console))
            return false;
    }
    return true;
}

// The first port the system hands out to outgoing connections.
int EphemeralPortsStart() {
    QFile range(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
    if (!range.open(QIODevice::ReadOnly))
        return kDefaultEphemeralStart;
    // The file holds two numbers parted by a tab; simplified() turns that into a blank, so
    // "32768\t60999\n" gives 32768. Text that is not a number gives 0 and ends in the default
    // below.
    const int first = range.readAll().simplified().split(' ').value(0).toInt();
    // FreeLoopbackPort goes kPortSpread below this value, so a start of 9024 or less would reach
    // down to port 1024 or lower; the default is used instead.
    return first > kLowestPort + kPortSpread ? first : kDefaultEphemeralStart;
}

quint16 FreeLoopbackPort() {
    // A random port rather than port 0, so that it can be handed to another process. It lies
    // below the ephemeral range: a connection polled at a port of that range before anything
    // listens there can be given that very port as its own and connect to itself, holding the
    // port against the server it waits for.
    const int below = EphemeralPortsStart();
    for (int attempt = 0; attempt < kPortAttempts; ++attempt) {
        // bounded() excludes its upper limit: with a start of 32768 the ports drawn are 24768 to
        // 32767, never the first ephemeral one.
        const auto port = static_cast<quint16>(below - kPortSpread +
                                               QRandomGenerator::global()->bounded(kPortSpread));
        // The probe closes at the end of each pass, which frees the port again for the process it
        // is meant for. After 200 occupied ports the result is 0, which callers must check.
        QTcpServer probe;
        if (probe.listen(QHostAddress::LocalHost, port))
            return port;
    }
    return 0;
}

// The deadline is checked between attempts only, so the wait can overrun timeoutMs by about one
// attempt, and a timeout of 0 returns false without trying.
bool WaitForListener(quint16 port, int timeoutMs) {
    const QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, port);
        if (probe.waitForConnected(kPollMs * 20))
            return true;
        QThread::msleep(kPollMs);
    }
    return false;
}

bool ChildProgram::Start(const QString& program, const QStringList& arguments,
                         const QString& outputFile, const QStringList& environment) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString& entry : environment) {
        // Splits at the first '=', so A=b=c sets A to b=c. An entry with no '=' or with an empty
        // name is skipped.
        const qsizetype at = entry.indexOf(QLatin1Char('='));
        if (at > 0)
            env.insert(entry.left(at), entry.mid(at + 1));
    }
    process_.setProcessEnvironment(env);
    // Standard error joins standard output in the one file. These settings apply to the next
    // start, so they must all precede start().
    process_.setProcessChannelMode(QProcess::MergedChannels);
    process_.setStandardOutputFile(outputFile.isEmpty() ? QProcess::nullDevice() : outputFile);
    process_.setStandardInputFile(QProcess::nullDevice());
    process_.start(program, arguments);
    return process_.waitForStarted(kStartTimeoutMs);
}

// Can be called again after the child has ended, as the destructor does: it then reports the
// stored exit code, or nullopt after a crash or kill.
std::optional<int> ChildProgram::Stop() {
    if (process_.state() == QProcess::NotRunning)
        return process_.exitStatus() == QProcess::NormalExit
                   ? std::optional<int>(process_.exitCode())
                   : std::nullopt;
    process_.terminate();
    // A child that dies of SIGTERM itself counts as a crash exit, so it also falls through to
    // nullopt; kill() then has nothing left to end.
    if (process_.waitForFinished(kStopTimeoutMs) && process_.exitStatus() == QProcess::NormalExit)
        return process_.exitCode();
    process_.kill();
    process_.waitForFinished(kStopTimeoutMs);
    return std::nullopt;
}

// QProcess reports 0 once the child is no longer running, so take the pid before Stop().
pid_t ChildProgram::Pid() const {
    return static_cast<pid_t>(process_.processId());
}

// On failure the units started earlier stay in sims_ and run until this object goes; the child
// that failed is stopped as its pointer leaves scope.
bool ConductorSims::Start(int units, int channels, const QString& binDir,
                          const QString& outputDir) {
    const QString sim = QDir(binDir).filePath(QStringLiteral("conductor-sim"));
    for (int unit = 1; unit <= units; ++unit) {
        const quint16 port = FreeLoopbackPort();
        auto child = std::make_unique<ChildProgram>();
        // The request log goes to a file: an unread pipe would stall the stand-in.
        const QString log =
            outputDir.isEmpty()
                ? QString()
                : QDir(outputDir).filePath(QStringLiteral("conductor-sim-%1.log").arg(unit));
        if (port == 0 ||
            !child->Start(sim,
                          {QStringLiteral("--port"), QString::number(port),
                           QStringLiteral("--channels"), QString::number(channels),
                           QStringLiteral("--first-id"), QString::number(kFirstChannelId)},
                          log) ||
            !WaitForListener(port, kStartTimeoutMs))
            return false;
        // Stored only once the port answers, and both vectors grow together, so Addresses() lists
        // units in order without gaps.
        sims_.push_back(std::move(child));
        addresses_.push_back("127.0.0.1:" + N(port));
    }
    return true;
}

// Each source is read on its own; one that cannot be opened leaves its figures at -1, which keeps
// "unknown" apart from a real 0.
ProcessFigures ReadProcessFigures(pid_t pid) {
    ProcessFigures figures;
    const QString base = QStringLiteral("/proc/%1/").arg(pid);
    QFile status(base + QStringLiteral("status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            // Both labels are six characters long: "VmRSS:   5120 kB" is cut to "5120 kB" and
            // gives 5120.
            if (line.startsWith("VmRSS:"))
                figures.RssKiB = line.mid(6).trimmed().split(' ').value(0).toLongLong();
            else if (line.startsWith("VmHWM:"))
                figures.PeakKiB = line.mid(6).trimmed().split(' ').value(0).toLongLong();
        }
    }
    // Descriptors of sockets and pipes are links to targets that do not exist as files; QDir lists
    // those only with the System flag.
    const QDir fds(base + QStringLiteral("fd"));
    if (fds.exists())
        figures.OpenFds = static_cast<int>(
            fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size());
    QFile stat(base + QStringLiteral("stat"));
    if (stat.open(QIODevice::ReadOnly)) {
        // The command name may hold blanks and parentheses: fields are counted after the last ')'.
        const QByteArray text = stat.readAll();
        // The + 2 skips the ')' and the blank after it, so the state lands at index 0, utime at 11
        // and stime at 12.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        // After the name: state is field 3, utime field 14 and stime field 15 of the whole line.
        constexpr int kUtime = 14 - 3;
        constexpr int kStime = 15 - 3;
        if (fields.size() > kStime)
            figures.CpuTicks = fields[kUtime].toLongLong() + fields[kStime].toLongLong();
    }
    return figures;
}

// Turns differences of CpuTicks into seconds: at 100 ticks per second, 30 ticks over 60 seconds
// are 0.5 percent of one CPU.
long ClockTicksPerSecond() {
    return sysconf(_SC_CLK_TCK);
}

// Flushed at once because stdout is block-buffered when redirected, and a finished figure should
// survive a later abort.
void PrintFigure(const char* name, double value) {
    std::printf("FIGURE %s %.3f\n", name, value);
    std::fflush(stdout);
}

}  // namespace Bench
