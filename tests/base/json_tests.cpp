#include "base/json.h"
#include "support/thrown_message.h"

#include <gmock/gmock.h>
#include <limits>

using namespace tavero;

TEST(Json, ParseRefusesBadInput)
{
    struct Case {
        std::string text;
        std::string message;
    };
    std::string deep(200, '[');
    deep += std::string(200, ']');
    const Case cases[] = {
        { "", "The data is not valid JSON." },
        { "{\"a\":", "The data is not valid JSON." },
        { "[1,]", "The data is not valid JSON." },
        { deep, "The data is nested too deeply." },
        { "[1e999]", "The data is not valid JSON." },
        { "{\"a\":[-1e400]}", "The data is not valid JSON." },
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.text.substr(0, 20));
        EXPECT_EQ(test::thrownMessage<JsonError>([&] { parseJson(testCase.text); }), testCase.message);
    }
}

TEST(Json, ParseAcceptsNestingUpToTheLimit)
{
    std::string nested = std::string(10, '[') + std::string(10, ']');
    EXPECT_NO_THROW(parseJson(nested, 10));
    std::string deeper = std::string(11, '[') + std::string(11, ']');
    EXPECT_THROW(parseJson(deeper, 10), JsonError);
}

TEST(Json, WritersSortKeysAndFormatNumbers)
{
    Json value = Json::parse(R"({"b":[1,2.5,3.0,1e21],"a":"x/y","c":{}, "d":[]})");
    EXPECT_EQ(writeCompactJson(value), R"({"a":"x\/y","b":[1,2.5,3,1e+21],"c":{},"d":[]})");
    EXPECT_EQ(writePrettyJson(value), "{\n  \"a\": \"x/y\",\n  \"b\": [\n    1,\n    2.5,\n    3,\n    1e+21\n  ],\n  \"c\": {},\n  \"d\": []\n}");
}

TEST(Json, WritersEscapeControlCharactersAndKeepUnicode)
{
    Json value = std::string("a\"b\\c\n\x01 é");
    EXPECT_EQ(writeCompactJson(value), "\"a\\\"b\\\\c\\n\\u0001 é\"");
    EXPECT_EQ(Json::parse(writeCompactJson(value)), value);
    EXPECT_EQ(Json::parse(writePrettyJson(value)), value);
}

TEST(Json, CompactWriterUsesShortestRoundTripDoubles)
{
    Json value = Json::array({ 0.1, 1.0 / 3.0, 737000000.5 });
    std::string written = writeCompactJson(value);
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
              r.array<std::string>("k", [](const Json& element, const std::string& path) { return JsonObjectReader(element, path).string("j"); });
          }, "The value “k[0].j” should be a string but is a whole number." },
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.object);
        Json value = Json::parse(testCase.object);
        JsonObjectReader reader(value);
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
    for (const Json& value : { Json { { "name", "Gala \xC3" } }, Json { { "\xFF", 1 } }, Json::array({ "ok", "\xED\xA0\x80" }) }) {
        EXPECT_EQ(test::thrownMessage<JsonError>([&] { writePrettyJson(value); }), refusal);
        EXPECT_EQ(test::thrownMessage<JsonError>([&] { writeCompactJson(value); }), refusal);
    }
    EXPECT_EQ(writeCompactJson(Json { { "name", "Gala é" } }), "{\"name\":\"Gala é\"}");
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
        EXPECT_EQ(c.type ? jsonMember(*c.value, c.key, *c.type) : jsonMember(*c.value, c.key), c.expected);
    }
}

TEST(JsonTextObject, MembersAreReplacedWholeAndWrittenAsTheObjectWouldBe)
{
    Json object = { { "b", { { "x", Json::array({ 1, "two/2", nullptr }) } } }, { "a", true } };
    JsonTextObject text(object);
    EXPECT_EQ(text.text(), writeCompactJson(object));
    EXPECT_EQ(text["b"], object["b"]);
    EXPECT_TRUE(text["missing"].is_null());

    text.set("a", "replaced");
    text.setText("c", R"({"written":[1,2]})");
    object["a"] = "replaced";
    object["c"] = { { "written", { 1, 2 } } };
    EXPECT_EQ(text.text(), writeCompactJson(object));
    EXPECT_EQ(text.json(), object);

    EXPECT_EQ(text.take("c"), std::optional<std::string>(R"({"written":[1,2]})"));
    EXPECT_EQ(text.take("c"), std::nullopt);
    text.erase("b");
    text.erase("b");
    EXPECT_EQ(text.text(), R"({"a":"replaced"})");
    EXPECT_EQ(JsonTextObject().text(), "{}");
}

TEST(JsonTextObject, RepairsTextButRefusesWhatCannotBeWritten)
{
    JsonTextObject text;
    text.set("k\xff", Json { { "n\xc3", Json::array({ "\xe9t\xe9" }) } });
    EXPECT_EQ(text.text(), "{\"k\xef\xbf\xbd\":{\"n\xef\xbf\xbd\":[\"\xef\xbf\xbdt\xef\xbf\xbd\"]}}");
    EXPECT_THROW(text.set("n", std::numeric_limits<double>::infinity()), JsonError);
    EXPECT_FALSE(text.contains("n"));
    EXPECT_THROW(JsonTextObject(Json::array()), JsonError);
}
