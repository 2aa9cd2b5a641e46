// The encoder side of splicing: the pool of encoder sockets `wsSCTE104`, the splice timer's tick
// that moves queued jobs through connect, init, prepare and select, the stuck-socket check, and
// the socket event handlers.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QTcpSocket>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "scte104/Scte104Log.h"
#include "scte104/SpliceQueue.h"

namespace Services {
class ServiceTable;
}

namespace Scte104 {

class SpliceInjector final : public QObject {
    Q_OBJECT

  public:
    static constexpr int kEncoderSockets = 128;  // sockets 0..127
    static constexpr int kHungCountSize = 1025;  // counters 0..1024 exist; 0..127 are used
    static constexpr int kAttemptTicks = 60;     // 1-second ticks an attempt may take
    static constexpr int kMaxFailures = 4;       // the fourth failure gives the job up
    static constexpr int kHungChecks = 30;       // 10-second checks before a socket is closed
    // Qt stops reading from the kernel once this much is unread, so a peer that floods us
    // is held back by TCP instead of by our memory.
    static constexpr qint64 kSocketReadBufferSize = 64 * 1024;

    // Gets the whole notice, starting with the bytes B1 09, for every client.
    using NotifyAllClientsFn = std::function<void(const QByteArray& notice)>;

    SpliceInjector(SpliceQueue& queue, Services::ServiceTable& services, const Scte104Log& log,
                   NotifyAllClientsFn notifyAllClients, QObject* parent = nullptr);
    ~SpliceInjector() override;

    // Start-up: creates the 128 pool sockets, all free. Calling it again does nothing.
    void CreateEncoderSockets();

    // Queues a job (the queue's duplicate rule applies); a job refused by a full queue is
    // logged.
    void EnqueueSplice(const SpliceRequest& job);

    // The 1-second timer's work.
    void SpliceTick();
    // The 10-second timer's work.
    void HungSocketCheck();

    SpliceQueue& Queue() { return queue_; }
    int SocketCount() const { return static_cast<int>(wsSCTE104.size()); }
    QAbstractSocket::SocketState SocketState(int n) const;
    // Empty when the socket is free, else the decimal index of the queue slot it serves.
    const QByteArray& Tag(int n) const { return wsSCTE104[n].Tag; }
    uint8_t HungCountOf(int n) const { return HungCount[n]; }

    static QByteArray Notice(QByteArrayView text);

  private:
    struct EncoderSocket {
        std::unique_ptr<QTcpSocket> Socket;
        QByteArray Tag;
        QByteArray Received;  // bytes of an answer not yet complete
        // Bumped whenever the socket is freed or given a job, so that an event queued for an
        // earlier use of the socket is recognised and dropped.
        quint64 Attempt = 0;
    };

    // Socket events; each runs from the event loop, never inside another handler.
    void Connect(int n);
    void DataArrival(int n);
    void Error(int n);

    void PostEvent(int n, void (SpliceInjector::*handler)(int));
    // The in-use queue slot named by socket n's tag, or -1.
    int TaggedSlot(int n) const;
    // True when the job's socket still carries the job's tag (the stuck-socket check may have
    // taken the socket away and another job may use it now).
    bool OwnsSocket(int slot) const;
    void FreeSocket(int n);
    void StartAttempt(int slot);
    void FailAttempt(int slot, int status);
    void GiveUp(int slot);
    void ReceiveAnswers(int n, int slot, QByteArrayView bytes);
    bool ActOnAnswer(int n, int slot, QByteArrayView message);
    void FinishJob(int n, int slot);
    QByteArray JobText(int n, const SpliceRequest& job) const;
    void Log(QByteArrayView text) const;

    SpliceQueue& queue_;
    Services::ServiceTable& services_;
    const Scte104Log& log_;
    NotifyAllClientsFn notifyAllClients_;

    std::vector<EncoderSocket> wsSCTE104;
    std::array<uint8_t, kHungCountSize> HungCount{};
};

}  // namespace Scte104
