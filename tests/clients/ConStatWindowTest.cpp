// The Connection Status window, driven offscreen from a real client table.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>

#include "clients/ClientTable.h"
#include "clients/ConStatWindow.h"

namespace {

using Clients::ClientTable;
using Clients::ConStatWindow;

// The window copies the table into its labels and lights when it is built or refreshed, so the
// slots are set up first and a later change to the table stays unseen until Refresh() runs.
TEST(ConStatWindow, ShowsEachSlotsPeerAndLightUntilTheSlotExpires) {
    ClientTable table;
    table.AssignSlot(5, "10.0.0.1", 40000, 100.0);
    for (int i = 2; i <= 64; ++i)
        table.AssignSlot(6, "10.0.0.2", i, 100.0);
    // Only InUse is cleared here, and the address is not touched, so the blank row 2 shows that
    // the display follows InUse. Slot 64 stays in use behind the gap, which proves that rows are
    // not packed together.
    for (int i = 2; i < 64; ++i)
        table.Slot(i).InUse = false;
    ConStatWindow window(table);
    window.show();

    EXPECT_EQ(window.windowTitle(), "Connection Status");
    EXPECT_EQ(window.fraConnections->title(), "Active Client Connections");
    EXPECT_EQ(window.lblIP[1]->text(), "10.0.0.1/40000");
    EXPECT_TRUE(window.shpCon[1]->IsFilled());
    EXPECT_EQ(window.lblIP[2]->text(), "");
    EXPECT_FALSE(window.shpCon[2]->IsFilled());
    EXPECT_EQ(window.lblIP[64]->text(), "10.0.0.2/64");
    EXPECT_TRUE(window.shpCon[64]->IsFilled());

    // A closed connection does not free its slot; expiry does, and the next refresh shows it.
    table.ExpireIdleSlots(161.0);
    // No event loop has run since the expiry, so the 500 ms timer had no chance to refresh the
    // window and the old light must still be on.
    EXPECT_TRUE(window.shpCon[1]->IsFilled());
    window.Refresh();
    EXPECT_FALSE(window.shpCon[1]->IsFilled());
    EXPECT_EQ(window.lblIP[1]->text(), "");
    EXPECT_EQ(window.timeCon.interval(), 500);
    EXPECT_TRUE(window.timeCon.isActive());
}

TEST(ConStatWindow, RowsAreNumberedOneToSixtyFourInFourColumnsOfSixteen) {
    ClientTable table;
    ConStatWindow window(table);
    window.show();
    // Qt may put layout work off until events are handled, so positions are read only after this
    // call.
    QApplication::processEvents();
    for (int slot = 1; slot <= 64; ++slot) {
        EXPECT_EQ(window.lblCon[slot]->text(), QString::number(slot));
        EXPECT_TRUE(window.lblCon[slot]->font().bold());
        EXPECT_EQ(window.lblCon[slot]->objectName(), QStringLiteral("lblCon(%1)").arg(slot));
        // Slots run down a column before moving right: slot 35 gives column 34 / 16 = 2 and row 34
        // % 16 = 2, so it must share its height with label 3 and its left edge with label 33.
        const int column = (slot - 1) / 16;
        const int row = (slot - 1) % 16;
        const QPoint at = window.lblCon[slot]->pos();
        EXPECT_EQ(at.y(), window.lblCon[row + 1]->pos().y()) << slot;
        EXPECT_EQ(at.x(), window.lblCon[column * 16 + 1]->pos().x()) << slot;
        if (row > 0) {
            EXPECT_GT(at.y(), window.lblCon[slot - 1]->pos().y()) << slot;
        }
        if (column > 0) {
            // The address label 16 slots back is on the same row one column to the left, so
            // numbers must start to the right of where that address starts.
            EXPECT_GT(at.x(), window.lblIP[slot - 16]->pos().x()) << slot;
        }
    }
}

TEST(ConStatWindow, LightsAreFilledGreenOrHollow) {
    ClientTable table;
    table.AssignSlot(5, "127.0.0.1", 1, 100.0);
    ConStatWindow window(table);
    window.show();
    QApplication::processEvents();
    // Sampling the middle of a grab keeps the check independent of the widget's size.
    const auto centre = [](QWidget* w) {
        QImage image = w->grab().toImage();
        return image.pixelColor(image.width() / 2, image.height() / 2);
    };
    EXPECT_EQ(centre(window.shpCon[1]), QColor(Qt::green));
    EXPECT_NE(centre(window.shpCon[2]), QColor(Qt::green));
    const QImage hollow = window.shpCon[2]->grab().toImage();
    // The outline is looked for at the left edge, half way down, where a hollow light must still
    // be drawn.
    EXPECT_EQ(hollow.pixelColor(0, hollow.height() / 2), QColor(Qt::black));
}

TEST(ConStatWindow, CloseButtonClosesTheWindow) {
    ClientTable table;
    ConStatWindow window(table);
    window.show();
    // Without this the last check would also pass for a window that never appeared.
    ASSERT_TRUE(window.isVisible());
    EXPECT_EQ(window.cmdClose->text(), "Close");
    window.cmdClose->click();
    EXPECT_FALSE(window.isVisible());
}

}  // namespace
