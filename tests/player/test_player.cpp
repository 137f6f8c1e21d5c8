/*
 * Tests the video player tool end to end. Pure helpers that turn stream facts (size, pixel aspect,
 * rotation) into a display shape, a quarter turn and a letterboxed rectangle are checked against
 * tables of worked values. PlayerWindow is then driven as a user would drive it, with clips that
 * ffmpeg writes into a temporary folder. The fixture's clip makers run ffmpeg to completion, so
 * each clip exists before a window opens it. Window tests open a clip, use WaitUntil until a
 * length or an error text appears, and skip rather than fail when the media back-end cannot play
 * or gives no frames.
 */
#include <cmath>

#include <QFile>
#include <QLabel>
#include <QMediaPlayer>
#include <QProcess>
#include <QSignalSpy>
#include <QSlider>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QVideoFrame>
#include <QVideoSink>
#include <gtest/gtest.h>

#include "tests/gui/gui_support.h"
#include "tools/player/PlayerWindow.h"
#include "tools/player/VideoView.h"
#include "tools/player/picture_shape.h"
#include "ui/Placement.h"

namespace {

// Each test gets a fresh temporary folder, and the clips written there go away with the fixture.
class PlayerFixture : public ::testing::Test {
protected:
    // Without a valid folder every clip path would be unusable, so the test stops here.
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    // A clip of the given seconds from ffmpeg's synthetic sources.
    QString MakeClip(const QString& name, const QStringList& sources, int seconds = 1) {
        const QString path = dir.filePath(name);
        // -y overwrites any clip of the same name, and -v error limits ffmpeg's output to errors,
        // which the failure message below prints.
        QStringList args{"-v", "error", "-y"};
        // Each source becomes its own lavfi input, so a picture source plus a sine source gives a
        // clip with one video stream and one audio stream.
        for (const QString& s : sources)
            args << "-f"
                 << "lavfi"
                 << "-i" << s;
        // -t bounds the output, because lavfi sources such as testsrc and sine run on without end.
        args << "-t" << QString::number(seconds) << path;
        QProcess ffmpeg;
        ffmpeg.start("ffmpeg", args);
        // EXPECT, not ASSERT: a failed or hung run is recorded but the path is still returned.
        // Sixty seconds is the most a run may take.
        EXPECT_TRUE(ffmpeg.waitForFinished(60000));
        EXPECT_EQ(ffmpeg.exitCode(), 0) << ffmpeg.readAllStandardError().toStdString();
        return path;
    }

    // ffmpeg run with these arguments, to make a clip of a particular kind.
    QString Ffmpeg(const QString& name, QStringList args) {
        const QString path = dir.filePath(name);
        // Prepended in reverse order, so the arguments begin "-v error -y" ahead of the caller's
        // inputs, and the output path goes last.
        args.prepend("-y");
        args.prepend("error");
        args.prepend("-v");
        args << path;
        QProcess ffmpeg;
        ffmpeg.start("ffmpeg", args);
        EXPECT_TRUE(ffmpeg.waitForFinished(60000));
        EXPECT_EQ(ffmpeg.exitCode(), 0) << ffmpeg.readAllStandardError().toStdString();
        return path;
    }

    // 320x240 with 4:3 pixels: a 16:9 picture as the Zune and AVI profiles
    // store it.
    QString WidePixelClip(int seconds = 1) {
        // setsar=4/3 marks each stored pixel as 4:3, so the display shape is 320*4/3 ≈ 427 by 240,
        // which is about 16:9.
        return Ffmpeg("wide pixels.mp4",
                      {"-f", "lavfi", "-i",
                       QString("testsrc=size=320x240:rate=25:duration=%1").arg(seconds), "-vf",
                       "setsar=4/3", "-c:v", "mpeg4"});
    }

    // A phone's portrait clip: stored on its side, 320x180, with the
    // rotation that stands it up.
    QString PortraitClip(int seconds = 1) {
        // Made in two steps: first encode a 320x180 picture, then stream-copy it into a second
        // file that only adds rotation metadata.
        const QString stored =
            Ffmpeg("stored.mp4", {"-f", "lavfi", "-i",
                                  QString("testsrc=size=320x180:rate=25:duration=%1").arg(seconds),
                                  "-c:v", "libx264", "-pix_fmt", "yuv420p"});
        // The name contains a colon and a space, so the window and ReadPictureFacts are handed a
        // path with both. PictureFactsOfRealFiles reads this file back as rotation 270.
        return Ffmpeg("portrait: phone.mp4",
                      {"-i", stored, "-c", "copy", "-metadata:s:v:0", "rotate=90"});
    }

    // Waits until the window knows the length or says why it cannot play.
    static void WaitForLoad(PlayerWindow& w) {
        // Either condition ends the wait, and callers then check ErrorText to tell which one came.
        // An ASSERT inside a helper only returns from the helper, hence ASSERT_NO_FATAL_FAILURE at
        // each call.
        ASSERT_TRUE(WaitUntil([&] { return w.Duration() > 0 || !w.ErrorText().isEmpty(); }));
    }

    QTemporaryDir dir;
};

TEST(PlayerTime, Texts) {
    struct TimeCase {
        qint64 ms;
        const char* text;
    };
    // Seconds are truncated, not rounded, so 999 ms is 0:00. Minutes carry no leading zero until
    // an hour is reached, and then the form becomes h:mm:ss (3723000 ms is 1:02:03). A negative
    // time shows as 0:00.
    const TimeCase cases[] = {{0, "0:00"},        {999, "0:00"},        {61000, "1:01"},
                              {3599000, "59:59"}, {3600000, "1:00:00"}, {3723000, "1:02:03"},
                              {-5, "0:00"}};
    for (const TimeCase& c : cases) EXPECT_EQ(PlayerTimeText(c.ms), c.text) << c.ms;
}

double Shape(int width, int height) {
    // The cast comes first so that 16:9 gives 1.777…, not integer division's 1.
    return static_cast<double>(width) / height;
}

TEST(PictureShape, DisplayShapeFromTheStreamFacts) {
    // The width is scaled by sarNum/sarDen and rounded while the height is kept: 320*4/3 = 426.7 →
    // 427, 720*64/45 = 1024, 320*27/64 = 135. A 90 or 270 turn swaps the sides after scaling, so
    // 320x240 at 4:3 turned a quarter gives 240x427, while 180 keeps them. A 0:0 or absurd
    // 1000000:1 aspect counts as square. Empty facts give 0x0.
    const struct {
        const char* what;
        PictureFacts facts;
        PictureShape shape;
    } cases[] = {
        {"16:9 stored at 320x240", {320, 240, 4, 3, 0}, {427, 240, 0}},
        {"square pixels", {320, 240, 1, 1, 0}, {320, 240, 0}},
        {"no pixel aspect: square", {1280, 720, 0, 0, 0}, {1280, 720, 0}},
        {"PAL widescreen", {720, 576, 64, 45, 0}, {1024, 576, 0}},
        {"a portrait clip at 320x240", {320, 240, 27, 64, 0}, {135, 240, 0}},
        {"phone, turned a quarter back", {1280, 720, 1, 1, 270}, {720, 1280, 270}},
        {"phone, turned a quarter on", {1280, 720, 0, 0, 90}, {720, 1280, 90}},
        {"upside down", {640, 360, 1, 1, 180}, {640, 360, 180}},
        {"wide pixels on their side", {320, 240, 4, 3, 90}, {240, 427, 90}},
        {"a damaged pixel aspect is ignored", {320, 240, 1000000, 1, 0}, {320, 240, 0}},
        {"unknown", {}, {0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const PictureShape shape = DisplayShapeOf(c.facts);
        EXPECT_EQ(shape.width, c.shape.width);
        EXPECT_EQ(shape.height, c.shape.height);
        EXPECT_EQ(shape.rotation, c.shape.rotation);
    }
    // What the Zune and AVI profiles store shows at 16:9.
    const PictureShape zune = DisplayShapeOf({320, 240, 4, 3, 0});
    // 427/240 = 1.779 against 1.778, well inside the 1% allowed.
    EXPECT_NEAR(Shape(zune.width, zune.height), 16.0 / 9, 16.0 / 9 * 0.01);
}

// The back-end's frames: as stored, already turned, or with no facts known.
TEST(PictureShape, FramesFromTheBackEnd) {
    // Stored 640x360 with a 270 turn, so upright it is 360x640.
    const PictureFacts phone = {640, 360, 1, 1, 270};
    // A frame of the stored size is turned by the file's rotation even when the frame says 0. A
    // frame that is already 360x640 is taken as standing and gets no further turn. With no file
    // facts, the frame's own rotation is used, and a 0x0 frame gives an empty shape.
    const struct {
        const char* what;
        PictureFacts facts;
        int width, height, rotation; // the frame
        PictureShape shape;
    } cases[] = {
        {"as stored", phone, 640, 360, 270, {360, 640, 270}},
        {"the file's turn wins", phone, 640, 360, 0, {360, 640, 270}},
        {"already standing", phone, 360, 640, 0, {360, 640, 0}},
        {"wide pixels", {320, 240, 4, 3, 0}, 320, 240, 0, {427, 240, 0}},
        {"no facts: the frame's turn", {}, 640, 360, 270, {360, 640, 270}},
        {"no facts, no turn", {}, 640, 360, 0, {640, 360, 0}},
        {"no frame", phone, 0, 0, 0, {0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const PictureShape shape = ShapeOfFrame(c.facts, c.width, c.height, c.rotation);
        EXPECT_EQ(shape.width, c.shape.width);
        EXPECT_EQ(shape.height, c.shape.height);
        EXPECT_EQ(shape.rotation, c.shape.rotation);
    }
}

TEST(PictureShape, TurnsInQuarters) {
    // Angles are rounded to the nearest quarter and brought into the range 0..270: -90 → 270, 450
    // → 90, 89.6 → 90, -0.4 → 0. NaN and infinity give 0.
    const std::pair<double, int> turns[] = {{0, 0},      {90, 90},     {-90, 270}, {270, 270},
                                            {-180, 180}, {450, 90},    {89.6, 90}, {-0.4, 0},
                                            {NAN, 0},    {INFINITY, 0}};
    for (const auto& [degrees, turn] : turns) EXPECT_EQ(QuarterTurn(degrees), turn) << degrees;

    // Qt turns a frame by its own rotation when it makes an image of it.
    const struct {
        // An image whose sides are the 320x180 frame's swapped counts as already turned by the
        // frame's rotation, so only the remainder is still needed: (90 - 270 + 360) mod 360 = 180.
        // An image of the frame's own size needs the whole wanted turn.
        int wanted, frameRotation, imageWidth, imageHeight, still;
    } images[] = {
        {270, 270, 180, 320, 0},   // turned as wanted
        {270, 270, 320, 180, 270}, // an image of the frame's size: not turned
        {270, 0, 320, 180, 270},   {90, 270, 180, 320, 180}, {0, 0, 320, 180, 0},
    };
    for (const auto& i : images)
        EXPECT_EQ(TurnStillNeeded(i.wanted, i.frameRotation, 320, 180, i.imageWidth, i.imageHeight),
                  i.still)
            << i.wanted << " " << i.frameRotation << " " << i.imageWidth;
}

TEST(PictureShape, LetterboxedInTheArea) {
    // The picture is scaled to touch the area on one side and centred on the other, with sizes
    // truncated. For 427x240 in 800x600 the scale is 800/427, the height is 449.6 → 449, and the
    // top is (600 - 449)/2 = 75. For 360x640 in 800x450 the width is 253 and the left is 273. The
    // area's own offset carries over, and an empty picture gives an empty rect.
    const struct {
        QSize picture;
        QRect area, fitted;
    } cases[] = {
        {{427, 240}, {0, 0, 800, 600}, {0, 75, 800, 449}},
        {{360, 640}, {0, 0, 800, 450}, {273, 0, 253, 450}},
        {{320, 240}, {10, 20, 400, 300}, {10, 20, 400, 300}},
        {{0, 0}, {0, 0, 800, 450}, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LetterboxRect(c.picture, c.area), c.fitted) << c.picture.width();
}

// The facts as libavformat reads them from real files.
TEST_F(PlayerFixture, PictureFactsOfRealFiles) {
    const PictureFacts wide = ReadPictureFacts(WidePixelClip().toStdString());
    EXPECT_EQ(wide.width, 320);
    EXPECT_EQ(wide.height, 240);
    // Compared crosswise so that 4:3 passes in any scaling of the ratio, such as 8:6.
    EXPECT_EQ(wide.sarNum * 3, wide.sarDen * 4) << wide.sarNum << ":" << wide.sarDen;
    EXPECT_EQ(wide.rotation, 0);
    const PictureShape wideShape = DisplayShapeOf(wide);
    EXPECT_NEAR(Shape(wideShape.width, wideShape.height), 16.0 / 9, 16.0 / 9 * 0.01);

    // Turned the way ffmpeg turns it when it converts: a quarter back.
    const PictureFacts portrait = ReadPictureFacts(PortraitClip().toStdString());
    // The stored size stays as width and height; only the rotation says the picture stands, and
    // DisplayShapeOf swaps it to 180x320.
    EXPECT_EQ(portrait.width, 320);
    EXPECT_EQ(portrait.height, 180);
    EXPECT_EQ(portrait.rotation, 270);
    const PictureShape upright = DisplayShapeOf(portrait);
    EXPECT_EQ(upright.width, 180);
    EXPECT_EQ(upright.height, 320);

    const QString text = dir.filePath("notes.mp4");
    QFile f(text);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("These are notes, not a video.\n");
    f.close();
    // A file libavformat cannot read and a path that does not exist both give facts with width 0,
    // not an error.
    EXPECT_EQ(ReadPictureFacts(text.toStdString()).width, 0);
    EXPECT_EQ(ReadPictureFacts(dir.filePath("missing.mp4").toStdString()).width, 0);
}

// The window as a user sees it: the picture at its display shape, in the
// middle of the black page, and a portrait clip standing up (white above,
// black below, as ffmpeg's testsrc stands).
TEST_F(PlayerFixture, PicturesShowAtTheirDisplayShape) {
    const struct {
        const char* what;
        QString clip;
        double shape;
        bool portrait;
    } cases[] = {
        {"wide pixels", WidePixelClip(3), 16.0 / 9, false},
        {"portrait", PortraitClip(3), 9.0 / 16, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PlayerWindow w;
        w.show();
        w.Open(c.clip);
        ASSERT_NO_FATAL_FAILURE(WaitForLoad(w));
        if (!w.ErrorText().isEmpty())
            GTEST_SKIP() << "the media back-end cannot play here: " << w.ErrorText().toStdString();
        // A back-end that plays but never delivers a frame to the sink also causes a skip.
        if (!WaitUntil([&] { return w.video->videoSink()->videoFrame().isValid(); }))
            GTEST_SKIP() << "the media back-end gives no pictures here";
        // Paused so that the grab below sees one steady frame.
        w.player->pause();
        // The file's facts come from a thread of their own.
        ASSERT_TRUE(WaitUntil([&] { return w.video->Facts().width > 0; }));
        // Checked first so the ratio below is never taken of an empty rect.
        ASSERT_FALSE(w.video->PictureRect().isEmpty());
        const QRect picture = w.video->PictureRect();
        EXPECT_NEAR(Shape(picture.width(), picture.height()), c.shape, c.shape * 0.01)
            << picture.width() << "x" << picture.height();
        // Letterboxed: it fills the page one way and is centred the other.
        const QRect page = w.video->rect();
        EXPECT_TRUE(picture.width() == page.width() || picture.height() == page.height());
        // A tolerance of two pixels allows for leftover space that cannot be split evenly.
        EXPECT_LE((picture.center() - page.center()).manhattanLength(), 2);
        if (!c.portrait) continue;
        // Only the portrait case goes on, to check from the pixels that the picture was turned the
        // right way.
        const QImage shown = w.video->grab().toImage();
        // Samples the grabbed page at a fraction of the picture's width and height, measured from
        // its top-left corner.
        const auto lightness = [&](double x, double y) {
            return qGray(shown.pixel(picture.left() + static_cast<int>(x * picture.width()),
                                     picture.top() + static_cast<int>(y * picture.height())));
        };
        EXPECT_GT(lightness(0.15, 0.04), 200) << "not white at the top";
        EXPECT_LT(lightness(0.15, 0.96), 50) << "not black at the bottom";
        // Halfway between the page's left edge and the picture's left edge, which falls in the
        // side bar when a tall picture sits in a wide page.
        EXPECT_LT(qGray(shown.pixel(picture.left() / 2, picture.center().y())), 50)
            << "no black bar on the left";
    }
}

TEST_F(PlayerFixture, PlaysAGeneratedClipOrSaysWhyNot) {
    const QString clip =
        MakeClip("clip.mp4", {"testsrc=size=160x120:rate=25", "sine=frequency=440"});
    PlayerWindow w;
    w.show();
    w.Open(clip);
    ASSERT_NO_FATAL_FAILURE(WaitForLoad(w));
    if (!w.ErrorText().isEmpty()) {
        // No usable back-end here: the window must say so plainly, in its page.
        EXPECT_EQ(w.pages->currentWidget(), w.message);
        EXPECT_EQ(w.message->text(), w.ErrorText());
        GTEST_SKIP() << "the media back-end cannot play here: " << w.ErrorText().toStdString();
    }
    EXPECT_GE(w.Duration(), 900);
    EXPECT_LE(w.Duration(), 1500);
    EXPECT_TRUE(w.TimeText().endsWith(" / 0:01")) << w.TimeText().toStdString();
    // The slider works in milliseconds, and its maximum is the whole length.
    EXPECT_EQ(w.seekSlider->maximum(), static_cast<int>(w.Duration()));
    // The title begins with the file's name, not its folder.
    EXPECT_TRUE(w.windowTitle().startsWith("clip.mp4"));
}

// The play button, the keys and the slider, as a user works them. Picture
// only: a test machine has no sound device, and a sound that cannot start
// holds the whole stream.
TEST_F(PlayerFixture, PlayPauseAndSeek) {
    // Twelve seconds leaves room for the five-second jump and the seek to 8000 ms without reaching
    // the end.
    const QString clip = MakeClip("long.mp4", {"testsrc=size=160x120:rate=25"}, 12);
    PlayerWindow w;
    w.show();
    w.activateWindow();
    w.Open(clip);
    ASSERT_NO_FATAL_FAILURE(WaitForLoad(w));
    if (!w.ErrorText().isEmpty())
        GTEST_SKIP() << "the media back-end cannot play here: " << w.ErrorText().toStdString();
    // Open is expected to start playback by itself.
    ASSERT_TRUE(WaitUntil([&] { return w.IsPlaying(); }));
    // Known once the stream runs.
    ASSERT_TRUE(WaitUntil([&] { return w.player->isSeekable(); }));

    QTest::mouseClick(w.playButton, Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return w.player->playbackState() == QMediaPlayer::PausedState; }));
    EXPECT_FALSE(w.IsPlaying());

    // Paused, the keys still seek: five seconds on, then back.
    const qint64 before = w.player->position();
    QTest::keyClick(&w, Qt::Key_Right);
    // A threshold of four seconds on rather than five lets a seek that lands up to a second short
    // still pass.
    ASSERT_TRUE(WaitUntil([&] { return w.player->position() >= before + 4000; }))
        << w.player->position();
    // The slider follows the position even while paused.
    EXPECT_TRUE(WaitUntil([&] { return w.seekSlider->value() >= before + 4000; }));
    EXPECT_FALSE(w.IsPlaying());
    QTest::keyClick(&w, Qt::Key_Left);
    ASSERT_TRUE(WaitUntil([&] { return w.player->position() < before + 4000; }))
        << w.player->position();

    // Dragging the slider seeks where it is let go.
    w.seekSlider->setSliderDown(true);
    w.seekSlider->setSliderPosition(8000);
    w.seekSlider->setSliderDown(false);
    ASSERT_TRUE(WaitUntil([&] { return w.player->position() >= 7000; })) << w.player->position();

    // Space resumes playback, and the button pauses it again.
    QTest::keyClick(&w, Qt::Key_Space);
    ASSERT_TRUE(WaitUntil([&] { return w.IsPlaying(); }));
    QTest::mouseClick(w.playButton, Qt::LeftButton);
    EXPECT_TRUE(WaitUntil([&] { return !w.IsPlaying(); }));
}

// At the end the window goes back to the start and keeps a picture there,
// paused, instead of a black one.
TEST_F(PlayerFixture, EndShowsTheFirstPicturePaused) {
    const QString clip = MakeClip("end.mp4", {"testsrc=size=160x120:rate=25"}, 1);
    PlayerWindow w;
    w.show();
    bool ended = false;
    // Both connections are made before Open so that an early end or the first frame cannot be
    // missed.
    QObject::connect(w.player, &QMediaPlayer::mediaStatusChanged, &w,
                     [&ended](QMediaPlayer::MediaStatus status) {
                         if (status == QMediaPlayer::EndOfMedia) ended = true;
                     });
    QVideoSink* sink = w.video->videoSink();
    ASSERT_NE(sink, nullptr);
    bool framesSeen = false;
    QObject::connect(sink, &QVideoSink::videoFrameChanged, &w,
                     [&framesSeen](const QVideoFrame& frame) { framesSeen |= frame.isValid(); });
    w.Open(clip);
    ASSERT_NO_FATAL_FAILURE(WaitForLoad(w));
    if (!w.ErrorText().isEmpty())
        GTEST_SKIP() << "the media back-end cannot play here: " << w.ErrorText().toStdString();
    ASSERT_TRUE(WaitUntil([&] { return ended; }));
    // Checked only after the end, once the clip's frames have had their chance to arrive.
    if (!framesSeen) GTEST_SKIP() << "the media back-end gives no pictures here";

    // Back at the start (under half a second) and paused, not stopped.
    ASSERT_TRUE(WaitUntil([&] {
        return w.player->playbackState() == QMediaPlayer::PausedState && w.player->position() < 500;
    })) << w.player->playbackState()
        << " " << w.player->position();
    // The sink still holds a valid frame, so the page shows a picture rather than black.
    EXPECT_TRUE(WaitUntil([&] { return sink->videoFrame().isValid(); }));
    EXPECT_EQ(w.pages->currentWidget(), w.video);
    EXPECT_TRUE(w.playButton->isEnabled());
    // Play again from the start.
    QTest::mouseClick(w.playButton, Qt::LeftButton);
    EXPECT_TRUE(WaitUntil([&] { return w.IsPlaying(); }));
}

TEST_F(PlayerFixture, MissingFileIsReportedInTheWindow) {
    PlayerWindow w;
    // The count is read right after Open without waiting, so the signal must already have been
    // emitted during the call.
    QSignalSpy failed(&w, &PlayerWindow::failed);
    const QString missing = dir.filePath("no such video.mp4");
    EXPECT_FALSE(w.Open(missing));
    EXPECT_TRUE(w.ErrorText().contains("cannot be found"));
    EXPECT_TRUE(w.ErrorText().contains(missing));
    EXPECT_EQ(w.pages->currentWidget(), w.message);
    EXPECT_EQ(w.message->text(), w.ErrorText());
    EXPECT_EQ(failed.count(), 1);
    // With nothing to play, the button is disabled.
    EXPECT_FALSE(w.playButton->isEnabled());
}

// A program of its own, with no window to stand over: it opens in the
// middle of the available screen area and inside it, also on a small or
// highly scaled screen.
TEST_F(PlayerFixture, OpensCentredWithinTheScreen) {
    const struct {
        QRect area;
        bool fullSize;
    } cases[] = {
        {{0, 0, 1600, 900}, true},
        {{100, 30, 700, 420}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.area.width());
        // Sets the available area that placement uses; it is cleared after the loop so later tests
        // get the screen's own.
        PlacementTest::SetAvailableArea(c.area);
        PlayerWindow w;
        w.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
        const QRect frame = w.frameGeometry();
        EXPECT_TRUE(c.area.contains(frame))
            << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
        // Give or take the frame guessed before the window was shown.
        EXPECT_LE((frame.center() - c.area.center()).manhattanLength(), 40);
        // The 700x420 area is smaller than the window's full 800x520, so in that case only
        // placement inside the area is checked.
        if (c.fullSize) {
            EXPECT_EQ(w.size(), QSize(800, 520));
        }
    }
    PlacementTest::SetAvailableArea(std::nullopt);
}

TEST_F(PlayerFixture, CtrlWAndCtrlQCloseTheWindow) {
    // A new window for each key, because the first close leaves its window hidden.
    for (const Qt::Key key : {Qt::Key_W, Qt::Key_Q}) {
        PlayerWindow w;
        w.show();
        w.activateWindow();
        // The window must be active for the key press to reach its shortcuts.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
        QTest::keyClick(&w, key, Qt::ControlModifier);
        EXPECT_FALSE(w.isVisible()) << QKeySequence(key).toString().toStdString();
    }
}

TEST_F(PlayerFixture, FolderAndEmptyNameAreRefused) {
    PlayerWindow w;
    EXPECT_FALSE(w.Open(dir.path()));
    EXPECT_TRUE(w.ErrorText().contains("folder"));
    // An empty name is reported as not found, like a missing file.
    EXPECT_FALSE(w.Open(QString()));
    EXPECT_TRUE(w.ErrorText().contains("cannot be found"));
}

TEST_F(PlayerFixture, TextFileIsNotPlayed) {
    const QString path = dir.filePath("notes.mp4");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("These are notes, not a video.\n");
    f.close();
    PlayerWindow w;
    w.show();
    w.Open(path);
    // The error may come later from the back-end, so the test waits for it instead of checking
    // Open's result.
    ASSERT_TRUE(WaitUntil([&] { return !w.ErrorText().isEmpty(); }));
    // Either the file's path or a mention of the back-end is accepted, depending on which stage
    // rejects the file.
    EXPECT_TRUE(w.ErrorText().contains(path) || w.ErrorText().contains("back-end"))
        << w.ErrorText().toStdString();
    EXPECT_EQ(w.pages->currentWidget(), w.message);
    EXPECT_LE(w.Duration(), 0);
}

TEST_F(PlayerFixture, SoundOnlyFileSaysSo) {
    // A wav holding only a sine tone, with no picture stream.
    const QString clip = MakeClip("tone.wav", {"sine=frequency=440"});
    PlayerWindow w;
    w.show();
    w.Open(clip);
    ASSERT_NO_FATAL_FAILURE(WaitForLoad(w));
    if (!w.ErrorText().isEmpty()) GTEST_SKIP() << w.ErrorText().toStdString();
    // Not an error: the message page says the file is sound only, while ErrorText stays empty.
    ASSERT_TRUE(WaitUntil([&] { return w.pages->currentWidget() == w.message; }));
    EXPECT_TRUE(w.message->text().contains("sound only"));
    EXPECT_TRUE(w.ErrorText().isEmpty());
}

} // namespace
