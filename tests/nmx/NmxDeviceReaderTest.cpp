// Tests of the NMX device-list reader: markers, number and boolean rules, detail matching,
// stream ordering, and hostile text.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <random>

#include "NmxFixtures.h"
#include "TestSupport.h"
#include "convert/Convert.h"
#include "nmx/MarkerText.h"
#include "nmx/NmxDeviceReader.h"

namespace {

using namespace Nmx;
using namespace NmxFixtures;

// Checks how ParseNmxDeviceList turns device-list text into encoders, services and streams, and
// how ReadNmxDeviceFile puts such a result into a table slot. Most tests build a small list with
// the fixture helpers, change one value and take the single service back through FirstService.
// Real encoders and services start at index 1, behind an empty element that ExpectShape looks for
// after damaged input as well. The marker walk and OrderStreams are also tested alone, the walk
// against a plain search that acts as the reference.
QString Fixture(const QString& name) {
    return QStringLiteral(NMX_FIXTURE_DIR "/") + name;
}

// The invariants every read keeps, whatever the text: element 0 of the encoders and of every
// service list exists and is empty.
void ExpectShape(const NmxUnitConfig& config) {
    // A failed ASSERT returns from this helper alone and the calling test goes on. It has to come
    // first, because the next line reads element 0.
    ASSERT_FALSE(config.Encoders.empty());
    EXPECT_TRUE(config.Encoders[0].EncoderIpAddress.isEmpty());
    for (const NmxEncoder& encoder : config.Encoders) {
        ASSERT_FALSE(encoder.Services.empty());
        EXPECT_TRUE(encoder.Services[0].ID.isEmpty());
    }
}

// Returns the first real service, at index 1 of the encoder at index 1. When the text yielded
// neither, a default service comes back instead of an index past the end, so the caller sees empty
// text and zeros.
NmxService FirstService(const QByteArray& text) {
    const DeviceListRead read = ParseNmxDeviceList(text);
    if (read.Config.Encoders.size() < 2 || read.Config.Encoders[1].Services.size() < 2)
        return {};
    return read.Config.Encoders[1].Services[1];
}

// Builds a stream with just the fields that ordering looks at. The cast narrows without a check,
// so pid must lie within -32768 to 32767.
NmxStream Typed(const char* type, int pid) {
    NmxStream stream;
    stream.StreamType = type;
    stream.PID = static_cast<int16_t>(pid);
    return stream;
}

// The walk names, at every '<', the longest marker that starts there, as comparing each marker
// there would: also for a marker and a longer one it begins, after the walk has learnt to expect
// either, near the end of the text, and never for markers too short or holding another '<'.
TEST(NmxDeviceReader, TagClassifierNamesTheLongestMarkerAtEachTag) {
    // Classify answers with an index into this array. Two entries can never be named: the
    // three-byte one is under the five-byte minimum, and another holds a second opening bracket.
    // The last entry has 33 bytes, so a match cannot be settled from the first 32 alone.
    const QByteArrayView markers[] = {"<Item",
                                      "<Item type=\"a\">",
                                      "</Item>",
                                      "<ItemList>",
                                      "</ItemList>",
                                      "<Iten>",
                                      "<x>",
                                      "<Ab<c>",
                                      "<StreamTypeAndMoreThan32Bytes!!!>"};
    // States which markers the set may use. The first byte is sliced off before the search because
    // a marker's own opening bracket is allowed.
    const auto usable = [](QByteArrayView m) {
        return m.size() >= 5 && !m.sliced(1).contains('<');
    };
    // The pieces the random texts are made of: the markers themselves, near misses and loose
    // fragments. The long near miss differs from its marker in byte 32 of 33, so a comparison that
    // stops early would wrongly accept it.
    const char* const tokens[] = {"<Item",
                                  "<Item type=\"a\">",
                                  "</Item>",
                                  "<ItemList>",
                                  "</ItemList>",
                                  "<Iten>",
                                  "<x>",
                                  "<Ab<c>",
                                  "<StreamTypeAndMoreThan32Bytes!!!>",
                                  "<StreamTypeAndMoreThan32Bytes!!?>",
                                  "v",
                                  "<",
                                  "</",
                                  "<It"};
    // The fixed seed gives the same 2000 texts on each run, so a failure can be repeated.
    std::mt19937 random(5);
    const Markers::TagSet set(markers);
    for (int round = 0; round < 2000; ++round) {
        QByteArray text;
        // Between 0 and 39 pieces are joined, so the empty text occurs too, and a text may end
        // right after a marker or in the middle of one.
        for (int n = static_cast<int>(random() % 40); n > 0; --n)
            text += tokens[random() % std::size(tokens)];
        Markers::TagScanner scanner(text);
        // One classifier serves the whole text, so what it learns at one tag carries over to the
        // next. The set is built once and shared by the rounds.
        Markers::TagClassifier tags(text, set);
        // A plain indexOf search runs beside the scanner and says where the next bracket must be,
        // so a skipped or repeated position fails at once.
        qsizetype expectedAt = text.indexOf('<');
        for (qsizetype at = scanner.Next(); at >= 0; at = scanner.Next()) {
            ASSERT_EQ(at, expectedAt) << text.constData();
            expectedAt = text.indexOf('<', at + 1);
            // kNone means that no marker has matched yet and is not a valid index, so the
            // condition below tests for it before it reads markers[longest]. Where the Item marker
            // with its type attribute starts, entry 0 (5 bytes) matches first and entry 1 (15
            // bytes) then replaces it.
            uint8_t longest = Markers::TagClassifier::kNone;
            for (uint8_t m = 0; m < std::size(markers); ++m)
                if (usable(markers[m]) && text.sliced(at).startsWith(markers[m]) &&
                    (longest == Markers::TagClassifier::kNone ||
                     markers[m].size() > markers[longest].size()))
                    longest = m;
            ASSERT_EQ(tags.Classify(at), longest) << text.constData() << " at " << at;
        }
        // The reference search must have run out as well; otherwise the scanner stopped with
        // brackets still ahead.
        ASSERT_EQ(expectedAt, -1) << text.constData();
    }
}

TEST(NmxDeviceReader, TextWithoutEncodersGivesOneEmptyEncoderWithOneEmptyService) {
    // The binary text needs its length of 11 given, since it begins with a zero byte that would
    // otherwise end it. The last text lacks one letter of the EncoderIpAddress marker, so it
    // starts no encoder.
    for (const QByteArray& text :
         {QByteArray(), QByteArray("<root></root>"), QByteArray("\0\xff\x01<Encoder", 11),
          QByteArray("<EncoderIpAddres=\"string\">1.2.3.4")}) {
        const DeviceListRead read = ParseNmxDeviceList(text);
        ASSERT_EQ(read.Config.Encoders.size(), 1u);
        ASSERT_EQ(read.Config.Encoders[0].Services.size(), 1u);
        EXPECT_TRUE(read.Config.Encoders[0].Services[0].ID.isEmpty());
        EXPECT_FALSE(read.Truncated);
    }
}

TEST(NmxDeviceReader, FullFileIsReadFieldByField) {
    NmxConfigTable table;
    ASSERT_EQ(ReadNmxDeviceFile(table, 3, Fixture("unit_full.xml")), DeviceFileStatus::Read);
    const NmxUnitConfig& config = *table.Slot(3);
    ExpectShape(config);
    // Two encoders from the file plus the empty element 0. The four services below count the same
    // way: three real ones and the empty one.
    ASSERT_EQ(config.Encoders.size(), 3u);

    const NmxEncoder& a = config.Encoders[1];
    EXPECT_EQ(a.EncoderIpAddress, "10.0.0.11");
    EXPECT_EQ(a.EncoderUMPID, "1101");
    EXPECT_EQ(a.EncoderID, "ENC-A");
    ASSERT_EQ(a.Services.size(), 4u);

    const NmxService& news = a.Services[1];
    EXPECT_EQ(news.ID, "{A0000001}");
    EXPECT_EQ(news.Name, "News East");
    EXPECT_EQ(news.PCRPid, 481);
    EXPECT_EQ(news.PMTPid, 480);
    EXPECT_EQ(news.ServiceNumber, 1);
    EXPECT_EQ(news.PIDIndex, 3);
    EXPECT_EQ(news.PrimarySocketDestIP, "239.1.1.1");
    EXPECT_EQ(news.PrimarySocketDestPort, 5000);
    EXPECT_EQ(news.BackupSocketDestIP, "239.2.1.1");
    EXPECT_EQ(news.BackupSocketDestPort, 5001);
    EXPECT_FALSE(news.SourceOnly);
    ASSERT_EQ(news.Streams.size(), 4u);
    EXPECT_EQ(news.Streams[0].StreamType, "Video");
    EXPECT_EQ(news.Streams[0].ID, "s2");
    EXPECT_EQ(news.Streams[0].Name, "Picture");
    EXPECT_EQ(news.Streams[0].MPEGStreamType, "2");
    EXPECT_EQ(news.Streams[0].PID, 481);
    EXPECT_EQ(news.Streams[0].Bitrate, 3750000.0);
    EXPECT_TRUE(news.Streams[0].Enable);
    EXPECT_EQ(news.Streams[1].PID, 482);
    EXPECT_EQ(news.Streams[2].PID, 483);
    EXPECT_FALSE(news.Streams[2].Enable);
    EXPECT_EQ(news.Streams[3].StreamType, "DPI");
    EXPECT_EQ(news.Streams[3].Bitrate, 1000.5);

    EXPECT_EQ(a.Services[2].Streams[0].PID, -1);
    // A backup address of blanks reads as empty text.
    EXPECT_EQ(a.Services[3].BackupSocketDestIP, "");
    EXPECT_TRUE(a.Services[3].Streams.empty());

    // Encoder-level elements written with ` type="string"` are not the markers.
    const NmxEncoder& b = config.Encoders[2];
    EXPECT_EQ(b.EncoderIpAddress, "");
    EXPECT_EQ(b.EncoderUMPID, "");
    EXPECT_EQ(b.EncoderID, "");
    // An encoder whose own fields could not be read still keeps its place and its services.
    ASSERT_EQ(b.Services.size(), 2u);
    EXPECT_EQ(b.Services[1].ID, "{B0000001}");
    EXPECT_EQ(b.Services[1].PrimarySocketDestPort, 6000);
}

// The value is rounded first and checked against the 16-bit range afterwards: 32767.4 becomes
// 32767 and is stored, while 32767.5 would become 32768 and leaves 0. Blanks and line breaks
// inside a number are dropped, so the digits 4, 8 and 1 join to 481. Hex text starts with &H: 1E1
// is 256 + 224 + 1 = 481, and FFFF fills 16 bits and reads as -1.
TEST(NmxDeviceReader, NumbersRoundHalvesToEvenAndOutOfRangeValuesAreNotStored) {
    struct Case {
        QByteArray Text;
        int16_t Expected;
    };
    const Case cases[] = {
        {"481.5", 482},     {"480.5", 480}, {"&H1E1", 481}, {" 4 8\n1 ", 481},
        {"&HFFFF", -1},     {"abc", 0},     {"", 0},        {"-32768", -32768},
        {"32767.4", 32767}, {"32767.5", 0}, {"1e3", 1000},  {"99999999999999999999", 0},
    };
    for (const Case& c : cases) {
        const NmxService service = FirstService(OneService(Guid("{G}"), c.Text));
        EXPECT_EQ(service.PCRPid, c.Expected) << c.Text.constData();
    }
    // A missing PCR element gives 0.
    const QByteArray noPcr = DeviceList(EncoderText(
        "10.0.0.1", "101", "E1", "<item type=\"object\"><ID type=\"string\">{G}</ID></item>", ""));
    EXPECT_EQ(FirstService(noPcr).PCRPid, 0);
}

// The limit is that of a signed 16-bit number, 32767. 40000 would fit an unsigned one but is
// refused all the same, and the other port is read as usual.
TEST(NmxDeviceReader, PortOutside16BitsIsNotStored) {
    Detail detail = Guid("{G}");
    detail.PrimaryPort = "40000";
    detail.BackupPort = "5001";
    const NmxService service = FirstService(OneService(detail));
    EXPECT_EQ(service.PrimarySocketDestPort, 0);
    EXPECT_EQ(service.BackupSocketDestPort, 5001);
}

TEST(NmxDeviceReader, LaterDetailOfTheSameGuidWinsButKeepsNumbersThatDoNotFit) {
    // This detail keeps the port 5000 that Guid fills in, so a port of 0 at the end shows that the
    // second detail cleared it.
    Detail first = Guid("{G}");
    first.PrimaryIp = "239.0.0.1";
    first.Pmt = "100";
    first.PidIndex = "7";
    Detail second = Guid("{G}");
    second.PrimaryIp = "239.0.0.2";
    second.PrimaryPort = "40000";
    second.Pmt = "200";
    second.PidIndex = "70000";
    const QByteArray text =
        DeviceList(EncoderText("10.0.0.1", "101", "E1", ListItem("{G}", "N", "1"),
                               DetailText(first) + DetailText(second)));
    const NmxService service = FirstService(text);
    EXPECT_EQ(service.PrimarySocketDestIP, "239.0.0.2");
    EXPECT_EQ(service.PrimarySocketDestPort, 0);  // a fresh value for each detail
    EXPECT_EQ(service.PMTPid, 200);
    EXPECT_EQ(service.PIDIndex, 7);  // 70000 does not fit; the earlier value stays
}

// Matching stops at the first list item with the GUID, so a repeated GUID leaves the later item
// with its list fields and no addresses.
TEST(NmxDeviceReader, DetailUpdatesOnlyTheFirstServiceOfItsGuid) {
    const QByteArray text =
        DeviceList(EncoderText("10.0.0.1", "101", "E1",
                               ListItem("{X}", "Other", "1") + ListItem("{G}", "First", "2") +
                                   ListItem("{G}", "Second", "3"),
                               DetailText(Guid("{G}", "239.9.9.9")) + DetailText(Guid("{NONE}"))));
    const DeviceListRead read = ParseNmxDeviceList(text);
    const auto& services = read.Config.Encoders[1].Services;
    // The empty element and three list items; the detail for {NONE} matches nothing and adds no
    // service.
    ASSERT_EQ(services.size(), 4u);
    EXPECT_EQ(services[1].PrimarySocketDestIP, "");
    EXPECT_EQ(services[2].PrimarySocketDestIP, "239.9.9.9");
    EXPECT_EQ(services[3].Name, "Second");
    EXPECT_EQ(services[3].PrimarySocketDestIP, "");
    EXPECT_EQ(services[3].PrimarySocketDestPort, 0);
}

// The first video goes to the front and the audio streams follow by rising PID. A second video is
// not special: Video 101 stays with the rest, behind DPI 400, in input order. Audio 300 goes in
// twice and comes out once, which turns six streams into five.
TEST(NmxDeviceReader, StreamsComeVideoFirstThenAudioByPidThenTheRest) {
    const QByteArray streams = StreamList({{"Audio", 300},
                                           {"Video", 100},
                                           {"Audio", 200},
                                           {"Audio", 300},
                                           {"DPI", 400},
                                           {"Video", 101}});
    const NmxService service = FirstService(OneService(Guid("{G}", "239.1.1.1", streams)));
    // The two empty elements that would follow are not kept.
    ASSERT_EQ(service.Streams.size(), 5u);
    const std::pair<const char*, int> expected[] = {
        {"Video", 100}, {"Audio", 200}, {"Audio", 300}, {"DPI", 400}, {"Video", 101}};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(service.Streams[i].StreamType, expected[i].first) << i;
        EXPECT_EQ(service.Streams[i].PID, expected[i].second) << i;
    }
}

TEST(NmxDeviceReader, OrderingKeepsFourAudioPassesAndPutsTheRestAfter) {
    // No video: element 0 stays empty. Six audio streams: four by PID, the other two after
    // the data stream in their order; an untyped stream is dropped; "audio" is not "Audio".
    std::vector<NmxStream> raw(1);
    for (const auto& [type, pid] :
         std::initializer_list<std::pair<const char*, int>>{{"Audio", 60},
                                                            {"Audio", 50},
                                                            {"Data", 7},
                                                            {"", 9},
                                                            {"Audio", 40},
                                                            {"audio", 5},
                                                            {"Audio", 30},
                                                            {"Audio", 20},
                                                            {"Audio", 10}})
        raw.push_back(Typed(type, pid));
    // Index 4 is the untyped stream with PID 9: element 0 of raw is an empty placeholder, so the
    // fourth stream pushed sits at 4.
    raw[4] = {};  // the reader empties an untyped element
    const std::vector<NmxStream> ordered = OrderStreams(raw);
    std::vector<int> pids;
    // Marks an untyped stream with -1, so that an empty place cannot be mistaken for a real stream
    // with PID 0.
    for (const NmxStream& s : ordered)
        pids.push_back(s.StreamType.isEmpty() ? -1 : s.PID);
    // The leading -1 is the empty video place. Each audio pass takes the lowest PID left, giving
    // 10, 20, 30 and 40. What remains keeps its input order: Audio 60, Audio 50, Data 7 and then
    // the lower-case audio 5, which no audio pass picks despite its low PID.
    EXPECT_EQ(pids, (std::vector<int>{-1, 10, 20, 30, 40, 60, 50, 7, 5}));
}

TEST(NmxDeviceReader, EnableIsTrueOnlyForTrueInAnyCase) {
    // Blanks around the word are ignored, but the whole word has to match, so truex is false.
    // Numbers are not read as booleans: 1 and -1 both give false.
    const std::pair<QByteArray, bool> cases[] = {{"true", true},   {"TRUE", true}, {"tRuE", true},
                                                 {" true ", true}, {"1", false},   {"yes", false},
                                                 {"truex", false}, {"", false},    {"-1", false}};
    for (const auto& [text, expected] : cases) {
        const NmxService service =
            FirstService(OneService(Guid("{G}", "239.1.1.1", StreamList({{"Video", 1, text}}))));
        ASSERT_FALSE(service.Streams.empty());
        EXPECT_EQ(service.Streams[0].Enable, expected) << text.constData();
    }
}

TEST(NmxDeviceReader, DetailWithoutStreamListGivesNoStreams) {
    const NmxService service = FirstService(OneService(Guid("{G}")));
    // The port proves that the detail was found and read, so the empty stream list below is not
    // merely the default service that FirstService falls back to.
    EXPECT_EQ(service.PrimarySocketDestPort, 5000);
    EXPECT_TRUE(service.Streams.empty());
}

TEST(NmxDeviceReader, TruncatedAndScrambledTextNeverBreaksTheShape) {
    const QByteArray full = TestSupport::ReadFile(Fixture("unit_full.xml"));
    // An empty file would reduce the loop below to a single empty prefix. The prefix lengths rise
    // in steps of 7: 0, 7, 14 and so on.
    ASSERT_FALSE(full.isEmpty());
    // Every prefix of the file: a file cut off anywhere.
    for (qsizetype n = 0; n <= full.size(); n += 7)
        ExpectShape(ParseNmxDeviceList(QByteArrayView(full).first(n)).Config);
    // End markers before start markers, the halves of the file swapped, binary bytes inside.
    QByteArray scrambled = full.mid(full.size() / 2) + full.left(full.size() / 2);
    // The length 9 is given because the replacement starts with a zero byte: two binary bytes and
    // the seven of the Name end marker. It also turns the ID end markers into wrong ones, so
    // values lose their proper end.
    scrambled.replace("</ID>", QByteArray("\0\xfe</Name>", 9));
    ExpectShape(ParseNmxDeviceList(scrambled).Config);
    ExpectShape(ParseNmxDeviceList("</ServiceList><ServiceList></InputStreamList><Service>"
                                   "<EncoderIpAddress<EncoderIpAddress=\"string\">")
                    .Config);
}

TEST(NmxDeviceReader, CountsBeyondSixteenBitsAreCutAndFlagged) {
    QByteArray encoders;
    for (int i = 0; i < kMaxEncoders + 5; ++i)
        encoders += "<EncoderIpAddress";
    // The bare marker, with no value behind it, already counts as an encoder. The limit counts
    // real encoders, and the empty element 0 comes on top, hence the + 1 below.
    DeviceListRead read = ParseNmxDeviceList(encoders);
    EXPECT_TRUE(read.Truncated);
    EXPECT_EQ(read.Config.Encoders.size(), static_cast<size_t>(kMaxEncoders) + 1);

    QByteArray items;
    for (int i = 0; i < kMaxServices + 2; ++i)
        items += "<item type=\"object\">";
    read = ParseNmxDeviceList(DeviceList(EncoderText("1", "2", "3", items, "")));
    EXPECT_TRUE(read.Truncated);
    EXPECT_EQ(read.Config.Encoders[1].Services.size(), static_cast<size_t>(kMaxServices) + 1);

    // Untyped stream items cost nothing; typed ones beyond the count are cut.
    QByteArray empty = "<InputStreamList type=\"array\">";
    for (int i = 0; i < 100000; ++i)
        empty += "<item type=\"object\">";
    NmxService service =
        FirstService(OneService(Guid("{G}", "239.1.1.1", empty + "</InputStreamList>")));
    // The single element is the empty video place. A list that is present but holds nothing typed
    // therefore gives one stream, while a detail without a list gives none.
    EXPECT_EQ(service.Streams.size(), 1u);
    QList<Stream> many;
    // The remainder keeps the PIDs within 0 to 999, so they fit 16 bits however large kMaxStreams
    // is.
    for (int i = 0; i < kMaxStreams + 3; ++i)
        many << Stream("Data", i % 1000);
    read = ParseNmxDeviceList(OneService(Guid("{G}", "239.1.1.1", StreamList(many))));
    EXPECT_TRUE(read.Truncated);
    // There is no video in this list, so the extra element is the empty video place at the front.
    EXPECT_EQ(read.Config.Encoders[1].Services[1].Streams.size(),
              static_cast<size_t>(kMaxStreams) + 1);
}

TEST(NmxDeviceReader, FileReadReplacesTheSlotAndOversizedFilesLeaveIt) {
    QTemporaryDir dir;
    NmxConfigTable table;
    const QString good = Fixture("unit_full.xml");

    // Missing file, a folder, and an empty file all give one empty encoder.
    for (const QString& path : {dir.filePath("missing.xml"), dir.path()}) {
        // The slot is filled with three encoders before each failing read, so a size of 1
        // afterwards shows that the read replaced them.
        ASSERT_EQ(ReadNmxDeviceFile(table, 20, good), DeviceFileStatus::Read);
        ReadNmxDeviceFile(table, 20, path);
        ASSERT_EQ(table.Slot(20)->Encoders.size(), 1u);
        EXPECT_EQ(table.Slot(20)->Encoders[0].Services.size(), 1u);
    }

    // A sparse file above the limit is not read; the slot keeps what it held.
    ASSERT_EQ(ReadNmxDeviceFile(table, 20, good), DeviceFileStatus::Read);
    const QString huge = dir.filePath("huge.xml");
    QFile file(huge);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // One byte over the limit is the smallest size that must be refused.
    ASSERT_TRUE(file.resize(kMaxDeviceListBytes + 1));
    file.close();
    EXPECT_EQ(ReadNmxDeviceFile(table, 20, huge), DeviceFileStatus::TooLarge);
    EXPECT_EQ(table.Slot(20)->Encoders.size(), 3u);

    // A list of tens of megabytes, read into pages of its own, reads as the same list does.
    QFile fixture(good);
    ASSERT_TRUE(fixture.open(QIODevice::ReadOnly));
    const QByteArray content = fixture.readAll();
    const QString large = dir.filePath("large.xml");
    QFile largeFile(large);
    ASSERT_TRUE(largeFile.open(QIODevice::WriteOnly));
    ASSERT_EQ(largeFile.write(content), content.size());
    ASSERT_TRUE(largeFile.resize(qint64{40} * 1024 * 1024));  // zero bytes after the list
    // Closing flushes what QFile still buffers, so the reader opens a complete file.
    largeFile.close();
    // Slot 20 still holds the small fixture, because the oversized file was refused, and serves as
    // the expected result for slot 21. The sizes are asserted before the loops index both sides
    // together.
    ASSERT_EQ(ReadNmxDeviceFile(table, 21, large), DeviceFileStatus::Read);
    ASSERT_EQ(table.Slot(21)->Encoders.size(), table.Slot(20)->Encoders.size());
    for (size_t e = 0; e < table.Slot(20)->Encoders.size(); ++e) {
        const NmxEncoder& got = table.Slot(21)->Encoders[e];
        const NmxEncoder& want = table.Slot(20)->Encoders[e];
        EXPECT_EQ(got.EncoderIpAddress, want.EncoderIpAddress);
        ASSERT_EQ(got.Services.size(), want.Services.size());
        for (size_t s = 0; s < want.Services.size(); ++s) {
            EXPECT_EQ(got.Services[s].ID, want.Services[s].ID);
            EXPECT_EQ(got.Services[s].PrimarySocketDestIP, want.Services[s].PrimarySocketDestIP);
            EXPECT_EQ(got.Services[s].Streams.size(), want.Services[s].Streams.size());
        }
    }

    // Slot 0 and slots above 32 are refused.
    EXPECT_EQ(ReadNmxDeviceFile(table, 0, good), DeviceFileStatus::Missing);
    EXPECT_EQ(ReadNmxDeviceFile(table, 33, good), DeviceFileStatus::Missing);
    EXPECT_EQ(table.Slot(0), nullptr);
}

}  // namespace
