/*
 * Runs the process helpers against a fake converter and `/bin/sh` and checks what each promises.
 * `ProcessRunPolled` should report exit codes and signal deaths, honour the per-slice callback,
 * capture the end of stderr and pass arguments unchanged. `ProcessLaunch` should reap its child.
 * `Child` is run both ways its setup allows, with pipes, passed descriptors and default signals.
 * The `FindProgram` family, `ProgramSearchPath` and `ShellQuote` get case tables. The fake
 * converter records its argv, pid and open descriptors in `log_`, and `ReadFakeLog` reads those
 * records back for the checks.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/fake/fake_log.h"
#include "tests/test_support.h"
#include "util/files.h"
#include "util/process.h"

namespace fs = std::filesystem;

namespace {

// Fixture whose base gives each test its own folder `dir_` and fake-call log `log_`; the string
// passed up is the folder prefix.
class ProcessTest : public FakeConvertTest {
protected:
    ProcessTest() : FakeConvertTest("movenna-process-") {}

    // Builds a command whose argv[0] is the fake converter and whose later entries are the given
    // arguments, moved out of the by-value copy.
    static CommandLine Fake(std::vector<std::string> args = {}) {
        CommandLine cmd;
        cmd.argv.push_back(FakeConvertPath());
        for (std::string& a : args) cmd.argv.push_back(std::move(a));
        return cmd;
    }
    // Sets what the fake converter acts out on its next run; the cases below expect, for example,
    // "exit:3" to come back as exit code 3.
    static void Script(const char* script) { FakeConvertEnv::Script(script); }
};

// One row of the exit table: the fake's script and the code `ProcessRunPolled` must store.
struct ExitCase {
    const char* script;
    int expected;
};

TEST_F(ProcessTest, ExitStatusIsReadAsSigned8BitAndSignalsAreFailures) {
    // Negative exits such as -20 and -128 come back negative, so the status is read as a signed
    // byte. A signal death comes back as `kExitBySignal` minus the signal number, so SIGKILL gives
    // `kExitBySignal - 9`.
    const ExitCase cases[] = {
        {"exit:0", 0},
        {"exit:3", 3},
        {"exit:-20", -20},
        {"exit:-25", -25},
        {"exit:127", 127},
        {"exit:-128", -128},
        {"crash", kExitBySignal - SIGSEGV},
        {"signal:9", kExitBySignal - SIGKILL},
        {"signal:15", kExitBySignal - SIGTERM},
    };
    for (const ExitCase& c : cases) {
        SCOPED_TRACE(c.script);
        Script(c.script);
        // 12345 is no expected code, so a run that never stores one fails the check instead of
        // passing by chance.
        int code = 12345;
        // A return of 1 means the child started; a 10 ms slice with no callback just waits it out.
        ASSERT_EQ(ProcessRunPolled(Fake(), &code, 10, nullptr, nullptr), 1);
        EXPECT_EQ(code, c.expected);
    }
}

TEST_F(ProcessTest, ProgramThatCannotStartGivesZeroAndLeavesExitCode) {
    // A script with a valid first line but no execute bit, and below an executable one whose
    // interpreter does not exist: both exist yet cannot start.
    const std::string notExecutable = dir_ + "/plain.txt";
    std::ofstream(notExecutable) << "#!/bin/sh\nexit 0\n";
    const std::string noInterpreter = dir_ + "/badscript";
    std::ofstream(noInterpreter) << "#!/nonexistent/interpreter\n";
    chmod(noInterpreter.c_str(), 0755);

    // The explicit length 10 keeps the embedded NUL in the argument, so even with a real program
    // as argv[0] the command must be refused before anything runs.
    const std::vector<std::vector<std::string>> commands = {
        {dir_ + "/missing-converter"},
        {notExecutable},
        {noInterpreter},
        {dir_}, // a folder
        {""},
        {},
        {FakeConvertPath(), std::string("nul\0inside", 10)},
    };
    for (const auto& argv : commands) {
        SCOPED_TRACE(argv.empty() ? "(no argv)" : argv[0]);
        CommandLine cmd;
        cmd.argv = argv;
        int code = 12345;
        int calls = 0;
        // Captures nothing and reaches its counter only through the data pointer, as the
        // callback's signature requires.
        auto count = [](void* data) {
            ++*static_cast<int*>(data);
            return true;
        };
        // A start that fails returns 0, leaves the exit-code variable at its sentinel and never
        // calls the callback.
        EXPECT_EQ(ProcessRunPolled(cmd, &code, 10, count, &calls), 0);
        EXPECT_EQ(code, 12345);
        EXPECT_EQ(calls, 0);
        EXPECT_EQ(ProcessLaunch(cmd), 0);
    }
    // No case reached the fake converter, including the one whose argv[0] is the real fake.
    EXPECT_TRUE(ReadFakeLog(log_).empty());
}

TEST_F(ProcessTest, CallbackRunsAfterEverySliceIncludingTheLast) {
    struct Seen {
        int calls = 0;
    } seen;
    auto count = [](void* data) {
        ++static_cast<Seen*>(data)->calls;
        return true;
    };

    // The child sleeps 250 ms: the slices at 100 and 200 ms end without it,
    // the third sees it end.
    Script("sleep:250;exit:0");
    int code = -1;
    // Slices of 100 ms against a 250 ms child give at least three calls; more can come if the
    // machine is slow, hence at least rather than equal.
    ASSERT_EQ(ProcessRunPolled(Fake(), &code, 100, count, &seen), 1);
    EXPECT_EQ(code, 0);
    EXPECT_GE(seen.calls, 3);

    // A child that ends at once ends the first slice early: one call only.
    seen.calls = 0;
    Script("exit:4");
    // A 600000 ms slice would hang the test for ten minutes if the child's end did not cut the
    // wait short; exactly one call proves it does.
    ASSERT_EQ(ProcessRunPolled(Fake(), &code, 600000, count, &seen), 1);
    EXPECT_EQ(code, 4);
    EXPECT_EQ(seen.calls, 1);

    // No callback and no exit-code variable are both allowed.
    EXPECT_EQ(ProcessRunPolled(Fake(), nullptr, 0, nullptr, nullptr), 1);
}

TEST_F(ProcessTest, HostileArgumentsReachTheChildUnchanged) {
    const std::string marker = dir_ + "/pwned";
    const std::vector<std::string> hostile = {
        "",
        " ",
        "two words",
        "\"quoted\"",
        "'single'",
        "$(touch " + marker + ")",
        "`touch " + marker + "`",
        "; touch " + marker,
        "| touch " + marker,
        "-brmap",
        "back\\slash\\",
        "new\nline",
        "tab\there",
        "*",
        "~",
        "%s%n%x",
        "\xc3\xbcnic\xc3\xb8"
        "de",
        std::string(4000, 'a'),
        "-i",
    };
    Script("exit:0");
    CommandLine cmd = Fake(hostile);
    // `text` holds a shell command that would create the marker. The marker staying absent shows
    // only `argv` is executed and no shell parses anything.
    cmd.text = "this text is never run; touch " + marker;
    int code = -1;
    ASSERT_EQ(ProcessRunPolled(cmd, &code, 10, nullptr, nullptr), 1);
    EXPECT_EQ(code, 0);
    std::vector<FakeCall> calls = ReadFakeLog(log_);
    ASSERT_EQ(calls.size(), 1u);
    // Every argument, including the empty one, the 4000-byte one and those with quotes, newlines
    // and tabs, arrives byte for byte and in order.
    EXPECT_EQ(calls[0].argv, cmd.argv);
    EXPECT_FALSE(fs::exists(marker));
}

TEST_F(ProcessTest, ChildGetsOnlyTheStandardDescriptorsWithNullInput) {
    // A descriptor of ours without close-on-exec must not leak into the child.
    int leaky = open((dir_ + "/leaky").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(leaky, 3);
    Script("exit:0");
    int code = -1;
    ASSERT_EQ(ProcessRunPolled(Fake(), &code, 10, nullptr, nullptr), 1);
    close(leaky);
    std::vector<FakeCall> calls = ReadFakeLog(log_);
    ASSERT_EQ(calls.size(), 1u);
    const std::string& fds = calls[0].fds;
    // `rfind` at position 0 is a starts-with test: stdin and stdout are /dev/null and stderr is
    // whatever was inherited.
    EXPECT_EQ(fds.rfind("0=/dev/null 1=/dev/null 2=", 0), 0u) << fds;
    // No " 3=" entry means nothing above the three standard descriptors is open in the child.
    EXPECT_EQ(fds.find(" 3="), std::string::npos) << fds;
    EXPECT_EQ(fds.find("leaky"), std::string::npos) << fds;
}

TEST_F(ProcessTest, ChildStartsWithSignalsUnblocked) {
    // A worker thread with SIGTERM blocked must not pass that on.
    sigset_t set, old;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    // Blocks SIGTERM on this thread only and restores the old mask right after. A child killed by
    // its own SIGTERM then shows the mask was cleared for it.
    pthread_sigmask(SIG_BLOCK, &set, &old);
    Script("signal:15");
    int code = 0;
    int started = ProcessRunPolled(Fake(), &code, 10, nullptr, nullptr);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    ASSERT_EQ(started, 1);
    EXPECT_EQ(code, kExitBySignal - SIGTERM);
}

TEST_F(ProcessTest, ParallelRunsEachGetTheirOwnExitCode) {
    constexpr int kThreads = 8;
    int codes[kThreads];
    int started[kThreads];
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        // Each thread writes only its own slots of `codes` and `started`, so no locking is needed,
        // and everything is read after every join.
        threads.emplace_back([&, i] {
            // Each child takes its script from its own source file.
            std::string source = dir_ + "/src" + std::to_string(i);
            // The fake reads its script from the "fake-script:" line of its -i file. Thread i
            // sleeps 10*i ms and exits with i+10, so runs end at staggered times with distinct
            // codes.
            std::ofstream(source) << "fake-script:sleep:" << 10 * i << ";exit:" << i + 10 << "\n";
            codes[i] = -1;
            started[i] = ProcessRunPolled(Fake({"-i", source, dir_ + "/out"}), &codes[i], 5,
                                          nullptr, nullptr);
        });
    }
    for (std::thread& t : threads) t.join();
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_EQ(started[i], 1);
        EXPECT_EQ(codes[i], i + 10);
    }
}

// Declared ahead so the next test can use it before the definition below.
CommandLine Shell(const std::string& script);

TEST_F(ProcessTest, CallbackThatGivesUpEndsAChildThatWouldNotEnd) {
    // One process (exec) that would sleep far longer than any test runs.
    int calls = 0;
    // The first call raises the counter to 1 and keeps going; the second raises it to 2 and
    // returns false, which asks the runner to give up.
    auto giveUpAtTheSecondSlice = [](void* data) { return ++*static_cast<int*>(data) < 2; };
    int code = 0;
    // The shell ignores TERM and INT and then execs sleep, which keeps those signals ignored; only
    // SIGKILL can end it, so the code must report SIGKILL.
    ASSERT_EQ(ProcessRunPolled(Shell("trap '' TERM INT; exec sleep 600"), &code, 20,
                               giveUpAtTheSecondSlice, &calls),
              1);
    EXPECT_EQ(code, kExitBySignal - SIGKILL);
    EXPECT_GE(calls, 2);
}

CommandLine Shell(const std::string& script) {
    CommandLine cmd;
    cmd.argv = {"/bin/sh", "-c", script};
    return cmd;
}

TEST_F(ProcessTest, CapturedStderrKeepsWhatTheChildSaid) {
    // Preloaded text proves a run replaces the capture rather than appending to it.
    std::string text = "left over";
    int code = 0;
    ASSERT_EQ(ProcessRunPolled(
                  Shell("echo first >&2; echo '  the reason  ' >&2; printf '\\n \\n' >&2; exit 3"),
                  &code, 10, nullptr, nullptr, &text),
              1);
    EXPECT_EQ(code, 3);
    // The capture is byte for byte, blank lines included; `LastMeaningfulLine` then skips the
    // blank and space-only lines and trims "  the reason  ".
    EXPECT_EQ(text, "first\n  the reason  \n\n \n");
    EXPECT_EQ(LastMeaningfulLine(text), "the reason");

    // Silent child: nothing, and the earlier text is not kept.
    ASSERT_EQ(ProcessRunPolled(Shell("exit 0"), &code, 10, nullptr, nullptr, &text), 1);
    EXPECT_EQ(text, "");
}

TEST_F(ProcessTest, CapturedStderrIsBoundedToItsEndAndNeverStallsTheChild) {
    // Far more than a pipe holds: the child would block if nobody read.
    std::string text;
    int code = -1;
    ASSERT_EQ(ProcessRunPolled(
                  Shell("head -c 1000000 /dev/zero | tr '\\0' x >&2; echo >&2; echo the end >&2"),
                  &code, 10, nullptr, nullptr, &text),
              1);
    EXPECT_EQ(code, 0);
    // Only up to `kErrorTextMax` bytes are kept, and they are the last ones, so the closing line
    // survives; on failure the last 40 characters are shown.
    EXPECT_LE(text.size(), kErrorTextMax);
    EXPECT_TRUE(LastMeaningfulLine(text) == "the end")
        << text.substr(text.size() - std::min<size_t>(text.size(), 40));
}

TEST_F(ProcessTest, CapturedStderrIsAPipeAndNothingElseLeaks) {
    Script("exit:0");
    std::string text;
    int code = -1;
    ASSERT_EQ(ProcessRunPolled(Fake(), &code, 10, nullptr, nullptr, &text), 1);
    std::vector<FakeCall> calls = ReadFakeLog(log_);
    ASSERT_EQ(calls.size(), 1u);
    const std::string& fds = calls[0].fds;
    // With a capture string, stderr becomes a pipe while stdin and stdout stay /dev/null.
    EXPECT_EQ(fds.rfind("0=/dev/null 1=/dev/null 2=pipe:", 0), 0u) << fds;
    EXPECT_EQ(fds.find(" 3="), std::string::npos) << fds;
}

TEST_F(ProcessTest, AProgramLeftRunningByTheChildDoesNotHoldTheWait) {
    // The grandchild keeps the pipe open; the wait ends with the child.
    const std::string pidFile = dir_ + "/grandchild";
    std::string text;
    int code = -1;
    ASSERT_EQ(
        ProcessRunPolled(Shell("echo said >&2; sleep 60 & echo $! > '" + pidFile + "'; exit 4"),
                         &code, 10, nullptr, nullptr, &text),
        1);
    EXPECT_EQ(code, 4);
    EXPECT_EQ(LastMeaningfulLine(text), "said");
    std::ifstream in(pidFile);
    long grandchild = 0;
    in >> grandchild;
    ASSERT_GT(grandchild, 0);
    // Signal 0 only tests that the grandchild exists, showing the wait did not outlast it; it is
    // then killed so it does not outlive the test.
    EXPECT_EQ(kill(static_cast<pid_t>(grandchild), 0), 0)
        << "it was still running when the wait ended";
    kill(static_cast<pid_t>(grandchild), SIGKILL);
}

TEST(LastMeaningfulLine, SkipsBlankLinesAndTrims) {
    // Each input paired with the line `LastMeaningfulLine` must return: the last line that is not
    // blank after trimming spaces, tabs and CR, or "" when there is none.
    const struct {
        const char* text;
        const char* line;
    } cases[] = {
        {"", ""},
        {"\n\n", ""},
        {" \t\r\n", ""},
        {"one", "one"},
        {"one\n", "one"},
        {"one\ntwo\n  \n\n", "two"},
        {"  padded  \r\n", "padded"},
        {"first\n\tsecond\t", "second"},
        {"a b c\n", "a b c"},
    };
    for (const auto& c : cases) EXPECT_EQ(LastMeaningfulLine(c.text), c.line) << c.text;
}

// Checks the /proc entry, so a zombie counts as still there.
bool ProcessGone(long pid) {
    // A reaped child has no /proc entry; a zombie still has one.
    return !fs::exists("/proc/" + std::to_string(pid));
}

TEST_F(ProcessTest, LaunchedProcessIsReapedAndLeavesNoZombie) {
    Script("exit:0");
    // `ProcessLaunch` returns 1 at once without waiting; the child's pid is learnt from the fake's
    // log.
    ASSERT_EQ(ProcessLaunch(Fake()), 1);
    std::vector<FakeCall> calls;
    // Retries until the fake has written its record, since the launch does not wait for the child.
    PollUntil([&] {
        calls = ReadFakeLog(log_);
        return !calls.empty();
    });
    ASSERT_EQ(calls.size(), 1u);
    const long pid = calls[0].pid;
    const bool gone = PollUntil([pid] { return ProcessGone(pid); });
    EXPECT_TRUE(gone) << "pid " << pid << " is still there (zombie?)";
}

// Starting a child has two ways (posix_spawn, and fork when it must die with
// us); each is run here with the death signal it takes.
class ChildTest : public ProcessTest, public ::testing::WithParamInterface<int> {
protected:
    // Defaults: stdin and stdout from /dev/null, stderr inherited, a process group of its own, and
    // this run's parent-death signal (0 or SIGKILL) choosing which start path is used.
    ChildSetup Setup(ChildStream in = ChildStream::Null, ChildStream out = ChildStream::Null,
                     ChildStream err = ChildStream::Inherit) const {
        return {.in = in,
                .out = out,
                .err = err,
                .ownProcessGroup = true,
                .parentDeathSignal = GetParam(),
                .passFds = {}};
    }
    static constexpr ChildStream kPipe = ChildStream::Pipe;
};

// The parameter is the parent-death signal; the lambda names each run after the start path it
// selects.
INSTANTIATE_TEST_SUITE_P(BothWays, ChildTest, ::testing::Values(0, SIGKILL), [](const auto& info) {
    return info.param == 0 ? "Spawned" : "ForkedToDieWithUs";
});

TEST_P(ChildTest, PipesReachTheirStreamsAndNothingElseLeaks) {
    int leaky = open((dir_ + "/leaky").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(leaky, 3);
    Script("exit:0");
    {
        Child child;
        ASSERT_TRUE(child.Start({FakeConvertPath()}, Setup(kPipe, kPipe, kPipe)));
        ASSERT_TRUE(child.Reap(true));
    }
    close(leaky);
    const std::vector<FakeCall> calls = ReadFakeLog(log_);
    ASSERT_EQ(calls.size(), 1u);
    // Three pipes, and not the descriptor above them.
    EXPECT_TRUE(std::regex_match(calls[0].fds,
                                 std::regex(R"(0=pipe:\[\d+\] 1=pipe:\[\d+\] 2=pipe:\[\d+\])")))
        << calls[0].fds;

    // What goes in comes out on the stream it was written to; the child
    // leads a process group of its own.
    Child child;
    const std::string script =
        "read line; echo \"out:$line $(cut -d' ' -f5 /proc/$$/stat)\"; echo \"err:$line\" >&2";
    ASSERT_TRUE(child.Start({"/bin/sh", "-c", script}, Setup(kPipe, kPipe, kPipe)));
    ASSERT_EQ(write(child.inFd(), "hello\n", 6), 6);
    // Closing our end of stdin lets the child see end of input once it has read "hello".
    child.CloseIn();
    std::string out, err;
    bool outOpen = true, errOpen = true;
    // Waits up to a second for output and then drains both streams. `ReadOut` and `ReadErr` return
    // false once their stream has closed, and the loop runs until both have.
    while (outOpen || errOpen) {
        child.Await(1000);
        outOpen = child.ReadOut([&out](std::string_view piece) { out += piece; });
        errOpen = child.ReadErr([&err](std::string_view piece) { err += piece; });
    }
    ASSERT_TRUE(child.Reap(true));
    ASSERT_TRUE(child.status());
    EXPECT_TRUE(WIFEXITED(*child.status()) && WEXITSTATUS(*child.status()) == 0);
    EXPECT_EQ(out, "out:hello " + std::to_string(child.pid()) + "\n");
    EXPECT_EQ(err, "err:hello\n");
}

TEST_P(ChildTest, PassedDescriptorsKeepTheirNumbers) {
    // The child writes through the descriptor it was handed, under the same
    // number; one not handed over stays closed there.
    const std::string target = dir_ + "/passed";
    // Both are close-on-exec here, so the one listed in `passFds` has to be handed over
    // explicitly, while the other must stay closed in the child.
    UniqueFd passed(open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    UniqueFd kept(open("/dev/null", O_RDONLY | O_CLOEXEC));
    ASSERT_GE(passed.get(), 3);
    ASSERT_GE(kept.get(), 3);
    ChildSetup setup = Setup();
    setup.passFds = {passed.get()};
    // Writes "through" via the passed number; "leaked" is written only if the kept descriptor's
    // number is open in the child, so the file reads exactly "through\n" when all is right.
    const std::string script = "echo through >&" + std::to_string(passed.get()) +
                               "; test -e /proc/$$/fd/" + std::to_string(kept.get()) +
                               " && echo leaked >&" + std::to_string(passed.get()) + "; exit 0";
    Child child;
    ASSERT_TRUE(child.Start({"/bin/sh", "-c", script}, setup));
    ASSERT_TRUE(child.Reap(true));
    std::ifstream in(target);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "through\n");

    // A standard stream or a closed descriptor cannot be passed.
    for (const int fd : {2, kept.get() + 100}) {
        Child refused;
        setup.passFds = {fd};
        int error = 0;
        EXPECT_FALSE(refused.Start({"/bin/true"}, setup, &error)) << fd;
        EXPECT_EQ(error, EINVAL);
    }
}

TEST_P(ChildTest, ProgramThatCannotStartSaysWhy) {
    const std::string notExecutable = dir_ + "/plain.txt";
    std::ofstream(notExecutable) << "#!/bin/sh\nexit 0\n";
    const struct {
        std::string path;
        int error;
    } cases[] = {{dir_ + "/missing", ENOENT}, {notExecutable, EACCES}, {"", EINVAL}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        Child child;
        int error = 0;
        EXPECT_FALSE(child.Start({c.path}, Setup(), &error));
        EXPECT_EQ(error, c.error);
        // A failed start leaves the pid at 0.
        EXPECT_EQ(child.pid(), 0);
    }
}

TEST_P(ChildTest, SignalsStartAtTheirDefaults) {
    // Ignored and blocked here; a shell cannot undo an ignored signal itself.
    struct sigaction ignore {
    }, old{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGTERM, &ignore, &old);
    sigset_t set, oldMask;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, &oldMask);
    Child child;
    const bool started = child.Start({"/bin/sh", "-c", "kill -TERM $$; exit 3"}, Setup());
    // Restored before any assert, so a failure does not leave this thread ignoring or blocking
    // SIGTERM.
    pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
    sigaction(SIGTERM, &old, nullptr);
    ASSERT_TRUE(started);
    ASSERT_TRUE(child.Reap(true));
    ASSERT_TRUE(child.status());
    EXPECT_TRUE(WIFSIGNALED(*child.status()) && WTERMSIG(*child.status()) == SIGTERM)
        << *child.status();
}

TEST_P(ChildTest, AChildLeftBehindIsEndedAndReaped) {
    pid_t pid = 0;
    {
        Child child;
        ASSERT_TRUE(child.Start({"/bin/sleep", "60"}, Setup()));
        pid = child.pid();
        // A non-blocking reap of a running child returns false; the `Child` then goes out of scope
        // while its child is still running.
        EXPECT_FALSE(child.Reap(false));
    }
    // The destructor ended and reaped the child, so not even a zombie remains.
    EXPECT_TRUE(ProcessGone(pid)) << "pid " << pid << " is still there (zombie?)";

    // Once reaped its pid may be another's: it is not signalled any more.
    Child child;
    ASSERT_TRUE(child.Start({"/bin/sh", "-c", "exit 0"}, Setup()));
    ASSERT_TRUE(child.Reap(true));
    // After a reap, `Signal` refuses to act, even with signal 0.
    EXPECT_FALSE(child.Signal(0));
}

// One rule for every caller: a name with a '/' as it is; otherwise the first
// absolute entry holding a regular executable file of that name. The current
// folder is never looked in, whatever the entries say.
TEST_F(ProcessTest, FindProgramTakesTheFirstAbsoluteEntryWithAnExecutableFile) {
    // Writes a two-line script and sets its mode, so the same file can be made executable or not.
    auto makeProgram = [](const std::string& path, mode_t mode) {
        std::ofstream(path) << "#!/bin/sh\n";
        chmod(path.c_str(), mode);
    };
    const std::string plain = dir_ + "/plain", folder = dir_ + "/folder", first = dir_ + "/first",
                      second = dir_ + "/second", here = dir_ + "/here";
    // `plain` holds a non-executable prog, `folder` a directory named prog, `first` and `second`
    // executable ones. `here` holds one as well, plus `here/here/prog`, to catch relative entries.
    for (const std::string& d : {plain, folder, first, second, here}) fs::create_directory(d);
    makeProgram(plain + "/prog", 0644);
    fs::create_directory(folder + "/prog");
    makeProgram(first + "/prog", 0755);
    makeProgram(second + "/prog", 0755);
    makeProgram(here + "/prog", 0755);
    fs::create_directory(here + "/here");
    makeProgram(here + "/here/prog", 0755);

    const fs::path cwd = fs::current_path();
    // With the current folder at `here`, the entries "." and "here" would both find an executable
    // prog if relative entries were searched.
    fs::current_path(here);
    const struct {
        // The first case skips the empty, ".", "here", non-executable and directory entries and
        // lands on `first`. A name with a '/' comes back as given, and an empty name gives "".
        std::string searchPath, name, found;
    } cases[] = {
        {":.:here:" + plain + ":" + folder + ":" + first + ":" + second, "prog", first + "/prog"},
        {second + ":" + first, "prog", second + "/prog"},
        {"::.:here", "prog", ""},
        {"", "prog", ""},
        {plain + ":" + folder, "prog", ""},
        {first, "./prog", "./prog"},
        {first, "no/such/prog", "no/such/prog"},
        {first, "", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FindProgram(c.name, c.searchPath), c.found) << c.searchPath << " " << c.name;

    // Beside a given folder first, then on the search path.
    EXPECT_EQ(FindProgramBeside(second, "prog", first), second + "/prog");
    EXPECT_EQ(FindProgramBeside(plain, "prog", first), first + "/prog");
    EXPECT_EQ(FindProgramBeside("", "prog", ".:" + second), second + "/prog");
    // ffmpeg alike: beside our programs, else on the search path.
    makeProgram(plain + "/ffmpeg", 0644);
    makeProgram(first + "/ffmpeg", 0755);
    makeProgram(second + "/ffmpeg", 0755);
    const struct {
        std::string folder, searchPath, found;
    } ffmpegCases[] = {
        {second, first, second + "/ffmpeg"},
        {plain, first, first + "/ffmpeg"},
        {"", first, first + "/ffmpeg"},
        {folder, "", ""},
        {plain, ".:here", ""},
    };
    // With no usable folder and an empty or relative-only path the result is "".
    for (const auto& c : ffmpegCases)
        EXPECT_EQ(FindFfmpeg(c.folder, c.searchPath), c.found) << c.folder << " " << c.searchPath;
    fs::current_path(cwd);
}

TEST(FindProgram, LooksOnlyInAbsolutePathEntriesOfPath) {
    const char* old = std::getenv("PATH");
    const std::string saved = old ? old : "";
    // Only /bin is absolute here, so "sh" must come from there.
    setenv("PATH", ".:relative:/bin", 1);
    EXPECT_EQ(FindProgram("sh"), "/bin/sh");
    EXPECT_EQ(FindProgram("./sh"), "./sh");
    EXPECT_EQ(FindProgram("no-such-program-here"), "");
    EXPECT_EQ(FindProgram(""), "");
    // Unset or empty, the usual folders.
    EXPECT_EQ(ProgramSearchPath(), ".:relative:/bin");
    for (bool unset : {true, false}) {
        if (unset)
            unsetenv("PATH");
        else
            setenv("PATH", "", 1);
        // An unset and an empty `PATH` both give the same fixed list of folders.
        EXPECT_EQ(ProgramSearchPath(), "/usr/local/bin:/usr/bin:/bin") << unset;
        EXPECT_NE(FindProgram("sh"), "") << unset;
    }
    setenv("PATH", saved.c_str(), 1);
}

TEST(ShellQuoteTest, AShellReadsBackEveryByte) {
    const std::string cases[] = {"",          "plain", "a b", "it's", "''", "$HOME `x` \\ \"q\"",
                                 "new\nline", "-dash"};
    for (const std::string& text : cases) {
        // `popen` runs the line through the shell, and `printf %s` prints its argument unchanged,
        // so the output equals the text only if the quoting round-trips every byte.
        const std::string script = "printf %s " + ShellQuote(text);
        std::string out;
        FILE* pipe = popen(script.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        char buf[256];
        // Reads until `fread` returns 0; `pclose` returns 0 only if the shell exited cleanly.
        for (size_t n; (n = fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
        EXPECT_EQ(pclose(pipe), 0) << text;
        EXPECT_EQ(out, text);
    }
}

} // namespace
