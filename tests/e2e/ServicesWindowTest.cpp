// The Services window on the offscreen platform: it lists the in-use rows in table order and
// follows switches, re-reads and new rows as the service table reports them.
#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QTemporaryDir>
#include <memory>

#include "TestSupport.h"
#include "app/MDIMain.h"
#include "app/ServicesWindow.h"
#include "server/VelmarServer.h"
#include "services/ServiceTable.h"

using App::ServicesWindow;
using Services::ServiceEntry;

namespace {

// Marks the entry as in use, since the window lists just those rows; fields without a parameter
// here keep their defaults.
ServiceEntry Row(const char* guid, int16_t kind, int16_t unit, const char* label, int16_t state,
                 const char* onAir, bool sourceOnly = false) {
    ServiceEntry e;
    e.InUse = true;
    e.ServiceGuid = guid;
    e.Kind = kind;
    e.Unit = unit;
    e.Label = label;
    e.SwitchState = state;
    e.OnAirLabel = onAir;
    e.SourceOnly = sourceOnly;
    return e;
}

struct Line {
    QString Label, Kind, Unit, OnAir, State, Guid;
    QColor Light;
};

class ServicesWindowTest : public ::testing::Test {
  protected:
    ServicesWindowTest() {
        table.EnsureRows(Services::ServiceTable::kInitialRows);
        table.AddOrUpdateService(
            Row("G1", Services::KindNmx, 1, "Velmar One", Services::StateHome, "Velmar One"));
        table.AddOrUpdateService(
            Row("1101", Services::KindConductor, 1, "Live News", Services::StateUnknown, ""));
        // 8-bit text is shown as Latin-1, byte for byte.
        table.AddOrUpdateService(Row("CAS11", Services::KindConductor, 2, "Caf\xe9 Cam",
                                     Services::StateHome, "N/A", true));
        window = std::make_unique<ServicesWindow>(table);
        window->show();
    }

    // Takes the texts from the cells and the light from the Qt::UserRole data of the State cell.
    // The items are used without a null check, so the line must already exist: callers check
    // rowCount first or read a line the fixture filled.
    Line At(int line) const {
        const auto text = [&](int column) { return window->View()->item(line, column)->text(); };
        return {text(ServicesWindow::ColumnLabel),
                text(ServicesWindow::ColumnKind),
                text(ServicesWindow::ColumnUnit),
                text(ServicesWindow::ColumnOnAir),
                text(ServicesWindow::ColumnState),
                text(ServicesWindow::ColumnGuid),
                window->View()
                    ->item(line, ServicesWindow::ColumnState)
                    ->data(Qt::UserRole)
                    .value<QColor>()};
    }
    // The window shows changes once the event loop runs; waits (bounded) for the line to read so.
    bool WaitForLine(int line, const QString& onAir, const QString& state) {
        return TestSupport::WaitUntil(
            [&] {
                // rowCount is tested first so that At is not asked for a line that has not been
                // added yet. The light is not waited for; callers that care compare it afterwards.
                return window->View()->rowCount() > line && At(line).OnAir == onAir &&
                       At(line).State == state;
            },
            2000);
    }

    // Declared before the window, which is built on it, so that it is destroyed after the window.
    Services::ServiceTable table;
    std::unique_ptr<ServicesWindow> window;
};

TEST_F(ServicesWindowTest, ListsTheRowsInUseInTableOrder) {
    // Nothing is waited for: the list must be filled by the time the window has been built and
    // shown. ASSERT stops the test on a short list, as At would use missing items.
    ASSERT_EQ(window->View()->rowCount(), 3);
    EXPECT_EQ(window->windowTitle(), "Services");
    const Line nmx = At(0);
    EXPECT_EQ(nmx.Label, "Velmar One");
    EXPECT_EQ(nmx.Kind, "NMX");
    EXPECT_EQ(nmx.Unit, "1");
    EXPECT_EQ(nmx.OnAir, "Velmar One");
    EXPECT_EQ(nmx.State, "home");
    EXPECT_EQ(nmx.Guid, "G1");
    EXPECT_EQ(nmx.Light, ServicesWindow::StateColour(Services::StateHome));
    const Line channel = At(1);
    EXPECT_EQ(channel.Kind, "Conductor");
    EXPECT_EQ(channel.OnAir, "");
    EXPECT_EQ(channel.State, "unknown");
    EXPECT_EQ(channel.Light, ServicesWindow::StateColour(Services::StateUnknown));
    const Line source = At(2);
    // The single byte E9 in the table must arrive as the one character é; taken as UTF-8 it would
    // be an invalid sequence.
    EXPECT_EQ(source.Label, QString::fromUtf8("Café Cam"));
    EXPECT_EQ(source.Kind, "Conductor (source)");
    EXPECT_EQ(source.Unit, "2");
    // The three states have lights of their own.
    EXPECT_NE(ServicesWindow::StateColour(Services::StateHome),
              ServicesWindow::StateColour(Services::StateOther));
    EXPECT_NE(ServicesWindow::StateColour(Services::StateOther),
              ServicesWindow::StateColour(Services::StateUnknown));
    EXPECT_NE(ServicesWindow::StateColour(Services::StateHome),
              ServicesWindow::StateColour(Services::StateUnknown));
}

// Each case changes the table as the case before left it, so their order counts. Going home proves
// something only after a switch away, and the last case has an on-air text to clear only because
// the input read before it set one.
TEST_F(ServicesWindowTest, FollowsSwitchesAndInputReads) {
    struct Case {
        const char* What;
        std::function<void()> Change;
        int Line;
        const char* OnAir;
        const char* State;
        int16_t Light;
    };
    // RecordSwitchResult takes the GUID now on air, then that of the NMX unit. For G1, the source
    // CAS11 gives that row's label, NOT-THERE matches no row and gives Unknown, and G1 itself
    // means home.
    const std::vector<Case> cases = {
        {"NMX switch to another service", [&] { table.RecordSwitchResult("CAS11", "G1"); }, 0,
         "Caf\xc3\xa9 Cam", "other source", Services::StateOther},
        {"NMX switch to a source nobody knows",
         [&] { table.RecordSwitchResult("NOT-THERE", "G1"); }, 0, "Unknown", "unknown",
         Services::StateUnknown},
        {"NMX back home", [&] { table.RecordSwitchResult("G1", "G1"); }, 0, "Velmar One", "home",
         Services::StateHome},
        {"Conductor input list read",
         [&] {
             const int row = table.FindService("1101");
             table.EditRow(row).SwitchState = Services::StateOther;
             table.EditRow(row).OnAirLabel = "Studio A_Primary";
             table.MarkRowPending(row);
         },
         1, "Studio A_Primary", "other source", Services::StateOther},
        {"Conductor re-registered by a refresh",
         [&] {
             // The GUID 1101 is already in row 1, so the entry is replaced there rather than
             // added; that is why the count at the end stays 3.
             table.AddOrUpdateService(
                 Row("1101", Services::KindConductor, 1, "Live News", Services::StateUnknown, ""));
         },
         1, "", "unknown", Services::StateUnknown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        c.Change();
        EXPECT_TRUE(WaitForLine(c.Line, QString::fromUtf8(c.OnAir), c.State));
        EXPECT_EQ(At(c.Line).Light, ServicesWindow::StateColour(c.Light));
    }
    EXPECT_EQ(window->View()->rowCount(), 3);
}

// With kInitialRows at 101, as the name N101 below requires, k runs from 3 to 101 and adds 99 rows
// to the fixture's 3, so 102 lines, numbered 0 to 101, must appear.
TEST_F(ServicesWindowTest, NewRowsAppearAfterTheTableGrows) {
    // Rows 3..100 are free; filling them and one more grows the table past its first size.
    for (int k = 3; k <= Services::ServiceTable::kInitialRows; ++k)
        table.AddOrUpdateService(Row(QByteArray("N" + QByteArray::number(k)).constData(),
                                     Services::KindNmx, 3, "Extra", Services::StateHome, "Extra"));
    ASSERT_GT(table.RowCount(), Services::ServiceTable::kInitialRows);
    const int last = Services::ServiceTable::kInitialRows;
    ASSERT_TRUE(
        TestSupport::WaitUntil([&] { return window->View()->rowCount() == last + 1; }, 2000));
    EXPECT_EQ(At(last).Guid, "N101");
    EXPECT_EQ(window->LineOfRow(table.FindService("N101")), last);
    EXPECT_EQ(At(0).Label, "Velmar One");
}

TEST_F(ServicesWindowTest, AClosedWindowIsNoLongerTold) {
    window.reset();
    // The table keeps reporting; nothing may reach the window that has gone.
    table.RecordSwitchResult("CAS11", "G1");
    // Gives a report still queued for the destroyed window the chance to run, so that a wrong
    // delivery would show up in this test and not later.
    TestSupport::ProcessEventsFor(20);
    // A window opened afterwards takes the reports over and shows the current state.
    window = std::make_unique<ServicesWindow>(table);
    // Read without waiting: a new window takes its content from the table as it is built,
    // including the switch made while there was no window.
    EXPECT_EQ(At(0).OnAir, QString::fromUtf8("Café Cam"));
    table.RecordSwitchResult("G1", "G1");
    EXPECT_TRUE(WaitForLine(0, "Velmar One", "home"));
}

// View > Services in the main window: the server's own table, open beside the connection
// status while the other windows come and go.
TEST(ServicesMenuTest, OpensTheServerTableAndStaysBesideTheConnectionStatus) {
    // Locals are destroyed in reverse order: the window goes before the server it was given, and
    // the folder holding their files goes last.
    QTemporaryDir dir;
    const QString programDir = QDir(dir.path()).filePath("program");
    ASSERT_TRUE(QDir().mkpath(programDir));
    // No card, NMX unit or Conductor has an address: start-up opens no socket, calls no unit.
    ASSERT_TRUE(TestSupport::WriteFile(QDir(programDir).filePath("Velmar_Server.INI"),
                                       "[Network_Settings]\r\nNetwork_Card_1_IP_Address=\r\n"
                                       "[NMX_Settings_1]\r\nIP_Address=\r\n"
                                       "[Conductor_Settings_1]\r\nIP_Address=\r\n"));
    Base::ManualClock clock;
    TestSupport::ScriptedPrompter prompter;
    App::MessageBoxPrompter boxes;
    Server::VelmarServer server(
        {programDir, QDir(dir.path()).filePath("logs"), false, QDir(dir.path()).filePath("key")},
        clock, prompter);
    App::MDIMain window(server, boxes);
    window.show();
    ASSERT_TRUE(server.StartServer());
    // Added before the window is opened, so that its list can be checked without waiting. It is
    // the only row in use, hence the count of 1 below.
    server.Services().AddOrUpdateService(
        Row("G1", Services::KindNmx, 1, "Velmar One", Services::StateHome, "Velmar One"));

    auto* item = window.findChild<QAction*>("menuViewServices");
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->text(), "Services");
    item->trigger();
    auto* services =
        qobject_cast<ServicesWindow*>(window.OpenedChild(App::MDIMain::Child::Services));
    ASSERT_NE(services, nullptr);
    ASSERT_EQ(services->View()->rowCount(), 1);
    EXPECT_EQ(services->View()->item(0, ServicesWindow::ColumnLabel)->text(), "Velmar One");

    QWidget* stats = window.OpenChild(App::MDIMain::Child::ConnectionStatus);
    ASSERT_NE(stats, nullptr);
    window.OpenChild(App::MDIMain::Child::ErrorLog);
    // Asks for a window that is already open: it must stay the same object, which the pointer
    // comparison below checks, and becoming active again is what makes the error log close.
    window.OpenChild(App::MDIMain::Child::Services);
    // The viewer closes as another window becomes active; the two monitors stay.
    EXPECT_TRUE(
        TestSupport::WaitUntil([&] { return !window.OpenedChild(App::MDIMain::Child::ErrorLog); }));
    EXPECT_EQ(window.OpenedChild(App::MDIMain::Child::Services), services);
    EXPECT_EQ(window.OpenedChild(App::MDIMain::Child::ConnectionStatus), stats);

    // The window follows the server's table.
    server.Services().RecordSwitchResult("NOT-THERE", "G1");
    EXPECT_TRUE(TestSupport::WaitUntil([&] {
        return services->View()->item(0, ServicesWindow::ColumnState)->text() == "unknown";
    }));
    // From here on the services pointer must not be used, since the closed window may already be
    // deleted.
    window.Area()->closeAllSubWindows();
    EXPECT_TRUE(
        TestSupport::WaitUntil([&] { return !window.OpenedChild(App::MDIMain::Child::Services); }));
    // Closed: the table reports to nobody.
    server.Services().RecordSwitchResult("G1", "G1");
    TestSupport::ProcessEventsFor(20);
}

}  // namespace
