/*
 * Tests for the text prompts, the wait message and the shell helpers, each driven through its test
 * hook or its real modal dialog. PromptScript answers TFEdit prompts without showing them and
 * records what each field held; PromptFixture removes that hook afterwards. ShellFixture resets
 * ShellTest and turns on its message-box and file-dialog routes, so calls take queued answers and
 * record what they were asked. The tests on real dialogs schedule a zero-delay timer before the
 * call, so it fires inside the dialog's own modal loop, where activeModalWidget is that dialog.
 */
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include "tests/test_support.h"
#include "ui/Br2disp.h"
#include "ui/Edit.h"
#include "ui/Help.h"
#include "ui/Shell.h"
#include "util/files.h"

namespace {

// Answers each prompt from a script: the text typed, then OK or Cancel.
struct PromptScript {
    // One prompt's scripted answer: the text put into EdString and whether the dialog is accepted.
    struct Step {
        QString typed;
        bool ok;
    };
    std::vector<Step> steps = {};
    std::vector<QString> shownTexts = {}; // what the field held when the prompt opened

    void install() {
        // The step is picked by how many prompts have been seen, so the n-th prompt gets
        // steps[n-1]. at() throws if a test prompts more often than it scripted.
        TFEdit::answerForTests = [this](TFEdit& d) {
            shownTexts.push_back(d.EdString->text());
            const Step step = steps.at(shownTexts.size() - 1);
            // The text is written into the field before returning, so the caller reads it back as
            // if it had been typed.
            d.EdString->setText(step.typed);
            return step.ok ? int(QDialog::Accepted) : int(QDialog::Rejected);
        };
    }
};

class PromptFixture : public ::testing::Test {
protected:
    void TearDown() override { TFEdit::answerForTests = nullptr; }
};

class ShellFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // Reset drops queued answers and recorded calls left by an earlier test. The Enable calls
        // make boxes and file dialogs use ShellTest's queues and records.
        ShellTest::Reset();
        ShellTest::EnableMessageBoxes(true);
        ShellTest::EnableFileDialogs(true);
    }
    void TearDown() override { ShellTest::Reset(); }
};

} // namespace

TEST(TFEdit, HasItsNamedControls) {
    TFEdit d;
    EXPECT_EQ(d.LBPrompt->objectName(), "LBPrompt");
    EXPECT_EQ(d.EdString->objectName(), "EdString");
    EXPECT_EQ(d.BOk->text(), "O&K");
    EXPECT_EQ(d.BCancel->text(), "&Cancel");
    EXPECT_TRUE(d.BOk->isDefault());
}

TEST_F(PromptFixture, ConfirmedTextIsCutToSizeMinusTwo) {
    PromptScript script{.steps = {{QString(300, 'x'), true}}};
    script.install();
    std::string text = "old name";
    // With a size of 250, at most 248 bytes are kept, so 300 typed "x" become 248. The prompt
    // opens showing the caller's current text.
    EXPECT_TRUE(PromptForText("Rename", "New name:", 0, text, 250));
    EXPECT_EQ(text, std::string(248, 'x'));
    ASSERT_EQ(script.shownTexts.size(), 1u);
    EXPECT_EQ(script.shownTexts[0], "old name");
}

TEST_F(PromptFixture, CutNeverSplitsACharacter) {
    // "é" is two bytes: five of them are ten bytes, size 8 keeps six.
    PromptScript script{.steps = {{QString::fromUtf8("ééééé"), true}}};
    script.install();
    std::string text;
    // A size of 9 leaves seven bytes. A fourth "é" would need bytes seven and eight, so three
    // remain.
    EXPECT_TRUE(PromptForText("c", "p", 0, text, 9));
    EXPECT_EQ(text, "ééé");
}

TEST_F(PromptFixture, CancelLeavesTheTextAlone) {
    PromptScript script{.steps = {{"typed", false}}};
    script.install();
    std::string text = "keep";
    EXPECT_FALSE(PromptForText("c", "p", 0, text, 100));
    EXPECT_EQ(text, "keep");
}

TEST_F(PromptFixture, NonEmptyAsksAgainWithAnEmptyField) {
    PromptScript script{.steps = {{"", true}, {"", true}, {"final", true}}};
    script.install();
    std::string text = "job";
    EXPECT_TRUE(PromptForNonEmptyText("c", "p", 0, text, 100));
    EXPECT_EQ(text, "final");
    // The first prompt showed the caller's "job"; the two repeats opened empty.
    EXPECT_EQ(script.shownTexts, (std::vector<QString>{"job", "", ""}));
}

TEST_F(PromptFixture, NonEmptyCancelledAfterAnEmptyConfirmation) {
    PromptScript script{.steps = {{"", true}, {"ignored", false}}};
    script.install();
    std::string text = "job";
    EXPECT_FALSE(PromptForNonEmptyText("c", "p", 0, text, 100));
    // The first confirmation already emptied the text; Cancel keeps that.
    EXPECT_EQ(text, "");
    EXPECT_EQ(script.shownTexts.size(), 2u);
    // No third step is scripted, so steps.at would throw if this call opened a prompt. With size 2
    // no text fits, and the call is expected to return false without asking.
    EXPECT_FALSE(PromptForNonEmptyText("c", "p", 0, text, 2));
}

// The real modal dialog: Enter confirms through the default button, Escape cancels.
TEST_F(PromptFixture, EnterConfirmsAndEscapeCancels) {
    for (const bool enter : {true, false}) {
        // The timer fires once PromptForText's modal loop is running. Return goes through the
        // default button and accepts; Escape rejects and leaves the text as it was.
        QTimer::singleShot(0, [enter] {
            auto* d = qobject_cast<TFEdit*>(QApplication::activeModalWidget());
            ASSERT_NE(d, nullptr);
            d->EdString->setText("typed");
            QTest::keyClick(d->EdString, enter ? Qt::Key_Return : Qt::Key_Escape);
        });
        std::string text = "before";
        EXPECT_EQ(PromptForText("c", "p", 0, text, 100), enter);
        EXPECT_EQ(text, enter ? "typed" : "before");
    }
}

// F1 in the rename prompt opens the help at its table of contents, and the
// help takes input although the prompt is modal.
TEST_F(PromptFixture, F1OpensTheHelpAtItsTableOfContents) {
    bool helpShown = false;
    // While the prompt is modal, the help must itself become the active modal widget to take keys.
    // Closing it and then pressing Escape ends the prompt with a cancel.
    QTimer::singleShot(0, [&helpShown] {
        auto* d = qobject_cast<TFEdit*>(QApplication::activeModalWidget());
        ASSERT_NE(d, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowActive(d));
        QTest::keyClick(d->EdString, Qt::Key_F1);
        TFHelp* help = HelpWindow();
        ASSERT_NE(help, nullptr);
        helpShown = help->isVisible();
        EXPECT_EQ(help->CurrentPage(), "index.html");
        EXPECT_EQ(QApplication::activeModalWidget(), help);
        help->close();
        QTest::keyClick(d->EdString, Qt::Key_Escape);
    });
    std::string text = "name";
    EXPECT_FALSE(PromptForNonEmptyText("Rename", "New name:", kHelpContextMain, text, 250));
    EXPECT_TRUE(helpShown);
    HelpUninitialize();
}

TEST(WaitMessage, ShowsReplacesAndCloses) {
    // FBR2Disp points at the open wait message and is null when none is open. Closing or setting
    // text with none open must do nothing.
    EXPECT_EQ(FBR2Disp, nullptr);
    ShowWaitMessage("Movenna", "Checking for updates...");
    ASSERT_NE(FBR2Disp, nullptr);
    EXPECT_TRUE(FBR2Disp->isVisible());
    EXPECT_FALSE(FBR2Disp->isModal());
    EXPECT_EQ(FBR2Disp->windowTitle(), "Movenna");
    EXPECT_EQ(FBR2Disp->LBText->text(), "Checking for updates...");
    // The message stays above other windows and has no close button.
    EXPECT_TRUE(FBR2Disp->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_FALSE(FBR2Disp->windowFlags() & Qt::WindowCloseButtonHint);
    SetWaitText("Almost done");
    EXPECT_EQ(FBR2Disp->LBText->text(), "Almost done");
    CloseWaitMessage();
    EXPECT_EQ(FBR2Disp, nullptr);
    CloseWaitMessage(); // nothing to close: harmless
    SetWaitText("nobody listens");
}

TEST_F(ShellFixture, MessageBoxAnswersComeFromTheQueueAndTextsAreRecorded) {
    // Only one answer is queued, so the first box returns 2 and the second, finding the queue
    // empty, returns 1.
    ShellTest::QueueMessageAnswer(2);
    EXPECT_EQ(AppMessageBox(nullptr, kMbOkCancelQuestion, "Movenna", "Stop 3 conversions?"), 2);
    EXPECT_EQ(AppMessageBox(nullptr, kMbOkInformation, "Movenna", "Done."), 1);
    const auto& shown = ShellTest::MessageBoxesShown();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].flags, kMbOkCancelQuestion);
    EXPECT_EQ(shown[0].title, "Movenna");
    EXPECT_EQ(shown[0].text, "Stop 3 conversions?");
    EXPECT_EQ(shown[1].text, "Done.");
    // A 5000-character text is recorded cut to 3999 characters.
    EXPECT_EQ(AppMessageBox(nullptr, kMbOk, "t", QString(5000, 'm')), 1);
    EXPECT_EQ(shown[2].text.size(), 3999);
}

// The real boxes: buttons and icons by flags, results 1 and 2.
TEST(AppMessageBoxReal, FlagsChooseButtonsAndIcon) {
    struct Case {
        int flags;
        QMessageBox::Icon icon;
        bool cancel;
        bool pressCancel;
        int result;
    } cases[] = {
        {kMbOk, QMessageBox::NoIcon, false, false, 1},
        {kMbOkInformation, QMessageBox::Information, false, false, 1},
        {kMbOkCancelQuestion, QMessageBox::Question, true, false, 1},
        {kMbOkCancelQuestion, QMessageBox::Question, true, true, 2},
    };
    for (const Case& c : cases) {
        // c is captured by value because the lambda runs later, inside AppMessageBox's modal loop.
        // Return picks the default button (result 1); Escape cancels (result 2).
        QTimer::singleShot(0, [c] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            EXPECT_EQ(box->icon(), c.icon);
            EXPECT_EQ(box->button(QMessageBox::Cancel) != nullptr, c.cancel);
            EXPECT_EQ(box->text(), "Message");
            QTest::keyClick(box, c.pressCancel ? Qt::Key_Escape : Qt::Key_Return);
        });
        EXPECT_EQ(AppMessageBox(nullptr, c.flags, "Movenna", "Message"), c.result) << c.flags;
    }
}

TEST_F(ShellFixture, OpenFilesDialogKeepsOrderAndMaximum) {
    // Each call takes one queued answer. Three files with a maximum of two keep the first two, in
    // order. nullopt acts as a cancelled dialog: 0 and an empty list. The 5000-character path is
    // dropped while "/v/ok" is kept.
    ShellTest::QueueOpenFiles(QStringList{"/v/a", "/v/b", "/v/c"});
    ShellTest::QueueOpenFiles(QStringList{"/v/one"});
    ShellTest::QueueOpenFiles(std::nullopt);
    ShellTest::QueueOpenFiles(QStringList{"/v/" + QString(5000, 'n'), "/v/ok"});
    std::vector<std::string> files;
    const std::vector<std::string> filters = {"Videos (*.avi *.AVI)", "All Files (*)"};
    EXPECT_EQ(OpenFilesDialog(nullptr, "Add", "/v", filters, 0, files, 2), 1);
    EXPECT_EQ(files, (std::vector<std::string>{"/v/a", "/v/b"}));
    EXPECT_EQ(OpenFilesDialog(nullptr, "Add", "/v", filters, 0, files, 1000), 1);
    EXPECT_EQ(files, std::vector<std::string>{"/v/one"});
    EXPECT_EQ(OpenFilesDialog(nullptr, "Add", "/v", filters, 0, files, 1000), 0);
    EXPECT_TRUE(files.empty());
    // A path the platform cannot use is left out, never cut.
    EXPECT_EQ(OpenFilesDialog(nullptr, "Add", "/v", filters, 0, files, 1000), 1);
    EXPECT_EQ(files, std::vector<std::string>{"/v/ok"});
    const auto& shown = ShellTest::FileDialogsShown();
    ASSERT_EQ(shown.size(), 4u);
    EXPECT_EQ(shown[0].title, "Add");
    // text records the folder the dialog starts in, and the filters arrive as separate name
    // filters.
    EXPECT_EQ(shown[0].text, "/v");
    EXPECT_EQ(shown[0].filters, (QStringList{"Videos (*.avi *.AVI)", "All Files (*)"}));
}

TEST_F(ShellFixture, BrowseForFolderChangesThePathOnlyWhenConfirmed) {
    ShellTest::QueueFolder(std::nullopt);
    ShellTest::QueueFolder(QString("/chosen"));
    std::string path = "/start";
    EXPECT_EQ(BrowseForFolder(nullptr, "Destination", 0, path), 0);
    EXPECT_EQ(path, "/start");
    EXPECT_EQ(BrowseForFolder(nullptr, "Destination", 0, path), 1);
    EXPECT_EQ(path, "/chosen");
    // The cancelled first browse left path alone, so the second dialog still opened at "/start".
    EXPECT_EQ(ShellTest::FileDialogsShown().at(1).text, "/start");
}

TEST_F(ShellFixture, ShellOpenWatchesTheDesktopsOpener) {
    // This folder becomes the whole of PATH, so the opener script written there is the only one
    // found. The spaces in the names check that paths reach it whole.
    const std::string bin = MakeTempFolder("movenna-opener-");
    ASSERT_FALSE(bin.empty());
    const std::string folder = bin + "/a folder";
    const std::string file = folder + "/clip 1.avi";
    ASSERT_EQ(CreateFolderTree(folder), 1);
    std::ofstream(file) << "x";
    ScopedEnv path("PATH", bin);
    const std::string url = "https://example.org/download?x=1";
    struct Case {
        const char* opener; // nullptr: none installed
        DesktopOpen result;
    } cases[] = {
        {"exit 0", DesktopOpen::Opened},  {"exit 3", DesktopOpen::NoHandler},
        {"exit 4", DesktopOpen::Failed},  {"kill -9 $$", DesktopOpen::Failed},
        {nullptr, DesktopOpen::NoOpener},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.opener != nullptr ? c.opener : "no opener");
        // The opener and its record of calls are removed each round, so a case sees only what it
        // installs.
        std::remove((bin + "/xdg-open").c_str());
        std::remove((bin + "/opened").c_str());
        if (c.opener != nullptr) WriteFakeOpener(bin, c.opener);
        const bool opens = c.result == DesktopOpen::Opened;
        // ShellOpen reports success as any result above 32.
        EXPECT_EQ(ShellOpen(nullptr, file) > 32, opens);
        EXPECT_EQ(ShellOpenVerb(nullptr, url), opens ? 1 : 0);
        EXPECT_EQ(ShellOpenVerb(nullptr, folder), opens ? 1 : 0);
        EXPECT_EQ(ShellOpenFolder(folder), c.result);
        // What is not there, or no folder, never reaches the opener.
        EXPECT_EQ(ShellOpen(nullptr, "/no/such/file.avi"), 2);
        EXPECT_EQ(ShellOpen(nullptr, ""), 2);
        EXPECT_EQ(ShellOpenVerb(nullptr, "/no/such/file"), 0);
        // A URL that contains a space is turned down before any opener runs.
        EXPECT_EQ(ShellOpenVerb(nullptr, "https://exa mple.org/"), 0);
        EXPECT_EQ(ShellOpenFolder(file), DesktopOpen::Missing);
        EXPECT_EQ(ShellOpenFolder(""), DesktopOpen::Missing);
        if (c.opener != nullptr) {
            // The opener must have seen exactly the four openable targets, one per line, in call
            // order. The folder comes twice: once from ShellOpenVerb and once from
            // ShellOpenFolder.
            EXPECT_EQ(FakeOpenerCalls(bin),
                      file + "\n" + url + "\n" + folder + "\n" + folder + "\n");
        }
    }
    EXPECT_TRUE(RemoveTempFolder(bin));
}
