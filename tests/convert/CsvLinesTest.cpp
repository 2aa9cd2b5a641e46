// Line and field splitting of the comma-separated lists.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QList>

#include "convert/CsvLines.h"

namespace {

// Each view is copied into an owned array, so the result does not depend on the callback's views
// staying valid.
QList<QByteArray> Lines(QByteArrayView text) {
    QList<QByteArray> lines;
    Convert::ForEachLine(text, [&](QByteArrayView line) { lines.append(line.toByteArray()); });
    return lines;
}

QList<QByteArray> Fields(QByteArrayView line, int maxFields) {
    QList<QByteArray> fields;
    for (QByteArrayView field : Convert::SplitFields(line, maxFields))
        fields.append(field.toByteArray());
    return fields;
}

}  // namespace

// CR LF counts as one break, while a lone CR or LF is a break of its own. In "a\r\r\nb" the first
// CR ends "a", the following pair ends an empty line, and "b" remains.
TEST(CsvLines, EveryLineBreakEndsALineAndAFinalOneStartsNone) {
    const struct {
        const char* text;
        QList<QByteArray> lines;
    } cases[] = {{"", {}},
                 {"a", {"a"}},
                 {"a\r\nb\r\n", {"a", "b"}},
                 {"a\nb", {"a", "b"}},
                 {"a\rb\r", {"a", "b"}},
                 {"a\n\r\nb", {"a", "", "b"}},
                 {"a\n\nb", {"a", "", "b"}},
                 {"a\r\r\nb", {"a", "", "b"}},
                 {"\r\n", {""}},
                 {"a\r", {"a"}}};
    for (const auto& c : cases)
        EXPECT_EQ(Lines(c.text), c.lines) << c.text;
}

// The first line is dropped whatever it holds, even when empty: "\r\na" still gives the record
// "a".
TEST(CsvLines, RecordsFollowTheTitleLineAndSkipEmptyLines) {
    const struct {
        const char* text;
        QList<QByteArray> records;
    } cases[] = {{"", {}},
                 {"Title", {}},
                 {"Title\r\na\r\n\r\nb", {"a", "b"}},
                 {"\r\na", {"a"}},
                 {"Title\n\n\n", {}}};
    for (const auto& c : cases) {
        QList<QByteArray> records;
        Convert::ForEachRecord(c.text,
                               [&](QByteArrayView line) { records.append(line.toByteArray()); });
        EXPECT_EQ(records, c.records) << c.text;
    }
}

// Fields beyond the limit are discarded, not joined to the last one: "a,b,c,d" with 2 gives "a"
// and "b". An empty line is one empty field, a limit of 0 gives none, and blanks are kept.
TEST(CsvLines, SplitsAtEveryCommaUpToTheFieldCount) {
    EXPECT_EQ(Fields("a,b,c", 5), (QList<QByteArray>{"a", "b", "c"}));
    EXPECT_EQ(Fields("a,b,c,d", 2), (QList<QByteArray>{"a", "b"}));
    EXPECT_EQ(Fields(",,", 5), (QList<QByteArray>{"", "", ""}));
    EXPECT_EQ(Fields("a,", 5), (QList<QByteArray>{"a", ""}));
    EXPECT_EQ(Fields("", 3), (QList<QByteArray>{""}));
    EXPECT_EQ(Fields(" a , b ", 3), (QList<QByteArray>{" a ", " b "}));
    EXPECT_TRUE(Fields("a,b", 0).isEmpty());
}
