/*
 * Checks a table of services that is filled by GUID, grows when full and keeps, for each slot, a
 * note of which rows are still to be taken. Adding a row marks it pending for the slots, and a
 * recorded switch result marks the destination row again. Taking a pending row clears it for that
 * slot alone and hands rows out by lowest index, not by time of change. Tests that look at marks
 * must therefore allow for those set by adding.
 */
#include <gtest/gtest.h>

#include "services/ServiceTable.h"

using Services::ServiceEntry;
using Services::ServiceTable;

namespace {

ServiceEntry Row(const char* guid, const char* label = "L") {
    ServiceEntry e;
    e.InUse = true;
    e.ServiceGuid = guid;
    e.Label = label;
    e.Kind = 1;
    return e;
}

ServiceTable StartupTable() {
    ServiceTable table;
    table.EnsureRows(ServiceTable::kInitialRows);
    return table;
}

}  // namespace

TEST(ServiceTable, UpdateInPlaceGrowthAndFreeRowReuse) {
    ServiceTable table = StartupTable();
    // Indexes 0 to 100 fill the 101 starting rows exactly, so the next new GUID has to make the
    // table grow.
    for (int i = 0; i <= 100; ++i)
        table.AddOrUpdateService(Row(QByteArray::number(i)));
    EXPECT_EQ(table.RowCount(), 101);
    EXPECT_EQ(table.AddOrUpdateService(Row("7", "again")), 7);
    EXPECT_EQ(table.Row(7).Label, "again");
    EXPECT_EQ(table.RowCount(), 101);

    // No row is free, so ten are added (101 to 111) and the new service takes the first of them,
    // 101. The next one finds 102 free and needs no growth.
    EXPECT_EQ(table.AddOrUpdateService(Row("new")), 101);
    EXPECT_EQ(table.RowCount(), 111);
    EXPECT_EQ(table.AddOrUpdateService(Row("next")), 102);
    EXPECT_EQ(table.FindService("new"), 101);
    EXPECT_EQ(table.FindService("missing"), -1);
}

TEST(ServiceTable, RecordSwitchResult) {
    ServiceTable table = StartupTable();
    table.AddOrUpdateService(Row("A", "Alpha"));
    table.AddOrUpdateService(Row("B", "Bravo"));
    // Takes the marks set by the two adds out of every slot, so those found below come from
    // RecordSwitchResult.
    for (int slot = 1; slot <= 64; ++slot)
        while (table.TakeNextPendingService(slot) >= 0) {
        }

    // Source first, destination second: row 1 is B, now carrying A. State 1 is another known
    // service, 2 an unknown source and 0 the service's own source.
    table.RecordSwitchResult("A", "B");
    EXPECT_EQ(table.Row(1).SwitchState, 1);
    EXPECT_EQ(table.Row(1).OnAirLabel, "Alpha");
    for (int slot = 1; slot <= 64; ++slot)
        EXPECT_TRUE(table.IsPending(1, slot)) << slot;
    EXPECT_FALSE(table.IsPending(0, 5));

    table.RecordSwitchResult("Z", "B");
    EXPECT_EQ(table.Row(1).SwitchState, 2);
    EXPECT_EQ(table.Row(1).OnAirLabel, "Unknown");

    table.RecordSwitchResult("B", "B");
    EXPECT_EQ(table.Row(1).SwitchState, 0);
    EXPECT_EQ(table.Row(1).OnAirLabel, "Bravo");

    table.RecordSwitchResult("A", "nobody");  // unknown destination: nothing happens
    EXPECT_EQ(table.Row(0).SwitchState, 0);
}

TEST(ServiceTable, PendingRowsComeInIndexOrderPerSlot) {
    ServiceTable table = StartupTable();
    for (int i = 0; i < 200; ++i)
        table.AddOrUpdateService(Row(QByteArray::number(i)));
    EXPECT_EQ(table.CountPendingServices(3), 200);
    EXPECT_EQ(table.TakeNextPendingService(3), 0);
    EXPECT_EQ(table.TakeNextPendingService(3), 1);
    table.MarkRowPending(0);  // a change to an earlier row comes before the later ones
    EXPECT_EQ(table.TakeNextPendingService(3), 0);
    EXPECT_EQ(table.TakeNextPendingService(3), 2);
    // Rows 0, 1, 0 and 2 were taken, and row 0 counts once as it was marked again in between: 200
    // - 3 = 197.
    EXPECT_EQ(table.CountPendingServices(3), 197);
    EXPECT_EQ(table.CountPendingServices(4), 200);  // other slots are untouched
    while (table.TakeNextPendingService(3) >= 0) {
    }
    EXPECT_EQ(table.CountPendingServices(3), 0);
    table.MarkAllServicesPending(3);
    EXPECT_EQ(table.CountPendingServices(3), 200);
}
