// Starting external programs: a child process with the standard descriptors
// we choose, the converter run (waited for in slices), programs started and
// left to run (the internal player, the browser), and where a program is found.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What a child's standard input, output or error is.
enum class ChildStream {
    Null,    // /dev/null
    Pipe,    // a pipe to us; our end does not block
    Inherit, // ours
};

struct ChildSetup {
    ChildStream in = ChildStream::Null;
    ChildStream out = ChildStream::Null;
    ChildStream err = ChildStream::Inherit;
    // A process group of its own: a terminal's Ctrl+C reaches it only through us.
    bool ownProcessGroup = false;
    // Not 0: the child gets this signal when the thread that started it ends
    // (the kernel ties it to the thread), so that it cannot outlive us.
    int parentDeathSignal = 0;
    // Descriptors (3 and above) the child keeps under the same numbers, so
    // that it can reach a file we opened as /proc/self/fd/N.
    std::vector<int> passFds;
};

// Called with each piece read from a child's pipe.
using ChildSink = std::function<void(std::string_view piece)>;

// One started program. Besides the three standard descriptors (and any the
// setup passes on) it gets none of ours, and it starts with every signal at
// its default and none blocked (a worker thread may have some blocked or
// ignored: SIGPIPE under libcurl).
class Child {
public:
    Child() = default;
    // A child not yet reaped is killed and reaped: none is left behind.
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Starts argv[0] (a path: no PATH search, no shell) with argv as its
    // arguments. False when it could not be started: no arguments, an empty
    // path, an argument with a NUL inside (it would reach the child cut), a
    // passed descriptor below 3 or not open, no pipe to be had, or the
    // program is missing, not executable or its exec failed; *error then
    // holds the errno that says why.
    bool Start(const std::vector<std::string>& argv, const ChildSetup& setup, int* error = nullptr);

    pid_t pid() const { return pid_; }
    // Our ends of the pipes asked for; -1 for a stream that is no pipe, and
    // once that end is closed.
    int inFd() const { return fds_[0]; }
    int outFd() const { return fds_[1]; }
    int errFd() const { return fds_[2]; }
    void CloseIn();

    // Hands what waits on the stdout or stderr pipe to sink without blocking;
    // closes our end once the pipe has ended. True while it is open.
    bool ReadOut(const ChildSink& sink) { return Read(1, sink); }
    bool ReadErr(const ChildSink& sink) { return Read(2, sink); }

    // Waits at most ms until the child ends or its stdout or stderr pipe has
    // something to read (or ends); a signal cuts it short too. Without a
    // pidfd (kernels before 5.3) its end cannot be waited for: the wait is
    // cut to a few milliseconds so that the caller's Reap looks often.
    void Await(int ms) const;

    // Reaps the child once it has ended, waiting for that when block. True
    // once it has ended; one that cannot be waited for counts as ended.
    bool Reap(bool block);
    // Its wait status once reaped; nullopt before, or when none could be read.
    std::optional<int> status() const { return status_; }

    // Sends sig; false once it is reaped (its pid may be another's by then).
    bool Signal(int sig) const;

    // Leaves the child running and unreaped to whoever takes its pid; this
    // object forgets it (the pipes stay until it goes).
    pid_t Release();

private:
    bool Read(int stream, const ChildSink& sink);
    void Close(int stream);

    pid_t pid_ = 0;
    int pidfd_ = -1;
    int fds_[3] = {-1, -1, -1};
    bool reaped_ = false;
    std::optional<int> status_;
};

// A command as text (what a shell would see, quoted paths) and the same
// command as an argument vector, which is what is launched: a path holding
// blanks, quotes or a leading dash stays one argument.
struct CommandLine {
    std::string text;
    std::vector<std::string> argv;
};

// text in single quotes for a POSIX shell (a quote inside becomes '\'').
std::string ShellQuote(std::string_view text);

// Called after every wait slice with the caller's data; false asks for the
// child's end at once (it is killed: it did not end when asked nicely).
using ProcessCallback = bool (*)(void* data);

// A child killed by signal N reports kExitBySignal - N as its exit code, and
// one whose end could not be read kExitBySignal itself: never 0, far below
// the -128..127 range that a normal exit can give, and below -1999 so that a
// caller's own codes for a program that never ran (-1000) stay apart.
constexpr int kExitBySignal = -2000;
// Signal numbers go up to 64 (SIGRTMAX); 128 leaves room.
constexpr bool IsExitBySignal(int code) {
    return code <= kExitBySignal && code > kExitBySignal - 128;
}

// Runs cmd.argv (argv[0] is the program's path; no shell, cmd.text is not
// used) and waits for it in slices of intervalMs, calling callback(data)
// after every slice, the last one included. Returns 1 when the program was
// started and has ended, with *exitCode set (the status read as a signed
// 8-bit value, so exit(-25) gives -25); returns 0 when it could not be
// started (missing, not executable, exec failed), *exitCode untouched.
// The child gets stdin and stdout on /dev/null, the parent's stderr, and no
// other descriptor. With errorText, its stderr goes to a pipe instead and
// errorText receives what it wrote (the last kErrorTextMax bytes).
// When the callback asks for the end, the child is killed and waited for
// kKillWaitMs at most; one that cannot even be killed (stuck on a dead
// network drive) is left to a background reaper and reported as killed.
int ProcessRunPolled(const CommandLine& cmd, int* exitCode, int intervalMs,
                     ProcessCallback callback, void* data, std::string* errorText = nullptr);

constexpr int kKillWaitMs = 2000;

// What ProcessRunPolled keeps of a child's stderr: its end, where the reason is.
constexpr size_t kErrorTextMax = 8192;

// The last line of text that holds more than white space, trimmed; "".
std::string LastMeaningfulLine(const std::string& text);

// Starts cmd.argv and returns at once: 1 when started, 0 otherwise. The
// child is reaped in the background when it ends.
int ProcessLaunch(const CommandLine& cmd);

// Nobody waits for this child any more: a small thread reaps it so that it
// leaves no zombie. It waits for this pid only, never for other children.
void ReapInBackground(pid_t pid);

// Starts argv[0] (a path) as Child::Start does and watches it for watchMs,
// calling pump(data) every sliceMs: a program that is handed something it
// cannot take (a browser, a file opener) says so by ending at once. Started
// when it still runs afterwards (left to a background reaper) or ended with
// exit code 0; Ended otherwise, with *status its wait status; NotStarted with
// *error the errno.
enum class WatchedStart { Started, Ended, NotStarted };
WatchedStart ProcessStartWatched(const std::vector<std::string>& argv, int watchMs, int sliceMs,
                                 void (*pump)(void* data), void* data, int* status, int* error);

// Where programs are looked for: $PATH, or /usr/local/bin:/usr/bin:/bin when
// it is unset or empty.
std::string ProgramSearchPath();

// The program called name: name itself when it holds a '/'; otherwise the
// first entry of searchPath (PATH's form) that holds a regular executable
// file of that name. Only absolute entries count: an empty or relative entry
// (POSIX reads an empty one as the current folder) is skipped, so that what
// we start never depends on the folder we were started from. "" when none.
std::string FindProgram(const std::string& name,
                        const std::string& searchPath = ProgramSearchPath());

// name in folder when an executable file of that name is there (an empty
// folder is not looked in), else FindProgram(name, searchPath).
std::string FindProgramBeside(const std::string& folder, const std::string& name,
                              const std::string& searchPath = ProgramSearchPath());

// The ffmpeg that our programs in folder use: the one beside them, else the
// first on searchPath; "" when there is none.
std::string FindFfmpeg(const std::string& folder,
                       const std::string& searchPath = ProgramSearchPath());
