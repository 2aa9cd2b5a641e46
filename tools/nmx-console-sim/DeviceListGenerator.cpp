// Generated NMX device lists, in the layout the NMX console program writes.
#include "DeviceListGenerator.h"

#include <algorithm>

namespace NmxSim {

namespace {

// Bytes a listed service takes in the written text, to reserve the whole list at once.
constexpr qsizetype kServiceBytes = 2300;

// Decimal text for the many numbers joined into the lists below.
QByteArray N(qint64 value) {
    return QByteArray::number(value);
}

// Puts the values in as they are, without XML escaping, so id and name must not contain characters
// such as & or <.
void AppendStream(QByteArray& out, const QByteArray& id, const QByteArray& name, const char* type,
                  const char* mpeg, int pid, const char* bitrate) {
    out += "<item type=\"object\"><ID type=\"string\">" + id + "</ID><Name type=\"string\">" +
           name + "</Name><StreamType type=\"string\">" + type +
           "</StreamType><MPEGStreamType type=\"string\">" + mpeg +
           "</MPEGStreamType><PID type=\"number\">" + N(pid) + "</PID><Bitrate type=\"number\">" +
           bitrate + "</Bitrate><Enable type=\"boolean\">true</Enable></item>\n";
}

}  // namespace

// Goes over each encoder's services twice, first for the short ServiceList and then for the
// details; the same GUID appears in both and ties them together. An encoder without services still
// gets both elements, left empty.
QByteArray WriteDeviceList(const std::vector<ListedEncoder>& encoders, bool wellFormed) {
    // Goes into the opening tags of the three encoder fields only; their closing tags are the same
    // in both forms.
    const QByteArray encoderType = wellFormed ? " type=\"string\"" : "=\"string\"";
    qsizetype services = 0;
    // An encoder without services counts as one, to leave room for its own fields. Encoders with 3
    // and 0 services count as 4, which reserves 4 * 2300 + 200 = 9400 bytes. This is only a hint:
    // a longer text still grows as needed.
    for (const ListedEncoder& encoder : encoders)
        services += std::max<qsizetype>(1, static_cast<qsizetype>(encoder.Services.size()));
    QByteArray out;
    out.reserve(kServiceBytes * services + 200);
    out +=
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<root type=\"object\">\n"
        "<Encoders type=\"array\">\n";
    for (const ListedEncoder& encoder : encoders) {
        out += "<item type=\"object\">\n<EncoderIpAddress" + encoderType + ">" + encoder.IpAddress +
               "</EncoderIpAddress>\n<EncoderUMPID" + encoderType + ">" + encoder.UMPID +
               "</EncoderUMPID>\n<EncoderID" + encoderType + ">" + encoder.ID +
               "</EncoderID>\n<ServiceList>\n";
        for (const ListedService& s : encoder.Services)
            out += "<item type=\"object\"><ID type=\"string\">" + s.Guid +
                   "</ID><Name type=\"string\">" + s.Name + "</Name><PCRPid type=\"number\">" +
                   N(s.VideoPid) + "</PCRPid></item>\n";
        out += "</ServiceList>\n<Services type=\"array\">\n";
        for (const ListedService& s : encoder.Services) {
            // The other PIDs are derived from VideoPid. With 110, the PMT is on 109, the audio on
            // 111 and 112 and the DPI stream on 115.
            out += "<Service>\n<ID type=\"string\">" + s.Guid + "</ID>\n<Name type=\"string\">" +
                   s.Name +
                   "</Name>\n<InputIPConfigInfo type=\"object\">\n"
                   "<PrimarySocketDestIP type=\"string\">" +
                   s.PrimaryIp + "</PrimarySocketDestIP>\n<PrimarySocketDestPort type=\"number\">" +
                   N(s.PrimaryPort) +
                   "</PrimarySocketDestPort>\n<BackupSocketDestIP type=\"string\">" + s.BackupIp +
                   "</BackupSocketDestIP>\n<BackupSocketDestPort type=\"number\">" +
                   N(s.BackupPort) +
                   "</BackupSocketDestPort>\n</InputIPConfigInfo>\n"
                   "<InputServiceList type=\"array\"><item type=\"object\"><PMTPid "
                   "type=\"number\">" +
                   N(s.VideoPid - 1) + "</PMTPid><ServiceNumber type=\"number\">" +
                   N(s.ServiceNumber) +
                   "</ServiceNumber></item></InputServiceList>\n<DPIIndex><PIDIndex "
                   "type=\"number\">" +
                   N(s.PidIndex) + "</PIDIndex></DPIIndex>\n<InputStreamList type=\"array\">\n";
            // The suffixes give the four streams of a service distinct IDs built on its GUID.
            AppendStream(out, s.Guid + "-v", "Video", "Video", "2", s.VideoPid, "3750000");
            AppendStream(out, s.Guid + "-a1", s.AudioNames[0], "Audio", "3", s.VideoPid + 1,
                         "192000");
            AppendStream(out, s.Guid + "-a2", s.AudioNames[1], "Audio", "3", s.VideoPid + 2,
                         "128000");
            AppendStream(out, s.Guid + "-d", "Cue", "DPI", "134", s.VideoPid + 5, "1000");
            out += "</InputStreamList>\n</Service>\n";
        }
        out += "</Services>\n</item>\n";
    }
    out += "</Encoders>\n</root>\n";
    return out;
}

// Unit 1, encoder 2, service 3 gives {0001-0002-0003}. Numbers above 9999 are not cut but make the
// text longer. The inserted numbers contain no percent sign, so a later replace cannot hit an
// earlier result.
QByteArray GeneratedServiceGuid(int unit, int encoder, int service) {
    return QByteArray("{%1-%2-%3}")
        .replace("%1", QByteArray::number(unit).rightJustified(4, '0'))
        .replace("%2", QByteArray::number(encoder).rightJustified(4, '0'))
        .replace("%3", QByteArray::number(service).rightJustified(4, '0'));
}

// Builds the encoders in memory from their 1-based numbers alone, so the same options give the
// same text each time, and leaves the writing to WriteDeviceList.
QByteArray GenerateDeviceList(const GeneratorOptions& o) {
    std::vector<ListedEncoder> encoders;
    // A negative count would turn into a huge size_t and make reserve throw; with 0 the loop is
    // skipped and the list stays empty.
    encoders.reserve(static_cast<size_t>(std::max(0, o.Encoders)));
    for (int e = 1; e <= o.Encoders; ++e) {
        ListedEncoder& encoder = encoders.emplace_back();
        encoder.IpAddress = "10." + N(o.Unit) + "." + N(e / 250) + "." + N(e % 250 + 1);
        // Encoder 1 of unit 1 becomes 10001. Units stay apart as long as each has fewer than 10000
        // encoders.
        encoder.UMPID = N(o.Unit * 10000 + e);
        encoder.ID = "ENC-" + N(o.Unit) + "-" + N(e);
        encoder.Services.reserve(static_cast<size_t>(std::max(0, o.ServicesPerEncoder)));
        for (int s = 1; s <= o.ServicesPerEncoder; ++s) {
            ListedService& service = encoder.Services.emplace_back();
            // The last two octets wrap at 256, so encoders 1 and 257 share a group; their primary
            // ports, 5001 and 5257, still tell them apart.
            const QByteArray group = "239." + N(o.Unit) + "." + N(e % 256) + "." + N(s % 256);
            service.Guid = GeneratedServiceGuid(o.Unit, e, s);
            service.Name = "Service " + N(e) + "-" + N(s);
            // Steps of ten leave room for all PIDs of a service: the first uses 109 to 115 and the
            // second starts at 119.
            service.VideoPid = 100 + s * 10;
            service.ServiceNumber = s;
            service.PidIndex = s;
            service.PrimaryIp = group;
            service.PrimaryPort = 5000 + e % 1000;
            service.BackupIp = group;
            // The backup input has the same group and differs by port only. Primary ports run from
            // 5000 to 5999 and backup ports from 6000 to 6999, so the two never meet.
            service.BackupPort = 6000 + e % 1000;
        }
    }
    return WriteDeviceList(encoders, o.WellFormed);
}

}  // namespace NmxSim
