// One client conversation remembered by the server: who it is, when it was last heard from, its
// last request and reply, and the notifications waiting for it.
#pragma once

#include <QByteArray>
#include <cstdint>
#include <vector>

namespace Clients {

struct ClientSlot {
    bool InUse = false;
    QByteArray RemoteIp;  // dotted text of the peer that sent the slot's first message
    int32_t RemotePort = 0;
    int16_t SocketIndex = 0;     // wsMS index of the accepted socket of the conversation
    double LastActivity = 0.0;   // seconds since local midnight
    double LastReplyTime = 0.0;  // seconds since local midnight; recorded only
    QByteArray LastHeader;       // repeat detection: the 4-byte header last processed
    QByteArray ReplyHeader;
    QByteArray LastBody;
    QByteArray ReplyBody;  // reply code and data, sent again for a repeated header
    // Notifications waiting to be fetched; element 0 exists and is never used.
    std::vector<QByteArray> Outbox;
};

}  // namespace Clients
