// Tests of the live-to-live export: service lines, header lines and the master file.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include "TestSupport.h"
#include "nmx/NmxExport.h"

namespace {

using namespace Nmx;

// Checks the live-to-live CSV text built for one unit, the unit files written from it and the
// master file that joins them. SetUnit places services made by Service and S into a table slot,
// the export turns them into lines, and Lines splits the text again while checking the line ends.
// The master file is built from the unit files in a folder, not from the table, so a changed unit
// has to be written again before the master shows the change.
NmxStream S(const char* type, int pid, bool enable = true) {
    NmxStream s;
    s.StreamType = type;
    s.PID = static_cast<int16_t>(pid);
    s.Enable = enable;
    return s;
}

// Fills in what the export asks of a service: an ID, both addresses and both ports. A test can
// then blank one field and know that this field alone caused a missing line.
NmxService Service(const QByteArray& name, std::vector<NmxStream> streams) {
    NmxService s;
    s.ID = "{" + name + "}";
    s.Name = name;
    s.PrimarySocketDestIP = "239.1.1.1";
    s.PrimarySocketDestPort = 5000;
    s.BackupSocketDestIP = "239.2.1.1";
    s.BackupSocketDestPort = 5001;
    s.ServiceNumber = 7;
    s.PMTPid = 480;
    s.PCRPid = -1;
    s.Streams = std::move(streams);
    return s;
}

// Clearing first makes a second call for the same unit replace its services. The slot's empty
// encoder stays at index 0, and the new encoder lands at index 1 with an empty service of its own
// in front, the shape the device reader produces.
void SetUnit(NmxConfigTable& nmx, int unit, std::vector<NmxService> services,
             const QByteArray& umpid = "101") {
    nmx.ClearSlot(unit);
    NmxEncoder e;
    e.EncoderIpAddress = "10.0.0.1";
    e.EncoderUMPID = umpid;
    e.EncoderID = "E1";
    e.Services.push_back({});
    for (NmxService& s : services)
        e.Services.push_back(std::move(s));
    nmx.Slot(unit)->Encoders.push_back(std::move(e));
}

// Text that ends with a line feed leaves an empty last piece after the split, which is taken off
// here; anything in it means an unfinished last line. The carriage return is then checked and cut
// from each remaining piece.
QList<QByteArray> Lines(const QByteArray& csv) {
    QList<QByteArray> lines = csv.split('\n');
    EXPECT_TRUE(lines.takeLast().isEmpty()) << "every line ends with CR LF";
    for (QByteArray& line : lines) {
        EXPECT_TRUE(line.endsWith('\r'));
        line.chop(1);
    }
    return lines;
}

TEST(NmxExport, HeaderLinesAreExact) {
    const QList<QByteArray> lines = Lines(LiveToLiveHeader());
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], "v2.0,,,,,,,,,,,,,,,,,,,,,,,,,,,");
    // These are 28 column names, which match the 27 commas expected in a service line.
    EXPECT_EQ(lines[1],
              "Channel Name,Multicast IP,Multicast Port,Source IP Primary,No. of Backup IP "
              "Addresses,Source IP Backup1,Source IP Backup2,Socket redundancy mode,Backup "
              "Multicast IP,Backup Multicast Port,Backup Source IP Primary,No. of Backup socket "
              "Backup IP Addresses,Backup Source IP Backup1,Backup Source IP Backup2,Program "
              "Number,PMT PID (0x),PCR PID (0x),Video PID (0x),No. of Audio,Audio 1 PID (0x),Audio "
              "2 PID (0x),Audio 3 PID (0x),Audio 4 PID (0x),No. of DPI,DPI PID (0x),No. of Data "
              "streams,Data 1 PID (0x),Data 2 PID (0x)");
}

TEST(NmxExport, ServiceLinesPickEnabledVideoAndDistinctAudio) {
    struct Case {
        const char* What;
        std::vector<NmxStream> Streams;
        const char* Tail;  // columns 18..28
    };
    // PIDs are written in hex: 481 is 1E1 and 490 is 1EA. A disabled video is passed over for the
    // next enabled one, and lower-case video does not count. The audio count is that of the PIDs
    // written, so a repeated PID counts once, six streams give 4, and no audio leaves the column
    // blank instead of 0.
    const Case cases[] = {
        {"example",
         {S("Video", 481), S("Audio", 482), S("Audio", 483), S("Audio", 484, false)},
         "1E1,2,1E2,1E3,,,,,,,"},
        {"disabled video",
         {S("Video", 481, false), S("Video", 490), S("Audio", 482)},
         "1EA,1,1E2,,,,,,,,"},
        {"only video disabled", {S("Video", 481, false), S("Audio", 482)}, ",1,1E2,,,,,,,,"},
        {"duplicate audio", {S("Audio", 482), S("Audio", 482), S("video", 481)}, ",1,1E2,,,,,,,,"},
        {"six audio",
         {S("Audio", 10), S("Audio", 11), S("Audio", 12), S("Audio", 13), S("Audio", 14),
          S("Audio", 15)},
         ",4,A,B,C,D,,,,,"},
        {"no streams", {}, ",,,,,,,,,,"},
    };
    for (const Case& c : cases) {
        NmxConfigTable nmx;
        SetUnit(nmx, 2, {Service("N", c.Streams)});
        const QList<QByteArray> lines = Lines(BuildNmxDefaultCsv(nmx, 2));
        ASSERT_EQ(lines.size(), 3) << c.What;
        // The fixed part shows the same hex rule: the PMT PID 480 becomes 1E0 and the PCR PID -1
        // becomes FFFF, its 16 bits taken as unsigned. The program number stays decimal.
        EXPECT_EQ(lines[2], "N,239.1.1.1,5000,,,,,Automatic Revert,239.2.1.1,5001,,,,,7,1E0,FFFF," +
                                QByteArray(c.Tail))
            << c.What;
        EXPECT_EQ(lines[2].count(','), 27) << c.What;
    }
}

TEST(NmxExport, OnlyServicesWithIdentityAndInputsAreExported) {
    NmxConfigTable nmx;
    NmxService noId = Service("NoId", {});
    noId.ID.clear();
    NmxService noBackup = Service("NoBackup", {});
    // An address made of blanks counts as missing, just as a port of 0 does below.
    noBackup.BackupSocketDestIP = " ";
    NmxService noPort = Service("NoPort", {});
    noPort.PrimarySocketDestPort = 0;
    NmxService unnamed = Service("X", {});
    unnamed.Name.clear();
    // An empty UMPID does not stop the export; an empty name gives an empty first column.
    SetUnit(nmx, 6, {noId, noBackup, noPort, unnamed, Service("News, Late", {})}, "");
    const QList<QByteArray> lines = Lines(BuildNmxDefaultCsv(nmx, 6));
    // Two header lines and two of the five services: the unnamed one and the one with a comma in
    // its name.
    ASSERT_EQ(lines.size(), 4);
    EXPECT_TRUE(lines[2].startsWith(",239.1.1.1,5000,"));
    EXPECT_TRUE(lines[3].startsWith("News, Late,239.1.1.1,5000,"));
    // The name is written without quotes, so its comma adds a 28th and moves the later columns one
    // place right.
    EXPECT_EQ(lines[3].count(','), 28);

    // An encoder without an id, and a unit holding only the empty encoder: two lines only.
    nmx.Slot(6)->Encoders[1].EncoderID.clear();
    // An encoder without an ID drops its services as well, even those that were exported a moment
    // ago.
    EXPECT_EQ(BuildNmxDefaultCsv(nmx, 6), LiveToLiveHeader());
    nmx.ClearSlot(7);
    EXPECT_EQ(BuildNmxDefaultCsv(nmx, 7), LiveToLiveHeader());
}

TEST(NmxExport, MasterFileMergesTheUnitFilesInUnitOrder) {
    QTemporaryDir dir;
    NmxConfigTable nmx;
    // Unit 5 is set up and written before unit 2, so the order in the master file cannot come from
    // the order of writing.
    SetUnit(nmx, 5, {Service("Five", {})});
    SetUnit(nmx, 2, {Service("TwoA", {}), Service("TwoB", {})});
    ASSERT_TRUE(WriteNmxDefaultCsv(nmx, 5, dir.filePath(NmxDefaultCsvName(5))));
    ASSERT_TRUE(WriteNmxDefaultCsv(nmx, 2, dir.filePath(NmxDefaultCsvName(2))));
    EXPECT_FALSE(WriteNmxDefaultCsv(nmx, 2, QString()));

    const MasterWrite master = WriteMasterLiveToLive(dir.path());
    EXPECT_TRUE(master.Written);
    EXPECT_TRUE(master.Skipped.isEmpty());
    const QList<QByteArray> lines =
        Lines(TestSupport::ReadFile(dir.filePath(kMasterLiveToLiveName)));
    // The two header lines appear once, followed by three services; the headers of the unit files
    // are not repeated.
    ASSERT_EQ(lines.size(), 5);
    EXPECT_EQ(lines[0] + "\r\n" + lines[1] + "\r\n", LiveToLiveHeader());
    EXPECT_TRUE(lines[2].startsWith("TwoA,"));
    EXPECT_TRUE(lines[3].startsWith("TwoB,"));
    EXPECT_TRUE(lines[4].startsWith("Five,"));

    // A rewrite replaces the earlier file whole.
    SetUnit(nmx, 2, {});
    // A unit without services still gets a file, holding just the header. That overwrites the old
    // lines, so TwoA and TwoB are gone from the next master file.
    ASSERT_TRUE(WriteNmxDefaultCsv(nmx, 2, dir.filePath(NmxDefaultCsvName(2))));
    EXPECT_EQ(TestSupport::ReadFile(dir.filePath(NmxDefaultCsvName(2))), LiveToLiveHeader());
    WriteMasterLiveToLive(dir.path());
    // Two header lines and the line of unit 5, whose file was not touched.
    EXPECT_EQ(Lines(TestSupport::ReadFile(dir.filePath(kMasterLiveToLiveName))).size(), 3);
}

TEST(NmxExport, FailedWritesAreReported) {
    QTemporaryDir dir;
    NmxConfigTable nmx;
    SetUnit(nmx, 1, {Service("One", {})});
    // The export does not create a folder that is not there; the write fails instead.
    EXPECT_FALSE(WriteNmxDefaultCsv(nmx, 1, dir.filePath("missing/" + NmxDefaultCsvName(1))));
    // A folder in the place of the file cannot be replaced.
    ASSERT_TRUE(QDir(dir.path()).mkdir(NmxDefaultCsvName(1)));
    EXPECT_FALSE(WriteNmxDefaultCsv(nmx, 1, dir.filePath(NmxDefaultCsvName(1))));
    // The failed write must leave the folder in place and not remove it to make room.
    EXPECT_TRUE(QFileInfo(dir.filePath(NmxDefaultCsvName(1))).isDir());
    // The master file skips a unit file it cannot read and says which.
    const MasterWrite master = WriteMasterLiveToLive(dir.path());
    // One unreadable unit file does not stop the master file: Written stays true and Skipped
    // carries the full path, so a caller has to look at both.
    EXPECT_TRUE(master.Written);
    EXPECT_EQ(master.Skipped, QStringList{dir.filePath(NmxDefaultCsvName(1))});
}

}  // namespace
