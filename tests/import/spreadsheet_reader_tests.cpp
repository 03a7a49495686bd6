/*
 * Tests SpreadsheetReader::read on real files in temporary directories. The extension, in any
 * case, picks the reader, and a delimited-text file becomes one sheet named after the file without
 * its last extension. Files over 52,428,800 bytes, and paths that are not regular files, are
 * refused with fixed messages before their contents are read. SpreadsheetFile is tested for how
 * far it reads past a limit, and ImportedSheet for its JSON form. Errors are compared as message
 * strings through sheetErrorOf, except for a missing file, which is caught as FileError.
 */
#include "import/spreadsheet_reader.h"

#include "import/spreadsheet_file.h"

#include "base/files.h"
#include "support/environment.h"
#include "sheet_error.h"

#include <fcntl.h>
#include <fstream>
#include <gmock/gmock.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tavero;
using test::sheetErrorOf;
using testing::ElementsAre;

namespace {

const std::string extensionMessage = "Choose an Excel .xlsx or .xls file, or a .csv or .tsv spreadsheet.";
const std::string tooLargeMessage = "This spreadsheet is larger than 50 MB. Please export just the event roster and try again.";

// Creates or truncates the file and sets its length with ftruncate without writing any data, so it
// reads back as zero bytes. ASSERT in a void helper returns only from the helper, not from the
// calling test.
void makeSparseFile(const std::filesystem::path& path, off_t size)
{
    int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(descriptor, 0);
    ASSERT_EQ(::ftruncate(descriptor, size), 0);
    ::close(descriptor);
}

}

TEST(SpreadsheetReader, ReadsDelimitedTextNamedAfterTheFile)
{
    struct Case {
        const char* fileName;
        std::string contents;
        const char* sheetName;
        std::vector<ImportedSheet::Row> rows;
    };
    // Cells are split on commas, semicolons, or tabs for .tsv, in which case commas stay inside
    // cells. A UTF-8 byte order mark is dropped and UTF-16LE is decoded. Plain text named .xls is
    // read as delimited text, and only the last extension is removed from the sheet name.
    const Case cases[] = {
        { "Roster.final.csv", "Name,Role\nAnn,Lead\n", "Roster.final", { { "Name", "Role" }, { "Ann", "Lead" } } },
        { "ROSTER.CSV", "a;b;c\n1;2;3", "ROSTER", { { "a", "b", "c" }, { "1", "2", "3" } } },
        { "Roster.TSV", "a,b,c\td\ne,f,g\th\n", "Roster", { { "a,b,c", "d" }, { "e,f,g", "h" } } },
        { "notes.txt", "x;y\n", "notes", { { "x", "y" } } },
        { "empty.csv", "", "empty", {} },
        { "marked.csv", "\xEF\xBB\xBFName,Role\n", "marked", { { "Name", "Role" } } },
        { "wide.csv", std::string("\xFF\xFEN\0,\0R\0", 8), "wide", { { "N", "R" } } },
        { "Liste.XLS", "Name;Rolle\nRené;Chef\n", "Liste", { { "Name", "Rolle" }, { "René", "Chef" } } },
    };
    for (const Case& testCase : cases) {
        test::TemporaryDirectory folder;
        test::writeTestFile(folder / testCase.fileName, testCase.contents);
        auto sheets = SpreadsheetReader::read(folder / testCase.fileName);
        ASSERT_EQ(sheets.size(), 1u) << testCase.fileName;
        EXPECT_EQ(sheets[0].name, testCase.sheetName);
        EXPECT_EQ(sheets[0].rows, testCase.rows) << testCase.fileName;
        EXPECT_FALSE(sheets[0].date1904.has_value());
    }
}

TEST(SpreadsheetReader, ChoosesByExtensionInAnyCase)
{
    struct Case {
        const char* fileName;
        bool refused;
    };
    // Accepted: csv, tsv, txt and xls in any case. Refused: no extension, a name that is only
    // ".csv", a trailing dot, a further extension after csv, and xlsm.
    const Case cases[] = {
        { "a.csv", false }, { "a.CSV", false }, { "a.Tsv", false }, { "a.TXT", false }, { "a.XlS", false },
        { "Roster", true }, { "a.numbers", true }, { "a.ods", true }, { "a.csv.bak", true }, { ".csv", true },
        { "a.", true }, { "a.xlsm", true },
    };
    for (const Case& testCase : cases) {
        test::TemporaryDirectory folder;
        test::writeTestFile(folder / testCase.fileName, "Name\n");
        std::string error = sheetErrorOf([&] { SpreadsheetReader::read(folder / testCase.fileName); });
        if (testCase.refused)
            EXPECT_EQ(error, extensionMessage) << testCase.fileName;
        else
            EXPECT_EQ(error, "(no error)") << testCase.fileName;
    }

    // xlsx is accepted too, but a file that is not an archive fails for another reason, so only
    // the extension message is ruled out.
    test::TemporaryDirectory folder;
    test::writeTestFile(folder / "Roster.Xlsx", "not an archive");
    EXPECT_NE(sheetErrorOf([&] { SpreadsheetReader::read(folder / "Roster.Xlsx"); }), extensionMessage);
}

TEST(SpreadsheetReader, AcceptsExactlyTheSizeLimit)
{
    test::TemporaryDirectory folder;
    // Exactly 52,428,800 bytes, with no delimiter or newline, becomes one row of one cell holding
    // every byte.
    std::string contents(52'428'800, 'a');
    test::writeTestFile(folder / "big.csv", contents);
    auto sheets = SpreadsheetReader::read(folder / "big.csv");
    ASSERT_EQ(sheets.size(), 1u);
    ASSERT_EQ(sheets[0].rows.size(), 1u);
    EXPECT_EQ(sheets[0].rows[0][0].size(), 52'428'800u);
}

TEST(SpreadsheetReader, RefusesOneByteMoreBeforeReading)
{
    // A sparse file full of zero bytes: reading it would fail on its encoding instead.
    for (const char* fileName : { "big.csv", "big.xls", "big.xlsx", "big.ods" }) {
        test::TemporaryDirectory folder;
        // One byte over the limit. Getting tooLargeMessage rather than an encoding error shows
        // that the size is checked before reading. Getting it for .ods, which is otherwise refused
        // by extension, shows that size is checked before the extension.
        makeSparseFile(folder / fileName, 52'428'801);
        EXPECT_EQ(sheetErrorOf([&] { SpreadsheetReader::read(folder / fileName); }), tooLargeMessage) << fileName;
    }
}

// A directory, a FIFO and a symlink to /dev/zero all get the same message. Reading the last two
// like files would block or never end.
TEST(SpreadsheetReader, RefusesWhatIsNotARegularFile)
{
    const std::string notAFile = "Only a file can be imported. Choose an Excel .xlsx or .xls file, or a .csv or .tsv spreadsheet.";
    test::TemporaryDirectory folder;

    std::filesystem::create_directory(folder / "folder.csv");
    EXPECT_EQ(sheetErrorOf([&] { SpreadsheetReader::read(folder / "folder.csv"); }), notAFile);

    // Opening a pipe without a writer must neither block nor read forever.
    ASSERT_EQ(::mkfifo((folder / "pipe.csv").c_str(), 0600), 0);
    EXPECT_EQ(sheetErrorOf([&] { SpreadsheetReader::read(folder / "pipe.csv"); }), notAFile);

    std::filesystem::create_symlink("/dev/zero", folder / "zero.xls");
    EXPECT_EQ(sheetErrorOf([&] { SpreadsheetReader::read(folder / "zero.xls"); }), notAFile);
}

TEST(SpreadsheetFile, ReadsNoMoreThanOneByteBeyondTheLimit)
{
    test::TemporaryDirectory folder;
    test::writeTestFile(folder / "roster.csv", "0123456789");
    SpreadsheetFile file(folder / "roster.csv");
    EXPECT_EQ(file.size(), 10u);
    EXPECT_EQ(file.readAtMost(10), "0123456789");
    // readAtMost returns up to one byte more than asked, starting from the beginning each time, so
    // asking for 4 gives five bytes and shows the file exceeds the limit.
    EXPECT_EQ(file.readAtMost(4), "01234");

    // The file grows after it was opened and measured.
    {
        std::ofstream append(folder / "roster.csv", std::ios::app | std::ios::binary);
        append << std::string(100'000, 'x');
    }
    // size keeps the length measured when the file was opened, while reads see bytes appended
    // later, still capped at limit plus one: 12 gives 13 bytes and 50,000 gives 50,001.
    EXPECT_EQ(file.size(), 10u);
    EXPECT_EQ(file.readAtMost(12), "0123456789xxx");
    EXPECT_EQ(file.readAtMost(50'000).size(), 50'001u);
}

// A missing file is reported as a FileError carrying ENOENT and the file name, not as a
// SheetError.
TEST(SpreadsheetReader, ReportsAMissingFileAsAFileError)
{
    test::TemporaryDirectory folder;
    try {
        SpreadsheetReader::read(folder / "missing.csv");
        FAIL() << "a missing file was read";
    } catch (const FileError& error) {
        EXPECT_EQ(error.errorNumber(), ENOENT);
        EXPECT_THAT(error.message(), testing::HasSubstr("missing.csv"));
    }
}

// Messages from the delimited-text parser pass through unchanged; a NUL byte in .txt content
// counts as an unreadable encoding.
TEST(SpreadsheetReader, PassesOnParserErrors)
{
    test::TemporaryDirectory folder;
    test::writeTestFile(folder / "bad.csv", "a\n\"b");
    EXPECT_EQ(sheetErrorOf([&] { SpreadsheetReader::read(folder / "bad.csv"); }),
        "The CSV has an unclosed quoted field near row 2. Please re-export it from Excel or Numbers.");
    test::writeTestFile(folder / "nul.txt", std::string("a\0b", 3));
    EXPECT_EQ(sheetErrorOf([&] { SpreadsheetReader::read(folder / "nul.txt"); }),
        "The text encoding could not be read. Please save this spreadsheet as CSV UTF-8 in Excel or Numbers.");
}

// name and rows are always written. The other fields are left out when unset, as in plain, and
// written when set; date1904 is written even when set to false.
TEST(ImportedSheet, ConvertsToThePageMap)
{
    ImportedSheet plain;
    plain.name = "Roster";
    plain.rows = { { "a", "" }, {} };
    EXPECT_EQ(plain.toJson(), Json::parse(R"({"name":"Roster","rows":[["a",""],[]]})"));

    ImportedSheet schedule;
    schedule.name = "Mon";
    schedule.date1904 = false;
    schedule.eventName = "Gate A";
    schedule.eventDate = "2026-05-04";
    schedule.importNotice = "Kept shifts.";
    schedule.requiresDefaultSupplier = true;
    EXPECT_EQ(schedule.toJson(), Json::parse(R"({"name":"Mon","rows":[],"date1904":false,"eventName":"Gate A",
        "eventDate":"2026-05-04","importNotice":"Kept shifts.","requiresDefaultSupplier":true})"));
}
