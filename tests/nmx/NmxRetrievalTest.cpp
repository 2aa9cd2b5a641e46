// Tests of NMX retrieval against the real console stand-in, run from a temporary program folder
// as "Form_NMX_Console.exe": arguments, prerequisites, events during the wait, the countdown,
// start-up loading and store-as-default.
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include "DeviceListGenerator.h"
#include "TestSupport.h"
#include "nmx/NmxExport.h"
#include "nmx/NmxRetrieval.h"
#include "nmx/ShellWait.h"

namespace {

using namespace Nmx;
using Base::PromptAnswer;

// Sets an environment variable for the life of the object.
class ScopedEnv {
  public:
    // Only the pointer is kept, so the name has to outlive the object, as the literals used here
    // do. The destructor removes the variable and does not bring back an earlier value, so objects
    // for the same name must not be nested.
    ScopedEnv(const char* name, const QByteArray& value) : name_(name) { qputenv(name_, value); }
    ~ScopedEnv() { qunsetenv(name_); }

  private:
    const char* name_;
};

class NmxRetrievalTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(program.isValid());
        // The record lies in a second folder, so the program folder holds only what the test and
        // the retrieval put there. The variable has to be set before a console run starts, because
        // the started program inherits the environment of that moment.
        recordPath = scratch.filePath("runs.jsonl");
        record = std::make_unique<ScopedEnv>("VELMAR_NMX_SIM_RECORD", recordPath.toLocal8Bit());
        services.EnsureRows(101);
        for (int n = 1; n <= Settings::kUnits; ++n) {
            settings.NmxName[n] = "NMX_" + QByteArray::number(n);
            settings.NmxIpAddress[n] = "127.0.0." + QByteArray::number(n + 1);
            settings.NmxUserName[n] = "administrator";
            settings.NmxPassword[n] = "secret";
            // Each unit has two slots: n for its default list and n + 16 for its current one, so
            // unit 3 uses 3 and 19. A cleared slot still holds one blank encoder, which is why the
            // tests expect a size of 1 for "nothing read".
            nmx.ClearSlot(n);
            nmx.ClearSlot(n + 16);
        }
        retrieval = std::make_unique<NmxRetrieval>(
            settings, nmx, services, prompter, program.path(),
            [this](QByteArrayView line) { errorLines << line.toByteArray(); });
    }

    // Not part of SetUp, because some tests need the program to be missing. The copy takes the
    // name that the retrieval starts, and the owner's execute right is set explicitly.
    void InstallConsole() {
        const QString target = Path(kConsoleProgram);
        ASSERT_TRUE(QFile::copy(TestSupport::ToolPath("nmx-console-sim"), target));
        QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    QString Path(const QString& name) const { return program.filePath(name); }

    // Reads the record anew on each call, one JSON object per line and run. The text ends with a
    // line break, so the split leaves an empty last piece, which is skipped.
    QList<QJsonObject> Runs() const {
        QList<QJsonObject> runs;
        for (const QByteArray& line : TestSupport::ReadFile(recordPath).split('\n'))
            if (!line.isEmpty())
                runs << QJsonDocument::fromJson(line).object();
        return runs;
    }

    // The order is address, number, user name, password and output file name, so index 1 is the
    // number and index 4 the file.
    static QStringList Args(const QJsonObject& run) {
        QStringList args;
        for (const QJsonValue& v : run["args"].toArray())
            args << v.toString();
        return args;
    }

    // A list read from this text has one encoder and one service per encoder more than asked for,
    // because of the blank entries at index 0.
    static QByteArray Generated(int unit, int encoders, int services) {
        NmxSim::GeneratorOptions o;
        o.Unit = unit;
        o.Encoders = encoders;
        o.ServicesPerEncoder = services;
        return NmxSim::GenerateDeviceList(o);
    }

    QTemporaryDir program;
    QTemporaryDir scratch;
    QString recordPath;
    // Held by pointer because the path is known only in SetUp. It goes with the fixture, so the
    // variable does not reach the next test.
    std::unique_ptr<ScopedEnv> record;
    Settings::ServerSettings settings;
    NmxConfigTable nmx;
    Services::ServiceTable services;
    TestSupport::ScriptedPrompter prompter;
    QList<QByteArray> errorLines;
    // Declared last and so destroyed first, while the settings, tables, prompter and log list that
    // it was given still exist.
    std::unique_ptr<NmxRetrieval> retrieval;
};

TEST_F(NmxRetrievalTest, RefreshAndDefaultFetchPassTheirFiveArguments) {
    InstallConsole();
    // Spaces, quotes and shell characters would split or change the password if the arguments went
    // through a command line as text. The comparison below expects it back as one unchanged
    // argument.
    settings.NmxPassword[3] = "pa ss \"word\" $(id) ;*";
    // A leftover working file is put in place so that the check of workingFileAtStart has
    // something to detect.
    ASSERT_TRUE(TestSupport::WriteFile(Path(kConsoleWorkingFile), "stale"));
    retrieval->RefreshNmxUnit(3);
    retrieval->FetchNmxDefault(3);

    const QList<QJsonObject> runs = Runs();
    ASSERT_EQ(runs.size(), 2);
    EXPECT_EQ(Args(runs[0]), (QStringList{"127.0.0.4", "0", "administrator",
                                          "pa ss \"word\" $(id) ;*", "NMX_3.xml"}));
    // The number is "0" for a refresh. For a default fetch it follows the unit: 3000 for unit 3
    // here, and 4000 for unit 4 in the store test.
    EXPECT_EQ(Args(runs[1]), (QStringList{"127.0.0.4", "3000", "administrator",
                                          "pa ss \"word\" $(id) ;*", "NMX_Default_3.xml"}));
    for (const QJsonObject& run : runs) {
        EXPECT_FALSE(run["workingFileAtStart"].toBool()) << "getAllDevices.xml is deleted first";
        EXPECT_EQ(run["cwd"].toString(), QDir(program.path()).canonicalPath());
    }
    // The generated lists were read: the current slot, and the default slot with its rows.
    EXPECT_EQ(nmx.Slot(19)->Encoders.size(), 3u);
    EXPECT_EQ(nmx.Slot(3)->Encoders.size(), 3u);
    EXPECT_GE(services.FindService(NmxSim::GeneratedServiceGuid(3, 1, 1)), 0);
    // The password is in no log line.
    for (const QByteArray& line : errorLines)
        EXPECT_FALSE(line.contains("pa ss"));
}

TEST_F(NmxRetrievalTest, UnitsNotFullyConfiguredAreNeverRetrieved) {
    InstallConsole();
    settings.NmxIpAddress[1] = "127.0.0.1";
    settings.NmxPassword[2].clear();
    settings.NmxUserName[4].clear();
    settings.NmxIpAddress[5].clear();
    for (int unit : {1, 2, 4, 5}) {
        EXPECT_FALSE(retrieval->IsFullyConfigured(unit)) << unit;
        // A readable list is already waiting under the current name. Had the refresh gone on to
        // read it, slot unit + 16 would hold two encoders instead of one.
        ASSERT_TRUE(TestSupport::WriteFile(Path(NmxCurrentFileName(unit)), Generated(unit, 1, 1)));
        retrieval->RefreshNmxUnit(unit);
        retrieval->FetchNmxDefault(unit);
        EXPECT_EQ(nmx.Slot(unit + 16)->Encoders.size(), 1u) << unit;
        EXPECT_EQ(nmx.Slot(unit)->Encoders.size(), 1u) << unit;
    }
    // The menu question is still asked, and Yes changes nothing.
    prompter.Script({PromptAnswer::Yes});
    retrieval->AskRefreshNmxUnit(2);
    ASSERT_EQ(prompter.Shown.size(), 1u);
    EXPECT_EQ(prompter.Shown[0].Title, "Refresh");
    EXPECT_EQ(prompter.Shown[0].Text,
              "Are you sure you would like to download a refresh from NMX_2?");
    EXPECT_EQ(prompter.Shown[0].Buttons, Base::PromptButtons::YesNo);
    EXPECT_TRUE(Runs().isEmpty());
    // The refresh stopped before touching the disk, so the earlier list is still there.
    EXPECT_TRUE(QFileInfo::exists(Path(NmxCurrentFileName(1))));
}

TEST_F(NmxRetrievalTest, MenuRefreshRunsOnlyOnYes) {
    InstallConsole();
    prompter.Script({PromptAnswer::No, PromptAnswer::Yes});
    retrieval->AskRefreshNmxUnit(6);
    EXPECT_TRUE(Runs().isEmpty());
    retrieval->AskRefreshNmxUnit(6);
    ASSERT_EQ(Runs().size(), 1);
    // `value` gives an empty string when there are fewer arguments, so a wrong call shows up as a
    // failed comparison and not as an index out of range.
    EXPECT_EQ(Args(Runs()[0]).value(4), "NMX_6.xml");
}

TEST_F(NmxRetrievalTest, MissingConsoleProgramReadsTheEarlierFileAgain) {
    ASSERT_TRUE(TestSupport::WriteFile(Path(NmxCurrentFileName(5)), Generated(5, 2, 4)));
    retrieval->RefreshNmxUnit(5);
    // Unit 5 reads into slot 21: two generated encoders plus the blank one make 3, and four
    // services plus the blank one make 5.
    EXPECT_EQ(nmx.Slot(21)->Encoders.size(), 3u);
    EXPECT_EQ(nmx.Slot(21)->Encoders[2].Services.size(), 5u);
    // Without an earlier file the refresh stops and leaves the slot.
    retrieval->RefreshNmxUnit(7);
    EXPECT_EQ(nmx.Slot(23)->Encoders.size(), 1u);
    EXPECT_TRUE(Runs().isEmpty());
}

TEST_F(NmxRetrievalTest, EventsAreHandledWhileTheConsoleProgramRuns) {
    InstallConsole();
    // The long sleep keeps the console program running while the connection, the write and the
    // echo take place.
    ScopedEnv sleep("VELMAR_NMX_SIM_SLEEP_MS", "2000");
    QTcpServer echo;
    // Port 0 lets the system choose a free port, which the client asks for later through
    // serverPort().
    ASSERT_TRUE(echo.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0));
    QObject::connect(&echo, &QTcpServer::newConnection, [&echo] {
        QTcpSocket* peer = echo.nextPendingConnection();
        QObject::connect(peer, &QTcpSocket::readyRead, peer,
                         [peer] { peer->write(peer->readAll()); });
    });

    bool waiting = false;
    QByteArray answeredWhileWaiting;
    QTcpSocket client;
    QObject::connect(&client, &QTcpSocket::connected, [&client] { client.write("A1 02"); });
    QObject::connect(&client, &QTcpSocket::readyRead, [&] {
        // Bytes count only while `waiting` is set, so an echo that arrived after the refresh could
        // not make the test pass.
        if (waiting)
            answeredWhileWaiting += client.readAll();
    });
    bool timerFired = false;
    // Nothing turns the event loop before RefreshNmxUnit, so both timers can fire only inside its
    // wait. If the wait blocked, the client would not even connect.
    QTimer::singleShot(0, [&] {
        client.connectToHost(QHostAddress(QStringLiteral("127.0.0.1")), echo.serverPort());
    });
    QTimer::singleShot(10, [&] { timerFired = waiting; });

    waiting = true;
    retrieval->RefreshNmxUnit(8);
    waiting = false;

    EXPECT_EQ(answeredWhileWaiting, "A1 02");
    EXPECT_TRUE(timerFired);
    ASSERT_EQ(Runs().size(), 1);
    EXPECT_EQ(nmx.Slot(24)->Encoders.size(), 3u);  // read after the program ended
}

TEST_F(NmxRetrievalTest, RetrievalStartedDuringAWaitRunsToItsEndFirst) {
    InstallConsole();
    ScopedEnv sleep("VELMAR_NMX_SIM_SLEEP_MS", "300");
    bool innerDone = false;
    size_t slotOfOuterWhenInnerEnded = 0;
    // The timer fires inside the wait of the outer refresh below, so the inner refresh sits on top
    // of it on the stack. The outer one cannot go on until the inner one has returned, even if its
    // own program ended first.
    QTimer::singleShot(0, [&] {
        retrieval->RefreshNmxUnit(4);
        innerDone = true;
        // Slot 19 is the current slot of unit 3, the outer refresh. Its size is noted here,
        // because by the end of the test it has been filled.
        slotOfOuterWhenInnerEnded = nmx.Slot(19)->Encoders.size();
    });
    retrieval->RefreshNmxUnit(3);

    EXPECT_TRUE(innerDone);
    EXPECT_EQ(slotOfOuterWhenInnerEnded, 1u);  // the outer refresh had not read its file yet
    EXPECT_EQ(nmx.Slot(19)->Encoders.size(), 3u);
    EXPECT_EQ(nmx.Slot(20)->Encoders.size(), 3u);
    // Both programs ran at the same time; which one started first is theirs to decide.
    QStringList files;
    for (const QJsonObject& run : Runs())
        files << Args(run).value(4);
    files.sort();
    EXPECT_EQ(files, (QStringList{"NMX_3.xml", "NMX_4.xml"}));
}

TEST_F(NmxRetrievalTest, CountdownRefreshesEveryNthTickAndZeroNever) {
    InstallConsole();
    // Every other unit gets interval 0, so a run recorded for any file but unit 9's would show
    // that zero is not treated as "never".
    for (int n = 1; n <= Settings::kUnits; ++n)
        settings.NmxAutoRefreshMinutes[n] = 0;
    settings.NmxAutoRefreshMinutes[9] = 2;
    for (int n = 1; n <= Settings::kUnits; ++n)
        settings.NmxRefreshCountdown[n] = settings.NmxAutoRefreshMinutes[n];

    std::vector<int> runsAfterTick;
    for (int tick = 1; tick <= 6; ++tick) {
        if (tick == 3) {
            prompter.Script({PromptAnswer::Yes});
            retrieval->AskRefreshNmxUnit(9);  // a menu refresh does not reset the countdown
        }
        retrieval->NmxRefreshTick();
        runsAfterTick.push_back(static_cast<int>(Runs().size()));
    }
    // With an interval of 2 the countdown goes 2, 1, 0: tick 1 runs nothing and tick 2 runs once
    // and sets it back to 2. The menu refresh before tick 3 adds the third entry's run, then tick
    // 4 runs, tick 5 does not and tick 6 does.
    EXPECT_EQ(runsAfterTick, (std::vector<int>{0, 1, 2, 3, 3, 4}));
    for (const QJsonObject& run : Runs())
        EXPECT_EQ(Args(run).value(4), "NMX_9.xml");

    // A changed interval takes effect when the running countdown next reaches 0.
    settings.NmxAutoRefreshMinutes[9] = 3;
    retrieval->NmxRefreshTick();
    retrieval->NmxRefreshTick();
    // The countdown stood at 2 after tick 6, so two more ticks bring the fifth run in spite of the
    // new interval. Only then is 3 loaded.
    EXPECT_EQ(Runs().size(), 5);
    EXPECT_EQ(settings.NmxRefreshCountdown[9], 3);
}

TEST_F(NmxRetrievalTest, RefreshShowingASwitchMadeElsewhereChangesTheRow) {
    InstallConsole();
    ASSERT_TRUE(TestSupport::WriteFile(Path(NmxDefaultFileName(2)), Generated(2, 1, 2)));
    // The default list has to come first: it creates the rows and their home values, against which
    // the refresh recognises a switch.
    retrieval->LoadNmxDefault(2);
    const int first = services.FindService(NmxSim::GeneratedServiceGuid(2, 1, 1));
    ASSERT_GE(first, 0);

    // The NMX now feeds service 1 from service 2's input: its detail shows service 2's values.
    QByteArray current = Generated(2, 1, 2);
    const qsizetype detail1 = current.indexOf("<Service>");
    const qsizetype detail2 = current.indexOf("<Service>", detail1 + 1);
    const qsizetype end2 = current.indexOf("</Service>", detail2);
    // Copies the second detail from its opening marker up to, but not including, its closing one.
    QByteArray switched = current.mid(detail2, end2 - detail2);
    // The copy must carry the ID of service 1, otherwise it would describe service 2 a second time
    // and leave service 1 without a detail.
    switched.replace(NmxSim::GeneratedServiceGuid(2, 1, 2), NmxSim::GeneratedServiceGuid(2, 1, 1));
    // The range replaced runs up to the second "<Service>" and so takes the first closing marker
    // with it. The list stays readable because a detail ends at the next opening marker.
    current.replace(detail1, detail2 - detail1, switched);
    QTemporaryDir source;
    ASSERT_TRUE(TestSupport::WriteFile(source.filePath(NmxCurrentFileName(2)), current));
    ScopedEnv from("VELMAR_NMX_SIM_SOURCE", source.path().toLocal8Bit());

    retrieval->RefreshNmxUnit(2);
    EXPECT_EQ(services.Row(first).SwitchState, 1);
    // The label names the service whose input is on air: service 1-1 now shows the values of 1-2.
    EXPECT_EQ(services.Row(first).OnAirLabel, "Service 1-2");
    EXPECT_TRUE(services.IsPending(first, 1));

    // Back home on the next refresh.
    ASSERT_TRUE(TestSupport::WriteFile(source.filePath(NmxCurrentFileName(2)), Generated(2, 1, 2)));
    retrieval->RefreshNmxUnit(2);
    EXPECT_EQ(services.Row(first).SwitchState, 0);
    EXPECT_EQ(services.Row(first).OnAirLabel, "Service 1-1");
}

TEST_F(NmxRetrievalTest, StartupLoadReadsDefaultsAndAdditionalServices) {
    ASSERT_TRUE(TestSupport::WriteFile(Path(NmxDefaultFileName(1)), Generated(1, 1, 2)));
    ASSERT_TRUE(TestSupport::WriteFile(
        Path(NmxAdditionalFileName(12)),
        "header\r\n10.0.0.9,901,E9,{X1},Extra,5,481,480,2,239.5.5.5,5000,239.6.6.6,5001\r\n"));
    // Earlier content of every slot is cleared.
    nmx.Slot(3)->Encoders.resize(4);
    // Unit 3 has no file in this test, so its two slots can get back to a single blank encoder
    // only by being cleared.
    nmx.Slot(19)->Encoders.resize(4);
    retrieval->LoadNmxDefaults();

    EXPECT_EQ(nmx.Slot(1)->Encoders.size(), 2u);
    EXPECT_GE(services.FindService(NmxSim::GeneratedServiceGuid(1, 1, 2)), 0);
    ASSERT_EQ(nmx.Slot(12)->Encoders.size(), 2u);  // the empty encoder, then the extra one
    const int extra = services.FindService("{X1}");
    ASSERT_GE(extra, 0);
    EXPECT_EQ(services.Row(extra).Unit, 12);
    EXPECT_TRUE(services.Row(extra).SourceOnly);
    EXPECT_EQ(nmx.Slot(3)->Encoders.size(), 1u);
    EXPECT_EQ(nmx.Slot(19)->Encoders.size(), 1u);
    int used = 0;
    for (int i = 0; i < services.RowCount(); ++i)
        used += services.Row(i).InUse ? 1 : 0;
    // Two services from the default list of unit 1 and one from the additional file of unit 12.
    EXPECT_EQ(used, 3);
}

TEST_F(NmxRetrievalTest, StoreAsDefaultAsksFetchesWritesAndConfirms) {
    InstallConsole();
    // No: nothing runs and nothing is written.
    retrieval->StoreNmxDefault(4);
    ASSERT_EQ(prompter.Shown.size(), 1u);
    EXPECT_EQ(prompter.Shown[0].Title, "Store as Default?");
    EXPECT_EQ(prompter.Shown[0].Text,
              "Would you like to store the current NMX settings for NMX # 4 as the default?  "
              "Press Yes if you are sure all services are in the default / home position.  "
              "Press No to cancel.");
    EXPECT_TRUE(Runs().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(Path(NmxDefaultCsvName(4))));
    EXPECT_FALSE(QFileInfo::exists(Path(kMasterLiveToLiveName)));

    // An earlier unit file of unit 2 is merged too.
    ASSERT_TRUE(TestSupport::WriteFile(Path(NmxDefaultCsvName(2)),
                                       LiveToLiveHeader() + "Two,239.0.0.2,5000\r\n"));
    prompter.Script({PromptAnswer::Yes});
    retrieval->StoreNmxDefault(4);
    // Shown keeps growing: the question answered with No, the question answered with Yes, and the
    // closing message.
    ASSERT_EQ(prompter.Shown.size(), 3u);
    EXPECT_EQ(prompter.Shown[2].Title, "Store Complete.");
    EXPECT_EQ(prompter.Shown[2].Text,
              "NMX # 4 settings stored as default.  Also, new CSV file created "
              "(NMX_Default_4.csv) as well as a (MasterLiveToLive.csv) file ready to import into "
              "all NMX units.  These files are located in the server application folder.");
    ASSERT_EQ(Runs().size(), 1);
    EXPECT_EQ(Args(Runs()[0]).value(1), "4000");
    const QList<QByteArray> unitLines =
        TestSupport::ReadFile(Path(NmxDefaultCsvName(4))).split('\n');
    // Two header lines, two encoders with three services each, and the empty piece after the last
    // line break: 9 in all.
    EXPECT_EQ(unitLines.size(), 2 + 2 * 3 + 1);  // header, six services, the end
    const QByteArray master = TestSupport::ReadFile(Path(kMasterLiveToLiveName));
    // The header appears once although both unit files have their own, and the line of unit 2
    // comes before those of unit 4.
    EXPECT_TRUE(master.startsWith(LiveToLiveHeader() + "Two,239.0.0.2,5000\r\nService 1-1,"));
    EXPECT_GE(services.FindService(NmxSim::GeneratedServiceGuid(4, 2, 3)), 0);
}

TEST_F(NmxRetrievalTest, StoreAsDefaultSaysSoWhenAFileCannotBeWritten) {
    // Not configured: nothing is fetched, the unit file still comes from the slot in memory.
    settings.NmxPassword[4].clear();
    // A folder with the name of the unit file makes opening that file for writing fail, without
    // depending on file permissions.
    ASSERT_TRUE(QDir(program.path()).mkdir(NmxDefaultCsvName(4)));
    prompter.Script({PromptAnswer::Yes});
    retrieval->StoreNmxDefault(4);
    // Only the question and the error are shown: a failed write ends the action before the
    // completion message.
    ASSERT_EQ(prompter.Shown.size(), 2u);
    EXPECT_EQ(prompter.Shown[1].Title, "Error");
    EXPECT_TRUE(prompter.Shown[1].Text.contains("NMX_Default_4.csv"));
    ASSERT_FALSE(errorLines.isEmpty());
    EXPECT_TRUE(errorLines.last().contains("NMX_Default_4.csv"));

    // The unit file is written from the empty slot: the two header lines only.
    prompter.Script({PromptAnswer::Yes});
    retrieval->StoreNmxDefault(5);
    EXPECT_EQ(prompter.Shown.back().Title, "Store Complete.");
    EXPECT_EQ(TestSupport::ReadFile(Path(NmxDefaultCsvName(5))), LiveToLiveHeader());
}

TEST(ShellWait, ProgramThatCannotStartReturnsAtOnce) {
    QTemporaryDir dir;
    const RunResult missing = RunAndWait(dir.filePath("none"), {}, dir.path());
    EXPECT_FALSE(missing.Started);
    // The exit code is 0 here although nothing ran, so it means something only after Started has
    // been checked.
    EXPECT_EQ(missing.ExitCode, 0);
    // This file exists but is not marked executable, a different failure from the missing path
    // above with the same result.
    ASSERT_TRUE(TestSupport::WriteFile(dir.filePath("plain"), "not a program"));
    EXPECT_FALSE(RunAndWait(dir.filePath("plain"), {}, dir.path()).Started);

    ScopedEnv code("VELMAR_NMX_SIM_EXIT", "7");
    const RunResult ran = RunAndWait(TestSupport::ToolPath("nmx-console-sim"),
                                     {"127.0.0.2", "0", "u", "p", "NMX_1.xml"}, dir.path());
    EXPECT_TRUE(ran.Started && ran.Ended);
    EXPECT_EQ(ran.ExitCode, 7);
}

TEST(ShellWait, EnvironmentReferencesInTheProgramPathAreExpanded) {
    ScopedEnv env("VELMAR_NMX_TEST_DIR", "/opt/velmar");
    // A name that is set is replaced; one that is not set stays with its percent signs, and so
    // does a single percent sign. In the last case the second % closes the first reference and
    // must not be taken as the start of the next one.
    const std::pair<QString, QString> cases[] = {
        {"%VELMAR_NMX_TEST_DIR%/Form_NMX_Console.exe", "/opt/velmar/Form_NMX_Console.exe"},
        {"/a/%VELMAR_NMX_UNSET_NAME%/b", "/a/%VELMAR_NMX_UNSET_NAME%/b"},
        {"/a/100%/b", "/a/100%/b"},
        {"%VELMAR_NMX_TEST_DIR%%VELMAR_NMX_TEST_DIR%", "/opt/velmar/opt/velmar"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(ExpandEnvironmentReferences(in), out) << in.toStdString();
}

}  // namespace
