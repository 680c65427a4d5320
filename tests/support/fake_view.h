#pragma once
// A View that records what the controller asked of it.

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "core/view.h"

namespace vq::test {

// A tone's name, for messages of failed checks: "muted", "good", …
inline std::string tone_name(Tone tone) {
    constexpr const char* NAMES[] = {"normal", "muted", "good", "warning", "bad", "accent"};
    return NAMES[static_cast<int>(tone)];
}

class FakeView final : public View {
public:
    std::vector<std::string> calls;  // "setup_window", "build_ui", "switch_view:dashboard", …
    WindowSetup setup;
    std::vector<std::string> log_lines;
    std::vector<std::string> messages;  // "title|text"
    bool answer_yes = true;
    std::deque<bool> answers;                    // answers to the next questions, in order; then answer_yes
    std::vector<std::string> warning_questions;  // "title|text" of questions with a warning icon
    bool hold_questions = false;
    std::deque<std::function<void(bool)>> open_questions;  // asked while hold_questions, oldest first
    std::string view = "dashboard";
    std::vector<std::filesystem::path> opened_folders;
    bool open_folder_succeeds = true;
    std::vector<ServerControls> server_controls;  // every set_server_controls(state)
    std::vector<std::pair<ButtonKey, bool>> button_states;
    std::vector<std::pair<ButtonKey, std::string>> button_tooltips;
    std::vector<LabelUpdate> labels;                       // every update, in order
    std::vector<std::string> backup_locations_texts;       // every rewrite of the location list
    std::vector<std::vector<BackupListRow>> backup_lists;  // every list of backups shown
    std::vector<std::string> window_titles;
    std::vector<UpdateDialog> update_dialogs;

    void setup_window(const WindowSetup& s) override {
        setup = s;
        calls.push_back("setup_window");
    }
    void set_window_title(const std::string& title) override { window_titles.push_back(title); }
    void show_update_dialog(const UpdateDialog& dialog) override { update_dialogs.push_back(dialog); }
    void build_ui() override { calls.push_back("build_ui"); }
    void switch_view(const std::string& key) override {
        calls.push_back("switch_view:" + key);
        view = key;
    }
    std::string current_view() const override { return view; }
    bool open_folder(const std::filesystem::path& folder) override {
        opened_folders.push_back(folder);
        return open_folder_succeeds;
    }
    void append_log_lines(const std::vector<std::string>& lines) override {
        log_lines.insert(log_lines.end(), lines.begin(), lines.end());
    }
    void set_server_controls(ServerControls state) override { server_controls.push_back(state); }
    void set_button_state(ButtonKey key, bool enabled) override { button_states.emplace_back(key, enabled); }
    void set_button_tooltip(ButtonKey key, const std::string& text) override {
        button_tooltips.emplace_back(key, text);
    }
    void update_labels(const std::vector<LabelUpdate>& updates) override {
        labels.insert(labels.end(), updates.begin(), updates.end());
    }
    void set_backup_locations_text(const std::string& text) override {
        backup_locations_texts.push_back(text);
    }
    void set_backup_list(const std::vector<BackupListRow>& rows) override { backup_lists.push_back(rows); }
    void show_message(MessageKind, const std::string& title, const std::string& text) override {
        messages.push_back(title + "|" + text);
    }
    // Answers at once, from `answers` and then `answer_yes`; with `hold_questions` the question
    // stays open until the test calls answer_open_question.
    void ask(const Question& question, std::function<void(bool)> on_answer) override {
        if (question.warning) {
            warning_questions.push_back(question.title + "|" + question.text);
        }
        messages.push_back(question.title + "|" + question.text);
        if (hold_questions) {
            open_questions.push_back(std::move(on_answer));
            return;
        }
        on_answer(next_answer());
    }
    // Answers the oldest open question.
    void answer_open_question(bool yes) {
        auto on_answer = std::move(open_questions.front());
        open_questions.pop_front();
        on_answer(yes);
    }
    void show_window() override { calls.push_back("show_window"); }
    void start_system_tray() override { calls.push_back("start_system_tray"); }
    void hide_to_tray() override { calls.push_back("hide_to_tray"); }
    void quit() override { calls.push_back("quit"); }

private:
    bool next_answer() {
        if (answers.empty()) {
            return answer_yes;
        }
        const bool answer = answers.front();
        answers.pop_front();
        return answer;
    }
};

}  // namespace vq::test
