// Conductor switches: the request sequences of a switch home, from an additional source and
// from another Conductor channel.
#include "services/ConductorSwitch.h"

#include "conductor/AdditionalSources.h"
#include "conductor/ConductorPaths.h"
#include "convert/Convert.h"

namespace Services {

namespace {

using Conductor::ConductorRequest;
using Conductor::NewChannelRequest;
using Conductor::RequestList;

using Conductor::kActivateDelay;
using Conductor::kActivatePath;
using Conductor::kAdditionalSourcePrefix;
using Conductor::kCreatePrimaryDelay;
using Conductor::kCreateSecondaryDelay;
using Conductor::kInputsPath;
using Conductor::kPrimarySuffix;
using Conductor::kRereadDelays;

constexpr QByteArrayView kHomeLabel = "Primary";
// The read of the source channel's inputs that starts a switch from another channel, in
// sender ticks.
constexpr int16_t kReadSourceDelay = 1;

}  // namespace

// The list is built in queueing order, and each request is paired with the unit whose queue takes
// it. A row index outside the table gives an empty list. `problem` is written only when a template
// failed, so a caller that tests it must pass in an empty text.
RequestList DispatchConductorSwitch(const ServiceTable& services,
                                    const Settings::ServerSettings& settings,
                                    const QString& programDir, int destinationRow,
                                    const QByteArray& sourceGuid, const QByteArray& destinationGuid,
                                    bool home, QByteArray* problem) {
    if (destinationRow < 0 || destinationRow >= services.RowCount())
        return {};
    const ServiceEntry& destination = services.Row(destinationRow);
    const int unit = destination.Unit;
    const QByteArray host = Conductor::UnitHost(settings, unit);
    RequestList requests;
    // Appends one request for the destination channel. Queue unit, host, channel number and GUID
    // all come from the destination row, so requests for another unit must not go through here.
    auto onDestination = [&](int16_t delay, QByteArrayView path, QByteArrayView method,
                             const QByteArray& body = {}) -> ConductorRequest& {
        requests.push_back({unit, NewChannelRequest(host, destination.Number, path, method, delay,
                                                    destinationGuid, body)});
        return requests.back().Request;
    };
    auto rereads = [&] {
        for (const int16_t delay : kRereadDelays)
            onDestination(delay, kInputsPath, "GET");
    };

    if (home) {
        // Going home creates no input; it only activates the existing one by its label.
        onDestination(kActivateDelay, kActivatePath, "POST",
                      Conductor::InputLabelElement(kHomeLabel));
        // Must stay the last addition before the purpose is set, because back() has to be the
        // final read and not the activation.
        rereads();
        // The last read of the way home clears away the inputs earlier switches created.
        requests.back().Request.Purpose = Conductor::CleanUpInputs;
        // Without this return the loop below would go on to look for a source, and on the way home
        // the dispatcher passes the destination's own GUID as the source.
        return requests;
    }

    for (int s = 0; s < services.RowCount(); ++s) {
        const ServiceEntry& source = services.Row(s);
        // The loop has no break, but the table keeps GUIDs unique among in-use rows, so at most
        // one row gets past this test.
        if (!source.InUse || source.ServiceGuid != sourceGuid)
            continue;
        // The GUID's prefix decides the case, not the row's Kind.
        if (sourceGuid.startsWith(kAdditionalSourcePrefix)) {
            QByteArray templateProblem;
            onDestination(
                kCreatePrimaryDelay, kInputsPath, "POST",
                Conductor::BuildSourceInputBody(programDir, true, source, &templateProblem));
            // A source without a backup address gets no secondary input: five requests (create,
            // activate, three reads) instead of six.
            if (!source.BackupIp.isEmpty())
                onDestination(
                    kCreateSecondaryDelay, kInputsPath, "POST",
                    Conductor::BuildSourceInputBody(programDir, false, source, &templateProblem));
            // The input is picked by label, the source's label with the primary suffix added. The
            // secondary input is created but not activated here.
            onDestination(
                kActivateDelay, kActivatePath, "POST",
                Conductor::InputLabelElement(source.Label + kPrimarySuffix.toByteArray()));
            rereads();
            if (problem && !templateProblem.isEmpty())
                *problem = templateProblem;
            continue;
        }
        // Another channel: its own unit reads its inputs first; the answers drive the rest.
        const int sourceUnit = source.Unit;
        // This request goes to the source's host and carries the source's GUID, unlike those made
        // by onDestination. With a source on unit 2 and a destination on unit 1, it is queued for
        // unit 2.
        ConductorRequest request =
            NewChannelRequest(Conductor::UnitHost(settings, sourceUnit), source.Number, kInputsPath,
                              "GET", kReadSourceDelay, sourceGuid);
        request.Purpose = Conductor::ReadSourceInputs;
        // The destination is reached only after the answer arrives, so the request itself carries
        // both channels and both rows.
        request.SourceChannel = source.Number;
        request.DestChannel = destination.Number;
        request.SourceRow = s;
        request.DestRow = destinationRow;
        requests.push_back({sourceUnit, request});
    }
    return requests;
}

}  // namespace Services
