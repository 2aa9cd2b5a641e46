// POSIX signals delivered as a Qt signal on the event loop, through a socket pair.
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <initializer_list>
#include <memory>
#include <vector>

namespace Server {

// The handler only writes the signal's number into one end of a socket pair; the notifier on
// the other end turns it into SignalReceived on the event loop, where any work is safe. One
// bridge at a time; the previous handlers come back when it goes.
class SignalBridge final : public QObject {
    Q_OBJECT

  public:
    explicit SignalBridge(std::initializer_list<int> signalNumbers, QObject* parent = nullptr);
    ~SignalBridge() override;
    // False when the socket pair or a handler could not be set up.
    bool IsValid() const { return valid_; }

  signals:
    void SignalReceived(int signalNumber);

  private:
    void Drain();

    struct Installed;
    std::vector<std::unique_ptr<Installed>> installed_;
    std::unique_ptr<QSocketNotifier> notifier_;
    bool valid_ = false;
};

}  // namespace Server
