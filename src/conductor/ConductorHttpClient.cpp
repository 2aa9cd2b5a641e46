// The Conductor HTTP client over QNetworkAccessManager.
#include "conductor/ConductorHttpClient.h"

#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

namespace Conductor {

namespace {

// RFC 9110 token characters: what a method or a header name may hold.
bool IsToken(QByteArrayView text) {
    if (text.isEmpty())
        return false;
    for (const char c : text) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                        (c >= '0' && c <= '9') || QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
        if (!ok)
            return false;
    }
    return true;
}

// An HTTP answer of any status is an answer; only failures below HTTP (no connection, reset,
// abort, protocol breakage) are not.
bool IsAnswer(const QNetworkReply& reply) {
    if (!reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
        return false;
    const int error = reply.error();
    // QNetworkReply reports 4xx statuses as errors 201 to 299 and 5xx as 401 to 499, so a 404
    // (error 203) or a 503 (error 403) still counts. A connection lost in mid-body has a status
    // too, but its error lies below 100 and makes it a failure.
    return error == QNetworkReply::NoError || (error >= 201 && error <= 299) ||
           (error >= 401 && error <= 499);
}

}  // namespace

ConductorHttpClient::ConductorHttpClient(int unit, QObject* parent)
    : QObject(parent), unit_(unit), manager_(this) {
    // The Conductor sits on the head-end network: no proxy from the environment, no cache,
    // and redirects are not followed (the answer is read whatever its status).
    manager_.setProxy(QNetworkProxy::NoProxy);
    manager_.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    deadline_.setSingleShot(true);
    connect(&deadline_, &QTimer::timeout, this, &ConductorHttpClient::OnTimeout);
}

ConductorHttpClient::~ConductorHttpClient() {
    if (reply_) {
        // abort() emits finished() at once; without the disconnect OnFinished would emit
        // RequestFailed from an object being destroyed.
        reply_->disconnect(this);
        reply_->abort();
        delete reply_;
    }
}

bool ConductorHttpClient::Execute(const QByteArray& url, const QByteArray& method,
                                  const QByteArray& body, const QByteArray& headerBlock) {
    if (busy_ || !IsToken(method))
        return false;
    const QUrl target = QUrl::fromEncoded(url, QUrl::StrictMode);
    if (!target.isValid() || target.scheme() != QLatin1String("http") || target.host().isEmpty())
        return false;

    QNetworkRequest request(target);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    // "Accept: text/xml\r" gives the name "Accept" and the value "text/xml". Lines without a
    // colon, with nothing before it or with a carriage return inside are skipped.
    for (const QByteArray& line : headerBlock.split('\n')) {
        const QByteArray content = line.endsWith('\r') ? line.chopped(1) : line;
        const qsizetype colon = content.indexOf(':');
        if (colon <= 0 || content.contains('\r'))
            continue;
        const QByteArray name = content.first(colon);
        if (!IsToken(name))
            continue;
        request.setRawHeader(name, content.sliced(colon + 1).trimmed());
    }

    received_ = 0;
    answered_ = false;
    // OnFinished takes an empty reason to mean that the request ended by itself; one left from the
    // last request would turn the next answer into a failure.
    abortReason_.clear();
    abortKind_ = RequestFailure::Network;
    if (method == "GET" && body.isEmpty())
        reply_ = manager_.get(request);
    else
        reply_ = manager_.sendCustomRequest(request, method, body);
    // Qt stops reading from the socket once this much waits unread, so an answer past the cap
    // cannot pile up faster than readyRead sees it.
    reply_->setReadBufferSize(kMaxAnswerBytes + 1);
    busy_ = true;
    connect(reply_, &QNetworkReply::readyRead, this, &ConductorHttpClient::OnReadyRead);
    connect(reply_, &QNetworkReply::finished, this, &ConductorHttpClient::OnFinished);
    deadline_.start(TimeoutMs());
    return true;
}

void ConductorHttpClient::OnReadyRead() {
    if (!reply_)
        return;
    // Nothing is read before the reply finishes, so the bytes waiting are all the bytes received.
    // The read buffer holds one byte more than the cap, just enough for this test to fire.
    received_ = reply_->bytesAvailable();
    if (received_ > kMaxAnswerBytes)
        Abort(RequestFailure::Oversized,
              "answer larger than " + QByteArray::number(kMaxAnswerBytes) + " bytes");
}

void ConductorHttpClient::OnTimeout() {
    Abort(RequestFailure::Timeout,
          "no complete answer within " + QByteArray::number(TimeoutMs()) + " ms");
}

void ConductorHttpClient::Abort(RequestFailure kind, const QByteArray& reason) {
    if (!reply_ || answered_)
        return;
    // Both must be set before abort(), because OnFinished runs inside that call and reads them.
    abortKind_ = kind;
    abortReason_ = reason;
    reply_->abort();  // finished() follows at once
}

void ConductorHttpClient::OnFinished() {
    deadline_.stop();
    if (!reply_ || answered_)
        return;
    // Tested again because the reply may finish with bytes that OnReadyRead has not counted.
    if (abortReason_.isEmpty() && reply_->bytesAvailable() > kMaxAnswerBytes) {
        abortKind_ = RequestFailure::Oversized;
        abortReason_ = "answer larger than " + QByteArray::number(kMaxAnswerBytes) + " bytes";
    }
    if (abortReason_.isEmpty() && IsAnswer(*reply_)) {
        // The reply is kept and the client stays busy until GetChunk reaches the end or EndAnswer
        // is called; the deadline no longer runs.
        answered_ = true;
        emit ResponseCompleted(unit_);
        return;
    }
    const RequestFailure kind = abortReason_.isEmpty() ? RequestFailure::Network : abortKind_;
    const QByteArray reason =
        abortReason_.isEmpty() ? reply_->errorString().toLocal8Bit() : abortReason_;
    // The client becomes idle before the signal, so a receiver may call Execute from its slot.
    // Kind and reason are copied first because Execute resets the members.
    EndRequest();
    emit RequestFailed(unit_, kind, reason);
}

QByteArray ConductorHttpClient::GetChunk(int maxChars) {
    if (!reply_ || !answered_)
        return {};
    // Asking for zero bytes would give an empty piece and end the request with its body unread.
    const QByteArray piece = reply_->read(qMax(1, maxChars));
    if (piece.isEmpty())
        EndRequest();
    return piece;
}

void ConductorHttpClient::EndAnswer() {
    if (answered_)
        EndRequest();
}

void ConductorHttpClient::EndRequest() {
    deadline_.stop();
    if (reply_) {
        // This can run inside one of the reply's own signals, so the reply is deleted later, not
        // here.
        reply_->disconnect(this);
        reply_->deleteLater();
        reply_ = nullptr;
    }
    answered_ = false;
    busy_ = false;
}

}  // namespace Conductor
