/*
 * Checks that every picture of the interface is compiled in and draws something at scales 1 and 2,
 * and that the busy animation turns only while running. Coverage measures the share of
 * non-transparent pixels in a rendered pixmap; a picture passes when more than a fifth of its
 * pixels are drawn.
 */
#include <QImage>
#include <QPixmap>
#include <QTest>
#include <gtest/gtest.h>

#include "ui/Busy.h"
#include "ui/Icons.h"

namespace {

// Share of pixels that are not fully transparent.
double Coverage(const QIcon& icon, QSize size, qreal dpr) {
    // Converted to ARGB32 so that qAlpha reads a real alpha value whatever format the pixmap came
    // in.
    QImage img = icon.pixmap(size, dpr).toImage().convertToFormat(QImage::Format_ARGB32);
    int drawn = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) drawn += qAlpha(img.pixel(x, y)) > 0;
    // A null image gives 0 instead of dividing by zero.
    return img.isNull() ? 0.0 : double(drawn) / (img.width() * img.height());
}

} // namespace

// Every picture is compiled in and draws something at 100 % and 200 %.
TEST(Icons, AllPicturesAreThereAtBothScales) {
    const QList<QIcon> list = ListImages();
    // Exactly four list images, the count the list's image index is taken modulo elsewhere.
    ASSERT_EQ(list.size(), 4);
    std::vector<std::pair<QIcon, QSize>> all;
    for (const QIcon& i : list) all.emplace_back(i, QSize(16, 16));
    for (const char* n : {"add", "remove", "convert", "settings", "help"}) {
        all.emplace_back(OwnToolbarIcon(n), QSize(24, 24));
        // ToolbarIcon is only checked for existing; the coverage and size checks use
        // OwnToolbarIcon.
        EXPECT_FALSE(ToolbarIcon(n).isNull()) << n;
    }
    all.emplace_back(IdlePicture(), QSize(32, 37));
    all.emplace_back(ProgramIcon(), QSize(64, 64));
    for (const auto& [icon, size] : all) {
        ASSERT_FALSE(icon.isNull());
        for (qreal dpr : {1.0, 2.0}) {
            // More than 20 % drawn: a 16 by 16 picture at scale 2 is 32 by 32, 1024 pixels, so at
            // least 205 must be drawn.
            EXPECT_GT(Coverage(icon, size, dpr), 0.2) << size.width() << " at " << dpr;
            // The pixmap's size is the logical size times the scale: 24 by 24 at 2.0 gives 48 by
            // 48.
            EXPECT_EQ(icon.pixmap(size, dpr).size(), size * dpr);
        }
    }
    // Unknown names give a null icon from both lookups.
    EXPECT_TRUE(ToolbarIcon("nonsense").isNull());
    EXPECT_TRUE(OwnToolbarIcon("nonsense").isNull());
}

TEST(Busy, TurnsOnlyWhileRunning) {
    TBusyAnimator busy;
    EXPECT_EQ(busy.size(), QSize(32, 37));
    EXPECT_FALSE(busy.isRunning());
    busy.start();
    EXPECT_TRUE(busy.isRunning());
    // The angle must move off 0 within 2000 ms, proving the animation's timer is ticking.
    EXPECT_TRUE(QTest::qWaitFor([&] { return busy.angle() != 0; }, 2000));
    EXPECT_FALSE(busy.grab().isNull());
    busy.stop();
    EXPECT_FALSE(busy.isRunning());
    // Stopping puts the picture back at angle 0.
    EXPECT_EQ(busy.angle(), 0);
}
