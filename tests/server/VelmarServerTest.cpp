// The server object: start-up order, the start-up problem, the close questions, the status
// strip and the daily error log, with an injected clock and scripted answers.
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "logs/ServerLog.h"
#include "server/HeadlessPrompter.h"
#include "server/VelmarServer.h"
#include "settings/SettingsFile.h"

using Base::PromptAnswer;
using Server::ServerOptions;
using Server::VelmarServer;
using TestSupport::ReadFile;
using TestSupport::WriteFile;

namespace {

// Runs the server object inside the test process. The clock and prompter are fixture members
// handed to the servers, and those are locals of the test bodies, so the servers are destroyed
// first.
class ServerTest : public ::testing::Test {
  protected:
    ServerTest() {
        QDir(dir.path()).mkdir("program");
        programDir = dir.filePath("program");
        logDir = QDir(programDir).filePath("Velmar Server Logs");
        WriteSettings("");
    }
    // A settings file with no card, NMX unit or Conductor to reach (tests run side by side and
    // must not compete for port 895), plus `more`.
    void WriteSettings(const QByteArray& more, const QString& folder = {}) const {
        ASSERT_TRUE(
            WriteFile(QDir(folder.isEmpty() ? programDir : folder).filePath("Velmar_Server.INI"),
                      "[Network_Settings]\r\nNetwork_Card_1_IP_Address=\r\n"
                      "[NMX_Settings_1]\r\nIP_Address=\r\n"
                      "[Conductor_Settings_1]\r\nIP_Address=\r\n" +
                          more));
    }
    // Only builds the server; StartServer is left to the test, which can first attach observers.
    // The key path lies in the temporary folder, so the key of the user running the tests is not
    // involved. Servers made here share one clock, one program folder and one log folder.
    std::unique_ptr<VelmarServer> MakeServer(Base::Prompter& p) {
        return std::make_unique<VelmarServer>(
            ServerOptions{programDir, logDir, true, dir.filePath("config/key")}, clock, p);
    }
    // The default day is the one the manual clock starts on. A test that moves the clock past
    // midnight must name the day it wants.
    QByteArray ErrorLog(const QDate& day = QDate(2024, 3, 15)) const {
        return ReadFile(QDir(logDir).filePath(Logs::ServerLog::ErrorLogName(day)));
    }

    QTemporaryDir dir;
    QString programDir;
    QString logDir;
    Base::ManualClock clock;  // 03-15-2024 12:00:00
    TestSupport::ScriptedPrompter prompter;
};

}  // namespace

TEST_F(ServerTest, StartsInOrderAndLogsServerStarted) {
    // The blank before the 7 is deliberate: the value must still be read as the number 7, and
    // section 3 must end up at index 3 of the countdown table checked below.
    WriteSettings("[NMX_Settings_3]\r\nAuto_Refresh_Minutes= 7\r\n");
    auto server = MakeServer(prompter);
    std::vector<std::string> steps;
    // Attached before StartServer, or the first steps would be missed. Each name is copied into a
    // string, so the list does not depend on the pointer passed in.
    server->SetStartupObserver([&](const char* step) { steps.emplace_back(step); });
    int captions = 0;
    // Connected before the start because the one change counted below happens during it.
    QObject::connect(server.get(), &VelmarServer::RefreshCaptionsChanged, [&] { ++captions; });

    ASSERT_TRUE(server->StartServer());

    // The comparison covers the whole sequence, so adding, dropping or moving a start-up step
    // means changing this list. LogServerStarted comes before ReportPendingError, which is why a
    // start-up problem appears in the log after the start entry.
    const std::vector<std::string> expected = {"CheckSingleInstance",
                                               "SetSettingsFilePath",
                                               "LoadSettings",
                                               "SetRefreshCaptions",
                                               "StartRefreshCountdowns",
                                               "ResetClientOutboxes",
                                               "SizeTables",
                                               "CreateEncoderSockets",
                                               "LoadNmxDefaults",
                                               "RefreshNmxUnits",
                                               "ClearConductorChannelTables",
                                               "LoadConductorAdditionalSources",
                                               "EnableChannelDiscovery",
                                               "ShowStartDate",
                                               "LogServerStarted",
                                               "TakeStartupFailure",
                                               "StartListeners",
                                               "ReportPendingError"};
    EXPECT_EQ(steps, expected);
    EXPECT_EQ(server->SettingsFilePath(), QDir(programDir).filePath("Velmar_Server.INI"));
    EXPECT_EQ(server->Settings().NmxRefreshCountdown[3], 7);
    // The settings file names no port, so 895 is the default.
    EXPECT_EQ(server->Settings().NicPort[1], "895");
    EXPECT_EQ(captions, 1);
    // Rows are numbered from 0, so 101 rows means indexes 0 to 100.
    EXPECT_EQ(server->Services().RowCount(), 101);
    EXPECT_TRUE(server->timeConductorChannels.isActive());
    // With no problem pending there is nothing for the error timer to show, so it stays stopped.
    EXPECT_FALSE(server->timeERROR.isActive());
    EXPECT_TRUE(server->PendingStartupError.isEmpty());
    EXPECT_EQ(server->StartDateText(), "03-15-2024");
    // The log folder did not exist: the first entry made it.
    EXPECT_EQ(ErrorLog(), "03-15-2024  12:00:00 Server Started\r\n");
    EXPECT_TRUE(prompter.Shown.empty());
}

// StartServer is not called here, so the table describes the timers as construction leaves them.
// timeConductorChannels is stopped at this point, while the start-up test finds it running after
// StartServer.
TEST_F(ServerTest, TimersHaveTheirIntervalsAndStartAsStated) {
    auto server = MakeServer(prompter);
    struct Expected {
        const char* Name;
        QTimer* Timer;
        int Interval;
        bool Running;
    };
    const Expected timers[] = {
        {"timeMain", &server->timeMain, 250, true},
        {"timeERROR", &server->timeERROR, 1000, false},
        {"timeConductorChannels", &server->timeConductorChannels, 1000, false},
        {"timeConductorTX", &server->timeConductorTX, 500, true},
        {"timeCondutorReqest", &server->timeCondutorReqest, 30000, true},
        {"timeSCTE104", &server->timeSCTE104, 1000, true},
        {"timeSCTE104Hung", &server->timeSCTE104Hung, 10000, true},
        {"timeNMXRefresh", &server->timeNMXRefresh, 60000, true},
    };
    for (const Expected& t : timers) {
        SCOPED_TRACE(t.Name);
        EXPECT_EQ(t.Timer->interval(), t.Interval);
        EXPECT_EQ(t.Timer->isActive(), t.Running);
    }
    // A single-shot timer fires once per start, so whoever wants another round has to start it
    // again.
    EXPECT_TRUE(server->timeConductorChannels.isSingleShot());
}

TEST_F(ServerTest, AStartupProblemIsLoggedAndShownOnce) {
    // A protected password that this user's key cannot open: the settings load says so.
    WriteSettings("[NMX_Settings_2]\r\nUser_Password=" + QByteArray(Settings::kProtectedMarker) +
                  "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\r\n");
    auto server = MakeServer(prompter);
    ASSERT_TRUE(server->StartServer());

    // A copy, so the checks after ShowPendingError do not depend on what that call leaves in the
    // field.
    const QByteArray problem = server->PendingStartupError;
    EXPECT_TRUE(problem.contains("NMX unit 2")) << problem.toStdString();
    // Start-up succeeds in spite of the problem. The message waits in PendingStartupError and the
    // running timer is what will bring it up.
    EXPECT_TRUE(server->timeERROR.isActive());
    EXPECT_EQ(ErrorLog(),
              "03-15-2024  12:00:00 Server Started\r\n03-15-2024  12:00:00 " + problem + "\r\n");
    EXPECT_TRUE(prompter.Shown.empty());  // not before the error timer's tick

    // Called by hand in place of the timer's tick. It must stop the timer, or the same box would
    // come back every second.
    server->ShowPendingError();
    EXPECT_FALSE(server->timeERROR.isActive());
    ASSERT_EQ(prompter.Shown.size(), 1u);
    EXPECT_EQ(prompter.Shown[0].Title, "Error");
    // The pending text is held as bytes in the local encoding, and the box receives it converted
    // to QString.
    EXPECT_EQ(prompter.Shown[0].Text, QString::fromLocal8Bit(problem));
    EXPECT_EQ(prompter.Shown[0].Icon, Base::PromptIcon::Exclamation);
    EXPECT_EQ(prompter.Shown[0].Buttons, Base::PromptButtons::Ok);
}

TEST_F(ServerTest, CloseAsksTwiceAndOnlyTwoYesesClose) {
    // Questions is the number of boxes that must appear: a No at the first one ends the matter, so
    // the second is not asked.
    struct Case {
        const char* Name;
        std::initializer_list<PromptAnswer> Answers;
        size_t Questions;
        bool Closes;
    };
    const Case cases[] = {
        {"No at the first question", {PromptAnswer::No}, 1, false},
        {"No at the second question", {PromptAnswer::Yes, PromptAnswer::No}, 2, false},
        {"Yes twice", {PromptAnswer::Yes, PromptAnswer::Yes}, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // A new prompter per pass starts with an empty Shown list, so the counts below need no
        // offset. It is declared before the server that refers to it and so outlives it.
        TestSupport::ScriptedPrompter answers;
        auto server = MakeServer(answers);
        ASSERT_TRUE(server->StartServer());
        // Taken after the start, so the later comparisons show just what the close request added.
        const QByteArray logBefore = ErrorLog();
        answers.Script(c.Answers);

        EXPECT_EQ(server->ConfirmShutdown(), c.Closes);
        // Fatal on a wrong count, because the loop below indexes Shown up to c.Questions.
        ASSERT_EQ(answers.Shown.size(), c.Questions);
        const char* texts[] = {"Are you sure you want to close the server down?",
                               "Are you really sure you want to close the server down?"};
        for (size_t i = 0; i < c.Questions; ++i) {
            EXPECT_EQ(answers.Shown[i].Title, "Warning");
            EXPECT_EQ(answers.Shown[i].Text, texts[i]);
            EXPECT_EQ(answers.Shown[i].Icon, Base::PromptIcon::Exclamation);
            EXPECT_EQ(answers.Shown[i].Buttons, Base::PromptButtons::YesNo);
            // No is the preselected button, so a careless Enter keeps the server running.
            EXPECT_TRUE(answers.Shown[i].DefaultNo);
        }
        EXPECT_EQ(server->IsClosed(), c.Closes);
        if (c.Closes) {
            EXPECT_EQ(ErrorLog(), logBefore + "03-15-2024  12:00:00 Server Closed Down\r\n");
            // Later close requests (the window going) neither ask nor log again.
            EXPECT_TRUE(server->ConfirmShutdown());
            // The repeated request returned true, yet the number of boxes is still two: once
            // closed, the answer is given without asking.
            EXPECT_EQ(answers.Shown.size(), c.Questions);
            EXPECT_EQ(ErrorLog(), logBefore + "03-15-2024  12:00:00 Server Closed Down\r\n");
        } else {
            EXPECT_EQ(ErrorLog(), logBefore);
            // A refused close must leave the server working, not half stopped.
            EXPECT_TRUE(server->timeMain.isActive());
        }
        // The server has to go before the next pass, because a second one on the same program
        // folder would be refused while it lives.
        server.reset();
        QFile::remove(QDir(logDir).filePath(Logs::ServerLog::ErrorLogName(QDate(2024, 3, 15))));
    }
}

// Both servers live in one process here, so the check has to work within a process as well as
// between two programs.
TEST_F(ServerTest, ASecondServerOnTheSameProgramFolderIsRefused) {
    auto first = MakeServer(prompter);
    ASSERT_TRUE(first->StartServer());

    TestSupport::ScriptedPrompter secondPrompter;
    auto second = MakeServer(secondPrompter);
    std::vector<std::string> steps;
    second->SetStartupObserver([&](const char* step) { steps.emplace_back(step); });
    EXPECT_FALSE(second->StartServer());
    ASSERT_EQ(secondPrompter.Shown.size(), 1u);
    EXPECT_EQ(secondPrompter.Shown[0].Title, "Program already running");
    EXPECT_EQ(secondPrompter.Shown[0].Text,
              "This program is already running.  Please check if it has been minimized.");
    EXPECT_EQ(secondPrompter.Shown[0].Buttons, Base::PromptButtons::Ok);
    // The refusal comes at the very first step, so settings, log and listeners are not reached.
    EXPECT_EQ(steps, std::vector<std::string>{"CheckSingleInstance"});
    // The running one is untouched: one "Server Started" only.
    EXPECT_EQ(ErrorLog().count("Server Started"), 1);

    // Another program folder runs beside it; once the first has gone its folder is free.
    QDir(dir.path()).mkdir("other");
    WriteSettings("", dir.filePath("other"));
    // Uses the same logDir as the first server on purpose: the program folder alone decides
    // whether a server may start. It follows the count above because its own start entry goes into
    // that same log.
    VelmarServer beside(ServerOptions{dir.filePath("other"), logDir, true, dir.filePath("k")},
                        clock, prompter);
    EXPECT_TRUE(beside.StartServer());
    // Destroying the first server releases the folder, without ConfirmShutdown or CloseDown being
    // called first. The refused second is dropped too, so neither is left when the third starts.
    first.reset();
    second.reset();
    auto third = MakeServer(prompter);
    EXPECT_TRUE(third->StartServer());
    EXPECT_EQ(secondPrompter.Shown.size(), 1u);
}

TEST_F(ServerTest, StatusStripAndLogFollowTheClockPastMidnight) {
    // Set before the start, so that the start date and the first log entry belong to the 15th.
    clock.Set(QDateTime(QDate(2024, 3, 15), QTime(23, 59, 59)));
    auto server = MakeServer(prompter);
    ASSERT_TRUE(server->StartServer());
    int changed = 0;
    // Connected after the start, so only changes made by the ticks are counted.
    QObject::connect(server.get(), &VelmarServer::StatusTextsChanged, [&] { ++changed; });

    server->MainTick();
    EXPECT_EQ(server->CurrentDateText(), "03-15-2024");
    EXPECT_EQ(server->CurrentTimeText(), "23:59:59");
    EXPECT_EQ(server->ActiveConnectionsText(), " 0 / 0");
    const int afterFirstTick = changed;
    // How many signals one tick sends is left open; what matters is that the first tick reports
    // its texts and an identical second tick reports nothing.
    EXPECT_GE(afterFirstTick, 1);
    server->MainTick();
    EXPECT_EQ(changed, afterFirstTick);  // nothing changed, nothing told

    // Two seconds after 23:59:59 is 00:00:01 on the 16th, so date and time both change in one
    // tick.
    clock.AdvanceMs(2000);
    server->MainTick();
    EXPECT_EQ(server->CurrentDateText(), "03-16-2024");
    EXPECT_EQ(server->CurrentTimeText(), "00:00:01");
    // The start date stays as it was when the server started, whatever the current date does.
    EXPECT_EQ(server->StartDateText(), "03-15-2024");
    EXPECT_GT(changed, afterFirstTick);

    server->CloseDown();
    // Each entry goes into the file of the day on which it is written, so one run is spread over
    // two files here.
    EXPECT_EQ(ErrorLog(QDate(2024, 3, 15)), "03-15-2024  23:59:59 Server Started\r\n");
    EXPECT_EQ(ErrorLog(QDate(2024, 3, 16)), "03-16-2024  00:00:01 Server Closed Down\r\n");
    EXPECT_EQ(VelmarServer::FormatActiveConnections(3, 5), " 3 / 5");
}

TEST_F(ServerTest, SavingFromTheServerWritesItsSettingsFile) {
    auto server = MakeServer(prompter);
    ASSERT_TRUE(server->StartServer());
    server->Settings().NicIpAddress[2] = "10.0.0.2";
    server->Settings().NmxPassword[1] = "s3cret";
    EXPECT_TRUE(server->SaveSettings().isEmpty());
    const QByteArray file = ReadFile(server->SettingsFilePath());
    // The line ends on both sides tie the match to a complete line, so a longer key or value would
    // not pass.
    EXPECT_TRUE(file.contains("\r\nNetwork_Card_2_IP_Address=10.0.0.2\r\n"));
    // The password was set in memory as plain text and must not reach the file in that form.
    EXPECT_FALSE(file.contains("s3cret"));
}

TEST_F(ServerTest, HeadlessQuestionsAreAnsweredNoAndBoxesPrinted) {
    // A temporary stream that the C library removes when it is closed, so the printed text can be
    // read back without a file to clean up.
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    Server::HeadlessPrompter headless(out);
    auto server = MakeServer(headless);
    ASSERT_TRUE(server->StartServer());
    // Set by hand to have a text with a line break: CR LF must come out as one blank, keeping each
    // box on one printed line.
    server->PendingStartupError = "first line\r\nsecond line";
    server->ShowPendingError();
    // The first question is answered No, so the second is not asked and the output holds a single
    // Warning line.
    EXPECT_FALSE(server->ConfirmShutdown());
    EXPECT_FALSE(server->IsClosed());

    // C requires a repositioning call between writing and reading on the same stream; this one
    // also takes the read back to the start.
    std::rewind(out);
    // One byte is left unused as the terminator, while the comparison goes by the length actually
    // read.
    char buffer[512] = {};
    const size_t read = std::fread(buffer, 1, sizeof buffer - 1, out);
    std::fclose(out);
    EXPECT_EQ(QByteArray(buffer, static_cast<qsizetype>(read)),
              "Error: first line second line\n"
              "Warning: Are you sure you want to close the server down? (headless: answered No)\n");
    EXPECT_EQ(ErrorLog().count("Server Closed Down"), 0);
}
