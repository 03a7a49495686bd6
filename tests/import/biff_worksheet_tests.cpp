/*
 * Tests how BIFFWorkbook turns legacy .xls worksheet substreams into rows of cell text, and when
 * it refuses them instead. Helpers build streams with the BIFF test writer, read them, and return
 * either the single sheet's rows or the refusal message. Two parameterised suites cover the text
 * each cell record yields and the message for each malformed or over-limit input. Other tests
 * check the row, column, cell and text limits, including how padded cells and repeated sheet
 * entries count toward them. Staggered-start workbooks point several sheet entries into one run of
 * records that ends in a single EOF; they check each entry's rows and, by thread CPU time, that
 * reading many entries stays near linear.
 */
#include "import/biff_test_writer.h"
#include "import/biff_workbook.h"
#include "import/legacy_excel_error.h"
#include "import/legacy_excel_test_support.h"
#include "support/thread_cpu_time.h"

#include <gmock/gmock.h>

namespace tavero {
namespace {

using namespace test::biff;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Refusal sentences that several cases share; the tests compare them with the refusal text word
// for word.
const std::string unreadable = "This .xls workbook could not be read. It may be damaged or use an older unsupported format. Please save a fresh .xlsx or CSV copy in Excel or Numbers.";
const std::string beyondLimits = "This worksheet has data beyond row 20,000 or column IV (256 columns). Please export just the roster.";
const std::string tooLarge = "This workbook is too large. Please export just the event roster.";
const std::string noSavedText = "A formula has no saved text result. Please save the workbook in Excel or Numbers before importing it.";
const std::string noSavedResult = "A formula has no saved result. Open and save the workbook in Excel or Numbers before importing it.";

// Wraps the records in a workbook with one sheet named Sheet1. The sheet is BIFF8 unless a version
// is given, and any global records go before it.
std::string sheetStream(const std::vector<std::string>& records, std::uint16_t version = biff8, const std::vector<std::string>& globals = {})
{
    return workbookStream(version, globals, { { "Sheet1", records } });
}

// Reads the stream and expects exactly one sheet. If no sheet comes back, the failure is recorded
// and an empty row list is returned, so the caller's own expectations still run instead of
// indexing an empty vector.
std::vector<ImportedSheet::Row> rowsOf(const std::string& stream)
{
    auto sheets = BIFFWorkbook(stream).read();
    EXPECT_EQ(sheets.size(), 1u);
    return sheets.empty() ? std::vector<ImportedSheet::Row> {} : sheets[0].rows;
}

// Returns the refusal text that test::legacyExcelRefusal reports when the read of this stream is
// expected to fail.
std::string refusal(const std::string& stream)
{
    return test::legacyExcelRefusal([&] { BIFFWorkbook(stream).read(); });
}

// The text of the single cell A1.
std::string cellText(const std::string& cellRecord)
{
    // The placeholder text "(not one cell)" cannot equal any expected cell text, so a wrong row
    // shape shows up as a readable mismatch in the failure.
    auto rows = rowsOf(sheetStream({ cellRecord }));
    if (rows.size() != 1 || rows[0].size() != 1)
        return "(not one cell)";
    return rows[0][0];
}

TEST(BIFFWorksheetTest, EmptyWorksheetHasNoRows)
{
    EXPECT_THAT(rowsOf(sheetStream({})), IsEmpty());
}

TEST(BIFFWorksheetTest, SkippedRowsAreEmptyAndSkippedCellsAreEmptyText)
{
    // Row 1 has no records, so it comes back as an empty row rather than a row of empty strings.
    // Row 2 is padded with empty text only up to its first real cell, column C.
    auto rows = rowsOf(sheetStream({ label8(0, 0, "A1"), label8(2, 2, "C3") }));
    EXPECT_THAT(rows, ElementsAre(ElementsAre("A1"), IsEmpty(), ElementsAre("", "", "C3")));
}

TEST(BIFFWorksheetTest, RowsAreNotPaddedToACommonWidth)
{
    // Row 0 is four wide because of its cell at column 3, while row 1 stays two wide. Padding is
    // per row, not to the widest row.
    auto rows = rowsOf(sheetStream({ number(0, 3, 1), number(1, 0, 2), rk(1, 1, rkInteger(3)) }));
    EXPECT_THAT(rows, ElementsAre(ElementsAre("", "", "", "1.0"), ElementsAre("2.0", "3.0")));
}

TEST(BIFFWorksheetTest, LaterRecordReplacesTheCell)
{
    // The number record comes after the label at A1, so the expected text is "2.0" and the label
    // is gone.
    EXPECT_THAT(rowsOf(sheetStream({ label8(0, 0, "first"), number(0, 0, 2) })), ElementsAre(ElementsAre("2.0")));
}

// One case of the cell-text suite: name becomes the test's suffix, record is the single cell
// record at A1, and text is the expected cell text.
struct CellCase {
    const char* name;
    std::string record;
    std::string text;
};

class BIFFCellTextTest : public ::testing::TestWithParam<CellCase> { };

TEST_P(BIFFCellTextTest, GivesTheCellItsText)
{
    EXPECT_EQ(cellText(GetParam().record), GetParam().text);
}

// Builds an RK value that holds a double's top 32 bits. For 1.5 the bits are 0x3FF8000000000000,
// giving 0x3FF80000.
std::uint32_t rkDouble(double value, bool hundredths = false)
{
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    // Dropping the low 32 bits keeps only values whose low half is zero exact. Bit 0 asks for the
    // value to be divided by 100, so rkDouble(1.0, true) is 0x3FF00001 and reads as "0.01".
    return static_cast<std::uint32_t>(bits >> 32) | (hundredths ? 0x01 : 0x00);
}

INSTANTIATE_TEST_SUITE_P(BIFFWorksheetTest, BIFFCellTextTest,
    ::testing::Values(
        CellCase { "NumberZero", number(0, 0, 0.0), "0" },
        CellCase { "NumberNegativeZero", number(0, 0, -0.0), "0" },
        CellCase { "NumberTwo", number(0, 0, 2), "2.0" },
        CellCase { "NumberHalf", number(0, 0, 0.5), "0.5" },
        CellCase { "NumberNegative", number(0, 0, -3.25), "-3.25" },
        CellCase { "NumberShortestRoundTrip", number(0, 0, 0.1 + 0.2), "0.30000000000000004" },
        CellCase { "NumberDateSerial", number(0, 0, 45292.5), "45292.5" },
        CellCase { "NumberTenThousandth", number(0, 0, 0.0001), "0.0001" },
        CellCase { "NumberHundredThousandth", number(0, 0, 0.00001), "1e-05" },
        CellCase { "NumberSmallWithDigits", number(0, 0, 0.000012345), "1.2345e-05" },
        CellCase { "NumberNegativeSmall", number(0, 0, -0.00005), "-5e-05" },
        CellCase { "NumberLargeIntegral", number(0, 0, 1e15), "1000000000000000.0" },
        CellCase { "NumberLargestPlain", number(0, 0, 9999999999999998.0), "9999999999999998.0" },
        CellCase { "NumberExponentFromE16", number(0, 0, 1e16), "1e+16" },
        CellCase { "NumberHugeExponent", number(0, 0, 1.5e300), "1.5e+300" },
        CellCase { "NumberPhone", number(0, 0, 447700900123.0), "447700900123.0" },
        CellCase { "RKZero", rk(0, 0, 0), "0.0" },
        CellCase { "RKIntegerFive", rk(0, 0, rkInteger(5)), "5.0" },
        CellCase { "RKIntegerNegative", rk(0, 0, rkInteger(-7)), "-7.0" },
        CellCase { "RKIntegerHundredths", rk(0, 0, rkInteger(1234, true)), "12.34" },
        CellCase { "RKDouble", rk(0, 0, rkDouble(1.5)), "1.5" },
        CellCase { "RKDoubleHundredths", rk(0, 0, rkDouble(1.0, true)), "0.01" },
        CellCase { "RKNegativeHundredths", rk(0, 0, rkInteger(-5, true)), "-0.05" },
        CellCase { "BooleanTrue", boolErr(0, 0, 1, false), "TRUE" },
        CellCase { "BooleanFalse", boolErr(0, 0, 0, false), "FALSE" },
        CellCase { "ErrorNull", boolErr(0, 0, 0x00, true), "#NULL!" },
        CellCase { "ErrorDivision", boolErr(0, 0, 0x07, true), "#DIV/0!" },
        CellCase { "ErrorValue", boolErr(0, 0, 0x0F, true), "#VALUE!" },
        CellCase { "ErrorReference", boolErr(0, 0, 0x17, true), "#REF!" },
        CellCase { "ErrorName", boolErr(0, 0, 0x1D, true), "#NAME?" },
        CellCase { "ErrorNumber", boolErr(0, 0, 0x24, true), "#NUM!" },
        CellCase { "ErrorNotAvailable", boolErr(0, 0, 0x2A, true), "#N/A" },
        CellCase { "ErrorOther", boolErr(0, 0, 0x2B, true), "#ERROR!" },
        CellCase { "FormulaNumber", formulaNumber(0, 0, 42), "42.0" },
        CellCase { "FormulaZero", formulaNumber(0, 0, 0), "0" },
        CellCase { "FormulaTrue", formulaResult(0, 0, 1, 1), "TRUE" },
        CellCase { "FormulaFalse", formulaResult(0, 0, 1, 0), "FALSE" },
        CellCase { "FormulaDivisionError", formulaResult(0, 0, 2, 0x07), "#DIV/0!" },
        CellCase { "FormulaOtherError", formulaResult(0, 0, 2, 0x63), "#ERROR!" },
        CellCase { "FormulaEmpty", formulaResult(0, 0, 3), "" },
        CellCase { "Label", label8(0, 0, "Zoë Smith"), "Zoë Smith" },
        CellCase { "LabelWide", label8(0, 0, "Дмитрий"), "Дмитрий" },
        CellCase { "RichStringIgnoresRuns", record(0x00D6, cellHeader(0, 0) + u16(3) + u8(0x08) + u16(1) + "Amy" + u32(0)), "Amy" }),
    [](const auto& info) { return std::string(info.param.name); });

// A1 is left empty: it is padding, and nothing was written to it.
TEST(BIFFWorksheetTest, StringFormulaTakesTheStringAfterSharedFormula)
{
    // formulaResult with result type 0 leaves B1 waiting for its text. The shared formula record
    // in between does not end that wait, and the next string record fills B1. The label after it
    // lands normally in row 1.
    auto rows = rowsOf(sheetStream({ formulaResult(0, 1, 0), sharedFormula(), formulaString8("Night shift"), label8(1, 0, "next") }));
    EXPECT_THAT(rows, ElementsAre(ElementsAre("", "Night shift"), ElementsAre("next")));
}

TEST(BIFFWorksheetTest, StringFormulaResultContinuesAcrossRecords)
{
    // The string record declares 5 characters but carries only "ab" as one-byte text. The
    // remaining 3 must come from the continuation.
    std::string start = record(0x0207, u16(5) + u8(0) + "ab");
    // The continuation opens with its own flag byte, here 1, so its 3 characters are read as
    // UTF-16. The encoding can change at a record boundary, and the text comes out as "abвгд".
    auto rows = rowsOf(sheetStream({ formulaResult(0, 0, 0), start, continueRecord(u8(1) + characters(utf16("вгд"), true)) }));
    EXPECT_THAT(rows, ElementsAre(ElementsAre("abвгд")));
}

// A string record is only taken as a cell's text while a formula awaits one. Here none does, so
// "stray" is dropped and only the label's A1 appears.
TEST(BIFFWorksheetTest, StringWithoutPendingFormulaIsIgnored)
{
    EXPECT_THAT(rowsOf(sheetStream({ formulaString8("stray"), label8(0, 0, "a") })), ElementsAre(ElementsAre("a")));
}

TEST(BIFFWorksheetTest, ReadsBIFF5Cells)
{
    // BIFF5 string and label records carry bare code-page bytes with no flag byte. The code page
    // record in the globals tells the reader to decode them as code page 1251.
    std::string formulaText = record(0x0207, u16(4) + "\xCC\xE8\xF0\xE0");
    // Row 0 gets the label in A1, the formula's string in B1 and the number in C1. All three
    // decode from the one code page.
    auto rows = rowsOf(sheetStream({ label5(0, 0, "\xC8\xE2\xE0\xED"), formulaResult(0, 1, 0), formulaText, number(0, 2, 8) }, biff5, { codePage(1251) }));
    EXPECT_THAT(rows, ElementsAre(ElementsAre("Иван", "Мира", "8.0")));
}

TEST(BIFFWorksheetTest, MultipleRKFillsConsecutiveColumns)
{
    // The three values start at column 2 and fill columns 2 to 4. rkInteger(250, true) is 250 /
    // 100, which gives "2.5".
    auto rows = rowsOf(sheetStream({ mulrk(0, 2, { rkInteger(1), rkDouble(2.5), rkInteger(250, true) }) }));
    EXPECT_THAT(rows, ElementsAre(ElementsAre("", "", "1.0", "2.5", "2.5")));
}

TEST(BIFFWorksheetTest, LimitsAcceptTheLastRowAndColumn)
{
    // Row 19,999 and column 255 are the last ones allowed; the refusal cases show that row 20,000
    // and column 256 are refused. Accepting this one cell yields 20,000 rows, the last one 256
    // wide.
    auto rows = rowsOf(sheetStream({ number(19'999, 255, 1) }));
    ASSERT_EQ(rows.size(), 20'000u);
    EXPECT_EQ(rows.back().size(), 256u);
    EXPECT_EQ(rows.back().back(), "1.0");
}

using test::RefusalCase;

// Each refusal case holds its name, the workbook bytes and the exact sentence the read must refuse
// with.
class BIFFWorksheetRefusalTest : public ::testing::TestWithParam<RefusalCase> { };

TEST_P(BIFFWorksheetRefusalTest, RefusesWithItsSentence)
{
    EXPECT_EQ(refusal(GetParam().bytes), GetParam().message);
}

// A worksheet listed in the globals whose substream is given byte for byte.
std::string rawSheet(const std::string& substream)
{
    // The globals' sheet entry must hold the byte offset of the substream that follows the
    // globals' EOF.
    std::string head = bof(biff8, 0x0005);
    std::string listing = boundSheet(biff8, 0, { "S", {} });
    // The entry is first built with offset 0 just to measure it. Its size does not depend on the
    // offset, so head, entry and EOF sizes together give where the substream starts.
    std::uint32_t offset = static_cast<std::uint32_t>(head.size() + listing.size() + eof().size());
    return head + boundSheet(biff8, offset, { "S", {} }) + eof() + substream;
}

// The MultipleRK cases build records by hand: past the last column, a trailing column field that
// disagrees with the single value at column 0, one stray byte before that field, and no values at
// all. The label cases claim 9 characters but carry 3. The last three leave a string-result
// formula waiting: a following cell or formula refuses it with noSavedText, and reaching EOF
// refuses it with noSavedResult.
INSTANTIATE_TEST_SUITE_P(BIFFWorksheetTest, BIFFWorksheetRefusalTest,
    ::testing::Values(
        RefusalCase { "EncryptedWorksheet", sheetStream({ filePass() }), "This .xls file is password protected. Please save an unencrypted copy." },
        RefusalCase { "NotAWorksheetBOF", rawSheet(bof(biff8, 0x0020) + eof()), unreadable },
        RefusalCase { "ShortWorksheetBOF", rawSheet(record(0x0809, u16(biff8)) + eof()), unreadable },
        RefusalCase { "NoWorksheetEOF", rawSheet(bof(biff8, 0x0010) + number(0, 0, 1)), unreadable },
        RefusalCase { "RecordCutShort", rawSheet(bof(biff8, 0x0010) + number(0, 0, 1).substr(0, 10)), unreadable },
        RefusalCase { "RowBeyondLimit", sheetStream({ number(20'000, 0, 1) }), beyondLimits },
        RefusalCase { "ColumnBeyondLimit", sheetStream({ number(0, 256, 1) }), beyondLimits },
        RefusalCase { "MultipleRKPastLastColumn", sheetStream({ mulrk(0, 250, std::vector<std::uint32_t>(7, rkInteger(1))) }), beyondLimits },
        RefusalCase { "MultipleRKWrongLastColumn", sheetStream({ record(0x00BD, u16(0) + u16(0) + u16(0) + u32(rkInteger(1)) + u16(1)) }), unreadable },
        RefusalCase { "MultipleRKBadLength", sheetStream({ record(0x00BD, u16(0) + u16(0) + u16(0) + u32(rkInteger(1)) + u8(0) + u16(0)) }), unreadable },
        RefusalCase { "MultipleRKTooShort", sheetStream({ record(0x00BD, u16(0) + u16(0) + u16(0)) }), unreadable },
        RefusalCase { "CellRecordTooShort", sheetStream({ record(0x0203, u16(0) + u8(0)) }), unreadable },
        RefusalCase { "NumberTooShort", sheetStream({ record(0x0203, cellHeader(0, 0) + u32(0)) }), unreadable },
        RefusalCase { "NumberNotFinite", sheetStream({ number(0, 0, std::numeric_limits<double>::infinity()) }), unreadable },
        RefusalCase { "NumberNaN", sheetStream({ number(0, 0, std::numeric_limits<double>::quiet_NaN()) }), unreadable },
        RefusalCase { "RKNotFinite", sheetStream({ rk(0, 0, 0x7FF00000) }), unreadable },
        RefusalCase { "BooleanTooShort", sheetStream({ record(0x0205, cellHeader(0, 0) + u8(1)) }), unreadable },
        RefusalCase { "FormulaTooShort", sheetStream({ record(0x0006, cellHeader(0, 0) + f64(1)) }), unreadable },
        RefusalCase { "FormulaUnknownResultType", sheetStream({ formulaResult(0, 0, 4) }), unreadable },
        RefusalCase { "SharedStringWithoutTable", sheetStream({ labelSST(0, 0, 0) }), unreadable },
        RefusalCase { "LabelRunsOut", sheetStream({ record(0x0204, cellHeader(0, 0) + u16(9) + u8(0) + "abc") }), unreadable },
        RefusalCase { "BIFF5LabelRunsOut", sheetStream({ record(0x0204, cellHeader(0, 0) + u16(9) + "abc") }, biff5), unreadable },
        RefusalCase { "BIFF5LabelUndecodable", sheetStream({ label5(0, 0, "\xD2") }, biff5, { codePage(1253) }),
            "This older Excel file uses an unsupported text encoding. Save a UTF-8 CSV or .xlsx copy and try again." },
        RefusalCase { "StringFormulaThenCell", sheetStream({ formulaResult(0, 0, 0), label8(0, 1, "x") }), noSavedText },
        RefusalCase { "StringFormulaThenFormula", sheetStream({ formulaResult(0, 0, 0), formulaNumber(0, 1, 1) }), noSavedText },
        RefusalCase { "StringFormulaAtEOF", sheetStream({ formulaResult(0, 0, 0), sharedFormula() }), noSavedResult }),
    [](const auto& info) { return std::string(info.param.name); });

// One cell at the last column of each row makes the row 256 cells wide; those are what the
// workbook holds in memory, so they are what the cell limit counts.
std::vector<std::string> lastColumnRows(int rowCount)
{
    // Each record sits at column 255, so every row is padded to 256 cells and adds 256 to the cell
    // count.
    std::vector<std::string> records;
    for (int row = 0; row < rowCount; ++row)
        records.push_back(number(static_cast<std::uint16_t>(row), 255, 1));
    return records;
}

TEST(BIFFWorksheetTest, CellLimitCountsPaddingOverAllSheets)
{
    // 3,906 rows of 256 cells and one row of 64 make exactly 1,000,000 cells.
    std::vector<Sheet> sheets { { "Wide", lastColumnRows(3906) }, { "Second", { number(0, 63, 1) } } };
    // 3,906 × 256 = 999,936 cells in the first sheet, plus 64 for the second sheet's row padded to
    // column 63, makes 1,000,000. The limit accepts exactly that many.
    auto sheetsRead = BIFFWorkbook(workbookStream8({}, sheets)).read();
    ASSERT_EQ(sheetsRead.size(), 2u);
    EXPECT_EQ(sheetsRead[0].rows.size(), 3906u);

    // The 1,000,001st cell, in the second sheet, is refused.
    sheets[1].records.push_back(number(1, 0, 1));
    // The extra cell is in the second sheet, so the count must run across sheets rather than reset
    // for each one.
    EXPECT_EQ(refusal(workbookStream8({}, sheets)), tooLarge);
}

TEST(BIFFWorksheetTest, FillingPaddedCellsDoesNotCountThemTwice)
{
    // A row written from its last cell backwards still holds 1,000,000 cells in all.
    std::vector<std::string> records = lastColumnRows(3906);
    // Column 62 comes first and pads the row to 63 cells. Columns 61 down to 0 then only fill
    // padding that is already counted, so the row stays at 63.
    for (int column = 62; column >= 0; --column)
        records.push_back(number(3906, static_cast<std::uint16_t>(column), 1));
    // Column 63 widens the row to 64, bringing the total to 999,936 + 64 = 1,000,000, which is
    // accepted.
    records.push_back(number(3906, 63, 1));
    EXPECT_EQ(rowsOf(sheetStream(records)).size(), 3907u);
    // This record only replaces the cell at column 63, yet the test expects a refusal. Once at the
    // limit, this further record is counted as one more cell.
    records.push_back(number(3906, 63, 2));
    EXPECT_EQ(refusal(sheetStream(records)), tooLarge);
}

TEST(BIFFWorksheetTest, TextLimitCountsStoredBytesOverTheWorkbook)
{
    // 1,024 cells of one 65,536-byte shared string make exactly 64 MiB; one byte more is refused.
    std::string bigUTF8;
    // Each "é" is two UTF-8 bytes, so 32,768 of them make the 65,536 bytes that the shared string
    // should decode to.
    for (int index = 0; index < 32768; ++index)
        bigUTF8 += "é";
    // The shared string table declares 2 strings. The first is 32,768 one-byte characters, of
    // which this record carries the first 8,000.
    std::vector<std::string> sstRecords { record(0x00FC, sstData(2, u16(32768) + u8(0) + std::string(8000, '\xE9'))) };
    // Continuations carry 8,000, 8,000, 8,000 and then 768 characters: 32,768 - 32,000 = 768. Each
    // starts with a 0 flag byte so it stays in one-byte form.
    for (std::size_t done = 8000; done < 32768; done += 8000)
        sstRecords.push_back(continueRecord(u8(0) + std::string(std::min<std::size_t>(8000, 32768 - done), '\xE9')));
    // The second shared string, "y", is one stored byte. It is used only by the refused case.
    sstRecords.push_back(continueRecord(unicodeString("y")));
    std::vector<std::string> cells;
    for (int row = 0; row < 1024; ++row)
        cells.push_back(labelSST(static_cast<std::uint16_t>(row), 0, 0));
    std::string stream = workbookStream8(sstRecords, { { "Text", cells } });
    auto sheets = BIFFWorkbook(stream).read();
    ASSERT_EQ(sheets.size(), 1u);
    EXPECT_EQ(sheets[0].rows.at(1023).at(0), bigUTF8);

    // A 1,025th cell uses string 1, adding one byte beyond 1,024 × 65,536 = 67,108,864. The test
    // expects that to be refused as too large.
    cells.push_back(labelSST(1024, 0, 1));
    EXPECT_EQ(refusal(workbookStream8(sstRecords, { { "Text", cells } })), tooLarge);
}

// A workbook of pieces, each a BOF and its records, with one EOF after the last, whose sheet
// entries name the starts of the pieces listed in named, in that order: the walk from a piece's
// start passes every later piece's BOF and records too.
std::string staggeredStartsWorkbook(const std::vector<std::string>& pieces, const std::vector<std::size_t>& named)
{
    // Every entry shares one name, so each entry is the same size. That lets the header's length
    // be worked out before the offsets are known.
    const Sheet roster { "Roster", {} };
    std::string head = bof(biff8, 0x0005);
    // The first piece starts after the globals' BOF, one entry per named piece, and the globals'
    // EOF.
    auto offset = static_cast<std::uint32_t>(head.size() + named.size() * boundSheet(biff8, 0, roster).size() + eof().size());
    std::vector<std::uint32_t> starts;
    std::string body;
    for (const std::string& piece : pieces) {
        // Each piece's start is recorded before its own BOF is appended, so an entry points at the
        // BOF itself.
        starts.push_back(offset + static_cast<std::uint32_t>(body.size()));
        body += bof(biff8, 0x0010) + piece;
    }
    for (std::size_t piece : named)
        head += boundSheet(biff8, starts.at(piece), roster);
    // Only one EOF closes the whole body. A walk that starts at any piece therefore runs through
    // every later piece's BOF and records until that final EOF.
    return head + eof() + body + eof();
}

std::vector<std::size_t> firstPieces(std::size_t count)
{
    // Returns the indices 0 to count - 1, so each piece is named by exactly one entry, in order.
    std::vector<std::size_t> pieces(count);
    for (std::size_t piece = 0; piece < count; ++piece)
        pieces[piece] = piece;
    return pieces;
}

// A workbook whose sheet entries all name one worksheet substream.
std::string sharedSubstreamWorkbook(int entries, const std::string& substreamRecords)
{
    // Every entry names piece 0. The reader walks the same substream once for each entry.
    return staggeredStartsWorkbook({ substreamRecords }, std::vector<std::size_t>(static_cast<std::size_t>(entries), 0));
}

// Entries whose walks all end in records: one substream named by each, or entries - 1 empty
// pieces in front of records, each named by one entry.
using EntriesLayout = std::string (*)(int entries, const std::string& records);

// The entries - 1 empty pieces hold nothing but their BOF, so every entry's walk ends in the same
// records after the last piece's BOF.
std::string startsInFrontOfOneSubstream(int entries, const std::string& records)
{
    std::vector<std::string> pieces(static_cast<std::size_t>(entries - 1));
    pieces.push_back(records);
    return staggeredStartsWorkbook(pieces, firstPieces(pieces.size()));
}

TEST(BIFFWorksheetTest, EverySheetEntryCountsTowardTheLimits)
{
    struct Layout {
        const char* name;
        EntriesLayout workbook;
    };
    const Layout layouts[] = {
        { "entries naming one substream", sharedSubstreamWorkbook },
        { "entries naming starts in front of one substream", startsInFrontOfOneSubstream },
    };

    // 100 entries of 10,000 cells make exactly 1,000,000 cells; one cell more in the substream
    // adds one per entry.
    std::string tenThousandCells;
    // 40 rows, each padded to column 249, are 250 cells apiece: 40 × 250 = 10,000 cells for each
    // entry.
    for (int row = 0; row < 40; ++row)
        tenThousandCells += number(static_cast<std::uint16_t>(row), 249, 1);

    // 64 entries of 1,048,576 text bytes make exactly 67,108,864; one byte more in the substream
    // adds 64. One of the texts is a formula's result.
    std::string oneMebibyte = formulaResult(0, 0, 0) + formulaString8(std::string(8000, 'x'));
    // The formula's string of 8,000 bytes plus 130 labels of 8,000 give 131 × 8,000 = 1,048,000
    // text bytes.
    for (int row = 1; row < 131; ++row)
        oneMebibyte += label8(static_cast<std::uint16_t>(row), 0, std::string(8000, 'x'));
    // The last 576 bytes bring each entry to exactly 1,048,576.
    oneMebibyte += label8(131, 0, std::string(576, 'x'));

    // Each layout builds workbooks where every entry's walk ends in the same records. The cell and
    // text limits must then count those records once for each entry, not once for the workbook.
    for (const Layout& layout : layouts) {
        auto sheets = BIFFWorkbook(layout.workbook(100, tenThousandCells)).read();
        ASSERT_EQ(sheets.size(), 100u) << layout.name;
        EXPECT_EQ(sheets[99].rows.size(), 40u) << layout.name;
        EXPECT_EQ(sheets[99].rows[39].at(249), "1.0") << layout.name;
        // The extra cell in row 40 adds 1 cell per entry. That is 100 more than 1,000,000, and the
        // read is refused.
        EXPECT_EQ(refusal(layout.workbook(100, tenThousandCells + number(40, 0, 1))), tooLarge) << layout.name;

        sheets = BIFFWorkbook(layout.workbook(64, oneMebibyte)).read();
        ASSERT_EQ(sheets.size(), 64u) << layout.name;
        EXPECT_EQ(sheets[63].rows[0].at(0), std::string(8000, 'x')) << layout.name;
        // The extra one-byte label adds 64 bytes over the 67,108,864 limit, and the read is
        // refused.
        EXPECT_EQ(refusal(layout.workbook(64, oneMebibyte + label8(132, 0, "y"))), tooLarge) << layout.name;
    }
}

TEST(BIFFWorksheetTest, ReadsManySheetEntriesOverOneLongRunInLinearTime)
{
    struct Case {
        const char* name;
        std::vector<std::string> pieces;
        // The pieces the hundred entries name, in order.
        std::vector<std::size_t> named;
        std::vector<ImportedSheet::Row> firstRows;
        std::vector<ImportedSheet::Row> lastRows;
    };
    // Continuation records with no data add nothing to a pending string. They only make a long run
    // that a walk must step through.
    std::string emptyContinuations;
    for (int index = 0; index < 100'000; ++index)
        emptyContinuations += continueRecord("");
    // Records of this type are not turned into cells. The cases use them as a run that each walk
    // passes over.
    std::string skippedRecords;
    for (int index = 0; index < 100'000; ++index)
        skippedRecords += record(0x0201, "");
    const std::vector<std::size_t> oneSubstream(100, 0);
    const std::vector<std::size_t> everyStart = firstPieces(100);
    // Puts 99 empty pieces in front of the given records, so each of the hundred starts leads to
    // the same run.
    auto behindEmptyStarts = [](const std::string& records) {
        std::vector<std::string> pieces(99);
        pieces.push_back(records);
        return pieces;
    };
    // Each start holds a cell of its own: a walk keeps the cells from its start on.
    std::vector<std::string> cellsBetweenRuns;
    std::vector<ImportedSheet::Row> everyCell;
    std::string thousandSkipped;
    for (int index = 0; index < 1'000; ++index)
        thousandSkipped += record(0x0201, "");
    // Piece p holds the number p + 1 at row p. A walk from start 0 sees all 100 cells, one per
    // row.
    for (std::uint16_t piece = 0; piece < 100; ++piece) {
        cellsBetweenRuns.push_back(number(piece, 0, piece + 1) + thousandSkipped);
        everyCell.push_back({ std::to_string(piece + 1) + ".0" });
    }
    // The walk from the last start sees only row 99, so rows 0 to 98 come back empty and row 99
    // holds "100.0".
    std::vector<ImportedSheet::Row> lastCellOnly(99);
    lastCellOnly.push_back({ "100.0" });

    // The claimed string fills the formula's A1, and the empty continuations after it must not
    // change "late". In the unclaimed variant no formula waits, so every entry reads no rows.
    const std::string claimedString = formulaResult(0, 0, 0) + formulaString8("late") + emptyContinuations;
    const std::string unclaimedString = formulaString8("stray") + emptyContinuations;
    const std::string skippedThenCell = skippedRecords + number(0, 1, 2);
    // Each case is read once with a single entry at piece 0 and once with its hundred entries. The
    // single read checks the first entry's rows, and the hundred-entry read checks entries 0 and
    // 99.
    const Case cases[] = {
        { "one substream: a string result continued in 100,000 empty records", { claimedString }, oneSubstream, { { "late" } }, { { "late" } } },
        { "one substream: an unclaimed string followed by 100,000 empty records", { unclaimedString }, oneSubstream, {}, {} },
        { "one substream: 100,000 skipped records", { skippedThenCell }, oneSubstream, { { "", "2.0" } }, { { "", "2.0" } } },
        { "every start: 100,000 skipped records", behindEmptyStarts(skippedThenCell), everyStart, { { "", "2.0" } }, { { "", "2.0" } } },
        { "every start: a string result continued in 100,000 empty records", behindEmptyStarts(claimedString), everyStart, { { "late" } }, { { "late" } } },
        { "every start: a formula awaiting its string across 100,000 skipped records",
            behindEmptyStarts(formulaResult(0, 0, 0) + skippedRecords + formulaString8("late")), everyStart, { { "late" } }, { { "late" } } },
        { "every start: an unclaimed string followed by 100,000 empty records", behindEmptyStarts(unclaimedString), everyStart, {}, {} },
        { "every start: a cell and a thousand skipped records at each", cellsBetweenRuns, everyStart, everyCell, lastCellOnly },
    };
    // Measured in CPU time against one entry naming the first piece, whose walk passes every
    // record once: walking the run once for each of the hundred entries would take fifty to a
    // hundred times as long.
    auto timedRead = [](const std::string& stream, std::vector<ImportedSheet>& sheets) {
        // Runs the read on the current thread and returns the CPU time used, storing the sheets
        // through the reference.
        return test::threadCPUTime([&] { sheets = BIFFWorkbook(stream).read(); });
    };
    for (const Case& testCase : cases) {
        std::vector<ImportedSheet> one;
        std::vector<ImportedSheet> sheets;
        // One entry at piece 0 walks every record once, which is the baseline cost for this case.
        auto oneEntry = timedRead(staggeredStartsWorkbook(testCase.pieces, { 0 }), one);
        auto hundredEntries = timedRead(staggeredStartsWorkbook(testCase.pieces, testCase.named), sheets);
        ASSERT_EQ(sheets.size(), 100u) << testCase.name;
        EXPECT_EQ(one.at(0).rows, testCase.firstRows) << testCase.name;
        EXPECT_EQ(sheets[0].rows, testCase.firstRows) << testCase.name;
        EXPECT_EQ(sheets[99].rows, testCase.lastRows) << testCase.name;
        // If each of the hundred entries walked the run again, the time would grow fifty to a
        // hundred times. Requiring growth below 10 keeps the total close to one pass.
        ASSERT_LT(test::growth(oneEntry, hundredEntries), 10) << testCase.name;
    }
}

TEST(BIFFWorksheetTest, RecordsPassedOverDependOnWhetherAFormulaAwaitsItsString)
{
    // From the first start a formula awaits the STRING at the end of the second piece; from the
    // second start that STRING is passed over like the records before it.
    std::string skipped;
    for (int index = 0; index < 40; ++index)
        skipped += record(0x0201, "");
    // Piece 0 leaves A1 waiting for a string. Piece 1 has 40 records of a type that gives no cell,
    // then a string record, then 5 at row 1.
    const std::vector<std::string> pieces { formulaResult(0, 0, 0), skipped + formulaString8("late") + number(1, 0, 5) };
    const std::vector<ImportedSheet::Row> fromFirst { { "late" }, { "5.0" } };
    // From piece 1 no formula waits, so "late" is dropped. Row 0 is empty and only row 1 holds
    // "5.0".
    const std::vector<ImportedSheet::Row> fromSecond { {}, { "5.0" } };
    // Reading the entries in both orders checks that each entry's result depends only on its own
    // start, not on which walk ran first.
    for (const std::vector<std::size_t>& order : { std::vector<std::size_t> { 0, 1 }, std::vector<std::size_t> { 1, 0 } }) {
        auto sheets = BIFFWorkbook(staggeredStartsWorkbook(pieces, order)).read();
        ASSERT_EQ(sheets.size(), 2u);
        for (std::size_t entry = 0; entry < 2; ++entry)
            EXPECT_EQ(sheets[entry].rows, order[entry] == 0 ? fromFirst : fromSecond) << "walked from piece " << order[entry] << " first";
    }
}

TEST(BIFFWorksheetTest, NumberTextFunctionsMatchTheirCells)
{
    // A 0.25 number value placed after a cell header, used to call the static text functions
    // directly.
    std::string data = cellHeader(0, 0) + f64(0.25);
    EXPECT_EQ(BIFFWorkbook::number(data, 6), "0.25");
    std::string rkData = cellHeader(0, 0) + u32(rkInteger(0));
    EXPECT_EQ(BIFFWorkbook::rk(rkData, 6), "0.0");
    // Reading from offset 7 instead of 6 makes the call throw LegacyExcelError rather than return
    // text.
    EXPECT_THROW(BIFFWorkbook::number(data, 7), LegacyExcelError);
    EXPECT_EQ(BIFFWorkbook::excelError(0x2A), "#N/A");
}

}
}
