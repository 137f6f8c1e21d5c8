/*
 * Asks the system to end the session by running external programs, each watched against a
 * deadline. ExitWindowsRequest maps the flags to an action and hands it to whichever backend
 * gBackend holds, which SetShutdownBackend swaps atomically. The system backend tries logind's
 * manager over the system bus, through busctl or else dbus-send, then falls back to systemctl,
 * joining both reasons when neither accepts.
 */
#include "util/shutdown.h"

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "util/process.h"

namespace {

SystemShutdownBackend gSystemBackend;
std::atomic<ShutdownBackend*> gBackend{&gSystemBackend};

// How often a program that runs is looked at: its answer is not waited for
// longer than needed.
constexpr int kAnswerSliceMs = 50;

// Passed to BeforeDeadline through ProcessRunPolled's data pointer; passed records that the
// callback asked for the kill, so RunQuietly can tell a timeout from a program that died of a
// signal by itself.
struct Deadline {
    std::chrono::steady_clock::time_point at;
    bool passed = false;
};

bool BeforeDeadline(void* data) {
    auto* deadline = static_cast<Deadline*>(data);
    if (std::chrono::steady_clock::now() < deadline->at) return true;
    deadline->passed = true;
    return false; // it is ended
}

std::string Seconds(int ms) {
    // Rounds up to whole seconds: 1500 ms reads "2 seconds", 1000 ms "1 second".
    const int seconds = (ms + 999) / 1000;
    return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
}

// Runs a program to its end, or for answerMs at most; true when it exited
// with 0. Otherwise why says why, naming the program.
bool RunQuietly(std::vector<std::string> words, int answerMs, std::string& why) {
    const std::string name = words[0];
    // ProcessRunPolled does no PATH search, so the name is resolved here and the found path
    // replaces words[0].
    const std::string program = FindProgram(name);
    if (program.empty()) {
        why = name + " is not installed";
        return false;
    }
    CommandLine cmd;
    words[0] = program;
    cmd.argv = std::move(words);
    Deadline deadline{std::chrono::steady_clock::now() + std::chrono::milliseconds(answerMs)};
    int code = 0;
    std::string said;
    // said receives the tail of the program's stderr, which becomes the reason when it holds a
    // line.
    if (ProcessRunPolled(cmd, &code, kAnswerSliceMs, BeforeDeadline, &deadline, &said) != 1) {
        why = name + " could not be started";
        return false;
    }
    if (code == 0) return true;
    // Ended by us (an end of its own as the time ran out keeps its code).
    if (deadline.passed && IsExitBySignal(code)) {
        why = name + " did not answer within " + Seconds(answerMs);
        return false;
    }
    const std::string line = LastMeaningfulLine(said);
    // Reasons in order: its last stderr line, then the killing signal (code -2009 reports signal
    // 9), then the raw code; kExitBySignal itself, an unreadable end, falls through to the code.
    if (!line.empty())
        why = name + ": " + line;
    else if (IsExitBySignal(code) && code != kExitBySignal)
        why = name + " was ended by signal " + std::to_string(kExitBySignal - code);
    else
        why = name + " ended with code " + std::to_string(code);
    return false;
}

} // namespace

bool SystemShutdownBackend::Request(ExitAction action, int /*flags*/, std::string& why) {
    const char* method = nullptr;
    const char* verb = nullptr;
    switch (action) {
    case ExitAction::PowerOff:
        method = "PowerOff";
        verb = "poweroff";
        break;
    case ExitAction::Reboot:
        method = "Reboot";
        verb = "reboot";
        break;
    case ExitAction::Shutdown:
        method = "Halt";
        verb = "halt";
        break;
    case ExitAction::LogOff:
        why = "logging off is not offered";
        return false;
    }
    // interactive = false: no password dialog at the end of an unattended run.
    const std::string manager = "org.freedesktop.login1.Manager";
    std::string busWhy;
    // busctl takes interface and method apart with signature "b"; dbus-send takes them joined as
    // one member name. Both pass false for the boolean.
    const bool accepted =
        FindProgram("busctl").empty()
            ? RunQuietly({"dbus-send", "--system", "--print-reply", "--dest=org.freedesktop.login1",
                          "/org/freedesktop/login1", manager + "." + method, "boolean:false"},
                         answerMs_, busWhy)
            : RunQuietly({"busctl", "--system", "call", "org.freedesktop.login1",
                          "/org/freedesktop/login1", manager, method, "b", "false"},
                         answerMs_, busWhy);
    if (accepted) return true;
    std::string systemctlWhy;
    if (RunQuietly({"systemctl", "--no-ask-password", verb}, answerMs_, systemctlWhy)) return true;
    // Both failures are kept, e.g. "busctl did not answer within 4 seconds; systemctl ended with
    // code 1".
    why = busWhy + "; " + systemctlWhy;
    return false;
}

ShutdownBackend* SetShutdownBackend(ShutdownBackend* backend) {
    // Null restores the built-in backend, so gBackend never holds null.
    return gBackend.exchange(backend != nullptr ? backend : &gSystemBackend);
}

ExitAction ExitActionOf(int flags) {
    // Precedence follows the checks: flags 9 give PowerOff, and 4 alone falls through to LogOff,
    // which the system backend refuses.
    if (flags & kExitPowerOff) return ExitAction::PowerOff;
    if (flags & kExitReboot) return ExitAction::Reboot;
    if (flags & kExitShutdown) return ExitAction::Shutdown;
    return ExitAction::LogOff;
}

int ExitWindowsRequest(int flags, std::string* why) {
    std::string reason;
    const bool accepted = gBackend.load()->Request(ExitActionOf(flags), flags, reason);
    // why is cleared on success, so no stale reason is left in it.
    if (why != nullptr) *why = accepted ? std::string() : reason;
    return accepted ? 1 : 0;
}
