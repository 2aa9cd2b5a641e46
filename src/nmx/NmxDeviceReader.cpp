// The NMX device-list reader. One pass over the file's tags reads every piece, so the read is
// linear in the file.
#include "nmx/NmxDeviceReader.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <optional>

#include <sys/mman.h>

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
// Ends of elements the reader takes nothing from, the last kinds. Knowing them spares a look-up
// for each, as the tag after a known one is tried first.
constexpr QByteArrayView kPrimaryIpEnd = "</PrimarySocketDestIP>";
constexpr QByteArrayView kPrimaryPortEnd = "</PrimarySocketDestPort>";
constexpr QByteArrayView kBackupIpEnd = "</BackupSocketDestIP>";
constexpr QByteArrayView kBackupPortEnd = "</BackupSocketDestPort>";
constexpr QByteArrayView kItemEnd = "</item>";
constexpr QByteArrayView kServiceDetailEnd = "</Service>";
constexpr QByteArrayView kVideo = "Video";
constexpr QByteArrayView kAudio = "Audio";

// The markers the reader knows, by kind. The input-address fields end at any "</", which the
// reader tests at each tag inside their block.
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
    kPrimaryIpK,
    kPrimaryPortK,
    kBackupIpK,
    kBackupPortK,
    kPrimaryIpEndK,
    kPrimaryPortEndK,
    kBackupIpEndK,
    kBackupPortEndK,
    kItemEndK,
    kServiceDetailEndK,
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
                                                         kEnableEnd,
                                                         kPrimaryIp,
                                                         kPrimaryPort,
                                                         kBackupIp,
                                                         kBackupPort,
                                                         kPrimaryIpEnd,
                                                         kPrimaryPortEnd,
                                                         kBackupIpEnd,
                                                         kBackupPortEnd,
                                                         kItemEnd,
                                                         kServiceDetailEnd};

static_assert(kKinds <= Markers::TagSet::kMaxMarkers, "every kind is told apart");
static_assert(kEncoderStartK == 0 && kEncoderIpK == 1,
              "the kinds that start an encoder come first");

// Whether the text is "TRUE" in any letter case. Only 't' and 'T' give 't' when bit 5 is set, and
// so on for each letter, so this is the upper-case comparison without a copy.
bool IsTrue(QByteArrayView text) {
    constexpr char kLowerBit = 0x20;
    return text.size() == 4 && (text[0] | kLowerBit) == 't' && (text[1] | kLowerBit) == 'r' &&
           (text[2] | kLowerBit) == 'u' && (text[3] | kLowerBit) == 'e';
}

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
        const uint64_t head = Head(text);
        for (const Known& known : known_)
            if (known.Head == head && known.Text.size() == text.size() &&
                (text.size() <= kHeadBytes ||
                 std::memcmp(known.Text.constData() + kHeadBytes, text.data() + kHeadBytes,
                             static_cast<size_t>(text.size() - kHeadBytes)) == 0))
                return known.Text;
        QByteArray copy = text.toByteArray();
        if (known_.size() < kSharedTexts)
            known_.push_back(Known{head, copy});
        return copy;
    }

  private:
    static constexpr qsizetype kMaxSharedBytes = 32;
    static constexpr size_t kSharedTexts = 8;
    static constexpr qsizetype kHeadBytes = 8;
    // The first eight bytes, which tell most texts apart in one comparison.
    static uint64_t Head(QByteArrayView text) {
        uint64_t head = 0;
        if (text.size() >= kHeadBytes) {
            std::memcpy(&head, text.data(), sizeof head);
            return head;
        }
        for (qsizetype i = 0; i < text.size(); ++i)
            head |= uint64_t{static_cast<uint8_t>(text[i])} << (8 * i);
        return head;
    }
    struct Known {
        uint64_t Head;
        QByteArray Text;
    };
    std::vector<Known> known_;
};

bool IsEmpty(const NmxStream& stream) {
    return stream.StreamType.isEmpty();
}

// OrderStreams() into `ordered`, leaving the elements of `raw` that it took or dropped untyped
// but keeping the array, so that a reader can reuse it.
void OrderStreamsInto(std::vector<NmxStream>& raw, std::vector<NmxStream>& ordered) {
    ordered.clear();
    if (raw.empty())
        return;
    ordered.reserve(raw.size());
    ordered.emplace_back();
    const auto take = [&](size_t from) {
        NmxStream taken = std::move(raw[from]);
        raw[from].StreamType = QByteArray();  // not taken again
        return taken;
    };

    for (size_t i = 0; i < raw.size(); ++i) {
        if (QByteArrayView(raw[i].StreamType) == kVideo) {
            ordered[0] = take(i);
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
                raw[i].StreamType = QByteArray();  // a repeated PID is dropped
        }
        if (!minimum)
            break;
        ordered.push_back(take(*minimum));
    }

    for (size_t i = 0; i < raw.size(); ++i)
        if (!IsEmpty(raw[i]))
            ordered.push_back(take(i));
}

// The first start marker of a field or block within its piece and the next end marker after
// it: ExtractBetween's two searches, answered as the tags go by.
struct Found {
    qsizetype Start = -1;
    qsizetype End = -1;  // where the end marker begins

    bool Open() const { return Start >= 0 && End < 0; }
    void OnStart(qsizetype at) {
        if (Start < 0)
            Start = at;
    }
    void OnEnd(qsizetype at) {
        if (Open())
            End = at;
    }
};

// The stored values of a service detail, as views into the text, kept until its encoder's
// service list is complete.
struct Detail {
    QByteArrayView Guid;
    QByteArrayView PrimaryIp;
    QByteArrayView PrimaryPort;
    QByteArrayView BackupIp;
    QByteArrayView BackupPort;
    QByteArrayView PidIndex;
    QByteArrayView ServiceNumber;
    QByteArrayView PmtPid;
    bool HasStreams = false;
    bool StreamsTruncated = false;
    std::vector<NmxStream> Streams;
};

// One read. The tags of the text are visited once, in order, and each is offered to the pieces
// open at it: the encoder, its service list and list item, its service detail with the detail's
// blocks, and the stream item. A piece opens at its cutting marker and ends at the next one, so
// the first start marker a piece sees and the first end marker after that are exactly what
// searches inside the piece would find. A marker holds no '<' but its first byte, so a tag
// before a piece's end also ends before it.
class Reader {
  public:
    explicit Reader(QByteArrayView text) : text_(text), tags_(text, Tags()) {}

    DeviceListRead Read();

  private:
    static const Markers::TagSet& Tags() {
        static const Markers::TagSet tags(kMarkers);
        return tags;
    }
    static qsizetype Size(Kind kind) { return kMarkers[kind].size(); }

    // The text between the found markers, spaces trimmed; empty when either is missing.
    QByteArrayView Inner(const Found& found, Kind start) const {
        if (found.End < 0)
            return {};
        const qsizetype after = found.Start + Size(start);
        if (found.End <= after)
            return {};
        qsizetype begin = after;
        qsizetype end = found.End;
        while (begin < end && text_[begin] == ' ')
            ++begin;
        while (begin < end && text_[end - 1] == ' ')
            --end;
        return text_.sliced(begin, end - begin);
    }
    // Whether anything lies between the found markers: a block without is taken as missing.
    static bool HoldsAnything(const Found& found, Kind start) {
        return found.End >= 0 && found.End > found.Start + Size(start);
    }

    [[gnu::always_inline]] inline void OnTag(Kind kind, qsizetype at);
    // An input-address field ends at the first "</" after it.
    void OnAddressEnd(qsizetype at) {
        if (at + 1 < text_.size() && text_[at + 1] == '/')
            for (Found* field : {&primaryIp_, &primaryPort_, &backupIp_, &backupPort_})
                field->OnEnd(at);
    }

    void OpenEncoder();
    void CloseEncoder();
    void OpenListItem();
    void CloseListItem();
    void CloseList(qsizetype at);
    void FinishList();
    void OpenDetail();
    void CloseDetail();
    void OpenStream();
    void CloseStream();
    void CloseStreamList(qsizetype at);
    void Apply(Detail& detail);

    NmxEncoder& Encoder() { return result_.Config.Encoders.back(); }

    QByteArrayView text_;
    Markers::TagClassifier tags_;
    DeviceListRead result_;
    bool stopped_ = false;
    int encoders_ = 0;

    // The open encoder and its service list.
    bool encoderOpen_ = false;
    Found ip_, umpid_, encoderId_, list_;
    bool listDone_ = false;  // the list is complete: details apply at once
    bool listTruncated_ = false;
    int listItems_ = 0;
    bool itemOpen_ = false;
    Found itemId_, itemName_, itemPcrPid_;
    std::vector<NmxService> listed_;  // the items of the open list
    std::vector<Detail> pending_;     // details read before the list was complete
    QHash<QByteArray, size_t> byGuid_;
    bool indexed_ = false;

    // The open service detail, its blocks and its open stream item.
    bool detailOpen_ = false;
    Found guid_, inputIp_, inputService_, dpi_, streamList_;
    Found serviceNumber_, pmtPid_, pidIndex_;
    Found primaryIp_, primaryPort_, backupIp_, backupPort_;
    int streams_ = 0;
    bool streamsTruncated_ = false;
    bool streamOpen_ = false;
    Found streamId_, streamName_, streamType_, mpegType_, pid_, bitrate_, enable_;
    std::vector<NmxStream> typed_;  // the typed streams of the open list, in their order
    std::vector<NmxStream> rawStreams_;
    std::vector<NmxStream> ordered_;
    size_t typedReserve_ = 0;

    Repeats streamTypes_;
    Repeats streamNames_;
    Repeats mpegTypes_;
};

DeviceListRead Reader::Read() {
    std::vector<NmxEncoder>& encoders = result_.Config.Encoders;
    encoders.resize(1);
    encoders[0].Services.resize(1);
    Markers::TagScanner scanner(text_);
    for (qsizetype at = scanner.Next(); at >= 0 && !stopped_; at = scanner.Next()) {
        const uint8_t kind = tags_.Classify(at);
        if (kind != Markers::TagClassifier::kNone)
            OnTag(static_cast<Kind>(kind), at);
        else if (inputIp_.Open())
            OnAddressEnd(at);
    }
    if (!stopped_)
        CloseEncoder();
    return std::move(result_);
}

// Each tag goes to every piece that takes it. The markers found for a piece are cleared when it
// opens and read only when an open piece closes, so a tag is noted without asking whether its
// piece is open; only what opens or closes a piece, and the fields inside a block, ask.
inline void Reader::OnTag(Kind kind, qsizetype at) {
    if (kind <= kEncoderIpK) {
        CloseEncoder();
        if (encoders_ == kMaxEncoders) {
            result_.Truncated = true;
            stopped_ = true;
            return;
        }
        OpenEncoder();
        if (kind == kEncoderIpK)
            ip_.OnStart(at);
        return;
    }
    if (!encoderOpen_)
        return;
    if (inputIp_.Open())
        OnAddressEnd(at);
    switch (kind) {
        case kEncoderIpEndK:
            ip_.OnEnd(at);
            break;
        case kEncoderUmpidK:
            umpid_.OnStart(at);
            break;
        case kEncoderUmpidEndK:
            umpid_.OnEnd(at);
            break;
        case kEncoderIdK:
            encoderId_.OnStart(at);
            break;
        case kEncoderIdEndK:
            encoderId_.OnEnd(at);
            break;
        case kServiceListK:
            list_.OnStart(at);
            break;
        case kServiceListEndK:
            if (list_.Open())
                CloseList(at);
            break;
        case kServiceDetailK:
            CloseDetail();
            OpenDetail();
            break;
        case kItemK:
            if (list_.Open()) {
                CloseListItem();
                OpenListItem();
            }
            if (detailOpen_ && streamList_.Open()) {
                CloseStream();
                OpenStream();
            }
            break;
        case kIdK:
            itemId_.OnStart(at);
            guid_.OnStart(at);
            streamId_.OnStart(at);
            break;
        case kIdEndK:
            itemId_.OnEnd(at);
            guid_.OnEnd(at);
            streamId_.OnEnd(at);
            break;
        case kNameK:
            itemName_.OnStart(at);
            streamName_.OnStart(at);
            break;
        case kNameEndK:
            itemName_.OnEnd(at);
            streamName_.OnEnd(at);
            break;
        case kPcrPidK:
            itemPcrPid_.OnStart(at);
            break;
        case kPcrPidEndK:
            itemPcrPid_.OnEnd(at);
            break;
        case kInputIpK:
            inputIp_.OnStart(at);
            break;
        case kInputIpEndK:
            inputIp_.OnEnd(at);
            break;
        case kPrimaryIpK:
        case kPrimaryPortK:
        case kBackupIpK:
        case kBackupPortK:
            if (inputIp_.Open()) {
                Found* const fields[] = {&primaryIp_, &primaryPort_, &backupIp_, &backupPort_};
                fields[kind - kPrimaryIpK]->OnStart(at);
            }
            break;
        case kInputServiceK:
            inputService_.OnStart(at);
            break;
        case kInputServiceEndK:
            inputService_.OnEnd(at);
            break;
        case kServiceNumberK:
            if (inputService_.Open())
                serviceNumber_.OnStart(at);
            break;
        case kServiceNumberEndK:
            if (inputService_.Open())
                serviceNumber_.OnEnd(at);
            break;
        case kPmtPidK:
            if (inputService_.Open())
                pmtPid_.OnStart(at);
            break;
        case kPmtPidEndK:
            if (inputService_.Open())
                pmtPid_.OnEnd(at);
            break;
        case kDpiIndexK:
            dpi_.OnStart(at);
            break;
        case kDpiIndexEndK:
            dpi_.OnEnd(at);
            break;
        case kPidIndexK:
            if (dpi_.Open())
                pidIndex_.OnStart(at);
            break;
        case kPidIndexEndK:
            if (dpi_.Open())
                pidIndex_.OnEnd(at);
            break;
        case kStreamListK:
            streamList_.OnStart(at);
            break;
        case kStreamListEndK:
            if (detailOpen_ && streamList_.Open())
                CloseStreamList(at);
            break;
        case kStreamTypeK:
            streamType_.OnStart(at);
            break;
        case kStreamTypeEndK:
            streamType_.OnEnd(at);
            break;
        case kMpegStreamTypeK:
            mpegType_.OnStart(at);
            break;
        case kMpegStreamTypeEndK:
            mpegType_.OnEnd(at);
            break;
        case kPidK:
            pid_.OnStart(at);
            break;
        case kPidEndK:
            pid_.OnEnd(at);
            break;
        case kBitrateK:
            bitrate_.OnStart(at);
            break;
        case kBitrateEndK:
            bitrate_.OnEnd(at);
            break;
        case kEnableK:
            enable_.OnStart(at);
            break;
        case kEnableEndK:
            enable_.OnEnd(at);
            break;
        default:
            break;
    }
}

void Reader::OpenEncoder() {
    ++encoders_;
    result_.Config.Encoders.emplace_back().Services.resize(1);
    encoderOpen_ = true;
    ip_ = umpid_ = encoderId_ = list_ = Found{};
    listDone_ = listTruncated_ = itemOpen_ = indexed_ = false;
    listItems_ = 0;
    pending_.clear();
    byGuid_.clear();
}

void Reader::CloseEncoder() {
    if (!encoderOpen_)
        return;
    CloseDetail();
    NmxEncoder& encoder = Encoder();
    // A list without its end marker is no list: the items read from it are dropped.
    if (list_.Open()) {
        itemOpen_ = false;
        listed_.clear();
    }
    FinishList();
    encoder.EncoderIpAddress = Inner(ip_, kEncoderIpK).toByteArray();
    encoder.EncoderUMPID = Inner(umpid_, kEncoderUmpidK).toByteArray();
    encoder.EncoderID = Inner(encoderId_, kEncoderIdK).toByteArray();
    encoderOpen_ = false;
}

void Reader::OpenListItem() {
    if (listItems_ == kMaxServices) {
        listTruncated_ = true;
        return;
    }
    ++listItems_;
    itemOpen_ = true;
    itemId_ = itemName_ = itemPcrPid_ = Found{};
}

void Reader::CloseListItem() {
    if (!itemOpen_)
        return;
    itemOpen_ = false;
    NmxService& service = listed_.emplace_back();
    service.ID = Inner(itemId_, kIdK).toByteArray();
    service.Name = Inner(itemName_, kNameK).toByteArray();
    StoreNumber(service.PCRPid, Inner(itemPcrPid_, kPcrPidK));
    service.SourceOnly = false;
}

void Reader::CloseList(qsizetype at) {
    CloseListItem();
    list_.OnEnd(at);
    // The items wait in a list of their own, so that the encoder's is made once at its size.
    std::vector<NmxService>& services = Encoder().Services;
    services.reserve(services.size() + listed_.size());
    for (NmxService& service : listed_)
        services.push_back(std::move(service));
    listed_.clear();
    if (listTruncated_)
        result_.Truncated = true;
    FinishList();
}

// The encoder's list is complete: the details that waited for it apply in their order.
void Reader::FinishList() {
    listDone_ = true;
    for (Detail& detail : pending_)
        Apply(detail);
    pending_.clear();
}

void Reader::OpenDetail() {
    detailOpen_ = true;
    guid_ = inputIp_ = inputService_ = dpi_ = streamList_ = Found{};
    serviceNumber_ = pmtPid_ = pidIndex_ = Found{};
    primaryIp_ = primaryPort_ = backupIp_ = backupPort_ = Found{};
    streams_ = 0;
    streamsTruncated_ = streamOpen_ = false;
    typed_.clear();
    ordered_.clear();
}

// Whether `typed` is already in the order OrderStreams() gives: the video, then at most four
// audio streams by rising PID, then streams of neither type.
bool IsOrdered(const std::vector<NmxStream>& typed) {
    if (typed.empty() || QByteArrayView(typed[0].StreamType) != kVideo)
        return false;
    size_t i = 1;
    for (; i < typed.size() && QByteArrayView(typed[i].StreamType) == kAudio; ++i)
        if (i > 1 && typed[i].PID <= typed[i - 1].PID)
            return false;
    constexpr size_t kOrderedAudio = 4;
    if (i - 1 > kOrderedAudio)
        return false;
    for (; i < typed.size(); ++i)
        if (QByteArrayView(typed[i].StreamType) == kVideo ||
            QByteArrayView(typed[i].StreamType) == kAudio)
            return false;
    return true;
}

void Reader::CloseStreamList(qsizetype at) {
    CloseStream();
    streamList_.OnEnd(at);
    // Lists mostly come ordered already; then the streams are kept as they were read.
    if (IsOrdered(typed_)) {
        ordered_ = std::move(typed_);
    } else {
        rawStreams_.clear();
        rawStreams_.emplace_back();
        for (NmxStream& stream : typed_)
            rawStreams_.push_back(std::move(stream));
        OrderStreamsInto(rawStreams_, ordered_);
    }
    typed_ = {};
    // The next list mostly holds as many; a few more than that are reserved at most.
    constexpr size_t kMaxReserved = 8;
    typedReserve_ = std::min(ordered_.size(), kMaxReserved);
}

void Reader::CloseDetail() {
    if (!detailOpen_)
        return;
    detailOpen_ = false;
    streamOpen_ = false;
    Detail detail;
    detail.Guid = Inner(guid_, kIdK);
    // A detail that names no service is discarded, so nothing else of it is kept.
    if (detail.Guid.isEmpty())
        return;
    if (inputIp_.End >= 0) {
        detail.PrimaryIp = Inner(primaryIp_, kPrimaryIpK);
        detail.PrimaryPort = Inner(primaryPort_, kPrimaryPortK);
        detail.BackupIp = Inner(backupIp_, kBackupIpK);
        detail.BackupPort = Inner(backupPort_, kBackupPortK);
    }
    // The fields inside a block count only when the block has its end marker.
    if (inputService_.End >= 0) {
        detail.ServiceNumber = Inner(serviceNumber_, kServiceNumberK);
        detail.PmtPid = Inner(pmtPid_, kPmtPidK);
    }
    if (dpi_.End >= 0)
        detail.PidIndex = Inner(pidIndex_, kPidIndexK);
    detail.HasStreams = HoldsAnything(streamList_, kStreamListK);
    if (detail.HasStreams) {
        detail.Streams = std::move(ordered_);
        ordered_ = {};
        detail.StreamsTruncated = streamsTruncated_;
    }
    if (listDone_)
        Apply(detail);
    else
        pending_.push_back(std::move(detail));
}

void Reader::OpenStream() {
    if (streams_ == kMaxStreams) {
        streamsTruncated_ = true;
        return;
    }
    ++streams_;
    streamOpen_ = true;
    streamId_ = streamName_ = streamType_ = mpegType_ = pid_ = bitrate_ = enable_ = Found{};
}

void Reader::CloseStream() {
    if (!streamOpen_)
        return;
    streamOpen_ = false;
    // An untyped stream is dropped, so nothing else of it is read.
    QByteArray type = streamTypes_.Get(Inner(streamType_, kStreamTypeK));
    if (type.isEmpty())
        return;
    if (typed_.capacity() == 0)
        typed_.reserve(typedReserve_);
    NmxStream& stream = typed_.emplace_back();
    stream.StreamType = std::move(type);
    stream.ID = Inner(streamId_, kIdK).toByteArray();
    stream.Name = streamNames_.Get(Inner(streamName_, kNameK));
    stream.MPEGStreamType = mpegTypes_.Get(Inner(mpegType_, kMpegStreamTypeK));
    StoreNumber(stream.PID, Inner(pid_, kPidK));
    stream.Bitrate = ReadNumber(Inner(bitrate_, kBitrateK));
    stream.Enable = IsTrue(Inner(enable_, kEnableK));
}

void Reader::Apply(Detail& detail) {
    NmxEncoder& encoder = Encoder();
    if (!indexed_) {
        // Each GUID to the first service of the list that carries it.
        byGuid_.reserve(static_cast<qsizetype>(encoder.Services.size()));
        for (size_t i = 0; i < encoder.Services.size(); ++i)
            if (!encoder.Services[i].ID.isEmpty() && !byGuid_.contains(encoder.Services[i].ID))
                byGuid_.insert(encoder.Services[i].ID, i);
        indexed_ = true;
    }
    const QByteArrayView guid = detail.Guid;
    const auto found = byGuid_.constFind(QByteArray::fromRawData(guid.data(), guid.size()));
    // A detail that names no service of the list is discarded.
    if (found == byGuid_.constEnd())
        return;
    NmxService& service = encoder.Services[found.value()];

    service.PrimarySocketDestIP = detail.PrimaryIp.toByteArray();
    const QByteArrayView backupIp = detail.BackupIp;
    // The backup input mostly names the primary's group: then the two share one copy.
    service.BackupSocketDestIP = !backupIp.isEmpty() && service.PrimarySocketDestIP == backupIp
                                     ? service.PrimarySocketDestIP
                                     : backupIp.toByteArray();
    // The ports are read into fresh values for each detail, so one that does not fit is 0.
    int16_t primaryPort = 0;
    int16_t backupPort = 0;
    StoreNumber(primaryPort, detail.PrimaryPort);
    StoreNumber(backupPort, detail.BackupPort);
    service.PrimarySocketDestPort = primaryPort;
    service.BackupSocketDestPort = backupPort;

    service.Streams = detail.HasStreams ? std::move(detail.Streams) : std::vector<NmxStream>{};
    if (detail.StreamsTruncated)
        result_.Truncated = true;
    // These three are converted as they are stored: a value that does not fit leaves what an
    // earlier detail of the same GUID stored.
    StoreNumber(service.PIDIndex, detail.PidIndex);
    StoreNumber(service.ServiceNumber, detail.ServiceNumber);
    StoreNumber(service.PMTPid, detail.PmtPid);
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

namespace {

// The bytes of a device-list file. A list too large for the heap is read into pages of its own,
// marked for huge pages: a fresh buffer of tens of megabytes otherwise takes a page fault every
// 4 KiB, which cost twice as long as the copy itself.
class ListFileText {
  public:
    ListFileText() = default;
    ListFileText(const ListFileText&) = delete;
    ListFileText& operator=(const ListFileText&) = delete;
    ~ListFileText() {
        if (pages_ != nullptr)
            munmap(pages_, capacity_);
    }

    // Reads at most `limit` bytes of the open file.
    void Read(QFile& file, qint64 limit) {
        if (limit >= kOwnPagesFrom) {
            const auto capacity = static_cast<size_t>(limit);
            void* pages =
                mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (pages != MAP_FAILED) {
                pages_ = static_cast<char*>(pages);
                capacity_ = capacity;
                madvise(pages_, capacity_, MADV_HUGEPAGE);  // only a hint: pages of 4 KiB also do
                for (qint64 got; size_ < limit; size_ += got)
                    if ((got = file.read(pages_ + size_, limit - size_)) <= 0)
                        break;
                return;
            }
        }
        bytes_ = file.read(limit);
    }

    QByteArrayView View() const {
        return pages_ != nullptr ? QByteArrayView(pages_, size_) : QByteArrayView(bytes_);
    }

  private:
    // Where the C library's allocator takes such blocks from the system at the latest.
    static constexpr qint64 kOwnPagesFrom = qint64{32} * 1024 * 1024;
    QByteArray bytes_;
    char* pages_ = nullptr;
    size_t capacity_ = 0;
    qint64 size_ = 0;
};

}  // namespace

DeviceFileStatus ReadNmxDeviceFile(NmxConfigTable& table, int slot, const QString& path) {
    NmxUnitConfig* target = table.Slot(slot);
    if (!target)
        return DeviceFileStatus::Missing;
    const QFileInfo info(path);
    ListFileText text;
    DeviceFileStatus status = DeviceFileStatus::Missing;
    if (info.isFile()) {
        if (info.size() > kMaxDeviceListBytes)
            return DeviceFileStatus::TooLarge;
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) {
            // Bounded even if the file grows while it is read.
            text.Read(file, std::min<qint64>(file.size(), kMaxDeviceListBytes) + 1);
            if (text.View().size() > kMaxDeviceListBytes)
                return DeviceFileStatus::TooLarge;
            status = DeviceFileStatus::Read;
        }
    }
    DeviceListRead read = ParseNmxDeviceList(text.View());
    target->Encoders = std::move(read.Config.Encoders);
    return read.Truncated ? DeviceFileStatus::Truncated : status;
}

}  // namespace Nmx
