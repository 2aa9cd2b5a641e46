// The three log viewers: the date they open on and the file they hand to the opener.
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include "base/Clock.h"
#include "logs/LogViewerWindow.h"

namespace {

struct ViewerCase {
    Logs::LogKind Kind;
    const char* ObjectName;
    const char* Caption;
    const char* FileOfNewYearsEve;
};

const ViewerCase kViewers[] = {
    {Logs::LogKind::Error, "frmErrorLog", "Error Log", "Error Log For 20231231.TXT"},
    {Logs::LogKind::Client, "frmClientLog", "Client Log", "Client Log For 20231231.TXT"},
    {Logs::LogKind::Nmx, "frmNMXLog", "NMX Log", "NMX Log For 20231231.TXT"},
};

TEST(LogViewerTest, LoadHandsThePickedDaysFileToTheOpener) {
    QTemporaryDir dir;
    // Blanks and a leading hyphen in the folder: the path must reach the opener as one piece.
    const QString logDir = dir.filePath("-n Velmar Server Logs");
    const Base::ManualClock clock;  // 03-15-2024
    for (const ViewerCase& c : kViewers) {
        QStringList opened;
        Logs::LogViewerWindow viewer(c.Kind, logDir, clock,
                                     [&](const QString& path) { opened.append(path); });
        viewer.show();
        EXPECT_EQ(viewer.objectName(), c.ObjectName);
        EXPECT_EQ(viewer.windowTitle(), c.Caption);
        EXPECT_EQ(viewer.dateFile->date(), QDate(2024, 3, 15)) << c.Caption;

        viewer.dateFile->setDate(QDate(2023, 12, 31));
        viewer.cmdLoad->click();
        // No log of that day exists: the opener is still asked and reports it itself.
        EXPECT_EQ(opened, QStringList{QDir(logDir).filePath(c.FileOfNewYearsEve)}) << c.Caption;
        EXPECT_TRUE(viewer.isVisible());
    }
}

TEST(LogViewerTest, EachLoadUsesTheDateShownAtThatMoment) {
    const Base::ManualClock clock(QDateTime(QDate(2024, 2, 29), QTime(0, 0, 1)));
    QStringList opened;
    Logs::LogViewerWindow viewer(Logs::LogKind::Error, "/var/log/velmar", clock,
                                 [&](const QString& path) { opened.append(path); });
    viewer.cmdLoad->click();
    viewer.dateFile->setDate(QDate(2024, 3, 1));
    viewer.cmdLoad->click();
    EXPECT_EQ(opened, (QStringList{"/var/log/velmar/Error Log For 20240229.TXT",
                                   "/var/log/velmar/Error Log For 20240301.TXT"}));
}

}  // namespace
