// The conversion scheduler: one worker thread per queued job, at most
// maxConversions converters at once, jobs started in list order. It talks to
// its front end (the window, or the console tool) through SchedulerFrontEnd.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

struct AppSettings;
struct ConversionJob;
struct JobStore;

// The questions the scheduler asks; each counts as confirmed only on OK.
enum class RunQuestion {
    RetryCancelled, // no Ready job, some Cancelled: try them again?
    ShutdownAfter,  // shut the computer down after this run?
    StopOne,        // stop the focused conversion?
    StopAll,        // stop every conversion?
};

// What the scheduler needs of the window. Every call comes on the GUI thread.
class SchedulerFrontEnd {
public:
    virtual ~SchedulerFrontEnd() = default;
    virtual void SetBusyState(bool busy) = 0;
    // Status panel 1 and the progress bar during a run.
    virtual void ShowRunProgress(int active, int workers, int percent) = 0;
    // Redraw one job's row.
    virtual void ShowJobRow(int position) = 0;
    virtual void UpdateCommandStates() = 0;
    virtual bool Ask(RunQuestion question, int count) = 0;
    // The settings dialog that confirms a run of count jobs; false cancels it.
    virtual bool ConfirmRun(int count) = 0;
    // The settings were confirmed: save them and show them.
    virtual void SaveSettings() = 0;
    // Show the progress bar at 0 and lock the destination and profile controls.
    virtual void RunStarting() = 0;
    // Unlock them again after the last worker.
    virtual void RunEnded() = 0;
    // The job at position has its final status and its worker has ended;
    // called for every job of a run, before RunEnded for the last one.
    virtual void JobFinished(int /*position*/) {}
    // After cancelled jobs were given back: redraw the list, focus the last.
    virtual void JobsRequeued() = 0;
    virtual bool AddVideosByDialog() = 0;
    // The job the stop command acts on, or -1.
    virtual int FocusedJob() = 0;
    // Close the program at the end of a run (shutdownAfter / exitAfter).
    virtual void CloseMainWindow() = 0;
};

// The program-wide run state. SchedulerInit resets it.
struct SchedulerState {
    std::atomic<bool> Busy{false};           // a run is in progress
    std::atomic<bool> JobListChanged{false}; // the history must be written at exit
    std::atomic<int16_t> ActiveCount{0};     // converters running
    std::atomic<int16_t> WorkerCount{0};     // worker threads alive
    int32_t RunQueued = 0;                   // jobs of the current run
    int32_t RunFinished = 0;                 // of those, ended
    int32_t RunStopped = 0;                  // of those ended, stopped before done
    bool StopAllMark = false;                // the run was stopped as a whole
    bool ShutdownPending = false;            // power off once the window is gone

    void Reset();
};
extern SchedulerState Scheduler;

// The lock that serialises the counters, the slot choice, output paths and
// removals from the job list. After JobLockClose, locking does nothing.
void JobLockCreate();
void JobLockClose();
void JobLockAcquire();
void JobLockRelease();
struct JobLockGuard {
    JobLockGuard() { JobLockAcquire(); }
    ~JobLockGuard() { JobLockRelease(); }
    JobLockGuard(const JobLockGuard&) = delete;
    JobLockGuard& operator=(const JobLockGuard&) = delete;
};

// Ties the scheduler to its data and front end; resets the run state.
// The live settings are read by workers under JobLock: the front end changes
// them under JobLock too while a run is in progress.
void SchedulerInit(SchedulerFrontEnd* frontEnd, JobStore* store, AppSettings* live,
                   const std::string& converterPath);
// The batch snapshot the converter options of a run are built from.
AppSettings& BatchSnapshot();

void ConvertCommand();
bool StartConversions();
// Adds the Ready jobs to the run in progress, with no questions (the run was
// confirmed): a front end that finds files while it converts. Returns how
// many joined; 0 when no run is in progress.
int JoinRun();
// Stop the focused job (all false) or every job (all true), after asking.
void StopConversions(bool all);
// The same without questions (Ctrl+C in the console tool, closing the window).
void StopAllConversionsNow();
int CountLiveWorkers();
// Whether one of the few jobs just before position still waits to start.
bool HasEarlierPendingJob(int position);
// The live maxConversions may have risen: let waiting workers look again.
void SchedulerSettingsChanged();

// Before the job list is released: every worker thread has really ended.
void WaitForAllWorkersExited(JobStore* store);
// Deletes the empty file the job reserved its output name with, if it is
// still that file, and forgets it. Under JobLock.
bool ReleaseOutputReservation(ConversionJob& job);
