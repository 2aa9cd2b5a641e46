// Client slots: assignment, outboxes and expiry. Every operation scans the 64 slots (and an
// Outbox of at most 491 elements) linearly; at these sizes a scan is cheaper than an index.
#include "clients/ClientTable.h"

#include "convert/Convert.h"

namespace Clients {

ClientTable::ClientTable() {
    for (int slot = 0; slot <= kSlots; ++slot)
        ResetOutbox(slot);
}

int ClientTable::FindSlot(int socketIndex, QByteArrayView remoteIp, int32_t remotePort) const {
    for (int slot = 1; slot <= kSlots; ++slot) {
        const ClientSlot& s = slots_[slot];
        if (s.InUse && s.SocketIndex == socketIndex && s.RemoteIp == remoteIp &&
            s.RemotePort == remotePort)
            return slot;
    }
    return 0;
}

int ClientTable::AssignSlot(int socketIndex, QByteArrayView remoteIp, int32_t remotePort,
                            double now) {
    for (int slot = 1; slot <= kSlots; ++slot) {
        ClientSlot& s = slots_[slot];
        if (s.InUse)
            continue;
        s.InUse = true;
        s.LastActivity = now;
        s.SocketIndex = static_cast<int16_t>(socketIndex);
        s.RemoteIp = remoteIp.toByteArray();
        s.RemotePort = remotePort;
        // The previous occupant's last request and reply go with it: a new client whose first
        // header happened to equal that last header would otherwise be sent a reply that was
        // meant for somebody else.
        s.LastHeader.clear();
        s.ReplyHeader.clear();
        s.LastBody.clear();
        s.ReplyBody.clear();
        ResetOutbox(slot);
        return slot;
    }
    return 0;
}

void ClientTable::ResetOutbox(int slot) {
    std::vector<QByteArray>& outbox = slots_[slot].Outbox;
    outbox.clear();
    outbox.resize(kFreshOutboxHighest + 1);
}

void ClientTable::NotifyAllClients(QByteArrayView text) {
    for (int slot = 1; slot <= kSlots; ++slot) {
        ClientSlot& s = slots_[slot];
        if (!s.InUse)
            continue;
        std::vector<QByteArray>& outbox = s.Outbox;
        const int highest = static_cast<int>(outbox.size()) - 1;
        bool stored = false;
        for (int e = 1; e <= highest && !stored; ++e) {
            if (outbox[e].isEmpty()) {
                outbox[e] = text.toByteArray();
                stored = true;
            }
        }
        if (stored)
            continue;
        // The new text goes into the new highest element; the nine between stay empty for
        // later notifications, so a grown Outbox is not fetched in arrival order.
        const int grown = highest + kOutboxGrowth;
        if (grown < kOutboxLimit) {
            outbox.resize(grown + 1);
            outbox[grown] = text.toByteArray();
        }
    }
}

QByteArray ClientTable::TakeOutboxMessage(int slot) {
    std::vector<QByteArray>& outbox = slots_[slot].Outbox;
    for (size_t e = 1; e < outbox.size(); ++e) {
        if (Convert::HasNonSpace(outbox[e])) {
            QByteArray message;
            message.swap(outbox[e]);
            return message;
        }
    }
    return {};
}

void ClientTable::ExpireIdleSlots(double now) {
    // The clock is read in single precision, as the rule has always compared it.
    const double clock = static_cast<float>(now);
    if (clock < kExpiryQuietSeconds)
        return;
    for (int slot = 1; slot <= kSlots; ++slot) {
        ClientSlot& s = slots_[slot];
        if (!s.InUse)
            continue;
        // A reading well below LastActivity means the slot was last heard before midnight:
        // count across midnight, or a slot heard in the last minute of the day would never
        // expire. Past the two quiet minutes such a slot has been idle for more than a minute.
        // A reading only slightly below (rounding, a small clock step back) is the same day.
        const bool heardYesterday = s.LastActivity > clock + kIdleSeconds;
        const double today = heardYesterday ? clock + kSecondsPerDay : clock;
        if (today > s.LastActivity + kIdleSeconds)
            s.InUse = false;
    }
}

int ClientTable::CountActiveClients() const {
    int count = 0;
    for (int slot = 1; slot <= kSlots; ++slot)
        if (slots_[slot].InUse && Convert::HasNonSpace(slots_[slot].RemoteIp))
            ++count;
    return count;
}

}  // namespace Clients
