// The conductor-sim peer of the tests.
#include "SimPeer.h"

#include <QRegularExpression>

namespace ConductorTest {

// Port 0 leaves the choice of port to the system, so the real one has to be read from the
// simulator's ready line. The pattern includes the newline so that a half-written number cannot
// match.
bool SimPeer::Start(const QStringList& options) {
    if (!process_.Start(TestSupport::ToolPath(QStringLiteral("conductor-sim")),
                        QStringList{QStringLiteral("--port"), QStringLiteral("0")} + options))
        return false;
    const QRegularExpression ready(QStringLiteral("ready on port (\\d+)\\n"));
    QRegularExpressionMatch match;
    TestSupport::WaitUntil([&]() {
        match = ready.match(QString::fromLatin1(process_.Output()));
        return match.hasMatch();
    });
    // After a timeout the capture is empty and converts to 0, which is how a failed start reaches
    // the caller.
    port_ = static_cast<quint16>(match.captured(1).toUInt());
    return port_ != 0;
}

// Parses the whole output again on each call, so the result covers everything since the start and
// callers index into it by position.
std::vector<SimRequest> SimPeer::Requests() {
    QByteArray output = process_.Output();
    output.truncate(output.lastIndexOf('\n') + 1);  // a line still being written waits
    std::vector<SimRequest> requests;
    bool bodySeen = true;
    for (const QByteArray& line : output.split('\n')) {
        const qsizetype first = line.indexOf(' ');
        const qsizetype second = first < 0 ? -1 : line.indexOf(' ', first + 1);
        // Skips lines with fewer than two spaces, including the empty piece that split leaves
        // after the final newline.
        if (second < 0)
            continue;
        const QByteArray kind = line.first(first);
        // The second field is dropped: "REQUEST x GET /channels" gives the kind REQUEST and the
        // rest "GET /channels", split below into method and target.
        const QByteArray rest = line.sliced(second + 1);
        if (kind == "REQUEST") {
            const qsizetype space = rest.indexOf(' ');
            requests.push_back({rest.first(space), rest.sliced(space + 1), {}, {}});
            bodySeen = false;
        } else if (kind == "HEADER" && !requests.empty()) {
            requests.back().Headers.append(QByteArray::fromPercentEncoding(rest));
        } else if (kind == "BODY" && !requests.empty()) {
            requests.back().Body = QByteArray::fromPercentEncoding(rest);
            bodySeen = true;
        }
    }
    // A last request whose BODY line has not arrived is left out, so callers don't mistake it for
    // one with an empty body.
    if (!bodySeen)
        requests.pop_back();
    return requests;
}

bool SimPeer::WaitForRequests(size_t count, int timeoutMs) {
    return TestSupport::WaitUntil([&]() { return Requests().size() >= count; }, timeoutMs);
}

}  // namespace ConductorTest
