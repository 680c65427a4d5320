#include "desktop/web_host.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <mutex>
#include <thread>

#include "net/api_key.h"
#include "net/password_hash.h"
#include "platform/port_probe.h"
#include "platform/shared_library.h"
#include "support/os_support.h"
#include "support/settings_fixture.h"

namespace vq {
namespace {

using ::testing::EndsWith;

using Listener = test::LoopbackSocket;

class WebHostTest : public ::testing::Test, protected test::SettingsFixture {
protected:
    WebHostTest() : SettingsFixture(test::FakeClock::local(2026, 12, 15, 8, 0, 0)) {}

    // What the module logged through the controller, from its own threads.
    std::mutex module_log_mutex;
    std::vector<std::string> module_log_lines;
    std::vector<std::string> module_log() {
        std::lock_guard lock(module_log_mutex);
        return module_log_lines;
    }
    VqWebController controller{VQ_WEB_CONTROLLER_VERSION,
                               this,
                               [](void* self, const char* message) {
                                   auto* test = static_cast<WebHostTest*>(self);
                                   std::lock_guard lock(test->module_log_mutex);
                                   test->module_log_lines.push_back(message);
                               },
                               nullptr,
                               nullptr,
                               nullptr,
                               nullptr,
                               nullptr,
                               nullptr,
                               nullptr,
                               nullptr};
    std::unique_ptr<WebHost> host;

    void SetUp() override {
        config.load_config();
        std::filesystem::create_directories(dir / "resources");
        host = std::make_unique<WebHost>(services, WebHost::Context{config, dir / "resources", &controller});
    }

    // Where the host looks for the module: resources/web_server.so (.dll on Windows).
    std::filesystem::path module_file() const {
        return dir / "resources" / platform::shared_library_file_name("web_server");
    }
    // The stand-in module built for these tests.
    void install_test_module() {
        std::filesystem::copy_file(
            std::filesystem::path(VQ_TEST_MODULES_DIR) / platform::shared_library_file_name("web_server"),
            module_file());
    }
    // The real web control end module, as the build puts it beside the program.
    // On Windows the libraries the build puts beside it (libmicrohttpd) come along: the program
    // loads them from the module's own folder only.
    void install_real_module() {
        const std::filesystem::path built(VQ_WEB_MODULE_FILE);
        std::filesystem::copy_file(built, module_file());
        for (const auto& item : std::filesystem::directory_iterator(built.parent_path())) {
            const auto name = item.path().filename();
            if (item.path().extension() == ".dll" && name != built.filename()) {
                std::filesystem::copy_file(item.path(), module_file().parent_path() / name);
            }
        }
    }
    // The module as the host loaded it (the loader hands out the same instance again).
    void* module_symbol(const char* name) { return test::symbol_of_loaded_module(module_file(), name); }
    std::string last_log() const { return log.recent_logs().back(); }

    // A stopped run drains for a moment on its own thread, which still uses this fixture's
    // controller and dispatcher: the test waits for it before they go.
    void TearDown() override {
        host->stop_web_server();
        for (int i = 0; i < 1000 && host->runs_in_progress() > 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_EQ(host->runs_in_progress(), 0);
        dispatcher.run_pending();
    }
};

TEST_F(WebHostTest, PortFieldTextIsReadAsAWholeNumberOrTheDefault) {
    const std::pair<const char*, int> cases[] = {
        {"", 8899},
        {"abc", 8899},
        {" 9000 ", 9000},
        {"12.5", 8899},
        {"+81", 81},
        {"\u30009000", 9000},
        {"\u00A09001\u3000", 9001},
        // No port outside 1 to 65535 is stored or used.
        {"0", 8899},
        {"-1", 8899},
        {"65536", 8899},
        {"65535", 65535},
    };
    for (const auto& [text, port] : cases) {
        EXPECT_EQ(parse_web_port(text), port) << text;
    }
}

TEST_F(WebHostTest, SwitchOnRunsTheModuleAndSwitchOffShutsItDown) {
    install_test_module();
    const int port = test::free_port();

    host->_toggle_web_server(true, " " + std::to_string(port) + " ");

    ASSERT_TRUE(host->web_server_running());
    EXPECT_EQ(last_log(), "[08:00:00] 🌐 Web 控制端已启动: http://localhost:" + std::to_string(port));
    ASSERT_EQ(view.labels.size(), 1u);
    EXPECT_EQ(view.labels[0].text, "运行中");
    EXPECT_EQ(view.labels[0].tone, Tone::Good);
    const Json saved = Json::parse(test::read_bytes(dir / "server_config.json"));
    EXPECT_EQ(saved["web_enabled"], true);
    EXPECT_EQ(saved["web_port"], port);

    auto* started = static_cast<std::atomic<int>*>(module_symbol("test_started_port"));
    ASSERT_NE(started, nullptr);
    for (int i = 0; i < 500 && *started != port; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(*started, port);
    EXPECT_EQ(*static_cast<std::atomic<int>*>(module_symbol("test_port_at_start")), port);
    auto config_seen = reinterpret_cast<const char* (*)()>(module_symbol("test_config_file"));
    EXPECT_EQ(std::string(config_seen()), (dir / "server_config.json").string());
    EXPECT_EQ(module_log(), std::vector<std::string>{"module running"});

    // Switching on again while it runs changes nothing and says nothing.
    const size_t lines = log.recent_logs().size();
    host->start_web_server();
    EXPECT_EQ(log.recent_logs().size(), lines);

    auto* returned = static_cast<std::atomic<int>*>(module_symbol("test_returned"));
    host->_toggle_web_server(false, std::to_string(port));
    EXPECT_FALSE(host->web_server_running());
    EXPECT_EQ(last_log(), "[08:00:00] 🌐 Web 控制端已停止");
    EXPECT_EQ(view.labels.back().text, "已停止");
    EXPECT_EQ(view.labels.back().tone, Tone::Muted);  // drawn in the caption grey of the appearance
    for (int i = 0; i < 500 && *returned == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(*returned, 1);
}

// The real module: it serves, a switch off ends it at once, and a switch on again serves afresh
// on the same port.
TEST_F(WebHostTest, RealModuleServesAndCanBeSwitchedOffAndOnAgain) {
    install_real_module();
    const int port = test::free_port();
    const auto session_status = [port] {
        httplib::Client client("127.0.0.1", port);
        client.set_connection_timeout(std::chrono::seconds(2));
        for (int attempt = 0; attempt < 200; ++attempt) {
            if (auto answer = client.Get("/api/session", {{"X-Requested-With", "XMLHttpRequest"}})) {
                return answer->status;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return 0;
    };

    host->_toggle_web_server(true, std::to_string(port));
    ASSERT_TRUE(host->web_server_running());
    EXPECT_EQ(session_status(), 200);

    host->_toggle_web_server(false, std::to_string(port));
    EXPECT_FALSE(platform::local_port_accepts(port, std::chrono::seconds(1)))
        << "still listening after the stop";

    host->_toggle_web_server(true, std::to_string(port));
    ASSERT_TRUE(host->web_server_running());
    EXPECT_EQ(last_log(), "[08:00:00] 🌐 Web 控制端已启动: http://localhost:" + std::to_string(port));
    EXPECT_EQ(session_status(), 200);
    host->stop_web_server();
    dispatcher.run_pending();
    EXPECT_TRUE(module_log().empty());
}

// A module that gives up on its own thread (here: the port is held by a socket that is bound but
// not listening, so the probe finds it free) is shown as stopped, not as running.
TEST_F(WebHostTest, ModuleThatCannotServeIsShownStopped) {
    install_real_module();
    Listener held(false);
    ASSERT_TRUE(held.bound());
    const int port = held.port();

    host->_toggle_web_server(true, std::to_string(port));
    EXPECT_EQ(view.labels.back().text, "运行中");
    wait_until([&] { return !host->web_server_running(); }, "the failed run to be reported");

    EXPECT_EQ(view.labels.back().text, "已停止");
    ASSERT_EQ(module_log().size(), 1u);
    EXPECT_THAT(module_log()[0], ::testing::StartsWith("⚠️ Web 控制端启动失败: "));
}

// The module's own lifecycle rules, called as the host calls them: a shutdown that comes before
// its run has begun ends that run at once, and the next run starts clean and serves.
TEST_F(WebHostTest, ModuleShutdownBeforeItsRunBeginsEndsThatRunAndTheNextRunServes) {
    install_real_module();
    const auto module = platform::SharedLibrary::load(module_file());
    auto run = reinterpret_cast<VqRunWebServer>(module->symbol("run_web_server"));
    auto shutdown = reinterpret_cast<VqShutdownWebServer>(module->symbol("shutdown_web_server"));
    ASSERT_TRUE(run && shutdown);
    const std::string config_file = (dir / "server_config.json").string();
    const int port = test::free_port();

    shutdown();
    EXPECT_EQ(run(port, config_file.c_str(), &controller), 0);
    EXPECT_FALSE(platform::local_port_accepts(port, std::chrono::milliseconds(200)));

    std::atomic<int> result{-1};
    std::thread serving([&] { result = run(port, config_file.c_str(), &controller); });
    bool listening = false;
    for (int i = 0; i < 500 && !listening; ++i) {
        listening = platform::local_port_accepts(port, std::chrono::milliseconds(200));
        if (!listening) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    EXPECT_TRUE(listening);
    shutdown();
    serving.join();
    EXPECT_EQ(result, 0);
}

// The interfaces listened on follow the password: set while the web control end runs, it starts
// again on every interface (so a phone can reach it); cleared, on this machine's only.
TEST_F(WebHostTest, APasswordSetOrClearedWhileRunningRestartsOnTheRightInterfaces) {
    install_real_module();
    const int port = test::free_port();
    // 127.0.0.2 is another address of this machine: reachable only when listening on every one.
    const auto reachable_elsewhere = [port] {
        httplib::Client client("127.0.0.2", port);
        client.set_connection_timeout(std::chrono::milliseconds(500));
        return static_cast<bool>(client.Get("/"));
    };
    host->_toggle_web_server(true, std::to_string(port));
    wait_until([&] { return platform::local_port_accepts(port, std::chrono::milliseconds(200)); },
               "listening");
    EXPECT_FALSE(reachable_elsewhere());

    host->_save_web_password("phone pass");
    EXPECT_THAT(log.recent_logs(),
                ::testing::Contains(EndsWith("🌐 Web 控制端将重新启动，允许局域网内的设备登录访问")));
    wait_until([&] { return host->web_server_running() && reachable_elsewhere(); },
               "listening on every interface");
    EXPECT_EQ(last_log(), "[08:00:00] 🌐 Web 控制端已启动: http://localhost:" + std::to_string(port));
    EXPECT_EQ(view.labels.back().text, "运行中");

    host->_save_web_password("another pass");  // still a password: nothing to restart
    EXPECT_THAT(last_log(), EndsWith("🔐 Web 登录密码已设置"));

    host->_save_web_password("");
    EXPECT_THAT(log.recent_logs(), ::testing::Contains(EndsWith("🌐 Web 控制端将重新启动，仅允许本机访问")));
    wait_until(
        [&] {
            return host->web_server_running() && !reachable_elsewhere() &&
                   platform::local_port_accepts(port, std::chrono::milliseconds(200));
        },
        "listening on this machine only");
    EXPECT_TRUE(module_log().empty());
}

// A password saved while the web control end is off starts nothing.
TEST_F(WebHostTest, APasswordSavedWhileStoppedStartsNothing) {
    host->_save_web_password("password");
    EXPECT_FALSE(host->web_server_running());
    EXPECT_THAT(last_log(), EndsWith("🔐 Web 登录密码已设置"));
}

TEST_F(WebHostTest, RefusedStartsLeaveTheSwitchOnAndTheLabelAlone) {
    Listener taken;
    host->_toggle_web_server(true, std::to_string(taken.port()));
    EXPECT_FALSE(host->web_server_running());
    EXPECT_EQ(last_log(), "[08:00:00] ⚠️ Web 端口 " + std::to_string(taken.port()) +
                              " 已被占用，请更换端口或关闭占用程序");
    EXPECT_EQ(Json::parse(test::read_bytes(dir / "server_config.json"))["web_enabled"], true);
    taken.close();

    host->_toggle_web_server(true, std::to_string(test::free_port()));
    EXPECT_EQ(last_log(), "[08:00:00] ⚠️ web_server 不存在，无法启动 Web 端");

    test::write_bytes(module_file(), "not a module");
    host->start_web_server();
    EXPECT_THAT(last_log(), ::testing::StartsWith("[08:00:00] ⚠️ Web 端启动失败: "));
    EXPECT_FALSE(host->web_server_running());
    EXPECT_TRUE(view.labels.empty());
}

TEST_F(WebHostTest, StoppingWhenNothingRunsStillReportsStopped) {
    host->stop_web_server();
    EXPECT_EQ(last_log(), "[08:00:00] 🌐 Web 控制端已停止");
    EXPECT_EQ(view.labels.back().text, "已停止");
}

TEST_F(WebHostTest, PasswordIsStoredAsASaltedHashOfTheTrimmedText) {
    host->_save_web_password("  s3cret pass  ");
    const std::string stored = Json::parse(test::read_bytes(dir / "server_config.json"))["web_password"];
    EXPECT_TRUE(net::verify_password(stored, "s3cret pass"));
    EXPECT_THAT(last_log(), EndsWith("🔐 Web 登录密码已设置"));

    host->_save_web_password("\u3000pass word\u3000");
    EXPECT_TRUE(net::verify_password(
        Json::parse(test::read_bytes(dir / "server_config.json"))["web_password"].get<std::string>(),
        "pass word"));

    host->_save_web_password(" \u3000 ");
    EXPECT_EQ(Json::parse(test::read_bytes(dir / "server_config.json"))["web_password"], "");
    EXPECT_THAT(last_log(), EndsWith("🔓 Web 登录密码已清除（无需登录）"));
}

TEST_F(WebHostTest, APasswordShorterThanEightCharactersIsRefusedWithAMessage) {
    const std::pair<const char*, bool> cases[] = {
        {"1234567", false}, {"  1234567  ", false},     {"密码密码密码密", false},
        {"12345678", true}, {"密码密码密码密码", true}, {"", true},  // empty: no password, which is allowed
    };
    for (const auto& [password, saved] : cases) {
        view.messages.clear();
        host->_save_web_password("first pass");
        const std::string kept = test::read_bytes(dir / "server_config.json");
        host->_save_web_password(password);
        const bool changed = test::read_bytes(dir / "server_config.json") != kept;
        EXPECT_EQ(changed, saved) << password;
        EXPECT_EQ(view.messages.empty(), saved) << password;
        if (!saved) {
            EXPECT_EQ(view.messages.front(),
                      "保存密码|密码至少需要 8 个字符：设置密码后，局域网内的其他设备也能访问 Web 控制端。");
            EXPECT_THAT(last_log(), EndsWith("⚠️ Web 登录密码未保存：至少需要 8 个字符"));
        }
    }
}

TEST_F(WebHostTest, APasswordThatCouldNotBeSavedIsNotReportedAsSet) {
    host->_save_web_password("first pass");
    const std::string stored = config.get<Setting::WebPassword>();
    const std::string before = test::read_bytes(dir / "server_config.json");
    // Text that is not UTF-8 cannot be written: every save fails.
    config.modify([](Json& c) { c["install_path"] = std::string("D:\\\xff"); });
    ::testing::internal::CaptureStdout();
    host->_save_web_password("second pass");
    ::testing::internal::GetCapturedStdout();
    EXPECT_THAT(last_log(), ::testing::HasSubstr("⚠️ Web 登录密码保存失败: "));
    EXPECT_EQ(test::read_bytes(dir / "server_config.json"), before);
    EXPECT_EQ(config.get<Setting::WebPassword>(), stored) << "the settings in memory follow the file";
}

TEST_F(WebHostTest, AnApiKeyIsHandedOutOnceAndOnlyItsHashIsKept) {
    EXPECT_FALSE(host->web_api_key().made);
    const auto first = host->_create_web_api_key(true);
    ASSERT_TRUE(first);
    const std::string file = test::read_bytes(dir / "server_config.json");
    EXPECT_EQ(file.find(*first), std::string::npos) << "the key itself is never stored";
    const Json saved = Json::parse(file);
    EXPECT_TRUE(net::api_key_matches(saved["web_api_key"].get<std::string>(), *first));
    EXPECT_EQ(saved["web_api_key_access"], "control");
    EXPECT_TRUE(host->web_api_key().made);
    EXPECT_TRUE(host->web_api_key().controls);
    EXPECT_THAT(last_log(), EndsWith("🔑 Web API 密钥已创建（可控制服务器）"));

    // A new key replaces the old one.
    const auto second = host->_create_web_api_key(false);
    ASSERT_TRUE(second);
    EXPECT_NE(*first, *second);
    const Json replaced = Json::parse(test::read_bytes(dir / "server_config.json"));
    EXPECT_FALSE(net::api_key_matches(replaced["web_api_key"].get<std::string>(), *first));
    EXPECT_TRUE(net::api_key_matches(replaced["web_api_key"].get<std::string>(), *second));
    EXPECT_EQ(replaced["web_api_key_access"], "read");
    EXPECT_FALSE(host->web_api_key().controls);
    EXPECT_THAT(last_log(), EndsWith("🔑 Web API 密钥已创建（只读）"));

    EXPECT_TRUE(host->_revoke_web_api_key());
    EXPECT_EQ(Json::parse(test::read_bytes(dir / "server_config.json"))["web_api_key"], "");
    EXPECT_FALSE(host->web_api_key().made);
    EXPECT_THAT(last_log(), EndsWith("🔑 Web API 密钥已撤销"));
}

TEST_F(WebHostTest, AKeyThatCouldNotBeSavedIsNeitherShownNorKept) {
    const auto kept = host->_create_web_api_key(false);
    ASSERT_TRUE(kept);
    const std::string before = test::read_bytes(dir / "server_config.json");
    // Text that is not UTF-8 cannot be written: every save fails.
    config.modify([](Json& c) { c["install_path"] = std::string("D:\\\xff"); });
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(host->_create_web_api_key(true));
    EXPECT_THAT(last_log(), ::testing::HasSubstr("⚠️ Web API 密钥创建失败: "));
    EXPECT_FALSE(host->_revoke_web_api_key());
    EXPECT_THAT(last_log(), ::testing::HasSubstr("⚠️ Web API 密钥撤销失败: "));
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(test::read_bytes(dir / "server_config.json"), before);
    EXPECT_TRUE(net::api_key_matches(config.get<Setting::WebApiKey>(), *kept)) << "the old key stays";
    EXPECT_FALSE(host->web_api_key().controls);
}

}  // namespace
}  // namespace vq
