// Marker cutting over views of a device list: the text between two markers exactly as
// Convert::ExtractBetween gives it, but as a view into the text instead of a copy, and found
// with the C library's substring search, so that reading a unit's list stays faster than
// parsing it as XML.
#pragma once

#include <QByteArrayView>
#include <span>

namespace Nmx::Markers {

// Position of the first `marker` at or after `from`, or -1.
qsizetype Find(QByteArrayView text, QByteArrayView marker, qsizetype from = 0);

// Convert::ExtractBetween's result as a view into `text`: the text after the first start
// marker up to the next end marker, spaces trimmed, with both markers when `includeMarkers`;
// empty when a marker is missing or nothing lies between them.
QByteArrayView Between(QByteArrayView startMarker, QByteArrayView endMarker, QByteArrayView text,
                       bool includeMarkers);

// The first position of each of `markers` in `text` (-1 for one that is missing), found in one
// pass over the text. Every marker must begin with '<'. The pass ends once all are found.
void FindFirst(QByteArrayView text, std::span<const QByteArrayView> markers,
               std::span<qsizetype> positions);

// Between() for a start marker already found at `start` (-1: missing).
QByteArrayView BetweenAt(QByteArrayView text, qsizetype start, QByteArrayView startMarker,
                         QByteArrayView endMarker, bool includeMarkers);

}  // namespace Nmx::Markers
