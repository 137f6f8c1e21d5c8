/*
 * Tests for building bar-separated filter text and turning it into Qt name filters. A group
 * becomes "description (patterns)|PATTERNS|": lowercase patterns are shown and uppercase ones
 * matched; the all-files form omits the shown list. FilterToNameFilters lists both cases for each
 * group, and "*.*" becomes "*".
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ui/FileFilter.h"

TEST(FilterText, GroupsHaveTheDialogLayout) {
    struct Case {
        bool all;
        const char* description;
        const char* extensions;
        const char* text;
    } cases[] = {
        {false, "All Files", "*", "All Files (*.*)|*.*|"},
        {true, "All Files", "*", "All Files|*.*|"},
        {false, "Videos", "avi Mp4,mkv", "Videos (*.avi;*.mp4;*.mkv)|*.AVI;*.MP4;*.MKV|"},
        {true, "All supported files", "avi, mp4", "All supported files|*.AVI;*.MP4|"},
        {false, "Nothing", "", "Nothing ()||"},
        {false, "Spaces", " , avi ,, ", "Spaces (*.avi)|*.AVI|"},
    };
    for (const Case& c : cases) {
        std::string filter;
        if (c.all) {
            FilterAddAll(filter, c.description, c.extensions);
        } else {
            FilterAddGroup(filter, c.description, c.extensions);
        }
        EXPECT_EQ(filter, c.text) << c.description;
    }
}

TEST(FilterText, GroupsAppendToTheText) {
    std::string filter;
    FilterAddAll(filter, "All supported files", "avi mp4");
    FilterAddGroup(filter, "AVI", "avi");
    EXPECT_EQ(filter, "All supported files|*.AVI;*.MP4|AVI (*.avi)|*.AVI|");
}

TEST(FilterText, BecomesQtNameFilters) {
    std::string filter;
    FilterAddAll(filter, "All supported files", "avi mp4");
    FilterAddGroup(filter, "MPEG-4", "mp4 m4v");
    FilterAddGroup(filter, "All Files", "*");
    const std::vector<std::string> want = {
        "All supported files (*.avi *.mp4 *.AVI *.MP4)",
        "MPEG-4 (*.mp4 *.m4v *.MP4 *.M4V)",
        "All Files (*)",
    };
    EXPECT_EQ(FilterToNameFilters(filter), want);

    EXPECT_TRUE(FilterToNameFilters("").empty());
    // A last group without its closing bar still counts.
    EXPECT_EQ(FilterToNameFilters("Text|*.txt"), std::vector<std::string>{"Text (*.txt *.TXT)"});
    EXPECT_EQ(FilterToNameFilters("Nothing ()||"), std::vector<std::string>{"Nothing ()"});
}
