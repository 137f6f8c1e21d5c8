/*
 * Tests worker threads and the GUI call queue from net/worker.h. The fixture opens the queue in
 * SetUp and closes it in TearDown. The tests expect the test thread to be the GUI thread: calls
 * and completions that run elsewhere are counted in Seen and must stay at 0. Cases cover release
 * while a routine runs or after it ends, waiting from the GUI thread and from other threads, a
 * closed queue, a wake function, restarting an auto-released record and 2000 concurrent workers.
 */
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "net/worker.h"
#include "tests/test_support.h"

namespace {

using namespace std::chrono_literals;

// A door that holds routines until the test opens it.
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    // open is set under the lock before the notify, so a waiter cannot miss it.
    void Open() {
        std::lock_guard lk(m);
        open = true;
        cv.notify_all();
    }
    // The predicate handles spurious wakeups and a gate that is already open.
    void Wait() {
        std::unique_lock lk(m);
        cv.wait(lk, [this] { return open; });
    }
};

// What a test's routine and completion saw.
struct Seen {
    // Atomic because worker threads and the GUI thread both update these counters.
    std::atomic<int> guiCalls{0};
    std::atomic<int> guiCallsOffGuiThread{0};
    std::atomic<int> completions{0};
    std::atomic<int> completionsOffGuiThread{0};
    std::atomic<bool> sawStop{false};
    Gate gate;
};

// data is the pointer given to StartWorkerThread, which is always a Seen in these tests.
Seen* SeenOf(WorkerThread* t) {
    return static_cast<Seen*>(t->data);
}

// Run through RunOnGuiThread; it also notes when it ran off the GUI thread.
void CountGuiCall(void* arg) {
    auto* seen = static_cast<Seen*>(arg);
    if (!IsGuiThread()) ++seen->guiCallsOffGuiThread;
    ++seen->guiCalls;
}

// The completion given to StartWorkerThread; the tests expect it to run on the GUI thread.
void CountCompletion(WorkerThread* t) {
    if (!IsGuiThread()) ++SeenOf(t)->completionsOffGuiThread;
    ++SeenOf(t)->completions;
}

// Polls every millisecond and sets sawStop only after seeing the request, which proves that
// release asked the routine to stop.
void RoutineUntilStopped(WorkerThread* t) {
    while (!t->stopRequested) std::this_thread::sleep_for(1ms);
    SeenOf(t)->sawStop = true;
}

void RoutineQuick(WorkerThread*) {}

void RoutineCallsGuiFiveTimes(WorkerThread* t) {
    for (int i = 0; i < 5; ++i) RunOnGuiThread(CountGuiCall, t->data);
}

// Blocks until the test opens the gate.
void RoutineBehindGate(WorkerThread* t) {
    SeenOf(t)->gate.Wait();
}

class WorkerTest : public ::testing::Test {
protected:
    void SetUp() override { CreateGuiCallWindow(); }
    void TearDown() override { CloseGuiCallWindow(); }
};

// A fresh record has no handle, so release and wait change nothing; null records are accepted too.
TEST_F(WorkerTest, ReleaseAndWaitWithoutHandleChangeNothing) {
    WorkerThread t;
    ReleaseWorkerThread(&t);
    WaitForWorkerThread(&t);
    EXPECT_FALSE(t.hasHandle);
    EXPECT_FALSE(t.stopRequested);
    EXPECT_FALSE(t.exited);
    ReleaseWorkerThread(nullptr);
    WaitForWorkerThread(nullptr);
}

// Released on the GUI thread, the release must keep running GUI calls while it waits, or the
// completion could never run. Released on another thread, the test pumps GUI calls until the
// release returns. Either way, the completion runs once and only on the GUI thread.
TEST_F(WorkerTest, ReleaseStopsARunningRoutineAndReturnsAfterItsExit) {
    for (bool fromGuiThread : {true, false}) {
        SCOPED_TRACE(fromGuiThread ? "released on the GUI thread" : "released on another thread");
        Seen seen;
        WorkerThread t;
        ASSERT_EQ(StartWorkerThread(&t, -1, false, RoutineUntilStopped, &seen, CountCompletion), 1);
        EXPECT_TRUE(t.hasHandle);
        if (fromGuiThread) {
            // The completion needs the GUI thread while it waits: no dead-lock.
            ReleaseWorkerThread(&t);
        } else {
            std::atomic<bool> released{false};
            std::thread other([&] {
                ReleaseWorkerThread(&t);
                released = true;
            });
            EXPECT_TRUE(PumpUntil([&] { return released.load(); }));
            other.join();
        }
        EXPECT_TRUE(t.stopRequested);
        EXPECT_TRUE(seen.sawStop);
        EXPECT_TRUE(t.exited);
        EXPECT_FALSE(t.hasHandle);
        EXPECT_EQ(seen.completions, 1);
        EXPECT_EQ(seen.completionsOffGuiThread, 0);
    }
}

// Once routineDone is set, the thread waits only for its completion. Release then drops the handle
// without waiting or asking to stop, and the completion runs later when the GUI thread pumps.
TEST_F(WorkerTest, ReleaseAfterTheRoutineOnlyLetsGoOfTheHandle) {
    Seen seen;
    WorkerThread t;
    ASSERT_EQ(StartWorkerThread(&t, -1, false, RoutineQuick, &seen, CountCompletion), 1);
    // The thread now waits for the GUI thread to run its completion.
    ASSERT_TRUE(PollUntil([&] { return t.routineDone.load(); }));
    ReleaseWorkerThread(&t);
    EXPECT_FALSE(t.hasHandle);
    EXPECT_FALSE(t.stopRequested);
    EXPECT_EQ(seen.completions, 0); // it did not wait, so nothing ran
    EXPECT_TRUE(PumpUntil([&] { return t.exited.load(); }));
    EXPECT_EQ(seen.completions, 1);
}

// Waiting on the GUI thread runs the five queued calls and the completion. The handle stays until
// an explicit release.
TEST_F(WorkerTest, GuiThreadWaitRunsTheWorkersCallsInsteadOfDeadlocking) {
    Seen seen;
    WorkerThread t;
    ASSERT_EQ(StartWorkerThread(&t, 0, false, RoutineCallsGuiFiveTimes, &seen, CountCompletion), 1);
    WaitForWorkerThread(&t);
    EXPECT_TRUE(t.exited);
    EXPECT_EQ(seen.guiCalls, 5);
    EXPECT_EQ(seen.guiCallsOffGuiThread, 0);
    EXPECT_EQ(seen.completions, 1);
    EXPECT_EQ(seen.completionsOffGuiThread, 0);
    EXPECT_TRUE(t.hasHandle);
    ReleaseWorkerThread(&t);
    EXPECT_FALSE(t.hasHandle);
}

// A wait on another thread runs no GUI calls, so the completion runs only when the test thread
// pumps. Afterwards nothing is left pending.
TEST_F(WorkerTest, OtherThreadsWaitWithoutRunningGuiCalls) {
    Seen seen;
    WorkerThread t;
    ASSERT_EQ(StartWorkerThread(&t, -1, false, RoutineBehindGate, &seen, CountCompletion), 1);
    std::atomic<bool> waited{false};
    std::thread other([&] {
        WaitForWorkerThread(&t);
        waited = true;
    });
    // 20 ms lets the other thread block in its wait; the gate is still shut, so waited must be
    // false.
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(waited); // the routine cannot have ended yet
    seen.gate.Open();
    // The completion runs only when the GUI thread runs calls.
    EXPECT_TRUE(PumpUntil([&] { return waited.load(); }));
    other.join();
    EXPECT_TRUE(t.exited);
    EXPECT_EQ(seen.completions, 1);
    EXPECT_EQ(GuiCallRunPending(), 0);
    ReleaseWorkerThread(&t);
}

// On the GUI thread a call runs at once, and a null function is accepted. Calling
// GuiCallRunPending from another thread runs nothing and returns 0.
TEST_F(WorkerTest, CallFromTheGuiThreadRunsAtOnce) {
    Seen seen;
    RunOnGuiThread(CountGuiCall, &seen);
    EXPECT_EQ(seen.guiCalls, 1);
    RunOnGuiThread(nullptr, &seen);
    EXPECT_EQ(GuiCallWait(1), 0);
    int fromOther = -1;
    std::thread([&] { fromOther = GuiCallRunPending(); }).join();
    EXPECT_EQ(fromOther, 0);
}

// With the queue closed, calls are skipped and the completion never runs, but the worker still
// finishes.
TEST_F(WorkerTest, WithoutAnOpenQueueCallsAndCompletionsAreSkipped) {
    CloseGuiCallWindow();
    EXPECT_FALSE(GuiCallWindowOpen());
    Seen seen;
    RunOnGuiThread(CountGuiCall, &seen);
    EXPECT_EQ(seen.guiCalls, 0);

    WorkerThread t;
    ASSERT_EQ(StartWorkerThread(&t, -1, false, RoutineCallsGuiFiveTimes, &seen, CountCompletion),
              1);
    WaitForWorkerThread(&t);
    EXPECT_TRUE(t.exited);
    EXPECT_EQ(seen.guiCalls, 0);
    EXPECT_EQ(seen.completions, 0);
    ReleaseWorkerThread(&t);
}

// wakes counts calls to the wake function, and handled is how many of them the loop has acted on.
struct WakeCounter {
    std::mutex m;
    std::condition_variable cv;
    int wakes = 0;
    int handled = 0;
};

// Called by the queue, possibly from a worker thread, so it locks before counting and notifying.
void CountWake(void* data) {
    auto* w = static_cast<WakeCounter*>(data);
    std::lock_guard lk(w->m);
    ++w->wakes;
    w->cv.notify_all();
}

// After the first call is queued, closing the queue must release the worker blocked in that call,
// so the wait returns with no call or completion run.
TEST_F(WorkerTest, CloseReleasesAWorkerBlockedInACall) {
    WakeCounter wake;
    CreateGuiCallWindow(CountWake, &wake);
    Seen seen;
    WorkerThread t;
    ASSERT_EQ(StartWorkerThread(&t, -1, false, RoutineCallsGuiFiveTimes, &seen, CountCompletion),
              1);
    {
        std::unique_lock lk(wake.m);
        // The 20 s limit turns a missing wake into a failure instead of a hang.
        ASSERT_TRUE(wake.cv.wait_for(lk, 20s, [&] { return wake.wakes > 0; }));
    }
    CloseGuiCallWindow();
    WaitForWorkerThread(&t);
    EXPECT_TRUE(t.exited);
    EXPECT_EQ(seen.guiCalls, 0);
    EXPECT_EQ(seen.completions, 0);
    ReleaseWorkerThread(&t);
}

// The loop runs pending calls only after a new wake. Between 1 and 6 wakes means the five calls
// and the completion may each wake the loop or be batched.
TEST_F(WorkerTest, WakeFunctionLetsAFrontEndLoopRunTheCalls) {
    WakeCounter wake;
    CreateGuiCallWindow(CountWake, &wake);
    Seen seen;
    WorkerThread t;
    ASSERT_EQ(StartWorkerThread(&t, -1, true, RoutineCallsGuiFiveTimes, &seen, CountCompletion), 1);
    // An event loop that sleeps until woken, as the window's does.
    while (!t.exited) {
        {
            std::unique_lock lk(wake.m);
            // The 20 ms timeout makes the loop re-check t.exited even without a wake.
            if (!wake.cv.wait_for(lk, 20ms, [&] { return wake.wakes > wake.handled; })) continue;
            wake.handled = wake.wakes;
        }
        GuiCallRunPending();
    }
    EXPECT_EQ(seen.guiCalls, 5);
    EXPECT_EQ(seen.completions, 1);
    EXPECT_EQ(seen.guiCallsOffGuiThread + seen.completionsOffGuiThread, 0);
    EXPECT_GE(wake.wakes, 1);
    EXPECT_LE(wake.wakes, 6);
}

// With true as the third argument, hasHandle is false once the thread exits, with no release call,
// and the same record starts again. The counts add up across rounds.
TEST_F(WorkerTest, AutoReleasedRecordCanBeStartedAgain) {
    Seen seen;
    WorkerThread t;
    for (int round = 1; round <= 2; ++round) {
        ASSERT_EQ(StartWorkerThread(&t, 0, true, RoutineCallsGuiFiveTimes, &seen, CountCompletion),
                  1);
        EXPECT_TRUE(PumpUntil([&] { return t.exited.load(); }));
        EXPECT_FALSE(t.hasHandle);
        EXPECT_TRUE(t.routineDone);
        EXPECT_FALSE(t.stopRequested);
        EXPECT_EQ(seen.completions, round);
        EXPECT_EQ(seen.guiCalls, 5 * round);
    }
}

// All 2000 workers block at the gate. Starting stops at the first failed start, and every
// completion must run on the GUI thread through PumpUntil.
TEST_F(WorkerTest, TwoThousandWorkersStartWaitAndFinishOnTheGuiThread) {
    constexpr int kWorkers = 2000;
    Seen seen;
    // The records live on the heap and must stay in place while their threads run.
    auto threads = std::make_unique<WorkerThread[]>(kWorkers);
    int started = 0;
    while (started < kWorkers &&
           StartWorkerThread(&threads[started], 0, true, RoutineBehindGate, &seen, CountCompletion))
        ++started;
    EXPECT_EQ(started, kWorkers);
    seen.gate.Open();
    auto allExited = [&] {
        for (int i = 0; i < started; ++i) {
            if (!threads[i].exited) return false;
        }
        return true;
    };
    EXPECT_TRUE(PumpUntil(allExited));
    EXPECT_EQ(seen.completions, started);
    EXPECT_EQ(seen.completionsOffGuiThread, 0);
}

} // namespace
