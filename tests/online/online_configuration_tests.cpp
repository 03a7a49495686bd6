#include "online/online_configuration.h"

#include "online/base64.h"
#include "online/online_error.h"

#include <gtest/gtest.h>

#include <sstream>

namespace tavero {
namespace {

std::string encodedPart(std::string_view text)
{
    return base64URLEncode(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// A three-part token with the given claims, unsigned: only its shape and role matter here.
std::string tokenWithClaims(std::string_view claims)
{
    return encodedPart(R"({"alg":"HS256","typ":"JWT"})") + "." + encodedPart(claims) + ".c2lnbmF0dXJl";
}

const std::string publishableKey = "sb_publishable_abcdefghi";

struct AddressCase {
    const char* address;
    bool allowLoopback;
    const char* origin; // nullptr when refused
};

TEST(TaveroOnlineConfiguration, AcceptsOnlyPlainOrigins)
{
    const AddressCase cases[] = {
        { "https://project.example.com", false, "https://project.example.com" },
        { "https://project.example.com/", false, "https://project.example.com" },
        { "https://Project.EXAMPLE.com/", false, "https://project.example.com" },
        { "https://project.example.com:443", false, "https://project.example.com:443" },
        { "https://project.example.com/rest", false, nullptr },
        { "https://project.example.com//", false, nullptr },
        { "https://project.example.com/%2F", false, nullptr },
        { "https://project.example.com?", false, nullptr },
        { "https://project.example.com?a=1", false, nullptr },
        { "https://project.example.com#", false, nullptr },
        { "https://user@project.example.com", false, nullptr },
        { "https://@project.example.com", false, nullptr },
        { "https://user:pass@project.example.com", false, nullptr },
        { "https://project.example.com:8443", false, nullptr },
        { "https://project.example.com:8443", true, nullptr },
        { "HTTPS://project.example.com", false, nullptr },
        { "https:///", false, nullptr },
        { "https:project.example.com", false, nullptr },
        { "project.example.com", false, nullptr },
        { "ftp://project.example.com", false, nullptr },
        { "http://project.example.com", false, nullptr },
        { "http://project.example.com", true, nullptr },
        { "http://localhost", false, nullptr },
        { "http://localhost:54321", true, "http://localhost:54321" },
        { "http://LOCALHOST:54321/", true, "http://localhost:54321" },
        { "http://127.0.0.1:8080", true, "http://127.0.0.1:8080" },
        { "http://127.0.0.2:8080", true, nullptr },
        { "http://[::1]:8080", true, "http://[::1]:8080" },
        { "http://localhost:0", true, nullptr },
        { "http://localhost:65535", true, "http://localhost:65535" },
        { "http://localhost:65536", true, nullptr },
        { "not a url", false, nullptr },
        { "", false, nullptr },
    };
    for (const AddressCase& testCase : cases) {
        SCOPED_TRACE(testCase.address);
        if (testCase.origin) {
            TaveroOnlineConfiguration configuration(testCase.address, publishableKey, testCase.allowLoopback);
            EXPECT_EQ(configuration.baseURL(), testCase.origin);
            EXPECT_EQ(configuration.baseURLComponents().string(), testCase.origin);
            EXPECT_EQ(configuration.publishableKey(), publishableKey);
        } else {
            try {
                TaveroOnlineConfiguration(testCase.address, publishableKey, testCase.allowLoopback);
                ADD_FAILURE() << "accepted";
            } catch (const TaveroOnlineError& error) {
                EXPECT_EQ(error, TaveroOnlineError::invalidConfiguration());
            }
        }
    }
}

TEST(TaveroOnlineConfiguration, ScopeIsTheDigestOfTheOrigin)
{
    TaveroOnlineConfiguration plain("https://project.example.com", publishableKey);
    // SHA-256 of "https://project.example.com".
    EXPECT_EQ(plain.credentialScope(), "559757e0b998bde9c705265d5cef8fa49f0d63fddc0692eb60e8f5f747fc783f");
}

TEST(TaveroOnlineConfiguration, ScopeFollowsTheNormalisedOrigin)
{
    TaveroOnlineConfiguration plain("https://project.example.com", publishableKey);
    TaveroOnlineConfiguration mixedCase("https://PROJECT.Example.com/", publishableKey);
    TaveroOnlineConfiguration explicitPort("https://project.example.com:443", publishableKey);
    TaveroOnlineConfiguration other("https://other.example.com", publishableKey);
    EXPECT_EQ(plain.credentialScope(), mixedCase.credentialScope());
    EXPECT_NE(plain.credentialScope(), explicitPort.credentialScope());
    EXPECT_NE(plain.credentialScope(), other.credentialScope());
    for (const TaveroOnlineConfiguration* configuration : { &plain, &explicitPort, &other }) {
        ASSERT_EQ(configuration->credentialScope().size(), 64u);
        EXPECT_EQ(configuration->credentialScope().find_first_not_of("0123456789abcdef"), std::string::npos);
    }
}

struct KeyCase {
    std::string key;
    bool accepted;
};

TEST(TaveroOnlineConfiguration, RecognisesPublicKeys)
{
    const KeyCase cases[] = {
        { "sb_publishable_abcdefgh", false },
        { "sb_publishable_abcdefghi", true },
        { "sb_publishable_" + std::string(4096 - 15, 'a'), true },
        { "sb_publishable_" + std::string(4097 - 15, 'a'), false },
        { "sb_publishable_abcdefghi ", false },
        { " sb_publishable_abcdefghi", false },
        { "sb_publishable_abcdefghi\n", false },
        { "sb_publishable_abc defghi", false },
        { "sb_publishable_abc\tdefghi", false },
        { "sb_publishable_abc\xC2\xA0" "defghi", false },
        { "sb_publishable_abc\xE2\x80\xA8" "defghi", false },
        { "sb_publishable_abc\xC2\x85" "defghi", false },
        { "sb_publishable_\xFF\xFE" "abcdefghi", false },
        { "sb_secret_abcdefghijklmnopqrstuvwxyz", false },
        { "sb_secret_" + tokenWithClaims(R"({"role":"anon"})"), false },
        { tokenWithClaims(R"({"role":"anon"})"), true },
        { tokenWithClaims(R"({"iss":"backend","role":"anon","exp":1})"), true },
        { tokenWithClaims(R"({"role":"service_role"})"), false },
        { tokenWithClaims(R"({"role":"Anon"})"), false },
        { tokenWithClaims(R"({"role":null})"), false },
        { tokenWithClaims(R"({"role":["anon"]})"), false },
        { tokenWithClaims(R"({})"), false },
        { tokenWithClaims(R"(["anon"])"), false },
        { tokenWithClaims("not json"), false },
        { "." + encodedPart(R"({"role":"anon"})") + ".c2ln", false },
        { "aGVhZA." + encodedPart(R"({"role":"anon"})") + ".", false },
        { "aGVhZA.." + encodedPart(R"({"role":"anon"})"), false },
        { "aGVhZA." + encodedPart(R"({"role":"anon"})"), false },
        { "aGVhZA." + encodedPart(R"({"role":"anon"})") + ".c2ln.c2ln", false },
        { "aGVhZA.!!!.c2ln", false },
        { "aGVhZA.a.c2ln", false },
        { "", false },
    };
    for (const KeyCase& testCase : cases) {
        SCOPED_TRACE(testCase.key.substr(0, 80));
        EXPECT_EQ(TaveroOnlineConfiguration::isPublicKey(testCase.key), testCase.accepted);
        if (!testCase.accepted) {
            EXPECT_THROW(TaveroOnlineConfiguration("https://project.example.com", testCase.key), TaveroOnlineError);
        }
    }
}

TEST(TaveroOnlineConfiguration, PrintsNoKey)
{
    TaveroOnlineConfiguration configuration("https://project.example.com", publishableKey);
    std::ostringstream stream;
    stream << configuration;
    EXPECT_EQ(stream.str().find("abcdefghi"), std::string::npos);
    EXPECT_NE(stream.str().find("https://project.example.com"), std::string::npos);
}

}
}
