// The splice service inside the server object: sized at start-up, and a switch dispatched
// through the server reaches a real encoder and is recorded.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTcpServer>

#include "ServerFolder.h"
#include "TestSupport.h"
#include "server/VelmarServer.h"

namespace {

// Unit 3 decides which Nmx slots the dispatcher looks in for these services, so the carriers below
// go into the slots of the same unit.
Services::ServiceEntry Row(const char* guid, const char* label) {
    Services::ServiceEntry e;
    e.InUse = true;
    e.ServiceGuid = guid;
    e.Kind = Services::KindNmx;
    e.Unit = 3;
    e.Label = label;
    return e;
}

// An encoder that carries one service. The ID links it to a service row, while the name goes into
// the switch texts and may differ from the row's label.
Nmx::NmxEncoder Carrier(const QByteArray& ip, const char* guid, const char* name) {
    Nmx::NmxEncoder carrier;
    carrier.EncoderIpAddress = ip;
    carrier.EncoderUMPID = "U3";
    carrier.Services.resize(1);
    carrier.Services[0].ID = guid;
    carrier.Services[0].Name = name;
    carrier.Services[0].PIDIndex = 33;
    return carrier;
}

// Client ports are 16-bit signed fields, below the system's ephemeral range, so a free one is
// looked for from a point that differs between test processes.
quint16 FreeLoopbackPort() {
    constexpr int kFirst = 20000;
    constexpr int kSpan = 12000;
    const int start = static_cast<int>(QCoreApplication::applicationPid() % kSpan);
    for (int i = 0; i < kSpan; ++i) {
        // Adding the offset before taking the remainder wraps the search round: process id 25000
        // starts at 21000, runs up to 31999 and goes on from 20000. The top of the range stays
        // below 32767, the limit of a signed 16-bit field.
        const auto port = static_cast<quint16>(kFirst + (start + i) % kSpan);
        QTcpServer probe;
        // The probe is closed when it goes out of scope, which leaves the port free for the caller
        // to listen on.
        if (probe.listen(QHostAddress::LocalHost, port))
            return port;
    }
    // Zero means that none of the 12000 ports could be opened.
    return 0;
}

}  // namespace

// Uses the server's own queue, injector and dispatcher, wired together by StartServer, and calls
// SpliceTick by hand to carry the job out at once.
TEST(ServerSplices, StartUpSizesTheQueueAndPoolAndASwitchReachesTheEncoder) {
    TestSupport::ServerFolder folder;
    ASSERT_TRUE(folder.Made());
    ASSERT_TRUE(folder.WriteSettings());
    Server::VelmarServer& server = folder.MakeServer();
    ASSERT_TRUE(server.StartServer());

    EXPECT_EQ(server.SpliceQueue().SlotCount(), Scte104::SpliceQueue::kInitialSlots);
    EXPECT_EQ(server.SpliceQueue().CountInUse(), 0);
    ASSERT_EQ(server.Splices().SocketCount(), Scte104::SpliceInjector::kEncoderSockets);
    for (int n = 0; n < server.Splices().SocketCount(); ++n)
        EXPECT_TRUE(server.Splices().Tag(n).isEmpty());

    const QByteArray ip = "127.0.41.13";
    TestSupport::ChildProcess encoder;
    ASSERT_TRUE(TestSupport::StartEncoderSim(encoder, ip));

    server.Services().AddOrUpdateService(Row("DST", "Dest"));
    server.Services().AddOrUpdateService(Row("SRC", "Source"));
    // Only the destination is given a carrier. That is enough for a job, since the encoder
    // address, UMP id and PID index come from it.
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
    // The queue becomes empty both on success and on giving up, so the checks that follow are
    // needed to tell the two apart.
    ASSERT_TRUE(TestSupport::WaitUntil([&]() { return server.SpliceQueue().CountInUse() == 0; }));

    const Services::ServiceEntry& row = server.Services().Row(server.Services().FindService("DST"));
    EXPECT_EQ(row.SwitchState, Services::StateOther);
    // The on-air label comes from the service row of the source, which exists although no carrier
    // names that service.
    EXPECT_EQ(row.OnAirLabel, "Source");
    EXPECT_TRUE(encoder.WaitForOutput("DPI_PID_index=33"));
    const QByteArray log =
        TestSupport::ReadFile(folder.ProgramFile("Logs/SCTE104 Log On 20240315.TXT"));
    // Two blanks follow "Switch Source:" because the source has no carrier here and its name in
    // the job is empty.
    EXPECT_TRUE(
        log.contains("SCTE-104 Select Success.  Done. Socket #0 For Switch Source:  "
                     "Over Destination: Dest | Encoder IP: 127.0.41.13"));
}

// Goes through the client protocol at both ends: a client process asks for each switch, and a
// second one that keeps watching must receive the notice when a job is given up.
TEST(ServerSplices, ClientSwitchReachesTheEncoderAndAGiveUpReachesWatchingClients) {
    TestSupport::ServerFolder folder;
    ASSERT_TRUE(folder.Made());
    ASSERT_TRUE(folder.WriteSettings());
    Server::VelmarServer& server = folder.MakeServer();
    ASSERT_TRUE(server.StartServer());
    const quint16 port = FreeLoopbackPort();
    // The address and port have to be set before StartListening(1), which opens the listener for
    // that entry.
    server.Settings().NicIpAddress[1] = "127.0.0.1";
    server.Settings().NicPort[1] = QByteArray::number(port);
    ASSERT_TRUE(server.wsMS().StartListening(1));

    const QByteArray answering = "127.0.41.14";
    const QByteArray refusing = "127.0.41.15";  // nothing listens there
    TestSupport::ChildProcess encoder;
    ASSERT_TRUE(TestSupport::StartEncoderSim(encoder, answering));
    server.Services().AddOrUpdateService(Row("DST", "Dest"));
    server.Services().AddOrUpdateService(Row("DST2", "Dest 2"));
    server.Services().AddOrUpdateService(Row("SRC", "Source"));
    // The two destinations sit on different encoders, so the first switch can succeed and the
    // second fail independently of each other.
    server.Nmx().Slot(Nmx::NmxConfigTable::CurrentSlot(3))->Encoders = {
        Carrier(answering, "DST", "Dest"), Carrier(refusing, "DST2", "Dest 2")};
    // The source's carrier name, "Source Name", differs from its row label, "Source". The checks
    // below can thus tell which text goes to the encoder and which into the service table.
    server.Nmx().Slot(3)->Encoders = {Carrier(answering, "SRC", "Source Name")};

    const QStringList where{"--host", "127.0.0.1", "--port", QString::number(port)};
    TestSupport::ChildProcess watcher;
    ASSERT_TRUE(watcher.Start(TestSupport::ToolPath("velmar-client"),
                              where + QStringList{"--interval-ms", "20", "watch"}));
    // The watcher must be connected before anything fails, or it could miss the notice.
    ASSERT_TRUE(
        TestSupport::WaitUntil([&]() { return server.Clients().CountActiveClients() == 1; }));

    // Starts a separate client for each request and returns once it has reported the request. That
    // client ends with the call, while the watcher stays connected.
    auto requestSwitch = [&](const char* destination) {
        TestSupport::ChildProcess client;
        EXPECT_TRUE(client.Start(TestSupport::ToolPath("velmar-client"),
                                 where + QStringList{"switch", "SRC", destination}));
        EXPECT_TRUE(client.WaitForOutput("switch requested"));
    };

    // A1 10 from a real client: one job, carried out at the next tick.
    requestSwitch("DST");
    ASSERT_EQ(server.SpliceQueue().CountInUse(), 1);
    server.Splices().SpliceTick();
    ASSERT_TRUE(TestSupport::WaitUntil([&]() { return server.SpliceQueue().CountInUse() == 0; }));
    EXPECT_TRUE(encoder.WaitForOutput("source_name=\"Source Name\""));
    const Services::ServiceEntry& row = server.Services().Row(server.Services().FindService("DST"));
    EXPECT_EQ(row.SwitchState, Services::StateOther);
    // The encoder was sent the carrier's name, but the service table shows the row's label.
    EXPECT_EQ(row.OnAirLabel, "Source");

    // An encoder that refuses: four errors, then every client in use gets the notice.
    requestSwitch("DST2");
    // Each round ticks once to connect and then waits for the refusal. The job is in slot 0 again,
    // which the finished first switch left free.
    for (int failure = 1; failure <= 4 && server.SpliceQueue().CountInUse() > 0; ++failure) {
        server.Splices().SpliceTick();
        ASSERT_TRUE(TestSupport::WaitUntil([&]() {
            const Scte104::SpliceRequest& job = server.SpliceQueue().Slot(0);
            return !job.InUse || job.Status == Scte104::WaitingForSocket;
        }));
    }
    EXPECT_EQ(server.SpliceQueue().CountInUse(), 0);
    // The notice names the source by its carrier name, as in the message to the encoder.
    EXPECT_TRUE(watcher.WaitForOutput(
        "notice: An SCTE104 error has occured (Socket Error).  Error For Switch Source: Source "
        "Name Over Destination: Dest 2"));
}
