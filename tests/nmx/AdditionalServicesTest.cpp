// Tests of the additional services reader: field counts, columns, numbers and the appended rows.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "TestSupport.h"
#include "nmx/AdditionalServices.h"
#include "nmx/NmxServiceRows.h"

namespace {

using namespace Nmx;

// Feeds small CSV texts to ParseAdditionalServices and checks the encoders that come back, then
// follows a file on disk through ReadAdditionalServices into a config slot and on into the service
// table. kHeader stands in for the first line, which the parser skips whatever it holds, and
// kThirteen is the shortest data line it accepts. Neither the parser nor these tests treat commas
// in a name specially, so column positions decide the result. kThirteen has no line end; a test
// adds one or leaves the text cut there.
const QByteArray kHeader = "Encoder IP,UMPID,Encoder ID,GUID,Name,...\r\n";
const QByteArray kThirteen =
    "10.0.0.9,901,E9,{X1},Extra One,5,481,480,2,239.5.5.5,5000,"
    "239.6.6.6,5001";

// Unlike the device-list reader, this parser puts no empty encoder in front, so the expected
// counts are the accepted lines themselves. A line listed twice gives two encoders; nothing is
// merged by GUID.
TEST(AdditionalServices, LinesAreKeptOrDroppedByTheirFields) {
    struct Case {
        const char* What;
        QByteArray Text;
        size_t Encoders;
    };
    const Case cases[] = {
        {"header only", kHeader, 0},
        {"header without line end", "10.0.0.9,901,E9,{X1},a,1,2,3,4,5,6,7,8", 0},
        {"13 fields", kHeader + kThirteen + "\r\n", 1},
        {"12 fields", kHeader + "10.0.0.9,901,E9,{X1},a,1,2,3,4,239.5.5.5,5000,239.6.6.6\r\n", 0},
        {"blank GUID", kHeader + "10.0.0.9,901,E9,   ,a,1,2,3,4,5,6,7,8\r\n", 0},
        {"empty lines and LF ends", kHeader + "\r\n\n" + kThirteen + "\n\n" + kThirteen, 2},
        {"listed twice", kHeader + kThirteen + "\r\n" + kThirteen + "\r\n", 2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseAdditionalServices(c.Text).Encoders.size(), c.Encoders) << c.What;
}

// The numbers stand in the order service number, PCR, PMT, PID index, so 5,481,480,2 must not be
// read with PMT before PCR.
TEST(AdditionalServices, ThirteenFieldsGiveOneServiceWithElevenEnabledEmptyStreams) {
    const AdditionalServicesRead read = ParseAdditionalServices(kHeader + kThirteen + "\r\n");
    ASSERT_EQ(read.Encoders.size(), 1u);
    const NmxEncoder& e = read.Encoders[0];
    EXPECT_EQ(e.EncoderIpAddress, "10.0.0.9");
    EXPECT_EQ(e.EncoderUMPID, "901");
    EXPECT_EQ(e.EncoderID, "E9");
    ASSERT_EQ(e.Services.size(), 1u);
    const NmxService& s = e.Services[0];
    EXPECT_EQ(s.ID, "{X1}");
    EXPECT_EQ(s.Name, "Extra One");
    EXPECT_EQ(s.ServiceNumber, 5);
    EXPECT_EQ(s.PCRPid, 481);
    EXPECT_EQ(s.PMTPid, 480);
    EXPECT_EQ(s.PIDIndex, 2);
    EXPECT_EQ(s.PrimarySocketDestIP, "239.5.5.5");
    EXPECT_EQ(s.PrimarySocketDestPort, 5000);
    EXPECT_EQ(s.BackupSocketDestIP, "239.6.6.6");
    EXPECT_EQ(s.BackupSocketDestPort, 5001);
    EXPECT_TRUE(s.SourceOnly);
    // The stream list has a fixed length of 11 even when the line names no stream. Its elements
    // are enabled from the start, so an empty StreamType, not Enable, tells an unused one.
    ASSERT_EQ(s.Streams.size(), 11u);
    for (const NmxStream& stream : s.Streams) {
        EXPECT_TRUE(stream.Enable);
        EXPECT_TRUE(stream.StreamType.isEmpty());
    }
}

// Stream columns begin after the 13 fixed fields, six to a stream: the ID comes first, the type
// third, the PID fifth and the bitrate sixth.
TEST(AdditionalServices, StreamColumnsNumbersAndCommasInNames) {
    // Two whole streams and a third cut after its type; spaces trimmed; 50000 does not fit.
    const QByteArray line =
        " 10.0.0.9 ,901,E9,{X1}, Extra ,5.5,6.5,x7,-3,239.5.5.5,50000,239.6.6.6, 5001 ,"
        "v1,Pic,Video,2,481,3750000,a1,Snd,Audio,3,482.5,192000.5,a2,Snd2,Audio";
    const NmxService s = ParseAdditionalServices(kHeader + line).Encoders.at(0).Services.at(0);
    EXPECT_EQ(s.Name, "Extra");
    // Halves round to the even neighbour, so 5.5 goes up to 6 and 6.5 goes down to 6. The text x7
    // does not begin with a number and gives 0.
    EXPECT_EQ(s.ServiceNumber, 6);
    EXPECT_EQ(s.PCRPid, 6);
    EXPECT_EQ(s.PMTPid, 0);
    EXPECT_EQ(s.PIDIndex, -3);
    EXPECT_EQ(s.PrimarySocketDestPort, 0);
    EXPECT_EQ(s.BackupSocketDestPort, 5001);
    EXPECT_EQ(s.Streams[0].ID, "v1");
    EXPECT_EQ(s.Streams[0].StreamType, "Video");
    EXPECT_EQ(s.Streams[0].PID, 481);
    EXPECT_EQ(s.Streams[0].Bitrate, 3750000.0);
    // The PID 482.5 is rounded to 482, while the bitrate keeps its fraction.
    EXPECT_EQ(s.Streams[1].PID, 482);
    EXPECT_EQ(s.Streams[1].Bitrate, 192000.5);
    EXPECT_EQ(s.Streams[2].StreamType, "Audio");
    EXPECT_EQ(s.Streams[2].PID, 0);

    // A comma in the name shifts every later column.
    const NmxService shifted =
        ParseAdditionalServices(kHeader +
                                "10.0.0.9,901,E9,{X1},News, Late,5,481,480,2,"
                                "239.5.5.5,5000,239.6.6.6,5001")
            .Encoders.at(0)
            .Services.at(0);
    // With 14 fields, 5 lands in the PCR column, 481 in PMT, 480 in PID index and 2 in the primary
    // address.
    EXPECT_EQ(shifted.Name, "News");
    EXPECT_EQ(shifted.ServiceNumber, 0);  // " Late"
    EXPECT_EQ(shifted.PrimarySocketDestIP, "2");
    // The half in 239.5 rounds to the even number, 240.
    EXPECT_EQ(shifted.PrimarySocketDestPort, 240);  // "239.5.5.5" reads as 239.5
}

TEST(AdditionalServices, FileAppendsEncodersThatBecomeSourceOnlyRows) {
    QTemporaryDir dir;
    const QString path = dir.filePath("NMX_Additional_Services_4.csv");
    ASSERT_TRUE(TestSupport::WriteFile(path, kHeader + kThirteen +
                                                 ",s1,Pic,Video,2,481,1,"
                                                 "s2,Cue,DPI,134,500,1\r\n"));
    NmxConfigTable nmx;
    // Clearing gives the slot its one empty encoder, so the file's encoder becomes the second and
    // the size is 2.
    nmx.ClearSlot(4);
    EXPECT_EQ(ReadAdditionalServices(nmx, 4, path), AdditionalServicesStatus::Read);
    ASSERT_EQ(nmx.Slot(4)->Encoders.size(), 2u);
    EXPECT_EQ(ReadAdditionalServices(nmx, 4, dir.filePath("none.csv")),
              AdditionalServicesStatus::Missing);
    // Slot 20 was never set up here, and the status is Missing although the file exists.
    EXPECT_EQ(ReadAdditionalServices(nmx, 20, path), AdditionalServicesStatus::Missing);
    EXPECT_EQ(nmx.Slot(4)->Encoders.size(), 2u);

    Services::ServiceTable table;
    BuildNmxServiceTable(nmx, table, 4, 0);
    const int row = table.FindService("{X1}");
    // A negative row would mean the GUID was not found, so the test must stop before it indexes
    // the table.
    ASSERT_GE(row, 0);
    // Even with a DPI stream it stays a switch source.
    EXPECT_TRUE(table.Row(row).SourceOnly);
    EXPECT_EQ(table.Row(row).Unit, 4);
    EXPECT_EQ(table.Row(row).PropertyValues[0], "10.0.0.9");
}

}  // namespace
