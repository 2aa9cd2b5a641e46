// Conductor control: sender, poll, completion handler and channel discovery.
#include "conductor/ConductorControl.h"

#include "conductor/ChannelDiscovery.h"
#include "conductor/ConductorPaths.h"
#include "convert/Convert.h"

namespace Conductor {

namespace {

// Sends HTTP requests to the Conductor units and acts on their answers, each unit with its own
// client, queue and state. Requests leave either through the queue, which SenderTick empties one
// per tick, or directly through SendDirectGet; both pass over a unit that is busy or has no
// address. HandleCompletion collects an answer and chooses what to do from marks in its text and
// from the purpose of the last queued request. A channel page asks for the next one until the
// listing ends, then the collected channels become service rows. The tick methods do the periodic
// work and rely on being called at intervals.
constexpr QByteArrayView kChannelPageMark = "<channels href=\"/channels\"";
constexpr QByteArrayView kInputListMark = "<inputs href=\"/live_events/";
constexpr QByteArrayView kMissingInputsMark = "Unable to get the 'inputs'";
constexpr QByteArrayView kSingleInputStart = "<input>";
// The answer is capped by the client, so reading it takes at most this many pieces.
constexpr qint64 kMaxPieces = ConductorHttpClient::kMaxAnswerBytes / kPieceChars + 2;

// Unit 0 has a client and a state, since the arrays are indexed by unit number, but is refused
// here.
bool IsUnit(int unit) {
    return unit >= 1 && unit <= kUnits;
}

QByteArray SentLogText(const QByteArray& url, const QByteArray& headers, const QByteArray& body) {
    return url + "\r\n" + headers + "\r\n" + body + "\r\n";
}

QByteArray InputListUrl(const QByteArray& host, int16_t channel) {
    return ChannelUrl(host, channel, kInputsPath);
}

}  // namespace

ConductorControl::ConductorControl(const Settings::ServerSettings& settings,
                                   Services::ServiceTable& services, const Base::Clock& clock,
                                   QString programDir)
    : settings_(settings), services_(services), clock_(clock), programDir_(std::move(programDir)) {
    for (int unit = 0; unit <= kUnits; ++unit) {
        clients_[unit] = std::make_unique<ConductorHttpClient>(unit);
        ConductorHttpClient* client = clients_[unit].get();
        // The client is also the context object, so these connections end with it.
        QObject::connect(client, &ConductorHttpClient::ResponseCompleted, client,
                         [this](int u) { HandleCompletion(u); });
        // A lost answer is not reported: the next request simply goes. An oversized one is,
        // as it points at a Conductor (or something posing as one) that has gone wrong.
        QObject::connect(client, &ConductorHttpClient::RequestFailed, client,
                         [this](int u, RequestFailure kind, const QByteArray& reason) {
                             if (kind == RequestFailure::Oversized)
                                 Report(u, "answer dropped: " + reason);
                         });
    }
}

ConductorControl::~ConductorControl() = default;

QByteArray ConductorControl::IpAddress(int unit) const {
    return settings_.ConductorIpAddress[unit];
}

QByteArray ConductorControl::Host(int unit) const {
    // Trimmed for use in URLs; the header builder and the blank tests take the address as it was
    // set.
    return Convert::Trim(settings_.ConductorIpAddress[unit]);
}

void ConductorControl::Report(int unit, const QByteArray& what) {
    if (ErrorLog)
        ErrorLog("Conductor unit " + Convert::Decimal(unit) + ": " + what);
}

void ConductorControl::QueueConductorRequest(int unit, const ConductorRequest& request) {
    if (!IsUnit(unit))
        return;
    units_[unit].Queue.Add(request);
}

void ConductorControl::SendDirectGet(int unit, const QByteArray& url) {
    // A busy unit drops the request without a word and nothing retries it here, so a caller that
    // needs the answer must ask again.
    if (!IsUnit(unit) || !Convert::HasNonSpace(IpAddress(unit)) || IsBusy(unit))
        return;
    // InFlightRequest is not touched on this path, so HandleCompletion judges the answer by the
    // purpose of the last queued request.
    ConductorHttpClient& client = *clients_[unit];
    const QByteArray headers = BuildConductorHeaders(IpAddress(unit));
    client.SetRequestTimeout(ConductorHttpClient::kDefaultTimeoutSetting);
    if (!client.Execute(url, "GET", {}, headers))
        Report(unit, "the request to " + url + " could not be started");
    // Logged as sent even when the client refused to start it; the report above is what tells the
    // two apart.
    WriteConductorLog(unit, SentLogText(url, headers, {}), LogDirection::Sent);
}

void ConductorControl::SenderTick() {
    for (int unit = 1; unit <= kUnits; ++unit) {
        // An unaddressed or busy unit is passed over whole: its delays only count in ticks in
        // which it could have sent.
        if (!Convert::HasNonSpace(IpAddress(unit)) || IsBusy(unit))
            continue;
        ConductorQueue& queue = units_[unit].Queue;
        bool sent = false;
        for (int i = 0; i < kQueueSlots; ++i) {
            ConductorRequest& slot = queue.Slot(i);
            if (slot.InUse != -1)
                continue;
            // Counting down and testing happen in the same pass, so a delay of 1 is due in the
            // first tick that reaches it and a delay of 3 in the third.
            if (slot.Delay > 0)
                --slot.Delay;
            // One request goes per unit and tick, the lowest-numbered due slot first. The loop
            // still runs on so that the other delays count down; a slot that is due but not sent
            // stays at 0 and waits for a later tick.
            if (slot.Delay == 0 && !sent) {
                StartQueued(unit, slot);
                // Freed after StartQueued, which takes a reference to the slot and copies it. A
                // request that failed to start is freed as well and so is not tried again.
                queue.Free(i);
                sent = true;
            }
        }
    }
}

void ConductorControl::StartQueued(int unit, ConductorRequest& slot) {
    ConductorUnitState& state = units_[unit];
    ConductorHttpClient& client = *clients_[unit];
    client.SetRequestTimeout(slot.Method == "DELETE" ? ConductorHttpClient::kDeleteTimeoutSetting
                                                     : ConductorHttpClient::kDefaultTimeoutSetting);
    // Set before the request starts, so that the completion handler finds the purpose and service
    // that belong to the answer.
    state.InFlightRequest = slot;
    state.CurrentServiceGuid = slot.ServiceGuid;
    // A request the client refuses (an ill-formed URL) is dropped like a failed one.
    if (!client.Execute(slot.Url, slot.Method, slot.Body, slot.Headers))
        Report(unit, "the request " + slot.Method + " " + slot.Url + " could not be started");
    WriteConductorLog(unit, SentLogText(slot.Url, slot.Headers, slot.Body), LogDirection::Sent);
}

void ConductorControl::PollTick() {
    for (int unit = 1; unit <= kUnits; ++unit)
        PollSwitchedChannels(unit);
}

void ConductorControl::PollSwitchedChannels(int unit) {
    if (!IsUnit(unit))
        return;
    const QByteArray host = Host(unit);
    if (host.isEmpty())
        return;
    ConductorUnitState& state = units_[unit];
    const int rows = services_.RowCount();
    int queued = 0;
    for (int n = 0; n < rows; ++n) {
        // The cursor outlives the call and is advanced before use, so each poll resumes behind the
        // last row looked at. With 10 rows, a cursor of 9 becomes 10 and wraps to 0; one left too
        // high by a shorter table wraps too. The loop makes at most one full round.
        if (++state.PollCursor >= rows)
            state.PollCursor = 0;
        const Services::ServiceEntry& row = services_.Row(state.PollCursor);
        // Only this unit's rows in StateOther are polled, and they need a GUID and a positive
        // channel number for the URL.
        if (!row.InUse || row.Kind != Services::KindConductor || row.Unit != unit ||
            row.SwitchState != Services::StateOther || row.ServiceGuid.isEmpty() || row.Number <= 0)
            continue;
        ConductorRequest request;
        request.InUse = -1;
        request.Delay = 1;
        request.Purpose = PollState;
        request.ServiceGuid = row.ServiceGuid;
        request.Url = InputListUrl(host, row.Number);
        request.Method = "GET";
        request.Headers = BuildConductorHeaders(IpAddress(unit));
        QueueConductorRequest(unit, request);
        // The count is raised before the test, so the sixth request ends the loop: at most six per
        // call. Rows beyond that get their turn in the next call.
        if (++queued > 5)
            break;
    }
}

void ConductorControl::HandleCompletion(int unit) {
    if (!IsUnit(unit))
        return;
    ConductorUnitState& state = units_[unit];
    ConductorHttpClient& client = *clients_[unit];
    state.ResponseBuffer.clear();
    for (qint64 n = 0; n < kMaxPieces; ++n) {
        const QByteArray piece = client.GetChunk(kPieceChars);
        if (piece.isEmpty())
            break;
        state.ResponseBuffer.append(piece);
    }
    client.EndAnswer();  // the cap bounds the pieces, so this only guards the loop's limit
    // The client is idle from here on, so the readers below may start the next request.
    const QByteArray text = state.ResponseBuffer;
    WriteConductorLog(unit, text, LogDirection::Received);

    if (text.contains(kChannelPageMark))
        HandleChannelPage(unit, text);

    // Copied before the hooks run, so a request they start cannot change which branches below
    // apply.
    const int16_t purpose = state.InFlightRequest.Purpose;
    // The marks are tested independently, so one answer may pass through several of these blocks.
    if (text.contains(kInputListMark)) {
        if (Hooks.ApplyInputList)
            Hooks.ApplyInputList(unit, text);
        if (purpose == CleanUpInputs && Hooks.DeleteCreatedInputs)
            Hooks.DeleteCreatedInputs(unit, text);
        if (purpose == ReadSourceInputs && Hooks.ReadSourceInputs)
            Hooks.ReadSourceInputs(unit, text);
        // Compares by the order of the purpose values: giving a purpose a value above or below
        // CleanUpInputs decides whether its answer triggers the follow-up read.
        if (purpose <= CleanUpInputs) {
            FetchUnknownChannelInputs(unit);
            if (RestartPollTimer)
                RestartPollTimer();
        }
    }
    if (text.contains(kMissingInputsMark)) {
        // The answer says there are no inputs, so an empty list is applied in place of its text.
        if (Hooks.ApplyInputList)
            Hooks.ApplyInputList(unit, {});
        FetchUnknownChannelInputs(unit);
    }
    // This mark must open the answer, while the others may stand anywhere in it.
    if (text.startsWith(kSingleInputStart) &&
        (purpose == ReadPrimaryInput || purpose == ReadSecondaryInput) && Hooks.CloneSingleInput)
        Hooks.CloneSingleInput(unit, text);
    state.ResponseBuffer.clear();
}

void ConductorControl::HandleChannelPage(int unit, const QByteArray& text) {
    ConductorUnitState& state = units_[unit];
    QByteArray problem;
    const int16_t held = ParseChannelPage(unit, text, state.ChannelTable, &problem);
    if (!problem.isEmpty())
        Report(unit, "page " + Convert::Decimal(state.ChannelPage) + ": " + problem);
    // The page number moves on before the request, so the next answer is handled under its own
    // number. The limit works out as (32767 + 19) / 20 = 1639.
    if (held == -1 && state.ChannelPage < kMaxChannelPages) {
        ++state.ChannelPage;
        RequestChannelPage(unit, state.ChannelPage);
        if (RestartPollTimer)
            RestartPollTimer();
        return;
    }
    // Still -1 here means that the page limit stopped the listing; what was collected is
    // registered all the same.
    if (held == -1)
        Report(unit, "the channel list still had channels on page " +
                         Convert::Decimal(state.ChannelPage) + "; the listing ends there");
    // Registering comes first, because the read that follows looks for its rows in the service
    // table.
    RegisterChannelServices(unit);
    FetchUnknownChannelInputs(unit);
}

void ConductorControl::ClearChannelTables() {
    // Leaves one blank entry in each table, which StoreChannel can fill before it has to grow the
    // table.
    for (ConductorUnitState& state : units_)
        state.ChannelTable.assign(1, ConductorChannel{});
}

void ConductorControl::DiscoveryTick() {
    for (int unit = 1; unit <= kUnits; ++unit) {
        // Reset first, since HandleChannelPage derives the next page from this number and would
        // otherwise go on from where the last listing ended.
        units_[unit].ChannelPage = 1;
        RequestChannelPage(unit, 1);
    }
}

void ConductorControl::RequestChannelPage(int unit, int16_t page) {
    if (!IsUnit(unit))
        return;
    SendDirectGet(unit, "http://" + Host(unit) + "/channels?page=" + Convert::Decimal(page) +
                            "&per_page=" + Convert::Decimal(kChannelsPerPage));
}

void ConductorControl::RegisterChannelServices(int unit) {
    if (!IsUnit(unit))
        return;
    QByteArray problem;
    Conductor::RegisterChannelServices(unit, units_[unit].ChannelTable, services_, &problem);
    if (!problem.isEmpty())
        Report(unit, problem);
}

void ConductorControl::FetchUnknownChannelInputs(int unit) {
    if (!IsUnit(unit))
        return;
    const int rows = services_.RowCount();
    for (int i = 0; i < rows; ++i) {
        const Services::ServiceEntry& row = services_.Row(i);
        // An empty on-air label marks a row whose input list is still wanted; rows that have one
        // are passed over.
        if (!row.InUse || row.Kind != Services::KindConductor || row.Unit != unit ||
            !row.OnAirLabel.isEmpty() || row.ServiceGuid.isEmpty() || row.Number <= 0)
            continue;
        // One read per call: once it has started the client is busy and the rest is passed.
        if (!Convert::HasNonSpace(IpAddress(unit)) || IsBusy(unit))
            continue;
        // Set after the busy test, so the GUID belonging to a request still under way is not
        // overwritten.
        units_[unit].CurrentServiceGuid = row.ServiceGuid;
        SendDirectGet(unit, InputListUrl(Host(unit), row.Number));
    }
}

void ConductorControl::RefreshUnit(int unit, Base::Prompter& prompter) {
    if (!IsUnit(unit))
        return;
    const QString name = QString::fromLatin1(settings_.ConductorName[unit]);
    const Base::PromptAnswer answer =
        prompter.Ask({QStringLiteral("Refresh"),
                      QStringLiteral("Are you sure you would like to download a refresh from ") +
                          name + QStringLiteral("?"),
                      Base::PromptIcon::Question, Base::PromptButtons::YesNo, false});
    // Any answer other than Yes leaves the unit's state as it is.
    if (answer != Base::PromptAnswer::Yes)
        return;
    ConductorUnitState& state = units_[unit];
    // Blanks the record of the last queued request, so its purpose is not applied to the answers
    // of this refresh, which are fetched directly.
    state.InFlightRequest = ConductorRequest{};
    state.ChannelPage = 1;
    RequestChannelPage(unit, 1);
}

void ConductorControl::WriteConductorLog(int unit, const QByteArray& text, LogDirection direction) {
    Conductor::WriteConductorLog(programDir_, clock_.Now(), unit, text, direction);
}

}  // namespace Conductor
