// What the server benchmarks share: a program folder for velmar-server, the equipment
// stand-ins it talks to, the server process itself and the figures read from /proc.
#pragma once

#include <sys/types.h>

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

namespace Bench {

constexpr int kStartTimeoutMs = 10000;
constexpr int kStopTimeoutMs = 5000;

// The configuration written into a program folder.
struct ProgramOptions {
    quint16 ClientPort = 0;  // card 1 listens on 127.0.0.1 at this port
    int NmxUnits = 0;        // units 1..NmxUnits get a stored default device list
    int EncodersPerUnit = 25;
    int ServicesPerEncoder = 20;
    // Units fully configured and nmx-console-sim installed as the console program, so that
    // start-up runs the refresh of every unit; the current lists equal the defaults.
    bool NmxRefresh = false;
    // "127.0.0.1:port" of Conductor units 1, 2, ...
    std::vector<QByteArray> ConductorAddresses;
};

// Writes Velmar_Server.INI, the NMX device lists and (for NmxRefresh) the console program and
// its source folder into `dir`. `binDir` holds the built programs. False when a file could not
// be written.
bool WriteProgramFolder(const QString& dir, const ProgramOptions& options, const QString& binDir);

// The folder the console stand-in copies its lists from (see NmxRefresh).
QString ConsoleSourceFolder(const QString& programDir);

// A port on 127.0.0.1 that was free a moment ago.
quint16 FreeLoopbackPort();

// True once a TCP connection to 127.0.0.1:port succeeds, polling until timeoutMs has passed.
bool WaitForListener(quint16 port, int timeoutMs);

// A child program with its output in files, stopped (SIGTERM, then SIGKILL) when this goes.
class ChildProgram {
  public:
    ChildProgram() = default;
    ~ChildProgram() { Stop(); }
    ChildProgram(const ChildProgram&) = delete;
    ChildProgram& operator=(const ChildProgram&) = delete;

    // `environment` entries are NAME=VALUE added to this process's environment.
    bool Start(const QString& program, const QStringList& arguments, const QString& outputFile,
               const QStringList& environment = {});
    // SIGTERM and a bounded wait; the exit code, or nullopt when it had to be killed.
    std::optional<int> Stop();
    pid_t Pid() const;
    bool Running() const { return process_.state() == QProcess::Running; }

  private:
    QProcess process_;
};

// conductor-sim processes of `channels` channels each, ids from 1000 so that the channel keys
// of different units stay apart.
class ConductorSims {
  public:
    bool Start(int units, int channels, const QString& binDir, const QString& outputDir);
    const std::vector<QByteArray>& Addresses() const { return addresses_; }

  private:
    std::vector<std::unique_ptr<ChildProgram>> sims_;
    std::vector<QByteArray> addresses_;
};

// What /proc tells about a process.
struct ProcessFigures {
    qint64 RssKiB = -1;    // VmRSS
    qint64 PeakKiB = -1;   // VmHWM
    int OpenFds = -1;      // entries of /proc/PID/fd
    qint64 CpuTicks = -1;  // utime + stime, in clock ticks
};
ProcessFigures ReadProcessFigures(pid_t pid);
long ClockTicksPerSecond();

// One machine-readable figure line: "FIGURE name value".
void PrintFigure(const char* name, double value);

}  // namespace Bench
