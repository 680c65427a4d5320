#include "notify/notify_kind.h"

#include <gtest/gtest.h>

#include "config/settings.h"

namespace vq {
namespace {

TEST(NotifyKindTest, TheKindIsGuessedFromThePastedAddressesHost) {
    const struct {
        const char* url;
        NotifyKind kind;
    } cases[] = {
        {"https://discord.com/api/webhooks/123/abc", NotifyKind::Discord},
        {"https://discordapp.com/api/webhooks/123/abc", NotifyKind::Discord},
        {"https://ptb.discord.com/api/webhooks/123/abc", NotifyKind::Discord},
        {"  HTTPS://Discord.COM/api/webhooks/1/x  ", NotifyKind::Discord},
        {"https://qyapi.weixin.qq.com/cgi-bin/webhook/send?key=693a91f6", NotifyKind::WeCom},
        {"https://oapi.dingtalk.com/robot/send?access_token=abc", NotifyKind::DingTalk},
        {"https://open.feishu.cn/open-apis/bot/v2/hook/abc", NotifyKind::Feishu},
        {"https://open.larksuite.com/open-apis/bot/v2/hook/abc", NotifyKind::Feishu},
        {"https://oapi.dingtalk.com.:443/robot/send", NotifyKind::DingTalk},
        // Look-alikes and other places are plain JSON.
        {"https://discord.com.example.net/api/webhooks/1/x", NotifyKind::Json},
        {"https://notdiscord.com/api/webhooks/1/x", NotifyKind::Json},
        {"https://example.net/discord.com/api/webhooks", NotifyKind::Json},
        {"https://discord.com@example.net/hook", NotifyKind::Json},
        {"https://user@oapi.dingtalk.com/robot/send", NotifyKind::DingTalk},
        {"https://home.example.net:8123/api/webhook/velquarry", NotifyKind::Json},
        {"ftp://discord.com/api/webhooks/1/x", NotifyKind::Json},
        {"discord.com/api/webhooks/1/x", NotifyKind::Json},
        {"", NotifyKind::Json},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(guess_notify_kind(c.url), c.kind) << c.url;
    }
}

TEST(NotifyKindTest, EveryKindHasTheNameTheSettingAccepts) {
    for (const NotifyKind kind : {NotifyKind::Discord, NotifyKind::WeCom, NotifyKind::DingTalk,
                                  NotifyKind::Feishu, NotifyKind::Json}) {
        const auto name = notify_kind_name(kind);
        EXPECT_TRUE(is_notify_kind(name)) << name;
        EXPECT_EQ(notify_kind_from_name(name), kind);
    }
    EXPECT_EQ(notify_kind_name(NotifyKind::WeCom), "wecom");
    EXPECT_EQ(notify_kind_from_name("slack"), std::nullopt);
}

}  // namespace
}  // namespace vq
