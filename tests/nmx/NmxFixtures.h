// Small builders of NMX device-list text for the tests, written with the markers the reader cuts.
#pragma once

#include <QByteArray>
#include <QList>

namespace NmxFixtures {

struct Stream {
    Stream(QByteArray type, int pid, QByteArray enable = "true")
        : Type(std::move(type)), Pid(pid), Enable(std::move(enable)) {}
    QByteArray Type;
    int Pid = 0;
    QByteArray Enable;
    QByteArray Name = "s";
    QByteArray MpegType = "2";
    QByteArray Bitrate = "1000";
};

inline QByteArray ListItem(const QByteArray& guid, const QByteArray& name, const QByteArray& pcr) {
    return "<item type=\"object\"><ID type=\"string\">" + guid + "</ID><Name type=\"string\">" +
           name + "</Name><PCRPid type=\"number\">" + pcr + "</PCRPid></item>\n";
}

// Pid is written twice, as the number in PID and inside the ID: Pid 481 gives "id481", so two
// streams with the same Pid also share an ID. The other values go in as given, with no escaping,
// so a test can put markers or malformed text into them.
inline QByteArray StreamItem(const Stream& s) {
    return "<item type=\"object\"><ID type=\"string\">id" + QByteArray::number(s.Pid) +
           "</ID><Name type=\"string\">" + s.Name + "</Name><StreamType type=\"string\">" + s.Type +
           "</StreamType><MPEGStreamType type=\"string\">" + s.MpegType +
           "</MPEGStreamType><PID type=\"number\">" + QByteArray::number(s.Pid) +
           "</PID><Bitrate type=\"number\">" + s.Bitrate + "</Bitrate><Enable type=\"boolean\">" +
           s.Enable + "</Enable></item>\n";
}

// An empty `streams` still gives the opening and closing markers. That is a list without items,
// which is a different input from a detail with no list at all.
inline QByteArray StreamList(const QList<Stream>& streams) {
    QByteArray out = "<InputStreamList type=\"array\">\n";
    for (const Stream& s : streams)
        out += StreamItem(s);
    return out + "</InputStreamList>\n";
}

// The numbers are kept as text so that a test can also write values that do not parse or do not
// fit. Guid has no default: a detail belongs to a service only when its Guid equals the ID of a
// list item.
struct Detail {
    QByteArray Guid;
    QByteArray PrimaryIp = "239.1.1.1";
    QByteArray PrimaryPort = "5000";
    QByteArray BackupIp = "239.2.1.1";
    QByteArray BackupPort = "5001";
    QByteArray Pmt = "480";
    QByteArray Number = "1";
    QByteArray PidIndex = "1";
    // Written as given; empty: no stream list at all.
    QByteArray Streams;
};

// Streams is pasted in just before the closing marker, so it has to be finished text, as
// StreamList returns it.
inline QByteArray DetailText(const Detail& d) {
    return "<Service>\n<ID type=\"string\">" + d.Guid +
           "</ID>\n<InputIPConfigInfo type=\"object\"><PrimarySocketDestIP type=\"string\">" +
           d.PrimaryIp + "</PrimarySocketDestIP><PrimarySocketDestPort type=\"number\">" +
           d.PrimaryPort + "</PrimarySocketDestPort><BackupSocketDestIP type=\"string\">" +
           d.BackupIp + "</BackupSocketDestIP><BackupSocketDestPort type=\"number\">" +
           d.BackupPort +
           "</BackupSocketDestPort></InputIPConfigInfo>\n<InputServiceList type=\"array\">"
           "<item type=\"object\"><PMTPid type=\"number\">" +
           d.Pmt + "</PMTPid><ServiceNumber type=\"number\">" + d.Number +
           "</ServiceNumber></item></InputServiceList>\n<DPIIndex><PIDIndex type=\"number\">" +
           d.PidIndex + "</PIDIndex></DPIIndex>\n" + d.Streams + "</Service>\n";
}

// The three encoder fields carry ="string" directly after the name, unlike the type="string" of
// the other fields, and must stay that way to be found. `listItems` and `details` are joined
// results of ListItem and DetailText.
inline QByteArray EncoderText(const QByteArray& ip, const QByteArray& umpid, const QByteArray& id,
                              const QByteArray& listItems, const QByteArray& details) {
    return "<item type=\"object\">\n<EncoderIpAddress=\"string\">" + ip +
           "</EncoderIpAddress>\n<EncoderUMPID=\"string\">" + umpid +
           "</EncoderUMPID>\n<EncoderID=\"string\">" + id + "</EncoderID>\n<ServiceList>\n" +
           listItems + "</ServiceList>\n<Services type=\"array\">\n" + details +
           "</Services>\n</item>\n";
}

inline QByteArray DeviceList(const QByteArray& encoders) {
    return "<?xml version=\"1.0\"?>\n<root type=\"object\">\n<Encoders type=\"array\">\n" +
           encoders + "</Encoders>\n</root>\n";
}

// Covers the usual case of a detail that differs only in these three values; everything else keeps
// the defaults of Detail.
inline Detail Guid(const QByteArray& guid, const QByteArray& primaryIp = "239.1.1.1",
                   const QByteArray& streams = {}) {
    Detail d;
    d.Guid = guid;
    d.PrimaryIp = primaryIp;
    d.Streams = streams;
    return d;
}

// One encoder with one service and its detail.
inline QByteArray OneService(const Detail& detail, const QByteArray& pcr = "481",
                             const QByteArray& name = "Name") {
    // The list item and the detail both take their ID from detail.Guid, which is what ties them
    // together when the text is read.
    return DeviceList(
        EncoderText("10.0.0.1", "101", "E1", ListItem(detail.Guid, name, pcr), DetailText(detail)));
}

}  // namespace NmxFixtures
