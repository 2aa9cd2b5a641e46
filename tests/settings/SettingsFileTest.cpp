// Loading and saving the whole settings file: defaults, key order, value forms, failures.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <utility>
#include <vector>

#include "TestSupport.h"
#include "settings/SettingsFile.h"

using Settings::LoadSettings;
using Settings::PasswordVault;
using Settings::SaveSettings;
using Settings::ServerSettings;
using TestSupport::ReadFile;
using TestSupport::WriteFile;

namespace {

// Each test gets a new fixture, so no test sees a settings file or password key left by another.
class SettingsFile : public ::testing::Test {
  protected:
    QString Path() const { return dir.filePath("Velmar_Server.INI"); }
    QTemporaryDir dir;
    // Declared after dir, since its key path is built from dir and members are initialised in
    // declaration order.
    PasswordVault vault{dir.filePath("config/nmx-password.key")};
};

// (section, key) of every entry line of the file, in file order.
std::vector<std::pair<QByteArray, QByteArray>> EntriesOf(const QByteArray& file) {
    // A key repeated in the file is listed once per line, so comparing whole lists catches
    // duplicates and wrong order as well as missing keys.
    std::vector<std::pair<QByteArray, QByteArray>> entries;
    QByteArray section;
    for (const QByteArray& line : file.split('\n')) {
        const QByteArray t = line.trimmed();
        // A header such as [NMX_Settings_4] loses one character at each end. An entry is cut at
        // its first equals sign, so another one in the value does no harm. Lines that are neither,
        // such as blank ones, are skipped.
        if (t.startsWith('['))
            section = t.mid(1, t.size() - 2);
        else if (t.contains('='))
            entries.emplace_back(section, t.left(t.indexOf('=')));
    }
    return entries;
}

}  // namespace

TEST_F(SettingsFile, NoFileGivesTheDefaults) {
    ServerSettings s;
    EXPECT_TRUE(LoadSettings(Path(), s, vault).isEmpty());
    EXPECT_EQ(s.NicIpAddress[1], "127.0.0.1");
    for (int n = 1; n <= 4; ++n) {
        EXPECT_EQ(s.NicPort[n], "895");
        if (n > 1) {
            EXPECT_EQ(s.NicIpAddress[n], "");
        }
    }
    for (int n = 1; n <= 16; ++n) {
        SCOPED_TRACE(n);
        const QByteArray unitOne = n == 1 ? "127.0.0.1" : "";
        EXPECT_EQ(s.NmxName[n], "NMX_" + QByteArray::number(n));
        EXPECT_EQ(s.NmxIpAddress[n], unitOne);
        EXPECT_EQ(s.NmxUserName[n], "administrator");
        EXPECT_EQ(s.NmxPassword[n], "");
        EXPECT_EQ(s.NmxAutoRefreshMinutes[n], 0);
        EXPECT_EQ(s.ConductorName[n], "Conductor_" + QByteArray::number(n));
        EXPECT_EQ(s.ConductorIpAddress[n], unitOne);
        EXPECT_EQ(s.ConductorAutoRefreshMinutes[n], 0);
    }
    EXPECT_FALSE(QFile::exists(Path()));  // created by the first save, not by a load
}

// The count is 4 cards x 2 keys + 16 NMX units x 5 + 16 Conductors x 3 = 8 + 80 + 48 = 136.
TEST_F(SettingsFile, ASaveWritesAll136KeysInOrderAndReadsBack) {
    ServerSettings s;
    LoadSettings(Path(), s, vault);
    s.NicIpAddress[3] = "10.0.0.3";
    s.NmxAutoRefreshMinutes[2] = 5;
    s.NmxAutoRefreshMinutes[3] = -5;
    // A raw line break would split the entry in the file. CR and LF are each saved as one space,
    // which is why two spaces are expected below.
    s.ConductorName[16] = "Line\r\nbreak";
    ASSERT_TRUE(SaveSettings(Path(), s, vault).isEmpty());

    std::vector<std::pair<QByteArray, QByteArray>> expected;
    for (int n = 1; n <= 4; ++n) {
        const QByteArray card = "Network_Card_" + QByteArray::number(n);
        expected.emplace_back("Network_Settings", card + "_IP_Address");
        expected.emplace_back("Network_Settings", card + "_Port");
    }
    for (int n = 1; n <= 16; ++n)
        for (const char* key :
             {"Name", "IP_Address", "User_Name", "User_Password", "Auto_Refresh_Minutes"})
            expected.emplace_back("NMX_Settings_" + QByteArray::number(n), key);
    for (int n = 1; n <= 16; ++n)
        for (const char* key : {"Name", "IP_Address", "Auto_Refresh_Minutes"})
            expected.emplace_back("Conductor_Settings_" + QByteArray::number(n), key);
    ASSERT_EQ(expected.size(), size_t(Settings::kSettingsKeyCount));

    const QByteArray file = ReadFile(Path());
    EXPECT_EQ(EntriesOf(file), expected);
    // Equal counts mean that no LF stands without a CR before it.
    EXPECT_EQ(file.count("\r\n"), file.count('\n'));
    // A number that is not negative has a space in the place of the sign, so 5 gives " 5" and -5
    // gives "-5". The line ends in the pattern keep a match from being part of a longer value.
    EXPECT_TRUE(file.contains("\r\nAuto_Refresh_Minutes= 5\r\n"));
    EXPECT_TRUE(file.contains("\r\nAuto_Refresh_Minutes=-5\r\n"));
    EXPECT_TRUE(file.contains("\r\nAuto_Refresh_Minutes= 0\r\n"));
    EXPECT_TRUE(file.contains("\r\nName=Line  break\r\n"));

    ServerSettings back;
    EXPECT_TRUE(LoadSettings(Path(), back, vault).isEmpty());
    EXPECT_EQ(back.NicIpAddress[3], "10.0.0.3");
    EXPECT_EQ(back.NmxAutoRefreshMinutes[2], 5);
    EXPECT_EQ(back.NmxAutoRefreshMinutes[3], -5);
    EXPECT_EQ(back.ConductorName[16], "Line  break");

    // A second save changes nothing but the values: no key is added twice.
    ASSERT_TRUE(SaveSettings(Path(), back, vault).isEmpty());
    EXPECT_EQ(EntriesOf(ReadFile(Path())), expected);
}

// Reading takes the leading number and ignores the text after it, with 0 if there is none. Halves
// go to the even neighbour: 7.5 gives 8 but 6.5 gives 6, and -2.5 gives -2. A value outside the
// int16_t range gives 0 and is not clamped, so 32767 is kept while 32768 becomes 0.
TEST(SettingsNumbers, ReadAndWrittenForms) {
    const std::pair<const char*, int16_t> reads[] = {
        {"7.5", 8},         {"6.5", 6},
        {"abc", 0},         {"", 0},
        {"12abc", 12},      {"-3", -3},
        {"1e2", 100},       {"0.5", 0},
        {"-2.5", -2},       {"32767", 32767},
        {"-32768", -32768}, {"32768", 0},
        {"-40000", 0},      {"99999999999999999999", 0},
    };
    for (const auto& [text, value] : reads) {
        SCOPED_TRACE(text);
        EXPECT_EQ(Settings::ReadSettingsNumber(text), value);
    }
    EXPECT_EQ(Settings::WriteSettingsNumber(5), " 5");
    EXPECT_EQ(Settings::WriteSettingsNumber(0), " 0");
    EXPECT_EQ(Settings::WriteSettingsNumber(-5), "-5");
    EXPECT_EQ(Settings::WriteSettingsNumber(-32768), "-32768");
}

// Keys missing from the file keep their defaults on load, and a save carries over what is already
// in the file, so notes and unknown keys survive.
TEST_F(SettingsFile, LoadTrimsTextsAndKeepsWhatTheFileDoesNotName) {
    ASSERT_TRUE(WriteFile(Path(),
                          "; operator's note\r\n[Network_Settings]\r\n"
                          "Network_Card_2_IP_Address=  10.1.1.2  \r\nExtra=kept\r\n"
                          "[NMX_Settings_4]\r\nName=  Studio A \r\nAuto_Refresh_Minutes=7.5\r\n"
                          "[Conductor_Settings_2]\r\nAuto_Refresh_Minutes=abc\r\n"));
    ServerSettings s;
    EXPECT_TRUE(LoadSettings(Path(), s, vault).isEmpty());
    EXPECT_EQ(s.NicIpAddress[2], "10.1.1.2");
    EXPECT_EQ(s.NicIpAddress[1], "127.0.0.1");
    EXPECT_EQ(s.NmxName[4], "Studio A");
    EXPECT_EQ(s.NmxAutoRefreshMinutes[4], 8);
    EXPECT_EQ(s.ConductorAutoRefreshMinutes[2], 0);

    ASSERT_TRUE(SaveSettings(Path(), s, vault).isEmpty());
    const QByteArray file = ReadFile(Path());
    EXPECT_TRUE(file.startsWith("; operator's note\r\n"));
    EXPECT_TRUE(file.contains("\r\nExtra=kept\r\n"));
    EXPECT_TRUE(file.contains("\r\nName=Studio A\r\n"));
}

// The folder stays writable, so the file's permissions alone would not stop a save that swaps in a
// new file by renaming. The test expects a refusal all the same.
TEST_F(SettingsFile, AReadOnlyFileIsLeftAloneAndMemoryKeepsItsValues) {
    ServerSettings s;
    LoadSettings(Path(), s, vault);
    ASSERT_TRUE(SaveSettings(Path(), s, vault).isEmpty());
    const QByteArray before = ReadFile(Path());
    QFile::setPermissions(Path(), QFile::ReadOwner | QFile::ReadGroup);

    s.NicIpAddress[2] = "10.0.0.2";
    EXPECT_FALSE(SaveSettings(Path(), s, vault).isEmpty());
    EXPECT_EQ(s.NicIpAddress[2], "10.0.0.2");
    EXPECT_EQ(ReadFile(Path()), before);
}

TEST_F(SettingsFile, PasswordsAreStoredProtectedAndPlainOnesAreAccepted) {
    ASSERT_TRUE(WriteFile(Path(), "[NMX_Settings_2]\r\nUser_Password= plain pw \r\n"));
    ServerSettings s;
    EXPECT_TRUE(LoadSettings(Path(), s, vault).isEmpty());
    EXPECT_EQ(s.NmxPassword[2], "plain pw");

    s.NmxPassword[5] = "s3cret";
    ASSERT_TRUE(SaveSettings(Path(), s, vault).isEmpty());
    const QByteArray file = ReadFile(Path());
    EXPECT_FALSE(file.contains("plain pw"));
    EXPECT_FALSE(file.contains("s3cret"));
    // One marker each for units 2 and 5. Empty passwords are written as empty values and not
    // sealed, so the other 14 units add none.
    EXPECT_EQ(file.count(Settings::kProtectedMarker), 2);
    EXPECT_TRUE(
        file.contains("[NMX_Settings_1]\r\nName=NMX_1\r\nIP_Address=127.0.0.1\r\n"
                      "User_Name=administrator\r\nUser_Password=\r\n"));

    ServerSettings back;
    EXPECT_TRUE(LoadSettings(Path(), back, vault).isEmpty());
    EXPECT_EQ(back.NmxPassword[2], "plain pw");
    EXPECT_EQ(back.NmxPassword[5], "s3cret");
}

// Two vaults with different keys take turns on one file. If a load and save under the wrong key
// dropped the stored form, a password that the right key could still open would be lost.
TEST_F(SettingsFile, APasswordThisKeyCannotOpenIsKeptForTheNextSave) {
    ServerSettings s;
    LoadSettings(Path(), s, vault);
    s.NmxPassword[3] = "s3cret";
    ASSERT_TRUE(SaveSettings(Path(), s, vault).isEmpty());
    QByteArray sealedLine;
    // Only unit 3 has a password here, so one line matches.
    for (const QByteArray& line : ReadFile(Path()).split('\n'))
        if (line.startsWith("User_Password=$"))
            sealedLine = line;
    ASSERT_FALSE(sealedLine.isEmpty());

    // Another user (another key) runs the server on the same folder.
    PasswordVault other(dir.filePath("other/nmx-password.key"));
    ServerSettings s2;
    const QString problem = LoadSettings(Path(), s2, other);
    EXPECT_TRUE(problem.contains("NMX unit 3")) << problem.toStdString();
    EXPECT_EQ(s2.NmxPassword[3], "");
    s2.NicIpAddress[2] = "10.0.0.2";
    SaveSettings(Path(), s2, other);
    // In s2 the password is empty, yet the save must put back the sealed bytes as they were.
    // Sealing again would give other bytes, as each seal uses a fresh nonce.
    EXPECT_TRUE(ReadFile(Path()).contains(sealedLine));

    ServerSettings s3;
    EXPECT_TRUE(LoadSettings(Path(), s3, vault).isEmpty());
    EXPECT_EQ(s3.NmxPassword[3], "s3cret");
    EXPECT_EQ(s3.NicIpAddress[2], "10.0.0.2");
}
