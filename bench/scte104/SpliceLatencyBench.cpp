// Splice latency through the whole server (client listener, dispatcher, splice queue and its
// real 1-second timer) against encoder-sim on loopback: (1) 50 switches one after another at
// random moments: time from a client's A1 10 to the select message arriving at the encoder,
// median and worst; (2) 100 switches requested at once for 100 encoders at 127.0.0.2..101: all
// complete, none lost, time until the last select arrives.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <vector>

#include <QTcpServer>
#include <QTcpSocket>

#include "ClientConnection.h"
#include "server/HeadlessPrompter.h"
#include "server/VelmarServer.h"

namespace {

constexpr int kEncoders = 100;
constexpr int kSequentialSwitches = 50;
constexpr int kWaitLimitMs = 30000;  // per switch, and for the whole burst

qint64 NowMicroseconds() {
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

QString EncoderAddress(int i) {  // i = 1..100
    return QStringLiteral("127.0.0.%1").arg(i + 1);
}

bool RunUntil(const std::function<bool()>& done, int limitMs) {
    // Sleeps in the event loop between events; the timer only bounds each sleep.
    QTimer wake;
    wake.start(2);
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > limitMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// Reads encoder-sim's lines; remembers when each address received a select.
class EncoderWatch {
  public:
    explicit EncoderWatch(QProcess& process) : process_(process) {
        QObject::connect(&process_, &QProcess::readyReadStandardOutput, [this]() { Read(); });
    }
    void Read() {
        buffer_.append(process_.readAllStandardOutput());
        qsizetype end;
        while ((end = buffer_.indexOf('\n')) >= 0) {
            const QByteArray line = buffer_.left(end);
            buffer_.remove(0, end + 1);
            if (line.startsWith("encoder-sim ready"))
                Ready = true;
            if (!line.startsWith("RECV ") || !line.contains(" select "))
                continue;
            const QByteArray where = line.mid(5, line.indexOf(' ', 5) - 5);
            const qsizetype at = line.indexOf("mono_us=");
            SelectAt[where].push_back(line.mid(at + 8).toLongLong());
            ++Selects;
        }
    }
    bool Ready = false;
    int Selects = 0;
    std::map<QByteArray, std::vector<qint64>> SelectAt;

  private:
    QProcess& process_;
    QByteArray buffer_;
};

double Ms(qint64 us) {
    return static_cast<double>(us) / 1000.0;
}

// A client port is a 16-bit signed field, so it is looked for below the ephemeral range.
quint16 FreeClientPort() {
    for (int port = 28950; port < 32767; ++port) {
        QTcpServer probe;
        if (probe.listen(QHostAddress::LocalHost, static_cast<quint16>(port)))
            return static_cast<quint16>(port);
    }
    return 0;
}

// A client on the same event loop as the server, so it cannot use the blocking client
// library: it writes A1 10 and lets the loop run until B1 10 is back.
class SwitchingClient {
  public:
    bool Open(quint16 port) {
        socket_.connectToHost(QHostAddress::LocalHost, port);
        return RunUntil([&]() { return socket_.state() == QAbstractSocket::ConnectedState; }, 5000);
    }
    // Returns the moment the request was written, 0 when no reply came.
    qint64 Switch(const QByteArray& source, const QByteArray& destination) {
        ++counter_;
        QByteArray request(Clients::kHeaderSize, '\0');
        for (int i = 0; i < Clients::kHeaderSize; ++i)
            request[i] = static_cast<char>(counter_ >> (8 * (Clients::kHeaderSize - 1 - i)));
        request.append(Clients::RequestCode(Clients::RequestKind::SwitchToService).Code,
                       Clients::kCodeSize);
        request.append(VelmarClient::SwitchParameters(source, destination));
        socket_.readAll();
        const qint64 at = NowMicroseconds();
        socket_.write(request);
        const bool replied = RunUntil(
            [&]() { return socket_.bytesAvailable() >= Clients::kHeaderSize + Clients::kCodeSize; },
            5000);
        socket_.readAll();
        return replied ? at : 0;
    }

  private:
    QTcpSocket socket_;
    quint32 counter_ = 0x5C000000;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString programDir = dir.filePath("program");
    QDir().mkpath(programDir);
    const QString sim = QDir(QCoreApplication::applicationDirPath()).filePath("encoder-sim");

    QProcess encoder;
    EncoderWatch watch(encoder);
    encoder.start(sim, {"--address", EncoderAddress(1), "--count", QString::number(kEncoders)});
    if (!encoder.waitForStarted(5000) || !RunUntil([&]() { return watch.Ready; }, 5000)) {
        std::fprintf(stderr, "encoder-sim did not start\n");
        encoder.kill();
        encoder.waitForFinished(2000);
        return 1;
    }

    Base::SystemClock clock;
    Server::HeadlessPrompter prompter;
    Server::VelmarServer server(
        Server::ServerOptions{programDir, dir.filePath("logs"), true, dir.filePath("key")}, clock,
        prompter);
    if (!server.StartServer())
        return 1;
    const quint16 port = FreeClientPort();
    server.Settings().NicIpAddress[1] = "127.0.0.1";
    server.Settings().NicPort[1] = QByteArray::number(port);
    if (port == 0 || !server.wsMS().StartListening(1)) {
        std::fprintf(stderr, "no client listener\n");
        return 1;
    }

    // NMX unit 1: its current configuration has 100 encoders, each carrying one service.
    Services::ServiceTable& services = server.Services();
    Nmx::NmxConfigTable& nmx = server.Nmx();
    Services::ServiceEntry source;
    source.InUse = true;
    source.ServiceGuid = "SRC";
    source.Kind = Services::KindNmx;
    source.Unit = 1;
    source.Label = "Source";
    services.AddOrUpdateService(source);
    nmx.Slot(1)->Encoders.resize(1);
    nmx.Slot(1)->Encoders[0].Services.resize(1);
    nmx.Slot(1)->Encoders[0].Services[0].ID = "SRC";
    nmx.Slot(1)->Encoders[0].Services[0].Name = "Source";
    nmx.Slot(17)->Encoders.clear();
    for (int i = 1; i <= kEncoders; ++i) {
        Services::ServiceEntry row = source;
        row.ServiceGuid = "DST" + QByteArray::number(i);
        row.Label = "Dest " + QByteArray::number(i);
        services.AddOrUpdateService(row);
        Nmx::NmxEncoder encoderConfig;
        encoderConfig.EncoderIpAddress = EncoderAddress(i).toLatin1();
        encoderConfig.EncoderUMPID = "UMP" + QByteArray::number(i);
        encoderConfig.Services.resize(1);
        encoderConfig.Services[0].ID = row.ServiceGuid;
        encoderConfig.Services[0].Name = row.Label;
        encoderConfig.Services[0].PIDIndex = static_cast<int16_t>(i);
        nmx.Slot(17)->Encoders.push_back(encoderConfig);
    }
    Scte104::SpliceQueue& queue = server.SpliceQueue();

    // Seen beside the server's own splice timer, to tell waiting from working.
    qint64 lastTickAt = 0;
    QObject::connect(&server.timeSCTE104, &QTimer::timeout,
                     [&]() { lastTickAt = NowMicroseconds(); });

    SwitchingClient client;
    if (!client.Open(port)) {
        std::fprintf(stderr, "client could not connect\n");
        return 1;
    }

    int status = 0;
    // (1) One switch at a time, each at a random moment of the timer's second.
    std::vector<double> latencies;
    const QByteArray first = EncoderAddress(1).toLatin1() + ":5167";
    for (int k = 0; k < kSequentialSwitches && status == 0; ++k) {
        RunUntil([]() { return false; }, QRandomGenerator::global()->bounded(1000));
        const size_t seen = watch.SelectAt[first].size();
        // Alternately away and home, so that no two jobs are the same.
        const qint64 start = client.Switch(k % 2 == 0 ? "SRC" : "DST1", "DST1");
        if (start == 0 ||
            !RunUntil(
                [&]() { return watch.SelectAt[first].size() > seen && queue.CountInUse() == 0; },
                kWaitLimitMs)) {
            std::fprintf(stderr, "switch %d did not complete\n", k + 1);
            status = 1;
            break;
        }
        latencies.push_back(Ms(watch.SelectAt[first][seen] - start));
    }
    if (status == 0) {
        std::vector<double> sorted = latencies;
        std::sort(sorted.begin(), sorted.end());
        const double median = (sorted[sorted.size() / 2 - 1] + sorted[sorted.size() / 2]) / 2.0;
        std::printf(
            "sequential: %zu switches, A1 10 -> select at encoder: median %.1f ms, "
            "best %.1f ms, worst %.1f ms\n",
            sorted.size(), median, sorted.front(), sorted.back());
    }

    // (2) 100 switches requested at once, one per encoder.
    if (status == 0) {
        const int selectsBefore = watch.Selects;
        std::map<QByteArray, size_t> before;
        for (int i = 1; i <= kEncoders; ++i) {
            const QByteArray where = EncoderAddress(i).toLatin1() + ":5167";
            before[where] = watch.SelectAt[where].size();
        }
        const qint64 tickBefore = lastTickAt;
        qint64 start = 0;
        for (int i = 1; i <= kEncoders; ++i) {
            const qint64 at = client.Switch("SRC", "DST" + QByteArray::number(i));
            if (start == 0)
                start = at;
        }
        const qint64 requested = NowMicroseconds();
        qint64 firstTick = 0;
        const bool done = RunUntil(
            [&]() {
                if (firstTick == 0 && lastTickAt != tickBefore)
                    firstTick = lastTickAt;
                return watch.Selects - selectsBefore >= kEncoders && queue.CountInUse() == 0;
            },
            kWaitLimitMs);
        qint64 last = start;
        int encodersReached = 0;
        for (auto& [where, times] : watch.SelectAt) {
            if (times.size() > before[where]) {
                ++encodersReached;
                last = std::max(last, times.back());
            }
        }
        int switched = 0;
        for (int i = 1; i <= kEncoders; ++i) {
            const int row = services.FindService("DST" + QByteArray::number(i));
            switched += services.Row(row).SwitchState == Services::StateOther ? 1 : 0;
        }
        const QByteArray log = [&]() {
            QFile file(server.SpliceLog().CurrentFilePath());
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        }();
        const int givenUp = static_cast<int>(log.count("Give Up For"));
        std::printf(
            "burst: 100 requests answered in %.1f ms; %d selects at %d distinct "
            "encoders, %d rows switched, %d given up; last select %.1f ms after the "
            "first A1 10, %.1f ms after the first tick that followed\n",
            Ms(requested - start), watch.Selects - selectsBefore, encodersReached, switched,
            givenUp, Ms(last - start), firstTick ? Ms(last - firstTick) : -1.0);
        if (!done || switched != kEncoders || givenUp != 0)
            status = 1;
    }

    encoder.terminate();
    if (!encoder.waitForFinished(2000)) {
        encoder.kill();
        encoder.waitForFinished(2000);
    }
    return status;
}
