// The catalogue of every switchable service with its on-air state, and the per-client flags of
// the rows still to be sent to each client.
#pragma once

#include <QByteArray>
#include <QHash>
#include <functional>
#include <set>
#include <vector>

#include "services/ServiceEntry.h"

namespace Services {

class ServiceTable {
  public:
    static constexpr int kClientSlots = 64;  // slots 1..64; flag 0 exists and is never read
    static constexpr int kInitialRows = 101;
    static constexpr int kGrowth = 10;

    ServiceTable();

    // Makes the table at least `rows` rows long, keeping its content (start-up: 101).
    void EnsureRows(int rows);
    int RowCount() const { return static_cast<int>(rows_.size()); }
    const ServiceEntry& Row(int index) const { return rows_[index]; }

    // Stores a complete row: overwrites the in-use row of the same GUID, else takes the first
    // free row, else grows the table by 10. Every importer marks the row pending for every
    // client, so this does too. Returns the row index.
    int AddOrUpdateService(const ServiceEntry& entry);

    // The destination now carries the source (home again when both GUIDs are equal).
    void RecordSwitchResult(const QByteArray& sourceGuid, const QByteArray& destinationGuid);

    // First in-use row with this GUID, or -1.
    int FindService(const QByteArray& guid) const;

    // Changes the on-air fields of a row in place (the GUID must not be changed through it).
    // Callers that change what clients see call MarkRowPending afterwards.
    ServiceEntry& EditRow(int index) { return rows_[index]; }

    // Pending flags.
    void MarkRowPending(int row);  // for every client slot 0..64
    void MarkAllServicesPending(int slot);
    int CountPendingServices(int slot) const;
    bool IsPending(int row, int slot) const;
    // The first pending row of the slot in index order, its flag cleared; -1 when none.
    int TakeNextPendingService(int slot);

    // Told after a row was stored or marked pending; used by the operator's views.
    void SetChangeListener(std::function<void(int row)> listener) {
        listener_ = std::move(listener);
    }

  private:
    using Word = quint64;
    struct PendingSet {
        std::vector<Word> Words;
        int Count = 0;
        size_t FirstWord = 0;  // no word below this one has a bit set
    };

    void Grow(int newSize);
    void SetPending(int row, int slot);
    void Changed(int row);

    std::vector<ServiceEntry> rows_;
    QHash<QByteArray, int> byGuid_;  // GUID -> its in-use row; rows are never freed
    std::set<int> freeRows_;
    std::array<PendingSet, kClientSlots + 1> pending_;
    std::function<void(int)> listener_;
};

}  // namespace Services
