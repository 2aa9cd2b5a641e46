// Conductor additional sources: the per-unit sources file, and the input-creation bodies built
// from each source's template files.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include "services/ServiceTable.h"

namespace Conductor {

// Fields of a usable line of the sources file; later fields are ignored.
constexpr int kSourceFields = 7;
// A sources file or a template larger than this is not read (one log line says so): both are
// a few kilobytes written by hand.
constexpr qint64 kMaxSourcesFileBytes = 4 * 1024 * 1024;
constexpr qint64 kMaxTemplateBytes = 1024 * 1024;

// The unit's folder inside the program folder: "Conductor" + unit.
QString UnitFolder(const QString& programDir, int unit);

// Reads "Conductor<unit>/AdditionalSources.csv" into the service table (one row per usable
// line, GUID "CAS" + unit + running count). A missing file adds nothing and says nothing; an
// unreadable or oversized one is described in `problem`. Returns the number of rows stored.
int LoadAdditionalSources(const QString& programDir, int unit, Services::ServiceTable& services,
                          QByteArray* problem = nullptr);
// The same from the file's bytes.
int LoadAdditionalSourcesText(int unit, QByteArrayView text, Services::ServiceTable& services);

// A template is named by a plain file name inside its unit's folder: not empty, no "/" or "\",
// no NUL, and not "." or "..". Any other name is never opened.
bool IsPlainFileName(QByteArrayView name);

// The template with its placeholders replaced, each wherever it occurs (case-sensitive):
// "%LABEL%" by the label and "%IP%" by the address, both escaped as XML text, "%PORT%" by the
// port in decimal. One pass, so text put in is never searched for placeholders again.
QByteArray FillInputTemplate(QByteArrayView templateText, QByteArrayView label, QByteArrayView ip,
                             int16_t port);

// The body that creates the source's primary (isPrimary) or backup input from its template
// file: the file's lines joined with nothing between them, placeholders filled. Empty when the
// template is missing, not a plain file name, unreadable or oversized (the last three are
// described in `problem`): the request then goes out with an empty body.
QByteArray BuildSourceInputBody(const QString& programDir, bool isPrimary,
                                const Services::ServiceEntry& row, QByteArray* problem = nullptr);

}  // namespace Conductor
