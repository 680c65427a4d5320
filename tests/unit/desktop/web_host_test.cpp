#include "desktop/web_host.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "net/password_hash.h"
#include "support/settings_fixture.h"

namespace vq {
namespace {

using ::testing::EndsWith;

// A listening socket on a free loopback port, closed at the end of the scope.
class Listener {
public:
    Listener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(fd_, 4);
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~Listener() { close(); }
    void close() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

int free_port() {
    return Listener().port();
}

class WebHostTest : public ::testing::Test, protected test::SettingsFixture {
protected:
    WebHostTest() : SettingsFixture(test::FakeClock::local(2026, 12, 15, 8, 0, 0)) {}

    std::vector<std::string> module_log;
    VqWebController controller{VQ_WEB_CONTROLLER_VERSION,
                               this,
                               [](void* self, const char* message) {
                                   static_cast<WebHostTest*>(self)->module_log.push_back(message);
                               },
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
        host = std::make_unique<WebHost>(
            WebHost::Context{config, log, view, theme, dir / "resources", &controller});
    }

    void install_module(const char* built) {
        std::filesystem::copy_file(std::filesystem::path(VQ_TEST_MODULES_DIR) / built,
                                   dir / "resources" / "web_server.so");
    }
    // The module as the host loaded it (the loader hands out the same instance again).
    void* module_symbol(const char* name) {
        void* handle = ::dlopen((dir / "resources" / "web_server.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
        return handle ? ::dlsym(handle, name) : nullptr;
    }
    std::string last_log() const { return log.recent_logs().back(); }
};

TEST_F(WebHostTest, PortFieldTextIsReadAsAWholeNumberOrTheDefault) {
    const std::pair<const char*, int> cases[] = {
        {"", 8899},  {"abc", 8899},        {" 9000 ", 9000},          {"12.5", 8899},
        {"+81", 81}, {"\u30009000", 9000}, {"\u00A09001\u3000", 9001}};
    for (const auto& [text, port] : cases) {
        EXPECT_EQ(parse_web_port(text), port) << text;
    }
}

TEST_F(WebHostTest, SwitchOnRunsTheModuleAndSwitchOffShutsItDown) {
    install_module("web_server.so");
    const int port = free_port();

    host->_toggle_web_server(true, " " + std::to_string(port) + " ");

    ASSERT_TRUE(host->web_server_running());
    EXPECT_EQ(last_log(), "[08:00:00] 🌐 Web 控制端已启动: http://localhost:" + std::to_string(port));
    ASSERT_EQ(view.labels.size(), 1u);
    EXPECT_EQ(view.labels[0].text, "运行中");
    EXPECT_EQ(view.labels[0].color, "#10B981");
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
    EXPECT_EQ(module_log, std::vector<std::string>{"module running"});

    // Switching on again while it runs changes nothing and says nothing.
    const size_t lines = log.recent_logs().size();
    host->start_web_server();
    EXPECT_EQ(log.recent_logs().size(), lines);

    auto* returned = static_cast<std::atomic<int>*>(module_symbol("test_returned"));
    host->_toggle_web_server(false, std::to_string(port));
    EXPECT_FALSE(host->web_server_running());
    EXPECT_EQ(last_log(), "[08:00:00] 🌐 Web 控制端已停止");
    EXPECT_EQ(view.labels.back().text, "已停止");
    for (int i = 0; i < 500 && *returned == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(*returned, 1);
}

TEST_F(WebHostTest, RefusedStartsLeaveTheSwitchOnAndTheLabelAlone) {
    Listener taken;
    host->_toggle_web_server(true, std::to_string(taken.port()));
    EXPECT_FALSE(host->web_server_running());
    EXPECT_EQ(last_log(), "[08:00:00] ⚠️ Web 端口 " + std::to_string(taken.port()) +
                              " 已被占用，请更换端口或关闭占用程序");
    EXPECT_EQ(Json::parse(test::read_bytes(dir / "server_config.json"))["web_enabled"], true);
    taken.close();

    host->_toggle_web_server(true, std::to_string(free_port()));
    EXPECT_EQ(last_log(), "[08:00:00] ⚠️ web_server 不存在，无法启动 Web 端");

    test::write_bytes(dir / "resources" / "web_server.so", "not a module");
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

    host->_save_web_password("\u3000pass\u3000");
    EXPECT_TRUE(net::verify_password(
        Json::parse(test::read_bytes(dir / "server_config.json"))["web_password"].get<std::string>(),
        "pass"));

    host->_save_web_password(" \u3000 ");
    EXPECT_EQ(Json::parse(test::read_bytes(dir / "server_config.json"))["web_password"], "");
    EXPECT_THAT(last_log(), EndsWith("🔓 Web 登录密码已清除（无需登录）"));
}

}  // namespace
}  // namespace vq
