// The additional services list of an NMX unit: services an operator declares in a CSV file, each
// appended to the unit's default configuration as an encoder of its own, as a switch source.
#pragma once

#include <QByteArrayView>
#include <QString>
#include <vector>

#include "nmx/NmxConfig.h"
#include "nmx/NmxDeviceReader.h"

namespace Nmx {

constexpr int kAdditionalMinimumFields = 13;
constexpr int kAdditionalStreams = 11;
constexpr int kAdditionalLastColumn = 79;  // columns after this are ignored
// A larger file is not read (it would describe far more services than a unit carries).
constexpr qint64 kMaxAdditionalServicesBytes = qint64{64} * 1024 * 1024;

struct AdditionalServicesRead {
    std::vector<NmxEncoder> Encoders;  // one per kept line, in file order
    bool Truncated = false;            // lines beyond the encoder count a slot holds were left out
};

// The encoders the lines of the file make: the header line and empty lines skipped, lines with
// fewer than 13 fields or without a service GUID dropped. `room` is how many encoders the slot
// can still take. Pure.
AdditionalServicesRead ParseAdditionalServices(QByteArrayView text, int room = kMaxEncoders);

enum class AdditionalServicesStatus { Read, Missing, TooLarge, Truncated };

// Appends the services of the file at `path` to default slot `unit` (1..16). A file that cannot
// be opened adds nothing.
AdditionalServicesStatus ReadAdditionalServices(NmxConfigTable& table, int unit,
                                                const QString& path);

}  // namespace Nmx
