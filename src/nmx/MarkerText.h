// The walk over the tags of a device list that tells which marker stands at each, with which the
// reader reads a unit's list in one pass.
#pragma once

#include <QByteArrayView>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Nmx::Markers {

// The positions of every '<' of a text in order, sixty-four bytes at a time: a tag comes every
// twenty bytes or so, too often for a library search per tag.
class TagScanner {
  public:
    explicit TagScanner(QByteArrayView text) : begin_(text.data()), size_(text.size()) {}

    // The next '<', or -1 after the last.
    qsizetype Next() {
        while (bits_ == 0) {
            chunk_ += kChunk;
            if (chunk_ >= size_)
                return -1;
            bits_ = OpenBits(chunk_);
        }
        const qsizetype at = chunk_ + std::countr_zero(bits_);
        bits_ &= bits_ - 1;
        return at;
    }

  private:
    static constexpr qsizetype kChunk = 64;
    uint64_t OpenBits(qsizetype chunk) const;

    const char* begin_;
    qsizetype size_;
    qsizetype chunk_ = -kChunk;
    uint64_t bits_ = 0;
};

// A fixed set of markers, prepared to tell which of them occurs at a '<' of a text. Every marker
// begins with '<', holds no other '<' and is at least five bytes long, so occurrences of markers
// never overlap and each '<' is an occurrence of at most one marker, or of a marker and a prefix
// of it. The markers are told apart by a hash of the four bytes after '<' and then compared
// whole, the first thirty-two bytes at once. Made once for a set, as that takes longer than
// reading a small list.
class TagSet {
  public:
    static constexpr uint8_t kNone = 0xff;
    static constexpr size_t kMaxMarkers = 64;  // markers beyond these are never reported

    explicit TagSet(std::span<const QByteArrayView> markers);

  private:
    friend class TagClassifier;
    static constexpr qsizetype kWide = 32;
    // '<' and the four bytes hashed.
    static constexpr qsizetype kMinMarkerBytes = 5;
    static constexpr unsigned kBucketBits = 8;
    static constexpr size_t kBuckets = size_t{1} << kBucketBits;

    struct Pattern {
        alignas(16) char Wide[kWide] = {};
        uint32_t Mask = 0;  // bit i: byte i belongs to the marker
        const char* Data = nullptr;
        qsizetype Size = 0;
        // No other marker begins with this one, so finding it is the whole answer.
        bool Predictable = true;
    };

    static size_t Bucket(const char* at);

    std::array<Pattern, kMaxMarkers> patterns_;
    size_t count_ = 0;
    std::array<uint16_t, kBuckets + 1> first_{};  // each bucket's candidates in order_
    std::array<uint8_t, kMaxMarkers> order_{};    // longest first within a bucket
};

// Which marker of a set occurs at each '<' of one text. The marker that followed the last one is
// tried first, as a list repeats its layout item after item.
class TagClassifier {
  public:
    static constexpr uint8_t kNone = TagSet::kNone;

    TagClassifier(QByteArrayView text, const TagSet& set)
        : begin_(text.data()), size_(text.size()), set_(set) {
        next_.fill(kNone);
    }

    // Whether marker `m` occurs at `at`.
    bool Is(qsizetype at, uint8_t m) const {
        const TagSet::Pattern& p = set_.patterns_[m];
        const qsizetype rest = size_ - at;
        if (rest < kWide)
            return p.Size <= rest &&
                   std::memcmp(begin_ + at, p.Data, static_cast<size_t>(p.Size)) == 0;
        if ((WideEqualBits(begin_ + at, p) & p.Mask) != p.Mask)
            return false;
        return p.Size <= kWide ||
               (p.Size <= rest && std::memcmp(begin_ + at + kWide, p.Data + kWide,
                                              static_cast<size_t>(p.Size - kWide)) == 0);
    }

    // The longest marker that occurs at `at`, or kNone; `at` holds a '<'.
    uint8_t Classify(qsizetype at) {
        const uint8_t predicted = next_[last_];
        uint8_t kind;
        if (predicted != kNone && Is(at, predicted)) {
            kind = predicted;
        } else {
            kind = Lookup(at);
            next_[last_] = kind != kNone && set_.patterns_[kind].Predictable ? kind : kNone;
        }
        last_ = kind == kNone ? kUnknownState : kind;
        return kind;
    }

  private:
    static constexpr qsizetype kWide = TagSet::kWide;
    static constexpr size_t kUnknownState = TagSet::kMaxMarkers;

    // Bit i set where byte i at `at` equals byte i of the pattern; kWide bytes are readable.
    static uint32_t WideEqualBits(const char* at, const TagSet::Pattern& p) {
#if defined(__SSE2__)
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16));
        const auto lowBits = static_cast<uint32_t>(_mm_movemask_epi8(
            _mm_cmpeq_epi8(low, _mm_load_si128(reinterpret_cast<const __m128i*>(p.Wide)))));
        const auto highBits = static_cast<uint32_t>(_mm_movemask_epi8(
            _mm_cmpeq_epi8(high, _mm_load_si128(reinterpret_cast<const __m128i*>(p.Wide + 16)))));
        return lowBits | highBits << 16;
#else
        uint32_t bits = 0;
        for (qsizetype i = 0; i < kWide; ++i)
            bits |= uint32_t{at[i] == p.Wide[i]} << i;
        return bits;
#endif
    }

    uint8_t Lookup(qsizetype at) const;

    const char* begin_;
    qsizetype size_;
    const TagSet& set_;
    std::array<uint8_t, TagSet::kMaxMarkers + 1> next_;  // the marker seen after each, or kNone
    size_t last_ = kUnknownState;
};

}  // namespace Nmx::Markers
