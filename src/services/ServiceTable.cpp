// The service catalogue. Lookups go through a GUID index beside the rows; the first-match order
// of a linear scan still holds because GUIDs stay unique among in-use rows and rows are never
// freed once used.
#include "services/ServiceTable.h"

#include <bit>

namespace Services {

ServiceTable::ServiceTable() {
    EnsureRows(0);
}

void ServiceTable::EnsureRows(int rows) {
    if (rows > RowCount())
        Grow(rows);
}

// Rows, free list and pending words must grow together, since SetPending indexes the words without
// a range check. Both callers pass a size above the current one.
void ServiceTable::Grow(int newSize) {
    const int old = RowCount();
    rows_.resize(newSize);
    for (int i = old; i < newSize; ++i)
        freeRows_.insert(i);
    // Rounds up to whole 64-bit words: 64 rows need 1 word, 101 rows need 2 (164 / 64).
    const size_t words = (static_cast<size_t>(newSize) + 63) / 64;
    for (auto& set : pending_)
        set.Words.resize(words, 0);
}

int ServiceTable::AddOrUpdateService(const ServiceEntry& entry) {
    int index = -1;
    if (entry.InUse) {
        const auto found = byGuid_.constFind(entry.ServiceGuid);
        if (found != byGuid_.constEnd())
            index = found.value();
    }
    if (index < 0) {
        if (freeRows_.empty())
            Grow(RowCount() + kGrowth);
        // The set is ordered, so this is the lowest free index. It leaves the set only below, and
        // only for an in-use entry; a row stored as not in use is overwritten by the next new one.
        index = *freeRows_.begin();
    }
    // Replaces the whole row, on-air state and label included, so the caller must fill those in
    // too.
    rows_[index] = entry;
    if (entry.InUse) {
        freeRows_.erase(index);
        byGuid_.insert(entry.ServiceGuid, index);
    }
    MarkRowPending(index);
    return index;
}

void ServiceTable::RecordSwitchResult(const QByteArray& sourceGuid,
                                      const QByteArray& destinationGuid) {
    const int dest = FindService(destinationGuid);
    if (dest < 0)
        return;
    ServiceEntry& row = rows_[dest];
    if (sourceGuid != destinationGuid) {
        // Stands when the source GUID has no in-use row; otherwise both fields are overwritten
        // just below.
        row.SwitchState = StateUnknown;
        row.OnAirLabel = "Unknown";
        const int source = FindService(sourceGuid);
        if (source >= 0) {
            row.SwitchState = StateOther;
            // A copy of the label: renaming the source later does not change it here.
            row.OnAirLabel = rows_[source].Label;
        }
    } else {
        row.SwitchState = StateHome;
        row.OnAirLabel = row.Label;
    }
    MarkRowPending(dest);
}

int ServiceTable::FindService(const QByteArray& guid) const {
    const auto found = byGuid_.constFind(guid);
    return found == byGuid_.constEnd() ? -1 : found.value();
}

void ServiceTable::SetPending(int row, int slot) {
    PendingSet& set = pending_[slot];
    const size_t word = static_cast<size_t>(row) / 64;
    const Word bit = Word{1} << (row % 64);
    // Count is the number of set bits, so a row that is already pending must not be counted twice.
    if (set.Words[word] & bit)
        return;
    set.Words[word] |= bit;
    ++set.Count;
    // Keeps the rule that no word below FirstWord has a bit set; otherwise TakeNextPendingService
    // would skip this row.
    if (word < set.FirstWord)
        set.FirstWord = word;
}

void ServiceTable::MarkRowPending(int row) {
    for (int slot = 0; slot <= kClientSlots; ++slot)
        SetPending(row, slot);
    // The listener is told once per row, after all the slots are marked. MarkAllServicesPending
    // does not tell it.
    Changed(row);
}

void ServiceTable::MarkAllServicesPending(int slot) {
    for (int row = 0; row < RowCount(); ++row)
        if (rows_[row].InUse)
            SetPending(row, slot);
}

int ServiceTable::CountPendingServices(int slot) const {
    return pending_[slot].Count;
}

bool ServiceTable::IsPending(int row, int slot) const {
    return (pending_[slot].Words[static_cast<size_t>(row) / 64] >> (row % 64)) & 1;
}

// With rows 3 and 70 pending, the first call returns 3 from word 0. The second finds word 0 empty,
// takes bit 6 of word 1, returns 64 + 6 = 70 and leaves FirstWord at 1. The third returns -1.
int ServiceTable::TakeNextPendingService(int slot) {
    PendingSet& set = pending_[slot];
    if (set.Count == 0)
        return -1;
    for (size_t w = set.FirstWord; w < set.Words.size(); ++w) {
        if (set.Words[w] == 0)
            continue;
        // The word is not zero here, so the bit is 0 to 63 and the shift below is valid.
        const int bit = std::countr_zero(set.Words[w]);
        set.Words[w] &= ~(Word{1} << bit);
        --set.Count;
        set.FirstWord = w;
        return static_cast<int>(w * 64) + bit;
    }
    set.FirstWord = set.Words.size();
    return -1;
}

void ServiceTable::Changed(int row) {
    // Calling an empty std::function throws, so a table without a listener needs this test.
    if (listener_)
        listener_(row);
}

}  // namespace Services
