// The NMX device-list reader: cuts a device list at its fixed marker strings into one slot of
// the NMX configurations. It is not an XML parser; an element written any other way is missing.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include "nmx/NmxConfig.h"

namespace Nmx {

// The model holds 16-bit counts: encoders of a file, services of a list and streams of a list
// beyond these are not read.
constexpr int kMaxEncoders = 32767;
constexpr int kMaxServices = 32767;
constexpr int kMaxStreams = 32767;
// A device list larger than this is not read at all, so a stray file cannot exhaust memory. A
// unit of 200 encoders with 20 services each writes a few megabytes.
constexpr qint64 kMaxDeviceListBytes = qint64{256} * 1024 * 1024;

struct DeviceListRead {
    NmxUnitConfig Config;
    // Some encoders, services or streams lay beyond the counts above and were left out.
    bool Truncated = false;
};

// The content of a slot read from the text of a device list, one byte per character. Pure and
// linear in the size of the text: one pass over its tags reads every piece.
DeviceListRead ParseNmxDeviceList(QByteArrayView text);

// The ordering of a detail's stream list: the first video in element 0 (empty without one), up
// to four audio streams by ascending PID in 1..4 (repeated PIDs dropped), then the rest in their
// order. `raw` holds the list's streams from element 1 on, with element 0 empty; untyped
// elements are skipped. Empty elements after the last stream are not kept.
std::vector<NmxStream> OrderStreams(std::vector<NmxStream> raw);

enum class DeviceFileStatus { Read, Missing, TooLarge, Truncated };

// Replaces the encoders of `slot` with the content of the file at `path`. A missing or
// unreadable file, and anything that is not a regular file (a pipe would block the read), reads
// as empty text: one empty encoder holding one empty service. A file above kMaxDeviceListBytes
// leaves the slot as it was. Slot 0 and indices above 32 do nothing.
DeviceFileStatus ReadNmxDeviceFile(NmxConfigTable& table, int slot, const QString& path);

}  // namespace Nmx
