// The table of client slots (1..64) with their notification outboxes and idle expiry.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <array>

#include "clients/ClientSlot.h"

namespace Clients {

class ClientTable {
  public:
    static constexpr int kSlots = 64;               // slots 1..64; slot 0 is never assigned
    static constexpr int kFreshOutboxHighest = 10;  // a fresh Outbox has elements 0..10
    static constexpr int kOutboxGrowth = 10;
    static constexpr int kOutboxLimit = 500;  // a growth step may not reach this element number
    static constexpr double kIdleSeconds = 60.0;
    // No slot expires while the clock reads less than this many seconds after midnight.
    static constexpr double kExpiryQuietSeconds = 120.0;
    static constexpr double kSecondsPerDay = 86400.0;

    ClientTable();

    ClientSlot& Slot(int index) { return slots_[index]; }
    const ClientSlot& Slot(int index) const { return slots_[index]; }

    // The slot of a (socket, address, port) conversation, or 0 when it has none.
    int FindSlot(int socketIndex, QByteArrayView remoteIp, int32_t remotePort) const;
    // Gives the conversation the first free slot and returns it; 0 when all 64 are taken. The
    // caller marks the service rows pending for the slot.
    int AssignSlot(int socketIndex, QByteArrayView remoteIp, int32_t remotePort, double now);

    // A fresh Outbox (elements 0..10, all empty); whatever was queued is dropped.
    void ResetOutbox(int slot);
    // Queues the text for every in-use client; dropped for a client whose Outbox is full.
    void NotifyAllClients(QByteArrayView text);
    // The notification in the lowest-numbered element that is not blank, removed; empty when
    // there is none.
    QByteArray TakeOutboxMessage(int slot);

    // Frees the slots idle for more than a minute. `now` is seconds since local midnight.
    void ExpireIdleSlots(double now);
    // In-use slots with a peer address.
    int CountActiveClients() const;

  private:
    std::array<ClientSlot, kSlots + 1> slots_;
};

}  // namespace Clients
