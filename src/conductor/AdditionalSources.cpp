// Conductor additional sources: the sources file reader and the template filler.
#include "conductor/AdditionalSources.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <optional>
#include <vector>

#include "conductor/ConductorInputs.h"
#include "conductor/ConductorPaths.h"
#include "convert/Convert.h"
#include "convert/CsvLines.h"

namespace Conductor {

namespace {

// Turns a unit's hand-written CSV file into rows of the service table, and later turns such a row
// into the body of an input-creation request. Loading reads the file under a size limit, splits it
// into records and hands the usable ones to the table. Building a body picks the row's primary or
// backup template name, checks it, reads that file from the same unit folder, joins its lines and
// fills the placeholders. The two halves meet only in the row, so the order of PropertyValues (0
// primary, 1 backup) must stay the same in both.
constexpr char kSourcesFileName[] = "AdditionalSources.csv";

// A whole small file, or nothing with the reason in `problem`.
std::optional<QByteArray> ReadSmallFile(const QString& path, qint64 limit, QByteArray* problem) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (problem)
            *problem =
                "cannot read " + path.toLocal8Bit() + ": " + file.errorString().toLocal8Bit();
        return std::nullopt;
    }
    // Read one byte past the limit, so a file that grows while it is read is caught too.
    QByteArray bytes = file.read(std::min<qint64>(file.size(), limit) + 1);
    // A file of exactly `limit` bytes passes; a larger one yields limit + 1 bytes and is refused
    // whole, not cut short.
    if (bytes.size() > limit) {
        if (problem)
            *problem = path.toLocal8Bit() + " is larger than " + Convert::Decimal(limit) +
                       " bytes and was not read";
        return std::nullopt;
    }
    return bytes;
}

}  // namespace

QString UnitFolder(const QString& programDir, int unit) {
    return QDir(programDir).filePath(QStringLiteral("Conductor") + QString::number(unit));
}

int LoadAdditionalSources(const QString& programDir, int unit, Services::ServiceTable& services,
                          QByteArray* problem) {
    const QString path = QDir(UnitFolder(programDir, unit)).filePath(kSourcesFileName);
    if (!QFileInfo(path).isFile())
        return 0;
    const std::optional<QByteArray> text = ReadSmallFile(path, kMaxSourcesFileBytes, problem);
    // An unread file also counts as 0 rows, so only `problem` tells it from a file without usable
    // lines.
    return text ? LoadAdditionalSourcesText(unit, *text, services) : 0;
}

int LoadAdditionalSourcesText(int unit, QByteArrayView text, Services::ServiceTable& services) {
    int count = 0;
    Convert::ForEachRecord(text, [&](QByteArrayView line) {
        const std::vector<QByteArrayView> fields = Convert::SplitFields(line, kSourceFields);
        // Returning from the lambda skips this record only; the load goes on with the next.
        if (static_cast<int>(fields.size()) < kSourceFields)
            return;
        const auto port = [](QByteArrayView field) {
            return Convert::ToInt16OrZero(Convert::LeadingNumber(field));
        };

        Services::ServiceEntry row;
        row.InUse = true;
        row.Kind = Services::KindConductor;
        row.Unit = static_cast<int16_t>(unit);
        row.Label = Convert::Trim(fields[0]);
        row.Number = 1;
        row.PcrPid = 0;
        row.PrimaryIp = Convert::Trim(fields[1]);
        row.PrimaryPort = port(fields[2]);
        row.BackupIp = Convert::Trim(fields[3]);
        row.BackupPort = port(fields[4]);
        row.PropertyNames[0] = "Primary File";
        row.PropertyValues[0] = Convert::Trim(fields[5]);
        row.PropertyNames[1] = "Backup File";
        row.PropertyValues[1] = Convert::Trim(fields[6]);
        row.SourceOnly = true;
        row.SwitchState = Services::StateHome;
        // A label that is not empty also keeps FetchUnknownChannelInputs from asking for this
        // row's input list, since it picks rows whose label is empty.
        row.OnAirLabel = "N/A";
        // The label and both template names are required. Addresses and ports are not checked
        // here, so a row with a blank address is still stored.
        if (row.Label.isEmpty() || row.PropertyValues[0].isEmpty() ||
            row.PropertyValues[1].isEmpty())
            return;
        // Counted after the checks, so skipped lines leave no gap, and before the GUID is built,
        // so numbering starts at 1. For unit 2 the third usable line ends in "23". The GUID
        // follows the position among usable lines: a line inserted in the file shifts the GUIDs of
        // those after it.
        ++count;
        row.ServiceGuid = kAdditionalSourcePrefix.toByteArray() + Convert::Decimal(unit) +
                          Convert::Decimal(count);
        services.AddOrUpdateService(row);
    });
    return count;
}

bool IsPlainFileName(QByteArrayView name) {
    // The dot names are compared whole, so "..a" passes while ".." does not. Both kinds of slash
    // are refused on every platform.
    return !name.isEmpty() && name != "." && name != ".." && !name.contains('/') &&
           !name.contains('\\') && !name.contains('\0');
}

QByteArray FillInputTemplate(QByteArrayView templateText, QByteArrayView label, QByteArrayView ip,
                             int16_t port) {
    // The values are escaped here, before the scan, so callers must pass plain text; text already
    // escaped would be escaped twice.
    const struct {
        QByteArrayView Placeholder;
        QByteArray Value;
    } fills[] = {{"%LABEL%", EscapeXmlText(label)},
                 {"%IP%", EscapeXmlText(ip)},
                 {"%PORT%", Convert::Decimal(port)}};
    QByteArray out;
    out.reserve(templateText.size());
    qsizetype i = 0;
    while (i < templateText.size()) {
        const qsizetype percent = templateText.indexOf('%', i);
        if (percent < 0)
            break;
        // Copies the text before the percent sign, then tries the placeholders at exactly that
        // position.
        out.append(templateText.sliced(i, percent - i));
        i = percent;
        bool filled = false;
        for (const auto& fill : fills) {
            if (templateText.sliced(i).startsWith(fill.Placeholder)) {
                out.append(fill.Value);
                i += fill.Placeholder.size();
                filled = true;
                break;
            }
        }
        // A percent sign that starts no placeholder is copied alone and the search resumes right
        // after it, so "%%IP%" keeps its first sign and still gets the address.
        if (!filled)
            out.append(templateText[i++]);
    }
    // The rest after the last percent sign, or the whole template when it has none; an empty slice
    // if the loop ran to the end.
    out.append(templateText.sliced(i));
    return out;
}

QByteArray BuildSourceInputBody(const QString& programDir, bool isPrimary,
                                const Services::ServiceEntry& row, QByteArray* problem) {
    const QByteArray& name = row.PropertyValues[isPrimary ? 0 : 1];
    // The name comes from the CSV file, so it is checked before it becomes part of a path.
    if (!IsPlainFileName(name)) {
        if (problem)
            *problem = "the template name \"" + name + "\" of " + row.ServiceGuid +
                       " is not a plain file name and was not opened";
        return {};
    }
    const QString path = QDir(UnitFolder(programDir, row.Unit)).filePath(QString::fromLatin1(name));
    // A missing template leaves `problem` untouched, unlike the other failures.
    if (!QFileInfo(path).isFile())
        return {};
    const std::optional<QByteArray> text = ReadSmallFile(path, kMaxTemplateBytes, problem);
    if (!text)
        return {};
    QByteArray joined;
    joined.reserve(text->size());
    // Joining comes before filling, so a placeholder broken across two lines is whole again when
    // the filler looks for it.
    Convert::ForEachLine(*text, [&](QByteArrayView line) { joined.append(line); });
    const QByteArrayView suffix = isPrimary ? kPrimarySuffix : kSecondarySuffix;
    // The suffix is added before the call, so it is escaped together with the label.
    return FillInputTemplate(joined, row.Label + suffix.toByteArray(),
                             isPrimary ? row.PrimaryIp : row.BackupIp,
                             isPrimary ? row.PrimaryPort : row.BackupPort);
}

}  // namespace Conductor
