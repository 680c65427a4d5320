#include "notify/notify_kind.h"

#include <array>
#include <string>

#include "config/settings.h"
#include "core/white_space.h"

namespace vq {
namespace {

// In the order of NOTIFY_KIND_NAMES, the setting's names.
constexpr std::array<NotifyKind, 5> KINDS{NotifyKind::Discord, NotifyKind::WeCom, NotifyKind::DingTalk,
                                          NotifyKind::Feishu, NotifyKind::Json};
static_assert(KINDS.size() == NOTIFY_KIND_NAMES.size());

std::string lower_ascii(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return lower;
}

// The host of an http(s) address in lower case, without user, port or a closing dot; "" when
// the text is no such address.
std::string host_of(std::string_view url) {
    url = trim_white_space(url);
    const auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) {
        return {};
    }
    const std::string scheme = lower_ascii(url.substr(0, scheme_end));
    if (scheme != "https" && scheme != "http") {
        return {};
    }
    std::string_view authority = url.substr(scheme_end + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
        authority.remove_prefix(at + 1);
    }
    authority = authority.substr(0, authority.find(':'));
    if (authority.ends_with('.')) {
        authority.remove_suffix(1);
    }
    return lower_ascii(authority);
}

// The host is `domain` or one of its subdomains.
bool within(std::string_view host, std::string_view domain) {
    return host == domain || (host.size() > domain.size() && host.ends_with(domain) &&
                              host[host.size() - domain.size() - 1] == '.');
}

}  // namespace

std::string_view notify_kind_name(NotifyKind kind) {
    return NOTIFY_KIND_NAMES[static_cast<size_t>(kind)];
}

std::optional<NotifyKind> notify_kind_from_name(std::string_view name) {
    for (const NotifyKind kind : KINDS) {
        if (notify_kind_name(kind) == name) {
            return kind;
        }
    }
    return std::nullopt;
}

NotifyKind guess_notify_kind(std::string_view url) {
    const std::string host = host_of(url);
    if (within(host, "discord.com") || within(host, "discordapp.com")) {
        return NotifyKind::Discord;
    }
    if (host == "qyapi.weixin.qq.com") {
        return NotifyKind::WeCom;
    }
    if (host == "oapi.dingtalk.com") {
        return NotifyKind::DingTalk;
    }
    if (host == "open.feishu.cn" || host == "open.larksuite.com") {
        return NotifyKind::Feishu;
    }
    return NotifyKind::Json;
}

}  // namespace vq
