// One row of the service catalogue: an NMX service, a Conductor channel or an additional source.
#pragma once

#include <QByteArray>
#include <array>
#include <cstdint>

namespace Services {

enum ServiceKind : int16_t { KindNmx = 1, KindConductor = 2 };
enum SwitchStates : int16_t { StateHome = 0, StateOther = 1, StateUnknown = 2 };

struct ServiceEntry {
    static constexpr int kProperties = 31;

    bool InUse = false;
    // The per-client PendingUpdate flags live in ServiceTable, beside the rows, so that a client
    // finds its next pending row without scanning the table.
    QByteArray ServiceGuid;
    int16_t Kind = 0;
    int16_t Unit = 0;
    QByteArray Label;
    int16_t Number = 0;
    int16_t PcrPid = 0;
    QByteArray PrimaryIp;
    int16_t PrimaryPort = 0;
    QByteArray BackupIp;
    int16_t BackupPort = 0;
    bool SourceOnly = false;
    std::array<QByteArray, kProperties> PropertyNames;
    std::array<QByteArray, kProperties> PropertyValues;
    int16_t SwitchState = 0;
    QByteArray OnAirLabel;
    QByteArray StreamSummary;  // NMX rows only; never sent to clients
};

}  // namespace Services
