#pragma once
// The automation view's "🔔 通知" card: the web-hook address and its kind (guessed from the
// address as it is pasted or typed, and changeable), the signing secret of DingTalk and Feishu,
// one check box per event, and "发送测试通知", which sends to what the fields hold now.

#include <functional>
#include <string>

#include "notify/webhook_request.h"

class QVBoxLayout;

namespace vq {
class FormVars;
}

namespace vq::ui {

// Sends one test message to the target and later, on the interface thread, calls the answer
// with "已发送" or what went wrong. It must not wait for the network.
using TestNotificationSender =
    std::function<void(WebhookTarget target, std::function<void(const std::string& answer)> answer)>;

// Without a sender the test button is disabled.
void build_notify_card(QVBoxLayout* view_layout, FormVars& vars, TestNotificationSender send_test);

}  // namespace vq::ui
