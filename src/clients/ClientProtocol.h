// The client message handler: one received delivery in, the reply to send (or none) out, with
// the slot bookkeeping, repeat detection, switch dispatch and client-log entries in between.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QDate>
#include <cstdint>
#include <functional>
#include <optional>

#include "base/Clock.h"
#include "clients/ClientTable.h"
#include "logs/ServerLog.h"
#include "services/ServiceEntry.h"
#include "services/ServiceTable.h"

namespace Clients {

using DispatchSwitchFn =
    std::function<void(const QByteArray& source, const QByteArray& destination)>;

// What the handler works on. DispatchSwitch may be empty: switch requests are then logged and
// answered but start nothing.
struct ClientContext {
    ClientTable& Clients;
    Services::ServiceTable& Services;
    const Base::Clock& Clock;
    const Logs::ServerLog& Log;
    const DispatchSwitchFn& DispatchSwitch;
};

// The connection a delivery came in on.
struct ClientPeer {
    QByteArray Ip;  // dotted text
    int32_t Port = 0;
    int SocketIndex = 0;  // wsMS index, 5 or higher
};

struct ClientOutcome {
    int Slot = 0;                     // 0: no slot (too short, or all 64 taken)
    bool Repeat = false;              // the stored reply was sent again
    std::optional<QByteArray> Reply;  // header + reply code + data; none: send nothing
};

ClientOutcome HandleClientMessage(const ClientContext& context, const ClientPeer& peer,
                                  QByteArrayView received);

// 75 length-prefixed texts: the row as a client receives it.
QByteArray EncodeServiceEntry(const Services::ServiceEntry& row);
// Year (less 2000 when above 2000), month and day as three bytes; empty when a value does not
// fit a byte.
QByteArray EncodeDate(const QDate& date);

// The step-10 error-log line of the handler.
QByteArray ClientDataArrivalError(QByteArrayView description, int code);

}  // namespace Clients
