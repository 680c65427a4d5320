#include "web/request_checks.h"

#include <gtest/gtest.h>

#include <string>

namespace vq::web {
namespace {

TEST(RequestChecksTest, HostHeaderMustNameThisMachine) {
    const std::pair<const char*, bool> cases[] = {
        {"localhost", true},
        {"localhost:8899", true},
        {"LOCALHOST:8899", true},
        {"127.0.0.1:8899", true},
        {"[::1]:8899", true},
        {"127.0.0.1", true},
        {"localhost:9000", false},
        {"evil.example", false},
        {"evil.example:8899", false},
        {"127.0.0.1.nip.io", false},
        {"", false},
        {"localhost.evil.example:8899", false},
        {"192.168.1.20:8899", false},
        {"[::1]", true},
    };
    for (const auto& [host, allowed] : cases) {
        EXPECT_EQ(is_local_host_header(host, 8899), allowed) << host;
    }
}

TEST(RequestChecksTest, BearerTokens) {
    const std::string longest(MAX_BEARER_TOKEN, 'a');
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"Bearer vqk_abc-DEF_123", "vqk_abc-DEF_123"},
        {"bearer   vqk_x", "vqk_x"},
        {"BEARER a.b", "a.b"},
        {"Bearer " + longest, longest},
        {"Bearer " + longest + "a", std::nullopt},
        {"Bearer", std::nullopt},
        {"Bearer ", std::nullopt},
        {"Basic dXNlcjpwYXNz", std::nullopt},
        {"Bearervqk_x", std::nullopt},
        {"Bearer vqk x", std::nullopt},
        {"Bearer vqk_x\r\n", std::nullopt},
        {"Bearer ключ", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [header, token] : cases) {
        EXPECT_EQ(bearer_token(header), token) << header;
    }
}

TEST(RequestChecksTest, LoopbackAddresses) {
    const std::pair<const char*, bool> cases[] = {{"127.0.0.1", true},
                                                  {"127.8.9.10", true},
                                                  {"::1", true},
                                                  {"::ffff:127.0.0.1", true},
                                                  {"192.168.1.5", false},
                                                  {"10.127.0.1", false},
                                                  {"::ffff:10.0.0.1", false},
                                                  {"", false}};
    for (const auto& [address, loopback] : cases) {
        EXPECT_EQ(is_loopback_address(address), loopback) << address;
    }
}

TEST(RequestChecksTest, OriginMustBeThePageItself) {
    EXPECT_TRUE(origin_matches_host("http://localhost:8899", "localhost:8899"));
    EXPECT_TRUE(origin_matches_host("http://192.168.1.5:8899", "192.168.1.5:8899"));
    EXPECT_FALSE(origin_matches_host("http://evil.example", "localhost:8899"));
    EXPECT_FALSE(origin_matches_host("null", "localhost:8899"));
}

// With a password: a name or address of this machine, never a stranger's name pointed at it.
TEST(RequestChecksTest, WithAPasswordTheHostMustBeAnAddressOrNameOfThisMachine) {
    const std::pair<const char*, bool> cases[] = {
        {"192.168.1.5:8899", true},
        {"192.168.1.5", true},
        {"localhost:8899", true},
        {"127.0.0.1:8899", true},
        {"Gamebox:8899", true},
        {"gamebox.local:8899", true},
        {"gamebox", true},
        {"192.168.1.6:8899", false},
        {"192.168.1.5:9000", false},
        {"evil.example:8899", false},
        {"gamebox.evil.example:8899", false},
        {"", false},
    };
    for (const auto& [host, allowed] : cases) {
        EXPECT_EQ(is_own_host_header(host, 8899, "192.168.1.5", "gamebox"), allowed) << host;
    }
    EXPECT_FALSE(is_own_host_header(":8899", 8899, "192.168.1.5", "")) << "no name known";
    EXPECT_TRUE(is_own_host_header("[fe80::1]:8899", 8899, "fe80::1", ""));
}

TEST(RequestChecksTest, OnlyThePagesOwnRequestsNameThemselves) {
    EXPECT_TRUE(sent_by_page("XMLHttpRequest", ""));
    EXPECT_TRUE(sent_by_page("xmlhttprequest", ""));
    EXPECT_TRUE(sent_by_page("", "same-origin"));
    EXPECT_FALSE(sent_by_page("", "cross-site"));
    EXPECT_FALSE(sent_by_page("", "same-site"));
    EXPECT_FALSE(sent_by_page("", ""));
}

TEST(RequestChecksTest, EveryValueOfTheCookieIsFoundAmongOthers) {
    using Values = std::vector<std::string>;
    EXPECT_EQ(cookie_values("a=1; vq_session=abc; b=2", "vq_session"), Values{"abc"});
    EXPECT_EQ(cookie_values("vq_session=planted; vq_session=abc", "vq_session"), (Values{"planted", "abc"}));
    EXPECT_EQ(cookie_values("xvq_session=abc; vq_sessionx=def", "vq_session"), Values{});
    EXPECT_EQ(cookie_values("", "vq_session"), Values{});
    std::string many;
    for (size_t i = 0; i < MAX_SESSION_COOKIES + 100; ++i) {
        many += "vq_session=" + std::to_string(i) + "; ";
    }
    EXPECT_EQ(cookie_values(many, "vq_session").size(), MAX_SESSION_COOKIES) << "bounded";
}

TEST(RequestChecksTest, ForwardedClientAndTrustedProxies) {
    using Found = std::optional<std::string>;
    EXPECT_EQ(forwarded_client("203.0.113.5"), Found("203.0.113.5"));
    EXPECT_EQ(forwarded_client("1.1.1.1, 203.0.113.5 "), Found("203.0.113.5"))
        << "the proxy's own entry is last";
    EXPECT_EQ(forwarded_client("203.0.113.5, 2001:DB8::1"), Found("2001:db8::1"));
    for (const char* bad : {"", "unknown", "1.1.1.1, ", "256.1.1.1", "1.2.3", "1.2.3.4:80", "[::1]"}) {
        EXPECT_EQ(forwarded_client(bad), std::nullopt) << bad;
    }
    using List = std::vector<std::string>;
    EXPECT_EQ(parse_trusted_proxies(""), List{});
    EXPECT_EQ(parse_trusted_proxies(" 127.0.0.1, ::1\t10.0.0.2 "), (List{"127.0.0.1", "::1", "10.0.0.2"}));
    EXPECT_EQ(parse_trusted_proxies("127.0.0.1, proxy.lan"), List{}) << "a mistyped setting trusts nobody";
    EXPECT_TRUE(origin_matches_host("https://vq.example.com", "vq.example.com", true));
    EXPECT_FALSE(origin_matches_host("https://vq.example.com", "vq.example.com", false));
    EXPECT_FALSE(origin_matches_host("https://evil.example", "vq.example.com", true));
}

TEST(RequestChecksTest, JsonNestingDeeperThan64IsRefused) {
    const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    EXPECT_TRUE(json_depth_within(nested(64)));
    EXPECT_FALSE(json_depth_within(nested(65)));
    EXPECT_TRUE(json_depth_within("{\"password\": \"" + std::string(100, '[') + "\"}"))
        << "brackets in strings";
    EXPECT_TRUE(json_depth_within(R"({"a": "\"[[[", "b": [1]})"));
}

TEST(RequestChecksTest, LogLinesIsAWholeNumberUpTo500) {
    const std::pair<std::optional<std::string>, std::optional<int>> cases[] = {
        {std::nullopt, 200},   {"0", 0},
        {"500", 500},          {"501", std::nullopt},
        {"-1", std::nullopt},  {"abc", std::nullopt},
        {"12x", std::nullopt}, {"", std::nullopt},
    };
    for (const auto& [text, lines] : cases) {
        EXPECT_EQ(parse_log_lines(text), lines) << text.value_or("(absent)");
    }
}

}  // namespace
}  // namespace vq::web
