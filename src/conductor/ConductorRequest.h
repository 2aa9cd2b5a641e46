// One queued request to a Conductor unit, and what its answer is for.
#pragma once

#include <QByteArray>
#include <cstdint>

namespace Conductor {

enum Purpose : int16_t {
    PlainRequest = 0,
    ReadPrimaryInput = 1,
    ReadSecondaryInput = 2,
    CleanUpInputs = 3,
    ReadSourceInputs = 4,
    PollState = 5,
};

struct ConductorRequest {
    int16_t InUse = 0;  // -1 = the queue slot holds a request
    int16_t Delay = 0;
    int16_t Purpose = PlainRequest;
    int16_t SourceChannel = 0;
    int16_t DestChannel = 0;
    int32_t SourceRow = 0;
    int32_t DestRow = 0;
    QByteArray ServiceGuid;
    QByteArray Url;
    QByteArray Method;
    QByteArray Body;
    QByteArray Headers;
};

struct ConductorChannel {
    int16_t InUse = 0;
    QByteArray ChannelKey;
    int16_t id = 0;
    QByteArray name;
    int16_t profile_id = 0;
    int16_t node_id = 0;
    QByteArray status;
    QByteArray permalink_name;
    QByteArray network_input_uri;
    QByteArray network_input_backup_uri;
    QByteArray service_provider_name;
    QByteArray service_name;
    QByteArray output_uri;
    QByteArray eth4_virtual_ip;
    QByteArray eth5_virtual_ip;
};

}  // namespace Conductor
