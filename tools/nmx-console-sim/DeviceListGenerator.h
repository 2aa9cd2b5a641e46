// Generated NMX device lists for the console stand-in, the demo and the benchmarks.
#pragma once

#include <QByteArray>
#include <array>
#include <vector>

namespace NmxSim {

// One service of a written list: a video, two audio and a DPI stream at VideoPid, +1, +2 and
// +5, the PMT one below the video, the PCR on the video.
struct ListedService {
    QByteArray Guid;
    QByteArray Name;
    int VideoPid = 0;
    int ServiceNumber = 0;
    int PidIndex = 0;
    QByteArray PrimaryIp;
    int PrimaryPort = 0;
    QByteArray BackupIp;
    int BackupPort = 0;
    std::array<QByteArray, 2> AudioNames = {"Audio 1", "Audio 2"};
};

struct ListedEncoder {
    QByteArray IpAddress;
    QByteArray UMPID;
    QByteArray ID;
    std::vector<ListedService> Services;
};

// The device list in the console program's layout: encoder fields written `="string"` right
// after the element name (or, wellFormed, ` type="string"`), a service list, then one detail
// per service with its input, program number, DPI index and streams.
QByteArray WriteDeviceList(const std::vector<ListedEncoder>& encoders, bool wellFormed = false);

struct GeneratorOptions {
    int Encoders = 2;
    int ServicesPerEncoder = 3;
    int Unit = 1;  // keeps GUIDs and addresses of different units apart
    // Encoder elements written `<EncoderIpAddress type="string">` so that the whole text is
    // well-formed XML, for a reference parser; the server's reader then finds no encoder fields.
    bool WellFormed = false;
};

// Each service has a video, two audio and a DPI stream, its own input and program number.
QByteArray GenerateDeviceList(const GeneratorOptions& options);

// The GUID of service s (1-based) of encoder e (1-based) in a generated list.
QByteArray GeneratedServiceGuid(int unit, int encoder, int service);

}  // namespace NmxSim
