// The client service inside the server object: listeners at start-up with the bind problem of
// a card that cannot listen, slot expiry and the connection count on the main tick.
#include <gtest/gtest.h>

#include <QDir>

#include "ClientFixture.h"
#include "ServerFolder.h"
#include "server/VelmarServer.h"

namespace {

using ClientTests::FreePort;

// The tests compare this text whole, so any change in the server's wording, spacing or punctuation
// has to be made here too. Only the card number varies.
QByteArray BindMessage(int card) {
    return "There is a problem binding the port number for network card # " +
           QByteArray::number(card) +
           ".  Please check the IP address.  Also check the Velmar Server application is not "
           "already running locally (minimized) or as a background process from a different "
           "remote desktop session.  Also check the network cards are connected to the network.";
}

// Each test first calls WriteSettings(), then Start(), and then looks at the server through
// Serves(), ErrorLog() and the request counter. The order matters because the ports must be in the
// settings before the listeners are set up.
class ServerClientsTest : public ::testing::Test {
  protected:
    // Cards with the given ports on 127.0.0.1 (0: no address), no NMX unit or Conductor.
    void WriteSettings(const std::array<quint16, 5>& ports) const {
        // Entry 0 of the array is unused, so that card n is simply ports[n].
        QByteArray ini = "[Network_Settings]\r\n";
        for (int card = 1; card <= 4; ++card) {
            const QByteArray n = QByteArray::number(card);
            // A port of 0 leaves the address blank but still writes the port line. For {0, 0,
            // port, 0, 0} only card 2 gets 127.0.0.1.
            ini += "Network_Card_" + n + "_IP_Address=" + (ports[card] ? "127.0.0.1" : "") +
                   "\r\nNetwork_Card_" + n + "_Port=" + QByteArray::number(ports[card]) + "\r\n";
        }
        ini += "[NMX_Settings_1]\r\nIP_Address=\r\n[Conductor_Settings_1]\r\nIP_Address=\r\n";
        // A fatal assertion in a helper leaves only the helper, so the calling test would carry on
        // after a failed write.
        ASSERT_TRUE(folder_.WriteSettings(ini));
    }

    Server::VelmarServer* Start() {
        Server::VelmarServer& server = folder_.MakeServer();
        // Connected before StartServer(), because the requests for the network settings are raised
        // while the server starts and would otherwise be missed.
        QObject::connect(&server, &Server::VelmarServer::NetworkSettingsRequested,
                         [this] { ++networkSettingsRequests_; });
        // Starting must succeed even when a card cannot bind; the tests with taken ports come
        // through here as well.
        EXPECT_TRUE(server.StartServer());
        return &server;
    }

    bool Serves(quint16 port) {
        VelmarClient::ClientConnection client(2000);
        if (!client.Open(QStringLiteral("127.0.0.1"), port))
            return false;
        // An open port is not enough: the card counts as serving only if a PING comes back with
        // the expected reply code. A missing reply is ruled out before its code is read.
        const auto reply = client.Exchange("PING", "\xF1\xF1", {});
        return reply && reply->Code == "\xF1\x01";
    }

    QByteArray ErrorLog() const {
        // The file name carries the date, so this relies on the fixture's clock standing at 15
        // March 2024, as the stamps in the expected log do.
        return TestSupport::ReadFile(QDir(folder_.LogDir).filePath("Error Log For 20240315.TXT"));
    }

    TestSupport::ServerFolder folder_;
    int networkSettingsRequests_ = 0;
};

TEST_F(ServerClientsTest, ACardWhosePortIsTakenIsReportedAndTheOthersListen) {
    // The socket keeps its port for the whole test, so card 3, which is given the same port,
    // cannot bind it.
    QTcpServer squatter;
    ASSERT_TRUE(squatter.listen(QHostAddress::LocalHost, FreePort()));
    const std::array<quint16, 5> ports = {0, FreePort(), FreePort(), squatter.serverPort(),
                                          FreePort()};
    WriteSettings(ports);
    auto server = Start();

    EXPECT_EQ(server->PendingStartupError, BindMessage(3));
    EXPECT_EQ(networkSettingsRequests_, 1);
    EXPECT_TRUE(server->timeERROR.isActive());
    // The cards on both sides of the failing one are tried, so a failure must neither stop the
    // loop over the cards nor undo an earlier listener.
    for (const int card : {1, 2, 4})
        EXPECT_TRUE(Serves(ports[card])) << "card " << card;
    // The whole file is compared, which fixes the order too: the start is logged before the bind
    // problem.
    EXPECT_EQ(ErrorLog(), "03-15-2024  12:00:00 Server Started\r\n03-15-2024  12:00:00 " +
                              BindMessage(3) + "\r\n");
}

TEST_F(ServerClientsTest, TwoFailingCardsAskTwiceAndTheLaterOneIsReported) {
    QTcpServer first;
    QTcpServer second;
    ASSERT_TRUE(first.listen(QHostAddress::LocalHost, FreePort()));
    ASSERT_TRUE(second.listen(QHostAddress::LocalHost, FreePort()));
    // Cards 1 and 3 get taken ports, while 2 and 4 have no address and so add no failure of their
    // own.
    WriteSettings({0, first.serverPort(), 0, second.serverPort(), 0});
    auto server = Start();
    EXPECT_EQ(server->PendingStartupError, BindMessage(3));
    EXPECT_EQ(networkSettingsRequests_, 2);
    // Each failing card asks for the settings, but the pending error holds one message, so card 3
    // replaces card 1 and a single problem reaches the log.
    EXPECT_EQ(ErrorLog().count("There is a problem binding"), 1);
}

TEST_F(ServerClientsTest, CardsWithoutAnAddressGetNoListener) {
    const quint16 port = FreePort();
    WriteSettings({0, 0, port, 0, 0});
    auto server = Start();
    EXPECT_TRUE(server->PendingStartupError.isEmpty());
    EXPECT_EQ(networkSettingsRequests_, 0);
    // A card without an address still has a listener object to ask; it is just not listening.
    for (const int card : {1, 3, 4})
        EXPECT_FALSE(server->wsMS().Listener(card)->isListening()) << "card " << card;
    EXPECT_TRUE(Serves(port));
}

TEST_F(ServerClientsTest, MainTickExpiresIdleSlotsAndShowsTheConnectionCount) {
    const quint16 port = FreePort();
    WriteSettings({0, port, 0, 0, 0});
    auto server = Start();
    server->MainTick();
    // The first number counts slots in use and the second the accepted sockets, as the later 2 / 3
    // shows.
    EXPECT_EQ(server->ActiveConnectionsText(), " 0 / 0");

    // The clock is moved before any client connects, so the requests below count as activity at 30
    // seconds past midnight.
    folder_.Clock.Set(QDateTime(QDate(2024, 3, 15), QTime(0, 0, 30)));
    VelmarClient::ClientConnection a;
    VelmarClient::ClientConnection b;
    VelmarClient::ClientConnection idle;
    for (auto* c : {&a, &b, &idle})
        ASSERT_TRUE(c->Open(QStringLiteral("127.0.0.1"), port));
    // Only a and b send a request. The third client just connects, so it adds to the sockets but
    // takes no slot.
    ASSERT_TRUE(a.Request(Clients::RequestKind::NoAction));
    ASSERT_TRUE(b.Request(Clients::RequestKind::NoAction));
    // A client's connect can finish before the server has accepted the socket, so the tick must
    // wait until all three are counted.
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return server->wsMS().AcceptedSocketCount() == 3; }));
    server->MainTick();
    EXPECT_EQ(server->ActiveConnectionsText(), " 2 / 3");

    // Idle for more than a minute, but the first two minutes of the day free nothing.
    folder_.Clock.Set(QDateTime(QDate(2024, 3, 15), QTime(0, 1, 59)));
    server->MainTick();
    EXPECT_EQ(server->ActiveConnectionsText(), " 2 / 3");
    // This renews slot 2 at 00:01:59. At 00:02:00 client a has been idle for 90 seconds and b for
    // one, so only a's slot may go.
    ASSERT_TRUE(b.Request(Clients::RequestKind::NoAction));
    folder_.Clock.Set(QDateTime(QDate(2024, 3, 15), QTime(0, 2, 0)));
    server->MainTick();
    // Expiry frees the slot and leaves the socket open, so the second number stays at 3.
    EXPECT_EQ(server->ActiveConnectionsText(), " 1 / 3");
    EXPECT_FALSE(server->Clients().Slot(1).InUse);
    EXPECT_TRUE(server->Clients().Slot(2).InUse);
}

}  // namespace
