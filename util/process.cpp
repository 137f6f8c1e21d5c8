#include "util/process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "util/files.h"

extern char** environ;

namespace {

// Without a pidfd, how often Await gives the caller a look at the child.
constexpr int kNoPidfdLookMs = 5;

// Above the standard three (and close-on-exec), so that putting one child
// end onto 0, 1 or 2 never overwrites another that is still to be put.
int AboveStandard(int fd) {
    if (fd < 0 || fd > 2) return fd;
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    close(fd);
    return moved;
}

// The descriptor the child gets as stream (0, 1, 2), or -1 to keep ours;
// for a pipe, *ours receives our end. False when none could be made.
bool PrepareStream(ChildStream how, int stream, UniqueFd* theirs, UniqueFd* ours) {
    if (how == ChildStream::Inherit) return true;
    if (how == ChildStream::Null) {
        theirs->Reset(
            AboveStandard(open("/dev/null", (stream == 0 ? O_RDONLY : O_WRONLY) | O_CLOEXEC)));
        return theirs->get() >= 0;
    }
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    // The child reads its stdin and writes the others.
    const bool childReads = stream == 0;
    theirs->Reset(AboveStandard(fds[childReads ? 0 : 1]));
    ours->Reset(fds[childReads ? 1 : 0]);
    // Only our end: the child's side keeps blocking reads and writes.
    return theirs->get() >= 0 && fcntl(ours->get(), F_SETFL, O_NONBLOCK) == 0;
}

// posix_spawn: what every child is started with unless it must die with us.
int SpawnChild(char* const* args, const UniqueFd (&theirs)[3], bool ownGroup, pid_t* pid) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    if (posix_spawn_file_actions_init(&actions) != 0) return ENOMEM;
    if (posix_spawnattr_init(&attr) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return ENOMEM;
    }
    bool ok = true;
    for (int i = 0; i < 3; ++i)
        ok = ok && (theirs[i].get() < 0 ||
                    posix_spawn_file_actions_adddup2(&actions, theirs[i].get(), i) == 0);
    ok = ok && posix_spawn_file_actions_addclosefrom_np(&actions, 3) == 0;
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (ownGroup) flags |= POSIX_SPAWN_SETPGROUP;
    ok = ok && posix_spawnattr_setsigmask(&attr, &none) == 0 &&
         posix_spawnattr_setsigdefault(&attr, &all) == 0 &&
         posix_spawnattr_setpgroup(&attr, 0) == 0 && posix_spawnattr_setflags(&attr, flags) == 0;
    // glibc reports a failed exec in the child as posix_spawn's own error
    // (ENOENT, EACCES, ENOEXEC...), so "could not start" is known here.
    const int result = ok ? posix_spawn(pid, args[0], &actions, &attr, args, environ) : ENOMEM;
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    return result;
}

// waitpid, taken up again when a signal cuts it short.
pid_t WaitPid(pid_t pid, int* status, int flags) {
    pid_t r;
    while ((r = waitpid(pid, status, flags)) < 0 && errno == EINTR) {
    }
    return r;
}

// The death signal has to be set in the child between fork and exec, which
// posix_spawn cannot do; so such a child is forked, does what SpawnChild's
// attributes do by hand (async-signal-safe calls only), and reports a failed
// exec through a close-on-exec pipe. It is also the way that passes further
// descriptors on: posix_spawn's closefrom cannot leave gaps.
int ForkChild(char* const* args, const UniqueFd (&theirs)[3], const std::vector<int>& passFds,
              bool ownGroup, int deathSignal, pid_t* pid) {
    int status[2];
    if (pipe2(status, O_CLOEXEC) != 0) return errno;
    UniqueFd statusRead(status[0]), statusWrite(status[1]);
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child < 0) return errno;
    if (child == 0) {
        struct sigaction byDefault {};
        byDefault.sa_handler = SIG_DFL;
        for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &byDefault, nullptr);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (ownGroup) setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, deathSignal);
        if (getppid() != parent) _exit(127); // the parent died before prctl
        bool ok = true;
        for (int i = 0; i < 3; ++i)
            ok = ok && (theirs[i].get() < 0 || dup2(theirs[i].get(), i) >= 0);
        if (ok) {
            // Close-on-exec rather than closed: the status pipe must live until exec.
            close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
            for (const int fd : passFds) ok = ok && fcntl(fd, F_SETFD, 0) == 0;
        }
        if (ok) execv(args[0], args);
        const int err = errno;
        (void)!write(statusWrite.get(), &err, sizeof err);
        _exit(127);
    }
    statusWrite.Reset();
    int childErrno = 0;
    ssize_t n;
    do {
        n = read(statusRead.get(), &childErrno, sizeof childErrno);
    } while (n < 0 && errno == EINTR);
    if (n == static_cast<ssize_t>(sizeof childErrno)) {
        WaitPid(child, nullptr, 0);
        return childErrno;
    }
    *pid = child;
    return 0;
}

// Through syscall(): glibc 2.36's <sys/pidfd.h> lacks C linkage for C++.
int PidfdOpen(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

int DecodeStatus(std::optional<int> status) {
    // POSIX keeps only the low 8 bits; the converter's -20 and -25 come back
    // as 236 and 231 and are turned back into negatives here.
    if (status && WIFEXITED(*status))
        return static_cast<int8_t>(static_cast<uint8_t>(WEXITSTATUS(*status)));
    if (status && WIFSIGNALED(*status)) return kExitBySignal - WTERMSIG(*status);
    return kExitBySignal;
}

bool IsExecutableFile(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

} // namespace

Child::~Child() {
    if (pid_ > 0 && !reaped_) {
        Signal(SIGKILL);
        Reap(true);
    }
    for (int i = 0; i < 3; ++i) Close(i);
    if (pidfd_ >= 0) close(pidfd_);
}

bool Child::Start(const std::vector<std::string>& argv, const ChildSetup& setup, int* error) {
    int dummy = 0;
    int& err = error ? *error : dummy;
    err = EINVAL;
    if (pid_ != 0 || argv.empty() || argv[0].empty()) return false;
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& a : argv) {
        if (a.find('\0') != std::string::npos) return false;
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);

    for (const int fd : setup.passFds) {
        if (fd < 3 || fcntl(fd, F_GETFD) < 0) return false;
    }
    UniqueFd theirs[3], ours[3];
    const ChildStream streams[3] = {setup.in, setup.out, setup.err};
    for (int i = 0; i < 3; ++i) {
        if (!PrepareStream(streams[i], i, &theirs[i], &ours[i])) {
            err = errno;
            return false;
        }
    }
    pid_t pid = 0;
    err = setup.parentDeathSignal != 0 || !setup.passFds.empty()
              ? ForkChild(args.data(), theirs, setup.passFds, setup.ownProcessGroup,
                          setup.parentDeathSignal, &pid)
              : SpawnChild(args.data(), theirs, setup.ownProcessGroup, &pid);
    if (err != 0) return false;
    pid_ = pid;
    pidfd_ = PidfdOpen(pid);
    for (int i = 0; i < 3; ++i) fds_[i] = ours[i].Release();
    return true;
}

void Child::Close(int stream) {
    if (fds_[stream] >= 0) close(fds_[stream]);
    fds_[stream] = -1;
}

void Child::CloseIn() {
    Close(0);
}

bool Child::Read(int stream, const ChildSink& sink) {
    char buffer[8192];
    while (fds_[stream] >= 0) {
        const ssize_t n = read(fds_[stream], buffer, sizeof buffer);
        if (n > 0) {
            sink(std::string_view(buffer, static_cast<size_t>(n)));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        Close(stream);
    }
    return false;
}

void Child::Await(int ms) const {
    pollfd p[3];
    nfds_t count = 0;
    for (int stream = 1; stream < 3; ++stream)
        if (fds_[stream] >= 0) p[count++] = {.fd = fds_[stream], .events = POLLIN, .revents = 0};
    // An ended child's pidfd stays readable: once reaped it would wake us at once.
    const bool watchEnd = !reaped_ && pidfd_ >= 0;
    if (watchEnd) p[count++] = {.fd = pidfd_, .events = POLLIN, .revents = 0};
    const int timeout = watchEnd || reaped_ ? ms : std::min(ms, kNoPidfdLookMs);
    poll(count > 0 ? p : nullptr, count, std::max(timeout, 0));
}

bool Child::Reap(bool block) {
    if (pid_ <= 0) return false;
    if (reaped_) return true;
    int status = 0;
    const pid_t r = WaitPid(pid_, &status, block ? 0 : WNOHANG);
    if (r == 0) return false; // still running
    reaped_ = true;
    if (r == pid_) status_ = status;
    return true;
}

bool Child::Signal(int sig) const {
    return pid_ > 0 && !reaped_ && kill(pid_, sig) == 0;
}

pid_t Child::Release() {
    return std::exchange(pid_, 0);
}

std::string LastMeaningfulLine(const std::string& text) {
    auto blank = [](char c) {
        return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
    };
    size_t end = text.size();
    while (end > 0) {
        while (end > 0 && blank(text[end - 1])) --end;
        if (end == 0) break;
        size_t begin = text.rfind('\n', end - 1);
        begin = begin == std::string::npos ? 0 : begin + 1;
        while (begin < end && blank(text[begin])) ++begin;
        if (begin < end) return text.substr(begin, end - begin);
        end = begin;
    }
    return {};
}

void ReapInBackground(pid_t pid) {
    try {
        std::thread([pid] {
            int status = 0;
            WaitPid(pid, &status, 0);
        }).detach();
    } catch (...) {
        // No thread to be had: it stays a zombie until we exit.
    }
}

WatchedStart ProcessStartWatched(const std::vector<std::string>& argv, int watchMs, int sliceMs,
                                 void (*pump)(void* data), void* data, int* status, int* error) {
    Child child;
    if (!child.Start(argv, ChildSetup{}, error)) return WatchedStart::NotStarted;
    using Clock = std::chrono::steady_clock;
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(watchMs);
    bool ended = child.Reap(false);
    while (!ended) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0) break;
        child.Await(static_cast<int>(std::min<long long>(left, sliceMs > 0 ? sliceMs : left)));
        ended = child.Reap(false);
        if (pump) pump(data);
    }
    if (!ended) {
        // Still running: it outlives this call.
        ReapInBackground(child.Release());
        return WatchedStart::Started;
    }
    const std::optional<int> wait = child.status();
    if (!wait || (WIFEXITED(*wait) && WEXITSTATUS(*wait) == 0)) return WatchedStart::Started;
    if (status) *status = *wait;
    return WatchedStart::Ended;
}

int ProcessRunPolled(const CommandLine& cmd, int* exitCode, int intervalMs,
                     ProcessCallback callback, void* data, std::string* errorText) {
    if (errorText) errorText->clear();
    // The converter reads nothing and has nothing to say on stdout; its
    // errors reach our stderr unless the caller keeps them.
    ChildSetup setup;
    if (errorText) setup.err = ChildStream::Pipe;
    Child child;
    if (!child.Start(cmd.argv, setup)) return 0;

    // The end of what the child said, kept bounded; read without blocking
    // so that the slices stay on time.
    std::string tail;
    const ChildSink keep = [&tail](std::string_view piece) {
        tail.append(piece);
        if (tail.size() > 2 * kErrorTextMax) tail.erase(0, tail.size() - kErrorTextMax);
    };
    // A zero or negative interval would spin; one millisecond is the least.
    const auto slice = std::chrono::milliseconds(intervalMs > 0 ? intervalMs : 1);
    using Clock = std::chrono::steady_clock;
    bool killed = false;
    Clock::time_point giveUpAt{};
    bool abandoned = false;
    for (bool ended = false; !ended;) {
        const Clock::time_point deadline = Clock::now() + slice;
        for (;;) {
            // Rounded up: a wait cut short of the deadline would spin out the rest.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            child.Await(static_cast<int>(left.count()));
            child.ReadErr(keep);
            ended = child.Reap(false);
            if (ended || Clock::now() >= deadline) break;
        }
        if (ended) {
            if (callback) callback(data);
            break;
        }
        if (killed && Clock::now() >= giveUpAt) {
            abandoned = true;
            break;
        }
        if (callback && !callback(data) && !killed) {
            child.Signal(SIGKILL);
            killed = true;
            giveUpAt = Clock::now() + std::chrono::milliseconds(kKillWaitMs);
        }
    }
    if (abandoned) {
        ReapInBackground(child.Release());
        if (exitCode) *exitCode = kExitBySignal - SIGKILL;
    } else if (exitCode) {
        *exitCode = DecodeStatus(child.status());
    }
    // What the child wrote before it ended is in the pipe now; a program it
    // started may still hold the pipe open, so this does not wait for its end.
    if (errorText) {
        child.ReadErr(keep);
        if (tail.size() > kErrorTextMax) tail.erase(0, tail.size() - kErrorTextMax);
        *errorText = std::move(tail);
    }
    return 1;
}

int ProcessLaunch(const CommandLine& cmd) {
    Child child;
    if (!child.Start(cmd.argv, ChildSetup{})) return 0;
    ReapInBackground(child.Release());
    return 1;
}

std::string ProgramSearchPath() {
    const char* path = std::getenv("PATH");
    return path != nullptr && *path != '\0' ? path : "/usr/local/bin:/usr/bin:/bin";
}

std::string FindProgram(const std::string& name, const std::string& searchPath) {
    if (name.empty()) return "";
    if (name.find('/') != std::string::npos) return name;
    size_t start = 0;
    while (start <= searchPath.size()) {
        size_t end = searchPath.find(':', start);
        if (end == std::string::npos) end = searchPath.size();
        const std::string dir = searchPath.substr(start, end - start);
        start = end + 1;
        if (dir.empty() || dir[0] != '/') continue;
        const std::string candidate = dir + "/" + name;
        if (IsExecutableFile(candidate)) return candidate;
    }
    return "";
}

std::string FindProgramBeside(const std::string& folder, const std::string& name,
                              const std::string& searchPath) {
    std::string beside = folder;
    if (!folder.empty() && PathJoin(beside, name) && IsExecutableFile(beside)) return beside;
    return FindProgram(name, searchPath);
}

std::string FindFfmpeg(const std::string& folder, const std::string& searchPath) {
    return FindProgramBeside(folder, "ffmpeg", searchPath);
}

std::string ShellQuote(std::string_view text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}
