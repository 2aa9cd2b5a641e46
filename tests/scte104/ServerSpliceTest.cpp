// The splice service inside the server object: sized at start-up, and a switch dispatched
// through the server reaches a real encoder and is recorded.
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include "TestSupport.h"
#include "server/VelmarServer.h"

namespace {

Services::ServiceEntry Row(const char* guid, const char* label) {
    Services::ServiceEntry e;
    e.InUse = true;
    e.ServiceGuid = guid;
    e.Kind = Services::KindNmx;
    e.Unit = 3;
    e.Label = label;
    return e;
}

}  // namespace

TEST(ServerSplices, StartUpSizesTheQueueAndPoolAndASwitchReachesTheEncoder) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString programDir = dir.filePath("program");
    ASSERT_TRUE(QDir().mkpath(programDir));
    Base::ManualClock clock;
    TestSupport::ScriptedPrompter prompter;
    Server::VelmarServer server(
        Server::ServerOptions{programDir, dir.filePath("logs"), true, dir.filePath("key")}, clock,
        prompter);
    ASSERT_TRUE(server.StartServer());

    EXPECT_EQ(server.SpliceQueue().SlotCount(), Scte104::SpliceQueue::kInitialSlots);
    EXPECT_EQ(server.SpliceQueue().CountInUse(), 0);
    ASSERT_EQ(server.Splices().SocketCount(), Scte104::SpliceInjector::kEncoderSockets);
    for (int n = 0; n < server.Splices().SocketCount(); ++n)
        EXPECT_TRUE(server.Splices().Tag(n).isEmpty());

    const QByteArray ip = "127.0.41.13";
    TestSupport::ChildProcess encoder;
    ASSERT_TRUE(encoder.Start(TestSupport::ToolPath("encoder-sim"), {"--address", ip}));
    ASSERT_TRUE(encoder.WaitForOutput("encoder-sim ready"));

    server.Services().AddOrUpdateService(Row("DST", "Dest"));
    server.Services().AddOrUpdateService(Row("SRC", "Source"));
    Nmx::NmxEncoder carrier;
    carrier.EncoderIpAddress = ip;
    carrier.EncoderUMPID = "U3";
    carrier.Services.resize(1);
    carrier.Services[0].ID = "DST";
    carrier.Services[0].Name = "Dest";
    carrier.Services[0].PIDIndex = 33;
    server.Nmx().Slot(Nmx::NmxConfigTable::CurrentSlot(3))->Encoders = {carrier};

    server.Dispatcher().DispatchSwitch("SRC", "DST");
    ASSERT_EQ(server.SpliceQueue().CountInUse(), 1);
    server.Splices().SpliceTick();
    ASSERT_TRUE(TestSupport::WaitUntil([&]() { return server.SpliceQueue().CountInUse() == 0; }));

    const Services::ServiceEntry& row = server.Services().Row(server.Services().FindService("DST"));
    EXPECT_EQ(row.SwitchState, Services::StateOther);
    EXPECT_EQ(row.OnAirLabel, "Source");
    EXPECT_TRUE(encoder.WaitForOutput("DPI_PID_index=33"));
    const QByteArray log =
        TestSupport::ReadFile(QDir(programDir).filePath("Logs/SCTE104 Log On 20240315.TXT"));
    EXPECT_TRUE(
        log.contains("SCTE-104 Select Success.  Done. Socket #0 For Switch Source:  "
                     "Over Destination: Dest | Encoder IP: 127.0.41.13"));
}
