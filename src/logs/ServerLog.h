// The error log and the client log: daily files in the log folder, one line per entry.
#pragma once

#include <QByteArray>
#include <QString>

#include "base/Clock.h"

namespace Logs {

class ServerLog {
  public:
    ServerLog(QString logDir, const Base::Clock& clock)
        : logDir_(std::move(logDir)), clock_(clock) {}

    void WriteErrorLog(QByteArrayView text) const;
    void WriteClientLog(QByteArrayView text) const;

    const QString& LogDir() const { return logDir_; }
    // The files of a given day, for the writers and the viewers.
    static QString ErrorLogName(const QDate& d);
    static QString ClientLogName(const QDate& d);
    static QString NmxLogName(const QDate& d);

    // "mm-dd-yyyy  hh:mm:ss text" + CR LF; the text is written unchanged.
    static QByteArray FormatLine(const QDateTime& t, QByteArrayView text);

  private:
    QString logDir_;
    const Base::Clock& clock_;
};

}  // namespace Logs
