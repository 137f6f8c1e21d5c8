#include "tools/convert/ffmpeg_run.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>
#include <thread>

#include "tools/convert/slot.h"
#include "util/process.h"

namespace {

using Clock = std::chrono::steady_clock;

// How long ffmpeg may take to finish after SIGTERM.
constexpr auto kTermGrace = std::chrono::seconds(3);
// The stop byte is looked at on every pass: at least ten times a second.
constexpr int kPollMs = 50;
// Nice value of the thread that measures the source during a conversion.
constexpr int kMeasureNice = 10;

volatile sig_atomic_t gEndSignal = 0;

void OnEndSignal(int sig) {
    gEndSignal = sig;
}

// Splits a byte stream into lines; ffmpeg ends some with '\r' only.
class LineSplitter {
public:
    template <typename Fn> void Feed(std::string_view piece, Fn&& onLine) {
        for (const char c : piece) {
            if (c == '\n' || c == '\r') {
                if (!pending_.empty()) onLine(pending_);
                pending_.clear();
            } else if (pending_.size() < 64 * 1024) {
                pending_.push_back(c);
            }
        }
    }
    template <typename Fn> void Flush(Fn&& onLine) {
        if (!pending_.empty()) onLine(pending_);
        pending_.clear();
    }

private:
    std::string pending_;
};

} // namespace

void InstallStopSignalHandlers() {
    struct sigaction action {};
    action.sa_handler = OnEndSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; // no SA_RESTART: poll() wakes up at once
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

int EndSignalReceived() {
    return gEndSignal;
}

RunOutcome RunFfmpeg(const RunSetup& setup) {
    RunOutcome outcome;
    // Every log line tagged with its level: the errors among them say why a
    // run failed, apart from the notes around them.
    std::vector<std::string> argv = {setup.ffmpegPath, "-loglevel", "level+info"};
    argv.insert(argv.end(), setup.args.begin(), setup.args.end());
    // Its own process group: a terminal's Ctrl-C reaches ffmpeg once, through
    // this process, not twice. It must not outlive us, whatever ends us.
    const ChildSetup how = {.in = ChildStream::Pipe,
                            .out = ChildStream::Pipe,
                            .err = ChildStream::Pipe,
                            .ownProcessGroup = true,
                            .parentDeathSignal = SIGKILL,
                            .passFds = setup.passFds};
    Child ffmpeg;
    int error = 0;
    if (!ffmpeg.Start(argv, how, &error)) {
        outcome.startError = std::strerror(error);
        return outcome;
    }
    outcome.started = true;

    // ffmpeg lists the source's duration before it converts. Only when it
    // cannot say is the source measured, beside the running ffmpeg and at a
    // lower priority, so that it fills the gaps ffmpeg leaves.
    std::atomic<double> duration{-1.0};
    std::atomic<bool> measured{false};
    std::thread measurer;
    bool mayStartMeasuring = true; // until the run's end joins the thread
    auto startMeasuring = [&]() {
        if (!mayStartMeasuring || !setup.measureDuration || measurer.joinable()) return;
        try {
            measurer = std::thread([&setup, &duration, &measured] {
                sigset_t endSignals;
                sigemptyset(&endSignals);
                sigaddset(&endSignals, SIGTERM);
                sigaddset(&endSignals, SIGINT);
                sigaddset(&endSignals, SIGHUP);
                pthread_sigmask(SIG_BLOCK, &endSignals, nullptr); // the main loop handles them
                setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kMeasureNice);
                duration.store(setup.measureDuration());
                measured.store(true);
            });
        } catch (...) {
            // No thread: the progress stays at 0, the conversion goes on.
        }
    };
    bool durationPublished = false;
    auto publishDuration = [&]() {
        if (durationPublished) return;
        if (outcome.log.InputDuration() >= 0.0) {
            outcome.duration = outcome.log.InputDuration();
        } else if (measured.load()) {
            outcome.duration = duration.load();
        } else {
            startMeasuring();
            return;
        }
        durationPublished = true;
        if (setup.slot && outcome.duration >= 0.0) setup.slot->SetDuration(outcome.duration);
    };

    ProgressParser progress;
    LineSplitter outLines, errLines;
    auto onProgressLine = [&](const std::string& line) {
        if (!progress.FeedLine(line)) return;
        publishDuration();
        const ProgressReport& report = progress.Latest();
        const double percent = PercentDone(report.outTimeUs, outcome.duration);
        if (setup.slot) {
            setup.slot->SetPercent(percent);
            if (report.totalSize >= 0) setup.slot->SetAmount(report.totalSize);
            if (report.speed >= 0) setup.slot->SetSpeed(report.speed);
        }
        if (setup.printProgress) {
            std::fprintf(stderr, "\r%5.1f %%  %.0f KiB  %.2fx ", percent,
                         report.totalSize > 0 ? report.totalSize / 1024 : 0.0,
                         report.speed > 0 ? report.speed : 0.0);
            std::fflush(stderr);
        }
    };
    auto onLogLine = [&](const std::string& line) { outcome.log.FeedLine(line); };

    enum class Ending { None, Term, Kill };
    Ending ending = Ending::None;
    Clock::time_point endingSince{};
    bool childDone = false;
    Clock::time_point childDoneAt{};
    // ffmpeg closes its pipes a little before it can be reaped (unloading
    // its libraries): its end wakes the wait at once.
    for (;;) {
        ffmpeg.Await(kPollMs);
        // The log first: its listing (with the duration) was written before
        // any progress block.
        const bool errOpen =
            ffmpeg.ReadErr([&](std::string_view text) { errLines.Feed(text, onLogLine); });
        const bool outOpen =
            ffmpeg.ReadOut([&](std::string_view text) { outLines.Feed(text, onProgressLine); });

        if (!childDone && ffmpeg.Reap(false)) {
            childDone = true;
            childDoneAt = Clock::now();
        }
        // A grandchild could keep the pipes open; do not wait for it long.
        if (childDone &&
            ((!outOpen && !errOpen) || Clock::now() - childDoneAt > std::chrono::seconds(1)))
            break;
        if (childDone) continue;

        const auto now = Clock::now();
        if (ending == Ending::None) {
            if (gEndSignal != 0) {
                outcome.endSignal = gEndSignal;
                // ffmpeg finalises its output on SIGTERM and SIGINT too.
                ffmpeg.Signal(gEndSignal == SIGINT ? SIGINT : SIGTERM);
                ending = Ending::Term;
                endingSince = now;
            } else if (setup.slot && setup.slot->StopRequested()) {
                outcome.stopRequested = true;
                // What a stopped run wrote is thrown away: nothing to finish
                // cleanly, and an encoder that flushes its queue (SVT-AV1)
                // would keep the user waiting.
                ffmpeg.Signal(SIGKILL);
                ending = Ending::Kill;
                endingSince = now;
            }
        } else if (ending == Ending::Term && now - endingSince > kTermGrace) {
            ffmpeg.Signal(SIGKILL);
            ending = Ending::Kill;
            endingSince = now;
        }
    }
    mayStartMeasuring = false;
    if (measurer.joinable()) measurer.join();
    errLines.Flush(onLogLine);
    outLines.Flush(onProgressLine);
    publishDuration();
    if (setup.printProgress) std::fputc('\n', stderr);

    outcome.last = progress.Latest();
    if (const std::optional<int> status = ffmpeg.status(); status && WIFEXITED(*status)) {
        outcome.exited = true;
        outcome.exitCode = WEXITSTATUS(*status);
    } else if (status && WIFSIGNALED(*status)) {
        outcome.termSignal = WTERMSIG(*status);
    }
    if (outcome.endSignal == 0 && gEndSignal != 0) outcome.endSignal = gEndSignal;
    return outcome;
}
