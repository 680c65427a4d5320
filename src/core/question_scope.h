#pragma once
// One concern's questions to the user. The window's questions do not block: the work that
// follows an answer is a continuation, run when the answer comes. The scope keeps that
// continuation itself (the window holds only a weak link to it), so that what it captures, such
// as a maintenance hold, goes with the concern and never outlives it, and an answer that comes
// after the concern has gone runs nothing.
//
// One question of a scope is open at a time: while it is, a further ask is refused, so a second
// press of a button (the web end, a test) cannot run the same work twice. A continuation may ask
// the next question of its chain. Interface thread only.

#include <functional>
#include <memory>
#include <utility>

#include "core/view.h"

namespace vq {

class QuestionScope {
public:
    explicit QuestionScope(View& view) : view_(view) {}
    QuestionScope(const QuestionScope&) = delete;
    QuestionScope& operator=(const QuestionScope&) = delete;

    // A question of this scope waits for its answer.
    bool open() const { return static_cast<bool>(pending_->on_answer); }

    // Asks, unless a question of this scope is open (then false and nothing is asked).
    // `on_answer` runs with the answer, at most once, while the scope lives.
    bool ask(Question question, std::function<void(bool yes)> on_answer) {
        if (open()) {
            return false;
        }
        pending_->on_answer = std::move(on_answer);
        view_.ask(question, [pending = std::weak_ptr<Pending>(pending_)](bool yes) {
            const auto alive = pending.lock();
            if (!alive || !alive->on_answer) {
                return;
            }
            // Taken out first: the continuation may ask the next question.
            const auto continuation = std::exchange(alive->on_answer, nullptr);
            continuation(yes);
        });
        return true;
    }

private:
    struct Pending {
        std::function<void(bool)> on_answer;
    };

    View& view_;
    std::shared_ptr<Pending> pending_ = std::make_shared<Pending>();
};

}  // namespace vq
