/*
 * These are checks for the tip-of-the-day text and dialog. TipDisplayText joins wrapped lines of a
 * stored tip into flowing paragraphs, and MovennaTipTexts gives the program's tips, caption and
 * title. Dialog tests either set TFTip::answerForTests, a hook that ShowTipOfTheDay calls with the
 * dialog so a test can inspect and drive it, or build a TFTip themselves. The fixture clears the
 * hook after each test because the hook's lambdas capture that test's locals by reference.
 */
#include <string>
#include <vector>

#include <QApplication>
#include <QCheckBox>
#include <QColor>
#include <QImage>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>
#include <gtest/gtest.h>

#include "tests/gui/gui_support.h"
#include "ui/Help.h"
#include "ui/Tip.h"

namespace {

class TipFixture : public ::testing::Test {
protected:
    void TearDown() override { TFTip::answerForTests = nullptr; }
};

struct DisplayCase {
    const char* stored;
    const char* shown;
};

TEST(TipText, WrappedLinesBecomeParagraphs) {
    // A single line break becomes a space and trailing spaces are dropped. An empty line stays as
    // a paragraph break, and so do breaks at either end. For example, "a\nb\n\nc\nd" becomes "a
    // b\n\nc d".
    const DisplayCase cases[] = {
        {"one line", "one line"},
        {"wrapped\nline", "wrapped line"},
        // Spaces at the end of a stored line give no double space.
        {"trailing   \nspaces", "trailing spaces"},
        {"first\n\nsecond", "first\n\nsecond"},
        {"a\nb\n\nc\nd", "a b\n\nc d"},
        {"ends with space   ", "ends with space"},
        {"\nleading break", "\nleading break"},
        {"ends with break\n", "ends with break\n"},
    };
    for (const DisplayCase& c : cases) EXPECT_EQ(TipDisplayText(c.stored), c.shown) << c.stored;
}

TEST(TipText, ProgramTipsShowAsFlowingParagraphs) {
    const TipTexts texts = MovennaTipTexts(true);
    // The program has five tips, and its caption and title are not empty.
    ASSERT_EQ(texts.tips.size(), 5u);
    EXPECT_FALSE(texts.caption.empty());
    EXPECT_FALSE(texts.title.empty());
    for (const std::string& tip : texts.tips) {
        const std::string shown = TipDisplayText(tip);
        EXPECT_EQ(shown.find("  "), std::string::npos) << shown;
        EXPECT_EQ(shown.find(" \n"), std::string::npos) << shown;
        // A single line break would be a wrap left in the text.
        for (size_t i = 0; i < shown.size(); ++i)
            if (shown[i] == '\n') {
                // Each line break must have a line break next to it, so only paragraph breaks are
                // left.
                const bool paired = (i + 1 < shown.size() && shown[i + 1] == '\n') ||
                                    (i > 0 && shown[i - 1] == '\n');
                EXPECT_TRUE(paired) << shown;
            }
    }
}

// Opens the program's tips and records what the dialog showed at each step.
TEST_F(TipFixture, PagesThroughFiveTipsWithoutWrapping) {
    TipTexts texts = MovennaTipTexts(true);
    // The hook receives the dialog; every check of the paging runs inside it.
    TFTip::answerForTests = [&](TFTip& d) {
        EXPECT_EQ(d.TipCount(), 5);
        EXPECT_EQ(d.TipIndex(), 0);
        EXPECT_EQ(d.windowTitle().toStdString(), texts.caption);
        EXPECT_EQ(d.REText->toPlainText().toStdString(), TipDisplayText(texts.tips[0]));
        // On the first tip only Next is enabled.
        EXPECT_FALSE(d.BitBtnPrevious->isEnabled());
        EXPECT_TRUE(d.BitBtnNext->isEnabled());
        for (int i = 1; i < 5; ++i) {
            QTest::mouseClick(d.BitBtnNext, Qt::LeftButton);
            EXPECT_EQ(d.TipIndex(), i);
            EXPECT_EQ(d.REText->toPlainText().toStdString(), TipDisplayText(texts.tips[i]));
        }
        EXPECT_FALSE(d.BitBtnNext->isEnabled());
        EXPECT_TRUE(d.BitBtnPrevious->isEnabled());
        // Next on the last tip stays there.
        d.BitBtnNextClick();
        EXPECT_EQ(d.TipIndex(), 4);
        for (int i = 3; i >= 0; --i) {
            QTest::mouseClick(d.BitBtnPrevious, Qt::LeftButton);
            EXPECT_EQ(d.TipIndex(), i);
        }
        // Previous on the first tip stays on index 0.
        d.BitBtnPreviousClick();
        EXPECT_EQ(d.TipIndex(), 0);
        EXPECT_FALSE(d.BitBtnPrevious->isEnabled());
    };
    ShowTipOfTheDay(texts, kHelpContextMain);
}

TEST_F(TipFixture, CountStopsAtFirstEmptyTipAfterTheFirst) {
    struct CountCase {
        std::vector<std::string> tips;
        int count;
        bool previous, next;
    };
    // The count ends before the first empty tip, but never at entry 0. So {"", "b"} counts 2 and
    // {"a", ""} counts 1, which disables both buttons.
    const CountCase cases[] = {
        {{"only"}, 1, false, false},
        {{"a", "b", "", "c"}, 2, false, true},
        {{"", "b"}, 2, false, true}, // the first entry always counts
        {{"a", ""}, 1, false, false},
    };
    for (const CountCase& c : cases) {
        // Designated initialisers fill the whole TipTexts for each case.
        TipTexts texts{.caption = "c", .title = "t", .tips = c.tips, .showAtStart = true};
        TFTip::answerForTests = [&](TFTip& d) {
            EXPECT_EQ(d.TipCount(), c.count);
            EXPECT_EQ(d.BitBtnPrevious->isEnabled(), c.previous);
            EXPECT_EQ(d.BitBtnNext->isEnabled(), c.next);
        };
        ShowTipOfTheDay(texts, kHelpContextMain);
    }
}

TEST_F(TipFixture, CheckBoxStateComesBack) {
    struct BoxCase {
        bool before;
        bool click;
        bool after;
    };
    const BoxCase cases[] = {
        {true, true, false}, {false, true, true}, {true, false, true}, {false, false, false}};
    for (const BoxCase& c : cases) {
        // show gives the box's state when the dialog opens, and after the dialog closes it must
        // hold the box's state again.
        bool show = c.before;
        TFTip::answerForTests = [&](TFTip& d) {
            EXPECT_EQ(d.CBStartup->isChecked(), c.before);
            if (c.click)
                QTest::mouseClick(d.CBStartup, Qt::LeftButton, {},
                                  QPoint(4, d.CBStartup->height() / 2));
            // Escape closes the dialog like Close.
            QTest::keyClick(d.REText, Qt::Key_Escape);
        };
        ShowTipOfTheDay("Tips", "Did you know...", {"x", "y"}, show, kHelpContextMain);
        EXPECT_EQ(show, c.after);
    }
}

TEST_F(TipFixture, EscapeAndCloseEndTheDialog) {
    // This dialog is built directly, without the hook or ShowTipOfTheDay.
    TFTip dialog;
    dialog.SetTips({"a", "b"});
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    QTest::keyClick(dialog.REText, Qt::Key_Escape);
    EXPECT_FALSE(dialog.isVisible());
    // Escape ends the dialog as rejected.
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    dialog.show();
    QTest::mouseClick(dialog.BitBtnClose, Qt::LeftButton);
    EXPECT_FALSE(dialog.isVisible());
}

// A dark theme: the tip's page, title and rules take the palette's colours,
// not a fixed white page with black text.
TEST_F(TipFixture, ColoursComeFromThePalette) {
    // dark.colours holds the palette whose Base and Text colours the dialog must use.
    const DarkPalette dark;
    TFTip dialog;
    dialog.SetTips({"A tip to read in a dark theme."});
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    const QColor base = dark.colours.color(QPalette::Base);
    const QColor text = dark.colours.color(QPalette::Text);
    // As the user sees it: the whole dialog, each part cut out of it.
    const QImage shown = dialog.grab().toImage();
    const auto partOf = [&](QWidget* w) {
        return shown.copy(QRect(w->mapTo(&dialog, QPoint(0, 0)), w->size()));
    };
    const auto holds = [](const QImage& image, const QColor& c) {
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixelColor(x, y) == c) return true;
        return false;
    };
    struct Part {
        const char* name;
        QWidget* widget;
        bool inText; // letters or a line in the text colour
    };
    const Part parts[] = {{"page", dialog.picContainer, false},
                          {"title", dialog.LBTitle, true},
                          {"text", dialog.REText, true},
                          {"rule", dialog.Shape2, true}};
    for (const Part& p : parts) {
        const QImage image = partOf(p.widget);
        // The rule is a line rather than a page, so only it skips the check for the page colour.
        if (p.widget != dialog.Shape2) {
            // The pixel 4 in from the part's bottom-right corner must be the palette's Base
            // colour.
            EXPECT_EQ(image.pixelColor(image.width() - 4, image.height() - 4), base) << p.name;
        }
        if (p.inText) {
            // Somewhere in the part, a pixel must have the Text colour.
            EXPECT_TRUE(holds(image, text)) << p.name;
        }
    }
}

TEST_F(TipFixture, F1OpensTheHelpAtItsTableOfContents) {
    TipTexts texts = MovennaTipTexts(true);
    TFTip::answerForTests = [](TFTip& d) {
        // The dialog is shown and made active before F1 is sent to its text.
        d.show();
        d.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&d));
        QTest::keyClick(d.REText, Qt::Key_F1);
    };
    ShowTipOfTheDay(texts, kHelpContextMain);
    ASSERT_NE(HelpWindow(), nullptr);
    // F1 opens the help at index.html. HelpUninitialize then closes the help again for the tests
    // that follow.
    EXPECT_EQ(HelpWindow()->CurrentPage(), "index.html");
    HelpUninitialize();
}

} // namespace
