// The API key for scripts: made and checked (net/api_key.h), and every route of the JSON API driven
// with a key through the real server: no session or CSRF token needed, a read-only key refused
// commands, wrong keys locking the address out like wrong passwords, the address rules unchanged.

#include "net/api_key.h"

#include <gtest/gtest.h>

#include <set>

#include "net/password_hash.h"
#include "web/login_limiter.h"
#include "web_server_fixture.h"

namespace vq::web {
namespace {

// Follows one key from making to matching, then tries near misses. The stored form is a one-way
// hash with a scheme prefix, so the key itself must not appear in it.
TEST(ApiKeyTest, AKeyMatchesOnlyItsOwnHash) {
    const net::NewApiKey made = net::make_api_key();
    EXPECT_EQ(made.key.rfind("vqk_", 0), 0u);
    EXPECT_EQ(made.key.size(), 4u + 43u);
    EXPECT_EQ(made.stored_hash, net::api_key_hash(made.key));
    EXPECT_EQ(made.stored_hash.rfind("sha256$", 0), 0u);
    EXPECT_EQ(made.stored_hash.find(made.key), std::string::npos);
    EXPECT_TRUE(net::api_key_matches(made.stored_hash, made.key));

    // Swapping the last character for A, or for B when it already is A, guarantees a different key
    // of the same length.
    std::string other = made.key;
    other.back() = other.back() == 'A' ? 'B' : 'A';
    // Each pair is the stored hash, then the key presented. An empty stored hash must match
    // nothing, and a hash cut short by one character must not pass as a prefix match.
    const std::pair<std::string, std::string> refused[] = {
        {made.stored_hash, other},
        {made.stored_hash, ""},
        {made.stored_hash, made.key + "x"},
        {"", made.key},
        {made.stored_hash.substr(0, made.stored_hash.size() - 1), made.key},
        {net::hash_password(made.key), made.key},  // a hash of another kind
    };
    for (const auto& [stored, key] : refused) {
        EXPECT_FALSE(net::api_key_matches(stored, key)) << stored << " / " << key;
    }
    // The known answer: SHA-256 of "abc".
    EXPECT_EQ(net::api_key_hash("abc"),
              "sha256$ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

    // A set drops duplicates, so a size of 100 means that no two of the made keys were equal.
    std::set<std::string> keys;
    for (int i = 0; i < 100; ++i) {
        keys.insert(net::make_api_key().key);
    }
    EXPECT_EQ(keys.size(), 100u);
}

// Runs the real server with a fresh key for each test. The configuration holds only the key's
// hash, while the requests carry the key itself as a Bearer token.
class ApiKeyRoutesTest : public WebServerTest {
protected:
    const net::NewApiKey key = net::make_api_key();

    // The key settings must be in extra_config before start() is called. An empty password is
    // passed on as an empty string instead of being hashed, because the hash of an empty text
    // would count as a password being set.
    void start_with_key(const char* access, const std::string& password = "pw") {
        extra_config = {{"web_api_key", key.stored_hash}, {"web_api_key_access", access}};
        start(password.empty() ? "" : net::hash_password(password));
    }
    httplib::Headers with(const std::string& token) const { return {{"Authorization", "Bearer " + token}}; }
    httplib::Headers with_key() const { return with(key.key); }
};

TEST_F(ApiKeyRoutesTest, AControlKeyOpensEveryRouteWithoutSessionOrToken) {
    start_with_key("control");
    // This baseline shows that the 200 answers below come from the key and not from an open
    // server.
    EXPECT_EQ(get("/api/status")->status, 401) << "nothing without the key";

    const struct {
        const char* path;
        const char* has;  // a member of the answer; nullptr: the answer is a list
    } reads[] = {{"/api/status", "server_running"},
                 {"/api/log?lines=3", nullptr},
                 {"/api/log?after=0", "run"},
                 {"/api/history?range=7d", "points"},
                 {"/api/session", "api_key"}};
    for (const auto& read : reads) {
        auto answer = get(read.path, with_key());
        ASSERT_TRUE(answer) << read.path;
        EXPECT_EQ(answer->status, 200) << read.path << " " << answer->body;
        const Json body = Json::parse(answer->body);
        EXPECT_TRUE(read.has ? body.contains(read.has) : body.is_array()) << read.path << " " << answer->body;
        EXPECT_EQ(answer->get_header_value("Set-Cookie"), "") << read.path << ": a key makes no session";
    }
    EXPECT_EQ(Json::parse(get("/api/session", with_key())->body)["api_key"], "control");

    // The commands are posted with an empty body and answered with 202. Their order here must
    // match the recorded list checked after the loop.
    for (const char* path : {"/api/server/start", "/api/server/stop", "/api/server/restart", "/api/backup"}) {
        auto answer = post(path, "", with_key());
        ASSERT_TRUE(answer) << path;
        EXPECT_EQ(answer->status, 202) << path << " " << answer->body;
    }
    EXPECT_EQ(recorded(),
              (std::vector<std::string>{"start_server", "stop_server", "restart_server", "back_up"}));
    // Login is refused with 400 when a key is sent along, even though the password is right.
    EXPECT_EQ(post("/api/login", R"({"password": "pw"})", with_key())->status, 400);
}

TEST_F(ApiKeyRoutesTest, AReadOnlyKeyReadsButIsRefusedCommands) {
    start_with_key("read");
    EXPECT_EQ(get("/api/status", with_key())->status, 200);
    EXPECT_EQ(Json::parse(get("/api/session", with_key())->body)["api_key"], "read");
    for (const char* path : {"/api/server/start", "/api/server/stop", "/api/server/restart", "/api/backup"}) {
        auto answer = post(path, "{}", with_key());
        ASSERT_TRUE(answer) << path;
        EXPECT_EQ(answer->status, 403) << path;
        EXPECT_EQ(Json::parse(answer->body)["error"], "只读 API 密钥不能执行操作") << path;
    }
    // The 403 answers alone would not prove that nothing ran; the empty record does.
    EXPECT_TRUE(recorded().empty());
}

TEST_F(ApiKeyRoutesTest, WrongKeysCountTowardTheLockoutLikeWrongPasswords) {
    start_with_key("control");
    const std::string wrong = net::make_api_key().key;
    // Another scheme, a Bearer header without a token and the stored hash used as a key all count
    // as failures, just like a wrong key.
    const httplib::Headers bad[] = {with(wrong),
                                    {{"Authorization", "Basic cGFzc3dvcmQ="}},
                                    {{"Authorization", "Bearer"}},
                                    with(wrong),
                                    with(key.stored_hash)};
    // The list must be exactly as long as the limit: every entry still gets 401, and the next
    // request is the first to get 429. With one more entry the loop itself would meet the lockout.
    static_assert(std::size(bad) == LOGIN_FAILURE_LIMIT);
    for (const auto& headers : bad) {
        auto answer = get("/api/status", headers);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 401);
        EXPECT_EQ(answer->get_header_value("WWW-Authenticate"), "Bearer");
    }
    // Locked out: the right key and the right password alike, until the lockout ends.
    EXPECT_EQ(get("/api/status", with_key())->status, 429);
    EXPECT_EQ(post("/api/login", R"({"password": "pw"})")->status, 429);
    // One second past the lockout avoids depending on how the exact end of the period is treated.
    advance(LOGIN_LOCKOUT + 1s);
    EXPECT_EQ(get("/api/status", with_key())->status, 200);
}

TEST_F(ApiKeyRoutesTest, ARevokedOrMissingKeyOpensNothing) {
    start_with_key("control");
    EXPECT_EQ(get("/api/status", with_key())->status, 200);
    // The key is emptied in extra_config before write_password is called, and the same running
    // server must then refuse the old key without a restart.
    extra_config = {{"web_api_key", ""}, {"web_api_key_access", "control"}};
    write_password(net::hash_password("pw"));
    EXPECT_EQ(get("/api/status", with_key())->status, 401) << "revoked at once";
    // With no key configured, an empty token must not count as equal to the empty stored hash.
    EXPECT_EQ(get("/api/status", with(""))->status, 401);
}

TEST_F(ApiKeyRoutesTest, TheAddressRulesStillApply) {
    // The empty password puts the server in its local-only mode, where a valid control key does
    // not lift the limits on where a request comes from.
    start_with_key("control", "");
    // Without a password: this machine only, and nothing forwarded.
    EXPECT_EQ(get("/api/status", with_key())->status, 200);
    // Each case starts from a fresh copy of the working key headers and adds one header, so the
    // 403 can only be due to that addition.
    auto forwarded = with_key();
    forwarded.emplace("X-Forwarded-For", "203.0.113.9");
    EXPECT_EQ(get("/api/status", forwarded)->status, 403);
    auto rebound = with_key();
    // The port stays the real one, so only the host name is foreign.
    rebound.emplace("Host", "evil.example:" + std::to_string(port));
    EXPECT_EQ(get("/api/status", rebound)->status, 403);
    // A page elsewhere cannot borrow a key the browser does not have, and its Origin is refused.
    auto cross_site = with_key();
    cross_site.emplace("Origin", "http://evil.example");
    EXPECT_EQ(post("/api/backup", "{}", cross_site)->status, 403);
    // The backup request above was turned away before it reached the command.
    EXPECT_TRUE(recorded().empty());
}

}  // namespace
}  // namespace vq::web
