/*
 * Tests that build XML Spreadsheet 2003 documents from string helpers and check what
 * LegacyXMLDelegate::readWorkbook makes of them: where rows and cells land by their ss:Index, how
 * worksheets are named, and which limits and structures are refused with which exact sentence. The
 * helpers nest their output, so each document is workbook(worksheet(rows)) with cells built inside
 * the rows. Most tests call readWorkbook directly. IsReachedFromXLSFilesThatHoldSuchADocument and
 * ReadsASavedWorkbook go through SpreadsheetReader::read on .xls files, so for them the file's
 * content decides which reader runs.
 */
#include "import/legacy_xml_delegate.h"

#include "import/spreadsheet_reader.h"

#include "sheet_error.h"
#include "support/environment.h"

#include <gmock/gmock.h>

using namespace tavero;
using test::sheetErrorOf;
using Rows = std::vector<ImportedSheet::Row>;

namespace {

// The reader's sentences, compared verbatim, so any change to the wording there must be made here
// as well.
const std::string structureMessage = "This workbook has too many worksheets or an invalid structure.";
const std::string rowMessage = "This worksheet has an invalid row or data beyond row 20,000.";
const std::string columnMessage = "This worksheet has an invalid column or data beyond column IV (256 columns).";
const std::string tooMuchTextMessage = "This workbook contains too much text. Please export just the event roster.";
const std::string webPageMessage = "This .xls file is a web-page export rather than an Excel workbook. Please save it as .xlsx or CSV before importing it.";

// Binds both the default namespace and the ss prefix to the spreadsheet namespace, so prefixed and
// unprefixed names in the tests resolve to the same one.
std::string workbook(const std::string& worksheets)
{
    return "<?xml version=\"1.0\"?>\n<Workbook xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\" "
           "xmlns:ss=\"urn:schemas-microsoft-com:office:spreadsheet\">"
        + worksheets + "</Workbook>";
}

// Attributes are pasted straight after the element name, so they must begin with a space, e.g. "
// ss:Name=\"Staff\"".
std::string worksheet(const std::string& rows, const std::string& attributes = "")
{
    return "<Worksheet" + attributes + "><Table>" + rows + "</Table></Worksheet>";
}

// The text goes in unescaped, so callers write references such as &amp; themselves to test
// decoding, and any '<' in the text would become markup.
std::string cell(const std::string& text, const std::string& attributes = "")
{
    return "<Cell" + attributes + "><Data ss:Type=\"String\">" + text + "</Data></Cell>";
}

// Builds the large documents of the limit tests, e.g. repeated(worksheet(""), 101) for one
// worksheet over the limit.
std::string repeated(std::string_view piece, std::size_t count)
{
    std::string result;
    for (std::size_t index = 0; index < count; ++index)
        result += piece;
    return result;
}

// Attributes x0="0" x1="1" ... of an element, each with a name of its own.
std::string numberedAttributes(std::size_t count)
{
    // Each name is distinct, so a high count tests the attribute limit and not a
    // duplicate-attribute error; count 2 gives ` x0="0" x1="1"`.
    std::string attributes;
    for (std::size_t index = 0; index < count; ++index)
        attributes += " x" + std::to_string(index) + "=\"" + std::to_string(index) + "\"";
    return attributes;
}

std::string refusalOf(const std::string& document)
{
    // Returns the refusal sentence, or "(no error)" when the read succeeds, as the table cases
    // expect.
    return sheetErrorOf([&] { LegacyXMLDelegate::readWorkbook(document); });
}

// The document as UTF-16 with a byte order mark; the documents here are ASCII.
std::string utf16(const std::string& ascii, bool bigEndian)
{
    // The byte order mark comes first. Each ASCII character then becomes two bytes with a zero
    // high byte, e.g. '<' is 00 3C big-endian and 3C 00 little-endian. Only ASCII input widens
    // correctly this way.
    std::string bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (char character : ascii) {
        if (bigEndian)
            bytes += '\0';
        bytes += character;
        if (!bigEndian)
            bytes += '\0';
    }
    return bytes;
}

}

// Rows and cells are 1-based. A missing index means one past the last placed row or cell, and
// skipped positions become empty rows or empty strings.
TEST(LegacyXMLDelegate, PlacesRowsAndCellsByTheirIndexes)
{
    struct Case {
        const char* name;
        std::string rows;
        Rows expected;
    };
    const Case cases[] = {
        { "a first row at index 3", "<Row ss:Index=\"3\">" + cell("a") + "</Row>", { {}, {}, { "a" } } },
        { "a row without an index follows the last one", "<Row ss:Index=\"7\">" + cell("a") + "</Row><Row>" + cell("b") + "</Row>",
            { {}, {}, {}, {}, {}, {}, { "a" }, { "b" } } },
        { "cells at indexes 2 and 5", "<Row>" + cell("a", " ss:Index=\"2\"") + cell("b", " ss:Index=\"5\"") + "</Row>", { { "", "a", "", "", "b" } } },
        { "a cell without an index follows the last one", "<Row>" + cell("a", " ss:Index=\"3\"") + cell("b") + "</Row>", { { "", "", "a", "b" } } },
        { "a cell at the last column", "<Row>" + cell("z", " ss:Index=\"256\"") + "</Row>", { [] {
             // A cell at index 256 is preceded by 255 empty strings, so the row is exactly 256
             // wide, the column limit.
             ImportedSheet::Row row(255);
             row.push_back("z");
             return row;
         }() } },
        { "row 20,000", "<Row ss:Index=\"20000\">" + cell("a") + "</Row>", [] {
             // Row 20,000 is the last accepted row; the refusal of row 20,001 is in the limits
             // test.
             Rows rows(19'999);
             rows.push_back({ "a" });
             return rows;
         }() },
        { "numbers and dates stay as written", "<Row><Cell><Data ss:Type=\"Number\">12.50</Data></Cell><Cell><Data ss:Type=\"DateTime\">2025-01-06T09:30:00.000</Data></Cell></Row>",
            { { "12.50", "2025-01-06T09:30:00.000" } } },
        { "formatting inside Data gives its text", "<Row><Cell><ss:Data ss:Type=\"String\"><B>Ann</B> <Font>Lee</Font></ss:Data></Cell></Row>", { { "Ann Lee" } } },
        { "a cell without Data is empty", "<Row><Cell ss:StyleID=\"s1\"/>" + cell("b") + "</Row>", { { "", "b" } } },
        { "text outside Data is not cell text", "<Row><Cell>loose<Data>kept</Data></Cell></Row>", { { "kept" } } },
        { "rows without a Table element", "</Table><Row>" + cell("a") + "</Row><Table>", { { "a" } } },
        { "prefixed element names", "<ss:Row><ss:Cell><ss:Data>a</ss:Data></ss:Cell></ss:Row>", { { "a" } } },
        { "an index that is not a number counts as none", "<Row ss:Index=\"2.0\">" + cell("a", " ss:Index=\" 2\"") + "</Row>", { { "a" } } },
        { "the exact attribute name wins over a prefixed one", "<Row x:Index=\"4\" Index=\"2\">" + cell("a") + "</Row>", { {}, { "a" } } },
        { "references decode in cell text", "<Row>" + cell("Gate &amp; Co &#8211; &lt;north&gt;") + "</Row>", { { "Gate & Co – <north>" } } },
        { "rows are not padded to one width", "<Row>" + cell("a") + cell("b") + "</Row><Row>" + cell("c") + "</Row>", { { "a", "b" }, { "c" } } },
    };
    // Every case is a single worksheet. Asserting no error and one sheet first keeps sheets[0]
    // from being read on an empty result.
    for (const Case& testCase : cases) {
        std::vector<ImportedSheet> sheets;
        std::string error = sheetErrorOf([&] { sheets = LegacyXMLDelegate::readWorkbook(workbook(worksheet(testCase.rows))); });
        ASSERT_EQ(error, "(no error)") << testCase.name;
        ASSERT_EQ(sheets.size(), 1u) << testCase.name;
        EXPECT_EQ(sheets[0].rows, testCase.expected) << testCase.name;
        EXPECT_FALSE(sheets[0].date1904.has_value());
    }
}

// A name comes from ss:Name or an unprefixed Name, with references decoded. A worksheet without
// one is named by its 1-based position, as the second one here shows.
TEST(LegacyXMLDelegate, NamesWorksheetsByAttributeOrPosition)
{
    auto sheets = LegacyXMLDelegate::readWorkbook(workbook(worksheet("", " ss:Name=\"Staff\"") + worksheet("<Row>" + cell("x") + "</Row>")
        + worksheet("", " Name=\"Gate &amp; Bar\"")));
    ASSERT_EQ(sheets.size(), 3u);
    EXPECT_EQ(sheets[0].name, "Staff");
    EXPECT_EQ(sheets[0].rows, Rows {});
    EXPECT_EQ(sheets[1].name, "Worksheet 2");
    EXPECT_EQ(sheets[2].name, "Gate & Bar");
}

// Cases come in boundary pairs where possible, the last accepted value then the first refused:
// 100/101 worksheets, rows up to 20,000, columns up to 256, the text budget and the attribute
// count.
TEST(LegacyXMLDelegate, RefusesWhatBreaksItsStructureOrLimits)
{
    struct Case {
        const char* name;
        std::string document;
        std::string message;
    };
    // Leaves column 5 as the last placed cell, so a following index of 1 goes back and an index of
    // 5 repeats; both are refused.
    const std::string twoCells = cell("a", " ss:Index=\"2\"") + cell("b", " ss:Index=\"5\"");
    // Each such row is 256 cells wide, all of them empty, which counts against the same budget as
    // text. 3,906 rows make 999,936 cells, and a row ending at column 64 adds 64 for exactly
    // 1,000,000. 3,907 rows make 1,000,192 and are refused.
    const std::string fullRow = "<Row>" + cell("", " ss:Index=\"256\"") + "</Row>";
    const Case cases[] = {
        { "100 worksheets", workbook(repeated(worksheet(""), 100)), "(no error)" },
        { "101 worksheets", workbook(repeated(worksheet(""), 101)), structureMessage },
        { "a worksheet inside a worksheet", workbook("<Worksheet>" + worksheet("") + "</Worksheet>"), structureMessage },
        { "a worksheet outside a workbook", worksheet("<Row>" + cell("a") + "</Row>"), structureMessage },
        { "a worksheet before the workbook element", "<Root>" + worksheet("") + workbook("") + "</Root>", structureMessage },
        { "a row index equal to the rows read", workbook(worksheet("<Row/><Row ss:Index=\"1\"/>")), rowMessage },
        { "a row index below the rows read", workbook(worksheet("<Row ss:Index=\"3\"/><Row ss:Index=\"2\"/>")), rowMessage },
        { "row index 0", workbook(worksheet("<Row ss:Index=\"0\"/>")), rowMessage },
        { "row index 20,001", workbook(worksheet("<Row ss:Index=\"20001\"/>")), rowMessage },
        { "a 20,001st row", workbook(worksheet("<Row ss:Index=\"20000\"/><Row/>")), rowMessage },
        { "nested rows past row 20,000", workbook(worksheet(repeated("<Row><Row/></Row>", 10'001))), rowMessage },
        { "a cell index that goes back", workbook(worksheet("<Row>" + twoCells + cell("c", " ss:Index=\"1\"") + "</Row>")), columnMessage },
        { "a cell index that repeats", workbook(worksheet("<Row>" + twoCells + cell("c", " ss:Index=\"5\"") + "</Row>")), columnMessage },
        { "cell index 0", workbook(worksheet("<Row>" + cell("c", " ss:Index=\"0\"") + "</Row>")), columnMessage },
        { "cell index 257", workbook(worksheet("<Row>" + cell("c", " ss:Index=\"257\"") + "</Row>")), columnMessage },
        { "a 257th cell", workbook(worksheet("<Row>" + cell("c", " ss:Index=\"256\"") + cell("d") + "</Row>")), columnMessage },
        { "32 MiB of cell text", workbook(worksheet("<Row>" + cell(std::string(33'554'430, 'a')) + cell("bb") + "</Row>")), "(no error)" },
        { "one byte more", workbook(worksheet("<Row>" + cell(std::string(33'554'430, 'a')) + cell("bbb") + "</Row>")), tooMuchTextMessage },
        { "a million cells, empty ones included", workbook(worksheet(repeated(fullRow, 3'906) + "<Row>" + cell("", " ss:Index=\"64\"") + "</Row>")), "(no error)" },
        { "sparse cells past a million", workbook(worksheet(repeated(fullRow, 3'907))), tooMuchTextMessage },
        { "a workbook without worksheets", workbook(""), webPageMessage },
        { "a document without a workbook", "<Root><Row/></Root>", webPageMessage },
        { "not well-formed", workbook(worksheet("<Row>")), "Part of this Excel file could not be read. Please save a new .xlsx or .csv copy." },
        { "a cell with 1,000 attributes", workbook(worksheet("<Row>" + cell("a", numberedAttributes(1'000)) + "</Row>")), "(no error)" },
        { "a cell with 1,001 attributes", workbook(worksheet("<Row>" + cell("a", numberedAttributes(1'001)) + "</Row>")),
            "Part of this Excel file could not be read. Please save a new .xlsx or .csv copy." },
        { "a cell with 50,000 attributes", workbook(worksheet("<Row>" + cell("a", numberedAttributes(50'000)) + "</Row>")),
            "Part of this Excel file could not be read. Please save a new .xlsx or .csv copy." },
    };
    // EXPECT rather than ASSERT, so every case reports even after one fails.
    for (const Case& testCase : cases)
        EXPECT_EQ(refusalOf(testCase.document), testCase.message) << testCase.name;
}

// Passes through SpreadsheetReader on files named .xls. A document type declaration is refused in
// UTF-8 and in both UTF-16 byte orders. A worksheet root gives the structure sentence, another XML
// root the web-page sentence, and markup before an html tag the generic one.
TEST(LegacyXMLDelegate, IsReachedFromXLSFilesThatHoldSuchADocument)
{
    struct Case {
        const char* name;
        std::string bytes;
        std::string message;
    };
    const std::string declarationsMessage = "This workbook contains unsupported XML declarations. Please save a new copy in Excel or Numbers.";
    const std::string withDoctype = "<?xml version=\"1.0\"?><!DOCTYPE Workbook><Workbook>" + worksheet("") + "</Workbook>";
    const Case cases[] = {
        { "a document type declaration", withDoctype, declarationsMessage },
        { "a document type declaration in UTF-16 little-endian", utf16(withDoctype, false), declarationsMessage },
        { "a document type declaration in UTF-16 big-endian", utf16(withDoctype, true), declarationsMessage },
        { "a worksheet as the root", worksheet(""), structureMessage },
        { "another root", "<?xml version=\"1.0\"?><Root/>", webPageMessage },
        { "markup before an html start tag", "<meta charset=utf-8><html><body><table><tr><td>x</td></tr></table></body></html>",
            "Part of this Excel file could not be read. Please save a new .xlsx or .csv copy." },
    };
    // One file name is reused, so each case overwrites the bytes of the one before.
    test::TemporaryDirectory folder;
    for (const Case& testCase : cases) {
        test::writeTestFile(folder / "Roster.xls", testCase.bytes);
        EXPECT_EQ(sheetErrorOf([&] { SpreadsheetReader::read(folder / "Roster.xls"); }), testCase.message) << testCase.name;
    }

    // The accepted path for UTF-16: a big-endian workbook read through the reader keeps its sheet
    // name and cell text.
    test::writeTestFile(folder / "Wide.xls", utf16(workbook(worksheet("<Row>" + cell("Ann") + "</Row>", " ss:Name=\"Crew\"")), true));
    auto sheets = SpreadsheetReader::read(folder / "Wide.xls");
    ASSERT_EQ(sheets.size(), 1u);
    EXPECT_EQ(sheets[0].name, "Crew");
    EXPECT_EQ(sheets[0].rows, (Rows { { "Ann" } }));
}

// A saved file keeps DateTime and Number values as written, e.g. "1899-12-31T08:00:00.000" and
// "0.3333333333333333". A skipped row becomes an empty row, skipped columns become empty strings,
// and rows keep their own widths.
TEST(LegacyXMLDelegate, ReadsASavedWorkbook)
{
    // Laid out the way spreadsheet programs save the format: properties, styles, merged and
    // formula cells, rich text, comments and skipped rows and columns.
    auto sheets = SpreadsheetReader::read(test::fixturesDirectory() / "xml_spreadsheet_2003_roster.xls");
    ASSERT_EQ(sheets.size(), 2u);
    EXPECT_EQ(sheets[0].name, "Gate & Bar");
    EXPECT_EQ(sheets[0].rows, (Rows {
                                  { "Name", "Supplier", "Role", "Planned start", "Planned end" },
                                  { "René Dubois", "Gate & Co", "Steward lead", "1899-12-31T08:00:00.000", "1899-12-31T16:00:00.000" },
                                  { "Zoë O’Neill", "", "Steward", "0.3333333333333333" },
                                  {},
                                  { "Sam Lee", "", "", "", "12.50" },
                              }));
    EXPECT_EQ(sheets[1].name, "Notes");
    EXPECT_EQ(sheets[1].rows, (Rows { { "Bring ID" } }));
}
