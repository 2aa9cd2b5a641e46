// Fuzz target of the Conductor input-list readers: an input list applied to a channel row, the
// clean-up it may ask for, and the copy of a single input under a new label.
#include "FuzzSupport.h"
#include "conductor/ConductorInputs.h"
#include "services/ServiceTable.h"

namespace {

// The input holds the new label for the copy, then the text the readers get.
const QByteArrayView kLabelSeparator = "\n##\n";
const QByteArray kGuid = "17";
const QByteArray kHost = "127.0.0.1:8080";
constexpr int kUnit = 1;

// Compares only the first occurrence of each tag and holds unless a start tag comes before an end
// tag: "<id>5</id>" gives s = 0 and e = 5, so false, while "</id><id>" or a text lacking either
// tag gives true.
bool EndTagFirst(QByteArrayView text, QByteArrayView start, QByteArrayView end) {
    const qsizetype s = text.indexOf(start);
    const qsizetype e = text.indexOf(end);
    return s < 0 || e < 0 || e < s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // With a limit of two pieces only the first separator cuts, so later ones stay in the text.
    // Without a separator the single piece is the text and the label falls back to the default.
    const auto parts = Fuzz::SplitAt(Fuzz::View(data, size), kLabelSeparator, 2);
    const QByteArrayView newLabel = parts.size() > 1 ? parts[0] : QByteArrayView("7_Primary");
    const QByteArrayView text = parts.back();

    const Conductor::InputList list = Conductor::ReadInputList(text);
    Fuzz::Require(
        list.Labels.size() <= Conductor::kMaxInputs && list.Ids.size() <= Conductor::kMaxInputs,
        "at most ten inputs are taken");

    Services::ServiceTable services;
    services.EnsureRows(Services::ServiceTable::kInitialRows);
    Services::ServiceEntry row;
    // The GUID "17" is unit 1 followed by channel 7, the key form of channel rows. The number 7
    // has to agree with the /channels/7/ path expected of the deletes below.
    row.InUse = true;
    row.ServiceGuid = kGuid;
    row.Kind = 2;
    row.Unit = kUnit;
    row.Number = 7;
    row.Label = "Channel 7";
    const int index = services.AddOrUpdateService(row);

    Conductor::ApplyInputList(services, kGuid, text);
    // These two checks hold for whatever text was applied, an empty one included.
    const Services::ServiceEntry& applied = services.Row(index);
    Fuzz::Require(applied.SwitchState == 0 || applied.SwitchState == 1, "home or not home");
    Fuzz::Require(!applied.OnAirLabel.isEmpty(), "a read channel names what it shows, or Idle");

    QByteArray problem;
    const Conductor::RequestList deletes =
        Conductor::DeleteCreatedInputs(services, kUnit, kHost, kGuid, text, &problem);
    for (size_t i = 0; i < deletes.size(); ++i) {
        const Conductor::ConductorRequest& request = deletes[i].Request;
        Fuzz::Require(deletes[i].Unit == kUnit, "deletes go to the channel's unit");
        const QByteArray prefix = "http://" + kHost + "/channels/7/live_events/inputs/by_label/";
        Fuzz::Require(request.Url.startsWith(prefix), "a delete names an input of the channel");
        // The slice relies on the prefix check above, which aborts on a shorter or different URL.
        const QByteArray segment = request.Url.sliced(prefix.size());
        // A raw '/', '?' or '#' from a label would end the segment early and make the delete
        // address something else.
        Fuzz::Require(!segment.isEmpty() && !segment.contains('/') && !segment.contains('?') &&
                          !segment.contains('#'),
                      "a label stays one path segment");
        // Upper case makes the comparison cover every spelling, such as "Primary" or "primary".
        const QByteArray upper = segment.toUpper();
        Fuzz::Require(upper != "PRIMARY" && upper != "SECONDARY",
                      "the channel's own inputs are never deleted");
    }

    const QByteArray copy = Conductor::CloneInputBody(newLabel, text);
    Fuzz::Require(EndTagFirst(copy, "<id>", "</id>"), "no <id> element is left in a copy");
    return 0;
}
