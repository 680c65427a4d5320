#pragma once
// Answers the program's own dialogs as a user would, for the release smoke test, which runs the
// packaged program on the offscreen platform where nobody can click. Only builds that trust the
// repository's test update key contain it (that key's secret half is public, so such a build is
// a test build by its nature; a release with its own key leaves this out), and it acts only when
// VELQUARRY_TEST_ANSWER_DIALOGS is 1.
// What it does, every tenth of a second, to the window that holds the input: a new-version dialog
// gets "立即更新" clicked; a question box "是"; any other box "确定". Each box's title and text
// are written to standard output first ("dialog: <title>|<text>").

#include <QObject>
#include <QTimer>
#include <memory>

namespace vq::ui {

class TestDialogAnswerer : public QObject {
public:
    // Nothing when the variable does not ask for it.
    static std::unique_ptr<TestDialogAnswerer> from_environment();

private:
    TestDialogAnswerer();
    void answer();

    QTimer timer_;
};

}  // namespace vq::ui
