// The daily Conductor log of each unit: every request sent and every answer received, as
// time-stamped blocks in Logs/ of the program folder.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace Conductor {

enum class LogDirection { Sent = 1, Received = 2 };

// "Conductor Log For Unit #3 On20240305.TXT": no blank between "On" and the date.
QString ConductorLogName(int unit, const QDateTime& now);

// One block as it goes into the file. A received block ends in four empty lines so that the
// answers stand apart when the operator reads the file.
QByteArray ConductorLogBlock(const QDateTime& now, const QByteArray& text, LogDirection direction);

// Appends the block to the unit's file of the day; a write that fails loses only that block.
void WriteConductorLog(const QString& programDir, const QDateTime& now, int unit,
                       const QByteArray& text, LogDirection direction);

}  // namespace Conductor
