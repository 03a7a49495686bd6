/*
 * Tests the .xlsx reader piece by piece and as a whole. The XML delegates for the workbook,
 * relationships and shared strings run through SafeXMLParser. worksheetMemberName turns a
 * relationship target into an archive member name, and archiveMemberNames splits the tool's
 * listing. SpreadsheetReader::read is run on fixture files and on archives built in a temporary
 * folder. Helpers write minimal workbook, relationships, worksheet and shared-strings XML, so each
 * case changes only what it tests. Failures are compared as the full user-facing text caught by
 * sheetErrorOf, including the limits on sheets, strings, cells and extracted bytes.
 */
#include "import/xlsx_workbook.h"
#include "import/xlsx_worksheet.h"

#include "import/spreadsheet_file.h"
#include "import/spreadsheet_reader.h"
#include "import/unzip_tool.h"
#include "support/environment.h"
#include "zip_fixture.h"
#include "sheet_error.h"

#include <gmock/gmock.h>

using namespace tavero;
using test::sheetErrorOf;
using Rows = std::vector<ImportedSheet::Row>;

namespace {

// Relationship types as written in a relationships part. Only the worksheet type makes a sheet
// readable, as the chart-sheet cases show.
const std::string worksheetType = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet";
const std::string chartsheetType = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/chartsheet";
// Raised by read when no sheet entry leads to an internal worksheet relationship.
const std::string noWorksheetsMessage = "This workbook has no readable worksheets.";
const std::string tooMuchDataMessage = "This workbook contains too much worksheet data. Please export only the event roster.";

// Parses xml into delegate and returns the error text, or "(no error)" when the parse succeeds.
template<typename Delegate>
std::string parseWith(Delegate& delegate, const std::string& xml)
{
    return sheetErrorOf([&] { SafeXMLParser::parse(xml, delegate); });
}

struct SheetEntry {
    std::string name;
    std::string id;
};

// Every sheet is written with sheetId 1, since the tests vary only name and r:id. properties is
// inserted before <sheets>, where workbookPr belongs.
std::string workbookXML(const std::vector<SheetEntry>& sheets, const std::string& properties = "<workbookPr/>")
{
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
                      "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
        + properties + "<sheets>";
    for (const SheetEntry& sheet : sheets)
        xml += "<sheet name=\"" + sheet.name + "\" sheetId=\"1\" r:id=\"" + sheet.id + "\"/>";
    return xml + "</sheets></workbook>";
}

// type defaults to the worksheet type. extra adds raw attributes such as TargetMode after Target.
struct Relationship {
    std::string id;
    std::string target;
    std::string type = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet";
    std::string extra = "";
};

// Fields are inserted as raw text, so callers can pass entities or odd targets exactly as a file
// would hold them.
std::string relationshipsXML(const std::vector<Relationship>& relationships)
{
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
    for (const Relationship& relationship : relationships)
        xml += "<Relationship Id=\"" + relationship.id + "\" Type=\"" + relationship.type + "\" Target=\"" + relationship.target + "\" " + relationship.extra + "/>";
    return xml + "</Relationships>";
}

std::string worksheetXML(const std::string& sheetData)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>"
        + sheetData + "</sheetData></worksheet>";
}

// Each item goes inside <si> as raw XML, so callers supply <t> elements or <r> runs.
std::string sharedStringsXML(const std::vector<std::string>& items)
{
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">";
    for (const std::string& item : items)
        xml += "<si>" + item + "</si>";
    return xml + "</sst>";
}

// Builds book.xlsx from members in a fresh temporary folder and reads it through
// SpreadsheetReader::read, the same entry point the fixture tests use.
std::vector<ImportedSheet> readArchive(const test::ZipMembers& members)
{
    test::TemporaryDirectory folder;
    test::makeZipArchive(folder / "book.xlsx", members);
    return SpreadsheetReader::read(folder / "book.xlsx");
}

// Returns the error text of that read, or "(no error)".
std::string readArchiveError(const test::ZipMembers& members)
{
    return sheetErrorOf([&] { readArchive(members); });
}

}

TEST(WorkbookDelegate, ReadsSheetEntriesAndTheDateSystem)
{
    struct Case {
        const char* name;
        std::string properties;
        bool date1904;
    };
    // date1904 is true only for exactly "1" or "true". A later workbookPr without the attribute
    // sets it back to false, and a namespace prefix on the element is ignored.
    const Case cases[] = {
        { "1", "<workbookPr date1904=\"1\"/>", true },
        { "true", "<workbookPr date1904=\"true\"/>", true },
        { "0", "<workbookPr date1904=\"0\"/>", false },
        { "false", "<workbookPr date1904=\"false\"/>", false },
        { "TRUE is not true", "<workbookPr date1904=\"TRUE\"/>", false },
        { "absent", "<workbookPr/>", false },
        { "the last element decides", "<workbookPr date1904=\"1\"/><workbookPr/>", false },
        { "prefixed element", "<x:workbookPr xmlns:x=\"urn:x\" date1904=\"1\"/>", true },
    };
    for (const Case& testCase : cases) {
        WorkbookDelegate delegate;
        ASSERT_EQ(parseWith(delegate, workbookXML({}, testCase.properties)), "(no error)") << testCase.name;
        EXPECT_EQ(delegate.date1904, testCase.date1904) << testCase.name;
    }

    WorkbookDelegate delegate;
    // The id is taken from an attribute named id with any prefix or none, and the prefixed form
    // wins when both appear. Entries missing a name or an id are dropped, and a prefixed sheet
    // element still counts.
    ASSERT_EQ(parseWith(delegate, "<workbook xmlns:rel=\"urn:r\"><sheets>"
                                  "<sheet name=\"Plain\" id=\"rId1\"/>"
                                  "<sheet name=\"Other prefix\" rel:id=\"rId2\"/>"
                                  "<sheet name=\"Both\" id=\"plain\" r:id=\"prefixed\"/>"
                                  "<sheet name=\"No id\"/>"
                                  "<sheet r:id=\"rId9\"/>"
                                  "<x:sheet xmlns:x=\"urn:x\" name=\"Prefixed element\" r:id=\"rId3\"/>"
                                  "</sheets></workbook>"),
        "(no error)");
    EXPECT_EQ(delegate.sheets, (std::vector<WorkbookDelegate::Sheet> { { "Plain", "rId1" }, { "Other prefix", "rId2" }, { "Both", "prefixed" }, { "Prefixed element", "rId3" } }));
}

TEST(WorkbookDelegate, LimitsTheSheetEntries)
{
    // 100 entries is the largest count accepted.
    std::vector<SheetEntry> sheets;
    for (int sheet = 1; sheet <= 100; ++sheet)
        sheets.push_back({ "S" + std::to_string(sheet), "rId" + std::to_string(sheet) });
    WorkbookDelegate hundred;
    EXPECT_EQ(parseWith(hundred, workbookXML(sheets)), "(no error)");
    EXPECT_EQ(hundred.sheets.size(), 100u);

    // A 101st entry fails the parse with the count message.
    sheets.push_back({ "Chart", "rId101" });
    WorkbookDelegate tooMany;
    EXPECT_EQ(parseWith(tooMany, workbookXML(sheets)), "This workbook has more than 100 worksheets. Please export only the event roster.");
}

TEST(RelationshipsDelegate, MapsIdsToTargets)
{
    RelationshipsDelegate delegate;
    // A repeated Id keeps the later relationship and its type. TargetMode marks a target external
    // only when it is exactly "External". A comment after the root element parses.
    ASSERT_EQ(parseWith(delegate, relationshipsXML({
                                      { "rId1", "worksheets/sheet1.xml" },
                                      { "rId2", "https://example.invalid/sheet.xml", worksheetType, "TargetMode=\"External\"" },
                                      { "rId3", "worksheets/old.xml" },
                                      { "rId3", "worksheets/new.xml", chartsheetType },
                                      { "rId4", "worksheets/x.xml", worksheetType, "TargetMode=\"external\"" },
                                  }) + "<!-- -->"),
        "(no error)");
    RelationshipsDelegate withoutType;
    // A Relationship without Id or Target is skipped, and a missing Type is stored as an empty
    // string.
    ASSERT_EQ(parseWith(withoutType, "<Relationships><Relationship Id=\"a\" Target=\"t\"/><Relationship Target=\"no id\"/><Relationship Id=\"no target\"/></Relationships>"), "(no error)");

    using Target = RelationshipsDelegate::Target;
    EXPECT_EQ(delegate.targets.at("rId1"), (Target { "worksheets/sheet1.xml", worksheetType, false }));
    EXPECT_EQ(delegate.targets.at("rId2"), (Target { "https://example.invalid/sheet.xml", worksheetType, true }));
    EXPECT_EQ(delegate.targets.at("rId3"), (Target { "worksheets/new.xml", chartsheetType, false }));
    // "external" in lower case leaves the target internal.
    EXPECT_FALSE(delegate.targets.at("rId4").external) << "the mode is compared exactly";
    EXPECT_EQ(withoutType.targets, (std::map<std::string, Target> { { "a", { "t", "", false } } }));
}

TEST(SharedStringsDelegate, JoinsRunsAndLeavesOutPhoneticReadings)
{
    SharedStringsDelegate delegate;
    // Runs inside one item are joined, text inside rPh phonetic readings is left out, an empty
    // item still takes an index, and entities are decoded.
    ASSERT_EQ(parseWith(delegate, sharedStringsXML({
                                      "<t>Plain</t>",
                                      "<r><rPr><b/></rPr><t>Rich </t></r><r><t xml:space=\"preserve\">text </t></r><r><t>runs</t></r>",
                                      "<t>東京</t><rPh sb=\"0\" eb=\"2\"><t>トウキョウ</t></rPh><phoneticPr fontId=\"1\"/>",
                                      "",
                                      "<t>a &amp; b</t>",
                                  })),
        "(no error)");
    EXPECT_EQ(delegate.strings, (std::vector<std::string> { "Plain", "Rich text runs", "東京", "", "a & b" }));
}

TEST(SharedStringsDelegate, LimitsTheNumberOfStrings)
{
    std::string items;
    // 500,000 items is the maximum. The second parse adds a single empty <si/> and must fail.
    for (std::size_t item = 0; item < 500'000; ++item)
        items += "<si><t>x</t></si>";
    SharedStringsDelegate exact;
    EXPECT_EQ(parseWith(exact, "<sst>" + items + "</sst>"), "(no error)");
    EXPECT_EQ(exact.strings.size(), 500'000u);

    SharedStringsDelegate over;
    EXPECT_EQ(parseWith(over, "<sst>" + items + "<si/></sst>"), "This workbook contains too much shared text. Please export only the event roster.");
}

TEST(XLSXReader, ResolvesWorksheetTargets)
{
    struct Case {
        std::string target;
        std::string member; // empty: refused
    };
    // Targets resolve against xl/ unless they start with '/', which means the package root. Empty
    // and '.' segments are dropped, and '..' removes the segment before it. A '..' that would
    // climb above the root is refused, so "../sheet1.xml" gives "sheet1.xml" but
    // "../../sheet1.xml" fails.
    const Case cases[] = {
        { "worksheets/sheet1.xml", "xl/worksheets/sheet1.xml" },
        { "/xl/worksheets/sheet1.xml", "xl/worksheets/sheet1.xml" },
        { "../xl/worksheets/sheet1.xml", "xl/worksheets/sheet1.xml" },
        { "./worksheets//sheet1.xml", "xl/worksheets/sheet1.xml" },
        { "worksheets/../sheet1.xml", "xl/sheet1.xml" },
        { "../sheet1.xml", "sheet1.xml" },
        { "//xl/a.xml", "xl/a.xml" },
        { "../../sheet1.xml", "" },
        { "/../x.xml", "" },
    };
    for (const Case& testCase : cases) {
        if (testCase.member.empty())
            EXPECT_EQ(sheetErrorOf([&] { worksheetMemberName(testCase.target); }), "This workbook contains an invalid worksheet reference.") << testCase.target;
        else
            EXPECT_EQ(worksheetMemberName(testCase.target), testCase.member) << testCase.target;
    }
}

TEST(XLSXReader, ReadsAWorkbookSavedByAnotherProgram)
{
    // The expected rows show how cells come through: dates stay serial numbers, booleans read as
    // TRUE or FALSE, a blank row is an empty row, and cells before a later filled cell become
    // empty strings.
    auto sheets = SpreadsheetReader::read(test::fixturesDirectory() / "xlsx_openpyxl_roster.xlsx");
    ASSERT_EQ(sheets.size(), 2u) << "the chart sheet between the worksheets is skipped";
    EXPECT_EQ(sheets[0].name, "Staff");
    EXPECT_EQ(sheets[0].rows, (Rows {
                                  { "Name", "Supplier", "Start", "Hours", "Radio" },
                                  { "Zoë Ångström", "Acme Crew", "45478", "7.5", "TRUE" },
                                  { "Дмитрий Иванов", "Night Owls", "45479.77083333334", "0.1", "FALSE" },
                                  {},
                                  { "", "Acme Crew", "", "12" },
                              }));
    EXPECT_EQ(sheets[0].date1904, false);
    EXPECT_EQ(sheets[1].name, "Shifts");
    EXPECT_EQ(sheets[1].rows, (Rows { { "Gate" }, { "", "", "Late" } }));

    // In the 1904 system the serial is kept as written, and date1904 tells the caller which system
    // to convert with.
    auto dates = SpreadsheetReader::read(test::fixturesDirectory() / "xlsx_openpyxl_1904.xlsx");
    ASSERT_EQ(dates.size(), 1u);
    EXPECT_EQ(dates[0].date1904, true);
    EXPECT_EQ(dates[0].rows, (Rows { { "44016" } }));

    // A formula saved with an empty result reads as that empty result.
    auto totals = SpreadsheetReader::read(test::fixturesDirectory() / "xlsx_openpyxl_formula.xlsx");
    // The formula row reads as one empty cell, its saved result.
    ASSERT_EQ(totals.size(), 1u);
    EXPECT_EQ(totals[0].rows, (Rows { { "1", "2" }, { "" } }));
}

TEST(XLSXReader, ReadsAnXLSFileThatIsAnArchive)
{
    test::TemporaryDirectory folder;
    // The upper-case .XLS name still reads as a workbook, because the archive's content decides
    // how it is read.
    std::filesystem::copy_file(test::fixturesDirectory() / "xlsx_openpyxl_1904.xlsx", folder / "Export.XLS");
    auto sheets = SpreadsheetReader::read(folder / "Export.XLS");
    ASSERT_EQ(sheets.size(), 1u);
    EXPECT_EQ(sheets[0].name, "Dates");
}

TEST(XLSXReader, ReadsSheetsInWorkbookOrderWithSharedStrings)
{
    // Members are written out of order. Sheets come back in workbook order, rId3 reaches sheet1 by
    // another path so "Again" repeats "One", and rId9 has no relationship, so "Unlinked" is
    // dropped. Shared-string index 1 joins "sec" and "ond".
    auto sheets = readArchive({
        { "xl/worksheets/sheet2.xml", worksheetXML("<row><c t=\"s\"><v>1</v></c></row>") },
        { "xl/sharedStrings.xml", sharedStringsXML({ "<t>first</t>", "<r><t>sec</t></r><r><t>ond</t></r>" }) },
        { "xl/worksheets/sheet1.xml", worksheetXML("<row><c t=\"s\"><v>0</v></c></row>") },
        { "xl/_rels/workbook.xml.rels", relationshipsXML({ { "rId2", "worksheets/sheet2.xml" }, { "rId1", "/xl/worksheets/sheet1.xml" }, { "rId3", "../xl/worksheets/sheet1.xml" } }) },
        { "xl/workbook.xml", workbookXML({ { "One", "rId1" }, { "Two", "rId2" }, { "Again", "rId3" }, { "Unlinked", "rId9" } }, "<workbookPr date1904=\"true\"/>") },
    });
    ASSERT_EQ(sheets.size(), 3u);
    EXPECT_EQ(sheets[0].name, "One");
    EXPECT_EQ(sheets[0].rows, (Rows { { "first" } }));
    EXPECT_EQ(sheets[1].name, "Two");
    EXPECT_EQ(sheets[1].rows, (Rows { { "second" } }));
    EXPECT_EQ(sheets[2].name, "Again");
    EXPECT_EQ(sheets[2].rows, sheets[0].rows);
    for (const ImportedSheet& sheet : sheets)
        EXPECT_EQ(sheet.date1904, true);
}

TEST(XLSXReader, ReadsSheetNamesAndTargetsAsWritten)
{
    struct Case {
        std::string writtenName;
        std::string name;
        std::string writtenTarget;
        std::string member;
    };
    // Named and numeric entities in names and targets decode before use. The id written as r&amp;1
    // in the workbook and r&#38;1 in the relationships must match once decoded.
    const Case cases[] = {
        { "Staff &amp; Crew", "Staff & Crew", "worksheets/R&amp;D.xml", "xl/worksheets/R&D.xml" },
        { "Staff &#38; Crew", "Staff & Crew", "worksheets/R&#38;D.xml", "xl/worksheets/R&D.xml" },
        { "Staff &#x26; Crew", "Staff & Crew", "worksheets/R&#x26;D.xml", "xl/worksheets/R&D.xml" },
        { "&lt;Crew&gt;", "<Crew>", "worksheets/&lt;1&gt;.xml", "xl/worksheets/<1>.xml" },
        { "&quot;Crew&quot;", "\"Crew\"", "worksheets/&quot;1&quot;.xml", "xl/worksheets/\"1\".xml" },
    };
    for (const Case& testCase : cases) {
        auto sheets = readArchive({
            { "xl/workbook.xml", workbookXML({ { testCase.writtenName, "r&amp;1" } }) },
            { "xl/_rels/workbook.xml.rels", relationshipsXML({ { "r&#38;1", testCase.writtenTarget } }) },
            { testCase.member, worksheetXML("<row><c t=\"inlineStr\"><is><t>x</t></is></c></row>") },
        });
        ASSERT_EQ(sheets.size(), 1u) << testCase.writtenName;
        EXPECT_EQ(sheets[0].name, testCase.name);
        // The worksheet member is stored under its decoded name, so only a decoded target finds
        // it.
        EXPECT_EQ(sheets[0].rows, (Rows { { "x" } })) << testCase.writtenTarget;
    }
}

TEST(XLSXReader, RefusesBrokenWorkbooks)
{
    const std::string sheet = worksheetXML("<row><c><v>1</v></c></row>");
    const std::string oneSheet = workbookXML({ { "Roster", "rId1" } });
    // 200,000 attributes on one cell, which the parser must refuse as an unreadable part.
    std::string manyAttributes;
    for (int index = 0; index < 200'000; ++index)
        manyAttributes += " a" + std::to_string(index) + "=\"1\"";
    struct Case {
        const char* name;
        test::ZipMembers members;
        std::string expected;
    };
    // A missing workbook or relationships part makes the file unreadable. Chart, external and
    // unlinked sheets leave no readable worksheet. A target resolving outside xl/ is reported
    // missing even when that member exists. A pattern target is refused by the member-name check,
    // and a doctype is refused in the worksheet.
    const Case cases[] = {
        { "no workbook part", { { "xl/_rels/workbook.xml.rels", relationshipsXML({}) } },
            "This file does not contain a readable Excel workbook. Please save it as .xlsx or .csv in Excel or Numbers." },
        { "no relationships part", { { "xl/workbook.xml", oneSheet } },
            "This file does not contain a readable Excel workbook. Please save it as .xlsx or .csv in Excel or Numbers." },
        { "only a chart sheet", { { "xl/workbook.xml", oneSheet }, { "xl/_rels/workbook.xml.rels", relationshipsXML({ { "rId1", "chartsheets/sheet1.xml", chartsheetType } }) }, { "xl/chartsheets/sheet1.xml", sheet } },
            noWorksheetsMessage },
        { "external worksheet", { { "xl/workbook.xml", oneSheet }, { "xl/_rels/workbook.xml.rels", relationshipsXML({ { "rId1", "worksheets/sheet1.xml", worksheetType, "TargetMode=\"External\"" } }) }, { "xl/worksheets/sheet1.xml", sheet } },
            noWorksheetsMessage },
        { "relationship id without relationship", { { "xl/workbook.xml", oneSheet }, { "xl/_rels/workbook.xml.rels", relationshipsXML({}) } },
            noWorksheetsMessage },
        { "target escaping the package", { { "xl/workbook.xml", oneSheet }, { "xl/_rels/workbook.xml.rels", relationshipsXML({ { "rId1", "../../sheet1.xml" } }) } },
            "This workbook contains an invalid worksheet reference." },
        { "target outside xl", { { "xl/workbook.xml", oneSheet }, { "xl/_rels/workbook.xml.rels", relationshipsXML({ { "rId1", "../docProps/app.xml" } }) }, { "docProps/app.xml", sheet } },
            "The worksheet “Roster” is missing. Please save a new copy of the workbook." },
        { "target not in the archive", { { "xl/workbook.xml", oneSheet }, { "xl/_rels/workbook.xml.rels", relationshipsXML({ { "rId1", "worksheets/sheet1.xml" } }) } },
            "The worksheet “Roster” is missing. Please save a new copy of the workbook." },
        { "target that is a pattern", { { "xl/workbook.xml", oneSheet }, { "xl/_rels/workbook.xml.rels", relationshipsXML({ { "rId1", "worksheets/sheet[1].xml" } }) }, { "xl/worksheets/sheet[1].xml", sheet } },
            "This workbook contains an invalid worksheet path. Please save a new copy in Excel or Numbers." },
        { "shared string without a shared-strings part", { { "xl/workbook.xml", oneSheet }, { "xl/_rels/workbook.xml.rels", relationshipsXML({ { "rId1", "worksheets/sheet1.xml" } }) }, { "xl/worksheets/sheet1.xml", worksheetXML("<row><c t=\"s\"><v>0</v></c></row>") } },
            "A cell has an invalid text reference. Please save a new workbook copy." },
        { "declaration in the worksheet", { { "xl/workbook.xml", oneSheet }, { "xl/_rels/workbook.xml.rels", relationshipsXML({ { "rId1", "worksheets/sheet1.xml" } }) }, { "xl/worksheets/sheet1.xml", "<!DOCTYPE worksheet><worksheet/>" } },
            "This workbook contains unsupported XML declarations. Please save a new copy in Excel or Numbers." },
        { "broken shared strings", { { "xl/workbook.xml", oneSheet }, { "xl/_rels/workbook.xml.rels", relationshipsXML({}) }, { "xl/sharedStrings.xml", "<sst><si>" } },
            "Part of this Excel file could not be read. Please save a new .xlsx or .csv copy." },
        { "a cell with 200,000 attributes", { { "xl/workbook.xml", oneSheet }, { "xl/_rels/workbook.xml.rels", relationshipsXML({ { "rId1", "worksheets/sheet1.xml" } }) },
            { "xl/worksheets/sheet1.xml", worksheetXML("<row><c" + manyAttributes + "><v>1</v></c></row>") } },
            "Part of this Excel file could not be read. Please save a new .xlsx or .csv copy." },
    };
    // Each case builds its own archive, so no case depends on another.
    for (const Case& testCase : cases)
        EXPECT_EQ(readArchiveError(testCase.members), testCase.expected) << testCase.name;

    test::TemporaryDirectory folder;
    // A text file with an .xlsx name fails at the tool's listing step with the listing message.
    test::writeTestFile(folder / "fake.xlsx", "Name,Role\n");
    EXPECT_EQ(sheetErrorOf([&] { SpreadsheetReader::read(folder / "fake.xlsx"); }),
        "The Excel file could not be opened. It may be damaged or password protected. Please save a new .xlsx or .csv copy.");
}

TEST(XLSXReader, RefusesAListingThatIsNotUTF8)
{
    test::TemporaryDirectory folder;
    // The third member name holds a 0xE9 byte that is not valid UTF-8 on its own.
    test::makeZipArchive(folder / "book.xlsx", { { "xl/workbook.xml", "<workbook/>" }, { "xl/_rels/workbook.xml.rels", "<Relationships/>" }, { "Ren\xE9.xml", "x" } });
    SpreadsheetFile archive(folder / "book.xlsx");
    // The tool passes the raw bytes through, so the refusal below comes from the reader's own
    // check of the listing.
    ASSERT_THAT(unzip(archive, { "-Z1" }, 1000), testing::HasSubstr("Ren\xE9.xml")) << "the tool passes the name's bytes through";
    EXPECT_EQ(sheetErrorOf([&] { SpreadsheetReader::read(folder / "book.xlsx"); }), "The Excel file contents could not be read.");
}

TEST(XLSXReader, CapsTheCellsOfOneRead)
{
    // One small worksheet part named by many sheets: each copy pads 20,000 rows to column IV.
    std::string sheetData;
    // r="IV" puts one cell in column IV, the 256th (9 × 26 + 22), so each row pads to 256 cells.
    // One sheet is 20,000 × 256 = 5,120,000 cells and three are 15,360,000, beyond the cap.
    for (int row = 0; row < 20'000; ++row)
        sheetData += "<row><c r=\"IV\"/></row>";
    std::vector<SheetEntry> entries;
    std::vector<Relationship> relationships;
    for (int sheet = 1; sheet <= 3; ++sheet) {
        entries.push_back({ "S" + std::to_string(sheet), "rId" + std::to_string(sheet) });
        relationships.push_back({ "rId" + std::to_string(sheet), "worksheets/sheet1.xml" });
    }
    test::ZipMembers members = {
        { "xl/workbook.xml", workbookXML(entries) },
        { "xl/_rels/workbook.xml.rels", relationshipsXML(relationships) },
        { "xl/worksheets/sheet1.xml", worksheetXML(sheetData) },
    };
    // Three sheets reading the same part push the total cell count of one read over the cap.
    EXPECT_EQ(readArchiveError(members), tooMuchDataMessage);

    // Exactly the cap is read.
    members[0].second = workbookXML({ entries[0] });
    // Only the first entry is left, so the one sheet reads exactly the 5,120,000 cells the cap
    // allows.
    auto sheets = readArchive(members);
    ASSERT_EQ(sheets.size(), 1u);
    EXPECT_EQ(sheets[0].rows.size() * sheets[0].rows[0].size(), 5'120'000u);
}

// A worksheet part of exactly size bytes: one cell, then ignored elements, each well within the
// parser's limit on one text node.
std::string paddedWorksheetXML(std::size_t size, const std::string& firstRow = "<row><c><v>1</v></c></row>")
{
    // An empty pad element is eleven bytes, the overhead added for every block of spaces.
    const std::string pad = "<pad></pad>";
    // Bytes still to add after firstRow. size must be at least the size of a worksheet holding
    // only firstRow.
    std::size_t padding = size - worksheetXML(firstRow).size();
    std::string sheetData = firstRow;
    while (padding > 0) {
        // Each element holds at most 5 MiB of spaces, within the parser's limit on one text node.
        std::size_t spaces = std::min<std::size_t>(padding - pad.size(), 5 * 1024 * 1024);
        // A remainder above zero but smaller than an empty pad could never be filled, so this
        // element gives up eleven spaces. With 5 MiB + 16 left, spaces first comes to 5 MiB,
        // leaving 5, so it drops to 5 MiB − 11, leaving 27, and the next pass takes 16 spaces to
        // end at 0.
        if (padding - spaces - pad.size() > 0 && padding - spaces - pad.size() < pad.size())
            spaces -= pad.size();
        sheetData += "<pad>" + std::string(spaces, ' ') + "</pad>";
        padding -= spaces + pad.size();
    }
    // The check below confirms the arithmetic reached exactly size.
    std::string xml = worksheetXML(sheetData);
    EXPECT_EQ(xml.size(), size);
    return xml;
}

TEST(XLSXReader, LimitsAllExtractedPartsTogether)
{
    // Three worksheet parts of 33,554,432 bytes each, the limit of one part, make the whole
    // 100,663,296 bytes that one read may extract; the workbook and its relationships add to it.
    std::vector<SheetEntry> entries;
    std::vector<Relationship> relationships;
    for (int sheet = 1; sheet <= 3; ++sheet) {
        entries.push_back({ "S" + std::to_string(sheet), "rId" + std::to_string(sheet) });
        relationships.push_back({ "rId" + std::to_string(sheet), "worksheets/sheet" + std::to_string(sheet) + ".xml" });
    }
    test::ZipMembers members = { { "xl/workbook.xml", workbookXML(entries) }, { "xl/_rels/workbook.xml.rels", relationshipsXML(relationships) } };
    // The third part is shortened by structure, so workbook, relationships and three worksheets
    // add up to exactly 100,663,296 bytes.
    const std::size_t structure = members[0].second.size() + members[1].second.size();
    members.push_back({ "xl/worksheets/sheet1.xml", paddedWorksheetXML(33'554'432) });
    members.push_back({ "xl/worksheets/sheet2.xml", paddedWorksheetXML(33'554'432) });
    members.push_back({ "xl/worksheets/sheet3.xml", paddedWorksheetXML(33'554'432 - structure) });
    EXPECT_EQ(readArchive(members).size(), 3u);

    // One byte over the whole fails with the total message, though every part stays within its own
    // limit.
    members.back().second = paddedWorksheetXML(33'554'432 - structure + 1);
    EXPECT_EQ(readArchiveError(members), tooMuchDataMessage);

    // A part's own limit is decided before what parsing it found.
    members.back().second = paddedWorksheetXML(33'554'433, "<row r=\"0\"/>");
    // At 33,554,433 bytes the part exceeds its own limit, and the size message is reported rather
    // than anything the r="0" row would give parsing to object to.
    EXPECT_EQ(readArchiveError(members), "A worksheet is too large to import. Please export only the event roster and try again.");
}

TEST(XLSXReader, SplitsTheListingAtEveryLineBreak)
{
    using Names = std::set<std::string, std::less<>>;
    struct Case {
        std::string listing;
        Names names;
    };
    // LF, CR, CRLF, vertical tab, form feed, U+0085, U+2028 and U+2029 all end a name, and empty
    // lines are dropped. Spaces and brackets stay part of a name, and U+2027 does not split one.
    const Case cases[] = {
        { "", {} },
        { "a\nb\n", { "a", "b" } },
        { "a\r\nb\rc", { "a", "b", "c" } },
        { "a\n\n\r\n\nb", { "a", "b" } },
        { "a\vb\fc", { "a", "b", "c" } },
        { "a\u0085b\u2028c\u2029d", { "a", "b", "c", "d" } },
        { "xl/my sheet.xml\n[Content_Types].xml\n", { "xl/my sheet.xml", "[Content_Types].xml" } },
        { "a\na\n", { "a" } },
        { "\u00E9\u2027x\n", { "\u00E9\u2027x" } },
    };
    // Names are compared as sets, so the listing's order and any repeats make no difference.
    for (const Case& testCase : cases)
        EXPECT_EQ(archiveMemberNames(testCase.listing), testCase.names) << testCase.listing;
}
