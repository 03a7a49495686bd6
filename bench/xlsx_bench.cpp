// Reading an xlsx roster of 20,000 rows and 12 columns the way spreadsheet programs write one:
// text in the shared-string table, numbers and times as values, one formula with its result,
// read end to end through the unzip tool and the XML parser.

#include "import/spreadsheet_reader.h"
#include "import/zip_fixture.h"
#include "support/environment.h"

#include <benchmark/benchmark.h>

namespace {

using namespace tavero;

// Counts the header row: row 1 holds the twelve titles and rows 2 to 20,000 hold members, so the
// reader must return exactly 20,000 rows.
constexpr int rowCount = 20'000;
constexpr int columnCount = 12;

// Maps a zero-based column to one letter, 0 to "A" and 11 to "L"; a single letter is enough only
// while columnCount stays at 26 or below.
std::string columnName(int column)
{
    return std::string(1, static_cast<char>('A' + column));
}

test::ZipMembers rosterMembers()
{
    // Header cell n refers to shared string n, the twelve titles; indices 12 to 15 are the
    // supplier names that column B cycles through with 12 + row % 4, so row 7 gives index 15. The
    // non-ASCII names keep UTF-8 text in the measured path.
    std::vector<std::string> strings { "Name", "Supplier", "Role", "Position", "Phone", "Badge", "Start", "End", "Radio", "Headset", "Torch", "Notes",
        "Acme Crew", "Night Owls", "Städtische Dienste", "Северная смена" };
    std::string sheetData = "<row r=\"1\">";
    for (int column = 0; column < columnCount; ++column)
        sheetData += "<c r=\"" + columnName(column) + "1\" t=\"s\"><v>" + std::to_string(column) + "</v></c>";
    sheetData += "</row>";
    for (int row = 2; row <= rowCount; ++row) {
        std::string number = std::to_string(row);
        // Appends the text as a new shared string and points the cell at its index, the size less
        // one, so each data row adds two entries and the table ends with 16 + 2 × 19,999 strings.
        auto text = [&](int column, const std::string& value) {
            strings.push_back(value);
            return "<c r=\"" + columnName(column) + number + "\" t=\"s\"><v>" + std::to_string(strings.size() - 1) + "</v></c>";
        };
        // Untyped cells with style 1: numbers, phone numbers and badge numbers are read as values,
        // not text.
        auto value = [&](int column, const std::string& value) {
            return "<c r=\"" + columnName(column) + number + "\" s=\"1\"><v>" + value + "</v></c>";
        };
        sheetData += "<row r=\"" + number + "\" spans=\"1:12\">";
        sheetData += text(0, "Staff member " + number + " Zoë");
        sheetData += "<c r=\"B" + number + "\" t=\"s\"><v>" + std::to_string(12 + row % 4) + "</v></c>";
        sheetData += text(2, "Steward gate " + std::to_string(row % 40));
        sheetData += value(3, std::to_string(row % 300));
        sheetData += value(4, std::to_string(447700000 + row));
        sheetData += value(5, number);
        // Start and end are date serials with a fraction of a day: row 1,000 gives 45479.25 and
        // 45479.75, printed by std::to_string with six decimals.
        sheetData += value(6, std::to_string(45478.25 + row / 1000.0));
        sheetData += value(7, std::to_string(45478.75 + row / 1000.0));
        sheetData += "<c r=\"I" + number + "\" t=\"b\"><v>" + std::to_string(row % 2) + "</v></c>";
        sheetData += "<c r=\"J" + number + "\" t=\"b\"><v>" + std::to_string(row % 3 == 0) + "</v></c>";
        // A formula for end minus start, stored with its cached result 0.5 as a spreadsheet
        // program writes it.
        sheetData += "<c r=\"K" + number + "\"><f>H" + number + "-G" + number + "</f><v>0.5</v></c>";
        // An inline string, a third way text reaches a cell besides shared strings and values.
        sheetData += "<c r=\"L" + number + "\" t=\"inlineStr\"><is><t>note " + number + "</t></is></c>";
        sheetData += "</row>";
    }
    // count and uniqueCount both equal the number of entries, since every pushed string gets its
    // own entry even when its text repeats, as the gate roles do every 40 rows.
    std::string sharedStrings = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                                "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" count=\""
        + std::to_string(strings.size()) + "\" uniqueCount=\"" + std::to_string(strings.size()) + "\">";
    for (const std::string& text : strings)
        sharedStrings += "<si><t>" + text + "</t></si>";
    sharedStrings += "</sst>";

    // The smallest package the reader walks: content types, a workbook with one sheet named
    // Roster, a relationship pointing rId1 at worksheets/sheet1.xml, the shared strings and the
    // sheet, whose dimension spans A1:L20000.
    return {
        { "[Content_Types].xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>" },
        { "xl/workbook.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
                             "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><workbookPr/><sheets>"
                             "<sheet name=\"Roster\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>" },
        { "xl/_rels/workbook.xml.rels", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                                        "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
                                        "</Relationships>" },
        { "xl/sharedStrings.xml", sharedStrings },
        { "xl/worksheets/sheet1.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
                                      "<dimension ref=\"A1:L20000\"/><sheetData>" + sheetData + "</sheetData></worksheet>" },
    };
}

void ReadXLSXWorkbook(benchmark::State& state)
{
    // The archive is written once, before the timed loop, so only reading is measured.
    test::TemporaryDirectory folder;
    const auto path = folder / "roster.xlsx";
    test::makeZipArchive(path, rosterMembers());
    for (auto _ : state) {
        auto sheets = SpreadsheetReader::read(path);
        // A wrong sheet count, row count or last-row width marks the run as an error instead of
        // timing a roster that did not read back whole.
        if (sheets.size() != 1 || sheets[0].rows.size() != rowCount || sheets[0].rows.back().size() != columnCount)
            state.SkipWithError("the roster did not read back");
        benchmark::DoNotOptimize(sheets);
    }
    // Throughput is counted against the size of the archive file on disk, not the unpacked XML.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * std::filesystem::file_size(path)));
}
BENCHMARK(ReadXLSXWorkbook)->Unit(benchmark::kMillisecond);

}

BENCHMARK_MAIN();
