// The client protocol over real loopback connections: every request code's reply, the repeat
// rule, switch parameters, the client log, slots and their limit, and the socket edge.
#include <gtest/gtest.h>

#include <QTcpSocket>

#include "ClientFixture.h"
#include "clients/ClientProtocol.h"
#include "clients/ClientRequests.h"

namespace {

using Clients::RequestKind;
using ClientTests::ClientFixture;
using ClientTests::Row;

// Independent of the server's encoder: one length byte, then the text.
QByteArray T(const QByteArray& text) {
    // The length is a single byte, so it wraps beyond 255 and callers must cut longer text first.
    // T("abc") gives 03 61 62 63, and T("") gives the lone byte 00.
    return char(text.size()) + text;
}

// Takes the bytes from the server's own table, so tests built on it check behaviour and not the
// code values. The literal bytes in EveryRequestCodeIsAnsweredByteForByte pin those.
QByteArray Code(RequestKind kind) {
    return Clients::CodeBytes(Clients::RequestCode(kind).Code);
}

QByteArray GoldenRow(const QByteArray& guid, const QByteArray& label, const QByteArray& state = "0",
                     const QByteArray& onAir = {}) {
    // The eleven fields before the properties are GUID, kind, unit, label, number, PCR PID,
    // primary address and port, backup address and port, and the source-only flag. Numbers travel
    // as decimal text.
    QByteArray row = T(guid) + T("1") + T("1") + T(label) + T("0") + T("0") + T("") + T("0") +
                     T("") + T("0") + T("0");
    // 31 properties, each a name and a value, make 62 fields. Empty ones are still sent, as one
    // zero byte each, so the state and the on-air label keep their field positions.
    for (int i = 0; i < 62; ++i)
        row += T("");
    // The test is for null and not for empty: leaving the argument out repeats the label, while
    // passing "" gives an empty on-air field.
    return row + T(state) + T(onAir.isNull() ? label : onAir);
}

using ClientProtocolTest = ClientFixture;

// All cases share one conversation, so their order matters: the first A1 02 counts 3 pending rows,
// A1 01 takes one, and the second A1 02 counts 2.
TEST_F(ClientProtocolTest, EveryRequestCodeIsAnsweredByteForByte) {
    struct Case {
        QByteArray code;
        QByteArray parameters;
        QByteArray reply;  // reply code and data, after the echoed header
    };
    // A digit straight after \x02 would be read as part of the hex escape, so the count is joined
    // on separately. The date reply holds the year less 2000, the month and the day: 18 03 0F is
    // 24, 3, 15. A1 30 answers with at most the first two bytes of the message.
    const Case cases[] = {
        {"\xA1\x02", {}, QByteArray("\xB1\x02") + "3"},
        {"\xA1\x01", {}, QByteArray("\xB1\x01") + GoldenRow("GUID-A", "Alpha")},
        {"\xA1\x02", {}, QByteArray("\xB1\x02") + "2"},
        {"\xA1\x05", {}, QByteArray("\xB1\x05") + "14:05:09"},
        {"\xA1\x06", {}, QByteArray("\xB1\x06\x18\x03\x0F", 5)},
        {"\xA1\x10", T("abc") + T("xyz"), "\xB1\x10"},
        {"\xA1\x11", "GUID-B", "\xB1\x11"},
        {"\xA1\x30", "OK", "\xB1\x30OK"},
        {"\xA1\x30", "X", "\xB1\x30X"},
        {"\xA1\x30", "", "\xB1\x30"},
        {"\xD1\x01", {}, "\xF1\x01"},
        {"\xF1\xF1", {}, "\xF1\x01"},
        {"\xF1\xF1", "ignored", "\xF1\x01"},
        {"\x99\x99", {}, "\x11\x12"},
        {"\xA1", {}, "\x11\x12"},  // a five-byte request: its code is one byte
    };
    auto client = Connect();
    quint32 n = 0x10203040;
    for (const Case& c : cases) {
        // Keeps the last four hex digits of the counter: "3041", "3042" and so on. Each header
        // must be four bytes and new, because a repeated one would bring back the previous reply
        // without running the request.
        const QByteArray header = QByteArray::number(++n, 16).right(4);
        EXPECT_EQ(Ask(*client, header, c.code, c.parameters).toHex(' '), c.reply.toHex(' '))
            << "code " << c.code.toHex(' ').toStdString();
    }
    EXPECT_EQ(dispatched_.size(), 2u);
}

TEST_F(ClientProtocolTest, EveryCodeOfTheTableIsServed) {
    auto client = Connect();
    quint32 n = 0;
    for (const Clients::RequestCodeInfo& info : Clients::kRequestCodes) {
        const QByteArray header = QByteArray::number(0x5000 + ++n, 16);
        const QByteArray reply = Ask(*client, header, Clients::CodeBytes(info.Code), "ab");
        // With an empty queue, the notification request answers with the nothing-queued code in
        // place of the reply code in its table entry.
        const QByteArray expected = info.Kind == RequestKind::NextNotification
                                        ? Clients::CodeBytes(Clients::kNothingQueuedReply)
                                        : Clients::CodeBytes(info.Reply);
        EXPECT_EQ(reply.left(2).toHex(), expected.toHex()) << info.Name;
    }
}

// A request needs its four header bytes and at least one code byte. Deliveries of 1, 3 and 4 bytes
// fall short of that, so they must neither claim a slot nor be answered.
TEST_F(ClientProtocolTest, ShortDeliveriesGetNoReplyAndNoSlot) {
    QTcpSocket raw;
    raw.connectToHost(QHostAddress::LocalHost, port_);
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return raw.state() == QTcpSocket::ConnectedState; }));
    for (const QByteArray& bytes : {QByteArray("\xA1"), QByteArray("ab\xA1"), QByteArray("abcd")}) {
        const ClientTests::Delivery d = SendRaw(raw, bytes);
        EXPECT_FALSE(d.Replied) << bytes.size() << " bytes";
        EXPECT_EQ(d.Slot, 0);
        EXPECT_EQ(clients_.CountActiveClients(), 0);
    }
    // The connection is still served, and its first reply is this one's.
    EXPECT_TRUE(SendRaw(raw, "wxyz\xF1\xF1").Replied);
    // Replied tells what the server did, not that the bytes have reached this socket, so the test
    // waits for four header bytes and two code bytes.
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return raw.bytesAvailable() >= 6; }));
    EXPECT_EQ(raw.readAll(), QByteArray("wxyz\xF1\x01"));
}

// A slot keeps its last header and reply. When the next request carries the same header, the
// stored reply goes out and nothing is run, so a switch is neither dispatched nor logged twice.
TEST_F(ClientProtocolTest, RepeatedHeaderGetsTheStoredReplyWithoutRunningAgain) {
    auto client = Connect();
    const QByteArray params = T("GUID-A") + T("GUID-B");
    EXPECT_EQ(Ask(*client, "HDR1", Code(RequestKind::SwitchToService), params), "\xB1\x10");
    EXPECT_EQ(Ask(*client, "HDR1", Code(RequestKind::SwitchToService), params), "\xB1\x10");
    EXPECT_EQ(dispatched_.size(), 1u);
    EXPECT_EQ(ClientLog().count("Manual Switch To Other Service: "), 1);

    // A repeated A1 01 gives the same row again and takes no further row.
    const QByteArray first = Ask(*client, "HDR2", Code(RequestKind::NextServiceRow));
    EXPECT_EQ(Ask(*client, "HDR2", Code(RequestKind::NextServiceRow)), first);
    // Three rows less the one taken under HDR2 leave 2. Had the repeat fetched another row, the
    // count would be 1.
    EXPECT_EQ(Ask(*client, "HDR3", Code(RequestKind::PendingRowCount)),
              "\xB1\x02"
              "2");
    // The repeat is of the header alone: another request under it is not looked at.
    EXPECT_EQ(Ask(*client, "HDR3", Code(RequestKind::ServerTime)),
              "\xB1\x02"
              "2");

    // Repeat detection is per slot: another client with the same header is served afresh.
    auto other = Connect();
    EXPECT_EQ(Ask(*other, "HDR1", Code(RequestKind::SwitchToService), params), "\xB1\x10");
    EXPECT_EQ(dispatched_.size(), 2u);
    EXPECT_EQ(ClientLog().count("Manual Switch To Other Service: "), 2);
    EXPECT_EQ(Ask(*other, "HDR3", Code(RequestKind::PendingRowCount)),
              "\xB1\x02"
              "3");
}

// The first byte gives the length of the source, the byte after the source is skipped whatever its
// value, and the rest is the destination. From 02 61 62 00 78 79 come the source "ab" and the
// destination "xy". A source or destination shorter than two bytes stops the switch.
TEST_F(ClientProtocolTest, SwitchParametersAreReadByTheFirstLengthByte) {
    struct Case {
        const char* what;
        QByteArray parameters;
        bool dispatched;
        QByteArray source;
        QByteArray destination;
    };
    // The explicit sizes 6 and 5 keep the zero bytes inside the literals, where a plain C string
    // would end. The FF case needs an unsigned length: 255 runs past the 40 bytes that follow,
    // whereas a signed reading would give -1.
    const Case cases[] = {
        {"two length-prefixed texts", T("abc") + T("xyz"), true, "abc", "xyz"},
        {"second length byte is not read",
         QByteArray("\x02"
                    "ab"
                    "\x00"
                    "xy",
                    6),
         true, "ab", "xy"},
        {"destination runs to the end",
         T("ab") + "\x01"
                   "xyz"
                   "tail",
         true, "ab", "xyztail"},
        {"no parameters", {}, false, {}, {}},
        {"one-byte source", T("a") + T("xyz"), false, {}, {}},
        {"one-byte destination", T("abc") + T("x"), false, {}, {}},
        {"no destination", T("abc"), false, {}, {}},
        {"length byte beyond the end",
         "\x09"
         "abcdef",
         false,
         {},
         {}},
        {"length 255 beyond the end", "\xFF" + QByteArray(40, 's'), false, {}, {}},
        {"empty source", QByteArray("\x00\x00xyz", 5), false, {}, {}},
    };
    auto client = Connect();
    int n = 0;
    for (const Case& c : cases) {
        dispatched_.clear();
        const QByteArray header = "S" + QByteArray::number(100 + ++n);
        // The reply is the same whether or not a switch was dispatched, so a client cannot tell
        // from it that its parameters were refused.
        EXPECT_EQ(Ask(*client, header, Code(RequestKind::SwitchToService), c.parameters),
                  "\xB1\x10")
            << c.what;
        ASSERT_EQ(dispatched_.size(), c.dispatched ? 1u : 0u) << c.what;
        if (c.dispatched) {
            EXPECT_EQ(dispatched_[0].first, c.source) << c.what;
            EXPECT_EQ(dispatched_[0].second, c.destination) << c.what;
        }
    }
    EXPECT_EQ(ClientLog().count("Manual Switch To Other Service: "), 3);
}

// The whole parameter is one GUID, without a length byte. As with A1 10, fewer than two bytes are
// answered but neither dispatched nor logged.
TEST_F(ClientProtocolTest, SwitchHomeUsesTheGuidAsSourceAndDestination) {
    auto client = Connect();
    EXPECT_EQ(Ask(*client, "H001", Code(RequestKind::SwitchHome), "G"), "\xB1\x11");
    EXPECT_EQ(Ask(*client, "H002", Code(RequestKind::SwitchHome), ""), "\xB1\x11");
    EXPECT_TRUE(dispatched_.empty());
    EXPECT_EQ(Ask(*client, "H003", Code(RequestKind::SwitchHome), "GUID-C"), "\xB1\x11");
    ASSERT_EQ(dispatched_.size(), 1u);
    EXPECT_EQ(dispatched_[0], std::make_pair(QByteArray("GUID-C"), QByteArray("GUID-C")));
    EXPECT_EQ(ClientLog(),
              "03-15-2024  14:05:09 \r\nManual Switch To Home: \r\n"
              "From Client IP Address: 127.0.0.1\r\n"
              "Source Service GUID: GUID-C\r\nDestination Service GUID: GUID-C\r\n\r\n");
}

TEST_F(ClientProtocolTest, ClientLogBlocksAreWrittenAsTheyAreLaidOut) {
    auto client = Connect();
    Ask(*client, "L001", Code(RequestKind::SwitchToService), T("SRC-1") + T("DST-2"));
    Ask(*client, "L002", Code(RequestKind::ClientMessage), "Operator note");
    Ask(*client, "L003", Code(RequestKind::ClientMessage), "");
    // Blocks follow the order of the requests, each closed by a blank line. An empty message still
    // gets its text line, so the last block ends in three line ends.
    EXPECT_EQ(ClientLog(),
              "03-15-2024  14:05:09 \r\nManual Switch To Other Service: \r\n"
              "From Client IP Address: 127.0.0.1\r\n"
              "Source Service GUID: SRC-1\r\nDestination Service GUID: DST-2\r\n\r\n"
              "03-15-2024  14:05:09 \r\nClient Message: \r\n"
              "From Client IP Address: 127.0.0.1\r\nOperator note\r\n\r\n"
              "03-15-2024  14:05:09 \r\nClient Message: \r\n"
              "From Client IP Address: 127.0.0.1\r\n\r\n\r\n");
}

TEST_F(ClientProtocolTest, ClientTextCannotForgeLogLines) {
    auto client = Connect();
    // The reply carries the first two bytes of the message exactly as sent, here CR and LF; only
    // the log escapes them.
    EXPECT_EQ(Ask(*client, "F001", Code(RequestKind::ClientMessage),
                  "\r\n03-15-2024  09:00:00 Server Closed Down"),
              "\xB1\x30\r\n");
    Ask(*client, "F002", Code(RequestKind::SwitchHome), "G\r\nX");
    const QByteArray log = ClientLog();
    // An unescaped CR LF would let the client's text begin a line of its own, looking like an
    // entry written by the server.
    EXPECT_FALSE(log.contains("\r\n03-15-2024  09:00:00"));
    EXPECT_TRUE(log.contains("<0D><0A>03-15-2024  09:00:00 Server Closed Down\r\n"));
    EXPECT_TRUE(log.contains("Source Service GUID: G<0D><0A>X\r\n"));
    ASSERT_EQ(dispatched_.size(), 1u);
    EXPECT_EQ(dispatched_[0].first, "G\r\nX");  // the dispatcher gets the GUID as sent
}

// A new conversation starts with all rows pending. Fetching a row clears it for this client alone,
// and a change to the row makes it pending again.
TEST_F(ClientProtocolTest, RowsArePendingPerClientUntilFetchedAndAgainAfterAChange) {
    auto client = Connect();
    EXPECT_EQ(Ask(*client, "R001", Code(RequestKind::PendingRowCount)),
              "\xB1\x02"
              "3");
    QByteArrayList guids;
    for (int i = 0; i < 3; ++i) {
        const QByteArray reply =
            Ask(*client, "R1" + QByteArray::number(i) + "x", Code(RequestKind::NextServiceRow));
        const auto row = VelmarClient::DecodeServiceRow(reply.mid(2));
        ASSERT_TRUE(row.has_value());
        guids << row->ServiceGuid;
    }
    EXPECT_EQ(guids, QByteArrayList({"GUID-A", "GUID-B", "GUID-C"}));
    EXPECT_EQ(Ask(*client, "R002", Code(RequestKind::PendingRowCount)),
              "\xB1\x02"
              "0");
    EXPECT_EQ(Ask(*client, "R003", Code(RequestKind::NextServiceRow)), "\xB1\x01");

    // Puts GUID-A on the air in place of GUID-C. Only the row of GUID-C changes, to state 1 with
    // "Alpha" on air, so one row becomes pending.
    services_.RecordSwitchResult("GUID-A", "GUID-C");
    EXPECT_EQ(Ask(*client, "R004", Code(RequestKind::PendingRowCount)),
              "\xB1\x02"
              "1");
    EXPECT_EQ(Ask(*client, "R005", Code(RequestKind::NextServiceRow)),
              "\xB1\x01" + GoldenRow("GUID-C", "Charlie", "1", "Alpha"));
}

TEST_F(ClientProtocolTest, TheSixtyFifthConversationGetsNoReplyWhileTheOthersAreServed) {
    std::vector<std::unique_ptr<VelmarClient::ClientConnection>> clients;
    for (int i = 0; i < Clients::ClientTable::kSlots; ++i) {
        clients.push_back(Connect());
        ASSERT_EQ(Ask(*clients.back(), "C000", Code(RequestKind::PendingRowCount)),
                  "\xB1\x02"
                  "3")
            << "client " << i + 1;
    }
    EXPECT_EQ(deliveries_.back().Slot, 64);

    QTcpSocket extra;
    extra.connectToHost(QHostAddress::LocalHost, port_);
    ASSERT_TRUE(
        TestSupport::WaitUntil([&] { return extra.state() == QTcpSocket::ConnectedState; }));
    const ClientTests::Delivery d = SendRaw(extra, "C000\xA1\x02");
    EXPECT_FALSE(d.Replied);
    EXPECT_EQ(d.Slot, 0);

    // Slot 64 is served like slot 1: its rows are delivered and marked pending on a change.
    services_.RecordSwitchResult("GUID-B", "GUID-B");
    for (const size_t i : {size_t{0}, clients.size() - 1}) {
        EXPECT_EQ(Ask(*clients[i], "C001", Code(RequestKind::PendingRowCount)),
                  "\xB1\x02"
                  "3");
        EXPECT_EQ(Ask(*clients[i], "C002", Code(RequestKind::NextServiceRow)),
                  "\xB1\x01" + GoldenRow("GUID-A", "Alpha"));
    }
    // Checks both ends: nothing has arrived, and nothing is waiting in the server's socket, so no
    // reply is merely held up.
    EXPECT_EQ(extra.bytesAvailable(), 0);
    EXPECT_EQ(service_.AcceptedSocket(d.SocketIndex)->bytesToWrite(), 0);
    EXPECT_EQ(clients_.CountActiveClients(), 64);
}

TEST_F(ClientProtocolTest, ANewOccupantOfAFreedSlotDoesNotInheritItsStoredReply) {
    auto first = Connect();
    EXPECT_EQ(Ask(*first, "SAME", Code(RequestKind::NoAction)), "\xF1\x01");
    // 61 s is just over the idle limit of 60 s. Only the slot expires; the first client's
    // connection stays open and is used again below.
    clock_.AdvanceMs(61000);
    clients_.ExpireIdleSlots(Base::SecondsSinceMidnight(clock_.Now()));
    EXPECT_EQ(clients_.CountActiveClients(), 0);

    auto second = Connect();
    // The same header with a different request tells the outcomes apart: an inherited reply would
    // be F1 01, a fresh one is the count.
    EXPECT_EQ(Ask(*second, "SAME", Code(RequestKind::PendingRowCount)),
              "\xB1\x02"
              "3");
    EXPECT_EQ(deliveries_.back().Slot, 1);
    // The first client comes back: a new conversation, all rows pending and an empty Outbox.
    EXPECT_EQ(Ask(*first, "NEXT", Code(RequestKind::PendingRowCount)),
              "\xB1\x02"
              "3");
    EXPECT_EQ(deliveries_.back().Slot, 2);
}

// E1 01 goes in front of a waiting notice, which keeps its own code B1 09; F1 01 means that the
// queue is empty.
TEST_F(ClientProtocolTest, NotificationsAreFetchedOnceEachInOrder) {
    auto client = Connect();
    EXPECT_EQ(Ask(*client, "N001", Code(RequestKind::NextNotification)), "\xF1\x01");
    clients_.NotifyAllClients(
        "\xB1\x09"
        "Give Up For GUID-A");
    // The literal is split because the E of "Error" is a hex digit and would otherwise join the
    // \x09 escape.
    clients_.NotifyAllClients(
        "\xB1\x09"
        "Error For GUID-B");
    EXPECT_EQ(Ask(*client, "N002", Code(RequestKind::NextNotification)),
              "\xE1\x01\xB1\x09"
              "Give Up For GUID-A");
    EXPECT_EQ(Ask(*client, "N003", Code(RequestKind::NextNotification)),
              "\xE1\x01\xB1\x09"
              "Error For GUID-B");
    EXPECT_EQ(Ask(*client, "N004", Code(RequestKind::NextNotification)), "\xF1\x01");
}

TEST(ClientEncoding, ServiceRowFieldsAreTrimmedCutAndInOrder) {
    // The blanks around the GUID are dropped, and the label of 300 bytes is cut to 255, the most
    // that a length byte can state.
    Services::ServiceEntry row = Row("  GUID-X  ", QByteArray(300, 'L'));
    row.Kind = Services::KindConductor;
    row.Unit = 16;
    row.Number = -5;
    row.PcrPid = 32767;
    row.PrimaryIp = "10.0.0.1";
    row.PrimaryPort = 5000;
    row.BackupIp = "10.0.0.2";
    row.BackupPort = -1;
    row.SourceOnly = true;
    row.PropertyNames[0] = "Encoder IP";
    row.PropertyValues[0] = "10.1.1.1";
    row.PropertyNames[30] = "Last";
    row.PropertyValues[30] = QByteArray(256, 'v');
    row.SwitchState = Services::StateUnknown;
    row.OnAirLabel = "Unknown";
    row.StreamSummary = "V100-A200";

    QByteArray expected = T("GUID-X") + T("2") + T("16") + T(QByteArray(255, 'L')) + T("-5") +
                          T("32767") + T("10.0.0.1") + T("5000") + T("10.0.0.2") + T("-1") +
                          T("1") + T("Encoder IP") + T("10.1.1.1");
    // Properties 1 to 29 were left empty, so 58 zero length bytes stand between the first property
    // and the last.
    for (int i = 1; i < 30; ++i)
        expected += T("") + T("");
    expected += T("Last") + T(QByteArray(255, 'v')) + T("2") + T("Unknown");
    EXPECT_EQ(Clients::EncodeServiceEntry(row).toHex(), expected.toHex());
    EXPECT_FALSE(Clients::EncodeServiceEntry(row).contains("V100"));
}

// The year is sent as its distance from 2000 and must fit one byte: 2255 gives FF, while 2256
// would need 256 and yields nothing.
TEST(ClientEncoding, DateIsThreeBytesOrNothing) {
    struct Case {
        QDate date;
        QByteArray bytes;
    };
    const Case cases[] = {
        {QDate(2024, 3, 15), QByteArray("\x18\x03\x0F")},
        {QDate(2001, 1, 1), QByteArray("\x01\x01\x01")},
        {QDate(2255, 12, 31), QByteArray("\xFF\x0C\x1F")},
        {QDate(2256, 1, 1), {}},
        {QDate(2000, 6, 1), {}},  // 2000 is not above 2000, so it stays 2000: too big
        {QDate(1999, 6, 1), {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Clients::EncodeDate(c.date).toHex(), c.bytes.toHex())
            << c.date.toString().toStdString();
}

}  // namespace
