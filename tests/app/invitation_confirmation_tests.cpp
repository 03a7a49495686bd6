/*
 * Checks InvitationConfirmation::check. It takes the shell state, an invitation payload and
 * whether a sheet is already showing, and either throws a TaveroOnlineError or returns the
 * confirmation whose identity stamp, title and text feed the sheet. Two tables start from a state
 * and a payload that pass every check, change one detail per case, and compare the refusal, or its
 * absence, with the expected error. A third test reads the confirmed text.
 */
#include "app/invitation_confirmation.h"

#include "online/online_error.h"

#include <gtest/gtest.h>

namespace tavero {
namespace {

// Passes every gate: an owner member with a userId, inviteUsers as the boolean true, a company
// with id and name, and e-mail ready. The angle brackets in the name come through untouched in the
// sheet text.
Json ownerState()
{
    return Json::parse(R"({"online": {"company": {"id": "c1", "name": "Acme <Events>"}, "member": {"userId": "u1", "role": "owner"},
        "capabilities": {"inviteUsers": true}, "emailReady": true}})");
}

Json goodPayload()
{
    // Surrounding whitespace and mixed case are left in on purpose; the confirmed text shows the
    // name trimmed and the address trimmed and lowercased. With no role given, the role shown is
    // Supervisor.
    return Json::parse(R"({"name": " Ann Lee\t", "email": " Ann@Example.COM\n", "requestId": "0b7c9c6e-2f3a-4d7b-9a51-4b8e3c2d1a10"})");
}

// Turns a thrown TaveroOnlineError into a value so each case can compare with EXPECT_EQ; any other
// exception escapes and fails the test.
std::optional<TaveroOnlineError> refusal(const Json& state, const Json& payload, bool showing = false)
{
    try {
        InvitationConfirmation::check(state, payload, showing);
    } catch (const TaveroOnlineError& error) {
        return error;
    }
    return std::nullopt;
}

TEST(InvitationConfirmation, OnlyAnOwnerWhoMayInviteWithEmailReady)
{
    const auto owner = TaveroOnlineError::invalidInput(std::string(InvitationConfirmation::ownerRequiredMessage));
    struct Case {
        const char* name;
        std::function<void(Json&)> change;
        bool showing;
        std::optional<TaveroOnlineError> expected;
    };
    // Every gate refusal gives the same owner message, including a sheet already on screen with an
    // otherwise valid state. Only e-mail not being ready gives a separate service error.
    const Case cases[] = {
        { "accepted", [](Json&) { }, false, std::nullopt },
        { "a sheet already showing", [](Json&) { }, true, owner },
        { "no online object", [](Json& state) { state.erase("online"); }, false, owner },
        { "a supervisor", [](Json& state) { state["online"]["member"]["role"] = "supervisor"; }, false, owner },
        { "no member", [](Json& state) { state["online"]["member"] = nullptr; }, false, owner },
        { "no inviteUsers", [](Json& state) { state["online"]["capabilities"].erase("inviteUsers"); }, false, owner },
        { "inviteUsers not a boolean", [](Json& state) { state["online"]["capabilities"]["inviteUsers"] = 1; }, false, owner },
        { "no company name", [](Json& state) { state["online"]["company"].erase("name"); }, false, owner },
        { "no stamp", [](Json& state) { state["online"]["member"].erase("userId"); }, false, owner },
        { "e-mail not ready", [](Json& state) { state["online"]["emailReady"] = false; }, false, TaveroOnlineError::service("email_not_configured") },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // A fresh state for each case, so one case's change never leaks into the next.
        Json state = ownerState();
        test.change(state);
        EXPECT_EQ(refusal(state, goodPayload(), test.showing), test.expected);
    }
}

TEST(InvitationConfirmation, ChecksNameAddressRequestAndRole)
{
    const auto details = TaveroOnlineError::invalidInput(std::string(InvitationConfirmation::invalidDetailsMessage));
    // Role errors have their own message: only the exact lowercase manager or supervisor pass,
    // while owner, a capitalised name or null are refused with it.
    const auto role = TaveroOnlineError::invalidInput(std::string(InvitationConfirmation::invalidRoleMessage));
    const std::string domain = "@example.com";
    struct Case {
        const char* name;
        std::function<void(Json&)> change;
        std::optional<TaveroOnlineError> expected;
    };
    // The 160-character name passes despite three surrounding spaces, so length is measured after
    // trimming; 161 is one too many. The address cases work the same way: 242 e's plus the
    // 12-character domain make 254, which is accepted, and 243 plus 12 make 255, which is refused.
    const Case cases[] = {
        { "name of 160", [](Json& payload) { payload["name"] = "  " + std::string(160, 'n') + " "; }, std::nullopt },
        { "name of 161", [](Json& payload) { payload["name"] = std::string(161, 'n'); }, details },
        { "e-mail of 254", [&](Json& payload) { payload["email"] = std::string(254 - domain.size(), 'e') + domain; }, std::nullopt },
        { "e-mail of 255", [&](Json& payload) { payload["email"] = std::string(255 - domain.size(), 'e') + domain; }, details },
        { "inner tab", [](Json& payload) { payload["name"] = "Ann\tLee"; }, details },
        { "blank name", [](Json& payload) { payload["name"] = " \n"; }, details },
        { "name not text", [](Json& payload) { payload["name"] = 5; }, details },
        { "no dot in the domain", [](Json& payload) { payload["email"] = "ann@example"; }, details },
        { "space in the address", [](Json& payload) { payload["email"] = "ann lee@example.com"; }, details },
        { "requestId missing", [](Json& payload) { payload.erase("requestId"); }, details },
        { "requestId malformed", [](Json& payload) { payload["requestId"] = "not-a-uuid"; }, details },
        { "requestId not text", [](Json& payload) { payload["requestId"] = 7; }, details },
        { "role manager", [](Json& payload) { payload["role"] = "manager"; }, std::nullopt },
        { "role supervisor", [](Json& payload) { payload["role"] = "supervisor"; }, std::nullopt },
        { "role Manager", [](Json& payload) { payload["role"] = "Manager"; }, role },
        { "role null", [](Json& payload) { payload["role"] = nullptr; }, role },
        { "role owner", [](Json& payload) { payload["role"] = "owner"; }, role },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        Json payload = goodPayload();
        test.change(payload);
        EXPECT_EQ(refusal(ownerState(), payload), test.expected);
    }
}

TEST(InvitationConfirmation, SheetTextShowsTrimmedDetailsAndTheRole)
{
    Json payload = goodPayload();
    payload["role"] = "manager";
    InvitationConfirmation confirmation = InvitationConfirmation::check(ownerState(), payload, false);
    // The stamp joins the company id and the member's userId with a colon.
    EXPECT_EQ(confirmation.identityStamp, "c1:u1");
    EXPECT_EQ(confirmation.title(), "Send this invitation?");
    EXPECT_EQ(confirmation.text(),
        "Company: Acme <Events>\nName: Ann Lee\nRole: Manager\nEmail: ann@example.com\n\n"
        "This will email an invitation to join your company as a manager. They can use the event and equipment tools, while company accounts stay with the owner."
        " They’ll choose their own password. The invitation expires in seven days.");
    // The same payload without a role is confirmed as a supervisor, in both the role line and the
    // description.
    confirmation = InvitationConfirmation::check(ownerState(), goodPayload(), false);
    EXPECT_EQ(confirmation.roleTitle(), "Supervisor");
    EXPECT_NE(confirmation.text().find("\nRole: Supervisor\n"), std::string::npos);
    EXPECT_NE(confirmation.text().find("join your company as a supervisor."), std::string::npos);
}

}
}
