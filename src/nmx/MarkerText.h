// Marker cutting over views of a device list: the text between two markers exactly as
// Convert::ExtractBetween gives it, but as a view into the text instead of a copy, and found
// with the C library's substring search, so that reading a unit's list stays faster than
// parsing it as XML.
#pragma once

#include <QByteArrayView>
#include <cstdint>
#include <span>
#include <vector>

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

namespace Nmx::Markers {

// Every position of each marker of a fixed set in one text, found in a single pass over it, so
// that each later search is a look-up. Every marker must begin with '<' and hold no other '<':
// occurrences of one marker then never overlap, and its list of positions holds exactly the
// successive results of a substring search. The lists take memory linear in the text's size.
// Markers whose bit is set in `sought` are not listed but searched for in each Find(): closing
// markers of fields, mostly the very next tag after their start marker, cost less that way than
// a list of every closing tag of the text. Markers beyond the first 64 are always searched for.
class MarkerIndex {
  public:
    MarkerIndex(QByteArrayView text, std::span<const QByteArrayView> markers, uint64_t sought = 0);

    QByteArrayView Text() const { return text_; }
    qsizetype Size(size_t marker) const { return markers_[marker].size(); }
    size_t Count(size_t marker) const { return at_[marker].size(); }

    // The first occurrence of `marker` that starts at or after `from` and ends at or before
    // `to`, or -1: Find() over the text cut to [from, to).
    qsizetype Find(size_t marker, qsizetype from, qsizetype to) {
        // Inline for the usual case of a listed marker whose answer is at its cursor or just
        // after it, as when the fields of consecutive items are read in turn.
        if (marker < at_.size() && from >= 0 && to <= text_.size() && !sought_[marker]) {
            const std::vector<uint32_t>& list = at_[marker];
            size_t& cursor = cursor_[marker];
            size_t i = cursor;
            if (i < list.size() && qsizetype{list[i]} < from)
                ++i;
            if (i < list.size() && qsizetype{list[i]} >= from &&
                (i == 0 || qsizetype{list[i - 1]} < from)) {
                cursor = i;
                const qsizetype found = list[i];
                return found + markers_[marker].size() <= to ? found : -1;
            }
        }
        return FindSlow(marker, from, to);
    }

  private:
    qsizetype FindSlow(size_t marker, qsizetype from, qsizetype to);

    // Index of the first position of `marker` at or after `from`. Searches mostly move
    // forward, so each list keeps a cursor and gallops from it.
    size_t LowerBound(size_t marker, qsizetype from);

    QByteArrayView text_;
    std::span<const QByteArrayView> markers_;
    std::vector<std::vector<uint32_t>> at_;  // positions; the text fits in 32 bits
    std::vector<size_t> cursor_;
    std::vector<char> sought_;  // bytes: read on every search
};

// A piece of an indexed text by its positions in the whole text, [Begin, End).
struct Span {
    qsizetype Begin = 0;
    qsizetype End = 0;
    bool IsEmpty() const { return End <= Begin; }
};

// `span` without the spaces at either end; empty when nothing else is left.
inline Span Trimmed(QByteArrayView text, Span span) {
    while (span.Begin < span.End && text[span.Begin] == ' ')
        ++span.Begin;
    while (span.Begin < span.End && text[span.End - 1] == ' ')
        --span.End;
    return span.IsEmpty() ? Span{} : span;
}

// BetweenAt() over the piece `block` of the index's text, in positions of the whole text: the
// start marker already found at `start` (-1: missing), the end marker searched in `block`.
// Inline, as the reader cuts every field with it.
inline Span BetweenAt(MarkerIndex& index, Span block, qsizetype start, size_t startMarker,
                      size_t endMarker, bool includeMarkers) {
    if (start < 0)
        return {};
    const qsizetype after = start + index.Size(startMarker);
    const qsizetype end = index.Find(endMarker, after, block.End);
    if (end <= after)
        return {};
    const Span result =
        includeMarkers ? Span{start, end + index.Size(endMarker)} : Span{after, end};
    return Trimmed(index.Text(), result);
}

// Between() over the piece `block` of the index's text.
inline Span Between(MarkerIndex& index, Span block, size_t startMarker, size_t endMarker,
                    bool includeMarkers) {
    return BetweenAt(index, block, index.Find(startMarker, block.Begin, block.End), startMarker,
                     endMarker, includeMarkers);
}

}  // namespace Nmx::Markers
