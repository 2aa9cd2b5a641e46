// Conductor inputs and switch sequences: additional sources, templates, input lists, input
// copies, clean-up, and the requests each switch queues.
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <ostream>
#include <random>

#include "TestSupport.h"
#include "conductor/AdditionalSources.h"
#include "conductor/ConductorInputs.h"
#include "conductor/ConductorQueue.h"
#include "convert/Convert.h"
#include "services/ConductorSwitch.h"

namespace {

using namespace Conductor;
using Services::ServiceEntry;
using Services::ServiceTable;

// What a test compares of a queued request.
struct Sent {
    int Unit;
    int Delay;
    int Purpose;
    QByteArray Method;
    QByteArray Url;
    QByteArray Body;
    // Compares field by field, which lets a whole list of requests be checked with one EXPECT_EQ.
    bool operator==(const Sent&) const = default;
};

// GoogleTest finds this function through the argument's type and uses it in failure messages,
// where the bytes of the struct would otherwise be shown.
void PrintTo(const Sent& s, std::ostream* os) {
    *os << "{unit " << s.Unit << ", delay " << s.Delay << ", purpose " << s.Purpose << ", "
        << s.Method.constData() << " " << s.Url.constData() << ", body \"" << s.Body.constData()
        << "\"}";
}

// Keeps the order of the list, as that order decides the queue slots. GUIDs, channels, rows and
// headers are left out and are checked separately where they matter.
std::vector<Sent> Summary(const RequestList& requests) {
    std::vector<Sent> out;
    for (const UnitRequest& r : requests)
        out.push_back({r.Unit, r.Request.Delay, r.Request.Purpose, r.Request.Method, r.Request.Url,
                       r.Request.Body});
    return out;
}

// Every request is queued in use, with the header block of the host its URL names.
void ExpectWellFormed(const RequestList& requests) {
    for (const UnitRequest& r : requests) {
        EXPECT_EQ(r.Request.InUse, -1);
        const QByteArray host = r.Request.Url.mid(7, r.Request.Url.indexOf("/channels/") - 7);
        EXPECT_EQ(r.Request.Headers, BuildConductorHeaders(host)) << r.Request.Url.constData();
    }
}

// Writes one input as it stands in a list answer. The label goes in unescaped, so a test that
// needs an entity such as "&amp;" must write it itself.
QByteArray Input(int id, const QByteArray& label, bool active) {
    return "  <input>\r\n    <id>" + QByteArray::number(id) + "</id>\r\n    <input_label>" + label +
           "</input_label>\r\n    <active>" + (active ? "true" : "false") +
           "</active>\r\n  </input>\r\n";
}

QByteArray InputList(const std::vector<QByteArray>& inputs) {
    QByteArray text = "<?xml version=\"1.0\"?>\r\n<inputs href=\"/live_events/3/inputs\">\r\n";
    for (const QByteArray& input : inputs)
        text += input;
    return text + "</inputs>\r\n";
}

// The state starts as unknown, so a test can tell a row that a list has settled from one that was
// not touched.
ServiceEntry ChannelRow(const QByteArray& guid, int unit, int channel) {
    ServiceEntry row;
    row.InUse = true;
    row.ServiceGuid = guid;
    row.Kind = Services::KindConductor;
    row.Unit = static_cast<int16_t>(unit);
    row.Number = static_cast<int16_t>(channel);
    row.Label = "Channel " + guid;
    row.SwitchState = Services::StateUnknown;
    return row;
}

// ---------------------------------------------------------------- additional sources

class SourcesFolder : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        services.EnsureRows(ServiceTable::kInitialRows);
    }
    // Creates the unit's folder as a side effect, so that a file can be written to the returned
    // path at once. One test calls it for the folder alone.
    QString UnitPath(int unit, const QString& name) {
        QDir().mkpath(UnitFolder(dir.path(), unit));
        return QDir(UnitFolder(dir.path(), unit)).filePath(name);
    }
    void WriteSources(int unit, const QByteArray& text) {
        ASSERT_TRUE(TestSupport::WriteFile(UnitPath(unit, "AdditionalSources.csv"), text));
    }
    // Null when the GUID has no row. The pointer goes into the table itself, so it shows the entry
    // as the table holds it.
    const ServiceEntry* Find(const QByteArray& guid) {
        const int row = services.FindService(guid);
        return row < 0 ? nullptr : &services.Row(row);
    }

    QTemporaryDir dir;
    ServiceTable services;
};

// The GUID is "CAS", the unit and the number of the source within the unit, here 1 and 1. The two
// template names are kept as the first two properties, where the building of the request bodies
// finds them.
TEST_F(SourcesFolder, TheExampleLineBecomesSourceRowCas11) {
    WriteSources(1,
                 "Label,Primary IP,Port,Backup IP,Port,Primary,Backup\r\n"
                 "Studio A,239.1.1.1,5000,239.1.1.2,5000,StudioA_P.xml,StudioA_B.xml\r\n");
    QByteArray problem;
    EXPECT_EQ(LoadAdditionalSources(dir.path(), 1, services, &problem), 1);
    EXPECT_TRUE(problem.isEmpty());
    const ServiceEntry* row = Find("CAS11");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->Label, "Studio A");
    EXPECT_EQ(row->Kind, Services::KindConductor);
    EXPECT_EQ(row->Unit, 1);
    EXPECT_EQ(row->Number, 1);
    EXPECT_EQ(row->PrimaryIp, "239.1.1.1");
    EXPECT_EQ(row->PrimaryPort, 5000);
    EXPECT_EQ(row->BackupIp, "239.1.1.2");
    EXPECT_EQ(row->BackupPort, 5000);
    EXPECT_EQ(row->PropertyNames[0], "Primary File");
    EXPECT_EQ(row->PropertyValues[0], "StudioA_P.xml");
    EXPECT_EQ(row->PropertyNames[1], "Backup File");
    EXPECT_EQ(row->PropertyValues[1], "StudioA_B.xml");
    EXPECT_TRUE(row->SourceOnly);
    EXPECT_EQ(row->SwitchState, Services::StateHome);
    EXPECT_EQ(row->OnAirLabel, "N/A");
    // A new row has to be sent to the clients, so it is pending for the slots looked at here, 1
    // and 64.
    EXPECT_TRUE(services.IsPending(services.FindService("CAS11"), 1));
    EXPECT_TRUE(services.IsPending(services.FindService("CAS11"), 64));
}

// A unit without a file is normal: the count is 0 and no problem is reported, unlike the oversized
// file below.
TEST_F(SourcesFolder, MissingFileAddsNothingAndSaysNothing) {
    QByteArray problem;
    EXPECT_EQ(LoadAdditionalSources(dir.path(), 3, services, &problem), 0);
    EXPECT_TRUE(problem.isEmpty());
    EXPECT_EQ(services.CountPendingServices(1), 0);
}

TEST_F(SourcesFolder, OversizedFileIsRefusedWithAReason) {
    QByteArray text = "Header\r\n";
    const QByteArray line = "Big,1.1.1.1,1,2.2.2.2,2,p.xml,b.xml\r\n";
    // The loop ends with the first line that takes the text over the limit, so the file is too
    // large by less than one line. Its lines are valid, which shows that the file is refused as a
    // whole.
    while (text.size() <= kMaxSourcesFileBytes)
        text += line;
    WriteSources(2, text);
    QByteArray problem;
    EXPECT_EQ(LoadAdditionalSources(dir.path(), 2, services, &problem), 0);
    EXPECT_TRUE(problem.contains("larger than")) << problem.constData();
    EXPECT_EQ(Find("CAS21"), nullptr);
}

// Unit and number are joined without a separator: unit 1 with 11 and unit 11 with 1 both give
// "CAS111". The row loaded last holds the GUID, so the order in which units are loaded decides
// which source remains.
TEST_F(SourcesFolder, EleventhLineOfUnitOneAndFirstOfUnitElevenShareCas111) {
    QByteArray unit1 = "Header\r\n";
    for (int i = 1; i <= 11; ++i)
        unit1 += "One" + QByteArray::number(i) + ",1.1.1.1,1,,0,p.xml,b.xml\r\n";
    WriteSources(1, unit1);
    WriteSources(11, "Header\r\nEleven,11.1.1.1,11,,0,p.xml,b.xml\r\n");
    EXPECT_EQ(LoadAdditionalSources(dir.path(), 1, services), 11);
    ASSERT_NE(Find("CAS111"), nullptr);
    EXPECT_EQ(Find("CAS111")->Label, "One11");
    EXPECT_EQ(LoadAdditionalSources(dir.path(), 11, services), 1);
    // The row is looked up again after the second load, and its unit has changed along with its
    // label.
    const int row = services.FindService("CAS111");
    EXPECT_EQ(services.Row(row).Label, "Eleven");  // unit 11 is read later and replaces it
    EXPECT_EQ(services.Row(row).Unit, 11);
    EXPECT_EQ(Find("CAS110")->Label, "One10");
}

struct SourcesCase {
    const char* Name;
    QByteArray Text;
    std::vector<std::pair<QByteArray, QByteArray>> Rows;  // GUID, label
};

class SourcesText : public ::testing::TestWithParam<SourcesCase> {};

// Numbers are given to used lines and not to file lines, so skipped lines leave no gap in the
// GUIDs. The returned count, the rows and the pending entries must all agree with the expected
// list.
TEST_P(SourcesText, UsedLinesAreCountedInOrder) {
    ServiceTable services;
    services.EnsureRows(ServiceTable::kInitialRows);
    const SourcesCase& c = GetParam();
    EXPECT_EQ(LoadAdditionalSourcesText(4, c.Text, services), static_cast<int>(c.Rows.size()));
    for (const auto& [guid, label] : c.Rows) {
        const int row = services.FindService(guid);
        ASSERT_GE(row, 0) << guid.constData();
        EXPECT_EQ(services.Row(row).Label, label);
    }
    EXPECT_EQ(services.CountPendingServices(1), static_cast<int>(c.Rows.size()));
}

// A line needs seven fields, with the label and both file names not blank. In the first case A and
// B lack a file name, so C becomes CAS41. Further fields are ignored. CR, LF and CRLF each end a
// line, and the last line needs no end. Trimming takes spaces but leaves the tab in "Studio B \t".
INSTANTIATE_TEST_SUITE_P(
    Lines, SourcesText,
    ::testing::Values(
        SourcesCase{"EmptySixthOrSeventhFieldTakesNoCount",
                    "H\r\nA,1,1,2,2,,b.xml\r\nB,1,1,2,2,p.xml,\r\nC,1,1,2,2,p.xml,b.xml\r\n",
                    {{"CAS41", "C"}}},
        SourcesCase{"BlankFieldsCountAsEmpty",
                    "H\r\n   ,1,1,2,2,p,b\r\nD,1,1,2,2,  ,b\r\nE,1,1,2,2,p,b\r\n",
                    {{"CAS41", "E"}}},
        SourcesCase{"ShortAndEmptyLinesAreSkipped",
                    "H\r\n\r\nF,1,1,2,2,p\r\n\r\nG,1,1,2,2,p,b,extra,fields\r\n",
                    {{"CAS41", "G"}}},
        SourcesCase{"HeaderIsSkippedEvenWhenItLooksLikeASource",
                    "H,1,1,2,2,p,b\nI,1,1,2,2,p,b\rJ,1,1,2,2,p,b",
                    {{"CAS41", "I"}, {"CAS42", "J"}}},
        SourcesCase{"LabelIsTrimmedOfBlanksOnly",
                    "H\r\n  Studio B \t ,1,1,2,2,p,b\r\n",
                    {{"CAS41", "Studio B \t"}}},
        SourcesCase{"OnlyAHeader", "Only a header", {}}, SourcesCase{"Empty", "", {}}),
    [](const auto& info) { return std::string(info.param.Name); });

// A port is read from the number a field starts with: "5000abc" gives 5000 and "x" gives 0. The
// result has to fit a signed 16-bit field, so 32767 is kept while 40000 becomes 0; a negative
// number passes as it is.
TEST(SourcesPorts, LeadingNumberIntoSixteenBitsElseZero) {
    ServiceTable services;
    services.EnsureRows(ServiceTable::kInitialRows);
    LoadAdditionalSourcesText(5,
                              "H\r\n"
                              "A,  10.0.0.1 ,  5000abc,10.0.0.2,40000,p,b\r\n"
                              "B,10.0.0.1,x,10.0.0.2,6.5,p,b\r\n"
                              "C,10.0.0.1,32767,10.0.0.2,-3,p,b\r\n",
                              services);
    // The deduced return type drops the reference, so each call gives a copy of the row.
    const auto row = [&](const char* guid) { return services.Row(services.FindService(guid)); };
    EXPECT_EQ(row("CAS51").PrimaryIp, "10.0.0.1");
    EXPECT_EQ(row("CAS51").PrimaryPort, 5000);
    EXPECT_EQ(row("CAS51").BackupPort, 0);  // does not fit
    EXPECT_EQ(row("CAS52").PrimaryPort, 0);
    EXPECT_EQ(row("CAS52").BackupPort, 6);  // halves to even
    EXPECT_EQ(row("CAS53").PrimaryPort, 32767);
    EXPECT_EQ(row("CAS53").BackupPort, -3);
}

// ---------------------------------------------------------------- templates

class Templates : public SourcesFolder {
  protected:
    // The row is handed straight to BuildSourceInputBody and not added to the table. Its unit, 2,
    // decides the template folder, and the two addresses and ports differ so that a mix-up of
    // primary and backup shows.
    ServiceEntry Source(const QByteArray& label, const QByteArray& primaryFile,
                        const QByteArray& backupFile) {
        ServiceEntry row;
        row.InUse = true;
        row.ServiceGuid = "CAS21";
        row.Kind = Services::KindConductor;
        row.Unit = 2;
        row.Label = label;
        row.PrimaryIp = "239.1.1.1";
        row.PrimaryPort = 5000;
        row.BackupIp = "239.1.1.2";
        row.BackupPort = 5002;
        row.PropertyValues[0] = primaryFile;
        row.PropertyValues[1] = backupFile;
        return row;
    }
};

// The flag picks the whole set: true takes the first file, the primary address and port and the
// suffix "_Primary", false the backup ones and "_Secondary". The template's line ends are dropped
// while its indentation stays.
TEST_F(Templates, PlaceholdersEverywhereCaseSensitiveLinesJoined) {
    // "%label%" and "%Ip%" differ in case and "%PORT" lacks its closing sign, so these three must
    // come through as plain text.
    TestSupport::WriteFile(UnitPath(2, "P.xml"),
                           "<input>\r\n  <name>%LABEL%</name>\r\n"
                           "  <input_label>%LABEL%</input_label>\r\n"
                           "  <uri>udp://%IP%:%PORT%</uri><note>%label% %Ip% %PORT</note>\n"
                           "</input>\r\n");
    // A lone CR is a line end too, so the two elements must come out side by side.
    TestSupport::WriteFile(UnitPath(2, "B.xml"), "<l>%LABEL%</l>\r<u>%IP%:%PORT%</u>");
    const ServiceEntry row = Source("Studio A", "P.xml", "B.xml");
    QByteArray problem;
    EXPECT_EQ(BuildSourceInputBody(dir.path(), true, row, &problem),
              "<input>  <name>Studio A_Primary</name>"
              "  <input_label>Studio A_Primary</input_label>"
              "  <uri>udp://239.1.1.1:5000</uri><note>%label% %Ip% %PORT</note></input>");
    EXPECT_EQ(BuildSourceInputBody(dir.path(), false, row, &problem),
              "<l>Studio A_Secondary</l><u>239.1.1.2:5002</u>");
    EXPECT_TRUE(problem.isEmpty());
}

// A missing template is told apart from a refused name: both give an empty body, but only the
// refused name sets a problem text.
TEST_F(Templates, MissingTemplateGivesAnEmptyBodySilently) {
    QByteArray problem;
    EXPECT_EQ(BuildSourceInputBody(dir.path(), true, Source("S", "Gone.xml", "Gone.xml"), &problem),
              QByteArray());
    EXPECT_TRUE(problem.isEmpty());
}

TEST_F(Templates, ANameThatIsNotAPlainFileNameIsNeverOpened) {
    // Files that the names below would reach if they were opened.
    TestSupport::WriteFile(QDir(dir.path()).filePath("Outside.xml"), "outside %LABEL%");
    // Called for the folder it creates; the returned path is not needed.
    UnitPath(3, "x");
    TestSupport::WriteFile(QDir(UnitFolder(dir.path(), 3)).filePath("Other.xml"), "other");
    QDir().mkpath(UnitPath(2, "Sub"));
    TestSupport::WriteFile(UnitPath(2, "Sub/In.xml"), "nested");
    // Two dots inside a name do not make it a path, so this file has to be opened. It guards
    // against a check that simply looks for "..".
    TestSupport::WriteFile(UnitPath(2, "ok..name.xml"), "dots %LABEL%");
    // The length of 8 is given so that the zero byte and the "x" behind it belong to the name;
    // without it the name would end at "In.xml".
    for (const QByteArray& name :
         {QByteArray("../Outside.xml"), QByteArray("../Conductor3/Other.xml"),
          QByteArray("Sub/In.xml"), QByteArray("..\\Outside.xml"), QByteArray(".."),
          QByteArray("."), QByteArray("/etc/passwd"), QByteArray("In.xml\0x", 8)}) {
        QByteArray problem;
        EXPECT_EQ(BuildSourceInputBody(dir.path(), true, Source("S", name, name), &problem),
                  QByteArray())
            << name.constData();
        EXPECT_TRUE(problem.contains("not a plain file name")) << name.constData();
    }
    EXPECT_EQ(BuildSourceInputBody(dir.path(), true, Source("S", "ok..name.xml", "b")),
              "dots S_Primary");
}

// Filling is a single pass over the template. Text that is put in gets escaped and is not looked
// at again, so a label of "%PORT%" stays as it is and does not turn into the port.
TEST(TemplateFill, InsertedTextCannotChangeTheDocument) {
    // XML's specials are escaped; other bytes, high ones included, pass unchanged.
    EXPECT_EQ(FillInputTemplate("<l>%LABEL%</l><u>%IP%</u>", "A&B <\"x\"> 'y'_Primary",
                                "1.1.1.1</u><evil/>", 1),
              "<l>A&amp;B &lt;&quot;x&quot;&gt; &apos;y&apos;_Primary</l>"
              "<u>1.1.1.1&lt;/u&gt;&lt;evil/&gt;</u>");
    // The byte E9 is not valid UTF-8 by itself. It must come out as it went in, so the filling has
    // to work on bytes and not on decoded text.
    EXPECT_EQ(FillInputTemplate("<l>%LABEL%</l>", "Caf\xe9 \x01 Z_Primary", "", 0),
              "<l>Caf\xe9 \x01 Z_Primary</l>");
    // Text put in is not searched for placeholders again.
    EXPECT_EQ(FillInputTemplate("%LABEL%|%IP%|%PORT%", "%PORT%", "%LABEL%", 7), "%PORT%|%LABEL%|7");
    // A percent sign that opens no known placeholder is kept. In "%%IP%%" the inner "%IP%" is
    // replaced and the outer two signs stay, which gives "%ip%".
    EXPECT_EQ(FillInputTemplate("100% %%IP%% %", "", "ip", 0), "100% %ip% %");
}

// ---------------------------------------------------------------- input copies

TEST(CloneInput, NewLabelWithoutIdsAndInfoBlocks) {
    // The ids stand in three places: directly in the input, inside an info block and inside
    // another element. The two info blocks differ in length and position, so the removal has to
    // repeat.
    const QByteArray input =
        "<input>\n"
        "  <id>31</id>\n"
        "  <input_label>Primary</input_label>\n"
        "  <name>Primary</name>\n"
        "  <input_info>\n"
        "    <id>5</id>\n"
        "    <codec>h264</codec>\n"
        "  </input_info>\n"
        "  <network_input>\n"
        "    <id>77</id>\n"
        "    <uri>udp://239.1.1.1:5000</uri>\n"
        "  </network_input>\n"
        "  <input_info><bitrate>1</bitrate></input_info>\n"
        "  <active>true</active>\n"
        "</input>\n";
    // With an element goes the one character after its end tag and then the spaces that follow.
    // For "  <id>31</id>\\n  <input_label>" that leaves the indentation before the id and puts the
    // label right behind it. The name keeps "Primary", since just the label element is replaced.
    EXPECT_EQ(CloneInputBody("7_Primary", input),
              "<input>\n"
              "  <input_label>7_Primary</input_label>\n"
              "  <name>Primary</name>\n"
              "  <network_input>\n"
              "    <uri>udp://239.1.1.1:5000</uri>\n"
              "  </network_input>\n"
              "  <active>true</active>\n"
              "</input>\n");
}

TEST(CloneInput, EdgeCases) {
    struct Case {
        QByteArray Label;
        QByteArray Text;
        QByteArray Expected;
    };
    // The character after an end tag is dropped whatever it is. In the first case the info block
    // takes the "y" with it, and then the id takes the space, which leaves "<input>x</input>".
    const Case cases[] = {
        // No label element: labels stay, ids and info blocks still go.
        {"7_Primary", "<input><id>1</id> x<input_info>i</input_info>y</input>", "<input>x</input>"},
        // Every copy of the first label element is replaced; another label element is not.
        {"9_Secondary",
         "<input_label>Backup</input_label>;<input_label>Backup</input_label>;"
         "<input_label>Other</input_label>",
         "<input_label>9_Secondary</input_label>;<input_label>9_Secondary</input_label>;"
         "<input_label>Other</input_label>"},
        // An end tag before the first start tag stops the removal there.
        {"L", "</id><id>1</id>", "</id><id>1</id>"},
        {"L", "a<id>1</id>b</id><id>2</id>c", "a</id><id>2</id>c"},
        // A start tag without an end tag is left.
        {"L", "<input_info>open", "<input_info>open"},
        // The end tag is the last thing: nothing follows to drop.
        {"L", "a<id>3</id>", "a"},
        // Removal joins the parts; a tag the join makes is removed too.
        {"L", "<i<id>1</id> d>9</id>!rest", "rest"},
        // A label to be written as XML text.
        {"a<b", "<input_label>x</input_label>", "<input_label>a&lt;b</input_label>"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CloneInputBody(c.Label, c.Text), c.Expected) << c.Text.constData();
}

// The removal written the plain way: the text rebuilt after every element.
QByteArray RemoveTheSlowWay(QByteArray text, QByteArrayView open, QByteArrayView close) {
    for (;;) {
        // Both searches start at the beginning of the text and do not depend on each other. A
        // stray end tag in front is therefore found first and ends the removal, even if a complete
        // element follows.
        const qsizetype s = text.indexOf(open);
        const qsizetype e = text.indexOf(close);
        if (s < 0 || e < 0 || e < s)
            return text;
        // The 1 skips the character after the end tag. When the element is the last thing in the
        // text, mid gives an empty rest and nothing more is dropped.
        QByteArray rest = text.mid(e + close.size() + 1);
        qsizetype blanks = 0;
        while (blanks < rest.size() && rest[blanks] == ' ')
            ++blanks;
        // The parts are joined before the next search, so a tag formed across the join is found:
        // "<i<id>1</id> d>" becomes "<id>". Each round removes at least the two tags, so the loop
        // comes to an end.
        text = text.left(s) + rest.mid(blanks);
    }
}

// Compares CloneInputBody with the plain loop on texts put together at random. This reaches
// nestings and broken tags that the written cases do not list.
TEST(CloneInput, AgreesWithThePlainLoopOnArbitraryText) {
    // Besides whole tags there are halves such as "<i" and "d>", so that tags can also arise by
    // joining, either at once or after a removal between them.
    const QByteArray pieces[] = {"<id>",
                                 "</id>",
                                 "<input_info>",
                                 "</input_info>",
                                 " ",
                                 "  ",
                                 "x",
                                 "\n",
                                 "<i",
                                 "d>",
                                 "</",
                                 "<input_",
                                 "info>",
                                 "<input_label>L</input_label>"};
    // A fixed seed repeats the same texts on each run with the same library, so a failure can be
    // reproduced.
    std::mt19937 random(1234);
    std::uniform_int_distribution<int> pick(0, static_cast<int>(std::size(pieces)) - 1);
    std::uniform_int_distribution<int> length(0, 30);
    for (int round = 0; round < 5000; ++round) {
        QByteArray text;
        for (int n = length(random); n > 0; --n)
            text += pieces[pick(random)];
        QByteArray expected = text;
        // The extracted text includes the two tags, since it is replaced by a whole element below.
        // Replacing it throughout the text also changes further copies of the same element, but
        // not a label with other content.
        const QByteArray old =
            Convert::ExtractBetween("<input_label>", "</input_label>", text, true);
        if (!old.isEmpty())
            expected.replace(old, "<input_label>N</input_label>");
        // Info blocks go before ids, the order expected of CloneInputBody. The two removals cannot
        // be swapped freely, as each one also drops what follows its end tag and so changes what
        // the next one finds.
        expected = RemoveTheSlowWay(expected, "<input_info>", "</input_info>");
        expected = RemoveTheSlowWay(expected, "<id>", "</id>");
        ASSERT_EQ(CloneInputBody("N", text), expected) << text.constData();
    }
}

// The loop adds 38 bytes at a time, which makes about 110,000 pairs of elements. Copying the rest
// of the text after each removal, as the plain loop does, would move megabytes each time, so this
// case needs a removal in one pass.
TEST(CloneInput, AnAnswerOfManyMegabytesIsHandledWhole) {
    QByteArray text = "<input>";
    while (text.size() < 4 * 1024 * 1024)
        text += "<id>1</id>\n<input_info>i</input_info> ";
    text += "<input_label>Primary</input_label></input>";
    EXPECT_EQ(CloneInputBody("7_Primary", text),
              "<input><input_label>7_Primary</input_label></input>");
}

// ---------------------------------------------------------------- input lists

class InputLists : public ::testing::Test {
  protected:
    void SetUp() override {
        services.EnsureRows(ServiceTable::kInitialRows);
        // Row "35" is the one the lists are applied to. The NMX row has the same unit and number
        // but another GUID and kind, so a match by unit and channel would be noticed.
        row = services.AddOrUpdateService(ChannelRow("35", 3, 5));
        other = services.AddOrUpdateService(ChannelRow("36", 3, 6));
        ServiceEntry nmx = ChannelRow("NMX1", 3, 5);
        nmx.Kind = Services::KindNmx;
        nmxRow = services.AddOrUpdateService(nmx);
        // Adding the rows made them pending for the clients. Taking them all here means that a row
        // found pending later was marked by the call under test.
        for (int slot = 1; slot <= ServiceTable::kClientSlots; ++slot)
            while (services.TakeNextPendingService(slot) >= 0) {
            }
    }
    ServiceTable services;
    int row = -1, other = -1, nmxRow = -1;
};

TEST_F(InputLists, OnAirStateFromTheActiveInput) {
    struct Case {
        const char* Name;
        QByteArray Text;
        int State;
        QByteArray OnAir;
    };
    // State 0 is home and 1 is other content. The active input's label is trimmed and compared
    // without regard to case with Primary and Secondary, but stored with its case as received.
    // "7_Primary" is not equal to "Primary", so a copied input counts as other content.
    const Case cases[] = {
        {"lower-case primary is home, as received",
         InputList({Input(1, "primary", true), Input(2, "Secondary", false)}), 0, "primary"},
        {"secondary is home",
         InputList({Input(1, "Primary", false), Input(2, " SECONDARY ", true)}), 0, "SECONDARY"},
        {"a created input is other content",
         InputList({Input(1, "Primary", false), Input(9, "7_Primary", true)}), 1, "7_Primary"},
        {"no active input is idle", InputList({Input(1, "Primary", false)}), 1, "Idle"},
        {"the later active input wins",
         InputList({Input(1, "Primary", true), Input(2, "Studio A_Primary", true)}), 1,
         "Studio A_Primary"},
        {"an empty list is idle", InputList({}), 1, "Idle"},
        {"Unable to get the 'inputs' comes as empty text", "", 1, "Idle"},
        {"activity is read without regard to case",
         InputList({Input(1, "Primary", false)}).replace("false", "TrUe"), 0, "Primary"},
    };
    for (const Case& c : cases) {
        ApplyInputList(services, "35", c.Text);
        EXPECT_EQ(services.Row(row).SwitchState, c.State) << c.Name;
        EXPECT_EQ(services.Row(row).OnAirLabel, c.OnAir) << c.Name;
        EXPECT_TRUE(services.IsPending(row, 1)) << c.Name;
        EXPECT_TRUE(services.IsPending(row, 64)) << c.Name;
        // Taking the row clears its mark for slot 1, so the next case has to set it again.
        EXPECT_EQ(services.TakeNextPendingService(1), row) << c.Name;
    }
    // Rows of other GUIDs, and a row of another kind with the GUID, are left alone.
    EXPECT_EQ(services.Row(other).SwitchState, Services::StateUnknown);
    EXPECT_EQ(services.Row(nmxRow).OnAirLabel, QByteArray());
    EXPECT_FALSE(services.IsPending(other, 1));
    EXPECT_FALSE(services.IsPending(nmxRow, 1));
}

TEST_F(InputLists, FirstTenLabelsAndIdsGoIntoTheProperties) {
    // Twelve inputs with ids 101 to 112, of which the eleventh is active. The limit of ten thus
    // affects the properties and the on-air state alike.
    std::vector<QByteArray> inputs;
    for (int i = 1; i <= 12; ++i)
        inputs.push_back(Input(100 + i, "In" + QByteArray::number(i), i == 11));
    ApplyInputList(services, "35", InputList(inputs));
    // A reference into the table, so the checks after the later lists see the row as it is then.
    const ServiceEntry& r = services.Row(row);
    for (int k = 0; k < kMaxInputs; ++k) {
        EXPECT_EQ(r.PropertyNames[k], "In" + QByteArray::number(k + 1));
        EXPECT_EQ(r.PropertyValues[k], QByteArray::number(101 + k));
    }
    EXPECT_EQ(r.PropertyNames[10], QByteArray());  // the 11th is not taken
    EXPECT_EQ(r.OnAirLabel, "Idle");               // nor is its activity

    // A shorter list clears the rest; an id that is not a number or does not fit gives 0.
    ApplyInputList(services, "35",
                   InputList({Input(7, "Primary", true),
                              "<input><id>x</id><input_label>B</input_label></input>",
                              "<input><id>99999999999</id><input_label>C</input_label></input>"}));
    // The second list has three inputs with the ids 7, "x" and 99999999999. The last is beyond 32
    // bits and is stored as "0", just like the one that is no number.
    EXPECT_EQ(r.PropertyNames[0], "Primary");
    EXPECT_EQ(r.PropertyValues[0], "7");
    EXPECT_EQ(r.PropertyValues[1], "0");
    EXPECT_EQ(r.PropertyValues[2], "0");
    // Unused places get an empty name but the value "0", not an empty value.
    for (int k = 3; k < kMaxInputs; ++k) {
        EXPECT_EQ(r.PropertyNames[k], QByteArray());
        EXPECT_EQ(r.PropertyValues[k], "0");
    }
    ApplyInputList(services, "35", "");
    EXPECT_EQ(r.PropertyNames[0], QByteArray());
    EXPECT_EQ(r.PropertyValues[0], "0");
}

// ---------------------------------------------------------------- clean-up

TEST_F(InputLists, AfterTheWayHomeCreatedInputsAreDeletedInListOrder) {
    const QByteArray list =
        InputList({Input(1, "Primary", true), Input(2, "Secondary", false),
                   Input(3, "7_Primary", false), Input(4, "7_Secondary", false)});
    // The channel in the URL is the number of the row with GUID "35", which is 5. Each delay is
    // ten times the input's place in the list, so the third input gets 30 and the fourth 40;
    // Primary and Secondary are kept but still count as places.
    const RequestList requests = DeleteCreatedInputs(services, 3, "10.0.0.3", "35", list);
    ExpectWellFormed(requests);
    EXPECT_EQ(Summary(requests),
              (std::vector<Sent>{
                  {3, 30, 0, "DELETE",
                   "http://10.0.0.3/channels/5/live_events/inputs/by_label/7_Primary", ""},
                  {3, 40, 0, "DELETE",
                   "http://10.0.0.3/channels/5/live_events/inputs/by_label/7_Secondary", ""}}));
    EXPECT_EQ(requests[0].Request.ServiceGuid, "35");
}

// Deleting is allowed when the active input is Primary or Secondary and the list fits the limit of
// ten. Otherwise an input that is on air, or one beyond what was read, could be affected.
TEST_F(InputLists, NothingIsDeletedUnlessTheChannelIsHome) {
    struct Case {
        const char* Name;
        QByteArray Text;
        QByteArray Problem;
    };
    // The first of the eleven inputs is an active Primary, so the channel is home and the number
    // of inputs is the one reason to delete nothing.
    std::vector<QByteArray> eleven;
    for (int i = 1; i <= 11; ++i)
        eleven.push_back(Input(i, i == 1 ? "Primary" : "X" + QByteArray::number(i), i == 1));
    const Case cases[] = {
        {"created input on air",
         InputList({Input(1, "Primary", false), Input(2, "Secondary", false),
                    Input(3, "7_Primary", true), Input(4, "7_Secondary", false)}),
         ""},
        {"no active input", InputList({Input(1, "Primary", false), Input(2, "7_Primary", false)}),
         ""},
        {"empty text", "", ""},
        {"more than ten inputs", InputList(eleven), "more than 10 inputs"},
    };
    for (const Case& c : cases) {
        QByteArray problem;
        EXPECT_TRUE(DeleteCreatedInputs(services, 3, "10.0.0.3", "35", c.Text, &problem).empty())
            << c.Name;
        // An empty expected text is contained in everything, so the second half is needed to make
        // sure that no problem was reported in those cases.
        EXPECT_EQ(problem.contains(c.Problem) && problem.isEmpty() == c.Problem.isEmpty(), true)
            << c.Name << ": " << problem.constData();
    }
}

// A label is first read as XML and then percent-encoded: "Tom &amp; Jerry" becomes "Tom & Jerry"
// and then "Tom%20%26%20Jerry". A label of ".." has nothing to encode and would be taken as a step
// up in the path, so it is reported and not sent.
TEST_F(InputLists, LabelsBecomeOnePathSegment) {
    const QByteArray list = InputList({Input(1, "Primary", true), Input(2, "a/../b?c#d", false),
                                       Input(3, "Tom &amp; Jerry", false), Input(4, "..", false),
                                       Input(5, "Caf\xe9", false), Input(6, "", false)});
    QByteArray problem;
    const RequestList requests = DeleteCreatedInputs(services, 3, "10.0.0.3", "35", list, &problem);
    const QByteArray base = "http://10.0.0.3/channels/5/live_events/inputs/by_label/";
    // The delays 20, 30 and 50 keep the places in the list: the refused fourth input leaves a gap,
    // and the sixth, without a label, gets no request.
    EXPECT_EQ(Summary(requests),
              (std::vector<Sent>{{3, 20, 0, "DELETE", base + "a%2F..%2Fb%3Fc%23d", ""},
                                 {3, 30, 0, "DELETE", base + "Tom%20%26%20Jerry", ""},
                                 {3, 50, 0, "DELETE", base + "Caf%E9", ""}}));
    EXPECT_TRUE(problem.contains("\"..\" was not deleted")) << problem.constData();
}

// ---------------------------------------------------------------- switch chain

class SwitchChain : public ::testing::Test {
  protected:
    // The source is channel 7 on unit 2 and the destination channel 9 on unit 5, so a request sent
    // to the wrong side shows in both unit and URL. One address has blanks around it and the other
    // a port.
    void SetUp() override {
        services.EnsureRows(ServiceTable::kInitialRows);
        settings.ConductorIpAddress[2] = "  10.0.0.2 ";
        settings.ConductorIpAddress[5] = "10.0.0.5:8080";
        source = services.AddOrUpdateService(ChannelRow("27", 2, 7));
        destination = services.AddOrUpdateService(ChannelRow("59", 5, 9));
        ServiceEntry& s = services.EditRow(source);
        // The ids of the source's first two inputs, in the form in which ApplyInputList stores
        // them in the row.
        s.PropertyValues[0] = "31";
        s.PropertyValues[1] = "32";
        // Plays the unit's in-flight request whose answer is being handled. Its channels and row
        // numbers are how one step of the chain tells the next where it comes from and where it
        // leads.
        inFlight.InUse = -1;
        inFlight.SourceChannel = 7;
        inFlight.DestChannel = 9;
        inFlight.SourceRow = source;
        inFlight.DestRow = destination;
    }

    QTemporaryDir dir;
    ServiceTable services;
    Settings::ServerSettings settings;
    ConductorRequest inFlight;
    int source = -1, destination = -1;
};

TEST_F(SwitchChain, SourceListAnswerReadsTheFirstTwoInputsOnTheSourceUnit) {
    inFlight.Purpose = ReadSourceInputs;
    inFlight.ServiceGuid = "27";
    // The input ids come from the source row, so the list answer must have been applied to that
    // row before this step runs.
    const RequestList requests = ReadSourceChannelInputs(services, settings, 2, inFlight);
    ExpectWellFormed(requests);
    EXPECT_EQ(Summary(requests),
              (std::vector<Sent>{{2, 1, ReadPrimaryInput, "GET",
                                  "http://10.0.0.2/channels/7/live_events/inputs/31", ""},
                                 {2, 2, ReadSecondaryInput, "GET",
                                  "http://10.0.0.2/channels/7/live_events/inputs/32", ""}}));
    for (const UnitRequest& r : requests) {
        // The GUID changes from the source's "27" to the destination's "59". From here on the
        // answers concern the channel that is being switched.
        EXPECT_EQ(r.Request.ServiceGuid, "59");
        EXPECT_EQ(r.Request.SourceChannel, 7);
        EXPECT_EQ(r.Request.DestChannel, 9);
        EXPECT_EQ(r.Request.SourceRow, source);
        EXPECT_EQ(r.Request.DestRow, destination);
    }
}

TEST_F(SwitchChain, FirstInputIsCopiedActivatedAndReadBackOnTheDestinationUnit) {
    inFlight.Purpose = ReadPrimaryInput;
    const QByteArray input =
        "<input>\n  <id>31</id>\n  <input_label>Primary</input_label>\n</input>";
    // The copy is labelled with the source channel, "7_Primary", and created at delay 1.
    // Activation waits until 20 and the reads come at 40, 60 and 120, so the destination has time
    // to take the new input before it is used and looked at.
    const RequestList requests = CreateInputCopy(services, settings, "59", inFlight, input);
    ExpectWellFormed(requests);
    const QByteArray base = "http://10.0.0.5:8080/channels/9/live_events/";
    EXPECT_EQ(Summary(requests),
              (std::vector<Sent>{{5, 1, 0, "POST", base + "inputs",
                                  "<input>\n  <input_label>7_Primary</input_label>\n</input>"},
                                 {5, 20, 0, "POST", base + "activate_input",
                                  "<input_label>7_Primary</input_label>"},
                                 {5, 40, 0, "GET", base + "inputs", ""},
                                 {5, 60, 0, "GET", base + "inputs", ""},
                                 {5, 120, 0, "GET", base + "inputs", ""}}));
    for (const UnitRequest& r : requests) {
        EXPECT_EQ(r.Request.ServiceGuid, "59");
        EXPECT_EQ(r.Request.SourceRow, source);
        EXPECT_EQ(r.Request.DestChannel, 9);
    }

    inFlight.Purpose = ReadSecondaryInput;
    // The secondary copy is one request, because activation and reading back were already queued
    // with the primary. Its delay of 10 lies between the creation of the primary and its
    // activation.
    EXPECT_EQ(Summary(CreateInputCopy(
                  services, settings, "59", inFlight,
                  "<input><id>32</id>\n<input_label>Secondary</input_label></input>")),
              (std::vector<Sent>{{5, 10, 0, "POST", base + "inputs",
                                  "<input><input_label>7_Secondary</input_label></input>"}}));

    // Only the two single-input purposes lead to a copy. With another purpose the same text queues
    // nothing.
    for (const int16_t purpose : {PlainRequest, CleanUpInputs, ReadSourceInputs, PollState}) {
        inFlight.Purpose = purpose;
        EXPECT_TRUE(CreateInputCopy(services, settings, "59", inFlight, input).empty()) << purpose;
    }
}

// The rows are kept by number over several answers, so a number may no longer lead to a row when
// an answer arrives. The chain then ends with an empty list and a problem text.
TEST_F(SwitchChain, RowsThatAreGoneEndTheChainWithAReason) {
    for (const auto& [sourceRow, destRow] :
         {std::pair{source, 500}, std::pair{-1, destination}, std::pair{99, destination}}) {
        inFlight.SourceRow = sourceRow;
        inFlight.DestRow = destRow;
        inFlight.Purpose = ReadPrimaryInput;
        QByteArray problem;
        EXPECT_TRUE(ReadSourceChannelInputs(services, settings, 2, inFlight, &problem).empty());
        EXPECT_FALSE(problem.isEmpty());
        // The copy goes to the destination's unit and channel, so it is checked for the case in
        // which that row is gone.
        if (destRow != destination) {
            problem.clear();
            EXPECT_TRUE(
                CreateInputCopy(services, settings, "59", inFlight, "<input>", &problem).empty());
            EXPECT_FALSE(problem.isEmpty());
        }
    }
}

// ---------------------------------------------------------------- switch sequences

TEST_F(SwitchChain, HomeActivatesPrimaryAndReadsThreeTimesTheLastCleaningUp) {
    // Source and destination GUID are the same for the way home. Primary is activated first and
    // read back afterwards. Just the last read has the clean-up purpose, so created inputs are
    // deleted on an answer that comes well after the switch.
    const RequestList requests = Services::DispatchConductorSwitch(services, settings, dir.path(),
                                                                   destination, "59", "59", true);
    ExpectWellFormed(requests);
    const QByteArray base = "http://10.0.0.5:8080/channels/9/live_events/";
    EXPECT_EQ(Summary(requests),
              (std::vector<Sent>{
                  {5, 20, 0, "POST", base + "activate_input", "<input_label>Primary</input_label>"},
                  {5, 40, 0, "GET", base + "inputs", ""},
                  {5, 60, 0, "GET", base + "inputs", ""},
                  {5, 120, CleanUpInputs, "GET", base + "inputs", ""}}));
    for (const UnitRequest& r : requests)
        EXPECT_EQ(r.Request.ServiceGuid, "59");
}

TEST_F(SwitchChain, AdditionalSourceWithoutBackupGivesFiveRequestsWithTemplateBodies) {
    QDir().mkpath(UnitFolder(dir.path(), 1));
    // The first source has no backup address and the second has one. Both name the same two
    // templates, so the address alone decides between five and six requests.
    TestSupport::WriteFile(QDir(UnitFolder(dir.path(), 1)).filePath("AdditionalSources.csv"),
                           "H\r\nStudio A,239.1.1.1,5000,,0,P.xml,B.xml\r\n"
                           "Studio <B>,239.1.1.3,5001,239.1.1.4,5002,P.xml,B.xml\r\n");
    TestSupport::WriteFile(QDir(UnitFolder(dir.path(), 1)).filePath("P.xml"),
                           "<input>\r\n<input_label>%LABEL%</input_label>\r\n"
                           "<uri>udp://%IP%:%PORT%</uri>\r\n</input>\r\n");
    TestSupport::WriteFile(QDir(UnitFolder(dir.path(), 1)).filePath("B.xml"),
                           "<input_label>%LABEL%</input_label><uri>%IP%:%PORT%</uri>");
    ASSERT_EQ(LoadAdditionalSources(dir.path(), 1, services), 2);

    const QByteArray base = "http://10.0.0.5:8080/channels/9/live_events/";
    // The templates come from the folder of unit 1, to which the source belongs, while the
    // requests go to unit 5, that of the destination. No source channel has to be read first, so
    // the whole sequence is queued at once.
    const RequestList five = Services::DispatchConductorSwitch(services, settings, dir.path(),
                                                               destination, "CAS11", "59", false);
    ExpectWellFormed(five);
    EXPECT_EQ(Summary(five),
              (std::vector<Sent>{{5, 1, 0, "POST", base + "inputs",
                                  "<input><input_label>Studio A_Primary</input_label>"
                                  "<uri>udp://239.1.1.1:5000</uri></input>"},
                                 {5, 20, 0, "POST", base + "activate_input",
                                  "<input_label>Studio A_Primary</input_label>"},
                                 {5, 40, 0, "GET", base + "inputs", ""},
                                 {5, 60, 0, "GET", base + "inputs", ""},
                                 {5, 120, 0, "GET", base + "inputs", ""}}));
    for (const UnitRequest& r : five)
        EXPECT_EQ(r.Request.ServiceGuid, "59");

    const RequestList six = Services::DispatchConductorSwitch(services, settings, dir.path(),
                                                              destination, "CAS12", "59", false);
    ASSERT_EQ(six.size(), 6u);
    // With a backup address the secondary input is created second in the list, at delay 10 and so
    // before the activation at 20.
    EXPECT_EQ(Summary(six)[1], (Sent{5, 10, 0, "POST", base + "inputs",
                                     "<input_label>Studio &lt;B&gt;_Secondary</input_label>"
                                     "<uri>239.1.1.4:5002</uri>"}));
    // The activation names the input by its label, so it has to be escaped in the same way as in
    // the template body; otherwise the two would not name the same input.
    EXPECT_EQ(six[2].Request.Body, "<input_label>Studio &lt;B&gt;_Primary</input_label>");
}

// Only the first step can be queued, since the source's input ids are not yet known. Its answer
// leads to ReadSourceChannelInputs and the answers to those reads to CreateInputCopy.
TEST_F(SwitchChain, ChannelToChannelIsOneReadOnTheSourceUnit) {
    const RequestList requests = Services::DispatchConductorSwitch(services, settings, dir.path(),
                                                                   destination, "27", "59", false);
    ExpectWellFormed(requests);
    EXPECT_EQ(Summary(requests),
              (std::vector<Sent>{{2, 1, ReadSourceInputs, "GET",
                                  "http://10.0.0.2/channels/7/live_events/inputs", ""}}));
    const ConductorRequest& r = requests[0].Request;
    // The list that comes back describes the source channel, so the request carries the source's
    // GUID. The channels and rows below carry the destination along to the later steps.
    EXPECT_EQ(r.ServiceGuid, "27");
    EXPECT_EQ(r.SourceChannel, 7);
    EXPECT_EQ(r.DestChannel, 9);
    EXPECT_EQ(r.SourceRow, source);
    EXPECT_EQ(r.DestRow, destination);
}

// Both ends are looked up before anything is queued: a source GUID without a row and a destination
// number without one each give an empty list, so no half of a switch is sent.
TEST_F(SwitchChain, UnknownSourceQueuesNothing) {
    EXPECT_TRUE(Services::DispatchConductorSwitch(services, settings, dir.path(), destination,
                                                  "NOPE", "59", false)
                    .empty());
    EXPECT_TRUE(
        Services::DispatchConductorSwitch(services, settings, dir.path(), 1000, "27", "59", false)
            .empty());
}

}  // namespace
