// The client side of the control protocol. Waits run a local event loop with a time-out, so
// they work in a program of their own and beside a server in the same process alike.
#include "ClientConnection.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QRandomGenerator>
#include <QTimer>

namespace VelmarClient {

namespace {

// Two sends at most, so Request can wait twice the time-out: about 10 seconds at the default 5000
// ms.
constexpr int kRequestAttempts = 2;
// The largest length that one length byte can state.
constexpr int kMaxTextBytes = 255;

// A reply has no length field: a row reply is complete when its 75 texts are, every other
// reply with the first delivery that holds its code.
bool IsComplete(const QByteArray& bytes) {
    constexpr int kReplyHead = Clients::kHeaderSize + Clients::kCodeSize;
    if (bytes.size() < kReplyHead)
        return false;
    // The length check above must come first, because sliced needs its range to lie inside the
    // array.
    const QByteArrayView code = QByteArrayView(bytes).sliced(Clients::kHeaderSize, 2);
    const Clients::RequestCodeInfo& row =
        Clients::RequestCode(Clients::RequestKind::NextServiceRow);
    // A row code with no data behind it also counts as complete. FetchPendingRows in main.cpp
    // reads such a reply as the end of the rows.
    if (code != QByteArrayView(row.Reply, Clients::kCodeSize) || bytes.size() == kReplyHead)
        return true;
    return DecodeServiceRow(QByteArrayView(bytes).sliced(kReplyHead)).has_value();
}

}  // namespace

// Each text is one length byte followed by that many bytes. The bytes 02 61 62 00 hold "ab" and an
// empty text, and leave `at` at 4. Bytes after the 75th text are ignored; `consumed` tells the
// caller where they begin and is not written when decoding fails.
std::optional<ServiceRow> DecodeServiceRow(QByteArrayView data, qsizetype* consumed) {
    std::array<QByteArray, kTextsInRow> texts;
    qsizetype at = 0;
    for (QByteArray& text : texts) {
        if (at >= data.size())
            return std::nullopt;
        // Read as unsigned, since lengths from 128 up would turn negative in a signed char.
        const auto length = static_cast<unsigned char>(data[at]);
        if (at + 1 + length > data.size())
            return std::nullopt;
        text = data.sliced(at + 1, length).toByteArray();
        at += 1 + length;
    }
    if (consumed)
        *consumed = at;
    ServiceRow row;
    int i = 0;
    // The order of this list is the wire order of the first 11 texts. Moving an entry puts texts
    // into the wrong fields without any error.
    for (QByteArray* field :
         {&row.ServiceGuid, &row.Kind, &row.Unit, &row.Label, &row.Number, &row.PcrPid,
          &row.PrimaryIp, &row.PrimaryPort, &row.BackupIp, &row.BackupPort, &row.SourceOnly})
        *field = texts[i++];
    // Names and values alternate: 11 + 2 * 31 = 73 texts are used after this loop, which leaves
    // exactly the last two of the 75.
    for (int p = 0; p < kPropertyCount; ++p) {
        row.PropertyNames[p] = texts[i++];
        row.PropertyValues[p] = texts[i++];
    }
    row.SwitchState = texts[i++];
    row.OnAirLabel = texts[i++];
    return row;
}

QByteArray SwitchParameters(QByteArrayView source, QByteArrayView destination) {
    QByteArray out;
    for (QByteArrayView text : {source, destination}) {
        // Longer texts are cut so that the length byte stays true: 300 bytes go out as FF and the
        // first 255. An empty text is a single zero byte.
        const QByteArrayView cut = text.first(std::min<qsizetype>(text.size(), kMaxTextBytes));
        out.append(static_cast<char>(cut.size())).append(cut);
    }
    return out;
}

// A random start makes it unlikely that a new connection object repeats the headers of an earlier
// one, which the server could take for repeated requests.
ClientConnection::ClientConnection(int timeoutMs)
    : timeoutMs_(timeoutMs), headerCounter_(QRandomGenerator::global()->generate()) {}

bool ClientConnection::Open(const QString& host, quint16 port) {
    // Drops any earlier connection and its partial reply, so an object can be opened again.
    socket_.abort();
    pending_.clear();
    socket_.connectToHost(host, port);
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(&socket_, &QTcpSocket::connected, &loop, &QEventLoop::quit);
    QObject::connect(&socket_, &QTcpSocket::errorOccurred, &loop, &QEventLoop::quit);
    timer.start(timeoutMs_);
    // The connection may already have succeeded or failed, and its signal would then never reach
    // the loop. Only an attempt still under way is waited for.
    if (socket_.state() != QAbstractSocket::ConnectedState &&
        socket_.state() != QAbstractSocket::UnconnectedState)
        loop.exec();
    if (socket_.state() == QAbstractSocket::ConnectedState)
        return true;
    // With no socket error to report, it was the timer that ended the wait.
    lastError_ = socket_.error() == QAbstractSocket::UnknownSocketError
                     ? QStringLiteral("no connection within %1 ms").arg(timeoutMs_)
                     : socket_.errorString();
    socket_.abort();
    return false;
}

void ClientConnection::Close() {
    socket_.disconnectFromHost();
    // Unsent bytes can keep the socket in its closing state; abort ends that at once, so Close
    // does not wait.
    if (socket_.state() != QAbstractSocket::UnconnectedState)
        socket_.abort();
}

// Writes the counter with its highest byte first: with a four-byte header, 0x01020304 becomes 01
// 02 03 04. The counter is unsigned and wraps to 0 after its largest value.
QByteArray ClientConnection::NextHeader() {
    ++headerCounter_;
    QByteArray header(Clients::kHeaderSize, '\0');
    for (int i = 0; i < Clients::kHeaderSize; ++i)
        header[i] = static_cast<char>(headerCounter_ >> (8 * (Clients::kHeaderSize - 1 - i)));
    return header;
}

std::optional<Reply> ClientConnection::Request(Clients::RequestKind kind,
                                               QByteArrayView parameters) {
    const Clients::RequestCodeInfo& info = Clients::RequestCode(kind);
    // Taken once, outside the loop: a new header for the second attempt would make it a new
    // request to the server.
    const QByteArray header = NextHeader();
    QByteArray request = header;
    request.append(info.Code, Clients::kCodeSize).append(parameters);
    for (int attempt = 0; attempt < kRequestAttempts; ++attempt) {
        if (std::optional<Reply> reply = Send(request))
            return reply;
        // A closed connection is not reopened here, so another attempt could only fail. The caller
        // has to call Open again.
        if (!IsOpen())
            break;
    }
    return std::nullopt;
}

std::optional<Reply> ClientConnection::Exchange(QByteArrayView header, QByteArrayView code,
                                                QByteArrayView parameters) {
    QByteArray request = header.toByteArray();
    request.append(code).append(parameters);
    return Send(request);
}

std::optional<Reply> ClientConnection::Send(const QByteArray& request) {
    if (!IsOpen()) {
        lastError_ = QStringLiteral("not connected");
        return std::nullopt;
    }
    // Whatever is still here answers an earlier request that timed out.
    pending_.clear();
    socket_.readAll();
    // The socket buffers what is written; the event loop in WaitForData is what lets the rest go
    // out.
    if (socket_.write(request) != request.size()) {
        lastError_ = socket_.errorString();
        return std::nullopt;
    }
    // The expected header is read back from the request's own first bytes, which serves Request
    // and Exchange alike. The minimum keeps a very short raw request within range.
    return AwaitReply(request.first(std::min<qsizetype>(request.size(), Clients::kHeaderSize)));
}

bool ClientConnection::WaitForData(int timeoutMs) {
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(&socket_, &QTcpSocket::readyRead, &loop, &QEventLoop::quit);
    QObject::connect(&socket_, &QTcpSocket::disconnected, &loop, &QEventLoop::quit);
    QObject::connect(&socket_, &QTcpSocket::errorOccurred, &loop, &QEventLoop::quit);
    timer.start(std::max(timeoutMs, 0));
    // Enters the loop only if nothing has arrived yet and something still can. Otherwise the
    // awaited signal may already have passed and only the timer would end the wait.
    if (socket_.bytesAvailable() == 0 && IsOpen() && timeoutMs > 0)
        loop.exec();
    return socket_.bytesAvailable() > 0;
}

std::optional<Reply> ClientConnection::AwaitReply(const QByteArray& header) {
    // One deadline for the whole reply, so that a peer trickling bytes cannot hold us longer.
    const QDeadlineTimer deadline(timeoutMs_);
    while (!IsComplete(pending_)) {
        // Reads before looking at the connection state, so a full reply sent just before the
        // server closed still counts.
        pending_.append(socket_.readAll());
        if (IsComplete(pending_))
            break;
        if (!IsOpen()) {
            lastError_ = QStringLiteral("the server closed the connection");
            return std::nullopt;
        }
        // Passes only the time left: if the first bytes took 3000 of 5000 ms, the next wait gets
        // at most 2000.
        if (!WaitForData(static_cast<int>(deadline.remainingTime()))) {
            lastError_ = IsOpen() ? QStringLiteral("no reply within %1 ms").arg(timeoutMs_)
                                  : QStringLiteral("the server closed the connection");
            return std::nullopt;
        }
    }
    Reply reply;
    // A complete reply holds at least header and code, so these cuts stay in range.
    reply.Header = pending_.first(Clients::kHeaderSize);
    reply.Code = pending_.sliced(Clients::kHeaderSize, Clients::kCodeSize);
    reply.Data = pending_.sliced(Clients::kHeaderSize + Clients::kCodeSize);
    pending_.clear();
    // The bytes are already dropped at this point, so a foreign reply cannot mix with the next
    // one. Request treats this like a missing reply and may send again.
    if (reply.Header != header) {
        lastError_ = QStringLiteral("the reply carries another request's header");
        return std::nullopt;
    }
    return reply;
}

}  // namespace VelmarClient
