// Client slots: the Outbox growth and fetch order, and the expiry of idle slots.
#include <gtest/gtest.h>

#include <QTime>

#include "clients/ClientTable.h"

namespace {

using Clients::ClientTable;

// Slot times are seconds since midnight with a fraction: At(12, 0, 0) is 43200.0 and At(12, 1, 0,
// 50) is 43260.05.
double At(int h, int m, int s, int ms = 0) {
    return QTime(h, m, s, ms).msecsSinceStartOfDay() / 1000.0;
}

QByteArray Notice(int n) {
    return "\xB1\x09notice " + QByteArray::number(n);
}

class ClientTableTest : public ::testing::Test {
  protected:
    void SetUp() override { slot_ = table_.AssignSlot(5, "127.0.0.1", 40000, At(12, 0, 0)); }
    ClientTable table_;
    int slot_ = 0;
};

// Element 0 stays unused, so an Outbox of 11 holds ten notices. The eleventh finds no free
// element: ten are added and it lands in the last, 20. The twelfth takes the first free one, 11.
// Fetching goes from the lowest element up, so notice 12 comes out before 11.
TEST_F(ClientTableTest, EleventhNoticeGrowsTheOutboxAndIsFetchedAfterTheTwelfth) {
    ASSERT_EQ(slot_, 1);
    for (int n = 1; n <= 10; ++n)
        table_.NotifyAllClients(Notice(n));
    EXPECT_EQ(table_.Slot(slot_).Outbox.size(), 11u);
    table_.NotifyAllClients(Notice(11));
    ASSERT_EQ(table_.Slot(slot_).Outbox.size(), 21u);
    EXPECT_EQ(table_.Slot(slot_).Outbox[20], Notice(11));
    table_.NotifyAllClients(Notice(12));
    EXPECT_EQ(table_.Slot(slot_).Outbox[11], Notice(12));

    std::vector<QByteArray> fetched;
    for (int i = 0; i < 13; ++i)
        fetched.push_back(table_.TakeOutboxMessage(slot_));
    std::vector<QByteArray> expected;
    for (int n = 1; n <= 10; ++n)
        expected.push_back(Notice(n));
    expected.push_back(Notice(12));
    expected.push_back(Notice(11));
    expected.push_back({});
    EXPECT_EQ(fetched, expected);
}

// Fetching notice 1 empties element 1, and a new notice takes the lowest free element. Notice 4
// therefore overtakes 2 and 3, which keep their places.
TEST_F(ClientTableTest, NoticeAfterAFetchTakesTheFreedFirstElement) {
    for (int n = 1; n <= 3; ++n)
        table_.NotifyAllClients(Notice(n));
    EXPECT_EQ(table_.TakeOutboxMessage(slot_), Notice(1));
    table_.NotifyAllClients(Notice(4));
    EXPECT_EQ(table_.TakeOutboxMessage(slot_), Notice(4));
    EXPECT_EQ(table_.TakeOutboxMessage(slot_), Notice(2));
    EXPECT_EQ(table_.TakeOutboxMessage(slot_), Notice(3));
}

TEST_F(ClientTableTest, FullOutboxStopsAt490AndDropsLaterNotices) {
    for (int n = 1; n <= 495; ++n)
        table_.NotifyAllClients(Notice(n));
    // The size grows by ten at a time from 11 to 491, of which 490 elements can hold a notice, so
    // five of the 495 are lost.
    EXPECT_EQ(table_.Slot(slot_).Outbox.size(), 491u);
    int fetched = 0;
    // Bounded: one more round than the Outbox can hold.
    for (int i = 0; i < 500 && !table_.TakeOutboxMessage(slot_).isEmpty(); ++i)
        ++fetched;
    EXPECT_EQ(fetched, 490);
}

TEST_F(ClientTableTest, OnlyInUseSlotsAreNotifiedAndAResetDropsTheQueue) {
    const int other = table_.AssignSlot(6, "127.0.0.1", 40001, At(12, 0, 0));
    table_.Slot(other).InUse = false;
    table_.NotifyAllClients(Notice(1));
    EXPECT_EQ(table_.TakeOutboxMessage(other), QByteArray());
    table_.NotifyAllClients(Notice(2));
    // Both notices were queued here, since this slot stayed in use; the reset drops them and
    // leaves the starting size of 11.
    table_.ResetOutbox(slot_);
    EXPECT_EQ(table_.Slot(slot_).Outbox.size(), 11u);
    EXPECT_EQ(table_.TakeOutboxMessage(slot_), QByteArray());
}

TEST(ClientSlots, ExpireAfterAnIdleMinuteButNeverInTheFirstTwoMinutesOfTheDay) {
    struct Case {
        const char* what;
        double lastActivity;
        double now;
        bool expired;
    };
    // The limit is strict: 60 s idle stays, 60.05 s goes. Before 00:02:00 nothing expires, even
    // after 89.9 s. Over midnight the difference turns negative: 120 - 86370 is -86250, and adding
    // a day of 86400 s gives 150 s idle. A small negative difference, such as -0.004 or -30, means
    // a clock behind the last message and must not count as nearly a day.
    const Case cases[] = {
        {"exactly 60 s idle", At(12, 0, 0), At(12, 1, 0), false},
        {"just over 60 s idle", At(12, 0, 0), At(12, 1, 0, 50), true},
        {"30 s idle", At(12, 0, 0), At(12, 0, 30), false},
        {"00:00:30, clock 00:01:59", At(0, 0, 30), At(0, 1, 59, 900), false},
        {"00:00:30, clock 00:02:00", At(0, 0, 30), At(0, 2, 0), true},
        {"23:59:30, clock 00:01:00", At(23, 59, 30), At(0, 1, 0), false},
        {"23:59:30, clock 00:02:00", At(23, 59, 30), At(0, 2, 0), true},
        {"23:59:59, clock 00:02:00", At(23, 59, 59), At(0, 2, 0), true},
        {"clock a little behind the last message", At(12, 0, 0, 4), At(12, 0, 0), false},
        {"clock stepped back 30 s", At(12, 0, 0), At(11, 59, 30), false},
    };
    for (const Case& c : cases) {
        ClientTable table;
        const int slot = table.AssignSlot(5, "10.0.0.1", 1234, c.lastActivity);
        table.ExpireIdleSlots(c.now);
        EXPECT_EQ(!table.Slot(slot).InUse, c.expired) << c.what;
        // Expiry only clears InUse.
        EXPECT_EQ(table.Slot(slot).RemoteIp, "10.0.0.1") << c.what;
    }
}

TEST(ClientSlots, CountActiveClientsSkipsSlotsWithoutAPeerAddress) {
    ClientTable table;
    table.AssignSlot(5, "10.0.0.1", 1, At(12, 0, 0));
    table.AssignSlot(6, "10.0.0.2", 2, At(12, 0, 0));
    // A slot whose address is only blanks still occupies number 3 but is not counted. Neither is
    // one no longer in use, so four assignments count as 2.
    const int blank = table.AssignSlot(7, "   ", 3, At(12, 0, 0));
    const int gone = table.AssignSlot(8, "10.0.0.4", 4, At(12, 0, 0));
    table.Slot(gone).InUse = false;
    EXPECT_EQ(blank, 3);
    EXPECT_EQ(table.CountActiveClients(), 2);
}

TEST(ClientSlots, AssignmentTakesTheFirstFreeSlotAndFindMatchesAllThreeKeys) {
    ClientTable table;
    for (int i = 0; i < ClientTable::kSlots; ++i)
        ASSERT_EQ(table.AssignSlot(5, "10.0.0.1", 1000 + i, At(12, 0, 0)), i + 1);
    // Slot numbers start at 1, which leaves 0 to mean "no slot", both for a full table and for a
    // search without a match.
    EXPECT_EQ(table.AssignSlot(5, "10.0.0.1", 2000, At(12, 0, 0)), 0);
    table.Slot(7).InUse = false;
    // Slot 7 was assigned port 1000 + 6. Clearing InUse leaves its keys in place, so the search
    // has to skip slots that are not in use.
    EXPECT_EQ(table.FindSlot(5, "10.0.0.1", 1006), 0);
    EXPECT_EQ(table.AssignSlot(9, "10.0.0.9", 9, At(12, 0, 0)), 7);
    EXPECT_EQ(table.FindSlot(9, "10.0.0.9", 9), 7);
    EXPECT_EQ(table.FindSlot(8, "10.0.0.9", 9), 0);
    EXPECT_EQ(table.FindSlot(9, "10.0.0.90", 9), 0);
    EXPECT_EQ(table.FindSlot(9, "10.0.0.9", 10), 0);
}

}  // namespace
