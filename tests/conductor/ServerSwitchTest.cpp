// Conductor switching inside the server object: start-up reads the additional sources, and a
// switch through the server's dispatcher reaches conductor-sim and comes back into the table.
#include <gtest/gtest.h>

#include <QDir>

#include "ServerFolder.h"
#include "SimPeer.h"
#include "TestSupport.h"
#include "conductor/AdditionalSources.h"
#include "server/VelmarServer.h"

namespace {

// Upper bound on sender ticks in one drain of the queue, so a queue that never empties fails the
// test instead of looping forever.
constexpr int kMaxTicks = 400;

TEST(ServerSwitch, AdditionalSourcesFromStartUpAreSwitchedOntoAChannel) {
    ConductorTest::SimPeer sim;
    TestSupport::ServerFolder folder;
    ASSERT_TRUE(folder.Made());
    const QString unitFolder = Conductor::UnitFolder(folder.ProgramDir, 2);
    ASSERT_TRUE(QDir().mkpath(unitFolder));
    // The first row names a template that exists in the unit's folder, the second points one level
    // up. Both leave the backup address empty with port 0, which decides how many requests a
    // switch sends further down.
    TestSupport::WriteFile(QDir(unitFolder).filePath("AdditionalSources.csv"),
                           "Label,IP,Port,Backup IP,Port,Primary,Backup\r\n"
                           "Sports,239.5.5.5,5000,,0,S.xml,S.xml\r\n"
                           "Escaping,239.5.5.6,5000,,0,../S.xml,S.xml\r\n");
    TestSupport::WriteFile(QDir(unitFolder).filePath("S.xml"),
                           "<input>\r\n<input_label>%LABEL%</input_label>\r\n"
                           "<uri>udp://%IP%:%PORT%</uri>\r\n</input>\r\n");
    // The first id has to be 4 so that the simulated channel matches the Number of the row added
    // below and the /channels/4 targets.
    ASSERT_TRUE(sim.Start({QStringLiteral("--channels"), QStringLiteral("1"),
                           QStringLiteral("--first-id"), QStringLiteral("4")}));

    ASSERT_TRUE(folder.WriteSettings());
    Server::VelmarServer& server = folder.MakeServer();
    // The CSV and the template must already be on disk here, because start-up reads the sources
    // that are looked up as CAS21 and CAS22 below.
    ASSERT_TRUE(server.StartServer());
    // The sender is ticked by hand below; discovery and the poll stay out of the way.
    for (QTimer* timer :
         {&server.timeConductorTX, &server.timeCondutorReqest, &server.timeConductorChannels})
        timer->stop();

    Services::ServiceTable& services = server.Services();
    ASSERT_GE(services.FindService("CAS21"), 0);
    ASSERT_GE(services.FindService("CAS22"), 0);
    EXPECT_EQ(services.Row(services.FindService("CAS21")).Label, "Sports");

    // With discovery stopped nothing else adds the channel, so its row is made by hand. It starts
    // in the home state with "Primary" on air, which lets the later checks show that the switch
    // changed both.
    Services::ServiceEntry channel;
    channel.InUse = true;
    channel.ServiceGuid = "24";
    channel.Kind = Services::KindConductor;
    channel.Unit = 2;
    channel.Number = 4;
    channel.Label = "Channel 4";
    channel.SwitchState = Services::StateHome;
    channel.OnAirLabel = "Primary";
    const int row = services.AddOrUpdateService(channel);
    server.Settings().ConductorIpAddress[2] = sim.Address();

    Conductor::ConductorControl& control = server.Conductor();
    // Drains unit 2: it succeeds once no request is in flight and nothing waits in the queue. Each
    // pass ticks the sender, then waits for the unit to go idle, and a wait that times out ends
    // the run with false.
    const auto run = [&]() {
        for (int tick = 0; tick < kMaxTicks; ++tick) {
            if (!control.IsBusy(2) && control.Unit(2).Queue.CountWaiting() == 0)
                return true;
            control.SenderTick();
            if (!TestSupport::WaitUntil([&]() { return !control.IsBusy(2); }))
                return false;
        }
        return false;
    };

    server.Dispatcher().DispatchSwitch("CAS21", "24");
    ASSERT_TRUE(run());
    std::vector<ConductorTest::SimRequest> requests = sim.Requests();
    ASSERT_EQ(requests.size(), 5u);  // no backup address: no second input
    EXPECT_EQ(requests[0].Target, "/channels/4/live_events/inputs");
    // The template is filled from the CSV row: "Sports" becomes Sports_Primary, the address and
    // port go into the uri, and the template's line breaks are gone.
    EXPECT_EQ(requests[0].Body,
              "<input><input_label>Sports_Primary</input_label><uri>udp://239.5.5.5:5000</uri>"
              "</input>");
    EXPECT_EQ(requests[1].Target, "/channels/4/live_events/activate_input");
    EXPECT_EQ(services.Row(row).SwitchState, Services::StateOther);
    EXPECT_EQ(services.Row(row).OnAirLabel, "Sports_Primary");

    // A template named outside the unit's folder is not opened: the input goes out empty and
    // the error log says why.
    server.Dispatcher().DispatchSwitch("CAS22", "24");
    ASSERT_TRUE(run());
    requests = sim.Requests();
    // The simulator's list is cumulative, so the second switch adds five to the earlier five and
    // its input request sits at index 5.
    ASSERT_EQ(requests.size(), 10u);
    EXPECT_EQ(requests[5].Method, "POST");
    EXPECT_EQ(requests[5].Body, QByteArray());
    const QByteArray errorLog = TestSupport::ReadFile(
        QDir(folder.LogDir).filePath(Logs::ServerLog::ErrorLogName(folder.Clock.Now().date())));
    EXPECT_TRUE(errorLog.contains("\"../S.xml\" of CAS22 is not a plain file name"))
        << errorLog.constData();
}

}  // namespace
