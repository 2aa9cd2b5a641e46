// Text and number helpers shared by every part of the server.
#include "convert/Convert.h"

#include <QLocale>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

namespace Convert {

namespace {

// Turns 8-bit text into numbers and values back into text. LeadingNumber and LooseNumber each give
// ReadDecimal a next() that decides which characters are skipped, so both follow one number
// grammar, and ToInt16 narrows a double to a field. Unreadable number text gives 0. No state is
// kept between calls.
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Reads sign, digits, point, fraction and exponent from the characters that next() yields.
// next() returns 0 at the end. Shared by both number readings.
template <typename Next>
double ReadDecimal(Next next, char first) {
    // Short numbers stay in the string's own buffer: the device lists hold millions of them.
    std::string digits;
    // The caller has already taken `first` from its source, so next() is called only once the
    // current character is dealt with.
    char c = first;
    if (c == '+' || c == '-') {
        // A plus sign is dropped because from_chars does not accept one.
        if (c == '-')
            digits.push_back('-');
        c = next();
    }
    bool any = false;
    while (IsDigit(c)) {
        digits.push_back(c);
        any = true;
        c = next();
    }
    if (c == '.') {
        digits.push_back('.');
        c = next();
        while (IsDigit(c)) {
            digits.push_back(c);
            any = true;
            c = next();
        }
    }
    // A lone sign or point, such as "-.", has no digit and ends here.
    if (!any)
        return 0.0;
    // The exponent letter is stored as "e" whichever was read, since from_chars knows no "d":
    // "1.5D3" becomes "1.5e3", which is 1500.
    if (c == 'e' || c == 'E' || c == 'd' || c == 'D') {
        const size_t mark = digits.size();
        digits.push_back('e');
        c = next();
        if (c == '+' || c == '-') {
            if (c == '-')
                digits.push_back('-');
            c = next();
        }
        bool expDigits = false;
        while (IsDigit(c)) {
            digits.push_back(c);
            expDigits = true;
            c = next();
        }
        // An exponent mark without digits is not part of the number: "12e+" is cut back to "12".
        if (!expDigits)
            digits.resize(mark);
    }
    double value = 0.0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    (void)end;
    if (error == std::errc::result_out_of_range) {
        // Too small for a double reads as 0; too large as an infinity, which no field takes.
        const bool tiny = digits.find("e-") != std::string::npos ||
                          digits.find_first_of("123456789") > digits.find('.');
        if (tiny)
            return 0.0;
        // from_chars leaves `value` untouched when out of range, so the sign comes from the text.
        // ToInt16 later refuses the infinity.
        return digits[0] == '-' ? -HUGE_VAL : HUGE_VAL;
    }
    return error == std::errc() ? value : 0.0;
}

}  // namespace

QByteArray Trim(QByteArrayView text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text[begin] == ' ')
        ++begin;
    // For a text of blanks only, `begin` has already reached `end`, so this loop does not run and
    // the result is empty.
    while (end > begin && text[end - 1] == ' ')
        --end;
    return text.sliced(begin, end - begin).toByteArray();
}

bool HasNonSpace(QByteArrayView text) {
    for (char c : text)
        if (c != ' ')
            return true;
    return false;
}

QByteArray ToUpper(QByteArrayView text) {
    return text.toByteArray().toUpper();
}

double LeadingNumber(QByteArrayView text) {
    qsizetype i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    auto next = [&]() -> char {
        ++i;
        return i < text.size() ? text[i] : '\0';
    };
    if (i >= text.size())
        return 0.0;
    return ReadDecimal(next, text[i]);
}

double LooseNumber(QByteArrayView text) {
    // Starts before the text because next() advances first. Calls made past the end keep returning
    // 0.
    qsizetype i = -1;
    // Yields the next character that is not a blank, tab or line feed.
    auto next = [&]() -> char {
        for (++i; i < text.size(); ++i) {
            const char c = text[i];
            if (c != ' ' && c != '\t' && c != '\n')
                return c;
        }
        return '\0';
    };
    char c = next();
    if (c == '&') {
        const char kind = next();
        int base = 0;
        if (kind == 'h' || kind == 'H')
            base = 16;
        if (kind == 'o' || kind == 'O')
            base = 8;
        if (base == 0)
            return 0.0;
        quint64 value = 0;
        int count = 0;
        for (c = next(); c != '\0'; c = next()) {
            int digit = -1;
            if (IsDigit(c))
                digit = c - '0';
            if (base == 16 && c >= 'a' && c <= 'f')
                digit = c - 'a' + 10;
            if (base == 16 && c >= 'A' && c <= 'F')
                digit = c - 'A' + 10;
            if (digit < 0 || digit >= base)
                break;
            // Up to this limit, multiplying by 16 and adding 15 still fits 64 bits; beyond it
            // reading stops with the value so far.
            if (value > (std::numeric_limits<quint64>::max() >> 4))
                break;
            value = value * base + digit;
            ++count;
        }
        // Hexadecimal and octal literals of up to 16 bits are 16-bit signed values, as in the
        // BASIC dialect the device lists come from (&HFFFF is -1); up to 32 bits, 32-bit signed.
        if (value <= 0xFFFF && (base == 16 ? count <= 4 : value <= 0177777))
            return static_cast<int16_t>(static_cast<uint16_t>(value));
        // Leading zeros count as digits, so "&HFFFF" is -1 above, while the five digits of
        // "&H0FFFF" arrive here and give 65535.
        if (value <= 0xFFFFFFFFull)
            return static_cast<int32_t>(static_cast<uint32_t>(value));
        return static_cast<double>(value);
    }
    return ReadDecimal(next, c);
}

double RoundHalfEven(double value) {
    // Halves go to the even neighbour only under the default floating-point rounding mode.
    return std::nearbyint(value);
}

std::optional<int16_t> ToInt16(double value) {
    if (!std::isfinite(value))
        return std::nullopt;
    // Rounding comes before the range check: -32768.5 becomes -32768 and fits, 32767.5 becomes
    // 32768 and is refused.
    const double rounded = RoundHalfEven(value);
    if (rounded < -32768.0 || rounded > 32767.0)
        return std::nullopt;
    return static_cast<int16_t>(rounded);
}

int16_t ToInt16OrZero(double value) {
    return ToInt16(value).value_or(0);
}

QByteArray Decimal(qint64 value) {
    return QByteArray::number(value);
}

QByteArray Hex16(int16_t value) {
    // The unsigned cast keeps a negative value at four digits instead of the width of a wider
    // integer.
    return QByteArray::number(static_cast<uint16_t>(value), 16).toUpper();
}

QByteArray ShortestDecimal(double value) {
    // Whole numbers go through an integer because the 'g' format would write 1000000 as 1e+06. The
    // limit keeps the cast in range.
    if (std::isfinite(value) && value == std::floor(value) && std::fabs(value) < 1e15)
        return QByteArray::number(static_cast<qint64>(value));
    return QByteArray::number(value, 'g', QLocale::FloatingPointShortest);
}

QByteArray SingleText(double value) {
    char buffer[64];
    // Narrowing to float first drops the digits that single precision cannot hold.
    std::snprintf(buffer, sizeof buffer, "%.7g", static_cast<double>(static_cast<float>(value)));
    return QByteArray(buffer);
}

QByteArray ExtractBetween(QByteArrayView startMarker, QByteArrayView endMarker, QByteArrayView text,
                          bool includeMarkers) {
    const qsizetype start = text.indexOf(startMarker);
    if (start < 0)
        return {};
    const qsizetype after = start + startMarker.size();
    const qsizetype end = text.indexOf(endMarker, after);
    // Covers a missing end marker (-1) and an empty inner text. The search began after the start
    // marker, so an earlier end marker is ignored.
    if (end <= after)
        return {};
    const QByteArrayView inner = text.sliced(after, end - after);
    if (!includeMarkers)
        return Trim(inner);
    QByteArray whole;
    whole.reserve(startMarker.size() + inner.size() + endMarker.size());
    whole.append(startMarker).append(inner).append(endMarker);
    return Trim(whole);
}

QByteArray LengthPrefixed(QByteArrayView text) {
    QByteArray trimmed = Trim(text);
    // The length must fit the single byte in front; blanks are trimmed first so that they do not
    // use up the limit.
    if (trimmed.size() > 255)
        trimmed.truncate(255);
    QByteArray out;
    out.reserve(trimmed.size() + 1);
    out.append(static_cast<char>(trimmed.size()));
    out.append(trimmed);
    return out;
}

QByteArray HexDump(QByteArrayView bytes) {
    static const char kHex[] = "0123456789ABCDEF";
    constexpr int kLine = 80;
    constexpr int kTextColumn = 59;  // column 60, counted from 1
    QByteArray out;
    // Matches the number of flushes exactly: 16 bytes give one full line and one blank line, 2 in
    // all.
    out.reserve((bytes.size() / 16 + 1) * (kLine + 2));
    QByteArray line(kLine, ' ');
    int count = 0;
    auto flushLine = [&]() {
        out.append(line).append("\r\n");
        line.fill(' ');
        count = 0;
    };
    for (char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        // Each byte takes three columns, so the sixteenth ends at index 47, clear of the text that
        // starts at index 59.
        line[count * 3 + 1] = kHex[b >> 4];
        line[count * 3 + 2] = kHex[b & 0xF];
        line[kTextColumn + count] = (b >= 32 && b <= 126) ? static_cast<char>(b) : '.';
        if (++count == 16)
            flushLine();
    }
    flushLine();
    return out;
}

std::optional<QByteArray> EncodeUInt16BE(int value) {
    if (value < 0 || value > 0xFFFF)
        return std::nullopt;
    QByteArray out(2, '\0');
    // High byte first: 258 gives the bytes 1 and 2.
    out[0] = static_cast<char>(value >> 8);
    out[1] = static_cast<char>(value & 0xFF);
    return out;
}

}  // namespace Convert
