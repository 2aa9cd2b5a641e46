// The Conductor log writer.
#include "conductor/ConductorLog.h"

#include <QDir>

#include "base/Clock.h"
#include "convert/Convert.h"
#include "logs/DailyFile.h"

namespace Conductor {

// Turns one request or answer into a time-stamped block and appends it to the unit's file for that
// day. WriteConductorLog hands the same `now` to the name and to the block, so the stamp and the
// file it lands in agree even around midnight. Nothing is kept between calls.
QString ConductorLogName(int unit, const QDateTime& now) {
    return QStringLiteral("Conductor Log For Unit #%1 On%2.TXT")
        .arg(unit)
        .arg(Logs::DateStamp(now));
}

QByteArray ConductorLogBlock(const QDateTime& now, const QByteArray& text, LogDirection direction) {
    // The second half is a count of seconds cut to seven significant digits: 45296.789 is written
    // as 45296.79.
    const QByteArray stamp =
        Logs::TimeText(now) + " / " + Convert::SingleText(Base::SecondsSinceMidnight(now));
    QByteArray block;
    block.reserve(text.size() + 120);
    block.append("\r\n");
    if (direction == LogDirection::Sent) {
        block.append(">->->->->->->->->-> Data Sent To Conductor @ ")
            .append(stamp)
            .append(" >->->->->->->->->->\r\n");
        block.append(text).append("\r\n");
    } else {
        block.append("<-<-<-<-<-<-<-<-<-< Data Sent From Conductor @ ")
            .append(stamp)
            .append(" <-<-<-<-<-<-<-<-<-<\r\n");
        block.append(text).append("\r\n");
        block.append("\r\n\r\n\r\n\r\n");
    }
    return block;
}

void WriteConductorLog(const QString& programDir, const QDateTime& now, int unit,
                       const QByteArray& text, LogDirection direction) {
    Logs::AppendToFile(QDir(programDir).filePath(QStringLiteral("Logs")),
                       ConductorLogName(unit, now), ConductorLogBlock(now, text, direction));
}

}  // namespace Conductor
