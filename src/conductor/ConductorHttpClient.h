// The HTTP client of one Conductor unit: one request at a time, sent with exactly the method,
// URL, body and header block it is given, ended in bounded time and bounded size.
#pragma once

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QTimer>

class QNetworkReply;

namespace Conductor {

enum class RequestFailure { Network, Timeout, Oversized };

class ConductorHttpClient : public QObject {
    Q_OBJECT

  public:
    // The per-request setting the sender gives before each request: 2 for a DELETE, 4 for
    // everything else. It is the request's time-out in whole seconds, counted from the start of
    // the request to the end of its answer, so a Conductor that accepts and never answers (or
    // trickles) frees the unit after that many seconds.
    static constexpr int kDeleteTimeoutSetting = 2;
    static constexpr int kDefaultTimeoutSetting = 4;
    static constexpr int kMsPerTimeoutSetting = 1000;
    // The largest answer kept. The body is buffered while it arrives; once it passes this the
    // request is aborted and ends as a failure, so nothing of it is read or logged. Channel
    // pages of 20 channels and input lists of ten inputs are a few tens of kilobytes.
    static constexpr qint64 kMaxAnswerBytes = 4 * 1024 * 1024;

    explicit ConductorHttpClient(int unit, QObject* parent = nullptr);
    ~ConductorHttpClient() override;

    int Unit() const { return unit_; }

    void SetRequestTimeout(int setting) { timeoutSetting_ = setting; }
    int RequestTimeout() const { return timeoutSetting_; }
    // Length of one unit of the setting in milliseconds; tests shorten it.
    void SetMsPerTimeoutSetting(int ms) { msPerSetting_ = ms; }
    int TimeoutMs() const { return timeoutSetting_ * msPerSetting_; }

    // Starts the request and returns at once. Each "Name: value" line of the header block
    // becomes one header; the empty line ending the block is dropped. Refused (false, nothing
    // started) when the client is busy, the URL is not an http URL, or the method is not a
    // plain token.
    bool Execute(const QByteArray& url, const QByteArray& method, const QByteArray& body,
                 const QByteArray& headerBlock);

    // True from the start of a request until it failed, or until its complete answer has
    // been read to the end through GetChunk.
    bool IsBusy() const { return busy_; }

    // The next piece of the complete answer's body, at most `maxChars` bytes; an empty piece
    // once everything has been read, which also makes the client idle.
    QByteArray GetChunk(int maxChars);
    // Ends a complete answer's request whether or not its body was read to the end.
    void EndAnswer();

    // The raw bytes received so far for the running request (for the size cap's tests).
    qint64 BytesReceived() const { return received_; }

  signals:
    // An answer has come in whole; its body waits in GetChunk. The status code is not looked
    // at: an error page is an answer like any other.
    void ResponseCompleted(int unit);
    // The request ended without an answer (no connection, reset, time-out, oversized answer).
    void RequestFailed(int unit, Conductor::RequestFailure kind, const QByteArray& reason);

  private:
    void OnReadyRead();
    void OnFinished();
    void OnTimeout();
    void Abort(RequestFailure kind, const QByteArray& reason);
    void EndRequest();

    const int unit_;
    QNetworkAccessManager manager_;
    QPointer<QNetworkReply> reply_;
    QTimer deadline_;
    int timeoutSetting_ = kDefaultTimeoutSetting;
    int msPerSetting_ = kMsPerTimeoutSetting;
    bool busy_ = false;
    bool answered_ = false;  // finished with an answer; the body is being read
    qint64 received_ = 0;
    QByteArray abortReason_;
    RequestFailure abortKind_ = RequestFailure::Network;
};

}  // namespace Conductor
