// The Conductor sender, poll and completion handler against conductor-sim on loopback: what the
// stand-in receives, in which order, and what the answers start. Sender ticks are driven
// directly; only the peers' answers are waited for.
#include <QDir>

#include "ControlFixture.h"
#include "conductor/ChannelDiscovery.h"

namespace ConductorTest {
namespace {

using Conductor::ConductorHttpClient;
using Conductor::ConductorRequest;

class ConductorTransport : public ControlFixture {
  protected:
    // The control was built in SetUp, before this address is written, and still works with it: it
    // looks at the settings when it ticks and keeps no early copy. Units other than 1 are left as
    // they were.
    void StartSim(const QStringList& options = {QStringLiteral("--channels"),
                                                QStringLiteral("12")}) {
        ASSERT_TRUE(sim.Start(options));
        settings.ConductorIpAddress[1] = sim.Address();
    }
    // One tick, then (when it sent something) the answer waited for.
    void TickAndSettle() {
        // The unit is busy as soon as SenderTick returns from sending, so the wait below cannot
        // end before the request has begun. When the tick sent nothing, the unit is idle and the
        // wait ends at once.
        control->SenderTick();
        ASSERT_TRUE(WaitIdle(1));
    }
    // Gives "METHOD target" per request in the order the peer recorded them, so one list
    // comparison checks order, count and content together.
    QList<QByteArray> Targets() {
        QList<QByteArray> targets;
        for (const SimRequest& r : sim.Requests())
            targets.append(r.Method + ' ' + r.Target);
        return targets;
    }
    // The file name is made from the clock's present time, so the clock must still stand where it
    // stood when the control wrote the log.
    QByteArray LogFile(int unit) {
        return TestSupport::ReadFile(QDir(programDir.path())
                                         .filePath(QStringLiteral("Logs/") +
                                                   Conductor::ConductorLogName(unit, clock.Now())));
    }

    SimPeer sim;
};

TEST_F(ConductorTransport, HeaderBlockReachesThePeerAsWritten) {
    StartSim();
    // The POST carries a body so that the client has a length header of its own to add, which the
    // second half of the test looks at.
    control->QueueConductorRequest(
        1, Request(sim.Address(), 1, "/channels/3/live_events/activate_input", "POST",
                   "<input_label>Primary</input_label>"));
    TickAndSettle();
    ASSERT_TRUE(sim.WaitForRequests(1));
    const SimRequest got = sim.Requests().at(0);
    EXPECT_EQ(got.Method, "POST");
    EXPECT_EQ(got.Target, "/channels/3/live_events/activate_input");
    EXPECT_EQ(got.Body, "<input_label>Primary</input_label>");
    // The block's five lines arrive first, byte for byte and in order; what the HTTP client adds
    // of its own (length, encodings) follows them and repeats none of them.
    QByteArray firstFive;
    // The bound on the header count keeps a short answer from being read past its end; the
    // comparison below then fails with the lines that did come.
    for (int i = 0; i < 5 && i < got.Headers.size(); ++i)
        firstFive += got.Headers[i] + "\r\n";
    // BuildConductorHeaders ends with the blank line that closes a header block. The five received
    // lines come without it, so one more CRLF is added before comparing.
    EXPECT_EQ(firstFive + "\r\n", Conductor::BuildConductorHeaders(sim.Address()));
    for (qsizetype i = 5; i < got.Headers.size(); ++i) {
        // Header names do not depend on case, so the part before the colon is lowered first. A
        // second "Host" or "HOST" is found either way.
        const QByteArray name = got.Headers[i].first(got.Headers[i].indexOf(':')).toLower();
        for (const char* own : {"connection", "content-type", "accept", "user-agent", "host"})
            EXPECT_NE(name, QByteArray(own)) << got.Headers[i].constData();
    }
}

// An idle tick lowers the delays of the waiting requests by one and then sends at most one request
// that has reached 0, the lowest slot first. The rest of the test follows slot numbers and delays
// through that rule.
TEST_F(ConductorTransport, DueRequestsGoOneAtATimeInSlotOrder) {
    StartSim();
    const QByteArray a = sim.Address();
    // Two requests due in the same tick: the lower slot goes, the other waits for an idle tick.
    control->QueueConductorRequest(1, Request(a, 1, "/channels/1/live_events/inputs"));
    control->QueueConductorRequest(1, Request(a, 1, "/channels/2/live_events/inputs"));
    // Both delays go from 1 to 0 in this tick. Slot 0 is sent and freed, while slot 1 stays at 0
    // until a later tick finds the unit idle.
    control->SenderTick();
    EXPECT_TRUE(control->IsBusy(1));
    EXPECT_EQ(control->Unit(1).Queue.Slot(1).Delay, 0);
    control->SenderTick();  // busy: nothing goes, nothing counts
    EXPECT_EQ(control->Unit(1).Queue.CountWaiting(), 1);
    ASSERT_TRUE(WaitIdle(1));
    TickAndSettle();
    EXPECT_EQ(control->Unit(1).Queue.CountWaiting(), 0);

    // A freed slot is reused first: slot 0 is taken again, and goes before slot 5 once due.
    control->QueueConductorRequest(1, Request(a, 1, "/channels/3/live_events/inputs"));
    // Fills slots 1 to 4 with requests that do not come due within the test, so that the next
    // request has to land in slot 5.
    for (int i = 1; i <= 4; ++i)
        control->QueueConductorRequest(1, Request(a, 100, "/never"));
    control->QueueConductorRequest(1, Request(a, 3, "/channels/5/live_events/inputs"));
    TickAndSettle();  // slot 0 goes; slot 5 is at 2
    // Slot 0 was freed by the tick above, so this later request gets a lower slot than the older
    // one in slot 5. With delay 2 it matches what slot 5 has left, and both come due together.
    control->QueueConductorRequest(1, Request(a, 2, "/channels/4/live_events/inputs"));
    EXPECT_EQ(control->Unit(1).Queue.Slot(0).Url, "http://" + a + "/channels/4/live_events/inputs");
    TickAndSettle();  // both at 1
    TickAndSettle();  // both due: slot 0 goes
    TickAndSettle();  // then slot 5
    ASSERT_TRUE(sim.WaitForRequests(5));
    EXPECT_EQ(Targets(),
              (QList<QByteArray>{
                  "GET /channels/1/live_events/inputs", "GET /channels/2/live_events/inputs",
                  "GET /channels/3/live_events/inputs", "GET /channels/4/live_events/inputs",
                  "GET /channels/5/live_events/inputs"}));
    // The four requests for /never are left. They were counted down in the four idle ticks since
    // they were queued, so 100 has become 96.
    EXPECT_EQ(control->Unit(1).Queue.CountWaiting(), 4);
    EXPECT_EQ(control->Unit(1).Queue.Slot(1).Delay, 96);
}

// A delay is a number of idle ticks, not a span of time. A slow answer therefore pushes back
// everything still waiting on that unit.
TEST_F(ConductorTransport, DelaysCountOnlyInIdleTicks) {
    StartSim();
    const QByteArray a = sim.Address();
    // A direct read goes out without passing through the queue, but makes the unit busy like a
    // queued request. The request queued next therefore has to wait with its delay untouched.
    control->SendDirectGet(1, "http://" + a + "/channels/1/live_events/inputs");
    ASSERT_TRUE(control->IsBusy(1));
    control->QueueConductorRequest(1, Request(a, 20, "/channels/2/live_events/inputs"));
    for (int i = 0; i < 6; ++i)
        control->SenderTick();  // 3 s of ticks while the answer is still out
    EXPECT_EQ(control->Unit(1).Queue.Slot(0).Delay, 20);
    ASSERT_TRUE(WaitIdle(1));
    // Nineteen idle ticks take the delay from 20 to 1 and send nothing. The twentieth takes it to
    // 0 and sends in the same tick.
    for (int i = 0; i < 19; ++i)
        control->SenderTick();
    EXPECT_EQ(control->Unit(1).Queue.Slot(0).Delay, 1);
    EXPECT_FALSE(control->IsBusy(1));
    control->SenderTick();
    EXPECT_TRUE(control->IsBusy(1));
    EXPECT_EQ(control->Unit(1).Queue.CountWaiting(), 0);
}

// The time-out follows the method: setting 2 for DELETE and 4 for GET and POST, one setting being
// 1000 ms here. Sending a queued request also copies it to InFlightRequest, which the answer
// handling relies on after the slot has been freed.
TEST_F(ConductorTransport, TimeoutSettingPerMethodAndInFlightCopy) {
    StartSim();
    const QByteArray a = sim.Address();
    struct Case {
        const char* method;
        int setting;
    };
    for (const Case c : {Case{"DELETE", 2}, Case{"GET", 4}, Case{"POST", 4}}) {
        SCOPED_TRACE(c.method);
        ConductorRequest r =
            Request(a, 1, "/channels/1/live_events/inputs/by_label/X", c.method, {}, 3);
        // Request would have given the GUID "11" for delay 1. Another value shows that
        // CurrentServiceGuid comes from the queued request itself.
        r.ServiceGuid = "17";
        control->QueueConductorRequest(1, r);
        control->SenderTick();
        EXPECT_EQ(control->Client(1).RequestTimeout(), c.setting);
        EXPECT_EQ(control->Client(1).TimeoutMs(), c.setting * 1000);
        EXPECT_EQ(control->Unit(1).InFlightRequest.Method, QByteArray(c.method));
        EXPECT_EQ(control->Unit(1).InFlightRequest.Purpose, 3);
        EXPECT_EQ(control->Unit(1).CurrentServiceGuid, "17");
        ASSERT_TRUE(WaitIdle(1));
    }
    control->SendDirectGet(1, "http://" + a + "/status");
    // The direct read sets its own time-out but leaves the in-flight copy alone, so the copy still
    // shows the POST of the last round. Follow-up reads depend on this, as they are handled with
    // the purpose of the queued request that began them.
    EXPECT_EQ(control->Client(1).RequestTimeout(), 4);
    EXPECT_EQ(control->Unit(1).InFlightRequest.Method, "POST");  // direct requests leave it
    ASSERT_TRUE(WaitIdle(1));
}

// An address of blanks counts as no address. The queue of such a unit still fills up to its last
// slot, but its delays stand still and nothing is sent.
TEST_F(ConductorTransport, UnitWithoutAddressHoldsItsQueue) {
    StartSim();
    settings.ConductorIpAddress[2] = "  ";
    // More requests are offered than there are slots to hold them; those that find no free slot
    // leave the count at kQueueSlots.
    for (int i = 0; i < 60; ++i)
        control->QueueConductorRequest(2, Request("h", 1, "/x"));
    EXPECT_EQ(control->Unit(2).Queue.CountWaiting(), Conductor::kQueueSlots);
    for (int i = 0; i < 5; ++i)
        control->SenderTick();
    EXPECT_EQ(control->Unit(2).Queue.CountWaiting(), Conductor::kQueueSlots);
    EXPECT_EQ(control->Unit(2).Queue.Slot(0).Delay, 1);
    EXPECT_FALSE(control->IsBusy(2));
    // A direct read is held back too, although its URL names a running peer: the unit's setting
    // decides, not the URL.
    control->SendDirectGet(2, "http://" + sim.Address() + "/channels?page=1&per_page=20");
    EXPECT_FALSE(control->IsBusy(2));
}

// A poll takes up to six rows of the unit that are Conductor rows and switched away from home, and
// the next poll goes on behind the last row taken. Nothing is sent here, since no sender tick
// runs; the queue itself is read.
TEST_F(ConductorTransport, PollQueuesSixSwitchedRowsAndRotates) {
    settings.ConductorIpAddress[1] = " 10.9.9.9 ";
    // Ten rows with six per poll make the second poll wrap around: it takes the last four, 60 to
    // 90, and then 3 and 10 again.
    const int qualifying[] = {3, 10, 20, 30, 40, 50, 60, 70, 80, 90};
    for (int row = 0; row < 100; ++row) {
        Services::ServiceEntry e;
        e.InUse = true;
        e.ServiceGuid = "g" + QByteArray::number(row);
        e.Kind = Services::KindConductor;
        e.Unit = 1;
        e.Number = static_cast<int16_t>(row);
        e.SwitchState = Services::StateHome;
        if (std::find(std::begin(qualifying), std::end(qualifying), row) == std::end(qualifying)) {
            // Rows that differ in one field each from a qualifying one.
            switch (row % 4) {
                // Rows 0, 4, 8 and so on are switched but belong to unit 2, the next ones are of
                // another kind, and the third ones have an unknown state. The rest keep StateHome,
                // so each condition of the poll has rows that fail on it alone.
                case 0:
                    e.Unit = 2;
                    e.SwitchState = Services::StateOther;
                    break;
                case 1:
                    e.Kind = Services::KindNmx;
                    e.SwitchState = Services::StateOther;
                    break;
                case 2:
                    e.SwitchState = Services::StateUnknown;
                    break;
                default:
                    break;
            }
        } else {
            e.SwitchState = Services::StateOther;
        }
        services.AddOrUpdateService(e);
    }
    // Returns the polled channels in slot order and frees their slots, so that the next PollTick
    // starts from an empty queue and its rows land in slot 0 onwards.
    auto polledChannels = [&]() {
        QList<int> channels;
        for (int i = 0; i < Conductor::kQueueSlots; ++i) {
            ConductorRequest& slot = control->Unit(1).Queue.Slot(i);
            if (slot.InUse != -1)
                continue;
            EXPECT_EQ(slot.Purpose, Conductor::PollState);
            EXPECT_EQ(slot.Delay, 1);
            EXPECT_EQ(slot.Method, "GET");
            EXPECT_EQ(slot.Headers, Conductor::BuildConductorHeaders(" 10.9.9.9 "));
            EXPECT_EQ(slot.ServiceGuid,
                      "g" + QByteArray::number(slot.Url.split('/').at(4).toInt()));
            EXPECT_TRUE(slot.Url.startsWith("http://10.9.9.9/channels/"));
            EXPECT_TRUE(slot.Url.endsWith("/live_events/inputs"));
            channels.append(slot.Url.split('/').at(4).toInt());
            control->Unit(1).Queue.Free(i);
        }
        return channels;
    };
    control->PollTick();
    EXPECT_EQ(polledChannels(), (QList<int>{3, 10, 20, 30, 40, 50}));
    control->PollTick();
    EXPECT_EQ(polledChannels(), (QList<int>{60, 70, 80, 90, 3, 10}));
    settings.ConductorIpAddress[1] = "";
    control->PollTick();
    EXPECT_TRUE(polledChannels().isEmpty());
}

// What follows an input list depends on the purpose of the unit's last queued request, and
// the answers to the direct reads it starts are read with that same purpose.
TEST_F(ConductorTransport, InputListFollowUpsByPurpose) {
    StartSim();
    const QByteArray a = sim.Address();
    struct Case {
        int16_t purpose;
        QList<QByteArray> calls;
        QList<int> channelsRead;
    };
    // With a plain or clean-up purpose, the answer for channel 1 leads on to reads of channels 2
    // and 3, whose rows are not known yet. A source read or a poll ends after its own answer.
    const Case cases[] = {
        {Conductor::PlainRequest, {"apply 11", "apply 12", "apply 13"}, {1, 2, 3}},
        {Conductor::CleanUpInputs,
         {"apply 11", "delete", "apply 12", "delete", "apply 13", "delete"},
         {1, 2, 3}},
        {Conductor::ReadSourceInputs, {"apply 11", "source"}, {1}},
        {Conductor::PollState, {"apply 11"}, {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.purpose);
        // Two channel rows whose state is not known yet.
        for (int16_t ch : {int16_t(2), int16_t(3)}) {
            Services::ServiceEntry e;
            e.InUse = true;
            e.ServiceGuid = "1" + QByteArray::number(ch);
            e.Kind = Services::KindConductor;
            e.Unit = 1;
            e.Number = ch;
            services.AddOrUpdateService(e);
        }
        // The hooks below keep a reference to this list, so they are set again in each round
        // together with it.
        QList<QByteArray> calls;
        control->Hooks.ApplyInputList = [&](int u, const QByteArray&) {
            const QByteArray guid = control->Unit(u).CurrentServiceGuid;
            calls.append("apply " + guid);
            // There is no row for GUID "11", so the first answer changes nothing here. For "12"
            // and "13" the label makes the row known, and the follow-up reads move on and end
            // after channel 3.
            const int row = services.FindService(guid);
            if (row >= 0)
                services.EditRow(row).OnAirLabel = "Primary";
        };
        control->Hooks.DeleteCreatedInputs = [&](int, const QByteArray&) {
            calls.append("delete");
        };
        control->Hooks.ReadSourceInputs = [&](int, const QByteArray&) { calls.append("source"); };
        control->Hooks.CloneSingleInput = [&](int, const QByteArray&) { calls.append("clone"); };
        pollRestarts = 0;
        // The peer's record grows over all rounds, so the requests of this round start at this
        // index.
        const size_t before = sim.Requests().size();
        ConductorRequest r = Request(a, 1, "/channels/1/live_events/inputs", "GET", {}, c.purpose);
        r.ServiceGuid = "11";
        control->QueueConductorRequest(1, r);
        control->SenderTick();
        // Idle alone is not enough to wait for, since a chain makes the unit busy again for each
        // further read. The comparison is "at least", so that a surplus call shows up in the check
        // below and not as a time-out.
        ASSERT_TRUE(TestSupport::WaitUntil(
            [&]() { return calls.size() >= c.calls.size() && !control->IsBusy(1); }));
        EXPECT_EQ(calls, c.calls);
        // Three list answers in a chain restart the poll timer three times; a purpose without
        // follow-up reads does not restart it.
        EXPECT_EQ(pollRestarts, c.channelsRead.size() > 1 ? c.channelsRead.size() : 0);
        ASSERT_TRUE(sim.WaitForRequests(before + c.channelsRead.size()));
        QList<int> read;
        const std::vector<SimRequest> got = sim.Requests();
        // "/channels/2/live_events/inputs" split at '/' begins with an empty part, so the channel
        // is at index 2.
        for (size_t i = before; i < got.size(); ++i)
            read.append(got[i].Target.split('/').at(2).toInt());
        EXPECT_EQ(read, c.channelsRead);
        EXPECT_TRUE(control->Unit(1).ResponseBuffer.isEmpty());
    }
}

// The answer and the purpose together choose the hook. A single input is handed on for copying
// when it was read as primary or secondary, and a list that the peer cannot give is handed on as
// empty text.
TEST_F(ConductorTransport, SingleInputAndMissingInputListAnswers) {
    StartSim({QStringLiteral("--channels"), QStringLiteral("2")});
    const QByteArray a = sim.Address();
    QList<QByteArray> calls;
    control->Hooks.ApplyInputList = [&](int, const QByteArray& t) {
        calls.append(t.isEmpty() ? "apply empty" : "apply");
    };
    control->Hooks.CloneSingleInput = [&](int, const QByteArray& t) {
        // Seven characters are just "<input>", enough to show that the whole element is handed on
        // from its start tag.
        calls.append("clone " + t.left(7));
    };
    struct Case {
        const char* path;
        int16_t purpose;
        QList<QByteArray> expected;
    };
    // The peer has two channels, so the list of channel 99 is missing and the reader is still
    // called, with empty text. An unknown path that is no input list calls neither hook.
    const Case cases[] = {
        {"/channels/1/live_events/inputs/1", Conductor::ReadPrimaryInput, {"clone <input>"}},
        {"/channels/1/live_events/inputs/2", Conductor::ReadSecondaryInput, {"clone <input>"}},
        {"/channels/1/live_events/inputs/1", Conductor::PlainRequest, {}},
        {"/channels/99/live_events/inputs", Conductor::PlainRequest, {"apply empty"}},
        {"/nothing/known", Conductor::PlainRequest, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        calls.clear();
        control->QueueConductorRequest(1, Request(a, 1, c.path, "GET", {}, c.purpose));
        TickAndSettle();
        EXPECT_EQ(calls, c.expected);
    }
}

TEST_F(ConductorTransport, LogHoldsTheSentAndReceivedBlocks) {
    StartSim({QStringLiteral("--channels"), QStringLiteral("1")});
    // The time is set before the request is sent, because the log's file name and the heading of
    // each block are both taken from this clock.
    clock.Set(QDateTime(QDate(2024, 3, 5), QTime(10, 0, 0)));
    const QByteArray a = sim.Address();
    const ConductorRequest r = Request(a, 1, "/channels/1/live_events/activate_input", "POST",
                                       "<input_label>Secondary</input_label>");
    control->QueueConductorRequest(1, r);
    TickAndSettle();
    const QByteArray log = LogFile(1);
    const QByteArray sent = Conductor::ConductorLogBlock(
        clock.Now(), r.Url + "\r\n" + r.Headers + "\r\n" + r.Body + "\r\n",
        Conductor::LogDirection::Sent);
    ASSERT_TRUE(log.startsWith(sent)) << log.constData();
    // What follows the sent block must be the received one. The ASSERT above makes sure that
    // cutting off sent.size() bytes removes exactly that block.
    const QByteArray received = log.sliced(sent.size());
    // The second figure in the heading is the time in seconds since midnight: 10 hours of 3600
    // seconds are 36000.
    EXPECT_TRUE(
        received.startsWith("\r\n<-<-<-<-<-<-<-<-<-< Data Sent From Conductor @ 10:00:00 "
                            "/ 36000 <-<-<-<-<-<-<-<-<-<\r\n"));
    EXPECT_TRUE(received.contains("<success>Secondary</success>"));
    EXPECT_TRUE(received.endsWith("\r\n\r\n\r\n\r\n\r\n"));
    EXPECT_TRUE(LogFile(2).isEmpty());
}

// A Conductor that accepts and never answers frees the unit once the time-out has passed (made
// short here: 4 settings of 25 ms), and the next request goes out.
TEST_F(ConductorTransport, SilentConductorTimesOutAndTheUnitSendsAgain) {
    StartSim({QStringLiteral("--mode"), QStringLiteral("silent")});
    const QByteArray a = sim.Address();
    control->Client(1).SetMsPerTimeoutSetting(25);
    control->QueueConductorRequest(1, Request(a, 1, "/channels/1/live_events/inputs"));
    control->QueueConductorRequest(1, Request(a, 1, "/channels/2/live_events/inputs"));
    control->SenderTick();
    ASSERT_TRUE(sim.WaitForRequests(1));
    EXPECT_TRUE(control->IsBusy(1));
    // Both requests came due in the first tick. This one finds the unit busy, so the second
    // request stays in its slot until the time-out has freed the unit.
    control->SenderTick();
    EXPECT_EQ(control->Unit(1).Queue.CountWaiting(), 1);
    ASSERT_TRUE(WaitIdle(1));
    control->SenderTick();
    ASSERT_TRUE(sim.WaitForRequests(2));
    EXPECT_EQ(sim.Requests().at(1).Target, "/channels/2/live_events/inputs");
    // A received block is written for an answer; a time-out leaves just the sent blocks in the
    // log.
    EXPECT_FALSE(LogFile(1).contains("Data Sent From Conductor"));
    ASSERT_TRUE(WaitIdle(1));
}

// Unlike a time-out or a reset, an answer over the size limit is reported in the error log. It
// reaches neither the input-list reader nor the received part of the log.
TEST_F(ConductorTransport, EnormousAnswerIsCutOffAndDropped) {
    StartSim({QStringLiteral("--mode"), QStringLiteral("huge"), QStringLiteral("--huge-bytes"),
              QString::number(64LL * 1024 * 1024)});
    // Fails the test if the part read before the cut-off is handed on as if it were an input list.
    control->Hooks.ApplyInputList = [](int, const QByteArray&) { ADD_FAILURE(); };
    control->SendDirectGet(1, "http://" + sim.Address() + "/channels/1/live_events/inputs");
    ASSERT_TRUE(WaitIdle(1, 20000));
    // Reading stopped at the cap: the stand-in's 64 MiB never piled up in the server.
    EXPECT_LE(control->Client(1).BytesReceived(),
              ConductorHttpClient::kMaxAnswerBytes + 256 * 1024);
    // Going past the limit is what ends the reading, so the count is above the limit by the last
    // piece read. The check before allows 256 KiB for that piece.
    EXPECT_GT(control->Client(1).BytesReceived(), ConductorHttpClient::kMaxAnswerBytes);
    EXPECT_TRUE(control->Unit(1).ResponseBuffer.isEmpty());
    EXPECT_FALSE(LogFile(1).contains("Data Sent From Conductor"));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0].contains("larger than")) << errors[0].constData();
}

// A connection reset by the peer frees the unit as a time-out does and writes no error line. The
// request is not sent again: two requests give two entries at the peer.
TEST_F(ConductorTransport, ResetConnectionFreesTheUnit) {
    StartSim({QStringLiteral("--mode"), QStringLiteral("reset")});
    const QByteArray a = sim.Address();
    control->QueueConductorRequest(1, Request(a, 1, "/channels/1/live_events/inputs"));
    control->QueueConductorRequest(1, Request(a, 1, "/channels/2/live_events/inputs"));
    TickAndSettle();
    TickAndSettle();
    ASSERT_TRUE(sim.WaitForRequests(2));
    EXPECT_FALSE(LogFile(1).contains("Data Sent From Conductor"));
    EXPECT_TRUE(errors.empty());
}

TEST_F(ConductorTransport, RefusedUrlIsDroppedAndTheUnitStaysIdle) {
    StartSim();
    ConductorRequest r = Request(sim.Address(), 1, "/x");
    // The URL is changed after Request has built it, so the scheme is the one thing that differs
    // from a request that would be sent.
    r.Url = "ftp://" + sim.Address() + "/x";
    control->QueueConductorRequest(1, r);
    control->QueueConductorRequest(1, Request(sim.Address(), 1, "/channels/1/live_events/inputs"));
    // Both requests are due. The refused one in slot 0 uses up this tick and its slot, so the good
    // one has to wait for the next tick.
    control->SenderTick();
    EXPECT_FALSE(control->IsBusy(1));
    EXPECT_EQ(control->Unit(1).Queue.CountWaiting(), 1);
    ASSERT_EQ(errors.size(), 1u);
    TickAndSettle();
    ASSERT_TRUE(sim.WaitForRequests(1));
    EXPECT_EQ(sim.Requests().at(0).Target, "/channels/1/live_events/inputs");
}

}  // namespace
}  // namespace ConductorTest
