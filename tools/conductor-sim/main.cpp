// conductor-sim: command line of the Conductor stand-in.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QHostAddress>
#include <QTextStream>
#include <cstdio>

#include "ConductorSim.h"

// Turns the command line into one ConductorSim, opens its port and hands over to the event loop.
// The address, the mode name and the channel file are checked before the port is opened, and a bad
// one ends the program with exit code 2 and a line on standard error. Standard output is passed to
// the simulator for its log, and the ready line goes there too.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        "A Conductor stand-in: channels and inputs over HTTP, every request logged to standard "
        "output.");
    parser.addHelpOption();
    const QCommandLineOption host("host", "Address to listen on (loopback only).", "address",
                                  "127.0.0.1");
    const QCommandLineOption port("port", "Port to listen on; 0 picks a free one.", "port", "0");
    const QCommandLineOption channels("channels", "Number of generated channels.", "count", "0");
    const QCommandLineOption firstId("first-id", "Id of the first generated channel.", "id", "1");
    const QCommandLineOption file("channels-file", "Channels as lines: id,name,primary,backup.",
                                  "path");
    const QCommandLineOption mode("mode", "normal, silent, reset, huge or repeat.", "mode",
                                  "normal");
    const QCommandLineOption hugeBytes("huge-bytes", "Body size of the huge mode.", "bytes",
                                       "67108864");
    parser.addOptions({host, port, channels, firstId, file, mode, hugeBytes});
    parser.process(app);

    QTextStream out(stdout);
    QTextStream err(stderr);
    const QHostAddress address(parser.value(host));
    // A host name such as "localhost" ends here as well: QHostAddress parses numeric addresses and
    // looks nothing up, so the result is null.
    if (address.isNull() || !address.isLoopback()) {
        err << "conductor-sim: --host must be a loopback address\n";
        return 2;
    }
    Sim::ConductorSim sim(out);
    const QString modeName = parser.value(mode);
    if (modeName == "silent")
        sim.SetMode(Sim::Mode::Silent);
    else if (modeName == "reset")
        sim.SetMode(Sim::Mode::Reset);
    else if (modeName == "huge")
        sim.SetMode(Sim::Mode::Huge);
    else if (modeName == "repeat")
        sim.SetMode(Sim::Mode::Repeat);
    else if (modeName != "normal") {
        err << "conductor-sim: unknown mode " << modeName << '\n';
        return 2;
    }
    sim.SetHugeBytes(parser.value(hugeBytes).toLongLong());
    if (parser.isSet(file) && !sim.LoadChannels(parser.value(file))) {
        err << "conductor-sim: cannot read " << parser.value(file) << '\n';
        return 2;
    }
    sim.GenerateChannels(parser.value(channels).toInt(), parser.value(firstId).toInt());
    bool portOk = false;
    const uint portNumber = parser.value(port).toUInt(&portOk);
    // The range is tested before the cast, because 65536 would wrap to 0 and ask for a free port
    // instead of failing. Listen runs only once the number has passed.
    if (!portOk || portNumber > 65535 || !sim.Listen(address, static_cast<quint16>(portNumber))) {
        err << "conductor-sim: cannot listen on " << parser.value(host) << ':' << parser.value(port)
            << '\n';
        return 2;
    }
    // The port is asked of the listening server, so with --port 0 the line names the port that was
    // really picked.
    out << "conductor-sim ready on port " << sim.Port() << '\n';
    // Without the flush the line would stay in the stream's buffer while exec runs, and a script
    // waiting for it on a pipe would see nothing.
    out.flush();
    return app.exec();
}
