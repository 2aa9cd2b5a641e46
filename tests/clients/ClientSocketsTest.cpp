// The client socket edge: accepted-socket numbering and reuse, listeners that listen again,
// and the limits that keep a misbehaving client from growing the server's memory.
#include <gtest/gtest.h>

#include <QTcpSocket>
#include <QtEndian>

#include "ClientFixture.h"
#include "clients/ClientRequests.h"

namespace {

using Clients::ClientService;
using ClientTests::ClientFixture;

class ClientSocketsTest : public ClientFixture {
  protected:
    std::unique_ptr<QTcpSocket> RawClient() {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QHostAddress::LocalHost, port_);
        EXPECT_TRUE(
            TestSupport::WaitUntil([&] { return socket->state() == QTcpSocket::ConnectedState; }));
        return socket;
    }
    // The wsMS index a client's connection landed on, learnt from its first request.
    int IndexOf(QTcpSocket& socket, const QByteArray& header) {
        return SendRaw(socket, header + "\xF1\xF1").SocketIndex;
    }
};

TEST_F(ClientSocketsTest, AcceptedSocketsAreNumberedFromFiveAndAClosedOneIsReusedLowestFirst) {
    auto a = RawClient();
    auto b = RawClient();
    auto c = RawClient();
    EXPECT_EQ(IndexOf(*a, "AAAA"), 5);
    EXPECT_EQ(IndexOf(*b, "BBBB"), 6);
    EXPECT_EQ(IndexOf(*c, "CCCC"), 7);
    EXPECT_EQ(service_.AcceptedSocketCount(), 3);

    c->abort();
    b->abort();
    ASSERT_TRUE(TestSupport::WaitUntil([&] {
        return service_.AcceptedSocket(6)->state() == QAbstractSocket::UnconnectedState &&
               service_.AcceptedSocket(7)->state() == QAbstractSocket::UnconnectedState;
    }));
    // Closing a connection leaves its conversation's slot in use until it expires.
    EXPECT_EQ(clients_.CountActiveClients(), 3);

    auto d = RawClient();
    EXPECT_EQ(IndexOf(*d, "DDDD"), 6);
    auto e = RawClient();
    EXPECT_EQ(IndexOf(*e, "EEEE"), 7);
    auto f = RawClient();
    EXPECT_EQ(IndexOf(*f, "FFFF"), 8);
    EXPECT_EQ(service_.AcceptedSocketCount(), 4);
    // New connections come from new ports, so they are new conversations.
    EXPECT_EQ(clients_.CountActiveClients(), 6);
}

TEST_F(ClientSocketsTest, AListenerThatIsClosedOrFailsListensAgain) {
    for (auto event : {&ClientService::OnSocketClosed, &ClientService::OnSocketError}) {
        (service_.*event)(1);
        EXPECT_TRUE(service_.Listener(1)->isListening());
        EXPECT_EQ(service_.Listener(1)->serverAddress(), QHostAddress(QHostAddress::LocalHost));
        EXPECT_EQ(service_.Listener(1)->serverPort(), port_);
        auto client = Connect();
        EXPECT_EQ(Ask(*client, "LSTN", "\xF1\xF1"), "\xF1\x01");
    }
    // A card that never listened is left alone.
    service_.OnSocketClosed(2);
    EXPECT_FALSE(service_.Listener(2)->isListening());
}

TEST_F(ClientSocketsTest, ListeningNeedsAnAddressAndAUsablePort) {
    struct Case {
        QByteArray address;
        QByteArray port;
        bool listens;
    };
    const QByteArray free = QByteArray::number(ClientTests::FreePort());
    const Case cases[] = {
        {"127.0.0.1", " " + free + "abc", true},  // leading number, blanks skipped
        {"127.0.0.1", "40000", false},            // does not fit a 16-bit port
        {"127.0.0.1", "0", false},                // would listen where no client can find it
        {"127.0.0.1", "abc", false},
        {"127.0.0.1", "-895", false},
        {"not an address", free, false},
        {"", free, false},
    };
    for (const Case& c : cases) {
        settings_.NicIpAddress[2] = c.address;
        settings_.NicPort[2] = c.port;
        EXPECT_EQ(service_.StartListening(2), c.listens)
            << c.address.data() << " " << c.port.data();
        service_.Listener(2)->close();
    }
    EXPECT_FALSE(service_.StartListening(0));
    EXPECT_FALSE(service_.StartListening(5));
}

TEST_F(ClientSocketsTest, AClientThatNeverReadsIsCutOffOnceItsRepliesPileUp) {
    // Rows as large as the protocol allows, so that the pile grows quickly.
    for (int i = 0; i < 600; ++i) {
        Services::ServiceEntry row = ClientTests::Row("BIG-" + QByteArray::number(i), "Big");
        for (int p = 0; p < Services::ServiceEntry::kProperties; ++p) {
            row.PropertyNames[p] = QByteArray(255, 'n');
            row.PropertyValues[p] = QByteArray(255, 'v');
        }
        services_.AddOrUpdateService(row);
    }
    auto greedy = RawClient();
    // Qt would otherwise read everything into the client's own buffer.
    greedy->setReadBufferSize(1024);
    auto polite = Connect();

    bool cutOff = false;
    // Bounded: 600 rows of about 16 kB are more than the kernel buffers and the limit.
    for (quint32 n = 0; n < 600 && !cutOff; ++n) {
        QByteArray header(4, '\0');
        qToBigEndian(n, header.data());
        const ClientTests::Delivery d = SendRaw(*greedy, header + "\xA1\x01");
        ASSERT_TRUE(d.Replied);
        QTcpSocket* server = service_.AcceptedSocket(d.SocketIndex);
        EXPECT_LE(server->bytesToWrite(), ClientService::kMaxUnsentReplyBytes);
        cutOff = server->state() == QAbstractSocket::UnconnectedState;
    }
    EXPECT_TRUE(cutOff);
    EXPECT_TRUE(ErrorLog().contains(
        "Client Data Arrival Error.Replies not read by the client exceed 4194304 bytes; "
        "connection closed 1001\r\n"));
    // Everybody else is still served.
    EXPECT_EQ(Ask(*polite, "POLI", "\xA1\x02"),
              "\xB1\x02"
              "603");
}

TEST_F(ClientSocketsTest, AFloodInOneGoIsReadInBoundedDeliveries) {
    auto flood = RawClient();
    const QByteArray big = "BIG!\xA1\x30" + QByteArray(1024 * 1024, 'x');
    flood->write(big);
    // Every byte is read, a bounded piece at a time; each piece is one request.
    const auto delivered = [this] {
        qint64 total = 0;
        for (const ClientTests::Delivery& d : deliveries_)
            total += d.Bytes;
        return total;
    };
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return delivered() == big.size(); }, 20000));
    EXPECT_GE(deliveries_.size(),
              static_cast<size_t>(big.size() / ClientService::kMaxDeliveryBytes));
    for (const ClientTests::Delivery& d : deliveries_)
        EXPECT_LE(d.Bytes, ClientService::kMaxDeliveryBytes);
    // Only the first piece is a client message; the others read as header "xxxx" with the
    // unknown code "xx", run once and then repeated.
    EXPECT_EQ(ClientLog().count("Client Message: "), 1);
    auto other = Connect();
    EXPECT_EQ(Ask(*other, "NEXT", "\xF1\xF1"), "\xF1\x01");
}

}  // namespace
