/*
 * Tests the JSON layer built on the nlohmann library. Parsing into a tree and parsing into
 * SAX-style events refuse the same bad input with the same message, and nesting is capped at a
 * depth. The compact and pretty writers sort keys, format numbers, escape text and refuse
 * non-UTF-8 or non-finite values. JsonObjectReader reads typed members and names the path of the
 * value that failed. JsonTextWriter leaves exactly the text written so far when it is stopped.
 * jsonMember tells a missing member from a null one. JsonTextObject keeps its members as written
 * text, and that text matches what the compact writer produces for the same object.
 */
#include "base/json.h"
#include "support/thrown_message.h"

#include <gmock/gmock.h>
#include <limits>

using namespace tavero;

namespace {

// Takes every event of a reading and counts the values, as a reader building its own values would.
class CountingHandler final : public Json::json_sax_t {
public:
    // Counts scalars and the start of each container. Keys and closing events return true without
    // counting, so an object with one member that holds a number counts as two values.
    std::size_t values = 0;

    bool null() override { return value(); }
    bool boolean(bool) override { return value(); }
    bool number_integer(std::int64_t) override { return value(); }
    bool number_unsigned(std::uint64_t) override { return value(); }
    bool number_float(double, const std::string&) override { return value(); }
    bool string(std::string&) override { return value(); }
    bool binary(Json::binary_t&) override { return value(); }
    bool start_object(std::size_t) override { return value(); }
    bool key(std::string&) override { return true; }
    bool end_object() override { return true; }
    bool start_array(std::size_t) override { return value(); }
    bool end_array() override { return true; }
    // Returning false ends the reading; the handler supplies no message, so the refusal text
    // checked below comes from parseJsonEvents.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    bool value()
    {
        ++values;
        return true;
    }
};

}

TEST(Json, ParseRefusesBadInput)
{
    struct Case {
        std::string text;
        std::string message;
    };
    // Two hundred opening brackets followed by two hundred closing ones are well-formed, so depth
    // is the only reason the default call can refuse this text.
    std::string deep(200, '[');
    deep += std::string(200, ']');
    // The explicit lengths keep each embedded NUL and the bytes after it. The overflowing
    // exponents are refused as invalid JSON instead of being read as infinite numbers. The final
    // case shows that text trailing a complete value is refused even without a NUL.
    const Case cases[] = {
        { "", "The data is not valid JSON." },
        { "{\"a\":", "The data is not valid JSON." },
        { "[1,]", "The data is not valid JSON." },
        { deep, "The data is nested too deeply." },
        { "[1e999]", "The data is not valid JSON." },
        { "{\"a\":[-1e400]}", "The data is not valid JSON." },
        // A raw NUL anywhere: the rest is never dropped unread.
        { std::string("\0{\"deviceId\":\"x\"}", 17), "The data is not valid JSON." },
        { std::string("{\"deviceId\":\"x\"}\0{garbage", 25), "The data is not valid JSON." },
        { std::string("{\"deviceId\":\"x\"}\0", 17), "The data is not valid JSON." },
        { std::string("{\"deviceId\":\0\"x\"}", 17), "The data is not valid JSON." },
        { std::string("{\"deviceId\":\"x\0\"}", 17), "The data is not valid JSON." },
        { std::string("[1, 2]  \0  ", 12), "The data is not valid JSON." },
        { "{\"a\":1} {", "The data is not valid JSON." },
    };
    for (const auto& testCase : cases) {
        // Only the first 30 characters are traced, which keeps the 400-bracket case readable.
        SCOPED_TRACE(testCase.text.substr(0, 30));
        EXPECT_EQ(test::thrownMessage<JsonError>([&] { parseJson(testCase.text); }), testCase.message);
        // Read as events, with no tree, the same text is refused the same way.
        CountingHandler handler;
        EXPECT_EQ(test::thrownMessage<JsonError>([&] { parseJsonEvents(testCase.text, handler); }), testCase.message);
    }
}

TEST(Json, EventsReadEveryValue)
{
    CountingHandler handler;
    parseJsonEvents(R"({"a":[1,-2,2.5,"x",true,null,{}],"b":{"c":[]}})", handler);
    // Eleven values: the outer object, the "a" array, its seven elements (the empty object among
    // them), the "b" object and the "c" array; keys and closing events add nothing.
    EXPECT_EQ(handler.values, 11u);
}

TEST(Json, ParseAcceptsNestingUpToTheLimit)
{
    std::string nested = std::string(10, '[') + std::string(10, ']');
    // The second argument is the deepest nesting allowed: ten brackets pass, and an eleventh
    // refuses the whole text.
    EXPECT_NO_THROW(parseJson(nested, 10));
    std::string deeper = std::string(11, '[') + std::string(11, ']');
    EXPECT_THROW(parseJson(deeper, 10), JsonError);
}

TEST(Json, WritersSortKeysAndFormatNumbers)
{
    Json value = Json::parse(R"({"b":[1,2.5,3.0,1e21],"a":"x/y","c":{}, "d":[]})");
    // The members come back in key order although "b" was parsed first. A double of 3.0 is written
    // as 3, 1e21 gains an explicit plus sign, and only the compact writer escapes the slash.
    EXPECT_EQ(writeCompactJson(value), R"({"a":"x\/y","b":[1,2.5,3,1e+21],"c":{},"d":[]})");
    EXPECT_EQ(writePrettyJson(value), "{\n  \"a\": \"x/y\",\n  \"b\": [\n    1,\n    2.5,\n    3,\n    1e+21\n  ],\n  \"c\": {},\n  \"d\": []\n}");
}

TEST(Json, WritersEscapeControlCharactersAndKeepUnicode)
{
    Json value = std::string("a\"b\\c\n\x01 é");
    EXPECT_EQ(writeCompactJson(value), "\"a\\\"b\\\\c\\n\\u0001 é\"");
    // Both writers' output must parse back to the same value.
    EXPECT_EQ(Json::parse(writeCompactJson(value)), value);
    EXPECT_EQ(Json::parse(writePrettyJson(value)), value);
}

TEST(Json, CompactWriterUsesShortestRoundTripDoubles)
{
    Json value = Json::array({ 0.1, 1.0 / 3.0, 737000000.5 });
    std::string written = writeCompactJson(value);
    // Each double is written with the fewest digits that read back to the same bits; one third
    // needs sixteen threes.
    EXPECT_EQ(written, "[0.1,0.3333333333333333,737000000.5]");
    EXPECT_EQ(Json::parse(written), value);
}

TEST(Json, WriterRefusesNonFiniteNumbers)
{
    EXPECT_THROW(writeCompactJson(Json(std::numeric_limits<double>::infinity())), JsonError);
}

TEST(JsonObjectReader, ReadsRequiredAndOptionalMembersStrictly)
{
    struct Case {
        std::string object;
        std::function<void(const JsonObjectReader&)> read;
        std::string error; // empty: reads
    };
    const Case cases[] = {
        { R"({"k":"v"})", [](const JsonObjectReader& r) { EXPECT_EQ(r.string("k"), "v"); }, "" },
        { R"({})", [](const JsonObjectReader& r) { r.string("k"); }, "The value “k” is missing." },
        { R"({"k":null})", [](const JsonObjectReader& r) { r.string("k"); }, "The value “k” is null." },
        { R"({"k":1})", [](const JsonObjectReader& r) { r.string("k"); }, "The value “k” should be a string but is a whole number." },
        { R"({"k":null})", [](const JsonObjectReader& r) { EXPECT_FALSE(r.optionalString("k")); }, "" },
        { R"({})", [](const JsonObjectReader& r) { EXPECT_FALSE(r.optionalBoolean("k")); }, "" },
        { R"({"k":"true"})", [](const JsonObjectReader& r) { r.optionalBoolean("k"); }, "The value “k” should be a boolean but is a string." },
        { R"({"k":1})", [](const JsonObjectReader& r) { r.boolean("k"); }, "The value “k” should be a boolean but is a whole number." },
        { R"({"k":5})", [](const JsonObjectReader& r) { EXPECT_EQ(r.integer("k"), 5); }, "" },
        { R"({"k":5.0})", [](const JsonObjectReader& r) { EXPECT_EQ(r.integer("k"), 5); }, "" },
        { R"({"k":5.5})", [](const JsonObjectReader& r) { r.integer("k"); }, "The value “k” should be a whole number but is a number." },
        { R"({"k":2.5})", [](const JsonObjectReader& r) { EXPECT_EQ(r.number("k"), 2.5); }, "" },
        { R"({"k":{"j":[]}})", [](const JsonObjectReader& r) { r.object("k").string("j"); }, "The value “k.j” should be a string but is an array." },
        { R"({"k":[{"j":1}]})", [](const JsonObjectReader& r) {
              // The element reader is given the element's path, so its error reports "k[0].j" and
              // not just "j".
              r.array<std::string>("k", [](const Json& element, const std::string& path) { return JsonObjectReader(element, path).string("j"); });
          }, "The value “k[0].j” should be a string but is a whole number." },
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.object);
        Json value = Json::parse(testCase.object);
        JsonObjectReader reader(value);
        // An empty expected message means the read must finish without a JsonError.
        EXPECT_EQ(test::thrownMessage<JsonError>([&] { testCase.read(reader); }), testCase.error);
    }
}

TEST(JsonObjectReader, RefusesNonObject)
{
    Json value = Json::array();
    EXPECT_THROW(JsonObjectReader { value }, JsonError);
}

TEST(Json, WritersRefuseTextThatIsNotUTF8)
{
    const std::string refusal = "Text that is not valid UTF-8 cannot be written as JSON.";
    // Invalid UTF-8 is refused whether it appears in a member value, in a key or inside an array
    // element.
    for (const Json& value : { Json { { "name", "Gala \xC3" } }, Json { { "\xFF", 1 } }, Json::array({ "ok", "\xED\xA0\x80" }) }) {
        EXPECT_EQ(test::thrownMessage<JsonError>([&] { writePrettyJson(value); }), refusal);
        EXPECT_EQ(test::thrownMessage<JsonError>([&] { writeCompactJson(value); }), refusal);
    }
    // Valid multibyte text still writes, unescaped.
    EXPECT_EQ(writeCompactJson(Json { { "name", "Gala é" } }), "{\"name\":\"Gala é\"}");
}

// The library's own dump is an independent reference for text, nesting and whole numbers; only
// "/" differs, which the compact writer escapes.
TEST(Json, WritersMatchTheLibraryDumpOnAwkwardText)
{
    // Builds `offset` strings that place the escaped text at every position from 0 to offset − 1,
    // padding with 'a' before it and 'b' after it. With 19, the first string is the text followed
    // by nineteen 'b's and the last is eighteen 'a's, the text and one 'b', so the text crosses
    // both eight-byte boundaries.
    auto escapeAt = [](std::size_t offset, std::string_view escaped) {
        std::vector<std::string> texts;
        for (std::size_t at = 0; at < offset; ++at)
            texts.push_back(std::string(at, 'a') + std::string(escaped) + std::string(offset - at, 'b'));
        return texts;
    };
    // Each level wraps the previous value in a new object beside a number, so 40 levels indent the
    // innermost array well past sixty-four spaces in pretty output.
    auto nested = [](int depth) {
        Json value = Json::array({ "inner", Json::object() });
        for (int level = 0; level < depth; ++level)
            value = Json { { "level" + std::to_string(level), value }, { "x", level } };
        return value;
    };
    struct Case {
        const char* description;
        Json value;
    };
    const Case cases[] = {
        // Every position around and across an eight-byte word.
        { "quote at each offset", escapeAt(19, "\"") },
        { "control at each offset", escapeAt(19, "\x1f") },
        { "slash at each offset", escapeAt(19, "/") },
        { "non-ASCII at each offset", escapeAt(19, "é") },
        // A byte just above one that is escaped, where a word-wide test can flag the wrong byte.
        { "bytes after escapes", Json::array({ "\x01 \x01 \x01 \x01 ", "\"#\"#\"#\"#\"#", "\\]\\]\\]\\]\\]", "0/0/0/0/0/0/", "\x1f\x20\x21\x7f\x7f\x7f\x7f\x7f" }) },
        { "every byte below 0x80", [] {
              std::string all;
              for (int byte = 1; byte < 0x80; ++byte)
                  all += static_cast<char>(byte);
              return Json { { all, all } };
          }() },
        { "text longer than a growth step", std::string(40000, 'x') + "\"" + std::string(40000, 'y') },
        { "escapes that outgrow their room", std::string(20000, '\x02') },
        { "keys that need escaping", Json { { "a\"b", 1 }, { "tab\there", Json::array({ true, false, nullptr }) }, { "ü/ß", -9223372036854775807 - 1 } } },
        { "nesting beyond sixty-four spaces", nested(40) },
        { "empty containers", Json::array({ Json::array(), Json::object(), "", Json::array({ Json::object() }) }) },
        { "a bare value", "plain" },
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.description);
        std::string compact = testCase.value.dump();
        std::string expectedCompact;
        // The library's compact dump holds '/' only inside strings, so replacing every '/' yields
        // exactly the escaped form the compact writer should produce.
        for (char character : compact)
            expectedCompact += character == '/' ? std::string("\\/") : std::string(1, character);
        EXPECT_EQ(writeCompactJson(testCase.value), expectedCompact);
        EXPECT_EQ(writePrettyJson(testCase.value), testCase.value.dump(2));
    }
}

// The writer keeps spare room in the string while it writes; whatever stops it, the string holds
// exactly the text written before, after what it held already.
TEST(JsonTextWriter, LeavesExactTextWhenStopped)
{
    // The bad byte comes last, after 30,000 newlines that each escape to two characters, so the
    // refusal happens only after much of the string has already been written.
    const std::string broken = std::string(30000, '\n') + "\xC3";
    struct Case {
        const char* description;
        std::function<void(JsonTextWriter&)> write;
        std::string expected;
        bool refused;
    };
    const Case cases[] = {
        { "refused text", [&](JsonTextWriter& writer) {
              writer.beginArray();
              writer.string("ok");
              writer.string(broken);
          }, "[\n  \"ok\",\n  ", true },
        { "refused key", [&](JsonTextWriter& writer) {
              writer.beginObject();
              writer.member("a", true);
              writer.key("\"\xFF");
          }, "{\n  \"a\": true,\n  ", true },
        { "refused after growing", [&](JsonTextWriter& writer) {
              writer.beginObject();
              writer.member("a", std::string(50000, 'x'));
              writer.key(broken);
          }, "{\n  \"a\": \"" + std::string(50000, 'x') + "\",\n  ", true },
        { "stopped inside a value", [](JsonTextWriter& writer) {
              writer.beginObject();
              writer.key("a");
              writer.beginArray();
              writer.integer(-5);
          }, "{\n  \"a\": [\n    -5", false },
        { "two whole values", [](JsonTextWriter& writer) {
              writer.raw("[1]");
              writer.null();
          }, "[1]null", false },
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.description);
        std::string out = "before";
        {
            JsonTextWriter writer(out, 2, false);
            std::string message = test::thrownMessage<JsonError>([&] { testCase.write(writer); });
            EXPECT_EQ(message.empty(), !testCase.refused) << message;
            if (testCase.refused) {
                // For a refusal, the text must already be exact while the writer is still alive,
                // not only after it is destroyed.
                EXPECT_EQ(out, "before" + testCase.expected);
            }
        }
        // After destruction no spare room is left in the string, whether or not the writing was
        // refused.
        EXPECT_EQ(out, "before" + testCase.expected);
    }
}

TEST(Json, MemberLookupTellsAPresentNullFromAMissingMember)
{
    const Json object = Json::parse(R"({"name":"Sam","gone":null,"count":3})");
    struct Case {
        const Json* value;
        std::string key;
        std::optional<Json::value_t> type;
        const Json* expected;
    };
    const Json text = "Sam";
    const Case cases[] = {
        { &object, "name", std::nullopt, &object["name"] },
        { &object, "gone", std::nullopt, &object["gone"] },
        { &object, "missing", std::nullopt, nullptr },
        { &text, "name", std::nullopt, nullptr },
        { &object, "name", Json::value_t::string, &object["name"] },
        { &object, "count", Json::value_t::string, nullptr },
        { &object, "gone", Json::value_t::object, nullptr },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        // A present null gives a pointer to that null, while a missing key or a non-object gives
        // nullptr. With a type filter, a member of a different type also gives nullptr, as "gone"
        // shows when asked for an object.
        EXPECT_EQ(c.type ? jsonMember(*c.value, c.key, *c.type) : jsonMember(*c.value, c.key), c.expected);
    }
}

TEST(JsonTextObject, MembersAreReplacedWholeAndWrittenAsTheObjectWouldBe)
{
    Json object = { { "b", { { "x", Json::array({ 1, "two/2", nullptr }) } } }, { "a", true } };
    JsonTextObject text(object);
    // The text uses the same key order and slash escaping as writeCompactJson of the equivalent
    // Json.
    EXPECT_EQ(text.text(), writeCompactJson(object));
    EXPECT_EQ(text["b"], object["b"]);
    // A missing key reads as null rather than throwing.
    EXPECT_TRUE(text["missing"].is_null());

    text.set("a", "replaced");
    // setText stores the given text as the member's written form, and json() reads it back as
    // parsed data.
    text.setText("c", R"({"written":[1,2]})");
    object["a"] = "replaced";
    object["c"] = { { "written", { 1, 2 } } };
    EXPECT_EQ(text.text(), writeCompactJson(object));
    EXPECT_EQ(text.json(), object);

    // take returns the stored text and removes the member, so a second take finds nothing.
    EXPECT_EQ(text.take("c"), std::optional<std::string>(R"({"written":[1,2]})"));
    EXPECT_EQ(text.take("c"), std::nullopt);
    text.erase("b");
    // Erasing a key that is already gone is allowed and changes nothing.
    text.erase("b");
    EXPECT_EQ(text.text(), R"({"a":"replaced"})");
    EXPECT_EQ(JsonTextObject().text(), "{}");
}

TEST(JsonTextObject, AKeyThatIsNotUTF8IsOneKeyWhoseLastValueWins)
{
    JsonTextObject text;
    // The invalid byte is repaired only when the text is written, so each later set with this key
    // replaces the same member.
    text.set("k\xff", 1);
    text.set("k\xff", 2);
    text.setText("k\xff", "3");
    // The key spelled the way the repaired text writes it is the same member too, so only value 4
    // remains.
    text.set("k\xef\xbf\xbd", 4);
    EXPECT_EQ(text.text(), "{\"k\xef\xbf\xbd\":4}");
    text.set("k\xff", 5);
    // The member can still be found and taken under the unrepaired spelling of its key.
    EXPECT_TRUE(text.contains("k\xff"));
    EXPECT_EQ(text["k\xff"], 5);
    EXPECT_EQ(text.take("k\xff"), std::optional<std::string>("5"));
    EXPECT_EQ(text.text(), "{}");
}

TEST(JsonTextObject, NulIsWrittenTheSameWayBesideAnInvalidByte)
{
    JsonTextObject text;
    text.set("plain", std::string("a\0b", 3));
    text.set("repaired", std::string("a\0b\xff", 4));
    text.set(std::string("key\0\xff", 5), std::string("\0", 1));
    EXPECT_EQ(text.text(), "{\"key\\u0000\xef\xbf\xbd\":\"\\u0000\",\"plain\":\"a\\u0000b\",\"repaired\":\"a\\u0000b\xef\xbf\xbd\"}");
}

TEST(JsonTextObject, RepairsTextButRefusesWhatCannotBeWritten)
{
    JsonTextObject text;
    text.set("k\xff", Json { { "n\xc3", Json::array({ "\xe9t\xe9" }) } });
    // Repair reaches keys and strings at every depth, not just the top-level key.
    EXPECT_EQ(text.text(), "{\"k\xef\xbf\xbd\":{\"n\xef\xbf\xbd\":[\"\xef\xbf\xbdt\xef\xbf\xbd\"]}}");
    EXPECT_THROW(text.set("n", std::numeric_limits<double>::infinity()), JsonError);
    // A set that throws leaves the object without the key.
    EXPECT_FALSE(text.contains("n"));
    EXPECT_THROW(JsonTextObject { Json::array() }, JsonError);
}
