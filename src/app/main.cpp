// velmar-server: reads the command line, builds the server and runs its event loop.
#include <signal.h>

#include <QApplication>
#include <QCoreApplication>
#include <QFileInfo>
#include <cstdio>
#include <memory>

#include "app/MDIMain.h"
#include "app/MessageBoxPrompter.h"
#include "base/Clock.h"
#include "server/CommandLine.h"
#include "server/HeadlessPrompter.h"
#include "server/SignalBridge.h"
#include "server/VelmarServer.h"
#include "server/Version.h"

namespace {

constexpr int kExitUsage = 2;
constexpr int kExitAlreadyRunning = 1;

void PrintLine(std::FILE* out, const QString& text) {
    const QByteArray bytes = text.toLocal8Bit();
    std::fprintf(out, "%s\n", bytes.constData());
}

QStringList Arguments(int argc, char** argv) {
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args.append(QString::fromLocal8Bit(argv[i]));
    return args;
}

int RunHeadless(int argc, char** argv, Server::ServerOptions options) {
    QCoreApplication app(argc, argv);
    const QString error = Server::ResolveFolders(options, QCoreApplication::applicationDirPath());
    if (!error.isEmpty()) {
        PrintLine(stderr, error);
        return kExitUsage;
    }
    Base::SystemClock clock;
    Server::HeadlessPrompter prompter;
    Server::VelmarServer server(options, clock, prompter);

    // A signal closes the server as the second Yes would. It may come while start-up is still
    // running (the NMX console program keeps events going): then the loop is never entered.
    Server::SignalBridge signalBridge({SIGINT, SIGTERM});
    if (!signalBridge.IsValid())
        PrintLine(stderr, QStringLiteral("velmar-server: SIGINT and SIGTERM cannot be handled"));
    QObject::connect(&signalBridge, &Server::SignalBridge::SignalReceived, &app, [&server] {
        server.CloseDown();
        QCoreApplication::quit();
    });

    if (!server.StartServer())
        return kExitAlreadyRunning;
    if (server.IsClosed())
        return 0;
    return app.exec();
}

int RunDesktop(int argc, char** argv, Server::ServerOptions options) {
    QApplication app(argc, argv);
    const QString error = Server::ResolveFolders(options, QCoreApplication::applicationDirPath());
    if (!error.isEmpty()) {
        PrintLine(stderr, error);
        return kExitUsage;
    }
    Base::SystemClock clock;
    App::MessageBoxPrompter prompter;
    Server::VelmarServer server(options, clock, prompter);
    App::MDIMain window(server, prompter);
    prompter.SetParent(&window);
    // On the desktop a signal is one more close request: the window asks its two questions.
    Server::SignalBridge signalBridge({SIGINT, SIGTERM});
    QObject::connect(&signalBridge, &Server::SignalBridge::SignalReceived, &window,
                     [&window] { window.close(); });
    window.show();
    if (!server.StartServer())
        return kExitAlreadyRunning;
    if (server.IsClosed())
        return 0;
    return app.exec();
}

}  // namespace

// With TZ unset, the C library reads the zone file again for every local-time conversion, and
// the server converts the time on every client request. Naming the system's own zone file
// keeps the same local time and lets the library read it once.
static void PinLocalTimeZone() {
    if (qEnvironmentVariableIsEmpty("TZ") && QFileInfo::exists(QStringLiteral("/etc/localtime")))
        qputenv("TZ", ":/etc/localtime");
}

int main(int argc, char** argv) {
    PinLocalTimeZone();
    // Read before any application object exists: --version and --help need no display.
    const Server::CommandLine commandLine = Server::ParseCommandLine(Arguments(argc, argv));
    switch (commandLine.Todo) {
        case Server::CommandLine::Action::Error:
            PrintLine(stderr, commandLine.Error);
            return kExitUsage;
        case Server::CommandLine::Action::Help:
            std::fputs(Server::HelpText().toLocal8Bit().constData(), stdout);
            return 0;
        case Server::CommandLine::Action::Version:
            PrintLine(stdout, Server::ProgramNameAndVersion());
            return 0;
        case Server::CommandLine::Action::Run:
            break;
    }
    if (commandLine.Options.Headless)
        return RunHeadless(argc, argv, commandLine.Options);
    return RunDesktop(argc, argv, commandLine.Options);
}
