// The client side of the server's control protocol: one connection, requests with fresh
// headers, bounded waits for the reply, and the decoder of a service row.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QTcpSocket>
#include <array>
#include <cstdint>
#include <optional>

#include "clients/ClientRequests.h"

namespace VelmarClient {

constexpr int kDefaultTimeoutMs = 5000;
constexpr int kPropertyCount = 31;
constexpr int kTextsInRow = 75;

struct Reply {
    QByteArray Header;
    QByteArray Code;  // two bytes
    QByteArray Data;
};

// A service row as sent, every field as its text.
struct ServiceRow {
    QByteArray ServiceGuid;
    QByteArray Kind;
    QByteArray Unit;
    QByteArray Label;
    QByteArray Number;
    QByteArray PcrPid;
    QByteArray PrimaryIp;
    QByteArray PrimaryPort;
    QByteArray BackupIp;
    QByteArray BackupPort;
    QByteArray SourceOnly;
    std::array<QByteArray, kPropertyCount> PropertyNames;
    std::array<QByteArray, kPropertyCount> PropertyValues;
    QByteArray SwitchState;
    QByteArray OnAirLabel;

    bool operator==(const ServiceRow&) const = default;
};

// The row in the data of a B1 01 reply; nothing while the bytes end before the 75th text.
// `consumed` receives the bytes the row takes.
std::optional<ServiceRow> DecodeServiceRow(QByteArrayView data, qsizetype* consumed = nullptr);

// Parameters of A1 10: the source and the destination, each behind its length byte.
QByteArray SwitchParameters(QByteArrayView source, QByteArrayView destination);

class ClientConnection {
  public:
    explicit ClientConnection(int timeoutMs = kDefaultTimeoutMs);

    bool Open(const QString& host, quint16 port);
    void Close();
    bool IsOpen() const { return socket_.state() == QAbstractSocket::ConnectedState; }

    // Sends the request with a fresh header and waits (bounded) for its reply. A request
    // that goes unanswered is sent once more with the same header: the server then repeats
    // its stored reply instead of running the request twice.
    std::optional<Reply> Request(Clients::RequestKind kind, QByteArrayView parameters = {});
    // One request with the caller's header and code, no retry: for tests of the raw protocol.
    std::optional<Reply> Exchange(QByteArrayView header, QByteArrayView code,
                                  QByteArrayView parameters);

    const QString& LastError() const { return lastError_; }
    QTcpSocket& Socket() { return socket_; }

  private:
    QByteArray NextHeader();
    std::optional<Reply> Send(const QByteArray& request);
    // Waits until the reply to `header` is complete or the time-out passes.
    std::optional<Reply> AwaitReply(const QByteArray& header);
    // Waits up to timeoutMs for bytes to read; true when there are some.
    bool WaitForData(int timeoutMs);

    QTcpSocket socket_;
    int timeoutMs_;
    uint32_t headerCounter_;
    QByteArray pending_;
    QString lastError_;
};

}  // namespace VelmarClient
