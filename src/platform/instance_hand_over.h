#pragma once
// A second start of the program from the same folder hands over to the copy already running
// there, which then shows its window (as the tray's "打开" does), and ends.
//
// The running copy listens on a channel named after its folder (folder_key): on Linux an
// abstract Unix socket that only the same user may use, on Windows a local named pipe. A request
// is one short line and is answered, so that the new copy knows the running one heard it.

#include <filesystem>
#include <functional>
#include <memory>

namespace vq::platform {

class HandOverListener {
public:
    HandOverListener();
    ~HandOverListener();  // stops listening
    HandOverListener(const HandOverListener&) = delete;
    HandOverListener& operator=(const HandOverListener&) = delete;

    // Listens for `folder` on a thread of its own; `on_request` runs on that thread for each
    // request. False when the channel cannot be opened (another process listens on it already).
    bool start(const std::filesystem::path& folder, std::function<void()> on_request);
    void stop();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Asks the copy running from `folder` to take over. True once it answered.
bool request_hand_over(const std::filesystem::path& folder);

}  // namespace vq::platform
