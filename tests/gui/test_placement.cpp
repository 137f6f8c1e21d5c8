#include <gtest/gtest.h>

#include "ui/Placement.h"

// The main window's size rule; where windows open is tested with the windows
// that use it (the main window, the help, the player).

TEST(WindowSize, ClampsTheWidthAndKeepsFourToThree) {
    struct Case {
        int width;
        int fit;
    } widths[] = {{300, 400}, {400, 400}, {649, 649}, {1600, 1600}, {2000, 1600}, {-5, 400}};
    for (const Case& c : widths) EXPECT_EQ(WindowWidthFit(c.width), c.fit) << c.width;

    struct HCase {
        int width;
        int height;
    } heights[] = {{401, 300}, {1600, 1200}, {649, 486},
                   {400, 300}, {0, 0},       {2000000000, 1500000000}};
    for (const HCase& c : heights) EXPECT_EQ(WindowHeightForWidth(c.width), c.height) << c.width;
}
