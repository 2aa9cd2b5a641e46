// The command line of velmar-server: what to do and with which folders.
#pragma once

#include <QString>
#include <QStringList>

#include "server/VelmarServer.h"

namespace Server {

inline constexpr char kDefaultLogFolderName[] = "Velmar Server Logs";

struct CommandLine {
    enum class Action { Run, Version, Help, Error };
    Action Todo = Action::Run;
    ServerOptions Options;  // folders as given; empty when not given
    QString Error;          // Action::Error: the one line to print
};

// Reads the arguments after the program name. Options: --program-dir DIR, --log-dir DIR (also
// as --name=DIR), --headless, --version, --help. Anything else is an error.
CommandLine ParseCommandLine(const QStringList& arguments);

// Usage text for --help.
QString HelpText();

// Fills the folders that were not given (the program folder: `executableDir`; the log folder:
// "Velmar Server Logs" inside the program folder), makes both absolute, checks that the program
// folder exists and creates a missing log folder (one level). Returns an error line or empty.
QString ResolveFolders(ServerOptions& options, const QString& executableDir);

}  // namespace Server
