// The server's settings in memory: four network cards, sixteen NMX and sixteen Conductor units.
// Index 0 of every array exists and is never used.
#pragma once

#include <QByteArray>
#include <array>
#include <cstdint>

namespace Settings {

constexpr int kCards = 4;
constexpr int kUnits = 16;

struct ServerSettings {
    std::array<QByteArray, kCards + 1> NicIpAddress;
    std::array<QByteArray, kCards + 1> NicPort;  // decimal text, converted where it is used

    std::array<QByteArray, kUnits + 1> NmxName;
    std::array<QByteArray, kUnits + 1> NmxIpAddress;
    std::array<QByteArray, kUnits + 1> NmxUserName;
    std::array<QByteArray, kUnits + 1> NmxPassword;  // plain text in memory only
    // A protected password found in the file that this user's key cannot open: it is kept as
    // stored and written back unchanged while NmxPassword of the unit stays blank, so a save
    // never destroys a password another key may still open.
    std::array<QByteArray, kUnits + 1> NmxPasswordUnopened;
    std::array<int16_t, kUnits + 1> NmxAutoRefreshMinutes{};
    std::array<int16_t, kUnits + 1> NmxRefreshCountdown{};

    std::array<QByteArray, kUnits + 1> ConductorName;
    std::array<QByteArray, kUnits + 1> ConductorIpAddress;
    std::array<int16_t, kUnits + 1> ConductorAutoRefreshMinutes{};
};

}  // namespace Settings
