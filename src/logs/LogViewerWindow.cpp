// The log viewers: one window type, set up from the table of the three logs.
#include "logs/LogViewerWindow.h"

#include <QDir>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <array>

#include "logs/ServerLog.h"

namespace Logs {

namespace {

constexpr int kDateMinimumWidth = 140;

// One row per log. FileName points at the static ServerLog function that names the file, so a
// viewer looks for the same name the log's writer uses.
struct LogWindowKind {
    LogKind Kind;
    const char* ObjectName;
    const char* Caption;
    QString (*FileName)(const QDate&);
};

// KindOf searches by Kind, so the order of the rows matters only for the first one, which is also
// the fallback.
constexpr std::array<LogWindowKind, 3> kLogWindows{{
    {LogKind::Error, "frmErrorLog", "Error Log", &ServerLog::ErrorLogName},
    {LogKind::Client, "frmClientLog", "Client Log", &ServerLog::ClientLogName},
    {LogKind::Nmx, "frmNMXLog", "NMX Log", &ServerLog::NmxLogName},
}};

const LogWindowKind& KindOf(LogKind kind) {
    for (const LogWindowKind& k : kLogWindows)
        if (k.Kind == kind)
            return k;
    // Reached only by a value without a row. The error log's row stands in, so callers get a valid
    // reference and need no check.
    return kLogWindows.front();
}

}  // namespace

// The clock is read once for the starting date and not kept, so a window left open past midnight
// keeps its date until the operator changes it.
LogViewerWindow::LogViewerWindow(LogKind kind, QString logDir, const Base::Clock& clock,
                                 FileOpener opener, QWidget* parent)
    : QWidget(parent), kind_(kind), logDir_(std::move(logDir)), opener_(std::move(opener)) {
    const LogWindowKind& k = KindOf(kind_);
    setObjectName(QString::fromLatin1(k.ObjectName));
    setWindowTitle(QString::fromLatin1(k.Caption));

    auto* frame = new QGroupBox(QStringLiteral("Date"), this);
    dateFile = new QDateEdit(clock.Now().date(), frame);
    dateFile->setObjectName(QStringLiteral("dateFile"));
    dateFile->setCalendarPopup(true);
    dateFile->setDisplayFormat(QStringLiteral("MM-dd-yyyy"));
    dateFile->setMinimumWidth(kDateMinimumWidth);
    cmdLoad = new QPushButton(QStringLiteral("Load"), frame);
    cmdLoad->setObjectName(QStringLiteral("cmdLoad"));
    cmdLoad->setDefault(true);
    connect(cmdLoad, &QPushButton::clicked, this, &LogViewerWindow::Load);

    auto* row = new QHBoxLayout(frame);
    row->addWidget(dateFile, 1);
    row->addWidget(cmdLoad);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(frame);
}

// For the error log and 5 March 2024 this gives "Error Log For 20240305.TXT" inside logDir_.
QString LogViewerWindow::LogPath(const QDate& day) const {
    return QDir(logDir_).filePath(KindOf(kind_).FileName(day));
}

// Calling an empty std::function throws, so without an opener the button does nothing.
void LogViewerWindow::Load() {
    if (opener_)
        opener_(LogPath(dateFile->date()));
}

}  // namespace Logs
