// Parsing and checking velmar-server's command line.
#include "server/CommandLine.h"

#include <QDir>
#include <QFileInfo>

namespace Server {

namespace {

// The value of a folder option at args[i]: "--name=DIR" or "--name DIR" (consuming DIR).
bool TakeFolder(const QStringList& args, qsizetype& i, const QString& name, QString& folder,
                QString& error) {
    // The reference stays valid after i moves on, because the list itself is not changed.
    const QString& arg = args[i];
    const QString prefix = name + QLatin1Char('=');
    if (arg.startsWith(prefix)) {
        // Only the first equals sign separates name and value: "--log-dir=/a=b" yields "/a=b".
        folder = arg.mid(prefix.size());
    } else if (i + 1 < args.size()) {
        // Moving the caller's index makes its loop skip the value, which would otherwise be parsed
        // as an option of its own.
        folder = args[++i];
    } else {
        error = QStringLiteral("velmar-server: %1 needs a folder").arg(name);
        return false;
    }
    // Catches "--log-dir=" and an empty next argument. ResolveFolders reads an empty folder as not
    // given, so letting one through would silently select the default.
    if (folder.isEmpty()) {
        error = QStringLiteral("velmar-server: %1 needs a folder").arg(name);
        return false;
    }
    return true;
}

}  // namespace

CommandLine ParseCommandLine(const QStringList& args) {
    CommandLine result;
    bool version = false;
    bool help = false;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& arg = args[i];
        // Requires the whole name or the name plus '=', so "--log-dirs" ends up as an unknown
        // option instead of matching "--log-dir".
        const auto is = [&](const char* name) {
            return arg == QLatin1String(name) || arg.startsWith(QLatin1String(name) + '=');
        };
        bool ok = true;
        if (arg == QLatin1String("--headless")) {
            result.Options.Headless = true;
        } else if (arg == QLatin1String("--version")) {
            version = true;
        } else if (arg == QLatin1String("--help") || arg == QLatin1String("-h")) {
            help = true;
        } else if (is("--program-dir")) {
            ok = TakeFolder(args, i, QStringLiteral("--program-dir"), result.Options.ProgramDir,
                            result.Error);
        } else if (is("--log-dir")) {
            ok = TakeFolder(args, i, QStringLiteral("--log-dir"), result.Options.LogDir,
                            result.Error);
        } else {
            result.Error =
                QStringLiteral("velmar-server: unknown option \"%1\" (see --help)").arg(arg);
            ok = false;
        }
        if (!ok) {
            result.Todo = CommandLine::Action::Error;
            return result;
        }
    }
    // Decided after the loop so that the order of the arguments doesn't matter: help wins over
    // version either way round.
    if (help)
        result.Todo = CommandLine::Action::Help;
    else if (version)
        result.Todo = CommandLine::Action::Version;
    return result;
}

QString HelpText() {
    return QStringLiteral(
        "Usage: velmar-server [options]\n"
        "  --program-dir DIR  folder of the settings file, the NMX files and the Conductor\n"
        "                     folders (default: the folder of this program)\n"
        "  --log-dir DIR      folder of the error and client logs (default: \"Velmar Server "
        "Logs\"\n"
        "                     inside the program folder; created when missing)\n"
        "  --headless         no windows and no questions; SIGINT or SIGTERM closes the server\n"
        "  --version          print the version and exit\n"
        "  --help             print this text and exit\n");
}

// The program folder is settled first because the default log folder is built from it. The options
// are updated in place and may be partly changed when an error is returned.
QString ResolveFolders(ServerOptions& options, const QString& executableDir) {
    if (options.ProgramDir.isEmpty())
        options.ProgramDir = executableDir;
    const QFileInfo program(options.ProgramDir);
    if (!program.isDir())
        return QStringLiteral("velmar-server: the program folder \"%1\" does not exist")
            .arg(options.ProgramDir);
    // Absolute from here on, so a later change of the working directory cannot redirect it.
    options.ProgramDir = program.absoluteFilePath();

    if (options.LogDir.isEmpty())
        options.LogDir = QDir(options.ProgramDir).filePath(kDefaultLogFolderName);
    // Cleaning drops a trailing slash: "/var/logs/" would have an empty file name, while
    // "/var/logs" splits into parent "/var" and name "logs" for the mkdir below.
    const QFileInfo log(QDir::cleanPath(options.LogDir));
    options.LogDir = log.absoluteFilePath();
    if (log.isDir())
        return {};
    // Something other than a folder, such as a plain file, already has this name.
    if (log.exists())
        return QStringLiteral("velmar-server: the log folder \"%1\" is not a folder")
            .arg(options.LogDir);
    // One level only, as the log writers do: a missing parent is a mistake in the option.
    const QDir parent(log.absolutePath());
    if (!parent.exists() || !parent.mkdir(log.fileName()))
        return QStringLiteral("velmar-server: the log folder \"%1\" cannot be created")
            .arg(options.LogDir);
    return {};
}

}  // namespace Server
