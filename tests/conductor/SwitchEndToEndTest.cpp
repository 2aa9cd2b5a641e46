// Conductor switches end to end: a switch request through the dispatcher, the queued requests
// sent tick by tick to conductor-sim on loopback, the answers read back into the service table.
#include <gtest/gtest.h>

#include <QDir>
#include <string>
#include <vector>

#include "ControlFixture.h"
#include "SimPeer.h"
#include "TestSupport.h"
#include "conductor/AdditionalSources.h"
#include "conductor/ConductorInputs.h"
#include "services/ConductorSwitch.h"
#include "services/SwitchDispatcher.h"

namespace {

using ConductorTest::SimPeer;
using ConductorTest::SimRequest;
using Services::ServiceEntry;

// Sender ticks a test may run; the longest sequence waits 120 ticks before its last request.
constexpr int kMaxTicks = 400;

class SwitchEndToEnd : public ConductorTest::ControlFixture {
  protected:
    // The base SetUp has to run first, because control is dereferenced right after it. The input
    // hooks must be in place before the first answer arrives, since the follow-up checks rely on
    // answers changing the rows.
    void SetUp() override {
        ControlFixture::SetUp();
        Conductor::InstallInputHooks(*control, services, settings);
        // The dispatcher decides that a switch concerns a Conductor and calls this; the requests
        // worked out for the switch go straight into the control's queues. The settings are read
        // at dispatch, so a test may set its unit addresses after SetUp.
        dispatcher.DispatchConductorSwitch = [this](int row, const QByteArray& source,
                                                    const QByteArray& destination, bool home) {
            Conductor::QueueRequests(
                *control, Services::DispatchConductorSwitch(services, settings, programDir.path(),
                                                            row, source, destination, home));
        };
    }

    // A channel row as discovery leaves it once its input list has been read.
    int AddChannel(int unit, int channel) {
        // The GUID is the unit's digits followed by the channel's: unit 1 with channel 3 gives
        // "13", the text the tests pass to DispatchSwitch. Pairs such as 1 and 23 or 12 and 3
        // would share a GUID. The channel is also the last octet of both addresses, so keep it
        // within 0 to 255.
        ServiceEntry row;
        row.InUse = true;
        row.ServiceGuid = QByteArray::number(unit) + QByteArray::number(channel);
        row.Kind = Services::KindConductor;
        row.Unit = static_cast<int16_t>(unit);
        row.Number = static_cast<int16_t>(channel);
        row.Label = "Channel " + row.ServiceGuid;
        row.PrimaryIp = "239.1.0." + QByteArray::number(channel);
        row.BackupIp = "239.2.0." + QByteArray::number(channel);
        row.SwitchState = Services::StateHome;
        row.OnAirLabel = "Primary";
        return services.AddOrUpdateService(row);
    }

    bool AllIdle() {
        // Units count from 1 up to and including kUnits, as do the indices of ConductorIpAddress
        // used below.
        for (int unit = 1; unit <= Conductor::kUnits; ++unit)
            if (control->IsBusy(unit))
                return false;
        return true;
    }
    bool NothingWaiting() {
        for (int unit = 1; unit <= Conductor::kUnits; ++unit)
            if (control->Unit(unit).Queue.CountWaiting() > 0)
                return false;
        return true;
    }
    // Runs the sender one tick at a time, each request through to its answer, until every
    // queue is empty and every unit idle.
    bool RunQueues() {
        for (int tick = 0; tick < kMaxTicks; ++tick) {
            // Both conditions are needed: a busy unit may have an empty queue, and an idle one may
            // still hold requests for a later tick. The test comes before the tick, so queues that
            // are already empty succeed without sending.
            if (AllIdle() && NothingWaiting())
                return true;
            control->SenderTick();
            // Waiting for the answer before the next tick lets its handler queue follow-up
            // requests first, so the check at the top of the loop cannot take a half-finished
            // chain for a finished one.
            if (!TestSupport::WaitUntil([this]() { return AllIdle(); }))
                return false;
        }
        return false;
    }

    // "METHOD target" of each request, as std::string so that a failure prints readably.
    static std::vector<std::string> Lines(const std::vector<SimRequest>& requests) {
        std::vector<std::string> lines;
        for (const SimRequest& r : requests)
            lines.push_back((r.Method + " " + r.Target).toStdString());
        return lines;
    }

    // Declared before the dispatcher because the dispatcher's initializer takes it, and members
    // are constructed in declaration order.
    Nmx::NmxConfigTable nmx;
    Services::SwitchDispatcher dispatcher{services, nmx, {}};
};

TEST_F(SwitchEndToEnd, AdditionalSourceOnAirThenHomeDeletesTheCreatedInputs) {
    SimPeer sim;
    ASSERT_TRUE(sim.Start({"--channels", "1", "--first-id", "3"}));
    // The blanks around the address are deliberate: the Host header checked below must carry it
    // without them.
    settings.ConductorIpAddress[1] = " " + sim.Address() + " ";
    const QString folder = Conductor::UnitFolder(programDir.path(), 1);
    QDir().mkpath(folder);
    TestSupport::WriteFile(QDir(folder).filePath("AdditionalSources.csv"),
                           "Label,IP,Port,Backup IP,Port,Primary,Backup\r\n"
                           "Studio A,239.1.1.1,5000,239.1.1.2,5002,P.xml,B.xml\r\n");
    // This template spans several lines while B.xml is a single one. The body expected below shows
    // that CR LF is dropped and the indentation stays.
    TestSupport::WriteFile(QDir(folder).filePath("P.xml"),
                           "<input>\r\n  <input_label>%LABEL%</input_label>\r\n"
                           "  <uri>udp://%IP%:%PORT%</uri>\r\n</input>\r\n");
    TestSupport::WriteFile(QDir(folder).filePath("B.xml"),
                           "<input><input_label>%LABEL%</input_label><uri>udp://%IP%:%PORT%</uri>"
                           "</input>");
    // The files must exist before this call, and it must precede the dispatch, which refers to the
    // source as CAS11. The result counts the sources loaded.
    ASSERT_EQ(Conductor::LoadAdditionalSources(programDir.path(), 1, services), 1);
    const int destination = AddChannel(1, 3);

    dispatcher.DispatchSwitch("CAS11", "13");
    ASSERT_TRUE(RunQueues());
    std::vector<SimRequest> requests = sim.Requests();
    // Both inputs are created before the activation, which refers to its input by label and so
    // needs it to exist. The list is then read three times to bring the row up to date.
    EXPECT_EQ(Lines(requests), (std::vector<std::string>{
                                   "POST /channels/3/live_events/inputs",
                                   "POST /channels/3/live_events/inputs",
                                   "POST /channels/3/live_events/activate_input",
                                   "GET /channels/3/live_events/inputs",
                                   "GET /channels/3/live_events/inputs",
                                   "GET /channels/3/live_events/inputs",
                               }));
    // Stops the test here if the count differs, so the indexing below stays within the vector.
    ASSERT_EQ(requests.size(), 6u);
    EXPECT_EQ(requests[0].Body,
              "<input>  <input_label>Studio A_Primary</input_label>  "
              "<uri>udp://239.1.1.1:5000</uri></input>");
    EXPECT_EQ(requests[1].Body,
              "<input><input_label>Studio A_Secondary</input_label>"
              "<uri>udp://239.1.1.2:5002</uri></input>");
    EXPECT_EQ(requests[2].Body, "<input_label>Studio A_Primary</input_label>");
    EXPECT_TRUE(requests[0].Headers.contains("Host: " + sim.Address()));
    EXPECT_TRUE(requests[0].Headers.contains("Content-Type: application/xml"));
    {
        // Slots 0 and 1 keep the channel's own inputs and the created ones follow in 2 and 3. The
        // on-air label comes from the created primary input.
        const ServiceEntry& row = services.Row(destination);
        EXPECT_EQ(row.SwitchState, Services::StateOther);
        EXPECT_EQ(row.OnAirLabel, "Studio A_Primary");
        EXPECT_EQ(row.PropertyNames[0], "Primary");
        EXPECT_EQ(row.PropertyNames[1], "Secondary");
        EXPECT_EQ(row.PropertyNames[2], "Studio A_Primary");
        EXPECT_EQ(row.PropertyNames[3], "Studio A_Secondary");
        EXPECT_TRUE(services.IsPending(destination, 1));
    }

    // Naming the channel as both source and destination asks for the switch home.
    dispatcher.DispatchSwitch("13", "13");
    ASSERT_TRUE(RunQueues());
    requests = sim.Requests();
    const std::vector<std::string> all = Lines(requests);
    // The log keeps growing across switches, so the first six requests belong to the switch above
    // and are skipped. Going home activates Primary first and deletes the created inputs last, so
    // the input on air is not the one being removed. The blank in each label is sent as %20.
    EXPECT_EQ(std::vector<std::string>(all.begin() + 6, all.end()),
              (std::vector<std::string>{
                  "POST /channels/3/live_events/activate_input",
                  "GET /channels/3/live_events/inputs",
                  "GET /channels/3/live_events/inputs",
                  "GET /channels/3/live_events/inputs",
                  "DELETE /channels/3/live_events/inputs/by_label/Studio%20A_Primary",
                  "DELETE /channels/3/live_events/inputs/by_label/Studio%20A_Secondary",
              }));
    ASSERT_EQ(requests.size(), 12u);
    EXPECT_EQ(requests[6].Body, "<input_label>Primary</input_label>");
    const ServiceEntry& row = services.Row(destination);
    EXPECT_EQ(row.SwitchState, Services::StateHome);
    EXPECT_EQ(row.OnAirLabel, "Primary");

    // The stand-in holds the channel's own inputs only again.
    control->Unit(1).CurrentServiceGuid = "13";
    // This GET does not pass through the queue, so the test itself names the row the answer
    // belongs to and waits for the unit instead of running ticks.
    control->SendDirectGet(1, "http://" + sim.Address() + "/channels/3/live_events/inputs");
    ASSERT_TRUE(WaitIdle(1));
    // Slot 2 held "Studio A_Primary" before; a shorter list has to clear the slots it no longer
    // fills.
    EXPECT_EQ(services.Row(destination).PropertyNames[2], QByteArray());
    EXPECT_EQ(services.Row(destination).PropertyNames[1], "Secondary");
    // The streamed text is evaluated only when the expectation fails, so front() is not called on
    // an empty container.
    EXPECT_TRUE(errors.empty()) << errors.front().constData();
}

// With source and destination on different units, the source's inputs are first read from unit 2
// and then recreated on unit 5. Distinct channel ids, 7 and 9, make a request sent to the wrong
// channel visible in its path.
TEST_F(SwitchEndToEnd, ChannelOfUnitTwoOntoChannelOfUnitFive) {
    SimPeer unit2;
    SimPeer unit5;
    ASSERT_TRUE(unit2.Start({"--channels", "1", "--first-id", "7"}));
    ASSERT_TRUE(unit5.Start({"--channels", "1", "--first-id", "9"}));
    settings.ConductorIpAddress[2] = unit2.Address();
    settings.ConductorIpAddress[5] = unit5.Address();
    const int source = AddChannel(2, 7);
    const int destination = AddChannel(5, 9);

    dispatcher.DispatchSwitch("27", "59");
    // The switch starts with one request, queued on the source's unit only.
    EXPECT_EQ(control->Unit(2).Queue.CountWaiting(), 1);
    // Unit 5 has nothing to send yet, because the bodies of its requests are built from what unit
    // 2 answers.
    EXPECT_EQ(control->Unit(5).Queue.CountWaiting(), 0);
    ASSERT_TRUE(RunQueues());

    const std::vector<SimRequest> fromSource = unit2.Requests();
    // The list yields the input ids 1 and 2, and each input is then fetched by its id. The same
    // ids are checked in PropertyValues below.
    EXPECT_EQ(Lines(fromSource), (std::vector<std::string>{
                                     "GET /channels/7/live_events/inputs",
                                     "GET /channels/7/live_events/inputs/1",
                                     "GET /channels/7/live_events/inputs/2",
                                 }));
    ASSERT_FALSE(fromSource.empty());
    EXPECT_TRUE(fromSource[0].Headers.contains("Host: " + unit2.Address()));

    const std::vector<SimRequest> toDestination = unit5.Requests();
    EXPECT_EQ(Lines(toDestination), (std::vector<std::string>{
                                        "POST /channels/9/live_events/inputs",
                                        "POST /channels/9/live_events/inputs",
                                        "POST /channels/9/live_events/activate_input",
                                        "GET /channels/9/live_events/inputs",
                                        "GET /channels/9/live_events/inputs",
                                        "GET /channels/9/live_events/inputs",
                                    }));
    ASSERT_EQ(toDestination.size(), 6u);
    // The source's inputs copied under new labels, without their ids and info blocks.
    EXPECT_EQ(toDestination[0].Body,
              "<input>\n  <input_label>7_Primary</input_label>\n  <active>true</active>\n"
              "  </input>\n");
    // The new label joins the source's channel number and the input's label: 7 and Secondary give
    // 7_Secondary. Unlike bodies made from template files, these keep their line feeds.
    EXPECT_EQ(toDestination[1].Body,
              "<input>\n  <input_label>7_Secondary</input_label>\n  <active>false</active>\n"
              "  </input>\n");
    EXPECT_EQ(toDestination[2].Body, "<input_label>7_Primary</input_label>");
    EXPECT_TRUE(toDestination[0].Headers.contains("Host: " + unit5.Address()));

    // Being used as a source leaves the row's own state at home.
    EXPECT_EQ(services.Row(source).SwitchState, Services::StateHome);
    EXPECT_EQ(services.Row(source).PropertyValues[0], "1");
    EXPECT_EQ(services.Row(source).PropertyValues[1], "2");
    const ServiceEntry& row = services.Row(destination);
    EXPECT_EQ(row.SwitchState, Services::StateOther);
    EXPECT_EQ(row.OnAirLabel, "7_Primary");
    EXPECT_EQ(row.PropertyNames[2], "7_Primary");
    EXPECT_EQ(row.PropertyNames[3], "7_Secondary");
}

TEST_F(SwitchEndToEnd, ALostSourceListEndsTheChainQuietly) {
    SimPeer unit2;
    SimPeer unit5;
    // The source unit resets the connection: the request ends without an answer.
    ASSERT_TRUE(unit2.Start({"--channels", "1", "--first-id", "7", "--mode", "reset"}));
    // Unit 5 works normally, so its empty log means that nothing was sent to it, not that it could
    // not be reached.
    ASSERT_TRUE(unit5.Start({"--channels", "1", "--first-id", "9"}));
    settings.ConductorIpAddress[2] = unit2.Address();
    settings.ConductorIpAddress[5] = unit5.Address();
    AddChannel(2, 7);
    const int destination = AddChannel(5, 9);

    dispatcher.DispatchSwitch("27", "59");
    // A lost answer must still leave the unit idle and its queue empty, otherwise this would run
    // out of time.
    ASSERT_TRUE(RunQueues());
    // Only the source's list was asked for (the HTTP stack may ask once more after a reset).
    const std::vector<std::string> asked = Lines(unit2.Requests());
    // Without this the loop below would pass on an empty log.
    ASSERT_FALSE(asked.empty());
    for (const std::string& line : asked)
        EXPECT_EQ(line, "GET /channels/7/live_events/inputs");
    EXPECT_TRUE(unit5.Requests().empty());
    // Still the label AddChannel set, since no answer from unit 5 ever changed the row.
    EXPECT_EQ(services.Row(destination).OnAirLabel, "Primary");
}

}  // namespace
