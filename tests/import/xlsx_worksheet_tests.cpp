/*
 * Drives WorksheetDelegate through SafeXMLParser on small sheetData fragments and checks either
 * the rows it builds or the SheetError message it raises. readWorksheet wraps each fragment in a
 * worksheet envelope and parses it against a fresh WorkbookOutputBudget or one shared between
 * calls, then returns the taken rows or the error text. checkCases runs a table of such fragments.
 * The tests fix how rows and cells are placed, the 20,000-row and 256-column limits, and how each
 * cell type becomes text. They also cover saved formula results and how padded cells and repeated
 * shared text count against a budget that can span several worksheets.
 */
#include "import/xlsx_worksheet.h"


#include <gmock/gmock.h>

using namespace tavero;
using Rows = std::vector<ImportedSheet::Row>;

namespace {

// Tests compare these texts exactly, so each must match the delegate's SheetError message word for
// word.
const std::string rowLimitMessage = "This worksheet has data beyond row 20,000. Please export only the event roster.";
const std::string rowOrderMessage = "This workbook has rows in an unsupported order. Please save a new copy in Excel or Numbers.";
const std::string columnMessage = "This worksheet has data beyond column IV (256 columns). Please export only the roster columns.";
const std::string textReferenceMessage = "A cell has an invalid text reference. Please save a new workbook copy.";
const std::string tooMuchDataMessage = "This workbook contains too much worksheet data. Please export only the event roster.";

// Only the sheetData body changes between tests. The envelope declares the main spreadsheetml
// namespace as the default.
std::string worksheet(const std::string& sheetData)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
           "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>"
        + sheetData + "</sheetData></worksheet>";
}

// Only one half is meaningful: after a SheetError the rows are left empty.
struct Outcome {
    Rows rows;
    std::string error;
};

// The default shared-string table has two entries, so index 0 reads "zero", 1 reads "one" and 2 is
// past the end. Passing sharedBudget lets several calls draw from one workbook budget; without it
// each call gets its own.
Outcome readWorksheet(const std::string& sheetData, const std::vector<std::string>& sharedStrings = { "zero", "one" },
    WorkbookOutputBudget* sharedBudget = nullptr)
{
    // Built on every call so that the delegate's budget reference always has an object to bind to,
    // even when a shared budget is passed.
    WorkbookOutputBudget ownBudget;
    WorksheetDelegate delegate(sharedStrings, sharedBudget ? *sharedBudget : ownBudget);
    try {
        // Only SheetError is caught here; any other exception leaves the test and fails it.
        SafeXMLParser::parse(worksheet(sheetData), delegate);
    } catch (const SheetError& error) {
        return { {}, error.message() };
    }
    // Rows are taken only after a parse that raised nothing.
    return { delegate.takeRows(), {} };
}

// Produces count cells with no r attribute and values 0, 1, 2 and so on, so the delegate must
// place each cell after the previous one. 256 such cells fill A through IV, and a 257th crosses
// the column limit.
std::string cellsWithoutReferences(int count)
{
    std::string cells;
    for (int cell = 0; cell < count; ++cell)
        cells += "<c><v>" + std::to_string(cell) + "</v></c>";
    return cells;
}

// Puts text at zero-based index column with empty text before it. For example, column 255 gives
// 255 empty strings and then the text, which is where reference IV lands.
ImportedSheet::Row cellInColumn(std::size_t column, const std::string& text)
{
    ImportedSheet::Row row(column, "");
    row.push_back(text);
    return row;
}

// Expected rows for a sheet whose only data is in row emptyRows + 1. Row 20,000 therefore needs
// 19,999 empty rows in front.
Rows rowsEndingWith(std::size_t emptyRows, const ImportedSheet::Row& last)
{
    Rows rows(emptyRows);
    rows.push_back(last);
    return rows;
}

// Expected counterpart of cellsWithoutReferences: the same count of texts "0", "1", "2" and so on.
ImportedSheet::Row numberedCells(int count)
{
    ImportedSheet::Row row;
    for (int cell = 0; cell < count; ++cell)
        row.push_back(std::to_string(cell));
    return row;
}

// A name that labels failures, the sheetData fragment, and either the expected rows or the
// expected error text.
struct Case {
    const char* name;
    std::string sheetData;
    Rows rows;
    std::string error;
};

// Rows are compared only when no error is expected, because a failed read returns none.
void checkCases(const std::vector<Case>& cases)
{
    for (const Case& testCase : cases) {
        Outcome outcome = readWorksheet(testCase.sheetData);
        EXPECT_EQ(outcome.error, testCase.error) << testCase.name;
        if (testCase.error.empty()) {
            EXPECT_EQ(outcome.rows, testCase.rows) << testCase.name;
        }
    }
}

}

// Rows go to their one-based r number, and gaps are padded with empty rows. An empty or
// unparseable number acts like a missing one and follows the rows read so far, so "7a" after row 2
// lands at row 3, and a number too long to parse behaves the same way. Row 0, negative rows and
// rows past 20,000 hit the row limit, and a numberless row after row 20,000 would be row 20,001. A
// repeated or earlier number gives the row-order message.
TEST(WorksheetDelegate, PlacesRowsByTheirNumbers)
{
    checkCases({
        { "gaps become empty rows", "<row r=\"1\"><c><v>a</v></c></row><row r=\"2\"/><row r=\"5\"><c><v>e</v></c></row>",
            { { "a" }, {}, {}, {}, { "e" } }, "" },
        { "row without a number follows the rows read", "<row r=\"3\"><c><v>x</v></c></row><row><c><v>y</v></c></row>",
            { {}, {}, { "x" }, { "y" } }, "" },
        { "row number that is not a number", "<row r=\"2\"/><row r=\"7a\"><c><v>y</v></c></row>", { {}, {}, { "y" } }, "" },
        { "empty row number", "<row r=\"\"><c><v>y</v></c></row>", { { "y" } }, "" },
        { "signed row number", "<row r=\"+2\"><c><v>y</v></c></row>", { {}, { "y" } }, "" },
        { "row 20,000 is read", "<row r=\"20000\"><c><v>last</v></c></row>", rowsEndingWith(19'999, { "last" }), "" },
        { "row 20,001", "<row r=\"20001\"/>", {}, rowLimitMessage },
        { "row 0", "<row r=\"0\"/>", {}, rowLimitMessage },
        { "row -3", "<row r=\"-3\"/>", {}, rowLimitMessage },
        { "huge row number", "<row r=\"99999999999999999999\"><c><v>y</v></c></row>", { { "y" } }, "" },
        { "repeated row number", "<row r=\"2\"/><row r=\"2\"/>", {}, rowOrderMessage },
        { "earlier row number", "<row r=\"4\"/><row r=\"3\"/>", {}, rowOrderMessage },
        { "numberless row after 20,000 rows", "<row r=\"20000\"/><row/>", {}, rowLimitMessage },
        { "cells outside rows are dropped", "<c><v>lost</v></c><row r=\"1\"><c><v>kept</v></c></row><c r=\"B9\"><v>lost</v></c>",
            { { "kept" } }, "" },
    });
}

// The column comes from the reference's letters in base 26 with A as 1, ignoring case and digits.
// IV is 9 × 26 + 22 = 256, which is index 255, and IW is 257 and over the limit. A cell without a
// reference follows the previous one, and the column restarts at A in each row.
TEST(WorksheetDelegate, PlacesCellsByTheirReferences)
{
    // A reference without letters, including an empty one, gives the column message. A run of 28
    // Zs must still report the limit rather than wrap around. A repeated or earlier column
    // overwrites that cell and keeps the row at its length.
    checkCases({
        { "skipped columns become empty cells", "<row><c r=\"B1\"><v>b</v></c><c r=\"D1\"><v>d</v></c></row>", { { "", "b", "", "d" } }, "" },
        { "cell without reference follows the previous", "<row><c r=\"C1\"><v>c</v></c><c><v>d</v></c></row>", { { "", "", "c", "d" } }, "" },
        { "lower-case reference", "<row><c r=\"b3\"><v>b</v></c></row>", { { "", "b" } }, "" },
        { "reference letters only", "<row><c r=\"C\"><v>c</v></c></row>", { { "", "", "c" } }, "" },
        { "IV is the last column", "<row><c r=\"IV1\"><v>iv</v></c></row>", { cellInColumn(255, "iv") }, "" },
        { "IW is beyond", "<row><c r=\"IW1\"><v>x</v></c></row>", {}, columnMessage },
        { "XFD is beyond", "<row><c r=\"XFD1\"><v>x</v></c></row>", {}, columnMessage },
        { "long run of letters does not overflow", "<row><c r=\"ZZZZZZZZZZZZZZZZZZZZZZZZZZZZ1\"><v>x</v></c></row>", {}, columnMessage },
        { "digits only", "<row><c r=\"12\"><v>x</v></c></row>", {}, columnMessage },
        { "empty reference", "<row><c r=\"\"><v>x</v></c></row>", {}, columnMessage },
        { "same column replaces", "<row><c r=\"A1\"><v>old</v></c><c r=\"A1\"><v>new</v></c></row>", { { "new" } }, "" },
        { "going back replaces without shortening", "<row><c r=\"C1\"><v>c</v></c><c r=\"A1\"><v>a</v></c></row>", { { "a", "", "c" } }, "" },
        { "column restarts in each row", "<row><c r=\"C1\"><v>c</v></c></row><row><c><v>a</v></c></row>", { { "", "", "c" }, { "a" } }, "" },
        { "cell without value is empty text", "<row><c r=\"B1\"/></row>", { { "", "" } }, "" },
        { "256 cells without references", "<row>" + cellsWithoutReferences(256) + "</row>", { numberedCells(256) }, "" },
        { "257th cell without reference", "<row>" + cellsWithoutReferences(257) + "</row>", {}, columnMessage },
        { "prefixed elements", "<x:row xmlns:x=\"urn:x\"><x:c r=\"B1\"><x:v>b</x:v></x:c></x:row>", { { "", "b" } }, "" },
    });
    // A dotless i upper-cases to I, as a full Unicode mapping does.
    EXPECT_EQ(readWorksheet("<row><c r=\"\xC4\xB1v1\"><v>x</v></c></row>").rows, Rows({ cellInColumn(255, "x") }));
}

// Type s indexes the shared strings with a decimal index that may carry a sign; negative,
// past-the-end, missing or non-numeric indexes fail. inlineStr joins the t texts of its runs and
// skips rPh runs. Type b reads only "1" as TRUE, so "true" and a missing value give FALSE. Every
// other type keeps the v text as written, with entity and CDATA pieces joined and spaces kept.
TEST(WorksheetDelegate, ReadsEachCellType)
{
    checkCases({
        { "shared string 0", "<row><c t=\"s\"><v>0</v></c><c t=\"s\"><v>1</v></c></row>", { { "zero", "one" } }, "" },
        { "shared string index with a sign", "<row><c t=\"s\"><v>+1</v></c></row>", { { "one" } }, "" },
        { "shared string -1", "<row><c t=\"s\"><v>-1</v></c></row>", {}, textReferenceMessage },
        { "shared string past the table", "<row><c t=\"s\"><v>2</v></c></row>", {}, textReferenceMessage },
        { "shared string without value", "<row><c t=\"s\"/></row>", {}, textReferenceMessage },
        { "shared string not a number", "<row><c t=\"s\"><v>one</v></c></row>", {}, textReferenceMessage },
        { "inline string with rich text", "<row><c t=\"inlineStr\"><is><r><t>Zo</t></r><r><rPr/><t xml:space=\"preserve\">ë A</t></r></is></c></row>", { { "Zoë A" } }, "" },
        { "phonetic run left out of an inline string", "<row><c t=\"inlineStr\"><is><t>東京</t><rPh sb=\"0\" eb=\"2\"><t>トウキョウ</t></rPh></is></c></row>", { { "東京" } }, "" },
        { "boolean true", "<row><c t=\"b\"><v>1</v></c><c t=\"b\"><v>0</v></c><c t=\"b\"><v>true</v></c><c t=\"b\"/></row>", { { "TRUE", "FALSE", "FALSE", "FALSE" } }, "" },
        { "numbers keep their text", "<row><c><v>0.10000000000000001</v></c><c t=\"n\"><v>45478.770833333336</v></c><c><v>1E-3</v></c></row>",
            { { "0.10000000000000001", "45478.770833333336", "1E-3" } }, "" },
        { "string, error, date and unknown types", "<row><c t=\"str\"><f>A1</f><v>x</v></c><c t=\"e\"><v>#N/A</v></c><c t=\"d\"><v>2024-07-05</v></c><c t=\"zz\"><v>q</v></c></row>",
            { { "x", "#N/A", "2024-07-05", "q" } }, "" },
        { "value text in pieces", "<row><c><v>1&amp;2<![CDATA[3]]></v></c></row>", { { "1&23" } }, "" },
        { "value kept as written, spaces included", "<row><c><v> 7 </v></c></row>", { { " 7 " } }, "" },
        { "text outside v and t is ignored", "<row><c>stray<v>5</v>more</c></row>", { { "5" } }, "" },
    });
    // With an empty shared-string table, even index 0 is out of range.
    EXPECT_EQ(readWorksheet("<row><c t=\"s\"><v>0</v></c></row>", {}).error, textReferenceMessage) << "no shared strings at all";
}

// A cell with an f element but no v fails, and the message names the row's r number. An empty v
// counts as a saved result. Inline strings take their text from is, so a formula on one needs no
// v.
TEST(WorksheetDelegate, RequiresSavedFormulaResults)
{
    checkCases({
        { "formula with a value", "<row r=\"3\"><c><f>1+1</f><v>2</v></c></row>", { {}, {}, { "2" } }, "" },
        { "formula with an empty value", "<row><c><f>A9</f><v></v></c></row>", { { "" } }, "" },
        { "formula without a value", "<row r=\"3\"><c><f>1+1</f></c></row>",
            {}, "A formula near row 3 has no saved result. Open and save the workbook in Excel or Numbers, then import it again." },
        { "shared formula without a value", "<row r=\"12\"><c r=\"B12\" t=\"str\"><f t=\"shared\" si=\"0\"/></c></row>",
            {}, "A formula near row 12 has no saved result. Open and save the workbook in Excel or Numbers, then import it again." },
        { "inline string with a formula and no value", "<row><c t=\"inlineStr\"><f>A1</f><is><t>x</t></is></c></row>", { { "x" } }, "" },
    });
}

TEST(WorksheetDelegate, CountsPaddedCellsAgainstTheWorkbookBudget)
{
    WorkbookOutputBudget budget;
    ASSERT_TRUE(budget.spend(5'120'000 - 10, 0));
    // Ten more cells fit, padding included; one more does not.
    EXPECT_EQ(readWorksheet("<row><c r=\"J1\"><v>x</v></c></row>", {}, &budget).error, "");
    // fits(1, 0) failing shows that the read spent all ten cells, padding included.
    EXPECT_FALSE(budget.fits(1, 0));

    WorkbookOutputBudget nearlyFull;
    ASSERT_TRUE(nearlyFull.spend(5'120'000 - 10, 0));
    // K1 needs eleven cells against ten left, so the read fails.
    EXPECT_EQ(readWorksheet("<row><c r=\"K1\"><v>x</v></c></row>", {}, &nearlyFull).error, tooMuchDataMessage);

    // Empty rows padded in front of a row produce no cells.
    WorkbookOutputBudget rowsOnly;
    // One cell is left. Row 20,000 with a single cell still fits, which shows that the 19,999
    // empty rows in front cost nothing.
    ASSERT_TRUE(rowsOnly.spend(5'120'000 - 1, 0));
    EXPECT_EQ(readWorksheet("<row r=\"20000\"><c><v>x</v></c></row>", {}, &rowsOnly).error, "");
}

// Each reference to a shared string spends its full length on the budget's second count, even when
// the same entry repeats.
TEST(WorksheetDelegate, CountsRepeatedSharedTextAgainstTheWorkbookBudget)
{
    const std::vector<std::string> sharedStrings = { std::string(1'000'000, 'x') };
    WorkbookOutputBudget budget;
    // This leaves 3,000,000 of text room. Three cells of the 1,000,000-character string use all of
    // it, so the next read with this budget fails on its first cell.
    ASSERT_TRUE(budget.spend(0, 100'663'296 - 3'000'000));
    std::string threeCells = "<row><c t=\"s\"><v>0</v></c><c t=\"s\"><v>0</v></c><c t=\"s\"><v>0</v></c></row>";
    EXPECT_EQ(readWorksheet(threeCells, sharedStrings, &budget).error, "");
    EXPECT_EQ(readWorksheet("<row><c t=\"s\"><v>0</v></c></row>", sharedStrings, &budget).error, tooMuchDataMessage);

    // Within one row, before the row is finished.
    WorkbookOutputBudget fresh;
    // There is room for one and a half strings, so the second cell overflows. The fragment never
    // closes its row, so the error must come while the row is still open.
    ASSERT_TRUE(fresh.spend(0, 100'663'296 - 1'500'000));
    EXPECT_EQ(readWorksheet("<row><c t=\"s\"><v>0</v></c><c t=\"s\"><v>0</v></c>", sharedStrings, &fresh).error, tooMuchDataMessage);
}
