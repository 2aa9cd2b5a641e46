// The per-unit request queues of the Conductor units, the state kept for each unit between
// requests, and the fixed header block every Conductor request carries.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <array>
#include <cstdint>
#include <vector>

#include "conductor/ConductorRequest.h"

namespace Conductor {

constexpr int kUnits = 16;         // units 1..16; index 0 exists and is never used
constexpr int kQueueSlots = 51;    // slots 0..50 of each unit's queue
constexpr int kPieceChars = 1024;  // an answer body is handed out in pieces of at most this

// A unit's channel list as read from the Conductor: 0-based, grown by 10, never shrunk.
using ChannelList = std::vector<ConductorChannel>;

// One unit's queue: a fixed table of 51 slots, served in slot order rather than arrival order,
// so a request queued into a freed low slot goes out before older ones in higher slots.
class ConductorQueue {
  public:
    // Copies the request into the lowest free slot. A full queue drops it silently (the
    // producers never expect an answer to a request they queue); false tells tests it went.
    bool Add(const ConductorRequest& request);

    ConductorRequest& Slot(int index) { return slots_[index]; }
    const ConductorRequest& Slot(int index) const { return slots_[index]; }
    void Free(int index) { slots_[index] = ConductorRequest{}; }
    int CountWaiting() const;

  private:
    std::array<ConductorRequest, kQueueSlots> slots_{};
};

// Everything the server keeps for one Conductor unit between answers. The names are those the
// request producers and the answer readers use.
struct ConductorUnitState {
    ConductorQueue Queue;
    // A copy of the queued request the sender sent last; direct requests leave it alone, so
    // their answers are read with the purpose of the last queued request.
    ConductorRequest InFlightRequest;
    // The service row that the next input list of this unit concerns.
    QByteArray CurrentServiceGuid;
    QByteArray ResponseBuffer;  // the answer being read; empty between answers
    int32_t PollCursor = 0;
    int16_t ChannelPage = 0;                    // the channel-list page last requested
    ChannelList ChannelTable = ChannelList(1);  // start-up leaves one free entry
};

// The five header lines of every Conductor request, each ended by CR LF, then the empty line
// that ends the block. `host` goes into the Host line exactly as the unit's address is written.
QByteArray BuildConductorHeaders(QByteArrayView host);

}  // namespace Conductor
