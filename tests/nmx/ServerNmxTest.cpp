// The NMX integration inside the server object: start-up reads the stored defaults and refreshes
// the configured units through the console stand-in, the refresh timer counts down, and the
// Refresh > NMX and Store As Default commands ask first.
#include <gtest/gtest.h>

#include <QFile>

#include "DeviceListGenerator.h"
#include "ServerFolder.h"
#include "TestSupport.h"
#include "nmx/NmxRetrieval.h"
#include "server/VelmarServer.h"

namespace {

int Lines(const QString& path) {
    return static_cast<int>(TestSupport::ReadFile(path).count('\n'));
}

TEST(ServerNmx, StartUpLoadsRefreshesAndTheTimerCountsDown) {
    TestSupport::ServerFolder folder;
    ASSERT_TRUE(folder.Made());
    const QString console = folder.ProgramFile(Nmx::kConsoleProgram);
    ASSERT_TRUE(QFile::copy(TestSupport::ToolPath("nmx-console-sim"), console));
    QFile::setPermissions(console, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString record = folder.Dir.filePath("runs.jsonl");
    qputenv("VELMAR_NMX_SIM_RECORD", record.toLocal8Bit());
    ASSERT_TRUE(folder.WriteSettings(QByteArray(TestSupport::kNoListenerSettings) +
                                     "[NMX_Settings_3]\r\nName=Studio 3\r\nIP_Address=127.0.0.4\r\n"
                                     "User_Name=admin\r\nUser_Password=pw\r\n"
                                     "Auto_Refresh_Minutes=2\r\n"));
    NmxSim::GeneratorOptions options;
    options.Unit = 3;
    options.Encoders = 1;
    options.ServicesPerEncoder = 2;
    ASSERT_TRUE(TestSupport::WriteFile(folder.ProgramFile("NMX_Default_3.xml"),
                                       NmxSim::GenerateDeviceList(options)));

    Server::VelmarServer& server = folder.MakeServer();
    EXPECT_EQ(server.timeNMXRefresh.interval(), 60000);
    ASSERT_TRUE(server.StartServer());

    // Step 10 built the rows of unit 3; step 11 refreshed it (and only it) once.
    const int row = server.Services().FindService(NmxSim::GeneratedServiceGuid(3, 1, 2));
    ASSERT_GE(row, 0);
    EXPECT_EQ(server.Services().Row(row).Unit, 3);
    EXPECT_EQ(Lines(record), 1);
    EXPECT_EQ(server.Nmx().Slot(19)->Encoders.size(), 3u);  // the stand-in's own 2 x 3 list
    EXPECT_EQ(server.Services().Row(row).SwitchState, 0);
    EXPECT_TRUE(server.timeNMXRefresh.isActive());

    // The timer's second tick refreshes the unit again; ticks are brought forward so that no
    // real minute passes.
    server.timeNMXRefresh.setInterval(1);
    EXPECT_TRUE(TestSupport::WaitUntil([&] { return Lines(record) >= 2; }));
    server.timeNMXRefresh.stop();
    EXPECT_EQ(Lines(record), 2);

    folder.Prompter.Script({Base::PromptAnswer::No, Base::PromptAnswer::No});
    server.RefreshNmxUnit(3);
    server.StoreNmxDefault(3);
    ASSERT_EQ(folder.Prompter.Shown.size(), 2u);
    EXPECT_EQ(folder.Prompter.Shown[0].Text,
              "Are you sure you would like to download a refresh from Studio 3?");
    EXPECT_EQ(folder.Prompter.Shown[1].Title, "Store as Default?");
    EXPECT_EQ(Lines(record), 2);
    qunsetenv("VELMAR_NMX_SIM_RECORD");
}

}  // namespace
