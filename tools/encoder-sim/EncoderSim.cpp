// The encoder stand-in's listeners, connections, decoder and answers.
#include "EncoderSim.h"

#include <chrono>
#include <cstdio>

namespace EncoderSim {

namespace {

// Plays the encoder's side of the conversation over TCP and logs each step on standard output.
// Simulator::Start opens one listener per address, Accept wraps each new socket in a Connection,
// and from there Read cuts the byte stream into messages, Handle logs them through Describe and
// chooses a reply, and Send puts it on the wire. The chosen mode is looked up at each of these
// stages, so one behaviour may be spread over several methods. Connections refer to the options
// held by the Simulator, which is also their parent. The small readers at the top do no bounds
// checks of their own.
int U8(const QByteArray& m, int offset) {
    return static_cast<unsigned char>(m[offset]);
}

// Network order, high byte first: 0xD0 followed by 0x0D gives 0xD00D. Both offset and offset + 1
// must lie inside the message.
int U16(const QByteArray& m, int offset) {
    return (U8(m, offset) << 8) | U8(m, offset + 1);
}

// The high half is made unsigned before the shift, because a value of 0x8000 or more would not fit
// a signed int once moved up 16 bits.
quint32 U32(const QByteArray& m, int offset) {
    return (static_cast<quint32>(U16(m, offset)) << 16) | static_cast<quint32>(U16(m, offset + 2));
}

// Pads to at least four digits, so 13 becomes 0x000D. The prefix is added outside toUpper and
// keeps its small x.
QByteArray Hex4(int value) {
    return "0x" + QByteArray::number(value, 16).toUpper().rightJustified(4, '0');
}

// A text field up to its first 0x00, quoted, with anything unprintable escaped so that one
// message stays one line.
QByteArray Text(const QByteArray& m, int offset, int width) {
    QByteArray out = "\"";
    // Stops at the field's width or the message's end, whichever comes first.
    for (int i = offset; i < offset + width && i < m.size(); ++i) {
        const int c = U8(m, i);
        if (c == 0)
            break;
        // Quotes and backslashes are escaped too, so the closing quote stays unambiguous: a quote
        // inside the text is written as \x22.
        if (c >= 32 && c <= 126 && c != '"' && c != '\\')
            out.append(static_cast<char>(c));
        else
            out.append("\\x" + QByteArray::number(c, 16).toUpper().rightJustified(2, '0'));
    }
    return out + "\"";
}

// Bytes after the text up to the field's end that are not 0x00: a padding fault shows up here.
int NonZeroPadding(const QByteArray& m, int offset, int width) {
    // Skips the text itself, then counts from its first zero byte on. The bytes 41 42 00 43 00 in
    // a five-byte field give 1, for the 43.
    int i = offset;
    while (i < offset + width && i < m.size() && m[i] != '\0')
        ++i;
    int count = 0;
    for (; i < offset + width && i < m.size(); ++i)
        count += m[i] != '\0' ? 1 : 0;
    return count;
}

// The leading space separates the fields on the line. The 64-bit parameter takes a full unsigned
// 32-bit value without turning it negative.
QByteArray Field(const char* name, qint64 value) {
    return QByteArray(" ") + name + "=" + QByteArray::number(value);
}

// Covers the 36 bytes that prepare and select have in common, up to the end of UMP_id at 22 + 14.
// The caller must have checked that the message is at least that long.
QByteArray MultipleOperationHeader(const QByteArray& m) {
    QByteArray out;
    out += " reserved=" + Hex4(U16(m, 0));
    out += Field("messageSize", U16(m, 2));
    out += Field("protocol_version", U8(m, 4));
    out += Field("AS_index", U8(m, 5));
    out += Field("message_number", U8(m, 6));
    out += Field("DPI_PID_index", U16(m, 7));
    out += Field("SCTE35_protocol_version", U8(m, 9));
    out += Field("time_type", U8(m, 10));
    out += Field("num_ops", U8(m, 11));
    out += " opID=" + Hex4(U16(m, 12));
    out += Field("data_length", U16(m, 14));
    out += Field("command", U32(m, 16));
    out += Field("data_DPI_PID_index", U16(m, 20));
    out += " UMP_id=" + Text(m, 22, 14);
    out += Field("UMP_id_padding_faults", NonZeroPadding(m, 22, 14));
    return out;
}

// The machine's monotonic clock, shared by every process, so that a benchmark can compare the
// moment a message arrived here with the moment it asked for it.
qint64 MonotonicMicroseconds() {
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

// Each branch tests the size before any field is read, and the limits follow from the last field:
// 36 + 255 = 291 for prepare and 40 + 255 = 295 for select, which has four more bytes before the
// name. A known type that is too short is therefore logged as unknown instead of being read past
// its end.
QByteArray Describe(const QByteArray& m) {
    QByteArray line;
    const int size = m.size();
    if (size >= 13 && U16(m, 0) == 0x0001) {
        line = "init_request_data opID=" + Hex4(U16(m, 0));
        line += Field("messageSize", U16(m, 2));
        line += " result=" + Hex4(U16(m, 4));
        line += " result_extension=" + Hex4(U16(m, 6));
        line += Field("protocol_version", U8(m, 8));
        line += Field("AS_index", U8(m, 9));
        line += Field("message_number", U8(m, 10));
        line += Field("DPI_PID_index", U16(m, 11));
    } else if (size >= 291 && U16(m, 0) == 0xFFFF && U16(m, 12) == 0xD00D) {
        line = "prepare" + MultipleOperationHeader(m);
        line += " source_name=" + Text(m, 36, 255);
        line += Field("source_name_padding_faults", NonZeroPadding(m, 36, 255));
    } else if (size >= 295 && U16(m, 0) == 0xFFFF && U16(m, 12) == 0xD009) {
        line = "select" + MultipleOperationHeader(m);
        line += Field("constant", U32(m, 36));
        line += " source_name=" + Text(m, 40, 255);
        line += Field("source_name_padding_faults", NonZeroPadding(m, 40, 255));
    } else {
        line = "unknown first=" + Hex4(size >= 2 ? U16(m, 0) : 0);
    }
    // The number of bytes actually held, to set beside the messageSize the sender claimed.
    line += Field("bytes", size);
    return line;
}

// The echoed fields sit at 10 and 11 in an init request but at 6 and 7 in a multiple operation
// message, so the first two bytes decide where to look. For opID 0x8001 and result 100 the answer
// starts 80 01 00 0D 00 64 FF FF 00 00, followed by the three echoed bytes. The fixed 13 in
// messageSize has to change if a field is added.
QByteArray Answer(quint16 opId, int result, const QByteArray& request) {
    QByteArray out;
    auto put16 = [&](int v) {
        out.append(static_cast<char>((v >> 8) & 0xFF));
        out.append(static_cast<char>(v & 0xFF));
    };
    const bool single = U16(request, 0) == 0x0001;
    put16(opId);                                                               // opID
    put16(13);                                                                 // messageSize
    put16(result);                                                             // result
    put16(0xFFFF);                                                             // result_extension
    out.append('\0');                                                          // protocol_version
    out.append('\0');                                                          // AS_index
    out.append(static_cast<char>(single ? U8(request, 10) : U8(request, 6)));  // message_number
    put16(single ? U16(request, 11) : U16(request, 7));                        // DPI_PID_index
    return out;
}

Simulator::Simulator(Options options) : options_(std::move(options)) {}

// Flushed after every line, since output to a pipe or file is otherwise held back in a buffer and
// a waiting script would not see it in time.
void Simulator::Print(const QByteArray& line) {
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

bool Simulator::Start() {
    // Nothing listens in this mode, so the system itself turns connections away. The ready line is
    // still printed for whoever waits on it.
    if (options_.Behaviour == Mode::Refuse) {
        Print("encoder-sim ready (refusing connections)");
        return true;
    }
    bool allOpen = true;
    for (const QHostAddress& address : options_.Addresses) {
        auto server = std::make_unique<QTcpServer>();
        // A head-end's worth of connections may arrive at once; a short backlog would drop
        // SYNs and cost each a one-second retransmission.
        server->setListenBacklogSize(options_.Behaviour == Mode::Stall ? 0 : kListenBacklog);
        if (!server->listen(address, options_.Port)) {
            Print("encoder-sim: cannot listen on " + address.toString().toLatin1() + ":" +
                  QByteArray::number(options_.Port) + ": " + server->errorString().toLatin1());
            // Goes on to the remaining addresses so that one run names every address that cannot
            // be opened.
            allOpen = false;
            continue;
        }
        // Has to follow listen(), because pausing acts on the listening socket. Connections then
        // stay in the system's queue and newConnection is not emitted.
        if (options_.Behaviour == Mode::Stall)
            server->pauseAccepting();
        // The lambda keeps the plain pointer because the unique_ptr is moved into the vector next.
        // The server object itself stays where it is, even when the vector grows.
        QTcpServer* raw = server.get();
        connect(raw, &QTcpServer::newConnection, this, [this, raw]() { Accept(raw); });
        servers_.push_back(std::move(server));
    }
    if (allOpen)
        Print("encoder-sim ready on " + QByteArray::number(static_cast<int>(servers_.size())) +
              " address(es) port " + QByteArray::number(options_.Port));
    return allOpen;
}

void Simulator::Accept(QTcpServer* server) {
    // Bounded by what is pending now.
    while (QTcpSocket* socket = server->nextPendingConnection()) {
        const QByteArray where =
            server->serverAddress().toString().toLatin1() + ":" + QByteArray::number(options_.Port);
        Print("CONNECT " + where + " from " + socket->peerAddress().toString().toLatin1() + ":" +
              QByteArray::number(socket->peerPort()));
        // The connection is taken first and then closed, so the peer sees a successful connect
        // followed by an end, unlike in refuse mode.
        if (options_.Behaviour == Mode::Close) {
            socket->close();
            socket->deleteLater();
            Print("CLOSED " + where);
            continue;
        }
        // Not leaked: the Simulator is its parent, and the Connection deletes itself once the peer
        // disconnects.
        new Connection(socket, options_, where, this);
    }
}

Connection::Connection(QTcpSocket* socket, const Options& options, QByteArray where,
                       QObject* parent)
    : QObject(parent), socket_(socket), options_(options), where_(std::move(where)) {
    // Takes the socket over from the server, so that it is deleted together with this Connection.
    socket_->setParent(this);
    // Switches off the merging of small writes, which would otherwise undo split mode and delay
    // the short answers.
    socket_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    connect(socket_, &QTcpSocket::readyRead, this, &Connection::Read);
    // Deletion is deferred because this runs inside a signal of the socket, which is a child of
    // this object.
    connect(socket_, &QTcpSocket::disconnected, this, [this]() {
        Simulator::Print("DISCONNECT " + where_);
        deleteLater();
    });
    pieceTimer_.setInterval(2);
    connect(&pieceTimer_, &QTimer::timeout, this, &Connection::SendNextPiece);
}

// TCP keeps no message borders, so one call may bring part of a message or several. With 20 bytes
// buffered and a first messageSize of 13, one message is handled and 7 bytes stay for the next
// pass.
void Connection::Read() {
    buffer_.append(socket_->readAll());
    // Every pass takes at least four bytes off the buffer.
    while (buffer_.size() >= 4) {
        const int size = U16(buffer_, 2);
        // A size of 0 would take nothing off the buffer and loop forever. Once a length is wrong
        // there is no mark to find the next message by, so everything gathered is dropped; the
        // connection stays open.
        if (size < 4 || size > kMaxMessageSize) {
            Simulator::Print("RECV " + where_ +
                             " malformed messageSize=" + QByteArray::number(size) +
                             " discarded=" + QByteArray::number(buffer_.size()));
            buffer_.clear();
            return;
        }
        // The rest is still on its way; the next readyRead resumes with the buffer as it stands.
        if (buffer_.size() < size)
            return;
        const QByteArray message = buffer_.left(size);
        buffer_.remove(0, size);
        Handle(message);
    }
}

void Connection::Handle(const QByteArray& m) {
    // Logged before the mode is looked at, so silent mode still shows what arrived.
    Simulator::Print("RECV " + where_ + " " + Describe(m) +
                     " mono_us=" + QByteArray::number(MonotonicMicroseconds()));
    if (options_.Behaviour == Mode::Silent)
        return;
    const bool init = U16(m, 0) == 0x0001;
    // The opID at 12 takes up bytes 12 and 13, hence at least 14 bytes.
    const bool multiple = m.size() >= 14 && U16(m, 0) == 0xFFFF;
    const bool prepare = multiple && U16(m, 12) == 0xD00D;
    const bool select = multiple && U16(m, 12) == 0xD009;
    if (options_.Behaviour == Mode::Unknown) {
        Send(Answer(0x7777, 100, m), "unknown_answer");
        return;
    }
    // Only the init request gets the flood. Read as a length, two 0xAB bytes make 43947, far above
    // kMaxMessageSize.
    if (init && options_.Behaviour == Mode::Garbage) {
        Send(QByteArray(kGarbageBytes, '\xAB'), "garbage");
        return;
    }
    if (init) {
        QByteArray answer = Answer(0x0002, options_.InitResult, m);
        if (options_.Behaviour == Mode::Join) {
            // The prepare answer rides along with the init response, before it is asked for.
            QByteArray prepareRequest(13, '\0');
            // Just enough of a prepare message for Answer to echo: 0xFFFF selects the multiple
            // operation offsets, byte 6 becomes message number 1, and bytes 7 and 8 take the
            // DPI_PID_index of the init request. Both answers then leave in one write of 26 bytes.
            prepareRequest[0] = '\xFF';
            prepareRequest[1] = '\xFF';
            prepareRequest[6] = '\x01';
            prepareRequest[7] = m[11];
            prepareRequest[8] = m[12];
            answer += Answer(0x8001, 100, prepareRequest);
            Send(answer, "init_response_data+prepare_answer");
            return;
        }
        Send(answer, "init_response_data");
    } else if (prepare) {
        // In join mode this answer has already gone out with the init response, and a second one
        // would be a duplicate.
        if (options_.Behaviour != Mode::Join)
            Send(Answer(0x8001, 100, m), "prepare_answer");
    } else if (select) {
        Send(Answer(0x8000, 100, m), "select_answer");
    }
}

void Connection::Send(const QByteArray& bytes, const char* what) {
    if (options_.Behaviour == Mode::Split) {
        // Added behind bytes still waiting, so answers keep their order. The SENT line is printed
        // when the bytes are queued, before the timer has written them.
        pieces_.insert(pieces_.end(), bytes.begin(), bytes.end());
        if (!pieceTimer_.isActive())
            pieceTimer_.start();
        Simulator::Print("SENT " + where_ + " " + what +
                         " pieces=" + QByteArray::number(bytes.size()));
        return;
    }
    socket_->write(bytes);
    Simulator::Print("SENT " + where_ + " " + what + " pieces=1");
}

// One byte per tick, flushed at once so that the socket does not gather several. The timer stops
// on the first tick that finds the queue empty, and Send starts it again; a 13-byte answer takes
// about 26 ms.
void Connection::SendNextPiece() {
    if (pieces_.empty()) {
        pieceTimer_.stop();
        return;
    }
    socket_->write(&pieces_.front(), 1);
    socket_->flush();
    pieces_.pop_front();
}

}  // namespace EncoderSim
