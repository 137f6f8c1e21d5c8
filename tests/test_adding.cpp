// Finding video files: the order they are offered in and what a folder walk
// takes.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jobs/adding.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;

namespace {

// Each pair must compare strictly one way only: digit runs compare by value (2 < 10, 02 < 3),
// letters ignore case (a < B), and a twenty-digit run still compares by value.
TEST(NameOrder, NumbersByValueLettersWithoutCase) {
    const struct {
        const char* before;
        const char* after;
    } cases[] = {
        {"clip 2.mp4", "clip 10.mp4"},
        {"clip 9.mp4", "clip 10.mp4"},
        {"a.mp4", "B.mp4"},
        {"b.mp4", "C.mp4"},
        {"track 02.mp3", "track 3.mp3"},
        {"x1y2.mp4", "x1y10.mp4"},
        {"2024-1-9.mp4", "2024-1-10.mp4"},
        {"99999999999999999999 a", "100000000000000000000 a"},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(NameOrderLess(c.before, c.after)) << c.before << " < " << c.after;
        EXPECT_FALSE(NameOrderLess(c.after, c.before)) << c.after << " > " << c.before;
    }
    // Names equal to a reader still come in one fixed order.
    EXPECT_NE(NameOrderLess("Clip.mp4", "clip.mp4"), NameOrderLess("clip.mp4", "Clip.mp4"));
    // "01" and "1" have the same value, yet exactly one direction must hold, so a tie-break
    // decides.
    EXPECT_NE(NameOrderLess("clip 01.mp4", "clip 1.mp4"),
              NameOrderLess("clip 1.mp4", "clip 01.mp4"));
    // The order is strict: a name is never less than itself.
    EXPECT_FALSE(NameOrderLess("same.mp4", "same.mp4"));
}

// Each test gets a fresh temporary folder, removed in TearDown; errors_ gathers failures across
// every Walk call in a test.
class FolderWalkTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = MakeTempFolder("movenna-adding-");
        ASSERT_FALSE(dir_.empty());
    }
    void TearDown() override { RemoveTempFolder(dir_); }
    void Touch(const std::string& relative) {
        fs::create_directories(fs::path(dir_ + "/" + relative).parent_path());
        std::ofstream(dir_ + "/" + relative) << "x";
    }
    std::vector<std::string> Walk(const std::string& folder) {
        std::vector<std::string> found;
        ScanFolderForVideos(
            folder,
            [&](const std::string& path) {
                // Strips the folder and its slash, e.g. "/tmp/x/a/z.mp3" with dir_ "/tmp/x" gives
                // "a/z.mp3"; this relies on each offered path starting with dir_ + "/".
                found.push_back(path.substr(dir_.size() + 1));
                return true;
            },
            [&](const std::string& path, int) { errors_.push_back(path); });
        return found;
    }
    std::string dir_;
    std::vector<std::string> errors_;
};

TEST_F(FolderWalkTest, FilesComeFolderByFolderInNameOrder) {
    for (const char* name : {"clip 10.mp4", "clip 2.mp4", "Clip 1.mp4", "notes.txt", "b/x 3.mkv",
                             "b/x 20.mkv", "a/z.mp3", "c.mp4"})
        Touch(name);
    // Subfolders sort among the files by name, so "a/" and "b/" come before "c.mp4"; "notes.txt"
    // is not offered.
    EXPECT_EQ(Walk(dir_), (std::vector<std::string>{"a/z.mp3", "b/x 3.mkv", "b/x 20.mkv", "c.mp4",
                                                    "Clip 1.mp4", "clip 2.mp4", "clip 10.mp4"}));
    EXPECT_TRUE(errors_.empty());
}

// "loop" would recurse forever and "away.mp4" is a folder link despite its extension, so neither
// is entered; file links, even dangling ones, are offered.
TEST_F(FolderWalkTest, LinksToFoldersAreNotFollowedLinksToFilesAre) {
    Touch("top/clip.mp4");
    Touch("elsewhere/far.mp4");
    fs::create_directory_symlink(dir_ + "/top", dir_ + "/top/loop");
    fs::create_directory_symlink(dir_ + "/elsewhere", dir_ + "/top/away.mp4");
    fs::create_symlink(dir_ + "/elsewhere/far.mp4", dir_ + "/top/near.mp4");
    fs::create_symlink(dir_ + "/nowhere.mp4", dir_ + "/top/dangling.mp4");
    // A link that leads nowhere is offered: the probe says why it is refused.
    const std::vector<std::string> found = Walk(dir_ + "/top");
    EXPECT_EQ(found,
              (std::vector<std::string>{"top/clip.mp4", "top/dangling.mp4", "top/near.mp4"}));
    // A folder named by the user is walked even when the name is a link.
    fs::create_directory_symlink(dir_ + "/top", dir_ + "/named");
    // Because errors_ accumulates, this also checks that the first walk reported nothing.
    EXPECT_EQ(Walk(dir_ + "/named").size(), 3u);
    EXPECT_TRUE(errors_.empty());
}

// A missing folder yields no files and exactly one error naming it.
TEST_F(FolderWalkTest, AFolderThatIsNotThereIsNamedOnce) {
    EXPECT_TRUE(Walk(dir_ + "/missing").empty());
    EXPECT_EQ(errors_, std::vector<std::string>{dir_ + "/missing"});
}

} // namespace
