// The daily SCTE-104 log in the Logs folder of the program folder: plain lines and time-stamped
// blocks of the bytes exchanged with the encoders.
#pragma once

#include <QByteArray>
#include <QString>

#include "base/Clock.h"

namespace Scte104 {

enum class LogDirection { Plain = 0, Sent = 1, Received = 2 };

class Scte104Log {
  public:
    Scte104Log(QString programDir, const Base::Clock& clock)
        : programDir_(std::move(programDir)), clock_(clock) {}

    // Plain: an empty line, then "hh:mm:ss  text". Sent/Received: an empty line, the direction
    // banner with the time, then the hex dump of the bytes (dump) or the bytes themselves.
    // A failure to write loses the entry and nothing else.
    void WriteScte104Log(QByteArrayView text, LogDirection direction, bool dump) const;

    QString Folder() const;
    static QString FileName(const QDate& day);  // "SCTE104 Log On yyyymmdd.TXT"
    QString CurrentFilePath() const;

    // The entry as written, for the writer and the tests.
    static QByteArray FormatEntry(const QDateTime& t, QByteArrayView text, LogDirection direction,
                                  bool dump);

  private:
    QString programDir_;
    const Base::Clock& clock_;
};

}  // namespace Scte104
