// The splice queue's duplicate rule and growth.
#include "scte104/SpliceQueue.h"

namespace Scte104 {

namespace {

// Holds splice jobs in numbered slots that are reused once free and added in steps of kGrowth. A
// new job is compared with those in use by encoder address, port, PID index, UMP id and source
// name; differing descriptions or GUIDs do not make it distinct.
bool SameSplice(const SpliceRequest& a, const SpliceRequest& b) {
    return a.EncoderIp == b.EncoderIp && a.EncoderPort == b.EncoderPort &&
           a.DpiPidIndex == b.DpiPidIndex && a.EncoderUmpId == b.EncoderUmpId &&
           a.SourceName == b.SourceName;
}

}  // namespace

void SpliceQueue::Reset(int count) {
    slots_.assign(static_cast<size_t>(std::max(count, 0)), SpliceRequest{});
}

SpliceQueue::EnqueueResult SpliceQueue::EnqueueSplice(const SpliceRequest& job, int* slot) {
    int firstFree = -1;
    for (int i = 0; i < SlotCount(); ++i) {
        const SpliceRequest& held = slots_[i];
        if (!held.InUse) {
            // The scan continues past a free slot, since a duplicate may sit in a later one.
            if (firstFree < 0)
                firstFree = i;
            continue;
        }
        if (SameSplice(held, job))
            return EnqueueResult::Duplicate;
    }
    if (firstFree < 0) {
        if (SlotCount() + kGrowth > kMaxSlots)
            return EnqueueResult::Full;
        firstFree = SlotCount();
        // Growing may move the slots, so references obtained earlier must not be used afterwards.
        slots_.resize(slots_.size() + kGrowth);
    }
    slots_[firstFree] = job;
    slots_[firstFree].InUse = true;
    if (slot)
        *slot = firstFree;
    return EnqueueResult::Queued;
}

int SpliceQueue::CountInUse() const {
    int count = 0;
    for (const SpliceRequest& s : slots_)
        count += s.InUse ? 1 : 0;
    return count;
}

}  // namespace Scte104
