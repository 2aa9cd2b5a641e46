// The Conductor stand-in: HTTP/1.1 framing, the Conductor's resources, and the fault modes.
#include "ConductorSim.h"

#include <sys/socket.h>

#include <QFile>
#include <QTcpSocket>
#include <QUrl>
#include <QUrlQuery>

namespace Sim {

namespace {

constexpr qint64 kHugeChunk = 64 * 1024;
constexpr qint64 kHugeBacklog = 1024 * 1024;

// Takes the first start mark and the first end mark after it. If either is missing the result is
// empty, so callers cannot tell an absent element from an empty one.
QByteArray Between(const QByteArray& text, const QByteArray& start, const QByteArray& end) {
    const qsizetype from = text.indexOf(start);
    if (from < 0)
        return {};
    const qsizetype begin = from + start.size();
    const qsizetype to = text.indexOf(end, begin);
    return to < 0 ? QByteArray() : text.mid(begin, to - begin).trimmed();
}

QByteArray ReasonPhrase(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 400:
            return "Bad Request";
        case 404:
            return "Not Found";
        case 413:
            return "Content Too Large";
        default:
            return "Error";
    }
}

QByteArray ErrorXml(const QByteArray& text) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<errors>\n  <error>" + text +
           "</error>\n</errors>\n";
}

QByteArray ChannelXml(const SimChannel& c) {
    QByteArray x;
    x += "  <channel>\n";
    x += "    <id type=\"integer\">" + c.Id + "</id>\n";
    x += "    <name>" + c.Name + "</name>\n";
    x += "    <profile_id type=\"integer\">1</profile_id>\n";
    x += "    <node_id type=\"integer\">2</node_id>\n";
    x += "    <status>running</status>\n";
    x += "    <permalink_name>channel_" + c.Id + "</permalink_name>\n";
    x += "    <service_provider_name>Velmar</service_provider_name>\n";
    x += "    <service_name>" + c.Name + "</service_name>\n";
    x += "    <channel_params type=\"array\">\n";
    const auto param = [&x](const QByteArray& name, const QByteArray& value) {
        x += "      <channel_param>\n        <name>" + name + "</name>\n        <value>" + value +
             "</value>\n      </channel_param>\n";
    };
    param("output_uri", "udp://239.9.9.9:5000");
    if (!c.PrimaryUri.isEmpty())
        param("network_input_uri", c.PrimaryUri);
    if (!c.BackupUri.isEmpty())
        param("network_input_backup_uri", c.BackupUri);
    param("eth4_virtual_ip", "10.0.4.1");
    param("eth5_virtual_ip", "10.0.5.1");
    x += "    </channel_params>\n";
    x += "  </channel>\n";
    return x;
}

}  // namespace

QByteArray InputXml(const SimInput& input) {
    QByteArray x;
    x += "<input>\n";
    x += "  <id>" + QByteArray::number(input.Id) + "</id>\n";
    x += "  <input_label>" + input.Label + "</input_label>\n";
    x += "  <active>" + QByteArray(input.Active ? "true" : "false") + "</active>\n";
    x += "  <input_info>\n    <id>" + QByteArray::number(input.Id + 100000) + "</id>\n";
    x += "    <uri>" + input.Uri + "</uri>\n  </input_info>\n";
    x += "</input>\n";
    return x;
}

// Keeps a logged value on one line and reversible: CR becomes %0D, and the percent sign itself
// becomes %25, so an escape cannot be confused with original text. Spaces stay as they are.
QByteArray EscapeForLog(const QByteArray& bytes) {
    QByteArray out;
    out.reserve(bytes.size());
    for (const char c : bytes) {
        // Plain char may be signed; without the cast a byte such as 0xC3 could be formatted as a
        // negative number.
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u > 0x7e || c == '%')
            out += '%' + QByteArray::number(u, 16).rightJustified(2, '0').toUpper();
        else
            out += c;
    }
    return out;
}

ConductorSim::ConductorSim(QTextStream& log, QObject* parent) : QObject(parent), log_(log) {
    connect(&server_, &QTcpServer::newConnection, this, &ConductorSim::OnNewConnection);
}

// Adds to the channels already held. The id supplies the last two address bytes: id 300 gives 300
// / 256 = 1 and 300 % 256 = 44, so both addresses end in 1.44. They repeat after 65536 ids.
void ConductorSim::GenerateChannels(int count, int firstId) {
    for (int k = 0; k < count; ++k) {
        const int id = firstId + k;
        SimChannel c;
        c.Id = QByteArray::number(id);
        c.Name = "Channel " + c.Id;
        const QByteArray group =
            QByteArray::number((id / 256) % 256) + "." + QByteArray::number(id % 256);
        c.PrimaryUri = "udp://239.1." + group + ":5000";
        c.BackupUri = "udp://239.2." + group + ":5000";
        channels_.push_back(c);
    }
}

// Lines are split at every comma, with no quoting. Missing fields read as empty, so a line with
// two fields makes a channel without addresses. False means that the file could not be opened.
bool ConductorSim::LoadChannels(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const QList<QByteArray> fields = line.split(',');
        SimChannel c;
        c.Id = fields.value(0).trimmed();
        c.Name = fields.value(1).trimmed();
        c.PrimaryUri = fields.value(2).trimmed();
        c.BackupUri = fields.value(3).trimmed();
        channels_.push_back(c);
    }
    return true;
}

// Inputs are created here, so channels must be added before this call; one added later has none
// until Listen runs again. Channels that already have inputs are skipped, so a second call adds no
// extra pair.
bool ConductorSim::Listen(const QHostAddress& address, quint16 port) {
    // Every channel starts at home: its own Primary input on air, Secondary beside it.
    for (SimChannel& c : channels_) {
        if (!c.Inputs.empty())
            continue;
        c.Inputs.push_back({nextInputId_++, "Primary", c.PrimaryUri, true});
        c.Inputs.push_back({nextInputId_++, "Secondary", c.BackupUri, false});
    }
    return server_.listen(address, port);
}

void ConductorSim::OnNewConnection() {
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
        connections_.insert(socket, Connection{});
        connect(socket, &QTcpSocket::readyRead, this, [this, socket]() { OnReadyRead(socket); });
        connect(socket, &QTcpSocket::bytesWritten, this, [this, socket]() { FeedHuge(socket); });
        // deleteLater is needed because this runs inside a signal of the socket itself. With the
        // entry gone, a late call of OnReadyRead or FeedHuge finds nothing and returns.
        connect(socket, &QTcpSocket::disconnected, this, [this, socket]() {
            connections_.remove(socket);
            socket->deleteLater();
        });
    }
}

// Runs for each piece that arrives and parses the buffer from its start until header and body are
// complete. A connection serves one request: once Done is set, further bytes are read but not
// looked at.
void ConductorSim::OnReadyRead(QTcpSocket* socket) {
    auto found = connections_.find(socket);
    if (found == connections_.end())
        return;
    Connection& conn = found.value();
    conn.Buffer += socket->readAll();
    if (conn.Done)
        return;
    const qsizetype headerEnd = conn.Buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0) {
        if (conn.Buffer.size() > kMaxHeaderBytes) {
            conn.Done = true;
            Respond(socket, {413, ErrorXml("header too large")});
        }
        return;
    }
    QList<QByteArray> lines = conn.Buffer.first(headerEnd).split('\n');
    for (QByteArray& line : lines)
        if (line.endsWith('\r'))
            line.chop(1);
    const QList<QByteArray> requestLine = lines.value(0).split(' ');
    lines.removeFirst();
    // Stays 0 without a Content-Length header or with one that is not a number, and the request
    // then counts as complete at the end of its header.
    qint64 contentLength = 0;
    for (const QByteArray& line : lines) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.first(colon).trimmed().toLower() == "content-length")
            contentLength = line.sliced(colon + 1).trimmed().toLongLong();
    }
    // A request line must have three parts, as in "GET /channels HTTP/1.1"; otherwise the answer
    // is 400. A length out of range gets 413. Neither case reaches Handle, so these requests are
    // not logged or counted.
    if (requestLine.size() != 3 || contentLength < 0 || contentLength > kMaxBodyBytes) {
        conn.Done = true;
        Respond(socket, {requestLine.size() != 3 ? 400 : 413, ErrorXml("bad request")});
        return;
    }
    const qsizetype bodyStart = headerEnd + 4;
    if (conn.Buffer.size() - bodyStart < contentLength)
        return;
    // Set before Handle because Silent leaves the connection open, and later bytes must not start
    // a second request. The body is copied out, and conn must not be used after Handle, as Reset
    // removes its entry.
    conn.Done = true;
    const QByteArray body = conn.Buffer.mid(bodyStart, contentLength);
    Handle(socket, requestLine[0], requestLine[1], lines, body);
}

void ConductorSim::LogRequest(const QByteArray& method, const QByteArray& target,
                              const QList<QByteArray>& headerLines, const QByteArray& body) {
    const QByteArray seq = QByteArray::number(requests_);
    log_ << "REQUEST " << seq << ' ' << method << ' ' << target << '\n';
    for (const QByteArray& line : headerLines)
        log_ << "HEADER " << seq << ' ' << EscapeForLog(line) << '\n';
    log_ << "BODY " << seq << ' ' << EscapeForLog(body) << '\n';
    // Flushed so that the record is out before Handle goes on to the answer.
    log_.flush();
}

// Counts and logs before looking at the mode, so requests that get no answer or a reset still
// leave a record.
void ConductorSim::Handle(QTcpSocket* socket, const QByteArray& method, const QByteArray& target,
                          const QList<QByteArray>& headerLines, const QByteArray& body) {
    ++requests_;
    LogRequest(method, target, headerLines, body);
    switch (mode_) {
        // Neither answers nor closes, so the peer waits until it gives up.
        case Mode::Silent:
            return;
        case Mode::Reset:
            Reset(socket);
            return;
        case Mode::Huge: {
            const QByteArray head =
                "HTTP/1.1 200 OK\r\nContent-Type: application/xml\r\n"
                "Content-Length: " +
                QByteArray::number(hugeBytes_) + "\r\nConnection: close\r\n\r\n";
            socket->write(head);
            connections_[socket].HugeLeft = hugeBytes_;
            FeedHuge(socket);
            return;
        }
        case Mode::Normal:
        case Mode::Repeat:
            Respond(socket, Route(method, target, body));
            return;
    }
}

// Called by Handle and then on every bytesWritten signal, in all modes; connections with nothing
// left return at once. With 100000 bytes to send, the loop writes 65536 and then 34464, and left,
// a reference into the connection's entry, reaches 0.
void ConductorSim::FeedHuge(QTcpSocket* socket) {
    auto found = connections_.find(socket);
    if (found == connections_.end())
        return;
    qint64& left = found.value().HugeLeft;
    if (left <= 0)
        return;
    // Written as the peer reads, so the stand-in's memory stays small whatever the size.
    while (left > 0 && socket->bytesToWrite() < kHugeBacklog) {
        const qint64 n = qMin(left, kHugeChunk);
        socket->write(QByteArray(n, 'x'));
        left -= n;
    }
    if (left == 0)
        socket->disconnectFromHost();
}

void ConductorSim::Reset(QTcpSocket* socket) {
    // A zero linger time makes the close send RST instead of FIN.
    const linger hard{1, 0};
    ::setsockopt(static_cast<int>(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &hard,
                 sizeof hard);
    // Must follow setsockopt, as the abort closes the descriptor. It emits disconnected at once,
    // which removes the connection's entry.
    socket->abort();
}

void ConductorSim::Respond(QTcpSocket* socket, const Answer& answer) {
    QByteArray out = "HTTP/1.1 " + QByteArray::number(answer.Status) + ' ' +
                     ReasonPhrase(answer.Status) + "\r\n";
    out += "Content-Type: application/xml\r\n";
    out += "Content-Length: " + QByteArray::number(answer.Body.size()) + "\r\n";
    out += "Connection: close\r\n\r\n";
    out += answer.Body;
    socket->write(out);
    socket->disconnectFromHost();
}

// Returns a pointer into channels_, so it must not be kept while channels are added. If ids
// repeat, the first is found.
SimChannel* ConductorSim::FindChannel(const QByteArray& id) {
    for (SimChannel& c : channels_)
        if (c.Id == id)
            return &c;
    return nullptr;
}

ConductorSim::Answer ConductorSim::Route(const QByteArray& method, const QByteArray& target,
                                         const QByteArray& body) {
    const qsizetype q = target.indexOf('?');
    const QByteArray path = q < 0 ? target : target.first(q);
    const QByteArray query = q < 0 ? QByteArray() : target.sliced(q + 1);
    const QList<QByteArray> parts = path.split('/');  // "", "channels", id, "live_events", ...

    if (method == "GET" && path == "/channels")
        return ChannelPage(query);
    // The path /channels/7/live_events/inputs/9 splits into six parts with an empty one first, so
    // the channel id is parts[2], the resource parts[4] and the input id parts[5]. The channel
    // list has only two parts and must be matched before this check.
    if (parts.size() < 5 || parts[1] != "channels" || parts[3] != "live_events")
        return {404, ErrorXml("Unknown resource " + path)};
    SimChannel* channel = FindChannel(parts[2]);
    const QByteArray resource = parts[4];
    if (!channel) {
        if (resource == "inputs")
            return {404, ErrorXml("Unable to get the 'inputs' of channel " + parts[2])};
        return {404, ErrorXml("Unknown channel " + parts[2])};
    }

    if (resource == "inputs" && parts.size() == 5) {
        if (method == "GET")
            return InputList(*channel);
        if (method == "POST") {
            SimInput input;
            // Taken from the same counter as in Listen, so a deleted input's id is not used again.
            input.Id = nextInputId_++;
            input.Label = Between(body, "<input_label>", "</input_label>");
            input.Uri = Between(body, "<uri>", "</uri>");
            channel->Inputs.push_back(input);
            return {201, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + InputXml(input)};
        }
    }
    if (resource == "inputs" && parts.size() == 6 && method == "GET") {
        for (const SimInput& input : channel->Inputs)
            if (QByteArray::number(input.Id) == parts[5])
                return {200, InputXml(input)};
        return {404, ErrorXml("Unknown input " + parts[5])};
    }
    if (resource == "inputs" && parts.size() == 7 && parts[5] == "by_label" && method == "DELETE") {
        // Decoded after the split at slashes, so a label with an encoded slash (%2F) is still one
        // part.
        const QByteArray label = QByteArray::fromPercentEncoding(parts[6]);
        for (auto it = channel->Inputs.begin(); it != channel->Inputs.end(); ++it) {
            if (it->Label == label) {
                // Only the first match goes. The erase makes the iterator invalid, so the loop
                // must end here.
                channel->Inputs.erase(it);
                return {200, {}};
            }
        }
        return {404, ErrorXml("No input labelled " + label)};
    }
    if (resource == "activate_input" && parts.size() == 5 && method == "POST") {
        const QByteArray label = Between(body, "<input_label>", "</input_label>");
        // The search runs to the end, so with equal labels the last is chosen. An unknown label
        // leaves the active input as it was.
        SimInput* chosen = nullptr;
        for (SimInput& input : channel->Inputs)
            if (input.Label == label)
                chosen = &input;
        if (!chosen)
            return {404, ErrorXml("No input labelled " + label)};
        for (SimInput& input : channel->Inputs)
            input.Active = &input == chosen;
        return {200,
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<success>" + label + "</success>\n"};
    }
    // A known resource with another method or number of parts also ends here, with 404.
    return {404, ErrorXml("Unknown resource " + path)};
}

ConductorSim::Answer ConductorSim::ChannelPage(const QByteArray& query) {
    const QUrlQuery params(QString::fromLatin1(query));
    int page = params.queryItemValue(QStringLiteral("page")).toInt();
    int perPage = params.queryItemValue(QStringLiteral("per_page")).toInt();
    // Repeat mode gives page 1 whatever was asked, so while there are channels, a client that
    // pages until an empty list never gets one.
    if (page < 1 || mode_ == Mode::Repeat)
        page = 1;
    // A missing or unreadable number parses as 0 and takes the default. Too large a value also
    // falls back to the default and is not cut to the maximum.
    if (perPage < 1 || perPage > kMaxPerPage)
        perPage = kDefaultPerPage;
    QByteArray x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<channels href=\"/channels\">\n";
    // With 20 per page, page 3 starts at index 40 and runs to 59. The qint64 keeps a large page
    // number from overflowing, and a page past the end gives an empty list with status 200.
    const qint64 first = static_cast<qint64>(page - 1) * perPage;
    for (qint64 i = first; i < first + perPage && i < static_cast<qint64>(channels_.size()); ++i)
        x += ChannelXml(channels_[static_cast<size_t>(i)]);
    x += "</channels>\n";
    return {200, x};
}

ConductorSim::Answer ConductorSim::InputList(SimChannel& channel) {
    QByteArray x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<inputs href=\"/live_events/" +
                   channel.Id + "/inputs\">\n";
    for (const SimInput& input : channel.Inputs)
        x += InputXml(input);
    x += "</inputs>\n";
    return {200, x};
}

}  // namespace Sim
