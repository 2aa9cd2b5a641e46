// The demo program folder: a settings file, NMX device lists, additional services and sources,
// Conductor templates and the console stand-in, all pointing at the equipment stand-ins on
// loopback.
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QString>
#include <vector>

namespace Demo {

// The file that marks a folder as the demo's own: only such a folder (or an empty one) is
// written over.
inline constexpr char kMarkerFileName[] = ".velmar-demo";
// Stand-in files (channel list, device lists, the console stand-in's program, logs).
inline constexpr char kStandInFolder[] = "stand-ins";

inline constexpr quint16 kDefaultClientPort = 8950;
inline constexpr quint16 kDefaultConductorPort = 8960;
inline constexpr char kDefaultEncoderBase[] = "127.0.0.2";
// The NMX unit's own address: anything but exactly 127.0.0.1, which the server never retrieves.
inline constexpr char kNmxUnitAddress[] = "127.0.0.10";

inline constexpr int kEncoders = 3;
inline constexpr int kServicesPerEncoder = 2;
inline constexpr int kChannels = 12;
inline constexpr int kFirstChannelId = 101;

struct DemoOptions {
    QString Dir;
    quint16 ClientPort = kDefaultClientPort;
    quint16 ConductorPort = kDefaultConductorPort;
    QHostAddress EncoderBase{QString::fromLatin1(kDefaultEncoderBase)};
    // The nmx-console-sim program copied into the folder.
    QString ConsoleSim;
};

// What the folder holds, for the stand-ins to start and the newcomer's first commands.
struct DemoPlan {
    std::vector<QByteArray> EncoderAddresses;
    // An NMX switch: an additional service over the first encoder's first service.
    QByteArray NmxSourceGuid;
    QByteArray NmxSourceLabel;
    QByteArray NmxDestinationGuid;
    QByteArray NmxDestinationLabel;
    // A Conductor switch: the first additional source over the first channel.
    QByteArray ConductorSourceGuid;
    QByteArray ConductorSourceLabel;
    QByteArray ConductorDestinationGuid;
    int ConductorDestinationId = 0;
    QString ChannelsFile;  // the channel list conductor-sim serves
};

// Whether the folder may be (re)written: it does not exist, is empty, or carries the marker,
// and no server holds its lock. Empty when it may; otherwise the reason, for the user.
QString CheckFolder(const QString& dir);

// Checks the folder, then writes every file of the demo into it. Empty on success, otherwise
// what went wrong; `plan` is filled either way.
QString WriteDemoFolder(const DemoOptions& options, DemoPlan& plan);

// The plan alone, without touching any file.
DemoPlan MakePlan(const DemoOptions& options);

}  // namespace Demo
