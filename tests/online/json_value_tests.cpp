/*
 * Checks TaveroJSONValue, a tree of null, boolean, number, string, array and object values, as it
 * converts to and from Json. Inputs go from text through parseJson to Json, then into the tree and
 * back out through toJson, payloadValue or writeCompactJson. The tests cover the kind order,
 * equality rules, copying, refused inputs and the compact encoding. The file also covers
 * TaveroOnlineUser decoding, encoding and equality, and the idle recovery summary.
 */
#include "online/json_value.h"

#include "online/online_error.h"
#include "online/online_values.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tavero {
namespace {

using Kind = TaveroJSONValue::Kind;

struct DecodeCase {
    const char* json;
    TaveroJSONValue expected;
};

// Every number decodes as a double, even whole ones; for example 18446744073709551615 becomes the
// nearest double. Encoding back must still give Json equal to the parsed input.
TEST(TaveroJSONValue, DecodesEachKindByTheFixedOrder)
{
    const DecodeCase cases[] = {
        { "1", TaveroJSONValue(1.0) },
        { "-0.5", TaveroJSONValue(-0.5) },
        { "1e300", TaveroJSONValue(1e300) },
        { "18446744073709551615", TaveroJSONValue(18446744073709551615.0) },
        { "true", TaveroJSONValue(true) },
        { "false", TaveroJSONValue(false) },
        { "\"1\"", TaveroJSONValue("1") },
        { "null", TaveroJSONValue() },
        { "{}", TaveroJSONValue(TaveroJSONObject {}) },
        { "[]", TaveroJSONValue(TaveroJSONValue::Array {}) },
        { "[1,true,null,\"x\",{\"a\":[]}]",
            TaveroJSONValue(TaveroJSONValue::Array { 1.0, true, nullptr, "x", TaveroJSONObject { { "a", TaveroJSONValue::Array {} } } }) },
    };
    for (const DecodeCase& testCase : cases) {
        SCOPED_TRACE(testCase.json);
        Json json = parseJson(testCase.json);
        TaveroJSONValue decoded = TaveroJSONValue::fromJson(json);
        EXPECT_EQ(decoded, testCase.expected);
        EXPECT_EQ(decoded.kind(), testCase.expected.kind());
        // Encoding gives back the same JSON value.
        EXPECT_EQ(decoded.toJson(), json);
    }
}

// Json 1 and 0 stay numbers rather than booleans. Values of different kinds never compare equal,
// for example 0.0 against false, null against "", or an empty object against an empty array.
TEST(TaveroJSONValue, BooleansAndNumbersNeverMix)
{
    EXPECT_EQ(TaveroJSONValue::fromJson(Json(true)).kind(), Kind::boolean);
    EXPECT_EQ(TaveroJSONValue::fromJson(Json(1)).kind(), Kind::number);
    EXPECT_EQ(TaveroJSONValue::fromJson(Json(0)).kind(), Kind::number);
    EXPECT_NE(TaveroJSONValue(1.0), TaveroJSONValue(true));
    EXPECT_NE(TaveroJSONValue(0.0), TaveroJSONValue(false));
    EXPECT_NE(TaveroJSONValue("1"), TaveroJSONValue(1.0));
    EXPECT_NE(TaveroJSONValue(), TaveroJSONValue(""));
    EXPECT_NE(TaveroJSONValue(TaveroJSONObject {}), TaveroJSONValue(TaveroJSONValue::Array {}));
}

// Objects compare by their set of keys and values in any order, but a key with null differs from a
// missing key. Arrays compare element by element in order and by length.
TEST(TaveroJSONValue, EqualityIgnoresMemberOrderButNotElementOrder)
{
    Json first = parseJson(R"({"a":1,"b":{"c":[1,2]}})");
    Json second = parseJson(R"({"b":{"c":[1,2]},"a":1})");
    EXPECT_EQ(TaveroJSONValue::fromJson(first), TaveroJSONValue::fromJson(second));
    EXPECT_NE(TaveroJSONValue::fromJson(parseJson("[1,2]")), TaveroJSONValue::fromJson(parseJson("[2,1]")));
    EXPECT_NE(TaveroJSONValue::fromJson(parseJson(R"({"a":1})")), TaveroJSONValue::fromJson(parseJson(R"({"a":1,"b":null})")));
    EXPECT_NE(TaveroJSONValue::fromJson(parseJson("[1]")), TaveroJSONValue::fromJson(parseJson("[1,1]")));
}

// The value keeps its own copy of the member map: changing members afterwards leaves both original
// and copy with a one-element list.
TEST(TaveroJSONValue, CopiesOwnTheirTree)
{
    TaveroJSONObject members { { "list", TaveroJSONValue::Array { 1.0 } } };
    TaveroJSONValue original(members);
    TaveroJSONValue copy = original;
    members["list"] = TaveroJSONValue::Array {};
    EXPECT_EQ(copy, original);
    EXPECT_EQ(copy.objectValue()->at("list").arrayValue()->size(), 1u);
}

// NaN, an infinity nested in an array or payload, and binary Json are all refused with JsonError.
TEST(TaveroJSONValue, RefusesNumbersThatAreNotFinite)
{
    EXPECT_THROW(TaveroJSONValue::fromJson(Json(std::numeric_limits<double>::quiet_NaN())), JsonError);
    EXPECT_THROW(TaveroJSONValue::fromJson(Json::array({ 1, std::numeric_limits<double>::infinity() })), JsonError);
    EXPECT_THROW(TaveroJSONValue::fromPayloadValue(Json { { "n", std::numeric_limits<double>::infinity() } }), JsonError);
    EXPECT_THROW(TaveroJSONValue::fromJson(Json::binary({ 1, 2 })), JsonError);
}

TEST(TaveroJSONValue, PayloadMapsConvertBothWays)
{
    // The whole number 3 is read as the double 3.0, and null stays null.
    Json payload = { { "flag", true }, { "count", 3 }, { "name", "Ada" }, { "nothing", nullptr }, { "list", Json::array({ 1, "x" }) } };
    TaveroJSONValue value = TaveroJSONValue::fromPayloadValue(payload);
    const TaveroJSONObject* members = value.objectValue();
    ASSERT_NE(members, nullptr);
    EXPECT_EQ(members->at("flag"), TaveroJSONValue(true));
    EXPECT_EQ(members->at("count"), TaveroJSONValue(3.0));
    EXPECT_TRUE(members->at("nothing").isNull());

    // payloadValue writes every number as a float, so count comes back as 3.0 and so does the
    // array's first element.
    Json back = value.payloadValue();
    EXPECT_TRUE(back["flag"].is_boolean());
    EXPECT_TRUE(back["count"].is_number_float());
    EXPECT_EQ(back["count"].get<double>(), 3.0);
    EXPECT_TRUE(back["list"][0].is_number_float());
    EXPECT_TRUE(back["nothing"].is_null());
    EXPECT_EQ(back["name"], "Ada");
}

// Top-level strings, numbers, booleans and null are accepted as payloads, not only objects.
TEST(TaveroJSONValue, PayloadFragmentsAreAccepted)
{
    EXPECT_EQ(TaveroJSONValue::fromPayloadValue(Json("text")), TaveroJSONValue("text"));
    EXPECT_EQ(TaveroJSONValue::fromPayloadValue(Json(2.5)), TaveroJSONValue(2.5));
    EXPECT_EQ(TaveroJSONValue::fromPayloadValue(Json(false)), TaveroJSONValue(false));
    EXPECT_EQ(TaveroJSONValue::fromPayloadValue(Json(nullptr)), TaveroJSONValue());
}

TEST(TaveroJSONValue, PayloadsThatCannotBeWrittenAreRefused)
{
    // A string that is not valid UTF-8 cannot be written and is refused.
    EXPECT_THROW(TaveroJSONValue::fromPayloadValue(Json("\xFF\xFE")), JsonError);
    // One empty array wrapped 1000 times gives 1001 levels, deep enough to be refused.
    Json deep = Json::array();
    for (int level = 0; level < 1000; ++level)
        deep = Json::array({ deep });
    EXPECT_THROW(TaveroJSONValue::fromPayloadValue(deep), JsonError);
}

TEST(TaveroJSONValue, CompactEncodingWritesWholeNumbersWithoutFraction)
{
    TaveroJSONValue value(TaveroJSONObject { { "n", 3.0 }, { "half", 0.5 }, { "path", "a/b" } });
    // Keys come out sorted, 3.0 is written as 3, and the slash in a string is escaped as \/.
    EXPECT_EQ(writeCompactJson(value.toJson()), R"({"half":0.5,"n":3,"path":"a\/b"})");
}

TEST(TaveroJSONValue, ObjectFromJsonRefusesOtherKinds)
{
    // objectFromJson returns the member map itself, so at() works on it directly; any other
    // top-level kind throws JsonError.
    EXPECT_EQ(TaveroJSONValue::objectFromJson(parseJson(R"({"a":true})")).at("a"), TaveroJSONValue(true));
    EXPECT_THROW(TaveroJSONValue::objectFromJson(parseJson("[]")), JsonError);
    EXPECT_THROW(TaveroJSONValue::objectFromJson(parseJson("\"x\"")), JsonError);
}

struct UserCase {
    const char* json;
    TaveroOnlineUser expected;
    const char* encoded;
};

// Any string in email_confirmed_at, even an empty one, means confirmed and is written back as
// "confirmed". A null or missing value means unconfirmed and is left out. Unknown fields such as
// role are dropped, a null email is omitted, and the id keeps its spaces.
TEST(TaveroOnlineUser, DecodesAndEncodes)
{
    const UserCase cases[] = {
        { R"({"id":"u1","email":null,"email_confirmed_at":"2024-01-01T00:00:00Z"})", TaveroOnlineUser("u1", std::nullopt, true),
            R"({"email_confirmed_at":"confirmed","id":"u1"})" },
        { R"({"id":"u1","email":"a@b.example","email_confirmed_at":null,"role":7})", TaveroOnlineUser("u1", "a@b.example", false),
            R"({"email":"a@b.example","id":"u1"})" },
        { R"({"id":" u1 "})", TaveroOnlineUser(" u1 ", std::nullopt, false), R"({"id":" u1 "})" },
        { R"({"id":"u1","email_confirmed_at":""})", TaveroOnlineUser("u1", std::nullopt, true),
            R"({"email_confirmed_at":"confirmed","id":"u1"})" },
    };
    for (const UserCase& testCase : cases) {
        SCOPED_TRACE(testCase.json);
        TaveroOnlineUser user = TaveroOnlineUser::fromJson(parseJson(testCase.json));
        EXPECT_EQ(user, testCase.expected);
        EXPECT_EQ(writeCompactJson(user.toJson()), testCase.encoded);
        // Decoding the encoded form must give back an equal user.
        EXPECT_EQ(TaveroOnlineUser::fromJson(user.toJson()), user);
    }
}

TEST(TaveroOnlineUser, RefusesMalformedRecords)
{
    // Missing or wrongly typed fields and a non-object record throw JsonError.
    const char* decoderFailures[] = {
        R"({"email":"a@b.example"})",
        R"({"id":7})",
        R"({"id":null})",
        R"({"id":"u1","email":3})",
        R"({"id":"u1","email_confirmed_at":1})",
        R"({"id":"u1","email_confirmed_at":true})",
        R"(["u1"])",
    };
    for (const char* json : decoderFailures) {
        SCOPED_TRACE(json);
        EXPECT_THROW(TaveroOnlineUser::fromJson(parseJson(json)), JsonError);
    }
    // An empty id is well formed but throws TaveroOnlineError::invalidResponse instead. try and
    // catch let the test compare the exact error, and FAIL marks the case where nothing is thrown.
    try {
        TaveroOnlineUser::fromJson(parseJson(R"({"id":""})"));
        FAIL() << "an empty identifier was accepted";
    } catch (const TaveroOnlineError& error) {
        EXPECT_EQ(error, TaveroOnlineError::invalidResponse());
    }
}

TEST(TaveroOnlineUser, EqualityComparesEveryField)
{
    // An absent email differs from an empty one, and each field on its own makes users unequal.
    EXPECT_NE(TaveroOnlineUser("u1", std::nullopt, false), TaveroOnlineUser("u1", "", false));
    EXPECT_NE(TaveroOnlineUser("u1", "a", false), TaveroOnlineUser("u1", "a", true));
    EXPECT_NE(TaveroOnlineUser("u1", "a", false), TaveroOnlineUser("u2", "a", false));
}

TEST(TaveroPasswordRecoverySummary, IdleHasOnlyItsPhase)
{
    // idle() returns a reference to one shared object: only its phase is set, and two calls give
    // the same address.
    const TaveroPasswordRecoverySummary& idle = TaveroPasswordRecoverySummary::idle();
    EXPECT_EQ(idle.phase, "idle");
    EXPECT_FALSE(idle.id || idle.email || idle.requestAvailableAt || idle.requestUntil || idle.readyUntil);
    EXPECT_EQ(&idle, &TaveroPasswordRecoverySummary::idle());
}

}
}
