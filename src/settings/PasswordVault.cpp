// The NMX password vault: libsodium secret boxes and a per-user key file.
#include "settings/PasswordVault.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <cerrno>
#include <cstring>

namespace Settings {

namespace {

// Seals passwords for storage and opens them again with one 32-byte key kept in a file. Protect
// and Reveal both get the key through Key, which reads the file on first need and afterwards
// answers from key_; only Protect lets it create a missing file. Sealed bytes are laid out as
// nonce, authentication tag, ciphertext, and the two methods must agree on that order. A failure
// gives an empty optional and leaves the reason in lastError_, which a later success does not
// clear, so the text counts only directly after a failure.
constexpr qsizetype kKeyBytes = crypto_secretbox_KEYBYTES;
constexpr qsizetype kNonceBytes = crypto_secretbox_NONCEBYTES;
constexpr qsizetype kMacBytes = crypto_secretbox_MACBYTES;

// Reads errno as it stands, so call it before any other system call can overwrite the value.
QString ErrnoText() {
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Reads exactly kKeyBytes from a regular file, refusing links and files of any other size.
std::optional<QByteArray> ReadKeyFile(const QString& path, QString& error) {
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        error = QStringLiteral("cannot open the password key %1: %2").arg(path, ErrnoText());
        return std::nullopt;
    }
    struct stat st {};
    QByteArray key(kKeyBytes, Qt::Uninitialized);
    // The checks run on the open descriptor, not on the path, so they describe the very file that
    // is read next. A file of 31 or 33 bytes is refused before any byte is read.
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == kKeyBytes;
    if (ok)
        ok = ::read(fd, key.data(), static_cast<size_t>(kKeyBytes)) == kKeyBytes;
    ::close(fd);
    if (!ok) {
        // A short read may already have put part of the key into the buffer, so it is wiped before
        // being freed.
        sodium_memzero(key.data(), static_cast<size_t>(key.size()));
        error =
            QStringLiteral("the password key %1 is not a %2-byte file").arg(path).arg(kKeyBytes);
        return std::nullopt;
    }
    return key;
}

enum class Created { Yes, AlreadyThere, Failed };

// Creates the key file with a fresh random key, readable by this user only.
Created CreateKeyFile(const QString& path, QString& error) {
    const QFileInfo info(path);
    const QString folder = info.absolutePath();
    if (!QDir(folder).exists()) {
        if (!QDir().mkpath(folder)) {
            error = QStringLiteral("cannot create the folder %1").arg(folder);
            return Created::Failed;
        }
        ::chmod(QFile::encodeName(folder).constData(), 0700);
    }
    const QByteArray native = QFile::encodeName(path);
    // O_EXCL makes the creation atomic: of two processes arriving together one gets the
    // descriptor, and the other gets EEXIST and goes on to read the winner's key.
    const int fd =
        ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        // Another server of this user may have made it a moment ago; that key is as good.
        if (errno == EEXIST)
            return Created::AlreadyThere;
        error = QStringLiteral("cannot create the password key %1: %2").arg(path, ErrnoText());
        return Created::Failed;
    }
    unsigned char key[kKeyBytes];
    crypto_secretbox_keygen(key);
    // A partial write counts as a failure. The file is then removed, because a short one left
    // behind would make later creations stop at EEXIST while ReadKeyFile refuses its size.
    const bool ok = ::write(fd, key, sizeof key) == kKeyBytes && ::fsync(fd) == 0;
    sodium_memzero(key, sizeof key);
    ::close(fd);
    if (!ok) {
        ::unlink(native.constData());
        error = QStringLiteral("cannot write the password key %1").arg(path);
    }
    return ok ? Created::Yes : Created::Failed;
}

}  // namespace

PasswordVault::PasswordVault(QString keyPath) : keyPath_(std::move(keyPath)) {
    // sodium_init returns 1 when the library is already set up, so building a second vault is no
    // error.
    if (sodium_init() < 0)
        lastError_ = QStringLiteral("libsodium could not be initialised");
}

QString PasswordVault::DefaultKeyPath() {
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
        .filePath(QStringLiteral("Velmar Server/nmx-password.key"));
}

bool PasswordVault::IsProtected(QByteArrayView stored) {
    return stored.startsWith(QByteArrayView(kProtectedMarker));
}

std::optional<QByteArray> PasswordVault::Key(bool create) {
    if (!key_.isEmpty())
        return key_;
    // exists() follows links and is false for a dangling one, hence the separate link test:
    // creation is skipped and ReadKeyFile reports the link as an error.
    if (create && !QFileInfo::exists(keyPath_) && !QFileInfo(keyPath_).isSymLink()) {
        if (CreateKeyFile(keyPath_, lastError_) == Created::Failed)
            return std::nullopt;
    }
    // A key just created is also read back from disk, so one path serves the new, the existing and
    // the concurrently made file. A failed read is not cached, and the next call tries again.
    auto key = ReadKeyFile(keyPath_, lastError_);
    if (key)
        key_ = *key;
    return key;
}

std::optional<QByteArray> PasswordVault::Protect(QByteArrayView password) {
    // The limit follows from the stored length: 143 bytes + 24 nonce + 16 tag = 183, which is 244
    // in base64 and 252 with the 8-character marker. At 144 bytes base64 takes 248, making 256,
    // over the 254 allowed.
    if (password.size() > kMaxProtectedPasswordLength) {
        lastError_ = QStringLiteral("the password is longer than %1 characters")
                         .arg(kMaxProtectedPasswordLength);
        return std::nullopt;
    }
    const auto key = Key(true);
    if (!key)
        return std::nullopt;
    QByteArray box(kNonceBytes + kMacBytes + password.size(), Qt::Uninitialized);
    auto* nonce = reinterpret_cast<unsigned char*>(box.data());
    // A nonce must not repeat under the same key, so a fresh one is drawn per call; the same
    // password therefore gives different text at each save.
    randombytes_buf(nonce, kNonceBytes);
    crypto_secretbox_easy(nonce + kNonceBytes,
                          reinterpret_cast<const unsigned char*>(password.data()),
                          static_cast<unsigned long long>(password.size()), nonce,
                          reinterpret_cast<const unsigned char*>(key->constData()));
    return QByteArray(kProtectedMarker).append(box.toBase64());
}

std::optional<QByteArray> PasswordVault::Reveal(QByteArrayView stored) {
    if (!IsProtected(stored))
        return stored.toByteArray();
    // sizeof counts the marker's closing null, so 9 - 1 = 8 characters are skipped.
    const auto decoded = QByteArray::fromBase64Encoding(
        stored.sliced(qsizetype(sizeof kProtectedMarker) - 1).toByteArray(),
        QByteArray::AbortOnBase64DecodingErrors);
    // At least 40 bytes are needed, which is what an empty password seals to. This keeps the sizes
    // computed below from going negative.
    if (!decoded || decoded.decoded.size() < kNonceBytes + kMacBytes) {
        lastError_ = QStringLiteral("the protected password is damaged");
        return std::nullopt;
    }
    // No key is created here: a new random key could not open a value sealed earlier.
    const auto key = Key(false);
    if (!key)
        return std::nullopt;
    const auto* nonce = reinterpret_cast<const unsigned char*>(decoded.decoded.constData());
    const qsizetype sealed = decoded.decoded.size() - kNonceBytes;
    QByteArray password(sealed - kMacBytes, Qt::Uninitialized);
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(password.data()),
                                   nonce + kNonceBytes, static_cast<unsigned long long>(sealed),
                                   nonce,
                                   reinterpret_cast<const unsigned char*>(key->constData())) != 0) {
        lastError_ =
            QStringLiteral("the protected password does not open with the key %1").arg(keyPath_);
        return std::nullopt;
    }
    return password;
}

}  // namespace Settings
