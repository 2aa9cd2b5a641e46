// Generated NMX device lists, in the layout the NMX console program writes.
#include "DeviceListGenerator.h"

namespace NmxSim {

namespace {

QByteArray N(qint64 value) {
    return QByteArray::number(value);
}

void AppendStream(QByteArray& out, const QByteArray& id, const char* name, const char* type,
                  const char* mpeg, int pid, const char* bitrate) {
    out += "<item type=\"object\"><ID type=\"string\">" + id + "</ID><Name type=\"string\">" +
           name + "</Name><StreamType type=\"string\">" + type +
           "</StreamType><MPEGStreamType type=\"string\">" + mpeg +
           "</MPEGStreamType><PID type=\"number\">" + N(pid) + "</PID><Bitrate type=\"number\">" +
           bitrate + "</Bitrate><Enable type=\"boolean\">true</Enable></item>\n";
}

}  // namespace

QByteArray GeneratedServiceGuid(int unit, int encoder, int service) {
    return QByteArray("{%1-%2-%3}")
        .replace("%1", QByteArray::number(unit).rightJustified(4, '0'))
        .replace("%2", QByteArray::number(encoder).rightJustified(4, '0'))
        .replace("%3", QByteArray::number(service).rightJustified(4, '0'));
}

QByteArray GenerateDeviceList(const GeneratorOptions& o) {
    const QByteArray encoderType = o.WellFormed ? " type=\"string\"" : "=\"string\"";
    QByteArray out;
    out.reserve(qsizetype{2300} * o.Encoders * std::max(1, o.ServicesPerEncoder) + 200);
    out +=
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<root type=\"object\">\n"
        "<Encoders type=\"array\">\n";
    for (int e = 1; e <= o.Encoders; ++e) {
        const QByteArray encoderIp = "10." + N(o.Unit) + "." + N(e / 250) + "." + N(e % 250 + 1);
        out += "<item type=\"object\">\n<EncoderIpAddress" + encoderType + ">" + encoderIp +
               "</EncoderIpAddress>\n<EncoderUMPID" + encoderType + ">" + N(o.Unit * 10000 + e) +
               "</EncoderUMPID>\n<EncoderID" + encoderType + ">ENC-" + N(o.Unit) + "-" + N(e) +
               "</EncoderID>\n<ServiceList>\n";
        for (int s = 1; s <= o.ServicesPerEncoder; ++s)
            out += "<item type=\"object\"><ID type=\"string\">" +
                   GeneratedServiceGuid(o.Unit, e, s) + "</ID><Name type=\"string\">Service " +
                   N(e) + "-" + N(s) + "</Name><PCRPid type=\"number\">" + N(100 + s * 10) +
                   "</PCRPid></item>\n";
        out += "</ServiceList>\n<Services type=\"array\">\n";
        for (int s = 1; s <= o.ServicesPerEncoder; ++s) {
            const QByteArray group = "239." + N(o.Unit) + "." + N(e % 256) + "." + N(s % 256);
            const QByteArray guid = GeneratedServiceGuid(o.Unit, e, s);
            const int base = 100 + s * 10;
            out += "<Service>\n<ID type=\"string\">" + guid +
                   "</ID>\n<Name type=\"string\">Service " + N(e) + "-" + N(s) +
                   "</Name>\n<InputIPConfigInfo type=\"object\">\n"
                   "<PrimarySocketDestIP type=\"string\">" +
                   group + "</PrimarySocketDestIP>\n<PrimarySocketDestPort type=\"number\">" +
                   N(5000 + e % 1000) +
                   "</PrimarySocketDestPort>\n<BackupSocketDestIP type=\"string\">" + group +
                   "</BackupSocketDestIP>\n<BackupSocketDestPort type=\"number\">" +
                   N(6000 + e % 1000) +
                   "</BackupSocketDestPort>\n</InputIPConfigInfo>\n"
                   "<InputServiceList type=\"array\"><item type=\"object\"><PMTPid "
                   "type=\"number\">" +
                   N(base - 1) + "</PMTPid><ServiceNumber type=\"number\">" + N(s) +
                   "</ServiceNumber></item></InputServiceList>\n<DPIIndex><PIDIndex "
                   "type=\"number\">" +
                   N(s) + "</PIDIndex></DPIIndex>\n<InputStreamList type=\"array\">\n";
            AppendStream(out, guid + "-v", "Video", "Video", "2", base, "3750000");
            AppendStream(out, guid + "-a1", "Audio 1", "Audio", "3", base + 1, "192000");
            AppendStream(out, guid + "-a2", "Audio 2", "Audio", "3", base + 2, "128000");
            AppendStream(out, guid + "-d", "Cue", "DPI", "134", base + 5, "1000");
            out += "</InputStreamList>\n</Service>\n";
        }
        out += "</Services>\n</item>\n";
    }
    out += "</Encoders>\n</root>\n";
    return out;
}

}  // namespace NmxSim
