// The splice timer, the stuck-socket check and the encoder socket handlers.
//
// Socket signals are not handled where Qt emits them: each is posted to the event loop with the
// socket's attempt number. Qt can report a failed connect from inside connectToHost, that is in
// the middle of SpliceTick, and an event queued for a socket that has since been freed and
// handed to another job must not touch that job. Posting keeps every handler running on its own
// and lets stale events be dropped.
#include "scte104/SpliceInjector.h"

#include <QMetaObject>
#include <exception>

#include "convert/Convert.h"
#include "scte104/Scte104Messages.h"
#include "services/ServiceTable.h"

namespace Scte104 {

namespace {

constexpr char kNoticePrefix[] = "\xB1\x09";

// Numbers of the handler's error line.
constexpr int kErrorUnframedAnswer = 1;
constexpr int kErrorUnexpected = 2;

}  // namespace

SpliceInjector::SpliceInjector(SpliceQueue& queue, Services::ServiceTable& services,
                               const Scte104Log& log, NotifyAllClientsFn notifyAllClients,
                               QObject* parent)
    : QObject(parent),
      queue_(queue),
      services_(services),
      log_(log),
      notifyAllClients_(std::move(notifyAllClients)) {}

SpliceInjector::~SpliceInjector() {
    // Sockets go before the handlers' state; nothing may be delivered to a half-gone object.
    for (EncoderSocket& s : wsSCTE104) {
        if (s.Socket) {
            s.Socket->disconnect(this);
            s.Socket->abort();
        }
    }
}

void SpliceInjector::CreateEncoderSockets() {
    if (!wsSCTE104.empty())
        return;
    wsSCTE104.resize(kEncoderSockets);
    for (int n = 0; n < kEncoderSockets; ++n) {
        auto socket = std::make_unique<QTcpSocket>();
        socket->setReadBufferSize(kSocketReadBufferSize);
        connect(socket.get(), &QTcpSocket::connected, this,
                [this, n]() { PostEvent(n, &SpliceInjector::Connect); });
        connect(socket.get(), &QTcpSocket::readyRead, this,
                [this, n]() { PostEvent(n, &SpliceInjector::DataArrival); });
        connect(socket.get(), &QTcpSocket::errorOccurred, this,
                [this, n](QAbstractSocket::SocketError) { PostEvent(n, &SpliceInjector::Error); });
        wsSCTE104[n].Socket = std::move(socket);
    }
}

QAbstractSocket::SocketState SpliceInjector::SocketState(int n) const {
    return wsSCTE104[n].Socket->state();
}

QByteArray SpliceInjector::Notice(QByteArrayView text) {
    QByteArray notice(kNoticePrefix, 2);
    notice.append(text);
    return notice;
}

void SpliceInjector::PostEvent(int n, void (SpliceInjector::*handler)(int)) {
    const quint64 attempt = wsSCTE104[n].Attempt;
    QMetaObject::invokeMethod(
        this,
        [this, n, attempt, handler]() {
            if (wsSCTE104[n].Attempt == attempt)
                (this->*handler)(n);
        },
        Qt::QueuedConnection);
}

void SpliceInjector::Log(QByteArrayView text) const {
    log_.WriteScte104Log(text, LogDirection::Plain, false);
}

QByteArray SpliceInjector::JobText(int n, const SpliceRequest& job) const {
    QByteArray text = "Socket #";
    text.append(Convert::Decimal(n)).append(" For ").append(job.Description);
    text.append(" | Encoder IP: ").append(job.EncoderIp);
    return text;
}

int SpliceInjector::TaggedSlot(int n) const {
    // An untagged socket serves no job; its events are ignored rather than applied to slot 0.
    const QByteArray& tag = wsSCTE104[n].Tag;
    if (tag.isEmpty())
        return -1;
    bool ok = false;
    const int slot = tag.toInt(&ok);
    if (!ok || !queue_.IsValidSlot(slot) || !queue_.Slot(slot).InUse)
        return -1;
    return slot;
}

bool SpliceInjector::OwnsSocket(int slot) const {
    const int n = queue_.Slot(slot).SocketIndex;
    return n >= 0 && n < SocketCount() && wsSCTE104[n].Tag == Convert::Decimal(slot);
}

void SpliceInjector::FreeSocket(int n) {
    EncoderSocket& s = wsSCTE104[n];
    ++s.Attempt;
    s.Tag.clear();
    s.Received.clear();
    s.Socket->abort();
}

void SpliceInjector::EnqueueSplice(const SpliceRequest& job) {
    if (queue_.EnqueueSplice(job) == SpliceQueue::EnqueueResult::Full) {
        Log("SCTE-104 Splice Queue Full.  Dropped " + job.Description +
            " | Encoder IP: " + job.EncoderIp);
    }
}

void SpliceInjector::SpliceTick() {
    for (int i = 0; i < queue_.SlotCount(); ++i) {
        SpliceRequest& job = queue_.Slot(i);
        if (!job.InUse)
            continue;
        switch (job.Status) {
            case WaitingForSocket:
                StartAttempt(i);
                break;
            case Connecting:
                if (OwnsSocket(i) &&
                    SocketState(job.SocketIndex) == QAbstractSocket::ConnectedState) {
                    job.Status = Connected;
                    job.Seconds = 0;
                } else if (++job.Seconds >= kAttemptTicks) {
                    FailAttempt(i, Connecting);
                }
                break;
            case Connected:
                if (++job.Seconds >= kAttemptTicks)
                    FailAttempt(i, Connected);
                break;
            default:
                break;
        }
    }
}

void SpliceInjector::StartAttempt(int slot) {
    int chosen = -1;
    for (int n = 0; n < SocketCount() && chosen < 0; ++n) {
        EncoderSocket& s = wsSCTE104[n];
        if (!s.Tag.isEmpty())
            continue;
        if (s.Socket->state() == QAbstractSocket::UnconnectedState)
            chosen = n;
        else
            FreeSocket(n);  // free but not closed: closed on the way, taken next time
    }
    if (chosen < 0)
        return;  // every socket is busy: the job waits, and waiting is no failure

    SpliceRequest& job = queue_.Slot(slot);
    EncoderSocket& s = wsSCTE104[chosen];
    job.Status = Connecting;
    job.Seconds = 0;
    job.SocketIndex = static_cast<int16_t>(chosen);
    ++s.Attempt;
    s.Tag = Convert::Decimal(slot);
    s.Received.clear();
    const double port = Convert::RoundHalfEven(Convert::LeadingNumber(job.EncoderPort));
    const quint16 portNumber = port >= 0 && port <= 65535 ? static_cast<quint16>(port) : 0;
    s.Socket->connectToHost(QString::fromLatin1(job.EncoderIp), portNumber);
    Log("SCTE-104 Splice Connect Request.  " + JobText(chosen, job));
}

void SpliceInjector::FailAttempt(int slot, int status) {
    SpliceRequest& job = queue_.Slot(slot);
    ++job.Retries;
    if (job.Retries >= kMaxFailures) {
        GiveUp(slot);
        return;
    }
    Log("SCTE-104 Splice Retry (Status=" + Convert::Decimal(status) + ").  " +
        JobText(job.SocketIndex, job));
    if (OwnsSocket(slot))
        FreeSocket(job.SocketIndex);
    job.Status = WaitingForSocket;
    job.SocketIndex = -1;
    job.Seconds = 0;
}

void SpliceInjector::GiveUp(int slot) {
    const SpliceRequest& job = queue_.Slot(slot);
    Log("SCTE-104 Splice Give Up For " + job.Description + " | Encoder IP: " + job.EncoderIp);
    if (notifyAllClients_) {
        notifyAllClients_(Notice("An SCTE-104 error has occured (Socket Error).  Give Up For " +
                                 job.Description));
    }
    if (OwnsSocket(slot))
        FreeSocket(job.SocketIndex);
    queue_.ClearSlot(slot);
}

void SpliceInjector::HungSocketCheck() {
    for (int n = 0; n < SocketCount(); ++n) {
        if (SocketState(n) == QAbstractSocket::UnconnectedState) {
            HungCount[n] = 0;
            continue;
        }
        if (++HungCount[n] >= kHungChecks) {
            // The job that used the socket is left alone; its own time-out deals with it.
            FreeSocket(n);
            HungCount[n] = kHungChecks;
        }
    }
}

void SpliceInjector::Connect(int n) {
    const int slot = TaggedSlot(n);
    if (slot < 0)
        return;
    const SpliceRequest& job = queue_.Slot(slot);
    wsSCTE104[n].Socket->write(job.InitMessage);
    Log("SCTE-104 Socket Connected. Send Init.  " + JobText(n, job));
    log_.WriteScte104Log(job.InitMessage, LogDirection::Sent, true);
}

void SpliceInjector::DataArrival(int n) {
    const QByteArray bytes = wsSCTE104[n].Socket->readAll();
    if (bytes.isEmpty())
        return;
    try {
        log_.WriteScte104Log(bytes, LogDirection::Received, true);
        const int slot = TaggedSlot(n);
        if (slot >= 0)
            ReceiveAnswers(n, slot, bytes);
    } catch (const std::exception& e) {
        Log("Error (wsSCTE104 DataArrival) " + Convert::Decimal(kErrorUnexpected) + " " +
            QByteArray(e.what()));
    }
}

void SpliceInjector::ReceiveAnswers(int n, int slot, QByteArrayView bytes) {
    // An answer may come in pieces or several in one arrival: gather until messageSize bytes
    // are there and act on each whole answer once. Every pass consumes at least the four
    // bytes of a header, and the buffer never holds more than one unfinished answer.
    QByteArray& received = wsSCTE104[n].Received;
    received.append(bytes);
    while (true) {
        const Frame frame = NextFrame(received);
        if (frame.Result == Frame::Incomplete)
            return;
        if (frame.Result == Frame::Malformed) {
            Log("Error (wsSCTE104 DataArrival) " + Convert::Decimal(kErrorUnframedAnswer) +
                " Answer messageSize " + Convert::Decimal(frame.Size) + " outside 4 to " +
                Convert::Decimal(kMaxAnswerSize) + ", " + Convert::Decimal(received.size()) +
                " bytes discarded.  " + JobText(n, queue_.Slot(slot)));
            received.clear();
            return;
        }
        const QByteArray message = received.left(frame.Size);
        received.remove(0, frame.Size);
        if (!ActOnAnswer(n, slot, message))
            return;  // the job is finished and the socket freed
    }
}

bool SpliceInjector::ActOnAnswer(int n, int slot, QByteArrayView message) {
    SpliceRequest& job = queue_.Slot(slot);
    QTcpSocket& socket = *wsSCTE104[n].Socket;
    switch (ClassifyAnswer(message)) {
        case AnswerType::InitResponse:
            if (!IsInitSuccess(message)) {
                Log("SCTE-104 Intialize Error.  " + JobText(n, job));
                FinishJob(n, slot);
                return false;
            }
            socket.write(job.PrepareMessage);
            Log("SCTE-104 Intialize Success.  Send Prepare Data. " + JobText(n, job));
            log_.WriteScte104Log(job.PrepareMessage, LogDirection::Sent, true);
            return true;
        case AnswerType::PrepareAnswer:
            socket.write(job.SelectMessage);
            Log("SCTE-104 Prep. Success.  Send Select. " + JobText(n, job));
            log_.WriteScte104Log(job.SelectMessage, LogDirection::Sent, true);
            return true;
        case AnswerType::SelectAnswer:
            Log("SCTE-104 Select Success.  Done. " + JobText(n, job));
            services_.RecordSwitchResult(job.SourceGuid, job.DestinationGuid);
            FinishJob(n, slot);
            return false;
        case AnswerType::Other:
            return true;
    }
    return true;
}

void SpliceInjector::FinishJob(int n, int slot) {
    Log("SCTE-104 Socket Closed.  " + JobText(n, queue_.Slot(slot)));
    queue_.ClearSlot(slot);
    FreeSocket(n);
}

void SpliceInjector::Error(int n) {
    const int slot = TaggedSlot(n);
    if (slot >= 0) {
        SpliceRequest& job = queue_.Slot(slot);
        Log("SCTE-104 Socket Closed By Error.  " + JobText(n, job));
        ++job.Retries;
        if (job.Retries >= kMaxFailures) {
            Log("SCTE-104 Splice Give Up For " + job.Description +
                " | Encoder IP: " + job.EncoderIp);
            if (notifyAllClients_) {
                notifyAllClients_(Notice(
                    "An SCTE104 error has occured (Socket Error).  Error For " + job.Description));
            }
            queue_.ClearSlot(slot);
        } else {
            job.SocketIndex = -1;
            job.Status = WaitingForSocket;
            job.Seconds = 0;
        }
    }
    FreeSocket(n);
}

}  // namespace Scte104
