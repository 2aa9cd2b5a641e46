// The client sockets. Qt's QTcpServer hands each incoming connection over as a descriptor,
// which is set on a socket object of our own array, so that accepted sockets keep their wsMS
// numbers and are reused, as the connection count shown to the operator expects.
#include "clients/ClientService.h"

#include <unistd.h>

#include "convert/Convert.h"

namespace Clients {

namespace {

class ClientListener final : public QTcpServer {
  public:
    ClientListener(ClientService& service, int card, QObject* parent)
        : QTcpServer(parent), service_(service), card_(card) {}

  protected:
    void incomingConnection(qintptr socketDescriptor) override {
        service_.AcceptConnection(card_, socketDescriptor);
    }

  private:
    ClientService& service_;
    int card_;
};

QByteArray PeerIp(const QTcpSocket& socket) {
    const QHostAddress address = socket.peerAddress();
    bool isIpv4 = false;
    const quint32 ipv4 = address.toIPv4Address(&isIpv4);
    // A dual-stack listener reports IPv4 peers as ::ffff:a.b.c.d; clients are known by the
    // dotted form.
    return (isIpv4 ? QHostAddress(ipv4) : address).toString().toLatin1();
}

}  // namespace

QByteArray ClientService::BindFailureMessage(int card) {
    return "There is a problem binding the port number for network card # " +
           Convert::Decimal(card) +
           ".  Please check the IP address.  Also check the Velmar Server application is not "
           "already running locally (minimized) or as a background process from a different "
           "remote desktop session.  Also check the network cards are connected to the network.";
}

ClientService::ClientService(ClientTable& clients, Services::ServiceTable& services,
                             const Settings::ServerSettings& settings, const Base::Clock& clock,
                             const Logs::ServerLog& log, QObject* parent)
    : QObject(parent),
      clients_(clients),
      services_(services),
      settings_(settings),
      clock_(clock),
      log_(log) {
    for (int card = 1; card <= Settings::kCards; ++card) {
        auto* listener = new ClientListener(*this, card, this);
        listeners_[card] = listener;
        connect(listener, &QTcpServer::acceptError, this,
                [this, card](QAbstractSocket::SocketError) { OnSocketError(card); });
    }
}

ClientService::~ClientService() = default;

QTcpSocket* ClientService::AcceptedSocket(int index) const {
    const int element = index - kFirstAcceptedSocket;
    if (element < 0 || element >= static_cast<int>(accepted_.size()))
        return nullptr;
    return accepted_[element];
}

QTcpServer* ClientService::Listener(int card) const {
    return card >= 1 && card <= Settings::kCards ? listeners_[card] : nullptr;
}

bool ClientService::StartListening(int card) {
    QTcpServer* listener = Listener(card);
    if (!listener)
        return false;
    listener->close();
    QHostAddress address;
    if (!address.setAddress(QString::fromLatin1(Convert::Trim(settings_.NicIpAddress[card]))))
        return false;
    // Port 0 would listen on a port the system picks, which no client could find: a failure.
    const std::optional<int16_t> port =
        Convert::ToInt16(Convert::RoundHalfEven(Convert::LeadingNumber(settings_.NicPort[card])));
    if (!port || *port <= 0)
        return false;
    listenAddress_[card] = address;
    listenPort_[card] = static_cast<quint16>(*port);
    return listener->listen(address, listenPort_[card]);
}

bool ClientService::Relisten(int card) {
    QTcpServer* listener = listeners_[card];
    listener->close();
    // A card that never listened has nothing to go back to.
    if (listenPort_[card] == 0)
        return false;
    return listener->listen(listenAddress_[card], listenPort_[card]);
}

QTcpSocket* ClientService::CreateAcceptedSocket() {
    const int index = kFirstAcceptedSocket + static_cast<int>(accepted_.size());
    auto* socket = new QTcpSocket(this);
    accepted_.push_back(socket);
    peers_.push_back(ClientPeer{{}, 0, index});
    connect(socket, &QTcpSocket::readyRead, this, [this, index] { HandleDataArrival(index); });
    connect(socket, &QTcpSocket::disconnected, this, [this, index] { OnSocketClosed(index); });
    connect(socket, &QTcpSocket::errorOccurred, this,
            [this, index](QAbstractSocket::SocketError) { OnSocketError(index); });
    return socket;
}

void ClientService::AcceptConnection(int listenerIndex, qintptr socketDescriptor) {
    if (listenerIndex < 1 || listenerIndex >= kFirstAcceptedSocket) {
        // Only listeners accept; a descriptor nobody takes would stay open for good.
        ::close(static_cast<int>(socketDescriptor));
        return;
    }
    size_t chosen = 0;
    while (chosen < accepted_.size() &&
           accepted_[chosen]->state() != QAbstractSocket::UnconnectedState)
        ++chosen;
    if (chosen == accepted_.size())
        CreateAcceptedSocket();
    QTcpSocket* socket = accepted_[chosen];
    socket->abort();
    socket->setReadBufferSize(kMaxDeliveryBytes);
    if (!socket->setSocketDescriptor(socketDescriptor)) {
        ::close(static_cast<int>(socketDescriptor));
        return;
    }
    peers_[chosen].Ip = PeerIp(*socket);
    peers_[chosen].Port = socket->peerPort();
}

void ClientService::OnSocketClosed(int index) {
    if (index >= 1 && index < kFirstAcceptedSocket) {
        Relisten(index);
        return;
    }
    if (QTcpSocket* socket = AcceptedSocket(index))
        socket->abort();
}

// Connected to the error signals, which are how Qt tells that an element is in its error
// state. Silent by design: the listener or the client recovers on its own.
void ClientService::OnSocketError(int index) {
    OnSocketClosed(index);
}

void ClientService::HandleDataArrival(int index) {
    QTcpSocket* socket = AcceptedSocket(index);
    if (!socket)
        return;
    const QByteArray received = socket->readAll();
    const ClientContext context{clients_, services_, clock_, log_, dispatchSwitch_};
    const ClientOutcome outcome =
        HandleClientMessage(context, peers_[index - kFirstAcceptedSocket], received);
    if (!outcome.Reply) {
        emit DeliveryHandled(index, received.size(), outcome.Slot, false);
        return;
    }

    // The handler has run to its end; only the send can still fail. One line tells the last
    // failure.
    QByteArray failure;
    int failureCode = 0;
    if (socket->state() != QAbstractSocket::ConnectedState) {
        failure = "The connection is no longer open";
        failureCode = socket->error();
    } else if (socket->write(*outcome.Reply) != outcome.Reply->size()) {
        failure = socket->errorString().toLatin1();
        failureCode = socket->error();
    }
    if (socket->bytesToWrite() > kMaxUnsentReplyBytes) {
        failure = "Replies not read by the client exceed " +
                  Convert::Decimal(kMaxUnsentReplyBytes) + " bytes; connection closed";
        failureCode = kUnsentRepliesCode;
        socket->abort();
    }
    if (!failure.isEmpty())
        log_.WriteErrorLog(ClientDataArrivalError(failure, failureCode));
    emit DeliveryHandled(index, received.size(), outcome.Slot, true);
}

}  // namespace Clients
