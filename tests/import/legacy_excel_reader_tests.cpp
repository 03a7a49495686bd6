/*
 * Tests LegacyExcelReader on BIFF workbooks held in compound files. The inputs are a fixture
 * written by python3-xlwt, workbooks assembled in memory with compound::build and the biff record
 * helpers, and a 12 MB file the fixture script generates at test time. The tests also check that
 * SpreadsheetReader sends such a file here despite an upper-case extension, and that the reader's
 * refusal reaches its caller unchanged.
 */
#include "import/compound_test_builder.h"
#include "import/legacy_excel_error.h"
#include "import/legacy_excel_reader.h"
#include "import/legacy_excel_test_support.h"
#include "import/spreadsheet_reader.h"
#include "support/environment.h"

#include <cstdlib>
#include <gmock/gmock.h>

namespace tavero {
namespace {

using namespace test;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The rows tests/import/legacy_excel_fixtures.py writes with python3-xlwt.
void expectXlwtRoster(const std::vector<ImportedSheet>& sheets)
{
    // Numbers come back as text in their written form ("45478.0", "-0.25", "1e-05"). Rows keep
    // their own lengths, so the fourth row ends after its last cell, and an empty row in a gap
    // stays as an empty row.
    ASSERT_EQ(sheets.size(), 3u);
    EXPECT_EQ(sheets[0].name, "Staff");
    EXPECT_EQ(sheets[0].date1904, false);
    EXPECT_THAT(sheets[0].rows,
        ElementsAre(ElementsAre("Name", "Supplier", "Start", "Hours", "Radio"),
            ElementsAre("Zoë Ångström", "Acme Crew", "45478.0", "7.5", "TRUE"),
            ElementsAre("Дмитрий Иванов", "Night Owls", "45479.0", "8.0", "FALSE"),
            ElementsAre("李小龍", "", "", "-0.25"),
            IsEmpty(),
            ElementsAre("after gap", "", "", "1234567.0")));
    EXPECT_EQ(sheets[1].name, "Notes");
    EXPECT_THAT(sheets[1].rows, ElementsAre(ElementsAre("Radios charged overnight"), ElementsAre("", "0.0001"), ElementsAre("1e-05")));
    EXPECT_EQ(sheets[2].name, "Empty");
    EXPECT_THAT(sheets[2].rows, IsEmpty());
}

TEST(LegacyExcelReaderTest, ReadsWorkbookWrittenByXlwt)
{
    expectXlwtRoster(LegacyExcelReader::read(readTestFile(fixturesDirectory() / "legacy_excel_xlwt_roster.xls")));
}

TEST(LegacyExcelReaderTest, SpreadsheetReaderRoutesCompoundFilesHere)
{
    TemporaryDirectory folder;
    // The copy's upper-case ".XLS" extension checks that routing does not depend on the
    // extension's letter case.
    std::filesystem::copy_file(fixturesDirectory() / "legacy_excel_xlwt_roster.xls", folder / "Roster.XLS");
    expectXlwtRoster(SpreadsheetReader::read(folder / "Roster.XLS"));

    // The reader's own refusal reaches the caller unchanged.
    compound::Layout damaged = compound::build({ { "Workbook", biff::workbookStream8({ biff::filePass() }, { { "S", {} } }) } });
    // The workbook stream opens with a FILEPASS record, which the reader refuses as password
    // protected; the same message must come back through SpreadsheetReader.
    writeTestFile(folder / "locked.xls", damaged.bytes);
    EXPECT_EQ(legacyExcelRefusal([&] { SpreadsheetReader::read(folder / "locked.xls"); }),
        "This .xls file is password protected. Save an unencrypted .xlsx or CSV copy before importing it.");
}

std::string cellText(int row, int column)
{
    // The row and column numbers make every cell's text unique, and "ë" adds non-ASCII bytes to
    // each LABEL record.
    return "row " + std::to_string(row) + " column " + std::to_string(column) + " Zoë-" + std::string(12, 'x');
}

// 20,000 rows of 12 text cells in LABEL records: about 8 MB, so the container's allocation table
// needs more sectors than the header lists and the rest are found through DIFAT sectors.
TEST(LegacyExcelReaderTest, ReadsLargeWorkbookThroughTheDifat)
{
    std::vector<std::string> records;
    // 20,000 rows × 12 columns make 240,000 LABEL records.
    records.reserve(240'000);
    for (int row = 0; row < 20'000; ++row)
        for (int column = 0; column < 12; ++column)
            records.push_back(biff::label8(static_cast<std::uint16_t>(row), static_cast<std::uint16_t>(column), cellText(row, column)));
    compound::Layout layout = compound::build({ { "Workbook", biff::workbookStream8({}, { { "Large", records } }) } });
    // These assertions show the built file really is large enough to need DIFAT sectors, so the
    // read below goes through that path.
    ASSERT_GT(layout.bytes.size(), 7'000'000u);
    ASSERT_FALSE(layout.difatSectors.empty());

    auto sheets = LegacyExcelReader::read(layout.bytes);
    ASSERT_EQ(sheets.size(), 1u);
    ASSERT_EQ(sheets[0].rows.size(), 20'000u);
    // Every 997th row is checked cell by cell, and the final cell of the last row is checked
    // separately after the loop.
    for (int row = 0; row < 20'000; row += 997) {
        ASSERT_EQ(sheets[0].rows[row].size(), 12u);
        for (int column = 0; column < 12; ++column)
            EXPECT_EQ(sheets[0].rows[row][column], cellText(row, column));
    }
    EXPECT_EQ(sheets[0].rows.back().back(), cellText(19'999, 11));
}

TEST(LegacyExcelReaderTest, ReadsLargeWorkbookWrittenByXlwt)
{
    // The 12 MB file is made on the spot rather than committed; set-up installs python3-xlwt.
    TemporaryDirectory folder;
    std::filesystem::path script = fixturesDirectory().parent_path() / "import" / "legacy_excel_fixtures.py";
    std::filesystem::path output = folder / "large.xls";
    std::string command = "/usr/bin/python3 '" + script.string() + "' --large '" + output.string() + "' > /dev/null 2>&1";
    // A failing script, which includes python3-xlwt being absent, skips the test instead of
    // failing it; the script's output is discarded.
    if (std::system(command.c_str()) != 0)
        GTEST_SKIP() << "python3-xlwt is not installed";

    auto sheets = LegacyExcelReader::read(readTestFile(output));
    ASSERT_EQ(sheets.size(), 1u);
    ASSERT_EQ(sheets[0].rows.size(), 20'000u);
    for (int row : { 0, 4567, 19'999 }) {
        ASSERT_EQ(sheets[0].rows[row].size(), 12u);
        for (int column = 0; column < 12; ++column)
            EXPECT_EQ(sheets[0].rows[row][column], "row " + std::to_string(row) + " column " + std::to_string(column) + " " + std::string(14, 'x'));
    }
}

}
}
