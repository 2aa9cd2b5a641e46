// Conductor control inside the server object: the timers drive it, start-up clears the channel
// tables and starts the one-shot discovery, and the refresh command asks before it reads.
#include <gtest/gtest.h>

#include "ServerFolder.h"
#include "SimPeer.h"
#include "TestSupport.h"
#include "conductor/ChannelDiscovery.h"
#include "server/VelmarServer.h"

namespace {

TEST(ServerConductor, StartUpDiscoversAndRefreshAsksFirst) {
    ConductorTest::SimPeer sim;
    TestSupport::ServerFolder folder;
    ASSERT_TRUE(folder.Made());
    ASSERT_TRUE(sim.Start({QStringLiteral("--channels"), QStringLiteral("3")}));
    ASSERT_TRUE(folder.WriteSettings());
    Server::VelmarServer& server = folder.MakeServer();
    EXPECT_EQ(server.timeConductorTX.interval(), 500);
    EXPECT_EQ(server.timeCondutorReqest.interval(), 30000);
    EXPECT_EQ(server.timeConductorChannels.interval(), 1000);
    EXPECT_TRUE(server.timeConductorChannels.isSingleShot());

    Conductor::ConductorChannel stale;
    stale.InUse = -1;
    stale.ChannelKey = "19";
    Conductor::StoreChannel(server.Conductor().Unit(1).ChannelTable, stale);
    // The discovery tick is brought forward so that the test needs no real second.
    server.timeConductorChannels.setInterval(0);
    // Rows become known as their input lists come, which ends the reading chain.
    Conductor::ConductorControl& control = server.Conductor();
    control.Hooks.ApplyInputList = [&](int unit, const QByteArray&) {
        const int row = server.Services().FindService(control.Unit(unit).CurrentServiceGuid);
        if (row >= 0)
            server.Services().EditRow(row).OnAirLabel = "Primary";
    };
    ASSERT_TRUE(server.StartServer());
    EXPECT_EQ(server.Conductor().Unit(1).ChannelTable.size(), 1u);
    EXPECT_EQ(server.Conductor().Unit(1).ChannelTable[0].InUse, 0);
    EXPECT_TRUE(server.timeConductorChannels.isActive());
    server.Settings().ConductorIpAddress[1] = sim.Address();
    for (int u = 2; u <= Conductor::kUnits; ++u)
        server.Settings().ConductorIpAddress[u].clear();

    ASSERT_TRUE(TestSupport::WaitUntil([&]() { return server.Services().FindService("13") >= 0; }));
    EXPECT_FALSE(server.timeConductorChannels.isActive());
    ASSERT_TRUE(sim.WaitForRequests(4));
    EXPECT_EQ(sim.Requests().at(0).Target, "/channels?page=1&per_page=20");
    EXPECT_TRUE(QFileInfo::exists(
        folder.ProgramFile("Logs/" + Conductor::ConductorLogName(1, folder.Clock.Now()))));

    folder.Prompter.Script({Base::PromptAnswer::Yes});
    server.Settings().ConductorName[1] = "Studio Conductor";
    ASSERT_TRUE(TestSupport::WaitUntil([&]() { return !server.Conductor().IsBusy(1); }));
    server.RefreshConductorUnit(1);
    ASSERT_EQ(folder.Prompter.Shown.size(), 1u);
    EXPECT_EQ(folder.Prompter.Shown[0].Text,
              QStringLiteral("Are you sure you would like to download a refresh from Studio "
                             "Conductor?"));
    EXPECT_EQ(server.Conductor().Unit(1).ChannelPage, 1);
    EXPECT_TRUE(server.Conductor().IsBusy(1));
}

}  // namespace
