// Running an outside program and waiting for its end while the server keeps handling events.
#pragma once

#include <QString>
#include <QStringList>

namespace Nmx {

// The wait wakes at least this often even when nothing else happens.
constexpr int kWaitWakeMs = 250;

struct RunResult {
    bool Started = false;
    // False when the wait was given up because the application is shutting down; the program
    // is then stopped.
    bool Ended = false;
    int ExitCode = 0;
};

// %NAME% references to environment variables replaced by their values; a reference to a
// variable that is not set stays as written.
QString ExpandEnvironmentReferences(const QString& path);

// Starts `program` directly (no shell: each argument reaches it as exactly one argument) in
// `workingDir`, with no input and its output discarded, and runs a nested event loop until it
// ends. There is no time-out. A program that cannot be started returns at once with exit
// code 0. Nested calls finish innermost first.
RunResult RunAndWait(const QString& program, const QStringList& arguments,
                     const QString& workingDir);

}  // namespace Nmx
