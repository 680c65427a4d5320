#include "server/server_api.h"

#include <exception>

#include "core/white_space.h"

namespace vq {

ServerApiClient::ServerApiClient(const FormVars& vars, std::chrono::milliseconds timeout)
    : token_(trim_white_space(vars.get<Setting::ApiToken>())), timeout_(timeout) {
    std::string host = vars.get<Setting::MonitorHost>();
    if (host.empty()) {
        host = "127.0.0.1";
    }
    // No guess at another port: a field without a valid one says so on the call.
    if (const auto port = vars.find<Setting::GamePort>()) {
        url_ = "https://" + host + ":" + std::to_string(*port) + "/api/v1";
    }
}

ServerApiResult ServerApiClient::call(const std::string& function, const Json& data) const {
    if (url_.empty()) {
        return {false, "游戏端口无效"};
    }
    try {
        net::PostOptions options;
        options.timeout = timeout_;
        // The game server's certificate is one it made for itself; nothing could verify it.
        options.verify_tls = false;
        options.headers.emplace_back("Authorization", "Bearer " + token_);
        const Json body{{"function", function}, {"data", data}};
        const auto response = http_.post_json(url_, body.dump(), options);
        if (response.status >= 200 && response.status < 300) {
            return {true, {}};
        }
        return {false, "HTTP " + std::to_string(response.status)};
    } catch (const std::exception& e) {
        return {false, e.what()};
    } catch (...) {
        return {false, "未知错误"};
    }
}

}  // namespace vq
