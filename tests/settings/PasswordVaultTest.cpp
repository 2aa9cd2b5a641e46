// The password vault: its key file, sealed round trips and what it refuses.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "TestSupport.h"
#include "settings/IniFile.h"
#include "settings/PasswordVault.h"

using Settings::PasswordVault;

namespace {

mode_t ModeOf(const QString& path) {
    struct stat st {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    return st.st_mode & 0777;
}

}  // namespace

TEST(PasswordVault, CreatesAPrivateKeyOnFirstUseAndRoundTrips) {
    QTemporaryDir dir;
    const QString keyPath = dir.filePath("config/Velmar Server/nmx-password.key");
    PasswordVault vault(keyPath);
    EXPECT_FALSE(QFile::exists(keyPath));  // reading alone makes no key
    EXPECT_FALSE(vault.Reveal(QByteArray(Settings::kProtectedMarker) + "AAAA"));

    const auto sealed = vault.Protect("pa$$ word");
    ASSERT_TRUE(sealed);
    EXPECT_TRUE(PasswordVault::IsProtected(*sealed));
    EXPECT_FALSE(sealed->contains("pa$$"));
    EXPECT_EQ(ModeOf(keyPath), 0600u);
    EXPECT_EQ(ModeOf(QFileInfo(keyPath).absolutePath()), 0700u);
    EXPECT_EQ(QFileInfo(keyPath).size(), 32);

    // A fresh nonce each time: equal passwords do not give equal stored forms.
    EXPECT_NE(*vault.Protect("pa$$ word"), *sealed);
    // Another vault object on the same key file opens it (the next start of the server).
    PasswordVault again(keyPath);
    EXPECT_EQ(again.Reveal(*sealed), QByteArray("pa$$ word"));
    EXPECT_EQ(again.Reveal("plain"), QByteArray("plain"));
    EXPECT_EQ(again.Reveal(""), QByteArray(""));
}

TEST(PasswordVault, RefusesWhatItCannotSealOrOpen) {
    QTemporaryDir dir;
    PasswordVault vault(dir.filePath("k/nmx-password.key"));
    const QByteArray longest(Settings::kMaxProtectedPasswordLength, 'p');
    const auto sealed = vault.Protect(longest);
    ASSERT_TRUE(sealed);
    EXPECT_LE(sealed->size(), Settings::kMaxIniValueLength);
    EXPECT_EQ(vault.Reveal(*sealed), longest);
    EXPECT_FALSE(vault.Protect(longest + 'p'));

    QByteArray tampered = *sealed;
    // A character in the middle: the last one before padding may carry only ignored bits.
    const qsizetype middle = tampered.size() / 2;
    tampered[middle] = tampered[middle] == 'A' ? 'B' : 'A';
    const QByteArray marker(Settings::kProtectedMarker);
    const QByteArray cases[] = {tampered, marker, marker + "not*base64", marker + "AAAA",
                                sealed->left(sealed->size() - 8)};
    for (const QByteArray& stored : cases) {
        SCOPED_TRACE(stored.toStdString());
        EXPECT_FALSE(vault.Reveal(stored));
        EXPECT_FALSE(vault.LastError().isEmpty());
    }

    // A key file of the wrong size is neither used nor replaced.
    const QString badKey = dir.filePath("bad.key");
    ASSERT_TRUE(TestSupport::WriteFile(badKey, "short"));
    PasswordVault bad(badKey);
    EXPECT_FALSE(bad.Protect("x"));
    EXPECT_EQ(TestSupport::ReadFile(badKey), "short");
}
