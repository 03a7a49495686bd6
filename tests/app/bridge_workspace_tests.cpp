/*
 * Exercises the message bridge between the page and a signed-in workspace. The tests check the
 * order of state pushes and replies, replies matched by id whatever order they finish in, how
 * non-object payloads are passed on, and refusals that come back at once together with the state.
 * The test holds the service's sign-out answers and releases them to control when each request
 * completes.
 */
#include "shell_fixture.h"

#include "online/online_error.h"

namespace tavero::test {
namespace {

using BridgeWorkspace = SignedInShell;

TEST_F(BridgeWorkspace, LogoutPushesTheLockedStateBeforeItsReply)
{
    Completion<TaveroOnlineSignOutResult> signOut = service->signOutAnswers.hold();
    post(R"({id: "out", action: "logout"})");
    Json states = this->states();
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0]["online"]["company"], nullptr) << "the push shows the locked workspace";
    // The locked state is pushed as soon as sign-out starts, and the reply follows only once the
    // held answer is released.
    EXPECT_EQ(received(), Json::array()) << "the reply waits for the service";

    signOut.succeed(TaveroOnlineSignOutResult { true, true });
    Json reply = replyTo("out");
    EXPECT_EQ(reply["ok"], true);
    EXPECT_EQ(Json::parse(evaluate("window.log")), Json::parse(R"(["state", "reply \"out\""])"));
}

TEST_F(BridgeWorkspace, RepliesArriveInAnyOrderMatchedById)
{
    Completion<TaveroOnlineSignOutResult> first = service->signOutAnswers.hold();
    Completion<TaveroOnlineSignOutResult> second = service->signOutAnswers.hold();
    post(R"({id: 1, action: "onlineSignOut"})");
    post(R"({id: 2, action: "onlineSignOut"})");
    // The local action answers at once while both sign-outs are still waiting.
    post(R"({id: 3, action: "setAttendance", payload: {personId: "P1"}})");
    Json local = replyTo(3);
    EXPECT_EQ(local["ok"], false);
    EXPECT_TRUE(local.contains("state")) << "a failure carries the state";

    second.succeed(TaveroOnlineSignOutResult { true, true });
    EXPECT_EQ(replyTo(2)["ok"], true);
    first.succeed(TaveroOnlineSignOutResult { true, false });
    EXPECT_TRUE(replyTo(1).contains("ok"));
    Json order = Json::array();
    for (const Json& reply : received())
        order.push_back(reply["id"]);
    // The second sign-out is released first, so the reply order is 3, 2, 1.
    EXPECT_EQ(order, Json::parse("[3, 2, 1]"));
}

TEST_F(BridgeWorkspace, PayloadsThatAreNotObjectsReachTheWorkspaceAsEmpty)
{
    post(R"({id: "a", action: "onlineLock", payload: null})");
    post(R"({id: "b", action: "onlineLock", payload: "text"})");
    post(R"({id: "c", action: "onlineLock", payload: [1]})");
    post(R"({id: "d", action: "onlineLock", payload: {unexpected: true}})");
    // Null, text and array payloads pass as empty objects, whereas an object with an unexpected
    // key is refused.
    for (const char* id : { "a", "b", "c" })
        EXPECT_EQ(replyTo(id)["ok"], true) << id;
    Json refused = replyTo("d");
    EXPECT_EQ(refused["ok"], false) << "an object payload is passed on as it is";
}

TEST_F(BridgeWorkspace, LocalAuthorisationRefusesAPanelAtOnce)
{
    post(R"({id: "staff", action: "enterStaffMode"})");
    ASSERT_EQ(replyTo("staff")["ok"], true);
    post(R"({id: "import", action: "chooseImport"})");
    Json reply = replyTo("import");
    EXPECT_EQ(reply["ok"], false);
    EXPECT_TRUE(reply.contains("state"));
    // In staff mode the import is refused before any panel opens.
    EXPECT_TRUE(panels.empty());
}

}
}
