// The demo as a newcomer runs it: tools/run.sh writes the folder, starts the stand-ins and the
// server headless, and the commands it prints list, switch and bring home an NMX service and a
// Conductor channel through velmar-client; Ctrl+C's signal leaves no process behind. Also the
// guard that keeps the generator out of folders that are not the demo's.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <cerrno>
#include <memory>
#include <optional>
#include <tuple>
#include <vector>

#include "TestSupport.h"

namespace {

using TestSupport::ChildProcess;

const QString kRunScript = QStringLiteral(VELMAR_SOURCE_DIR "/tools/run.sh");
constexpr quint16 kEncoderPort = 5167;
constexpr int kDemoEncoders = 3;

// Bounds of the waits for real peers. The Conductor shows a new input at its first re-read,
// 40 ticks of 500 ms after the switch was queued.
constexpr int kStartupMs = 60000;
constexpr int kSpliceMs = 15000;
constexpr int kConductorMs = 45000;
constexpr int kDiscoveryMs = 30000;
constexpr int kToolMs = 10000;
constexpr int kStopMs = 20000;

// Two ports nobody listens on, below 32768: the server holds ports in 16-bit signed fields,
// so the kernel's ephemeral ports (32768 and up) are out of its reach. Both probes are held
// together so the two differ.
std::pair<quint16, quint16> FreePorts() {
    constexpr int kFirst = 20000;
    constexpr int kSpan = 12000;
    QTcpServer first;
    QTcpServer second;
    const int start = static_cast<int>(::getpid() % kSpan);
    for (int k = 0; k < kSpan; ++k) {
        const auto port = static_cast<quint16>(kFirst + (start + k) % kSpan);
        if (!first.isListening())
            first.listen(QHostAddress::LocalHost, port);
        else if (second.listen(QHostAddress::LocalHost, port))
            return {first.serverPort(), second.serverPort()};
    }
    return {0, 0};
}

// Three consecutive loopback addresses on which nobody serves the encoder port, away from the
// 127.0.0.x and 127.0.41.x of the other tests; another run of this test (another build's suite)
// picks others.
QString FreeEncoderBase() {
    const quint32 start = static_cast<quint32>(::getpid());
    for (quint32 k = 0; k < 1000; ++k) {
        const quint32 n = start + k * 7919;
        const QHostAddress base((127u << 24) | ((60 + n % 140) << 16) | ((n / 140 % 250) << 8) | 2);
        std::vector<std::unique_ptr<QTcpServer>> probes;
        for (int e = 0; e < kDemoEncoders; ++e) {
            probes.push_back(std::make_unique<QTcpServer>());
            if (!probes.back()->listen(QHostAddress(base.toIPv4Address() + e), kEncoderPort))
                break;
        }
        if (probes.size() == kDemoEncoders && probes.back()->isListening())
            return base.toString();
    }
    return {};
}

struct ToolRun {
    int ExitCode = -1;
    QByteArray Output;
};

ToolRun RunTool(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    ToolRun run;
    if (!process.waitForFinished(kToolMs)) {
        process.kill();
        process.waitForFinished();
        run.Output = process.readAll();
        return run;
    }
    run.ExitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.Output = process.readAll();
    return run;
}

// One row as velmar-client prints it: columns apart by two blanks or more.
struct PrintedRow {
    QString Guid, Kind, Unit, Label, State, OnAir;
};

// The last row printed for the GUID (watch prints a row again whenever it changes).
std::optional<PrintedRow> LastRow(const QByteArray& output, const QByteArray& guid) {
    std::optional<PrintedRow> found;
    static const QRegularExpression gap(QStringLiteral("\\s{2,}"));
    for (const QByteArray& line : output.split('\n')) {
        if (!line.startsWith(guid + ' '))
            continue;
        const QStringList f = QString::fromLatin1(line.trimmed()).split(gap);
        if (f.size() < 5)
            continue;
        found = PrintedRow{f[0], f[1], f[2], f[3], f[4], f.value(5)};
    }
    return found;
}

// The velmar-client arguments of a printed command line ("  .../velmar-client ARGS   # why").
std::optional<QStringList> PrintedCommand(const QByteArray& output, const QString& client,
                                          const QString& verb) {
    for (const QByteArray& raw : output.split('\n')) {
        QString line = QString::fromLocal8Bit(raw).trimmed();
        if (!line.startsWith(client + QLatin1Char(' ')))
            continue;
        line = line.mid(client.size()).section(QLatin1Char('#'), 0, 0);
        const QStringList args = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (args.size() >= 3 && args[2] == verb)
            return args;
    }
    return std::nullopt;
}

// Lines of the encoder stand-in's log that it received, in order: "init", "prepare", "select".
QStringList Received(const QByteArray& log) {
    QStringList kinds;
    for (const QByteArray& line : log.split('\n')) {
        if (!line.startsWith("RECV "))
            continue;
        if (line.contains(" init_request_data "))
            kinds << "init";
        else if (line.contains(" prepare "))
            kinds << "prepare";
        else if (line.contains(" select "))
            kinds << "select";
        else
            kinds << "other";
    }
    return kinds;
}

// The requests conductor-sim logged: "METHOD TARGET BODY", one a request.
QStringList ConductorRequests(const QByteArray& log) {
    QStringList requests;
    QHash<QByteArray, QByteArray> targets;
    for (const QByteArray& line : log.split('\n')) {
        const QList<QByteArray> f = line.split(' ');
        if (f.size() >= 4 && f[0] == "REQUEST")
            targets[f[1]] = f[2] + ' ' + f[3];
        else if (f.size() >= 2 && f[0] == "BODY" && targets.contains(f[1]))
            requests << QString::fromLatin1(targets.take(f[1]) + ' ' +
                                            line.mid(f[0].size() + f[1].size() + 2));
    }
    return requests;
}

bool ProcessGroupGone(pid_t group) {
    return ::kill(-group, 0) == -1 && errno == ESRCH;
}

bool Listens(const QString& address, quint16 port) {
    QTcpSocket socket;
    socket.connectToHost(address, port);
    return socket.waitForConnected(1000);
}

class DemoRunTest : public ::testing::Test {
  protected:
    DemoRunTest() {
        demoDir = QDir(tmp.path()).filePath("demo");
        client = TestSupport::ToolPath("velmar-client");
        std::tie(clientPort, conductorPort) = FreePorts();
        encoderBase = FreeEncoderBase();
    }

    ~DemoRunTest() override {
        Stop();
        // Nothing may outlive the test, whatever failed on the way.
        if (group > 0 && !ProcessGroupGone(group))
            ::kill(-group, SIGKILL);
    }

    bool Start() {
        // Its own process group, as a terminal gives a command: the test can tell afterwards
        // that no process of the demo is left.
        run.Process().setChildProcessModifier([] { ::setsid(); });
        const bool started = run.Start(
            QStringLiteral("bash"),
            {kRunScript, "--headless", "--no-build", "--bin-dir", TestSupport::BinDir(), "--dir",
             demoDir, "--client-port", QString::number(clientPort), "--conductor-port",
             QString::number(conductorPort), "--encoder-base", encoderBase});
        if (started)
            group = static_cast<pid_t>(run.Process().processId());
        return started;
    }

    // What Ctrl+C does to the script: its trap stops the server and the stand-ins.
    int Stop() {
        watch.Stop();
        if (run.Process().state() == QProcess::NotRunning)
            return run.Process().exitCode();
        ::kill(static_cast<pid_t>(run.Process().processId()), SIGTERM);
        run.Process().waitForFinished(kStopMs);
        return run.Process().exitCode();
    }

    QByteArray StandInLog(const QString& name) const {
        return TestSupport::ReadFile(QDir(demoDir).filePath("stand-ins/" + name));
    }

    bool WaitForWatchedRow(const QByteArray& guid, const QString& state, const QString& onAir,
                           int timeoutMs) {
        return TestSupport::WaitUntil(
            [&] {
                const auto row = LastRow(watch.Output(), guid);
                return row && row->State == state && row->OnAir == onAir;
            },
            timeoutMs);
    }

    QTemporaryDir tmp;
    QString demoDir;
    QString client;
    quint16 clientPort = 0;
    quint16 conductorPort = 0;
    QString encoderBase;  // the first encoder, which carries the switched service
    ChildProcess run;
    ChildProcess watch;
    pid_t group = 0;
};

TEST_F(DemoRunTest, SwitchesAnNmxServiceAndAConductorChannelAndBringsBothHome) {
    ASSERT_NE(clientPort, 0);
    ASSERT_NE(conductorPort, 0);
    ASSERT_FALSE(encoderBase.isEmpty());
    ASSERT_TRUE(Start());
    // Ready when it prints its last line; a script that gave up ends the wait at once.
    TestSupport::WaitUntil(
        [&] {
            return run.Output().contains("Ctrl+C stops") ||
                   run.Process().state() == QProcess::NotRunning;
        },
        kStartupMs);
    ASSERT_TRUE(run.Output().contains("Ctrl+C stops")) << run.Output().constData();

    // The three printed commands, and the Conductor one, carry the demo's real GUIDs.
    const QByteArray printed = run.Output();
    const auto list = PrintedCommand(printed, client, "services");
    const auto nmxSwitch = PrintedCommand(printed, client, "switch");
    const auto nmxHome = PrintedCommand(printed, client, "home");
    ASSERT_TRUE(list && nmxSwitch && nmxHome) << printed.constData();
    ASSERT_EQ(nmxSwitch->size(), 5);
    const QByteArray source = nmxSwitch->at(3).toLatin1();
    const QByteArray destination = nmxSwitch->at(4).toLatin1();
    ASSERT_EQ(nmxHome->size(), 4);
    EXPECT_EQ(nmxHome->at(3).toLatin1(), destination);
    QStringList conductorSwitch;
    for (const QByteArray& raw : printed.split('\n'))
        if (raw.contains("switch CAS"))
            conductorSwitch = QString::fromLatin1(raw.trimmed())
                                  .mid(client.size())
                                  .section(QLatin1Char('#'), 0, 0)
                                  .split(QLatin1Char(' '), Qt::SkipEmptyParts);
    ASSERT_EQ(conductorSwitch.size(), 5) << printed.constData();
    const QByteArray channel = conductorSwitch[4].toLatin1();

    // The NMX unit was retrieved through the console stand-in at start-up.
    EXPECT_TRUE(QFileInfo::exists(QDir(demoDir).filePath("NMX_1.xml")));

    const ToolRun listed = RunTool(client, *list);
    ASSERT_EQ(listed.ExitCode, 0) << listed.Output.constData();
    const auto nmxRow = LastRow(listed.Output, destination);
    ASSERT_TRUE(nmxRow) << listed.Output.constData();
    EXPECT_EQ(nmxRow->Kind, "1");
    EXPECT_EQ(nmxRow->State, "home");
    const auto sourceRow = LastRow(listed.Output, source);
    ASSERT_TRUE(sourceRow);
    const QString sourceLabel = sourceRow->Label;
    const auto studio = LastRow(listed.Output, "CAS11");
    ASSERT_TRUE(studio);
    EXPECT_EQ(studio->OnAir, "N/A");

    // One conversation follows every change from here on.
    ASSERT_TRUE(watch.Start(
        client, {"--port", QString::number(clientPort), "watch", "--interval-ms", "250"}));
    // The channels come with the discovery a second after start-up, then their inputs.
    ASSERT_TRUE(WaitForWatchedRow(channel, "home", "Primary", kDiscoveryMs))
        << watch.Output().constData();
    EXPECT_EQ(LastRow(watch.Output(), channel)->Kind, "2");

    // Both switches at once: the splice takes a second or two, the Conductor twenty.
    ToolRun switched = RunTool(client, *nmxSwitch);
    ASSERT_EQ(switched.ExitCode, 0) << switched.Output.constData();
    switched = RunTool(client, conductorSwitch);
    ASSERT_EQ(switched.ExitCode, 0) << switched.Output.constData();

    EXPECT_TRUE(WaitForWatchedRow(destination, "other", sourceLabel, kSpliceMs))
        << watch.Output().constData();
    const QByteArray encoderLog = StandInLog(QStringLiteral("encoder-%1.log").arg(encoderBase));
    EXPECT_EQ(Received(encoderLog), QStringList({"init", "prepare", "select"}))
        << encoderLog.constData();
    EXPECT_TRUE(encoderLog.contains("source_name=\"" + sourceLabel.toLatin1() + "\""));

    EXPECT_TRUE(WaitForWatchedRow(channel, "other", "Studio A_Primary", kConductorMs))
        << watch.Output().constData();
    const QString path = "/channels/" + QString::number(channel.mid(1).toInt());
    const QStringList afterSwitch = ConductorRequests(StandInLog("conductor-sim.log"));
    const auto index = [&](const QString& start, const QString& contains) {
        for (int i = 0; i < afterSwitch.size(); ++i)
            if (afterSwitch[i].startsWith(start) && afterSwitch[i].contains(contains))
                return i;
        return -1;
    };
    const int created = index("POST " + path + "/live_events/inputs ",
                              "<input_label>Studio A_Primary</input_label>");
    const int activated = index("POST " + path + "/live_events/activate_input ",
                                "<input_label>Studio A_Primary</input_label>");
    EXPECT_GE(created, 0) << afterSwitch.join('\n').toStdString();
    EXPECT_GT(activated, created);
    EXPECT_GE(index("POST " + path + "/live_events/inputs ", "udp://239.20.0.1:5000"), 0);

    // Home again, both.
    ToolRun home = RunTool(client, *nmxHome);
    ASSERT_EQ(home.ExitCode, 0) << home.Output.constData();
    home = RunTool(client, {"--port", QString::number(clientPort), "home", channel});
    ASSERT_EQ(home.ExitCode, 0) << home.Output.constData();

    EXPECT_TRUE(WaitForWatchedRow(destination, "home", nmxRow->Label, kSpliceMs))
        << watch.Output().constData();
    const QByteArray homeLog = StandInLog(QStringLiteral("encoder-%1.log").arg(encoderBase));
    EXPECT_EQ(Received(homeLog),
              QStringList({"init", "prepare", "select", "init", "prepare", "select"}));
    EXPECT_TRUE(homeLog.contains("source_name=\"" + nmxRow->Label.toLatin1() + "\""));

    EXPECT_TRUE(WaitForWatchedRow(channel, "home", "Primary", kConductorMs))
        << watch.Output().constData();
    const QStringList afterHome = ConductorRequests(StandInLog("conductor-sim.log"));
    EXPECT_TRUE(afterHome.contains(
        "POST " + path + "/live_events/activate_input <input_label>Primary</input_label>"))
        << afterHome.join('\n').toStdString();

    // Ctrl+C: the server closes down as on the second Yes, and everything started is gone.
    const int status = Stop();
    EXPECT_EQ(run.Process().state(), QProcess::NotRunning);
    EXPECT_NE(status, 0);  // ended by the signal
    EXPECT_TRUE(ProcessGroupGone(group));
    EXPECT_FALSE(Listens("127.0.0.1", clientPort));
    EXPECT_FALSE(Listens("127.0.0.1", conductorPort));
    EXPECT_FALSE(Listens(encoderBase, kEncoderPort));
    QByteArray errorLog;
    for (const QFileInfo& f : QDir(QDir(demoDir).filePath("Velmar Server Logs"))
                                  .entryInfoList({"Error Log For *.TXT"}, QDir::Files))
        errorLog += TestSupport::ReadFile(f.filePath());
    EXPECT_TRUE(errorLog.contains("Server Started"));
    EXPECT_TRUE(errorLog.trimmed().endsWith("Server Closed Down")) << errorLog.constData();
}

// The generator writes only into a folder that is missing, empty or its own, and never under a
// running server; run.sh stops at its word before starting anything.
TEST(DemoFolderTest, WritesOnlyIntoItsOwnOrAnEmptyFolder) {
    QTemporaryDir tmp;
    const QDir root(tmp.path());
    const QString demo = TestSupport::ToolPath("velmar-demo");
    const QString consoleSim = TestSupport::ToolPath("nmx-console-sim");
    const auto generate = [&](const QString& dir, QStringList extra = {}) {
        return RunTool(demo, QStringList{"--dir", dir, "--console-sim", consoleSim} + extra);
    };

    ASSERT_TRUE(root.mkpath("empty"));
    ASSERT_TRUE(root.mkpath("foreign"));
    ASSERT_TRUE(TestSupport::WriteFile(root.filePath("foreign/Velmar_Server.INI"), "mine\r\n"));
    ASSERT_TRUE(TestSupport::WriteFile(root.filePath("plain-file"), "x"));
    ASSERT_TRUE(root.mkpath("busy"));
    ASSERT_TRUE(TestSupport::WriteFile(root.filePath("busy/.velmar-demo"), "demo\n"));

    struct Case {
        const char* What;
        QString Dir;
        int ExitCode;
        const char* Says;
    };
    const std::vector<Case> cases = {
        {"a missing folder is created", root.filePath("new/demo"), 0, "encoder 127.0.0.2"},
        {"its own folder is written again", root.filePath("new/demo"), 0, "channels "},
        {"an empty folder is used", root.filePath("empty"), 0, "list --port 8950 services"},
        {"a folder of somebody else is left alone", root.filePath("foreign"), 1,
         "was not made by the demo"},
        {"a file is not a folder", root.filePath("plain-file"), 1, "is not a folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        const ToolRun result = generate(c.Dir);
        EXPECT_EQ(result.ExitCode, c.ExitCode) << result.Output.constData();
        EXPECT_TRUE(result.Output.contains(c.Says)) << result.Output.constData();
        if (c.ExitCode == 0) {
            const QDir made(c.Dir);
            for (const char* file :
                 {".velmar-demo", "Velmar_Server.INI", "NMX_Default_1.xml",
                  "NMX_Additional_Services_1.csv", "Form_NMX_Console.exe",
                  "Conductor1/AdditionalSources.csv", "Conductor1/StudioA_Primary.xml"})
                EXPECT_TRUE(QFileInfo::exists(made.filePath(file))) << file;
            EXPECT_TRUE(QFileInfo(made.filePath("Form_NMX_Console.exe")).isExecutable());
            // It holds the NMX password.
            EXPECT_EQ(
                QFileInfo(made.filePath("Velmar_Server.INI")).permissions() &
                    (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
                QFile::Permissions());
        }
    }
    EXPECT_EQ(TestSupport::ReadFile(root.filePath("foreign/Velmar_Server.INI")), "mine\r\n");
    EXPECT_EQ(QDir(root.filePath("foreign"))
                  .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{"Velmar_Server.INI"});

    // A server holds the folder's lock: nothing is written under it.
    {
        QLockFile lock(root.filePath("busy/Velmar_Server.lock"));
        ASSERT_TRUE(lock.tryLock(0));
        const ToolRun result = generate(root.filePath("busy"));
        EXPECT_EQ(result.ExitCode, 1);
        EXPECT_TRUE(result.Output.contains("is running")) << result.Output.constData();
        EXPECT_FALSE(QFileInfo::exists(root.filePath("busy/Velmar_Server.INI")));
    }

    // Options the generator cannot use.
    for (const QStringList& bad :
         {QStringList{"--encoder-base", "10.0.0.2"},
          QStringList{"--encoder-base", "127.255.255.254"}, QStringList{"--client-port", "0"},
          QStringList{"--conductor-port", "70000"}}) {
        SCOPED_TRACE(bad.join(' ').toStdString());
        EXPECT_EQ(generate(root.filePath("new/demo"), bad).ExitCode, 2);
    }

    // The run command says why and starts nothing.
    const ToolRun refused =
        RunTool(QStringLiteral("bash"), {kRunScript, "--headless", "--no-build", "--bin-dir",
                                         TestSupport::BinDir(), "--dir", root.filePath("foreign")});
    EXPECT_NE(refused.ExitCode, 0);
    EXPECT_TRUE(refused.Output.contains("was not made by the demo")) << refused.Output.constData();
    EXPECT_FALSE(QFileInfo::exists(root.filePath("foreign/stand-ins")));
}

}  // namespace
