// velmar-demo-screenshot: runs the server with its main window on a demo folder (offscreen
// platform), opens the Services and Connection Status windows, switches an NMX service and a
// Conductor channel through velmar-client, and saves a picture of the window once both show it.
#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QProcess>
#include <QTimer>
#include <cstdio>
#include <memory>
#include <vector>

#include "DemoFolder.h"
#include "app/MDIMain.h"
#include "app/MessageBoxPrompter.h"
#include "app/ServicesWindow.h"
#include "base/Clock.h"
#include "convert/Convert.h"
#include "server/HeadlessPrompter.h"
#include "server/VelmarServer.h"

namespace {

// Runs the server and its window in this process and lets a timer drive the rest. Each check reads
// the service table: once the Conductor channels are known it sends the two switches, and once
// both show, or the deadline has passed, it schedules the picture. That last step saves the image,
// closes the server and leaves the event loop. The callbacks share main's local variables by
// reference, which works because those outlive app.exec. After the loop, main reaps the client
// processes and turns the outcome into an exit code.
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kWindowWidth = 1600;
constexpr int kWindowHeight = 900;
// The Conductor shows a new input at its first re-read, about 20 s after the switch.
constexpr int kDeadlineMs = 90000;
constexpr int kCheckMs = 250;
constexpr int kSettleMs = 1500;
constexpr int kToolMs = 10000;
constexpr int kMargin = 12;

// Hands the code back so that main can report and leave in a single return statement.
int Fail(int code, const QString& text) {
    std::fprintf(stderr, "velmar-demo-screenshot: %s\n", qPrintable(text));
    return code;
}

// A GUID that is not in the table gives a negative row and counts as not shown, so callers may ask
// before the service has been loaded.
bool Shows(Services::ServiceTable& table, const QByteArray& guid, const QByteArray& onAir) {
    const int row = table.FindService(guid);
    return row >= 0 && table.Row(row).OnAirLabel == onAir;
}

// Every Conductor channel's input has been read.
bool ChannelsKnown(Services::ServiceTable& table) {
    int channels = 0;
    for (int row = 0; row < table.RowCount(); ++row) {
        const Services::ServiceEntry& e = table.Row(row);
        if (!e.InUse || e.Kind != Services::KindConductor || e.SourceOnly)
            continue;
        ++channels;
        if (e.OnAirLabel.isEmpty())
            return false;
    }
    // A table with no channel rows yet must not count as known, or the switches would be sent
    // before the channel list has arrived.
    return channels > 0;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Takes the README's picture of the server's window on a running demo."));
    parser.addHelpOption();
    const QCommandLineOption dirOption(QStringLiteral("program-dir"),
                                       QStringLiteral("The demo program folder."),
                                       QStringLiteral("folder"));
    const QCommandLineOption outOption(QStringLiteral("out"), QStringLiteral("The PNG to write."),
                                       QStringLiteral("file"));
    parser.addOptions({dirOption, outOption});
    parser.process(app);
    const QString programDir = parser.value(dirOption);
    const QString out = parser.value(outOption);
    if (programDir.isEmpty() || out.isEmpty())
        return Fail(kExitUsage, QStringLiteral("--program-dir and --out are needed"));

    // The clock and the prompters are declared before the server and the window that are given
    // them, so they are destroyed after them.
    Base::SystemClock clock;
    Server::HeadlessPrompter prompter;
    App::MessageBoxPrompter boxes;
    Server::ServerOptions options;
    options.ProgramDir = QDir(programDir).absolutePath();
    options.LogDir = QDir(options.ProgramDir).filePath(QStringLiteral("Velmar Server Logs"));
    Server::VelmarServer server(options, clock, prompter);
    App::MDIMain window(server, boxes);
    window.setWindowState(Qt::WindowNoState);
    window.resize(kWindowWidth, kWindowHeight);
    window.show();
    if (!server.StartServer())
        return Fail(kExitFailed, QStringLiteral("a server already runs on %1").arg(programDir));
    server.MainTick();

    QWidget* services = window.OpenChild(App::MDIMain::Child::Services);
    QWidget* stats = window.OpenChild(App::MDIMain::Child::ConnectionStatus);
    if (!services || !stats)
        return Fail(kExitFailed, QStringLiteral("the Services or Connection Status window is "
                                                "missing from this build"));
    auto* servicesFrame = qobject_cast<QMdiSubWindow*>(services->parentWidget());
    auto* statsFrame = qobject_cast<QMdiSubWindow*>(stats->parentWidget());
    auto* servicesWindow = qobject_cast<App::ServicesWindow*>(services);

    // The two monitors side by side, the Services window as large as its rows, the main window
    // just large enough for both.
    const auto arrange = [&] {
        QTableWidget* view = servicesWindow->View();
        const QSize table(view->horizontalHeader()->length() + view->frameWidth() * 2,
                          view->verticalHeader()->length() + view->horizontalHeader()->height() +
                              view->frameWidth() * 2);
        // What the frame adds around the table: title bar, borders and anything else beside the
        // view. Added to the table's full size, it gives a frame that shows all rows without
        // scroll bars.
        const QSize chrome = servicesFrame->size() - view->size();
        const QSize servicesSize = table + chrome;
        const int height = std::max(servicesSize.height(), statsFrame->height());
        servicesFrame->resize(servicesSize.width(), height);
        const QSize desk = window.Area()->viewport()->size();
        // The same step for the main window: everything outside the area where the child windows
        // lie.
        const QSize extra = window.size() - desk;
        // Three margins across: left, between the two frames, and right. That matches the moves
        // below, which put the first frame at 12 and the second at 24 plus the first one's width.
        window.resize(extra.width() + 3 * kMargin + servicesSize.width() + statsFrame->width(),
                      extra.height() + 2 * kMargin + height);
        servicesFrame->move(kMargin, kMargin);
        statsFrame->move(2 * kMargin + servicesSize.width(), kMargin);
        window.Area()->setActiveSubWindow(servicesFrame);
        // Clears the current cell, so that no cell is marked in the picture.
        view->setCurrentCell(-1, -1);
    };
    arrange();

    // The switches go through the client protocol, as an operator's tool sends them.
    const Demo::DemoPlan plan = Demo::MakePlan({});
    const QString client =
        QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("velmar-client"));
    // Taken from the settings the server has loaded, so a demo folder made with another client
    // port works as well.
    const QString port =
        QString::number(static_cast<int>(Convert::LeadingNumber(server.Settings().NicPort[1])));
    std::vector<std::unique_ptr<QProcess>> tools;
    // Returns at once, leaving the client to run beside the event loop that the server in this
    // process needs to answer it. The process is kept in tools because destroying a running
    // QProcess kills it. Its errors appear on this program's standard error; its normal output is
    // dropped.
    const auto runClient = [&](const QStringList& args) {
        auto process = std::make_unique<QProcess>();
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->setStandardOutputFile(QProcess::nullDevice());
        process->start(client, QStringList{QStringLiteral("--port"), port} + args);
        tools.push_back(std::move(process));
    };

    QElapsedTimer elapsed;
    elapsed.start();
    bool switched = false;
    bool saved = false;
    QTimer check;
    check.setInterval(kCheckMs);
    QObject::connect(&check, &QTimer::timeout, [&] {
        Services::ServiceTable& table = server.Services();
        // The flag makes sure the switches are sent a single time, although the check comes round
        // every 250 ms.
        if (!switched && ChannelsKnown(table)) {
            switched = true;
            runClient({QStringLiteral("switch"), QString::fromLatin1(plan.NmxSourceGuid),
                       QString::fromLatin1(plan.NmxDestinationGuid)});
            runClient({QStringLiteral("switch"), QString::fromLatin1(plan.ConductorSourceGuid),
                       QString::fromLatin1(plan.ConductorDestinationGuid)});
        }
        // The NMX service shows the source's plain label, here "Emergency Slate", while the
        // channel shows the label with a suffix, "Studio A_Primary".
        const bool done =
            switched && Shows(table, plan.NmxDestinationGuid, plan.NmxSourceLabel) &&
            Shows(table, plan.ConductorDestinationGuid, plan.ConductorSourceLabel + "_Primary");
        // At the deadline the code goes on even when the switches do not show, so there is a
        // picture of the state reached; the exit code then reports the failure.
        if (!done && elapsed.elapsed() < kDeadlineMs)
            return;
        // Stopped before the delay, or each further check would schedule another picture.
        check.stop();
        // A moment for the windows to show the last change and the main tick its clock.
        QTimer::singleShot(kSettleMs, &app, [&] {
            server.MainTick();
            // Sizes are worked out again, since the rows and columns may have changed since the
            // first call.
            arrange();
            // Lets the pending layout and paint events of the new sizes run before the window is
            // grabbed.
            QCoreApplication::processEvents();
            saved = window.grab().save(out);
            // Closed as after the second Yes, so that quitting asks nothing.
            server.CloseDown();
            QCoreApplication::quit();
        });
    });
    check.start();
    app.exec();
    for (const auto& process : tools)
        if (!process->waitForFinished(kToolMs))
            process->kill();
    // Still false when the image could not be written, and also when the event loop ended before
    // the picture was taken.
    if (!saved)
        return Fail(kExitFailed, QStringLiteral("cannot write %1").arg(out));
    if (elapsed.elapsed() >= kDeadlineMs)
        return Fail(
            kExitFailed,
            QStringLiteral("the switches did not show in time; the picture is %1").arg(out));
    std::printf("%s\n", qPrintable(out));
    return 0;
}
