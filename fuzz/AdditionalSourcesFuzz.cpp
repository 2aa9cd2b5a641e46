// Fuzz target of the Conductor additional-sources reader and of the input bodies built from the
// template files its lines name.
#include <QDir>

#include "FuzzSupport.h"
#include "conductor/AdditionalSources.h"
#include "convert/Convert.h"
#include "services/ServiceTable.h"

namespace {

// The input holds the sources file, then the two template files "primary.xml" and "backup.xml"
// of the unit's folder, cut at this separator.
const QByteArrayView kFileSeparator = "\n==file==\n";
constexpr int kUnit = 1;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto files = Fuzz::SplitAt(Fuzz::View(data, size), kFileSeparator, 3);
    const QByteArrayView sources = files[0];

    Services::ServiceTable services;
    services.EnsureRows(Services::ServiceTable::kInitialRows);
    const int stored = Conductor::LoadAdditionalSourcesText(kUnit, sources, services);
    Fuzz::Require(stored >= 0 && stored <= sources.count('\n') + sources.count('\r'),
                  "at most one source per line after the header");

    // The file reader, on the same bytes in the unit's folder, stores the same rows.
    const QString programDir = Fuzz::ScratchDir().path();
    const QString unitDir = Conductor::UnitFolder(programDir, kUnit);
    Fuzz::Require(QDir().mkpath(unitDir), "the unit's folder can be made");
    if (Fuzz::UseFileReader(size)) {
        Fuzz::WriteScratch(unitDir + QStringLiteral("/AdditionalSources.csv"), sources);
        Services::ServiceTable fromFile;
        fromFile.EnsureRows(Services::ServiceTable::kInitialRows);
        QByteArray problem;
        Fuzz::Require(
            Conductor::LoadAdditionalSources(programDir, kUnit, fromFile, &problem) == stored,
            "the file reader stores what the text reader stores");
    }
    Fuzz::WriteScratch(unitDir + QStringLiteral("/primary.xml"), files.size() > 1 ? files[1] : "");
    Fuzz::WriteScratch(unitDir + QStringLiteral("/backup.xml"), files.size() > 2 ? files[2] : "");

    int seen = 0;
    for (int row = 0; row < services.RowCount(); ++row) {
        const Services::ServiceEntry& entry = services.Row(row);
        if (!entry.InUse)
            continue;
        ++seen;
        Fuzz::Require(entry.ServiceGuid.startsWith("CAS" + Convert::Decimal(kUnit)),
                      "a source's GUID is CAS, the unit and its count");
        Fuzz::Require(!entry.Label.isEmpty() && !entry.PropertyValues[0].isEmpty() &&
                          !entry.PropertyValues[1].isEmpty(),
                      "a stored source has its label and both template names");
        // Template names come from the file: only a plain name inside the folder is opened.
        for (const bool isPrimary : {true, false}) {
            const QByteArray name = entry.PropertyValues[isPrimary ? 0 : 1];
            QByteArray problem;
            const QByteArray body =
                Conductor::BuildSourceInputBody(programDir, isPrimary, entry, &problem);
            if (!Conductor::IsPlainFileName(name))
                Fuzz::Require(body.isEmpty(), "a name that is not plain opens nothing");
            if (name.contains('/') || name.contains('\\') || name == "." || name == "..")
                Fuzz::Require(!Conductor::IsPlainFileName(name), "a path is not a plain name");
        }
    }
    Fuzz::Require(seen == stored, "the count returned is the rows stored");

    // Placeholders are filled in one pass: a template without them comes back unchanged.
    const QByteArrayView templateText = files.size() > 1 ? files[1] : sources;
    const QByteArray filled = Conductor::FillInputTemplate(
        templateText, sources.first(std::min<qsizetype>(sources.size(), 16)), "239.1.1.1", 5000);
    if (!templateText.contains('%'))
        Fuzz::Require(filled == templateText, "a template without placeholders is unchanged");
    return 0;
}
