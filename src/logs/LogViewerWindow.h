// frmErrorLog, frmClientLog and frmNMXLog: pick a date and open that day's log in the desktop's
// text-file opener.
#pragma once

#include <QDate>
#include <QDateEdit>
#include <QPushButton>
#include <QString>
#include <QWidget>
#include <functional>

#include "base/Clock.h"

namespace Logs {

enum class LogKind { Error, Client, Nmx };

// Hands a file to the program that shows it; does not wait for it.
using FileOpener = std::function<void(const QString& path)>;

class LogViewerWindow : public QWidget {
    Q_OBJECT

  public:
    // The date picker starts on the clock's today.
    LogViewerWindow(LogKind kind, QString logDir, const Base::Clock& clock, FileOpener opener,
                    QWidget* parent = nullptr);

    // The full path of this window's log for `day`; whether the file exists is the opener's
    // business (it reports a missing file itself).
    QString LogPath(const QDate& day) const;

    QDateEdit* dateFile = nullptr;
    QPushButton* cmdLoad = nullptr;

  private:
    void Load();

    LogKind kind_;
    QString logDir_;
    FileOpener opener_;
};

}  // namespace Logs
