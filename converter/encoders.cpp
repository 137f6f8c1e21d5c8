#include "converter/encoders.h"

#include <elf.h>
#include <fcntl.h>
#include <glob.h>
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
#include "converter/encoder_names.h"
#include "util/files.h"
#include "util/process.h"

namespace {

// More than any ffmpeg prints (about 10 KB); a program that keeps talking is no ffmpeg.
constexpr size_t kListingMax = 1 << 20;
constexpr int kQuerySliceMs = 50;
// Room for the sanitizer build's larger frames too.
constexpr size_t kQueryStackSize = 1024 * 1024;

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
// as long as the same ffmpeg file stands at that path with the same libraries
// beside it, and a day at most. A remembered answer only ever lets a row
// through: one that lacks an encoder a row needs is asked again.
constexpr char kCacheMagic[] = "movenna encoders 2";
constexpr time_t kCacheMaxAgeS = 24 * 60 * 60;
// A file changed this recently may still be being written: asked, not trusted.
constexpr time_t kSettledS = 1;
constexpr off_t kCacheMax = 64 * 1024;

std::string EncoderCacheFile() {
    const std::string folder = XdgUserFolder(XdgFolder::Cache);
    return folder.empty() ? folder : folder + "/movenna/encoders";
}

long long Nanoseconds(const timespec& t) {
    return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

// What changes when a file is replaced or rewritten; none for one that
// changed a moment ago.
std::optional<std::string> FileIdentity(const struct stat& st) {
    const time_t now = time(nullptr);
    if (now - st.st_mtim.tv_sec < kSettledS || now - st.st_ctim.tv_sec < kSettledS)
        return std::nullopt;
    char numbers[160];
    snprintf(numbers, sizeof numbers, " %llu %llu %lld %lld %lld",
             static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino),
             static_cast<long long>(st.st_size), Nanoseconds(st.st_mtim), Nanoseconds(st.st_ctim));
    return numbers;
}

// ---- the libraries ffmpeg loads, read from its ELF file ----

// The libraries whose build decides what ffmpeg can encode.
bool DecidesEncoders(const std::string& soname) {
    return soname.rfind("libavcodec.so", 0) == 0 || soname.rfind("libavformat.so", 0) == 0;
}

// What a dynamic program asks of the loader.
struct DynamicNeeds {
    std::vector<std::string> libraries; // DT_NEEDED
    std::string rpath;                  // DT_RPATH, used only without DT_RUNPATH
    std::string runpath;                // DT_RUNPATH
};

constexpr size_t kDynamicMax = 64 * 1024;
constexpr size_t kStringsMax = 1024 * 1024;
constexpr int kProgramHeadersMax = 256;

bool ReadAt(int fd, void* to, size_t size, uint64_t offset) {
    return pread(fd, to, size, static_cast<off_t>(offset)) == static_cast<ssize_t>(size);
}

// One class of ELF file (32 or 64 bits) in the host's byte order.
template <class Ehdr, class Phdr, class Dyn> bool ReadDynamicNeeds(int fd, DynamicNeeds& needs) {
    Ehdr header{};
    if (!ReadAt(fd, &header, sizeof header, 0) || header.e_phentsize != sizeof(Phdr) ||
        header.e_phnum == 0 || header.e_phnum > kProgramHeadersMax)
        return false;
    std::vector<Phdr> segments(header.e_phnum);
    if (!ReadAt(fd, segments.data(), segments.size() * sizeof(Phdr), header.e_phoff)) return false;
    const Phdr* dynamic = nullptr;
    for (const Phdr& segment : segments)
        if (segment.p_type == PT_DYNAMIC) dynamic = &segment;
    if (dynamic == nullptr) return true; // linked statically: no libraries
    if (dynamic->p_filesz > kDynamicMax) return false;
    std::vector<Dyn> entries(dynamic->p_filesz / sizeof(Dyn));
    if (!ReadAt(fd, entries.data(), entries.size() * sizeof(Dyn), dynamic->p_offset)) return false;
    uint64_t stringsAddress = 0;
    uint64_t stringsSize = 0;
    for (const Dyn& entry : entries) {
        if (entry.d_tag == DT_STRTAB) stringsAddress = entry.d_un.d_ptr;
        if (entry.d_tag == DT_STRSZ) stringsSize = entry.d_un.d_val;
    }
    if (stringsSize == 0 || stringsSize > kStringsMax) return false;
    // The table is named by its address once loaded: found in the file
    // through the segment that loads it.
    const Phdr* holder = nullptr;
    for (const Phdr& segment : segments)
        if (segment.p_type == PT_LOAD && stringsAddress >= segment.p_vaddr &&
            stringsAddress + stringsSize <= segment.p_vaddr + segment.p_filesz)
            holder = &segment;
    if (holder == nullptr) return false;
    std::string strings(static_cast<size_t>(stringsSize), '\0');
    if (!ReadAt(fd, strings.data(), strings.size(),
                holder->p_offset + (stringsAddress - holder->p_vaddr)))
        return false;
    const auto text = [&strings](uint64_t at) {
        return at < strings.size() ? std::string(strings.c_str() + at) : std::string();
    };
    for (const Dyn& entry : entries) {
        if (entry.d_tag == DT_NEEDED) needs.libraries.push_back(text(entry.d_un.d_val));
        if (entry.d_tag == DT_RPATH) needs.rpath = text(entry.d_un.d_val);
        if (entry.d_tag == DT_RUNPATH) needs.runpath = text(entry.d_un.d_val);
    }
    return true;
}

// False for a file that is no ELF program of this machine (a script).
bool ReadDynamicNeeds(const std::string& program, DynamicNeeds& needs) {
    UniqueFd fd(open(program.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    unsigned char ident[EI_NIDENT] = {};
    if (fd.get() < 0 || !ReadAt(fd.get(), ident, sizeof ident, 0) ||
        std::memcmp(ident, ELFMAG, SELFMAG) != 0)
        return false;
    const unsigned char hostOrder =
        __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ELFDATA2LSB : ELFDATA2MSB;
    if (ident[EI_DATA] != hostOrder) return false;
    if (ident[EI_CLASS] == ELFCLASS64)
        return ReadDynamicNeeds<Elf64_Ehdr, Elf64_Phdr, Elf64_Dyn>(fd.get(), needs);
    if (ident[EI_CLASS] == ELFCLASS32)
        return ReadDynamicNeeds<Elf32_Ehdr, Elf32_Phdr, Elf32_Dyn>(fd.get(), needs);
    return false;
}

// A colon-separated list of folders, $ORIGIN standing for the program's own.
void AddSearchList(std::vector<std::string>& folders, const std::string& list,
                   const std::string& origin) {
    size_t start = 0;
    for (;;) {
        const size_t end = list.find(':', start);
        std::string folder = list.substr(start, end - start);
        for (const char* token : {"${ORIGIN}", "$ORIGIN"}) {
            for (size_t at; (at = folder.find(token)) != std::string::npos;)
                folder.replace(at, std::strlen(token), origin);
        }
        if (!folder.empty()) folders.push_back(folder);
        if (end == std::string::npos) break;
        start = end + 1;
    }
}

// The folders of the loader's configuration (ldconfig reads the same).
void AddConfiguredFolders(std::vector<std::string>& folders, const std::string& file, int depth) {
    constexpr int kIncludeDepthMax = 4;
    UniqueFd fd(open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat st {};
    if (fd.get() < 0 || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kCacheMax)
        return;
    std::string text(static_cast<size_t>(st.st_size), '\0');
    if (read(fd.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) return;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        line = line.substr(0, line.find('#'));
        const size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos) continue;
        line = line.substr(first, line.find_last_not_of(" \t") - first + 1);
        if (line.rfind("include", 0) == 0 && line.size() > 7 && IsBlank(line[7])) {
            if (depth >= kIncludeDepthMax) continue;
            std::string pattern = line.substr(line.find_first_not_of(" \t", 7));
            if (pattern[0] != '/') pattern = "/etc/" + pattern;
            glob_t found{};
            if (glob(pattern.c_str(), 0, nullptr, &found) == 0)
                for (size_t i = 0; i < found.gl_pathc; ++i)
                    AddConfiguredFolders(folders, found.gl_pathv[i], depth + 1);
            globfree(&found);
        } else if (line[0] == '/') {
            folders.push_back(line.substr(0, line.find_first_of(" \t=")));
        }
    }
}

// The identity of ffmpeg and of the libraries that decide its answer; none
// for a file that changed a moment ago or a name a cache line cannot hold.
std::optional<std::string> FfmpegIdentity(const std::string& ffmpegPath) {
    struct stat st {};
    if (stat(ffmpegPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    const std::optional<std::string> own = FileIdentity(st);
    char* real = realpath(ffmpegPath.c_str(), nullptr);
    if (!own || real == nullptr) {
        free(real);
        return std::nullopt;
    }
    std::string key = std::string(real) + *own;
    free(real);
    for (const std::string& library : FfmpegLibraryFiles(ffmpegPath)) {
        if (stat(library.c_str(), &st) != 0) continue;
        const std::optional<std::string> identity = FileIdentity(st);
        if (!identity) return std::nullopt;
        key += " | " + library + *identity;
    }
    if (key.find('\n') != std::string::npos) return std::nullopt;
    return key;
}

// Every encoder some row can ask for, with any tag of its lists.
const std::vector<std::string>& EncodersRowsUse() {
    static const std::vector<std::string> encoders = [] {
        std::vector<std::string> all;
        for (int row = 0; row < kProfileCount; ++row) {
            const OutputProfile& p = kProfiles[row];
            all.push_back(EncoderForTag(p.videoCodec, p.extension));
            all.push_back(EncoderForTag(p.audioCodec, p.extension));
            for (const char* const* list : {p.videoCodecs, p.audioCodecs})
                for (int i = 0; list != nullptr && list[i] != nullptr; ++i)
                    all.push_back(EncoderForTag(list[i], p.extension));
        }
        std::erase(all, std::string());
        std::sort(all.begin(), all.end());
        all.erase(std::unique(all.begin(), all.end()), all.end());
        return all;
    }();
    return encoders;
}

// A listing that no row can be refused by.
bool RefusesNoRow(const std::vector<std::string>& names) {
    for (const std::string& encoder : EncodersRowsUse())
        if (!std::binary_search(names.begin(), names.end(), encoder)) return false;
    return true;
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
    // Believed only where it lets every row through: a missing encoder is
    // asked of ffmpeg itself before a row is refused for it.
    if (!RefusesNoRow(names)) return std::nullopt;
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
    ReplaceFileWhole(file, {.mode = 0600}, [&text](int fd) {
        return write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    });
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
    if (list.known && !cache.empty() && RefusesNoRow(list.names))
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
    return FindFfmpeg(folder);
}

std::vector<std::string> FfmpegLibraryFiles(const std::string& ffmpegPath) {
    DynamicNeeds needs;
    if (!ReadDynamicNeeds(ffmpegPath, needs)) return {};
    std::string origin;
    char* real = realpath(ffmpegPath.c_str(), nullptr);
    if (real != nullptr) PathParentFolder(origin, real);
    free(real);
    // Where the loader looks, in its order: every folder counts, so that a
    // copy put in an earlier one changes the answer as well.
    std::vector<std::string> folders;
    if (needs.runpath.empty()) AddSearchList(folders, needs.rpath, origin);
    if (const char* env = getenv("LD_LIBRARY_PATH"); env != nullptr)
        AddSearchList(folders, env, origin);
    AddSearchList(folders, needs.runpath, origin);
    AddConfiguredFolders(folders, "/etc/ld.so.conf", 0);
    for (const char* folder : {"/lib", "/usr/lib", "/lib64", "/usr/lib64"})
        folders.emplace_back(folder);
    std::vector<std::string> files;
    for (const std::string& library : needs.libraries) {
        if (!DecidesEncoders(library.substr(library.find_last_of('/') + 1))) continue;
        if (library.find('/') != std::string::npos) {
            files.push_back(library);
            continue;
        }
        for (const std::string& folder : folders) {
            const std::string file = folder + "/" + library;
            struct stat st {};
            if (stat(file.c_str(), &st) == 0 &&
                std::find(files.begin(), files.end(), file) == files.end())
                files.push_back(file);
        }
    }
    return files;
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
    // The command line writes these tags as mpeg4 with another FourCC.
    if (name == "divx" || name == "xvid") return "mpeg4";
    return ConverterAudioEncoder(name, extension != nullptr && strcasecmp(extension, "wav") == 0);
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
