/*
 * Table-driven tests for DelimitedTextReader's three steps: decodeText turns bytes into UTF-8,
 * detectedDelimiter picks comma, semicolon or tab from a sample of lines, and parseCSV splits text
 * into records of fields with a given or detected delimiter. Each case names itself in the failure
 * output. Refusals are compared by their full user-facing text through sheetErrorOf, and the
 * limits of 256 fields per record and 20,000 records are probed at exactly the limit and one past
 * it.
 */
#include "import/delimited_text.h"
#include "sheet_error.h"

#include <gmock/gmock.h>

using namespace tavero;
using test::sheetErrorOf;
using Rows = std::vector<ImportedSheet::Row>;
using testing::ElementsAre;

namespace {

// These texts must match the reader's messages word for word, since sheetErrorOf returns the
// message that was thrown.
const std::string encodingMessage = "The text encoding could not be read. Please save this spreadsheet as CSV UTF-8 in Excel or Numbers.";
const std::string columnsMessage = "This file has more than 256 columns. Please import just the roster columns.";
const std::string rowsMessage = "This file has more than 20,000 rows. Please split it into smaller event rosters.";

// The row is the 1-based record number, not the line number: quoted line breaks and CR LF pairs do
// not advance it.
std::string unexpectedQuote(int row)
{
    return "The CSV has an unexpected quote near row " + std::to_string(row) + ". Please re-export it as CSV from Excel or Numbers.";
}

std::string textAfterQuote(int row)
{
    return "The CSV has text after a closing quote near row " + std::to_string(row) + ". Please re-export it from Excel or Numbers.";
}

std::string unclosedQuote(int row)
{
    return "The CSV has an unclosed quoted field near row " + std::to_string(row) + ". Please re-export it from Excel or Numbers.";
}

// Writes each UTF-16 code unit as two bytes, low byte first; a character outside the BMP is
// already two units in a u16string, so u"\U0001F44D" gives four bytes.
std::string utf16LittleEndian(std::u16string_view text)
{
    std::string bytes;
    for (char16_t unit : text) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    return bytes;
}

// Same as above with the high byte first.
std::string utf16BigEndian(std::u16string_view text)
{
    std::string bytes;
    for (char16_t unit : text) {
        bytes += static_cast<char>(unit >> 8);
        bytes += static_cast<char>(unit & 0xFF);
    }
    return bytes;
}

}

// The cases fix the order of decisions: a UTF-16 mark chooses UTF-16 and the rest must then decode
// whole; otherwise valid UTF-8 is kept with one leading mark removed; otherwise each byte is read
// as Windows-1252, its five undefined bytes becoming the code points of the same value. U+0000 is
// refused in every encoding, which is why UTF-16LE without a mark, read as UTF-8, fails on its
// zero bytes.
TEST(DecodeText, ChoosesEncodingByMarkAndValidity)
{
    struct Case {
        const char* name;
        std::string bytes;
        std::string expected; // empty with refused set: the encoding message
        bool refused = false;
    };
    const Case cases[] = {
        { "empty", "", "" },
        { "plain UTF-8", "Zoë,Ann", "Zoë,Ann" },
        { "UTF-8 mark removed", "\xEF\xBB\xBFName,Role", "Name,Role" },
        { "only the first mark removed", "\xEF\xBB\xBF\xEF\xBB\xBFx", "\xEF\xBB\xBFx" },
        { "UTF-16LE with mark", "\xFF\xFE" + utf16LittleEndian(u"Zoë,é\r\n"), "Zoë,é\r\n" },
        { "UTF-16BE with mark", "\xFE\xFF" + utf16BigEndian(u"Zoë,é"), "Zoë,é" },
        { "UTF-16LE surrogate pair", "\xFF\xFE" + utf16LittleEndian(u"a\U0001F44Db"), "a\U0001F44Db" },
        { "UTF-16LE without mark holds U+0000", utf16LittleEndian(u"Name,Role"), "", true },
        { "UTF-16LE odd byte count", "\xFF\xFE" + utf16LittleEndian(u"ab") + "c", "", true },
        { "UTF-16LE unpaired surrogate", "\xFF\xFE" + utf16LittleEndian(u"a") + std::string("\x00\xD8", 2) + utf16LittleEndian(u"b"), "", true },
        { "UTF-16BE lone low surrogate", "\xFE\xFF" + utf16BigEndian(u"a") + std::string("\xDC\x00", 2), "", true },
        { "UTF-16BE high surrogate at the end", "\xFE\xFF" + utf16BigEndian(u"a") + std::string("\xD8\x3D", 2), "", true },
        { "UTF-16LE holding U+0000", "\xFF\xFE" + utf16LittleEndian(std::u16string(u"a\0b", 3)), "", true },
        { "U+0000 in UTF-8", std::string("a,\0,b", 5), "", true },
        { "invalid UTF-8 falls back to Windows-1252", "Ren\xE9", "René" },
        { "Windows-1252 punctuation", "\x80 \x93quoted\x94 \x85", "€ “quoted” …" },
        { "Windows-1252 undefined bytes are controls", "\x81\x8D\x8F\x90\x9D", "\u0081\u008D\u008F\u0090\u009D" },
        { "overlong UTF-8 is not UTF-8", "\xC0\xAF", "\u00C0\u00AF" },
        { "encoded surrogate is not UTF-8", "\xED\xA0\x80", "\u00ED\u00A0\u20AC" },
        { "Windows-1252 zero byte still refused", std::string("\xE9\0", 2), "", true },
    };
    // For refused cases only the message is checked, and expected goes unused.
    for (const Case& testCase : cases) {
        if (testCase.refused)
            EXPECT_EQ(sheetErrorOf([&] { DelimitedTextReader::decodeText(testCase.bytes); }), encodingMessage) << testCase.name;
        else
            EXPECT_EQ(DelimitedTextReader::decodeText(testCase.bytes), testCase.expected) << testCase.name;
    }
}

// Candidates are comma, semicolon and tab; comma is also the answer when none is found. The cases
// fix the rules: quoted text is skipped and a quoted break does not end a line, CR LF is one
// break, blank lines are not sampled and at most twelve lines are, comma beats semicolon and tab
// beats semicolon on a tie, and mixed lines can choose comma even where semicolons are more
// numerous.
TEST(DetectedDelimiter, ScoresConsistencyThenPresenceThenCount)
{
    struct Case {
        const char* name;
        std::string text;
        char expected;
    };
    std::string twelveSemicolonLines;
    // Twelve semicolon lines fill the sample, so the thirteen comma lines after them are never
    // counted.
    for (int line = 0; line < 12; ++line)
        twelveSemicolonLines += "a;b\n";
    const Case cases[] = {
        { "semicolons", "a;b;c\n1;2;3", ';' },
        { "tie goes to comma", "a,b;c", ',' },
        { "tie between tab and semicolon goes to tab", "a\tb;c", '\t' },
        { "no candidates", "name\nrole\n", ',' },
        { "empty", "", ',' },
        { "commas only inside quotes do not sample the line", "\"a,b,c\"\nx;y\n", ';' },
        { "escaped quote keeps the field quoted", "\"a\"\",b\"\nx;y\n", ';' },
        { "line breaks inside quotes do not end a line", "\"a\nb;c\",d\n", ',' },
        { "consistent count beats the larger count", "a;b;c;d;e\nf,g\nh,i\nj;k\n", ',' },
        { "tabs", "Name\tRole\tSupplier\r\nAnn\tLead\tACME\r\n", '\t' },
        { "CR LF ends one line", "a;b\r\nc,d,e\r\nf;g", ';' },
        { "unfinished last line is sampled", "a,b\nc;d;e;f", ';' },
        { "only the first twelve sampled lines count", twelveSemicolonLines + "a,b,c\na,b,c\na,b,c\na,b,c\na,b,c\na,b,c\na,b,c\na,b,c\na,b,c\na,b,c\na,b,c\na,b,c\na,b,c\n", ';' },
        { "blank lines are not sampled", "\n\n\n\n\n\n\n\n\n\n\n\n\na,b\n", ',' },
    };
    for (const Case& testCase : cases)
        EXPECT_EQ(DelimitedTextReader::detectedDelimiter(testCase.text), testCase.expected) << testCase.name;
}

// A nullopt delimiter makes parseCSV detect one. Records end at LF, CR or CR LF; a final break
// adds no record, but a second one adds an empty record; spaces around unquoted text are kept,
// while spaces and tabs after a closing quote are dropped unless the tab is the delimiter.
TEST(ParseCSV, SplitsRecordsAndFieldsByQuotingRules)
{
    struct Case {
        const char* name;
        std::string text;
        std::optional<char> delimiter;
        Rows expected;
    };
    const Case cases[] = {
        { "empty text has no records", "", std::nullopt, {} },
        { "one field", "a", std::nullopt, { { "a" } } },
        { "final line break adds no record", "a,b\n", std::nullopt, { { "a", "b" } } },
        { "two final line breaks give an empty last record", "a,b\n\n", std::nullopt, { { "a", "b" }, { "" } } },
        { "blank line is a record of one empty field", "a\n\nb", std::nullopt, { { "a" }, { "" }, { "b" } } },
        { "CR LF ends one record", "a\r\nb\r\n", std::nullopt, { { "a" }, { "b" } } },
        { "LF CR ends two records", "a\n\rb", std::nullopt, { { "a" }, { "" }, { "b" } } },
        { "lone CR ends a record", "a\rb", std::nullopt, { { "a" }, { "b" } } },
        { "trailing delimiter gives an empty field", "a,b,", std::nullopt, { { "a", "b", "" } } },
        { "records keep their own widths", "a,b,c\nd\n", std::nullopt, { { "a", "b", "c" }, { "d" } } },
        { "spaces around unquoted text stay", " a , b ", std::nullopt, { { " a ", " b " } } },
        { "quoted break, delimiter and doubled quote", "\"x\ny,z\"\"w\",2\nnext,3", std::nullopt, { { "x\ny,z\"w", "2" }, { "next", "3" } } },
        { "quoted CR LF stays in the field", "\"a\r\nb\"", std::nullopt, { { "a\r\nb" } } },
        { "empty quoted field", "\"\",x", std::nullopt, { { "", "x" } } },
        { "only a doubled quote", "\"\"\"\"", std::nullopt, { { "\"" } } },
        { "closing quote as the last byte ends the field", "a,\"b\"", std::nullopt, { { "a", "b" } } },
        { "spaces and tabs after a closing quote are dropped", "\"a\" \t ,b", std::nullopt, { { "a", "b" } } },
        { "tab after a closing quote is the tsv delimiter", "\"a\"\tb", '\t', { { "a", "b" } } },
        { "tsv keeps commas", "a,b\tc,d", '\t', { { "a,b", "c,d" } } },
        { "detected semicolon", "a;b;c\n1;2;3", std::nullopt, { { "a", "b", "c" }, { "1", "2", "3" } } },
        { "no candidates, one field a line", "Ann\nBo\n", std::nullopt, { { "Ann" }, { "Bo" } } },
        { "UTF-8 fields pass through", "Zoë,Ünal", std::nullopt, { { "Zoë", "Ünal" } } },
        { "quote after a delimiter opens a field", "a,\"b,c\"\n", std::nullopt, { { "a", "b,c" } } },
    };
    for (const Case& testCase : cases)
        EXPECT_EQ(DelimitedTextReader::parseCSV(testCase.text, testCase.delimiter), testCase.expected) << testCase.name;
}

// All cases use a comma delimiter, so in the last case the tab is dropped as whitespace, unlike
// the TSV case above, and the b after it is stray text.
TEST(ParseCSV, RefusesBrokenQuotingWithTheRecordNumber)
{
    struct Case {
        const char* name;
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        { "quote inside an unquoted field", "ab\"c\"", unexpectedQuote(1) },
        { "space before an opening quote", "a, \"b\"", unexpectedQuote(1) },
        { "second quote after a closing quote", "\"a\" \"b\"", unexpectedQuote(1) },
        { "text after a closing quote", "\"a\"b", textAfterQuote(1) },
        { "text after a closing quote on row three", "x\ny\n\"a\"b\n", textAfterQuote(3) },
        { "unclosed quote", "a\n\"b", unclosedQuote(2) },
        { "lone quote", "\"", unclosedQuote(1) },
        { "quoted line breaks count as one record", "\"a\nb\nc\",1\nx\"y", unexpectedQuote(2) },
        { "CR LF records count once", "a\r\nb\r\n\"c\"d", textAfterQuote(3) },
        { "tab after closing quote is dropped then text fails", "\"a\"\tb", textAfterQuote(1) },
    };
    for (const Case& testCase : cases)
        EXPECT_EQ(sheetErrorOf([&] { DelimitedTextReader::parseCSV(testCase.text, ','); }), testCase.expected) << testCase.name;
}

// 256 fields holding 0 to 255 joined by commas: exactly at the limit.
TEST(ParseCSV, LimitsFieldsPerRecord)
{
    std::string fields256;
    for (int field = 0; field < 256; ++field)
        fields256 += (field ? "," : "") + std::to_string(field);
    Rows rows = DelimitedTextReader::parseCSV(fields256 + "\nshort\n");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].size(), 256u);
    EXPECT_EQ(rows[0][255], "255");

    // Any 257th field is refused, whether empty or quoted, and in a later record as well as the
    // first.
    EXPECT_EQ(sheetErrorOf([&] { DelimitedTextReader::parseCSV(fields256 + ",x\n"); }), columnsMessage);
    EXPECT_EQ(sheetErrorOf([&] { DelimitedTextReader::parseCSV(fields256 + ","); }), columnsMessage) << "257th field is the empty one after a trailing delimiter";
    EXPECT_EQ(sheetErrorOf([&] { DelimitedTextReader::parseCSV("a\n" + fields256 + ",\"q\""); }), columnsMessage);
}

TEST(ParseCSV, LimitsRecords)
{
    // Each record ends with LF, so records holds exactly 20,000 of them.
    std::string records;
    for (int record = 0; record < 20'000; ++record)
        records += "r" + std::to_string(record) + ",x\n";

    Rows rows = DelimitedTextReader::parseCSV(records);
    ASSERT_EQ(rows.size(), 20'000u);
    EXPECT_THAT(rows.back(), ElementsAre("r19999", "x"));

    std::string withoutFinalBreak = records.substr(0, records.size() - 1);
    // Dropping the final break keeps the count at 20,000.
    EXPECT_EQ(DelimitedTextReader::parseCSV(withoutFinalBreak).size(), 20'000u);

    // One record more exceeds the limit, even an empty one made by a blank line or a CR LF after
    // the last break.
    EXPECT_EQ(sheetErrorOf([&] { DelimitedTextReader::parseCSV(records + "one more"); }), rowsMessage);
    EXPECT_EQ(sheetErrorOf([&] { DelimitedTextReader::parseCSV(records + "\n"); }), rowsMessage) << "a blank line after the last record";
    EXPECT_EQ(sheetErrorOf([&] { DelimitedTextReader::parseCSV(records + "\r\n"); }), rowsMessage);
}
