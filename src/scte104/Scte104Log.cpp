// The SCTE-104 log writer; every entry is one append, so a reader never sees half an entry.
#include "scte104/Scte104Log.h"

#include <QDir>

#include "convert/Convert.h"
#include "logs/DailyFile.h"

namespace Scte104 {

namespace {

// Builds each log entry as one byte array and hands it over in a single append to the file for the
// current day. One clock reading supplies both the file name and the time in the entry, so an
// entry stamped just before midnight still goes to that day's file. Nothing is kept between
// writes.
constexpr const char* kLineEnd = "\r\n";

}  // namespace

QString Scte104Log::Folder() const {
    return QDir(programDir_).filePath(QStringLiteral("Logs"));
}

QString Scte104Log::FileName(const QDate& day) {
    return QStringLiteral("SCTE104 Log On %1.TXT")
        .arg(Logs::DateStamp(QDateTime(day, QTime(0, 0))));
}

QString Scte104Log::CurrentFilePath() const {
    return QDir(Folder()).filePath(FileName(clock_.Now().date()));
}

QByteArray Scte104Log::FormatEntry(const QDateTime& t, QByteArrayView text, LogDirection direction,
                                   bool dump) {
    const QByteArray time = Logs::TimeText(t);
    QByteArray out = kLineEnd;
    // Plain entries return before dump is looked at, so the flag only matters for Sent and
    // Received.
    if (direction == LogDirection::Plain) {
        out.append(time).append("  ").append(text).append(kLineEnd);
        return out;
    }
    // Any direction other than Plain and Sent gets the "From Encoder" banner.
    const bool sent = direction == LogDirection::Sent;
    out.append(sent ? ">->->->->->->->->-> Data Sent To Encoder @ "
                    : "<-<-<-<-<-<-<-<-<-< Data Sent From Encoder @ ");
    out.append(time).append(" / ").append(Convert::SingleText(Base::SecondsSinceMidnight(t)));
    out.append(sent ? " >->->->->->->->->->" : " <-<-<-<-<-<-<-<-<-<").append(kLineEnd);
    if (dump)
        out.append(Convert::HexDump(text)).append(kLineEnd);
    else
        out.append(text).append(kLineEnd);
    return out;
}

void Scte104Log::WriteScte104Log(QByteArrayView text, LogDirection direction, bool dump) const {
    // Read once: a second reading could fall on the next day and disagree with the file name.
    const QDateTime now = clock_.Now();
    Logs::AppendToFile(Folder(), FileName(now.date()), FormatEntry(now, text, direction, dump));
}

}  // namespace Scte104
