// velmar-demo: writes the demo program folder and prints what tools/run.sh needs to start the
// stand-ins and to tell the newcomer what to type.
//
// Output, one item a line, the key first:
//   encoder ADDRESS          an encoder-sim to start on ADDRESS:5167
//   channels PATH            the channel list for conductor-sim
//   list|switch|home ARGS    velmar-client arguments of the three first commands
//   conductor ARGS           velmar-client arguments of a Conductor switch
#include <QCommandLineParser>
#include <QCoreApplication>
#include <cstdio>

#include "DemoFolder.h"

namespace {

// Turns a checked command line into a demo program folder and a short plan on standard output. The
// options are parsed and checked first, then handed to Demo::WriteDemoFolder, which fills the plan
// that the closing lines are printed from. Errors go to standard error, so a failed check leaves
// no half-printed plan behind. A bad command line ends with exit code 2 and a folder that could
// not be written with 1.
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
// The server reads its client port into a 16-bit signed number.
constexpr uint kHighestClientPort = 32767;
constexpr uint kHighestPort = 65535;

// Hands the code back so that main can report and leave in one return statement.
int Fail(int code, const QString& text) {
    std::fprintf(stderr, "velmar-demo: %s\n", qPrintable(text));
    return code;
}

// Refuses empty text, signs, other non-digits and 0, and leaves port as it was when it returns
// false. The highest value passed in must not exceed 65535, or the cast to 16 bits would cut the
// number: 65537 would become 1.
bool ReadPort(const QString& text, quint16& port, uint highest) {
    bool ok = false;
    const uint value = text.toUInt(&ok);
    if (!ok || value < 1 || value > highest)
        return false;
    port = static_cast<quint16>(value);
    return true;
}

// Writes the bytes by length rather than through a format string, so a percent sign in a label or
// path comes out unchanged.
void Print(const QByteArray& line) {
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
    std::fputc('\n', stdout);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Writes the Velmar Server demo program folder, pointing at the stand-ins on loopback."));
    parser.addHelpOption();
    const QCommandLineOption dir(QStringLiteral("dir"), QStringLiteral("The program folder."),
                                 QStringLiteral("folder"));
    const QCommandLineOption clientPort(
        QStringLiteral("client-port"), QStringLiteral("Port the server serves clients on."),
        QStringLiteral("port"), QString::number(Demo::kDefaultClientPort));
    const QCommandLineOption conductorPort(
        QStringLiteral("conductor-port"), QStringLiteral("Port of the Conductor stand-in."),
        QStringLiteral("port"), QString::number(Demo::kDefaultConductorPort));
    const QCommandLineOption encoderBase(
        QStringLiteral("encoder-base"),
        QStringLiteral("Loopback address of the first encoder; the others follow it."),
        QStringLiteral("address"), QString::fromLatin1(Demo::kDefaultEncoderBase));
    const QCommandLineOption consoleSim(QStringLiteral("console-sim"),
                                        QStringLiteral("The nmx-console-sim program to install."),
                                        QStringLiteral("path"));
    parser.addOptions({dir, clientPort, conductorPort, encoderBase, consoleSim});
    // parse() only reports, unlike process(), which would print its own message and exit. This
    // keeps the exit code at 2 for usage errors, but it also means that --help has to be handled
    // by hand below; showHelp ends the process.
    if (!parser.parse(app.arguments()))
        return Fail(kExitUsage, parser.errorText());
    if (parser.isSet(QStringLiteral("help")))
        parser.showHelp(0);
    if (!parser.positionalArguments().isEmpty())
        return Fail(
            kExitUsage,
            QStringLiteral("unexpected argument %1").arg(parser.positionalArguments().first()));

    Demo::DemoOptions options;
    options.Dir = parser.value(dir);
    options.ConsoleSim = parser.value(consoleSim);
    // Neither option has a default, so a missing option and one given with an empty value both
    // arrive here as an empty string.
    if (options.Dir.isEmpty() || options.ConsoleSim.isEmpty())
        return Fail(kExitUsage, QStringLiteral("--dir and --console-sim are needed"));
    if (!ReadPort(parser.value(clientPort), options.ClientPort, kHighestClientPort))
        return Fail(kExitUsage, QStringLiteral("--client-port is 1 to %1").arg(kHighestClientPort));
    if (!ReadPort(parser.value(conductorPort), options.ConductorPort, kHighestPort))
        return Fail(kExitUsage, QStringLiteral("--conductor-port is 1 to %1").arg(kHighestPort));
    // The stand-ins listen on loopback only; every encoder address must stay inside 127/8.
    options.EncoderBase = QHostAddress(parser.value(encoderBase));
    const QHostAddress last(options.EncoderBase.toIPv4Address() + Demo::kEncoders - 1);
    if (options.EncoderBase.protocol() != QAbstractSocket::IPv4Protocol ||
        !options.EncoderBase.isLoopback() || !last.isLoopback())
        return Fail(kExitUsage, QStringLiteral("--encoder-base must be a loopback address "
                                               "with room for %1 encoders")
                                    .arg(Demo::kEncoders));

    Demo::DemoPlan plan;
    // An empty string means success. The plan is read only after that, since the lines below
    // depend on its fields being filled.
    if (const QString problem = Demo::WriteDemoFolder(options, plan); !problem.isEmpty())
        return Fail(kExitFailed, problem);

    // The client lines all carry the port the server was set up with, so they still work when
    // --client-port is not the default.
    const QByteArray port = "--port " + QByteArray::number(options.ClientPort);
    for (const QByteArray& address : plan.EncoderAddresses)
        Print("encoder " + address);
    Print("channels " + plan.ChannelsFile.toLocal8Bit());
    Print("list " + port + " services");
    // A shell takes the text after the # as a comment, so the labels explain the command without
    // becoming arguments.
    Print("switch " + port + " switch " + plan.NmxSourceGuid + " " + plan.NmxDestinationGuid +
          "   # " + plan.NmxSourceLabel + " over " + plan.NmxDestinationLabel);
    Print("home " + port + " home " + plan.NmxDestinationGuid + "   # " + plan.NmxDestinationLabel +
          " back home");
    // The switch itself names the destination by GUID; the channel number appears only in the
    // remark for the reader.
    Print("conductor " + port + " switch " + plan.ConductorSourceGuid + " " +
          plan.ConductorDestinationGuid + "   # " + plan.ConductorSourceLabel + " over channel " +
          QByteArray::number(plan.ConductorDestinationId));
    return 0;
}
