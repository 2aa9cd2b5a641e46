/*
 * Builds timestamped log lines and appends each to the file of its day. A write derives the file
 * name and the line from one clock reading and hands both to AppendToFile. The result of that call
 * is dropped, so a failed write goes unreported.
 */
#include "logs/ServerLog.h"

#include "logs/DailyFile.h"

namespace Logs {

namespace {

// The prefix brings its own trailing space: "Error Log For " and 5 March 2024 give "Error Log For
// 20240305.TXT".
QString Named(const char* prefix, const QDate& d) {
    return QString::fromLatin1(prefix) + d.toString(QStringLiteral("yyyyMMdd")) +
           QStringLiteral(".TXT");
}

}  // namespace

QString ServerLog::ErrorLogName(const QDate& d) {
    return Named("Error Log For ", d);
}
QString ServerLog::ClientLogName(const QDate& d) {
    return Named("Client Log For ", d);
}
QString ServerLog::NmxLogName(const QDate& d) {
    return Named("NMX Log For ", d);
}

QByteArray ServerLog::FormatLine(const QDateTime& t, QByteArrayView text) {
    QByteArray line = DateText(t);
    line.append("  ").append(TimeText(t)).append(' ').append(text).append("\r\n");
    return line;
}

void ServerLog::WriteErrorLog(QByteArrayView text) const {
    // The time is read once, so the date of the line and the file it lands in agree.
    const QDateTime now = clock_.Now();
    AppendToFile(logDir_, ErrorLogName(now.date()), FormatLine(now, text));
}

void ServerLog::WriteClientLog(QByteArrayView text) const {
    const QDateTime now = clock_.Now();
    AppendToFile(logDir_, ClientLogName(now.date()), FormatLine(now, text));
}

}  // namespace Logs
