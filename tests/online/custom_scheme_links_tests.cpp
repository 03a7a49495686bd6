/*
 * Checks, table by table, which custom-scheme links and typed codes the link parsers accept and
 * which they refuse. Each row pairs an input with the expected result. Accepted rows compare the
 * extracted code or token. Refused rows go through failureOf, which turns the thrown
 * TaveroOnlineError into a value so it can be compared with the one error each parser is expected
 * to raise. The last test checks that streaming, description() and gtest printing show only a
 * fixed label and never the private code or token.
 */
#include "online/custom_scheme_links.h"

#include "online/online_error.h"

#include <gtest/gtest.h>

#include <sstream>

namespace tavero {
namespace {

// 32 bytes in canonical base64url: 42 characters and a last one whose spare bits are zero.
const std::string token = "AbCdEfGhIjKlMnOpQrStUvWxYz0123456789-_aBcDE";
// Sixteen characters, the shortest code the recovery table accepts: a 15-character code is refused
// and a 512-character code is accepted, but 513 is refused.
const std::string code16 = "abcdefghIJKLMN_-";

// Runs the parse callable and returns the TaveroOnlineError it throws, or nullopt if it returns
// normally. Any other exception type escapes and fails the test, so comparing the result with an
// expected error also catches a parse that wrongly succeeded.
template<typename Parse>
std::optional<TaveroOnlineError> failureOf(Parse parse)
{
    try {
        parse();
    } catch (const TaveroOnlineError& error) {
        return error;
    }
    // nullopt never equals an expected error, so an input that parses without throwing makes the
    // caller's EXPECT_EQ fail.
    return std::nullopt;
}

// One recovery row: the link, and the decoded code it should yield.
struct RecoveryCase {
    std::string url;
    std::optional<std::string> code; // absent when refused
};

TEST(TaveroPasswordRecoveryCallback, AcceptsOnlyTheExactLinkShape)
{
    // Accepted rows cover the length bounds of 16 and 512 and percent-decoding, where %41 turns
    // into "A". Refused rows show that appending a dot, space or plus fails even when
    // percent-encoded. Only one lowercase "code" parameter may appear, with nothing after it.
    // Scheme, host, letter case, port, user info, path and fragment must all match exactly.
    const RecoveryCase cases[] = {
        { "tavero-company://auth-callback?code=" + code16, code16 },
        { "tavero-company://auth-callback?code=" + std::string(512, 'a'), std::string(512, 'a') },
        { "tavero-company://auth-callback?code=%41" + code16.substr(1), "A" + code16.substr(1) },
        { "tavero-company://auth-callback?code=" + std::string(15, 'a'), std::nullopt },
        { "tavero-company://auth-callback?code=" + std::string(513, 'a'), std::nullopt },
        { "tavero-company://auth-callback?code=" + code16 + ".", std::nullopt },
        { "tavero-company://auth-callback?code=" + code16 + "%2E", std::nullopt },
        { "tavero-company://auth-callback?code=" + code16 + "%20", std::nullopt },
        { "tavero-company://auth-callback?code=" + code16 + "+", std::nullopt },
        { "tavero-company://auth-callback?code=" + code16 + "&code=" + code16, std::nullopt },
        { "tavero-company://auth-callback?code=" + code16 + "&state=x", std::nullopt },
        { "tavero-company://auth-callback?code=" + code16 + "&", std::nullopt },
        { "tavero-company://auth-callback?Code=" + code16, std::nullopt },
        { "tavero-company://auth-callback?code", std::nullopt },
        { "tavero-company://auth-callback?", std::nullopt },
        { "tavero-company://auth-callback", std::nullopt },
        { "tavero-company://auth-callback/?code=" + code16, std::nullopt },
        { "tavero-company://auth-callback:80?code=" + code16, std::nullopt },
        { "tavero-company://user@auth-callback?code=" + code16, std::nullopt },
        { "tavero-company://auth-callback?code=" + code16 + "#", std::nullopt },
        { "TAVERO-COMPANY://auth-callback?code=" + code16, std::nullopt },
        { "tavero-company://Auth-Callback?code=" + code16, std::nullopt },
        { "https://auth-callback?code=" + code16, std::nullopt },
        { "tavero-company:auth-callback?code=" + code16, std::nullopt },
        { "tavero-company://auth-callback?code=" + code16 + " ", std::nullopt },
    };
    for (const RecoveryCase& testCase : cases) {
        // Only the first 80 characters go into the trace, so the 512- and 513-character rows stay
        // readable in a failure message.
        SCOPED_TRACE(testCase.url.substr(0, 80));
        if (testCase.code) {
            // code() is compared with the decoded form, so the %41 row expects "A" followed by the
            // rest of code16.
            EXPECT_EQ(TaveroPasswordRecoveryCallback::fromURL(testCase.url).code(), *testCase.code);
        } else {
            EXPECT_EQ(failureOf([&] { TaveroPasswordRecoveryCallback::fromURL(testCase.url); }), TaveroOnlineError::invalidRecoveryLink());
        }
    }
}

struct InvitationCase {
    std::string url;
    bool accepted;
};

TEST(TaveroInvitationToken, AcceptsOnlyCanonicalTokensInTheExactLinkShape)
{
    // Keeps the first 42 characters, so rows can put a different last character after them.
    std::string withoutLast = token.substr(0, 42);
    // Accepted rows are the sample token, 43 'A' characters, and 42 '_' characters followed by
    // 'w'. Refused rows try padding (plain or encoded), one character too few or too many, and '+'
    // or '/' in the last place. They also try an extra parameter, a capitalised key, and path,
    // port, user info or fragment additions. A different host, a different scheme or scheme case,
    // and plain text are refused too.
    const InvitationCase cases[] = {
        { "tavero-company://invitation?token=" + token, true },
        { "tavero-company://invitation?token=" + std::string(43, 'A'), true },
        { "tavero-company://invitation?token=" + std::string(42, '_') + "w", true },
        // Last character with a spare low bit set ("B" is 1, "F" is 5, "x" is 49).
        { "tavero-company://invitation?token=" + withoutLast + "B", false },
        { "tavero-company://invitation?token=" + withoutLast + "F", false },
        { "tavero-company://invitation?token=" + std::string(42, '_') + "x", false },
        { "tavero-company://invitation?token=" + token + "=", false },
        { "tavero-company://invitation?token=" + token + "%3D", false },
        { "tavero-company://invitation?token=" + token.substr(0, 42), false },
        { "tavero-company://invitation?token=" + token + "A", false },
        { "tavero-company://invitation?token=" + withoutLast + "+", false },
        { "tavero-company://invitation?token=" + withoutLast + "/", false },
        { "tavero-company://invitation?token=" + token + "&x=1", false },
        { "tavero-company://invitation?Token=" + token, false },
        { "tavero-company://invitation?token", false },
        { "tavero-company://invitation", false },
        { "tavero-company://invitation/?token=" + token, false },
        { "tavero-company://invitation:1?token=" + token, false },
        { "tavero-company://a:b@invitation?token=" + token, false },
        { "tavero-company://invitation?token=" + token + "#", false },
        { "tavero-company://signin?token=" + token, false },
        { "Tavero-Company://invitation?token=" + token, false },
        { "https://invitation?token=" + token, false },
        { "not a link", false },
    };
    for (const InvitationCase& testCase : cases) {
        SCOPED_TRACE(testCase.url);
        if (testCase.accepted) {
            TaveroInvitationToken parsed = TaveroInvitationToken::fromURL(testCase.url);
            // Each accepted row holds exactly one '=', so the text after it is the raw token, and
            // value() must return it unchanged.
            EXPECT_EQ(parsed.value(), testCase.url.substr(testCase.url.find('=') + 1));
        } else {
            EXPECT_EQ(failureOf([&] { TaveroInvitationToken::fromURL(testCase.url); }), TaveroOnlineError::invalidInvitationLink());
        }
    }
}

TEST(TaveroInvitationToken, ReadsTypedCodesAndPastedLinks)
{
    // fromInput takes either the upper-case "TAVERO-JOIN-" prefix followed by a token, or a full
    // invitation link. Surrounding white space is trimmed, including tab, CR LF and the UTF-8
    // no-break space. A lower- or mixed-case prefix, a space after the dash and trailing link text
    // are refused. So are a bad last character, an empty code, a bare token and a stray 0xFF byte
    // before the prefix.
    const InvitationCase cases[] = {
        { "TAVERO-JOIN-" + token, true },
        { "  TAVERO-JOIN-" + token + "  ", true },
        { "TAVERO-JOIN-" + token + "\n", true },
        { "\t\xC2\xA0TAVERO-JOIN-" + token + "\r\n", true },
        { "tavero-company://invitation?token=" + token, true },
        { " tavero-company://invitation?token=" + token + "\n", true },
        { "tavero-join-" + token, false },
        { "Tavero-Join-" + token, false },
        { "TAVERO-JOIN- " + token, false },
        { "TAVERO-JOIN-" + token + "&token=" + token, false },
        { "TAVERO-JOIN-" + token.substr(0, 42) + "B", false },
        { "TAVERO-JOIN-", false },
        { token, false },
        { "", false },
        { "TAVERO-JOIN-" + token + std::string(512, ' ') + "x", false },
        { "\xFF" "TAVERO-JOIN-" + token, false },
    };
    for (const InvitationCase& testCase : cases) {
        SCOPED_TRACE(testCase.url.substr(0, 80));
        if (testCase.accepted) {
            // Every accepted row, whether a code or a link, must yield the same sample token.
            EXPECT_EQ(TaveroInvitationToken::fromInput(testCase.url).value(), token);
        } else {
            EXPECT_EQ(failureOf([&] { TaveroInvitationToken::fromInput(testCase.url); }), TaveroOnlineError::invalidInvitationLink());
        }
    }
    // Trailing white space does not count towards the limit.
    EXPECT_EQ(TaveroInvitationToken::fromInput("TAVERO-JOIN-" + token + std::string(600, ' ')).value(), token);
}

TEST(TaveroAppOpenRequest, TellsSignInFromInvitations)
{
    EXPECT_EQ(TaveroAppOpenRequest::fromURL("tavero-company://signin").kind(), TaveroAppOpenRequest::Kind::signIn);
    EXPECT_FALSE(TaveroAppOpenRequest::fromURL("tavero-company://signin").invitation());

    TaveroAppOpenRequest invitation = TaveroAppOpenRequest::fromURL("tavero-company://invitation?token=" + token);
    EXPECT_EQ(invitation.kind(), TaveroAppOpenRequest::Kind::invitation);
    // ASSERT stops the test here, so the next line never dereferences an empty invitation().
    ASSERT_TRUE(invitation.invitation());
    EXPECT_EQ(invitation.invitation()->value(), token);

    // Most entries are the sign-in link with one extra piece added, such as a path slash, an empty
    // query or fragment, a port or user info, or one changed piece, such as case or scheme.
    const char* refused[] = {
        "tavero-company://signin/",
        "tavero-company://signin?",
        "tavero-company://signin#",
        "tavero-company://signin?x=1",
        "tavero-company://signin:1",
        "tavero-company://me@signin",
        "tavero-company://SignIn",
        "https://signin",
        "tavero-company://auth-callback?code=abcdefghijklmnopq",
        "tavero-company://invitation",
        "",
    };
    for (const char* url : refused) {
        SCOPED_TRACE(url);
        EXPECT_EQ(failureOf([&] { TaveroAppOpenRequest::fromURL(url); }), TaveroOnlineError::invalidInvitationLink());
    }
}

// Every text form of the link values must show only a fixed label. The app-open request prints its
// kind, then the invitation's own label in parentheses.
TEST(CustomSchemeLinks, TextFormsHideThePrivateValues)
{
    TaveroPasswordRecoveryCallback callback = TaveroPasswordRecoveryCallback::fromURL("tavero-company://auth-callback?code=" + code16);
    TaveroInvitationToken invitation = TaveroInvitationToken::fromInput("TAVERO-JOIN-" + token);
    std::ostringstream stream;
    stream << callback << "|" << invitation << "|" << TaveroAppOpenRequest::fromURL("tavero-company://invitation?token=" + token);
    EXPECT_EQ(stream.str(), "Tavero password reset (private code)|Tavero invitation (private token)|invitation(Tavero invitation (private token))");
    EXPECT_EQ(callback.description(), "Tavero password reset (private code)");
    EXPECT_EQ(invitation.description(), "Tavero invitation (private token)");
    // PrintToString uses gtest's value printer, so a failing assertion that prints these objects
    // shows the label rather than the secret.
    EXPECT_EQ(testing::PrintToString(invitation), "Tavero invitation (private token)");
    EXPECT_EQ(testing::PrintToString(callback), "Tavero password reset (private code)");
}

}
}
