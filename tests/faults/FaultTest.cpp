// Fault tests with the real server, files and child processes: a log folder that is read-only
// or full, a settings file that cannot be written, and a save killed at random points.
#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/mount.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <random>

#include "FaultSettings.h"
#include "TestSupport.h"
#include "base/Clock.h"
#include "logs/ServerLog.h"
#include "server/VelmarServer.h"
#include "settings/PasswordVault.h"
#include "settings/SettingsFile.h"

using TestSupport::ReadFile;
using TestSupport::WriteFile;

namespace {

// Small enough to fill in a moment, large enough for the first log lines.
constexpr qint64 kTmpfsBytes = 64 * 1024;
constexpr int kEntriesWhileBroken = 200;
constexpr int kServerStartMs = 10000;

const QDateTime kNow(QDate(2024, 3, 15), QTime(12, 0, 0));

// A tmpfs mounted on a folder for one test and taken away with it. Only root (CAP_SYS_ADMIN)
// may mount; elsewhere the tests that need one are skipped with the reason.
class TmpfsMount {
  public:
    TmpfsMount(const QString& dir, qint64 bytes) : path_(QFile::encodeName(dir)) {
        const QByteArray options = "size=" + QByteArray::number(bytes);
        if (::mount("tmpfs", path_.constData(), "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC,
                    options.constData()) == 0)
            mounted_ = true;
        else
            error_ = QString::fromLocal8Bit(strerror(errno));
    }
    ~TmpfsMount() {
        if (mounted_)
            ::umount2(path_.constData(), MNT_DETACH);
    }
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;

    bool Mounted() const { return mounted_; }
    QString SkipReason() const {
        return "a tmpfs cannot be mounted here (" + error_ +
               "): mounting needs root with CAP_SYS_ADMIN";
    }
    // Read-only for everyone, root included, which a permission bit is not.
    bool MakeReadOnly() {
        return ::mount(nullptr, path_.constData(), nullptr,
                       MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) == 0;
    }

  private:
    QByteArray path_;
    bool mounted_ = false;
    QString error_;
};

// Writes a filler file until the file system refuses more; true once it is full.
bool FillDisk(const QString& path) {
    QFile filler(path);
    if (!filler.open(QIODevice::WriteOnly))
        return false;
    const QByteArray block(4096, 'f');
    for (qint64 written = 0; written <= kTmpfsBytes; written += block.size())
        if (filler.write(block) != block.size() || !filler.flush())
            return true;
    return false;
}

// A loopback port that was free a moment ago. Ports are 16-bit signed in the settings, so it
// is taken below 32768, outside the kernel's range for ephemeral ports.
quint16 FreePort() {
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> ports(20000, 32767);
    for (int attempt = 0; attempt < 100; ++attempt) {
        QTcpServer probe;
        const auto port = static_cast<quint16>(ports(random));
        if (probe.listen(QHostAddress::LocalHost, port))
            return port;
    }
    return 0;
}

QByteArray Request(QTcpSocket& socket, const QByteArray& request, qsizetype replySize) {
    socket.write(request);
    QByteArray reply;
    TestSupport::WaitUntil([&]() {
        reply.append(socket.readAll());
        return reply.size() >= replySize;
    });
    return reply;
}

// A log line as the writers make it, for an entry of the test's clock.
bool IsLogLine(QByteArrayView line) {
    return line.startsWith("03-15-2024  12:00:00 ");
}

enum class LogFault { ReadOnly, Full };
const char* Name(LogFault fault) {
    return fault == LogFault::ReadOnly ? "ReadOnly" : "DiskFull";
}
// Names the case in test lists instead of its bytes.
void PrintTo(LogFault fault, std::ostream* out) {
    *out << Name(fault);
}

class LogFolderFault : public ::testing::TestWithParam<LogFault> {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        logDir = dir.filePath("logs");
        ASSERT_TRUE(QDir().mkpath(logDir));
        mount = std::make_unique<TmpfsMount>(logDir, kTmpfsBytes);
        if (!mount->Mounted())
            GTEST_SKIP() << mount->SkipReason().toStdString();
        log.WriteErrorLog("Stored before the fault");
        errorLog = QDir(logDir).filePath(Logs::ServerLog::ErrorLogName(kNow.date()));
        before = ReadFile(errorLog);
        ASSERT_TRUE(IsLogLine(before) && before.endsWith("Stored before the fault\r\n"));
        if (GetParam() == LogFault::ReadOnly)
            ASSERT_TRUE(mount->MakeReadOnly());
        else
            ASSERT_TRUE(FillDisk(QDir(logDir).filePath("filler")));
    }

    QTemporaryDir dir;
    QString logDir;
    QString errorLog;
    QByteArray before;
    Base::ManualClock clock{kNow};
    Logs::ServerLog log{dir.filePath("logs"), clock};
    std::unique_ptr<TmpfsMount> mount;
};

// Entries are lost while the folder takes nothing, what was stored stays, and logging resumes
// when there is room again.
TEST_P(LogFolderFault, EntriesAreLostAndWhatWasStoredStays) {
    for (int i = 0; i < kEntriesWhileBroken; ++i) {
        log.WriteErrorLog("Entry while broken " + QByteArray::number(i));
        log.WriteClientLog("Client entry while broken " + QByteArray::number(i));
    }
    const QByteArray after = ReadFile(errorLog);
    ASSERT_TRUE(after.startsWith(before));
    if (GetParam() == LogFault::ReadOnly) {
        EXPECT_EQ(after, before);
        return;
    }
    // On a full disk the last page of the file may still take a few entries; every one that
    // made it is whole and in order.
    const QList<QByteArray> lines = after.split('\n');
    int expected = 0;
    for (qsizetype i = 1; i + 1 < lines.size(); ++i) {
        ASSERT_TRUE(IsLogLine(lines[i]) && lines[i].endsWith('\r')) << lines[i].toStdString();
        EXPECT_TRUE(lines[i].contains("Entry while broken " + QByteArray::number(expected++)));
    }
    EXPECT_LT(expected, kEntriesWhileBroken) << "the disk never ran full";
    const QByteArray tail = lines.back();

    ASSERT_TRUE(QFile::remove(QDir(logDir).filePath("filler")));
    log.WriteErrorLog("Room again");
    EXPECT_TRUE(ReadFile(errorLog).endsWith("12:00:00 Room again\r\n"));
    // No torn entry is left behind: what fitted of a failed entry was cut off again.
    EXPECT_TRUE(tail.isEmpty()) << "a cut entry was left on a full disk: " << tail.toStdString();
}

// The server, with its log folder broken from the start, still serves its clients and closes
// down as asked.
TEST_P(LogFolderFault, TheServerCarriesOn) {
    const QString programDir = dir.filePath("program");
    ASSERT_TRUE(QDir().mkpath(programDir));
    const quint16 port = FreePort();
    ASSERT_NE(port, 0);
    ASSERT_TRUE(WriteFile(QDir(programDir).filePath("Velmar_Server.INI"),
                          "[Network_Settings]\r\nNetwork_Card_1_IP_Address=127.0.0.1\r\n"
                          "Network_Card_1_Port=" +
                              QByteArray::number(port) +
                              "\r\n[NMX_Settings_1]\r\nIP_Address=\r\n"
                              "[Conductor_Settings_1]\r\nIP_Address=\r\n"));

    TestSupport::ChildProcess server;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", dir.filePath("config"));
    server.Process().setProcessEnvironment(env);
    ASSERT_TRUE(server.Start(TestSupport::ToolPath("velmar-server"),
                             {"--headless", "--program-dir", programDir, "--log-dir", logDir}));

    QTcpSocket client;
    const bool connected = TestSupport::WaitUntil(
        [&]() {
            if (client.state() == QAbstractSocket::ConnectedState)
                return true;
            if (client.state() == QAbstractSocket::UnconnectedState)
                client.connectToHost(QHostAddress::LocalHost, port);
            return false;
        },
        kServerStartMs);
    ASSERT_TRUE(connected) << server.Output().toStdString();

    const QByteArray time = Request(client, QByteArray("\x00\x00\x00\x01\xA1\x05", 6), 14);
    EXPECT_TRUE(time.startsWith(QByteArray("\x00\x00\x00\x01\xB1\x05", 6)));
    EXPECT_EQ(time.size(), 14);
    // A1 30 writes the client log, which takes nothing now; the reply still comes.
    EXPECT_EQ(Request(client, QByteArray("\x00\x00\x00\x02\xA1\x30OK", 8), 8),
              QByteArray("\x00\x00\x00\x02\xB1\x30OK", 8));

    ::kill(static_cast<pid_t>(server.Process().processId()), SIGTERM);
    ASSERT_TRUE(server.Process().waitForFinished(kServerStartMs));
    EXPECT_EQ(server.Process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(server.Process().exitCode(), 0) << server.Output().toStdString();
    EXPECT_TRUE(ReadFile(errorLog).startsWith(before));
}

INSTANTIATE_TEST_SUITE_P(Faults, LogFolderFault,
                         ::testing::Values(LogFault::ReadOnly, LogFault::Full),
                         [](const auto& info) { return std::string(Name(info.param)); });

enum class SettingsFault { ReadOnlyFile, DiskFull };
const char* Name(SettingsFault fault) {
    return fault == SettingsFault::ReadOnlyFile ? "ReadOnlyFile" : "DiskFull";
}
void PrintTo(SettingsFault fault, std::ostream* out) {
    *out << Name(fault);
}

// A save that cannot be written (a read-only file, a full disk) leaves the file as it was and
// memory as edited; the next save that can be written stores the edited values.
class SettingsSaveFault : public ::testing::TestWithParam<SettingsFault> {};

TEST_P(SettingsSaveFault, MemoryKeepsTheValuesAndTheFileStaysWhole) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString programDir = dir.filePath("program");
    ASSERT_TRUE(QDir().mkpath(programDir));
    std::unique_ptr<TmpfsMount> mount;
    if (GetParam() == SettingsFault::DiskFull) {
        mount = std::make_unique<TmpfsMount>(programDir, kTmpfsBytes);
        if (!mount->Mounted())
            GTEST_SKIP() << mount->SkipReason().toStdString();
    }
    const QString path = QDir(programDir).filePath(Settings::kSettingsFileName);
    ASSERT_TRUE(WriteFile(path,
                          "[Network_Settings]\r\nNetwork_Card_1_IP_Address=\r\n"
                          "[NMX_Settings_1]\r\nIP_Address=\r\n"
                          "[Conductor_Settings_1]\r\nIP_Address=\r\n"));

    Base::ManualClock clock{kNow};
    TestSupport::ScriptedPrompter prompter;
    Server::ServerOptions options;
    options.ProgramDir = programDir;
    options.LogDir = dir.filePath("logs");
    options.Headless = true;
    options.PasswordKeyPath = dir.filePath("key");
    Server::VelmarServer server(options, clock, prompter);
    ASSERT_TRUE(server.StartServer());
    const QByteArray before = ReadFile(path);

    const QString filler = QDir(programDir).filePath("filler");
    if (GetParam() == SettingsFault::ReadOnlyFile)
        ASSERT_TRUE(QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup));
    else
        ASSERT_TRUE(FillDisk(filler));
    server.Settings().NmxName[3] = "Edited while unwritable";
    server.Settings().ConductorIpAddress[2] = "127.0.0.2";
    const QString problem = server.SaveSettings();
    EXPECT_FALSE(problem.isEmpty());
    EXPECT_EQ(server.Settings().NmxName[3], "Edited while unwritable");
    EXPECT_EQ(server.Settings().ConductorIpAddress[2], "127.0.0.2");
    EXPECT_EQ(ReadFile(path), before);
    EXPECT_EQ(QDir(programDir).entryList({"Velmar_Server.INI*"}, QDir::Files),
              QStringList{Settings::kSettingsFileName})
        << "no temporary file is left beside the settings file";

    if (GetParam() == SettingsFault::ReadOnlyFile)
        ASSERT_TRUE(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner));
    else
        ASSERT_TRUE(QFile::remove(filler));
    EXPECT_TRUE(server.SaveSettings().isEmpty());
    const QByteArray saved = ReadFile(path);
    EXPECT_TRUE(saved.contains("\r\nName=Edited while unwritable\r\n"));
    EXPECT_TRUE(saved.contains("\r\nIP_Address=127.0.0.2\r\n"));
    server.CloseDown();
}

INSTANTIATE_TEST_SUITE_P(Faults, SettingsSaveFault,
                         ::testing::Values(SettingsFault::ReadOnlyFile, SettingsFault::DiskFull),
                         [](const auto& info) { return std::string(Name(info.param)); });

// A child saves the two sets in turn and is killed with SIGKILL after a random number of saves,
// so the kill lands anywhere in a save; each time the file is one set or the other, never a mix.
TEST(SettingsKilledDuringSave, TheFileIsTheOldOrTheNewOneNeverAMix) {
    constexpr int kKills = 25;
    constexpr int kMostSavesBeforeKill = 40;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    Settings::PasswordVault vault(dir.filePath("key"));
    QByteArray sets[2];
    for (int which = 0; which < 2; ++which) {
        const QString fresh = dir.filePath(QStringLiteral("set%1.ini").arg(which));
        ASSERT_TRUE(Settings::SaveSettings(fresh, FaultSettings::Set(which), vault).isEmpty());
        sets[which] = ReadFile(fresh);
    }
    ASSERT_NE(sets[0], sets[1]);

    const QString path = dir.filePath(Settings::kSettingsFileName);
    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> savesBeforeKill(1, kMostSavesBeforeKill);
    for (int kill = 0; kill < kKills; ++kill) {
        SCOPED_TRACE(testing::Message() << "seed " << seed << ", kill " << kill);
        const int saves = savesBeforeKill(random);
        TestSupport::ChildProcess saver;
        ASSERT_TRUE(saver.Start(TestSupport::ToolPath("fault-settings-saver"),
                                {path, dir.filePath("key")}));
        ASSERT_TRUE(TestSupport::WaitUntil([&]() {
            return saver.Output().count("saved\n") >= saves;
        })) << saver.Output().toStdString();
        saver.Process().kill();  // SIGKILL: no handler, no clean-up
        ASSERT_TRUE(saver.Process().waitForFinished(kServerStartMs));
        ASSERT_EQ(saver.Process().exitStatus(), QProcess::CrashExit);

        const QByteArray file = ReadFile(path);
        ASSERT_TRUE(file == sets[0] || file == sets[1])
            << "a save cut by SIGKILL left " << file.size() << " bytes of neither set";
        Settings::ServerSettings loaded;
        EXPECT_TRUE(Settings::LoadSettings(path, loaded, vault).isEmpty());
        EXPECT_TRUE(loaded.NmxName[16] == FaultSettings::Set(0).NmxName[16] ||
                    loaded.NmxName[16] == FaultSettings::Set(1).NmxName[16]);
    }
}

}  // namespace
