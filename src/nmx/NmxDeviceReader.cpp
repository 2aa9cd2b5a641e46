// The NMX device-list reader. One pass over the file finds every marker; each cut is then a
// look-up in those positions that stays inside its piece, so the read is linear in the file.
#include "nmx/NmxDeviceReader.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <algorithm>
#include <array>
#include <limits>
#include <optional>

#include "convert/Convert.h"
#include "nmx/MarkerText.h"

namespace Nmx {

namespace {

constexpr QByteArrayView kEncoderStart = "<EncoderIpAddress";
constexpr QByteArrayView kEncoderIp = "<EncoderIpAddress=\"string\">";
constexpr QByteArrayView kEncoderIpEnd = "</EncoderIpAddress>";
constexpr QByteArrayView kEncoderUmpid = "<EncoderUMPID=\"string\">";
constexpr QByteArrayView kEncoderUmpidEnd = "</EncoderUMPID>";
constexpr QByteArrayView kEncoderId = "<EncoderID=\"string\">";
constexpr QByteArrayView kEncoderIdEnd = "</EncoderID>";
constexpr QByteArrayView kServiceList = "<ServiceList>";
constexpr QByteArrayView kServiceListEnd = "</ServiceList>";
constexpr QByteArrayView kItem = "<item type=\"object\">";
constexpr QByteArrayView kId = "<ID type=\"string\">";
constexpr QByteArrayView kIdEnd = "</ID>";
constexpr QByteArrayView kName = "<Name type=\"string\">";
constexpr QByteArrayView kNameEnd = "</Name>";
constexpr QByteArrayView kPcrPid = "<PCRPid type=\"number\">";
constexpr QByteArrayView kPcrPidEnd = "</PCRPid>";
constexpr QByteArrayView kServiceDetail = "<Service>";
constexpr QByteArrayView kInputIp = "<InputIPConfigInfo type=\"object\">";
constexpr QByteArrayView kInputIpEnd = "</InputIPConfigInfo>";
constexpr QByteArrayView kPrimaryIp = "<PrimarySocketDestIP type=\"string\">";
constexpr QByteArrayView kPrimaryPort = "<PrimarySocketDestPort type=\"number\">";
constexpr QByteArrayView kBackupIp = "<BackupSocketDestIP type=\"string\">";
constexpr QByteArrayView kBackupPort = "<BackupSocketDestPort type=\"number\">";
constexpr QByteArrayView kAnyEnd = "</";
constexpr QByteArrayView kInputService = "<InputServiceList";
constexpr QByteArrayView kInputServiceEnd = "</InputServiceList>";
constexpr QByteArrayView kPmtPid = "<PMTPid type=\"number\">";
constexpr QByteArrayView kPmtPidEnd = "</PMTPid>";
constexpr QByteArrayView kServiceNumber = "<ServiceNumber type=\"number\">";
constexpr QByteArrayView kServiceNumberEnd = "</ServiceNumber>";
constexpr QByteArrayView kDpiIndex = "<DPIIndex>";
constexpr QByteArrayView kDpiIndexEnd = "</DPIIndex>";
constexpr QByteArrayView kPidIndex = "<PIDIndex type=\"number\">";
constexpr QByteArrayView kPidIndexEnd = "</PIDIndex>";
constexpr QByteArrayView kStreamList = "<InputStreamList type=\"array\">";
constexpr QByteArrayView kStreamListEnd = "</InputStreamList>";
constexpr QByteArrayView kStreamType = "<StreamType type=\"string\">";
constexpr QByteArrayView kStreamTypeEnd = "</StreamType>";
constexpr QByteArrayView kMpegStreamType = "<MPEGStreamType type=\"string\">";
constexpr QByteArrayView kMpegStreamTypeEnd = "</MPEGStreamType>";
constexpr QByteArrayView kPid = "<PID type=\"number\">";
constexpr QByteArrayView kPidEnd = "</PID>";
constexpr QByteArrayView kBitrate = "<Bitrate type=\"number\">";
constexpr QByteArrayView kBitrateEnd = "</Bitrate>";
constexpr QByteArrayView kEnable = "<Enable type=\"boolean\">";
constexpr QByteArrayView kEnableEnd = "</Enable>";
constexpr QByteArrayView kVideo = "Video";
constexpr QByteArrayView kAudio = "Audio";

// The markers of the index, by kind. The input-address fields end at any "</", so they are cut
// from their small block with plain searches instead.
enum Kind : size_t {
    kEncoderStartK,
    kEncoderIpK,
    kEncoderIpEndK,
    kEncoderUmpidK,
    kEncoderUmpidEndK,
    kEncoderIdK,
    kEncoderIdEndK,
    kServiceListK,
    kServiceListEndK,
    kItemK,
    kIdK,
    kIdEndK,
    kNameK,
    kNameEndK,
    kPcrPidK,
    kPcrPidEndK,
    kServiceDetailK,
    kInputIpK,
    kInputIpEndK,
    kInputServiceK,
    kInputServiceEndK,
    kPmtPidK,
    kPmtPidEndK,
    kServiceNumberK,
    kServiceNumberEndK,
    kDpiIndexK,
    kDpiIndexEndK,
    kPidIndexK,
    kPidIndexEndK,
    kStreamListK,
    kStreamListEndK,
    kStreamTypeK,
    kStreamTypeEndK,
    kMpegStreamTypeK,
    kMpegStreamTypeEndK,
    kPidK,
    kPidEndK,
    kBitrateK,
    kBitrateEndK,
    kEnableK,
    kEnableEndK,
    kKinds
};
constexpr std::array<QByteArrayView, kKinds> kMarkers = {kEncoderStart,
                                                         kEncoderIp,
                                                         kEncoderIpEnd,
                                                         kEncoderUmpid,
                                                         kEncoderUmpidEnd,
                                                         kEncoderId,
                                                         kEncoderIdEnd,
                                                         kServiceList,
                                                         kServiceListEnd,
                                                         kItem,
                                                         kId,
                                                         kIdEnd,
                                                         kName,
                                                         kNameEnd,
                                                         kPcrPid,
                                                         kPcrPidEnd,
                                                         kServiceDetail,
                                                         kInputIp,
                                                         kInputIpEnd,
                                                         kInputService,
                                                         kInputServiceEnd,
                                                         kPmtPid,
                                                         kPmtPidEnd,
                                                         kServiceNumber,
                                                         kServiceNumberEnd,
                                                         kDpiIndex,
                                                         kDpiIndexEnd,
                                                         kPidIndex,
                                                         kPidIndexEnd,
                                                         kStreamList,
                                                         kStreamListEnd,
                                                         kStreamType,
                                                         kStreamTypeEnd,
                                                         kMpegStreamType,
                                                         kMpegStreamTypeEnd,
                                                         kPid,
                                                         kPidEnd,
                                                         kBitrate,
                                                         kBitrateEnd,
                                                         kEnable,
                                                         kEnableEnd};

// The closing markers of single fields, searched for from their start marker; the closing
// markers of blocks lie far from their start and are listed.
constexpr uint64_t Bit(Kind kind) {
    return uint64_t{1} << kind;
}
constexpr uint64_t kSought = Bit(kEncoderIpEndK) | Bit(kEncoderUmpidEndK) | Bit(kEncoderIdEndK) |
                             Bit(kIdEndK) | Bit(kNameEndK) | Bit(kPcrPidEndK) | Bit(kPmtPidEndK) |
                             Bit(kServiceNumberEndK) | Bit(kPidIndexEndK) | Bit(kStreamTypeEndK) |
                             Bit(kMpegStreamTypeEndK) | Bit(kPidEndK) | Bit(kBitrateEndK) |
                             Bit(kEnableEndK);
static_assert(kKinds <= 64, "every kind has its bit");

// Whether the text is "TRUE" in any letter case. Only 't' and 'T' give 't' when bit 5 is set, and
// so on for each letter, so this is the upper-case comparison without a copy.
bool IsTrue(QByteArrayView text) {
    constexpr char kLowerBit = 0x20;
    return text.size() == 4 && (text[0] | kLowerBit) == 't' && (text[1] | kLowerBit) == 'r' &&
           (text[2] | kLowerBit) == 'u' && (text[3] | kLowerBit) == 'e';
}

using Markers::MarkerIndex;
using Markers::Span;

// Nearly every number of a list is a few plain digits, read here directly; any other text takes
// the full rule, which gives the same value for plain digits.
std::optional<int> PlainDigits(QByteArrayView text) {
    constexpr qsizetype kPlainDigits = 9;  // below 2^31, so the sum cannot overflow
    if (text.isEmpty() || text.size() > kPlainDigits)
        return std::nullopt;
    int value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

double ReadNumber(QByteArrayView text) {
    if (const auto plain = PlainDigits(text))
        return *plain;
    return Convert::LooseNumber(text);
}

// A 16-bit field takes the rounded value only when it fits; otherwise it keeps what it held.
void StoreInt16(int16_t& field, double value) {
    if (const auto fitted = Convert::ToInt16(value))
        field = *fitted;
}

// StoreInt16 of the number in `text`; plain digits need no rounding.
void StoreNumber(int16_t& field, QByteArrayView text) {
    if (const auto plain = PlainDigits(text)) {
        if (*plain <= std::numeric_limits<int16_t>::max())
            field = static_cast<int16_t>(*plain);
        return;
    }
    StoreInt16(field, Convert::LooseNumber(text));
}

// Short texts that repeat through a list (stream types, names and MPEG types) share one copy,
// which spares an allocation for each; unlike texts beyond the first few are copied as usual.
class Repeats {
  public:
    QByteArray Get(QByteArrayView text) {
        if (text.isEmpty() || text.size() > kMaxSharedBytes)
            return text.toByteArray();
        for (const QByteArray& known : known_)
            if (known == text)
                return known;
        QByteArray copy = text.toByteArray();
        if (known_.size() < kSharedTexts)
            known_.push_back(copy);
        return copy;
    }

  private:
    static constexpr qsizetype kMaxSharedBytes = 32;
    static constexpr size_t kSharedTexts = 8;
    std::vector<QByteArray> known_;
};

bool IsEmpty(const NmxStream& stream) {
    return stream.StreamType.isEmpty();
}

// OrderStreams() into `ordered`, leaving `raw` emptied element by element but keeping its
// array, so that a reader can reuse it.
void OrderStreamsInto(std::vector<NmxStream>& raw, std::vector<NmxStream>& ordered) {
    ordered.assign(raw.size(), NmxStream{});
    if (raw.empty())
        return;
    size_t last = 0;
    const auto moveTo = [&](size_t from, size_t to) {
        ordered[to] = std::move(raw[from]);
        raw[from] = NmxStream{};
    };

    for (size_t i = 0; i < raw.size(); ++i) {
        if (QByteArrayView(raw[i].StreamType) == kVideo) {
            moveTo(i, 0);
            break;
        }
    }

    constexpr int kAudioPasses = 4;
    for (int pass = 0; pass < kAudioPasses; ++pass) {
        std::optional<size_t> minimum;
        for (size_t i = 0; i < raw.size(); ++i) {
            if (QByteArrayView(raw[i].StreamType) != kAudio)
                continue;
            if (!minimum || raw[i].PID < raw[*minimum].PID)
                minimum = i;
            else if (raw[i].PID == raw[*minimum].PID)
                raw[i] = NmxStream{};  // a repeated PID is dropped
        }
        if (!minimum)
            break;
        moveTo(*minimum, ++last);
    }

    // Every element moved so far left an element behind, so `last` stays inside the array.
    for (size_t i = 0; i < raw.size(); ++i)
        if (!IsEmpty(raw[i]))
            moveTo(i, ++last);
    // The empty elements after the last one filled carry nothing; element 0 stays, empty or not.
    ordered.resize(last + 1);
}

// One read: the text, the positions of its markers, and the cutting rules over pieces of it.
class Reader {
  public:
    explicit Reader(QByteArrayView text) : text_(text), index_(text, kMarkers, kSought) {}

    DeviceListRead Read();

  private:
    QByteArrayView View(Span span) const { return text_.sliced(span.Begin, span.End - span.Begin); }
    Span Inner(Kind start, Kind end, Span block) {
        return Markers::Between(index_, block, start, end, false);
    }
    Span Block(Kind start, Kind end, Span block) {
        return Markers::Between(index_, block, start, end, true);
    }
    QByteArray Field(Kind start, Kind end, Span block) {
        return View(Inner(start, end, block)).toByteArray();
    }
    // Numbers are converted straight from the text, without a copy.
    double Number(Kind start, Kind end, Span block) {
        return ReadNumber(View(Inner(start, end, block)));
    }
    void Store(int16_t& field, Kind start, Kind end, Span block) {
        StoreNumber(field, View(Inner(start, end, block)));
    }

    // Calls piece(span) for the pieces 1..n of `block` cut at every occurrence of `marker`;
    // piece k runs from occurrence k (with the marker when `withMarker`) up to occurrence k + 1.
    // Piece 0, before the first occurrence, is never needed. Stops after `limit` pieces and
    // sets `truncated` when more followed.
    template <typename Piece>
    void CutAt(Span block, Kind marker, bool withMarker, int limit, Piece piece) {
        const qsizetype size = index_.Size(marker);
        qsizetype at = index_.Find(marker, block.Begin, block.End);
        int count = 0;
        while (at >= 0) {
            if (count == limit) {
                truncated_ = true;
                break;
            }
            const qsizetype next = index_.Find(marker, at + size, block.End);
            ++count;
            piece(Span{withMarker ? at : at + size, next < 0 ? block.End : next});
            at = next;
        }
    }

    NmxStream ReadStream(Span item);
    std::vector<NmxStream> ReadStreamList(Span list);
    void ReadServiceDetail(Span detail, NmxEncoder& encoder,
                           const QHash<QByteArray, size_t>& byGuid);
    void ReadEncoder(Span text, NmxEncoder& encoder);

    QByteArrayView text_;
    MarkerIndex index_;
    bool truncated_ = false;
    Repeats streamTypes_;
    Repeats streamNames_;
    Repeats mpegTypes_;
    std::vector<NmxStream> rawStreams_;
};

NmxStream Reader::ReadStream(Span item) {
    NmxStream stream;
    stream.StreamType = streamTypes_.Get(View(Inner(kStreamTypeK, kStreamTypeEndK, item)));
    // An untyped stream is dropped, so nothing else of it is read.
    if (stream.StreamType.isEmpty())
        return {};
    stream.ID = Field(kIdK, kIdEndK, item);
    stream.Name = streamNames_.Get(View(Inner(kNameK, kNameEndK, item)));
    stream.MPEGStreamType =
        mpegTypes_.Get(View(Inner(kMpegStreamTypeK, kMpegStreamTypeEndK, item)));
    Store(stream.PID, kPidK, kPidEndK, item);
    stream.Bitrate = Number(kBitrateK, kBitrateEndK, item);
    const QByteArrayView enable = View(Inner(kEnableK, kEnableEndK, item));
    stream.Enable = IsTrue(enable);
    return stream;
}

std::vector<NmxStream> Reader::ReadStreamList(Span list) {
    // Untyped items are never moved by the ordering, so they are not kept: a list of empty
    // items then costs no memory. The raw list is one array reused for every service.
    rawStreams_.clear();
    rawStreams_.emplace_back();
    CutAt(list, kItemK, false, kMaxStreams, [&](Span item) {
        NmxStream stream = ReadStream(item);
        if (!IsEmpty(stream))
            rawStreams_.push_back(std::move(stream));
    });
    std::vector<NmxStream> ordered;
    OrderStreamsInto(rawStreams_, ordered);
    return ordered;
}

// The encoder's services with a GUID, by GUID, each to its first index: a detail updates the
// first service of the list that carries its GUID.
QHash<QByteArray, size_t> FirstServiceByGuid(const std::vector<NmxService>& services) {
    QHash<QByteArray, size_t> index;
    index.reserve(static_cast<qsizetype>(services.size()));
    for (size_t i = 0; i < services.size(); ++i)
        if (!services[i].ID.isEmpty() && !index.contains(services[i].ID))
            index.insert(services[i].ID, i);
    return index;
}

QByteArray AddressField(QByteArrayView start, QByteArrayView addresses) {
    return Markers::Between(start, kAnyEnd, addresses, false).toByteArray();
}

void StoreAddressNumber(int16_t& field, QByteArrayView start, QByteArrayView addresses) {
    StoreNumber(field, Markers::Between(start, kAnyEnd, addresses, false));
}

void Reader::ReadServiceDetail(Span detail, NmxEncoder& encoder,
                               const QHash<QByteArray, size_t>& byGuid) {
    const QByteArray guid = Field(kIdK, kIdEndK, detail);
    const auto found = byGuid.constFind(guid);
    // A detail that names no service of the list is discarded, so nothing else of it is read.
    if (guid.isEmpty() || found == byGuid.constEnd())
        return;
    NmxService& service = encoder.Services[found.value()];

    const QByteArrayView addresses = View(Block(kInputIpK, kInputIpEndK, detail));
    service.PrimarySocketDestIP = AddressField(kPrimaryIp, addresses);
    const QByteArrayView backupIp = Markers::Between(kBackupIp, kAnyEnd, addresses, false);
    // The backup input mostly names the primary's group: then the two share one copy.
    service.BackupSocketDestIP = !backupIp.isEmpty() && service.PrimarySocketDestIP == backupIp
                                     ? service.PrimarySocketDestIP
                                     : backupIp.toByteArray();
    // The ports are read into fresh values for each detail, so one that does not fit is 0.
    int16_t primaryPort = 0;
    int16_t backupPort = 0;
    StoreAddressNumber(primaryPort, kPrimaryPort, addresses);
    StoreAddressNumber(backupPort, kBackupPort, addresses);
    service.PrimarySocketDestPort = primaryPort;
    service.BackupSocketDestPort = backupPort;

    const Span inputService = Block(kInputServiceK, kInputServiceEndK, detail);
    const Span dpi = Block(kDpiIndexK, kDpiIndexEndK, detail);
    const Span streamList = Block(kStreamListK, kStreamListEndK, detail);
    service.Streams = streamList.IsEmpty() ? std::vector<NmxStream>{} : ReadStreamList(streamList);
    // These three are converted as they are stored: a value that does not fit leaves what an
    // earlier detail of the same GUID stored.
    Store(service.PIDIndex, kPidIndexK, kPidIndexEndK, dpi);
    Store(service.ServiceNumber, kServiceNumberK, kServiceNumberEndK, inputService);
    Store(service.PMTPid, kPmtPidK, kPmtPidEndK, inputService);
}

void Reader::ReadEncoder(Span text, NmxEncoder& encoder) {
    encoder.EncoderIpAddress = Field(kEncoderIpK, kEncoderIpEndK, text);
    encoder.EncoderUMPID = Field(kEncoderUmpidK, kEncoderUmpidEndK, text);
    encoder.EncoderID = Field(kEncoderIdK, kEncoderIdEndK, text);

    const Span list = Inner(kServiceListK, kServiceListEndK, text);
    if (!list.IsEmpty()) {
        encoder.Services.resize(1);
        CutAt(list, kItemK, false, kMaxServices, [&](Span item) {
            NmxService& service = encoder.Services.emplace_back();
            if (item.IsEmpty())
                return;
            service.ID = Field(kIdK, kIdEndK, item);
            service.Name = Field(kNameK, kNameEndK, item);
            Store(service.PCRPid, kPcrPidK, kPcrPidEndK, item);
            service.SourceOnly = false;
        });
    }

    QHash<QByteArray, size_t> byGuid;
    bool indexed = false;
    CutAt(text, kServiceDetailK, false, std::numeric_limits<int>::max(), [&](Span detail) {
        if (detail.IsEmpty())
            return;
        if (!indexed) {
            byGuid = FirstServiceByGuid(encoder.Services);
            indexed = true;
        }
        ReadServiceDetail(detail, encoder, byGuid);
    });
}

DeviceListRead Reader::Read() {
    DeviceListRead result;
    std::vector<NmxEncoder>& encoders = result.Config.Encoders;
    encoders.reserve(std::min<size_t>(index_.Count(kEncoderStartK), kMaxEncoders) + 1);
    encoders.resize(1);
    encoders[0].Services.resize(1);
    CutAt(Span{0, text_.size()}, kEncoderStartK, true, kMaxEncoders, [&](Span encoderText) {
        NmxEncoder& encoder = encoders.emplace_back();
        encoder.Services.resize(1);
        if (encoderText.End - encoderText.Begin > kEncoderStart.size())
            ReadEncoder(encoderText, encoder);
    });
    result.Truncated = truncated_;
    return result;
}

}  // namespace

std::vector<NmxStream> OrderStreams(std::vector<NmxStream> raw) {
    std::vector<NmxStream> ordered;
    OrderStreamsInto(raw, ordered);
    return ordered;
}

DeviceListRead ParseNmxDeviceList(QByteArrayView text) {
    return Reader(text).Read();
}

DeviceFileStatus ReadNmxDeviceFile(NmxConfigTable& table, int slot, const QString& path) {
    NmxUnitConfig* target = table.Slot(slot);
    if (!target)
        return DeviceFileStatus::Missing;
    const QFileInfo info(path);
    QByteArray text;
    DeviceFileStatus status = DeviceFileStatus::Missing;
    if (info.isFile()) {
        if (info.size() > kMaxDeviceListBytes)
            return DeviceFileStatus::TooLarge;
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) {
            // Bounded even if the file grows while it is read.
            text = file.read(std::min<qint64>(file.size(), kMaxDeviceListBytes) + 1);
            if (text.size() > kMaxDeviceListBytes)
                return DeviceFileStatus::TooLarge;
            status = DeviceFileStatus::Read;
        }
    }
    DeviceListRead read = ParseNmxDeviceList(text);
    target->Encoders = std::move(read.Config.Encoders);
    return read.Truncated ? DeviceFileStatus::Truncated : status;
}

}  // namespace Nmx
