// Which proxy a request takes: a proxy variable leaves it to libcurl; without one the system's
// setting (WinINet's forms) is turned into libcurl's.

#include "net/proxy_choice.h"

#include <gtest/gtest.h>

#include <map>

namespace vq::net {
namespace {

using platform::SystemProxySettings;

TEST(ProxyChoiceTest, TheSystemProxyIsUsedOnlyWithoutAProxyVariable) {
    const struct {
        const char* name;
        std::map<std::string, std::string> variables;
        std::string url;
        std::optional<SystemProxySettings> system;
        std::optional<ProxyChoice> choice;
    } cases[] = {
        {"no system proxy", {}, "https://u.example/v.json", std::nullopt, std::nullopt},
        {"one for every scheme",
         {},
         "https://u.example/v.json",
         SystemProxySettings{"proxy:8080", ""},
         ProxyChoice{"http://proxy:8080", ""}},
        {"per scheme, https",
         {},
         "https://u.example/",
         SystemProxySettings{"http=a:80;https=b:443", ""},
         ProxyChoice{"http://b:443", ""}},
        {"per scheme, http",
         {},
         "http://127.0.0.1:5/",
         SystemProxySettings{"http=a:80;https=b:443", ""},
         ProxyChoice{"http://a:80", ""}},
        {"none for this scheme",
         {},
         "https://u.example/",
         SystemProxySettings{"http=a:80;socks=s:1080", ""},
         std::nullopt},
        {"a scheme given stays",
         {},
         "https://u.example/",
         SystemProxySettings{"http://p:3128", ""},
         ProxyChoice{"http://p:3128", ""}},
        {"bypass list",
         {},
         "https://u.example/",
         SystemProxySettings{"p:1", "<local>;*.corp.example; 10.*;intranet"},
         ProxyChoice{"http://p:1", "localhost,127.0.0.1,::1,.corp.example,intranet"}},
        {"HTTPS_PROXY set",
         {{"HTTPS_PROXY", "http://env:1"}},
         "https://u.example/",
         SystemProxySettings{"p:1", ""},
         std::nullopt},
        {"no_proxy set",
         {{"no_proxy", "*"}},
         "https://u.example/",
         SystemProxySettings{"p:1", ""},
         std::nullopt},
        {"an empty variable counts as unset",
         {{"ALL_PROXY", ""}},
         "https://u.example/",
         SystemProxySettings{"p:1", ""},
         ProxyChoice{"http://p:1", ""}},
        {"an overlong setting",
         {},
         "https://u.example/",
         SystemProxySettings{std::string(5000, 'p'), ""},
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto environment = [&](std::string_view name) -> std::optional<std::string> {
            const auto it = c.variables.find(std::string(name));
            return it == c.variables.end() ? std::nullopt : std::optional<std::string>(it->second);
        };
        EXPECT_EQ(choose_system_proxy(c.url, environment, c.system), c.choice);
    }
}

}  // namespace
}  // namespace vq::net
