// A client service listening on loopback with a small service table, a manual clock and real
// log files in a temporary folder, for the tests of the client protocol.
#pragma once

#include <gtest/gtest.h>

#include <QRandomGenerator>
#include <QTcpServer>
#include <QTemporaryDir>
#include <memory>
#include <set>
#include <vector>

#include "ClientConnection.h"
#include "TestSupport.h"
#include "base/Clock.h"
#include "clients/ClientService.h"
#include "clients/ClientTable.h"
#include "logs/ServerLog.h"
#include "services/ServiceTable.h"
#include "settings/ServerSettings.h"

namespace ClientTests {

// A port that is free now, below 32768 (ports are 16-bit signed in the settings), and not
// handed out before by this test program.
inline quint16 FreePort() {
    // One set serves the whole program, since a static in an inline function is shared by all the
    // sources that include this header.
    static std::set<quint16> given;
    for (int attempt = 0; attempt < 200; ++attempt) {
        // bounded(12000) gives 0 to 11999, so the ports run from 20000 to 31999.
        const auto port = static_cast<quint16>(20000 + QRandomGenerator::global()->bounded(12000));
        // The port is noted before it is probed, so a busy one is not tried again either.
        if (!given.insert(port).second)
            continue;
        // The probe closes when it goes out of scope, which frees the port for the service.
        QTcpServer probe;
        if (probe.listen(QHostAddress::LocalHost, port))
            return port;
    }
    // Zero means that no attempt found a port; SetUp stops the test on it.
    return 0;
}

inline Services::ServiceEntry Row(const QByteArray& guid, const QByteArray& label) {
    Services::ServiceEntry row;
    row.InUse = true;
    row.ServiceGuid = guid;
    row.Kind = Services::KindNmx;
    row.Unit = 1;
    row.Label = label;
    row.OnAirLabel = label;
    return row;
}

// The fields stand in the order of the DeliveryHandled arguments, because SetUp fills them by
// position.
struct Delivery {
    int SocketIndex;
    qint64 Bytes;
    int Slot;
    bool Replied;
};

// The service works on the tables, settings, clock and log held here, so those are declared before
// it and outlive it.
class ClientFixture : public ::testing::Test {
  protected:
    ClientFixture()
        : clock_(QDateTime(QDate(2024, 3, 15), QTime(14, 5, 9))),
          log_(logDir_.path(), clock_),
          service_(clients_, services_, settings_, clock_, log_) {}

    void SetUp() override {
        ASSERT_TRUE(logDir_.isValid());
        services_.EnsureRows(101);
        services_.AddOrUpdateService(Row("GUID-A", "Alpha"));
        services_.AddOrUpdateService(Row("GUID-B", "Bravo"));
        services_.AddOrUpdateService(Row("GUID-C", "Charlie"));
        port_ = FreePort();
        ASSERT_NE(port_, 0);
        // Address and port have to be in the settings before StartListening, which is told only
        // the card number.
        settings_.NicIpAddress[1] = "127.0.0.1";
        settings_.NicPort[1] = QByteArray::number(port_);
        ASSERT_TRUE(service_.StartListening(1));
        // Dispatches are recorded as pairs of source and destination instead of being carried out.
        service_.SetDispatchSwitch([this](const QByteArray& source, const QByteArray& destination) {
            dispatched_.emplace_back(source, destination);
        });
        QObject::connect(&service_, &Clients::ClientService::DeliveryHandled,
                         [this](int index, qint64 bytes, int slot, bool replied) {
                             deliveries_.push_back({index, bytes, slot, replied});
                         });
    }

    std::unique_ptr<VelmarClient::ClientConnection> Connect() {
        auto connection = std::make_unique<VelmarClient::ClientConnection>();
        // A failed connect marks the test as failed but still returns the object, so callers need
        // no null check.
        EXPECT_TRUE(connection->Open(QStringLiteral("127.0.0.1"), port_))
            << connection->LastError().toStdString();
        return connection;
    }

    // Sends raw bytes and waits until the server has handled them as one delivery.
    Delivery SendRaw(QTcpSocket& socket, const QByteArray& bytes) {
        // Counted before the write, so that only a delivery handled after it ends the wait.
        const size_t before = deliveries_.size();
        socket.write(bytes);
        const bool handled = TestSupport::WaitUntil([&] { return deliveries_.size() > before; });
        EXPECT_TRUE(handled) << "the server did not handle the delivery";
        // After a timeout the list may be empty, so zeros are returned instead of its last entry.
        return handled ? deliveries_.back() : Delivery{0, 0, 0, false};
    }

    // The reply data of one request with the given header, code and parameters.
    QByteArray Ask(VelmarClient::ClientConnection& c, const QByteArray& header,
                   const QByteArray& code, const QByteArray& parameters = {}) {
        const auto reply = c.Exchange(header, code, parameters);
        EXPECT_TRUE(reply.has_value()) << c.LastError().toStdString();
        if (!reply)
            return {};
        EXPECT_EQ(reply->Header, header);
        // Code and data come back joined, so an expected text starts with the reply code. A failed
        // exchange gives an empty result.
        return reply->Code + reply->Data;
    }

    // The date in the name is the one the manual clock is set to in the constructor.
    QByteArray ClientLog() const {
        return TestSupport::ReadFile(logDir_.filePath("Client Log For 20240315.TXT"));
    }
    QByteArray ErrorLog() const {
        return TestSupport::ReadFile(logDir_.filePath("Error Log For 20240315.TXT"));
    }

    QTemporaryDir logDir_;
    Base::ManualClock clock_;
    Logs::ServerLog log_;
    Settings::ServerSettings settings_;
    Services::ServiceTable services_;
    Clients::ClientTable clients_;
    Clients::ClientService service_;
    quint16 port_ = 0;
    std::vector<std::pair<QByteArray, QByteArray>> dispatched_;
    std::vector<Delivery> deliveries_;
};

}  // namespace ClientTests
