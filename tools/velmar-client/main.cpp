// velmar-client: an operator's tool that speaks the server's client protocol.
#include <QCoreApplication>
#include <QEventLoop>
#include <QStringList>
#include <QTimer>
#include <cstdio>
#include <map>
#include <vector>

#include "ClientConnection.h"

namespace {

using Clients::RequestKind;
using VelmarClient::ClientConnection;
using VelmarClient::Reply;
using VelmarClient::ServiceRow;

// Exit codes: 1 is for a connection or request that failed, 2 for a command line that could not be
// used.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr quint16 kDefaultPort = 895;
constexpr int kDefaultIntervalMs = 1000;
// A client can hold at most this many notices (the server's Outbox), so draining stops here.
constexpr int kMaxNoticesPerFetch = 500;
// The date reply gives its year as one byte counted from here, so 24 means 2024.
constexpr int kYearBase = 2000;

const char kUsage[] =
    "usage: velmar-client [--host H] [--port P] [--timeout-ms MS] [--interval-ms MS] "
    "[--cycles N]\n"
    "                     services | switch SOURCE DESTINATION | home GUID | message TEXT |\n"
    "                     notices | time | date | watch\n"
    "  --host H         server address (default 127.0.0.1)\n"
    "  --port P         server port (default 895)\n"
    "  --timeout-ms MS  time allowed for the connection and for each reply (default 5000)\n"
    "  --interval-ms MS watch: pause between polls (default 1000)\n"
    "  --cycles N       watch: stop after N polls (default 0: until interrupted)\n";

// Texts come from the server: control bytes are shown as '?' so that they cannot drive the
// terminal.
QByteArray Printable(QByteArrayView text) {
    // Works on a copy. Bytes from 0x80 up are kept, so text beyond ASCII gets through; without the
    // unsigned cast a signed char would make them negative and turn them into '?'.
    QByteArray out = text.toByteArray();
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    return out;
}

void Print(const QByteArray& line) {
    // Writes by length, not as a C string, so a zero byte cannot cut the line short.
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
    std::fputc('\n', stdout);
    // Flushed per line, so the output of a long watch shows up at once even through a pipe.
    std::fflush(stdout);
}

void Fail(const QString& what) {
    std::fprintf(stderr, "velmar-client: %s\n", what.toLocal8Bit().constData());
}

// The array reference lets only codes of exactly kCodeSize bytes compile, so the view cannot run
// past the end.
bool IsCode(const Reply& reply, const char (&code)[Clients::kCodeSize]) {
    return reply.Code == QByteArrayView(code, Clients::kCodeSize);
}

// Turns raw replies into checked results. Its methods report a failure on stderr themselves before
// returning nothing, so callers only pass on an exit code. It holds a reference, so the connection
// must outlive it.
class Session {
  public:
    Session(ClientConnection& connection) : connection_(connection) {}

    // The reply to a request, or nothing after telling why.
    std::optional<Reply> Ask(RequestKind kind, QByteArrayView parameters = {}) {
        std::optional<Reply> reply = connection_.Request(kind, parameters);
        if (!reply) {
            Fail(connection_.LastError());
            return std::nullopt;
        }
        const Clients::RequestCodeInfo& info = Clients::RequestCode(kind);
        // Fetching a notice has two good answers: a notice, or the code for an empty queue.
        // FetchNotices tells them apart; for other requests that second code is an error.
        const bool expected =
            IsCode(*reply, info.Reply) ||
            (kind == RequestKind::NextNotification && IsCode(*reply, Clients::kNothingQueuedReply));
        if (!expected) {
            Fail(QStringLiteral("the server answered %1 with code %2")
                     .arg(QString::fromLatin1(info.Name),
                          QString::fromLatin1(reply->Code.toHex(' ').toUpper())));
            return std::nullopt;
        }
        return reply;
    }

    // Every row still pending for this connection, in the server's order.
    std::optional<std::vector<ServiceRow>> FetchPendingRows() {
        // Asks for the count first, then fetches one row per request. The result is all or
        // nothing: a failed request or a broken row discards the rows read so far.
        const std::optional<Reply> count = Ask(RequestKind::PendingRowCount);
        if (!count)
            return std::nullopt;
        bool ok = false;
        // The count arrives as decimal text. Empty text fails the conversion and so is not taken
        // for zero.
        const qlonglong pending = count->Data.toLongLong(&ok);
        if (!ok || pending < 0) {
            Fail(QStringLiteral("the row count is not a number"));
            return std::nullopt;
        }
        std::vector<ServiceRow> rows;
        // Bounded by the count just given; a row that changes meanwhile comes next time.
        for (qlonglong i = 0; i < pending; ++i) {
            const std::optional<Reply> reply = Ask(RequestKind::NextServiceRow);
            if (!reply)
                return std::nullopt;
            // Fewer rows than counted is no error: a reply without data ends the list early.
            if (reply->Data.isEmpty())
                break;
            std::optional<ServiceRow> row = VelmarClient::DecodeServiceRow(reply->Data);
            if (!row) {
                Fail(QStringLiteral("a service row ends early"));
                return std::nullopt;
            }
            rows.push_back(std::move(*row));
        }
        return rows;
    }

    // Fetches one notice per request until the server says that nothing is queued. Each entry
    // still begins with the notice's own code, which NoticeText removes.
    std::optional<std::vector<QByteArray>> FetchNotices() {
        std::vector<QByteArray> notices;
        for (int i = 0; i < kMaxNoticesPerFetch; ++i) {
            const std::optional<Reply> reply = Ask(RequestKind::NextNotification);
            if (!reply)
                return std::nullopt;
            if (IsCode(*reply, Clients::kNothingQueuedReply))
                break;
            notices.push_back(reply->Data);
        }
        return notices;
    }

  private:
    ClientConnection& connection_;
};

// Maps the three known state texts to words. Other values are shown as they came, after Printable,
// so a new state stays visible.
QByteArray StateText(const QByteArray& state) {
    if (state == "0")
        return "home";
    if (state == "1")
        return "other";
    if (state == "2")
        return "unknown";
    return Printable(state);
}

// The headings are the first line of the table, so they count towards the column widths. With no
// rows the headings are still printed.
void PrintRows(const std::vector<ServiceRow>& rows) {
    const std::vector<QByteArray> heads = {"GUID", "KIND", "UNIT", "LABEL", "STATE", "ON AIR"};
    std::vector<std::vector<QByteArray>> table;
    table.push_back(heads);
    // Texts are made printable before they are measured. The order of the cells must match the
    // headings.
    for (const ServiceRow& row : rows)
        table.push_back({Printable(row.ServiceGuid), Printable(row.Kind), Printable(row.Unit),
                         Printable(row.Label), StateText(row.SwitchState),
                         Printable(row.OnAirLabel)});
    // Widths are counted in bytes.
    std::vector<qsizetype> widths(heads.size(), 0);
    for (const auto& line : table)
        for (size_t c = 0; c < line.size(); ++c)
            widths[c] = std::max(widths[c], line[c].size());
    for (const auto& line : table) {
        QByteArray text;
        for (size_t c = 0; c < line.size(); ++c) {
            text.append(line[c]);
            // Pads to the column width plus two spaces: "ab" in a column 6 wide is followed by 6 -
            // 2 + 2 = 6 spaces. The last column gets none, so lines carry no padding at their end.
            if (c + 1 < line.size())
                text.append(QByteArray(widths[c] - line[c].size() + 2, ' '));
        }
        Print(text);
    }
}

// A notice begins with its own two-byte code; the rest is the text.
QByteArray NoticeText(const QByteArray& notice) {
    // A notice too short to hold a code is shown whole, since slicing it would go out of range.
    // One that holds only the code gives an empty text.
    return Printable(notice.size() >= Clients::kCodeSize ? notice.sliced(Clients::kCodeSize)
                                                         : notice);
}

// Waits in an event loop, not in a sleep, so the socket's events are still handled between polls.
void Pause(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Each poll fetches the pending rows, prints those that differ from what was last seen, then
// prints the waiting notices. The first failed request ends the watch with kExitFailed.
int Watch(Session& session, int intervalMs, int cycles) {
    // The last row seen for each GUID. It starts empty, so every service is printed the first time
    // it arrives.
    std::map<QByteArray, ServiceRow> known;
    for (int cycle = 0; cycles == 0 || cycle < cycles; ++cycle) {
        // Pauses between polls only: three cycles make two pauses, and the first poll runs at
        // once.
        if (cycle > 0)
            Pause(intervalMs);
        const auto rows = session.FetchPendingRows();
        if (!rows)
            return kExitFailed;
        std::vector<ServiceRow> changed;
        for (const ServiceRow& row : *rows) {
            auto found = known.find(row.ServiceGuid);
            // Compares every field of the row, so a change in a property counts too, even though
            // the table does not show it.
            if (found != known.end() && found->second == row)
                continue;
            known[row.ServiceGuid] = row;
            changed.push_back(row);
        }
        // Skipped when nothing changed, or every quiet poll would print the headings.
        if (!changed.empty())
            PrintRows(changed);
        const auto notices = session.FetchNotices();
        if (!notices)
            return kExitFailed;
        for (const QByteArray& notice : *notices)
            Print("notice: " + NoticeText(notice));
    }
    return kExitOk;
}

struct Options {
    QString Host = QStringLiteral("127.0.0.1");
    quint16 Port = kDefaultPort;
    int TimeoutMs = VelmarClient::kDefaultTimeoutMs;
    int IntervalMs = kDefaultIntervalMs;
    int Cycles = 0;
    QStringList Command;
};

// Both limits are allowed values. The whole text must be a number, so "12a" is refused. `out`
// changes only on success.
bool ReadNumber(const QString& text, int low, int high, int& out) {
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok || value < low || value > high)
        return false;
    out = value;
    return true;
}

// Options and command words may be mixed: known options are picked out wherever they stand, and
// the rest becomes the command in order. When it returns nothing, `problem` holds the reason.
std::optional<Options> ParseOptions(const QStringList& args, QString& problem) {
    Options options;
    // Starts at 1 because the first argument is the program's own name.
    for (int i = 1; i < args.size(); ++i) {
        const QString& arg = args[i];
        if (arg == "--help") {
            // Replaces any words gathered so far and ends the parsing, so later arguments are not
            // checked.
            options.Command = QStringList{QStringLiteral("help")};
            return options;
        }
        const bool takesValue = arg == "--host" || arg == "--port" || arg == "--timeout-ms" ||
                                arg == "--interval-ms" || arg == "--cycles";
        if (!takesValue) {
            // An unknown option is an error only before the command begins. Later it is an
            // ordinary word, so "message --hi" sends the text "--hi".
            if (arg.startsWith("--") && options.Command.isEmpty()) {
                problem = QStringLiteral("unknown option %1").arg(arg);
                return std::nullopt;
            }
            options.Command.append(arg);
            continue;
        }
        if (i + 1 >= args.size()) {
            problem = QStringLiteral("%1 needs a value").arg(arg);
            return std::nullopt;
        }
        // Steps past the value, which would otherwise be read again as a command word.
        const QString value = args[++i];
        int number = 0;
        if (arg == "--host") {
            options.Host = value;
        } else if (arg == "--port") {
            if (!ReadNumber(value, 1, 65535, number)) {
                problem = QStringLiteral("--port takes a port number, not %1").arg(value);
                return std::nullopt;
            }
            options.Port = static_cast<quint16>(number);
        } else {
            const bool cycles = arg == "--cycles";
            // Only --cycles may be 0, which means no limit. The upper limit of 3600000 is one hour
            // for the two times and is applied to the number of cycles as well.
            if (!ReadNumber(value, cycles ? 0 : 1, 3600 * 1000, number)) {
                problem = QStringLiteral("%1 takes a number, not %2").arg(arg, value);
                return std::nullopt;
            }
            (arg == "--timeout-ms" ? options.TimeoutMs
             : cycles              ? options.Cycles
                                   : options.IntervalMs) = number;
        }
    }
    return options;
}

// Checks the command before connecting, so a mistyped one costs no network wait. It then runs the
// one command on one connection and returns the exit code.
int Run(const Options& options) {
    const QStringList& command = options.Command;
    const QString name = command.value(0);
    // The number of arguments each command takes. A command added to the chain below also needs an
    // entry here, or it is refused as unknown.
    const std::map<QString, int> arity = {{"services", 0}, {"switch", 2},  {"home", 1},
                                          {"message", 1},  {"notices", 0}, {"time", 0},
                                          {"date", 0},     {"watch", 0}};
    const auto found = arity.find(name);
    // The list includes the command's name: "switch A B" has 3 entries, which is 2 + 1. This check
    // is what makes arg(1) and arg(2) below valid indexes.
    if (found == arity.end() || command.size() != found->second + 1) {
        Fail(name.isEmpty() ? QStringLiteral("no command given")
                            : QStringLiteral("%1: unknown command or wrong arguments").arg(name));
        std::fputs(kUsage, stderr);
        return kExitUsage;
    }

    ClientConnection connection(options.TimeoutMs);
    if (!connection.Open(options.Host, options.Port)) {
        Fail(QStringLiteral("cannot reach %1 port %2: %3")
                 .arg(options.Host)
                 .arg(options.Port)
                 .arg(connection.LastError()));
        return kExitFailed;
    }
    // Declared after the connection it refers to, and so destroyed before it.
    Session session(connection);
    // Arguments are passed as the system's 8-bit text.
    const auto arg = [&command](int i) { return command[i].toLocal8Bit(); };

    if (name == "services") {
        const auto rows = session.FetchPendingRows();
        if (!rows)
            return kExitFailed;
        PrintRows(*rows);
    } else if (name == "switch") {
        // Success here means that the expected reply code came back. The data of the reply is not
        // looked at, so the line printed speaks of a request, not of a finished switch.
        if (!session.Ask(RequestKind::SwitchToService,
                         VelmarClient::SwitchParameters(arg(1), arg(2))))
            return kExitFailed;
        Print("switch requested: " + Printable(arg(1)) + " over " + Printable(arg(2)));
    } else if (name == "home") {
        // A single parameter is sent as it is, without the length byte that SwitchParameters puts
        // before each of its two texts.
        if (!session.Ask(RequestKind::SwitchHome, arg(1)))
            return kExitFailed;
        Print("switch home requested: " + Printable(arg(1)));
    } else if (name == "message") {
        if (!session.Ask(RequestKind::ClientMessage, arg(1)))
            return kExitFailed;
        Print("message logged");
    } else if (name == "notices") {
        // Notices are queued per conversation, from its first request on: open it, then fetch
        // what is there.
        if (!session.Ask(RequestKind::NoAction))
            return kExitFailed;
        const auto notices = session.FetchNotices();
        if (!notices)
            return kExitFailed;
        for (const QByteArray& notice : *notices)
            Print(NoticeText(notice));
    } else if (name == "time") {
        const auto reply = session.Ask(RequestKind::ServerTime);
        if (!reply)
            return kExitFailed;
        Print(Printable(reply->Data));
    } else if (name == "date") {
        const auto reply = session.Ask(RequestKind::ServerDate);
        if (!reply)
            return kExitFailed;
        // A date is exactly three bytes: year, month and day. Checking the size first keeps the
        // indexes below in range.
        if (reply->Data.size() != 3) {
            Fail(QStringLiteral("the server has no date to give"));
            return kExitFailed;
        }
        // Unsigned, so that a byte from 128 up does not become a negative number.
        const auto byte = [&reply](int i) { return static_cast<unsigned char>(reply->Data[i]); };
        // Month and day are padded to two digits: the bytes 24, 3, 7 print as 2024-03-07.
        Print(QStringLiteral("%1-%2-%3")
                  .arg(kYearBase + byte(0))
                  .arg(byte(1), 2, 10, QLatin1Char('0'))
                  .arg(byte(2), 2, 10, QLatin1Char('0'))
                  .toLatin1());
    } else if (name == "watch") {
        // Returns without the Close below; the socket goes when `connection` is destroyed, as on
        // the failure paths.
        return Watch(session, options.IntervalMs, options.Cycles);
    }
    connection.Close();
    return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
    // Must exist before any socket, timer or event loop is used, so it comes first.
    QCoreApplication app(argc, argv);
    QString problem;
    const std::optional<Options> options = ParseOptions(app.arguments(), problem);
    if (!options) {
        Fail(problem);
        std::fputs(kUsage, stderr);
        return kExitUsage;
    }
    // Reached by --help and by the plain word "help". It is handled before Run, whose table does
    // not know it, and prints to stdout because the text was asked for.
    if (options->Command.value(0) == "help") {
        std::fputs(kUsage, stdout);
        return kExitOk;
    }
    return Run(*options);
}
