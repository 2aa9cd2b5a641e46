// wsMS: the client listeners (one per network card) and the accepted connections, and the
// receive event that hands each delivery to the message handler.
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <array>
#include <vector>

#include "base/Clock.h"
#include "clients/ClientProtocol.h"
#include "clients/ClientTable.h"
#include "logs/ServerLog.h"
#include "services/ServiceTable.h"
#include "settings/ServerSettings.h"

namespace Clients {

class ClientService : public QObject {
    Q_OBJECT

  public:
    static constexpr int kFirstAcceptedSocket = 5;  // wsMS 1..4 listen, 5 and up are accepted
    // What one receive event may deliver. The socket reads no further ahead, so a delivery
    // (and with it a request) is never larger than this.
    static constexpr qint64 kMaxDeliveryBytes = 64 * 1024;
    // A client that keeps sending without reading its replies is cut off once this much is
    // waiting to be sent to it; a client that reads after each request never comes near it.
    static constexpr qint64 kMaxUnsentReplyBytes = 4 * 1024 * 1024;
    // The step-10 code of a connection cut off for its unread replies.
    static constexpr int kUnsentRepliesCode = 1001;

    // The start-up problem of a card that cannot be bound.
    static QByteArray BindFailureMessage(int card);

    ClientService(ClientTable& clients, Services::ServiceTable& services,
                  const Settings::ServerSettings& settings, const Base::Clock& clock,
                  const Logs::ServerLog& log, QObject* parent = nullptr);
    ~ClientService() override;

    // The switch dispatcher's entry; until it is set, switch requests start nothing.
    void SetDispatchSwitch(DispatchSwitchFn dispatchSwitch) {
        dispatchSwitch_ = std::move(dispatchSwitch);
    }

    // Binds wsMS(card) to the card's address and port and listens; false when that fails.
    bool StartListening(int card);
    // An incoming connection on listener `listenerIndex`: accepted on the lowest closed socket
    // from 5 up, or on a new one.
    void AcceptConnection(int listenerIndex, qintptr socketDescriptor);
    // Close and error events of any wsMS element: listeners listen again, accepted sockets are
    // closed and free for reuse. The client slot of a conversation is not touched.
    void OnSocketClosed(int index);
    void OnSocketError(int index);
    // The receive event of accepted socket `index`.
    void HandleDataArrival(int index);

    // Accepted-connection sockets created so far (the highest wsMS index less 4).
    int AcceptedSocketCount() const { return static_cast<int>(accepted_.size()); }
    // Accepted socket `index` (5 and up), nullptr when it was never created.
    QTcpSocket* AcceptedSocket(int index) const;
    QTcpServer* Listener(int card) const;
    ClientTable& Clients() { return clients_; }

  signals:
    // A receive event has been handled: the bytes it delivered, the conversation's slot (0:
    // none) and whether a reply was sent.
    void DeliveryHandled(int socketIndex, qint64 bytes, int slot, bool replied);

  private:
    QTcpSocket* CreateAcceptedSocket();
    bool Relisten(int card);

    ClientTable& clients_;
    Services::ServiceTable& services_;
    const Settings::ServerSettings& settings_;
    const Base::Clock& clock_;
    const Logs::ServerLog& log_;
    DispatchSwitchFn dispatchSwitch_;

    std::array<QTcpServer*, Settings::kCards + 1> listeners_{};  // 1..4
    std::array<QHostAddress, Settings::kCards + 1> listenAddress_{};
    std::array<quint16, Settings::kCards + 1> listenPort_{};
    std::vector<QTcpSocket*> accepted_;  // element i is wsMS(i + 5); never destroyed
    // The peer of each accepted socket, read once when the connection is accepted.
    std::vector<ClientPeer> peers_;
};

}  // namespace Clients
