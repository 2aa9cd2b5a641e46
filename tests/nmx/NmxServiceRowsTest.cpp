// Tests of the NMX service rows: properties, stream summary, DPI rule, and the comparison of a
// refreshed configuration with the home rows.
#include <gtest/gtest.h>

#include "nmx/NmxDeviceReader.h"
#include "nmx/NmxServiceRows.h"

namespace {

using namespace Nmx;
using Services::ServiceEntry;
using Services::ServiceTable;

// The PID arrives as int and is narrowed to int16_t, so it must stay at or below 32767. The
// default MPEG stream type is not empty, which the DPI rule depends on.
NmxStream MakeStream(const char* type, int pid, const char* name = "n", const char* mpeg = "2",
                     double bitrate = 1000) {
    NmxStream s;
    s.StreamType = type;
    s.PID = static_cast<int16_t>(pid);
    s.Name = name;
    s.MPEGStreamType = mpeg;
    s.Bitrate = bitrate;
    s.Enable = true;
    return s;
}

NmxService MakeService(const QByteArray& guid, const QByteArray& name, const QByteArray& ip,
                       int port, int number, int videoPid) {
    NmxService s;
    s.ID = guid;
    s.Name = name;
    s.PrimarySocketDestIP = ip;
    s.PrimarySocketDestPort = static_cast<int16_t>(port);
    s.BackupSocketDestIP = "239.200.0.1";
    s.BackupSocketDestPort = 6000;
    s.ServiceNumber = static_cast<int16_t>(number);
    // The PIDs follow from videoPid: 200 gives Video 200, Audio 201 and DPI 210. Without the DPI
    // stream the row would be SourceOnly.
    s.Streams = {MakeStream("Video", videoPid), MakeStream("Audio", videoPid + 1),
                 MakeStream("DPI", videoPid + 10)};
    return s;
}

NmxEncoder MakeEncoder(std::vector<NmxService> services) {
    NmxEncoder e;
    e.EncoderIpAddress = "10.0.0.1";
    e.EncoderUMPID = "101";
    e.EncoderID = "E1";
    // An empty service takes index 0, so the services passed in start at index 1. Having no name,
    // the empty one makes no row.
    e.Services.push_back({});
    for (NmxService& s : services)
        e.Services.push_back(std::move(s));
    return e;
}

// Replaces the slot's content instead of adding to it, so one test can fill the same slot
// repeatedly.
void SetSlot(NmxConfigTable& nmx, int slot, std::vector<NmxEncoder> encoders) {
    nmx.ClearSlot(slot);
    for (NmxEncoder& e : encoders)
        nmx.Slot(slot)->Encoders.push_back(std::move(e));
}

// Taking a pending service also clears its flag, so the inner loop needs no body and ends at the
// first negative index. The outer loop includes kClientSlots itself; stopping one short would
// leave that client's flags standing.
void ClearPending(ServiceTable& table) {
    for (int client = 0; client <= ServiceTable::kClientSlots; ++client)
        while (table.TakeNextPendingService(client) >= 0) {
        }
}

// ASSERT cannot be used in a function that returns a value, hence EXPECT. A missing GUID is
// recorded as a failure and row 0 is returned so that the test can go on, which needs a table with
// at least one row.
const ServiceEntry& RowOf(const ServiceTable& table, const QByteArray& guid) {
    const int index = table.FindService(guid);
    EXPECT_GE(index, 0) << guid.constData();
    return table.Row(index < 0 ? 0 : index);
}

TEST(NmxServiceRows, FullFileBecomesRowsFieldByField) {
    NmxConfigTable nmx;
    ASSERT_EQ(ReadNmxDeviceFile(nmx, 3, QStringLiteral(NMX_FIXTURE_DIR "/unit_full.xml")),
              DeviceFileStatus::Read);
    ServiceTable table;
    table.EnsureRows(101);
    BuildNmxServiceTable(nmx, table, 3, 0);

    // The service without a backup address and the encoder without identifiers make no rows.
    EXPECT_LT(table.FindService("{A0000003}"), 0);
    EXPECT_LT(table.FindService("{B0000001}"), 0);

    const ServiceEntry& news = RowOf(table, "{A0000001}");
    EXPECT_TRUE(news.InUse);
    EXPECT_EQ(news.Kind, Services::KindNmx);
    EXPECT_EQ(news.Unit, 3);
    EXPECT_EQ(news.Label, "News East");
    EXPECT_EQ(news.OnAirLabel, "News East");
    EXPECT_EQ(news.SwitchState, 0);
    EXPECT_EQ(news.Number, 1);
    EXPECT_EQ(news.PcrPid, 481);
    EXPECT_EQ(news.PrimaryIp, "239.1.1.1");
    EXPECT_EQ(news.PrimaryPort, 5000);
    EXPECT_EQ(news.BackupIp, "239.2.1.1");
    EXPECT_EQ(news.BackupPort, 5001);
    EXPECT_FALSE(news.SourceOnly);
    // Listed in order of property index: two for the encoder, then five for each stream. The PID
    // of stream n is at index 5n, so 5 for stream 1 and 20 for stream 4.
    const std::pair<const char*, const char*> properties[] = {
        {"Encoder IP", "10.0.0.11"},        {"Encoder UDP ID", "1101"},
        {"Stream 1 Name", "Picture"},       {"Stream 1 Type", "Video"},
        {"Stream 1 MPEG Stream Type", "2"}, {"Stream 1 PID", "481 / 0x1E1"},
        {"Stream 1 Bit Rate", "3750000"},   {"Stream 2 Name", "Audio Main"},
        {"Stream 2 Type", "Audio"},         {"Stream 2 MPEG Stream Type", "3"},
        {"Stream 2 PID", "482 / 0x1E2"},    {"Stream 2 Bit Rate", "192000"},
        {"Stream 3 Name", "Audio Second"},  {"Stream 3 Type", "Audio"},
        {"Stream 3 MPEG Stream Type", "3"}, {"Stream 3 PID", "483 / 0x1E3"},
        {"Stream 3 Bit Rate", "128000"},    {"Stream 4 Name", "Cue"},
        {"Stream 4 Type", "DPI"},           {"Stream 4 MPEG Stream Type", "134"},
        {"Stream 4 PID", "500 / 0x1F4"},    {"Stream 4 Bit Rate", "1000.5"},
    };
    for (size_t i = 0; i < ServiceEntry::kProperties; ++i) {
        // The loop runs past the 22 listed pairs, so the unused properties must be empty. The
        // check also keeps properties[i] from being read beyond its end.
        const bool listed = i < std::size(properties);
        EXPECT_EQ(news.PropertyNames[i], listed ? properties[i].first : "") << i;
        EXPECT_EQ(news.PropertyValues[i], listed ? properties[i].second : "") << i;
    }
    // The DPI stream fills properties but is left out of the summary, which joins the video and
    // audio PIDs in stream order.
    EXPECT_EQ(news.StreamSummary, "V481 / 0x1E1-A482 / 0x1E2-A483 / 0x1E3");

    // No DPI stream: a switch source only. A negative PID is its two's complement in hex.
    const ServiceEntry& sport = RowOf(table, "{A0000002}");
    EXPECT_TRUE(sport.SourceOnly);
    EXPECT_EQ(sport.PropertyValues[5], "-1 / 0xFFFF");
    EXPECT_EQ(sport.StreamSummary, "V-1 / 0xFFFF-A492 / 0x1EC");
    // The flags set by building the table were not cleared, so both new rows are pending for
    // client 7.
    EXPECT_EQ(table.CountPendingServices(7), 2);
}

TEST(NmxServiceRows, ServicesWithoutIdentityOrInputMakeNoRow) {
    struct Case {
        const char* What;
        // Damages one field of a service that would otherwise make a row, so a missing row can be
        // traced to that field. The encoder is passed too because the UMPID and the encoder id
        // belong to it.
        std::function<void(NmxEncoder&, NmxService&)> Spoil;
    };
    const Case cases[] = {
        {"empty UMPID", [](NmxEncoder& e, NmxService&) { e.EncoderUMPID.clear(); }},
        {"empty encoder id", [](NmxEncoder& e, NmxService&) { e.EncoderID.clear(); }},
        {"empty name", [](NmxEncoder&, NmxService& s) { s.Name.clear(); }},
        {"blank backup address", [](NmxEncoder&, NmxService& s) { s.BackupSocketDestIP = "  "; }},
        {"backup port 0", [](NmxEncoder&, NmxService& s) { s.BackupSocketDestPort = 0; }},
        {"negative primary port", [](NmxEncoder&, NmxService& s) { s.PrimarySocketDestPort = -5; }},
        {"nothing spoilt", [](NmxEncoder&, NmxService&) {}},
    };
    for (const Case& c : cases) {
        NmxEncoder encoder = MakeEncoder({MakeService("{G}", "N", "239.0.0.1", 5000, 1, 100)});
        c.Spoil(encoder, encoder.Services[1]);
        NmxConfigTable nmx;
        SetSlot(nmx, 2, {encoder});
        ServiceTable table;
        BuildNmxServiceTable(nmx, table, 2, 0);
        // The last case is the control: it alone must give a row, which shows that the unspoilt
        // data is complete. The std::string makes this a comparison of text, not of pointers.
        EXPECT_EQ(table.FindService("{G}") >= 0, std::string(c.What) == "nothing spoilt") << c.What;
    }
}

TEST(NmxServiceRows, OnlyFiveTypedStreamsAreListed) {
    NmxService service = MakeService("{G}", "N", "239.0.0.1", 5000, 1, 100);
    // Six of the seven streams have a type, one more than is listed: PIDs 1, 3, 4, 5 and 6 become
    // streams 1 to 5, and 7 is dropped.
    service.Streams = {MakeStream("Video", 1), MakeStream("", 2),     MakeStream("Audio", 3),
                       MakeStream("Audio", 4), MakeStream("Data", 5), MakeStream("Audio", 6),
                       MakeStream("Audio", 7)};
    const ServiceEntry row = BuildNmxServiceEntry(MakeEncoder({}), service, 4);
    EXPECT_EQ(row.PropertyValues[5], "1 / 0x1");
    EXPECT_EQ(row.PropertyValues[10], "3 / 0x3");  // the untyped stream takes no number
    EXPECT_EQ(row.PropertyNames[25], "Stream 5 PID");
    EXPECT_EQ(row.PropertyValues[25], "6 / 0x6");
    // Stream 5 ends with its bit rate at index 26, so a sixth stream would show from 27 on.
    for (int i = 27; i < ServiceEntry::kProperties; ++i)
        EXPECT_TRUE(row.PropertyNames[i].isEmpty() && row.PropertyValues[i].isEmpty()) << i;
    // The Data stream, PID 5, uses up stream number 4 but adds nothing to the summary.
    EXPECT_EQ(row.StreamSummary, "V1 / 0x1-A3 / 0x3-A4 / 0x4-A6 / 0x6");
}

TEST(NmxServiceRows, SummaryExaminesEveryValueIndex) {
    NmxService service = MakeService("{G}", "N", "239.0.0.1", 5000, 1, 100);
    // A value that matches a stream type, ignoring case, puts the value two indexes further on
    // into the summary. The type Audio at index 3 leads to the PID at 5, but the name at 2 leads
    // to "mpeg-x".
    service.Streams = {MakeStream("Audio", 482, "video", "mpeg-x")};
    const ServiceEntry row = BuildNmxServiceEntry(MakeEncoder({}), service, 1);
    // The name "video" sits at index 2; index 4 holds the same stream's MPEG stream type.
    EXPECT_EQ(row.StreamSummary, "Vmpeg-x-A482 / 0x1E2");
}

TEST(NmxServiceRows, DefaultServiceWithoutUsableDpiIsSourceOnly) {
    struct Case {
        const char* Type;
        const char* Mpeg;
        bool SourceOnly;
    };
    // A usable DPI stream needs the type DPI, letter case ignored, and an MPEG stream type that is
    // not empty. The value 134 under another type does not count. A null Type adds no fourth
    // stream.
    const Case cases[] = {{nullptr, "", true},
                          {"DPI", "134", false},
                          {"dPi", "134", false},
                          {"DPI", "", true},
                          {"SCTE", "134", true}};
    for (const Case& c : cases) {
        NmxService service = MakeService("{G}", "N", "239.0.0.1", 5000, 1, 100);
        // Replaces the streams from MakeService, whose own DPI stream would keep SourceOnly false
        // in every case.
        service.Streams = {MakeStream("Video", 100), MakeStream("Audio", 101),
                           MakeStream("Audio", 102)};
        if (c.Type)
            service.Streams.push_back(MakeStream(c.Type, 110, "cue", c.Mpeg));
        NmxConfigTable nmx;
        SetSlot(nmx, 1, {MakeEncoder({service})});
        ServiceTable table;
        BuildNmxServiceTable(nmx, table, 1, 0);
        EXPECT_EQ(RowOf(table, "{G}").SourceOnly, c.SourceOnly)
            << (c.Type ? c.Type : "none") << " " << c.Mpeg;
    }
}

// Unit 2 at home: A, B and C with their own inputs; D of unit 3 has the content of B too.
class NmxComparison : public ::testing::Test {
  protected:
    void SetUp() override {
        table.EnsureRows(101);
        SetSlot(nmx, 2,
                {MakeEncoder({MakeService("{A}", "Alpha", "239.0.0.1", 5000, 1, 100),
                              MakeService("{B}", "Bravo", "239.0.0.2", 5000, 2, 200),
                              MakeService("{C}", "Charlie", "239.0.0.3", 5000, 3, 300)})});
        SetSlot(nmx, 3, {MakeEncoder({MakeService("{D}", "Delta", "239.0.0.2", 5000, 2, 200)})});
        // The home rows must exist before a Refresh, which is compared with them. Home slots are
        // built with 0 as the last argument, current ones with the unit number.
        BuildNmxServiceTable(nmx, table, 2, 0);
        BuildNmxServiceTable(nmx, table, 3, 0);
        // Drops the flags set by creating the rows, so that later counts show only what a refresh
        // has set.
        ClearPending(table);
    }

    // Unit 2's current configuration: its home services with `changes` applied.
    void Refresh(const std::function<void(std::vector<NmxService>&)>& changes = {}) {
        // Each call starts from the home data again, so changes from an earlier Refresh do not
        // carry over. This is how a plain Refresh() brings a switched service home.
        std::vector<NmxService> current = {
            MakeService("{A}", "Alpha", "239.0.0.1", 5000, 1, 100),
            MakeService("{B}", "Bravo", "239.0.0.2", 5000, 2, 200),
            MakeService("{C}", "Charlie", "239.0.0.3", 5000, 3, 300)};
        // Calling an empty std::function would throw.
        if (changes)
            changes(current);
        SetSlot(nmx, NmxConfigTable::CurrentSlot(2), {MakeEncoder(current)});
        BuildNmxServiceTable(nmx, table, NmxConfigTable::CurrentSlot(2), 2);
    }

    // ID, Name and the backup address are left alone, so the service is still found under its own
    // GUID while it shows the other's content.
    static void CarryContentOf(NmxService& service, const NmxService& other) {
        service.PrimarySocketDestIP = other.PrimarySocketDestIP;
        service.PrimarySocketDestPort = other.PrimarySocketDestPort;
        service.ServiceNumber = other.ServiceNumber;
        service.Streams = other.Streams;
    }

    NmxConfigTable nmx;
    ServiceTable table;
};

TEST_F(NmxComparison, UnchangedRefreshSetsNoFlags) {
    Refresh();
    for (const char* guid : {"{A}", "{B}", "{C}"}) {
        EXPECT_EQ(RowOf(table, guid).SwitchState, 0);
        EXPECT_EQ(RowOf(table, guid).OnAirLabel, RowOf(table, guid).Label);
    }
    EXPECT_EQ(table.CountPendingServices(1), 0);
}

TEST_F(NmxComparison, ServiceCarryingAnotherServiceOfTheUnitShowsItsLabel) {
    Refresh([](std::vector<NmxService>& s) { CarryContentOf(s[0], s[1]); });
    EXPECT_EQ(RowOf(table, "{A}").SwitchState, 1);
    // B (unit 2) qualifies, D (unit 3) with the same content does not.
    EXPECT_EQ(RowOf(table, "{A}").OnAirLabel, "Bravo");
    // Only A is flagged; B and C came back with their home content and add nothing.
    EXPECT_EQ(table.CountPendingServices(5), 1);
    EXPECT_TRUE(table.IsPending(table.FindService("{A}"), 64));
}

TEST_F(NmxComparison, LowerTableIndexWinsWhenTwoRowsQualify) {
    // C is re-stored with B's content, so both B and C match a service showing that content.
    NmxService twin = MakeService("{C}", "Charlie", "239.0.0.2", 5000, 2, 200);
    SetSlot(nmx, 2,
            {MakeEncoder({MakeService("{A}", "Alpha", "239.0.0.1", 5000, 1, 100),
                          MakeService("{B}", "Bravo", "239.0.0.2", 5000, 2, 200), twin})});
    BuildNmxServiceTable(nmx, table, 2, 0);
    // The table position decides the winner, so the test means something only if B stands before
    // C.
    ASSERT_LT(table.FindService("{B}"), table.FindService("{C}"));
    Refresh([](std::vector<NmxService>& s) { CarryContentOf(s[0], s[1]); });
    EXPECT_EQ(RowOf(table, "{A}").OnAirLabel, "Bravo");
}

TEST_F(NmxComparison, UnknownContentThenSecondIdenticalRefreshChangesNothing) {
    const auto foreign = [](std::vector<NmxService>& s) {
        s[2].PrimarySocketDestIP = "239.9.9.9";
        s[2].Streams[0].PID = 999;
    };
    Refresh(foreign);
    EXPECT_EQ(RowOf(table, "{C}").SwitchState, 2);
    EXPECT_EQ(RowOf(table, "{C}").OnAirLabel, "Unknown");
    EXPECT_EQ(table.CountPendingServices(1), 1);
    // Cleared so that the next count covers the second refresh alone. It finds the state and label
    // already in place and sets no flag, although C is still away from home.
    ClearPending(table);
    Refresh(foreign);
    EXPECT_EQ(RowOf(table, "{C}").SwitchState, 2);
    EXPECT_EQ(table.CountPendingServices(1), 0);
}

TEST_F(NmxComparison, SwitchedRowReturnsHomeWithItsFlagsSet) {
    Refresh([](std::vector<NmxService>& s) { CarryContentOf(s[1], s[2]); });
    ASSERT_EQ(RowOf(table, "{B}").SwitchState, 1);
    ClearPending(table);
    Refresh();
    EXPECT_EQ(RowOf(table, "{B}").SwitchState, 0);
    EXPECT_EQ(RowOf(table, "{B}").OnAirLabel, "Bravo");
    // Going back from state 1 to 0 is a change like any other, so the row is flagged again.
    EXPECT_EQ(table.CountPendingServices(1), 1);
    // The home row keeps its default addresses.
    EXPECT_EQ(RowOf(table, "{B}").PrimaryIp, "239.0.0.2");
}

TEST_F(NmxComparison, ServiceKnownOnlyFromCurrentDataIsIgnored) {
    const int rowsBefore = table.RowCount();
    Refresh([](std::vector<NmxService>& s) {
        s.push_back(MakeService("{NEW}", "New", "239.0.0.7", 5000, 7, 700));
    });
    EXPECT_LT(table.FindService("{NEW}"), 0);
    EXPECT_EQ(table.RowCount(), rowsBefore);
    EXPECT_EQ(table.CountPendingServices(1), 0);
}

}  // namespace
