// One conversion session of a front end (the window, the console tool): the
// progress channel, the GUI call queue, the job list, the job lock and the
// scheduler, opened in that order and closed in reverse.
#pragma once

#include <string>

#include "net/worker.h"

struct AppSettings;
struct JobStore;
class SchedulerFrontEnd;

class ConversionSession {
public:
    ConversionSession() = default;
    ~ConversionSession() { Close(); }
    ConversionSession(const ConversionSession&) = delete;
    ConversionSession& operator=(const ConversionSession&) = delete;

    // False when the progress channel could not be made (errno tells why):
    // the rest is open even then, but no converter can run. The scheduler
    // reads the live settings and calls frontEnd (which may come later, see
    // SetFrontEnd); wake tells the GUI thread that a call waits for it.
    bool Open(SchedulerFrontEnd* frontEnd, AppSettings* live, const std::string& converterPath,
              GuiWakeFunction wake = nullptr, void* wakeData = nullptr);
    // Ties the scheduler to frontEnd; resets the run state.
    void SetFrontEnd(SchedulerFrontEnd* frontEnd);
    // Stops the conversions still running and waits until every worker
    // thread has ended: nothing touches a job after this.
    void StopAndWait();
    // The end-of-run clean-up, after StopAndWait: deletes what this session
    // reserved for a job that did not finish (never a path read from a file,
    // never a finished output); with dropUnfinished those entries also leave
    // the list.
    void CleanUpUnfinished(bool dropUnfinished);
    // Waits for the workers as StopAndWait does, then closes in reverse order.
    void Close();

    JobStore* store() const { return store_; }

private:
    bool open_ = false;
    JobStore* store_ = nullptr;
    AppSettings* live_ = nullptr;
    std::string converterPath_;
};
