// The one way the server reads the time of day, so that tests can set it.
#pragma once

#include <QDateTime>

namespace Base {

class Clock {
  public:
    virtual ~Clock() = default;
    virtual QDateTime Now() const = 0;
};

// The local wall clock.
class SystemClock final : public Clock {
  public:
    QDateTime Now() const override { return QDateTime::currentDateTime(); }
};

// A clock that only moves when told to; tests and benchmarks drive it.
class ManualClock final : public Clock {
  public:
    explicit ManualClock(QDateTime start = QDateTime(QDate(2024, 3, 15), QTime(12, 0, 0)))
        : now_(std::move(start)) {}
    QDateTime Now() const override { return now_; }
    void Set(const QDateTime& t) { now_ = t; }
    void AdvanceMs(qint64 ms) { now_ = now_.addMSecs(ms); }

  private:
    QDateTime now_;
};

// Seconds since local midnight, with the fraction of the current second.
inline double SecondsSinceMidnight(const QDateTime& t) {
    const QTime time = t.time();
    return time.msecsSinceStartOfDay() / 1000.0;
}

}  // namespace Base
