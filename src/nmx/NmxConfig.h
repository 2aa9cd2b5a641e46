// The in-memory model of NMX device lists: slot N holds unit N's default (home) configuration,
// slot N + 16 its current one; slot 0 is never used.
#pragma once

#include <QByteArray>
#include <array>
#include <cstdint>
#include <vector>

namespace Nmx {

struct NmxStream {
    QByteArray ID;
    QByteArray Name;
    QByteArray StreamType;
    QByteArray MPEGStreamType;
    int16_t PID = 0;
    double Bitrate = 0.0;
    bool Enable = false;
};

struct NmxService {
    QByteArray ID;
    QByteArray Name;
    int16_t ServiceNumber = 0;
    int16_t PCRPid = 0;
    int16_t PMTPid = 0;
    int16_t PIDIndex = 0;
    QByteArray PrimarySocketDestIP;
    int16_t PrimarySocketDestPort = 0;
    QByteArray BackupSocketDestIP;
    int16_t BackupSocketDestPort = 0;
    bool SourceOnly = false;
    std::vector<NmxStream> Streams;
};

struct NmxEncoder {
    QByteArray EncoderIpAddress;
    QByteArray EncoderUMPID;
    QByteArray EncoderID;
    std::vector<NmxService> Services;
};

struct NmxUnitConfig {
    std::vector<NmxEncoder> Encoders;
};

class NmxConfigTable {
  public:
    static constexpr int kSlots = 33;
    static constexpr int kUnits = 16;
    static constexpr int CurrentSlot(int unit) { return unit + kUnits; }

    // The slot, or nullptr for 0 and indices above 32 (operations on those do nothing).
    NmxUnitConfig* Slot(int index) {
        return index >= 1 && index < kSlots ? &slots_[index] : nullptr;
    }
    const NmxUnitConfig* Slot(int index) const {
        return index >= 1 && index < kSlots ? &slots_[index] : nullptr;
    }

    // One empty encoder holding one empty service, so every slot has at least one of each.
    void ClearSlot(int index) {
        if (NmxUnitConfig* slot = Slot(index)) {
            slot->Encoders.assign(1, NmxEncoder{});
            slot->Encoders[0].Services.assign(1, NmxService{});
        }
    }

  private:
    std::array<NmxUnitConfig, kSlots> slots_;
};

}  // namespace Nmx
