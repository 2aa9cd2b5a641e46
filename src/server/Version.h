// The program's version and the texts built from it.
#pragma once

#include <QString>

namespace Server {

constexpr int kVersionMajor = 1;
constexpr int kVersionMinor = 0;
constexpr int kVersionRevision = 19;

// "V1.0.19"
inline QString VersionText() {
    return QStringLiteral("V%1.%2.%3").arg(kVersionMajor).arg(kVersionMinor).arg(kVersionRevision);
}
// "Velmar Server V1.0.19", as --version prints it.
inline QString ProgramNameAndVersion() {
    return QStringLiteral("Velmar Server ") + VersionText();
}
// The main window's title; two blanks after "Inc.".
inline QString WindowTitle() {
    return QStringLiteral("Tallowmere Inc.  Velmar Server ") + VersionText();
}

}  // namespace Server
