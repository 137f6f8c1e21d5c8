/*
 * Opens and closes one front end's conversion session: Open builds the progress channel, GUI call
 * window, job store and job lock, then ties the scheduler to them, and Close stops the workers and
 * undoes those steps in reverse. CleanUpUnfinished belongs after StopAndWait, when no worker
 * touches a job.
 */
#include "jobs/session.h"

#include "converter/progress.h"
#include "jobs/job.h"
#include "jobs/scheduler.h"

bool ConversionSession::Open(SchedulerFrontEnd* frontEnd, AppSettings* live,
                             const std::string& converterPath, GuiWakeFunction wake,
                             void* wakeData) {
    // Reopening closes any earlier session first, so its workers have ended before a new store
    // replaces the old one.
    Close();
    open_ = true;
    const bool channel = ProgressOpen();
    CreateGuiCallWindow(wake, wakeData);
    store_ = JobStoreCreate();
    JobLockCreate();
    live_ = live;
    converterPath_ = converterPath;
    SchedulerInit(frontEnd, store_, live_, converterPath_);
    return channel;
}

void ConversionSession::SetFrontEnd(SchedulerFrontEnd* frontEnd) {
    SchedulerInit(frontEnd, store_, live_, converterPath_);
}

void ConversionSession::StopAndWait() {
    if (store_ == nullptr) return;
    if (CountLiveWorkers() > 0) StopAllConversionsNow();
    WaitForAllWorkersExited(store_);
}

void ConversionSession::CleanUpUnfinished(bool dropUnfinished) {
    if (store_ == nullptr) return;
    // Removing at i shifts the next job into i, so i advances only when the job stays.
    for (int i = 0; i < JobCount(store_);) {
        ConversionJob* job = JobAt(store_, i);
        if (job->status.load() != Done) {
            ReleaseOutputReservation(*job);
            if (dropUnfinished) {
                JobStoreRemove(store_, i);
                continue;
            }
        }
        ++i;
    }
}

void ConversionSession::Close() {
    if (!open_) return;
    open_ = false;
    StopAndWait();
    SchedulerInit(nullptr, nullptr, nullptr, {});
    JobLockClose();
    JobStoreRelease(store_);
    store_ = nullptr;
    CloseGuiCallWindow();
    ProgressClose();
}
