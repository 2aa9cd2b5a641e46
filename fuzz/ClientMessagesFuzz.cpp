// Fuzz target of the client message handler: a conversation of several clients, each delivery
// handled as one request, the replies checked against the protocol's shapes.
#include <QHash>

#include "FuzzSupport.h"
#include "clients/ClientProtocol.h"
#include "clients/ClientTable.h"
#include "logs/ServerLog.h"
#include "services/ServiceTable.h"

namespace {

// Deliveries are cut at this separator. The first byte of each piece picks the client it comes
// from and whether the clock moves first; the rest is the delivery as the socket gave it.
const QByteArrayView kDeliverySeparator = "\n\xF0\x9F\n";
constexpr size_t kMaxDeliveries = 256;
constexpr int kPeers = 8;
constexpr int kExpectedFields = 75;

Services::ServiceEntry Row(QByteArray guid, int16_t kind, QByteArray label) {
    Services::ServiceEntry row;
    row.InUse = true;
    row.ServiceGuid = std::move(guid);
    row.Kind = kind;
    row.Unit = 1;
    row.Label = std::move(label);
    row.PrimaryIp = "239.1.1.1";
    row.PrimaryPort = 5000;
    row.PropertyNames[0] = "Primary File";
    row.PropertyValues[30] = QByteArray(300, 'v');  // sent cut to 255 characters
    return row;
}

// A row as sent: exactly 75 length-prefixed texts, nothing after them.
bool IsEncodedRow(QByteArrayView data) {
    qsizetype at = 0;
    for (int field = 0; field < kExpectedFields; ++field) {
        if (at >= data.size())
            return false;
        at += 1 + static_cast<uint8_t>(data[at]);
    }
    return at == data.size();
}

QByteArray ReplyCodeFor(QByteArrayView requestCode) {
    static const QHash<QByteArray, QByteArray> kCodes = {
        {"\xA1\x01", "\xB1\x01"}, {"\xA1\x02", "\xB1\x02"}, {"\xA1\x05", "\xB1\x05"},
        {"\xA1\x06", "\xB1\x06"}, {"\xA1\x10", "\xB1\x10"}, {"\xA1\x11", "\xB1\x11"},
        {"\xA1\x30", "\xB1\x30"}, {"\xF1\xF1", "\xF1\x01"}};
    return kCodes.value(requestCode.toByteArray(), "\x11\x12");
}

void CheckReply(QByteArrayView delivery, QByteArrayView reply) {
    Fuzz::Require(reply.size() >= 6 && reply.first(4) == delivery.first(4),
                  "a reply echoes the header and carries a code");
    const QByteArrayView requestCode =
        delivery.sliced(4, std::min<qsizetype>(2, delivery.size() - 4));
    const QByteArrayView code = reply.sliced(4, 2);
    const QByteArrayView data = reply.sliced(6);
    if (requestCode == "\xD1\x01") {
        Fuzz::Require(code == "\xE1\x01" ? !data.isEmpty() : code == "\xF1\x01" && data.isEmpty(),
                      "a notification or F1 01");
        return;
    }
    Fuzz::Require(code == ReplyCodeFor(requestCode), "the reply code of the request code");
    if (code == "\xB1\x01")
        Fuzz::Require(data.isEmpty() || IsEncodedRow(data), "a row is 75 length-prefixed texts");
    if (code == "\xB1\x02") {
        Fuzz::Require(!data.isEmpty(), "a count has digits");
        for (const char c : data)
            Fuzz::Require(c >= '0' && c <= '9', "a count is decimal digits");
    }
    if (code == "\xB1\x05")
        Fuzz::Require(data.size() == 8 && data[2] == ':' && data[5] == ':', "hh:mm:ss");
    if (code == "\xB1\x06")
        Fuzz::Require(data.size() == 3 || data.isEmpty(), "a date is three bytes");
    if (code == "\xB1\x30")
        Fuzz::Require(data == delivery.sliced(6).first(std::min<qsizetype>(2, delivery.size() - 6)),
                      "a client message is answered with its first two bytes");
    if (code == "\xB1\x10" || code == "\xB1\x11" || code == "\xF1\x01" || code == "\x11\x12")
        Fuzz::Require(data.isEmpty(), "these replies carry no data");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto pieces = Fuzz::SplitAt(Fuzz::View(data, size), kDeliverySeparator, kMaxDeliveries);

    Base::ManualClock clock(QDateTime(QDate(2024, 3, 15), QTime(12, 0, 0)));
    const Logs::ServerLog log(Fuzz::ScratchPath(QStringLiteral("logs")), clock);
    Clients::ClientTable clients;
    Services::ServiceTable services;
    services.EnsureRows(Services::ServiceTable::kInitialRows);
    services.AddOrUpdateService(Row("{N1}", 1, "News"));
    services.AddOrUpdateService(Row("123", 2, "Channel"));
    services.AddOrUpdateService(Row("CAS11", 2, "Extra"));

    // A switch completes at once here, and a source named "fail..." gives up as a splice that
    // failed four times would, so row changes and notifications reach the clients.
    const Clients::DispatchSwitchFn dispatch = [&](const QByteArray& source,
                                                   const QByteArray& destination) {
        Fuzz::Require(source.size() > 1 && destination.size() > 1,
                      "only GUIDs longer than one byte are dispatched");
        if (source.startsWith("fail"))
            clients.NotifyAllClients(
                "\xB1\x09"
                "Switch given up: " +
                destination);
        else
            services.RecordSwitchResult(source, destination);
    };
    const Clients::ClientContext context{clients, services, clock, log, dispatch};

    QHash<int, QByteArray> lastReply;  // per slot: the reply a repeated header must get again
    for (const QByteArrayView piece : pieces) {
        if (piece.isEmpty())
            continue;
        const auto pick = static_cast<uint8_t>(piece[0]);
        if (pick & 0x80) {
            // Time passes: a minute or more frees idle slots, as the main tick does.
            clock.AdvanceMs((pick & 0x40) ? 61000 : 1000);
            clients.ExpireIdleSlots(Base::SecondsSinceMidnight(clock.Now()));
        }
        const int peerNumber = pick % kPeers;
        const Clients::ClientPeer peer{"127.0.0." + QByteArray::number(1 + peerNumber % 2),
                                       40000 + peerNumber, 5 + peerNumber % 3};
        const QByteArrayView delivery = piece.sliced(1);

        const Clients::ClientOutcome outcome =
            Clients::HandleClientMessage(context, peer, delivery);
        if (delivery.size() < 5) {
            Fuzz::Require(outcome.Slot == 0 && !outcome.Reply, "a short delivery is ignored");
            continue;
        }
        Fuzz::Require(outcome.Reply.has_value() == (outcome.Slot != 0),
                      "a reply exactly when there is a slot");
        if (!outcome.Reply)
            continue;
        Fuzz::Require(outcome.Slot >= 1 && outcome.Slot <= Clients::ClientTable::kSlots,
                      "slots are 1..64");
        Fuzz::Require(outcome.Reply->first(4) == delivery.first(4), "a reply echoes the header");
        // The stored reply stays with the slot, also when the slot is given to a new client.
        if (!outcome.Repeat)
            CheckReply(delivery, *outcome.Reply);
        else if (lastReply.contains(outcome.Slot))
            Fuzz::Require(*outcome.Reply == lastReply[outcome.Slot],
                          "a repeated header gets the stored reply unchanged");
        lastReply[outcome.Slot] = *outcome.Reply;
    }
    return 0;
}
