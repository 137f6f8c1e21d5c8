// SourceProber: many files probed through the converter's probe-list mode,
// in the background, with the verdicts handed back in offer order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "jobs/adding.h"

// What the converter said of one offered file.
struct ProbeVerdict {
    std::string path;
    // Added when the converter accepted the file (AddProbedFile then appends
    // it); InvalidVideo, Refused or PathTooLong otherwise, as AddVideoFile
    // would have said.
    AddOutcome outcome = AddOutcome::Refused;
    uint32_t duration = 0; // whole seconds; 0 when accepted with no known length
    std::string reason;    // the converter's words on a refusal, maybe ""
    bool accepted() const { return outcome == AddOutcome::Added; }
};

// Files handed to one converter run before its answers come back, and the
// runs at once: one library load serves many files, and a second run keeps
// going while the first one sits on a slow file.
constexpr int kProbesInFlight = 32;
constexpr int kProbeRuns = 2;
// The converter gives up on a file after a few seconds by itself; a run that
// gives no answer for this long is stuck (a dead network drive, say).
constexpr int kProbeHangMs = 20000;

// Probes many files through the converter's probe-list mode, in the
// background, and hands the verdicts back in the order the files were
// offered. Nothing here blocks except Wait: a window polls from a timer, a
// console tool waits. A file that hangs or crashes its converter run is
// refused with a reason, and a new run takes the files after it.
class SourceProber {
public:
    explicit SourceProber(std::string converterPath, int runs = kProbeRuns,
                          int hangMs = kProbeHangMs);
    // Stops: no converter run outlives the prober.
    ~SourceProber();
    SourceProber(const SourceProber&) = delete;
    SourceProber& operator=(const SourceProber&) = delete;

    // Queues path (in the order the files are found). Ignored after Close or Stop.
    void Offer(const std::string& path);
    // No more files will be offered.
    void Close();
    // Moves the verdicts that are ready, in offer order, to the end of out
    // (at most max of them); returns how many.
    size_t Poll(std::vector<ProbeVerdict>& out, size_t max = SIZE_MAX);
    // Waits at most ms until Poll has something or the prober is finished.
    void Wait(int ms);
    // Ends at once: the converter runs are killed and the files without a
    // verdict get none. The verdicts ready before still come from Poll.
    void Stop();
    // Closed and every offered file's verdict handed out, or stopped and
    // every verdict that was ready handed out: nothing more will come.
    bool Finished() const;
    bool Stopped() const;
    // Files offered, and verdicts handed out so far; the difference is what
    // is still in the prober (a finder may wait when it grows large).
    size_t Offered() const;
    size_t Delivered() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};
