// The three settings windows driven headless: what they show, what the keyboard may put in,
// and what Save, Cancel and the file hold afterwards.
#include <gtest/gtest.h>

#include <QDir>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "TestSupport.h"
#include "settings/IniFile.h"
#include "settings/PasswordVault.h"
#include "settings/SetConductorDialog.h"
#include "settings/SetNicDialog.h"
#include "settings/SetNmxDialog.h"
#include "settings/SettingsFile.h"

using Settings::ReadIniValue;

namespace {

// Settings as start-up leaves them, and the real save to a settings file in a temporary folder.
class DialogTest : public ::testing::Test {
  protected:
    DialogTest() : path(dir.filePath("Velmar_Server.INI")), vault(dir.filePath("config/key")) {
        Settings::LoadSettings(path, settings, vault);
    }
    // Gives each window a callback that writes through the same path, settings and vault as the
    // load. The counter goes up before the write, so it counts requests to save, while saveProblem
    // stays empty only when the write itself worked.
    std::function<void()> Save() {
        return [this] {
            ++saves;
            saveProblem = Settings::SaveSettings(path, settings, vault);
        };
    }
    // Reads the file and not memory. The fallback text keeps an absent key apart from a key
    // written with an empty value, which some tests expect.
    QByteArray Stored(const char* section, const char* key) const {
        return ReadIniValue(path, section, key, "<missing>");
    }

    QTemporaryDir dir;
    QString path;
    Settings::PasswordVault vault;
    Settings::ServerSettings settings;
    int saves = 0;
    QString saveProblem;
};

// Types each character as the keyboard would (QTest's own helper knows ASCII only).
void Type(QWidget* box, const QString& text) {
    // The key code comes from the upper-case letter, as Qt numbers its letter keys, while the
    // event's text carries the character as given. A filter that looks at the text therefore sees
    // the real character, also for one beyond ASCII.
    for (const QChar c : text)
        QTest::sendKeyEvent(QTest::Click, box, Qt::Key(c.toUpper().unicode()), QString(c),
                            Qt::NoModifier);
}

struct TypedCase {
    const char* Typed;
    const char* Shown;
};

TEST_F(DialogTest, NetworkCardBoxesTakeOnlyDigitsAndFullStopsUpToFifteen) {
    // Refused characters are dropped one by one and the rest still goes in: "10a.0b.0 .1" loses a,
    // b and the blank and becomes 10.0.0.1. In the last case the first fifteen characters already
    // fill the box, so ".1" is refused. Only characters and length are checked here, not whether
    // the text is an address.
    const TypedCase cases[] = {
        {"192.168.10.200", "192.168.10.200"},
        {"10a.0b.0 .1", "10.0.0.1"},
        {"abc -_/:;", ""},
        {"1\xc3\xa9"
         "2",
         "12"},  // a letter beyond ASCII
        {"1234567890123456789", "123456789012345"},
        {"255.255.255.255.1", "255.255.255.255"},
    };
    Settings::SetNicDialog dialog(settings, Save());
    dialog.show();
    for (const TypedCase& c : cases) {
        QLineEdit* box = dialog.txtIP(2);
        // The cases share one box, so text left from the case before would use up part of the
        // fifteen characters.
        box->clear();
        Type(box, QString::fromUtf8(c.Typed));
        EXPECT_EQ(box->text(), QString::fromUtf8(c.Shown)) << c.Typed;
    }
    EXPECT_EQ(saves, 0);
}

TEST_F(DialogTest, NetworkCardBoxesKeepBackspaceAndTheKeysThatTypeNothing) {
    Settings::SetNicDialog dialog(settings, Save());
    dialog.show();
    QLineEdit* box = dialog.txtIP(3);
    QTest::keyClicks(box, "10.0.0.19");
    QTest::keyClick(box, Qt::Key_Backspace);
    EXPECT_EQ(box->text(), "10.0.0.1");
    QTest::keyClick(box, Qt::Key_Home);
    QTest::keyClick(box, Qt::Key_Delete);
    QTest::keyClicks(box, "2");
    EXPECT_EQ(box->text(), "20.0.0.1");
    // The alignment also holds vertical bits, so they are masked out before the comparison.
    EXPECT_EQ(box->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
}

TEST_F(DialogTest, NetworkSaveTrimsTheAddressesAndWritesTheWholeFile) {
    // Changed in memory only and not shown by this window, so finding it in the file later proves
    // that the save covers more than the four addresses.
    settings.NmxName[9] = "Playout B";
    Settings::SetNicDialog dialog(settings, Save());
    QSignalSpy saved(&dialog, &Settings::SetNicDialog::Saved);
    dialog.show();
    EXPECT_EQ(dialog.windowTitle(), "Network Settings");
    EXPECT_EQ(dialog.txtIP(1)->text(), "127.0.0.1");
    EXPECT_EQ(dialog.txtIP(4)->text(), "");

    // setText does not pass through the key filter, which is how blanks that cannot be typed get
    // into the box. The save has to trim them.
    dialog.txtIP(1)->setText("  10.1.1.7 ");
    dialog.txtIP(4)->setText("10.4.4.4");
    dialog.cmdOK->click();

    EXPECT_EQ(saves, 1);
    EXPECT_TRUE(saveProblem.isEmpty()) << saveProblem.toStdString();
    EXPECT_EQ(saved.count(), 1);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(settings.NicIpAddress[1], "10.1.1.7");
    EXPECT_EQ(Stored("Network_Settings", "Network_Card_1_IP_Address"), "10.1.1.7");
    EXPECT_EQ(Stored("Network_Settings", "Network_Card_4_IP_Address"), "10.4.4.4");
    // An untouched card without an address still gets its key, with nothing after the equals sign;
    // otherwise the fallback text would come back.
    EXPECT_EQ(Stored("Network_Settings", "Network_Card_2_IP_Address"), "");
    // The keys this window does not show are written from memory all the same.
    EXPECT_EQ(Stored("Network_Settings", "Network_Card_3_Port"), "895");
    EXPECT_EQ(Stored("NMX_Settings_9", "Name"), "Playout B");
    EXPECT_EQ(Stored("Conductor_Settings_16", "Name"), "Conductor_16");
}

// A hand-written address longer than the keyboard limit is shown whole and saved unchanged.
TEST_F(DialogTest, NetworkSaveKeepsALongerStoredAddress) {
    // Nineteen characters, with letters and colons the keyboard filter refuses. The limit must
    // therefore work on typing alone: a maximum length set on the box itself would cut this text
    // to fifteen, and the next save would store the cut address.
    settings.NicIpAddress[2] = "fd00:0:0:0:0:0:0:a1";
    Settings::SetNicDialog dialog(settings, Save());
    dialog.show();
    EXPECT_EQ(dialog.txtIP(2)->text(), "fd00:0:0:0:0:0:0:a1");
    dialog.cmdOK->click();
    EXPECT_EQ(Stored("Network_Settings", "Network_Card_2_IP_Address"), "fd00:0:0:0:0:0:0:a1");
}

TEST_F(DialogTest, NmxWindowShowsEveryUnitWithAMaskedPassword) {
    settings.NmxName[7] = "Playout 7";
    settings.NmxIpAddress[7] = "10.7.0.1";
    settings.NmxUserName[7] = "operator";
    settings.NmxPassword[7] = "s3cret";
    Settings::SetNmxDialog dialog(settings, Save());
    dialog.show();

    EXPECT_EQ(dialog.windowTitle(), "NMX Settings");
    ASSERT_EQ(dialog.Tabs->count(), Settings::kUnits);
    // Units count from 1 and tabs from 0, so unit n sits on tab n - 1.
    for (int n = 1; n <= Settings::kUnits; ++n) {
        EXPECT_EQ(dialog.Tabs->tabText(n - 1), QStringLiteral("NMX %1").arg(n));
        EXPECT_EQ(dialog.cmdStore(n)->text(), "Store As Default");
        EXPECT_EQ(dialog.cmdStore(n)->toolTip(),
                  "This will store the current NMX configuration as the default or home "
                  "position.");
    }
    EXPECT_EQ(dialog.txtNmxName(7)->text(), "Playout 7");
    EXPECT_EQ(dialog.txtNmxIP(7)->text(), "10.7.0.1");
    EXPECT_EQ(dialog.txtNmxUser(7)->text(), "operator");
    EXPECT_EQ(dialog.txtNmxPassword(7)->text(), "s3cret");
    // text() gives the real password, which the save needs, while displayText() gives what is
    // painted: one star for each of the six characters.
    EXPECT_EQ(dialog.txtNmxPassword(7)->displayText(), "******");
    EXPECT_EQ(dialog.txtNmxName(12)->text(), "NMX_12");
    EXPECT_EQ(dialog.txtNmxUser(12)->text(), "administrator");
}

TEST_F(DialogTest, NmxStoreAsDefaultOnlyAsksForTheUnitsStore) {
    Settings::SetNmxDialog dialog(settings, Save());
    QSignalSpy store(&dialog, &Settings::SetNmxDialog::StoreRequested);
    dialog.show();
    // An edit made before the click shows that the button does not take the boxes over into the
    // settings; unit 5 must keep its old name in memory.
    dialog.txtNmxName(5)->setText("Edited");
    dialog.cmdStore(5)->click();
    ASSERT_EQ(store.count(), 1);
    EXPECT_EQ(store.at(0).at(0).toInt(), 5);
    EXPECT_EQ(saves, 0);
    EXPECT_EQ(settings.NmxName[5], "NMX_5");
    EXPECT_TRUE(dialog.isVisible());
}

TEST_F(DialogTest, NmxSaveTrimsStoresLineBreaksAsBlanksAndProtectsThePassword) {
    // Interval and countdown differ on purpose: a save that restarted the countdown would turn the
    // 2 into 5.
    settings.NmxAutoRefreshMinutes[3] = 5;
    settings.NmxRefreshCountdown[3] = 2;
    Settings::SetNmxDialog dialog(settings, Save());
    dialog.show();
    dialog.txtNmxName(3)->setText("  Playout\nThree ");
    dialog.txtNmxIP(3)->setText(" 10.3.0.1");
    dialog.txtNmxUser(3)->setText("admin ");
    // Only the outer blanks go; the one inside the password belongs to it and must survive.
    dialog.txtNmxPassword(3)->setText(" pass word ");
    dialog.cmdSave->click();

    EXPECT_FALSE(dialog.isVisible());
    EXPECT_TRUE(saveProblem.isEmpty()) << saveProblem.toStdString();
    EXPECT_EQ(settings.NmxIpAddress[3], "10.3.0.1");
    EXPECT_EQ(settings.NmxUserName[3], "admin");
    EXPECT_EQ(settings.NmxPassword[3], "pass word");
    EXPECT_EQ(settings.NmxRefreshCountdown[3], 2);  // a save starts no refresh
    EXPECT_EQ(Stored("NMX_Settings_3", "Name"), "Playout Three");
    EXPECT_EQ(Stored("NMX_Settings_3", "IP_Address"), "10.3.0.1");
    EXPECT_EQ(Stored("NMX_Settings_3", "User_Name"), "admin");
    // The raw bytes are checked because the layout counts too: CRLF line ends, Name directly below
    // its section, and a blank in front of the number. The password must not appear as plain text.
    const QByteArray file = TestSupport::ReadFile(path);
    EXPECT_TRUE(file.contains("[NMX_Settings_3]\r\nName=Playout Three\r\n")) << file.constData();
    EXPECT_TRUE(file.contains("Auto_Refresh_Minutes= 5\r\n"));
    EXPECT_FALSE(file.contains("pass word"));

    // Loading into fresh settings with the same vault proves that the stored password can be
    // turned back into the original. The name returns with a blank where the line break was.
    Settings::ServerSettings reloaded;
    EXPECT_TRUE(Settings::LoadSettings(path, reloaded, vault).isEmpty());
    EXPECT_EQ(reloaded.NmxPassword[3], "pass word");
    EXPECT_EQ(reloaded.NmxName[3], "Playout Three");
}

TEST_F(DialogTest, ConductorSaveTrimsBothValuesOfEveryUnit) {
    Settings::SetConductorDialog dialog(settings, Save());
    QSignalSpy saved(&dialog, &Settings::SetConductorDialog::Saved);
    dialog.show();
    EXPECT_EQ(dialog.windowTitle(), "Conductor Settings");
    ASSERT_EQ(dialog.Tabs->count(), Settings::kUnits);
    for (int n = 1; n <= Settings::kUnits; ++n)
        EXPECT_EQ(dialog.Tabs->tabText(n - 1), QStringLiteral("Con %1").arg(n));
    EXPECT_EQ(dialog.txtConName(1)->text(), "Conductor_1");
    EXPECT_EQ(dialog.txtConIP(1)->text(), "127.0.0.1");

    // Carriage return and line feed are replaced one for one, so the pair leaves two blanks in
    // "Live  Sixteen".
    dialog.txtConName(16)->setText(" Live\r\nSixteen  ");
    dialog.txtConIP(16)->setText(" 127.0.0.5:8080 ");
    // An address of nothing but blanks is trimmed to empty and saved like that, not refused or set
    // back to the default.
    dialog.txtConIP(1)->setText("   ");
    dialog.cmdSave->click();

    EXPECT_EQ(saved.count(), 1);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(settings.ConductorIpAddress[16], "127.0.0.5:8080");
    EXPECT_EQ(settings.ConductorIpAddress[1], "");
    EXPECT_EQ(Stored("Conductor_Settings_16", "Name"), "Live  Sixteen");
    EXPECT_EQ(Stored("Conductor_Settings_16", "IP_Address"), "127.0.0.5:8080");
    EXPECT_EQ(Stored("Conductor_Settings_1", "IP_Address"), "");
}

// Cancel on each window: memory keeps its values and nothing is written.
TEST_F(DialogTest, CancelClosesWithoutChangingAnything) {
    // A copy, because the windows work on the fixture's settings directly and a reference would
    // change along with them.
    const Settings::ServerSettings before = settings;
    {
        Settings::SetNicDialog dialog(settings, Save());
        dialog.show();
        dialog.txtIP(1)->setText("10.9.9.9");
        dialog.cmdCancel->click();
        EXPECT_FALSE(dialog.isVisible());
    }
    {
        Settings::SetNmxDialog dialog(settings, Save());
        dialog.show();
        dialog.txtNmxName(1)->setText("Changed");
        dialog.txtNmxPassword(1)->setText("changed");
        dialog.cmdCancel->click();
        EXPECT_FALSE(dialog.isVisible());
    }
    {
        Settings::SetConductorDialog dialog(settings, Save());
        dialog.show();
        dialog.txtConName(2)->setText("Changed");
        dialog.cmdCancel->click();
        EXPECT_FALSE(dialog.isVisible());
    }
    EXPECT_EQ(saves, 0);
    // The load in the constructor writes nothing, so the file could only have come from a save.
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_EQ(settings.NicIpAddress, before.NicIpAddress);
    EXPECT_EQ(settings.NmxName, before.NmxName);
    EXPECT_EQ(settings.NmxPassword, before.NmxPassword);
    EXPECT_EQ(settings.ConductorName, before.ConductorName);
}

}  // namespace
