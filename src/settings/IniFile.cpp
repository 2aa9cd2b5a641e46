// The INI reader and writer: a line-preserving document, loaded and stored whole.
#include "settings/IniFile.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <algorithm>

namespace Settings {

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

QByteArrayView TrimBlanks(QByteArrayView text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && IsBlank(text[begin]))
        ++begin;
    while (end > begin && IsBlank(text[end - 1]))
        --end;
    return text.sliced(begin, end - begin);
}

bool SameName(QByteArrayView a, QByteArrayView b) {
    return a.size() == b.size() && a.compare(b, Qt::CaseInsensitive) == 0;
}

// The name of a "[name]" header line, or nothing for any other line.
std::optional<QByteArrayView> SectionName(QByteArrayView line) {
    const QByteArrayView t = TrimBlanks(line);
    if (!t.startsWith('['))
        return std::nullopt;
    const qsizetype close = t.indexOf(']');
    if (close < 0)
        return std::nullopt;
    return TrimBlanks(t.sliced(1, close - 1));
}

bool IsComment(QByteArrayView line) {
    const QByteArrayView t = TrimBlanks(line);
    return t.startsWith(';') || t.startsWith('#');
}

// Key and value of a "key=value" line; nothing for comments and lines without "=".
std::optional<std::pair<QByteArrayView, QByteArrayView>> Entry(QByteArrayView line) {
    if (IsComment(line))
        return std::nullopt;
    const qsizetype eq = line.indexOf('=');
    if (eq < 0)
        return std::nullopt;
    return std::pair{TrimBlanks(line.first(eq)), TrimBlanks(line.sliced(eq + 1))};
}

QByteArray EntryLine(QByteArrayView key, QByteArrayView value) {
    QByteArray line;
    line.reserve(key.size() + 1 + value.size());
    line.append(key).append('=');
    for (const char c : value)
        line.append(c == '\r' || c == '\n' ? ' ' : c);
    return line;
}

}  // namespace

IniDocument IniDocument::Parse(QByteArrayView bytes) {
    IniDocument doc;
    qsizetype start = 0;
    while (start < bytes.size()) {
        qsizetype end = bytes.indexOf('\n', start);
        const qsizetype next = end < 0 ? bytes.size() : end + 1;
        if (end < 0)
            end = bytes.size();
        qsizetype textEnd = end;
        if (textEnd > start && bytes[textEnd - 1] == '\r')
            --textEnd;
        doc.lines_.push_back(bytes.sliced(start, textEnd - start).toByteArray());
        start = next;
    }
    return doc;
}

qsizetype IniDocument::FindSection(QByteArrayView section) const {
    for (size_t i = 0; i < lines_.size(); ++i) {
        const auto name = SectionName(lines_[i]);
        if (name && SameName(*name, section))
            return static_cast<qsizetype>(i);
    }
    return -1;
}

qsizetype IniDocument::SectionEnd(qsizetype header) const {
    size_t i = static_cast<size_t>(header) + 1;
    while (i < lines_.size() && !SectionName(lines_[i]))
        ++i;
    return static_cast<qsizetype>(i);
}

qsizetype IniDocument::FindKey(qsizetype header, QByteArrayView key) const {
    const qsizetype end = SectionEnd(header);
    for (qsizetype i = header + 1; i < end; ++i) {
        const auto entry = Entry(lines_[static_cast<size_t>(i)]);
        if (entry && SameName(entry->first, key))
            return i;
    }
    return -1;
}

std::optional<QByteArray> IniDocument::Value(QByteArrayView section, QByteArrayView key) const {
    const qsizetype header = FindSection(section);
    if (header < 0)
        return std::nullopt;
    const qsizetype line = FindKey(header, key);
    if (line < 0)
        return std::nullopt;
    return Entry(lines_[static_cast<size_t>(line)])->second.toByteArray();
}

void IniDocument::SetValue(QByteArrayView section, QByteArrayView key, QByteArrayView value) {
    const QByteArray entryLine = EntryLine(key, value);
    const qsizetype header = FindSection(section);
    if (header < 0) {
        // A blank line keeps a hand-edited file readable; a new file starts with its header.
        if (!lines_.empty() && !TrimBlanks(lines_.back()).isEmpty())
            lines_.emplace_back();
        lines_.emplace_back(QByteArray("[").append(section).append(']'));
        lines_.push_back(entryLine);
        return;
    }
    const qsizetype existing = FindKey(header, key);
    if (existing >= 0) {
        lines_[static_cast<size_t>(existing)] = entryLine;
        return;
    }
    // After the section's last non-blank line, so the blank line before the next header stays.
    qsizetype insertAt = SectionEnd(header);
    while (insertAt - 1 > header && TrimBlanks(lines_[static_cast<size_t>(insertAt - 1)]).isEmpty())
        --insertAt;
    lines_.insert(lines_.begin() + insertAt, entryLine);
}

QByteArray IniDocument::Serialize() const {
    QByteArray out;
    qsizetype size = 0;
    for (const QByteArray& line : lines_)
        size += line.size() + 2;
    out.reserve(size);
    for (const QByteArray& line : lines_)
        out.append(line).append("\r\n");
    return out;
}

IniLoad LoadIniDocument(const QString& path, IniDocument& doc) {
    QFile file(path);
    if (!file.exists())
        return IniLoad::Missing;
    if (!file.open(QIODevice::ReadOnly))
        return IniLoad::Unreadable;
    // Read one byte past the cap so that an oversized file (or a device that never ends) is
    // recognised without reading all of it.
    const QByteArray bytes = file.read(std::min<qint64>(file.size(), kMaxIniFileBytes) + 1);
    if (bytes.size() > kMaxIniFileBytes || file.error() != QFileDevice::NoError)
        return IniLoad::Unreadable;
    doc = IniDocument::Parse(bytes);
    return IniLoad::Loaded;
}

bool StoreIniDocument(const QString& path, const IniDocument& doc) {
    const QFileInfo info(path);
    // Renaming over a read-only file would succeed; the operator made it read-only to keep it.
    // No write bit at all counts too, for a server run by a user whom access() never refuses.
    constexpr QFile::Permissions kAnyWrite =
        QFile::WriteOwner | QFile::WriteGroup | QFile::WriteOther;
    if (info.exists() &&
        (!info.isFile() || !info.isWritable() || !(info.permissions() & kAnyWrite)))
        return false;
    QSaveFile file(path);
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QByteArray bytes = doc.Serialize();
    // write() only buffers: a full disk shows at flush(), and a file that did not take every
    // byte must never replace the old one.
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

QByteArray ReadIniValue(const QString& path, QByteArrayView section, QByteArrayView key,
                        QByteArrayView defaultText) {
    IniDocument doc;
    std::optional<QByteArray> value;
    if (LoadIniDocument(path, doc) == IniLoad::Loaded)
        value = doc.Value(section, key);
    QByteArray text = value ? *value : defaultText.toByteArray();
    if (text.size() > kMaxIniValueLength)
        text.truncate(kMaxIniValueLength);
    return text;
}

bool WriteIniValue(const QString& path, QByteArrayView section, QByteArrayView key,
                   QByteArrayView value) {
    IniDocument doc;
    // A file that exists but cannot be read is not replaced by one holding only this key.
    if (LoadIniDocument(path, doc) == IniLoad::Unreadable)
        return false;
    doc.SetValue(section, key, value);
    return StoreIniDocument(path, doc);
}

}  // namespace Settings
