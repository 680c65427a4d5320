// The body of the game server's answer to the state query: any bytes. What the monitor keeps of
// it, and every dashboard text made from that, never throws past the refresh and is UTF-8; the
// player count comes from the first input byte.

#include "fuzz_support.h"
#include "monitor/server_monitor.h"
#include "monitor/status_presenter.h"
#include "support/fake_view.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const int player_count = data[0] % 8;
    const auto body = std::string(vq::fuzz::as_text(data + 1, size - 1));
    auto state = vq::state_from_answer(200, body);
    FUZZ_CHECK(!vq::state_from_answer(503, body), body);
    if (!state) {
        return 0;
    }
    FUZZ_CHECK(!state->is_null(), body);

    vq::ServerStatus status;
    status.set_server_state(std::move(*state));
    status.player_count = player_count;
    vq::test::FakeView view;
    vq::fuzz::DroppingDispatcher dispatcher;
    const vq::SystemClock clock;
    vq::ActivityLog log(clock, dispatcher);
    const vq::StatusPresenter presenter(vq::Services{log, dispatcher, view, clock, vq::Timings{}}, status);
    for (const auto& label : presenter.status_snapshot()) {
        FUZZ_CHECK(vq::fuzz::is_utf8(label.text),
                   std::string(vq::label_key_name(label.key)) + ": " + label.text);
    }
    // What the web page gets of the same reading.
    for (const auto& name : vq::read_dashboard_status(status).player_names) {
        FUZZ_CHECK(vq::fuzz::is_utf8(name), "player name: " + name);
    }
    return 0;
}
