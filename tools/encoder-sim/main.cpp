// encoder-sim: command line of the SCTE 104 encoder stand-in.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QHostAddress>
#include <cstdio>

#include "EncoderSim.h"

namespace {

// Reads the command line into EncoderSim::Options, starts a Simulator with them and runs the event
// loop. Every value is checked before the first listener is opened, so a usage error leaves no
// socket behind. Such errors exit with 2, while an address that cannot be listened on exits with
// 1. The limit here applies to --count.
constexpr int kMaxAddresses = 1024;

// Returns the usage exit code itself, so callers can simply return its result.
int Fail(const QString& text) {
    std::fprintf(stderr, "encoder-sim: %s\n", qPrintable(text));
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("encoder-sim"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "An SCTE 104 encoder stand-in. Prints one line per message received, decoded field by "
        "field, and answers init, prepare and select."));
    parser.addHelpOption();
    const QCommandLineOption addressOption(
        QStringLiteral("address"),
        QStringLiteral("Address to listen on (repeatable; default 127.0.0.1)."),
        QStringLiteral("ip"));
    const QCommandLineOption countOption(
        QStringLiteral("count"),
        QStringLiteral("Listen on this many consecutive addresses from the first --address."),
        QStringLiteral("n"), QStringLiteral("1"));
    const QCommandLineOption portOption(QStringLiteral("port"),
                                        QStringLiteral("TCP port (default 5167)."),
                                        QStringLiteral("port"), QStringLiteral("5167"));
    const QCommandLineOption modeOption(
        QStringLiteral("mode"),
        QStringLiteral("normal, silent, close, refuse, split, join, unknown, garbage or stall."),
        QStringLiteral("mode"), QStringLiteral("normal"));
    const QCommandLineOption resultOption(
        QStringLiteral("init-result"),
        QStringLiteral("Result code of the init response (default 100, success)."),
        QStringLiteral("code"), QStringLiteral("100"));
    parser.addOptions({addressOption, countOption, portOption, modeOption, resultOption});
    // parse() leaves errors and --help to the lines below, which keeps the exit code under this
    // program's control.
    if (!parser.parse(app.arguments()))
        return Fail(parser.errorText());
    if (parser.isSet(QStringLiteral("help")))
        parser.showHelp(0);
    if (!parser.positionalArguments().isEmpty())
        return Fail(
            QStringLiteral("unexpected argument %1").arg(parser.positionalArguments().first()));

    EncoderSim::Options options;
    QStringList addresses = parser.values(addressOption);
    if (addresses.isEmpty())
        addresses << QStringLiteral("127.0.0.1");
    for (const QString& text : addresses) {
        QHostAddress address;
        // Accepts literal addresses only; a host name is refused and not looked up.
        if (!address.setAddress(text))
            return Fail(QStringLiteral("not an address: %1").arg(text));
        options.Addresses.push_back(address);
    }
    bool ok = false;
    const int count = parser.value(countOption).toInt(&ok);
    if (!ok || count < 1 || count > kMaxAddresses)
        return Fail(QStringLiteral("--count must be 1 to %1").arg(kMaxAddresses));
    if (count > 1) {
        // A copy, because push_back may move the vector's storage and leave a reference dangling.
        const QHostAddress first = options.Addresses.front();
        if (first.protocol() != QAbstractSocket::IPv4Protocol)
            return Fail(QStringLiteral("--count needs an IPv4 --address"));
        for (int i = 1; i < count; ++i)
            options.Addresses.push_back(
                QHostAddress(first.toIPv4Address() + static_cast<quint32>(i)));
    }
    const int port = parser.value(portOption).toInt(&ok);
    if (!ok || port < 1 || port > 65535)
        return Fail(QStringLiteral("--port must be 1 to 65535"));
    options.Port = static_cast<quint16>(port);
    // Base 0 lets the prefix choose the base, so 100 and 0x64 mean the same, and a leading zero
    // makes the number octal. The range is that of the 16-bit result field.
    const int result = parser.value(resultOption).toInt(&ok, 0);
    if (!ok || result < 0 || result > 0xFFFF)
        return Fail(QStringLiteral("--init-result must be 0 to 65535"));
    options.InitResult = result;

    const QString mode = parser.value(modeOption);
    using EncoderSim::Mode;
    // Names must match exactly, including case. A new mode needs an entry here as well as in the
    // enum and the help text.
    const std::pair<const char*, Mode> modes[] = {
        {"normal", Mode::Normal},   {"silent", Mode::Silent},   {"close", Mode::Close},
        {"refuse", Mode::Refuse},   {"split", Mode::Split},     {"join", Mode::Join},
        {"unknown", Mode::Unknown}, {"garbage", Mode::Garbage}, {"stall", Mode::Stall}};
    bool known = false;
    for (const auto& [name, value] : modes) {
        if (mode == QLatin1String(name)) {
            options.Behaviour = value;
            known = true;
        }
    }
    if (!known)
        return Fail(QStringLiteral("unknown mode %1").arg(mode));

    // The options are moved from here and must not be read afterwards.
    EncoderSim::Simulator simulator(std::move(options));
    // One failed address is enough to end the program, even if others were opened.
    if (!simulator.Start())
        return 1;
    return app.exec();
}
