// Load runs over loopback: request/reply throughput and latency of the real client service
// against the minimal Qt echo reference, with 1 and 64 concurrent clients, under Qt's GLib
// event dispatcher and with QT_NO_GLIB=1; then 64 clients each fetching a 5,000-row table.
// Every run is bounded in time and every server started here is stopped here.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "ClientConnection.h"

namespace {

// Starts a server program as a child process, drives it with LoadClient sockets in this program's
// event loop and prints figures drawn from their samples. Measure ties this together: it picks a
// port, waits for the server to say it is listening, creates the clients and runs a loop in which
// each reply triggers the next request, so a client has one request outstanding at most. A polling
// timer tells the clients to stop at the time limit and quits the loop once they are done.
// FetchRows clients also finish by themselves at the end of the table.
constexpr int kStartTimeoutMs = 10000;
constexpr int kRowsRunLimitMs = 120000;
// Bounds the memory of a long run to about 32 MB of samples per client; past it a client goes on
// sending but records nothing more.
constexpr size_t kMaxSamplesPerClient = 4'000'000;
// Four header bytes and two code bytes. A reply of exactly this size carries no row.
constexpr int kReplyHead = 6;

enum class Mode { NoAction, FetchRows };

// Tries random ports from 20000 to 31999 and returns the first that can be bound, or 0 after 200
// failures. The probe closes on return, which leaves the port for the server to bind.
quint16 FreePort() {
    for (int attempt = 0; attempt < 200; ++attempt) {
        const auto port = static_cast<quint16>(20000 + QRandomGenerator::global()->bounded(12000));
        QTcpServer probe;
        if (probe.listen(QHostAddress::LocalHost, port))
            return port;
    }
    return 0;
}

class LoadClient : public QObject {
  public:
    LoadClient(quint16 port, Mode mode) : mode_(mode) {
        samples_.reserve(1 << 16);
        connect(&socket_, &QTcpSocket::connected, this, [this] { SendNext(); });
        connect(&socket_, &QTcpSocket::readyRead, this, [this] { OnData(); });
        // done_ is set as well, so that Measure does not wait for a client that can get no more
        // replies.
        connect(&socket_, &QTcpSocket::disconnected, this, [this] { failed_ = done_ = true; });
        socket_.connectToHost(QHostAddress::LocalHost, port);
    }
    // Takes effect in the next SendNext, so the request in flight is still answered and sampled
    // first.
    void Stop() { stopped_ = true; }
    bool Done() const { return done_; }
    bool Failed() const { return failed_; }
    qint64 Rows() const { return rows_; }
    const std::vector<qint64>& Samples() const { return samples_; }

  private:
    void SendNext() {
        if (stopped_) {
            done_ = true;
            return;
        }
        // The counter goes out least significant byte first: 258 becomes 02 01 00 00.
        ++header_;
        QByteArray request(4, '\0');
        for (int b = 0; b < 4; ++b)
            request[b] = static_cast<char>(header_ >> (8 * b));
        request.append(mode_ == Mode::NoAction ? "\xF1\xF1" : "\xA1\x01");
        sent_.start();
        socket_.write(request);
    }
    // In NoAction mode the head is the whole reply. In FetchRows mode exactly six bytes are taken
    // as the empty reply, and anything longer must decode as a row, so a row that comes in pieces
    // stays buffered until its last piece.
    bool Complete() const {
        if (buffer_.size() < kReplyHead)
            return false;
        if (mode_ == Mode::NoAction || buffer_.size() == kReplyHead)
            return true;
        return VelmarClient::DecodeServiceRow(QByteArrayView(buffer_).sliced(kReplyHead))
            .has_value();
    }
    void OnData() {
        buffer_.append(socket_.readAll());
        if (!Complete())
            return;
        if (samples_.size() < kMaxSamplesPerClient)
            samples_.push_back(sent_.nsecsElapsed());
        if (mode_ == Mode::FetchRows) {
            // The empty reply is sampled but not counted as a row: a full fetch of 5,000 rows
            // gives 5,001 samples.
            if (buffer_.size() == kReplyHead) {
                done_ = true;
                buffer_.clear();
                return;
            }
            ++rows_;
        }
        buffer_.clear();
        SendNext();
    }

    QTcpSocket socket_;
    Mode mode_;
    QByteArray buffer_;
    QElapsedTimer sent_;
    quint32 header_ = 0;
    qint64 rows_ = 0;
    bool stopped_ = false;
    bool done_ = false;
    bool failed_ = false;
    std::vector<qint64> samples_;
};

// A server program started for one run, stopped when the run ends.
class ServerProcess {
  public:
    // Returns true once the program has printed "listening"; clients that connect earlier could be
    // refused. False if it cannot start, exits or stays silent until the deadline.
    bool Start(const QString& program, const QStringList& arguments, bool noGlib) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The variable is removed as well as set, because one inherited from the caller would turn
        // the GLib run into a second run without it.
        if (noGlib)
            env.insert("QT_NO_GLIB", "1");
        else
            env.remove("QT_NO_GLIB");
        process_.setProcessEnvironment(env);
        process_.start(program, arguments);
        if (!process_.waitForStarted(kStartTimeoutMs))
            return false;
        const QDeadlineTimer deadline(kStartTimeoutMs);
        while (!output_.contains("listening") && !deadline.hasExpired() &&
               process_.state() == QProcess::Running) {
            process_.waitForReadyRead(100);
            output_.append(process_.readAllStandardOutput());
        }
        return output_.contains("listening");
    }
    ~ServerProcess() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(kStartTimeoutMs);
        }
    }

  private:
    QProcess process_;
    QByteArray output_;
};

// Ok stays false unless no client failed and at least one reply was timed; the other figures count
// only when it is true.
struct Result {
    bool Ok = false;
    double RequestsPerSecond = 0;
    double P50Us = 0;
    double P99Us = 0;
    double Seconds = 0;
    qint64 Rows = 0;
};

Result Measure(const QString& program, const QStringList& extra, bool noGlib, int clients,
               Mode mode, int limitMs) {
    Result result;
    const quint16 port = FreePort();
    ServerProcess server;
    if (port == 0 || !server.Start(program, QStringList{QString::number(port)} + extra, noGlib))
        return result;
    // Declared after the server, so the clients are destroyed first, while it still runs.
    std::vector<std::unique_ptr<LoadClient>> load;
    for (int i = 0; i < clients; ++i)
        load.push_back(std::make_unique<LoadClient>(port, mode));
    QElapsedTimer clock;
    clock.start();
    QEventLoop loop;
    QTimer poll;
    const auto allDone = [&] {
        return std::all_of(load.begin(), load.end(), [](const auto& c) { return c->Done(); });
    };
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (clock.elapsed() >= limitMs) {
            for (auto& c : load)
                c->Stop();
        }
        // The time limit is final even for clients that have not come back yet.
        if (allDone() || clock.elapsed() >= limitMs + kStartTimeoutMs)
            loop.quit();
    });
    poll.start(10);
    loop.exec();
    // Taken after the loop, so the time covers the replies that came in after the limit, which are
    // sampled too.
    result.Seconds = clock.elapsed() / 1000.0;

    std::vector<qint64> samples;
    for (const auto& c : load) {
        if (c->Failed())
            return result;
        samples.insert(samples.end(), c->Samples().begin(), c->Samples().end());
        result.Rows += c->Rows();
    }
    if (samples.empty())
        return result;
    std::sort(samples.begin(), samples.end());
    result.Ok = true;
    result.RequestsPerSecond = samples.size() / result.Seconds;
    // Indexes into the sorted samples, turned from nanoseconds into microseconds: of 200 samples,
    // P50 is number 100 and P99 number 198, counted from 0. Both stay in range even for a single
    // sample.
    result.P50Us = samples[samples.size() / 2] / 1000.0;
    result.P99Us = samples[samples.size() * 99 / 100] / 1000.0;
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int seconds = args.size() > 1 ? std::clamp(args[1].toInt(), 1, 60) : 3;
    const QString bin = QCoreApplication::applicationDirPath();
    const QString reference = QDir(bin).filePath("bench_client_echo_ref");
    const QString host = QDir(bin).filePath("bench_client_host");

    std::printf("%-10s %-8s %7s %12s %9s %9s %7s\n", "server", "loop", "clients", "requests/s",
                "p50 us", "p99 us", "ratio");
    int status = 0;
    for (const bool noGlib : {false, true}) {
        for (const int clients : {1, 64}) {
            const Result ref =
                Measure(reference, {}, noGlib, clients, Mode::NoAction, seconds * 1000);
            const Result real =
                Measure(host, {"100"}, noGlib, clients, Mode::NoAction, seconds * 1000);
            // The ratio needs both runs, so one failure drops the pair while the remaining
            // combinations still run.
            if (!ref.Ok || !real.Ok) {
                std::fprintf(stderr, "bench_client_load: a run failed\n");
                status = 1;
                continue;
            }
            const char* loopName = noGlib ? "no-glib" : "glib";
            std::printf("%-10s %-8s %7d %12.0f %9.1f %9.1f %7s\n", "reference", loopName, clients,
                        ref.RequestsPerSecond, ref.P50Us, ref.P99Us, "");
            std::printf("%-10s %-8s %7d %12.0f %9.1f %9.1f %7.2f\n", "clients", loopName, clients,
                        real.RequestsPerSecond, real.P50Us, real.P99Us,
                        real.RequestsPerSecond / ref.RequestsPerSecond);
        }
    }
    for (const bool noGlib : {false, true}) {
        // A complete run fetches 320,000 rows; a lower figure shows that the limit ended it early.
        const Result rows = Measure(host, {"5000"}, noGlib, 64, Mode::FetchRows, kRowsRunLimitMs);
        if (!rows.Ok) {
            std::fprintf(stderr, "bench_client_load: the row fetch failed\n");
            status = 1;
            continue;
        }
        std::printf(
            "64 clients x 5000 rows (%s): %lld rows in %.2f s, %.0f rows/s, p50 %.1f us, "
            "p99 %.1f us\n",
            noGlib ? "no-glib" : "glib", static_cast<long long>(rows.Rows), rows.Seconds,
            rows.Rows / rows.Seconds, rows.P50Us, rows.P99Us);
    }
    return status;
}
