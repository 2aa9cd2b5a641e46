// The switch dispatcher's NMX branch: which jobs a switch request becomes.
#include <gtest/gtest.h>

#include <vector>

#include "scte104/Scte104Messages.h"
#include "scte104/SpliceQueue.h"
#include "services/SwitchDispatcher.h"

using Scte104::SpliceRequest;
using Services::ServiceEntry;
using Services::ServiceTable;
using Services::SwitchDispatcher;

namespace {

// Sets only what a switch job takes from a service; pidIndex ends up as the job's DpiPidIndex.
Nmx::NmxService Service(const char* id, const char* name, int16_t pidIndex) {
    Nmx::NmxService s;
    s.ID = id;
    s.Name = name;
    s.PIDIndex = pidIndex;
    return s;
}

Nmx::NmxEncoder Encoder(const char* ip, const char* ump, std::vector<Nmx::NmxService> services) {
    Nmx::NmxEncoder e;
    e.EncoderIpAddress = ip;
    e.EncoderUMPID = ump;
    e.Services = std::move(services);
    return e;
}

ServiceEntry Row(const char* guid, int16_t kind, int16_t unit, const char* label) {
    ServiceEntry e;
    e.InUse = true;
    e.ServiceGuid = guid;
    e.Kind = kind;
    e.Unit = unit;
    e.Label = label;
    return e;
}

// Unit 2 carries DST on two encoders of its current configuration; SRC is named differently
// in unit 1's current and default configurations; DEFONLY is only in a default one.
class DispatcherTest : public ::testing::Test {
  protected:
    // GONE has a row in unit 2 but no encoder carries it, and CH7 is the one row that is not NMX.
    // The fixture is built anew for each test, so a test may change the slots freely.
    DispatcherTest() {
        services.EnsureRows(ServiceTable::kInitialRows);
        services.AddOrUpdateService(Row("DST", Services::KindNmx, 2, "Dest"));
        services.AddOrUpdateService(Row("SRC", Services::KindNmx, 1, "Source"));
        services.AddOrUpdateService(Row("CH7", Services::KindConductor, 1, "Channel 7"));
        services.AddOrUpdateService(Row("GONE", Services::KindNmx, 2, "Not carried"));

        // Slots 17 and 18 hold the current configurations of units 1 and 2, slot 1 the default one
        // of unit 1. The first SRC has no name, which forces the search on to the second encoder.
        nmx.Slot(17)->Encoders = {
            Encoder("127.0.0.9", "U9", {Service("OTHER", "Other", 1), Service("SRC", "", 2)}),
            Encoder("127.0.0.8", "U8", {Service("SRC", "Source Current", 3)})};
        nmx.Slot(1)->Encoders = {
            Encoder("127.0.0.9", "U9",
                    {Service("SRC", "Source Default", 3), Service("DEFONLY", "Default Only", 4)})};
        // The two carriers differ in name and PID index, so a mix-up between their jobs would
        // show. The index 300 does not fit in one byte; cut to 8 bits it would become 44.
        nmx.Slot(18)->Encoders = {
            Encoder("127.0.0.2", "UMP-A", {Service("DST", "Dest A", 10)}),
            Encoder("127.0.0.3", "UMP-B", {Service("X", "X", 1), Service("DST", "Dest B", 300)})};
    }

    // Collects the jobs in the order they are handed over. The list is returned right after
    // DispatchSwitch, so the callback has to run within that call.
    std::vector<SpliceRequest> Dispatch(const char* source, const char* destination) {
        std::vector<SpliceRequest> jobs;
        SwitchDispatcher dispatcher(services, nmx,
                                    [&](const SpliceRequest& job) { jobs.push_back(job); });
        dispatcher.DispatchSwitch(source, destination);
        return jobs;
    }

    ServiceTable services;
    Nmx::NmxConfigTable nmx;
};

}  // namespace

TEST_F(DispatcherTest, OneJobPerCarryingEncoder) {
    const std::vector<SpliceRequest> jobs = Dispatch("SRC", "DST");
    // The loop below uses the job index to read the two entries of expected, so a different count
    // must end the test here.
    ASSERT_EQ(jobs.size(), 2u);
    struct Expected {
        const char* Ip;
        const char* Ump;
        int16_t Dpi;
        const char* Description;
    };
    const Expected expected[] = {
        {"127.0.0.2", "UMP-A", 10, "Switch Source: Source Current Over Destination: Dest A"},
        {"127.0.0.3", "UMP-B", 300, "Switch Source: Source Current Over Destination: Dest B"}};
    for (size_t i = 0; i < jobs.size(); ++i) {
        SCOPED_TRACE(i);
        const SpliceRequest& job = jobs[i];
        EXPECT_TRUE(job.InUse);
        EXPECT_EQ(job.Status, 0);
        EXPECT_EQ(job.Retries, 0);
        EXPECT_EQ(job.Seconds, 0);
        EXPECT_EQ(job.SocketIndex, -1);
        EXPECT_EQ(job.SourceGuid, "SRC");
        EXPECT_EQ(job.DestinationGuid, "DST");
        EXPECT_EQ(job.EncoderIp, expected[i].Ip);
        EXPECT_EQ(job.EncoderPort, "5167");
        EXPECT_EQ(job.DpiPidIndex, expected[i].Dpi);
        EXPECT_EQ(job.EncoderUmpId, expected[i].Ump);
        EXPECT_EQ(job.SourceName, "Source Current");
        EXPECT_EQ(job.Description, expected[i].Description);
        // The expected messages come from the same builders, so these checks cover the PID index,
        // UMP ID and source name passed to them, not the byte layout.
        EXPECT_EQ(job.InitMessage, *Scte104::BuildInitRequest(expected[i].Dpi));
        EXPECT_EQ(job.PrepareMessage, *Scte104::BuildPrepareMessage(
                                          expected[i].Dpi, expected[i].Ump, "Source Current"));
        EXPECT_EQ(job.SelectMessage,
                  *Scte104::BuildSelectMessage(expected[i].Dpi, expected[i].Ump, "Source Current"));
    }
}

TEST_F(DispatcherTest, SourceNameAndDescription) {
    struct Case {
        const char* Source;
        const char* NameA;
        const char* NameB;
        const char* DescriptionA;
    };
    const Case cases[] = {
        // A home request takes each carrying service's own name.
        {"DST", "Dest A", "Dest B", "Switch Source: Dest A Over Destination: Dest A"},
        // Known nowhere: empty name, so two blanks meet in the description.
        {"NOWHERE", "", "", "Switch Source:  Over Destination: Dest A"},
        // Only a default configuration names it.
        {"DEFONLY", "Default Only", "Default Only",
         "Switch Source: Default Only Over Destination: Dest A"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Source);
        const std::vector<SpliceRequest> jobs = Dispatch(c.Source, "DST");
        ASSERT_EQ(jobs.size(), 2u);
        EXPECT_EQ(jobs[0].SourceName, c.NameA);
        EXPECT_EQ(jobs[1].SourceName, c.NameB);
        EXPECT_EQ(jobs[0].Description, c.DescriptionA);
        // The name field starts at byte 36 and runs to the end of the message, filled up to 255
        // bytes with zeros: "Dest A" is 6 characters and 249 zeros, an empty name 255 zeros.
        EXPECT_EQ(jobs[0].PrepareMessage.mid(36),
                  QByteArray(c.NameA) + QByteArray(255 - qstrlen(c.NameA), '\0'));
    }
}

TEST_F(DispatcherTest, CurrentConfigurationNamesBeforeDefault) {
    // SRC has an empty name in the first current encoder; that is not a find, so the next
    // encoder of the current slot names it, and the default slot is never reached.
    EXPECT_EQ(SwitchDispatcher::FindSourceName(nmx, "SRC"), "Source Current");
    // Now both SRC entries of slot 17 are nameless, so the search falls back to the default in
    // slot 1.
    nmx.Slot(17)->Encoders[1].Services[0].Name.clear();
    EXPECT_EQ(SwitchDispatcher::FindSourceName(nmx, "SRC"), "Source Default");
    // Only the first service with the GUID in an encoder counts.
    nmx.Slot(20)->Encoders = {
        Encoder("127.0.0.4", "U4", {Service("TWICE", "", 1), Service("TWICE", "Second", 2)})};
    EXPECT_EQ(SwitchDispatcher::FindSourceName(nmx, "TWICE"), "");
}

TEST_F(DispatcherTest, NothingQueued) {
    struct Case {
        const char* Destination;
        const char* Why;
    };
    // SRC is a known source, so an empty result is due to the destination. Each case fails at a
    // different point: the row lookup, the kind of the row, and the search for a carrying encoder.
    for (const Case& c : {Case{"MISSING", "no row"}, Case{"CH7", "Conductor row"},
                          Case{"GONE", "not in the current configuration"}}) {
        SCOPED_TRACE(c.Why);
        EXPECT_TRUE(Dispatch("SRC", c.Destination).empty());
    }
}

TEST_F(DispatcherTest, NegativePidIndexStopsTheDispatchThere) {
    // Services[1] is DST on the second encoder; index 0 is X. The first encoder's job has been
    // handed over by then and is not taken back.
    nmx.Slot(18)->Encoders[1].Services[1].PIDIndex = -1;
    const std::vector<SpliceRequest> jobs = Dispatch("SRC", "DST");
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].EncoderIp, "127.0.0.2");

    // With the first carrier's index negative too, no job gets out at all.
    nmx.Slot(18)->Encoders[0].Services[0].PIDIndex = -5;
    EXPECT_TRUE(Dispatch("SRC", "DST").empty());
}

TEST_F(DispatcherTest, RepeatedSwitchAddsNoJob) {
    Scte104::SpliceQueue queue;
    SwitchDispatcher dispatcher(services, nmx,
                                [&](const SpliceRequest& job) { queue.EnqueueSplice(job); });
    dispatcher.DispatchSwitch("SRC", "DST");
    dispatcher.DispatchSwitch("SRC", "DST");
    EXPECT_EQ(queue.CountInUse(), 2);
    // Another source for the same destination counts as a new switch. Its two jobs join the two
    // already waiting and do not replace them, which gives 4.
    dispatcher.DispatchSwitch("DEFONLY", "DST");
    EXPECT_EQ(queue.CountInUse(), 4);
}
