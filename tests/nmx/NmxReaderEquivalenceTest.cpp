// Randomised check that the indexed device-list reader gives exactly what a plain reading with
// ExtractBetween and substring searches gives, for well-formed, mangled and random texts.
#include <gtest/gtest.h>

#include <QFile>
#include <functional>
#include <random>

#include "TestSupport.h"
#include "convert/Convert.h"
#include "nmx/NmxDeviceReader.h"

namespace {

using namespace Nmx;

// The pieces 1..n of `text` cut at every occurrence of `marker`, each with the marker when
// `withMarker`.
QList<QByteArray> Cut(const QByteArray& text, const QByteArray& marker, bool withMarker) {
    // Text before the first marker is dropped, and without a marker the list is empty. For "aXbXc"
    // cut at "X" the pieces are "b" and "c", or "Xb" and "Xc" with the marker kept.
    QList<QByteArray> pieces;
    qsizetype at = text.indexOf(marker);
    while (at >= 0) {
        // The search goes on behind the whole marker, so two markers side by side give an empty
        // piece when markers are left off. A negative `next` means the last piece, which runs to
        // the end of the text.
        const qsizetype next = text.indexOf(marker, at + marker.size());
        const qsizetype begin = withMarker ? at : at + marker.size();
        pieces << text.mid(begin, (next < 0 ? text.size() : next) - begin);
        at = next;
    }
    return pieces;
}

// Hands everything to Convert::ExtractBetween, so the plain reading treats a missing or unclosed
// marker just as that function does. PlainRead sets `with` for the blocks that it searches again
// for inner fields.
QByteArray X(const char* start, const char* end, const QByteArray& text, bool with = false) {
    return Convert::ExtractBetween(start, end, text, with);
}

// When ToInt16 gives no value the field keeps what it held before, which need not be 0: a service
// described by two details can keep the number of the first. The largest int16_t is 32767, so a
// text such as 40000 is out of range.
void Store(int16_t& field, const QByteArray& text) {
    if (const auto fitted = Convert::ToInt16(Convert::LooseNumber(text)))
        field = *fitted;
}

std::vector<NmxStream> PlainStreams(const QByteArray& list) {
    // Entry 0 is a blank stream, so before the ordering item n of the list sits at index n.
    std::vector<NmxStream> raw(1);
    for (const QByteArray& item : Cut(list, "<item type=\"object\">", false)) {
        NmxStream s;
        s.ID = X("<ID type=\"string\">", "</ID>", item);
        s.Name = X("<Name type=\"string\">", "</Name>", item);
        s.StreamType = X("<StreamType type=\"string\">", "</StreamType>", item);
        s.MPEGStreamType = X("<MPEGStreamType type=\"string\">", "</MPEGStreamType>", item);
        Store(s.PID, X("<PID type=\"number\">", "</PID>", item));
        s.Bitrate = Convert::LooseNumber(X("<Bitrate type=\"number\">", "</Bitrate>", item));
        // Upper-casing first makes the comparison ignore case, so "TrUe" enables the stream. A
        // missing field or another word leaves it disabled.
        s.Enable = Convert::ToUpper(X("<Enable type=\"boolean\">", "</Enable>", item)) == "TRUE";
        // An item without a stream type is not skipped: a blank stream takes its place, without
        // the ID, PID or other values just read, so the number of entries still follows the number
        // of items.
        raw.push_back(s.StreamType.isEmpty() ? NmxStream{} : s);
    }
    // The order is not written out plainly here but taken from OrderStreams, so these tests
    // compare what is read from the items and do not check the ordering rule on its own.
    return OrderStreams(std::move(raw));
}

// The reading rules written out plainly, one search at a time over copies.
NmxUnitConfig PlainRead(const QByteArray& text) {
    NmxUnitConfig config;
    // Index 0 is a blank encoder, and each encoder starts with a blank service, so real entries
    // count from 1. A text without an encoder marker therefore gives one encoder with one service,
    // not an empty configuration.
    config.Encoders.resize(1);
    config.Encoders[0].Services.resize(1);
    for (const QByteArray& piece : Cut(text, "<EncoderIpAddress", true)) {
        // The encoder is added before its piece is looked at, so a marker with nothing behind it
        // still counts as an encoder and keeps the indexes of those after it.
        NmxEncoder& e = config.Encoders.emplace_back();
        e.Services.resize(1);
        // The marker "<EncoderIpAddress" is 17 characters long and stays in the piece, so a size
        // of 17 means the marker alone. In "<EncoderIpAddress<EncoderIpAddress" both pieces are of
        // this kind, and both encoders stay blank.
        if (piece.size() <= 17)
            continue;
        e.EncoderIpAddress = X("<EncoderIpAddress=\"string\">", "</EncoderIpAddress>", piece);
        e.EncoderUMPID = X("<EncoderUMPID=\"string\">", "</EncoderUMPID>", piece);
        e.EncoderID = X("<EncoderID=\"string\">", "</EncoderID>", piece);
        const QByteArray list = X("<ServiceList>", "</ServiceList>", piece);
        if (!list.isEmpty()) {
            for (const QByteArray& item : Cut(list, "<item type=\"object\">", false)) {
                // As with encoders, the service is added first: an empty item leaves a blank
                // service in the list, not a gap in the numbering.
                NmxService& s = e.Services.emplace_back();
                if (item.isEmpty())
                    continue;
                s.ID = X("<ID type=\"string\">", "</ID>", item);
                s.Name = X("<Name type=\"string\">", "</Name>", item);
                Store(s.PCRPid, X("<PCRPid type=\"number\">", "</PCRPid>", item));
            }
        }
        // Details are looked for in the whole piece of the encoder, also before or inside the
        // service list. A detail ends at the next "<Service>" or at the end of the piece;
        // "</Service>" plays no part. "<Services>" is no match, because the marker includes the
        // closing bracket.
        for (const QByteArray& d : Cut(piece, "<Service>", false)) {
            if (d.isEmpty())
                continue;
            const QByteArray guid = X("<ID type=\"string\">", "</ID>", d);
            const QByteArray ip =
                X("<InputIPConfigInfo type=\"object\">", "</InputIPConfigInfo>", d, true);
            // The start marker stops before the closing bracket, so the block is found with or
            // without attributes behind the name.
            const QByteArray input = X("<InputServiceList", "</InputServiceList>", d, true);
            const QByteArray dpi = X("<DPIIndex>", "</DPIIndex>", d, true);
            const QByteArray streams =
                X("<InputStreamList type=\"array\">", "</InputStreamList>", d, true);
            // The ports are read into locals that start at 0 for each detail and are then assigned
            // as a whole. A port that does not fit therefore becomes 0, while PIDIndex,
            // ServiceNumber and PMTPid are stored straight into the service and keep an earlier
            // detail's value.
            int16_t primary = 0;
            int16_t backup = 0;
            // Addresses and ports end at the first "</" of whatever tag, not at their own closing
            // tag, so "5000</P" still gives 5000.
            Store(primary, X("<PrimarySocketDestPort type=\"number\">", "</", ip));
            Store(backup, X("<BackupSocketDestPort type=\"number\">", "</", ip));
            for (NmxService& s : e.Services) {
                // Services without an ID are passed over, among them the blank one at index 0, so
                // a detail that has no ID itself attaches to nothing.
                if (s.ID.isEmpty() || s.ID != guid)
                    continue;
                s.PrimarySocketDestIP = X("<PrimarySocketDestIP type=\"string\">", "</", ip);
                s.BackupSocketDestIP = X("<BackupSocketDestIP type=\"string\">", "</", ip);
                s.PrimarySocketDestPort = primary;
                s.BackupSocketDestPort = backup;
                // Without a stream list the vector is emptied, so streams from an earlier detail
                // of the same service do not survive. With a list, PlainStreams builds the vector
                // anew.
                s.Streams = streams.isEmpty() ? std::vector<NmxStream>{} : PlainStreams(streams);
                Store(s.PIDIndex, X("<PIDIndex type=\"number\">", "</PIDIndex>", dpi));
                Store(s.ServiceNumber,
                      X("<ServiceNumber type=\"number\">", "</ServiceNumber>", input));
                Store(s.PMTPid, X("<PMTPid type=\"number\">", "</PMTPid>", input));
                // Only the first service with a matching ID gets the detail; a second list item
                // with the same ID stays without one. Two details with the same ID both go to that
                // first service, the later over the earlier.
                break;
            }
        }
    }
    return config;
}

// Field by field, so that a difference names what differs and where.
void ExpectSame(const NmxUnitConfig& got, const NmxUnitConfig& want, const QByteArray& text) {
    // At most the first 2000 bytes go into a failure message. A longer text is still compared in
    // full.
    const std::string input = text.left(2000).toStdString();
    // Sizes are asserted before the loops index both sides, since ASSERT_EQ leaves the function at
    // once and so prevents reading past the end of the shorter vector. It leaves only this
    // function, so a caller that wants to stop has to ask for the failure itself.
    ASSERT_EQ(got.Encoders.size(), want.Encoders.size()) << input;
    for (size_t e = 0; e < want.Encoders.size(); ++e) {
        const NmxEncoder& g = got.Encoders[e];
        const NmxEncoder& w = want.Encoders[e];
        ASSERT_EQ(g.EncoderIpAddress, w.EncoderIpAddress) << input;
        ASSERT_EQ(g.EncoderUMPID, w.EncoderUMPID) << input;
        ASSERT_EQ(g.EncoderID, w.EncoderID) << input;
        ASSERT_EQ(g.Services.size(), w.Services.size()) << "encoder " << e << "\n" << input;
        for (size_t s = 0; s < w.Services.size(); ++s) {
            const NmxService& gs = g.Services[s];
            const NmxService& ws = w.Services[s];
            // A lambda, because the streamed message is evaluated only when an assertion fails;
            // the string would otherwise be built for every service of every text.
            const auto where = [&] { return "service " + std::to_string(s) + "\n" + input; };
            ASSERT_EQ(gs.ID, ws.ID) << where();
            ASSERT_EQ(gs.Name, ws.Name) << where();
            ASSERT_EQ(gs.ServiceNumber, ws.ServiceNumber) << where();
            ASSERT_EQ(gs.PCRPid, ws.PCRPid) << where();
            ASSERT_EQ(gs.PMTPid, ws.PMTPid) << where();
            ASSERT_EQ(gs.PIDIndex, ws.PIDIndex) << where();
            ASSERT_EQ(gs.PrimarySocketDestIP, ws.PrimarySocketDestIP) << where();
            ASSERT_EQ(gs.PrimarySocketDestPort, ws.PrimarySocketDestPort) << where();
            ASSERT_EQ(gs.BackupSocketDestIP, ws.BackupSocketDestIP) << where();
            ASSERT_EQ(gs.BackupSocketDestPort, ws.BackupSocketDestPort) << where();
            ASSERT_EQ(gs.SourceOnly, ws.SourceOnly) << where();
            ASSERT_EQ(gs.Streams.size(), ws.Streams.size()) << where();
            for (size_t k = 0; k < ws.Streams.size(); ++k) {
                const NmxStream& a = gs.Streams[k];
                const NmxStream& b = ws.Streams[k];
                ASSERT_EQ(a.ID, b.ID) << where();
                ASSERT_EQ(a.Name, b.Name) << where();
                ASSERT_EQ(a.StreamType, b.StreamType) << where();
                ASSERT_EQ(a.MPEGStreamType, b.MPEGStreamType) << where();
                ASSERT_EQ(a.PID, b.PID) << where();
                ASSERT_EQ(a.Bitrate, b.Bitrate) << where();
                ASSERT_EQ(a.Enable, b.Enable) << where();
            }
        }
    }
}

// Texts built from the markers the reader knows, near-misses of them, values and stray bytes,
// so that markers nest, repeat, run into each other and stop short.
const char* const kTokens[] = {"<EncoderIpAddress",
                               "<EncoderIpAddress=\"string\">",
                               "</EncoderIpAddress>",
                               "<EncoderUMPID=\"string\">",
                               "</EncoderUMPID>",
                               "<EncoderID=\"string\">",
                               "</EncoderID>",
                               "<EncoderID type=\"string\">",
                               "<ServiceList>",
                               "</ServiceList>",
                               "<item type=\"object\">",
                               "<item type=\"object\"",
                               "<ID type=\"string\">",
                               "</ID>",
                               "<Name type=\"string\">",
                               "</Name>",
                               "<PCRPid type=\"number\">",
                               "</PCRPid>",
                               "<Service>",
                               "<Services>",
                               "</Service>",
                               "<InputIPConfigInfo type=\"object\">",
                               "</InputIPConfigInfo>",
                               "<PrimarySocketDestIP type=\"string\">",
                               "<PrimarySocketDestPort type=\"number\">",
                               "<BackupSocketDestIP type=\"string\">",
                               "<BackupSocketDestPort type=\"number\">",
                               "</",
                               "<InputServiceList",
                               "<InputServiceList type=\"array\">",
                               "</InputServiceList>",
                               "<PMTPid type=\"number\">",
                               "</PMTPid>",
                               "<ServiceNumber type=\"number\">",
                               "</ServiceNumber>",
                               "<DPIIndex>",
                               "</DPIIndex>",
                               "<PIDIndex type=\"number\">",
                               "</PIDIndex>",
                               "<InputStreamList type=\"array\">",
                               "</InputStreamList>",
                               "<StreamType type=\"string\">",
                               "</StreamType>",
                               "<MPEGStreamType type=\"string\">",
                               "</MPEGStreamType>",
                               "<PID type=\"number\">",
                               "</PID>",
                               "<Bitrate type=\"number\">",
                               "</Bitrate>",
                               "<Enable type=\"boolean\">",
                               "</Enable>",
                               "<",
                               "</P",
                               "<P",
                               "<I",
                               " ",
                               "  ",
                               "\n",
                               "\t",
                               "Video",
                               "Audio",
                               "DPI",
                               "true",
                               "TrUe",
                               "1",
                               "12",
                               " 481.5 ",
                               "480.5",
                               "40000",
                               "&H1F",
                               "-7",
                               "{g1}",
                               "{g2}",
                               "10.0.0.1",
                               "239.1.1.1",
                               "x",
                               "\xfe",
                               "\0"};

// Draws 0 to 160 tokens, each equally likely, so the empty text is among the inputs. Both
// distributions include their upper bound, hence the -1 on the token index.
QByteArray RandomText(std::mt19937& random) {
    constexpr int kMaxTokens = 160;
    std::uniform_int_distribution<int> length(0, kMaxTokens);
    std::uniform_int_distribution<size_t> pick(0, std::size(kTokens) - 1);
    QByteArray text;
    const int n = length(random);
    for (int i = 0; i < n; ++i) {
        const char* token = kTokens[pick(random)];
        // The last token begins with a null byte, which as a C string has length 0 and would add
        // nothing. It is therefore built as an array of one null byte.
        text += token[0] == '\0' ? QByteArray(1, '\0') : QByteArray(token);
    }
    return text;
}

// A real list with pieces cut out, doubled and moved, so that its markers stop short or repeat.
QByteArray Mangled(const QByteArray& full, std::mt19937& random) {
    QByteArray text = full;
    std::uniform_int_distribution<int> edits(1, 6);
    // The size is checked before each edit because a position is drawn from 0 to size - 1, and
    // that range does not exist for an empty text.
    for (int e = edits(random); e > 0 && !text.isEmpty(); --e) {
        std::uniform_int_distribution<qsizetype> at(0, text.size() - 1);
        std::uniform_int_distribution<qsizetype> span(1, 40);
        const qsizetype from = at(random);
        // The span is cut at the end of the text: with 100 bytes, a start of 90 and a drawn span
        // of 40, n is 10.
        const qsizetype n = std::min(span(random), text.size() - from);
        switch (random() % 3) {
            case 0:
                text.remove(from, n);
                break;
            case 1:
                // `mid` makes a copy before the insert moves anything, so the doubled piece is
                // intact even when it lands inside itself.
                text.insert(at(random), text.mid(from, n));
                break;
            default:
                // Everything from `from` on is lost, so a cut at 0 empties the text and ends the
                // loop.
                text.truncate(from);
                break;
        }
    }
    return text;
}

// Whole fields with values and the markers that open and close pieces, mostly in the order a
// list has them but now and then moved, doubled or left out: pieces then nest and end in every
// order (a service list after its details, a stream list that never ends, a detail inside a list).
QByteArray StructuredText(std::mt19937& random) {
    static const char* const kGuids[] = {"{g1}", "{g2}", "{g3}", ""};
    // With so few IDs to draw from, list items and details often match and often repeat, which
    // exercises the rules about the first matching service and the last detail.
    const auto guid = [&] { return QByteArray(kGuids[random() % std::size(kGuids)]); };
    const auto field = [&](const char* name, const QByteArray& value) {
        return "<" + QByteArray(name) + " type=\"string\">" + value + "</" + QByteArray(name) + ">";
    };
    // Values run from 0 to `below` - 1. The bounds 70000 and 40000 used below reach past 32767, so
    // some numbers do not fit their field, while the bound 8 for PID makes streams share a PID.
    const auto number = [&](const char* name, int below) {
        return "<" + QByteArray(name) + " type=\"number\">" +
               QByteArray::number(int(random() % below)) + "</" + QByteArray(name) + ">";
    };
    // kLayout names these entries by position, so a new piece belongs at the end; one put in the
    // middle would shift the meaning of all later numbers. Openers and closers are separate
    // entries so that either can go missing alone. The lambdas hold references to `random` and the
    // helpers above, which is sound because the vector does not outlive this call.
    const std::vector<std::function<QByteArray()>> pieces = {
        [&] { return QByteArray("<EncoderIpAddress=\"string\"> 10.0.0.1 </EncoderIpAddress>"); },
        [&] { return QByteArray("<EncoderIpAddress"); },
        [&] { return QByteArray("<EncoderUMPID=\"string\">7</EncoderUMPID>"); },
        [&] { return QByteArray("<EncoderID=\"string\">E</EncoderID>"); },
        [&] { return QByteArray("<ServiceList>"); },
        [&] { return QByteArray("</ServiceList>"); },
        [&] { return QByteArray("<item type=\"object\">"); },
        [&] { return QByteArray("</item>"); },
        [&] { return field("ID", guid()); },
        [&] { return field("Name", "n" + QByteArray::number(int(random() % 9))); },
        [&] { return number("PCRPid", 70000); },
        [&] { return QByteArray("<Service>"); },
        [&] { return QByteArray("</Service>"); },
        [&] {
            // This opens the block and leaves its closing marker to the next entry. There is no
            // backup port in it, so that field is compared in its missing form too.
            return QByteArray(
                "<InputIPConfigInfo type=\"object\"><PrimarySocketDestIP "
                "type=\"string\">239.1.1.1</PrimarySocketDestIP><PrimarySocketDestPort "
                "type=\"number\">5000</PrimarySocketDestPort><BackupSocketDestIP "
                "type=\"string\">239.1.1.1</BackupSocketDestIP>");
        },
        [&] { return QByteArray("</InputIPConfigInfo>"); },
        [&] { return QByteArray("<InputServiceList type=\"array\">"); },
        [&] { return QByteArray("</InputServiceList>"); },
        [&] { return number("PMTPid", 40000); },
        [&] { return QByteArray("<ServiceNumber type=\"number\">12</ServiceNumber>"); },
        [&] { return QByteArray("<DPIIndex>"); },
        [&] { return QByteArray("</DPIIndex>"); },
        [&] { return QByteArray("<PIDIndex type=\"number\">3</PIDIndex>"); },
        [&] { return QByteArray("<InputStreamList type=\"array\">"); },
        [&] { return QByteArray("</InputStreamList>"); },
        [&] { return field("StreamType", random() % 2 ? "Audio" : "Video"); },
        [&] { return field("MPEGStreamType", "3"); },
        [&] { return number("PID", 8); },
        [&] { return QByteArray("<Bitrate type=\"number\">1000</Bitrate>"); },
        [&] { return QByteArray("<Enable type=\"boolean\">true</Enable>"); },
    };
    // The order of a list: encoder fields, list items, then details with their blocks.
    static const int kLayout[] = {0,  2,  3,  4,  6,  8,  9,  10, 7,  6,  8,  9, 10, 7,  5,  11, 8,
                                  13, 14, 15, 17, 18, 16, 19, 21, 20, 22, 6,  8, 9,  24, 25, 26, 27,
                                  28, 7,  6,  24, 26, 7,  23, 12, 11, 8,  22, 6, 24, 26, 23, 12};
    QByteArray text;
    // One to three passes over the layout, each normally giving one encoder, so texts with several
    // encoders come up as well.
    const int rounds = 1 + static_cast<int>(random() % 3);
    for (int r = 0; r < rounds; ++r) {
        for (const int k : kLayout) {
            // Of twelve equally likely results three disturb the layout, so on average nine pieces
            // in twelve stay in place and most of the structure survives.
            switch (random() % 12) {
                case 0:  // left out
                    break;
                case 1:  // doubled
                    // The piece is made twice, not copied, so the two may carry different random
                    // values, such as two different IDs in a row.
                    text += pieces[k]() + pieces[k]();
                    break;
                case 2:  // something else in its place
                    // The draw is over all pieces, and it is the only way to entry 1, the bare
                    // encoder marker, which kLayout does not contain.
                    text += pieces[random() % pieces.size()]();
                    break;
                default:
                    text += pieces[k]();
                    break;
            }
        }
    }
    return text;
}

// `cases` texts from `make`, each read by the reader and by the plain rules; stops at the first
// that differs.
template <typename Make>
void ExpectSameOnTexts(int cases, Make make) {
    for (int i = 0; i < cases; ++i) {
        const QByteArray text = make();
        ExpectSame(ParseNmxDeviceList(text).Config, PlainRead(text), text);
        // The assertions in ExpectSame end only that function, so without this check the loop
        // would go on and report further cases after the first difference.
        if (::testing::Test::HasFatalFailure())
            return;
    }
}

TEST(NmxReaderEquivalence, StructuredRandomListsReadAsThePlainRulesReadThem) {
    // The seed is fixed and the generator lives outside the loop, so a failing case comes back on
    // the next run, but only when the cases before it are drawn too.
    std::mt19937 random(42);
    ExpectSameOnTexts(4000, [&] { return StructuredText(random); });
}

TEST(NmxReaderEquivalence, RandomTextsReadAsThePlainRulesReadThem) {
    std::mt19937 random(20261222);
    ExpectSameOnTexts(3000, [&] { return RandomText(random); });
}

TEST(NmxReaderEquivalence, MangledRealListsReadAsThePlainRulesReadThem) {
    const QByteArray full = TestSupport::ReadFile(QStringLiteral(NMX_FIXTURE_DIR "/unit_full.xml"));
    // Without this check a missing fixture would pass unnoticed: both readings of an empty text
    // agree, and Mangled returns an empty text unchanged.
    ASSERT_FALSE(full.isEmpty());
    // The untouched list is compared before the damaged ones, so a failure here points at ordinary
    // reading and not at the handling of broken markers.
    ExpectSame(ParseNmxDeviceList(full).Config, PlainRead(full), full);
    std::mt19937 random(7);
    // Each case starts again from `full`, since Mangled edits its own copy; damage does not add up
    // from case to case.
    ExpectSameOnTexts(1500, [&] { return Mangled(full, random); });
}

}  // namespace
