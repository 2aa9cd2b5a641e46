// Conductor inputs: input-list readers, input copies, clean-up and the switch chain between two
// Conductor channels. Markers are matched exactly, case-sensitive, as the Conductor writes them.
#include "conductor/ConductorInputs.h"

#include <algorithm>
#include <limits>

#include "conductor/ConductorControl.h"
#include "conductor/ConductorPaths.h"
#include "conductor/ConductorQueue.h"
#include "convert/Convert.h"

namespace Conductor {

namespace {

constexpr QByteArrayView kInputTag = "<input>";
constexpr QByteArrayView kLabelOpen = "<input_label>";
constexpr QByteArrayView kLabelClose = "</input_label>";
// The reads of the source channel's two inputs that start a switch between two Conductor
// channels, and the spacing of deletions, in sender ticks.
constexpr int16_t kReadPrimaryDelay = 1;
constexpr int16_t kReadSecondaryDelay = 2;
constexpr int16_t kDeleteDelayStep = 10;

// The comparison ignores case but wants the whole label: "Primary" is a home label, while a label
// that merely contains the word is not.
bool IsHomeLabel(QByteArrayView label) {
    const QByteArray upper = Convert::ToUpper(label);
    return upper == "PRIMARY" || upper == "SECONDARY";
}

// Calls `each` with the text of every <input> element: the tag followed by everything up to
// the next tag. Stops early when `each` returns false.
template <typename Each>
void ForEachInput(QByteArrayView text, Each each) {
    // Text before the first tag belongs to no element and is skipped, and the last element runs to
    // the end of the text. Without a tag `each` is not called.
    qsizetype at = text.indexOf(kInputTag);
    while (at >= 0) {
        const qsizetype next = text.indexOf(kInputTag, at + kInputTag.size());
        const qsizetype end = next < 0 ? text.size() : next;
        if (!each(text.sliced(at, end - at)))
            return;
        at = next;
    }
}

QByteArray Between(QByteArrayView open, QByteArrayView close, QByteArrayView text) {
    return Convert::ExtractBetween(open, close, text, false);
}

// An input id: the leading number of the <id> element; one outside 32 bits counts as missing.
qint32 ReadInputId(QByteArrayView inputText) {
    const double value =
        Convert::RoundHalfEven(Convert::LeadingNumber(Between("<id>", "</id>", inputText)));
    // The range test is written as a negation so that a NaN, which fails both comparisons, also
    // ends as 0. The cast below is then made only for values that fit.
    if (!(value >= std::numeric_limits<qint32>::min() &&
          value <= std::numeric_limits<qint32>::max()))
        return 0;
    return static_cast<qint32>(value);
}

// Where `tag` first occurs in kept + rest, or -1. `kept` never holds a whole tag, so only the
// positions that straddle the join are looked at in it.
qsizetype FindAcross(const QByteArray& kept, QByteArrayView rest, QByteArrayView tag) {
    // With kept "ab<i", rest "d>" and tag "<id>" the search starts at 1 and matches at 2: two
    // characters come from kept and two from rest. Starting earlier would only test positions
    // where the tag fits wholly into kept.
    const qsizetype from = std::max<qsizetype>(0, kept.size() - tag.size() + 1);
    for (qsizetype p = from; p < kept.size(); ++p) {
        const qsizetype inKept = kept.size() - p;
        if (rest.size() >= tag.size() - inKept &&
            QByteArrayView(kept).sliced(p) == tag.first(inKept) &&
            rest.first(tag.size() - inKept) == tag.sliced(inKept))
            return p;
    }
    // A match across the join lies before every match inside rest, so rest is searched last. The
    // result counts from the start of kept, as if both parts were one text.
    const qsizetype inRest = rest.indexOf(tag);
    return inRest < 0 ? -1 : kept.size() + inRest;
}

// Does in one pass what this loop does:
//   while the text holds `open` and its first `open` comes before its first `close`:
//       text = the text before `open` + (the text after `close` and the one character after
//              it, with its leading blanks removed)
// The kept part never holds a whole tag (the loop would have ended), so the only tags a join
// can make straddle it; each search starts at the join and the whole pass stays linear, which
// matters for an answer of several megabytes.
QByteArray RemoveElements(QByteArrayView text, QByteArrayView open, QByteArrayView close) {
    // Removing "<id>" from "a<id>7</id>\n  b": the start tag is at 1 and the end tag at 6, so cut
    // is 6 + 5 + 1 = 12. Kept becomes "a", rest loses its first 12 characters and then two blanks,
    // and the result is "ab".
    QByteArray kept;
    kept.reserve(text.size());
    QByteArrayView rest = text;
    for (;;) {
        const qsizetype openAt = FindAcross(kept, rest, open);
        if (openAt < 0)
            break;
        const qsizetype closeAt = FindAcross(kept, rest, close);
        if (closeAt < openAt)  // no end tag (-1), or one before the start tag
            break;
        const qsizetype keptSize = kept.size();
        const qsizetype cut = closeAt + close.size() + 1 - keptSize;  // in rest; always > 0
        // A start tag at or before the join has its beginning in kept, so kept is cut back to it.
        // Otherwise the text in front of the tag moves from rest to kept.
        if (openAt <= keptSize)
            kept.truncate(openAt);
        else
            kept.append(rest.first(openAt - keptSize));
        // When the end tag closes the text there is no character after it and cut is one past the
        // end; the minimum keeps the slice within bounds.
        rest = rest.sliced(std::min(cut, rest.size()));
        qsizetype blanks = 0;
        while (blanks < rest.size() && rest[blanks] == ' ')
            ++blanks;
        rest = rest.sliced(blanks);
    }
    kept.append(rest);
    return kept;
}

const Services::ServiceEntry* InUseRow(const Services::ServiceTable& services, qint64 index) {
    // The index is checked at its full 64-bit width before it is narrowed to int, so a large value
    // cannot wrap round to a valid row.
    if (index < 0 || index >= services.RowCount())
        return nullptr;
    const Services::ServiceEntry& row = services.Row(static_cast<int>(index));
    return row.InUse ? &row : nullptr;
}

// Each step of a switch knows the channels and rows only from the request being answered, so every
// follow-up request has to carry these four fields on.
void CopySwitchFields(const ConductorRequest& from, ConductorRequest& to) {
    to.SourceChannel = from.SourceChannel;
    to.DestChannel = from.DestChannel;
    to.SourceRow = from.SourceRow;
    to.DestRow = from.DestRow;
}

// Callers may pass null when they want no message. A later note replaces an earlier one, so at
// most one problem is reported for each answer.
void Note(QByteArray* problem, const QByteArray& text) {
    if (problem)
        *problem = text;
}

}  // namespace

ConductorRequest NewChannelRequest(const QByteArray& host, int16_t channel, QByteArrayView path,
                                   QByteArrayView method, int16_t delay,
                                   const QByteArray& serviceGuid, const QByteArray& body) {
    ConductorRequest request;
    request.InUse = -1;
    request.Delay = delay;
    // Requests start out as plain ones; a caller whose answer needs special handling sets Purpose
    // afterwards, as ReadSourceChannelInputs does.
    request.Purpose = PlainRequest;
    request.ServiceGuid = serviceGuid;
    request.Url = ChannelUrl(host, channel, path);
    request.Method = method.toByteArray();
    request.Body = body;
    request.Headers = BuildConductorHeaders(host);
    return request;
}

QByteArray UnitHost(const Settings::ServerSettings& settings, int unit) {
    // Units count from 1, and a number outside the range gives an empty host instead of an access
    // past the address table.
    if (unit < 1 || unit > Settings::kUnits)
        return {};
    return Convert::Trim(settings.ConductorIpAddress[unit]);
}

QByteArray EscapeXmlText(QByteArrayView text) {
    QByteArray out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&':
                out.append("&amp;");
                break;
            case '<':
                out.append("&lt;");
                break;
            case '>':
                out.append("&gt;");
                break;
            case '"':
                out.append("&quot;");
                break;
            case '\'':
                out.append("&apos;");
                break;
            default:
                out.append(c);
        }
    }
    return out;
}

QByteArray UnescapeXmlText(QByteArrayView text) {
    static constexpr struct {
        QByteArrayView Entity;
        char Character;
    } kEntities[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    QByteArray out;
    out.reserve(text.size());
    // One pass from left to right, so a character produced by a replacement is not looked at
    // again: "&amp;lt;" becomes "&lt;" and not "<". An entity outside the table, such as "&#39;",
    // is copied as it stands.
    for (qsizetype i = 0; i < text.size();) {
        bool replaced = false;
        if (text[i] == '&') {
            for (const auto& e : kEntities) {
                if (text.sliced(i).startsWith(e.Entity)) {
                    out.append(e.Character);
                    i += e.Entity.size();
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced)
            out.append(text[i++]);
    }
    return out;
}

QByteArray LabelPathSegment(QByteArrayView label) {
    // Everything but letters, digits and "-._~" is encoded, so a slash in a label cannot split the
    // path: "A/B 1" becomes "A%2FB%201".
    return label.toByteArray().toPercentEncoding();
}

QByteArray InputLabelElement(QByteArrayView label) {
    return kLabelOpen.toByteArray() + EscapeXmlText(label) + kLabelClose.toByteArray();
}

QByteArray CloneInputBody(QByteArrayView newLabel, QByteArrayView text) {
    QByteArray body = text.toByteArray();
    // The old label is taken together with its tags, since a whole new element takes its place. A
    // text without a label element keeps its content here.
    const QByteArray old = Convert::ExtractBetween(kLabelOpen, kLabelClose, text, true);
    if (!old.isEmpty())
        body.replace(old, InputLabelElement(newLabel));
    // The copy is sent without the source input's information block and id, which describe the
    // input it was read from.
    body = RemoveElements(body, "<input_info>", "</input_info>");
    return RemoveElements(body, "<id>", "</id>");
}

InputList ReadInputList(QByteArrayView text) {
    InputList list;
    ForEachInput(text, [&](QByteArrayView input) {
        // InputCount goes on past kMaxInputs while Labels and Ids stop there, so it can be larger
        // than their size and must not be used to index them.
        if (++list.InputCount > kMaxInputs)
            return true;  // counted, not read
        const QByteArray label = Between(kLabelOpen, kLabelClose, input);
        // If several inputs are marked active the last one read wins; if none is, OnAirLabel stays
        // empty and ApplyInputList shows the row as idle.
        if (Convert::ToUpper(Between("<active>", "</active>", input)) == "TRUE")
            list.OnAirLabel = label;
        // Label and id are added together, so the same index in both lists means the same input.
        list.Labels.push_back(label);
        list.Ids.push_back(ReadInputId(input));
        return true;
    });
    return list;
}

void ApplyInputList(Services::ServiceTable& services, const QByteArray& currentServiceGuid,
                    QByteArrayView text) {
    // An empty text stands for an answer without inputs: it gives an empty list, which sets the
    // matching rows to "Idle" and clears their properties.
    const InputList list = text.isEmpty() ? InputList{} : ReadInputList(text);
    const QByteArray onAir = Convert::Trim(list.OnAirLabel);
    for (int i = 0; i < services.RowCount(); ++i) {
        // The row is tested through the read-only access first, and EditRow is called only on a
        // match. The loop does not stop there, so every row with this GUID is updated.
        const Services::ServiceEntry& current = services.Row(i);
        if (!current.InUse || current.Kind != Services::KindConductor ||
            current.ServiceGuid != currentServiceGuid)
            continue;
        Services::ServiceEntry& row = services.EditRow(i);
        if (onAir.isEmpty()) {
            row.SwitchState = Services::StateOther;
            row.OnAirLabel = "Idle";
        } else {
            row.SwitchState = IsHomeLabel(onAir) ? Services::StateHome : Services::StateOther;
            row.OnAirLabel = onAir;
        }
        // All kMaxInputs places are written, not just the listed ones, so inputs that have gone
        // leave nothing behind. With two inputs listed, places 0 and 1 are filled and the others
        // get an empty name and the value 0.
        for (int k = 0; k < kMaxInputs; ++k) {
            const bool listed = k < static_cast<int>(list.Labels.size());
            row.PropertyNames[k] = listed ? list.Labels[k] : QByteArray();
            row.PropertyValues[k] = Convert::Decimal(listed ? list.Ids[k] : 0);
        }
        // Marked last, when the state, the label and all properties of the row agree with each
        // other.
        services.MarkRowPending(i);
    }
}

RequestList DeleteCreatedInputs(const Services::ServiceTable& services, int unit,
                                const QByteArray& host, const QByteArray& currentServiceGuid,
                                QByteArrayView text, QByteArray* problem) {
    if (text.isEmpty())
        return {};
    // The list is read to its end before anything is decided, because the active input may come
    // after the created ones. Only then is it known whether a home input is on air and deletions
    // may be queued.
    std::vector<QByteArray> labels;
    bool atHome = false;
    bool tooMany = false;
    ForEachInput(text, [&](QByteArrayView input) {
        // Tested before the label is added, so exactly kMaxInputs inputs are accepted and one more
        // gives up the whole clean-up, leaving no partial deletion.
        if (static_cast<int>(labels.size()) == kMaxInputs) {
            tooMany = true;
            return false;
        }
        labels.push_back(Between(kLabelOpen, kLabelClose, input));
        if (Convert::ToUpper(Between("<active>", "</active>", input)) == "TRUE" &&
            IsHomeLabel(labels.back()))
            atHome = true;
        return true;
    });
    if (tooMany) {
        Note(problem, "the channel has more than " + Convert::Decimal(kMaxInputs) +
                          " inputs; the inputs created by switches were not deleted");
        return {};
    }
    // Nothing is deleted while created content is still on air.
    if (!atHome)
        return {};

    RequestList requests;
    for (int i = 0; i < services.RowCount(); ++i) {
        const Services::ServiceEntry& row = services.Row(i);
        if (!row.InUse || row.Kind != Services::KindConductor ||
            row.ServiceGuid != currentServiceGuid)
            continue;
        for (size_t a = 0; a < labels.size(); ++a) {
            const QByteArray& label = labels[a];
            // An input without a label cannot be addressed by label, and the two home inputs must
            // survive the clean-up.
            if (label.isEmpty() || IsHomeLabel(label))
                continue;
            // The label comes as XML text; the Conductor knows it by its characters.
            const QByteArray name = UnescapeXmlText(label);
            // "." and ".." would name the folder or its parent once the URL is resolved, and
            // percent-encoding does not hide them from that.
            if (name == "." || name == "..") {
                Note(problem, "the input labelled \"" + label + "\" was not deleted");
                continue;
            }
            // The delay follows the position in the list, skipped inputs included. With the home
            // inputs at positions 0 and 1, the created ones at 2 and 3 are deleted after 30 and 40
            // ticks, so two deletions for one row do not fall due together.
            const auto delay = static_cast<int16_t>(kDeleteDelayStep * static_cast<int>(a + 1));
            requests.push_back(
                {unit, NewChannelRequest(host, row.Number,
                                         kByLabelPath.toByteArray() + LabelPathSegment(name),
                                         "DELETE", delay, row.ServiceGuid)});
        }
    }
    return requests;
}

RequestList ReadSourceChannelInputs(const Services::ServiceTable& services,
                                    const Settings::ServerSettings& settings, int answeringUnit,
                                    const ConductorRequest& inFlight, QByteArray* problem) {
    const Services::ServiceEntry* source = InUseRow(services, inFlight.SourceRow);
    const Services::ServiceEntry* destination = InUseRow(services, inFlight.DestRow);
    // Both rows are looked up again because the table may have changed since the switch began.
    // Returning no requests is what ends the chain.
    if (!source || !destination) {
        Note(problem, "the rows of the switch (" + Convert::Decimal(inFlight.SourceRow) + ", " +
                          Convert::Decimal(inFlight.DestRow) + ") are gone; the switch ends");
        return {};
    }
    const QByteArray host = UnitHost(settings, answeringUnit);
    RequestList requests;
    // Property 0 holds the id of the first input and property 1 that of the second, in the order
    // ApplyInputList stored them.
    const struct {
        int Property;
        int16_t Delay;
        Purpose Kind;
    } reads[] = {{0, kReadPrimaryDelay, ReadPrimaryInput},
                 {1, kReadSecondaryDelay, ReadSecondaryInput}};
    for (const auto& read : reads) {
        // The id was written by ApplyInputList as a number; a source row of another kind may
        // hold any text there, so it goes in as one path segment.
        const QByteArray path = kInputsPath.toByteArray() + "/" +
                                LabelPathSegment(source->PropertyValues[read.Property]);
        // The read addresses the source channel but carries the destination's service GUID, since
        // the switch is made for the destination.
        ConductorRequest request = NewChannelRequest(host, source->Number, path, "GET", read.Delay,
                                                     destination->ServiceGuid);
        // This purpose replaces the plain one and tells CreateInputCopy which of the two inputs
        // the answer holds.
        request.Purpose = read.Kind;
        CopySwitchFields(inFlight, request);
        requests.push_back({source->Unit, request});
    }
    return requests;
}

RequestList CreateInputCopy(const Services::ServiceTable& services,
                            const Settings::ServerSettings& settings,
                            const QByteArray& currentServiceGuid, const ConductorRequest& inFlight,
                            QByteArrayView text, QByteArray* problem) {
    if (inFlight.Purpose != ReadPrimaryInput && inFlight.Purpose != ReadSecondaryInput)
        return {};
    const Services::ServiceEntry* destination = InUseRow(services, inFlight.DestRow);
    if (!destination) {
        Note(problem, "the destination row " + Convert::Decimal(inFlight.DestRow) +
                          " of the switch is gone; the switch ends");
        return {};
    }
    // From here on the requests go to the destination's unit, which need not be the unit that
    // answered.
    const int unit = destination->Unit;
    const QByteArray host = UnitHost(settings, unit);
    const QByteArray sourceChannel = Convert::Decimal(inFlight.SourceChannel);
    RequestList requests;
    auto add = [&](int16_t delay, QByteArrayView path, QByteArrayView method,
                   const QByteArray& body) {
        ConductorRequest request = NewChannelRequest(host, inFlight.DestChannel, path, method,
                                                     delay, currentServiceGuid, body);
        CopySwitchFields(inFlight, request);
        requests.push_back({unit, request});
    };
    // The second input is only created. Activation and the reads that follow it are queued once,
    // with the first input.
    if (inFlight.Purpose == ReadSecondaryInput) {
        add(kCreateSecondaryDelay, kInputsPath, "POST",
            CloneInputBody(sourceChannel + kSecondarySuffix.toByteArray(), text));
        return requests;
    }
    // The same label names the copy and selects it for activation; if the two differed, the
    // activation would not find the new input. InputLabelElement escapes it in both places.
    const QByteArray label = sourceChannel + kPrimarySuffix.toByteArray();
    add(kCreatePrimaryDelay, kInputsPath, "POST", CloneInputBody(label, text));
    add(kActivateDelay, kActivatePath, "POST", InputLabelElement(label));
    // These are plain reads of the input list. Their answers let ApplyInputList bring the
    // destination row up to date after the activation.
    for (const int16_t delay : kRereadDelays)
        add(delay, kInputsPath, "GET", {});
    return requests;
}

void QueueRequests(ConductorControl& control, const RequestList& requests) {
    for (const UnitRequest& request : requests)
        control.QueueConductorRequest(request.Unit, request.Request);
}

void InstallInputHooks(ConductorControl& control, Services::ServiceTable& services,
                       const Settings::ServerSettings& settings) {
    // The hooks keep references to the control, the services and the settings, so all three must
    // outlive them. This helper is copied into the hooks that use it and holds only a reference to
    // the control.
    auto queue = [&control](int unit, const RequestList& requests, const QByteArray& problem) {
        QueueRequests(control, requests);
        // ErrorLog is looked up at each call, so it may be set after the hooks are installed.
        // Calling it while empty would throw.
        if (!problem.isEmpty() && control.ErrorLog)
            control.ErrorLog("Conductor unit " + Convert::Decimal(unit) + ": " + problem);
    };
    control.Hooks.ApplyInputList = [&control, &services](int unit, const QByteArray& text) {
        // The GUID is read from the unit when the answer is handled, not when the hook is
        // installed, so it is the one current at that moment.
        ApplyInputList(services, control.Unit(unit).CurrentServiceGuid, text);
    };
    control.Hooks.DeleteCreatedInputs = [&control, &services, queue](int unit,
                                                                     const QByteArray& text) {
        QByteArray problem;
        const RequestList requests =
            DeleteCreatedInputs(services, unit, control.Host(unit),
                                control.Unit(unit).CurrentServiceGuid, text, &problem);
        queue(unit, requests, problem);
    };
    // The answer's text is not used here: the ids to read come from the source row's properties.
    control.Hooks.ReadSourceInputs = [&control, &services, &settings, queue](int unit,
                                                                             const QByteArray&) {
        QByteArray problem;
        const RequestList requests = ReadSourceChannelInputs(
            services, settings, unit, control.Unit(unit).InFlightRequest, &problem);
        queue(unit, requests, problem);
    };
    control.Hooks.CloneSingleInput = [&control, &services, &settings, queue](
                                         int unit, const QByteArray& text) {
        QByteArray problem;
        const ConductorUnitState& state = control.Unit(unit);
        // All follow-ups are built from the in-flight request before the first one is queued, so
        // queueing cannot affect what they are made from.
        const RequestList requests = CreateInputCopy(services, settings, state.CurrentServiceGuid,
                                                     state.InFlightRequest, text, &problem);
        queue(unit, requests, problem);
    };
}

}  // namespace Conductor
