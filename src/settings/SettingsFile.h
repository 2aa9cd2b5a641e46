// Loading and saving the in-memory settings from and to the settings file.
#pragma once

#include <QByteArray>
#include <QString>

#include "settings/IniFile.h"
#include "settings/PasswordVault.h"
#include "settings/ServerSettings.h"

namespace Settings {

inline constexpr char kSettingsFileName[] = "Velmar_Server.INI";
// Keys written by a save: 8 network, 5 for each of 16 NMX units, 3 for each of 16 Conductors.
constexpr int kSettingsKeyCount = 2 * kCards + 5 * kUnits + 3 * kUnits;

// A stored refresh period as a number: the leading decimal number, halves to even. A value
// outside the 16-bit range reads as 0 (never refresh) rather than as some other period.
int16_t ReadSettingsNumber(QByteArrayView text);
// " 5" for 5, "-5" for -5: the written form of a number.
QByteArray WriteSettingsNumber(int16_t value);

// Fills every setting from the file, with the defaults for what is missing. Returns the
// description of a problem (empty when there was none); the values read stay in memory.
QString LoadSettings(const QString& path, ServerSettings& settings, PasswordVault& vault);

// Writes every key from memory and replaces the file in one step. Returns the description of a
// problem (empty when there was none); memory is never changed. A password that cannot be
// protected is not written: its line in the file stays as it was.
QString SaveSettings(const QString& path, const ServerSettings& settings, PasswordVault& vault);

}  // namespace Settings
