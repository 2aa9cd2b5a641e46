// Text and number helpers shared by every part of the server. Texts are 8-bit bytes, one byte
// per character, so they are QByteArray throughout.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <cstdint>
#include <optional>

namespace Convert {

// Removes leading and trailing space characters (32 only; tabs and line breaks stay).
QByteArray Trim(QByteArrayView text);
// True when the text holds a character other than a space.
bool HasNonSpace(QByteArrayView text);
QByteArray ToUpper(QByteArrayView text);

// The leading decimal number of a text: leading blanks and tabs skipped, optional sign, digits,
// decimal point, exponent. Reading stops at the first character that cannot continue the
// number; a text that does not start with a number gives 0.
double LeadingNumber(QByteArrayView text);

// The number reading of the device lists: like LeadingNumber, but blanks, tabs and line feeds
// are skipped wherever they appear, and a leading "&H" or "&O" reads hexadecimal or octal.
double LooseNumber(QByteArrayView text);

// Nearest integer, halves to the even neighbour (6.5 -> 6, 7.5 -> 8).
double RoundHalfEven(double value);

// The rounded value when it fits a 16-bit signed field, nothing otherwise.
std::optional<int16_t> ToInt16(double value);
// Same, with 0 for a value that does not fit.
int16_t ToInt16OrZero(double value);

QByteArray Decimal(qint64 value);
// Upper-case hexadecimal without prefix or leading zeros; negative values as their 16-bit
// two's complement (-1 -> FFFF).
QByteArray Hex16(int16_t value);
// The shortest decimal text that reads back as the same value; whole numbers have no point.
QByteArray ShortestDecimal(double value);
// A single-precision number as text: up to 7 significant digits, no trailing zeros.
QByteArray SingleText(double value);

// The text between the first start marker and the next end marker after it, spaces trimmed;
// with includeMarkers the markers are kept around it. Empty when either marker is missing or
// the inner text is empty.
QByteArray ExtractBetween(QByteArrayView startMarker, QByteArrayView endMarker, QByteArrayView text,
                          bool includeMarkers);

// One length byte followed by the trimmed text, cut to 255 characters.
QByteArray LengthPrefixed(QByteArrayView text);

// 16 bytes per line, each line 80 characters plus CR LF: hex values from column 1, printable
// characters from column 60; one more line follows with whatever is left (blank when the byte
// count is a multiple of 16).
QByteArray HexDump(QByteArrayView bytes);

// Big-endian two bytes; nothing for a negative value or one above 65535.
std::optional<QByteArray> EncodeUInt16BE(int value);

}  // namespace Convert
