// The three encoder messages byte for byte, the answer table and framing, and the SCTE-104 log.
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include "TestSupport.h"
#include "convert/Convert.h"
#include "scte104/Scte104Log.h"
#include "scte104/Scte104Messages.h"

using namespace Scte104;

namespace {

// The blanks only group the digits into fields for the reader and are removed before decoding.
QByteArray Hex(const char* text) {
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// Reads two bytes with the high one first: 01 23 gives 291. The casts to uint8_t matter because
// char may be signed, and a byte from 0x80 up would then spoil the result. The message must reach
// at least to offset + 1.
int U16At(const QByteArray& m, int offset) {
    return (static_cast<uint8_t>(m[offset]) << 8) | static_cast<uint8_t>(m[offset + 1]);
}

}  // namespace

// The second field, 000D, is the total length: four fields of two bytes, three single bytes and
// the two-byte index make 13.
TEST(Scte104Messages, InitRequestAndItsDump) {
    const QByteArray init = *BuildInitRequest(1);
    EXPECT_EQ(init, Hex("0001 000D FFFF FFFF 00 00 00 0001"));

    // A dump line is 80 columns wide. Each byte takes three of them from column 0, so 13 bytes
    // fill 39, and the text part starts at column 59 with a dot for each byte that cannot be
    // printed.
    QByteArray line(80, ' ');
    const QByteArray hex = " 00 01 00 0D FF FF FF FF 00 00 00 00 01";
    line.replace(0, hex.size(), hex);
    line.replace(59, 13, QByteArray(13, '.'));
    EXPECT_EQ(Convert::HexDump(init), line + "\r\n");
    // In the log the dump is followed by one more line end: the blank second line.
    const QDateTime t(QDate(2024, 1, 2), QTime(0, 0, 1));
    EXPECT_TRUE(Scte104Log::FormatEntry(t, init, LogDirection::Sent, true)
                    .endsWith(">->->->->->->->->->\r\n" + line + "\r\n\r\n"));
}

TEST(Scte104Messages, PrepareAndSelectWholeLayout) {
    // Built here from the field tables, independently of the builders.
    QByteArray ump("ENC-07", 6);
    // The field is 14 bytes wide, so the six letters of "ENC-07" are followed by eight zero bytes.
    ump.append(14 - ump.size(), '\0');
    QByteArray name("News HD");
    name.append(255 - name.size(), '\0');
    const QByteArray prepare =
        Hex("FFFF 0123 00 00 01 0102 00 00 01 D00D 0113 00000000 0102") + ump + name;
    // Select has four more bytes than prepare, 00000018 between the UMP id and the name. Both
    // lengths rise with them: 0123 to 0127 for the message and 0113 to 0117 for its data.
    const QByteArray select = Hex("FFFF 0127 00 00 02 0102 00 00 01 D009 0117 00000001 0102") +
                              ump + Hex("00000018") + name;
    EXPECT_EQ(*BuildPrepareMessage(0x0102, "ENC-07", "News HD"), prepare);
    EXPECT_EQ(*BuildSelectMessage(0x0102, "ENC-07", "News HD"), select);
    EXPECT_EQ(prepare.size(), kPrepareMessageSize);
    EXPECT_EQ(select.size(), kSelectMessageSize);
}

// The index appears once in the init request and twice in each of the others. Zero, 300 (0x012C)
// and 32767 cover both ends of the accepted range and a value that fills both bytes, which would
// show a wrong byte order.
TEST(Scte104Messages, DpiPidIndexInEveryPlace) {
    struct Case {
        int Index;
        const char* Bytes;
    };
    for (const Case& c : {Case{0, "0000"}, Case{300, "012C"}, Case{32767, "7FFF"}}) {
        SCOPED_TRACE(c.Index);
        const QByteArray expected = Hex(c.Bytes);
        const QByteArray init = *BuildInitRequest(c.Index);
        const QByteArray prepare = *BuildPrepareMessage(c.Index, "U", "S");
        const QByteArray select = *BuildSelectMessage(c.Index, "U", "S");
        // In the init request the index is the last field, bytes 11 and 12 of 13.
        EXPECT_EQ(init.mid(11, 2), expected);
        for (const QByteArray& m : {prepare, select}) {
            EXPECT_EQ(m.mid(7, 2), expected);   // DPI_PID_index
            EXPECT_EQ(m.mid(20, 2), expected);  // the same inside the private data
        }
        // Sizes are constants, whatever the index.
        EXPECT_EQ(U16At(init, 2), 13);
        EXPECT_EQ(U16At(prepare, 2), 291);
        EXPECT_EQ(U16At(select, 2), 295);
    }
}

// Fields keep their fixed width whatever the text: longer text is cut, shorter text is filled up,
// and the message size does not change.
TEST(Scte104Messages, TextFieldsTrimmedCutAndPadded) {
    const QByteArray ump20 = "ABCDEFGHIJKLMNOPQRST";
    const QByteArray name300 = QByteArray(300, 'x');
    const QByteArray prepare = *BuildPrepareMessage(5, ump20, name300);
    const QByteArray select = *BuildSelectMessage(5, ump20, name300);
    // The 20 letters are cut after the 14th, N.
    EXPECT_EQ(prepare.mid(22, 14), "ABCDEFGHIJKLMN");
    EXPECT_EQ(prepare.mid(36), QByteArray(255, 'x'));
    EXPECT_EQ(select.mid(22, 14), "ABCDEFGHIJKLMN");
    // The name starts at 40 in select and at 36 in prepare, because of the four-byte constant
    // before it.
    EXPECT_EQ(select.mid(40), QByteArray(255, 'x'));
    EXPECT_EQ(prepare.size(), 291);
    EXPECT_EQ(select.size(), 295);

    // Spaces at both ends are not part of the text; 0x00 fills the rest of the field.
    const QByteArray padded = *BuildPrepareMessage(5, "  U1 ", "  Sports 2  ");
    EXPECT_EQ(padded.mid(22, 14), QByteArray("U1") + QByteArray(12, '\0'));
    // The blank inside the name stays; only the outer ones go. Eight characters are left, and 247
    // zero bytes fill the field to 255.
    EXPECT_EQ(padded.mid(36), QByteArray("Sports 2") + QByteArray(247, '\0'));

    const QByteArray empty = *BuildPrepareMessage(5, "", "");
    EXPECT_EQ(empty.size(), 291);
    // Empty texts are accepted and leave both fields all zero, unlike a negative index, for which
    // nothing is built.
    EXPECT_EQ(empty.mid(22), QByteArray(14 + 255, '\0'));
    const QByteArray emptySelect = *BuildSelectMessage(5, "U", "");
    EXPECT_EQ(emptySelect.size(), 295);
    EXPECT_EQ(emptySelect.mid(40), QByteArray(255, '\0'));
}

// Callers have to check the returned optional before using it, since a negative index yields an
// empty one.
TEST(Scte104Messages, NegativeIndexBuildsNothing) {
    EXPECT_FALSE(BuildInitRequest(-1));
    EXPECT_FALSE(BuildPrepareMessage(-1, "U", "S"));
    EXPECT_FALSE(BuildSelectMessage(-32768, "U", "S"));
}

// The type comes from the first two bytes and the result from bytes 4 and 5. IsInitSuccess looks
// at the result alone and is true for a prepare answer or an unknown type as well, so a caller
// must check the type first.
TEST(Scte104Messages, AnswerTypesAndInitResult) {
    struct Case {
        const char* Bytes;
        AnswerType Type;
        bool InitSuccess;
    };
    const Case cases[] = {
        {"0002 000D 0064 FFFF 00 00 00 0001", AnswerType::InitResponse, true},
        {"0002 000D 0065 FFFF 00 00 00 0001", AnswerType::InitResponse, false},
        {"0002 0005 00", AnswerType::InitResponse, false},  // too short to hold a result
        {"8001 000D 0064 FFFF 00 00 01 0001", AnswerType::PrepareAnswer, true},
        {"8000 000D 0064 FFFF 00 00 02 0001", AnswerType::SelectAnswer, true},
        {"7777 000D 0064 FFFF 00 00 00 0001", AnswerType::Other, true},
        {"80", AnswerType::Other, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Bytes);
        const QByteArray m = Hex(c.Bytes);
        EXPECT_EQ(ClassifyAnswer(m), c.Type);
        EXPECT_EQ(IsInitSuccess(m), c.InitSuccess);
    }
}

// The size field in bytes 2 and 3 counts the whole message including its first four bytes, so 4 is
// the smallest valid value and 4096 the largest. A wrong size is reported from those four bytes
// alone, without waiting for the rest; bytes after a complete message are left for the next call.
TEST(Scte104Messages, FramingByMessageSize) {
    struct Case {
        QByteArray Bytes;
        Frame::Status Result;
        int Size;
    };
    const QByteArray answer = Hex("0002 000D 0064 FFFF 00 00 00 0001");
    QByteArray largest = Hex("1234 1000");
    // 0x1000 is 4096, so 4092 filler bytes follow the four of the header.
    largest.append(4096 - 4, 'z');
    const Case cases[] = {
        {{}, Frame::Incomplete, 0},
        {answer.left(3), Frame::Incomplete, 0},
        {answer.left(12), Frame::Incomplete, 0},
        {answer, Frame::Complete, 13},
        {answer + answer.left(5), Frame::Complete, 13},
        {Hex("0002 0004"), Frame::Complete, 4},
        {Hex("0002 0003 00"), Frame::Malformed, 3},
        {Hex("0002 0000 0000"), Frame::Malformed, 0},
        {largest, Frame::Complete, 4096},
        {Hex("4142 1001") + QByteArray(5000, 'z'), Frame::Malformed, 4097},
        {Hex("ABAB ABAB"), Frame::Malformed, 0xABAB},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Bytes.left(8).toHex().toStdString());
        const Frame f = NextFrame(c.Bytes);
        EXPECT_EQ(f.Result, c.Result);
        // The size is compared only for complete and malformed frames; an incomplete one gives no
        // size to rely on.
        if (c.Result != Frame::Incomplete) {
            EXPECT_EQ(f.Size, c.Size);
        }
    }
}

TEST(Scte104Log, EntriesOfTheThreeDirections) {
    const QDateTime t(QDate(2023, 10, 10), QTime(13, 5, 7, 250));
    EXPECT_EQ(
        Scte104Log::FormatEntry(t, "SCTE-104 Splice Connect Request.", LogDirection::Plain, false),
        "\r\n13:05:07  SCTE-104 Splice Connect Request.\r\n");

    const QByteArray bytes = Hex("0001 000D");
    // Sent and received entries also show the time as seconds since midnight: 13 * 3600 + 5 * 60 +
    // 7.25 = 47107.25. Plain entries show only the clock time and drop the milliseconds.
    EXPECT_EQ(Scte104Log::FormatEntry(t, bytes, LogDirection::Sent, true),
              "\r\n>->->->->->->->->-> Data Sent To Encoder @ 13:05:07 / 47107.25 "
              ">->->->->->->->->->\r\n" +
                  Convert::HexDump(bytes) + "\r\n");
    // With the last argument false the bytes are written as they are, not as a dump.
    EXPECT_EQ(Scte104Log::FormatEntry(t, "raw", LogDirection::Received, false),
              "\r\n<-<-<-<-<-<-<-<-<-< Data Sent From Encoder @ 13:05:07 / 47107.25 "
              "<-<-<-<-<-<-<-<-<-<\r\nraw\r\n");
}

// Starts one second before midnight in an empty folder, so the log has to create "Logs" itself.
// The file name is worked out from the clock at each write.
TEST(Scte104Log, DailyFileInLogsOfTheProgramFolder) {
    QTemporaryDir program;
    Base::ManualClock clock(QDateTime(QDate(2023, 10, 10), QTime(23, 59, 59)));
    const Scte104Log log(program.path(), clock);
    log.WriteScte104Log("first", LogDirection::Plain, false);
    // Two seconds carry the clock to 00:00:01 of the next day, and the second entry opens a new
    // file.
    clock.AdvanceMs(2000);
    log.WriteScte104Log("second", LogDirection::Plain, false);

    const QString day1 = QDir(program.path()).filePath("Logs/SCTE104 Log On 20231010.TXT");
    const QString day2 = QDir(program.path()).filePath("Logs/SCTE104 Log On 20231011.TXT");
    EXPECT_EQ(TestSupport::ReadFile(day1), "\r\n23:59:59  first\r\n");
    EXPECT_EQ(TestSupport::ReadFile(day2), "\r\n00:00:01  second\r\n");
    EXPECT_EQ(log.CurrentFilePath(), day2);
}
