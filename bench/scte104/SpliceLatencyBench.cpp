// Splice latency against encoder-sim on loopback, driven by the real 1-second splice timer:
// (1) 50 switches one after another at random moments: time from DispatchSwitch to the select
// message arriving at the encoder, median and worst; (2) 100 switches at once to 100 encoders
// at 127.0.0.2..101: all complete, none lost, time until the last select arrives.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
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

#include "scte104/SpliceInjector.h"
#include "services/SwitchDispatcher.h"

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

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir program;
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

    // One NMX unit whose current configuration has 100 encoders, each carrying one service.
    Services::ServiceTable services;
    services.EnsureRows(Services::ServiceTable::kInitialRows);
    Nmx::NmxConfigTable nmx;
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

    Base::SystemClock clock;
    Scte104::SpliceQueue queue;
    Scte104::Scte104Log log(program.path(), clock);
    int notices = 0;
    Scte104::SpliceInjector injector(queue, services, log, [&](const QByteArray&) { ++notices; });
    injector.CreateEncoderSockets();
    Services::SwitchDispatcher dispatcher(
        services, nmx, [&](const Scte104::SpliceRequest& job) { injector.EnqueueSplice(job); });

    // The server's timers, with their real intervals.
    QTimer spliceTimer;
    spliceTimer.setInterval(1000);
    qint64 lastTickAt = 0;
    QObject::connect(&spliceTimer, &QTimer::timeout, [&]() {
        lastTickAt = NowMicroseconds();
        injector.SpliceTick();
    });
    QTimer hungTimer;
    hungTimer.setInterval(10000);
    QObject::connect(&hungTimer, &QTimer::timeout, [&]() { injector.HungSocketCheck(); });
    spliceTimer.start();
    hungTimer.start();

    int status = 0;
    // (1) One switch at a time, each at a random moment of the timer's second.
    std::vector<double> latencies;
    const QByteArray first = EncoderAddress(1).toLatin1() + ":5167";
    for (int k = 0; k < kSequentialSwitches && status == 0; ++k) {
        const int pauseMs = QRandomGenerator::global()->bounded(1000);
        RunUntil([]() { return false; }, pauseMs);
        const size_t seen = watch.SelectAt[first].size();
        const qint64 start = NowMicroseconds();
        // Alternately away and home, so that no two jobs are the same.
        dispatcher.DispatchSwitch(k % 2 == 0 ? "SRC" : "DST1", "DST1");
        if (!RunUntil(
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
            "sequential: %zu switches, DispatchSwitch -> select at encoder: median %.1f ms, "
            "best %.1f ms, worst %.1f ms\n",
            sorted.size(), median, sorted.front(), sorted.back());
    }

    // (2) 100 switches at once, one per encoder.
    if (status == 0) {
        const int selectsBefore = watch.Selects;
        std::map<QByteArray, size_t> before;
        for (int i = 1; i <= kEncoders; ++i) {
            const QByteArray where = EncoderAddress(i).toLatin1() + ":5167";
            before[where] = watch.SelectAt[where].size();
        }
        const qint64 start = NowMicroseconds();
        for (int i = 1; i <= kEncoders; ++i)
            dispatcher.DispatchSwitch("SRC", "DST" + QByteArray::number(i));
        const int queued = queue.CountInUse();
        const qint64 tickBefore = lastTickAt;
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
        std::printf(
            "burst: %d switches queued, %d selects at %d distinct encoders, %d rows "
            "switched, %d given up; last select %.1f ms after the first DispatchSwitch, %.1f ms "
            "after the tick that started them\n",
            queued, watch.Selects - selectsBefore, encodersReached, switched, notices,
            Ms(last - start), Ms(last - firstTick));
        if (!done || switched != kEncoders || notices != 0)
            status = 1;
    }

    encoder.terminate();
    if (!encoder.waitForFinished(2000)) {
        encoder.kill();
        encoder.waitForFinished(2000);
    }
    return status;
}
