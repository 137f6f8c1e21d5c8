#include "jobs/scheduler.h"

#include <unistd.h>

#include <algorithm>
#include <vector>

#include "converter/cmdline.h"
#include "converter/convrun.h"
#include "converter/profiles.h"
#include "converter/progress.h"
#include "converter/sizetext.h"
#include "jobs/job.h"
#include "net/worker.h"
#include "util/files.h"
#include "util/textutil.h"

SchedulerState Scheduler;

void SchedulerState::Reset() {
    Busy = false;
    JobListChanged = false;
    ActiveCount = 0;
    WorkerCount = 0;
    RunQueued = 0;
    RunFinished = 0;
    RunStopped = 0;
    StopAllMark = false;
    ShutdownPending = false;
}

namespace {

std::recursive_mutex gJobLock;
std::atomic<bool> gJobLockOpen{false};
// Locks this thread really holds; after the lock is closed, acquiring does
// nothing, but a lock taken before the close must still be released.
thread_local int tLocksHeld = 0;

SchedulerFrontEnd* gFront = nullptr;
JobStore* gStore = nullptr;
AppSettings* gLive = nullptr;
AppSettings gSnapshot;
std::string gConverterPath;
// The first Pending job of the run, or null when none is left. No entry
// before it is Pending. Kept as the job itself, not its index: entries may be
// removed (and the rest renumbered) during a run, but never a Pending one,
// whose worker still uses it.
ConversionJob* gFirstPending = nullptr;
// Workers of the current run whose completion has not run yet (GUI thread).
// The run ends with the last completion: two workers that end together must
// not both see zero live workers and end the run twice.
int gRunOutstanding = 0;
// Jobs of the run that hold a progress slot (under JobLock): their
// converters' percentages are the part of the run under way.
std::vector<ConversionJob*> gRunHolding;

// How long a converter may take to end after a stop before it is killed: a
// stopped job must not go on writing (what it writes is thrown away), and
// one that hangs (a stalled network drive) must not hold the run.
constexpr uint32_t kStopGraceMs = 500;
// A converting job's row is redrawn this often; its converter is looked at
// every kConvertPollMs, so that a stop is acted on at once.
constexpr uint32_t kRowRefreshMs = 1000;

// A job starts only when none of this many jobs before it still waits.
constexpr int kEarlierPendingWindow = 50;

void WakeWorker(ConversionJob* job) {
    job->wakeSeq.fetch_add(1);
    job->wakeSeq.notify_one();
}

// Wakes the waiting workers that may now start: as many as there are free
// conversion places, in list order. Called under JobLock whenever a place
// frees up, a job leaves Pending or the limit changes, so that waiting
// workers need no polling.
void WakeEligibleWorkers() {
    if (gStore == nullptr || gFirstPending == nullptr) return;
    int count = JobCount(gStore);
    int first = gFirstPending->position;
    while (first < count && JobAt(gStore, first)->status.load() != Pending) ++first;
    gFirstPending = first < count ? JobAt(gStore, first) : nullptr;
    int capacity = gLive->maxConversions - Scheduler.ActiveCount.load();
    int lastPending = -kEarlierPendingWindow - 1;
    for (int i = first; i < count && capacity > 0; ++i) {
        ConversionJob* job = JobAt(gStore, i);
        if (job->status.load() != Pending) continue;
        if (i - lastPending > kEarlierPendingWindow) {
            WakeWorker(job);
            --capacity;
        }
        lastPending = i;
    }
}

// What the converter's wait slices of one job share.
struct TickState {
    ConversionJob* job;
    uint32_t shownAt; // when its row was last redrawn
    bool killed;      // it was ended after a stop it did not obey in time
};

void ConversionWorker(WorkerThread* worker);
void OnWorkerFinished(WorkerThread* worker);
void ConvertJob(ConversionJob* job);
bool ConverterTick(TickState& tick);
void ShowJobProgress(ConversionJob* job);

void SetBusyOnGui(void* busy) {
    bool value = busy != nullptr;
    Scheduler.Busy = value;
    if (gFront != nullptr && !Closing) gFront->SetBusyState(value);
}

void ShowJobProgressOnGui(void* job) {
    ShowJobProgress(static_cast<ConversionJob*>(job));
}

// Under JobLock. The status changes only while the job can still be
// stopped: a worker that has just set the final status keeps it.
void RequestStopLocked(ConversionJob* job) {
    int16_t status = job->status.load();
    if (!IsStoppable(status)) return;
    ProgressRequestStop(job->progressSlot);
    // The time first: a worker that sees the request reads when it came.
    if (!job->stopRequested) {
        job->stopTick = TickCount();
        job->stopRequested = true;
    }
    // The worker may move Starting on to Converting meanwhile: try again.
    while (IsStoppable(status) && !job->status.compare_exchange_weak(status, Cancelled)) {
    }
    WakeWorker(job);
    if (gFront != nullptr && !Closing) gFront->ShowJobRow(job->position);
}

// Starting or Converting becomes expected; Cancelled (a stop) stays.
void SetConverting(ConversionJob* job) {
    int16_t status = job->status.load();
    while (status == Starting || status == Converting) {
        if (job->status.compare_exchange_weak(status, Converting)) return;
    }
}

bool ConverterTickThunk(void* tick) {
    return ConverterTick(*static_cast<TickState*>(tick));
}

// Makes every Ready job Pending and starts its worker; RunQueued already
// counts them. Returns how many workers started.
int EnlistReadyJobs() {
    // Everything a worker would set at its start is set here, on this
    // thread: a stop that arrives before the worker runs is then never
    // undone, and the list never reads a name while a worker writes it.
    int started = 0;
    std::vector<ConversionJob*> enlisted;
    {
        JobLockGuard lock;
        int count = JobCount(gStore);
        for (int i = 0; i < count; ++i) {
            ConversionJob* job = JobAt(gStore, i);
            if (job->status.load() != Ready) continue;
            job->stopRequested = false;
            job->progressSlot = -1;
            job->profileId = gLive->profileId;
            job->displayName = JobNameFromSource(job->sourcePath);
            job->status = Pending;
            if (gFirstPending == nullptr) gFirstPending = job;
            enlisted.push_back(job);
        }
    }
    // Threads are made without the lock: each new worker takes it at once to
    // look at its place, and thousands of them must not pile up behind it.
    // Every job of the run is Pending already, so the order holds.
    bool anyFailed = false;
    // Counted before any thread exists, so that an early finisher cannot see
    // zero live workers while others are still starting, and the first
    // converter knows how many will share the cores.
    Scheduler.WorkerCount += static_cast<int16_t>(enlisted.size());
    for (ConversionJob* job : enlisted) {
        if (job->status.load() != Pending || job->stopRequested) {
            --Scheduler.WorkerCount;
            continue;
        }
        if (StartWorkerThread(&job->thread, 0, true, ConversionWorker, job, OnWorkerFinished)) {
            ++started;
            continue;
        }
        // No worker: the job must not stay Pending, or every later job would
        // wait for it for ever. It stays for the next run.
        JobLockGuard lock;
        --Scheduler.WorkerCount;
        job->thread.exited = true;
        job->status = Ready;
        --Scheduler.RunQueued;
        anyFailed = true;
    }
    gRunOutstanding += started;
    if (anyFailed) {
        // The jobs behind one that could not start may go now.
        JobLockGuard lock;
        WakeEligibleWorkers();
    }
    return started;
}

} // namespace

void JobLockCreate() {
    gJobLockOpen = true;
}
void JobLockClose() {
    gJobLockOpen = false;
}

void JobLockAcquire() {
    if (!gJobLockOpen) return;
    gJobLock.lock();
    ++tLocksHeld;
}

void JobLockRelease() {
    if (tLocksHeld == 0) return;
    --tLocksHeld;
    gJobLock.unlock();
}

void SchedulerInit(SchedulerFrontEnd* frontEnd, JobStore* store, AppSettings* live,
                   const std::string& converterPath) {
    gFront = frontEnd;
    gStore = store;
    gLive = live;
    gConverterPath = converterPath;
    Scheduler.Reset();
    gRunOutstanding = 0;
    gFirstPending = nullptr;
    gRunHolding.clear();
}

AppSettings& BatchSnapshot() {
    return gSnapshot;
}

int CountLiveWorkers() {
    JobLockGuard lock;
    return Scheduler.WorkerCount.load();
}

bool HasEarlierPendingJob(int position) {
    int last = position - kEarlierPendingWindow;
    for (int i = position - 1; i >= 0 && i >= last; --i) {
        if (JobAt(gStore, i)->status.load() == Pending) return true;
    }
    return false;
}

void SchedulerSettingsChanged() {
    JobLockGuard lock;
    WakeEligibleWorkers();
}

void ConvertCommand() {
    int cancelled = 0;
    int n = CountReady(gStore, &cancelled);
    if (n == 0 && cancelled > 0 && gFront->Ask(RunQuestion::RetryCancelled, cancelled)) {
        n = RequeueCancelled(gStore);
        gFront->JobsRequeued();
    }
    if (n == 0) gFront->AddVideosByDialog();
    StartConversions();
}

bool StartConversions() {
    // One run at a time: the callers ignore the command while busy, and a
    // second run would reset the counters of the first.
    if (gRunOutstanding > 0) return true;
    int n = CountReady(gStore, nullptr);
    if (n <= 0) return true;
    if (gLive->shutdownAfter && !gFront->Ask(RunQuestion::ShutdownAfter, n)) return false;
    Scheduler.RunQueued = n;
    Scheduler.RunFinished = 0;
    Scheduler.RunStopped = 0;
    Scheduler.StopAllMark = false;
    Scheduler.ShutdownPending = false;
    if (!gFront->ConfirmRun(n)) return true;
    gFront->SaveSettings();
    SettingsCopyConversion(gSnapshot, *gLive);
    gFront->RunStarting();

    gFirstPending = nullptr;
    int started = EnlistReadyJobs();
    if (started > 0) {
        SetBusyOnGui(reinterpret_cast<void*>(1));
    } else {
        gFront->RunEnded();
        gFront->UpdateCommandStates();
    }
    return true;
}

int JoinRun() {
    if (gRunOutstanding == 0) return 0;
    int n = CountReady(gStore, nullptr);
    if (n <= 0) return 0;
    Scheduler.RunQueued += n;
    return EnlistReadyJobs();
}

void StopConversions(bool all) {
    if (!all) {
        int index = gFront->FocusedJob();
        if (index < 0 || index >= JobCount(gStore)) return;
        ConversionJob* job = JobAt(gStore, index);
        if (!IsStoppable(job->status.load())) return;
        if (!gFront->Ask(RunQuestion::StopOne, 1)) return;
        // The job may have ended while the question was open.
        JobLockGuard lock;
        RequestStopLocked(job);
        WakeEligibleWorkers();
        return;
    }
    int live = CountLiveWorkers();
    if (live == 0) return;
    if (gFront->Ask(RunQuestion::StopAll, live)) StopAllConversionsNow();
    Scheduler.StopAllMark = true;
}

void StopAllConversionsNow() {
    Scheduler.StopAllMark = true;
    if (gStore == nullptr) return;
    JobLockGuard lock;
    int count = JobCount(gStore);
    for (int i = 0; i < count; ++i) RequestStopLocked(JobAt(gStore, i));
    WakeEligibleWorkers();
}

// The worker of one job and what it runs on the GUI thread.
namespace {

void ConversionWorker(WorkerThread* worker) {
    auto* job = static_cast<ConversionJob*>(worker->data);

    // Wait for a conversion place. The decision, the count and the slot are
    // taken in one locked section so no more than maxConversions pass; the
    // worker sleeps until someone wakes it, never on a timer.
    for (;;) {
        uint32_t seen = job->wakeSeq.load();
        // Stopped while waiting: the stop has already made the job Cancelled,
        // redrawn it and let the jobs behind it move, so the worker just
        // goes, without the lock: Stop All wakes every waiting worker at
        // once, and tens of thousands must not queue on it.
        if (job->stopRequested) {
            --Scheduler.WorkerCount;
            return;
        }
        bool leave = false;
        {
            JobLockGuard lock;
            if (!job->stopRequested && Scheduler.ActiveCount.load() < gLive->maxConversions &&
                !HasEarlierPendingJob(job->position)) {
                leave = true;
                ++Scheduler.ActiveCount;
                job->progressSlot = ProgressAllocSlot();
                gRunHolding.push_back(job);
                job->status = Starting;
                Scheduler.JobListChanged = true;
                job->subStatus = 0;
                job->progressBytes = 0;
                job->outputSize = 0;
                job->startTick = TickCount();
                WakeEligibleWorkers();
            }
        }
        if (leave) break;
        job->wakeSeq.wait(seen);
    }
    RunOnGuiThread(ShowJobProgressOnGui, job);
    if (!job->stopRequested) ConvertJob(job);

    JobLockGuard lock;
    --Scheduler.ActiveCount;
    --Scheduler.WorkerCount;
    WakeEligibleWorkers();
}

void ConvertJob(ConversionJob* job) {
    std::string folder;
    AppSettings snapshot;
    int threads = 0;
    const int cores = CoresAvailable();
    {
        JobLockGuard lock;
        folder = gLive->destFolder;
        snapshot = gSnapshot;
        // As many as will run at once: a lone conversion keeps ffmpeg's own count.
        const int atOnce = std::min<int>(gLive->maxConversions, Scheduler.WorkerCount.load());
        threads = ThreadsPerConversion(atOnce, cores);
        // A retried job starts afresh; its earlier run left nothing behind.
        ReleaseOutputReservation(*job);
        job->outputPath.clear();
    }
    SetConverting(job);
    RunOnGuiThread(ShowJobProgressOnGui, job);

    // Stopped while its row was being drawn: no converter is started, and
    // the job stays Cancelled with no output.
    if (job->stopRequested) {
        RunOnGuiThread(ShowJobProgressOnGui, job);
        return;
    }

    // The destination may have been removed since the run started.
    int suffix = -1;
    std::string reason;
    bool haveFolder = CreateFolderTree(folder) != 0;
    if (!haveFolder) reason = "the destination folder cannot be created: " + folder;
    {
        JobLockGuard lock;
        job->errorText.clear();
        std::string output;
        // The name is taken on disk before the converter starts: another
        // conversion (here or in another program) can never choose it too.
        if (haveFolder)
            suffix = OutputPathReserve(output, &job->reservation, &reason, folder, job->displayName,
                                       ProfileExtension(job->profileId), JobStoreHasOutput, gStore);
        job->outputPath = output;
    }
    TickState tick{job, TickCount(), false};
    int result = suffix < 0 ? kRunNotStarted
                            : ConverterRun(gConverterPath, job->sourcePath, job->outputPath,
                                           job->progressSlot, snapshot, ConverterTickThunk, &tick,
                                           &reason, threads);
    // A stop is Cancelled when the converter obeyed it, or was ended for
    // not obeying it in time (its unfinished file is gone with it); a run
    // that failed otherwise is an error even when the user stopped it, so
    // that a converter that could not end cleanly does not look like a
    // clean stop; and a complete output is Done, even when the stop came as
    // it finished.
    int16_t status = Done;
    if (result == kConverterExitStopped ||
        (tick.killed && job->stopRequested && IsExitBySignal(result)))
        status = Cancelled;
    else if (result != 0)
        status = ConvertError;
    {
        JobLockGuard lock;
        // Why it failed, or what a finished run had to say about its source.
        if (status == ConvertError || status == Done) job->errorText = reason;
        if (status == Done) {
            // The finished output is the converter's file now, never deleted.
            job->reservation = {};
            job->outputSize = FileSize64(job->outputPath.c_str());
        } else {
            ReleaseOutputReservation(*job);
        }
    }
    job->status = status;
    RunOnGuiThread(ShowJobProgressOnGui, job);
}

bool ConverterTick(TickState& tick) {
    ConversionJob* job = tick.job;
    // A stopped job shows "Cancelled" from the stop on; its final status is
    // set when the converter has ended.
    SetConverting(job);
    const uint32_t now = TickCount();
    if (now - tick.shownAt >= kRowRefreshMs) {
        tick.shownAt = now;
        RunOnGuiThread(ShowJobProgressOnGui, job);
    }
    if (!job->stopRequested || now - job->stopTick.load() < kStopGraceMs) return true;
    tick.killed = true;
    return false;
}

// Status panel 1 and the bar. Under JobLock, while busy. Stopped work is
// not done: a stopped job counts nothing from the moment of the stop, also
// once its worker has ended.
void ShowRunProgressLocked() {
    double done = (Scheduler.RunFinished - Scheduler.RunStopped) * 100.0;
    for (const ConversionJob* job : gRunHolding) {
        double percent = 0.0;
        if (!job->stopRequested && ProgressRead(job->progressSlot, &percent, nullptr) == 1)
            done += percent;
    }
    double whole = Scheduler.RunQueued * 100.0;
    int percent = whole != 0.0 ? static_cast<int>(done * 100.0 / whole) : 0;
    gFront->ShowRunProgress(Scheduler.ActiveCount.load(), Scheduler.WorkerCount.load(), percent);
}

void ShowJobProgress(ConversionJob* job) {
    if (Closing || gFront == nullptr) return;
    JobLockGuard lock;
    if (Scheduler.Busy) ShowRunProgressLocked();
    gFront->ShowJobRow(job->position);
}

void OnWorkerFinished(WorkerThread* worker) {
    auto* job = static_cast<ConversionJob*>(worker->data);
    {
        JobLockGuard lock;
        gRunHolding.erase(std::remove(gRunHolding.begin(), gRunHolding.end(), job),
                          gRunHolding.end());
        ProgressReleaseSlot(job->progressSlot);
        job->progressSlot = -1;
        ++Scheduler.RunFinished;
        if (job->stopRequested && job->status.load() != Done) ++Scheduler.RunStopped;
    }
    bool last = --gRunOutstanding == 0;
    if (gStore == nullptr || Closing) return;
    {
        // The finished job now counts whole: the last one shows 100 %.
        JobLockGuard lock;
        if (Scheduler.Busy) ShowRunProgressLocked();
    }
    gFront->JobFinished(job->position);
    if (last) {
        SetBusyOnGui(nullptr);
        {
            JobLockGuard lock;
            ProgressResetSlots();
        }
        gFront->RunEnded();
        if (gLive->shutdownAfter && !Scheduler.StopAllMark) {
            Scheduler.ShutdownPending = true;
            gFront->CloseMainWindow();
        } else if (gLive->exitAfter && !Scheduler.StopAllMark) {
            gFront->CloseMainWindow();
        }
    }
    gFront->UpdateCommandStates();
}

} // namespace

void WaitForAllWorkersExited(JobStore* store) {
    int count = JobCount(store);
    for (int i = 0; i < count; ++i) {
        WorkerThread& thread = JobAt(store, i)->thread;
        // Records never started have nothing to wait for; started ones set
        // exited as their very last step (a failed start sets it at once).
        if (thread.routine == nullptr) continue;
        while (!thread.exited.load()) {
            // Exits wake the GUI thread's wait; elsewhere nothing signals
            // the flag itself, so look again shortly.
            if (IsGuiThread() && GuiCallWindowOpen())
                GuiCallWait(10);
            else
                usleep(1000);
        }
    }
}

bool ReleaseOutputReservation(ConversionJob& job) {
    const bool removed = RemoveIfSame(job.outputPath, job.reservation);
    job.reservation = {};
    return removed;
}
