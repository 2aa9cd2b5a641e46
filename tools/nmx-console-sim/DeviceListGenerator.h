// Generated NMX device lists for the console stand-in and the benchmarks.
#pragma once

#include <QByteArray>

namespace NmxSim {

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
