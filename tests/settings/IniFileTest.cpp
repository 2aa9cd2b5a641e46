// The INI reader and writer against real files in a temporary folder.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "TestSupport.h"
#include "settings/IniFile.h"

using Settings::ReadIniValue;
using Settings::WriteIniValue;
using TestSupport::ReadFile;
using TestSupport::WriteFile;

namespace {

// The folder starts empty, so the settings file does not exist until a test or the writer makes
// it.
class IniFile : public ::testing::Test {
  protected:
    QString Path() const { return dir.filePath("Velmar_Server.INI"); }
    QTemporaryDir dir;
};

struct ReadCase {
    const char* Name;
    QByteArray Content;  // empty: no file at all
    const char* Section;
    const char* Key;
    QByteArray Expected;
};

// Longer than the 254 bytes a value may have when read, so the cut is visible.
const QByteArray kLong300(300, 'x');

}  // namespace

TEST_F(IniFile, ReadsValuesByTheRules) {
    // Both sections have a Port with different values, so a reader that ignored the section would
    // return the wrong one.
    const QByteArray plain = "[Net]\r\nPort=895\r\n[Other]\r\nPort=1\r\n";
    // Blanks are removed around a value but kept inside it, so `  8 95 ` is read as `8 95`. A key
    // that is present with nothing after the equals sign yields an empty value; the default is
    // only for a key that is not found.
    const ReadCase cases[] = {
        {"crlf file", plain, "Net", "Port", "895"},
        {"lf file", "[Net]\nPort=895\n", "Net", "Port", "895"},
        {"last line without line end", "[Net]\nPort=895", "Net", "Port", "895"},
        {"names without regard to case", plain, "nET", "pORT", "895"},
        {"key of the right section only", plain, "Other", "Port", "1"},
        {"missing key", plain, "Net", "Name", "dflt"},
        {"missing section", plain, "Nope", "Port", "dflt"},
        {"no file", "", "Net", "Port", "dflt"},
        {"blanks around name and value", "[ Net ]\r\n  Port \t=  8 95 \r\n", "Net", "Port", "8 95"},
        {"empty value is not the default", "[Net]\r\nPort=\r\n", "Net", "Port", ""},
        {"equals sign inside the value", "[Net]\r\nPort=a=b\r\n", "Net", "Port", "a=b"},
        {"first of duplicate keys", "[Net]\r\nPort=1\r\nPort=2\r\n", "Net", "Port", "1"},
        {"first of duplicate sections", "[Net]\r\nPort=1\r\n[Net]\r\nPort=2\r\n", "Net", "Port",
         "1"},
        {"comment line is no key", "[Net]\r\n;Port=1\r\nPort=2\r\n", "Net", "Port", "2"},
        {"key outside any section", "Port=1\r\n[Net]\r\n", "Net", "Port", "dflt"},
        {"long value cut to 254", "[Net]\r\nPort=" + kLong300 + "\r\n", "Net", "Port",
         kLong300.left(254)},
        {"bytes above 127 pass unchanged", "[Net]\r\nName=Caf\xe9\r\n", "Net", "Name", "Caf\xe9"},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Clears the previous case's file, so that the case without content really runs with no
        // file.
        QFile::remove(Path());
        if (!c.Content.isEmpty()) {
            ASSERT_TRUE(WriteFile(Path(), c.Content));
        }
        EXPECT_EQ(ReadIniValue(Path(), c.Section, c.Key, "dflt"), c.Expected);
    }
    // The length limit also applies to the default: 300 bytes are handed in and 254 come back.
    EXPECT_EQ(ReadIniValue(Path(), "Nope", "Nope", kLong300), kLong300.left(254));
}

// After is the complete file, byte for byte, so a change to any line the write should have kept
// shows up too.
struct WriteCase {
    const char* Name;
    QByteArray Before;  // empty: no file
    const char* Section;
    const char* Key;
    QByteArray Value;
    QByteArray After;
};

TEST_F(IniFile, WritesInPlaceAndCreatesWhatIsMissing) {
    // Every CR and every LF becomes one blank, so the CR LF after `a` leaves two. A replaced line
    // takes the caller's spelling of the key while the section heading keeps its own. The leading
    // blank in ` 5` is written as given, although the reader would strip it.
    const WriteCase cases[] = {
        {"creates the file", "", "Net", "Port", "895", "[Net]\r\nPort=895\r\n"},
        {"replaces in place, keeps the rest, writes CR LF", "; mine\n[Net]\nA=1\nPort=1\nB=2\n",
         "Net", "Port", "2", "; mine\r\n[Net]\r\nA=1\r\nPort=2\r\nB=2\r\n"},
        {"matches the key without regard to case", "[NET]\r\nport=1\r\n", "Net", "Port", "2",
         "[NET]\r\nPort=2\r\n"},
        {"new key after the section's last entry", "[Net]\r\nA=1\r\n\r\n[Other]\r\nA=1\r\n", "Net",
         "Port", "895", "[Net]\r\nA=1\r\nPort=895\r\n\r\n[Other]\r\nA=1\r\n"},
        {"new section at the end", "[Net]\r\nA=1\r\n", "Other", "B", "2",
         "[Net]\r\nA=1\r\n\r\n[Other]\r\nB=2\r\n"},
        {"line breaks become blanks", "", "Net", "Name", "a\r\nb\rc\nd",
         "[Net]\r\nName=a  b c d\r\n"},
        {"keeps a value's leading blank", "", "Net", "Minutes", " 5", "[Net]\r\nMinutes= 5\r\n"},
    };
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.Name);
        QFile::remove(Path());
        if (!c.Before.isEmpty()) {
            ASSERT_TRUE(WriteFile(Path(), c.Before));
        }
        EXPECT_TRUE(WriteIniValue(Path(), c.Section, c.Key, c.Value));
        EXPECT_EQ(ReadFile(Path()), c.After);
    }
}

TEST_F(IniFile, AWriteThatCannotBeDoneLeavesTheFileAsItWas) {
    const QByteArray before = "[Net]\r\nPort=895\r\n";

    ASSERT_TRUE(WriteFile(Path(), before));
    // The folder stays writable, so a writer that swaps in a new file would not be stopped by the
    // folder; the file's own read-only state has to count.
    QFile::setPermissions(Path(), QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
    EXPECT_FALSE(WriteIniValue(Path(), "Net", "Port", "1"));
    EXPECT_EQ(ReadFile(Path()), before);
    // Write permission is given back so that the oversized file can be written to the same path.
    QFile::setPermissions(Path(), QFile::ReadOwner | QFile::WriteOwner);

    // Not a settings file at all: neither read nor replaced by a file holding one key.
    const QByteArray huge = "[Net]\r\nPort=7\r\n" + QByteArray(Settings::kMaxIniFileBytes, ';');
    ASSERT_TRUE(WriteFile(Path(), huge));
    EXPECT_EQ(ReadIniValue(Path(), "Net", "Port", "dflt"), "dflt");
    EXPECT_FALSE(WriteIniValue(Path(), "Net", "Port", "1"));
    EXPECT_EQ(ReadFile(Path()).size(), huge.size());

    // The writer creates a missing file but not a missing folder.
    EXPECT_FALSE(WriteIniValue(dir.filePath("missing/x.INI"), "Net", "Port", "1"));
    // No temporary file is left behind by any of these.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"Velmar_Server.INI"});
}
