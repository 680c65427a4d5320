#pragma once
// A claim on the game server's files by work that replaces them (a restore, an install, an
// update or removal of the server, the program's own update). While any claim is held the
// server supervisor starts nothing, from any source, so that a start cannot land between the
// check "is it running" and the replacement.
//
// The supervisor hands the claims out; the work keeps one for as long as it touches the files.
// Copies share one claim (a worker's lambda may need a copy); it ends when the last copy goes
// or is released.

#include <functional>
#include <memory>
#include <utility>

namespace vq {

class MaintenanceHold {
public:
    // Holds nothing.
    MaintenanceHold() = default;
    // Holds a claim that `release` ends; it runs once, when the last copy goes.
    explicit MaintenanceHold(std::function<void()> release)
        : claim_(std::make_shared<Claim>(std::move(release))) {}

    bool held() const { return claim_ != nullptr; }
    // Drops this copy's share of the claim now rather than when it goes.
    void release() { claim_.reset(); }

private:
    struct Claim {
        explicit Claim(std::function<void()> release) : release_(std::move(release)) {}
        ~Claim() {
            if (release_) {
                release_();
            }
        }
        Claim(const Claim&) = delete;
        Claim& operator=(const Claim&) = delete;
        std::function<void()> release_;
    };
    std::shared_ptr<Claim> claim_;
};

}  // namespace vq
