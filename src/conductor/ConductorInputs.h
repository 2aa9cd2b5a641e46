// Conductor inputs: the readers of a channel's input list, the copying of one input into another
// channel, the clean-up after a switch home, and the requests each of these asks for.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <functional>
#include <vector>

#include "conductor/ConductorRequest.h"
#include "services/ServiceTable.h"
#include "settings/ServerSettings.h"

namespace Conductor {

class ConductorControl;

// Inputs of one channel taken into account; the rest of a longer list is passed over.
constexpr int kMaxInputs = 10;

// One request and the unit whose queue it goes into.
struct UnitRequest {
    int Unit = 0;
    ConductorRequest Request;
};
using RequestList = std::vector<UnitRequest>;

// A fresh queued request (InUse -1, Purpose 0) for "http://" + host + "/channels/" + channel +
// path, with the header block of `host`. `host` is the unit's address with its blanks removed.
ConductorRequest NewChannelRequest(const QByteArray& host, int16_t channel, QByteArrayView path,
                                   QByteArrayView method, int16_t delay,
                                   const QByteArray& serviceGuid, const QByteArray& body = {});

// The unit's address with its surrounding blanks removed; empty for a unit outside 1..16.
QByteArray UnitHost(const Settings::ServerSettings& settings, int unit);

// Text for the inside of an XML element: & < > " ' as entities, every other byte unchanged.
QByteArray EscapeXmlText(QByteArrayView text);
// The five entities of EscapeXmlText back to their characters; anything else unchanged.
QByteArray UnescapeXmlText(QByteArrayView text);
// An input label as one path segment of a URL: percent-encoded except for the unreserved
// characters, so a "/", "?" or "#" in a label cannot reach another resource.
QByteArray LabelPathSegment(QByteArrayView label);

// "<input_label>" + the escaped label + "</input_label>": the body of an activation.
QByteArray InputLabelElement(QByteArrayView label);

// The definition of an existing input turned into the body that creates a copy of it under
// `newLabel`: its first label element replaced wherever it occurs, its <input_info> and <id>
// elements removed (each with the one character after its end tag and the blanks after that).
QByteArray CloneInputBody(QByteArrayView newLabel, QByteArrayView text);

// What one input list says: up to kMaxInputs labels and ids, the on-air label, and how many
// <input> elements the list held in all.
struct InputList {
    std::vector<QByteArray> Labels;
    std::vector<qint32> Ids;
    QByteArray OnAirLabel;  // the label of the last active input; empty when none is active
    int InputCount = 0;
};
InputList ReadInputList(QByteArrayView text);

// Applies an input list to every in-use Conductor row with `currentServiceGuid`: its on-air
// state and the labels and ids of its first ten inputs; each such row is marked pending for
// every client. Empty text (the "Unable to get the 'inputs'" answer) leaves the rows idle.
void ApplyInputList(Services::ServiceTable& services, const QByteArray& currentServiceGuid,
                    QByteArrayView text);

// After a switch home: the DELETE requests for the inputs the server created in the channel,
// the n-th input of the list with Delay 10 x n, on `unit`. Nothing while created content is on
// air. A list longer than kMaxInputs deletes nothing; `problem` then says so, as it does for a
// label that cannot be a path segment.
RequestList DeleteCreatedInputs(const Services::ServiceTable& services, int unit,
                                const QByteArray& host, const QByteArray& currentServiceGuid,
                                QByteArrayView text, QByteArray* problem = nullptr);

// The steps of a switch from one Conductor channel to another, each from the answer to the
// request before it. `inFlight` is the request that was answered.
//
// The source channel's input list (applied to the source row already): read its first and
// second input, on the source row's unit.
RequestList ReadSourceChannelInputs(const Services::ServiceTable& services,
                                    const Settings::ServerSettings& settings, int answeringUnit,
                                    const ConductorRequest& inFlight,
                                    QByteArray* problem = nullptr);
// One input of the source channel: create its copy in the destination channel, and for the
// first input also activate the copy and read the destination's input list three times.
RequestList CreateInputCopy(const Services::ServiceTable& services,
                            const Settings::ServerSettings& settings,
                            const QByteArray& currentServiceGuid, const ConductorRequest& inFlight,
                            QByteArrayView text, QByteArray* problem = nullptr);

// Queues each request on its unit, in list order.
void QueueRequests(ConductorControl& control, const RequestList& requests);

// Connects the input readers above to the completion handler of `control`; requests they ask
// for are queued on it, and problems go to its ErrorLog.
void InstallInputHooks(ConductorControl& control, Services::ServiceTable& services,
                       const Settings::ServerSettings& settings);

}  // namespace Conductor
