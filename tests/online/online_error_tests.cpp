/*
 * Tests for TaveroOnlineError that pin each fixed factory to its kind and sentence, and check that
 * invalidInput shows the caller's own text. They map service codes to sentences by exact,
 * case-sensitive match, falling back to a general sentence. They check that knownServiceCodes
 * lists exactly the codes with a sentence of their own. They also cover equality by kind and
 * payload, and catching the error as a UserFacingError.
 */
#include "online/online_error.h"

#include "base/text.h"

#include <gtest/gtest.h>

#include <set>

namespace tavero {
namespace {

using Kind = TaveroOnlineError::Kind;

// One row of the fixed-case table: a factory result, the kind it must report and the exact
// sentence it must show.
struct FixedCase {
    TaveroOnlineError error;
    Kind kind;
    const char* message;
};

TEST(TaveroOnlineError, FixedCasesCarryTheirSentences)
{
    // Each factory here takes no argument, so its sentence cannot vary.
    const FixedCase cases[] = {
        { TaveroOnlineError::invalidConfiguration(), Kind::invalidConfiguration, "The online account service has not been configured correctly." },
        { TaveroOnlineError::notSignedIn(), Kind::notSignedIn, "Sign in to your online company account first." },
        { TaveroOnlineError::verificationRequired(), Kind::verificationRequired, "Confirm your email address before continuing." },
        { TaveroOnlineError::invalidCredentials(), Kind::invalidCredentials, "The email address or password is incorrect." },
        { TaveroOnlineError::rateLimited(), Kind::rateLimited, "Too many attempts. Please wait before trying again." },
        { TaveroOnlineError::connectionFailed(), Kind::connectionFailed, "The online service could not be reached. Check your connection and try again." },
        { TaveroOnlineError::invalidResponse(), Kind::invalidResponse, "The online service returned an unexpected response." },
        { TaveroOnlineError::invalidInvitationLink(), Kind::invalidInvitationLink, "This invitation link is invalid. Ask the company owner for a new invitation." },
        { TaveroOnlineError::secureStorageUnavailable(), Kind::secureStorageUnavailable, "Your account could not be saved securely in this computer\xE2\x80\x99s keyring." },
        { TaveroOnlineError::sessionChanged(), Kind::sessionChanged, "The signed-in account changed. Please try again." },
        { TaveroOnlineError::invalidRecoveryLink(), Kind::invalidRecoveryLink, "This password reset link is invalid or has expired. Request a new link on this computer." },
        { TaveroOnlineError::passwordResetUnconfirmed(), Kind::passwordResetUnconfirmed,
            "The password update could not be confirmed. Try signing in with your new password, or request a fresh reset link." },
    };
    for (const FixedCase& testCase : cases) {
        // Labels any failure with the kind's name, so a bad row can be found without counting
        // rows.
        SCOPED_TRACE(kindName(testCase.kind));
        EXPECT_EQ(testCase.error.kind(), testCase.kind);
        EXPECT_EQ(testCase.error.message(), testCase.message);
        // what() must give the same text as message(), so code that catches the error as a
        // standard exception shows the same sentence.
        EXPECT_STREQ(testCase.error.what(), testCase.message);
        // Fixed cases carry no payload; only invalidInput and service errors carry text, and that
        // text takes part in equality.
        EXPECT_TRUE(testCase.error.payload().empty());
    }
}

TEST(TaveroOnlineError, SecureStorageSentenceHasOneTypographicApostrophe)
{
    const std::string message = TaveroOnlineError::secureStorageUnavailable().message();
    // The count is in characters, not bytes: 68 characters where one is three bytes and the rest
    // one byte each gives 67 + 3 = 70 bytes.
    EXPECT_EQ(text::characterCount(message), 68u);
    // One character takes three bytes; every other one is ASCII.
    EXPECT_EQ(message.size(), 70u);
    // Pins where the three-byte character sits, between "computer" and "s", so both its position
    // and the byte count are checked.
    EXPECT_NE(message.find("computer\xE2\x80\x99s"), std::string::npos);
}

TEST(TaveroOnlineError, InvalidInputShowsItsOwnText)
{
    EXPECT_EQ(TaveroOnlineError::invalidInput("Enter a valid email address.").message(), "Enter a valid email address.");
    // An empty text is kept as empty; no default sentence replaces it.
    EXPECT_EQ(TaveroOnlineError::invalidInput("").message(), "");
    EXPECT_EQ(TaveroOnlineError::invalidInput("Enter a valid email address.").kind(), Kind::invalidInput);
}

// A service code and the sentence expected for it.
struct ServiceCase {
    const char* code;
    const char* message;
};

// Several codes share one sentence pointer, so rows that must read the same are written once and
// cannot drift apart.
TEST(TaveroOnlineError, ServiceCodesGiveTheirRowsSentence)
{
    const char* owner = "The company owner must approve this action.";
    const char* deactivated = "Your company access has been deactivated. Contact the owner.";
    const char* registration = "Email registration is still being set up for this pilot. Please contact the Tavero publisher before creating an account.";
    const char* invalidInvitation = "This invitation is invalid, expired or has already been used.";
    const char* wrongRecipient = "Sign in with the email address that received this invitation.";
    const char* alreadyMember = "This account already belongs to a company.";
    const char* unconfirmed = "Email submission could not be confirmed. Check the invitation status before sending again.";
    const char* submitFailed = "The invitation email could not be submitted. Please try again.";
    const char* general = "The online account request could not be completed.";
    const ServiceCase cases[] = {
        { "forbidden", owner },
        { "owner_required", owner },
        { "member_inactive", deactivated },
        { "access_disabled", deactivated },
        { "company_access_required", "This account does not have access to that company." },
        { "email_address_not_authorized", registration },
        { "email_provider_disabled", registration },
        { "email_send_rate_limit_exceeded", registration },
        { "invite_expired", "This invitation has expired. Ask the owner for a new invitation." },
        { "invitation_invalid", invalidInvitation },
        { "invalid_invitation", invalidInvitation },
        { "invitation_unavailable", invalidInvitation },
        { "email_mismatch", wrongRecipient },
        { "wrong_recipient", wrongRecipient },
        { "member_exists", alreadyMember },
        { "company_exists", alreadyMember },
        { "invitation_exists", "An invitation for that email address is already pending." },
        { "request_in_progress", "This request is still being processed. Wait before trying again." },
        { "delivery_unknown", unconfirmed },
        { "email_submission_unconfirmed", unconfirmed },
        { "submission_unknown", unconfirmed },
        { "stale_dispatch", "This invitation request is no longer current. Refresh the company before trying again." },
        { "email_not_configured", "Invitation email is not configured yet. No email was sent." },
        { "email_failed", submitFailed },
        { "email_send_failed", submitFailed },
        { "request_conflict", "That invitation request was already used for different details. Start a new invitation." },
        // Anything else, including letter-case variants, falls back to the general sentence.
        { "request_failed", general },
        { "", general },
        { "Forbidden", general },
        { "FORBIDDEN", general },
        { "forbidden ", general },
        { "rate_limited", general },
    };
    // Every row, known or not, must give a service-kind error whose code() returns the raw code
    // unchanged, even when the sentence is the general one.
    for (const ServiceCase& testCase : cases) {
        SCOPED_TRACE(testCase.code);
        TaveroOnlineError error = TaveroOnlineError::service(testCase.code);
        EXPECT_EQ(error.kind(), Kind::service);
        EXPECT_EQ(error.code(), testCase.code);
        EXPECT_EQ(error.message(), testCase.message);
    }
}

// The email_send_rate_limit_exceeded code maps to the registration sentence, so its name alone
// does not select the rate-limit sentence.
TEST(TaveroOnlineError, OnlyRateLimitedGivesTheRateLimitSentence)
{
    EXPECT_NE(TaveroOnlineError::service("email_send_rate_limit_exceeded").message(), TaveroOnlineError::rateLimited().message());
}

TEST(TaveroOnlineError, KnownCodesAreExactlyTheCodesWithASentence)
{
    const auto& codes = knownServiceCodes();
    // 26 is the number of table rows above that have their own sentence, and the list keeps the
    // table's order, from forbidden first to request_conflict last.
    ASSERT_EQ(codes.size(), 26u);
    EXPECT_EQ(codes.front(), "forbidden");
    EXPECT_EQ(codes.back(), "request_conflict");
    // Putting the codes into a set shows none is listed twice.
    EXPECT_EQ(std::set<std::string_view>(codes.begin(), codes.end()).size(), 26u);
    // request_failed is not a known code, so its sentence is the general fallback to compare
    // against.
    const std::string general = TaveroOnlineError::service("request_failed").message();
    for (std::string_view code : codes) {
        EXPECT_TRUE(isKnownServiceCode(code)) << code;
        // Every listed code must give a sentence other than the fallback, so the list and the
        // sentence table cannot disagree.
        EXPECT_NE(TaveroOnlineError::service(std::string(code)).message(), general) << code;
    }
    EXPECT_FALSE(isKnownServiceCode("request_failed"));
    EXPECT_FALSE(isKnownServiceCode("email_not_confirmed"));
    EXPECT_FALSE(isKnownServiceCode("invalid_credentials"));
    // The lookup is case-sensitive: a capital first letter makes the code unknown.
    EXPECT_FALSE(isKnownServiceCode("Owner_required"));
    EXPECT_FALSE(isKnownServiceCode(""));
}

// Equality looks at the kind and the payload (the invalidInput text or the service code), not at
// the sentence shown.
TEST(TaveroOnlineError, EqualityComparesCaseAndPayload)
{
    EXPECT_EQ(TaveroOnlineError::sessionChanged(), TaveroOnlineError::sessionChanged());
    EXPECT_NE(TaveroOnlineError::sessionChanged(), TaveroOnlineError::notSignedIn());
    EXPECT_EQ(TaveroOnlineError::invalidInput("a"), TaveroOnlineError::invalidInput("a"));
    EXPECT_NE(TaveroOnlineError::invalidInput("a"), TaveroOnlineError::invalidInput("b"));
    EXPECT_EQ(TaveroOnlineError::service("forbidden"), TaveroOnlineError::service("forbidden"));
    // Same sentence, different errors.
    EXPECT_NE(TaveroOnlineError::service("forbidden"), TaveroOnlineError::service("owner_required"));
    // Same sentence or not, a fixed kind never equals a service error.
    EXPECT_NE(TaveroOnlineError::notSignedIn(), TaveroOnlineError::service("forbidden"));
    // A payload text equal to a code does not make an input error a service error.
    EXPECT_NE(TaveroOnlineError::invalidInput("forbidden"), TaveroOnlineError::service("forbidden"));
}

TEST(TaveroOnlineError, IsAUserFacingError)
{
    try {
        // The error is thrown by value and caught through its UserFacingError base; if that base
        // did not match, the exception would escape and the test would fail.
        throw TaveroOnlineError::invalidCredentials();
    } catch (const UserFacingError& error) {
        // userFacingDescription must give the same sentence as message() for the caught base
        // reference.
        EXPECT_EQ(userFacingDescription(error), "The email address or password is incorrect.");
    }
}

}
}
