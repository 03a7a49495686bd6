/*
 * Checks PropertyList, which turns an XML property list into Json, against tables of accepted and
 * refused documents. Accepted documents hold only dict, array and string, with XML comments, CDATA
 * and character references folded into the string text. Other value types, a malformed dict, loose
 * text, markup inside a string, declared or undeclared entities, a root other than plist and input
 * that is not XML all throw PropertyListError. Further tests cover nesting depth, file size and a
 * missing file.
 */
#include "app/property_list.h"

#include <gtest/gtest.h>

namespace tavero {
namespace {

// Standard plist prologue; some cases prepend it and others leave it out, so both forms must
// parse.
const std::string header = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
)";

struct Case {
    const char* name;
    std::string document;
    const char* expected; // JSON text, or nullptr when refused
};

TEST(PropertyList, ReadsDictionariesArraysAndStringsOnly)
{
    // Whitespace inside a string is kept exactly, including next to comments and CDATA, while
    // whitespace between the elements of an indented dict is skipped; e.g. a key of one space and
    // a string holding one newline give {" ":"\n"}.
    const Case cases[] = {
        { "dictionary", header + "<plist version=\"1.0\"><dict><key>URL</key><string>https://a.example</string></dict></plist>", R"({"URL":"https://a.example"})" },
        { "nested", header + "<plist><dict><key>items</key><array><dict><key>t</key><string>x</string></dict></array></dict></plist>", R"({"items":[{"t":"x"}]})" },
        { "no doctype", "<plist><array><string>a</string><string></string></array></plist>", R"(["a",""])" },
        { "comments and entities of XML", "<plist><!-- note --><string>a &amp; b &#x2019;</string></plist>", R"("a & b ’")" },
        { "cdata", "<plist><string><![CDATA[<b>]]></string></plist>", R"("<b>")" },
        { "blanks after a comment", "<plist><string><!--c-->   </string></plist>", R"("   ")" },
        { "blanks after cdata", "<plist><string><![CDATA[x]]>  </string></plist>", R"("x  ")" },
        { "blanks before a comment", "<plist><string>\t <!--c--></string></plist>", R"("\t ")" },
        { "blank key and value in an indented dictionary", "<plist>\n<dict>\n  <key> </key>\n  <string>\n</string>\n</dict>\n</plist>", R"({" ":"\n"})" },
        { "integer", "<plist><dict><key>a</key><integer>1</integer></dict></plist>", nullptr },
        { "boolean", "<plist><true/></plist>", nullptr },
        { "data", "<plist><data>AA==</data></plist>", nullptr },
        { "key without value", "<plist><dict><key>a</key></dict></plist>", nullptr },
        { "value without key", "<plist><dict><string>a</string><string>b</string></dict></plist>", nullptr },
        { "repeated key", "<plist><dict><key>a</key><string>1</string><key>a</key><string>2</string></dict></plist>", nullptr },
        { "two values", "<plist><string>a</string><string>b</string></plist>", nullptr },
        { "empty plist", "<plist></plist>", nullptr },
        { "other root", "<dict><key>a</key><string>b</string></dict>", nullptr },
        { "text between values", "<plist><array>loose<string>a</string></array></plist>", nullptr },
        { "markup in a string", "<plist><string>a<b/></string></plist>", nullptr },
        { "not XML", "{\"URL\": \"x\"}", nullptr },
        { "truncated", "<plist><dict><key>a</key>", nullptr },
        { "internal entity", "<!DOCTYPE plist [<!ENTITY e \"boom\">]><plist><string>&e;</string></plist>", nullptr },
        { "external entity", "<!DOCTYPE plist [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><plist><string>&e;</string></plist>", nullptr },
        { "undeclared entity", "<plist><string>&e;</string></plist>", nullptr },
        { "empty", "", nullptr },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        if (test.expected) {
            // An accepted document must equal the expected JSON, so value types as well as
            // contents have to match.
            EXPECT_EQ(PropertyList::parse(test.document), Json::parse(test.expected));
        } else {
            EXPECT_THROW(PropertyList::parse(test.document), PropertyListError);
        }
    }
}

TEST(PropertyList, RefusesDeepNestingAndHugeFiles)
{
    // The test expects 100 nested arrays to exceed the depth limit; the document is otherwise well
    // formed, so the refusal comes from depth alone.
    std::string deep = "<plist>";
    for (int level = 0; level < 100; ++level)
        deep += "<array>";
    for (int level = 0; level < 100; ++level)
        deep += "</array>";
    deep += "</plist>";
    EXPECT_THROW(PropertyList::parse(deep), PropertyListError);

    // The string alone is largestFile bytes, so with its surrounding tags the document is over the
    // limit by the length of the markup.
    std::string huge = "<plist><string>" + std::string(PropertyList::largestFile, 'a') + "</string></plist>";
    EXPECT_THROW(PropertyList::parse(huge), PropertyListError);
}

TEST(PropertyList, MissingFileIsRefusedAsAPropertyListError)
{
    // A file that cannot be opened is reported as PropertyListError rather than another exception
    // type, so callers need to catch only that type.
    EXPECT_THROW(PropertyList::read("/nonexistent/tavero/OnlineAccounts.plist"), PropertyListError);
}

}
}
