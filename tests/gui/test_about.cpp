/*
 * Tests for the About text, the ffmpeg version line in it and the About box. They run against real
 * shell scripts in temporary folders, and against the box through TFBAbout::answerForTests. A
 * version request answers through a callback, so each wait uses WaitUntil to keep handling Qt's
 * events until the callback has filled an optional. The remembered version line is forgotten
 * before the tests that need the "looking" text. AboutFixture clears the box hook after each test.
 */
#include <optional>
#include <string>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include "tests/gui/gui_support.h"
#include "ui/About.h"
#include "ui/Help.h"
#include "util/process.h"

namespace {

// The answer AskFfmpegVersion gives for path, waited for.
QString AnswerFor(const std::string& path, int timeoutMs = kFfmpegAnswerMs) {
    // The optional separates "no answer yet" from an empty answer. If the wait runs out, value_or
    // gives an empty string, so a timeout fails both here and in the caller's comparison.
    std::optional<QString> answer;
    AskFfmpegVersion(
        path, nullptr, [&answer](const QString& line) { answer = line; }, timeoutMs);
    EXPECT_TRUE(WaitUntil([&answer] { return answer.has_value(); })) << path;
    return answer.value_or(QString());
}

// The shebang is put in front, so body holds only shell lines. Owner read, write and execute is
// enough for this process to run the file. A failed open ends this helper through ASSERT_TRUE, but
// the calling test goes on.
void MakeScript(const QString& path, const QByteArray& body) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("#!/bin/sh\n" + body);
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

class AboutFixture : public ::testing::Test {
protected:
    // Each box test sets a hook that captures that test's locals. Clearing it keeps a later
    // ShowAbout from calling a lambda whose captures are gone.
    void TearDown() override { TFBAbout::answerForTests = nullptr; }
};

TEST(AboutText, HoldsVersionLicenceAndFfmpegLine) {
    // Without this, a line remembered from an earlier test would make the first AboutText already
    // hold the answer instead of the looking text.
    ForgetFfmpegVersionLine();
    // Asked for the first time, the text does not wait for ffmpeg.
    const QString first = AboutText();
    EXPECT_TRUE(first.contains(QStringLiteral("Movenna " MOVENNA_VERSION))) << first.toStdString();
    EXPECT_TRUE(first.contains(QStringLiteral("GPL-3.0-or-later")));
    EXPECT_TRUE(first.contains(FfmpegLookingText())) << first.toStdString();

    std::optional<QString> answer;
    // The first request cannot answer before returning, so the wait handles events until the
    // callback has run.
    RequestFfmpegVersionLine(nullptr, [&answer](const QString& line) { answer = line; });
    ASSERT_TRUE(WaitUntil([&answer] { return answer.has_value(); }));
    const QString ffmpeg = FfmpegVersionLine();
    EXPECT_EQ(*answer, ffmpeg);
    // The machine that builds Movenna has ffmpeg on PATH.
    EXPECT_TRUE(ffmpeg.startsWith(QStringLiteral("ffmpeg version "))) << ffmpeg.toStdString();
    EXPECT_FALSE(ffmpeg.contains('\n'));

    const QString text = AboutText();
    EXPECT_TRUE(text.contains(ffmpeg));
    EXPECT_FALSE(text.contains(FfmpegLookingText()));
    EXPECT_LE(text.size(), 4000);
    // Known now: a second request is answered at once.
    bool again = false;
    RequestFfmpegVersionLine(nullptr, [&again](const QString&) { again = true; });
    EXPECT_TRUE(again);
}

TEST(AboutText, FfmpegLookupBesideTheProgramFirstThenPath) {
    QTemporaryDir beside, onPath, empty;
    ASSERT_TRUE(beside.isValid() && onPath.isValid() && empty.isValid());
    MakeScript(
        beside.path() + "/ffmpeg",
        "echo 'ffmpeg version beside Copyright (c) 2000 the developers'\necho 'built with test'\n");
    MakeScript(onPath.path() + "/ffmpeg", "echo 'ffmpeg version onpath'\necho 'built with test'\n");
    const std::string b = beside.path().toStdString(), p = onPath.path().toStdString(),
                      e = empty.path().toStdString();

    struct LookupCase {
        std::string folder, path;
        QString line;
    };
    // Each case gives the folder beside the program, then the PATH value. The beside folder wins
    // over PATH. In {e, e + ":" + p}, e has no ffmpeg yet, so the search goes on to onPath's
    // script. With no usable entry anywhere, the answer is "ffmpeg not found".
    const LookupCase cases[] = {
        {b, p, "ffmpeg version beside"},  {e, e + ":" + p, "ffmpeg version onpath"},
        {"", p, "ffmpeg version onpath"}, {e, e, "ffmpeg not found"},
        {e, "", "ffmpeg not found"},
    };
    for (const LookupCase& c : cases)
        EXPECT_EQ(AnswerFor(FindFfmpeg(c.folder, c.path)), c.line) << c.folder << " | " << c.path;

    // A file named ffmpeg that cannot run, or says something else, is no ffmpeg.
    QFile plain(empty.path() + "/ffmpeg");
    // The empty file is only created after the table, so the cases above saw an empty folder. This
    // file cannot run, so FindFfmpeg does not return it.
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    EXPECT_EQ(FindFfmpeg(e, ""), "");
    EXPECT_EQ(AnswerFor(e + "/ffmpeg"), "ffmpeg not found");
    // This script runs, but its output does not look like ffmpeg's version line, so it counts as
    // not found as well.
    MakeScript(onPath.path() + "/other", "echo 'something else'\n");
    EXPECT_EQ(AnswerFor(p + "/other"), "ffmpeg not found");
}

// An ffmpeg that never answers: the caller goes on at once, and after the
// time given the answer is "not found", the program killed.
TEST(AboutText, AnFfmpegThatHangsDoesNotHoldTheWindow) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString script = dir.path() + "/ffmpeg";
    // exec replaces the shell with sleep, so killing the process at the 300 ms limit ends the
    // sleep itself.
    MakeScript(script, "exec sleep 600\n");
    std::optional<QString> answer;
    AskFfmpegVersion(
        script.toStdString(), nullptr, [&answer](const QString& line) { answer = line; }, 300);
    // This is checked right after the call, to show that the caller was not held for the 300 ms.
    EXPECT_FALSE(answer.has_value());
    ASSERT_TRUE(WaitUntil([&answer] { return answer.has_value(); }));
    EXPECT_EQ(*answer, "ffmpeg not found");
}

// A box closed before the answer comes is not touched by it.
TEST(AboutText, AnswerForAnObjectThatIsGoneIsDropped) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The 0.2 s sleep makes the answer come after context has been destroyed at the end of the
    // inner block.
    MakeScript(dir.path() + "/ffmpeg", "sleep 0.2\necho 'ffmpeg version late'\n");
    bool called = false;
    {
        QObject context;
        AskFfmpegVersion((dir.path() + "/ffmpeg").toStdString(), &context,
                         [&called](const QString&) { called = true; });
    }
    // The second request runs the same script with no context. Once it has answered, the first
    // answer has had as long to arrive, so called still being false shows that answer was dropped,
    // not just late.
    std::optional<QString> control;
    AskFfmpegVersion((dir.path() + "/ffmpeg").toStdString(), nullptr,
                     [&control](const QString& line) { control = line; });
    ASSERT_TRUE(WaitUntil([&control] { return control.has_value(); }));
    EXPECT_EQ(*control, "ffmpeg version late");
    EXPECT_FALSE(called);
}

// The first About opens before ffmpeg has answered and fills the line in.
TEST_F(AboutFixture, BoxFillsInTheFfmpegLineWhenItArrives) {
    ForgetFfmpegVersionLine();
    const QString text = AboutText();
    ASSERT_TRUE(text.contains(FfmpegLookingText()));
    QString shown;
    // The hook gets the open box. It handles events until the label no longer holds the looking
    // text, then keeps what the label shows.
    TFBAbout::answerForTests = [&shown](TFBAbout& box) {
        EXPECT_TRUE(WaitUntil([&box] { return !box.Id1->text().contains(FfmpegLookingText()); }));
        shown = box.Id1->text();
    };
    ShowAbout(AboutCaption(), text, kHelpContextAbout);
    EXPECT_TRUE(shown.contains(QStringLiteral("Media engine: ffmpeg version ")))
        << shown.toStdString();
}

TEST_F(AboutFixture, F1OpensTheHelpAtItsTableOfContents) {
    bool helpShown = false;
    TFBAbout::answerForTests = [&helpShown](TFBAbout& box) {
        // The window is shown and made active here so that the F1 key click sent to BitBtn1 is
        // delivered.
        box.show();
        box.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&box));
        QTest::keyClick(box.BitBtn1, Qt::Key_F1);
        ASSERT_NE(HelpWindow(), nullptr);
        helpShown = HelpWindow()->isVisible();
        EXPECT_EQ(HelpWindow()->CurrentPage(), "index.html");
    };
    ShowAbout(AboutCaption(), QStringLiteral("Movenna\ntext"), kHelpContextAbout);
    EXPECT_TRUE(helpShown);
    HelpUninitialize();
}

TEST_F(AboutFixture, BoxShowsCaptionAndTextAndGrowsWithLongLines) {
    int shortWidth = 0;
    // The first box records its width for a short text. The second box, with a 300-character line,
    // must be wider by more than 300 pixels, which needs the label not to wrap.
    TFBAbout::answerForTests = [&](TFBAbout& box) {
        EXPECT_EQ(box.windowTitle(), "About Movenna");
        EXPECT_EQ(box.Id1->text(), "Movenna\nshort");
        EXPECT_EQ(box.helpContext, kHelpContextAbout);
        EXPECT_FALSE(box.Id1->wordWrap());
        shortWidth = box.sizeHint().width();
    };
    ShowAbout("About Movenna", "Movenna\nshort", kHelpContextAbout);
    const QString longLine(300, QChar('x'));
    TFBAbout::answerForTests = [&](TFBAbout& box) {
        EXPECT_GT(box.sizeHint().width(), shortWidth + 300);
        EXPECT_EQ(box.Id1->text(), longLine);
    };
    ShowAbout("About Movenna", longLine, kHelpContextAbout);
}

} // namespace
