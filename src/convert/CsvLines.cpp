// Field splitting of the comma-separated lists.
#include "convert/CsvLines.h"

namespace Convert {

// Splits a line at its commas into views of it, so the line's bytes must outlive the result. Text
// after field maxFields is dropped; "a," gives two fields, the second empty.
std::vector<QByteArrayView> SplitFields(QByteArrayView line, int maxFields) {
    std::vector<QByteArrayView> fields;
    qsizetype begin = 0;
    while (static_cast<int>(fields.size()) < maxFields) {
        const qsizetype comma = line.indexOf(',', begin);
        if (comma < 0) {
            fields.push_back(line.sliced(begin));
            break;
        }
        fields.push_back(line.sliced(begin, comma - begin));
        begin = comma + 1;
    }
    return fields;
}

}  // namespace Convert
