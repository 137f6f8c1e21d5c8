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

struct ProbeVerdict;

// Appends an accepted file as AddVideoFile does after its probe: the same
// record, and the same dropping of the oldest entries beyond MaxJobs
// (ListFull while a run goes). A verdict that is not accepted adds nothing
// and its outcome is returned.
AddOutcome AddProbedFile(JobStore* store, const AppSettings& settings, const ProbeVerdict& verdict);
