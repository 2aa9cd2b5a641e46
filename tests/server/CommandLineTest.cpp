// velmar-server as a real program: its options, its refusals, headless start and signals.
#include <gtest/gtest.h>
#include <signal.h>

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include "TestSupport.h"
#include "logs/ServerLog.h"

using TestSupport::ReadFile;

namespace {

// Upper bound in milliseconds for each wait on a child process or its log. Waits return as soon as
// their condition holds, so a passing run does not spend this time.
constexpr int kRunMs = 10000;

// The starting -1 lies outside the statuses these tests expect (0, 1 and 2). A run that had to be
// killed comes back with it and with both outputs empty, so it cannot pass for a proper end.
struct RunResult {
    int ExitCode = -1;
    QByteArray Out;
    QByteArray Err;
};

// GoogleTest builds a new fixture for each test, so each one has its own temporary folder, program
// folder and settings file. Child servers are locals of the test bodies and are gone before the
// fixture removes the folder.
class Program : public ::testing::Test {
  protected:
    Program() {
        QDir(dir.path()).mkdir("program");
        programDir = dir.filePath("program");
        WriteQuietSettings(programDir);
    }
    // Settings with no card, NMX unit or Conductor to reach: servers of parallel tests must not
    // compete for port 895, and nothing is tried beyond the program itself.
    static void WriteQuietSettings(const QString& folder) {
        // ASSERT_TRUE returns from the enclosing function, which must therefore return void; that
        // is why the write sits in a helper and not in the constructor. A fatal failure raised
        // during construction makes GoogleTest skip the test body.
        ASSERT_TRUE(TestSupport::WriteFile(QDir(folder).filePath("Velmar_Server.INI"),
                                           "[Network_Settings]\r\nNetwork_Card_1_IP_Address=\r\n"
                                           "[NMX_Settings_1]\r\nIP_Address=\r\n"
                                           "[Conductor_Settings_1]\r\nIP_Address=\r\n"));
    }
    QProcessEnvironment Environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Per-user configuration that a child looks up through XDG lands in the temporary folder,
        // not in that of the user running the tests. Two servers of one test share this folder.
        env.insert("XDG_CONFIG_HOME", dir.filePath("config"));
        return env;
    }
    // Meant for command lines that end by themselves. A server that really starts would run into
    // the time limit and come back as ExitCode -1.
    RunResult RunToEnd(const QStringList& args) const {
        QProcess p;
        p.setProcessEnvironment(Environment());
        p.start(TestSupport::ToolPath("velmar-server"), args);
        RunResult run;
        if (!p.waitForFinished(kRunMs)) {
            p.kill();
            // Waits for the killed child to be collected before p is destroyed, because a QProcess
            // must not be destroyed while its process runs.
            p.waitForFinished();
            return run;
        }
        // exitCode() means something only after a normal exit, so a crash is turned into -1 here.
        run.ExitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        run.Out = p.readAllStandardOutput();
        run.Err = p.readAllStandardError();
        return run;
    }
    // The date is read from the system at each call, as the child runs on the real clock. A caller
    // still waiting at midnight moves on to the next day's name.
    QString TodaysErrorLog() const {
        return QDir(programDir)
            .filePath("Velmar Server Logs/" + Logs::ServerLog::ErrorLogName(QDate::currentDate()));
    }
    // Starts a headless server on the program folder and waits until it has started.
    bool StartHeadless(TestSupport::ChildProcess& child) const {
        // Has to come before Start, since a process receives its environment at launch.
        child.Process().setProcessEnvironment(Environment());
        if (!child.Start(TestSupport::ToolPath("velmar-server"),
                         {"--headless", "--program-dir", programDir}))
            return false;
        // A running process may still be loading, so the log entry is what counts as started. An
        // entry left by an earlier run on the same folder would satisfy this at once, so remove
        // the log before starting there again.
        return TestSupport::WaitUntil(
            [&] { return ReadFile(TodaysErrorLog()).contains("Server Started"); }, kRunMs);
    }

    // Deletes the folder and its contents when the fixture goes.
    QTemporaryDir dir;
    QString programDir;
};

}  // namespace

TEST_F(Program, VersionAndHelp) {
    const RunResult version = RunToEnd({"--version"});
    EXPECT_EQ(version.ExitCode, 0);
    // Compared whole, line end included, so a new version number has to be changed here as well.
    EXPECT_EQ(version.Out, "Velmar Server V1.0.19\n");
    EXPECT_EQ(version.Err, "");

    const RunResult help = RunToEnd({"--help"});
    EXPECT_EQ(help.ExitCode, 0);
    for (const char* option : {"--program-dir", "--log-dir", "--headless", "--version"})
        EXPECT_TRUE(help.Out.contains(option)) << option;
}

TEST_F(Program, WhatItCannotUseGetsOneLineAndStatus2) {
    const QString missing = dir.filePath("missing");
    // Mentions is the part of the command line that the error text must name, so that the user can
    // tell which argument was refused.
    const struct {
        const char* Name;
        QStringList Args;
        const char* Mentions;
    } cases[] = {
        {"unknown option", {"--headless", "--frobnicate"}, "--frobnicate"},
        {"stray argument", {"--headless", "extra"}, "extra"},
        {"missing program folder", {"--headless", "--program-dir", missing}, "missing"},
        {"option without its folder", {"--headless", "--program-dir"}, "--program-dir"},
        {"log folder two levels down",
         {"--headless", "--program-dir", programDir, "--log-dir", missing + "/logs"},
         "logs"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const RunResult run = RunToEnd(c.Args);
        EXPECT_EQ(run.ExitCode, 2);
        EXPECT_EQ(run.Out, "");
        // Counting line ends checks both that there is a message and that no usage text follows
        // it.
        EXPECT_EQ(run.Err.count('\n'), 1) << run.Err.toStdString();
        EXPECT_TRUE(run.Err.contains(c.Mentions)) << run.Err.toStdString();
    }
    // The last case asks for a log folder below the missing one. Creating the parent on the way to
    // refusing would show up here.
    EXPECT_FALSE(QFileInfo::exists(missing));
    // Nothing started, nothing written.
    EXPECT_EQ(QDir(programDir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList{"Velmar_Server.INI"});
}

TEST_F(Program, HeadlessServerClosesDownOnSigtermAndSigint) {
    for (const int signalNumber : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signalNumber);
        // Both passes use the same program folder. With the first pass's log still there,
        // StartHeadless would return before the second server is up, and the line count below
        // would be wrong.
        QFile::remove(TodaysErrorLog());
        TestSupport::ChildProcess server;
        ASSERT_TRUE(StartHeadless(server)) << server.Output().toStdString();
        ASSERT_EQ(::kill(static_cast<pid_t>(server.Process().processId()), signalNumber), 0);
        ASSERT_TRUE(server.Process().waitForFinished(kRunMs));
        // A signal left to its default action would be reported as CrashExit, so a normal exit
        // with status 0 shows that the program handled it.
        EXPECT_EQ(server.Process().exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(server.Process().exitCode(), 0);
        const QList<QByteArray> lines = ReadFile(TodaysErrorLog()).split('\n');
        // Two entries ending in CR LF, split at LF, give three parts: two that keep their CR and
        // an empty one after the last line end.
        ASSERT_EQ(lines.size(), 3);
        EXPECT_TRUE(lines[0].endsWith(" Server Started\r"));
        EXPECT_TRUE(lines[1].endsWith(" Server Closed Down\r"));
    }
}

TEST_F(Program, ASecondInstanceOnTheSameFolderIsRefused) {
    TestSupport::ChildProcess first;
    ASSERT_TRUE(StartHeadless(first)) << first.Output().toStdString();

    const RunResult second = RunToEnd({"--headless", "--program-dir", programDir});
    // Status 1 separates this refusal from the status 2 given for a command line that cannot be
    // used.
    EXPECT_EQ(second.ExitCode, 1);
    EXPECT_EQ(second.Err,
              "Program already running: This program is already running.  Please check if it "
              "has been minimized.\n");
    EXPECT_EQ(first.Process().state(), QProcess::Running);
    // The refused instance shares the log folder, so a second start entry would mean it got past
    // the check.
    EXPECT_EQ(ReadFile(TodaysErrorLog()).count("Server Started"), 1);

    // Another program folder is another installation and runs beside it.
    QDir(dir.path()).mkdir("other");
    WriteQuietSettings(dir.filePath("other"));
    TestSupport::ChildProcess beside;
    beside.Process().setProcessEnvironment(Environment());
    // StartHeadless is tied to programDir, so its steps are repeated here with the other folder.
    ASSERT_TRUE(beside.Start(TestSupport::ToolPath("velmar-server"),
                             {"--headless", "--program-dir", dir.filePath("other")}));
    const QString otherLog =
        QDir(dir.filePath("other"))
            .filePath("Velmar Server Logs/" + Logs::ServerLog::ErrorLogName(QDate::currentDate()));
    EXPECT_TRUE(TestSupport::WaitUntil(
        [&] { return ReadFile(otherLog).contains("Server Started"); }, kRunMs));
}

TEST_F(Program, DesktopModeOpensItsWindowAndStarts) {
    // The suite runs widgets on the offscreen platform, so no display is needed.
    TestSupport::ChildProcess server;
    QProcessEnvironment env = Environment();
    // Set for the child explicitly, so the test does not depend on the platform the suite itself
    // was started with.
    env.insert("QT_QPA_PLATFORM", "offscreen");
    server.Process().setProcessEnvironment(env);
    ASSERT_TRUE(
        server.Start(TestSupport::ToolPath("velmar-server"), {"--program-dir", programDir}));
    EXPECT_TRUE(TestSupport::WaitUntil(
        [&] { return ReadFile(TodaysErrorLog()).contains("Server Started"); }, kRunMs))
        << server.Output().toStdString();
    EXPECT_EQ(server.Process().state(), QProcess::Running);
    // A close request on the desktop asks the operator, who is not there: end it outright.
    server.Process().kill();
    // Collects the child before its folder is deleted.
    EXPECT_TRUE(server.Process().waitForFinished(kRunMs));
}
