// Appending to the server's daily log files: each entry opens, writes and closes the file, so an
// operator can read a log while the server writes it. Failures lose the entry and nothing else.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace Logs {

// Appends `bytes` to folder/fileName. When the folder is missing it is created (one level, as a
// missing drive or parent is not ours to make) and the append is tried once more. Returns
// whether every byte was written; callers that log ignore the result.
bool AppendToFile(const QString& folder, const QString& fileName, const QByteArrayView bytes);

// yyyymmdd of the local date, as used in the daily file names.
QString DateStamp(const QDateTime& t);
// mm-dd-yyyy, hh:mm:ss: the date and time forms of the log lines and the status strip.
QByteArray DateText(const QDateTime& t);
QByteArray TimeText(const QDateTime& t);

}  // namespace Logs
