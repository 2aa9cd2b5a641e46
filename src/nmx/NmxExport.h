// The live-to-live CSV export of an NMX unit's default configuration, and the master file that
// merges the export of every unit.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "nmx/NmxConfig.h"

namespace Nmx {

constexpr char kMasterLiveToLiveName[] = "MasterLiveToLive.csv";
constexpr int kExportAudioColumns = 4;
// A unit file larger than this is not merged (the server writes a few hundred kilobytes).
constexpr qint64 kMaxUnitCsvBytes = qint64{64} * 1024 * 1024;

QString NmxDefaultCsvName(int unit);  // "NMX_Default_N.csv"

// The two lines every file starts with, each ended by CR LF.
QByteArray LiveToLiveHeader();
// The whole unit file of default slot `unit`. Pure.
QByteArray BuildNmxDefaultCsv(const NmxConfigTable& nmx, int unit);

// Writes the unit file whole, replacing an existing one; a failed write leaves the earlier file.
// Does nothing for an empty path. Returns whether the file was written.
bool WriteNmxDefaultCsv(const NmxConfigTable& nmx, int unit, const QString& path);

struct MasterWrite {
    bool Written = false;
    QStringList Skipped;  // unit files that could not be read or were too large
};

// Rebuilds the master file in `programDir` from the unit files 1..16 present there: the two
// header lines of the first one found, then the service lines of each in unit order.
MasterWrite WriteMasterLiveToLive(const QString& programDir);

}  // namespace Nmx
