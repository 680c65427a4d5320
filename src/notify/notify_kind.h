#pragma once
// The web-hook services a notification can go to, each with its own message body and signing:
// Discord, WeCom and DingTalk group robots, Feishu (Lark) group robots, and a plain JSON body for
// anything else (a home server, a script). The kind is guessed from a pasted address so that
// the owner rarely has to pick it.

#include <optional>
#include <string_view>

namespace vq {

enum class NotifyKind { Discord, WeCom, DingTalk, Feishu, Json };

// The kind's name in notify_kind: "discord", "wecom", "dingtalk", "feishu", "json".
std::string_view notify_kind_name(NotifyKind kind);
std::optional<NotifyKind> notify_kind_from_name(std::string_view name);

// The kind of a web-hook address, by its host: discord.com and discordapp.com (and their
// subdomains) are Discord, qyapi.weixin.qq.com WeCom, oapi.dingtalk.com DingTalk,
// open.feishu.cn and open.larksuite.com Feishu; anything else, or no address at all, plain JSON.
NotifyKind guess_notify_kind(std::string_view url);

}  // namespace vq
