// The splice queue: a growable table of splice jobs scanned by the splice timer. Slots are
// reused, never removed; a free slot is one not in use.
#pragma once

#include <vector>

#include "scte104/SpliceRequest.h"

namespace Scte104 {

class SpliceQueue {
  public:
    static constexpr int kInitialSlots = 11;  // slots 0..10 at start-up
    static constexpr int kGrowth = 10;
    // Distinct jobs are bounded by the configuration (source names x carried services), but
    // a bound of our own keeps a runaway configuration or client from taking all memory.
    static constexpr int kMaxSlots = 4096;

    enum class EnqueueResult { Queued, Duplicate, Full };

    // Start-up: the queue becomes `count` empty slots.
    void Reset(int count = kInitialSlots);

    // Drops the job when an in-use slot has the same encoder IP, port, DPI PID index, UMP id
    // and source name; otherwise copies it into the first free slot, growing by 10 when none
    // is free. `slot` receives the index used.
    EnqueueResult EnqueueSplice(const SpliceRequest& job, int* slot = nullptr);

    int SlotCount() const { return static_cast<int>(slots_.size()); }
    SpliceRequest& Slot(int index) { return slots_[index]; }
    const SpliceRequest& Slot(int index) const { return slots_[index]; }
    bool IsValidSlot(int index) const { return index >= 0 && index < SlotCount(); }
    // A finished or abandoned job leaves an all-empty slot.
    void ClearSlot(int index) { slots_[index] = SpliceRequest{}; }
    int CountInUse() const;

  private:
    std::vector<SpliceRequest> slots_ = std::vector<SpliceRequest>(kInitialSlots);
};

}  // namespace Scte104
