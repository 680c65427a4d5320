#include "core/question_scope.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/maintenance_hold.h"
#include "support/fake_view.h"

namespace vq {
namespace {

using ::testing::ElementsAre;

class QuestionScopeTest : public ::testing::Test {
protected:
    QuestionScopeTest() { view.hold_questions = true; }
    test::FakeView view;
    std::vector<std::string> done;
};

TEST_F(QuestionScopeTest, OneQuestionAtATimeAndTheAnswerGoesOnFromThere) {
    QuestionScope questions(view);
    EXPECT_TRUE(questions.ask({"标题", "第一个？"}, [&](bool yes) { done.push_back(yes ? "yes" : "no"); }));
    EXPECT_TRUE(questions.open());
    // A second press while the first question is up asks nothing and runs nothing.
    EXPECT_FALSE(questions.ask({"标题", "第二个？"}, [&](bool) { done.push_back("second"); }));
    EXPECT_THAT(view.messages, ElementsAre("标题|第一个？"));

    view.answer_open_question(true);
    EXPECT_FALSE(questions.open());
    EXPECT_THAT(done, ElementsAre("yes"));
}

TEST_F(QuestionScopeTest, AnAnswerMayAskTheNextQuestionOfItsChain) {
    QuestionScope questions(view);
    questions.ask({"⚠️ 确认删除", "一", true}, [&](bool yes) {
        done.push_back(yes ? "first yes" : "first no");
        questions.ask({"最终确认", "二", true},
                      [&](bool sure) { done.push_back(sure ? "sure" : "not sure"); });
    });
    view.answer_open_question(true);
    EXPECT_TRUE(questions.open());
    view.answer_open_question(false);
    EXPECT_THAT(done, ElementsAre("first yes", "not sure"));
    EXPECT_THAT(view.warning_questions, ElementsAre("⚠️ 确认删除|一", "最终确认|二"));
}

TEST_F(QuestionScopeTest, AnUnansweredContinuationGoesWithTheScopeAndALateAnswerRunsNothing) {
    bool released = false;
    auto questions = std::make_unique<QuestionScope>(view);
    questions->ask({"还原备份", "?"},
                   [&, hold = MaintenanceHold([&] { released = true; })](bool) { done.push_back("ran"); });
    EXPECT_FALSE(released);
    questions.reset();
    EXPECT_TRUE(released);  // the hold the question kept went with its owner, not with the window
    view.answer_open_question(true);
    EXPECT_TRUE(done.empty());
}

TEST_F(QuestionScopeTest, ANoLetsTheContinuationsHoldGoAtOnce) {
    bool released = false;
    QuestionScope questions(view);
    questions.ask({"还原备份", "?"}, [hold = MaintenanceHold([&] { released = true; })](bool) {});
    view.answer_open_question(false);
    EXPECT_TRUE(released);
}

}  // namespace
}  // namespace vq
