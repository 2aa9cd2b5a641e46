// The additional services reader: one CSV line per service, fields split at every comma.
#include "nmx/AdditionalServices.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>

#include "convert/Convert.h"
#include "convert/CsvLines.h"

namespace Nmx {

namespace {

int16_t Int16Field(QByteArrayView field) {
    return Convert::ToInt16OrZero(Convert::LeadingNumber(field));
}

// Builds the record of one line, or nothing when the line is dropped.
std::optional<NmxEncoder> ReadLine(QByteArrayView line) {
    // 13 service columns and 11 streams of 6 columns make 13 + 66 = 79, so the last field kept is
    // the last column of the last stream.
    const std::vector<QByteArrayView> fields = Convert::SplitFields(line, kAdditionalLastColumn);
    // This check lets columns 1 to 13 be read below without asking whether they exist.
    if (static_cast<int>(fields.size()) < kAdditionalMinimumFields)
        return std::nullopt;
    // Columns count from 1 as in the file, hence the - 1. Neither helper checks the range, so the
    // caller must know that the column is there.
    const auto text = [&](int column) { return Convert::Trim(fields[column - 1]); };
    const auto number = [&](int column) { return Int16Field(fields[column - 1]); };

    NmxEncoder encoder;
    encoder.EncoderIpAddress = text(1);
    encoder.EncoderUMPID = text(2);
    encoder.EncoderID = text(3);
    NmxService& service = encoder.Services.emplace_back();
    service.ID = text(4);
    // The ID is what makes a line a service: without it the whole encoder is discarded, including
    // the fields already filled in.
    if (service.ID.isEmpty())
        return std::nullopt;
    service.Name = text(5);
    service.ServiceNumber = number(6);
    service.PCRPid = number(7);
    service.PMTPid = number(8);
    service.PIDIndex = number(9);
    service.PrimarySocketDestIP = text(10);
    service.PrimarySocketDestPort = number(11);
    service.BackupSocketDestIP = text(12);
    service.BackupSocketDestPort = number(13);
    service.SourceOnly = true;

    const int count = static_cast<int>(fields.size());
    // Even a line of just 13 fields gets all eleven streams, the rest of their values left at the
    // defaults.
    service.Streams.resize(kAdditionalStreams);
    for (int k = 0; k < kAdditionalStreams; ++k) {
        NmxStream& stream = service.Streams[k];
        stream.Enable = true;  // every stream, also one whose columns are missing
        // Stream k takes columns 14 + 6k to 19 + 6k: 14 to 19 for k = 0, 74 to 79 for k = 10. Each
        // column is tested by itself, so a line may end inside a stream: with 16 fields, the first
        // stream gets ID, Name and StreamType only.
        const int first = 14 + 6 * k;
        if (first <= count)
            stream.ID = text(first);
        if (first + 1 <= count)
            stream.Name = text(first + 1);
        if (first + 2 <= count)
            stream.StreamType = text(first + 2);
        if (first + 3 <= count)
            stream.MPEGStreamType = text(first + 3);
        if (first + 4 <= count)
            stream.PID = number(first + 4);
        if (first + 5 <= count)
            stream.Bitrate = Convert::LeadingNumber(fields[first + 5 - 1]);
    }
    return encoder;
}

}  // namespace

AdditionalServicesRead ParseAdditionalServices(QByteArrayView text, int room) {
    AdditionalServicesRead result;
    Convert::ForEachRecord(text, [&](QByteArrayView line) {
        std::optional<NmxEncoder> encoder = ReadLine(line);
        if (!encoder)
            return;
        // Tested after ReadLine, so only a line that would have made an encoder sets Truncated;
        // dropped lines past the limit do not.
        if (static_cast<int>(result.Encoders.size()) >= room) {
            result.Truncated = true;
            return;
        }
        result.Encoders.push_back(std::move(*encoder));
    });
    return result;
}

AdditionalServicesStatus ReadAdditionalServices(NmxConfigTable& table, int unit,
                                                const QString& path) {
    // Slot() also accepts 17 to 32, the current configurations, so the unit is checked first to
    // reach default slots only.
    NmxUnitConfig* slot = unit >= 1 && unit <= NmxConfigTable::kUnits ? table.Slot(unit) : nullptr;
    if (!slot)
        return AdditionalServicesStatus::Missing;
    const QFileInfo info(path);
    if (!info.isFile())
        return AdditionalServicesStatus::Missing;
    if (info.size() > kMaxAdditionalServicesBytes)
        return AdditionalServicesStatus::TooLarge;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return AdditionalServicesStatus::Missing;
    // Asks for one byte more than the limit at most, so a file that grew past it after the size
    // check shows up as too long.
    const QByteArray text =
        file.read(std::min<qint64>(file.size(), kMaxAdditionalServicesBytes) + 1);
    if (text.size() > kMaxAdditionalServicesBytes)
        return AdditionalServicesStatus::TooLarge;

    // The + 1 leaves out of the count the blank encoder that ClearSlot and the device reader put
    // at the front: a slot holding only that one has room for kMaxEncoders.
    const int room = std::max(0, kMaxEncoders + 1 - static_cast<int>(slot->Encoders.size()));
    AdditionalServicesRead read = ParseAdditionalServices(text, room);
    // Encoders already in the slot stay, so reading the same file twice adds its services twice.
    // When the list is truncated, those that fit are still added.
    for (NmxEncoder& encoder : read.Encoders)
        slot->Encoders.push_back(std::move(encoder));
    return read.Truncated ? AdditionalServicesStatus::Truncated : AdditionalServicesStatus::Read;
}

}  // namespace Nmx
