// Marker cutting over views of a device list.
#include "nmx/MarkerText.h"

#include <algorithm>
#include <cstring>

namespace Nmx::Markers {

namespace {

// The C library's substring search: fast over long distances, but each call prepares tables.
qsizetype SearchFar(QByteArrayView text, QByteArrayView marker, qsizetype from) {
    if (from < 0 || from > text.size() || marker.isEmpty())
        return marker.isEmpty() && from >= 0 && from <= text.size() ? from : -1;
    if (marker.size() > text.size() - from)  // cannot fit; keeps a null empty view from memmem
        return -1;
    const void* hit = memmem(text.data() + from, static_cast<size_t>(text.size() - from),
                             marker.data(), static_cast<size_t>(marker.size()));
    return hit ? static_cast<const char*>(hit) - text.data() : -1;
}

}  // namespace

void FindFirst(QByteArrayView text, std::span<const QByteArrayView> markers,
               std::span<qsizetype> positions) {
    const size_t count = std::min(markers.size(), positions.size());
    std::fill(positions.begin(), positions.end(), qsizetype{-1});
    size_t missing = count;
    const char* const begin = text.data();
    const qsizetype size = text.size();
    qsizetype at = 0;
    while (missing > 0 && at < size) {
        const void* hit = std::memchr(begin + at, '<', static_cast<size_t>(size - at));
        if (!hit)
            break;
        at = static_cast<const char*>(hit) - begin;
        const QByteArrayView rest = text.sliced(at);
        for (size_t i = 0; i < count; ++i) {
            // The second byte tells most markers apart before a whole comparison.
            if (positions[i] < 0 && rest.size() > 1 && markers[i].size() > 1 &&
                rest[1] == markers[i][1] && rest.startsWith(markers[i])) {
                positions[i] = at;
                --missing;
            }
        }
        ++at;
    }
}

// Markers mostly lie within a few hundred bytes of where a search starts (the next field, the
// next item), where stepping from one occurrence of the marker's first byte to the next is
// cheaper than preparing a substring search; a marker further away is left to that search.
constexpr qsizetype kNearBytes = 256;

qsizetype Find(QByteArrayView text, QByteArrayView marker, qsizetype from) {
    if (marker.isEmpty() || from < 0 || from > text.size())
        return SearchFar(text, marker, from);
    const char* const begin = text.data();
    const qsizetype last = text.size() - marker.size();  // the last position a match can start at
    const qsizetype nearLast = std::min(last, from + kNearBytes);
    for (qsizetype at = from; at <= nearLast;) {
        const void* hit =
            std::memchr(begin + at, marker[0], static_cast<size_t>(nearLast + 1 - at));
        if (!hit)
            break;
        at = static_cast<const char*>(hit) - begin;
        // Every marker opens with '<', so the second byte rejects most candidates.
        if ((marker.size() < 2 || begin[at + 1] == marker[1]) &&
            std::memcmp(begin + at, marker.data(), static_cast<size_t>(marker.size())) == 0)
            return at;
        ++at;
    }
    return nearLast < last ? SearchFar(text, marker, nearLast + 1) : -1;
}

QByteArrayView Between(QByteArrayView startMarker, QByteArrayView endMarker, QByteArrayView text,
                       bool includeMarkers) {
    return BetweenAt(text, Find(text, startMarker), startMarker, endMarker, includeMarkers);
}

QByteArrayView BetweenAt(QByteArrayView text, qsizetype start, QByteArrayView startMarker,
                         QByteArrayView endMarker, bool includeMarkers) {
    if (start < 0)
        return {};
    const qsizetype after = start + startMarker.size();
    const qsizetype end = Find(text, endMarker, after);
    if (end <= after)
        return {};
    QByteArrayView result = includeMarkers ? text.sliced(start, end + endMarker.size() - start)
                                           : text.sliced(after, end - after);
    while (!result.isEmpty() && result.front() == ' ')
        result = result.sliced(1);
    while (!result.isEmpty() && result.back() == ' ')
        result.chop(1);
    return result;
}

}  // namespace Nmx::Markers
