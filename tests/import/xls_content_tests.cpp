/*
 * Tests sniffXLS, which sorts the bytes of an .xls file into one XLSContent kind and exposes its
 * decoded text, and looksLikeHTMLExport, the HTML-export test whose answers the sniffer's
 * htmlExport cases share. The first test is a table of inputs with expected kinds, plus
 * text-decoding checks. The second uses a regular expression from the text module as an oracle for
 * every white-space position. The third times the decision on long runs of leading constructs to
 * show its cost grows about linearly with input length.
 */
#include "import/xls_content.h"

#include "base/text.h"
#include "support/thread_cpu_time.h"

#include <gmock/gmock.h>

using namespace tavero;
using Content = XLSContent;

namespace {

TEST(XLSContentTest, SniffsWhatAnXLSFileHolds)
{
    struct Case {
        const char* name;
        std::string bytes;
        Content expected;
    };
    // The explicit length of 30 keeps the embedded zero bytes. The table expects this input to
    // sniff as xmlSpreadsheet, not htmlExport.
    const std::string utf16Doctype = std::string("\xFF\xFE<\0!\0D\0O\0C\0T\0Y\0P\0E\0 \0W\0>\0<\0W\0/\0>\0", 30);
    // Read together, the cases give the order of decisions. The archive signature, then the
    // compound signature, then undecodable bytes win over any text. HTML needs html, table or
    // body, optionally after white space, declarations, comments and a doctype, with the tag name
    // ended by white space or '>'. Other markup gives xmlSpreadsheet, and anything else, even
    // empty input, is delimitedText.
    const Case cases[] = {
        { "zip archive", std::string("PK\x03\x04\x14\0\0\0", 8), Content::workbookArchive },
        { "zip signature wins over text", "PK\x03\x04 plain", Content::workbookArchive },
        { "compound file", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1\0\0", 10), Content::compoundFile },
        { "compound signature that decodes as text", "\xD0\xCF\x11\xE0 text", Content::compoundFile },
        { "undecodable bytes", std::string("ab\0cd", 5), Content::compoundFile },
        { "html", "<html><body><table></table></body></html>", Content::htmlExport },
        { "table at once", "<table><tr><td>x</td></tr></table>", Content::htmlExport },
        { "body tag with attributes", "<BODY class=x>", Content::htmlExport },
        { "white space, declaration, comment, then table", " \r\n<?xml version=\"1.0\"?>\n<!-- saved -->\n<TABLE border=1>", Content::htmlExport },
        { "doctype then html", "<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.0//EN\">\n<Html>", Content::htmlExport },
        { "lower-case doctype", "<!doctype html><html>", Content::htmlExport },
        { "no-break space before the tag", "\u00A0<html>", Content::htmlExport },
        { "tag name must end", "<htmlx>", Content::xmlSpreadsheet },
        { "tag cut off at the end", "<html", Content::xmlSpreadsheet },
        { "meta before html", "<meta charset=utf-8><html>", Content::xmlSpreadsheet },
        { "xml spreadsheet", "<?xml version=\"1.0\"?>\n<?mso-application progid=\"Excel.Sheet\"?>\n<Workbook xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\">", Content::xmlSpreadsheet },
        { "unclosed comment", "<!-- <html>", Content::xmlSpreadsheet },
        { "utf-16 doctype document", utf16Doctype, Content::xmlSpreadsheet },
        { "markup after leading white space", "\n\n  <Workbook/>", Content::xmlSpreadsheet },
        { "plain text", "Name;Role\nAnn;Lead\n", Content::delimitedText },
        { "text mentioning html later", "Name\n<html>", Content::delimitedText },
        { "empty", "", Content::delimitedText },
    };
    for (const Case& testCase : cases)
        EXPECT_EQ(sniffXLS(testCase.bytes).content, testCase.expected) << testCase.name;

    // text() drops a leading UTF-8 byte-order mark. Input that is not valid UTF-8 is read as
    // single-byte text where 0xE9 is é. Six bytes of UTF-16 led by their mark decode to "N;".
    auto sniffed = sniffXLS("\xEF\xBB\xBFName;Ren\xC3\xA9");
    EXPECT_EQ(sniffed.text(), "Name;René");
    EXPECT_EQ(sniffXLS("Name;Ren\xE9").text(), "Name;René");
    EXPECT_EQ(sniffXLS(std::string_view("\xFF\xFEN\0;\0", 6)).text(), "N;");
}

TEST(XLSContentTest, TakesWhiteSpaceAsTheTextModulesPatternsDo)
{
    // The decision by the text module's own regular expression, as an oracle for every place
    // where white space may stand.
    const text::RegularExpression htmlStart(
        "(?is)^\\s*(?:(?:<\\?.*?\\?>|<!--.*?-->|<!DOCTYPE[^>]*>)\\s*)*<(?:html|table|body)(?:\\s|>).*");
    // A mix of spacing and non-spacing characters, with "x" as a plain control. Each one is tried
    // before the tag, after a declaration, doubled after a comment, and as the separator that ends
    // the tag name.
    const std::string candidates[] = {
        " ", "\t", "\n", "\v", "\f", "\r", "\u0085", "\u00A0", "\u1680", "\u2000", "\u2028", "\u2029", "\u202F", "\u3000",
        "\u200B", "\uFEFF", "\u180E", "x",
    };
    for (const std::string& space : candidates) {
        // Whatever the expression decides for a character, looksLikeHTMLExport must decide the
        // same in all four positions.
        for (const std::string& text : { space + "<html>", "<?xml?>" + space + "<table>", "<!-- a -->" + space + space + "<body>", "<table" + space + "border=1>" })
            EXPECT_EQ(looksLikeHTMLExport(text), htmlStart.matchesWhole(text)) << text;
    }
    // Vertical tab and U+0085 count as leading white space, yet before markup other than an HTML
    // tag they still lead to xmlSpreadsheet.
    EXPECT_EQ(sniffXLS("\v<html>").content, Content::htmlExport);
    EXPECT_EQ(sniffXLS("\u0085<table>").content, Content::htmlExport);
    EXPECT_EQ(sniffXLS("\v\u0085<Workbook/>").content, Content::xmlSpreadsheet);
}

TEST(XLSContentTest, DecidesRunsOfProcessingInstructionsInLinearTime)
{
    // Sixteen times the run costs about sixteen times the CPU time; looking for a construct's end
    // from every start it might have, as a backtracking pattern does, costs 256 times as much.
    struct Case {
        // construct is repeated many times and ending follows once. expected is
        // looksLikeHTMLExport's answer for the whole text.
        std::string construct;
        std::string ending;
        bool expected;
    };
    // Most endings fail only after the full run has been scanned. "<?<?" never closes, so every
    // start would need a search to the end of the text.
    const Case cases[] = {
        { "<?a?>", "<foo>", false },
        { "<?a?>", "<html>", true },
        { "<?a?> ", "", false },
        { "<!--a-->", "<x>", false },
        { "<!DOCTYPE a>", "<y>", false },
        { "<?x?>\n", "<body>", true },
        { "<?<?", "", false },
    };
    for (const Case& testCase : cases) {
        auto timedDecision = [&](std::size_t repeats) {
            std::string text;
            for (std::size_t repeat = 0; repeat < repeats; ++repeat)
                text += testCase.construct;
            text += testCase.ending;
            // The correctness check is made inside the timed call, so each size both checks the
            // answer and measures its cost.
            return test::threadCPUTime([&] { EXPECT_EQ(looksLikeHTMLExport(text), testCase.expected) << repeats << " × " << testCase.construct << testCase.ending; });
        };
        auto small = timedDecision(10'000);
        auto large = timedDecision(160'000);
        // 160,000 repeats are sixteen times 10,000, so a bound of 64 on the growth of the two
        // timings leaves room for noise around 16 while rejecting 256.
        ASSERT_LT(test::growth(small, large), 64) << testCase.construct << testCase.ending;
    }
}

}
