/*
 * Runs BIFFWorkbook over workbook streams built in memory with the BIFF test writer, checking the
 * sheets it returns and the refusal sentences it raises. Successful reads go through readStream,
 * or through onlySheetRows, which also expects exactly one sheet. Failures go through refusal,
 * which runs the read inside test::legacyExcelRefusal and yields the sentence to compare with the
 * constants below. Parameterised suites cover shared strings split across CONTINUE records and
 * malformed globals, and two tests probe the limits on string count and total characters.
 */
#include "import/biff_test_writer.h"
#include "import/biff_workbook.h"
#include "import/legacy_excel_error.h"
#include "import/legacy_excel_test_support.h"

#include <gmock/gmock.h>

namespace tavero {
namespace {

using namespace test::biff;
using ::testing::ElementsAre;

// These sentences are compared with EXPECT_EQ, so they must match the reader's messages word for
// word.
const std::string unreadable = "This .xls workbook could not be read. It may be damaged or use an older unsupported format. Please save a fresh .xlsx or CSV copy in Excel or Numbers.";
const std::string noWorksheets = "This .xls file has no readable Excel worksheets. Please save a fresh .xlsx or CSV copy.";
const std::string encoding = "This older Excel file uses an unsupported text encoding. Save a UTF-8 CSV or .xlsx copy and try again.";

std::vector<ImportedSheet> readStream(const std::string& stream)
{
    return BIFFWorkbook(stream).read();
}

std::string refusal(const std::string& stream)
{
    return test::legacyExcelRefusal([&] { BIFFWorkbook(stream).read(); });
}

std::vector<ImportedSheet::Row> onlySheetRows(const std::string& stream)
{
    auto sheets = readStream(stream);
    EXPECT_EQ(sheets.size(), 1u);
    // An empty list on a wrong sheet count keeps later assertions from indexing a missing sheet;
    // the EXPECT above already records the failure.
    return sheets.empty() ? std::vector<ImportedSheet::Row> {} : sheets[0].rows;
}

// A BIFF8 workbook with one sheet whose A1, A2, ... are the shared strings 0, 1, ...
std::string sharedStringWorkbook(const std::vector<std::string>& sstAndContinues, std::uint32_t stringCount)
{
    std::vector<std::string> cells;
    // String n goes to row n, column 0, so each row of the one sheet shows one shared string in
    // table order.
    for (std::uint32_t index = 0; index < stringCount; ++index)
        cells.push_back(labelSST(static_cast<std::uint16_t>(index), 0, index));
    return workbookStream8(sstAndContinues, { { "Roster", cells } });
}

// The chart sheet (type 0x02) is dropped and the hidden sheet (visibility 1) kept, so three of the
// four listed sheets return, in listing order. A number in column B leaves an empty cell in A
// before it, and 7 prints as 7.0.
TEST(BIFFWorkbookTest, ReadsSheetsInListingOrderWithNamesAndDateMode)
{
    std::string stream = workbookStream8({ dateMode(true), sst({ "Name", "Ada" }) },
        { { "Staff", { labelSST(0, 0, 0), labelSST(1, 0, 1) } },
            { "Chart", { number(0, 0, 1) }, 0x02 },
            { "Hidden", { number(0, 1, 7) }, 0, 1 },
            { "Ünïcode ☃", {} } });
    auto sheets = readStream(stream);
    ASSERT_EQ(sheets.size(), 3u);
    EXPECT_EQ(sheets[0].name, "Staff");
    EXPECT_THAT(sheets[0].rows, ElementsAre(ElementsAre("Name"), ElementsAre("Ada")));
    EXPECT_EQ(sheets[0].date1904, true);
    EXPECT_EQ(sheets[1].name, "Hidden");
    EXPECT_THAT(sheets[1].rows, ElementsAre(ElementsAre("", "7.0")));
    EXPECT_EQ(sheets[2].name, "Ünïcode ☃");
    EXPECT_TRUE(sheets[2].rows.empty());
}

TEST(BIFFWorkbookTest, DateModeDefaultsToNineteenHundred)
{
    // Without a DATEMODE record the sheet reports the 1900 date system.
    auto sheets = readStream(workbookStream8({}, { { "A", {} } }));
    ASSERT_EQ(sheets.size(), 1u);
    EXPECT_EQ(sheets[0].date1904, false);
}

TEST(BIFFWorkbookTest, DecodesBIFF5TextInItsCodePage)
{
    // "Смена" and "Иванов" in code page 1251.
    std::string sheetName = "\xD1\xEC\xE5\xED\xE0";
    std::string surname = "\xC8\xE2\xE0\xED\xEE\xE2";
    // The CODEPAGE record in the globals governs both the BOUNDSHEET name and the LABEL text of a
    // BIFF5 workbook.
    std::string stream = workbookStream(biff5, { codePage(1251) }, { { sheetName, { label5(0, 0, surname) } } });
    auto sheets = readStream(stream);
    ASSERT_EQ(sheets.size(), 1u);
    EXPECT_EQ(sheets[0].name, "Смена");
    EXPECT_THAT(sheets[0].rows, ElementsAre(ElementsAre("Иванов")));
}

TEST(BIFFWorkbookTest, BIFF5TextDefaultsToWindows1252)
{
    // Without a CODEPAGE record, BIFF5 bytes 0xE9 and 0x80 decode as é and €, as the expected
    // values show.
    std::string stream = workbookStream(biff5, {}, { { "Caf\xE9", { label5(0, 0, "Jos\xE9 \x80") } } });
    auto sheets = readStream(stream);
    ASSERT_EQ(sheets.size(), 1u);
    EXPECT_EQ(sheets[0].name, "Café");
    EXPECT_THAT(sheets[0].rows, ElementsAre(ElementsAre("José €")));
}

TEST(BIFFWorkbookTest, CodePageOnlyMattersForBIFF5Text)
{
    // BIFF8 workbooks record code page 1200, which has no byte encoding; their text is Unicode.
    std::string stream = workbookStream8({ codePage(1200) }, { { "Roster", { label8(0, 0, "Zoë") } } });
    EXPECT_THAT(onlySheetRows(stream), ElementsAre(ElementsAre("Zoë")));
}

// records are placed in the globals as the SST and its CONTINUE records; stringCount sets how many
// cells reference strings 0, 1 and so on.
struct SharedStringCase {
    const char* name;
    std::vector<std::string> records;
    std::uint32_t stringCount;
    std::vector<std::string> expected;
};

class SharedStringTest : public ::testing::TestWithParam<SharedStringCase> { };

TEST_P(SharedStringTest, ReadsStringsAcrossContinueRecords)
{
    const SharedStringCase& testCase = GetParam();
    auto rows = onlySheetRows(sharedStringWorkbook(testCase.records, testCase.stringCount));
    ASSERT_EQ(rows.size(), testCase.expected.size());
    for (std::size_t index = 0; index < rows.size(); ++index)
        EXPECT_THAT(rows[index], ElementsAre(testCase.expected[index]));
}

// Where a string's characters resume in a CONTINUE record, one option byte opens that record, 0
// for 8-bit and 1 for 16-bit characters, and may switch width partway. Headers, rich-text runs and
// extended data resume with no such byte: HeaderSplitAcrossRecords puts the count's high byte
// straight after the low one. In the rich case options 0x0C announce 2 runs and 3 extended bytes,
// so after "ab" come four run bytes in the SST, four more in the CONTINUE, then "xyz" as extended
// data.
INSTANTIATE_TEST_SUITE_P(BIFFWorkbookTest, SharedStringTest,
    ::testing::Values(
        SharedStringCase { "InOneRecord", { sst({ "Name", "", "Zoë ☃" }) }, 3, { "Name", "", "Zoë ☃" } },
        // "abc" 8-bit, then the CONTINUE switches to 16-bit for "деф".
        SharedStringCase { "EightToSixteenBit",
            { record(0x00FC, sstData(1, u16(6) + u8(0) + "abc")), continueRecord(u8(1) + characters(utf16("деф"), true)) },
            1, { "abcдеф" } },
        SharedStringCase { "SixteenToEightBit",
            { record(0x00FC, sstData(1, u16(4) + u8(1) + characters(utf16("ж"), true))), continueRecord(u8(0) + "xyz") },
            1, { "жxyz" } },
        // The first string ends with the SST record; the next header opens the CONTINUE.
        SharedStringCase { "StringEndsAtRecordBoundary",
            { record(0x00FC, sstData(2, unicodeString("first"))), continueRecord(unicodeString("second")) },
            2, { "first", "second" } },
        // Only the header fits; the characters still begin with a continuation byte.
        SharedStringCase { "HeaderEndsAtRecordBoundary",
            { record(0x00FC, sstData(1, u16(3) + u8(0))), continueRecord(u8(0) + "abc") },
            1, { "abc" } },
        SharedStringCase { "HeaderSplitAcrossRecords",
            { record(0x00FC, sstData(1, u8(3))), continueRecord(u8(0) + u8(0) + "abc") },
            1, { "abc" } },
        // Runs and extended data are skipped across records without continuation bytes.
        SharedStringCase { "RichAndExtendedAcrossRecords",
            { record(0x00FC, sstData(2, u16(2) + u8(0x0C) + u16(2) + u32(3) + "ab" + u32(0))),
                continueRecord(u32(0) + "xyz" + unicodeString("next")) },
            2, { "ab", "next" } },
        SharedStringCase { "EmptyContinueSkipped",
            { record(0x00FC, sstData(1, u16(2) + u8(0) + "a")), continueRecord(""), continueRecord(u8(0) + "b") },
            1, { "ab" } },
        SharedStringCase { "UnpairedSurrogate",
            { record(0x00FC, sstData(1, u16(2) + u8(1) + u16(0xD800) + u16('x'))) },
            1, { "\xEF\xBF\xBDx" } },
        SharedStringCase { "SurrogatePair",
            { record(0x00FC, sstData(1, u16(2) + u8(1) + u16(0xD83D) + u16(0xDE00))) },
            1, { "😀" } }),
    [](const auto& info) { return std::string(info.param.name); });

using test::RefusalCase;

class BIFFGlobalsRefusalTest : public ::testing::TestWithParam<RefusalCase> { };

TEST_P(BIFFGlobalsRefusalTest, RefusesWithItsSentence)
{
    EXPECT_EQ(refusal(GetParam().bytes), GetParam().message);
}

// Cutting bytes off the end leaves the last record's declared length pointing past the stream.
std::string withoutLastBytes(std::string stream, std::size_t count)
{
    stream.resize(stream.size() - count);
    return stream;
}

// A hundred and one worksheets draw the refusal for too many worksheets.
std::string tooManySheets()
{
    std::vector<Sheet> sheets(101, Sheet { "S", {} });
    return workbookStream8({}, sheets);
}

// Only a globals BOF and the given records, with no sheets; with no EOF the stream ends, giving
// noWorksheets rather than unreadable.
std::string globalsOnly(std::uint16_t version, const std::vector<std::string>& records)
{
    std::string stream = bof(version, 0x0005);
    for (const std::string& item : records)
        stream += item;
    return stream;
}

std::string oneSheetWithSST(const std::vector<std::string>& sstRecords)
{
    return sharedStringWorkbook(sstRecords, 1);
}

const std::string tooMuchSharedText = "This workbook contains too much shared text. Please export just the event roster.";
const std::string badReference = "This workbook has too many worksheets or an invalid worksheet reference.";

// SheetOffsetNotABOF points a sheet at offset 0, the globals BOF, which is not a worksheet BOF.
// WideCharacterSplitAcrossRecords leaves half a UTF-16 unit in each record. ContinuationOptionsTwo
// uses an option byte that is neither 0 nor 1. TooManySharedStrings is refused on its declared
// count alone, and SharedStringIndexOutOfRange has a second cell refer to string 1 of a one-string
// table.
INSTANTIATE_TEST_SUITE_P(BIFFWorkbookTest, BIFFGlobalsRefusalTest,
    ::testing::Values(
        RefusalCase { "Empty", "", unreadable },
        RefusalCase { "BIFF2", record(0x0009, u16(0x0002) + u16(0x0010)), unreadable },
        RefusalCase { "BIFF4Version", globalsOnly(0x0400, { eof() }), unreadable },
        RefusalCase { "ShortBOF", record(0x0809, u8(0)), unreadable },
        RefusalCase { "NoEOF", globalsOnly(biff8, { dateMode(false) }), noWorksheets },
        RefusalCase { "LastRecordCutShort", withoutLastBytes(globalsOnly(biff8, { dateMode(false) }), 1), unreadable },
        RefusalCase { "HalfARecordHeader", globalsOnly(biff8, { "\x22" }), unreadable },
        RefusalCase { "EOFWithoutSheets", globalsOnly(biff8, { eof() }), noWorksheets },
        RefusalCase { "OnlyAChartSheet", workbookStream8({}, { { "Chart", {}, 0x02 } }), noWorksheets },
        RefusalCase { "Encrypted", workbookStream8({ filePass() }, { { "S", {} } }),
            "This .xls file is password protected. Save an unencrypted .xlsx or CSV copy before importing it." },
        RefusalCase { "ShortDateMode", globalsOnly(biff8, { record(0x0022, u8(1)), eof() }), unreadable },
        RefusalCase { "ShortCodePage", globalsOnly(biff8, { record(0x0042, u8(1)), eof() }), unreadable },
        RefusalCase { "ShortBoundSheet", globalsOnly(biff8, { record(0x0085, u32(0) + u16(0)), eof() }), unreadable },
        RefusalCase { "BIFF5NameRunsPastRecord", globalsOnly(biff5, { record(0x0085, u32(0) + u16(0) + u8(5) + "ab"), eof() }), unreadable },
        RefusalCase { "BIFF8NameRunsPastRecord", globalsOnly(biff8, { record(0x0085, u32(0) + u16(0) + u8(5) + u8(0) + "ab"), eof() }), unreadable },
        RefusalCase { "SheetOffsetOutsideStream", globalsOnly(biff8, { record(0x0085, u32(100000) + u16(0) + unicodeString("S", true)), eof() }), badReference },
        RefusalCase { "SheetOffsetNotABOF", globalsOnly(biff8, { record(0x0085, u32(0) + u16(0) + unicodeString("S", true)), eof() }), unreadable },
        RefusalCase { "HundredAndOneSheets", tooManySheets(), badReference },
        RefusalCase { "UnknownCodePage", workbookStream(biff5, { codePage(1234) }, { { "S", {} } }), encoding },
        RefusalCase { "UndefinedByteInCodePage", workbookStream(biff5, { codePage(1253) }, { { "S\xD2", {} } }), encoding },
        RefusalCase { "TruncatedDoubleByteText", workbookStream(biff5, { codePage(932) }, { { "S\x82", {} } }), encoding },
        RefusalCase { "TooManySharedStrings", oneSheetWithSST({ record(0x00FC, sstData(500'001, "")) }), tooMuchSharedText },
        RefusalCase { "SharedStringsRunOut", oneSheetWithSST({ record(0x00FC, sstData(2, unicodeString("only"))) }), unreadable },
        RefusalCase { "WideCharacterSplitAcrossRecords",
            oneSheetWithSST({ record(0x00FC, sstData(1, u16(1) + u8(1) + u8('x'))), continueRecord(u8(1) + u8(0)) }), unreadable },
        RefusalCase { "ContinuationOptionsTwo",
            oneSheetWithSST({ record(0x00FC, sstData(1, u16(2) + u8(0) + "a")), continueRecord(u8(2) + "b") }), unreadable },
        RefusalCase { "UnknownStringOptions", oneSheetWithSST({ record(0x00FC, sstData(1, u16(1) + u8(0x02) + "a")) }), unreadable },
        RefusalCase { "SharedStringIndexOutOfRange", sharedStringWorkbook({ sst({ "a" }) }, 2), unreadable }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BIFFWorkbookTest, SharedStringLimitIsInclusive)
{
    // 500,000 empty strings are read; the refusal above is for one more.
    std::string strings;
    for (int index = 0; index < 500'000; ++index)
        strings += unicodeString("");
    // Each empty string takes three bytes, count and options, so 500,000 of them fill 1,500,000
    // bytes. The SST holds the 8 count bytes plus 8,216 string bytes, and each CONTINUE takes
    // 8,223 more.
    std::vector<std::string> records { record(0x00FC, sstData(500'000, strings.substr(0, 8216))) };
    // 8,216 leaves 2 bytes after 2,738 whole strings, so a string header straddles the first
    // record boundary, which headers may do without an option byte.
    for (std::size_t offset = 8216; offset < strings.size(); offset += 8223)
        records.push_back(continueRecord(strings.substr(offset, 8223)));
    EXPECT_THAT(onlySheetRows(sharedStringWorkbook(records, 1)), ElementsAre(ElementsAre("")));
}

// An SST of 8-bit strings of the given lengths: each string's header opens a CONTINUE record and
// its characters follow in CONTINUE records of at most 8,000 characters, each opened by the
// continuation byte that a new record of characters needs.
std::vector<std::string> longStringTable(const std::vector<std::uint16_t>& lengths)
{
    // A 65,535-character string gets nine CONTINUE records of characters: eight of 8,000 and one
    // of 1,535, each behind its option byte.
    std::vector<std::string> records { record(0x00FC, sstData(static_cast<std::uint32_t>(lengths.size()), "")) };
    for (std::uint16_t length : lengths) {
        records.push_back(continueRecord(u16(length) + u8(0)));
        for (std::size_t done = 0; done < length; done += 8000)
            records.push_back(continueRecord(u8(0) + std::string(std::min<std::size_t>(8000, length - done), 'x')));
    }
    return records;
}

TEST(BIFFWorkbookTest, RefusesMoreThan32MiBOfCharactersInOneTable)
{
    // 256 strings of 65,535 characters fill the budget to 33,553,920 bytes; the header of one
    // more string pushes it past 32 MiB before its characters are read.
    std::vector<std::uint16_t> lengths(256, 65535);
    EXPECT_EQ(onlySheetRows(sharedStringWorkbook(longStringTable(lengths), 1)).at(0).at(0), std::string(65535, 'x'));

    // Each character is charged two bytes: 256 × 65,535 × 2 = 33,553,920 leaves 512 bytes below
    // 33,554,432, and 300 more characters would need 600.
    lengths.push_back(300);
    // The single cell refers only to string 0, so only the first string's text is checked before
    // the refusal.
    EXPECT_EQ(refusal(sharedStringWorkbook(longStringTable(lengths), 1)), "This workbook contains too much text. Please export just the event roster.");
}

}
}
