// Start-up, memory and idle CPU of velmar-server --headless with a large configuration: 16 NMX
// units of 500 services (refreshed at start-up through the console stand-in) and 16 Conductor
// units of 200 channels at conductor-sim. Measured from outside, as a client and from /proc:
// time until the first reply, until every row is listed, until every channel is resolved, the
// resident memory at each point, then the CPU the server uses while idle.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>
#include <map>

#include "BenchProgram.h"
#include "ClientConnection.h"

namespace {

constexpr int kLoadLimitMs = 120000;
constexpr int kResolveLimitMs = 300000;
constexpr int kPollMs = 20;
constexpr int kMaxIdleSeconds = 600;
constexpr int kMaxFetchesPerPass = 100000;

struct Options {
    int NmxUnits = 16;
    int EncodersPerUnit = 25;
    int ServicesPerEncoder = 20;
    int ConductorUnits = 16;
    int Channels = 200;
    int IdleSeconds = 60;
};

Options ReadOptions(const QStringList& args) {
    Options o;
    for (int i = 1; i + 1 < args.size(); i += 2) {
        const int value = args[i + 1].toInt();
        if (args[i] == QLatin1String("--nmx-units"))
            o.NmxUnits = qBound(0, value, 16);
        else if (args[i] == QLatin1String("--encoders"))
            o.EncodersPerUnit = qBound(1, value, 1000);
        else if (args[i] == QLatin1String("--services"))
            o.ServicesPerEncoder = qBound(1, value, 100);
        else if (args[i] == QLatin1String("--conductor-units"))
            o.ConductorUnits = qBound(0, value, 16);
        else if (args[i] == QLatin1String("--channels"))
            o.Channels = qBound(1, value, 2000);
        else if (args[i] == QLatin1String("--idle-seconds"))
            o.IdleSeconds = qBound(1, value, kMaxIdleSeconds);
    }
    return o;
}

double MiB(qint64 kib) {
    return static_cast<double>(kib) / 1024.0;
}

// The client's view of the table: the rows it has fetched, and which channels are resolved.
class TableWatch {
  public:
    explicit TableWatch(VelmarClient::ClientConnection& client) : client_(client) {}

    std::optional<int> PendingRows() {
        const auto reply = client_.Request(Clients::RequestKind::PendingRowCount);
        if (!reply)
            return std::nullopt;
        return reply->Data.toInt();
    }
    // Fetches every pending row; false when the server stopped answering.
    bool FetchPending() {
        for (int i = 0; i < kMaxFetchesPerPass; ++i) {
            const auto reply = client_.Request(Clients::RequestKind::NextServiceRow);
            if (!reply)
                return false;
            if (reply->Data.isEmpty())
                return true;
            const auto row = VelmarClient::DecodeServiceRow(reply->Data);
            if (!row)
                return false;
            if (row->Kind == "2")
                channelResolved_[row->ServiceGuid] = !row->OnAirLabel.isEmpty();
        }
        return true;
    }
    int ResolvedChannels() const {
        int resolved = 0;
        for (const auto& [guid, done] : channelResolved_)
            resolved += done ? 1 : 0;
        return resolved;
    }

  private:
    VelmarClient::ClientConnection& client_;
    std::map<QByteArray, bool> channelResolved_;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const Options o = ReadOptions(app.arguments());
    const QString bin = QCoreApplication::applicationDirPath();
    QTemporaryDir work;
    if (!work.isValid()) {
        std::fprintf(stderr, "bench_server_startup: no temporary folder\n");
        return 1;
    }
    const QString programDir = work.filePath(QStringLiteral("program"));

    Bench::ConductorSims sims;
    if (!sims.Start(o.ConductorUnits, o.Channels, bin, QString())) {
        std::fprintf(stderr, "bench_server_startup: conductor-sim did not start\n");
        return 1;
    }
    Bench::ProgramOptions program;
    program.ClientPort = Bench::FreeLoopbackPort();
    program.NmxUnits = o.NmxUnits;
    program.EncodersPerUnit = o.EncodersPerUnit;
    program.ServicesPerEncoder = o.ServicesPerEncoder;
    program.NmxRefresh = true;
    program.ConductorAddresses = sims.Addresses();
    if (program.ClientPort == 0 || !Bench::WriteProgramFolder(programDir, program, bin)) {
        std::fprintf(stderr, "bench_server_startup: the program folder cannot be written\n");
        return 1;
    }
    const int expectedChannels = o.ConductorUnits * o.Channels;
    const int expectedRows =
        o.NmxUnits * o.EncodersPerUnit * o.ServicesPerEncoder + expectedChannels;

    Bench::ChildProgram server;
    QElapsedTimer sinceStart;
    sinceStart.start();
    // The key of protected passwords would be created in the user's configuration folder.
    if (!server.Start(
            QDir(bin).filePath(QStringLiteral("velmar-server")),
            {QStringLiteral("--headless"), QStringLiteral("--program-dir"), programDir,
             QStringLiteral("--log-dir"), work.filePath(QStringLiteral("logs"))},
            work.filePath(QStringLiteral("server.out")),
            {QStringLiteral("XDG_CONFIG_HOME=") + work.filePath(QStringLiteral("config")),
             QStringLiteral("VELMAR_NMX_SIM_SOURCE=") + Bench::ConsoleSourceFolder(programDir)})) {
        std::fprintf(stderr, "bench_server_startup: velmar-server did not start\n");
        return 1;
    }
    const pid_t pid = server.Pid();

    // Start-up ends when the listeners open; the first answered request shows it.
    VelmarClient::ClientConnection client;
    bool listening = false;
    while (!listening && sinceStart.elapsed() < kLoadLimitMs && server.Running()) {
        listening = client.Open(QStringLiteral("127.0.0.1"), program.ClientPort) &&
                    client.Request(Clients::RequestKind::NoAction).has_value();
        if (!listening) {
            client.Close();
            QThread::msleep(5);
        }
    }
    if (!listening) {
        std::fprintf(stderr, "bench_server_startup: the server never answered\n");
        return 1;
    }
    const double startupMs = static_cast<double>(sinceStart.elapsed());
    const Bench::ProcessFigures atStart = Bench::ReadProcessFigures(pid);

    // Every row listed: the conversation began with all rows pending, and each row added
    // since is pending too, so nothing fetched yet means the count is the table's.
    TableWatch watch(client);
    std::optional<int> rows;
    while (sinceStart.elapsed() < kLoadLimitMs && (rows = watch.PendingRows()) &&
           *rows < expectedRows)
        QThread::msleep(kPollMs);
    if (!rows || *rows < expectedRows) {
        std::fprintf(stderr, "bench_server_startup: %d of %d rows listed\n", rows.value_or(-1),
                     expectedRows);
        return 1;
    }
    const double loadedMs = static_cast<double>(sinceStart.elapsed());
    const Bench::ProcessFigures atLoaded = Bench::ReadProcessFigures(pid);

    // Every channel resolved: its row has come again with the active input's label.
    bool answering = true;
    while (sinceStart.elapsed() < kResolveLimitMs && (answering = watch.FetchPending()) &&
           watch.ResolvedChannels() < expectedChannels)
        QThread::msleep(kPollMs);
    if (!answering || watch.ResolvedChannels() < expectedChannels) {
        std::fprintf(stderr, "bench_server_startup: %d of %d channels resolved\n",
                     watch.ResolvedChannels(), expectedChannels);
        return 1;
    }
    const double resolvedMs = static_cast<double>(sinceStart.elapsed());
    const Bench::ProcessFigures atResolved = Bench::ReadProcessFigures(pid);
    client.Close();

    // Idle: nothing to switch, nothing to refresh, no client talking; only the timers run.
    QElapsedTimer idle;
    idle.start();
    QThread::sleep(static_cast<unsigned long>(o.IdleSeconds));
    const Bench::ProcessFigures atEnd = Bench::ReadProcessFigures(pid);
    const double idleSeconds = static_cast<double>(idle.elapsed()) / 1000.0;
    const double idleCpuPercent = 100.0 *
                                  static_cast<double>(atEnd.CpuTicks - atResolved.CpuTicks) /
                                  static_cast<double>(Bench::ClockTicksPerSecond()) / idleSeconds;

    const std::optional<int> exitCode = server.Stop();

    std::printf(
        "velmar-server --headless: %d NMX units x %d services, %d Conductor units x %d "
        "channels, %d rows\n",
        o.NmxUnits, o.EncodersPerUnit * o.ServicesPerEncoder, o.ConductorUnits, o.Channels,
        expectedRows);
    Bench::PrintFigure("server_startup_ms", startupMs);
    Bench::PrintFigure("server_rows_listed_ms", loadedMs);
    Bench::PrintFigure("server_channels_resolved_ms", resolvedMs);
    Bench::PrintFigure("server_rss_started_mib", MiB(atStart.RssKiB));
    Bench::PrintFigure("server_rss_listed_mib", MiB(atLoaded.RssKiB));
    Bench::PrintFigure("server_rss_resolved_mib", MiB(atResolved.RssKiB));
    Bench::PrintFigure("server_rss_idle_end_mib", MiB(atEnd.RssKiB));
    Bench::PrintFigure("server_rss_peak_mib", MiB(atEnd.PeakKiB));
    Bench::PrintFigure("server_idle_seconds", idleSeconds);
    Bench::PrintFigure("server_idle_cpu_percent", idleCpuPercent);
    Bench::PrintFigure("server_exit_code", exitCode.value_or(-1));
    return exitCode == 0 ? 0 : 1;
}
