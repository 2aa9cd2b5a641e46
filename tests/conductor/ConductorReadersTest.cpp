// The Conductor's pure pieces: header block, queue slots, log blocks, URI reading, and the
// channel-page and registering readers.
#include <gtest/gtest.h>

#include "conductor/ChannelDiscovery.h"
#include "conductor/ConductorLog.h"
#include "conductor/ConductorQueue.h"

namespace {

using namespace Conductor;

// The block is compared byte for byte. The host goes in as given, port included, and the final
// empty line marks the end of the headers.
TEST(ConductorHeaders, FiveLinesAndTheEmptyLineExactly) {
    EXPECT_EQ(BuildConductorHeaders("10.1.2.3:8080"),
              QByteArray("Connection: close\r\n"
                         "Content-Type: application/xml\r\n"
                         "Accept: application/xml\r\n"
                         "User-Agent: Mozilla/4.0 (compatible; Win32; WinHttp.WinHttpRequest.5)\r\n"
                         "Host: 10.1.2.3:8080\r\n"
                         "\r\n"));
}

TEST(ConductorQueueSlots, LowestFreeSlotAndFullAtFiftyOne) {
    ConductorQueue queue;
    ConductorRequest r;
    // A request counts as waiting when InUse is -1; a freed slot goes back to 0.
    r.InUse = -1;
    for (int i = 0; i < kQueueSlots; ++i) {
        // The delay serves as a label here: slot i holds i, from 0 to 50, so the 99 used below
        // cannot be mistaken for an old entry.
        r.Delay = static_cast<int16_t>(i);
        ASSERT_TRUE(queue.Add(r));
    }
    r.Delay = 99;
    EXPECT_FALSE(queue.Add(r));  // the 52nd is dropped
    // The refused request must leave the count as it was, and nothing waiting may be pushed out to
    // make room.
    EXPECT_EQ(queue.CountWaiting(), kQueueSlots);

    // Two holes are opened and one request is added, so exactly one of them is filled and slot 7
    // must still read as free.
    queue.Free(7);
    queue.Free(3);
    EXPECT_TRUE(queue.Add(r));
    EXPECT_EQ(queue.Slot(3).Delay, 99);  // the lowest freed slot, not the last freed
    EXPECT_EQ(queue.Slot(7).InUse, 0);
    EXPECT_EQ(queue.Slot(7).Url, QByteArray());
}

TEST(ConductorLogFile, NameAndBlocks) {
    // The time has a fraction so that the second stamp can be checked: 9 * 3600 + 5 * 60 + 7.25 =
    // 32707.25 seconds since midnight. The clock part of the line drops the fraction.
    const QDateTime t(QDate(2024, 3, 5), QTime(9, 5, 7, 250));
    // The unit number is not padded, and the date follows "On" without a space.
    EXPECT_EQ(ConductorLogName(3, t), QStringLiteral("Conductor Log For Unit #3 On20240305.TXT"));
    EXPECT_EQ(ConductorLogName(16, t), QStringLiteral("Conductor Log For Unit #16 On20240305.TXT"));

    EXPECT_EQ(ConductorLogBlock(t, "GET x\r\nline", LogDirection::Sent),
              QByteArray("\r\n>->->->->->->->->-> Data Sent To Conductor @ 09:05:07 / 32707.25 "
                         ">->->->->->->->->->\r\nGET x\r\nline\r\n"));
    // Besides the direction of the arrows, the two blocks differ at the end: a sent block closes
    // with one line break after the data, a received one with five.
    EXPECT_EQ(ConductorLogBlock(t, "<a/>", LogDirection::Received),
              QByteArray("\r\n<-<-<-<-<-<-<-<-<-< Data Sent From Conductor @ 09:05:07 / 32707.25 "
                         "<-<-<-<-<-<-<-<-<-<\r\n<a/>\r\n\r\n\r\n\r\n\r\n"));
}

TEST(ConductorUris, HostAndPort) {
    struct Case {
        const char* uri;
        const char* host;
        // There are two ways to have no usable port. 0 means that none was read, and callers carry
        // on; an empty optional means that the number does not fit in 16 bits, which ends the
        // registering of channels.
        std::optional<int16_t> port;
    };
    const Case cases[] = {
        {"udp://239.1.1.1:5000", "239.1.1.1", 5000},
        {"rtp://10.0.0.1:1234/stream", "10.0.0.1", 1234},  // a path after the port is ignored
        {"udp://239.1.1.1", "", 0},                        // no port: no host either
        {"http://host:80", "host", 0},  // the scheme's own colon is the 5th character
        {"srt://h:32767", "h", 32767},
        {"udp://h:32768", "h", std::nullopt},  // does not fit 16 bits
        {"udp://h:", "h", 0},
        {"", "", 0},
        {"ud:9", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uri);
        // Host and port are read separately, so a port that is too large still leaves the host
        // readable, as the 32768 case shows.
        EXPECT_EQ(UriHost(c.uri), QByteArray(c.host));
        EXPECT_EQ(UriPort(c.uri), c.port);
    }
}

// Param(), Channel() and Page() nest into one another to build a listing. Profile 3, node 4 and
// the status are fixed here, and the reader test below expects exactly these values.
QByteArray Channel(const QByteArray& id, const QByteArray& name, const QByteArray& params) {
    return "<channel>\n<id type=\"integer\">" + id + "</id>\n<name>" + name +
           "</name>\n<profile_id type=\"integer\">3</profile_id>\n<node_id "
           "type=\"integer\">4</node_id>\n<status>running</status>\n"
           "<channel_params type=\"array\">" +
           params + "</channel_params>\n</channel>\n";
}

QByteArray Param(const QByteArray& name, const QByteArray& value) {
    return "<channel_param><name>" + name + "</name><value>" + value + "</value></channel_param>";
}

QByteArray Page(const QByteArray& channels) {
    return "<?xml version=\"1.0\"?>\n<channels href=\"/channels\">\n" + channels + "</channels>";
}

TEST(ChannelPageReader, FieldsKeysAndFreshRecords) {
    // Starting with a single free entry forces the table to grow: the first channel fills it and
    // the second needs more room.
    ChannelList table(1);
    const QByteArray page =
        Page(Channel("23", "News",
                     Param("network_input_uri", "udp://a:1") +
                         Param("network_input_backup_uri", "udp://b:2") +
                         Param("eth4_virtual_ip", "10.4") + Param("other", "x")) +
             Channel("24", "Sport", Param("network_input_uri", "udp://c:3")) +
             Channel("0", "Zero", "") + Channel("25", "", ""));
    // The result tells whether the page held channels: -1 if it did, 0 if not. Paging depends on
    // this to know when the listing has ended.
    EXPECT_EQ(ParseChannelPage(1, page, table), -1);
    ASSERT_EQ(table.size(), 11u);  // one free entry, then grown by 10 for the second channel
    // Unit 1 and id 23 are joined as text, giving "123".
    EXPECT_EQ(table[0].ChannelKey, "123");
    EXPECT_EQ(table[0].InUse, -1);
    EXPECT_EQ(table[0].name, "News");
    EXPECT_EQ(table[0].profile_id, 3);
    EXPECT_EQ(table[0].node_id, 4);
    EXPECT_EQ(table[0].status, "running");
    EXPECT_EQ(table[0].network_input_backup_uri, "udp://b:2");
    EXPECT_EQ(table[0].eth4_virtual_ip, "10.4");
    EXPECT_EQ(table[1].ChannelKey, "124");
    // A parameter the channel does not list stays empty, whatever the channel before it had.
    EXPECT_EQ(table[1].network_input_backup_uri, QByteArray());
    EXPECT_EQ(table[2].InUse, 0);  // id 0 and the nameless channel are skipped

    // An empty listing and a body that is no listing at all give the same 0, so the return value
    // alone does not tell them apart.
    EXPECT_EQ(ParseChannelPage(1, Page(""), table), 0);
    EXPECT_EQ(ParseChannelPage(1, "not a page at all", table), 0);
}

// The largest id that fits is 32767, so 40000 cannot be stored. Reading stops there, but channel 1
// is kept and the result is still -1; the trouble is reported through the problem text.
TEST(ChannelPageReader, NumberOutsideSixteenBitsEndsThePageThere) {
    ChannelList table(1);
    QByteArray problem;
    const QByteArray page =
        Page(Channel("1", "One", "") + Channel("40000", "Big", "") + Channel("3", "Three", ""));
    EXPECT_EQ(ParseChannelPage(2, page, table, &problem), -1);
    EXPECT_FALSE(problem.isEmpty());
    EXPECT_EQ(table[0].ChannelKey, "21");
    // The whole table is searched, so channel 3 would be found wherever it had been stored.
    for (const ConductorChannel& c : table)
        EXPECT_NE(c.ChannelKey, "23");
}

// The key has to be looked for in the whole table before a free entry is taken. Entries 0 and 1
// are free and "15" sits in entry 2; taking the first free entry at once would leave the same
// channel in the table twice.
TEST(ChannelStore, UpdatesByKeyWhateverFreeEntriesCameBefore) {
    ChannelList table(3);
    ConductorChannel c;
    c.InUse = -1;
    c.ChannelKey = "15";
    c.name = "old";
    table[2] = c;
    c.name = "new";
    StoreChannel(table, c);
    EXPECT_EQ(table[2].name, "new");
    EXPECT_EQ(table[0].InUse, 0);
    c.ChannelKey = "16";
    StoreChannel(table, c);
    // A key that is not in the table yet does take the first free entry, here 0.
    EXPECT_EQ(table[0].ChannelKey, "16");
}

TEST(ChannelRegistering, RowsForChannelsWithBothAddresses) {
    ChannelList table(1);
    // Each channel stands for one case, and the order counts: channel 6 is valid and comes after
    // the oversized port of channel 5, so its absence shows that registering stopped.
    ParseChannelPage(
        4,
        Page(Channel("1", "One",
                     Param("network_input_uri", "udp://239.1.1.1:5000") +
                         Param("network_input_backup_uri", "udp://239.1.1.2:5001")) +
             Channel("2", "NoBackup", Param("network_input_uri", "udp://239.1.1.3:5000")) +
             Channel("3", "NoPort",
                     Param("network_input_uri", "udp://239.1.1.4") +
                         Param("network_input_backup_uri", "udp://239.1.1.5:5000")) +
             Channel("4", "Http",
                     Param("network_input_uri", "http://h1:80") +
                         Param("network_input_backup_uri", "http://h2:80")) +
             Channel("5", "BigPort",
                     Param("network_input_uri", "udp://239.1.1.6:40000") +
                         Param("network_input_backup_uri", "udp://239.1.1.7:5000")) +
             Channel("6", "After",
                     Param("network_input_uri", "udp://239.1.1.8:5000") +
                         Param("network_input_backup_uri", "udp://239.1.1.9:5000"))),
        table);
    Services::ServiceTable services;
    services.EnsureRows(Services::ServiceTable::kInitialRows);
    QByteArray problem;
    RegisterChannelServices(4, table, services, &problem);

    // Unit 4 and channel 1 give the key "41".
    const int one = services.FindService("41");
    ASSERT_GE(one, 0);
    const Services::ServiceEntry& row = services.Row(one);
    EXPECT_EQ(row.Kind, Services::KindConductor);
    EXPECT_EQ(row.Unit, 4);
    EXPECT_EQ(row.Label, "One");
    EXPECT_EQ(row.Number, 1);
    EXPECT_EQ(row.PrimaryIp, "239.1.1.1");
    EXPECT_EQ(row.PrimaryPort, 5000);
    EXPECT_EQ(row.BackupIp, "239.1.1.2");
    EXPECT_EQ(row.BackupPort, 5001);
    // A new row starts as unknown with an empty label, because the listing does not tell which
    // input is on air. During discovery the input-list read fills this in.
    EXPECT_EQ(row.SwitchState, Services::StateUnknown);
    EXPECT_TRUE(row.OnAirLabel.isEmpty());
    EXPECT_TRUE(services.IsPending(one, 1));

    EXPECT_LT(services.FindService("42"), 0);  // no backup address
    EXPECT_LT(services.FindService("43"), 0);  // no port, so no address
    const int http = services.FindService("44");
    ASSERT_GE(http, 0);
    // A port of 0 does not keep a channel out as long as both hosts could be read. That is the
    // difference from channel 3, whose address has no port and therefore yields no host.
    EXPECT_EQ(services.Row(http).PrimaryIp, "h1");
    EXPECT_EQ(services.Row(http).PrimaryPort, 0);
    // The port that does not fit ends the registering: neither it nor the channel after it.
    EXPECT_LT(services.FindService("45"), 0);
    EXPECT_LT(services.FindService("46"), 0);
    EXPECT_FALSE(problem.isEmpty());
}

}  // namespace
