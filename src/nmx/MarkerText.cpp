// The walk over the tags of a device list.
#include "nmx/MarkerText.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Nmx::Markers {

// Bit i of the result stands for the byte at chunk + i, so Next() finds the first '<' by counting
// trailing zeros.
uint64_t TagScanner::OpenBits(qsizetype chunk) const {
    const char* const at = begin_ + chunk;
    uint64_t bits = 0;
    // The last, partial chunk goes byte by byte, as a 16-byte load could read past the end of the
    // text.
    if (size_ - chunk < kChunk) {
        for (qsizetype i = 0; i < size_ - chunk; ++i)
            bits |= uint64_t{at[i] == '<'} << i;
        return bits;
    }
#if defined(__SSE2__)
    const __m128i open = _mm_set1_epi8('<');
    // Each lane yields 16 bits, moved to its place in the 64: lane 2 covers bytes 32 to 47.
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

// Reads at[1] to at[4], so five bytes must be readable. The top bits of the product choose the
// bucket.
size_t TagSet::Bucket(const char* at) {
    constexpr uint32_t kGolden = 0x9E3779B1u;
    uint32_t word;
    std::memcpy(&word, at + 1, sizeof word);
    return (word * kGolden) >> (32 - kBucketBits);
}

// Patterns keep pointers to the marker bytes, not copies, so those bytes must outlive the set.
TagSet::TagSet(std::span<const QByteArrayView> markers) {
    // Markers beyond what a kind can number, or not made as the class requires, are never
    // reported.
    count_ = std::min(markers.size(), kMaxMarkers);
    const auto usable = [&](size_t m) {
        const QByteArrayView marker = markers[m];
        return marker.size() >= kMinMarkerBytes && marker[0] == '<' &&
               !marker.sliced(1).contains('<');
    };
    for (size_t m = 0; m < count_; ++m) {
        const QByteArrayView marker = markers[m];
        Pattern& p = patterns_[m];
        p.Data = marker.data();
        p.Size = marker.size();
        const size_t wide = static_cast<size_t>(std::min(p.Size, kWide));
        std::memcpy(p.Wide, marker.data(), wide);
        // A five-byte marker such as "</ID>" gives 0x1F. A full 32 bytes is handled apart because
        // shifting a 32-bit value by 32 is undefined.
        p.Mask = wide == kWide ? ~uint32_t{0} : (uint32_t{1} << wide) - 1;
        p.Predictable = usable(m);
        // If "<EncoderIpAddress" could be predicted, Classify would accept it without looking for
        // the longer marker that begins with it.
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
        // A marker and its prefix share the hashed bytes and so the bucket; with the longer one
        // first, Lookup can return its first match.
        std::stable_sort(
            order_.begin() + static_cast<ptrdiff_t>(from),
            order_.begin() + static_cast<ptrdiff_t>(placed),
            [&](uint8_t a, uint8_t b) { return patterns_[a].Size > patterns_[b].Size; });
    }
    // Closes the last bucket, as Lookup reads first_[bucket + 1] for its end.
    first_[kBuckets] = static_cast<uint16_t>(placed);
}

// Different tags can share a bucket, so each candidate is still compared whole.
uint8_t TagClassifier::Lookup(qsizetype at) const {
    if (size_ - at < TagSet::kMinMarkerBytes)  // too short for any marker
        return kNone;
    const size_t bucket = TagSet::Bucket(begin_ + at);
    for (uint16_t c = set_.first_[bucket]; c < set_.first_[bucket + 1]; ++c)
        if (Is(at, set_.order_[c]))
            return set_.order_[c];
    return kNone;
}

}  // namespace Nmx::Markers
