// Protection of the stored NMX passwords: a secret box under a key that belongs to the user.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <optional>

namespace Settings {

// A protected value is the marker followed by base64 of nonce + sealed password. A value
// without the marker is a plain-text password from an older file and is taken as it is.
inline constexpr char kProtectedMarker[] = "$vsbox1$";
// The sealed form of this many characters still fits the 254 characters an INI value may hold.
constexpr qsizetype kMaxProtectedPasswordLength = 143;

class PasswordVault {
  public:
    // `keyPath` is the key file; it is created (mode 0600, its folder 0700) on the first
    // Protect when missing.
    explicit PasswordVault(QString keyPath);
    // The key in the user's configuration folder ($XDG_CONFIG_HOME or ~/.config).
    static QString DefaultKeyPath();

    static bool IsProtected(QByteArrayView stored);

    // The marked form of the password; nothing when there is no usable key or the password is
    // longer than kMaxProtectedPasswordLength. Never the password itself.
    std::optional<QByteArray> Protect(QByteArrayView password);
    // The password of a stored value: an unmarked value as it is, a marked one unsealed;
    // nothing when a marked value cannot be opened (no key, another key, damaged text).
    std::optional<QByteArray> Reveal(QByteArrayView stored);

    // Why the last Protect or Reveal gave nothing.
    const QString& LastError() const { return lastError_; }
    const QString& KeyPath() const { return keyPath_; }

  private:
    // The key bytes, reading the file once; created first when `create` and missing.
    std::optional<QByteArray> Key(bool create);

    QString keyPath_;
    QByteArray key_;
    QString lastError_;
};

}  // namespace Settings
