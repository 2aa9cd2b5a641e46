// Helpers shared by the fuzz targets: checks that end the run, pieces of an input, scratch files.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace Fuzz {

// A broken property is a finding like a crash: abort, so that libFuzzer saves the input and the
// replay test fails on it.
inline void Require(bool holds, const char* what) {
    if (!holds) {
        std::fprintf(stderr, "fuzz property broken: %s\n", what);
        std::abort();
    }
}

inline QByteArrayView View(const uint8_t* data, size_t size) {
    return QByteArrayView(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
}

// Splits an input into pieces at each occurrence of `separator`, so that one input can stand for
// a sequence (of requests, of files). The separator is chosen to be rare in the format itself.
inline std::vector<QByteArrayView> SplitAt(QByteArrayView input, QByteArrayView separator,
                                           size_t maxPieces) {
    std::vector<QByteArrayView> pieces;
    qsizetype start = 0;
    while (pieces.size() + 1 < maxPieces) {
        const qsizetype at = input.indexOf(separator, start);
        if (at < 0)
            break;
        pieces.push_back(input.sliced(start, at - start));
        start = at + separator.size();
    }
    pieces.push_back(input.sliced(start));
    return pieces;
}

// The file readers read into a buffer as large as their size cap whatever the file holds, which
// under the sanitizers costs many milliseconds per call; they are exercised on one input in 128
// (chosen by size, so a replay takes the same path as the run that found an input).
inline bool UseFileReader(size_t size) {
    return size % 128 == 0;
}

// One scratch folder for the whole run: readers that only take a path are handed a file in it.
inline const QTemporaryDir& ScratchDir() {
    static const QTemporaryDir dir;
    Require(dir.isValid(), "a scratch folder can be made");
    return dir;
}

inline QString ScratchPath(const QString& name) {
    return ScratchDir().filePath(name);
}

inline void WriteScratch(const QString& path, QByteArrayView bytes) {
    QFile file(path);
    Require(file.open(QIODevice::WriteOnly | QIODevice::Truncate), "a scratch file can be written");
    Require(file.write(bytes.data(), bytes.size()) == bytes.size(),
            "a scratch file is written whole");
}

}  // namespace Fuzz
