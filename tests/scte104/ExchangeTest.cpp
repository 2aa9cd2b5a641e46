// The splice queue and the encoder exchanges, run against encoder-sim on loopback. The tests
// call the timer's work directly; real time only passes while a peer answers.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <memory>
#include <vector>

#include "TestSupport.h"
#include "convert/Convert.h"
#include "scte104/Scte104Messages.h"
#include "scte104/SpliceInjector.h"
#include "services/SwitchDispatcher.h"

using namespace Scte104;
using Services::ServiceEntry;
using Services::ServiceTable;
using TestSupport::WaitUntil;

namespace {

// Builds a job as the dispatcher would queue it, with all three messages ready to send. The
// builders return an empty result for a negative index and are dereferenced unchecked here, so dpi
// must stay within 0 to 32767, which also keeps the cast to int16_t lossless.
SpliceRequest Job(const QByteArray& ip, const QByteArray& sourceName = "Source", int dpi = 7,
                  const QByteArray& ump = "UMP1") {
    SpliceRequest job;
    job.InUse = true;
    job.SourceGuid = "SRC";
    job.DestinationGuid = "DST";
    job.EncoderIp = ip;
    job.EncoderPort = kEncoderPort;
    job.DpiPidIndex = static_cast<int16_t>(dpi);
    job.EncoderUmpId = ump;
    job.SourceName = sourceName;
    job.InitMessage = *BuildInitRequest(dpi);
    job.PrepareMessage = *BuildPrepareMessage(dpi, ump, sourceName);
    job.SelectMessage = *BuildSelectMessage(dpi, ump, sourceName);
    // JobLine and the expected notices repeat this wording, so a change here has to be made there
    // too.
    job.Description = "Switch Source: " + sourceName + " Over Destination: Dest";
    return job;
}

// Narrowed to int so that results compare with plain int literals without a signedness warning.
int Count(const QByteArray& haystack, const QByteArray& needle) {
    return static_cast<int>(haystack.count(needle));
}

// Unit 1 ties the row to the Nmx slots that FullExchangeRecordsTheSwitch fills: 17 for the
// destination and 1 for the source.
ServiceEntry Row(const char* guid, const char* label) {
    ServiceEntry e;
    e.InUse = true;
    e.ServiceGuid = guid;
    e.Kind = Services::KindNmx;
    e.Unit = 1;
    e.Label = label;
    return e;
}

// The line part after the time stamp, as the log writes it.
QByteArray JobLine(const char* what, int socket, const QByteArray& sourceName,
                   const QByteArray& ip) {
    // The caller's text must bring its own trailing blanks, two after some phrases and one after
    // others, because nothing is inserted before "Socket #".
    return QByteArray(what) + "Socket #" + QByteArray::number(socket) +
           " For Switch Source: " + sourceName + " Over Destination: Dest | Encoder IP: " + ip;
}

}  // namespace

// Fills the 11 starting slots, then checks in turn what counts as a duplicate, how far the queue
// grows and which slot is handed out. The steps build on each other: the slot numbers expected
// near the end depend on every job queued before.
TEST(SpliceQueue, DuplicatesGrowthAndReuse) {
    SpliceQueue queue;
    queue.Reset();
    ASSERT_EQ(queue.SlotCount(), 11);
    for (int i = 0; i < 11; ++i)
        ASSERT_EQ(queue.EnqueueSplice(Job("127.0.0.2", "S" + QByteArray::number(i))),
                  SpliceQueue::EnqueueResult::Queued);

    // Only encoder IP, port, DPI index, UMP id and source name make two jobs the same.
    SpliceRequest same = Job("127.0.0.2", "S3");
    // These three fields differ from the queued S3 and still do not make a new job.
    same.Description = "other";
    same.SourceGuid = "OTHER";
    same.DestinationGuid = "ELSEWHERE";
    EXPECT_EQ(queue.EnqueueSplice(same), SpliceQueue::EnqueueResult::Duplicate);
    // All 11 slots are taken at this point, so a duplicate has to be recognised before the queue
    // looks for room; otherwise it would have grown.
    EXPECT_EQ(queue.SlotCount(), 11);

    int slot = -1;
    EXPECT_EQ(queue.EnqueueSplice(Job("127.0.0.2", "Another"), &slot),
              SpliceQueue::EnqueueResult::Queued);
    // The job that finds no free slot makes the queue grow by ten, from 11 to 21, and lands in the
    // first new slot, index 11.
    EXPECT_EQ(slot, 11);
    EXPECT_EQ(queue.SlotCount(), 21);

    struct Variant {
        const char* Why;
        void (*Change)(SpliceRequest&);
    };
    // Each change touches one key field of a job that otherwise equals S3, still queued in slot 3.
    // The prebuilt messages stay as they were, so the field itself has to make the difference.
    const Variant variants[] = {
        {"ip", [](SpliceRequest& j) { j.EncoderIp = "127.0.0.3"; }},
        {"port", [](SpliceRequest& j) { j.EncoderPort = "5168"; }},
        {"dpi", [](SpliceRequest& j) { j.DpiPidIndex = 8; }},
        {"ump", [](SpliceRequest& j) { j.EncoderUmpId = "UMP2"; }},
    };
    for (const Variant& v : variants) {
        SCOPED_TRACE(v.Why);
        SpliceRequest job = Job("127.0.0.2", "S3");
        v.Change(job);
        EXPECT_EQ(queue.EnqueueSplice(job), SpliceQueue::EnqueueResult::Queued);
    }

    // Slots 0 to 15 are in use now and 16 to 20 are free. The next job still goes to 4, which
    // shows that the lowest free slot is taken first.
    queue.ClearSlot(4);
    EXPECT_FALSE(queue.Slot(4).InUse);
    EXPECT_EQ(queue.EnqueueSplice(Job("127.0.0.2", "Later"), &slot),
              SpliceQueue::EnqueueResult::Queued);
    EXPECT_EQ(slot, 4);
    // A finished job no longer blocks its twin.
    queue.ClearSlot(0);
    EXPECT_EQ(queue.EnqueueSplice(Job("127.0.0.2", "S0"), &slot),
              SpliceQueue::EnqueueResult::Queued);
    EXPECT_EQ(slot, 0);
}

// Offers distinct jobs until one is not accepted. The source name is the loop number, so no job is
// turned away as a duplicate and the first refusal can only mean that the queue is full.
TEST(SpliceQueue, StopsGrowingAtItsBound) {
    SpliceQueue queue;
    SpliceQueue::EnqueueResult result = SpliceQueue::EnqueueResult::Queued;
    int queued = 0;
    // One attempt more than the bound, so the loop ends even if the queue never reports Full.
    for (int i = 0; i <= SpliceQueue::kMaxSlots && result == SpliceQueue::EnqueueResult::Queued;
         ++i) {
        result = queue.EnqueueSplice(Job("127.0.0.2", QByteArray::number(i)));
        queued += result == SpliceQueue::EnqueueResult::Queued ? 1 : 0;
    }
    EXPECT_EQ(result, SpliceQueue::EnqueueResult::Full);
    // Growth goes in steps, so the last size may lie below the bound; the next check shows that no
    // slot was left empty when Full came back.
    EXPECT_LE(queue.SlotCount(), SpliceQueue::kMaxSlots);
    EXPECT_EQ(queued, queue.SlotCount());
    // What is queued stays queued.
    EXPECT_EQ(queue.CountInUse(), queued);
    // The first job is still in its place after all the growing, so slot numbers held elsewhere,
    // such as socket tags, stay valid.
    EXPECT_EQ(queue.Slot(0).SourceName, "0");
}

// Joins a real queue, service table, log and injector in a temporary folder. No timer runs: a test
// moves jobs on by calling SpliceTick, and socket events are handled while WaitUntil or
// processEvents runs. Members are built in the order declared, so the folder and clock must
// precede the log, and the queue, services, log and notices must precede the injector that works
// on them.
class ExchangeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so no test goes on without
        // its folder.
        ASSERT_TRUE(program.isValid());
        services.EnsureRows(ServiceTable::kInitialRows);
        services.AddOrUpdateService(Row("DST", "Dest"));
        services.AddOrUpdateService(Row("SRC", "Source"));
        queue.Reset();
        // The injector needs its socket pool before the first tick can give a job a connection.
        injector.CreateEncoderSockets();
    }

    // Each simulated encoder in these tests has its own 127.0.41.x address, which lets them all
    // use port 5167. Tests that run several modes keep a separate process per case instead of this
    // shared one.
    bool StartEncoder(const QString& address, const QStringList& extra = {}) {
        return TestSupport::StartEncoderSim(encoder, address, extra);
    }

    // Reads everything logged since the test began. Loops over several cases therefore count lines
    // that contain the case's address, or cut the text at the last connect request.
    QByteArray LogText() const { return TestSupport::ReadFile(log.CurrentFilePath()); }

    // Ticks until the job leaves its attempt (back to waiting, or gone); returns the ticks
    // taken, or -1 when it did not within `limit`.
    int TicksUntilAttemptEnds(int slot, int limit = 100) {
        // The tick comes first, so the result is at least 1, also for a slot that is already
        // empty. A job that times out goes back to waiting and is not reconnected in the same
        // tick, which is what makes the end of an attempt visible here.
        for (int ticks = 1; ticks <= limit; ++ticks) {
            injector.SpliceTick();
            // Delivers socket events that are already due without waiting for more, so the count
            // depends on ticks and not on elapsed time.
            QCoreApplication::processEvents();
            // Fetched anew after each tick, since the slot may have been cleared or changed by it.
            const SpliceRequest& job = queue.Slot(slot);
            if (!job.InUse || job.Status == WaitingForSocket)
                return ticks;
        }
        return -1;
    }

    QTemporaryDir program;
    Base::ManualClock clock;
    ServiceTable services;
    Nmx::NmxConfigTable nmx;
    SpliceQueue queue;
    Scte104Log log{program.path(), clock};
    std::vector<QByteArray> notices;
    SpliceInjector injector{queue, services, log,
                            [this](const QByteArray& notice) { notices.push_back(notice); }};
    TestSupport::ChildProcess encoder;
};

// Starts at the dispatcher instead of a handmade job, then follows one switch through the queue,
// the three messages, the service table, the encoder's own decoding and the log.
TEST_F(ExchangeTest, FullExchangeRecordsTheSwitch) {
    const QByteArray ip = "127.0.41.1";
    ASSERT_TRUE(StartEncoder(ip));
    Nmx::NmxEncoder carrier;
    carrier.EncoderIpAddress = ip;
    carrier.EncoderUMPID = "UMP1";
    carrier.Services.resize(1);
    carrier.Services[0].ID = "DST";
    carrier.Services[0].Name = "Dest";
    carrier.Services[0].PIDIndex = 7;
    // The destination's carrier supplies the encoder address, UMP id and PID index of the job. The
    // source gets its own copy in slot 1, so renaming that copy below leaves slot 17 unchanged.
    nmx.Slot(17)->Encoders = {carrier};
    nmx.Slot(1)->Encoders = {carrier};
    nmx.Slot(1)->Encoders[0].Services[0].ID = "SRC";
    nmx.Slot(1)->Encoders[0].Services[0].Name = "Source";

    const int destRow = services.FindService("DST");
    // Takes away the pending marks the rows already carry, so that any mark found after the
    // exchange comes from the recorded switch.
    for (int slot = 1; slot <= ServiceTable::kClientSlots; ++slot)
        while (services.TakeNextPendingService(slot) >= 0) {
        }

    Services::SwitchDispatcher dispatcher(
        services, nmx, [this](const SpliceRequest& job) { injector.EnqueueSplice(job); });
    // The dispatcher hands the job over within this call, hence the check on slot 0 without any
    // waiting.
    dispatcher.DispatchSwitch("SRC", "DST");
    ASSERT_TRUE(queue.Slot(0).InUse);
    // One tick is enough for the whole exchange: it opens the connection, and each later step is
    // driven by the encoder's answers while WaitUntil handles events.
    injector.SpliceTick();
    ASSERT_TRUE(WaitUntil([&]() { return !queue.Slot(0).InUse; }));

    EXPECT_EQ(services.Row(destRow).SwitchState, Services::StateOther);
    EXPECT_EQ(services.Row(destRow).OnAirLabel, "Source");
    // Every client slot has to be told about the destination row, while the source row, which did
    // not change, stays unmarked.
    for (int slot = 1; slot <= ServiceTable::kClientSlots; ++slot)
        EXPECT_TRUE(services.IsPending(destRow, slot)) << slot;
    EXPECT_FALSE(services.IsPending(services.FindService("SRC"), 1));
    EXPECT_TRUE(notices.empty());
    // An empty tag and a closed connection together mean that the socket is back in the pool.
    EXPECT_TRUE(injector.Tag(0).isEmpty());
    EXPECT_EQ(injector.SocketState(0), QAbstractSocket::UnconnectedState);

    // What the encoder read, through its own decoder.
    ASSERT_TRUE(encoder.WaitForOutput("RECV 127.0.41.1:5167 select"));
    // Read after waiting for the select line, because the encoder is another process and its
    // output can lag behind the end of the job.
    const QByteArray seen = encoder.Output();
    EXPECT_TRUE(
        seen.contains("init_request_data opID=0x0001 messageSize=13 result=0xFFFF "
                      "result_extension=0xFFFF protocol_version=0 AS_index=0 "
                      "message_number=0 DPI_PID_index=7 bytes=13"));
    // The sizes follow from the layout: 16 bytes up to data_length, then 275 bytes of data made of
    // 4 for the command, 2 for the index, 14 for the UMP id and 255 for the name, 291 in all.
    EXPECT_TRUE(
        seen.contains("prepare reserved=0xFFFF messageSize=291 protocol_version=0 "
                      "AS_index=0 message_number=1 DPI_PID_index=7 "
                      "SCTE35_protocol_version=0 time_type=0 num_ops=1 opID=0xD00D "
                      "data_length=275 command=0 data_DPI_PID_index=7 UMP_id=\"UMP1\" "
                      "UMP_id_padding_faults=0 source_name=\"Source\" "
                      "source_name_padding_faults=0 bytes=291"));
    // Select carries command 1 and a four-byte constant before the name, so both lengths are 4
    // above those of prepare: 279 and 295. Its message number goes on to 2.
    EXPECT_TRUE(
        seen.contains("select reserved=0xFFFF messageSize=295 protocol_version=0 "
                      "AS_index=0 message_number=2 DPI_PID_index=7 "
                      "SCTE35_protocol_version=0 time_type=0 num_ops=1 opID=0xD009 "
                      "data_length=279 command=1 data_DPI_PID_index=7 UMP_id=\"UMP1\" "
                      "UMP_id_padding_faults=0 constant=24 source_name=\"Source\" "
                      "source_name_padding_faults=0 bytes=295"));

    // The log tells the exchange step by step, with every byte dumped.
    const QByteArray text = LogText();
    const QByteArray steps[] = {
        JobLine("SCTE-104 Splice Connect Request.  ", 0, "Source", ip),
        JobLine("SCTE-104 Socket Connected. Send Init.  ", 0, "Source", ip),
        ">->->->->->->->->-> Data Sent To Encoder @ ",
        "<-<-<-<-<-<-<-<-<-< Data Sent From Encoder @ ",
        JobLine("SCTE-104 Intialize Success.  Send Prepare Data. ", 0, "Source", ip),
        JobLine("SCTE-104 Prep. Success.  Send Select. ", 0, "Source", ip),
        JobLine("SCTE-104 Select Success.  Done. ", 0, "Source", ip),
        JobLine("SCTE-104 Socket Closed.  ", 0, "Source", ip),
    };
    qsizetype at = 0;
    // Each search begins where the previous step was found, so the steps must appear in this
    // order. A missing step leaves the position alone, and the ones after it are still checked.
    for (const QByteArray& step : steps) {
        const qsizetype found = text.indexOf(step, at);
        EXPECT_GE(found, 0) << step.toStdString();
        if (found >= 0)
            at = found;
    }
    // Builds the same messages again from the values the dispatcher had, to compare their dumps
    // with what was logged as sent.
    const SpliceRequest job = Job(ip, "Source", 7, "UMP1");
    EXPECT_TRUE(text.contains(Convert::HexDump(job.InitMessage)));
    EXPECT_TRUE(text.contains(Convert::HexDump(job.PrepareMessage)));
    EXPECT_TRUE(text.contains(Convert::HexDump(job.SelectMessage)));
    EXPECT_EQ(Count(text, "Data Sent To Encoder @ "), 3);
    // One entry per read, and the encoder answers a message only after receiving it, so three
    // whole answers give three entries.
    EXPECT_EQ(Count(text, "Data Sent From Encoder @ "), 3);
}

// The encoder answers the init request with result 0x0065 instead of the successful 0x0064. The
// job is dropped at once: no prepare message, no retry, no recorded switch, and the socket is
// released.
TEST_F(ExchangeTest, InitFailureEndsTheJobWithoutNotice) {
    const QByteArray ip = "127.0.41.2";
    ASSERT_TRUE(StartEncoder(ip, {"--init-result", "0x0065"}));
    injector.EnqueueSplice(Job(ip));
    injector.SpliceTick();
    ASSERT_TRUE(WaitUntil([&]() { return !queue.Slot(0).InUse; }));

    const QByteArray text = LogText();
    const qsizetype error = text.indexOf(JobLine("SCTE-104 Intialize Error.  ", 0, "Source", ip));
    EXPECT_GE(error, 0);
    // The close must be logged after the error, so the position is compared and not just the
    // presence.
    EXPECT_GT(text.indexOf(JobLine("SCTE-104 Socket Closed.  ", 0, "Source", ip)), error);
    EXPECT_FALSE(text.contains("Send Prepare"));
    EXPECT_TRUE(notices.empty());
    EXPECT_EQ(services.Row(services.FindService("DST")).SwitchState, Services::StateHome);
    EXPECT_TRUE(injector.Tag(0).isEmpty());
    // Nothing more is tried.
    EXPECT_EQ(TicksUntilAttemptEnds(0, 3), 1);
    EXPECT_EQ(Count(LogText(), "Connect Request"), 1);
    EXPECT_FALSE(encoder.Output().contains(" prepare "));
}

// One peer answers with a well-formed message of an unknown type, the other with bytes whose size
// field is 0xABAB, or 43947, far above the limit of 4096. Neither moves the job forward or ends it
// early; only the time-out does.
TEST_F(ExchangeTest, AnswersThatMeanNothingAreLoggedAndTheJobTimesOut) {
    struct Case {
        const char* Mode;
        const char* Address;
        QByteArray Logged;  // what the log shows of the answer
    };
    const Case cases[] = {
        {"unknown", "127.0.41.3", " 77 77 00 0D 00 64 FF FF"},
        {"garbage", "127.0.41.4",
         "Error (wsSCTE104 DataArrival) 1 Answer messageSize 43947 outside 4 to 4096"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Mode);
        TestSupport::ChildProcess peer;
        ASSERT_TRUE(TestSupport::StartEncoderSim(peer, c.Address, {"--mode", c.Mode}));
        queue.Reset();
        injector.EnqueueSplice(Job(c.Address));
        injector.SpliceTick();
        // Waits for the answer to be logged before ticking, so the ticks counted below start from
        // a connected socket whose answer has already been handled.
        ASSERT_TRUE(WaitUntil([&]() { return LogText().contains(c.Logged); }));
        ASSERT_TRUE(queue.Slot(0).InUse);
        EXPECT_GE(queue.Slot(0).Status, Connecting);
        // Connected at the next tick, then 60 ticks to the time-out.
        EXPECT_EQ(TicksUntilAttemptEnds(0), 61);
        // Running out of time counts as one failed try, and the job is still queued for the next.
        EXPECT_EQ(queue.Slot(0).Retries, 1);
        EXPECT_TRUE(LogText().contains(
            JobLine("SCTE-104 Splice Retry (Status=2).  ", 0, "Source", c.Address)));
        EXPECT_FALSE(LogText().contains("Send Prepare"));
        EXPECT_TRUE(notices.empty());
        queue.ClearSlot(0);
    }
}

// Covers a peer that refuses connections and one that closes them. Both end through the socket's
// error path, so each attempt takes a single tick and no time-out is involved.
TEST_F(ExchangeTest, FailedConnectionsGiveUpAtTheFourthError) {
    struct Case {
        const char* Mode;
        const char* Address;
    };
    for (const Case& c : {Case{"refuse", "127.0.41.5"}, Case{"close", "127.0.41.6"}}) {
        SCOPED_TRACE(c.Mode);
        TestSupport::ChildProcess peer;
        ASSERT_TRUE(TestSupport::StartEncoderSim(peer, c.Address, {"--mode", c.Mode}));
        queue.Reset();
        // Emptied per case, since exactly one notice is expected from each.
        notices.clear();
        const SpliceRequest job = Job(c.Address);
        injector.EnqueueSplice(job);
        for (int failure = 1; failure <= 4; ++failure) {
            injector.SpliceTick();
            // An attempt is over when the job waits again or is gone. The first three errors leave
            // it waiting with no socket and a raised retry count; the fourth removes it.
            ASSERT_TRUE(WaitUntil([&]() {
                return !queue.Slot(0).InUse || queue.Slot(0).Status == WaitingForSocket;
            }));
            if (failure < 4) {
                EXPECT_EQ(queue.Slot(0).Retries, failure);
                EXPECT_EQ(queue.Slot(0).SocketIndex, -1);
            }
        }
        EXPECT_FALSE(queue.Slot(0).InUse);
        const QByteArray text = LogText();
        EXPECT_EQ(
            Count(text, JobLine("SCTE-104 Socket Closed By Error.  ", 0, "Source", c.Address)), 4);
        EXPECT_EQ(Count(text, "SCTE-104 Splice Give Up For " + job.Description +
                                  " | Encoder IP: " + c.Address),
                  1);
        ASSERT_EQ(notices.size(), 1u);
        // The literal is split after \x09 because a hex escape takes in every hex digit that
        // follows, and the A of "An" would become part of it. The wording also differs from the
        // time-out notice: "SCTE104" and "Error For" here, "SCTE-104" and "Give Up For" there.
        EXPECT_EQ(notices[0],
                  "\xB1\x09"
                  "An SCTE104 error has occured (Socket Error).  Error For " +
                      job.Description);
        EXPECT_TRUE(injector.Tag(0).isEmpty());
    }
}

// Measures the time-outs in ticks. A connection that never completes ends after 60 ticks; one that
// completes but stays silent ends after 61, as the first tick only notes the connection and the
// count of 60 starts from there.
TEST_F(ExchangeTest, SilentEncoderIsRetriedThreeTimesThenGivenUp) {
    struct Case {
        const char* Mode;
        const char* Address;
        int Status;           // the state the attempts time out in
        int TicksPerAttempt;  // from the tick that connects to the time-out
    };
    // "stall" never completes the handshake once its backlog is full; "silent" accepts and
    // never answers.
    const Case cases[] = {{"stall", "127.0.41.7", 1, 60}, {"silent", "127.0.41.8", 2, 61}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Mode);
        TestSupport::ChildProcess peer;
        ASSERT_TRUE(TestSupport::StartEncoderSim(peer, c.Address, {"--mode", c.Mode}));
        // Declared inside the loop so that it holds its place through all four attempts of the
        // case.
        QTcpSocket filler;  // takes the one place of the stalled backlog
        if (c.Status == 1) {
            filler.connectToHost(QString::fromLatin1(c.Address), 5167);
            ASSERT_TRUE(
                WaitUntil([&]() { return filler.state() == QAbstractSocket::ConnectedState; }));
        }
        queue.Reset();
        notices.clear();
        const SpliceRequest job = Job(c.Address);
        injector.EnqueueSplice(job);
        int totalTicks = 0;
        for (int attempt = 1; attempt <= 4; ++attempt) {
            injector.SpliceTick();  // takes a socket and connects
            ++totalTicks;
            ASSERT_EQ(queue.Slot(0).Status, Connecting);
            // The connection must stand before ticks are counted. Ticks spent during the handshake
            // would otherwise add to the 61.
            if (c.Status == 2) {
                ASSERT_TRUE(WaitUntil(
                    [&]() { return injector.SocketState(0) == QAbstractSocket::ConnectedState; }));
            }
            const int ticks = TicksUntilAttemptEnds(0);
            EXPECT_EQ(ticks, c.TicksPerAttempt);
            totalTicks += ticks;
        }
        EXPECT_FALSE(queue.Slot(0).InUse);
        // Four attempts of one connecting tick plus the time-out: 4 * 61 = 244 for "stall" and 4 *
        // 62 = 248 for "silent".
        EXPECT_EQ(totalTicks, 4 * (c.TicksPerAttempt + 1));
        const QByteArray text = LogText();
        const QByteArray retry =
            "SCTE-104 Splice Retry (Status=" + QByteArray::number(c.Status) + ").  ";
        // The first three time-outs each log a retry; the fourth logs the give-up line instead.
        EXPECT_EQ(Count(text, JobLine(retry, 0, "Source", c.Address)), 3);
        EXPECT_EQ(Count(text, "SCTE-104 Splice Give Up For " + job.Description +
                                  " | Encoder IP: " + c.Address),
                  1);
        // A time-out closes the socket from this side, which must not be reported as a socket
        // error.
        EXPECT_FALSE(text.contains("Closed By Error"));
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(notices[0],
                  "\xB1\x09"
                  "An SCTE-104 error has occured (Socket Error).  Give Up For " +
                      job.Description);
        EXPECT_TRUE(injector.Tag(0).isEmpty());
        EXPECT_EQ(injector.SocketState(0), QAbstractSocket::UnconnectedState);
    }
}

// Queues one job more than there are sockets. The extra job has to wait without its tries or its
// time running, or it would be given up without ever having connected.
TEST_F(ExchangeTest, JobsBeyondThePoolWaitUncounted) {
    const QByteArray ip = "127.0.41.9";
    ASSERT_TRUE(StartEncoder(ip, {"--mode", "silent"}));
    const int jobs = SpliceInjector::kEncoderSockets + 1;
    // Different source names keep the jobs from being refused as duplicates.
    for (int i = 0; i < jobs; ++i)
        injector.EnqueueSplice(Job(ip, "S" + QByteArray::number(i)));
    ASSERT_EQ(queue.CountInUse(), jobs);

    injector.SpliceTick();
    for (int n = 0; n < SpliceInjector::kEncoderSockets; ++n) {
        // A tag holds the queue slot of the job that owns the socket, as text. Here socket n went
        // to slot n.
        EXPECT_EQ(injector.Tag(n), QByteArray::number(n));
        EXPECT_EQ(queue.Slot(n).Status, Connecting);
    }
    ASSERT_TRUE(WaitUntil([&]() {
        for (int n = 0; n < SpliceInjector::kEncoderSockets; ++n)
            if (injector.SocketState(n) != QAbstractSocket::ConnectedState)
                return false;
        return true;
    }));
    // Twenty ticks stay well below the 60 of a time-out, so no socket is freed and the last job
    // cannot get one.
    for (int t = 0; t < 20; ++t) {
        injector.SpliceTick();
        QCoreApplication::processEvents();
    }
    const SpliceRequest& waiting = queue.Slot(jobs - 1);
    EXPECT_TRUE(waiting.InUse);
    EXPECT_EQ(waiting.Status, WaitingForSocket);
    EXPECT_EQ(waiting.Retries, 0);
    EXPECT_EQ(waiting.Seconds, 0);
    EXPECT_EQ(waiting.SocketIndex, -1);
    EXPECT_EQ(queue.Slot(0).Status, Connected);
    EXPECT_EQ(Count(LogText(), "Connect Request"), SpliceInjector::kEncoderSockets);
}

// Shows that a socket belongs to the job named in its tag. The hung check frees socket 0 while the
// first job still points to it, so for a while two jobs carry the same socket index.
TEST_F(ExchangeTest, HungSocketIsClosedAndItsNewJobIsLeftAlone) {
    const QByteArray ip = "127.0.41.10";
    ASSERT_TRUE(StartEncoder(ip, {"--mode", "silent"}));
    injector.EnqueueSplice(Job(ip, "First"));
    injector.SpliceTick();
    ASSERT_TRUE(
        WaitUntil([&]() { return injector.SocketState(0) == QAbstractSocket::ConnectedState; }));

    // Only the hung check runs here, no ticks. The job's own time-out therefore stands still, and
    // the check alone closes the socket.
    for (int check = 1; check < SpliceInjector::kHungChecks; ++check)
        injector.HungSocketCheck();
    EXPECT_EQ(injector.HungCountOf(0), SpliceInjector::kHungChecks - 1);
    // An idle socket is not counted.
    EXPECT_EQ(injector.HungCountOf(1), 0);
    EXPECT_EQ(injector.Tag(0), "0");
    injector.HungSocketCheck();
    EXPECT_EQ(injector.HungCountOf(0), SpliceInjector::kHungChecks);
    EXPECT_TRUE(injector.Tag(0).isEmpty());
    EXPECT_EQ(injector.SocketState(0), QAbstractSocket::UnconnectedState);
    // With the socket closed, the next check sets the count back, and a new job starts from zero.
    injector.HungSocketCheck();
    EXPECT_EQ(injector.HungCountOf(0), 0);
    // The job itself is not touched.
    EXPECT_TRUE(queue.Slot(0).InUse);
    // No tick has run since the connection was made, so the job has not noted it and still counts
    // as connecting.
    EXPECT_EQ(queue.Slot(0).Status, Connecting);
    EXPECT_EQ(queue.Slot(0).SocketIndex, 0);

    // Another job takes the freed socket; the first job's time-out must not close it.
    injector.EnqueueSplice(Job(ip, "Second"));
    injector.SpliceTick();
    ASSERT_EQ(queue.Slot(1).SocketIndex, 0);
    ASSERT_TRUE(
        WaitUntil([&]() { return injector.SocketState(0) == QAbstractSocket::ConnectedState; }));
    // The tick that connected the second job already counted for the first, which leaves one less
    // than a full attempt.
    EXPECT_EQ(TicksUntilAttemptEnds(0), SpliceInjector::kAttemptTicks - 1);
    // Status=1 shows that the first job did not take the second job's connection on the same
    // socket for its own.
    EXPECT_TRUE(LogText().contains(JobLine("SCTE-104 Splice Retry (Status=1).  ", 0, "First", ip)));
    EXPECT_EQ(injector.Tag(0), "1");
    EXPECT_EQ(injector.SocketState(0), QAbstractSocket::ConnectedState);
    EXPECT_EQ(queue.Slot(1).Status, Connected);
}

// Runs the exchange with answers cut into pieces and with answers run together. TCP keeps no
// message borders, so each answer must be acted on once however its bytes arrive.
TEST_F(ExchangeTest, SplitAndJoinedAnswersAreEachActedOnOnce) {
    struct Case {
        const char* Mode;
        const char* Address;
    };
    for (const Case& c : {Case{"split", "127.0.41.11"}, Case{"join", "127.0.41.12"}}) {
        SCOPED_TRACE(c.Mode);
        TestSupport::ChildProcess peer;
        ASSERT_TRUE(TestSupport::StartEncoderSim(peer, c.Address, {"--mode", c.Mode}));
        queue.Reset();
        const int destRow = services.FindService("DST");
        // Records DST as carrying itself, so that the state left by the first case cannot satisfy
        // the StateOther check of the second.
        services.RecordSwitchResult("DST", "DST");
        while (services.TakeNextPendingService(1) >= 0) {
        }
        injector.EnqueueSplice(Job(c.Address));
        injector.SpliceTick();
        ASSERT_TRUE(WaitUntil([&]() { return !queue.Slot(0).InUse; }));
        ASSERT_TRUE(peer.WaitForOutput(" select "));

        const QByteArray text = LogText();
        // The log still holds the earlier case. Each case makes a single connection, so its
        // exchange begins at the last connect request.
        const qsizetype from = text.lastIndexOf("Connect Request");
        const QByteArray exchange = text.mid(from);
        EXPECT_EQ(Count(exchange, "SCTE-104 Intialize Success."), 1);
        EXPECT_EQ(Count(exchange, "SCTE-104 Prep. Success."), 1);
        EXPECT_EQ(Count(exchange, "SCTE-104 Select Success."), 1);
        EXPECT_EQ(Count(exchange, "SCTE-104 Socket Closed.  "), 1);
        if (QByteArray(c.Mode) == "split") {
            // Three answers in at least four reads prove that one really was split. There is no
            // upper limit, as TCP may cut the stream further.
            EXPECT_GE(Count(exchange, "Data Sent From Encoder @ "), 4);
        }
        const QByteArray seen = peer.Output();
        EXPECT_EQ(Count(seen, " prepare "), 1);
        EXPECT_EQ(Count(seen, " select "), 1);
        EXPECT_EQ(services.Row(destRow).SwitchState, Services::StateOther);
        EXPECT_EQ(services.TakeNextPendingService(1), destRow);
        // After the destination row nothing else is pending, so the switch was recorded for this
        // client once.
        EXPECT_EQ(services.TakeNextPendingService(1), -1);
    }
}
