/*
 * Checks that replies and state pushes reach the page's script exactly as the program sent them.
 * The delivery is built as script text from JSON, so the tests feed it text that could break such
 * a script, bytes that are not UTF-8, a member named __proto__, pages with missing or replaced
 * handler functions, and long runs of messages sent back to back. The page collects what it
 * receives in window arrays that the tests read back by evaluating script.
 */
#include "app/web_bridge.h"

#include "shell_fixture.h"

namespace tavero::test {
namespace {

// Text that a script built from JSON could mistake for its own syntax.
const std::vector<std::string> awkwardTexts = {
    "line\xe2\x80\xa8separator\xe2\x80\xa9paragraph",
    "</script><script>window.injected = true</script>",
    "quotes ' \" and back\\slash \\' \\\" \\u2028 /slash/",
    "'); window.injected = true; ('",
    "\"); window.injected = true; (\"",
    std::string("nul ") + '\0' + " and \x1f controls\n\r\t",
    "caf\xc3\xa9 \xe2\x80\x99 \xf0\x9f\x98\x80",
    "",
};

// The page after a start-up error: replies reach it through the program's own reply path.
class PageDelivery : public ShellFixture {
protected:
    void SetUp() override
    {
        writeResources(true, std::nullopt);
        start();
    }

    // Evaluates a script and fails when it raised an error.
    void run(const std::string& script)
    {
        std::string result = evaluate(script);
        EXPECT_FALSE(result.starts_with("\"error")) << result;
    }
};

TEST_F(PageDelivery, RepliesReachThePageAsTheyWereSent)
{
    // Ids of every JSON type, from null to nested objects and numbers beyond 32 bits, must come
    // back unchanged, and the data's own id member must not be mistaken for the reply's.
    const Json ids = Json::parse(R"([null, true, false, 0, -12.5, 1e300, 4294967297, "", "text", [1, "a", null, []], {"n": {"m": [{}]}}])");
    Json expected = Json::array();
    for (const Json& id : ids) {
        delegate->reply(id, JsonTextObject(Json { { "id", "inner" }, { "list", Json::array() } }), std::nullopt);
        expected.push_back({ { "id", id }, { "ok", true }, { "data", { { "id", "inner" }, { "list", Json::array() } } } });
    }
    for (const std::string& text : awkwardTexts) {
        const Json data = { { "text", text }, { "members", { { text, text } } } };
        delegate->reply(text, JsonTextObject(data), std::nullopt);
        expected.push_back({ { "id", text }, { "ok", true }, { "data", data } });
        // An error reply has ok set to false and the error text, and no data member.
        delegate->reply(1, std::nullopt, text);
        expected.push_back({ { "id", 1 }, { "ok", false }, { "error", text } });
    }
    // Text that is not UTF-8 is repaired on the way.
    delegate->reply("repaired", JsonTextObject(Json { { "fileName", "Rost\xe9r.csv" }, { "k\xff", "v" } }), std::nullopt);
    // Each byte that cannot be read as UTF-8, in a value or in a member name, comes back as the
    // same three-byte sequence.
    expected.push_back(Json::parse("{\"id\": \"repaired\", \"ok\": true, \"data\": {\"fileName\": \"Rost\xef\xbf\xbdr.csv\", \"k\xef\xbf\xbd\": \"v\"}}"));

    Json replies = waitForReplies(expected.size());
    ASSERT_EQ(replies.size(), expected.size());
    for (std::size_t index = 0; index < expected.size(); ++index)
        EXPECT_EQ(replies[index], expected[index]) << index;
    // None of the texts ran as script.
    EXPECT_EQ(evaluate("window.injected === undefined"), "true");
}

TEST_F(PageDelivery, StatesReachThePageAsTheyWereSent)
{
    Json expected = Json::array();
    for (const std::string& text : awkwardTexts) {
        Json state = { { "company", { { "name", text } } }, { "list", Json::array({ text, nullptr, 1.5, false }) } };
        run(stateScript(JsonTextObject(state)));
        expected.push_back(state);
    }
    // Text that is not UTF-8 is repaired on the way.
    run(stateScript(JsonTextObject(Json { { "name", "\xc3" }, { "k\xff", { { "k\xfe", "\xc3" } } } })));
    expected.push_back(Json::parse("{\"k\xef\xbf\xbd\": {\"k\xef\xbf\xbd\": \"\xef\xbf\xbd\"}, \"name\": \"\xef\xbf\xbd\"}"));
    // A state the size of the largest event's.
    Json people = Json::array();
    // Twenty thousand people, every hundredth with an awkward note, so the state script is large
    // and still has to arrive intact.
    for (int index = 0; index < 20000; ++index)
        people.push_back({ { "id", "P" + std::to_string(index) }, { "name", "Staff Member \xe2\x80\x99" + std::to_string(index) }, { "signedIn", index % 3 == 0 },
            { "equipment", { { "radio", index % 2 == 0 } } }, { "note", index % 100 == 0 ? awkwardTexts[index / 100 % awkwardTexts.size()] : "" } });
    Json large = { { "event", { { "id", "E1" }, { "people", people } } }, { "currentEventId", "E1" } };
    run(stateScript(JsonTextObject(large)));
    expected.push_back(large);

    EXPECT_EQ(states(), expected);
    // State pushes never go through the reply function.
    EXPECT_EQ(received(), Json::array());
    EXPECT_EQ(evaluate("window.injected === undefined"), "true");
}

TEST_F(PageDelivery, AMemberNamedProtoIsAnOwnMember)
{
    const Json data = Json::parse(R"({"equipment": {"__proto__": {"radio": true}, "vest": false}, "__proto__": []})");
    delegate->reply("proto", JsonTextObject(data), std::nullopt);
    run(stateScript(JsonTextObject(data)));
    waitForReplies(1);
    const std::string check = R"((function (value) {
        var equipment = value.equipment;
        return [Object.prototype.hasOwnProperty.call(value, "__proto__"), Array.isArray(value.__proto__),
            Object.getPrototypeOf(value) === Object.prototype, Object.getPrototypeOf(equipment) === Object.prototype,
            Object.keys(equipment), equipment.radio === undefined, ({}).radio === undefined];
    }))";
    // The key stays an own member holding an array, and neither object's prototype changes.
    // Equipment lists __proto__ as a key and inherits no radio, and plain objects gain nothing.
    const Json expected = Json::parse(R"([true, true, true, true, ["__proto__", "vest"], true, true])");
    EXPECT_EQ(Json::parse(evaluate(check + "(window.received[0].data)")), expected);
    EXPECT_EQ(Json::parse(evaluate(check + "(window.states[0])")), expected);
}

TEST_F(PageDelivery, APageWithoutTheFunctionsGetsNothingAndNoError)
{
    struct Case {
        const char* name;
        const char* page;
        bool getsReply;
        bool getsState;
    };
    // Delivery calls only members that are functions, each on its own: a page with one function
    // gets that kind of message and no error for the other.
    const Case cases[] = {
        { "no Tavero", "delete window.Tavero", false, false },
        { "Tavero null", "window.Tavero = null", false, false },
        { "Tavero false", "window.Tavero = 0", false, false },
        { "neither function", "window.Tavero = {}", false, false },
        { "values that are not functions", "window.Tavero = { receive: 5, updateState: 'text' }", false, false },
        { "no updateState", "window.Tavero = { receive: function (r) { window.received.push(r); } }", true, false },
        { "no receive", "window.Tavero = { updateState: function (s) { window.states.push(s); } }", false, true },
        { "a new object", "window.Tavero = { receive: function (r) { window.received.push(r); }, updateState: function (s) { window.states.push(s); } }", true, true },
    };
    int sent = 0;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // The page is changed and its arrays reset before each case; sent gives every case its own
        // id and value.
        run(std::string(test.page) + "; window.received = []; window.states = []; true");
        ++sent;
        run(replyScript(pageReply(sent, JsonTextObject(Json { { "n", sent } }), std::nullopt, std::nullopt)));
        run(stateScript(JsonTextObject(Json { { "n", sent } })));
        EXPECT_EQ(received(), test.getsReply ? Json::parse(R"([{"id": )" + std::to_string(sent) + R"(, "ok": true, "data": {"n": )" + std::to_string(sent) + "}}]") : Json::array());
        EXPECT_EQ(states(), test.getsState ? Json::parse(R"([{"n": )" + std::to_string(sent) + "}]") : Json::array());
    }
}

TEST_F(PageDelivery, FunctionsAreCalledOnTheTaveroObjectAndTheirResultIgnored)
{
    run(R"(window.calls = [];
        window.Tavero = {
            receive: function (r) { window.calls.push(["receive", this === window.Tavero, arguments.length, r.id]); return { big: new Array(10).fill("x") }; },
            updateState: function (s) { window.calls.push(["updateState", this === window.Tavero, arguments.length, s.n]); throw new Error("the page's own fault"); }
        }; true)");
    // A reply with neither data nor error still calls receive.
    delegate->reply("r", std::nullopt, std::nullopt);
    // Uses evaluate rather than run, since the page's own updateState throws here; only the
    // recorded calls are compared.
    evaluate(stateScript(JsonTextObject(Json { { "n", 2 } })));
    // Both handlers were called once, each with the page object as this and one argument, and
    // receive's returned value did not keep updateState from being called.
    EXPECT_EQ(Json::parse(evaluate("window.calls")), Json::parse(R"([["receive", true, 1, "r"], ["updateState", true, 1, 2]])"));
}

TEST_F(PageDelivery, ThePageCanNeitherSeeNorReplaceTheDelivery)
{
    const std::string name = "'" + std::string(pageDeliveryName) + "'";
    // The delivery object exists on the window but is not enumerable, and its own keys are receive
    // and updateState.
    EXPECT_EQ(evaluate("[" + name + " in window, Object.keys(window).indexOf(" + name + "), Object.keys(window[" + name + "])]"),
        R"([true,-1,["receive","updateState"]])");
    // Assigning, deleting, redefining and clearing a handler are each tried, with any error
    // swallowed; a reply sent afterwards still arrives.
    run("for (var attempt of [function () { window[" + name + "] = null; }, function () { delete window[" + name + "]; },"
        " function () { Object.defineProperty(window, " + name + ", { value: {} }); }, function () { window[" + name + "].receive = null; }])"
        " { try { attempt(); } catch (e) {} } true");
    delegate->reply("after", std::nullopt, std::nullopt);
    EXPECT_EQ(waitForReplies(1), Json::parse(R"([{"id": "after", "ok": true}])"));
}

using OrderedDelivery = SignedInShell;

TEST_F(OrderedDelivery, RepliesAndPushesKeepTheirOrderUnderManyInFlight)
{
    // Sent back to back without waiting, as the program sends them; large and small alternate.
    Json expectedLog = Json::array();
    // Even indices carry the full current state and odd ones carry no data, and every tenth reply
    // is followed by a state push; the page's log must show the same interleaving.
    for (int index = 0; index < 150; ++index) {
        delegate->reply(index, index % 2 ? std::optional<JsonTextObject>() : delegate->workspace()->currentState(), std::nullopt);
        expectedLog.push_back("reply " + std::to_string(index));
        if (index % 10 == 0) {
            delegate->publishCurrentState();
            expectedLog.push_back("state");
        }
    }
    waitForReplies(150);
    EXPECT_EQ(Json::parse(evaluate("window.log")), expectedLog);

    // Page actions posted in one go, each answered in the order it was posted.
    evaluate("window.log = []; window.received = []; true");
    // Every seventh post, starting with index 3, names an unknown person and is refused; the
    // replies still come back in posting order.
    evaluate(R"(for (var i = 0; i < 100; i++)
        post({ id: i, action: "setAttendance", payload: i % 7 == 3 ? { personId: "nobody", kind: "in" } : { personId: "P1", kind: "in" } });
        true)");
    Json replies = waitForReplies(100);
    ASSERT_EQ(replies.size(), 100u);
    for (int index = 0; index < 100; ++index) {
        EXPECT_EQ(replies[index]["id"], index);
        EXPECT_EQ(replies[index]["ok"], index % 7 != 3) << replies[index].value("error", "");
    }
}

}
}
