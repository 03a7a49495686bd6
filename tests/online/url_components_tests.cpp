#include "online/url_components.h"

#include <gtest/gtest.h>

namespace tavero {
namespace {

struct SplitCase {
    const char* text;
    std::optional<std::string> scheme;
    std::optional<std::string> user;
    std::optional<std::string> password;
    std::optional<std::string> host;
    std::optional<std::uint32_t> port;
    std::string path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;
};

TEST(URLComponents, SplitsEveryPart)
{
    const SplitCase cases[] = {
        { "https://example.com", "https", {}, {}, "example.com", {}, "", {}, {} },
        { "https://example.com/", "https", {}, {}, "example.com", {}, "/", {}, {} },
        { "https://Example.COM:8443/a/b%20c?x=1&y#top", "https", {}, {}, "Example.COM", 8443, "/a/b%20c", "x=1&y", "top" },
        { "https://user:secret@example.com", "https", "user", "secret", "example.com", {}, "", {}, {} },
        { "https://user@example.com", "https", "user", {}, "example.com", {}, "", {}, {} },
        { "https://@example.com", "https", "", {}, "example.com", {}, "", {}, {} },
        { "https://example.com?", "https", {}, {}, "example.com", {}, "", "", {} },
        { "https://example.com#", "https", {}, {}, "example.com", {}, "", {}, "" },
        { "https://example.com?#", "https", {}, {}, "example.com", {}, "", "", "" },
        { "http://[::1]:8080", "http", {}, {}, "[::1]", 8080, "", {}, {} },
        { "http://127.0.0.1:0", "http", {}, {}, "127.0.0.1", 0u, "", {}, {} },
        { "tavero-company://signin", "tavero-company", {}, {}, "signin", {}, "", {}, {} },
        { "tavero-company://auth-callback?code=abc", "tavero-company", {}, {}, "auth-callback", {}, "", "code=abc", {} },
        { "tavero-company:///path", "tavero-company", {}, {}, "", {}, "/path", {}, {} },
        { "mailto:a@b.example", "mailto", {}, {}, {}, {}, "a@b.example", {}, {} },
        { "relative/path?q", {}, {}, {}, {}, {}, "relative/path", "q", {} },
        { "", {}, {}, {}, {}, {}, "", {}, {} },
    };
    for (const SplitCase& testCase : cases) {
        SCOPED_TRACE(testCase.text);
        std::optional<URLComponents> components = URLComponents::parse(testCase.text);
        ASSERT_TRUE(components);
        EXPECT_EQ(components->scheme, testCase.scheme);
        EXPECT_EQ(components->user, testCase.user);
        EXPECT_EQ(components->password, testCase.password);
        EXPECT_EQ(components->host, testCase.host);
        EXPECT_EQ(components->port, testCase.port);
        EXPECT_EQ(components->path, testCase.path);
        EXPECT_EQ(components->query, testCase.query);
        EXPECT_EQ(components->fragment, testCase.fragment);
        // Building gives back the text.
        EXPECT_EQ(components->string(), testCase.text);
    }
}

TEST(URLComponents, RefusesMalformedText)
{
    const char* refused[] = {
        "https://exa mple.com",
        "https://example.com/a b",
        "https://example.com/%zz",
        "https://example.com/%2",
        "https://example.com?%",
        "https://example.com#a#b",
        "https://example.com:",
        "https://example.com:80a",
        "https://example.com:1234567890",
        "https://a@b@example.com",
        "https://[::1",
        "https://[zz]",
        "https://[::1]x",
        "https://exa[mple.com",
        "https://example.com/\xC3\xA9",
        "https://example.com/\n",
        "1https://example.com",
        "ht tp://example.com",
        "a\\b",
    };
    for (const char* text : refused) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(URLComponents::parse(text));
    }
}

struct QueryCase {
    const char* query;
    std::optional<std::vector<URLQueryItem>> items;
};

TEST(URLComponents, SplitsAndDecodesQueryItems)
{
    const QueryCase cases[] = {
        { "", std::vector<URLQueryItem> {} },
        { "code=abc", std::vector<URLQueryItem> { { "code", "abc" } } },
        { "code", std::vector<URLQueryItem> { { "code", std::nullopt } } },
        { "code=", std::vector<URLQueryItem> { { "code", "" } } },
        { "code=a=b", std::vector<URLQueryItem> { { "code", "a=b" } } },
        { "a=1&b=2", std::vector<URLQueryItem> { { "a", "1" }, { "b", "2" } } },
        { "a=1&", std::vector<URLQueryItem> { { "a", "1" }, { "", std::nullopt } } },
        { "c%6Fde=%41+b", std::vector<URLQueryItem> { { "code", "A+b" } } },
        { "x=%C3%A9", std::vector<URLQueryItem> { { "x", "\xC3\xA9" } } },
        { "x=%FF", std::nullopt },
    };
    for (const QueryCase& testCase : cases) {
        SCOPED_TRACE(testCase.query);
        URLComponents components;
        components.query = testCase.query;
        EXPECT_EQ(components.queryItems(), testCase.items);
    }
    EXPECT_FALSE(URLComponents().queryItems());
}

TEST(URLComponents, BuildsPercentEncodedQueries)
{
    URLComponents components = *URLComponents::parse("https://example.com/auth/v1/verify");
    components.setQueryItems({ { "redirect_to", "tavero-company://auth-callback" }, { "flag", std::nullopt }, { "q", "a b&c=d+e~" } });
    EXPECT_EQ(components.string(), "https://example.com/auth/v1/verify?redirect_to=tavero-company%3A%2F%2Fauth-callback&flag&q=a%20b%26c%3Dd%2Be~");
    std::optional<URLComponents> reparsed = URLComponents::parse(components.string());
    ASSERT_TRUE(reparsed);
    EXPECT_EQ(reparsed->queryItems(),
        (std::vector<URLQueryItem> { { "redirect_to", "tavero-company://auth-callback" }, { "flag", std::nullopt }, { "q", "a b&c=d+e~" } }));
}

}
}
