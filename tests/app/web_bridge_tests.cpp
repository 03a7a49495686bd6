/*
 * Tests the bridge between the packaged web page and the native shell. Pure checks cover three
 * things: which message bodies PageMessage::fromBody accepts, how pageReply shapes an answer, and
 * how standardisedFilePath reduces file URLs to a comparable path. The Bridge fixture then loads
 * the real page. From JavaScript it posts messages, changes location, clicks links and opens
 * dialogs. It waits for the shell's replies, the navigation decisions the delegate records, the
 * sheets it shows and the URIs handed outward. window.marker, set once in SetUp and read at the
 * end of several tests, shows the page was never reloaded or replaced.
 */
#include "app/web_bridge.h"

#include "shell_fixture.h"

namespace tavero::test {
namespace {

// A body is accepted only as a JSON object with an "id" of any JSON type (null included) and a
// string "action" (empty allowed). A payload that is not an object becomes {}, and a missing one
// becomes {} too.
TEST(PageMessage, AcceptsObjectsWithAnIdAndATextAction)
{
    struct Case {
        const char* body;
        const char* expected; // {"id", "action", "payload"} as JSON, or nullptr when dropped
    };
    // The lone-surrogate case with a numeric action is still dropped, so surrogate replacement
    // never rescues an invalid action.
    const Case cases[] = {
        { R"({"id": 1, "action": "bootstrap", "payload": {"a": 1}})", R"({"id": 1, "action": "bootstrap", "payload": {"a": 1}})" },
        { R"({"id": null, "action": "bootstrap"})", R"({"id": null, "action": "bootstrap", "payload": {}})" },
        { R"({"id": {"n": [1]}, "action": "x", "payload": null})", R"({"id": {"n": [1]}, "action": "x", "payload": {}})" },
        { R"({"id": "a", "action": "x", "payload": "text"})", R"({"id": "a", "action": "x", "payload": {}})" },
        { R"({"id": "a", "action": "x", "payload": [1, 2]})", R"({"id": "a", "action": "x", "payload": {}})" },
        { R"({"id": "a", "action": "", "payload": 3})", R"({"id": "a", "action": "", "payload": {}})" },
        // Lone surrogates, as the page's engine writes text cut inside a pair, read as U+FFFD;
        // whole pairs and other escapes stay as they are.
        { R"({"id": "\ud800", "action": "a\udc00b", "payload": {"k\ud83d": "\ude00x", "pair": "\ud83d\ude00"}})",
            R"({"id": "\ufffd", "action": "a\ufffdb", "payload": {"k\ufffd": "\ufffdx", "pair": "\ud83d\ude00"}})" },
        { R"({"id": ["\udbff\udbff", "\\ud800", "\"\ud800"], "action": "\ud800\u0041"})",
            R"({"id": ["\ufffd\ufffd", "\\ud800", "\"\ufffd"], "action": "\ufffdA", "payload": {}})" },
        { R"({"id": "\ud800", "action": 5})", nullptr },
        { R"([{"id": 1, "action": "x"}])", nullptr },
        { R"({"action": "x"})", nullptr },
        { R"({"id": 1, "action": 5})", nullptr },
        { R"({"id": 1, "action": null})", nullptr },
        { R"({"id": 1})", nullptr },
        { R"("text")", nullptr },
        { "not json", nullptr },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.body);
        std::optional<PageMessage> message = PageMessage::fromBody(test.body);
        if (!test.expected) {
            EXPECT_FALSE(message);
            continue;
        }
        ASSERT_TRUE(message);
        // Comparing parsed JSON makes key order and spacing in the expected text irrelevant.
        EXPECT_EQ((Json { { "id", message->id }, { "action", message->action }, { "payload", message->payload } }), Json::parse(test.expected));
    }
}

// On success the reply carries "data" and omits the state. On failure it carries "error", plus
// "state" only when one is passed. The id is echoed with its own type: number, string or null.
TEST(PageReply, CarriesDataOrTheErrorWithTheState)
{
    const JsonTextObject state(Json { { "s", 1 } });
    EXPECT_EQ(pageReply(7, JsonTextObject(Json { { "a", 1 } }), std::nullopt, state).json(), Json::parse(R"({"id": 7, "ok": true, "data": {"a": 1}})"));
    EXPECT_EQ(pageReply("x", std::nullopt, "Nope.", state).json(), Json::parse(R"({"id": "x", "ok": false, "error": "Nope.", "state": {"s": 1}})"));
    EXPECT_EQ(pageReply(nullptr, std::nullopt, "Nope.", std::nullopt).json(), Json::parse(R"({"id": null, "ok": false, "error": "Nope."})"));
}

// Only file: URLs give a path. Dot segments are resolved, percent escapes decoded, and query and
// fragment dropped. For example, ".../bin/../web/index.html" becomes ".../web/index.html", and
// "index%2Ehtml" becomes "index.html".
TEST(StandardisedFilePath, ComparesSpellingsOfOneFile)
{
    struct Case {
        const char* uri;
        const char* expected; // nullptr: not a plain file URL
    };
    const Case cases[] = {
        { "file:///srv/share/tavero/web/index.html", "/srv/share/tavero/web/index.html" },
        { "file:///srv/share/tavero/web/./index.html", "/srv/share/tavero/web/index.html" },
        { "file:///srv/share/tavero/bin/../web/index.html", "/srv/share/tavero/web/index.html" },
        { "file:///srv/share/tavero/web/index%2Ehtml", "/srv/share/tavero/web/index.html" },
        { "file:///srv/share/tavero/web/index.html#top", "/srv/share/tavero/web/index.html" },
        { "file:///srv/share/tavero/web/index.html?view=x#a?b", "/srv/share/tavero/web/index.html" },
        { "file:///srv/share/tavero/web/other.html?x=1", "/srv/share/tavero/web/other.html" },
        { "https://example.com/index.html", nullptr },
        { "about:srcdoc", nullptr },
        { "mailto:support@tavero.app", nullptr },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.uri);
        std::optional<std::filesystem::path> path = standardisedFilePath(test.uri);
        if (test.expected) {
            ASSERT_TRUE(path);
            EXPECT_EQ(*path, std::filesystem::path(test.expected));
        } else {
            EXPECT_FALSE(path);
        }
    }
}

// The page after a start-up error (no OnlineAccounts.plist): every accepted message is answered.
class Bridge : public ShellFixture {
protected:
    // other.html posts a bootstrap message as soon as it loads, so any load of it that slipped
    // through would show up as an extra reply before the sentinel in the navigation test.
    void SetUp() override
    {
        writeResources(true, std::nullopt);
        writeTestFile(resourceRoot() / "web" / "other.html",
            "<script>window.webkit.messageHandlers.app.postMessage({id: 'from other page', action: 'bootstrap'});</script>");
        start();
        evaluate("window.marker = 'still here'; true");
    }

    // Substring match, so a short part such as "other.html?frame" finds the full file URL the
    // engine recorded.
    bool decided(const std::string& uriPart)
    {
        for (const auto& decision : delegate->navigationDecisions()) {
            if (decision.uri.find(uriPart) != std::string::npos)
                return true;
        }
        return false;
    }

    // Returns the allowed flag of the first recorded decision matching the part. It gives nullopt
    // only when the wait ends with no such decision, which makes the test's comparison with false
    // fail rather than pass.
    std::optional<bool> decisionFor(const std::string& uriPart)
    {
        waitUntil([&] { return decided(uriPart); });
        for (const auto& decision : delegate->navigationDecisions()) {
            if (decision.uri.find(uriPart) != std::string::npos)
                return decision.allowed;
        }
        return std::nullopt;
    }
};

// The first three posts are dropped: an array, no id, and a numeric action. The fourth is accepted
// with its text payload replaced by {}. Waiting for exactly two replies shows the dropped ones
// produced none.
TEST_F(Bridge, DropsMalformedMessagesAndEchoesAnyId)
{
    post("[1, 2]");
    post(R"({action: "bootstrap"})");
    post(R"({id: 3, action: 5})");
    post(R"({id: null, action: "bootstrap", payload: "text"})");
    post(R"({id: {n: 1}, action: "chooseImport"})");
    Json replies = waitForReplies(2);
    ASSERT_EQ(replies.size(), 2u) << replies;
    EXPECT_EQ(replies[0]["id"], nullptr);
    EXPECT_EQ(replies[0]["ok"], false);
    // The bootstrap reply carries no state, unlike the error replies pageReply builds when a state
    // is given.
    EXPECT_FALSE(replies[0].contains("state"));
    EXPECT_EQ(replies[1]["id"], Json::parse(R"({"n": 1})"));
    // chooseImport fails because of the start-up error the fixture set up, and its error text
    // begins with a fixed sentence.
    EXPECT_TRUE(replies[1]["error"].get<std::string>().starts_with("Tavero could not open the account workspace: "));
}

TEST_F(Bridge, NavigationStaysOnThePackagedPage)
{
    struct Case {
        const char* name;
        std::string script;
        std::string target;
    };
    // The sibling page's absolute file URL, built from the same resource root the shell loads
    // from.
    const std::string otherFile = "file://" + (resourceRoot() / "web" / "other.html").string();
    const Case cases[] = {
        { "another file", "location.href = '" + otherFile + "'", "other.html" },
        { "a web address", "location.href = 'https://example.com/'", "https://example.com/" },
        { "another mail link", "location.href = 'mailto:someone@example.com'", "mailto:someone@example.com" },
        { "an iframe to another file", "var f = document.createElement('iframe'); f.src = '" + otherFile + "?frame'; document.body.appendChild(f)", "other.html?frame" },
        { "an inline iframe", "var g = document.createElement('iframe'); g.srcdoc = '<script>window.webkit.messageHandlers.app.postMessage({id: \\'srcdoc\\', action: \\'x\\'})<\\/script>'; document.body.appendChild(g)", "about:srcdoc" },
        { "a link to a web address", "var a = document.getElementById('link'); a.href = 'https://example.org/'; a.click()", "https://example.org/" },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        evaluate(test.script + "; true");
        // Every attempt, whether top-level, iframe, srcdoc or clicked link, must be recorded and
        // refused.
        EXPECT_EQ(decisionFor(test.target), false);
    }
    // A sentinel message: the frames that were refused posted nothing before it.
    post(R"({id: "sentinel", action: "bootstrap"})");
    Json replies = waitForReplies(1);
    ASSERT_EQ(replies.size(), 1u) << replies;
    EXPECT_EQ(replies[0]["id"], "sentinel");
    // The marker surviving shows the main document was never replaced by any refused navigation.
    EXPECT_EQ(evaluate("window.marker"), "\"still here\"");
    // Even the mailto set through location.href is not handed out; only a clicked link is, as the
    // support-link test shows.
    EXPECT_TRUE(openedURIs.empty());
}

// Lone surrogates in the id, the action, and a payload key and value must each still yield exactly
// one reply.
TEST_F(Bridge, AnswersEveryMessageWithLoneSurrogatesOnce)
{
    post(R"({id: "\ud800", action: "bootstrap"})");
    post(R"({id: "two", action: "boot\udc00strap"})");
    post(R"({id: "three", action: "bootstrap", payload: {"\ud83d": "cut \ude00"}})");
    post(R"({id: "sentinel", action: "bootstrap"})");
    Json replies = waitForReplies(4);
    // One more round trip to the page after the four replies gives any duplicate time to arrive
    // before received() re-reads them all.
    evaluate("true");
    replies = received();
    ASSERT_EQ(replies.size(), 4u) << replies;
    EXPECT_EQ(replies[0]["id"], "\xef\xbf\xbd");
    // An action spoiled by a replaced surrogate is no longer bootstrap, yet it is still answered.
    EXPECT_EQ(replies[1]["id"], "two");
    EXPECT_EQ(replies[2]["id"], "three");
    EXPECT_EQ(replies[3]["id"], "sentinel");
}

// A hash change and pushState keep the same document, so the message handler must keep answering
// after each.
TEST_F(Bridge, ThePageStillTalksAfterAnAnchorOrAHistoryEntry)
{
    struct Case {
        const char* name;
        std::string script;
        std::string address;
    };
    const Case cases[] = {
        { "an in-page link", "var a = document.getElementById('link'); a.href = '#section'; a.click()", "index.html#section" },
        { "a new hash", "location.hash = 'other'", "index.html#other" },
        { "a history entry with a query", "history.pushState({}, '', 'index.html?view=x')", "index.html?view=x" },
    };
    // Replies accumulate across cases, so the count waited for grows by one per case: 1, then 2,
    // then 3.
    int number = 0;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        evaluate(test.script + "; true");
        // Posting only after the view's URI shows the new address ensures the message is sent from
        // the changed page state.
        EXPECT_TRUE(waitUntil([&] { return std::string(webkit_web_view_get_uri(delegate->webView())).ends_with(test.address); }))
            << webkit_web_view_get_uri(delegate->webView());
        std::string id = "after " + std::to_string(++number);
        post(R"({id: ")" + id + R"(", action: "bootstrap"})");
        Json replies = waitForReplies(static_cast<std::size_t>(number));
        ASSERT_EQ(replies.size(), static_cast<std::size_t>(number)) << replies;
        EXPECT_EQ(replies.back()["id"], id);
    }
    EXPECT_EQ(evaluate("window.marker"), "\"still here\"");
}

TEST_F(Bridge, TheSupportLinkOpensMailAndThePageStays)
{
    // Clicking a mailto link must hand the URI out exactly once, as literal text with %20 kept
    // encoded.
    evaluate("var a = document.getElementById('link'); a.href = 'mailto:support@tavero.app?subject=Tavero%20support'; a.click(); true");
    EXPECT_TRUE(waitUntil([&] { return !openedURIs.empty(); }));
    EXPECT_EQ(openedURIs, std::vector<std::string> { "mailto:support@tavero.app?subject=Tavero%20support" });
    EXPECT_EQ(evaluate("window.marker"), "\"still here\"");
}

// Each confirm or alert becomes a sheet on the main window with markup off, so tags and %
// sequences show literally. A blank line in the text splits it into title and detail; otherwise
// the title is fixed and the whole text is the detail. Response 0 answers true, while 1 or closing
// the sheet answers false. alert yields undefined, recorded as null.
TEST_F(Bridge, PageDialogsAreSheetsWithLiteralText)
{
    struct Case {
        const char* name;
        const char* call;
        const char* title;
        const char* detail;
        const char* firstButton;
        int response;
        const char* answer;
    };
    const Case cases[] = {
        { "confirm", "confirm('%n<b>bold</b>')", "Please confirm", "%n<b>bold</b>", "Continue", 0, "true" },
        { "confirm cancelled", "confirm('Remove?')", "Please confirm", "Remove?", "Continue", 1, "false" },
        { "confirm closed", "confirm('Remove?')", "Please confirm", "Remove?", "Continue", GTK_RESPONSE_DELETE_EVENT, "false" },
        { "adding a supervisor", "confirm('Add this supervisor?\\n\\nName: %s <i>Ann</i>')", "Add this supervisor?", "Name: %s <i>Ann</i>", "Add supervisor", 0, "true" },
        { "the title alone", "confirm('Add this supervisor?')", "Please confirm", "Add this supervisor?", "Continue", 0, "true" },
        { "alert", "alert('%s%s <u>x</u>')", "Tavero", "%s%s <u>x</u>", "OK", 0, "null" },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // Calling from setTimeout lets evaluate return at once while the dialog is still open;
        // window.answer stays 'pending' until the sheet is answered.
        evaluate(std::string("window.answer = 'pending'; setTimeout(function () { var r = ") + test.call + "; window.answer = r === undefined ? null : r; }, 0); true");
        ASSERT_TRUE(waitUntil([&] { return delegate->hasSheet(); }));
        GtkWidget* sheet = delegate->currentDialog();
        EXPECT_EQ(dialogText(sheet, "text"), test.title);
        EXPECT_EQ(dialogText(sheet, "secondary-text"), test.detail);
        gboolean markup = TRUE;
        g_object_get(sheet, "use-markup", &markup, nullptr);
        EXPECT_FALSE(markup);
        // Response 0 is the first button, whose label depends on the title, for example "Add
        // supervisor" for the supervisor confirm.
        EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(gtk_dialog_get_widget_for_response(GTK_DIALOG(sheet), 0))), test.firstButton);
        EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(sheet)), delegate->window());
        gtk_dialog_response(GTK_DIALOG(sheet), test.response);
        // The sheet must be gone immediately after the response, before the next case opens
        // another.
        EXPECT_FALSE(delegate->hasSheet());
        EXPECT_EQ(evaluate("window.answer"), test.answer);
    }
}

TEST_F(Bridge, APromptIsAnsweredAtOnceWithNoText)
{
    // prompt returns null synchronously and never shows a sheet.
    EXPECT_EQ(evaluate("prompt('Your name?', 'default')"), "null");
    EXPECT_FALSE(delegate->hasSheet());
}

}
}
