/*
 * Tests two lookups. The first reads a user-dirs.dirs file written into a per-test temporary
 * folder to find the user's videos folder. The second tells a system program folder from a
 * writable build folder. The fixture creates that folder before each test and removes it
 * afterwards.
 */
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "settings/paths.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;

namespace {

class UserDirs : public ::testing::Test {
protected:
    void SetUp() override {
        root = MakeTempFolder("movenna-paths-");
        ASSERT_FALSE(root.empty());
    }
    void TearDown() override { RemoveTempFolder(root); }
    void WriteDirs(const std::string& text) { std::ofstream(root + "/user-dirs.dirs") << text; }
    std::string root;
};

} // namespace

// A usable videos line may use $HOME, an absolute path or a trailing slash, which is dropped. A
// line naming only $HOME, a relative path or an empty value falls back to home plus /Videos, as
// does a missing line or a missing file.
TEST_F(UserDirs, VideosFolderFollowsTheDesktopsChoice) {
    struct Case {
        const char* file; // nullptr: no user-dirs.dirs at all
        const char* expected;
    };
    const Case cases[] = {
        {nullptr, "/home/anna/Videos"},
        {"XDG_VIDEOS_DIR=\"$HOME/Vidéos\"\n", "/home/anna/Vidéos"},
        {"# written by "
         "xdg-user-dirs-update\nXDG_MUSIC_DIR=\"$HOME/Music\"\nXDG_VIDEOS_DIR=\"$HOME/Films/\"\n",
         "/home/anna/Films"},
        {"XDG_VIDEOS_DIR=\"/data/video\"\n", "/data/video"},
        // The desktop turned the folder off, or the line is no use: our default.
        {"XDG_VIDEOS_DIR=\"$HOME/\"\n", "/home/anna/Videos"},
        {"XDG_VIDEOS_DIR=\"relative\"\n", "/home/anna/Videos"},
        {"XDG_VIDEOS_DIR=\n", "/home/anna/Videos"},
        {"XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n", "/home/anna/Videos"},
    };
    for (const Case& c : cases) {
        // Clears the file left by the previous case, so a nullptr case really has no file.
        fs::remove(root + "/user-dirs.dirs");
        if (c.file) WriteDirs(c.file);
        EXPECT_EQ(UserVideosFolder("/home/anna", root), c.expected)
            << (c.file ? c.file : "(no file)");
    }
}

// Root ignores permission bits, so the read-only step runs only for other users. The write bit is
// restored afterwards, because TearDown needs it to delete the folder's entries.
TEST_F(UserDirs, SystemProgramFoldersAreInstalledCopiesEvenForRoot) {
    EXPECT_TRUE(IsInstalledCopy("/usr/bin"));
    EXPECT_TRUE(IsInstalledCopy("/usr/local/bin"));
    EXPECT_FALSE(IsInstalledCopy(root)); // a build folder of ours
    EXPECT_TRUE(IsInstalledCopy(root + "/missing"));
    if (geteuid() != 0) {
        fs::permissions(root, fs::perms::owner_write, fs::perm_options::remove);
        EXPECT_TRUE(IsInstalledCopy(root));
        fs::permissions(root, fs::perms::owner_write, fs::perm_options::add);
    }
}
