// SourceProber: the converter's probe-list mode run in the background.
#include "jobs/source_prober.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "converter/convrun.h"
#include "util/files.h"
#include "util/process.h"
#include "util/textutil.h"

namespace {

using Clock = std::chrono::steady_clock;

// How long the thread sleeps when nothing happens: it wakes for every offer
// and answer anyway, this only bounds the hang check.
constexpr int kIdleWakeMs = 500;
// What is kept of a run's stderr: its last line is the reason it failed.
constexpr size_t kRunErrorKeep = 4096;

struct Item {
    size_t seq = 0;
    std::string path;
};

// One converter run in probe-list mode.
struct ProbeRun {
    Child child;
    std::deque<Item> inFlight; // written (or to be written), unanswered, in order
    std::string toWrite;       // what its stdin pipe has not taken yet
    std::string lineBuf;       // an answer not yet ended by its line feed
    std::string errText;
    size_t answered = 0;
    Clock::time_point headSince = Clock::now();
    bool inputClosed = false;
    bool broken = false; // an answer that cannot be read: the run is ended
};

std::string Unescaped(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char c = text[++i];
        out += c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c;
    }
    return out;
}

// Reads "INDEX\tVERDICT\tDURATION\tREASON" into verdict; false when it is no such line.
bool ParseAnswer(const std::string& line, size_t expected, ProbeVerdict& verdict) {
    size_t tab1 = line.find('\t');
    size_t tab2 = tab1 == std::string::npos ? tab1 : line.find('\t', tab1 + 1);
    size_t tab3 = tab2 == std::string::npos ? tab2 : line.find('\t', tab2 + 1);
    if (tab3 == std::string::npos) return false;
    if (line.compare(0, tab1, std::to_string(expected)) != 0) return false;
    const std::string kind = line.substr(tab1 + 1, tab2 - tab1 - 1);
    const std::string seconds = line.substr(tab2 + 1, tab3 - tab2 - 1);
    verdict.reason = Unescaped(line.substr(tab3 + 1));
    if (kind == "invalid") {
        verdict.outcome = AddOutcome::InvalidVideo;
    } else if (kind == "failed") {
        verdict.outcome = AddOutcome::Refused;
    } else if (kind == "ok") {
        double value = kDurationUnknown;
        if (seconds != "unknown") {
            char* end = nullptr;
            value = strtod(seconds.c_str(), &end);
            if (end == seconds.c_str() || *end != '\0') return false;
        }
        verdict.outcome = ProbeDurationVerdict(value, verdict.duration) == ProbeResult::Accepted
                              ? AddOutcome::Added
                              : AddOutcome::InvalidVideo;
    } else {
        return false;
    }
    return true;
}

std::string RunEndReason(const ProbeRun& run) {
    std::string line = LastMeaningfulLine(run.errText);
    if (!line.empty()) return line;
    const std::optional<int> status = run.child.status();
    if (status && WIFSIGNALED(*status))
        return "the converter was ended by signal " + std::to_string(WTERMSIG(*status)) +
               " while examining it";
    if (status && WIFEXITED(*status))
        return "the converter ended with code " + std::to_string(WEXITSTATUS(*status)) +
               " while examining it";
    return "the converter could not examine the file";
}

} // namespace

struct SourceProber::State {
    std::string converterPath;
    int maxRuns = 1;
    int hangMs = kProbeHangMs;

    std::mutex mutex;
    std::condition_variable changed; // a verdict is ready, or the prober is finished
    std::deque<Item> pending;        // offered, not yet handed to a run
    // One entry per offered file not handed out yet, in offer order.
    std::deque<std::optional<ProbeVerdict>> results;
    size_t offered = 0;
    size_t delivered = 0;
    bool closed = false;
    bool stopped = false;
    bool threadDone = false;

    int wakeFd = -1;
    std::thread thread;
    // Stop may come from two threads at once; only one of them may join.
    std::mutex joinMutex;

    // The thread's own.
    std::vector<std::unique_ptr<ProbeRun>> runs;
    std::string startError; // the converter cannot be started: every file is refused so

    void Wake() {
        const uint64_t one = 1;
        ssize_t ignored = write(wakeFd, &one, sizeof one);
        (void)ignored;
    }
    // Under the lock.
    // Called with the lock held. After a stop, answers still on their way
    // belong to files that were dropped from the results: they get none.
    void SetVerdict(size_t seq, ProbeVerdict verdict) {
        if (stopped || seq < delivered || seq - delivered >= results.size()) return;
        results[seq - delivered] = std::move(verdict);
        changed.notify_all();
    }
    void Refuse(const Item& item, const std::string& reason) {
        ProbeVerdict verdict;
        verdict.path = item.path;
        verdict.outcome = AddOutcome::Refused;
        verdict.reason = reason;
        SetVerdict(item.seq, std::move(verdict));
    }

    void Loop();
    bool StartRun();
    void Hand(std::unique_lock<std::mutex>& lock);
    void EndRun(size_t index, const std::string& headReason);
    void ReadAnswers(ProbeRun& run);
};

bool SourceProber::State::StartRun() {
    auto run = std::make_unique<ProbeRun>();
    ChildSetup setup;
    setup.in = ChildStream::Pipe;
    setup.out = ChildStream::Pipe;
    setup.err = ChildStream::Pipe;
    // Tied to this thread, which outlives every run it starts.
    setup.parentDeathSignal = SIGKILL;
    int error = 0;
    if (!run->child.Start({converterPath, "--probe-list"}, setup, &error)) {
        startError = "the converter could not be started: " + converterPath;
        if (error != 0) startError += " (" + std::string(strerror(error)) + ")";
        return false;
    }
    runs.push_back(std::move(run));
    return true;
}

// Hands pending files to runs with room, starting a run when all are full.
void SourceProber::State::Hand(std::unique_lock<std::mutex>& lock) {
    while (!pending.empty() && !stopped) {
        if (!startError.empty()) {
            Refuse(pending.front(), startError);
            pending.pop_front();
            continue;
        }
        ProbeRun* target = nullptr;
        for (auto& run : runs) {
            if (!run->inputClosed && !run->broken &&
                run->inFlight.size() < static_cast<size_t>(kProbesInFlight) &&
                (target == nullptr || run->inFlight.size() < target->inFlight.size()))
                target = run.get();
        }
        // A second run starts only when the first is full.
        if (target == nullptr) {
            if (static_cast<int>(runs.size()) >= maxRuns) break;
            // Starting a run takes a while: offers and polls go on meanwhile,
            // and a stop may empty the queue.
            lock.unlock();
            const bool started = StartRun();
            lock.lock();
            if (!started) continue; // startError refuses the rest
            if (stopped || pending.empty()) break;
            target = runs.back().get();
        }
        if (target->inFlight.empty()) target->headSince = Clock::now();
        target->toWrite.append(pending.front().path);
        target->toWrite.push_back('\0');
        target->inFlight.push_back(std::move(pending.front()));
        pending.pop_front();
    }
}

// The run at index has ended or is ended now: its first unanswered file is
// refused with headReason, the others go back to the front of the queue.
void SourceProber::State::EndRun(size_t index, const std::string& headReason) {
    std::unique_ptr<ProbeRun> run = std::move(runs[index]);
    runs.erase(runs.begin() + static_cast<std::ptrdiff_t>(index));
    run->child.Signal(SIGKILL);
    run->child.Reap(true);
    std::string reason = headReason.empty() ? RunEndReason(*run) : headReason;
    std::lock_guard<std::mutex> lock(mutex);
    if (run->inFlight.empty()) return;
    Refuse(run->inFlight.front(), reason);
    run->inFlight.pop_front();
    for (auto it = run->inFlight.rbegin(); it != run->inFlight.rend(); ++it)
        pending.push_front(std::move(*it));
}

void SourceProber::State::ReadAnswers(ProbeRun& run) {
    run.child.ReadErr([&run](std::string_view piece) {
        run.errText.append(piece);
        if (run.errText.size() > kRunErrorKeep)
            run.errText.erase(0, run.errText.size() - kRunErrorKeep);
    });
    std::string text;
    run.child.ReadOut([&text](std::string_view piece) { text.append(piece); });
    if (text.empty()) return;
    run.lineBuf += text;
    size_t start = 0;
    std::lock_guard<std::mutex> lock(mutex);
    for (size_t end; (end = run.lineBuf.find('\n', start)) != std::string::npos; start = end + 1) {
        ProbeVerdict verdict;
        if (run.inFlight.empty() ||
            !ParseAnswer(run.lineBuf.substr(start, end - start), run.answered, verdict)) {
            run.broken = true;
            break;
        }
        verdict.path = std::move(run.inFlight.front().path);
        SetVerdict(run.inFlight.front().seq, std::move(verdict));
        run.inFlight.pop_front();
        ++run.answered;
        run.headSince = Clock::now();
    }
    run.lineBuf.erase(0, start);
}

void SourceProber::State::Loop() {
    // A run that ends while we write to it must not take us with it.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);

    for (;;) {
        bool closedAndHanded = false;
        {
            std::unique_lock<std::mutex> lock(mutex);
            if (stopped) break;
            Hand(lock);
            closedAndHanded = closed && pending.empty();
            if (closedAndHanded && runs.empty()) break;
        }
        // Write what the pipes take; a run with nothing more to come is told so.
        for (auto& run : runs) {
            while (!run->toWrite.empty()) {
                const ssize_t n =
                    write(run->child.inFd(), run->toWrite.data(), run->toWrite.size());
                if (n <= 0) break; // full (it reads as it answers), or the run has ended
                run->toWrite.erase(0, static_cast<size_t>(n));
            }
            if (closedAndHanded && run->toWrite.empty() && !run->inputClosed) {
                run->child.CloseIn();
                run->inputClosed = true;
            }
        }

        std::vector<pollfd> fds;
        fds.push_back({.fd = wakeFd, .events = POLLIN, .revents = 0});
        for (auto& run : runs) {
            if (run->child.outFd() >= 0)
                fds.push_back({.fd = run->child.outFd(), .events = POLLIN, .revents = 0});
            if (run->child.errFd() >= 0)
                fds.push_back({.fd = run->child.errFd(), .events = POLLIN, .revents = 0});
            if (!run->toWrite.empty() && run->child.inFd() >= 0)
                fds.push_back({.fd = run->child.inFd(), .events = POLLOUT, .revents = 0});
        }
        int timeout = kIdleWakeMs;
        const Clock::time_point now = Clock::now();
        for (auto& run : runs) {
            if (run->inFlight.empty()) continue;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  run->headSince + std::chrono::milliseconds(hangMs) - now)
                                  .count();
            timeout = static_cast<int>(std::max<int64_t>(0, std::min<int64_t>(timeout, left + 1)));
        }
        poll(fds.data(), fds.size(), timeout);
        if (fds[0].revents & POLLIN) {
            uint64_t count = 0;
            ssize_t ignored = read(wakeFd, &count, sizeof count);
            (void)ignored;
        }

        for (size_t i = runs.size(); i-- > 0;) {
            ProbeRun& run = *runs[i];
            ReadAnswers(run);
            if (run.broken) {
                EndRun(i, "the converter gave an answer that cannot be read");
            } else if (run.child.outFd() < 0) {
                // Its answers have ended: so has the run, or it soon will.
                run.child.Reap(true);
                EndRun(i, "");
            } else if (!run.inFlight.empty() &&
                       Clock::now() - run.headSince >= std::chrono::milliseconds(hangMs)) {
                EndRun(i, "could not be examined within " + std::to_string((hangMs + 999) / 1000) +
                              " s (the converter stopped answering)");
            }
        }
    }
    // Child's destructor kills and reaps what still runs.
    runs.clear();
    std::lock_guard<std::mutex> lock(mutex);
    threadDone = true;
    changed.notify_all();
}

SourceProber::SourceProber(std::string converterPath, int runs, int hangMs) : state_(new State) {
    state_->converterPath = std::move(converterPath);
    state_->maxRuns = std::max(1, runs);
    state_->hangMs = hangMs;
    state_->wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    State* state = state_.get();
    state_->thread = std::thread([state] { state->Loop(); });
}

SourceProber::~SourceProber() {
    Stop();
    if (state_->wakeFd >= 0) close(state_->wakeFd);
}

void SourceProber::Offer(const std::string& path) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->closed || state_->stopped) return;
    const size_t seq = state_->offered++;
    state_->results.emplace_back();
    // Refused before any converter sees it, as AddVideoFile does.
    if (path.size() > static_cast<size_t>(kPathMaxLen) || path.find('\0') != std::string::npos) {
        ProbeVerdict verdict;
        verdict.path = path;
        verdict.outcome = AddOutcome::PathTooLong;
        state_->SetVerdict(seq, std::move(verdict));
        return;
    }
    state_->pending.push_back({seq, path});
    state_->Wake();
}

void SourceProber::Close() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->closed = true;
    state_->Wake();
    state_->changed.notify_all();
}

size_t SourceProber::Poll(std::vector<ProbeVerdict>& out, size_t max) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    size_t n = 0;
    while (n < max && !state_->results.empty() && state_->results.front().has_value()) {
        out.push_back(std::move(*state_->results.front()));
        state_->results.pop_front();
        ++state_->delivered;
        ++n;
    }
    return n;
}

void SourceProber::Wait(int ms) {
    std::unique_lock<std::mutex> lock(state_->mutex);
    state_->changed.wait_for(lock, std::chrono::milliseconds(ms), [this] {
        const State& s = *state_;
        const bool ready = !s.results.empty() && s.results.front().has_value();
        return ready || s.stopped || (s.closed && s.results.empty());
    });
}

void SourceProber::Stop() {
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->stopped = true;
        state_->pending.clear();
        // What had no verdict by now gets none.
        size_t ready = 0;
        while (ready < state_->results.size() && state_->results[ready].has_value()) ++ready;
        state_->results.resize(ready);
        state_->Wake();
        state_->changed.notify_all();
    }
    std::lock_guard<std::mutex> join(state_->joinMutex);
    if (state_->thread.joinable()) state_->thread.join();
}

bool SourceProber::Finished() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->stopped) return state_->results.empty();
    return state_->closed && state_->delivered == state_->offered;
}

bool SourceProber::Stopped() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->stopped;
}

size_t SourceProber::Offered() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->offered;
}

size_t SourceProber::Delivered() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->delivered;
}
