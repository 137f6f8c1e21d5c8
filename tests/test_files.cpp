/*
 * Checks the path and file helpers against the real file system and environment. Pure string rules
 * go through case tables, while anything that touches the disk runs inside a TempFolder fixture
 * made fresh for each test and removed afterwards. Tests that change the working directory first
 * resolve it with realpath, so expected paths match what the helpers see, and switch back before
 * the fixture removes the folder. Environment cases wrap HOME and the XDG variables in ScopedEnv
 * so each iteration starts clean. The replace test checks both the returned result and exactly
 * what is left on disk, once plainly and once in durable mode.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/test_support.h"
#include "util/files.h"
#include "util/textutil.h"

namespace {

// stat follows links, so a link to a folder also counts; a missing path gives false before st_mode
// is read.
bool IsFolder(const std::string& p) {
    struct stat st {};
    return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A fresh folder under /tmp, removed with everything in it afterwards.
class TempFolder : public ::testing::Test {
protected:
    void SetUp() override {
        // An empty name means no folder was made; a fatal failure in SetUp keeps the test body
        // from running with an empty root.
        root = MakeTempFolder("movenna-files-");
        ASSERT_FALSE(root.empty());
    }
    // A folder that cannot be fully removed fails the test that left it behind.
    void TearDown() override { ASSERT_TRUE(RemoveTempFolder(root)); }
    std::string root;
};

} // namespace

TEST(ModuleFilePath, NamesAFileBesideTheExecutable) {
    char real[PATH_MAX];
    // The expected folder is the canonical one, without links, matching what ProgramFolder
    // reports.
    ASSERT_NE(realpath(MOVENNA_BIN_DIR, real), nullptr);
    const std::string bin = real;
    EXPECT_EQ(ModuleFilePath("settings.dat"), bin + "/settings.dat");
    // A folder in the given name is ignored.
    EXPECT_EQ(ModuleFilePath("some/where/settings.dat"), bin + "/settings.dat");

    std::string folder;
    // ProgramFolder returns 1 and gives the folder without a trailing separator, since it equals
    // bin exactly.
    EXPECT_EQ(ProgramFolder(folder), 1);
    EXPECT_EQ(folder, bin);
}

TEST(ModuleFilePath, RefusesANameThatMakesThePathTooLong) {
    // A name of kPathMaxLen characters plus the folder and a separator is over the limit, so an
    // empty string signals refusal.
    EXPECT_EQ(ModuleFilePath(std::string(kPathMaxLen, 'n')), "");
}

// The result is the index of the last separator and the folder is everything before it, except
// that a leading separator keeps the root: "/prog/sub/" cuts at index 9 into "/prog/sub".
TEST(PathParentFolder, CutsAtTheLastSeparatorKeepingTheRoot) {
    struct Case {
        const char* path;
        const char* folder;
        int result;
    } cases[] = {
        {"/prog/app", "/prog", 5}, {"/app", "/", 0}, {"/", "/", 0},
        {"app", "app", -1},        {"", "", -1},     {"/prog/sub/", "/prog/sub", 9},
        {"rel/app", "rel", 3},
    };
    for (const Case& c : cases) {
        // Starting from "old" shows every case overwrites the output; with no separator the whole
        // path is copied and -1 returned.
        std::string out = "old";
        EXPECT_EQ(PathParentFolder(out, c.path), c.result) << c.path;
        EXPECT_EQ(out, c.folder) << c.path;
    }
}

TEST(PathJoin, PutsExactlyOneSeparatorBetween) {
    struct Case {
        const char* folder;
        const char* name;
        const char* joined;
    } cases[] = {
        {"/", "out", "/out"},
        {"/prog/", "/out", "/prog/out"},
        {"/prog", "out", "/prog/out"},
        {"/prog", "/out", "/prog/out"},
        {"/prog/", "out/", "/prog/out/"},
        {"", "out", "out"},
    };
    // Separators on either side collapse to one, a trailing one on the name stays, and an empty
    // folder leaves the name unchanged.
    for (const Case& c : cases) {
        std::string folder = c.folder;
        EXPECT_TRUE(PathJoin(folder, c.name)) << c.folder << " + " << c.name;
        EXPECT_EQ(folder, c.joined);
    }
}

TEST(PathJoin, RefusesAResultLongerThanThePlatformAllows) {
    // The folder is kPathMaxLen - 4 long; "/abcd" would make kPathMaxLen + 1 and is refused
    // without touching it, while "/abc" lands exactly on the limit.
    std::string folder = "/" + std::string(kPathMaxLen - 5, 'f');
    const std::string before = folder;
    EXPECT_FALSE(PathJoin(folder, "abcd"));
    EXPECT_EQ(folder, before);
    EXPECT_TRUE(PathJoin(folder, "abc")); // exactly kPathMaxLen
    EXPECT_EQ(folder.size(), static_cast<size_t>(kPathMaxLen));
}

TEST_F(TempFolder, AbsolutePathStartsAtTheRootWithoutDotParts) {
    char cwd[PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // Relative cases below resolve against root from here on.
    ASSERT_EQ(chdir(root.c_str()), 0);
    char real[PATH_MAX];
    // The prefix is taken from realpath so that links above root do not make the comparison
    // differ.
    ASSERT_NE(realpath(".", real), nullptr);
    const std::string here = real;
    // Dot parts and doubled separators vanish, a trailing separator is dropped, ".." is kept as
    // written, and an over-long path gives "".
    const struct {
        std::string path, absolute;
    } cases[] = {
        {"clip.mp4", here + "/clip.mp4"},
        {"./clip.mp4", here + "/clip.mp4"},
        {"././a//b/./clip.mp4", here + "/a/b/clip.mp4"},
        {"sub/", here + "/sub"},
        {"", here},
        {".", here},
        {"../x", here + "/../x"}, // a link may lead through ".."
        {"/a//b/./c/", "/a/b/c"},
        {"/", "/"},
        {"//", "/"},
        {"/" + std::string(kPathMaxLen, 'n'), ""},
    };
    for (const auto& c : cases) EXPECT_EQ(AbsolutePath(c.path), c.absolute) << c.path;
    // Returning before TearDown avoids leaving later tests in a removed folder.
    EXPECT_EQ(chdir(cwd), 0);
}

TEST_F(TempFolder, CreateFolderTreeMakesEveryMissingLevel) {
    const std::string deep = root + "/a/b/c";
    // 1 means the whole tree exists afterwards, whether or not anything had to be made.
    EXPECT_EQ(CreateFolderTree(deep), 1);
    EXPECT_TRUE(IsFolder(root + "/a/b"));
    EXPECT_TRUE(IsFolder(deep));
    // Existing: nothing to do, still success; a trailing separator is harmless.
    EXPECT_EQ(CreateFolderTree(deep), 1);
    EXPECT_EQ(CreateFolderTree(deep + "/"), 1);
    EXPECT_EQ(CreateFolderTree(root + "/x/y/"), 1);
    EXPECT_TRUE(IsFolder(root + "/x/y"));
    EXPECT_EQ(CreateFolderTree("/"), 1);
}

TEST_F(TempFolder, CreateFolderTreeReportsWhatCannotBeAFolder) {
    const std::string file = root + "/file";
    std::ofstream(file) << "x";
    // A file where a folder is expected is not a folder tree.
    EXPECT_EQ(CreateFolderTree(file), 0);
    // A file anywhere along the path fails too, as do an empty path and an over-long one.
    EXPECT_EQ(CreateFolderTree(file + "/below"), 0);
    EXPECT_EQ(CreateFolderTree(""), 0);
    EXPECT_EQ(CreateFolderTree(root + "/" + std::string(kPathMaxLen, 'd')), 0);
}

TEST_F(TempFolder, FileExistsForFilesOnly) {
    const std::string file = root + "/clip.mp4";
    std::ofstream(file) << "x";
    EXPECT_TRUE(FileExists(file));
    // An existing folder is not a file.
    EXPECT_FALSE(FileExists(root));
    EXPECT_FALSE(FileExists(root + "/missing.mp4"));
    EXPECT_FALSE(FileExists(""));
}

TEST_F(TempFolder, CreateFolderTreeWorksOnRelativePaths) {
    char cwd[PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(root.c_str()), 0);
    // The relative path is checked afterwards through the absolute root, after the working
    // directory is back.
    EXPECT_EQ(CreateFolderTree("rel/sub"), 1);
    EXPECT_EQ(chdir(cwd), 0);
    EXPECT_TRUE(IsFolder(root + "/rel/sub"));
}

// The variable counts only when absolute; otherwise HOME plus the default suffix is used, but only
// for an absolute HOME, and the runtime folder has no default at all.
TEST(XdgUserFolder, TakesAnAbsoluteVariableElseItsPlaceInTheHome) {
    // Each case sets the variable and HOME (null: unset) and puts them back after.
    struct Case {
        XdgFolder folder;
        const char* variable;
        const char* value;
        const char* home;
        const char* expected;
    } cases[] = {
        {XdgFolder::Config, "XDG_CONFIG_HOME", "/cfg", "/home/u", "/cfg"},
        {XdgFolder::Config, "XDG_CONFIG_HOME", nullptr, "/home/u", "/home/u/.config"},
        {XdgFolder::Config, "XDG_CONFIG_HOME", "rel/cfg", "/home/u", "/home/u/.config"},
        {XdgFolder::Config, "XDG_CONFIG_HOME", "", "/home/u", "/home/u/.config"},
        {XdgFolder::Cache, "XDG_CACHE_HOME", "/c", "/home/u", "/c"},
        {XdgFolder::Cache, "XDG_CACHE_HOME", nullptr, "/home/u", "/home/u/.cache"},
        {XdgFolder::Data, "XDG_DATA_HOME", "/d", nullptr, "/d"},
        {XdgFolder::Data, "XDG_DATA_HOME", nullptr, "/home/u", "/home/u/.local/share"},
        {XdgFolder::Runtime, "XDG_RUNTIME_DIR", "/run/user/7", "/home/u", "/run/user/7"},
        {XdgFolder::Runtime, "XDG_RUNTIME_DIR", nullptr, "/home/u", ""},
        // Without an absolute home there is no default.
        {XdgFolder::Cache, "XDG_CACHE_HOME", nullptr, nullptr, ""},
        {XdgFolder::Config, "XDG_CONFIG_HOME", nullptr, "home/u", ""},
        {XdgFolder::Data, "XDG_DATA_HOME", nullptr, "", ""},
    };
    for (const Case& c : cases) {
        // ScopedEnv gets an empty value for unset cases and unsetenv then removes the variable;
        // both are put back at the end of each iteration.
        ScopedEnv variable(c.variable, c.value != nullptr ? c.value : "");
        ScopedEnv home("HOME", c.home != nullptr ? c.home : "");
        if (c.value == nullptr) unsetenv(c.variable);
        if (c.home == nullptr) unsetenv("HOME");
        EXPECT_EQ(XdgUserFolder(c.folder), c.expected)
            << c.variable << "=" << (c.value ? c.value : "(unset)")
            << " HOME=" << (c.home ? c.home : "(unset)");
    }
}

// Runs every case twice, with and without durable writing, in its own folder.
TEST_F(TempFolder, ReplaceFileWholeReplacesWholeOrNotAtAllAndLeavesNoTemporaryFile) {
    const std::string other = root + "/other";
    std::ofstream(other) << "other";
    enum class Before { Missing, File, Link, Folder };
    struct Case {
        const char* name;
        Before before;
        bool onlyAFile;
        bool writes;
        ReplaceResult result;
        const char* content; // read at the path afterwards; null: no file there
    } cases[] = {
        {"new", Before::Missing, true, true, ReplaceResult::Replaced, "new"},
        {"old", Before::File, true, true, ReplaceResult::Replaced, "new"},
        {"failed", Before::File, true, false, ReplaceResult::NotWritten, "old"},
        {"failed-new", Before::Missing, false, false, ReplaceResult::NotWritten, nullptr},
        {"link-kept", Before::Link, true, true, ReplaceResult::NotAFile, "other"},
        {"link-replaced", Before::Link, false, true, ReplaceResult::Replaced, "new"},
        {"folder-kept", Before::Folder, true, true, ReplaceResult::NotAFile, nullptr},
        {"folder", Before::Folder, false, true, ReplaceResult::NotWritten, nullptr},
    };
    for (const Case& c : cases) {
        for (bool durable : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (durable ? " durable" : ""));
            // A separate folder per case and mode keeps the listing below limited to this run.
            const std::string folder = root + "/" + c.name + (durable ? "-d" : "");
            ASSERT_EQ(CreateFolderTree(folder), 1);
            const std::string path = folder + "/file";
            if (c.before == Before::File) std::ofstream(path) << "old";
            if (c.before == Before::Link) {
                ASSERT_EQ(symlink(other.c_str(), path.c_str()), 0);
            }
            if (c.before == Before::Folder) {
                ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
            }
            // Preset to -1 to show that a replacement leaves the error out untouched.
            int err = -1;
            const ReplaceRules rules{.mode = 0640, .durable = durable, .onlyAFile = c.onlyAFile};
            // The writer gets the open descriptor and reports success; a false return must leave
            // the old file or nothing.
            EXPECT_EQ(ReplaceFileWhole(
                          path, rules,
                          [&c](int fd) { return c.writes && write(fd, "new", 3) == 3; }, &err),
                      c.result);
            if (c.result == ReplaceResult::Replaced) {
                EXPECT_EQ(err, -1);
                struct stat st {};
                // lstat, not stat, so a link still standing at the path would not pass as a
                // regular file; the mode bits must equal rules.mode.
                ASSERT_EQ(lstat(path.c_str(), &st), 0);
                EXPECT_TRUE(S_ISREG(st.st_mode));
                EXPECT_EQ(st.st_mode & 0777, 0640u);
            }
            if (c.content != nullptr) {
                std::string text;
                // Reads only the first word, enough for these one-word contents.
                std::ifstream(path) >> text;
                EXPECT_EQ(text, c.content);
            } else {
                EXPECT_FALSE(FileExists(path));
            }
            // Nothing but the file (or what stood there) is left in the folder.
            int entries = 0;
            // Any leftover temporary file would show up here with another name.
            for (const auto& entry : std::filesystem::directory_iterator(folder)) {
                EXPECT_EQ(entry.path().filename(), "file");
                ++entries;
            }
            // The folder is empty only when nothing stood there and nothing was written.
            EXPECT_EQ(entries, c.before == Before::Missing && c.content == nullptr ? 0 : 1);
        }
    }
    // What a link led to is never written.
    std::string text;
    // The link-replaced cases swap the link itself for a file, so its target keeps "other".
    std::ifstream(other) >> text;
    EXPECT_EQ(text, "other");
    int err = 0;
    // With default rules and a missing parent folder no temporary file can be made, and err
    // carries the errno, ENOENT.
    EXPECT_EQ(ReplaceFileWhole(
                  root + "/no/such/folder/file", {}, [](int) { return true; }, &err),
              ReplaceResult::NoTemporaryFile);
    EXPECT_EQ(err, ENOENT);
}
