/*
 * Decides which files can become conversion jobs and appends them to the job list.
 * ScanFolderForVideos walks a folder tree depth first, taking each folder's entries in
 * NameOrderLess order and passing every file whose extension is in SupportedExtensions to onFile;
 * any callback that returns false ends the whole walk. AddVideoFile probes a path with the
 * converter, while AddProbedFile takes the verdict of a probe already run. Both end in
 * AppendAccepted, which builds the job outside the job lock and appends it under that lock.
 */
#include "jobs/adding.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "converter/convrun.h"
#include "converter/profiles.h"
#include "converter/sizetext.h"
#include "jobs/job.h"
#include "jobs/scheduler.h"
#include "jobs/source_prober.h"
#include "util/textutil.h"

// Only this list decides acceptance: an extension placed in one of the group lists below must also
// be added here, or IsSupportedExtension turns it down.
const char* const SupportedExtensions =
    "avi mpg mpeg mpe m1v m2v vob mp4 m4v mov qt 3gp 3g2 mkv webm flv f4v ogv divx xvid dv ts "
    "m2ts mts wmv asf rm rmvb mp3 mp2 wav wma aac m4a ac3 flac ogg oga opus amr h264 264 hevc h265";
const char* const kVideoFileExtensions =
    "avi mp4 m4v mov qt mkv webm flv f4v 3gp 3g2 ogv divx xvid dv ts m2ts mts h264 264 hevc h265";
const char* const kWindowsMediaExtensions = "wmv asf wma";
const char* const kDvdExtensions = "vob mpg mpeg mpe m1v m2v";
const char* const kAudioFileExtensions = "mp3 mp2 wav wma aac m4a ac3 flac ogg oga opus amr";
const char* const kRealMediaExtensions = "rm rmvb";

// Accepts the extension with or without one leading dot and compares it to each token without
// regard to case; "" and "." give false.
bool IsSupportedExtension(const std::string& extension) {
    const char* e = extension.c_str();
    if (*e == '.') ++e;
    if (*e == '\0') return false;
    char token[kPathBufSize];
    int pos = 0;
    while (StrNextToken(token, sizeof token, SupportedExtensions, &pos, " ") != 0) {
        if (strcasecmp(token, e) == 0) return true;
    }
    return false;
}

// A dot before the last separator belongs to a folder name, so "dir.avi/file" has no extension and
// gives false.
bool HasSupportedExtension(const std::string& path) {
    size_t slash = path.rfind(kPathSep);
    size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
    return IsSupportedExtension(path.substr(dot));
}

// Orders names as a person would: runs of digits compare by their value and other characters
// compare without case, so "clip2" sorts before "clip10" and "Clip3" before "clip4".
bool NameOrderLess(const std::string& a, const std::string& b) {
    size_t i = 0;
    size_t j = 0;
    while (i < a.size() && j < b.size()) {
        const auto ca = static_cast<unsigned char>(a[i]);
        const auto cb = static_cast<unsigned char>(b[j]);
        if (std::isdigit(ca) && std::isdigit(cb)) {
            // Numbers by value: leading zeros skipped, then the longer run is
            // the larger number, else the first digit that differs decides.
            size_t ea = i;
            size_t eb = j;
            while (ea < a.size() && std::isdigit(static_cast<unsigned char>(a[ea]))) ++ea;
            while (eb < b.size() && std::isdigit(static_cast<unsigned char>(b[eb]))) ++eb;
            size_t za = i;
            size_t zb = j;
            while (za + 1 < ea && a[za] == '0') ++za;
            while (zb + 1 < eb && b[zb] == '0') ++zb;
            // A longer run without its leading zeros is a larger number: "10" has two digits and
            // "9" one, so 9 comes first.
            if (ea - za != eb - zb) return ea - za < eb - zb;
            const int digits = a.compare(za, ea - za, b, zb, eb - zb);
            if (digits != 0) return digits < 0;
            i = ea;
            j = eb;
            continue;
        }
        const int la = std::tolower(ca);
        const int lb = std::tolower(cb);
        if (la != lb) return la < lb;
        ++i;
        ++j;
    }
    // When one name is a prefix of the other, the shorter name comes first.
    if (a.size() - i != b.size() - j) return a.size() - i < b.size() - j;
    return a < b; // names that differ only in case or leading zeros: a fixed order
}

namespace {

// Holds references to the caller's callbacks, so it must not outlive the ScanFolderForVideos call.
// onFile and onError are always called and must be set; onEntry may be empty.
struct FolderWalk {
    const std::function<bool(const std::string&)>& onFile;
    const std::function<void(const std::string&, int)>& onError;
    const std::function<bool(const std::string&)>& onEntry;
    bool stopped = false;

    struct Entry {
        std::string name;
        bool isFolder = false;
    };

    // One folder's entries, read whole so that they can be taken in name
    // order: the file system's own order is a hash.
    bool ReadFolder(const std::string& folder, std::vector<Entry>& entries) {
        DIR* dir = opendir(folder.c_str());
        if (dir == nullptr) {
            onError(folder, errno);
            return false;
        }
        for (;;) {
            // readdir returns null both at the end and on an error, and only errno tells the two
            // apart, so it is cleared before each call.
            errno = 0;
            const dirent* entry = readdir(dir);
            if (entry == nullptr) {
                if (errno != 0) onError(folder, errno);
                break;
            }
            const char* name = entry->d_name;
            if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) continue;
            Entry e{.name = name, .isFolder = entry->d_type == DT_DIR};
            // On file systems that leave the type unknown, lstat decides; the result is the same
            // as d_type, where a link reports DT_LNK and not DT_DIR.
            if (entry->d_type == DT_UNKNOWN) {
                // A link is never taken for a folder: no walk can loop.
                struct stat st {};
                e.isFolder =
                    lstat((folder + "/" + e.name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
            }
            entries.push_back(std::move(e));
        }
        closedir(dir);
        std::sort(entries.begin(), entries.end(),
                  [](const Entry& x, const Entry& y) { return NameOrderLess(x.name, y.name); });
        return true;
    }

    void Walk(const std::string& folder) {
        std::vector<Entry> entries;
        if (!ReadFolder(folder, entries)) return;
        std::string base = folder;
        if (base.empty() || base.back() != kPathSep) base += kPathSep;
        for (const Entry& entry : entries) {
            // stopped is shared by every level of the recursion, so a stop deep inside the tree
            // also ends each parent folder's loop.
            if (stopped) return;
            const std::string path = base + entry.name;
            // onEntry sees every entry, folders and unsupported files included, before anything
            // else happens to it, and it can end the walk.
            if (onEntry && !onEntry(path)) {
                stopped = true;
                return;
            }
            if (entry.isFolder) {
                Walk(path);
            } else if (HasSupportedExtension(path)) {
                // A link to a file is that file; a link to a folder is left alone.
                struct stat target {};
                if (stat(path.c_str(), &target) == 0 && S_ISDIR(target.st_mode)) continue;
                stopped = !onFile(path);
            }
        }
    }
};

} // namespace

// The stat up front reports a missing start folder through onError and walks nothing. A start path
// that exists but is not a folder is reported when opendir fails inside the walk.
void ScanFolderForVideos(const std::string& folder,
                         const std::function<bool(const std::string&)>& onFile,
                         const std::function<void(const std::string&, int)>& onError,
                         const std::function<bool(const std::string&)>& onEntry) {
    struct stat st {};
    if (stat(folder.c_str(), &st) != 0) {
        onError(folder, errno);
        return;
    }
    FolderWalk walk{onFile, onError, onEntry};
    walk.Walk(folder);
}

namespace {

// The record of an accepted file, appended under the job lock.
AddOutcome AppendAccepted(JobStore* store, const AppSettings& settings, const std::string& path,
                          uint32_t duration, uint64_t sourceSize) {
    // The job is built before the lock is taken, so the lock is held only for the check and the
    // append; a refused job is freed here.
    ConversionJob* job = JobCreate(path);
    job->origin = 1;
    job->profileId = settings.profileId;
    job->status = Ready;
    job->sourceSize = sourceSize;
    job->duration = duration;
    job->displayName = JobNameFromSource(path);
    // Workers of a running conversion read the list under the job lock; a
    // full list would drop its oldest entry, which may be converting.
    JobLockGuard lock;
    // Only while a conversion is running is a full list refused with ListFull; when idle, the
    // append goes ahead.
    if (Scheduler.Busy && JobCount(store) >= MaxJobs) {
        JobFree(job);
        return AddOutcome::ListFull;
    }
    JobStoreAppend(store, job);
    return AddOutcome::Added;
}

} // namespace

AddOutcome AddVideoFile(JobStore* store, const AppSettings& settings,
                        const std::string& converterPath, const std::string& path,
                        std::string* reason) {
    if (reason) reason->clear();
    // The path length is checked first, so the converter is never started for a path the job
    // record cannot hold.
    if (path.size() > static_cast<size_t>(kPathMaxLen)) return AddOutcome::PathTooLong;
    const uint64_t sourceSize = FileSize64(path.c_str());
    uint32_t duration = 0;
    ProbeResult probe = ConverterProbe(converterPath, path, duration, reason);
    // Every probe result other than Invalid, such as the encoder refusing the file, is reported as
    // Refused.
    if (probe != ProbeResult::Accepted)
        return probe == ProbeResult::Invalid ? AddOutcome::InvalidVideo : AddOutcome::Refused;
    return AppendAccepted(store, settings, path, duration, sourceSize);
}

AddOutcome AddProbedFile(JobStore* store, const AppSettings& settings,
                         const ProbeVerdict& verdict) {
    // A rejected verdict passes its own outcome through unchanged; the file size is read only now,
    // at the moment the job is added.
    if (!verdict.accepted()) return verdict.outcome;
    if (verdict.path.size() > static_cast<size_t>(kPathMaxLen)) return AddOutcome::PathTooLong;
    return AppendAccepted(store, settings, verdict.path, verdict.duration,
                          FileSize64(verdict.path.c_str()));
}
