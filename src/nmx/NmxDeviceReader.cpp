// The NMX device-list reader. Each piece of text is cut once at its markers and every search
// stays inside its piece, so the whole read is linear in the size of the file.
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

// Blocks and numbers are cut as views; only the texts that are stored are copied.
QByteArrayView Inner(QByteArrayView start, QByteArrayView end, QByteArrayView text) {
    return Markers::Between(start, end, text, false);
}

QByteArray Field(QByteArrayView start, QByteArrayView end, QByteArrayView text) {
    return Inner(start, end, text).toByteArray();
}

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

// Calls piece(k, text) for the pieces 1..n of `text` cut at every occurrence of `marker`; piece
// k runs from occurrence k (with the marker when `withMarker`) up to occurrence k + 1. Piece 0,
// before the first occurrence, is never needed. Stops after `limit` pieces; returns the number
// of pieces handed out and sets `truncated` when more followed.
template <typename Piece>
int CutAt(QByteArrayView text, QByteArrayView marker, bool withMarker, int limit, bool& truncated,
          Piece piece) {
    qsizetype at = Markers::Find(text, marker);
    int count = 0;
    while (at >= 0) {
        if (count == limit) {
            truncated = true;
            break;
        }
        const qsizetype inner = at + marker.size();
        const qsizetype next = Markers::Find(text, marker, inner);
        const qsizetype end = next < 0 ? text.size() : next;
        const qsizetype begin = withMarker ? at : inner;
        piece(++count, text.sliced(begin, end - begin));
        at = next;
    }
    return count;
}

double Number(QByteArrayView start, QByteArrayView end, QByteArrayView text) {
    return Convert::LooseNumber(Inner(start, end, text));
}

// A 16-bit field takes the rounded value only when it fits; otherwise it keeps what it held.
void StoreInt16(int16_t& field, double value) {
    if (const auto fitted = Convert::ToInt16(value))
        field = *fitted;
}

// The start markers of a stream item, all found in one pass over the item.
enum StreamMarker {
    kStreamTypeAt,
    kStreamIdAt,
    kStreamNameAt,
    kMpegAt,
    kPidAt,
    kBitrateAt,
    kEnableAt
};
constexpr std::array<QByteArrayView, 7> kStreamMarkers = {
    kStreamType, kId, kName, kMpegStreamType, kPid, kBitrate, kEnable};
constexpr std::array<QByteArrayView, 7> kStreamEnds = {
    kStreamTypeEnd, kIdEnd, kNameEnd, kMpegStreamTypeEnd, kPidEnd, kBitrateEnd, kEnableEnd};

NmxStream ReadStream(QByteArrayView item) {
    std::array<qsizetype, kStreamMarkers.size()> at;
    Markers::FindFirst(item, kStreamMarkers, at);
    const auto inner = [&](StreamMarker m) {
        return Markers::BetweenAt(item, at[m], kStreamMarkers[m], kStreamEnds[m], false);
    };
    NmxStream stream;
    stream.StreamType = inner(kStreamTypeAt).toByteArray();
    if (stream.StreamType.isEmpty())
        return {};
    stream.ID = inner(kStreamIdAt).toByteArray();
    stream.Name = inner(kStreamNameAt).toByteArray();
    stream.MPEGStreamType = inner(kMpegAt).toByteArray();
    StoreInt16(stream.PID, Convert::LooseNumber(inner(kPidAt)));
    stream.Bitrate = Convert::LooseNumber(inner(kBitrateAt));
    const QByteArrayView enable = inner(kEnableAt);
    stream.Enable = enable.size() == 4 && Convert::ToUpper(enable) == "TRUE";
    return stream;
}

bool IsEmpty(const NmxStream& stream) {
    return stream.StreamType.isEmpty();
}

std::vector<NmxStream> ReadStreamList(QByteArrayView list, bool& truncated) {
    // Untyped items are never moved by the ordering, so they are not kept: a list of empty
    // items then costs no memory.
    std::vector<NmxStream> raw(1);
    CutAt(list, kItem, false, kMaxStreams, truncated, [&](int, QByteArrayView item) {
        NmxStream stream = ReadStream(item);
        if (!IsEmpty(stream))
            raw.push_back(std::move(stream));
    });
    return OrderStreams(std::move(raw));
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

// The start markers of a service detail, all found in one pass over its head.
enum DetailMarker { kDetailIdAt, kInputIpAt, kInputServiceAt, kDpiAt, kStreamListAt };
constexpr std::array<QByteArrayView, 5> kDetailMarkers = {kId, kInputIp, kInputService, kDpiIndex,
                                                          kStreamList};
constexpr std::array<QByteArrayView, 5> kDetailEnds = {kIdEnd, kInputIpEnd, kInputServiceEnd,
                                                       kDpiIndexEnd, kStreamListEnd};

void ReadServiceDetail(QByteArrayView detail, NmxEncoder& encoder,
                       const QHash<QByteArray, size_t>& byGuid, bool& truncated) {
    std::array<qsizetype, kDetailMarkers.size()> at;
    Markers::FindFirst(detail, kDetailMarkers, at);
    const auto block = [&](DetailMarker m) {
        return Markers::BetweenAt(detail, at[m], kDetailMarkers[m], kDetailEnds[m], true);
    };
    const QByteArray guid =
        Markers::BetweenAt(detail, at[kDetailIdAt], kId, kIdEnd, false).toByteArray();
    const auto found = byGuid.constFind(guid);
    // A detail that names no service of the list is discarded, so nothing else of it is read.
    if (guid.isEmpty() || found == byGuid.constEnd())
        return;
    NmxService& service = encoder.Services[found.value()];

    const QByteArrayView addresses = block(kInputIpAt);
    service.PrimarySocketDestIP = Field(kPrimaryIp, kAnyEnd, addresses);
    service.BackupSocketDestIP = Field(kBackupIp, kAnyEnd, addresses);
    // The ports are read into fresh values for each detail, so one that does not fit is 0.
    int16_t primaryPort = 0;
    int16_t backupPort = 0;
    StoreInt16(primaryPort, Number(kPrimaryPort, kAnyEnd, addresses));
    StoreInt16(backupPort, Number(kBackupPort, kAnyEnd, addresses));
    service.PrimarySocketDestPort = primaryPort;
    service.BackupSocketDestPort = backupPort;

    const QByteArrayView inputService = block(kInputServiceAt);
    const QByteArrayView dpi = block(kDpiAt);
    const QByteArrayView streamList = block(kStreamListAt);
    service.Streams =
        streamList.isEmpty() ? std::vector<NmxStream>{} : ReadStreamList(streamList, truncated);
    // These three are converted as they are stored: a value that does not fit leaves what an
    // earlier detail of the same GUID stored.
    StoreInt16(service.PIDIndex, Number(kPidIndex, kPidIndexEnd, dpi));
    StoreInt16(service.ServiceNumber, Number(kServiceNumber, kServiceNumberEnd, inputService));
    StoreInt16(service.PMTPid, Number(kPmtPid, kPmtPidEnd, inputService));
}

void ReadEncoder(QByteArrayView text, NmxEncoder& encoder, bool& truncated) {
    encoder.EncoderIpAddress = Field(kEncoderIp, kEncoderIpEnd, text);
    encoder.EncoderUMPID = Field(kEncoderUmpid, kEncoderUmpidEnd, text);
    encoder.EncoderID = Field(kEncoderId, kEncoderIdEnd, text);

    const QByteArrayView list = Inner(kServiceList, kServiceListEnd, text);
    if (!list.isEmpty()) {
        encoder.Services.resize(1);
        CutAt(list, kItem, false, kMaxServices, truncated, [&](int, QByteArrayView item) {
            NmxService& service = encoder.Services.emplace_back();
            if (item.isEmpty())
                return;
            service.ID = Field(kId, kIdEnd, item);
            service.Name = Field(kName, kNameEnd, item);
            StoreInt16(service.PCRPid, Number(kPcrPid, kPcrPidEnd, item));
            service.SourceOnly = false;
        });
    }

    QHash<QByteArray, size_t> byGuid;
    bool indexed = false;
    CutAt(text, kServiceDetail, false, std::numeric_limits<int>::max(), truncated,
          [&](int, QByteArrayView detail) {
              if (detail.isEmpty())
                  return;
              if (!indexed) {
                  byGuid = FirstServiceByGuid(encoder.Services);
                  indexed = true;
              }
              ReadServiceDetail(detail, encoder, byGuid, truncated);
          });
}

}  // namespace

std::vector<NmxStream> OrderStreams(std::vector<NmxStream> raw) {
    std::vector<NmxStream> ordered(raw.size());
    if (raw.empty())
        return ordered;
    size_t last = 0;
    const auto moveTo = [&](size_t from, size_t to) {
        ordered[to] = std::move(raw[from]);
        raw[from] = NmxStream{};
    };

    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i].StreamType == "Video") {
            moveTo(i, 0);
            break;
        }
    }

    constexpr int kAudioPasses = 4;
    for (int pass = 0; pass < kAudioPasses; ++pass) {
        std::optional<size_t> minimum;
        for (size_t i = 0; i < raw.size(); ++i) {
            if (raw[i].StreamType != "Audio")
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
    return ordered;
}

DeviceListRead ParseNmxDeviceList(QByteArrayView text) {
    DeviceListRead result;
    std::vector<NmxEncoder>& encoders = result.Config.Encoders;
    encoders.resize(1);
    encoders[0].Services.resize(1);
    CutAt(text, kEncoderStart, true, kMaxEncoders, result.Truncated,
          [&](int, QByteArrayView encoderText) {
              NmxEncoder& encoder = encoders.emplace_back();
              encoder.Services.resize(1);
              if (encoderText.size() > kEncoderStart.size())
                  ReadEncoder(encoderText, encoder, result.Truncated);
          });
    return result;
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
