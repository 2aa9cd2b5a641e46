// One splice job: the three SCTE-104 messages for one encoder and the state of its exchange.
#pragma once

#include <QByteArray>
#include <cstdint>

namespace Scte104 {

enum SpliceStatus : int16_t { WaitingForSocket = 0, Connecting = 1, Connected = 2 };

struct SpliceRequest {
    bool InUse = false;
    int16_t Status = WaitingForSocket;
    int16_t Retries = 0;
    int16_t Seconds = 0;
    int16_t SocketIndex = -1;
    QByteArray Description;
    QByteArray SourceGuid;
    QByteArray DestinationGuid;
    QByteArray EncoderIp;
    QByteArray EncoderPort;
    int16_t DpiPidIndex = 0;
    QByteArray EncoderUmpId;
    QByteArray SourceName;
    QByteArray InitMessage;
    QByteArray PrepareMessage;
    QByteArray SelectMessage;
};

}  // namespace Scte104
