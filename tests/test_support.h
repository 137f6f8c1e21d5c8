// What several test programs need alike: a private temporary folder, running
// a program, making a clip, a stand-in desktop opener, waiting for a
// condition, and a settings record with no field at its default.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "converter/profiles.h"
#include "net/worker.h"

// A new, empty folder base/<start>XXXXXX (the Xs made unique); empty when
// it could not be made.
inline std::string MakeTempFolder(const std::string& start, const std::string& base = "/tmp") {
    std::string pattern = base + "/" + start + "XXXXXX";
    return ::mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
}

// Removes the folder with everything in it, folders a test locked included.
// True when nothing is left (also when there was nothing).
inline bool RemoveTempFolder(const std::string& path) {
    namespace fs = std::filesystem;
    // A folder without read or search rights could not be emptied: open each
    // one before the walk goes into it. Links are not followed.
    std::error_code ignored;
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ignored);
    std::error_code ec;
    fs::recursive_directory_iterator it(path, ec);
    for (const fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
        if (it->symlink_status(ignored).type() == fs::file_type::directory)
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    ec.clear();
    fs::remove_all(path, ec);
    return !ec;
}

// Sets an environment variable while it lives, then puts back what was there.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = getenv(name)) old_ = old;
        setenv(name, value.c_str(), 1);
    }
    // Unset while it lives.
    ScopedEnv(const char* name, std::nullopt_t) : name_(name) {
        if (const char* old = getenv(name)) old_ = old;
        unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

// Where RunProgram's standard streams go.
struct ProgramStreams {
    std::string in = "/dev/null";
    std::string out = "/dev/null";
    std::string err = "/dev/null";
};

// Runs argv[0] (a path) to its end with its standard streams on the files
// named; extraEnv ("NAME=value") is added to the environment. Its exit code,
// -1 when it could not start or did not exit.
inline int RunProgram(const std::vector<std::string>& argv, const ProgramStreams& streams = {},
                      const std::vector<std::string>& extraEnv = {}) {
    if (argv.empty()) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, streams.in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, streams.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, streams.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (std::string& a : args) argp.push_back(a.data());
    argp.push_back(nullptr);
    std::vector<std::string> env = extraEnv;
    for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    const int started = posix_spawn(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0) return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Test media are made with this ffmpeg's synthetic sources.
inline constexpr const char* kTestFfmpeg = "/usr/bin/ffmpeg";

// ffmpeg args, the last of them the clip to make (replaced when there);
// only errors are said, into errFile. Its exit code.
inline int MakeClip(const std::vector<std::string>& args,
                    const std::string& errFile = "/dev/null") {
    std::vector<std::string> argv = {kTestFfmpeg, "-hide_banner", "-loglevel", "error", "-y"};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv, {.err = errFile});
}

// A stand-in for the desktop's opener: folder/xdg-open adds its arguments, a
// line each, to folder/opened, then runs then (an exit code of xdg-open's,
// say). With folder alone on PATH no real opener is reached. Its path.
inline std::string WriteFakeOpener(const std::string& folder, const std::string& then = "exit 0") {
    const std::string path = folder + "/xdg-open";
    std::ofstream(path, std::ios::trunc)
        << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << folder << "/opened'\n"
        << then << "\n";
    ::chmod(path.c_str(), 0755);
    return path;
}

// What the stand-in opener was given so far, a line an argument.
inline std::string FakeOpenerCalls(const std::string& folder) {
    std::ifstream in(folder + "/opened");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A wait only guards against a hang; it never measures anything.
inline constexpr std::chrono::milliseconds kWaitLimit{60000};

// Asks done() until it holds or limit has passed, calling between() after
// each "no". Returns whether done() held.
template <class Done, class Between>
bool PollUntil(Done&& done, std::chrono::milliseconds limit, Between&& between) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        between();
    }
    return true;
}

// Sleeps between the questions.
template <class Done> bool PollUntil(Done&& done, std::chrono::milliseconds limit = kWaitLimit) {
    return PollUntil(std::forward<Done>(done), limit,
                     [] { std::this_thread::sleep_for(std::chrono::milliseconds(10)); });
}

// Runs the workers' GUI calls between the questions, as a front end's loop does.
template <class Done> bool PumpUntil(Done&& done, std::chrono::milliseconds limit = kWaitLimit) {
    return PollUntil(std::forward<Done>(done), limit, [] { GuiCallWait(10); });
}

// Every field differs from its default, so a field that is not saved, read
// from the wrong place, or left at its default shows; every value is one the
// settings dialog offers for the profile (a load would correct any other).
inline AppSettings SampleSettings() {
    AppSettings s;
    s.destFolder = "/home/u/Converted";
    s.spareFolder = "/spare";
    s.addFolder = "/home/u/Videos/new stuff";
    s.profileId = 1000; // its own frame size is the default one
    s.showToolbar = 0;
    s.spareFlag = 0;
    s.showSettingsPanel = 0;
    s.showStatusBar = 0;
    s.updateCheckDay = 733000;
    s.showTipAtStart = 0;
    s.maxConversions = 17;
    s.saveHistory = 0;
    s.removeStopped = 0;
    s.disableVideo = 1;
    s.width = 720;
    s.height = 576;
    s.frameRate = 15.0f;
    s.videoBitrate = -1;
    s.aspect = 2;
    s.disableAudio = 1;
    s.audioBitrate = 192;
    s.channels = 1;
    s.sampleRate = 48000;
    s.volume = 250;
    s.videoCodec = "msmpeg4v2";
    s.audioCodec = "mp3";
    s.internalPlayer = 0;
    s.shutdownAfter = 1;
    s.exitAfter = 1;
    return s;
}
