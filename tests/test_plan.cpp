// movenna-batch --plan as the README runs it: the plan fed to GNU parallel
// (the local machine as its only login) and to a job-array script, with the
// real converter and ffmpeg on small clips made here; every output checked
// with libavformat.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include "tests/test_support.h"
#include "tools/batch/plan.h"
#include "util/process.h"

namespace fs = std::filesystem;

namespace {

const std::string kBin = MOVENNA_BIN_DIR;

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::vector<std::string> Split(const std::string& text, char end) {
    std::vector<std::string> records;
    size_t start = 0;
    for (size_t at; (at = text.find(end, start)) != std::string::npos; start = at + 1)
        records.push_back(text.substr(start, at - start));
    EXPECT_EQ(start, text.size()) << "the last record has no end";
    return records;
}

// The words of one plan record as a POSIX shell reads them.
std::vector<std::string> ShellWords(const std::string& record, const std::string& scratch) {
    const std::string out = scratch + "/words";
    EXPECT_EQ(RunProgram({"/bin/sh", "-c", "eval \"set -- $0\" && printf '%s\\0' \"$@\"", record},
                         {.out = out}),
              0);
    return Split(ReadText(out), '\0');
}

// Opens the file as a player would: a container, a stream and a length.
double PlayableSeconds(const std::string& path) {
    AVFormatContext* ctx = nullptr;
    if (avformat_open_input(&ctx, ("file:" + path).c_str(), nullptr, nullptr) < 0) return -1.0;
    double seconds = -1.0;
    if (avformat_find_stream_info(ctx, nullptr) >= 0 && ctx->nb_streams > 0 &&
        ctx->duration != AV_NOPTS_VALUE)
        seconds = static_cast<double>(ctx->duration) / AV_TIME_BASE;
    avformat_close_input(&ctx);
    return seconds;
}

// What lies in a folder: name -> (inode, size, modification time).
struct Entry {
    ino_t inode;
    off_t size;
    long long modifiedNs;
    bool operator==(const Entry&) const = default;
};
std::map<std::string, Entry> Listing(const std::string& folder) {
    std::map<std::string, Entry> entries;
    for (const fs::directory_entry& e : fs::directory_iterator(folder)) {
        struct stat st {};
        lstat(e.path().c_str(), &st);
        entries[e.path().filename().string()] = {
            st.st_ino, st.st_size, st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec};
    }
    return entries;
}

class PlanTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        parallel_ = FindProgram("parallel");
        if (parallel_.empty()) return;
        clips_ = MakeTempFolder("movenna-plan-clips-");
        ASSERT_FALSE(clips_.empty());
        ASSERT_EQ(MakeClip({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=1", "-f",
                            "lavfi", "-i", "sine=duration=1", "-c:v", "mpeg4", "-c:a", "aac",
                            "-shortest", clips_ + "/clip.mp4"}),
                  0);
        // The profile the README names once it is there, else MPEG-4 video.
        const std::string list = clips_ + "/profiles";
        ASSERT_EQ(RunProgram({kBin + "/movenna-batch", "--list-profiles"}, {.out = list}), 0);
        for (const std::string& line : Split(ReadText(list), '\n')) {
            std::istringstream fields(line);
            std::string row, id, name, extension;
            std::getline(fields, row, '\t');
            std::getline(fields, id, '\t');
            std::getline(fields, name, '\t');
            std::getline(fields, extension, '\t');
            if (id == "600" || (id == "700" && profile_ != "600")) {
                profile_ = id;
                extension_ = extension;
            }
        }
        ASSERT_FALSE(profile_.empty());
    }
    static void TearDownTestSuite() {
        if (!clips_.empty()) RemoveTempFolder(clips_);
    }

    void SetUp() override {
        if (parallel_.empty())
            GTEST_SKIP() << "GNU parallel is not installed (Debian package parallel)";
        dir_ = MakeTempFolder("movenna-plan-");
        ASSERT_FALSE(dir_.empty());
        for (const char* sub : {"/src/sub", "/dest", "/data"}) fs::create_directories(dir_ + sub);
        hosts_ = dir_ + "/hosts";
        std::ofstream(hosts_) << ":\n";
    }
    void TearDown() override {
        if (!dir_.empty()) RemoveTempFolder(dir_);
    }

    // A copy of the clip at src/relative.
    void Clip(const std::string& relative) {
        fs::copy_file(clips_ + "/clip.mp4", dir_ + "/src/" + relative);
    }

    // movenna-batch --plan with the test's profile, data and converter, into dest.
    std::vector<std::string> PlanCommand(const std::string& dest = "") const {
        return {kBin + "/movenna-batch",
                "--plan",
                "--profile",
                profile_,
                "--data-dir",
                dir_ + "/data",
                "--converter",
                kBin + "/movenna-convert",
                "--dest",
                dest.empty() ? dir_ + "/dest" : dest};
    }

    // movenna-batch --plan [extra] with the test's folders; its exit code,
    // the plan in plan_ and what it said in err_.
    int Plan(std::vector<std::string> extra, const std::string& plan = "",
             const std::string& dest = "") {
        plan_ = plan.empty() ? dir_ + "/plan" : plan;
        err_ = plan_ + ".err";
        std::vector<std::string> argv = PlanCommand(dest);
        argv.insert(argv.end(), extra.begin(), extra.end());
        return RunProgram(argv, {.out = plan_, .err = err_});
    }

    int Parallel(const std::string& plan, bool nul) {
        std::vector<std::string> argv = {parallel_, "--sshloginfile", hosts_};
        if (nul) argv.insert(argv.begin() + 1, "-0");
        return RunProgram(argv, {.in = plan, .err = dir_ + "/parallel.err"});
    }

    // Every name expected in folder lies there once, as a playable file;
    // nothing else does.
    void ExpectOutputs(const std::string& folder, const std::set<std::string>& stems) {
        std::set<std::string> expected;
        for (const std::string& stem : stems) expected.insert(stem + extension_);
        std::set<std::string> found;
        for (const auto& [name, entry] : Listing(folder)) found.insert(name);
        EXPECT_EQ(found, expected);
        for (const std::string& name : expected) {
            const double seconds = PlayableSeconds(folder + "/" + name);
            EXPECT_GT(seconds, 0.5) << name << " does not play";
            EXPECT_LT(seconds, 1.5) << name;
        }
    }

    static inline std::string parallel_;
    static inline std::string clips_;
    static inline std::string profile_;
    static inline std::string extension_;
    std::string dir_;
    std::string hosts_;
    std::string plan_;
    std::string err_;
};

TEST(ShellWord, EveryByteComesBackWhole) {
    const std::vector<std::string> words = {
        "plain",     "",         "with space", "it's",        "\"double\"", "back\\slash",
        "new\nline", "-dash",    "--",         "$HOME",       "`date`",     "$(date)",
        "~user",     "a=b",      "semi;colon", "amp&&er|bar", "*.mp4",      "{}",
        "tab\there", "cr\rhere", "\xff\xfe",   "'",           "''",         "!bang #hash"};
    const std::string dir = MakeTempFolder("movenna-words-");
    ASSERT_FALSE(dir.empty());
    std::vector<std::string> command = {"printf", "%s\\0"};
    command.insert(command.end(), words.begin(), words.end());
    const std::string out = dir + "/out";
    EXPECT_EQ(RunProgram({"/bin/sh", "-c", ShellLine(command)}, {.out = out}), 0);
    EXPECT_EQ(Split(ReadText(out), '\0'), words);
    RemoveTempFolder(dir);
}

TEST_F(PlanTest, ParallelConvertsEveryFileOnceAndARunAgainOverwritesNothing) {
    Clip("plain.mp4");
    Clip("with space.mp4");
    Clip("sub/it's \"quoted\".mp4");
    Clip("sub/new\nline.mp4");
    Clip("sub/-dash.mp4");
    Clip("sub/\xff\xfe.mp4");
    const std::set<std::string> stems = {"plain",     "with space", "it's \"quoted\"",
                                         "new\nline", "-dash",      "\xff\xfe"};
    // From inside the sources, as a user types it: the plan names them from the root.
    const std::string here = fs::current_path();
    fs::current_path(dir_);
    const int planned = Plan({"-0", "src"});
    fs::current_path(here);
    ASSERT_EQ(planned, 0) << ReadText(err_);

    // Each record is one whole command; its last word is its output name,
    // already reserved as an empty file.
    const std::vector<std::string> records = Split(ReadText(plan_), '\0');
    ASSERT_EQ(records.size(), stems.size());
    std::set<std::string> outputs;
    for (const std::string& record : records) {
        const std::vector<std::string> words = ShellWords(record, dir_);
        ASSERT_GE(words.size(), 4u);
        EXPECT_EQ(words.front(), kBin + "/movenna-convert");
        EXPECT_EQ(std::count(words.begin(), words.end(), "-brmap"), 0) << record;
        EXPECT_EQ(fs::path(words.back()).parent_path(), dir_ + "/dest");
        EXPECT_EQ(fs::file_size(words.back()), 0u);
        outputs.insert(fs::path(words.back()).filename().string());
    }
    EXPECT_EQ(outputs.size(), records.size());

    EXPECT_EQ(Parallel(plan_, true), 0) << ReadText(dir_ + "/parallel.err");
    ExpectOutputs(dir_ + "/dest", stems);

    // The same plan again (a retry, a second machine): every job refuses,
    // and no output is touched.
    const auto before = Listing(dir_ + "/dest");
    EXPECT_NE(Parallel(plan_, true), 0);
    EXPECT_EQ(Listing(dir_ + "/dest"), before);
    EXPECT_NE(ReadText(dir_ + "/parallel.err").find("already exists; not overwritten"),
              std::string::npos);
}

TEST_F(PlanTest, PlansMadeTogetherNeverShareAName) {
    for (const char* name : {"a.mp4", "b.mp4", "sub/a.mp4"}) Clip(name);
    // Two machines planning into one folder at the same time.
    const std::string one = dir_ + "/one";
    const std::string two = dir_ + "/two";
    const std::string script = "\"$@\" >\"$ONE\" & \"$@\" >\"$TWO\"; status=$?; wait $! && "
                               "exit $status";
    std::vector<std::string> both = {"/bin/sh", "-c", script, "sh"};
    const std::vector<std::string> command = PlanCommand();
    both.insert(both.end(), command.begin(), command.end());
    both.push_back(dir_ + "/src");
    ASSERT_EQ(RunProgram(both, {}, {"ONE=" + one, "TWO=" + two}), 0);

    std::string plan = ReadText(one) + ReadText(two);
    std::ofstream(dir_ + "/both") << plan;
    EXPECT_EQ(Split(plan, '\n').size(), 6u);
    EXPECT_EQ(Parallel(dir_ + "/both", false), 0) << ReadText(dir_ + "/parallel.err");
    ExpectOutputs(dir_ + "/dest", {"a", "a(1)", "a(2)", "a(3)", "b", "b(1)"});
}

TEST_F(PlanTest, LinePlanRefusesWhatItCannotCarryAndRunsAsAJobArray) {
    Clip("plain.mp4");
    Clip("with space.mp4");
    Clip("sub/new\nline.mp4");
    std::ofstream(dir_ + "/src/sub/not a video.mp4") << "just text\n";

    EXPECT_EQ(Plan({dir_ + "/src"}), 1);
    const std::string err = ReadText(err_);
    EXPECT_NE(err.find("new\nline.mp4: not planned: a name with a line break"), std::string::npos)
        << err;
    EXPECT_NE(err.find("not a video.mp4 Invalid video"), std::string::npos) << err;
    // Neither has a name reserved; the others are planned one a line.
    const std::vector<std::string> lines = Split(ReadText(plan_), '\n');
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(Listing(dir_ + "/dest").size(), 2u);

    // The README's array job, run for each index as Slurm would.
    const std::string job = dir_ + "/convert.sh";
    std::ofstream(job) << "#!/bin/bash\n"
                       << "eval \"$(sed -n \"${SLURM_ARRAY_TASK_ID}p\" \"$PLAN\")\"\n";
    for (size_t task = 1; task <= lines.size(); ++task)
        EXPECT_EQ(RunProgram({"/bin/bash", job}, {.err = dir_ + "/job.err"},
                             {"SLURM_ARRAY_TASK_ID=" + std::to_string(task), "PLAN=" + plan_}),
                  0)
            << ReadText(dir_ + "/job.err");
    ExpectOutputs(dir_ + "/dest", {"plain", "with space"});
}

TEST_F(PlanTest, AFailedJobKeepsItsNameAndSucceedsWhenRunAgain) {
    Clip("gone.mp4");
    ASSERT_EQ(Plan({dir_ + "/src/gone.mp4"}), 0) << ReadText(err_);
    const std::string output = dir_ + "/dest/gone" + extension_;
    fs::rename(dir_ + "/src/gone.mp4", dir_ + "/away.mp4");

    // Fails, says so, leaves no partial file, and the name stays reserved.
    EXPECT_NE(Parallel(plan_, false), 0);
    EXPECT_NE(ReadText(dir_ + "/parallel.err").find("gone.mp4"), std::string::npos);
    EXPECT_EQ(Listing(dir_ + "/dest").size(), 1u);
    EXPECT_EQ(fs::file_size(output), 0u);

    fs::rename(dir_ + "/away.mp4", dir_ + "/src/gone.mp4");
    EXPECT_EQ(Parallel(plan_, false), 0) << ReadText(dir_ + "/parallel.err");
    ExpectOutputs(dir_ + "/dest", {"gone"});
}

} // namespace
