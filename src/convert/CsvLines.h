// Line and field splitting of the comma-separated lists the server reads.
#pragma once

#include <QByteArrayView>
#include <vector>

namespace Convert {

// Calls line(text) for each line of text; a line ends at CR LF, LF or CR. A final line break
// ends the last line and starts no empty one.
template <typename Line>
void ForEachLine(QByteArrayView text, Line line) {
    qsizetype begin = 0;
    while (begin < text.size()) {
        qsizetype end = begin;
        while (end < text.size() && text[end] != '\r' && text[end] != '\n')
            ++end;
        line(text.sliced(begin, end - begin));
        if (end + 1 < text.size() && text[end] == '\r' && text[end + 1] == '\n')
            ++end;
        begin = end + 1;
    }
}

// Calls record(text) for every line after the first (the column titles) that is not empty.
template <typename Record>
void ForEachRecord(QByteArrayView text, Record record) {
    bool header = true;
    ForEachLine(text, [&](QByteArrayView line) {
        if (header) {
            header = false;
            return;
        }
        if (!line.isEmpty())
            record(line);
    });
}

// The first maxFields fields of a line split at every comma; fewer when the line has fewer.
// Whatever follows the comma after the last field is left out. The views point into line.
std::vector<QByteArrayView> SplitFields(QByteArrayView line, int maxFields);

}  // namespace Convert
