/*
 * Checks the conversions between text, numbers and bytes with fixed inputs and expected results.
 * Text becomes a number through a strict leading-number reader or a looser one that also accepts
 * blanks and &H or &O literals; a second step narrows the number to 16 bits, giving either an
 * empty result or zero when it cannot. The remaining cases cover number formatting, cutting text
 * between markers, and byte layouts.
 */
#include <gtest/gtest.h>

#include <QList>
#include <cmath>

#include "convert/Convert.h"

using namespace Convert;

// A half goes to the even neighbour: 7.5 gives 8 but 6.5 gives 6. Reading stops at the first
// character that does not fit, and text without a number gives 0.
TEST(Convert, LeadingNumberAndHalvesToEven) {
    struct Case {
        const char* text;
        int16_t expected;
    } cases[] = {{"7.5", 8}, {"6.5", 6},     {"abc", 0},     {" 5", 5},    {"  -3x", -3},
                 {"", 0},    {"481.5", 482}, {"480.5", 480}, {"1e2", 100}, {"12abc", 12},
                 {"-", 0},   {".5", 0},      {"1.5", 2},     {"\t9", 9}};
    for (const Case& c : cases)
        EXPECT_EQ(ToInt16OrZero(LeadingNumber(c.text)), c.expected) << c.text;
}

TEST(Convert, LooseNumberSkipsWhitespaceAndReadsBasicLiterals) {
    EXPECT_EQ(LooseNumber(" 4 8\t1\n"), 481);
    EXPECT_EQ(LooseNumber("&H1E1"), 481);
    EXPECT_EQ(LooseNumber("&hff"), 255);
    EXPECT_EQ(LooseNumber("&O17"), 15);
    // Hex literals are signed 16-bit values: 65535 - 65536 = -1.
    EXPECT_EQ(LooseNumber("&HFFFF"), -1);
    EXPECT_EQ(LooseNumber("-2.5E1"), -25);
    EXPECT_EQ(LooseNumber("x12"), 0);
    EXPECT_EQ(LooseNumber("&Z1"), 0);
    EXPECT_DOUBLE_EQ(LooseNumber("3750000.25"), 3750000.25);
    EXPECT_EQ(LooseNumber("1e-400"), 0.0);
    // The value is 1e-404, below the smallest double, so it becomes zero; too large a number
    // becomes infinity instead.
    EXPECT_EQ(LooseNumber("0.000" + QByteArray(400, '0') + "1"), 0.0);
    EXPECT_TRUE(std::isinf(LooseNumber("9e999")));
    EXPECT_FALSE(ToInt16(LooseNumber("-9e999")).has_value());
    EXPECT_EQ(LooseNumber("5e"), 5);  // an exponent without digits is not part of the number
}

TEST(Convert, SixteenBitRange) {
    EXPECT_EQ(ToInt16(32767.0), 32767);
    EXPECT_FALSE(ToInt16(40000.0).has_value());
    EXPECT_FALSE(ToInt16(32767.5).has_value());  // rounds to 32768
    EXPECT_EQ(ToInt16(-32768.0), -32768);
    // The range has to be checked before the cast, as converting such a double to an integer is
    // undefined.
    EXPECT_FALSE(ToInt16(1e300).has_value());
}

TEST(Convert, NumberTexts) {
    EXPECT_EQ(Hex16(481), "1E1");
    EXPECT_EQ(Hex16(-1), "FFFF");
    EXPECT_EQ(Hex16(0), "0");
    EXPECT_EQ(ShortestDecimal(3750000), "3750000");
    EXPECT_EQ(ShortestDecimal(0.1), "0.1");
    EXPECT_EQ(SingleText(45296.5), "45296.5");
    // The nearest float is 45296.125, shown with seven significant digits.
    EXPECT_EQ(SingleText(45296.123456), "45296.12");
}

// The first pair counts. Without markers the outer spaces are trimmed; with them the text stays as
// it is, but an empty middle still gives an empty result.
TEST(Convert, ExtractBetween) {
    EXPECT_EQ(ExtractBetween("<a>", "</a>", "x<a> 12 </a><a>7</a>", false), "12");
    EXPECT_EQ(ExtractBetween("<a>", "</a>", "x<a> 12 </a><a>7</a>", true), "<a> 12 </a>");
    EXPECT_EQ(ExtractBetween("<a>", "</a>", "<a></a>", true), "");
    EXPECT_EQ(ExtractBetween("<a>", "</a>", "</a> <a>x", false), "");  // end only before start
    EXPECT_EQ(ExtractBetween("<a>", "</a>", "no markers", false), "");
    EXPECT_EQ(ExtractBetween("<a>", "</a>", "<a>\tx\n</a>", false), "\tx\n");  // only spaces go
}

TEST(Convert, LengthPrefixedCutsAt255) {
    EXPECT_EQ(LengthPrefixed("  abc "), QByteArray("\x03"
                                                   "abc"));
    EXPECT_EQ(LengthPrefixed(""), QByteArray(1, '\0'));
    // 255 bytes are kept and the length byte makes 256.
    const QByteArray cut = LengthPrefixed(QByteArray(300, 'x'));
    EXPECT_EQ(cut.size(), 256);
    EXPECT_EQ(static_cast<unsigned char>(cut[0]), 255);
}

TEST(Convert, HexDumpLayout) {
    const QByteArray init("\x00\x01\x00\x0D\xFF\xFF\xFF\xFF\x00\x00\x00\x00\x01", 13);
    const QByteArray dump = HexDump(init);
    const QList<QByteArray> lines = dump.split('\n');
    // The 13 bytes fill the one trailing line; the log adds its own line end after a dump.
    ASSERT_EQ(lines.size(), 2);
    QByteArray first(80, ' ');
    // Each byte takes three columns, so 13 bytes fill 39; the text part starts at column 59.
    first.replace(0, 39, " 00 01 00 0D FF FF FF FF 00 00 00 00 01");
    first.replace(59, 13, QByteArray(13, '.'));
    EXPECT_EQ(lines[0], first + "\r");
    EXPECT_EQ(lines[1], "");

    // A full line of 16 bytes is followed by a trailing line even when no bytes are left.
    EXPECT_EQ(HexDump(QByteArray(16, 'A')).count("\r\n"), 2);
    EXPECT_EQ(HexDump(QByteArray(17, 'A')).mid(82, 3), " 41");
    EXPECT_EQ(HexDump(QByteArray("\x00\x7F\xFF"
                                 "A",
                                 4))
                  .mid(59, 4),
              "...A");
    EXPECT_EQ(HexDump({}), QByteArray(80, ' ') + "\r\n");
}

TEST(Convert, EncodeUInt16BE) {
    EXPECT_EQ(EncodeUInt16BE(256), QByteArray("\x01\x00", 2));
    EXPECT_EQ(EncodeUInt16BE(255), QByteArray("\x00\xFF", 2));
    // 300 = 1 * 256 + 44, and 44 is 0x2C.
    EXPECT_EQ(EncodeUInt16BE(300), QByteArray("\x01\x2C", 2));
    EXPECT_FALSE(EncodeUInt16BE(-1).has_value());
    EXPECT_FALSE(EncodeUInt16BE(65536).has_value());
}
