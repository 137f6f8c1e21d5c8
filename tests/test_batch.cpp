// movenna-batch as a user runs it, against the scripted fake converter.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "jobs/adding.h"
#include "jobs/job.h"
#include "settings/datafiles.h"
#include "tests/fake/fake_log.h"
#include "tests/fake_ffmpeg.h"
#include "tests/test_support.h"
#include "util/textutil.h"

namespace fs = std::filesystem;

namespace {

std::string BatchPath() {
    return std::string(MOVENNA_BIN_DIR) + "/movenna-batch";
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

size_t Occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1))
        ++n;
    return n;
}

// Whether sig waits to be delivered to the process pid as a whole.
bool SignalPending(pid_t pid, int sig) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("ShdPnd:", 0) != 0) continue;
        return (std::stoull(line.substr(7), nullptr, 16) >> (sig - 1)) & 1u;
    }
    return false;
}

struct Launch {
    std::vector<std::string> args;
    std::string cwd;
    bool asNobody = false;    // root reads every folder: drop to an ordinary user
    bool ownGroup = false;    // a process group of its own, as a terminal's job
    std::string program = {}; // movenna-batch of the build when empty
    std::string out = {};     // standard output's file, the test's own when empty
};

class BatchTest : public FakeConvertTest {
protected:
    BatchTest() : FakeConvertTest("movenna-batch-") {}
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(FakeConvertTest::SetUp());
        src_ = dir_ + "/src";
        dest_ = dir_ + "/dest";
        data_ = dir_ + "/data";
        for (const std::string& d : {src_, dest_, data_}) fs::create_directories(d);
    }

    // A source file; "fake-script:" content makes the fake follow it.
    std::string Source(const std::string& relative, const std::string& script = "") {
        std::string path = src_ + "/" + relative;
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path) << (script.empty() ? "plain source" : "fake-script:" + script) << "\n";
        return path;
    }

    // The usual options, then args.
    std::vector<std::string> Args(std::vector<std::string> args,
                                  const std::string& converter = FakeConvertPath()) {
        std::vector<std::string> all{"--converter", converter, "--data-dir",
                                     data_,         "--dest",  dest_};
        all.insert(all.end(), args.begin(), args.end());
        return all;
    }

    // A copy of a built program in the test's folder, runnable by every user:
    // the build folder may lie where an unprivileged user cannot go (/root).
    std::string ProgramCopy(const std::string& program) {
        const std::string bin = dir_ + "/bin";
        fs::create_directories(bin);
        fs::permissions(bin, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
        const std::string copy = bin + "/" + fs::path(program).filename().string();
        fs::copy_file(program, copy, fs::copy_options::overwrite_existing);
        fs::permissions(copy, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
        return copy;
    }

    pid_t Start(const Launch& launch) {
        std::string out = launch.out.empty() ? dir_ + "/stdout" : launch.out;
        std::string err = dir_ + "/stderr";
        // Written elsewhere, an earlier run's output must not be read as this one's.
        std::ofstream(dir_ + "/stdout", std::ios::trunc).close();
        pid_t pid = fork();
        if (pid == 0) {
            int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
            int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
            dup2(o, 1);
            dup2(e, 2);
            if (!launch.cwd.empty() && chdir(launch.cwd.c_str()) != 0) _exit(120);
            if (launch.asNobody && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(121);
            if (launch.ownGroup && setpgid(0, 0) != 0) _exit(123);
            std::vector<char*> argv;
            std::string program = launch.program.empty() ? BatchPath() : launch.program;
            argv.push_back(program.data());
            std::vector<std::string> copy = launch.args;
            for (std::string& a : copy) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(program.c_str(), argv.data());
            _exit(122);
        }
        return pid;
    }
    int Wait(pid_t pid) {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        out_ = ReadText(dir_ + "/stdout");
        err_ = ReadText(dir_ + "/stderr");
        if (WIFSIGNALED(status)) return 1000 + WTERMSIG(status);
        return WEXITSTATUS(status);
    }
    int Run(const std::vector<std::string>& args) { return Wait(Start({args, "", false, false})); }
    int Run(const Launch& launch) { return Wait(Start(launch)); }

    // The sources the fake was asked to probe (the run's -i arguments, once each).
    std::vector<std::string> ProbedSources() {
        std::vector<std::string> sources;
        for (const FakeCall& call : ReadFakeLog(log_)) {
            if (call.argv.size() < 2 || call.argv[call.argv.size() - 2] != "-i") continue;
            sources.push_back(call.argv.back());
        }
        std::sort(sources.begin(), sources.end());
        return sources;
    }
    std::vector<std::string> DestFiles() {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dest_))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    void ExpectNoConverterLeft() {
        for (const FakeCall& call : ReadFakeLog(log_)) {
            std::ifstream cmdline("/proc/" + std::to_string(call.pid) + "/cmdline");
            std::string text;
            std::getline(cmdline, text, '\0');
            EXPECT_FALSE(cmdline.good() && text.find("fake-convert") != std::string::npos)
                << "fake-convert " << call.pid << " still runs";
        }
    }
    void ExpectNoDataFilesWritten() {
        EXPECT_FALSE(fs::exists(data_ + "/" + kSettingsFileName));
        EXPECT_FALSE(fs::exists(data_ + "/" + kHistoryFileName));
        EXPECT_FALSE(fs::exists(std::string(MOVENNA_BIN_DIR) + "/" + kHistoryFileName));
    }

    std::string src_, dest_, data_;
    std::string out_, err_;
};

TEST_F(BatchTest, ConvertsEverythingAndExitsZero) {
    std::string a = Source("first.avi");
    std::string b = Source("second clip.mkv");
    ASSERT_EQ(Run(Args({"--jobs", "2", a, b})), 0) << err_;
    EXPECT_EQ(DestFiles(), (std::vector<std::string>{"first.mp4", "second clip.mp4"}));
    EXPECT_EQ(fs::file_size(dest_ + "/first.mp4"), 4096u);
    std::vector<std::string> lines = Lines(out_);
    ASSERT_EQ(lines.size(), 2u) << out_;
    EXPECT_EQ(lines[0], "OK     (4.00 KB)\t" + a + "\t" + dest_ + "/first.mp4");
    EXPECT_EQ(lines[1], "OK     (4.00 KB)\t" + b + "\t" + dest_ + "/second clip.mp4");
    ExpectNoDataFilesWritten();
}

TEST_F(BatchTest, AnyFailureExitsOne) {
    std::string good = Source("good.avi");
    // A probe ignores the output step; the conversion leaves an empty file.
    std::string bad = Source("bad.avi", "output:0");
    ASSERT_EQ(Run(Args({good, bad})), 1) << err_;
    EXPECT_NE(out_.find("Conversion Error\t" + bad), std::string::npos) << out_;
    EXPECT_NE(err_.find("movenna-batch: " + bad + ": the converter wrote no output\n"),
              std::string::npos)
        << err_;
    EXPECT_NE(out_.find("OK     (4.00 KB)\t" + good), std::string::npos) << out_;
    EXPECT_EQ(DestFiles(), (std::vector<std::string>{"good.mp4"}));
}

TEST_F(BatchTest, UsageErrorsExitTwo) {
    std::string a = Source("a.avi");
    struct Case {
        std::vector<std::string> args;
        std::string said;
    };
    const Case cases[] = {
        {{"--bogus", a}, "unknown option: --bogus"},
        {{"--jobs", "0", a}, "--jobs takes a number from 1 to 20, not '0'"},
        {{"--jobs", "21", a}, "--jobs takes a number from 1 to 20, not '21'"},
        {{"--jobs", "two", a}, "--jobs takes a number from 1 to 20, not 'two'"},
        {{"--profile", "9999", a}, "unknown profile id: 9999 (see --list-profiles)"},
        {{"--profile", "x", a}, "unknown profile id: x (see --list-profiles)"},
        {{"--jobs"}, "--jobs needs a value"},
        {{"--profile"}, "--profile needs a value"},
        {{"--dest"}, "--dest needs a value"},
        {{}, "no files or folders named"},
        {{"-", a}, "unknown option: -"},
        // Files after --history would be ignored, not converted.
        {{"--history", a}, "--history takes no files or folders: " + a},
        {{"-0", a}, "-0 works only with --plan"},
        {{"--plan", "--history"}, "--plan and --history do not go together"},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& s : c.args) shown += s + " ";
        SCOPED_TRACE(shown);
        std::vector<std::string> all{"--converter", FakeConvertPath(), "--data-dir", data_};
        all.insert(all.end(), c.args.begin(), c.args.end());
        EXPECT_EQ(Run(all), 2);
        // The error and a pointer to the help, not the help itself.
        std::vector<std::string> lines = Lines(err_);
        ASSERT_EQ(lines.size(), 2u) << err_;
        EXPECT_EQ(lines[0], "movenna-batch: " + c.said);
        EXPECT_EQ(lines[1], "Try 'movenna-batch --help' for more information.");
        EXPECT_EQ(out_, "");
    }
    EXPECT_TRUE(ReadFakeLog(log_).empty());
    EXPECT_TRUE(DestFiles().empty());
    // Asked for, the help goes to standard output whole.
    for (const char* help : {"--help", "-h"}) {
        EXPECT_EQ(Run({help}), 0);
        EXPECT_EQ(out_.rfind("usage: movenna-batch", 0), 0u) << out_;
        EXPECT_NE(out_.find("Exit status:"), std::string::npos) << out_;
        EXPECT_EQ(err_, "");
    }
}

TEST_F(BatchTest, ListsEveryProfile) {
    ASSERT_EQ(Run({"--list-profiles"}), 0);
    std::vector<std::string> lines = Lines(out_);
    ASSERT_EQ(lines.size(), 23u);
    for (const std::string& line : lines)
        EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 3) << line;
    EXPECT_EQ(lines[0].substr(0, 2), "0\t");
    // The rows for today's players follow the first 17.
    EXPECT_EQ(lines[17].substr(0, 7), "17\t600\t");
    EXPECT_EQ(lines[22], "22\t5060\tFLAC audio (*.flac), lossless\t.flac");
}

TEST_F(BatchTest, KnownProfileIsUsed) {
    ASSERT_EQ(Run({"--list-profiles"}), 0);
    // Pick an audio profile: its extension names the output.
    std::string id, ext;
    for (const std::string& line : Lines(out_)) {
        std::istringstream in(line);
        std::string row, pid, name, e;
        std::getline(in, row, '\t');
        std::getline(in, pid, '\t');
        std::getline(in, name, '\t');
        std::getline(in, e, '\t');
        if (e == ".mp3") id = pid, ext = e;
    }
    ASSERT_FALSE(id.empty());
    std::string a = Source("song.wav");
    ASSERT_EQ(Run(Args({"--profile", id, a})), 0) << err_;
    EXPECT_EQ(DestFiles(), (std::vector<std::string>{"song" + ext}));
}

TEST_F(BatchTest, ProfilesWhoseEncoderIsMissingAreMarkedAndRefused) {
    const std::string bin = dir_ + "/ffmpeg-bin";
    fs::create_directories(bin);
    const std::string ffmpeg = WriteFakeFfmpeg(bin, {"mpeg1video"});
    const ScopedSearchPath path(SearchPathWith(bin));
    const std::string missing = "ffmpeg here has no mpeg1video encoder";

    // --converter names the converter whose ffmpeg counts, wherever it stands.
    ASSERT_EQ(Run({"--list-profiles", "--converter", FakeConvertPath()}), 0) << err_;
    EXPECT_EQ(err_, "");
    std::vector<std::string> lines = Lines(out_);
    ASSERT_EQ(lines.size(), static_cast<size_t>(kProfileCount));
    for (const std::string& line : lines) {
        const bool mpeg1 = line.find("\t800\t") != std::string::npos;
        EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), mpeg1 ? 4 : 3) << line;
        if (mpeg1) {
            EXPECT_TRUE(line.ends_with("\t.mpg\tunavailable: " + missing)) << line;
        }
    }

    const std::string a = Source("a.avi");
    EXPECT_EQ(Run(Args({"--profile", "800", a})), 2);
    lines = Lines(err_);
    ASSERT_EQ(lines.size(), 2u) << err_;
    EXPECT_EQ(lines[0], "movenna-batch: profile 800 cannot be used: " + missing + " (" + ffmpeg +
                            "); see --list-profiles");
    EXPECT_EQ(lines[1], "Try 'movenna-batch --help' for more information.");
    EXPECT_TRUE(ReadFakeLog(log_).empty());
    EXPECT_TRUE(DestFiles().empty());

    // A saved choice that cannot be served stops the run the same way.
    AppSettings saved;
    SettingsReset(saved);
    ProfileApplyDefaults(saved, ProfileIndexById(800));
    ASSERT_TRUE(SettingsSave(saved, data_ + "/" + kSettingsFileName));
    EXPECT_EQ(Run(Args({a})), 1);
    EXPECT_EQ(err_, "movenna-batch: the saved profile 800 cannot be used: " + missing + " (" +
                        ffmpeg + "); choose another with --profile\n");
    EXPECT_TRUE(ReadFakeLog(log_).empty());
    EXPECT_TRUE(DestFiles().empty());

    // Another profile is not held back.
    ASSERT_EQ(Run(Args({"--profile", "810", a})), 0) << err_;
    EXPECT_EQ(DestFiles(), (std::vector<std::string>{"a.mpg"}));
}

TEST_F(BatchTest, ProfilesAreListedWholeWhenFfmpegCannotTell) {
    const std::string bin = dir_ + "/ffmpeg-bin";
    fs::create_directories(bin);
    WriteFakeFfmpegScript(bin, "echo 'ffmpeg: cannot load libavcodec' >&2; exit 1");
    const ScopedSearchPath path(SearchPathWith(bin));
    ASSERT_EQ(Run({"--converter", FakeConvertPath(), "--list-profiles"}), 0);
    EXPECT_EQ(err_, "movenna-batch: cannot tell which profiles can be converted: " + bin +
                        "/ffmpeg -encoders failed\n");
    const std::vector<std::string> lines = Lines(out_);
    ASSERT_EQ(lines.size(), static_cast<size_t>(kProfileCount));
    for (const std::string& line : lines)
        EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 3) << line;
    // The converter says why, if anything fails.
    const std::string a = Source("a.avi");
    ASSERT_EQ(Run(Args({"--profile", "800", a})), 0) << err_;
}

TEST_F(BatchTest, PrintsTheHistoryAsTabSeparatedRows) {
    JobStore* store = JobStoreCreate();
    const int16_t statuses[] = {Done, Cancelled, ConvertError, Ready};
    for (int i = 0; i < 4; ++i) {
        ConversionJob* job = JobCreate("/videos/clip " + std::to_string(i) + ".avi");
        job->origin = 1;
        job->profileId = 500;
        job->displayName = "clip " + std::to_string(i);
        job->outputPath = "/out/clip " + std::to_string(i) + ".mp4";
        job->status = statuses[i];
        job->duration = 3725 + i;
        job->outputSize = 5242880;
        job->sourceSize = 2048;
        JobStoreAppend(store, job);
    }
    std::string path = data_ + "/" + kHistoryFileName;
    ASSERT_TRUE(HistorySave(store, path));
    JobStoreRelease(store);
    // The rows as the window would show the file's entries.
    store = JobStoreCreate();
    ASSERT_TRUE(HistoryLoad(store, path));
    ASSERT_EQ(JobCount(store), 4);
    std::vector<std::string> expected;
    for (int i = 0; i < 4; ++i) {
        std::string row, cell;
        for (int column = 0; column < kJobColumnCount; ++column) {
            JobCellText(*JobAt(store, i), column, cell);
            row += (column ? "\t" : "") + cell;
        }
        expected.push_back(row);
    }
    JobStoreRelease(store);
    auto before = fs::last_write_time(path);
    ASSERT_EQ(Run({"--data-dir", data_, "--history"}), 0) << err_;
    EXPECT_EQ(Lines(out_), expected);
    EXPECT_EQ(expected[0], "/videos/clip 0.avi\t01:02:05\tclip 0 (.mp4)\tOK     (5.00 MB)");
    EXPECT_EQ(fs::last_write_time(path), before);
    // Without a history file: an empty list, and a word naming the file
    // looked for (the folder may be mistyped).
    fs::remove(path);
    for (const std::string& folder : {data_, data_ + "/mistyped"}) {
        EXPECT_EQ(Run({"--history", "--data-dir", folder}), 0);
        EXPECT_EQ(out_, "");
        EXPECT_EQ(err_,
                  "movenna-batch: no history file at " + folder + "/" + kHistoryFileName + "\n");
    }
}

TEST_F(BatchTest, DamagedHistoryIsShownAsFarAsItGoesAndLeftAlone) {
    JobStore* store = JobStoreCreate();
    for (const char* name : {"/videos/a.avi", "/videos/b.avi"})
        JobStoreAppend(store, JobCreate(name));
    std::string path = data_ + "/" + kHistoryFileName;
    ASSERT_TRUE(HistorySave(store, path));
    JobStoreRelease(store);
    std::string whole = ReadText(path);
    struct Case {
        const char* what;
        std::string bytes;
        std::string shown;
    };
    const Case cases[] = {
        {"cut inside the second entry", whole.substr(0, whole.size() - 3), "/videos/a.avi"},
        {"not a history file", "something else entirely", ""},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.bytes;
        EXPECT_EQ(Run({"--history", "--data-dir", data_}), 1);
        std::vector<std::string> lines = Lines(out_);
        if (c.shown.empty()) {
            EXPECT_TRUE(lines.empty()) << out_;
        } else {
            ASSERT_EQ(lines.size(), 1u) << out_;
            EXPECT_EQ(lines[0].substr(0, lines[0].find('\t')), c.shown);
        }
        EXPECT_NE(err_.find(path), std::string::npos) << err_;
        // Read only: no copy kept aside, the file as it was.
        std::vector<std::string> files;
        for (const auto& e : fs::directory_iterator(data_))
            files.push_back(e.path().filename().string());
        EXPECT_EQ(files, (std::vector<std::string>{kHistoryFileName}));
        EXPECT_EQ(ReadText(path), c.bytes);
    }
}

TEST_F(BatchTest, DataFilesThatAreNoFilesAreNamedForWhatTheyAre) {
    const std::string history = data_ + "/" + kHistoryFileName;
    fs::create_directory(history);
    EXPECT_EQ(Run({"--history", "--data-dir", data_}), 1);
    EXPECT_EQ(err_,
              "movenna-batch: " + history + " is a folder, not a history file; it is not read\n");

    // The settings are read without following a link, and the run says so.
    const std::string settings = data_ + "/" + kSettingsFileName;
    fs::create_symlink(dir_ + "/elsewhere.dat", settings);
    ASSERT_EQ(Run({"--converter", FakeConvertPath(), "--data-dir", data_, "--dest", dest_,
                   Source("a.avi")}),
              0)
        << err_;
    EXPECT_NE(err_.find("movenna-batch: " + settings + " is a symbolic link"), std::string::npos)
        << err_;
}

TEST_F(BatchTest, InvalidVideoIsReportedAndCounts) {
    std::string bad = Source("broken.avi", "exit:-20");
    std::string good = Source("fine.avi");
    EXPECT_EQ(Run(Args({bad})), 1);
    EXPECT_NE(err_.find(bad + " Invalid video (fake: invalid)\n"), std::string::npos) << err_;
    EXPECT_TRUE(DestFiles().empty());
    // The good one converts, the refusal still shows in the status.
    EXPECT_EQ(Run(Args({bad, good})), 1);
    EXPECT_NE(err_.find(bad + " Invalid video (fake: invalid)\n"), std::string::npos) << err_;
    EXPECT_EQ(DestFiles(), (std::vector<std::string>{"fine.mp4"}));
}

TEST_F(BatchTest, MissingInputsAndConverterAreReported) {
    EXPECT_EQ(Run(Args({src_ + "/nothing here.avi"})), 1);
    EXPECT_NE(err_.find(src_ + "/nothing here.avi: No such file"), std::string::npos) << err_;
    std::string a = Source("a.avi");
    EXPECT_EQ(Run({"--converter", dir_ + "/no-converter", "--data-dir", data_, "--dest", dest_, a}),
              1);
    EXPECT_NE(err_.find(a + ": could not be probed"), std::string::npos) << err_;
}

TEST_F(BatchTest, FoldersAreSearchedDeeplyForKnownExtensionsOnly) {
    std::string deep = Source("tree/a/b/c/deep.mp4");
    std::string top = Source("tree/top.AVI");
    std::string audio = Source("tree/a/tune.flac");
    Source("tree/notes.txt");
    Source("tree/a/b/cover.jpg");
    Source("tree/a/noextension");
    // Named directly, a file is probed whatever its extension.
    std::string named = Source("named.weird");
    ASSERT_EQ(Run(Args({src_ + "/tree", named})), 0) << err_;
    std::vector<std::string> expected{audio, deep, named, top};
    std::sort(expected.begin(), expected.end());
    std::vector<std::string> probed = ProbedSources();
    EXPECT_EQ(probed, expected);
    EXPECT_EQ(DestFiles(),
              (std::vector<std::string>{"deep.mp4", "named.mp4", "top.mp4", "tune.mp4"}));
}

TEST_F(BatchTest, UnreadableFolderIsReportedOnce) {
    Source("tree/ok.avi");
    Source("tree/locked/hidden.avi");
    fs::permissions(src_ + "/tree/locked", fs::perms::none);
    Launch launch{Args({src_ + "/tree"}), "", geteuid() == 0, false};
    if (launch.asNobody) {
        // The unprivileged run must reach everything else, the programs too.
        launch.program = ProgramCopy(BatchPath());
        launch.args = Args({src_ + "/tree"}, ProgramCopy(FakeConvertPath()));
        for (const std::string& d : {dir_, src_, src_ + "/tree", dest_, data_})
            fs::permissions(d, fs::perms::all);
        fs::permissions(src_ + "/tree/ok.avi", fs::perms::all);
        std::ofstream(log_).close();
        fs::permissions(log_, fs::perms::all);
    }
    EXPECT_EQ(Run(launch), 1) << err_;
    EXPECT_EQ(Occurrences(err_, src_ + "/tree/locked"), 1u) << err_;
    EXPECT_EQ(DestFiles(), (std::vector<std::string>{"ok.mp4"}));
}

TEST_F(BatchTest, UnwritableDestinationIsRefusedClearly) {
    std::string a = Source("a.avi");
    EXPECT_EQ(Run({"--converter", FakeConvertPath(), "--data-dir", data_, "--dest", "/proc", a}),
              1);
    EXPECT_NE(err_.find("cannot write to the destination folder /proc"), std::string::npos) << err_;
    EXPECT_TRUE(ReadFakeLog(log_).empty());
}

TEST_F(BatchTest, UnusableDestinationIsNamedWithTheReason) {
    std::string a = Source("a.avi");
    const std::string file = dir_ + "/a file";
    std::ofstream(file) << "not a folder\n";
    const std::string dangling = dir_ + "/dangling";
    fs::create_symlink(dir_ + "/nowhere", dangling);
    const std::string tooLong = dir_ + "/" + std::string(kPathMaxLen, 'x');
    struct Case {
        const char* what;
        std::string dest;
        std::string said;
    };
    const Case cases[] = {
        {"a file", file, "the destination " + file + " is not a folder"},
        {"a link to nothing", dangling, "the destination " + dangling + " is not a folder"},
        {"a path too long", tooLong,
         "cannot create the destination folder " + tooLong + ": File name too long"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Run({"--converter", FakeConvertPath(), "--data-dir", data_, "--dest", c.dest, a}),
                  1);
        EXPECT_EQ(err_, "movenna-batch: " + c.said + "\n");
        EXPECT_EQ(out_, "");
    }
    EXPECT_EQ(ReadText(file), "not a folder\n");
    EXPECT_FALSE(fs::exists(dir_ + "/nowhere"));
    EXPECT_TRUE(ReadFakeLog(log_).empty());
}

TEST_F(BatchTest, MissingStoredDestinationIsNamed) {
    // The settings name a folder on a drive that is not plugged in.
    AppSettings settings;
    SettingsReset(settings);
    settings.destFolder = dir_ + "/unplugged drive";
    ASSERT_TRUE(SettingsSave(settings, data_ + "/" + kSettingsFileName));
    std::string a = Source("a.avi");
    // A copy of the program: its default folder lies beside it, in the test's folder.
    Launch launch{{"--converter", FakeConvertPath(), "--data-dir", data_, a}, "", false, false};
    launch.program = ProgramCopy(BatchPath());
    ASSERT_EQ(Run(launch), 0) << err_;
    const std::string used = dir_ + "/bin/" + kDefaultDestSubfolder;
    EXPECT_NE(err_.find("movenna-batch: the destination folder " + settings.destFolder +
                        " is not there; using " + used + "\n"),
              std::string::npos)
        << err_;
    EXPECT_EQ(Lines(out_),
              (std::vector<std::string>{"OK     (4.00 KB)\t" + a + "\t" + used + "/a.mp4"}));
    EXPECT_FALSE(fs::exists(settings.destFolder));
}

TEST_F(BatchTest, DestinationNearThePathLimitTakesTheOutputsThatFit) {
    // "/a.mp4" adds 6 bytes to the folder's path, the other 25: the limit
    // is 4095 bytes (and a partial output's name is 5 bytes longer).
    const std::string a = Source("a.avi");
    const std::string twenty = Source("twenty characters xx.avi");
    struct Case {
        size_t length;
        bool aFits;
    };
    const Case cases[] = {{4074, true}, {4080, true}, {4094, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        // Nested folders of ordinary name lengths.
        std::string folder = dest_ + "/" + std::to_string(c.length);
        while (folder.size() + 250 < c.length) folder += "/" + std::string(200, 'd');
        folder += "/" + std::string(c.length - folder.size() - 1, 'e');
        ASSERT_EQ(folder.size(), c.length);
        ASSERT_TRUE(fs::create_directories(folder));
        EXPECT_EQ(Run({"--converter", FakeConvertPath(), "--data-dir", data_, "--dest", folder, a,
                       twenty}),
                  1);
        EXPECT_EQ(err_.find("cannot write"), std::string::npos) << err_;
        const std::string tooLong = ": the output path would be too long in " + folder + "\n";
        std::vector<std::string> summary;
        if (c.aFits) {
            summary.push_back("OK     (4.00 KB)\t" + a + "\t" + folder + "/a.mp4");
            std::error_code error;
            EXPECT_EQ(fs::file_size(folder + "/a.mp4", error), 4096u) << error.message();
        } else {
            summary.push_back("Conversion Error\t" + a + "\t");
            EXPECT_NE(err_.find("movenna-batch: " + a + tooLong), std::string::npos) << err_;
        }
        summary.push_back("Conversion Error\t" + twenty + "\t");
        EXPECT_NE(err_.find("movenna-batch: " + twenty + tooLong), std::string::npos) << err_;
        EXPECT_EQ(Lines(out_), summary);
    }
}

TEST_F(BatchTest, OutputThatCannotBeWrittenCountsAsFailure) {
    JobStore* store = JobStoreCreate();
    JobStoreAppend(store, JobCreate("/videos/a.avi"));
    ASSERT_TRUE(HistorySave(store, data_ + "/" + kHistoryFileName));
    JobStoreRelease(store);
    const std::vector<std::vector<std::string>> cases = {
        {"--list-profiles"},
        {"--history", "--data-dir", data_},
        Args({Source("a.avi")}),
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args.front());
        Launch launch{args, "", false, false};
        launch.out = "/dev/full";
        EXPECT_EQ(Run(launch), 1);
        EXPECT_NE(err_.find("movenna-batch: cannot write to standard output: No space left on "
                            "device\n"),
                  std::string::npos)
            << err_;
    }
}

TEST_F(BatchTest, NamesAreEscapedInEveryTabSeparatedField) {
    struct Case {
        std::string stem;    // as on disk
        std::string escaped; // as printed
    };
    const Case cases[] = {
        {"tab\there", "tab\\there"},
        {"line\nfeed", "line\\nfeed"},
        {"carriage\rreturn", "carriage\\rreturn"},
        // A backslash and a t are no tab.
        {"back\\slash\\t", "back\\\\slash\\\\t"},
        // Bytes that are no UTF-8 stay as they are.
        {"caf\xe9\t\xff", "caf\xe9\\t\xff"},
    };
    std::vector<std::string> sources;
    for (const Case& c : cases) sources.push_back(Source(c.stem + ".avi"));
    ASSERT_EQ(Run(Args(sources)), 0) << err_;
    // The summary (status, source, output) and the plain progress lines
    // (status, source).
    const std::vector<std::string> summary = Lines(out_);
    ASSERT_EQ(summary.size(), std::size(cases)) << out_;
    const std::vector<std::string> progress = Lines(err_);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.escaped);
        EXPECT_TRUE(fs::exists(dest_ + "/" + c.stem + ".mp4"));
        const std::string done = "OK     (4.00 KB)\t" + src_ + "/" + c.escaped + ".avi";
        EXPECT_EQ(summary[i], done + "\t" + dest_ + "/" + c.escaped + ".mp4");
        EXPECT_NE(std::find(progress.begin(), progress.end(), done), progress.end()) << err_;
    }
    // The history's rows: source, length, name and status.
    JobStore* store = JobStoreCreate();
    for (const Case& c : cases) {
        ConversionJob* job = JobCreate("/videos/" + c.stem + ".avi");
        job->displayName = c.stem;
        JobStoreAppend(store, job);
    }
    ASSERT_TRUE(HistorySave(store, data_ + "/" + kHistoryFileName));
    JobStoreRelease(store);
    ASSERT_EQ(Run({"--history", "--data-dir", data_}), 0) << err_;
    const std::vector<std::string> rows = Lines(out_);
    ASSERT_EQ(rows.size(), std::size(cases)) << out_;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.escaped);
        std::vector<std::string> fields;
        std::istringstream in(rows[i]);
        for (std::string field; std::getline(in, field, '\t');) fields.push_back(field);
        ASSERT_EQ(fields.size(), static_cast<size_t>(kJobColumnCount)) << rows[i];
        EXPECT_EQ(fields[0], "/videos/" + c.escaped + ".avi");
        EXPECT_EQ(fields[2].rfind(c.escaped + " (", 0), 0u) << fields[2];
    }
}

TEST_F(BatchTest, HostileNamesWork) {
    // clang-format off
    const std::vector<std::string> names = {
        " leading blank.avi", "it's \"quoted\".avi", "-dash.avi",
        "ünïcödé ✓ 日本.avi", "semi;colon $(echo x) `y` &.avi", "tab\tand\nnewline.avi",
    };
    // clang-format on
    std::vector<std::string> relative{"--"};
    for (const std::string& n : names) {
        Source(n);
        relative.push_back(n);
    }
    // Relative names from the source folder, after "--" so "-dash" is no option.
    ASSERT_EQ(Run(Launch{Args(relative), src_, false, false}), 0) << err_;
    std::vector<std::string> expected;
    for (const std::string& n : names) expected.push_back(n.substr(0, n.size() - 4) + ".mp4");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(DestFiles(), expected);
    // The converter got every name as one argument, unchanged.
    std::vector<std::string> probed = ProbedSources();
    std::vector<std::string> given(names.begin(), names.end());
    std::sort(given.begin(), given.end());
    EXPECT_EQ(probed, given);
}

TEST_F(BatchTest, StopSignalsStopEveryJobThroughItsSlot) {
    struct Case {
        const char* what;
        int signal;
    };
    const Case cases[] = {
        {"Ctrl+C", SIGINT},
        {"kill", SIGTERM},
        {"terminal closed", SIGHUP},
        {"Ctrl+\\", SIGQUIT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(log_);
        fs::remove(dir_ + "/counter");
        std::vector<std::string> sources;
        for (int i = 0; i < 3; ++i) sources.push_back(Source("long " + std::to_string(i) + ".avi"));
        // Three probes, then conversions that write a finished file and wait
        // for the stop request (exit 0 then: the file stays for the tool to delete).
        FakeConvertEnv::Counter(dir_ + "/counter");
        FakeConvertEnv::ProbeScript("duration:60");
        FakeConvertEnv::Script("stopexit:-30;output:5000;progress:20;hang");
        std::vector<std::string> args = Args({"--jobs", "2"});
        args.insert(args.end(), sources.begin(), sources.end());
        pid_t pid = Start({args, "", false, false});
        // Both conversions have written their file and wait.
        const bool converting =
            PollUntil([&] { return ReadFakeLog(log_).size() >= 5 && DestFiles().size() >= 2; });
        ASSERT_TRUE(converting);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        kill(pid, c.signal);
        EXPECT_EQ(Wait(pid), 128 + c.signal) << err_;
        // Stopped through the slot (a hang left alone ends with 99 after a
        // minute, a signal would have shown): every converter is gone,
        // nothing is left.
        EXPECT_EQ(ReadFakeLog(log_).size(), 5u);
        ExpectNoConverterLeft();
        EXPECT_TRUE(DestFiles().empty());
        std::vector<std::string> lines = Lines(out_);
        ASSERT_EQ(lines.size(), 3u) << out_;
        for (size_t i = 0; i < lines.size(); ++i) {
            // The output field is empty: the partial file is gone.
            EXPECT_EQ(lines[i], "Cancelled\t" + sources[i] + "\t") << lines[i];
        }
        // Stopped work is not done: the run does not reach 100 % once stopped.
        const size_t stop = err_.find("Cancelled\t");
        ASSERT_NE(stop, std::string::npos) << err_;
        EXPECT_EQ(err_.find("Overall 100%", stop), std::string::npos) << err_;
        ExpectNoDataFilesWritten();
    }
}

TEST_F(BatchTest, StopSignalRepeatedAtOnceIsOneRequest) {
    std::vector<std::string> sources;
    for (int i = 0; i < 2; ++i) sources.push_back(Source("long " + std::to_string(i) + ".avi"));
    FakeConvertEnv::Counter(dir_ + "/counter");
    FakeConvertEnv::ProbeScript("duration:60");
    FakeConvertEnv::Script("stopexit:-30;output:5000;progress:20;hang");
    std::vector<std::string> args = Args({"--jobs", "2"});
    args.insert(args.end(), sources.begin(), sources.end());
    pid_t pid = Start({args, "", false, true});
    const bool converting =
        PollUntil([&] { return ReadFakeLog(log_).size() >= 4 && DestFiles().size() >= 2; });
    ASSERT_TRUE(converting);
    // As `timeout -s INT` sends it: to the program, then to its whole group
    // (the converters in it ignore SIGINT). The repeat goes once the first
    // was taken, or the kernel would merge the two into one.
    kill(pid, SIGINT);
    PollUntil([pid] { return !SignalPending(pid, SIGINT); }, std::chrono::seconds(1),
              [] { std::this_thread::sleep_for(std::chrono::microseconds(50)); });
    kill(-pid, SIGINT);
    EXPECT_EQ(Wait(pid), 130) << err_;
    // Handled as one Ctrl+C: every job stopped, the partial outputs removed,
    // the summary printed.
    ExpectNoConverterLeft();
    EXPECT_TRUE(DestFiles().empty());
    std::vector<std::string> lines = Lines(out_);
    ASSERT_EQ(lines.size(), 2u) << out_;
    for (size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(lines[i], "Cancelled\t" + sources[i] + "\t");
}

TEST_F(BatchTest, AConverterThatDoesNotHearTheStopIsEndedByTheFirstInterrupt) {
    std::string a = Source("a.avi");
    // A converter that does not hear the stop request: left alone it would
    // go on for a minute, and a second Ctrl+C would be needed.
    FakeConvertEnv::Counter(dir_ + "/counter");
    FakeConvertEnv::ProbeScript("duration:60");
    FakeConvertEnv::Script("output:5000;progress:20;deaf;hang");
    pid_t pid = Start({Args({a}), "", false, false});
    std::vector<FakeCall> calls;
    PollUntil([&] {
        calls = ReadFakeLog(log_);
        return calls.size() >= 2 && !DestFiles().empty();
    });
    ASSERT_EQ(calls.size(), 2u);
    kill(pid, SIGINT);
    EXPECT_EQ(Wait(pid), 128 + SIGINT) << err_;
    // The converter was ended, its unfinished file with it; the progress
    // channel is removed; the job was stopped, not failed.
    ExpectNoConverterLeft();
    EXPECT_TRUE(DestFiles().empty());
    EXPECT_EQ(out_, "Cancelled\t" + a + "\t\n");
    const std::vector<std::string>& argv = calls[1].argv;
    auto map = std::find(argv.begin(), argv.end(), "-brmap");
    ASSERT_NE(map, argv.end());
    ASSERT_NE(map + 1, argv.end());
    EXPECT_FALSE(fs::exists("/dev/shm/movenna-" + *(map + 1)));
}

TEST_F(BatchTest, InterruptWhileAddingReportsNoRefusals) {
    std::vector<std::string> args = Args({});
    for (int i = 0; i < 3; ++i) args.push_back(Source("clip " + std::to_string(i) + ".avi"));
    // A probe that dies of the terminal's SIGINT, as a converter that did not
    // leave it to the tool would.
    FakeConvertEnv::Script("duration:60;sleep:2000;signal:2");
    pid_t pid = Start({args, "", false, true});
    PollUntil([&] { return !ReadFakeLog(log_).empty(); });
    ASSERT_FALSE(ReadFakeLog(log_).empty());
    kill(-pid, SIGINT); // the whole group, as Ctrl+C on a terminal
    EXPECT_EQ(Wait(pid), 130) << err_;
    EXPECT_EQ(err_.find("could not be probed"), std::string::npos) << err_;
    EXPECT_EQ(err_.find("Invalid video"), std::string::npos) << err_;
    EXPECT_EQ(out_, "");
    EXPECT_TRUE(DestFiles().empty());
}

TEST_F(BatchTest, PlainProgressShowsChangesAndTenthsOnly) {
    const std::vector<std::string> sources{Source("one.avi"), Source("two.avi")};
    // The first conversion to start is stopped, and its converter takes a
    // while to end (but ends well); the other reports progress in steps.
    FakeConvertEnv::Counter(dir_ + "/counter");
    FakeConvertEnv::ProbeScript("duration:60");
    FakeConvertEnv::Script("stopexit:-30;output:100;progress:20;deaf;sleep:2500|"
                           "tick:1200;progress:25,55;output:100");
    pid_t pid = Start({Args({"--jobs", "2", sources[0], sources[1]}), "", false, false});
    // Stop once the stopped job's progress has shown (a tick after the stop
    // would show it converting again until its converter ends). Either job
    // may have started first: its line tells which one it is.
    std::string stopped, slow;
    const auto progressShown = [&] {
        for (const std::string& line : Lines(ReadText(dir_ + "/stderr"))) {
            if (line.rfind("Convert 20", 0) != 0) continue;
            const bool first = line.find("\t" + sources[0]) != std::string::npos;
            stopped = sources[first ? 0 : 1];
            slow = sources[first ? 1 : 0];
            return true;
        }
        return false;
    };
    PollUntil(progressShown);
    ASSERT_TRUE(progressShown()) << ReadText(dir_ + "/stderr");
    ASSERT_EQ(ReadFakeLog(log_).size(), 4u);
    kill(pid, SIGTERM);
    EXPECT_EQ(Wait(pid), 128 + SIGTERM) << err_;
    // Standard error is no terminal: plain lines, one per change.
    EXPECT_EQ(Occurrences(err_, "Cancelled\t" + stopped + "\n"), 1u) << err_;
    std::vector<int> tenths;
    for (const std::string& line : Lines(err_)) {
        if (line.rfind("Convert ", 0) != 0 || line.find("\t" + slow) == std::string::npos) continue;
        tenths.push_back(std::atoi(line.c_str() + 8) / 10);
    }
    ASSERT_FALSE(tenths.empty()) << err_;
    for (size_t i = 1; i < tenths.size(); ++i) EXPECT_LT(tenths[i - 1], tenths[i]) << err_;
}

TEST_F(BatchTest, SettingsAreReadNeverWritten) {
    AppSettings settings;
    SettingsReset(settings);
    settings.maxConversions = 1;
    settings.destFolder = dest_;
    std::string path = data_ + "/" + kSettingsFileName;
    ASSERT_TRUE(SettingsSave(settings, path));
    std::string bytes = ReadText(path);
    // No --dest: the settings' destination is used.
    std::string a = Source("a.avi");
    ASSERT_EQ(Run({"--converter", FakeConvertPath(), "--data-dir", data_, a}), 0) << err_;
    EXPECT_EQ(DestFiles(), (std::vector<std::string>{"a.mp4"}));
    EXPECT_EQ(ReadText(path), bytes);
    EXPECT_FALSE(fs::exists(data_ + "/" + kHistoryFileName));
}

TEST_F(BatchTest, MistypedDataFolderIsNamed) {
    std::string a = Source("a.avi");
    const std::string mistyped = data_ + "/mistyped";
    ASSERT_EQ(Run({"--converter", FakeConvertPath(), "--data-dir", mistyped, "--dest", dest_, a}),
              0)
        << err_;
    EXPECT_NE(err_.find("movenna-batch: cannot read the settings file " + mistyped + "/" +
                        kSettingsFileName + ": No such file or directory; using the defaults\n"),
              std::string::npos)
        << err_;
    EXPECT_EQ(DestFiles(), (std::vector<std::string>{"a.mp4"}));
    EXPECT_FALSE(fs::exists(mistyped));
}

TEST_F(BatchTest, ConvertsWhileTheFolderIsStillBeingFoundAndProbed) {
    // More files than the tool lets the finding run ahead of the converting:
    // the first conversions must start (and end) before the last file is
    // probed, and every file comes through once, in the summary's order.
    std::vector<std::string> sources;
    for (int i = 0; i < 400; ++i)
        sources.push_back(
            Source("deep " + std::to_string(i % 7) + "/more/clip " + std::to_string(i) + ".avi"));
    ASSERT_EQ(Run(Args({"--jobs", "2", src_})), 0) << err_;
    const std::vector<FakeCall> calls = ReadFakeLog(log_);
    size_t firstConversion = calls.size();
    size_t lastProbe = 0;
    for (size_t i = 0; i < calls.size(); ++i) {
        const bool probe = calls[i].argv.size() == 3 && calls[i].argv[1] == "-i";
        if (probe) lastProbe = i;
        if (!probe && firstConversion == calls.size()) firstConversion = i;
    }
    EXPECT_LT(firstConversion, lastProbe);
    EXPECT_EQ(ProbedSources().size(), sources.size());
    // The files came in one or two probe runs, not one run per file.
    std::set<long> probeRuns;
    for (const FakeCall& call : calls)
        if (call.argv.size() == 3) probeRuns.insert(call.pid);
    EXPECT_LE(probeRuns.size(), 2u);

    const std::vector<std::string> lines = Lines(out_);
    ASSERT_EQ(lines.size(), sources.size());
    std::vector<std::string> summarized;
    for (const std::string& line : lines) {
        EXPECT_EQ(line.rfind("OK", 0), 0u) << line;
        summarized.push_back(
            line.substr(line.find('\t') + 1, line.rfind('\t') - line.find('\t') - 1));
    }
    // In the order the folder walk finds them.
    std::vector<std::string> found;
    ScanFolderForVideos(
        src_,
        [&](const std::string& path) {
            found.push_back(path);
            return true;
        },
        [](const std::string&, int) {});
    EXPECT_EQ(summarized, found);
    EXPECT_EQ(DestFiles().size(), sources.size());
}

TEST_F(BatchTest, StoredConversionLimitOutOfRangeRunsAsTheWindowWould) {
    // A hand-edited 300: the settings dialog shows and runs 20, so three
    // jobs convert at once here too (not the default 2).
    AppSettings settings;
    SettingsReset(settings);
    settings.maxConversions = 300;
    ASSERT_TRUE(SettingsSave(settings, data_ + "/" + kSettingsFileName));
    std::vector<std::string> sources;
    for (int i = 0; i < 3; ++i) sources.push_back(Source("long " + std::to_string(i) + ".avi"));
    FakeConvertEnv::Counter(dir_ + "/counter");
    FakeConvertEnv::ProbeScript("duration:60");
    FakeConvertEnv::Script("stopexit:-30;hang");
    pid_t pid = Start({Args(sources), "", false, false});
    // Three probes, then the three conversions side by side.
    bool allConverting = false;
    for (int i = 0; i < 3000 && !allConverting; ++i) {
        allConverting = ReadFakeLog(log_).size() >= 6;
        if (!allConverting) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGINT);
    EXPECT_EQ(Wait(pid), 130) << err_;
    EXPECT_TRUE(allConverting) << err_;
    ExpectNoConverterLeft();
}

} // namespace
