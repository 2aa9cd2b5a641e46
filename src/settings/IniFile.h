// Reading and writing single values of the Windows-style INI settings file.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <optional>
#include <vector>

namespace Settings {

// The longest value handed back by a read; longer stored values are cut.
constexpr qsizetype kMaxIniValueLength = 254;
// The settings file holds 136 short keys, a few kilobytes. A file far beyond that is not ours:
// it is neither read nor rewritten, so its content is never lost to a save.
constexpr qint64 kMaxIniFileBytes = 1 << 20;

// An INI file held in memory line by line, so that a change replaces one line in place and
// keeps every other line (comments, unknown keys, other sections) as it was. Section and key
// names match without regard to case; the first of duplicate sections or keys is the one used.
class IniDocument {
  public:
    IniDocument() = default;
    // Splits the bytes at LF; a CR before the LF belongs to the line end.
    static IniDocument Parse(QByteArrayView bytes);

    // The value with blanks and tabs around it removed, or nothing when the section or key is
    // missing. Not cut: the cap applies to ReadIniValue.
    std::optional<QByteArray> Value(QByteArrayView section, QByteArrayView key) const;
    // Sets the key, adding the section (at the end) or the key (after the section's last
    // entry) when missing. CR and LF in the value become blanks.
    void SetValue(QByteArrayView section, QByteArrayView key, QByteArrayView value);

    // Every line, each ended by CR LF.
    QByteArray Serialize() const;

  private:
    // Index of the header line of the first matching section, or -1.
    qsizetype FindSection(QByteArrayView section) const;
    // One past the section's last line (the next header or the end).
    qsizetype SectionEnd(qsizetype header) const;
    // Index of the first line of the section holding the key, or -1.
    qsizetype FindKey(qsizetype header, QByteArrayView key) const;

    std::vector<QByteArray> lines_;  // without their line ends
};

enum class IniLoad { Missing, Loaded, Unreadable };

// Reads the file at `path` into `doc`. Missing: no such file (doc left empty). Unreadable: the
// file exists but cannot be opened or is larger than kMaxIniFileBytes.
IniLoad LoadIniDocument(const QString& path, IniDocument& doc);

// Replaces the file with the document in one step: the new content goes to a temporary file
// beside it that is then renamed over the old one, so a failure never leaves half a file.
// A read-only existing file is left alone and the write fails.
bool StoreIniDocument(const QString& path, const IniDocument& doc);

// The value of the key, cut to kMaxIniValueLength characters; `defaultText` when the file, the
// section or the key is missing (or the file cannot be read).
QByteArray ReadIniValue(const QString& path, QByteArrayView section, QByteArrayView key,
                        QByteArrayView defaultText);

// Sets one key in the file, creating the file, section or key as needed. Returns whether the
// file was written; the settings code ignores a failure.
bool WriteIniValue(const QString& path, QByteArrayView section, QByteArrayView key,
                   QByteArrayView value);

}  // namespace Settings
