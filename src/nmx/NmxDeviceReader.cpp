// The NMX device-list reader. Each piece of text is cut once at its markers and every search
// stays inside its piece, so the whole read is linear in the size of the file.
#include "nmx/NmxDeviceReader.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <limits>
#include <optional>

#include "convert/Convert.h"

namespace Nmx {

namespace {

using Convert::ExtractBetween;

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
    qsizetype at = text.indexOf(marker);
    int count = 0;
    while (at >= 0) {
        if (count == limit) {
            truncated = true;
            break;
        }
        const qsizetype inner = at + marker.size();
        const qsizetype next = text.indexOf(marker, inner);
        const qsizetype end = next < 0 ? text.size() : next;
        const qsizetype begin = withMarker ? at : inner;
        piece(++count, text.sliced(begin, end - begin));
        at = next;
    }
    return count;
}

double Number(QByteArrayView start, QByteArrayView end, QByteArrayView text) {
    return Convert::LooseNumber(ExtractBetween(start, end, text, false));
}

// A 16-bit field takes the rounded value only when it fits; otherwise it keeps what it held.
void StoreInt16(int16_t& field, double value) {
    if (const auto fitted = Convert::ToInt16(value))
        field = *fitted;
}

NmxStream ReadStream(QByteArrayView item) {
    NmxStream stream;
    stream.StreamType = ExtractBetween(kStreamType, kStreamTypeEnd, item, false);
    if (stream.StreamType.isEmpty())
        return {};
    stream.ID = ExtractBetween(kId, kIdEnd, item, false);
    stream.Name = ExtractBetween(kName, kNameEnd, item, false);
    stream.MPEGStreamType = ExtractBetween(kMpegStreamType, kMpegStreamTypeEnd, item, false);
    StoreInt16(stream.PID, Number(kPid, kPidEnd, item));
    stream.Bitrate = Number(kBitrate, kBitrateEnd, item);
    stream.Enable = Convert::ToUpper(ExtractBetween(kEnable, kEnableEnd, item, false)) == "TRUE";
    return stream;
}

bool IsEmpty(const NmxStream& stream) {
    return stream.StreamType.isEmpty();
}

std::vector<NmxStream> ReadStreamList(QByteArrayView list, bool& truncated) {
    std::vector<NmxStream> raw(1);
    CutAt(list, kItem, false, kMaxStreams, truncated,
          [&](int, QByteArrayView item) { raw.push_back(ReadStream(item)); });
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

void ReadServiceDetail(QByteArrayView detail, NmxEncoder& encoder,
                       const QHash<QByteArray, size_t>& byGuid, bool& truncated) {
    const QByteArray guid = ExtractBetween(kId, kIdEnd, detail, false);
    const auto found = byGuid.constFind(guid);
    // A detail that names no service of the list is discarded, so nothing else of it is read.
    if (guid.isEmpty() || found == byGuid.constEnd())
        return;
    NmxService& service = encoder.Services[found.value()];

    const QByteArray addresses = ExtractBetween(kInputIp, kInputIpEnd, detail, true);
    service.PrimarySocketDestIP = ExtractBetween(kPrimaryIp, kAnyEnd, addresses, false);
    service.BackupSocketDestIP = ExtractBetween(kBackupIp, kAnyEnd, addresses, false);
    // The ports are read into fresh values for each detail, so one that does not fit is 0.
    int16_t primaryPort = 0;
    int16_t backupPort = 0;
    StoreInt16(primaryPort, Number(kPrimaryPort, kAnyEnd, addresses));
    StoreInt16(backupPort, Number(kBackupPort, kAnyEnd, addresses));
    service.PrimarySocketDestPort = primaryPort;
    service.BackupSocketDestPort = backupPort;

    const QByteArray inputService = ExtractBetween(kInputService, kInputServiceEnd, detail, true);
    const QByteArray dpi = ExtractBetween(kDpiIndex, kDpiIndexEnd, detail, true);
    const QByteArray streamList = ExtractBetween(kStreamList, kStreamListEnd, detail, true);
    service.Streams =
        streamList.isEmpty() ? std::vector<NmxStream>{} : ReadStreamList(streamList, truncated);
    // These three are converted as they are stored: a value that does not fit leaves what an
    // earlier detail of the same GUID stored.
    StoreInt16(service.PIDIndex, Number(kPidIndex, kPidIndexEnd, dpi));
    StoreInt16(service.ServiceNumber, Number(kServiceNumber, kServiceNumberEnd, inputService));
    StoreInt16(service.PMTPid, Number(kPmtPid, kPmtPidEnd, inputService));
}

void ReadEncoder(QByteArrayView text, NmxEncoder& encoder, bool& truncated) {
    encoder.EncoderIpAddress = ExtractBetween(kEncoderIp, kEncoderIpEnd, text, false);
    encoder.EncoderUMPID = ExtractBetween(kEncoderUmpid, kEncoderUmpidEnd, text, false);
    encoder.EncoderID = ExtractBetween(kEncoderId, kEncoderIdEnd, text, false);

    const QByteArray list = ExtractBetween(kServiceList, kServiceListEnd, text, false);
    if (!list.isEmpty()) {
        encoder.Services.resize(1);
        CutAt(list, kItem, false, kMaxServices, truncated, [&](int, QByteArrayView item) {
            NmxService& service = encoder.Services.emplace_back();
            if (item.isEmpty())
                return;
            service.ID = ExtractBetween(kId, kIdEnd, item, false);
            service.Name = ExtractBetween(kName, kNameEnd, item, false);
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
            text = file.read(kMaxDeviceListBytes + 1);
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
