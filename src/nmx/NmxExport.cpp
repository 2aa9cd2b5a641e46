// The live-to-live CSV export. Fields are joined by commas without quoting: the NMX import reads
// them that way, so a comma inside a name shifts the later columns, as it always has.
#include "nmx/NmxExport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringList>
#include <algorithm>

#include "convert/Convert.h"

namespace Nmx {

namespace {

// QSaveFile and QFile are opened below without the Text flag, so these two bytes reach the disk as
// they stand on every platform.
constexpr char kLineEnd[] = "\r\n";

// The order here is the column order of the file. ServiceLine fills its fields by position, so
// moving, adding or removing a name means changing its list in step.
const char* const kColumns[] = {"Channel Name",
                                "Multicast IP",
                                "Multicast Port",
                                "Source IP Primary",
                                "No. of Backup IP Addresses",
                                "Source IP Backup1",
                                "Source IP Backup2",
                                "Socket redundancy mode",
                                "Backup Multicast IP",
                                "Backup Multicast Port",
                                "Backup Source IP Primary",
                                "No. of Backup socket Backup IP Addresses",
                                "Backup Source IP Backup1",
                                "Backup Source IP Backup2",
                                "Program Number",
                                "PMT PID (0x)",
                                "PCR PID (0x)",
                                "Video PID (0x)",
                                "No. of Audio",
                                "Audio 1 PID (0x)",
                                "Audio 2 PID (0x)",
                                "Audio 3 PID (0x)",
                                "Audio 4 PID (0x)",
                                "No. of DPI",
                                "DPI PID (0x)",
                                "No. of Data streams",
                                "Data 1 PID (0x)",
                                "Data 2 PID (0x)"};
constexpr int kColumnCount = sizeof kColumns / sizeof kColumns[0];
static_assert(kColumnCount == 28);

// A service needs an ID and both a primary and a backup destination. An address made only of
// spaces counts as missing, and so does a port of zero or below.
bool Exportable(const NmxService& service) {
    return !service.ID.isEmpty() && Convert::HasNonSpace(service.PrimarySocketDestIP) &&
           service.PrimarySocketDestPort > 0 && Convert::HasNonSpace(service.BackupSocketDestIP) &&
           service.BackupSocketDestPort > 0;
}

// Builds one data row. Streams are gathered first because the audio count stands before the audio
// PIDs in the row.
QByteArray ServiceLine(const NmxService& service) {
    QByteArray video;
    std::vector<int16_t> audio;
    bool haveVideo = false;
    for (const NmxStream& stream : service.Streams) {
        // Disabled streams drop out before the video is chosen, so a disabled first video leaves
        // the place to the next enabled one.
        if (!stream.Enable)
            continue;
        if (!haveVideo && stream.StreamType == "Video") {
            video = Convert::Hex16(stream.PID);
            haveVideo = true;
        }
        // Repeated PIDs are dropped and list order is kept: enabled audio PIDs 256, 257, 256 give
        // a count of 2 and two filled columns.
        if (stream.StreamType == "Audio" &&
            std::find(audio.begin(), audio.end(), stream.PID) == audio.end())
            audio.push_back(stream.PID);
    }
    // The written count is capped with the columns, so it matches the number of audio PIDs in the
    // row.
    const size_t audioCount = std::min<size_t>(audio.size(), kExportAudioColumns);

    QList<QByteArray> fields;
    fields.reserve(kColumnCount);
    // These nineteen fields run from "Channel Name" to "No. of Audio". The empty ones hold the
    // places of source and backup address columns, which get no value. Without audio the count is
    // left empty, not written as 0.
    fields << service.Name << service.PrimarySocketDestIP
           << Convert::Decimal(service.PrimarySocketDestPort) << ""
           << ""
           << ""
           << ""
           << "Automatic Revert" << service.BackupSocketDestIP
           << Convert::Decimal(service.BackupSocketDestPort) << ""
           << ""
           << ""
           << "" << Convert::Decimal(service.ServiceNumber) << Convert::Hex16(service.PMTPid)
           << Convert::Hex16(service.PCRPid) << video
           << (audioCount > 0 ? Convert::Decimal(static_cast<qint64>(audioCount)) : QByteArray());
    for (size_t i = 0; i < kExportAudioColumns; ++i)
        fields << (i < audioCount ? Convert::Hex16(audio[i]) : QByteArray());
    // Pads the DPI and data columns, so a row has as many fields as the header.
    while (fields.size() < kColumnCount)
        fields << QByteArray();
    return fields.join(',') + kLineEnd;
}

// QSaveFile writes to a temporary file and replaces the target only in commit(), so a failed write
// leaves an earlier file at `path` intact.
bool WriteWhole(const QString& path, const QByteArray& bytes) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

}  // namespace

QString NmxDefaultCsvName(int unit) {
    return QStringLiteral("NMX_Default_%1.csv").arg(unit);
}

QByteArray LiveToLiveHeader() {
    // The version line carries 27 commas, which makes it 28 fields wide like the column line below
    // it.
    QByteArray header = "v2.0" + QByteArray(kColumnCount - 1, ',') + kLineEnd;
    for (int i = 0; i < kColumnCount; ++i) {
        if (i > 0)
            header += ',';
        header += kColumns[i];
    }
    return header + kLineEnd;
}

// An index out of range or an absent slot still yields the two header lines, with no rows.
QByteArray BuildNmxDefaultCsv(const NmxConfigTable& nmx, int unit) {
    QByteArray out = LiveToLiveHeader();
    const NmxUnitConfig* slot =
        unit >= 1 && unit <= NmxConfigTable::kUnits ? nmx.Slot(unit) : nullptr;
    if (!slot)
        return out;
    for (const NmxEncoder& encoder : slot->Encoders) {
        // An encoder without an ID or an address is left out with all its services.
        if (encoder.EncoderID.isEmpty() || encoder.EncoderIpAddress.isEmpty())
            continue;
        for (const NmxService& service : encoder.Services)
            if (Exportable(service))
                out += ServiceLine(service);
    }
    return out;
}

bool WriteNmxDefaultCsv(const NmxConfigTable& nmx, int unit, const QString& path) {
    if (path.isEmpty())
        return false;
    return WriteWhole(path, BuildNmxDefaultCsv(nmx, unit));
}

// Joins the unit files in ascending unit order. A file that does not exist is passed over
// silently, while one that cannot be used is listed in Skipped and the rest go on.
MasterWrite WriteMasterLiveToLive(const QString& programDir) {
    const QDir dir(programDir);
    MasterWrite result;
    QByteArray master;
    bool first = true;
    for (int unit = 1; unit <= NmxConfigTable::kUnits; ++unit) {
        const QString path = dir.filePath(NmxDefaultCsvName(unit));
        const QFileInfo info(path);
        if (!info.exists())
            continue;
        QFile file(path);
        if (!info.isFile() || info.size() > kMaxUnitCsvBytes || !file.open(QIODevice::ReadOnly)) {
            result.Skipped << path;
            continue;
        }
        // Asks for one byte more than the size, so a file that has grown past the limit since the
        // check above shows up as too long instead of being cut.
        const QByteArray text = file.read(std::min<qint64>(file.size(), kMaxUnitCsvBytes) + 1);
        if (text.size() > kMaxUnitCsvBytes) {
            result.Skipped << path;
            continue;
        }
        // Lines end at LF; a CR before it belongs to the line end. Every copied line is
        // written with CR LF, including a last line that had no line end.
        int lineNumber = 0;
        qsizetype begin = 0;
        // For "a\r\nb" the first pass takes "a" and moves to offset 3; the second finds no LF and
        // takes "b" up to the end. A final LF adds no empty line.
        while (begin < text.size()) {
            qsizetype end = text.indexOf('\n', begin);
            const qsizetype next = end < 0 ? text.size() : end + 1;
            if (end < 0)
                end = text.size();
            QByteArrayView line = QByteArrayView(text).sliced(begin, end - begin);
            if (line.endsWith('\r'))
                line.chop(1);
            // The two header lines are kept from the first file read and dropped from later ones.
            // The count must go up for each line, so the increment stands first in the condition.
            if (++lineNumber > 2 || first)
                master.append(line).append(kLineEnd);
            begin = next;
        }
        // Reached only after a file was read: if unit 1 is missing or skipped, the next readable
        // file supplies the header.
        first = false;
    }
    result.Written = WriteWhole(dir.filePath(kMasterLiveToLiveName), master);
    return result;
}

}  // namespace Nmx
