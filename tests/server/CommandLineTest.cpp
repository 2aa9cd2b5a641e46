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

constexpr int kRunMs = 10000;

struct RunResult {
    int ExitCode = -1;
    QByteArray Out;
    QByteArray Err;
};

class Program : public ::testing::Test {
  protected:
    Program() {
        QDir(dir.path()).mkdir("program");
        programDir = dir.filePath("program");
    }
    QProcessEnvironment Environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_HOME", dir.filePath("config"));
        return env;
    }
    RunResult RunToEnd(const QStringList& args) const {
        QProcess p;
        p.setProcessEnvironment(Environment());
        p.start(TestSupport::ToolPath("velmar-server"), args);
        RunResult run;
        if (!p.waitForFinished(kRunMs)) {
            p.kill();
            p.waitForFinished();
            return run;
        }
        run.ExitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        run.Out = p.readAllStandardOutput();
        run.Err = p.readAllStandardError();
        return run;
    }
    QString TodaysErrorLog() const {
        return QDir(programDir)
            .filePath("Velmar Server Logs/" + Logs::ServerLog::ErrorLogName(QDate::currentDate()));
    }
    // Starts a headless server on the program folder and waits until it has started.
    bool StartHeadless(TestSupport::ChildProcess& child) const {
        child.Process().setProcessEnvironment(Environment());
        if (!child.Start(TestSupport::ToolPath("velmar-server"),
                         {"--headless", "--program-dir", programDir}))
            return false;
        return TestSupport::WaitUntil(
            [&] { return ReadFile(TodaysErrorLog()).contains("Server Started"); }, kRunMs);
    }

    QTemporaryDir dir;
    QString programDir;
};

}  // namespace

TEST_F(Program, VersionAndHelp) {
    const RunResult version = RunToEnd({"--version"});
    EXPECT_EQ(version.ExitCode, 0);
    EXPECT_EQ(version.Out, "Velmar Server V1.0.19\n");
    EXPECT_EQ(version.Err, "");

    const RunResult help = RunToEnd({"--help"});
    EXPECT_EQ(help.ExitCode, 0);
    for (const char* option : {"--program-dir", "--log-dir", "--headless", "--version"})
        EXPECT_TRUE(help.Out.contains(option)) << option;
}

TEST_F(Program, WhatItCannotUseGetsOneLineAndStatus2) {
    const QString missing = dir.filePath("missing");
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
        EXPECT_EQ(run.Err.count('\n'), 1) << run.Err.toStdString();
        EXPECT_TRUE(run.Err.contains(c.Mentions)) << run.Err.toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(missing));
    EXPECT_TRUE(QDir(programDir).isEmpty());  // nothing started, nothing written
}

TEST_F(Program, HeadlessServerClosesDownOnSigtermAndSigint) {
    for (const int signalNumber : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signalNumber);
        QFile::remove(TodaysErrorLog());
        TestSupport::ChildProcess server;
        ASSERT_TRUE(StartHeadless(server)) << server.Output().toStdString();
        ASSERT_EQ(::kill(static_cast<pid_t>(server.Process().processId()), signalNumber), 0);
        ASSERT_TRUE(server.Process().waitForFinished(kRunMs));
        EXPECT_EQ(server.Process().exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(server.Process().exitCode(), 0);
        const QList<QByteArray> lines = ReadFile(TodaysErrorLog()).split('\n');
        ASSERT_EQ(lines.size(), 3);
        EXPECT_TRUE(lines[0].endsWith(" Server Started\r"));
        EXPECT_TRUE(lines[1].endsWith(" Server Closed Down\r"));
    }
}

TEST_F(Program, ASecondInstanceOnTheSameFolderIsRefused) {
    TestSupport::ChildProcess first;
    ASSERT_TRUE(StartHeadless(first)) << first.Output().toStdString();

    const RunResult second = RunToEnd({"--headless", "--program-dir", programDir});
    EXPECT_EQ(second.ExitCode, 1);
    EXPECT_EQ(second.Err,
              "Program already running: This program is already running.  Please check if it "
              "has been minimized.\n");
    EXPECT_EQ(first.Process().state(), QProcess::Running);
    EXPECT_EQ(ReadFile(TodaysErrorLog()).count("Server Started"), 1);

    // Another program folder is another installation and runs beside it.
    QDir(dir.path()).mkdir("other");
    TestSupport::ChildProcess beside;
    beside.Process().setProcessEnvironment(Environment());
    ASSERT_TRUE(beside.Start(TestSupport::ToolPath("velmar-server"),
                             {"--headless", "--program-dir", dir.filePath("other")}));
    const QString otherLog =
        QDir(dir.filePath("other"))
            .filePath("Velmar Server Logs/" + Logs::ServerLog::ErrorLogName(QDate::currentDate()));
    EXPECT_TRUE(TestSupport::WaitUntil(
        [&] { return ReadFile(otherLog).contains("Server Started"); }, kRunMs));
}
