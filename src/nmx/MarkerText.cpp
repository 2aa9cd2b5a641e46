// Marker cutting over views of a device list.
#include "nmx/MarkerText.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

uint64_t Load8(const char* at) {
    uint64_t word;
    std::memcpy(&word, at, sizeof word);
    return word;
}

// Whether the `size` bytes at `at` equal those at `marker`, eight at a time: a call of the
// library's comparison for each candidate at each '<' cost more than the index saved.
bool Equal(const char* at, const char* marker, qsizetype size) {
    constexpr qsizetype kWord = 8;
    if (size < kWord) {
        for (qsizetype i = 0; i < size; ++i)
            if (at[i] != marker[i])
                return false;
        return true;
    }
    for (qsizetype i = 0; i + kWord < size; i += kWord)
        if (Load8(at + i) != Load8(marker + i))
            return false;
    // The last word ends with the marker, overlapping the one before when the size is uneven.
    return Load8(at + size - kWord) == Load8(marker + size - kWord);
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
    for (qsizetype at = from; at <= nearLast; ++at) {
        const void* hit =
            std::memchr(begin + at, marker[0], static_cast<size_t>(nearLast + 1 - at));
        if (!hit)
            break;
        at = static_cast<const char*>(hit) - begin;
        if (Equal(begin + at, marker.data(), marker.size()))
            return at;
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

uint64_t TagScanner::OpenBits(qsizetype chunk) const {
    const char* const at = begin_ + chunk;
    uint64_t bits = 0;
    if (size_ - chunk < kChunk) {
        for (qsizetype i = 0; i < size_ - chunk; ++i)
            bits |= uint64_t{at[i] == '<'} << i;
        return bits;
    }
#if defined(__SSE2__)
    const __m128i open = _mm_set1_epi8('<');
    for (int lane = 0; lane < 4; ++lane) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16 * lane));
        bits |= uint64_t{static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, open)))}
                << (16 * lane);
    }
#else
    for (qsizetype i = 0; i < kChunk; ++i)
        bits |= uint64_t{at[i] == '<'} << i;
#endif
    return bits;
}

size_t TagSet::Bucket(const char* at) {
    constexpr uint32_t kGolden = 0x9E3779B1u;
    uint32_t word;
    std::memcpy(&word, at + 1, sizeof word);
    return (word * kGolden) >> (32 - kBucketBits);
}

TagSet::TagSet(std::span<const QByteArrayView> markers) {
    // Markers beyond what a kind can number, or not made as the class requires, are never
    // reported.
    count_ = std::min(markers.size(), kMaxMarkers);
    const auto usable = [&](size_t m) {
        const QByteArrayView marker = markers[m];
        return marker.size() >= 5 && marker[0] == '<' && !marker.sliced(1).contains('<');
    };
    for (size_t m = 0; m < count_; ++m) {
        const QByteArrayView marker = markers[m];
        Pattern& p = patterns_[m];
        p.Data = marker.data();
        p.Size = marker.size();
        const size_t wide = static_cast<size_t>(std::min(p.Size, kWide));
        std::memcpy(p.Wide, marker.data(), wide);
        p.Mask = wide == kWide ? ~uint32_t{0} : (uint32_t{1} << wide) - 1;
        p.Predictable = usable(m);
        for (const QByteArrayView other : markers)
            if (other.size() > marker.size() && other.startsWith(marker))
                p.Predictable = false;
    }
    size_t placed = 0;
    for (size_t bucket = 0; bucket < kBuckets; ++bucket) {
        first_[bucket] = static_cast<uint16_t>(placed);
        const size_t from = placed;
        for (size_t m = 0; m < count_; ++m)
            if (usable(m) && Bucket(markers[m].data()) == bucket)
                order_[placed++] = static_cast<uint8_t>(m);
        std::stable_sort(
            order_.begin() + static_cast<ptrdiff_t>(from),
            order_.begin() + static_cast<ptrdiff_t>(placed),
            [&](uint8_t a, uint8_t b) { return patterns_[a].Size > patterns_[b].Size; });
    }
    first_[kBuckets] = static_cast<uint16_t>(placed);
}

uint8_t TagClassifier::Lookup(qsizetype at) const {
    constexpr qsizetype kHashed = 5;  // '<' and the four hashed bytes
    if (size_ - at < kHashed) {
        // Too short for any marker.
        return kNone;
    }
    const size_t bucket = TagSet::Bucket(begin_ + at);
    for (uint16_t c = set_.first_[bucket]; c < set_.first_[bucket + 1]; ++c)
        if (Is(at, set_.order_[c]))
            return set_.order_[c];
    return kNone;
}

}  // namespace Nmx::Markers
