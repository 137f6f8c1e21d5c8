#include "converter/encoders.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>

#include "converter/cmdline.h"
#include "util/files.h"
#include "util/process.h"

namespace {

// More than any ffmpeg prints (about 10 KB); a program that keeps talking is no ffmpeg.
constexpr size_t kListingMax = 1 << 20;
constexpr int kQuerySliceMs = 50;
// Room for the sanitizer build's larger frames too.
constexpr size_t kQueryStackSize = 1024 * 1024;

struct Rename {
    const char* old;
    const char* now;
};

// Old encoder names that the converter replaces before ffmpeg sees them;
// the divx and xvid tags are mpeg4 with another FourCC.
constexpr Rename kConverterRenames[] = {
    {.old = "libfaac", .now = "aac"},
    {.old = "libfdk_aac", .now = "aac"},
    {.old = "libamr_nb", .now = "libopencore_amrnb"},
    {.old = "amr_nb", .now = "libopencore_amrnb"},
    {.old = "divx", .now = "mpeg4"},
    {.old = "xvid", .now = "mpeg4"},
};

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

EncoderList RunQuery(const std::string& ffmpegPath, int timeoutMs,
                     const std::atomic<bool>* abandon) {
    EncoderList list;
    list.ffmpegPath = ffmpegPath;
    if (ffmpegPath.empty()) {
        list.problem = "no ffmpeg was found beside the converter nor on PATH";
        return list;
    }
    Child child;
    ChildSetup setup;
    setup.out = ChildStream::Pipe;
    setup.err = ChildStream::Null;
    // It cannot outlive the thread that waits for it.
    setup.parentDeathSignal = SIGKILL;
    int error = 0;
    if (!child.Start({ffmpegPath, "-hide_banner", "-encoders"}, setup, &error)) {
        list.problem = "cannot start " + ffmpegPath + ": " + strerror(error);
        return list;
    }
    std::string text;
    const auto sink = [&text](std::string_view piece) {
        if (text.size() < kListingMax) text.append(piece.substr(0, kListingMax - text.size()));
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const bool open = child.ReadOut(sink);
        if (!open && child.Reap(false)) break;
        if (std::chrono::steady_clock::now() >= deadline ||
            (abandon != nullptr && abandon->load())) {
            child.Signal(SIGKILL);
            child.Reap(true);
            char seconds[32];
            snprintf(seconds, sizeof seconds, "%g", timeoutMs / 1000.0);
            list.problem = ffmpegPath + " did not list its encoders within " + seconds + " s";
            return list;
        }
        child.Await(kQuerySliceMs);
    }
    const std::optional<int> status = child.status();
    if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
        list.problem = ffmpegPath + " -encoders failed";
        return list;
    }
    if (!ParseEncoderListing(text, list.names)) {
        list.problem = ffmpegPath + " printed no list of encoders";
        return list;
    }
    list.known = true;
    return list;
}

// Asking ffmpeg costs its whole start-up (about 140 ms, more than a short
// conversion can spare), so the answer is kept in the user's cache folder for
// as long as the same ffmpeg file stands at that path, and a day at most (its
// libraries may change under it).
constexpr char kCacheMagic[] = "movenna encoders 1";
constexpr time_t kCacheMaxAgeS = 24 * 60 * 60;
// A file changed this recently may still be being written: asked, not trusted.
constexpr time_t kSettledS = 1;
constexpr off_t kCacheMax = 64 * 1024;

std::string EncoderCacheFile() {
    std::string folder;
    if (const char* xdg = getenv("XDG_CACHE_HOME"); xdg != nullptr && xdg[0] == '/')
        folder = xdg;
    else if (const char* home = getenv("HOME"); home != nullptr && home[0] == '/')
        folder = std::string(home) + "/.cache";
    else
        return {};
    return folder + "/movenna/encoders";
}

long long Nanoseconds(const timespec& t) {
    return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

// Which ffmpeg file this is: its real path and what changes when it is
// replaced or rewritten. None for a file that changed a moment ago.
std::optional<std::string> FfmpegIdentity(const std::string& ffmpegPath) {
    struct stat st {};
    if (stat(ffmpegPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    const time_t now = time(nullptr);
    if (now - st.st_mtim.tv_sec < kSettledS || now - st.st_ctim.tv_sec < kSettledS)
        return std::nullopt;
    char* real = realpath(ffmpegPath.c_str(), nullptr);
    if (real == nullptr) return std::nullopt;
    std::string key = real;
    free(real);
    if (key.find('\n') != std::string::npos) return std::nullopt;
    char numbers[160];
    snprintf(numbers, sizeof numbers, " %llu %llu %lld %lld %lld",
             static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino),
             static_cast<long long>(st.st_size), Nanoseconds(st.st_mtim), Nanoseconds(st.st_ctim));
    return key + numbers;
}

// The remembered names for this ffmpeg; none when the file is missing, old,
// for another ffmpeg or not whole.
std::optional<std::vector<std::string>> RecallEncoders(const std::string& file,
                                                       const std::string& identity) {
    UniqueFd fd(open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    struct stat st {};
    if (fd.get() < 0 || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kCacheMax)
        return std::nullopt;
    const time_t age = time(nullptr) - st.st_mtim.tv_sec;
    if (age < 0 || age > kCacheMaxAgeS) return std::nullopt;
    std::string text(static_cast<size_t>(st.st_size), '\0');
    if (read(fd.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        return std::nullopt;
    const std::string head = std::string(kCacheMagic) + "\n" + identity + "\n";
    if (text.compare(0, head.size(), head) != 0) return std::nullopt;
    std::vector<std::string> names;
    size_t at = head.size();
    for (;;) {
        const size_t end = text.find('\n', at);
        if (end == std::string::npos) return std::nullopt; // cut short
        std::string name = text.substr(at, end - at);
        at = end + 1;
        if (name == "end") break;
        if (name.empty() || name.find_first_of(" \t") != std::string::npos) return std::nullopt;
        names.push_back(std::move(name));
    }
    if (at != text.size() || names.empty()) return std::nullopt;
    std::sort(names.begin(), names.end());
    return names;
}

// Written beside it and renamed over it, so a reader sees the old file or
// the new one whole. A cache: when it cannot be written, ffmpeg is asked again.
void RememberEncoders(const std::string& file, const std::string& identity,
                      const std::vector<std::string>& names) {
    std::string folder;
    if (PathParentFolder(folder, file) < 0 || CreateFolderTree(folder) != 1) return;
    std::string text = std::string(kCacheMagic) + "\n" + identity + "\n";
    for (const std::string& name : names) text += name + "\n";
    text += "end\n";
    std::string temp = file + ".tmp-XXXXXX";
    UniqueFd fd(mkostemp(temp.data(), O_CLOEXEC | O_NOFOLLOW));
    if (fd.get() < 0) return;
    const bool written =
        write(fd.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (!written || rename(temp.c_str(), file.c_str()) != 0) unlink(temp.c_str());
}

// The remembered answer for this very ffmpeg, else its own.
EncoderList AskEncoders(const std::string& ffmpegPath, int timeoutMs,
                        const std::atomic<bool>* abandon) {
    const std::optional<std::string> identity = FfmpegIdentity(ffmpegPath);
    const std::string cache = identity ? EncoderCacheFile() : std::string();
    if (!cache.empty()) {
        if (std::optional<std::vector<std::string>> names = RecallEncoders(cache, *identity)) {
            EncoderList list;
            list.known = true;
            list.ffmpegPath = ffmpegPath;
            list.names = std::move(*names);
            return list;
        }
    }
    EncoderList list = RunQuery(ffmpegPath, timeoutMs, abandon);
    if (list.known && !cache.empty() && !list.names.empty())
        RememberEncoders(cache, *identity, list.names);
    return list;
}

// The program's one query. The thread is joined before another starts and
// when the program ends (told to give up, so that takes a slice at most).
struct SharedQuery {
    std::mutex mutex;
    std::condition_variable ended;
    std::string ffmpegPath;
    bool started = false;
    bool done = true;
    EncoderList result;
    pthread_t thread{};
    bool joinable = false;
    std::atomic<bool> abandon{false};

    ~SharedQuery() { Join(); }
    void Join() {
        if (!joinable) return;
        abandon = true;
        pthread_join(thread, nullptr);
        joinable = false;
        abandon = false;
    }
};

SharedQuery& Shared() {
    static SharedQuery query;
    return query;
}

void* QueryThread(void* data) {
    auto* query = static_cast<SharedQuery*>(data);
    std::string path;
    {
        const std::lock_guard<std::mutex> lock(query->mutex);
        path = query->ffmpegPath;
    }
    EncoderList result = AskEncoders(path, kEncoderQueryTimeoutMs, &query->abandon);
    {
        const std::lock_guard<std::mutex> lock(query->mutex);
        query->result = std::move(result);
        query->done = true;
    }
    query->ended.notify_all();
    return nullptr;
}

EncoderCheck Missing(std::vector<std::string> missing) {
    EncoderCheck check;
    std::sort(missing.begin(), missing.end());
    missing.erase(std::unique(missing.begin(), missing.end()), missing.end());
    if (!missing.empty()) {
        check.reason = "ffmpeg here has no " + missing[0] + " encoder";
        for (size_t i = 1; i < missing.size(); ++i)
            check.reason += " and no " + missing[i] + " encoder";
    }
    check.missing = std::move(missing);
    return check;
}

// The encoder a tag needs when ffmpeg lacks it; "" when it is there, or not known.
std::string MissingFor(const EncoderList& installed, const OutputProfile& row, const char* tag) {
    if (!installed.known) return {};
    const std::string encoder = EncoderForTag(tag, row.extension);
    if (encoder.empty() ||
        std::binary_search(installed.names.begin(), installed.names.end(), encoder))
        return {};
    return encoder;
}

} // namespace

bool ParseEncoderListing(std::string_view text, std::vector<std::string>& names) {
    names.clear();
    bool listing = false;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        while (!line.empty() && (IsBlank(line.front()) || line.front() == '\r'))
            line.remove_prefix(1);
        while (!line.empty() && (IsBlank(line.back()) || line.back() == '\r'))
            line.remove_suffix(1);
        if (!listing) {
            // The legend above the rule has lines of the same shape (" V..... = Video").
            listing = !line.empty() && line.find_first_not_of('-') == std::string_view::npos;
            continue;
        }
        // "V....D libx264   description": the flags, then the name.
        const size_t flagsEnd = std::min(line.size(), line.find_first_of(" \t"));
        std::string_view rest = line.substr(flagsEnd);
        while (!rest.empty() && IsBlank(rest.front())) rest.remove_prefix(1);
        const std::string_view name =
            rest.substr(0, std::min(rest.size(), rest.find_first_of(" \t")));
        if (flagsEnd == 0 || name.empty()) continue;
        names.emplace_back(name);
    }
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return listing;
}

std::string FfmpegForConverter(const std::string& converterPath) {
    // The converter looks beside its own file, links resolved.
    std::string folder;
    if (!converterPath.empty()) {
        char* real = realpath(converterPath.c_str(), nullptr);
        // A bare name has no folder of its own.
        if (PathParentFolder(folder, real != nullptr ? real : converterPath.c_str()) < 0)
            folder.clear();
        free(real);
    }
    return FindProgramBeside(folder, "ffmpeg");
}

EncoderList QueryEncoders(const std::string& ffmpegPath, int timeoutMs) {
    return AskEncoders(ffmpegPath, timeoutMs, nullptr);
}

void EncodersQueryStart(const std::string& ffmpegPath) {
    SharedQuery& query = Shared();
    {
        const std::lock_guard<std::mutex> lock(query.mutex);
        if (query.started && query.ffmpegPath == ffmpegPath) return;
    }
    query.Join();
    {
        const std::lock_guard<std::mutex> lock(query.mutex);
        query.ffmpegPath = ffmpegPath;
        query.started = true;
        query.done = false;
        query.result = EncoderList{};
        query.result.ffmpegPath = ffmpegPath;
    }
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kQueryStackSize);
    const int error = pthread_create(&query.thread, &attr, QueryThread, &query);
    pthread_attr_destroy(&attr);
    if (error == 0) {
        query.joinable = true;
        return;
    }
    // No thread to be had: not known, rather than a window kept waiting.
    const std::lock_guard<std::mutex> lock(query.mutex);
    query.result.problem = std::string("no thread to ask ffmpeg: ") + strerror(error);
    query.done = true;
}

EncoderList EncodersInstalled(int waitMs) {
    SharedQuery& query = Shared();
    std::unique_lock<std::mutex> lock(query.mutex);
    if (waitMs > 0)
        query.ended.wait_for(lock, std::chrono::milliseconds(waitMs), [&] { return query.done; });
    if (!query.done) {
        EncoderList pending;
        pending.ffmpegPath = query.ffmpegPath;
        pending.problem = "ffmpeg is still listing its encoders";
        return pending;
    }
    return query.result;
}

bool EncodersQueryDone() {
    SharedQuery& query = Shared();
    const std::lock_guard<std::mutex> lock(query.mutex);
    return query.done;
}

std::string EncoderForTag(const char* tag, const char* extension) {
    if (tag == nullptr || tag[0] == '\0') return {};
    const std::string name = CodecMapName(tag);
    for (const Rename& rename : kConverterRenames)
        if (name == rename.old) return rename.now;
    // WAVE has no signed 8-bit samples: the converter writes unsigned ones.
    if (name == "pcm_s8" && extension != nullptr && strcasecmp(extension, "wav") == 0)
        return "pcm_u8";
    return name;
}

EncoderCheck CheckCodecTag(const EncoderList& installed, const OutputProfile& row,
                           const char* tag) {
    std::string missing = MissingFor(installed, row, tag);
    if (missing.empty()) return {};
    return Missing({std::move(missing)});
}

EncoderCheck CheckProfile(const EncoderList& installed, const OutputProfile& row) {
    return CheckProfile(installed, row, row.videoCodec != nullptr ? row.videoCodec : "",
                        row.audioCodec != nullptr ? row.audioCodec : "");
}

EncoderCheck CheckProfile(const EncoderList& installed, const OutputProfile& row,
                          const std::string& videoTag, const std::string& audioTag, bool videoOff,
                          bool audioOff) {
    std::vector<std::string> missing;
    if (!videoOff && !row.audioOnly)
        missing.push_back(MissingFor(installed, row, videoTag.c_str()));
    if (!audioOff) missing.push_back(MissingFor(installed, row, audioTag.c_str()));
    std::erase(missing, std::string());
    return Missing(std::move(missing));
}

EncoderCheck CheckSettings(const EncoderList& installed, const AppSettings& settings) {
    const OutputProfile& row = kProfiles[ProfileIndexById(settings.profileId)];
    return CheckProfile(installed, row, settings.videoCodec, settings.audioCodec,
                        settings.disableVideo != 0, settings.disableAudio != 0);
}
