// The client message handler and the encoders of its replies.
#include "clients/ClientProtocol.h"

#include "clients/ClientRequests.h"
#include "convert/Convert.h"
#include "logs/DailyFile.h"

namespace Clients {

namespace {

constexpr char kCrLf[] = "\r\n";
constexpr int kTextsInRow = 75;
// Only a reserve hint for EncodeServiceEntry: 75 texts of 8 bytes plus a length byte each give 675
// bytes, and a longer row simply grows the array.
constexpr int kTypicalTextBytes = 8;
constexpr int kMessageEchoBytes = 2;  // A1 30 replies with the first two bytes of its text

// Client-supplied texts go into the client log with their control bytes written as <hh>, so
// that a GUID or a message cannot forge lines of the log; printable text is unchanged.
QByteArray LogSafe(QByteArrayView text) {
    static const char kHex[] = "0123456789ABCDEF";
    QByteArray out;
    out.reserve(text.size());
    for (const char c : text) {
        // Where char is signed, bytes from 0x80 up would be negative: they would pass the < 0x20
        // test and index kHex out of range. As unsigned they are copied unchanged, while a
        // carriage return (0x0D) becomes <0D>.
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F) {
            out.append('<').append(kHex[b >> 4]).append(kHex[b & 0x0F]).append('>');
        } else {
            out.append(c);
        }
    }
    return out;
}

QByteArray SwitchLogEntry(const char* title, QByteArrayView peerIp, QByteArrayView source,
                          QByteArrayView destination) {
    QByteArray entry;
    entry.append(kCrLf).append(title).append(kCrLf);
    entry.append("From Client IP Address: ").append(peerIp).append(kCrLf);
    entry.append("Source Service GUID: ").append(LogSafe(source)).append(kCrLf);
    entry.append("Destination Service GUID: ").append(LogSafe(destination)).append(kCrLf);
    return entry;
}

void Dispatch(const ClientContext& context, const QByteArray& source,
              const QByteArray& destination) {
    // Calling an empty std::function throws std::bad_function_call, so an unset dispatcher is
    // skipped here and the caller still logs and replies.
    if (context.DispatchSwitch)
        context.DispatchSwitch(source, destination);
}

// Runs one new request of a slot; returns the reply code and data.
QByteArray Execute(const ClientContext& context, const ClientPeer& peer, int slot,
                   QByteArrayView body, const QDateTime& now) {
    // HandleClientMessage guarantees at least one body byte, not two. A one-byte body gives a
    // one-byte code, which FindRequestCode rejects, so the slicing below only runs when both code
    // bytes are present.
    const RequestCodeInfo* info = FindRequestCode(body.first(std::min<qsizetype>(body.size(), 2)));
    if (!info)
        return CodeBytes(kUnknownCodeReply);
    QByteArray reply = CodeBytes(info->Reply);
    const QByteArrayView rest = body.sliced(kCodeSize);
    switch (info->Kind) {
        case RequestKind::NextServiceRow: {
            const int row = context.Services.TakeNextPendingService(slot);
            // With no row to send, the reply is the bare code B1 01 without data.
            if (row >= 0)
                reply.append(EncodeServiceEntry(context.Services.Row(row)));
            break;
        }
        case RequestKind::PendingRowCount:
            reply.append(Convert::Decimal(context.Services.CountPendingServices(slot)));
            break;
        case RequestKind::ServerTime:
            reply.append(Logs::TimeText(now));
            break;
        case RequestKind::ServerDate:
            reply.append(EncodeDate(now.date()));
            break;
        case RequestKind::SwitchToService: {
            // Two length-prefixed texts, of which only the first length byte is read: the
            // source, one skipped byte, then everything to the end is the destination.
            if (rest.isEmpty())
                break;
            // For the bytes 03 a b c 03 x y z, length is 3, the source is "abc", destinationAt is
            // 5 and the destination is "xyz". A length beyond the data cuts the source to what is
            // there and leaves the destination empty. The unsigned cast keeps lengths of 128 to
            // 255 positive.
            const int length = static_cast<unsigned char>(rest[0]);
            const QByteArray source =
                rest.sliced(1).first(std::min<qsizetype>(length, rest.size() - 1)).toByteArray();
            const qsizetype destinationAt = qsizetype{length} + 2;
            const QByteArray destination = destinationAt < rest.size()
                                               ? rest.sliced(destinationAt).toByteArray()
                                               : QByteArray();
            // Texts of zero or one byte neither dispatch nor log, yet the client still gets the
            // normal reply code.
            if (source.size() > 1 && destination.size() > 1) {
                Dispatch(context, source, destination);
                context.Log.WriteClientLog(
                    SwitchLogEntry(info->LogTitle, peer.Ip, source, destination));
            }
            break;
        }
        case RequestKind::SwitchHome: {
            // Unlike SwitchToService there is no length byte: everything after the code is the
            // GUID, passed as both source and destination.
            const QByteArray guid = rest.toByteArray();
            if (guid.size() > 1) {
                Dispatch(context, guid, guid);
                context.Log.WriteClientLog(SwitchLogEntry(info->LogTitle, peer.Ip, guid, guid));
            }
            break;
        }
        case RequestKind::ClientMessage: {
            QByteArray entry;
            entry.append(kCrLf).append(info->LogTitle).append(kCrLf);
            entry.append("From Client IP Address: ").append(peer.Ip).append(kCrLf);
            entry.append(LogSafe(rest)).append(kCrLf);
            context.Log.WriteClientLog(entry);
            // The echo takes the raw bytes, not the escaped log form; a text shorter than two
            // bytes is echoed whole.
            reply.append(rest.first(std::min<qsizetype>(rest.size(), kMessageEchoBytes)));
            break;
        }
        case RequestKind::NextNotification: {
            // Taking the message removes it from the outbox. If the reply gets lost, the client
            // can recover it only by repeating the same header, which resends the stored reply.
            const QByteArray message = context.Clients.TakeOutboxMessage(slot);
            if (message.isEmpty())
                return CodeBytes(kNothingQueuedReply);
            reply.append(message);
            break;
        }
        case RequestKind::NoAction:
            break;
    }
    return reply;
}

}  // namespace

ClientOutcome HandleClientMessage(const ClientContext& context, const ClientPeer& peer,
                                  QByteArrayView received) {
    ClientOutcome outcome;
    // Too short a delivery leaves before the slot lookup, so it neither claims a slot nor
    // refreshes LastActivity.
    if (received.size() < kMinimumRequestSize)
        return outcome;
    const QByteArrayView header = received.first(kHeaderSize);
    const QByteArrayView body = received.sliced(kHeaderSize);
    const QDateTime now = context.Clock.Now();
    const double seconds = Base::SecondsSinceMidnight(now);

    int slot = context.Clients.FindSlot(peer.SocketIndex, peer.Ip, peer.Port);
    if (slot > 0) {
        context.Clients.Slot(slot).LastActivity = seconds;
    } else {
        slot = context.Clients.AssignSlot(peer.SocketIndex, peer.Ip, peer.Port, seconds);
        if (slot == 0)
            return outcome;
        // Done only when a slot is assigned, so a new conversation starts with all services
        // pending, whatever the slot's previous occupant had fetched.
        context.Services.MarkAllServicesPending(slot);
    }
    outcome.Slot = slot;
    ClientSlot& s = context.Clients.Slot(slot);

    // Only the four header bytes are compared, so a client must change the header for each new
    // request: a different body under the same header gets the old reply and is not executed. Only
    // the latest header is remembered, so the sequence A, B, A executes A twice. A fresh slot has
    // an empty LastHeader, which never equals four bytes.
    if (header == s.LastHeader) {
        outcome.Repeat = true;
    } else {
        // These are copies because the views point into the caller's receive buffer, while the
        // slot must keep the data for later deliveries.
        s.LastHeader = header.toByteArray();
        s.LastBody = body.toByteArray();
        s.ReplyHeader = s.LastHeader;
        s.ReplyBody = Execute(context, peer, slot, body, now);
    }
    outcome.Reply = s.ReplyHeader + s.ReplyBody;
    s.LastReplyTime = seconds;
    return outcome;
}

// The order of the calls is the wire format, as the texts carry no names. Eleven texts come before
// the property pairs and two after, so the total of 75 holds only with 31 pairs; changing
// kProperties changes what clients receive.
QByteArray EncodeServiceEntry(const Services::ServiceEntry& row) {
    QByteArray out;
    out.reserve(kTextsInRow * (kTypicalTextBytes + 1));
    const auto text = [&out](QByteArrayView t) { out.append(Convert::LengthPrefixed(t)); };
    const auto number = [&text](qint64 n) { text(Convert::Decimal(n)); };
    text(row.ServiceGuid);
    number(row.Kind);
    number(row.Unit);
    text(row.Label);
    number(row.Number);
    number(row.PcrPid);
    text(row.PrimaryIp);
    number(row.PrimaryPort);
    text(row.BackupIp);
    number(row.BackupPort);
    text(row.SourceOnly ? "1" : "0");
    for (int i = 0; i < Services::ServiceEntry::kProperties; ++i) {
        text(row.PropertyNames[i]);
        text(row.PropertyValues[i]);
    }
    number(row.SwitchState);
    text(row.OnAirLabel);
    return out;
}

QByteArray EncodeDate(const QDate& date) {
    // 2024-03-15 becomes the bytes 18 03 0F in hex. Year 2256 leaves 256, which does not fit, so
    // the result is empty.
    int year = date.year();
    if (year > 2000)
        year -= 2000;
    const int values[] = {year, date.month(), date.day()};
    QByteArray out;
    for (const int v : values) {
        // A value that does not fit a byte makes the whole date empty.
        if (v < 0 || v > 255)
            return {};
        out.append(static_cast<char>(v));
    }
    return out;
}

QByteArray ClientDataArrivalError(QByteArrayView description, int code) {
    // The description follows the full stop directly and a space precedes the code: "x" with 1001
    // gives "Client Data Arrival Error.x 1001".
    QByteArray line("Client Data Arrival Error.");
    line.append(description).append(' ').append(Convert::Decimal(code));
    return line;
}

}  // namespace Clients
