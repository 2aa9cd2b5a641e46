// The main window against a real server object: title, menus, refresh captions, status strip,
// child windows that close when another one becomes active, and the close questions.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <memory>

#include "TestSupport.h"
#include "app/AboutWindow.h"
#include "app/MDIMain.h"
#include "logs/LogViewerWindow.h"
#include "logs/ServerLog.h"
#include "server/VelmarServer.h"
#include "settings/IniFile.h"
#include "settings/SetConductorDialog.h"
#include "settings/SetNicDialog.h"
#include "settings/SetNmxDialog.h"

using App::MDIMain;
using Base::PromptAnswer;
using Child = App::MDIMain::Child;

namespace {

// No card, NMX unit or Conductor has an address: start-up opens no socket and calls no unit.
constexpr char kQuietSettings[] =
    "[Network_Settings]\r\nNetwork_Card_1_IP_Address=\r\n"
    "[NMX_Settings_1]\r\nIP_Address=\r\n"
    "[NMX_Settings_3]\r\nName=Playout & Co\r\n"
    "[Conductor_Settings_1]\r\nIP_Address=\r\n"
    "[Conductor_Settings_2]\r\nName= Live East \r\n";

// Builds a temporary program folder with the quiet settings, then the server, then the window on
// top of it. gtest's ASSERT macros cannot be used in a constructor, so the result of the start is
// kept in started and checked by the tests that depend on it.
class MainWindowTest : public ::testing::Test {
  protected:
    MainWindowTest() {
        QDir(dir.path()).mkdir("program");
        programDir = dir.filePath("program");
        iniPath = QDir(programDir).filePath("Velmar_Server.INI");
        // The file has to be in place before the server is started, or the default addresses would
        // apply and the start would no longer be quiet.
        TestSupport::WriteFile(iniPath, kQuietSettings);
        server = std::make_unique<Server::VelmarServer>(
            Server::ServerOptions{programDir, dir.filePath("logs"), false,
                                  dir.filePath("config/key")},
            clock, prompter);
        window = std::make_unique<MDIMain>(*server, messageBoxes);
        // Log files are not opened in a real program; their paths are collected so that a test can
        // compare them.
        window->SetFileOpener([this](const QString& path) { opened.append(path); });
        window->show();
        // The start comes after the window is built, so the window is already there for whatever
        // the server reports while starting.
        started = server->StartServer();
    }
    // The opener given to the window appends to opened, which is declared after window and would
    // be destroyed before it. Resetting the window here ends it while all the members are still
    // alive.
    ~MainWindowTest() override { window.reset(); }

    // The day is fixed to the one the manual clock starts on. A test that moves the clock to
    // another date cannot use this to read what is logged after that.
    QByteArray ErrorLog() const {
        return TestSupport::ReadFile(
            QDir(server->Log().LogDir())
                .filePath(Logs::ServerLog::ErrorLogName(QDate(2024, 3, 15))));
    }
    // Finds a menu command by object name at any depth below the window. A name that no action
    // carries gives null, so it has to match exactly before trigger is called on the result.
    QAction* Item(const char* name) const { return window->findChild<QAction*>(name); }

    // Declared first and so destroyed last: the folder outlives the server and the window that use
    // files in it.
    QTemporaryDir dir;
    QString programDir;
    QString iniPath;
    Base::ManualClock clock;  // 03-15-2024 12:00:00
    // Two prompters: the server's questions go to the scripted one, where tests set the answers
    // and look at what was asked, while the window gets the one with message boxes.
    TestSupport::ScriptedPrompter prompter;
    App::MessageBoxPrompter messageBoxes;
    std::unique_ptr<Server::VelmarServer> server;
    std::unique_ptr<MDIMain> window;
    QStringList opened;
    bool started = false;
};

// Removes the mnemonic marks from a caption. An ampersand goes unless another one follows it, so
// "&File" becomes "File", and "Playout && Co" loses only the second of the pair and becomes
// "Playout & Co".
QString Plain(QString text) {
    return text.remove(QRegularExpression(QStringLiteral("&(?!&)")));
}

TEST_F(MainWindowTest, OpensMaximisedWithItsTitle) {
    ASSERT_TRUE(started);
    EXPECT_EQ(window->windowTitle(), "Tallowmere Inc.  Velmar Server V1.0.19");
    // The window state is a set of flags, so the one bit is tested instead of comparing the whole
    // value.
    EXPECT_TRUE(window->windowState() & Qt::WindowMaximized);
}

TEST_F(MainWindowTest, MenusHoldEveryItemInOrder) {
    struct MenuCase {
        const char* Title;
        std::vector<std::pair<const char*, const char*>> Items;  // object name, text
    };
    // An empty object name means that only the text is compared; the two Refresh entries are
    // submenus and go without a name check here.
    const MenuCase menus[] = {
        {"File", {{"menuExit", "Exit"}}},
        {"View",
         {{"menuViewClientLog", "Client Log"},
          {"menuViewStats", "Connection Status"},
          {"menuViewError", "Error Log"},
          {"menuViewNMX", "NMX Log"},
          {"menuViewServices", "Services"}}},
        {"Settings",
         {{"menuSetConductor", "Conductor Settings"},
          {"menuSetNics", "Network Settings"},
          {"menuSetNMX", "NMX Settings"}}},
        {"Refresh", {{"", "Conductor"}, {"", "NMX"}}},
    };
    const QList<QAction*> top = window->menuBar()->actions();
    // Stops the test on a wrong count, because the indexes up to top[4] below rely on five
    // entries.
    ASSERT_EQ(top.size(), 5);
    for (size_t m = 0; m < std::size(menus); ++m) {
        ASSERT_NE(top[m]->menu(), nullptr) << menus[m].Title;
        EXPECT_EQ(Plain(top[m]->text()), menus[m].Title);
        const QList<QAction*> items = top[m]->menu()->actions();
        ASSERT_EQ(items.size(), qsizetype(menus[m].Items.size())) << menus[m].Title;
        for (size_t i = 0; i < menus[m].Items.size(); ++i) {
            // Compared without Plain, so the items themselves must carry no mnemonic mark, unlike
            // the titles of the bar.
            EXPECT_EQ(items[i]->text(), menus[m].Items[i].second);
            if (*menus[m].Items[i].first) {
                EXPECT_EQ(items[i]->objectName(), menus[m].Items[i].first);
            }
        }
    }
    // About is an item of the bar itself.
    EXPECT_EQ(top[4]->menu(), nullptr);
    EXPECT_EQ(Plain(top[4]->text()), "About");
    EXPECT_EQ(top[4]->objectName(), "menuAbout");
}

TEST_F(MainWindowTest, RefreshItemsCarryTheUnitNames) {
    ASSERT_TRUE(started);
    for (int n = 1; n <= Settings::kUnits; ++n) {
        // Qt reads a single ampersand in an action's text as a mnemonic mark, so the stored
        // "Playout & Co" has to be doubled to show as one. Units without a name in the file fall
        // back to their numbered default.
        const QString nmx =
            n == 3 ? QStringLiteral("Playout && Co") : QStringLiteral("NMX_%1").arg(n);
        // The file holds blanks on both sides of this name; the caption shows that they are gone
        // after the load.
        const QString con =
            n == 2 ? QStringLiteral("Live East") : QStringLiteral("Conductor_%1").arg(n);
        EXPECT_EQ(window->RefreshNmxItem(n)->text(), nmx);
        EXPECT_EQ(window->RefreshConductorItem(n)->text(), con);
        EXPECT_EQ(window->RefreshNmxItem(n)->objectName(),
                  QStringLiteral("menuRefreshNMXUnit(%1)").arg(n));
        EXPECT_EQ(window->RefreshConductorItem(n)->objectName(),
                  QStringLiteral("menuRefreshConUnit(%1)").arg(n));
    }

    QSignalSpy nmx(window.get(), &MDIMain::RefreshNmxRequested);
    QSignalSpy con(window.get(), &MDIMain::RefreshConductorRequested);
    // The core asks before each refresh; the script's No leaves the unit alone.
    window->RefreshNmxItem(16)->trigger();
    window->RefreshConductorItem(9)->trigger();
    ASSERT_EQ(nmx.count(), 1);
    EXPECT_EQ(nmx.at(0).at(0).toInt(), 16);
    ASSERT_EQ(con.count(), 1);
    EXPECT_EQ(con.at(0).at(0).toInt(), 9);
    // Both questions are already there without waiting, so they are asked inside trigger() itself
    // and in the order of the clicks. Store As Default behaves differently and needs the event
    // loop.
    ASSERT_EQ(prompter.Shown.size(), 2u);
    EXPECT_EQ(prompter.Shown[0].Title, "Refresh");
    EXPECT_TRUE(prompter.Shown[0].Text.contains("NMX_16"));
    EXPECT_EQ(prompter.Shown[1].Title, "Refresh");
    EXPECT_TRUE(prompter.Shown[1].Text.contains("Conductor_9"));
}

TEST_F(MainWindowTest, SavingTheUnitSettingsRenamesTheRefreshItems) {
    Item("menuSetNMX")->trigger();
    // The menu command returns nothing, so the window it opened is fetched from the main window.
    // The cast gives null when nothing is open or the child is of another type.
    auto* nmx = qobject_cast<Settings::SetNmxDialog*>(window->OpenedChild(Child::NmxSettings));
    ASSERT_NE(nmx, nullptr);
    nmx->txtNmxName(4)->setText(" Studio\n4 ");
    nmx->cmdSave->click();
    // The outer blanks are trimmed in memory, but the line break stays there and in the caption.
    // Only the file gets a blank in its place, as the next check shows.
    EXPECT_EQ(window->RefreshNmxItem(4)->text(), "Studio\n4");
    EXPECT_EQ(Settings::ReadIniValue(iniPath, "NMX_Settings_4", "Name", ""), "Studio 4");

    Item("menuSetConductor")->trigger();
    auto* con =
        qobject_cast<Settings::SetConductorDialog*>(window->OpenedChild(Child::ConductorSettings));
    ASSERT_NE(con, nullptr);
    con->txtConName(11)->setText("Sports");
    con->cmdSave->click();
    EXPECT_EQ(window->RefreshConductorItem(11)->text(), "Sports");
    // Neither save may disturb the other captions or undo the doubling of the ampersand.
    EXPECT_EQ(window->RefreshNmxItem(3)->text(), "Playout && Co");
    // The save hides the dialog at once, but the main window lets go of it only later, once events
    // have run, so the check has to wait.
    EXPECT_TRUE(
        TestSupport::WaitUntil([&] { return !window->OpenedChild(Child::ConductorSettings); }));
}

// A save that cannot write the file keeps the new values in memory and says so in the error log.
TEST_F(MainWindowTest, AFailedSaveKeepsMemoryAndIsLogged) {
    ASSERT_TRUE(started);
    // A folder where the file should be: no write can replace it, whoever runs the test.
    ASSERT_TRUE(QFile::remove(iniPath));
    ASSERT_TRUE(QDir(programDir).mkdir("Velmar_Server.INI"));
    auto* nmx = qobject_cast<Settings::SetNmxDialog*>(window->OpenChild(Child::NmxSettings));
    ASSERT_NE(nmx, nullptr);
    nmx->txtNmxName(6)->setText("Studio 6");
    nmx->cmdSave->click();

    // The settings are changed before the write is tried and are not rolled back when it fails,
    // and the caption follows memory.
    EXPECT_EQ(server->Settings().NmxName[6], "Studio 6");
    EXPECT_EQ(window->RefreshNmxItem(6)->text(), "Studio 6");
    // Every log line ends in a line feed, so splitting leaves an empty piece at the end: two lines
    // give three pieces, and the last line is piece size() - 2. An empty log gives a single piece,
    // which the size check catches before the index would go below zero.
    const QList<QByteArray> lines = ErrorLog().split('\n');
    ASSERT_GE(lines.size(), 2);
    EXPECT_TRUE(lines[lines.size() - 2].startsWith("03-15-2024  12:00:00 "))
        << ErrorLog().constData();
    EXPECT_TRUE(lines[lines.size() - 2].contains("Velmar_Server.INI"));
}

// Store As Default reaches the core once the button's click is over; No to its question keeps
// the window and every file as they were.
TEST_F(MainWindowTest, StoreAsDefaultAsksTheCore) {
    ASSERT_TRUE(started);
    auto* nmx = qobject_cast<Settings::SetNmxDialog*>(window->OpenChild(Child::NmxSettings));
    ASSERT_NE(nmx, nullptr);
    // Only file names are compared, so this notices a file that was added or removed, not one with
    // changed content.
    const QStringList filesBefore = QDir(programDir).entryList(QDir::Files);
    nmx->cmdStore(3)->click();
    // Right after the click nothing has been asked yet: the request is delivered through the event
    // loop, so that the button's own handling is finished before a question appears. Asking
    // directly from the click would fail here.
    EXPECT_TRUE(prompter.Shown.empty());
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return !prompter.Shown.empty(); }));
    EXPECT_EQ(prompter.Shown.front().Title, "Store as Default?");
    // The blank after the 3 ends the number, so a longer number that starts with 3 would not
    // match.
    EXPECT_TRUE(prompter.Shown.front().Text.contains("NMX # 3 "));
    EXPECT_EQ(window->OpenedChild(Child::NmxSettings), nmx);
    EXPECT_EQ(QDir(programDir).entryList(QDir::Files), filesBefore);
}

TEST_F(MainWindowTest, StatusStripShowsTheCoresTexts) {
    ASSERT_TRUE(started);
    // The clock moves on to the next day after the start. This tells the two dates apart: lblDate
    // follows the clock to 03-16, while lblSDate keeps 03-15, the day the server was started.
    clock.Set(QDateTime(QDate(2024, 3, 16), QTime(14, 5, 9)));
    // One tick is run by hand, and the labels are read straight after it without any waiting.
    server->MainTick();
    const struct {
        const char* Label;
        const char* Text;
    } boxes[] = {{"lblDate", "03-16-2024"},
                 {"lblTime", "14:05:09"},
                 {"lblSDate", "03-15-2024"},
                 {"lblCon", " 0 / 0"}};
    for (const auto& box : boxes) {
        auto* label = window->findChild<QLabel*>(box.Label);
        ASSERT_NE(label, nullptr) << box.Label;
        EXPECT_EQ(label->text(), box.Text) << box.Label;
        EXPECT_EQ(label->alignment(), Qt::AlignCenter) << box.Label;
    }
}

TEST_F(MainWindowTest, MenuCommandsOpenTheirWindowsOnce) {
    const struct {
        const char* Item;
        Child Which;
        const char* ObjectName;
        const char* Title;
    } cases[] = {
        {"menuViewClientLog", Child::ClientLog, "frmClientLog", "Client Log"},
        {"menuViewStats", Child::ConnectionStatus, "frmConStat", "Connection Status"},
        {"menuViewError", Child::ErrorLog, "frmErrorLog", "Error Log"},
        {"menuViewNMX", Child::NmxLog, "frmNMXLog", "NMX Log"},
        {"menuSetConductor", Child::ConductorSettings, "frmSetConductor", "Conductor Settings"},
        {"menuSetNics", Child::NetworkSettings, "frmSetNic", "Network Settings"},
        {"menuSetNMX", Child::NmxSettings, "frmSetNMX", "NMX Settings"},
        {"menuAbout", Child::About, "frmAbout", "About"},
    };
    for (const auto& c : cases) {
        // Each round opens its window while earlier ones may still be closing. That does no harm,
        // because the checks look only at the child just asked for.
        Item(c.Item)->trigger();
        QWidget* child = window->OpenedChild(c.Which);
        ASSERT_NE(child, nullptr) << c.Item;
        EXPECT_EQ(child->objectName(), c.ObjectName);
        EXPECT_EQ(child->windowTitle(), c.Title);
        // The area wraps each child in a sub window of its own, so the comparison is with the
        // widget inside it.
        EXPECT_EQ(window->Area()->activeSubWindow()->widget(), child) << c.Item;
        // A second trigger must find the open window and not build another; the same pointer
        // proves it.
        Item(c.Item)->trigger();
        EXPECT_EQ(window->OpenedChild(c.Which), child) << c.Item;
    }
}

// Another child becoming active closes a settings window with its edits unsaved.
TEST_F(MainWindowTest, ActivatingAnotherWindowDiscardsUnsavedSettings) {
    // File and memory are both remembered before the first edit, because a discarded edit must
    // reach neither.
    const QByteArray fileBefore = TestSupport::ReadFile(iniPath);
    const Settings::ServerSettings before = server->Settings();

    auto* nic = qobject_cast<Settings::SetNicDialog*>(window->OpenChild(Child::NetworkSettings));
    ASSERT_NE(nic, nullptr);
    nic->txtIP(2)->setText("10.2.2.2");
    // Opening the next window is what makes it active and so closes the network settings. No
    // Cancel is clicked, and the edit in the address box is lost.
    auto* nmx = qobject_cast<Settings::SetNmxDialog*>(window->OpenChild(Child::NmxSettings));
    ASSERT_NE(nmx, nullptr);
    // The close happens after OpenChild has returned, so each step waits until the old window is
    // gone before it goes on.
    EXPECT_TRUE(
        TestSupport::WaitUntil([&] { return !window->OpenedChild(Child::NetworkSettings); }));
    nmx->txtNmxName(2)->setText("Changed");
    auto* con =
        qobject_cast<Settings::SetConductorDialog*>(window->OpenChild(Child::ConductorSettings));
    ASSERT_NE(con, nullptr);
    EXPECT_TRUE(TestSupport::WaitUntil([&] { return !window->OpenedChild(Child::NmxSettings); }));
    con->txtConName(2)->setText("Changed");
    // The last edit is discarded by a log viewer, which shows that any kind of child has this
    // effect, not just another settings window.
    window->OpenChild(Child::ErrorLog);
    EXPECT_TRUE(
        TestSupport::WaitUntil([&] { return !window->OpenedChild(Child::ConductorSettings); }));

    EXPECT_EQ(server->Settings().NicIpAddress, before.NicIpAddress);
    EXPECT_EQ(server->Settings().NmxName, before.NmxName);
    EXPECT_EQ(server->Settings().ConductorName, before.ConductorName);
    EXPECT_EQ(TestSupport::ReadFile(iniPath), fileBefore);
    // The caption still carries the name from the settings file, so the edit did not slip through
    // to the menu either.
    EXPECT_EQ(window->RefreshConductorItem(2)->text(), "Live East");
}

TEST_F(MainWindowTest, ViewersAndAboutCloseWhenAnotherWindowBecomesActive) {
    window->OpenChild(Child::About);
    auto* viewer = qobject_cast<Logs::LogViewerWindow*>(window->OpenChild(Child::NmxLog));
    ASSERT_NE(viewer, nullptr);
    EXPECT_TRUE(TestSupport::WaitUntil([&] { return !window->OpenedChild(Child::About); }));
    viewer->dateFile->setDate(QDate(2024, 1, 2));
    viewer->cmdLoad->click();
    // The path is already recorded when click() returns, built from the server's log folder and
    // the date picked in the viewer.
    EXPECT_EQ(opened,
              QStringList{QDir(server->Log().LogDir()).filePath("NMX Log For 20240102.TXT")});
    // A viewer of another kind is a different child, so it closes the NMX viewer as a settings
    // window would.
    window->OpenChild(Child::ClientLog);
    EXPECT_TRUE(TestSupport::WaitUntil([&] { return !window->OpenedChild(Child::NmxLog); }));

    auto* about = qobject_cast<App::AboutWindow*>(window->OpenChild(Child::About));
    ASSERT_NE(about, nullptr);
    EXPECT_NE(about->findChild<QLabel*>("lblName"), nullptr);
    EXPECT_EQ(about->findChild<QLabel*>("lblName")->text(), "Velmar Server");
    EXPECT_EQ(about->findChild<QLabel*>("lblVersion")->text(), "V1.0.19");
    about->cmdOK->click();
    EXPECT_TRUE(TestSupport::WaitUntil([&] { return !window->OpenedChild(Child::About); }));
}

// The connection status stays open while the other windows come and go, until its Close.
TEST_F(MainWindowTest, ConnectionStatusStaysOpenUntilItsClose) {
    QWidget* stats = window->OpenChild(Child::ConnectionStatus);
    ASSERT_NE(stats, nullptr);
    // Two other windows are opened in turn. The first closes as usual when the second becomes
    // active, while the status window must survive both.
    window->OpenChild(Child::NetworkSettings);
    window->OpenChild(Child::ErrorLog);
    EXPECT_TRUE(
        TestSupport::WaitUntil([&] { return !window->OpenedChild(Child::NetworkSettings); }));
    // Going back to the status window closes the viewer, not the other way round.
    EXPECT_EQ(window->OpenChild(Child::ConnectionStatus), stats);
    EXPECT_TRUE(TestSupport::WaitUntil([&] { return !window->OpenedChild(Child::ErrorLog); }));
    EXPECT_EQ(window->OpenedChild(Child::ConnectionStatus), stats);
    // Checked once the viewer has gone: its closing must leave the status window active and not
    // leave the area without an active child.
    ASSERT_NE(window->Area()->activeSubWindow(), nullptr);
    EXPECT_EQ(window->Area()->activeSubWindow()->widget(), stats);

    auto* close = stats->findChild<QPushButton*>("cmdClose");
    ASSERT_NE(close, nullptr);
    close->click();
    EXPECT_TRUE(
        TestSupport::WaitUntil([&] { return !window->OpenedChild(Child::ConnectionStatus); }));
}

TEST_F(MainWindowTest, ABindFailureOpensTheNetworkSettings) {
    // The signal is raised by hand, which spares the test a real port conflict. The window opens
    // during the emit, so no waiting is needed before the check.
    emit server->NetworkSettingsRequested();
    QWidget* first = window->OpenedChild(Child::NetworkSettings);
    ASSERT_NE(first, nullptr);
    // A second failing card brings the same window forward.
    emit server->NetworkSettingsRequested();
    EXPECT_EQ(window->OpenedChild(Child::NetworkSettings), first);
}

TEST_F(MainWindowTest, ClosingAsksTheCoreTwice) {
    ASSERT_TRUE(started);
    // The cases run one after another on the same window, so the one that really closes it has to
    // come last. Each entry gives the answers in the order of the questions.
    const struct {
        std::initializer_list<PromptAnswer> Answers;
        bool Closes;
    } cases[] = {
        {{PromptAnswer::No}, false},
        {{PromptAnswer::Yes, PromptAnswer::No}, false},
        {{PromptAnswer::Yes, PromptAnswer::Yes}, true},
    };
    for (const auto& c : cases) {
        // Shown collects across the whole test, so it is emptied to count the questions of one
        // case alone.
        prompter.Shown.clear();
        prompter.Script(c.Answers);
        Item("menuExit")->trigger();
        // A No to the first question must end the matter: one answer means one question, and only
        // a Yes brings up the second.
        EXPECT_EQ(prompter.Shown.size(), c.Answers.size());
        EXPECT_EQ(window->isVisible(), !c.Closes);
        // Both sides are yes-or-no values: the closing line must end the log in the case that
        // closes, and must not be there after a refusal.
        EXPECT_EQ(ErrorLog().endsWith("Server Closed Down\r\n"), c.Closes);
    }
    EXPECT_EQ(prompter.Shown.front().Title, "Warning");
}

// Also leaves pictures of the console (/tmp/velmar-mdimain.png and one per child window) for a
// look at the layout.
TEST_F(MainWindowTest, ConsoleShowsItsColoursAndEveryChildFitsOnTheDesk) {
    ASSERT_TRUE(started);
    server->MainTick();
    // The window opens maximised, and the fixed size below only means something in the normal
    // state.
    window->setWindowState(Qt::WindowNoState);
    window->resize(1280, 800);
    // The viewport is the part of the area that children are placed in, without the menu bar or
    // the status strip.
    const QWidget* desk = window->Area()->viewport();
    // The status window comes first and stays open through the whole round, so the others are
    // placed with it present, and it is in the final picture together with the NMX settings, which
    // come last.
    for (Child which :
         {Child::ConnectionStatus, Child::ClientLog, Child::ErrorLog, Child::NmxLog,
          Child::ConductorSettings, Child::NetworkSettings, Child::About, Child::NmxSettings}) {
        QWidget* child = window->OpenChild(which);
        ASSERT_NE(child, nullptr);
        // Gives layout, painting and the closing of the previous child time to run; the geometry
        // read before that might not be the final one.
        TestSupport::ProcessEventsFor(20);
        const QRect frame = window->Area()->activeSubWindow()->geometry();
        EXPECT_TRUE(desk->rect().contains(frame)) << child->objectName().toStdString();
        // A child narrower than its minimum hint would have its contents cut off.
        EXPECT_TRUE(child->minimumSizeHint().width() <= child->width());
        window->grab().save(QStringLiteral("/tmp/velmar-%1.png").arg(child->objectName()));
    }
    const QImage shot = window->grab().toImage();
    ASSERT_FALSE(shot.isNull());
    shot.save(QStringLiteral("/tmp/velmar-mdimain.png"));

    // Five pixels in from the lower right corner of the desk, translated to window coordinates
    // because the picture is of the whole window. No child may cover this spot. Image pixels match
    // widget coordinates only at a device pixel ratio of 1.
    const QPoint deskCorner =
        desk->mapTo(window.get(), QPoint(desk->width() - 5, desk->height() - 5));
    EXPECT_EQ(shot.pixelColor(deskCorner), QColor(0x40, 0x40, 0x40));
    auto* date = window->findChild<QLabel*>("lblDate");
    // Near the left edge at half height, inside the frame but beside the centred text, so the
    // background is what gets sampled.
    const QPoint inside = date->mapTo(window.get(), QPoint(6, date->height() / 2));
    EXPECT_EQ(shot.pixelColor(inside), QColor(Qt::black));
    // Taken from the palette, because the edges of painted letters blend with the background and
    // give no reliable pixel.
    EXPECT_EQ(date->palette().color(QPalette::WindowText), QColor(Qt::cyan));
    EXPECT_TRUE(date->font().bold());
}

}  // namespace
