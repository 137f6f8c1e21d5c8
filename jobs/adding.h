// Finding and adding video files: the extension list, folder search and the
// probe that decides whether a file joins the job list. Shared by the window
// and the console tool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct AppSettings;
struct JobStore;

// Extensions accepted from drops, folders and the command line.
extern const char* const SupportedExtensions;
// The open-file dialog's groups.
extern const char* const kVideoFileExtensions;
extern const char* const kWindowsMediaExtensions;
extern const char* const kDvdExtensions;
extern const char* const kAudioFileExtensions;
extern const char* const kRealMediaExtensions;

// Case-insensitive; one leading point is ignored.
bool IsSupportedExtension(const std::string& extension);
bool HasSupportedExtension(const std::string& path);

// Names in the order people expect: numbers by their value ("clip 2"
// before "clip 10"), letters regardless of case.
bool NameOrderLess(const std::string& a, const std::string& b);

// Visits every file below folder at every depth, folder by folder in name
// order (NameOrderLess), calling onFile for those with a supported extension.
// A folder that cannot be read is passed to onError with its errno, once.
// Symbolic links to folders are not followed, so no walk can loop; a link
// to a file counts as that file.
// onFile returns false to stop the walk. onEntry, when given, sees every
// entry first, videos or not, and returns false to stop the walk too: a
// window keeps painting there and notices that it is told to close.
void ScanFolderForVideos(const std::string& folder,
                         const std::function<bool(const std::string& path)>& onFile,
                         const std::function<void(const std::string& folder, int err)>& onError,
                         const std::function<bool(const std::string& path)>& onEntry = {});

enum class AddOutcome {
    Added,
    InvalidVideo, // the converter said it is not a usable video or audio file
    Refused,      // the probe could not run (no converter, no progress slot)
    PathTooLong,
    ListFull, // a run is going and the list holds MaxJobs entries
};

// Probes path with the converter and appends a Ready job with the current
// profile on success (dropping the oldest entries beyond the limit). With
// reason, the converter's own words on a refusal are kept there (maybe "")
// instead of going to stderr.
AddOutcome AddVideoFile(JobStore* store, const AppSettings& settings,
                        const std::string& converterPath, const std::string& path,
                        std::string* reason = nullptr);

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

// Appends an accepted file as AddVideoFile does after its probe: the same
// record, and the same dropping of the oldest entries beyond MaxJobs
// (ListFull while a run goes). A verdict that is not accepted adds nothing
// and its outcome is returned.
AddOutcome AddProbedFile(JobStore* store, const AppSettings& settings, const ProbeVerdict& verdict);
