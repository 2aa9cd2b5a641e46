// Channel discovery against conductor-sim on loopback: paging, registering, the one-by-one
// reading of unknown channels, the refresh question, and Conductors that page for ever.
#include <QDir>

#include "ControlFixture.h"
#include "conductor/ChannelDiscovery.h"

namespace ConductorTest {
namespace {

// A test starts its simulated Conductors, enters their addresses in the settings and calls
// DiscoverAll(). The control then pages each listing, registers the channels as service rows and
// reads input lists for the rows still unknown. Settle() is also used alone after RefreshUnit(),
// which starts the same work for one unit. Targets() gives what a peer was asked, in order.
class ChannelDiscovery : public ControlFixture {
  protected:
    // Runs the first discovery of every unit and waits until no unit has anything in flight
    // and every Conductor row is known.
    bool DiscoverAll(int timeoutMs = 20000) {
        // The tick only sets the work going; the answers arrive while Settle() waits.
        control->DiscoveryTick();
        return Settle(timeoutMs);
    }
    bool Settle(int timeoutMs = 20000) {
        return TestSupport::WaitUntil(
            [&]() {
                // All units are checked on each try, so one unit that is still busy keeps the wait
                // going even if the others finished long ago.
                for (int u = 1; u <= Conductor::kUnits; ++u)
                    if (control->IsBusy(u))
                        return false;
                return true;
            },
            timeoutMs);
    }
    QList<QByteArray> Targets(SimPeer& peer) {
        QList<QByteArray> targets;
        for (const SimRequest& r : peer.Requests())
            targets.append(r.Target);
        return targets;
    }
    QString ChannelsFile(const QByteArray& lines) {
        // Each call writes the same channels.txt, so a second listing replaces the first. The
        // tests therefore start one peer before they write the file for the next.
        const QString path = QDir(programDir.path()).filePath(QStringLiteral("channels.txt"));
        EXPECT_TRUE(TestSupport::WriteFile(path, lines));
        return path;
    }
};

// Requests are compared as whole strings, so the order of the parameters and the page size of 20
// are part of the check.
QByteArray PageTarget(int page) {
    return "/channels?page=" + QByteArray::number(page) + "&per_page=20";
}

// With 20 channels to a page, 40 channels fill two pages and need a third, empty one. One channel
// more gives 20 + 20 + 1 and the empty page, so four.
struct PagingCase {
    int Channels;
    int Pages;  // including the empty one that ends the listing
};

class ChannelPaging : public ChannelDiscovery, public ::testing::WithParamInterface<PagingCase> {};

TEST_P(ChannelPaging, PagesUntilAnEmptyOneThenResolvesEveryChannel) {
    const PagingCase c = GetParam();
    SimPeer sim;
    ASSERT_TRUE(sim.Start({QStringLiteral("--channels"), QString::number(c.Channels)}));
    settings.ConductorIpAddress[1] = sim.Address();
    ResolveRowsOnInputLists();
    int pageAtRegistering = 0;
    // The listener keeps the page number in force at the first row change. Pages count from 1, so
    // 0 can stand for "nothing registered yet".
    services.SetChangeListener([&](int) {
        if (pageAtRegistering == 0)
            pageAtRegistering = control->Unit(1).ChannelPage;
    });
    ASSERT_TRUE(DiscoverAll());
    // The last requests may reach the simulator's record late, so the test waits for the full
    // number before it compares the list.
    ASSERT_TRUE(sim.WaitForRequests(static_cast<size_t>(c.Pages + c.Channels)));

    // Registered only when the empty page came.
    EXPECT_EQ(pageAtRegistering, c.Pages);
    QList<QByteArray> expected;
    for (int p = 1; p <= c.Pages; ++p)
        expected.append(PageTarget(p));
    // Then one input-list read per channel row, in row order, each after the answer before.
    for (int id = 1; id <= c.Channels; ++id)
        expected.append("/channels/" + QByteArray::number(id) + "/live_events/inputs");
    EXPECT_EQ(Targets(sim), expected);
    for (int id = 1; id <= c.Channels; ++id) {
        // A key is the unit number followed directly by the channel id: channel 40 of unit 1 is
        // "140".
        const int row = services.FindService("1" + QByteArray::number(id));
        ASSERT_GE(row, 0);
        EXPECT_EQ(services.Row(row).OnAirLabel, "Primary");
        EXPECT_EQ(services.Row(row).Label, "Channel " + QByteArray::number(id));
    }
    // Every page with channels and every input list puts the poll off.
    EXPECT_EQ(pollRestarts, c.Pages - 1 + c.Channels);
    EXPECT_TRUE(errors.empty());
}

// A full last page cannot tell the reader that the list is over, so 40 is the edge case. It makes
// 3 + 40 = 43 requests and 2 + 40 = 42 poll restarts; 41 channels make 45 and 44.
INSTANTIATE_TEST_SUITE_P(Listings, ChannelPaging,
                         ::testing::Values(PagingCase{40, 3}, PagingCase{41, 4}));

// Keys have no separator between unit and id, so unit 1 with channel 15 and unit 11 with channel 5
// both give "115". The test first checks that plain keys are kept apart, then brings about that
// clash.
TEST_F(ChannelDiscovery, KeysJoinUnitAndChannelIdAndMayCollide) {
    SimPeer first;
    SimPeer second;
    ASSERT_TRUE(
        first.Start({QStringLiteral("--channels-file"),
                     ChannelsFile("5,Five,udp://239.0.0.5:5000,udp://239.1.0.5:5000\n"
                                  "15,Fifteen,udp://239.0.0.15:5000,udp://239.1.0.15:5000\n")}));
    ASSERT_TRUE(
        second.Start({QStringLiteral("--channels-file"),
                      ChannelsFile("5,Other Five,udp://239.2.0.5:6000,udp://239.3.0.5:6000\n")}));
    settings.ConductorIpAddress[1] = first.Address();
    settings.ConductorIpAddress[2] = second.Address();
    ResolveRowsOnInputLists();
    ASSERT_TRUE(DiscoverAll());

    const int fifteen = services.FindService("15");
    const int twentyFive = services.FindService("25");
    const int oneFifteen = services.FindService("115");
    ASSERT_GE(fifteen, 0);
    ASSERT_GE(twentyFive, 0);
    ASSERT_GE(oneFifteen, 0);
    EXPECT_EQ(services.Row(fifteen).Unit, 1);
    EXPECT_EQ(services.Row(twentyFive).Label, "Other Five");
    EXPECT_EQ(services.Row(oneFifteen).Unit, 1);

    // Unit 11's channel 5 has the same key as unit 1's channel 15: each unit keeps its own
    // entry, and the one row goes to the unit that registered last.
    settings.ConductorIpAddress[11] = second.Address();
    // The name is set because the question to the user quotes it.
    settings.ConductorName[11] = "Conductor Eleven";
    TestSupport::ScriptedPrompter prompter;
    prompter.Script({Base::PromptAnswer::Yes});
    // The purpose is set to something else beforehand, so that finding PlainRequest afterwards
    // proves that the refresh reset it.
    control->Unit(11).InFlightRequest.Purpose = Conductor::CleanUpInputs;
    control->RefreshUnit(11, prompter);
    ASSERT_EQ(prompter.Shown.size(), 1u);
    EXPECT_EQ(prompter.Shown[0].Title, QStringLiteral("Refresh"));
    EXPECT_EQ(prompter.Shown[0].Text,
              QStringLiteral("Are you sure you would like to download a refresh from Conductor "
                             "Eleven?"));
    EXPECT_EQ(prompter.Shown[0].Buttons, Base::PromptButtons::YesNo);
    // Checked before Settle(), while the refresh has only just been started.
    EXPECT_EQ(control->Unit(11).InFlightRequest.Purpose, Conductor::PlainRequest);
    ASSERT_TRUE(Settle());

    // The clash reuses the row in place: the index stays, while unit, number and addresses now
    // come from unit 11.
    EXPECT_EQ(services.FindService("115"), oneFifteen);
    EXPECT_EQ(services.Row(oneFifteen).Unit, 11);
    EXPECT_EQ(services.Row(oneFifteen).Number, 5);
    EXPECT_EQ(services.Row(oneFifteen).PrimaryPort, 6000);
    // Both units hold the key "115", so the id has to match as well to tell whose channel an entry
    // is. InUse is -1 for a taken entry and 0 for a free one.
    auto hasKey = [&](int unit, const QByteArray& key, int16_t id) {
        for (const Conductor::ConductorChannel& c : control->Unit(unit).ChannelTable)
            if (c.InUse == -1 && c.ChannelKey == key && c.id == id)
                return true;
        return false;
    };
    EXPECT_TRUE(hasKey(1, "115", 15));
    EXPECT_TRUE(hasKey(11, "115", 5));

    // No: nothing is asked of the Conductor.
    const size_t before = second.Requests().size();
    prompter.Script({Base::PromptAnswer::No});
    control->RefreshUnit(11, prompter);
    // Unlike after Yes, there is nothing to wait for: the unit must be idle as soon as the call
    // returns.
    EXPECT_FALSE(control->IsBusy(11));
    EXPECT_EQ(second.Requests().size(), before);
}

// The two units cover failures at different stages. Unit 1 has an id that cannot be stored while
// its page is read; unit 2's listing reads well, and a port stops it only when the rows are
// registered.
TEST_F(ChannelDiscovery, AddressesPortsAndFailuresOfOneListing) {
    SimPeer sim;
    ASSERT_TRUE(sim.Start({QStringLiteral("--channels-file"),
                           ChannelsFile("1,One,udp://239.1.1.1:5000,udp://239.1.1.2:5000\n"
                                        "40000,Big,udp://239.1.1.9:5000,udp://239.1.1.9:5000\n"
                                        "3,Three,udp://239.1.1.3:5000,udp://239.1.1.4:5000\n")}));
    SimPeer later;
    ASSERT_TRUE(
        later.Start({QStringLiteral("--channels-file"),
                     ChannelsFile("1,One,udp://239.1.1.1:5000,udp://239.1.1.2:5000\n"
                                  "2,Http,http://h1:80,http://h2:80\n"
                                  "4,NoBackup,udp://239.1.1.5:5000,\n"
                                  "5,NoPort,udp://239.1.1.6,udp://239.1.1.7:5000\n"
                                  "6,BigPort,udp://239.1.1.8:40000,udp://239.1.1.9:5000\n"
                                  "7,After,udp://239.1.1.10:5000,udp://239.1.1.11:5000\n")}));
    settings.ConductorIpAddress[1] = sim.Address();
    settings.ConductorIpAddress[2] = later.Address();
    ResolveRowsOnInputLists();
    ASSERT_TRUE(DiscoverAll());
    // Three requests are expected from unit 1: its two pages and one input list, for the only
    // channel that became a row.
    ASSERT_TRUE(sim.WaitForRequests(3));

    // Unit 1: the id outside 16 bits ends page 1 there, and page 2 is still asked for.
    EXPECT_EQ(Targets(sim).mid(0, 2), (QList<QByteArray>{PageTarget(1), PageTarget(2)}));
    // What was read before the bad id is kept, so channel 1 is registered. Channel 3 stands after
    // it on the same page and is lost.
    EXPECT_GE(services.FindService("11"), 0);
    EXPECT_LT(services.FindService("13"), 0);

    // Unit 2: a four-letter scheme gives port 0; a channel without backup or without a port is
    // not offered; the port outside 16 bits ends the registering of the rest.
    const int http = services.FindService("22");
    ASSERT_GE(http, 0);
    EXPECT_EQ(services.Row(http).PrimaryIp, "h1");
    EXPECT_EQ(services.Row(http).PrimaryPort, 0);
    EXPECT_EQ(services.Row(http).BackupIp, "h2");
    for (const char* key : {"24", "25", "26", "27"})
        EXPECT_LT(services.FindService(key), 0) << key;
    // One error comes from each unit. They work side by side and either may report first, so the
    // page error is accepted in both places.
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_TRUE(errors[0].startsWith("Conductor unit 1: page 1:") ||
                errors[1].startsWith("Conductor unit 1: page 1:"));
}

TEST_F(ChannelDiscovery, RefreshReturnsRowsToUnknownAndResolvesThemAgain) {
    SimPeer sim;
    ASSERT_TRUE(sim.Start({QStringLiteral("--channels"), QStringLiteral("3")}));
    settings.ConductorIpAddress[1] = sim.Address();
    settings.ConductorName[1] = "Conductor_1";
    ResolveRowsOnInputLists();
    ASSERT_TRUE(DiscoverAll());
    const int row = services.FindService("12");
    // The row is changed by hand to values that discovery would not leave there, so the refresh
    // has something visible to undo.
    services.EditRow(row).OnAirLabel = "7_Primary";
    services.EditRow(row).SwitchState = Services::StateOther;

    std::vector<QByteArray> seen;
    // Labels are recorded at each change of this one row, because the emptied label is soon
    // overwritten and could not be seen after Settle().
    services.SetChangeListener([&](int r) {
        if (r == row)
            seen.push_back(services.Row(r).OnAirLabel);
    });
    TestSupport::ScriptedPrompter prompter;
    prompter.Script({Base::PromptAnswer::Yes});
    control->RefreshUnit(1, prompter);
    ASSERT_TRUE(Settle());
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), QByteArray());  // registered again as unknown
    EXPECT_EQ(services.Row(row).OnAirLabel, "Primary");
    // Each run asks for two pages, one with the three channels and one empty, and then for three
    // input lists. That makes five, and ten for both runs.
    EXPECT_EQ(sim.Requests().size(), 2u * (2 + 3));
}

// In repeat mode the empty page that normally ends a listing does not come, so only the page limit
// can stop the paging.
TEST_F(ChannelDiscovery, ConductorRepeatingItsPageEndsAtThePageLimit) {
    SimPeer sim;
    ASSERT_TRUE(sim.Start({QStringLiteral("--channels"), QStringLiteral("2"),
                           QStringLiteral("--mode"), QStringLiteral("repeat")}));
    settings.ConductorIpAddress[1] = sim.Address();
    ResolveRowsOnInputLists();
    control->DiscoveryTick();
    // Rows appear only after the last page, so this wait has to outlast all the pages up to the
    // limit and gets far more time than the others.
    ASSERT_TRUE(TestSupport::WaitUntil([&]() { return services.FindService("12") >= 0; }, 120000));
    ASSERT_TRUE(Settle());
    EXPECT_EQ(control->Unit(1).ChannelPage, Conductor::kMaxChannelPages);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0].contains("the listing ends there"));
    // The two requests beyond the limit are the input lists of the two channels. Reaching the
    // limit is reported as an error, yet the channels found so far are still registered and read.
    ASSERT_TRUE(sim.WaitForRequests(Conductor::kMaxChannelPages + 2));
    EXPECT_EQ(services.Row(services.FindService("11")).OnAirLabel, "Primary");
}

TEST_F(ChannelDiscovery, StartupLeavesOneFreeEntryPerUnit) {
    Conductor::ConductorChannel c;
    c.InUse = -1;
    c.ChannelKey = "31";
    Conductor::StoreChannel(control->Unit(3).ChannelTable, c);
    // The comma expression changes the key first and then passes the record, so this stores a
    // second channel, "32", beside "31".
    Conductor::StoreChannel(control->Unit(3).ChannelTable, (c.ChannelKey = "32", c));
    control->ClearChannelTables();
    for (int u = 1; u <= Conductor::kUnits; ++u) {
        // The size is asserted first because the next line reads entry 0. A cleared table keeps
        // one free entry and is not left empty.
        ASSERT_EQ(control->Unit(u).ChannelTable.size(), 1u);
        EXPECT_EQ(control->Unit(u).ChannelTable[0].InUse, 0);
    }
}

}  // namespace
}  // namespace ConductorTest
