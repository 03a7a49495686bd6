/*
 * Tests SafeXMLParser and its two helpers, localXMLName and xmlDecimalInteger, through delegates
 * that log or count the events they receive. Each test builds a document in memory and either
 * parses it in one call or feeds it in pieces before calling finish. It then compares the event
 * log, or the SheetError message that sheetErrorOf captures. The helpers below build inputs:
 * UTF-16 and UCS-4 bytes from ASCII, elements with many attributes, and documents with many
 * distinct names. The expected results set an order of precedence: a "<!DOCTYPE" in any tested
 * input yields declarationsMessage, a delegate's failure beats a later parser error, and every
 * other parser error yields unreadableMessage.
 */
#include "import/safe_xml.h"

#include "sheet_error.h"
#include "support/thread_cpu_time.h"

#include <gmock/gmock.h>

using namespace tavero;
using test::sheetErrorOf;

namespace {

// The two messages the parser's SheetError carries in these tests: one for a document type
// declaration, and one for every other parser error.
const std::string declarationsMessage = "This workbook contains unsupported XML declarations. Please save a new copy in Excel or Numbers.";
const std::string unreadableMessage = "Part of this Excel file could not be read. Please save a new .xlsx or .csv copy.";

// Writes down every event, and fails on an element named "stop".
class RecordingDelegate : public SafeXMLDelegate {
public:
    // Logs the tag with its attributes as name=value pairs, unquoted and in document order, so the
    // expected strings show exactly what the delegate received. fail is called after the tag is
    // logged, so a stopped parse's log ends with "<stop>".
    void elementStarted(std::string_view name, const Attributes& attributes) override
    {
        events += "<" + std::string(name);
        for (std::size_t index = 0; index < attributes.size(); ++index)
            events += " " + std::string(attributes.name(index)) + "=" + attributes.value(index);
        events += ">";
        if (name == "stop")
            fail("Stopped here.");
    }
    // Text arrives here already decoded, which is why the expected logs contain a bare "&" and the
    // CDATA content "<c>".
    void charactersFound(std::string_view characters) override { events += characters; }
    void elementEnded(std::string_view name) override { events += "</" + std::string(name) + ">"; }

    std::string events;
};

// Parses bytes in one call and returns the SheetError message, or "(no error)" if nothing is
// thrown; the recorded events are discarded.
std::string parseError(const std::string& bytes)
{
    RecordingDelegate delegate;
    return sheetErrorOf([&] { SafeXMLParser::parse(bytes, delegate); });
}

// Widens each ASCII byte to a two-byte code unit, with the zero byte first for big-endian and last
// for little-endian; "<a" becomes "\0<\0a" or "<\0a\0". No byte order mark is added, so callers
// prepend one.
std::string utf16(const std::string& ascii, bool bigEndian)
{
    std::string bytes;
    for (char byte : ascii) {
        if (bigEndian)
            bytes += '\0';
        bytes += byte;
        if (!bigEndian)
            bytes += '\0';
    }
    return bytes;
}

// An element with attributes a0, a1, ... whose values are the given text.
std::string elementWithAttributes(std::size_t count, const std::string& value = "1")
{
    // For example, count 2 gives <c a0="1" a1="1"/>; every attribute name is distinct, so only the
    // count limit is tested.
    std::string element = "<c";
    for (std::size_t index = 0; index < count; ++index)
        element += " a" + std::to_string(index) + "=\"" + value + "\"";
    return element + "/>";
}

// A root element holding empty elements named n0, n1, ..., each with attributes named after it
// (n0a0, n0a1, ...), so that every name is new; names repeat once they reach distinctElements.
std::string namedElements(std::size_t count, std::size_t attributesEach = 0, std::size_t distinctElements = SIZE_MAX)
{
    std::string document = "<r>";
    for (std::size_t index = 0; index < count; ++index) {
        // index % distinctElements wraps the names. With 500 distinct elements, element 500 reuses
        // n0, so 50,000 elements carry only 500 element names.
        const std::string name = "n" + std::to_string(index % distinctElements);
        document += "<" + name;
        for (std::size_t attribute = 0; attribute < attributesEach; ++attribute)
            document += " " + name + "a" + std::to_string(attribute) + "=\"1\"";
        document += "/>";
    }
    return document + "</r>";
}

// Each byte becomes three zero bytes followed by the byte, with no byte order mark, so the ASCII
// sequence "<!DOCTYPE" never appears contiguously in the result.
std::string utf32BigEndian(const std::string& ascii)
{
    std::string bytes;
    for (char byte : ascii) {
        bytes += std::string(3, '\0');
        bytes += byte;
    }
    return bytes;
}

}

// A trailing colon yields the part before it ("x:" gives "x"). Names made only of colons, and the
// empty name, come back unchanged.
TEST(SafeXML, GivesLocalNames)
{
    struct Case {
        std::string_view name;
        std::string_view local;
    };
    const Case cases[] = {
        { "sheet", "sheet" }, { "x:sheet", "sheet" }, { "a:b:c", "c" }, { "x:", "x" }, { ":", ":" }, { "::", "::" },
        { "", "" }, { ":row", "row" }, { "ss:Row", "Row" },
    };
    for (const Case& testCase : cases)
        EXPECT_EQ(localXMLName(testCase.name), testCase.local) << testCase.name;
}

// Accepts an optional sign and ASCII digits, including leading zeros, over exactly the int64
// range. Spaces, fractions, exponents, a lone or doubled sign, and non-ASCII digits all give
// nullopt.
TEST(SafeXML, ReadsDecimalIntegers)
{
    struct Case {
        std::string_view text;
        std::optional<std::int64_t> value;
    };
    const Case cases[] = {
        { "0", 0 }, { "20000", 20000 }, { "+7", 7 }, { "-3", -3 }, { "007", 7 },
        { "9223372036854775807", INT64_MAX }, { "-9223372036854775808", INT64_MIN },
        { "9223372036854775808", std::nullopt }, { "-9223372036854775809", std::nullopt },
        { "", std::nullopt }, { "+", std::nullopt }, { "7a", std::nullopt }, { " 7", std::nullopt }, { "7 ", std::nullopt },
        { "1.0", std::nullopt }, { "1e3", std::nullopt }, { "--1", std::nullopt }, { "٣", std::nullopt },
    };
    for (const Case& testCase : cases)
        EXPECT_EQ(xmlDecimalInteger(testCase.text), testCase.value) << testCase.text;
}

// Prefixed names and xmlns attributes are delivered as written. The XML declaration and the
// comment produce no events, and entity, character-reference and CDATA text arrive in document
// order.
TEST(SafeXML, DeliversNamesAsWrittenAndTextInOrder)
{
    RecordingDelegate delegate;
    SafeXMLParser::parse("<?xml version=\"1.0\"?>\n<x:a xmlns:x=\"urn:x\" r:id=\"7\"><b>1 &amp; 2&#233;<![CDATA[<c>]]></b><!-- note --></x:a>", delegate);
    EXPECT_EQ(delegate.events, "<x:a xmlns:x=urn:x r:id=7><b>1 & 2é<c></b></x:a>");
    EXPECT_FALSE(delegate.failure());
}

TEST(SafeXML, GivesAttributeValuesAsTheDocumentsText)
{
    // What the attribute's delegate sees for each way of writing its value.
    class ValueDelegate : public SafeXMLDelegate {
    public:
        // Also looks up an attribute that is absent, to show that a missing name gives nullopt
        // rather than an empty string.
        void elementStarted(std::string_view, const Attributes& attributes) override
        {
            value = attributes.value("v");
            other = attributes.value("other");
        }
        std::optional<std::string> value;
        std::optional<std::string> other;
    };
    struct Case {
        std::string written;
        std::string value;
    };
    // References are resolved once only, so "&amp;#38;" yields the literal text "&#38;" and not
    // "&".
    const Case cases[] = {
        { "Staff &amp; Crew", "Staff & Crew" },
        { "Staff &#38; Crew", "Staff & Crew" },
        { "Staff &#x26; Crew", "Staff & Crew" },
        { "&lt;b&gt;", "<b>" },
        { "say &quot;hi&quot;", "say \"hi\"" },
        { "it&apos;s", "it's" },
        { "&amp;#38;", "&#38;" },
        { "&amp;amp;&#38;#38;", "&amp;&#38;" },
        { "&#233;&#x1F600;", "\u00E9\U0001F600" },
        { "&#38;&#38;", "&&" },
        { "", "" },
        { "plain", "plain" },
    };
    for (const Case& testCase : cases) {
        ValueDelegate delegate;
        SafeXMLParser::parse("<a v=\"" + testCase.written + "\"/>", delegate);
        EXPECT_EQ(delegate.value, testCase.value) << testCase.written;
        EXPECT_EQ(delegate.other, std::nullopt);
    }
    // An undefined entity and a bare ampersand inside a value are both parser errors and get the
    // generic message.
    for (const std::string unsafe : { "<a v=\"&e;\"/>", "<a v=\"a & b\"/>" })
        EXPECT_EQ(parseError(unsafe), unreadableMessage) << unsafe;
}

TEST(SafeXML, RefusesDeclarationsInEveryEncoding)
{
    struct Case {
        const char* name;
        std::string bytes;
        std::string expected;
    };
    const std::string withSubset = "<!DOCTYPE a [<!ENTITY e \"boom\">]><a>&e;</a>";
    // The byte search for "<!DOCTYPE" refuses even mentions inside a comment or escaped text.
    // UCS-4 is refused with the same message although its case name says the search cannot see it.
    // Lowercase "<!doctype" is not matched, fails to parse, and so gets the generic message.
    const Case cases[] = {
        { "UTF-8", "<?xml version=\"1.0\"?>" + withSubset, declarationsMessage },
        { "inside a comment", "<a><!-- <!DOCTYPE --></a>", declarationsMessage },
        { "inside text", "<a>&lt;!DOCTYPE<!DOCTYPE</a>", declarationsMessage },
        { "UTF-16 little-endian", "\xFF\xFE" + utf16("<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + withSubset, false), declarationsMessage },
        { "UTF-16 big-endian", "\xFE\xFF" + utf16("<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + withSubset, true), declarationsMessage },
        { "UCS-4, which the byte search cannot see", utf32BigEndian("<?xml version=\"1.0\"?>" + withSubset), declarationsMessage },
        { "UTF-7", "<?xml version=\"1.0\" encoding=\"UTF-7\"?>+ADwAIQ-DOCTYPE a +AFs-+ADwAIQ-ENTITY e +ACI-boom+ACIAPgBd-+AD4APA-a+AD4-+ACY-e+ADsAPA-/a+AD4-", declarationsMessage },
        { "external subset only", "<?xml version=\"1.0\" encoding=\"UTF-7\"?>+ADwAIQ-DOCTYPE a SYSTEM +ACI-file:///etc/passwd+ACIAPg-+ADw-a/+AD4-", declarationsMessage },
        { "lower case is not searched but does not parse", "<!doctype a><a/>", unreadableMessage },
    };
    for (const Case& testCase : cases)
        EXPECT_EQ(parseError(testCase.bytes), testCase.expected) << testCase.name;
}

// Every way of splitting the input must give the same verdict, including one-byte pieces that
// split "<!DOCTYPE" and UTF-16 code units. The declaration check still covers the rest of the
// input after the delegate or the parser has already failed.
TEST(SafeXML, JudgesADocumentFedInPiecesAsAWholeOne)
{
    struct Case {
        const char* name;
        std::string bytes;
        std::string expected;
    };
    const Case cases[] = {
        { "declaration", "<a>text</a><!DOCTYPE a>", declarationsMessage },
        { "UTF-16 declaration", "\xFF\xFE" + utf16("<?xml version=\"1.0\" encoding=\"UTF-16\"?><a/><!DOCTYPE a>", false), declarationsMessage },
        { "declaration after the delegate's failure", "<a><stop/><b>xxxxxxxxxxxxxxxx</b><!-- <!DOCTYPE --></a>", declarationsMessage },
        { "declaration after a parser error", "<a><b></a>xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx<!DOCTYPE", declarationsMessage },
        { "delegate failure before a parser error", "<a><stop/><b></a>", "Stopped here." },
        { "parser error", "<a><b></a>", unreadableMessage },
        { "unfinished document", "<a><b/>", unreadableMessage },
        { "well-formed", "<a x=\"&amp;\"><b>t</b></a>", "(no error)" },
    };
    for (const Case& testCase : cases) {
        // 4096 exceeds every case's length, so that run feeds each document in a single piece.
        for (std::size_t pieceSize : { 1, 2, 3, 7, 17, 18, 4096 }) {
            RecordingDelegate delegate;
            std::string message = sheetErrorOf([&] {
                SafeXMLParser parser(delegate);
                // substr clamps the last piece; 10 bytes in pieces of 7 are fed as 7 and then 3.
                for (std::size_t offset = 0; offset < testCase.bytes.size(); offset += pieceSize)
                    parser.feed(std::string_view(testCase.bytes).substr(offset, pieceSize));
                // finish is required because "<a><b/>" is a valid prefix, so the
                // unfinished-document case can only be refused here.
                parser.finish();
            });
            EXPECT_EQ(message, testCase.expected) << testCase.name << " in pieces of " << pieceSize;
        }
    }
}

// Errors must reach the caller only as SheetError messages. Standard error is captured across all
// cases and must stay empty, so no parse diagnostics are printed.
TEST(SafeXML, ReportsParserErrorsQuietly)
{
    struct Case {
        const char* name;
        std::string bytes;
        std::string expected;
    };
    const Case cases[] = {
        { "unclosed element", "<a><b></a>", unreadableMessage },
        { "undefined entity", "<a>&nbsp;</a>", unreadableMessage },
        { "empty document", "", unreadableMessage },
        { "not XML", "Name,Role\n", unreadableMessage },
        { "two roots", "<a/><b/>", unreadableMessage },
        { "delegate failure wins over a later parser error", "<a><stop/><b></a>", "Stopped here." },
        { "well-formed", "<a><b/></a>", "(no error)" },
    };
    testing::internal::CaptureStderr();
    for (const Case& testCase : cases)
        EXPECT_EQ(parseError(testCase.bytes), testCase.expected) << testCase.name;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// After the delegate fails, no further callbacks occur: the log has no "</stop>", "<after>" or
// text, and parse throws SheetError.
TEST(SafeXML, StopsAtTheFirstRecordedFailure)
{
    RecordingDelegate delegate;
    EXPECT_THROW(SafeXMLParser::parse("<a><stop/><after/>text</a>", delegate), SheetError);
    EXPECT_EQ(delegate.events, "<a><stop>");
}

// Over 20 MB must be parsed in full. The element count is 2,000,000 (a row and a c per row) plus
// sheetData and t. The 12 MiB of text may arrive over several charactersFound calls, so sizes are
// summed.
TEST(SafeXML, ParsesDocumentsLargerThanTheParsersLookAhead)
{
    class CountingDelegate : public SafeXMLDelegate {
    public:
        void elementStarted(std::string_view, const Attributes&) override { ++elements; }
        void charactersFound(std::string_view characters) override { textBytes += characters.size(); }
        std::size_t elements = 0;
        std::size_t textBytes = 0;
    };
    std::string document = "<sheetData>";
    for (int row = 0; row < 1'000'000; ++row)
        document += "<row><c/></row>";
    document += "<t>" + std::string(12 * 1024 * 1024, 'x') + "</t></sheetData>";
    ASSERT_GT(document.size(), 20'000'000u);

    CountingDelegate delegate;
    SafeXMLParser::parse(document, delegate);
    EXPECT_EQ(delegate.elements, 2'000'002u);
    EXPECT_EQ(delegate.textBytes, 12u * 1024 * 1024);
}

// The limit is 1,000 attributes per element. It must hold when long values spread a tag across
// several fed pieces, when values contain "=", ">" or quotes that could be mistaken for attribute
// boundaries, in UTF-16, and alongside a 1 MiB value.
TEST(SafeXML, RefusesElementsWithMoreAttributesThanAnyWorkbookWrites)
{
    struct Case {
        const char* name;
        std::string bytes;
        std::string expected;
    };
    // Values long enough to spread one tag over several of the pieces the parser is fed.
    const std::string longValue(40, 'v');
    // In the single-quoted case, substr(2) drops the "<c" of the built element, so "b" plus 999
    // generated attributes makes exactly 1,000.
    const Case cases[] = {
        { "1,000 attributes", elementWithAttributes(1'000), "(no error)" },
        { "1,001 attributes", elementWithAttributes(1'001), unreadableMessage },
        { "1,000 attributes over several pieces", elementWithAttributes(1'000, longValue), "(no error)" },
        { "1,001 attributes over several pieces", elementWithAttributes(1'001, longValue), unreadableMessage },
        { "equals signs and closing brackets inside values", elementWithAttributes(1'000, "a=b>c='d'=" + longValue), "(no error)" },
        { "single-quoted values", "<c" + std::string(" b='x=y\" z'") + elementWithAttributes(999, longValue).substr(2), "(no error)" },
        { "one value of a mebibyte", "<c a=\"" + std::string(1'048'576, 'v') + "\"/>", "(no error)" },
        { "200,000 attributes", elementWithAttributes(200'000), unreadableMessage },
        { "UTF-16, 1,000 attributes over several pieces", "\xFF\xFE" + utf16(elementWithAttributes(1'000, longValue), false), "(no error)" },
        { "UTF-16, 1,001 attributes over several pieces", "\xFF\xFE" + utf16(elementWithAttributes(1'001, longValue), false), unreadableMessage },
        { "a declaration after too many attributes", elementWithAttributes(1'001, longValue) + "<!DOCTYPE c>", declarationsMessage },
    };
    for (const Case& testCase : cases)
        EXPECT_EQ(parseError(testCase.bytes), testCase.expected) << testCase.name;
}

TEST(SafeXML, RefusesAnElementWithManyAttributesBeforeReadingThemAll)
{
    // Checking every attribute name against every earlier one would make sixteen times the
    // attributes cost 256 times the CPU time. Refused while the tag arrives, the tag is parsed only
    // up to the limit, though the whole document is still searched for declarations: at most
    // sixteen times as much.
    auto timedParse = [](std::size_t attributes) {
        const std::string document = elementWithAttributes(attributes);
        return test::threadCPUTime([&] { EXPECT_EQ(parseError(document), unreadableMessage) << attributes; });
    };
    auto few = timedParse(5'000);
    auto many = timedParse(80'000);
    // 80,000 attributes are 16 times 5,000. A bound of 64 sits between the 16-fold growth of a
    // linear declaration search and the 256-fold growth of checking every attribute name against
    // every earlier one, so the tag must be refused at the limit.
    EXPECT_LT(test::growth(few, many), 64);
}

// Element names, attribute names and instruction targets all count toward one limit on distinct
// names, and repeats do not count. 50,000 elements over 500 names, each element with one
// attribute, make only 1,000 distinct names (n0 to n499 and n0a0 to n499a0).
TEST(SafeXML, RefusesDocumentsWithMoreDistinctNamesThanAnyWorkbookUses)
{
    struct Case {
        const char* name;
        std::string bytes;
        std::string expected;
    };
    // Each instruction has its own target (t0, t1, ...), so the only other name in this document
    // is r.
    std::string instructions = "<r>";
    for (int index = 0; index < 20'000; ++index)
        instructions += "<?t" + std::to_string(index) + " x?>";
    instructions += "</r>";
    const Case cases[] = {
        { "a thousand element names", namedElements(1'000), "(no error)" },
        { "a thousand names used over and over", namedElements(50'000, 1, 500), "(no error)" },
        { "20,000 element names", namedElements(20'000), unreadableMessage },
        { "20,000 attribute names, 500 an element", namedElements(40, 500), unreadableMessage },
        { "20,000 instruction targets", instructions, unreadableMessage },
        { "a declaration after too many names", namedElements(20'000) + "<!DOCTYPE r>", declarationsMessage },
    };
    for (const Case& testCase : cases)
        EXPECT_EQ(parseError(testCase.bytes), testCase.expected) << testCase.name;
}

TEST(SafeXML, RefusesADocumentOfManyNamesBeforeReadingThemAll)
{
    // The parser's table of names slows down in proportion to its size, so that sixteen times the
    // names would cost 256 times the CPU time, and reading them all at least sixteen times.
    // Refused at the limit, both are parsed equally far; only the search for declarations goes
    // through the whole document, quickly.
    auto timedParse = [](std::size_t names) {
        const std::string document = namedElements(names);
        return test::threadCPUTime([&] { EXPECT_EQ(parseError(document), unreadableMessage) << names; });
    };
    auto few = timedParse(20'000);
    auto many = timedParse(320'000);
    // 320,000 names are 16 times 20,000. Bounding growth below 6 rules out reading the whole
    // larger document, which alone would cost about 16 times as much. Both parses must therefore
    // stop at the same limit, leaving only the fast declaration search to grow.
    EXPECT_LT(test::growth(few, many), 6);
}
