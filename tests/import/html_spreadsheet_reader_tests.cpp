/*
 * Tests HTMLSpreadsheetReader, which turns an HTML page saved as .xls into ImportedSheet rows or
 * refuses it with an HTMLSheetError. Each test builds pages, often very large ones, from the small
 * string helpers below. It then compares the rows and sheet names read, or the refusal message
 * caught by refusalOf, which reports "(no error)" when nothing is thrown. Two tests go further
 * than the result alone. One counts the nodes libxml2 creates through its node-registration hook,
 * and another compares thread CPU time between a page and one sixteen times larger, to show that a
 * refusal stops the parse early. The last tests pass files through SpreadsheetReader::read to
 * check that HTML content reaches this reader.
 */
#include "import/html_spreadsheet_reader.h"

#include "import/spreadsheet_reader.h"

#include "html_test_support.h"
#include "support/environment.h"
#include "support/thread_cpu_time.h"

#include <functional>
#include <gmock/gmock.h>
#include <libxml/globals.h>

using namespace tavero;
using test::htmlSheetErrorOf;
using Rows = std::vector<ImportedSheet::Row>;

namespace {

// Refusal texts that several tests compare word for word with what the reader throws.
const std::string invalidMergeMessage = "This spreadsheet has an invalid merged cell or data beyond 256 columns. Please export a simpler event roster.";
const std::string overlapMessage = "This spreadsheet has overlapping merged cells. Please export a simpler copy.";
const std::string tooMuchFormattingMessage = "This spreadsheet contains too much formatting. Please export just the event roster.";
const std::string tableDataMessage = "This spreadsheet contains too much table data. Please export just the event roster.";
const std::string weeklyCalendarMessage = "This is a weekly calendar, rather than a staff list for one event. Use the WeekScheduleByPosition export, or export an event/day staff list.";

// Concatenates piece count times; the reserve avoids regrowing the buffer for the multi-megabyte
// pages built below. For example, repeated("<br>", 3) gives "<br><br><br>", and a count of 0 gives
// an empty string.
std::string repeated(std::string_view piece, std::size_t count)
{
    std::string result;
    result.reserve(piece.size() * count);
    for (std::size_t index = 0; index < count; ++index)
        result += piece;
    return result;
}

// Attributes a0, a1, ... of an element, with values or without.
std::string numberedAttributes(std::size_t count, bool withValues = true)
{
    // For example, numberedAttributes(2) gives ` a0="1" a1="1"`, and numberedAttributes(2, false)
    // gives ` a0 a1`.
    std::string attributes;
    for (std::size_t index = 0; index < count; ++index)
        attributes += " a" + std::to_string(index) + (withValues ? "=\"1\"" : "");
    return attributes;
}

// Empty elements named n0, n1, ..., each name new.
std::string distinctElements(std::size_t count)
{
    // For example, distinctElements(2) gives "<n0></n0><n1></n1>", so each element adds one new
    // name to the parser's table of names.
    std::string elements;
    for (std::size_t index = 0; index < count; ++index) {
        const std::string name = "n" + std::to_string(index);
        elements += "<" + name + "></" + name + ">";
    }
    return elements;
}

// Rows of one cell each, every cell with attributes of names no other cell uses.
std::string rowsOfDistinctAttributes(std::size_t rows, std::size_t attributesEach)
{
    // For rows 2 and attributesEach 2 this gives `<tr><td r0a0=1 r0a1=1>x</td></tr><tr><td r1a0=1
    // r1a1=1>x</td></tr>`, which is rows × attributesEach distinct names in all. With 40 × 500
    // that makes 20,000 names while no cell passes 1,000 attributes.
    std::string page;
    for (std::size_t row = 0; row < rows; ++row) {
        page += "<tr><td";
        for (std::size_t attribute = 0; attribute < attributesEach; ++attribute)
            page += " r" + std::to_string(row) + "a" + std::to_string(attribute) + "=1";
        page += ">x</td></tr>";
    }
    return page;
}

Rows onlySheetRows(const std::string& page)
{
    // Every page is read as "Roster.xls"; a page that yields a number of sheets other than one
    // records a failure with its first 200 characters and returns no rows, so the caller's
    // comparison fails too.
    auto sheets = HTMLSpreadsheetReader::read(page, "Roster.xls");
    if (sheets.size() != 1) {
        ADD_FAILURE() << sheets.size() << " sheets from " << page.substr(0, 200);
        return {};
    }
    return sheets[0].rows;
}

std::string refusalOf(const std::string& page, const std::string& fileName = "Roster.xls")
{
    // The default file name matters only where a test checks a name-dependent result, as the
    // weekly calendar test passes "Calendar.xls".
    return htmlSheetErrorOf([&] { HTMLSpreadsheetReader::read(page, fileName); });
}

// How many nodes libxml2 makes on this thread while action runs.
template<typename Action>
std::size_t nodesMadeBy(Action action)
{
    // The hook that xmlRegisterNodeDefault takes is a plain function pointer, so the counter
    // cannot be captured; a captureless lambda reaches it as a thread_local static, and each call
    // resets it to zero.
    static thread_local std::size_t made;
    made = 0;
    // Every node libxml2 registers on this thread while action runs adds one; the previous hook is
    // put back afterwards so later parses in the same thread are not counted.
    const xmlRegisterNodeFunc previous = xmlRegisterNodeDefault([](xmlNodePtr) { ++made; });
    action();
    xmlRegisterNodeDefault(previous);
    return made;
}

}

TEST(HTMLSpreadsheetReader, LaysCellsOnTheGrid)
{
    struct Case {
        const char* name;
        std::string table;
        Rows rows;
    };
    // These 255 cells fill columns 0 to 254, so the next cell lands in column 255, the 256th and
    // last allowed.
    const std::string cell255 = repeated("<td>x</td>", 255);
    const Case cases[] = {
        { "plain cells, th and td alike", "<tr><th>Name</th><th>Role</th></tr><tr><td>Ann</td><td>Lead</td></tr>", { { "Name", "Role" }, { "Ann", "Lead" } } },
        { "colspan leaves the spanned columns empty", "<tr><td colspan=3>Wide</td><td>End</td></tr>", { { "Wide", "", "", "End" } } },
        { "rowspan pushes a later row's cell right", "<tr><td rowspan=2>A</td><td>B</td></tr><tr><td>C</td></tr>", { { "A", "B" }, { "", "C" } } },
        { "rowspan 0 reaches the last row", "<tr><td rowspan=0>A</td><td>1</td></tr><tr><td>2</td></tr><tr><td>3</td></tr>",
            { { "A", "1" }, { "", "2" }, { "", "3" } } },
        { "a row covered only from above ends before the span", "<tr><td rowspan=2>A</td></tr><tr></tr>", { { "A" }, {} } },
        { "signed spans", "<tr><td colspan=+2 rowspan=+1>A</td><td>B</td></tr>", { { "A", "", "B" } } },
        { "thead, tbody and tfoot rows in document order", "<thead><tr><th>H</th></tr></thead><tbody><tr><td>B</td></tr></tbody><tfoot><tr><td>F</td></tr></tfoot>",
            { { "H" }, { "B" }, { "F" } } },
        { "a row without cells keeps later rows' numbers", "<tr><td>1</td></tr><tr></tr><tr><td>3</td></tr>", { { "1" }, {}, { "3" } } },
        { "rows are not padded to one width", "<tr><td>a</td><td>b</td><td>c</td></tr><tr><td>d</td></tr>", { { "a", "b", "c" }, { "d" } } },
        { "a cell at the last column", "<tr>" + cell255 + "<td colspan=1>last</td></tr>", { [] {
             // 255 copies of "x" followed by "last" make a row of exactly 256 cells.
             ImportedSheet::Row row(255, "x");
             row.push_back("last");
             return row;
         }() } },
        { "br joins with one line break", "<tr><td>Ann<br>Lee</td></tr>", { { "Ann\nLee" } } },
        { "a paragraph's surrounding breaks are trimmed", "<tr><td><p>Ann</p></td></tr>", { { "Ann" } } },
        { "div, li and p break around their text", "<tr><td>a<div>b</div>c<ul><li>d</li></ul><p>e</p>f</td></tr>", { { "a\nb\nc\nd\n\ne\nf" } } },
        { "white space inside text is kept", "<tr><td>  Ann   Lee\t </td></tr>", { { "Ann   Lee" } } },
        { "script, style and template text is never cell text",
            "<tr><td>A<script>var x = 1;</script><style>td { }</style><template>T</template>B</td></tr>", { { "AB" } } },
        { "entities and character references decode", "<tr><td>Ren&eacute; &amp; &#8220;Co&#8221;</td></tr>", { { "René & “Co”" } } },
        { "text, comments and breaks between a row's cells are no cell", "<tr>a<td>1</td><!-- note --> b <br><td>2</td>\n</tr><tr><td>3</td></tr>",
            { { "1", "2" }, { "3" } } },
        { "a row inside an element between a row's cells", "<tr><td>1</td><div>x<tr><td>2</td></tr></div></tr>", { { "1" }, { "2" } } },
    };
    // Each table is wrapped in html, body and table tags, and rows are compared exactly, so an
    // extra trailing empty cell or padding would fail; the case name labels any failure.
    for (const Case& testCase : cases)
        EXPECT_EQ(onlySheetRows("<html><body><table>" + testCase.table + "</table></body></html>"), testCase.rows) << testCase.name;
}

TEST(HTMLSpreadsheetReader, RefusesBadOrOverlappingSpans)
{
    struct Case {
        const char* name;
        std::string table;
        std::string message;
    };
    // After these 255 cells, a colspan of 2 would need column 256, one beyond the last.
    const std::string cell255 = repeated("<td>x</td>", 255);
    // 19,999 empty rows, so one more row makes 20,000 and two more make 20,001.
    const std::string rows20000 = repeated("<tr></tr>", 19'999);
    const Case cases[] = {
        { "colspan 2 at the last column", "<tr>" + cell255 + "<td colspan=2>x</td></tr>", invalidMergeMessage },
        { "a 257th column", "<tr>" + cell255 + "<td>x</td><td>y</td></tr>", invalidMergeMessage },
        { "colspan with a leading space", "<tr><td colspan=' 2'>x</td></tr>", invalidMergeMessage },
        { "colspan written as 2.0", "<tr><td colspan='2.0'>x</td></tr>", invalidMergeMessage },
        { "empty colspan", "<tr><td colspan=''>x</td></tr>", invalidMergeMessage },
        { "colspan 0", "<tr><td colspan=0>x</td></tr>", invalidMergeMessage },
        { "colspan 257", "<tr><td colspan=257>x</td></tr>", invalidMergeMessage },
        { "rowspan not a number", "<tr><td rowspan=two>x</td></tr>", invalidMergeMessage },
        { "negative rowspan", "<tr><td rowspan=-1>x</td></tr>", invalidMergeMessage },
        { "rowspan beyond row 20,000", "<tr><td rowspan=20001>x</td></tr>", invalidMergeMessage },
        { "rowspan beyond row 20,000 from a later row", "<tr></tr><tr><td rowspan=20000>x</td></tr>", invalidMergeMessage },
        { "colspan reaching a column held from above", "<tr><td>a</td><td rowspan=2>b</td></tr><tr><td colspan=2>c</td></tr>", overlapMessage },
        { "a row pushed past the last column by spans from above", "<tr><td rowspan=2 colspan=256>a</td></tr><tr><td>b</td></tr>", invalidMergeMessage },
        { "cells past the last column, one holding a table", "<tr>" + cell255 + repeated("<td>x</td>", 40) + "<td><table><tr><td>y</td></tr></table></td><td>z</td></tr>",
            invalidMergeMessage },
        { "cells past the last column, one holding rows of the table", "<tr>" + cell255 + repeated("<td>x</td>", 40) + "<td><div>" + rows20000 + "</div></td><td>z</td></tr><tr></tr>",
            "This spreadsheet has more than 20,000 rows. Please export just the event roster." },
        { "rows past the limit, one holding a table", rows20000 + "<tr></tr>" + repeated("<tr><td>x</td></tr>", 50) + "<tr><td><table><tr><td>y</td></tr></table></td></tr>",
            "This spreadsheet has more than 20,000 rows. Please export just the event roster." },
        { "20,001 rows", rows20000 + "<tr></tr><tr></tr>", "This spreadsheet has more than 20,000 rows. Please export just the event roster." },
        { "20,000 rows", rows20000 + "<tr><td colspan=256 rowspan=1>x</td></tr>", "(no error)" },
        { "rowspan to row 20,000 exactly", "<tr><td rowspan=20000>x</td></tr>", "(no error)" },
    };
    // Tables here carry no html or body tags, and the "(no error)" cases show the reader still
    // finds them.
    for (const Case& testCase : cases)
        EXPECT_EQ(refusalOf("<table>" + testCase.table + "</table>"), testCase.message) << testCase.name;
}

TEST(HTMLSpreadsheetReader, NamesSheetsAfterTheFileOrTheTablePosition)
{
    struct Case {
        const char* name;
        std::string page;
        std::string fileName;
        std::vector<std::string> sheetNames;
    };
    // A single table with rows takes the file name without its last extension. With more tables
    // having rows, each is named "Table N" by its position among all tables, empty ones included,
    // so an empty first table shifts the rest to 2 and 3.
    const Case cases[] = {
        { "one table", "<table><tr><td>x</td></tr></table>", "Roster.xls", { "Roster" } },
        { "last extension only", "<table><tr><td>x</td></tr></table>", "Event.day.XLS", { "Event.day" } },
        { "an empty first table still counts", "<table></table><table><tr><td>a</td></tr></table><table><tr><td>b</td></tr></table>", "Roster.xls",
            { "Table 2", "Table 3" } },
        { "one table with rows beside an empty one", "<table><tr><td>a</td></tr></table><table></table>", "Roster.xls", { "Table 1" } },
        { "a nested table comes after its outer table, with its own rows",
            "<table><tr><td>outer<table><tr><td>inner</td></tr></table></td></tr><tr><td>2</td></tr></table>", "Roster.xls", { "Table 1", "Table 2" } },
    };
    for (const Case& testCase : cases) {
        auto sheets = HTMLSpreadsheetReader::read(testCase.page, testCase.fileName);
        std::vector<std::string> names;
        for (const ImportedSheet& sheet : sheets) {
            names.push_back(sheet.name);
            // Sheets read from HTML never set date1904 or requiresDefaultSupplier.
            EXPECT_FALSE(sheet.date1904.has_value());
            EXPECT_FALSE(sheet.requiresDefaultSupplier);
        }
        EXPECT_EQ(names, testCase.sheetNames) << testCase.name;
    }

    // The outer cell's text takes in the nested table's text after a line break ("outer\ninner"),
    // while the nested table is also read as a sheet of its own.
    auto nested = HTMLSpreadsheetReader::read("<table><tr><td>outer<table><tr><td>inner</td></tr></table></td></tr><tr><td>2</td></tr></table>", "R.xls");
    ASSERT_EQ(nested.size(), 2u);
    EXPECT_EQ(nested[0].rows, (Rows { { "outer\ninner" }, { "2" } }));
    EXPECT_EQ(nested[1].rows, (Rows { { "inner" } }));
}

TEST(HTMLSpreadsheetReader, RefusesPagesBeyondItsLimits)
{
    struct Case {
        const char* name;
        std::string page;
        std::string message;
    };
    const std::string table = "<table><tr><td>x</td></tr></table>";
    // Limits traced through the cases below. A cell may hold 8,388,608 bytes (8 MiB), and one more
    // is refused. Eight paragraphs of 1,048,576 letters reach exactly that, and a ninth letter is
    // refused. Seventeen rows of 4,194,304 letters pass the 64 MiB table total. Covered columns
    // are capped at 1,000,000: 3,906 × 256 + 64 is exactly that, and 3,907 × 256 = 1,000,192 is
    // over. The pushed-right case counts 255 + 3,906 × 256 = 1,000,191. Nesting depth 126 below
    // the root passes and 127 is refused.
    const Case cases[] = {
        { "entity declaration in lower case", "<!doctype x [<!entity a 'b'>]>" + table, "This spreadsheet contains unsupported entity declarations. Please export a fresh Excel or CSV copy." },
        { "no table", "<html><body><p>Roster</p></body></html>", "This .xls export does not contain a staff table. Please export the event roster from your scheduling system." },
        { "a table only inside a script", "<html><script><table><tr><td>x</td></tr></table></script></html>",
            "This .xls export does not contain a staff table. Please export the event roster from your scheduling system." },
        { "tables without rows", "<table></table><table><caption>x</caption></table>", "This spreadsheet has no readable table rows." },
        { "nothing to parse", "", "This spreadsheet’s table could not be read. Please export a fresh Excel or CSV copy." },
        { "101 tables", repeated(table, 101), "This spreadsheet contains more than 100 tables. Please export just the event roster." },
        { "100 tables", repeated(table, 100), "(no error)" },
        { "formatting 127 levels below the root", "<html><body>" + repeated("<div>", 125) + "x", "This spreadsheet has unusually deep formatting. Please export a simpler Excel or CSV copy." },
        { "formatting 126 levels below the root", "<html><body>" + table + repeated("<div>", 124) + "<span></span>", "(no error)" },
        { "more than two million nodes", table + repeated("<br>", 2'000'000), tooMuchFormattingMessage },
        // html, body, table, tr, td and its text, then the breaks: two million nodes in all.
        { "two million nodes", "<html><body>" + table + repeated("<br>", 1'999'994), "(no error)" },
        // A comment before the root is not walked, nor what a script or a template holds.
        { "two million nodes after comments, a script and a template", "<!-- a --><html><body><script>var a = '<b>';</script><template><p>a<p>b</template>" + table
              + repeated("<br>", 1'999'992), "(no error)" },
        { "one node more after comments, a script and a template", "<!-- a --><html><body><script>var a = '<b>';</script><template><p>a<p>b</template>" + table
              + repeated("<br>", 1'999'993), tooMuchFormattingMessage },
        { "a cell with 1,000 attributes", "<table><tr><td" + numberedAttributes(1'000) + ">x</td></tr></table>", "(no error)" },
        { "a cell with 1,001 attributes", "<table><tr><td" + numberedAttributes(1'001) + ">x</td></tr></table>", tooMuchFormattingMessage },
        { "a cell with 50,000 attributes without values", "<table><tr><td" + numberedAttributes(50'000, false) + ">x</td></tr></table>", tooMuchFormattingMessage },
        { "a second html element with 50,000 attributes", "<html><body>" + table + "<html" + numberedAttributes(50'000) + ">", tooMuchFormattingMessage },
        { "more than 8 MiB in one cell", "<table><tr><td>" + std::string(8'388'609, 'a') + "</td></tr></table>",
            "A spreadsheet cell contains too much text. Please export a smaller roster." },
        { "a thousand distinct element names", table + distinctElements(1'000), "(no error)" },
        { "20,000 distinct element names", table + distinctElements(20'000), tooMuchFormattingMessage },
        { "20,000 distinct attribute names, 500 a row", "<table>" + rowsOfDistinctAttributes(40, 500) + "</table>", tooMuchFormattingMessage },
        { "a nested table's rows past the limit are text of the cell around it",
            "<table><tr><td><table>" + repeated("<tr></tr>", 20'001) + "<tr><td>" + std::string(8'388'609, 'a') + "</td></tr><tr></tr></table></td></tr></table>",
            "A spreadsheet cell contains too much text. Please export a smaller roster." },
        { "a nested table's cells past the last column are text of the cell around it",
            "<table><tr><td><table><tr>" + repeated("<td>x</td>", 300) + "<td>" + std::string(8'388'609, 'a') + "</td><td>x</td></tr></table></td></tr></table>",
            "A spreadsheet cell contains too much text. Please export a smaller roster." },
        { "text between a nested table's cells is text of the cell around it",
            "<table><tr><td><table><tr><td>x</td>" + std::string(8'388'609, 'a') + "<td>x</td></tr></table></td></tr></table>",
            "A spreadsheet cell contains too much text. Please export a smaller roster." },
        { "8 MiB in one cell", "<table><tr><td>" + std::string(8'388'608, 'a') + "</td></tr></table>", "(no error)" },
        { "8 MiB in one cell over paragraphs", "<table><tr><td>" + repeated("<p><b>" + std::string(1'048'576, 'a') + "</b>", 8) + "</td></tr></table>", "(no error)" },
        { "more than 8 MiB in one cell over paragraphs", "<table><tr><td>" + repeated("<p><b>" + std::string(1'048'576, 'a') + "</b>", 8) + "<p>a</td></tr></table>",
            "A spreadsheet cell contains too much text. Please export a smaller roster." },
        { "more than 64 MiB of cell text", "<table>" + repeated("<tr><td>" + std::string(4'194'304, 'a') + "</td></tr>", 17) + "</table>", tableDataMessage },
        { "wide spans count every column they cover", "<table>" + repeated("<tr><td colspan=256>x</td></tr>", 3'907) + "</table>", tableDataMessage },
        { "a million covered columns", "<table>" + repeated("<tr><td colspan=256>x</td></tr>", 3'906) + "<tr><td colspan=64>x</td></tr></table>", "(no error)" },
        { "empty columns before a cell pushed right count",
            "<table><tr><td rowspan=3907 colspan=255>x</td></tr>" + repeated("<tr><td>y</td></tr>", 3'906) + "</table>", tableDataMessage },
    };
    // Pages go to the reader as written, with no wrapping tags added.
    for (const Case& testCase : cases)
        EXPECT_EQ(refusalOf(testCase.page), testCase.message) << testCase.name;
}

TEST(HTMLSpreadsheetReader, StopsParsingAtTheLimitsItMeets)
{
    // Counted in the nodes the parser makes: a page built in full before its limits applied makes
    // every node of it, a page refused as it is parsed only those up to the limit and at most
    // a piece of text more.
    struct Case {
        const char* name;
        std::string page;
        std::size_t mostMade;
    };
    // One small table so that the page itself has a staff table, leaving only the node or name
    // limit to refuse it.
    const std::string table = "<table><tr><td>x</td></tr></table>";
    // mostMade sits well under what a full parse would make: 2,100,000 against three million
    // comments, and 20,000 against a hundred thousand element names.
    const Case cases[] = {
        // Three million comments, the nodes the parser makes fastest, against a limit of two million.
        { "too many nodes", table + repeated("<!---->", 3'000'000), 2'100'000 },
        { "too many nodes in one cell", "<table><tr><td>" + repeated("<!---->", 3'000'000), 2'100'000 },
        // A hundred thousand names, one element each, against a limit of ten thousand.
        { "too many distinct names", table + distinctElements(100'000), 20'000 },
    };
    for (const Case& testCase : cases) {
        // The refusal is checked inside the counted action, so the count covers exactly one read
        // of the page.
        std::size_t made = nodesMadeBy([&] { EXPECT_EQ(refusalOf(testCase.page), tooMuchFormattingMessage) << testCase.name; });
        EXPECT_LT(made, testCase.mostMade) << testCase.name;
    }
}

TEST(HTMLSpreadsheetReader, RefusesAPageBeforeReadingTheRestOfIt)
{
    // What the parser reads past a refusal makes no nodes, so only the time tells whether it was
    // still fed the rest of the page. Refused where the limit is passed, pages with little and
    // with sixteen times as much after that point are parsed equally far; only the search for
    // entity declarations goes through the whole page, quickly. Read to the end, the larger
    // would cost about sixteen times as much or more: the parser's table of names slows as it
    // grows, and it checks each attribute name of a tag against every earlier one.
    struct Case {
        const char* name;
        std::function<std::string(std::size_t count)> page;
        // The count for the smaller page; the larger page uses sixteen times this count.
        std::size_t few;
    };
    const std::string table = "<table><tr><td>x</td></tr></table>";
    // That gives 20,000 against 320,000 element names, and 4 against 64 cells of 1,001 attributes
    // each.
    const Case cases[] = {
        { "too many distinct names", [&](std::size_t names) { return table + distinctElements(names); }, 20'000 },
        // Refused by the page walk, as too many nodes are.
        { "cells of too many attributes", [](std::size_t cells) { return "<table><tr>" + repeated("<td" + numberedAttributes(1'001) + ">x</td>", cells) + "</tr></table>"; }, 4 },
    };
    for (const Case& testCase : cases) {
        // The page is built before timing starts, so only the read is measured.
        auto timedRefusal = [&](std::size_t count) {
            const std::string page = testCase.page(count);
            return test::threadCPUTime([&] { EXPECT_EQ(refusalOf(page), tooMuchFormattingMessage) << testCase.name; });
        };
        auto few = timedRefusal(testCase.few);
        auto many = timedRefusal(16 * testCase.few);
        // A bound of 6 allows for timing noise while staying far below the sixteenfold growth a
        // read to the end of the page would show.
        ASSERT_LT(test::growth(few, many), 6) << testCase.name;
    }
}

TEST(HTMLSpreadsheetReader, RefusesACellWithManyAttributesBeforeReadingThemAll)
{
    // The parser checks every attribute name of a tag against every earlier one. Refused while
    // the tag arrives, a tag is read only up to about two thousand attributes, so sixteen times
    // the attributes cost about the same; read whole, the tag would cost the square of its
    // attributes, up to the limit of distinct names: thirty times as much here.
    auto timedRefusal = [](std::size_t attributes) {
        // The page is built outside the timed action; 1,500 and 24,000 attributes differ by a
        // factor of sixteen.
        const std::string page = "<table><tr><td" + numberedAttributes(attributes) + ">x</td></tr></table>";
        return test::threadCPUTime([&] { EXPECT_EQ(refusalOf(page), tooMuchFormattingMessage) << attributes; });
    };
    auto few = timedRefusal(1'500);
    auto many = timedRefusal(24'000);
    EXPECT_LT(test::growth(few, many), 6);
}

TEST(HTMLSpreadsheetReader, RefusesWeeklyCalendarsOfOtherLayouts)
{
    struct Case {
        const char* name;
        std::string heading;
        bool refused;
    };
    // From these cases, a heading row is refused when its first cell is "Name", in any letter case
    // and with surrounding white space trimmed, and exactly seven more cells follow. Each of the
    // seven must start with a three-letter day abbreviation in any letter case, possibly followed
    // by more text, as in "Mon Jan 6". "Monday", a missing day, a ninth column or another first
    // heading leaves the page accepted.
    const Case cases[] = {
        { "name and seven days", "<td>Name</td><td>Mon Jan 6</td><td>Tue Jan 7</td><td>Wed</td><td>Thu</td><td>Fri</td><td>sat</td><td>SUN 12</td>", true },
        { "name with white space around it", "<td> NAME\n</td><td>Mon</td><td>Tue</td><td>Wed</td><td>Thu</td><td>Fri</td><td>Sat</td><td>Sun</td>", true },
        { "six day columns", "<td>Name</td><td>Mon</td><td>Tue</td><td>Wed</td><td>Thu</td><td>Fri</td><td>Sat</td>", false },
        { "full day names are not abbreviations", "<td>Name</td><td>Monday</td><td>Tue</td><td>Wed</td><td>Thu</td><td>Fri</td><td>Sat</td><td>Sun</td>", false },
        { "another first heading", "<td>Staff</td><td>Mon</td><td>Tue</td><td>Wed</td><td>Thu</td><td>Fri</td><td>Sat</td><td>Sun</td>", false },
        { "a ninth column", "<td>Name</td><td>Mon</td><td>Tue</td><td>Wed</td><td>Thu</td><td>Fri</td><td>Sat</td><td>Sun</td><td>Total</td>", false },
    };
    for (const Case& testCase : cases) {
        // The heading is the second row, between a title row and a data row, so it need not be the
        // first row to be found.
        std::string page = "<table><tr><td>Week starting</td></tr><tr>" + testCase.heading + "</tr><tr><td>Front Gate</td><td>Ann 9:00-17:00</td></tr></table>";
        std::string expected = testCase.refused ? weeklyCalendarMessage : "(no error)";
        EXPECT_EQ(refusalOf(page, "Calendar.xls"), expected) << testCase.name;
    }

    // Only the first 20 rows are looked at.
    std::string late = "<table>" + repeated("<tr><td>x</td></tr>", 20)
        + "<tr><td>Name</td><td>Mon</td><td>Tue</td><td>Wed</td><td>Thu</td><td>Fri</td><td>Sat</td><td>Sun</td></tr></table>";
    // Twenty filler rows push the heading to row 21, just past the rows examined, so the page is
    // read without refusal.
    EXPECT_EQ(refusalOf(late, "Calendar.xls"), "(no error)");
}

TEST(HTMLSpreadsheetReader, KeepsTheTextUTF8WhateverTheMetaElementSays)
{
    struct Case {
        const char* name;
        std::string head;
    };
    const Case cases[] = {
        { "meta charset", "<meta charset=\"windows-1252\">" },
        { "meta http-equiv", "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=iso-8859-1\">" },
        { "meta naming utf-16", "<meta charset=\"utf-16\">" },
    };
    for (const Case& testCase : cases) {
        // The cell is written in UTF-8 while each meta element names another encoding; the same
        // UTF-8 text coming back shows the declared charset is not applied.
        std::string page = "<html><head>" + testCase.head + "</head><body><table><tr><td>Zoë Müller – Köln</td></tr></table></body></html>";
        EXPECT_EQ(onlySheetRows(page), (Rows { { "Zoë Müller – Köln" } })) << testCase.name;
    }
}

TEST(HTMLSpreadsheetReader, ReadsAnExportedWebPageThroughTheSpreadsheetEntry)
{
    // A page laid out the way spreadsheet programs save a sheet "as a web page": a declaration,
    // a styled head naming another encoding, a header row and a merged cell.
    auto sheets = SpreadsheetReader::read(test::fixturesDirectory() / "html_export_roster.xls");
    ASSERT_EQ(sheets.size(), 1u);
    EXPECT_EQ(sheets[0].name, "html_export_roster");
    // The trailing empty row is kept as an empty row, and a line break inside a merged or
    // multi-line cell becomes "\n".
    EXPECT_EQ(sheets[0].rows, (Rows {
                                  { "Name", "Supplier", "Role", "Planned start", "Planned end" },
                                  { "René Dubois", "Gate & Co", "Steward", "08:00", "16:00" },
                                  { "Zoë O’Neill", "", "Steward\nFirst aid", "08:00", "16:00" },
                                  { "Sam Lee", "", "Runner", "09:30", "" },
                                  {},
                              }));
}

TEST(SpreadsheetReader, SendsHTMLExportsToTheTableReader)
{
    test::TemporaryDirectory folder;
    // A UTF-8 byte order mark, an XML declaration, a comment and an upper-case TABLE tag before
    // the rows still lead to the HTML reader, and the sheet takes the file's stem as its name.
    test::writeTestFile(folder / "Roster.xls", "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!-- saved -->\n<TABLE><tr><td>Ann</td></tr></TABLE>");
    auto sheets = SpreadsheetReader::read(folder / "Roster.xls");
    ASSERT_EQ(sheets.size(), 1u);
    EXPECT_EQ(sheets[0].name, "Roster");
    EXPECT_EQ(sheets[0].rows, (Rows { { "Ann" } }));

    test::writeTestFile(folder / "Empty.xls", "<html><body><p>nothing</p></body></html>");
    // A page without a table is refused with the HTML reader's own message, which reaches the
    // caller through SpreadsheetReader unchanged.
    EXPECT_EQ(htmlSheetErrorOf([&] { SpreadsheetReader::read(folder / "Empty.xls"); }),
        "This .xls export does not contain a staff table. Please export the event roster from your scheduling system.");
}
