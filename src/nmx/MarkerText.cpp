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

namespace {

// Markers are told apart by a hash of the four bytes after '<', looked up in a table of
// buckets: one multiply and one load per tag in place of a chain of byte tests. Markers too
// short for that are tried at every '<'.
constexpr qsizetype kHashedBytes = 5;  // '<' and the four hashed bytes
constexpr unsigned kBucketBits = 10;
constexpr size_t kBuckets = size_t{1} << kBucketBits;

uint32_t Load4(const char* at) {
    uint32_t word;
    std::memcpy(&word, at, sizeof word);
    return word;
}

size_t BucketAt(const char* at) {
    constexpr uint32_t kGolden = 0x9E3779B1u;
    return (Load4(at + 1) * kGolden) >> (32 - kBucketBits);
}

}  // namespace

MarkerIndex::MarkerIndex(QByteArrayView text, std::span<const QByteArrayView> markers,
                         uint64_t sought)
    : text_(text),
      markers_(markers),
      at_(markers.size()),
      cursor_(markers.size(), 0),
      sought_(markers.size(), 0) {
    // Positions are kept in 32 bits, which halves the memory the lists take; a text too long
    // for that has every marker searched for instead.
    const bool listable = text.size() <= qsizetype{std::numeric_limits<uint32_t>::max()};
    for (size_t m = 0; m < markers.size(); ++m)
        sought_[m] = !listable || m >= 64 || (sought >> m & 1) != 0 || markers[m].isEmpty() ||
                     markers[m][0] != '<';
    // The candidates of each bucket, as a flat list cut by offsets. Each carries its first eight
    // bytes (fewer for a shorter marker) to reject a wrong candidate with one comparison.
    struct Candidate {
        uint64_t Head = 0;
        uint64_t Mask = 0;
        const char* Data = nullptr;
        qsizetype Size = 0;
        std::vector<uint32_t>* List = nullptr;
    };
    constexpr size_t kShortBucket = kBuckets;
    std::array<uint32_t, kBuckets + 2> first{};
    std::vector<Candidate> candidates;
    candidates.reserve(markers.size());
    const auto bucketOf = [&](QByteArrayView marker) {
        return marker.size() < kHashedBytes ? kShortBucket : BucketAt(marker.data());
    };
    for (size_t bucket = 0; bucket <= kBuckets; ++bucket) {
        first[bucket] = static_cast<uint32_t>(candidates.size());
        for (size_t m = 0; m < markers.size(); ++m) {
            const QByteArrayView marker = markers[m];
            if (sought_[m] || bucketOf(marker) != bucket)
                continue;
            Candidate candidate;
            const size_t headBytes = std::min<size_t>(sizeof candidate.Head, marker.size());
            std::memcpy(&candidate.Head, marker.data(), headBytes);
            std::memset(&candidate.Mask, 0xff, headBytes);
            candidate.Data = marker.data();
            candidate.Size = marker.size();
            candidate.List = &at_[m];
            candidates.push_back(candidate);
        }
    }
    first[kBuckets + 1] = static_cast<uint32_t>(candidates.size());
    const bool anyShort = first[kShortBucket] != first[kShortBucket + 1];

    const char* const begin = text.data();
    const qsizetype size = text.size();
    const auto tryBucket = [&](size_t bucket, qsizetype at) {
        const qsizetype rest = size - at;
        const uint64_t word = rest >= 8 ? Load8(begin + at) : 0;
        for (uint32_t c = first[bucket]; c < first[bucket + 1]; ++c) {
            const Candidate& candidate = candidates[c];
            if (rest >= 8 && (word & candidate.Mask) != candidate.Head)
                continue;
            if (candidate.Size <= rest && Equal(begin + at, candidate.Data, candidate.Size))
                candidate.List->push_back(static_cast<uint32_t>(at));
        }
    };
    const auto classify = [&](qsizetype at) {
        if (size - at >= kHashedBytes)
            tryBucket(BucketAt(begin + at), at);
        if (anyShort)
            tryBucket(kShortBucket, at);
    };
    // The same for a tag with at least `kSafeBytes` bytes after it, so that no load needs a
    // bounds test: all but the last few tags of a text.
    qsizetype safeBytes = sizeof(uint64_t);
    for (const QByteArrayView marker : markers)
        safeBytes = std::max(safeBytes, marker.size());
    const auto classifyInside = [&](qsizetype at) {
        const char* const tag = begin + at;
        const size_t bucket = BucketAt(tag);
        const uint32_t end = first[bucket + 1];
        if (first[bucket] != end) {
            const uint64_t word = Load8(tag);
            for (uint32_t c = first[bucket]; c < end; ++c) {
                const Candidate& candidate = candidates[c];
                if ((word & candidate.Mask) != candidate.Head)
                    continue;
                if (Equal(tag, candidate.Data, candidate.Size))
                    candidate.List->push_back(static_cast<uint32_t>(at));
            }
        }
        if (anyShort)
            tryBucket(kShortBucket, at);
    };
    qsizetype at = 0;
#if defined(__SSE2__)
    // Sixteen bytes at a time: a '<' comes every twenty bytes or so, too often for a library
    // search per tag.
    constexpr qsizetype kLane = 16;
    const __m128i open = _mm_set1_epi8('<');
    for (; at + kLane + safeBytes <= size; at += kLane) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(begin + at));
        auto hits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, open)));
        while (hits != 0) {
            classifyInside(at + std::countr_zero(hits));
            hits &= hits - 1;
        }
    }
#endif
    for (; at < size; ++at) {
        const void* hit = std::memchr(begin + at, '<', static_cast<size_t>(size - at));
        if (!hit)
            break;
        at = static_cast<const char*>(hit) - begin;
        classify(at);
    }
    // Short markers were tried in a second round, so their lists may be out of order.
    if (anyShort)
        for (auto& list : at_)
            std::sort(list.begin(), list.end());
}

size_t MarkerIndex::LowerBound(size_t marker, qsizetype from) {
    const std::vector<uint32_t>& list = at_[marker];
    size_t& cursor = cursor_[marker];
    const auto lower = [&](size_t low, size_t high) {
        return static_cast<size_t>(
            std::lower_bound(list.begin() + static_cast<ptrdiff_t>(low),
                             list.begin() + static_cast<ptrdiff_t>(high), from,
                             [](uint32_t at, qsizetype value) { return qsizetype{at} < value; }) -
            list.begin());
    };
    // The usual cases: the cursor or the position after it is the answer.
    for (size_t i = cursor; i < std::min(list.size(), cursor + 2); ++i) {
        if (qsizetype{list[i]} < from)
            continue;
        if (i > 0 && qsizetype{list[i - 1]} >= from)
            break;
        cursor = i;
        return i;
    }
    if (cursor > 0 && qsizetype{list[cursor - 1]} >= from) {
        cursor = lower(0, cursor);
        return cursor;
    }
    size_t step = 1;
    size_t low = cursor;
    while (low + step < list.size() && qsizetype{list[low + step]} < from) {
        low += step;
        step *= 2;
    }
    cursor = lower(low, std::min(list.size(), low + step + 1));
    return cursor;
}

qsizetype MarkerIndex::FindSlow(size_t marker, qsizetype from, qsizetype to) {
    if (marker >= at_.size() || from < 0 || to > text_.size())
        return -1;
    const QByteArrayView wanted = markers_[marker];
    if (sought_[marker]) {
        // A field's closer is nearly always the first '<' after its value: stepping to that '<'
        // here spares the general search its set-up. A marker starts with its first byte, so
        // none can start before that byte's first occurrence.
        if (wanted.isEmpty())
            return Markers::Find(text_.first(to), wanted, from);
        const char* const begin = text_.data();
        const char head = wanted[0];
        const qsizetype nearEnd = std::min(to, from + kNearBytes);
        qsizetype at = from;
        while (at < nearEnd && begin[at] != head)
            ++at;
        if (at == nearEnd)
            return nearEnd == to ? -1 : Markers::Find(text_.first(to), wanted, at);
        if (at + wanted.size() <= to && Equal(begin + at, wanted.data(), wanted.size()))
            return at;
        return Markers::Find(text_.first(to), wanted, at + 1);
    }
    const size_t i = LowerBound(marker, from);
    const std::vector<uint32_t>& list = at_[marker];
    if (i < list.size() && qsizetype{list[i]} + wanted.size() <= to)
        return list[i];
    return -1;
}

}  // namespace Nmx::Markers
