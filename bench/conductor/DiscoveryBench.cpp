// Channel discovery load: N Conductor units of M channels each, every unit a conductor-sim on
// loopback, the real timers running; measures the time until every channel row is resolved.
#include <sys/resource.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <memory>
#include <vector>

#include "base/Clock.h"
#include "conductor/ConductorControl.h"
#include "conductor/ConductorInputs.h"

namespace {

// Starts one simulator process per unit, reads from its first output line the port it took and
// enters that in the settings, then lets ConductorControl discover the channels. One event loop
// carries the control's timers, the draining of the simulators' output and a check that counts
// resolved rows. The run ends when all expected rows are resolved or the time limit has passed,
// and the exit code tells which.
constexpr int kMaxWaitMs = 300000;

struct Options {
    int Units = Conductor::kUnits;
    int Channels = 200;
};

// Reads pairs of name and value. An unknown name is skipped with its value, a last name without a
// value is ignored, and text that is no number converts to 0 and is raised to 1.
Options ReadOptions(const QStringList& args) {
    Options o;
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--units"))
            o.Units = qBound(1, args[i + 1].toInt(), Conductor::kUnits);
        else if (args[i] == QLatin1String("--channels"))
            o.Channels = qBound(1, args[i + 1].toInt(), 20000);
    }
    return o;
}

// Being in use is not enough: a Conductor row counts only once its on-air label has text.
int ResolvedRows(const Services::ServiceTable& services) {
    int resolved = 0;
    for (int i = 0; i < services.RowCount(); ++i) {
        const Services::ServiceEntry& row = services.Row(i);
        if (row.InUse && row.Kind == Services::KindConductor && !row.OnAirLabel.isEmpty())
            ++resolved;
    }
    return resolved;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const Options options = ReadOptions(app.arguments());
    const QString simPath =
        QDir(app.applicationDirPath()).filePath(QStringLiteral("conductor-sim"));

    // Ids from 1000 on keep the keys of the units apart (unit 1 channel 15 and unit 11
    // channel 5 would otherwise share one row).
    std::vector<std::unique_ptr<QProcess>> sims;
    Settings::ServerSettings settings;
    const QRegularExpression ready(QStringLiteral("ready on port (\\d+)"));
    for (int u = 1; u <= options.Units; ++u) {
        auto sim = std::make_unique<QProcess>();
        // Port 0 lets every simulator pick a free port, so the units cannot collide.
        sim->start(simPath, {QStringLiteral("--port"), QStringLiteral("0"),
                             QStringLiteral("--channels"), QString::number(options.Channels),
                             QStringLiteral("--first-id"), QStringLiteral("1000")});
        // No event loop runs yet, so these calls block until the simulator is up and has printed
        // something.
        if (!sim->waitForStarted(5000) || !sim->waitForReadyRead(5000)) {
            std::fprintf(stderr, "conductor-sim did not start\n");
            return 1;
        }
        const auto match = ready.match(QString::fromLatin1(sim->readLine()));
        if (!match.hasMatch()) {
            std::fprintf(stderr, "conductor-sim gave no port\n");
            return 1;
        }
        settings.ConductorIpAddress[u] = "127.0.0.1:" + match.captured(1).toLatin1();
        // Its request log is not needed here, but left unread it would fill the pipe.
        QProcess* raw = sim.get();
        QObject::connect(raw, &QProcess::readyReadStandardOutput, raw,
                         [raw]() { raw->readAllStandardOutput(); });
        sims.push_back(std::move(sim));
    }

    QTemporaryDir programDir;
    Base::SystemClock clock;
    Services::ServiceTable services;
    services.EnsureRows(Services::ServiceTable::kInitialRows);
    Conductor::ConductorControl control(settings, services, clock, programDir.path());
    Conductor::InstallInputHooks(control, services, settings);

    QTimer sender;
    QTimer poll;
    QObject::connect(&sender, &QTimer::timeout, [&]() { control.SenderTick(); });
    QObject::connect(&poll, &QTimer::timeout, [&]() { control.PollTick(); });
    // Starting a running timer begins its interval anew, so the next poll comes a full 30 seconds
    // after this call.
    control.RestartPollTimer = [&]() { poll.start(); };
    sender.start(500);
    poll.start(30000);

    // Ten units of 200 channels, for example, expect 2,000 rows.
    const int expected = options.Units * options.Channels;
    QElapsedTimer elapsed;
    QTimer check;
    int result = 1;
    QObject::connect(&check, &QTimer::timeout, [&]() {
        const int resolved = ResolvedRows(services);
        if (resolved >= expected || elapsed.elapsed() > kMaxWaitMs) {
            result = resolved >= expected ? 0 : 1;
            // RUSAGE_SELF leaves the simulators out: the peak is that of this process alone, which
            // Linux gives in KiB.
            rusage usage{};
            getrusage(RUSAGE_SELF, &usage);
            std::printf(
                "discovery of %d units x %d channels: %d of %d rows resolved in %lld ms; "
                "peak memory %ld KiB\n",
                options.Units, options.Channels, resolved, expected,
                static_cast<long long>(elapsed.elapsed()), usage.ru_maxrss);
            app.quit();
        }
    });
    // Started before the first tick, so that the work done inside DiscoveryTick is part of the
    // measured time.
    elapsed.start();
    control.DiscoveryTick();
    // The interval also sets how fine the result is: completion is noticed up to about 5 ms late.
    check.start(5);
    app.exec();

    // A simulator that has not ended 2 seconds after the request is killed. The second wait
    // collects a killed one and returns at once for one that has already ended.
    for (auto& sim : sims) {
        sim->terminate();
        if (!sim->waitForFinished(2000))
            sim->kill();
        sim->waitForFinished(2000);
    }
    return result;
}
