#include "settings/datafiles.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <unordered_map>
#include <vector>

#include "jobs/job.h"
#include "util/binfile.h"
#include "util/files.h"
#include "util/ptrlist.h"
#include "util/textutil.h"

namespace {

constexpr int kSettingsReservedBytes = 100;
constexpr int kEntryReservedBytes = 12;
constexpr int kCodecBufSize = 50; // codec tags up to 48 characters
constexpr int32_t kDisplayNameLimit = 258;
// Paths are read whole up to the platform's limit: a path cut short would
// later be played, tested or deleted as if it were the real one. One byte
// more than a path may hold tells a longer (foreign) path apart.
constexpr int32_t kStoredPathLimit = kPathMaxLen + 2;
constexpr int kMaxDamagedCopies = 1000;
constexpr const char* kLockSuffix = ".lock";
// A save waits this long for another window's save to end.
constexpr int kLockAttempts = 500;
constexpr auto kLockPause = std::chrono::milliseconds(20);
// Ends "... will not be saved." in a message.
constexpr const char* kSettingsWhat = "the settings";
constexpr const char* kHistoryWhat = "the history";

// The version of the history file being read; HistoryReadEntry has only the
// stream to go by.
thread_local int tHistoryVersion = 2;

class HistoryVersionScope {
public:
    explicit HistoryVersionScope(int version) { tHistoryVersion = version; }
    ~HistoryVersionScope() { tHistoryVersion = 2; }
    HistoryVersionScope(const HistoryVersionScope&) = delete;
    HistoryVersionScope& operator=(const HistoryVersionScope&) = delete;
};

mode_t CurrentUmask() {
    // Read rather than set: umask() would change it for every thread meanwhile.
    if (FILE* status = std::fopen("/proc/self/status", "r")) {
        char line[128];
        unsigned mask = 022;
        bool found = false;
        while (!found && std::fgets(line, sizeof line, status) != nullptr)
            found = std::sscanf(line, "Umask: %o", &mask) == 1;
        std::fclose(status);
        if (found) return static_cast<mode_t>(mask);
    }
    return 022;
}

// What stands at a data file's path; a link is looked at, never followed.
enum class Found { Missing, File, Link, Folder, Special, Unreadable };

Found Look(const std::string& path, struct stat* st) {
    if (::lstat(path.c_str(), st) != 0) return errno == ENOENT ? Found::Missing : Found::Unreadable;
    if (S_ISLNK(st->st_mode)) return Found::Link;
    if (S_ISDIR(st->st_mode)) return Found::Folder;
    return S_ISREG(st->st_mode) ? Found::File : Found::Special;
}

Found Look(const std::string& path) {
    struct stat st {};
    return Look(path, &st);
}

// What a message says of a path that is not a file we may read or replace.
std::string Problem(Found found, int err) {
    switch (found) {
    case Found::Link:
        return "is a symbolic link";
    case Found::Folder:
        return "is a folder";
    case Found::Special:
        return "is not a regular file";
    case Found::Unreadable:
        return std::string("cannot be read (") + std::strerror(err) + ")";
    case Found::Missing:
    case Found::File:
        break;
    }
    return {};
}

// Opens a data file for reading: a regular file only, no link followed, no
// wait on a pipe. Null otherwise, found telling what stands there (errno
// kept for Unreadable).
BinFile* OpenForReading(const std::string& path, Found& found) {
    found = Look(path);
    if (found != Found::File) return nullptr;
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) {
        found = errno == ENOENT ? Found::Missing : errno == ELOOP ? Found::Link : Found::Unreadable;
        return nullptr;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        // Replaced between the two looks.
        found = S_ISDIR(st.st_mode) ? Found::Folder : Found::Special;
        return nullptr;
    }
    return BinFileAdopt(fd.Release(), 0);
}

bool IsEmpty(const BinFile* file) {
    struct stat st {};
    return ::fstat(file->descriptor, &st) == 0 && st.st_size == 0;
}

bool Fail(std::string* why, const std::string& text, int err = 0) {
    if (why != nullptr) {
        *why = text;
        if (err != 0) *why += std::string(" (") + std::strerror(err) + ")";
    }
    return false;
}

// The permissions a save gives: those of the file it replaces, or those of
// a newly created file.
mode_t SaveMode(const std::string& path) {
    struct stat st {};
    if (Look(path, &st) == Found::File) return st.st_mode & 07777;
    return 0666 & ~CurrentUmask();
}

// Writes body(stream) into a temporary file beside path and puts it in
// path's place only when every byte reached the disk; otherwise the old file
// stays. A link, folder or other non-file at path is not replaced.
template <typename Body>
bool SaveAtomically(const std::string& path, std::string* why, Body&& body) {
    int err = 0;
    const ReplaceResult result = ReplaceFileWhole(
        path, {.mode = SaveMode(path), .durable = true, .onlyAFile = true},
        [&body](int fd) {
            // The stream closes a copy of the descriptor: the file itself is
            // synced and closed by the replace.
            BinFile* file = BinFileAdopt(::fcntl(fd, F_DUPFD_CLOEXEC, 0), 1);
            if (file == nullptr) return false;
            const bool ok = body(file);
            return BinFileClose(file) && ok;
        },
        &err);
    switch (result) {
    case ReplaceResult::Replaced:
        return true;
    case ReplaceResult::NoTemporaryFile:
        return Fail(why, "a temporary file could not be made beside it", err);
    case ReplaceResult::NotAFile:
        return Fail(why, "it " + Problem(Look(path), err));
    case ReplaceResult::NotWritten:
        break;
    }
    return Fail(why, "it could not be written", err);
}

bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Reads as much as possible: -1 on error, less than size only at the end.
ssize_t ReadFull(int fd, char* data, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

bool SameContent(const std::string& a, const std::string& b) {
    UniqueFd fa(::open(a.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    UniqueFd fb(::open(b.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fa.get() < 0 || fb.get() < 0) return false;
    char bufA[16384];
    char bufB[16384];
    for (;;) {
        const ssize_t na = ReadFull(fa.get(), bufA, sizeof bufA);
        const ssize_t nb = ReadFull(fb.get(), bufB, sizeof bufB);
        if (na < 0 || nb < 0 || na != nb) return false;
        if (na == 0) return true;
        if (std::memcmp(bufA, bufB, static_cast<size_t>(na)) != 0) return false;
    }
}

bool CopyInto(int from, int to) {
    char buf[65536];
    for (;;) {
        const ssize_t n = ReadFull(from, buf, sizeof buf);
        if (n < 0) return false;
        if (n == 0) return true;
        if (!WriteAll(to, buf, static_cast<size_t>(n))) return false;
    }
}

// Keeps a copy of a data file that could not be read whole or is not ours,
// so that a later save cannot destroy what the user had. An existing copy
// is never overwritten; a copy with the same bytes is not made twice. copy
// receives its name.
bool KeepDamagedCopy(const std::string& path, std::string& copy) {
    for (int i = 0; i < kMaxDamagedCopies; ++i) {
        copy = path + kDamagedSuffix;
        if (i > 0) {
            copy += '.';
            copy += std::to_string(i);
        }
        UniqueFd out(
            ::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (out.get() < 0) {
            if (errno != EEXIST) return false;
            if (SameContent(path, copy)) return true;
            continue;
        }
        UniqueFd in(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        bool ok = in.get() >= 0 && CopyInto(in.get(), out.get());
        ok = ok && ::fchmod(out.get(), SaveMode(path)) == 0;
        ok = ok && ::fsync(out.get()) == 0;
        ok = out.Close() && ok;
        if (!ok) {
            const int err = errno;
            ::unlink(copy.c_str());
            errno = err;
            return false;
        }
        SyncFolderOf(copy);
        return true;
    }
    errno = EEXIST;
    return false;
}

// The line a load gives for a file left as it is.
std::string LeftAlone(const std::string& path, Found found, int err, const char* what) {
    return path + " " + Problem(found, err) + "; it is left as it is and " + what +
           " will not be saved.";
}

// Copies a file that is not (wholly) ours aside; the line for the user.
std::string KeepAside(const std::string& path, const std::string& problem, const char* what) {
    std::string copy;
    if (KeepDamagedCopy(path, copy)) return path + " " + problem + "; it was kept as " + copy + ".";
    return path + " " + problem + " and could not be kept aside (" + std::strerror(errno) + "); " +
           what + " will not be saved.";
}

// Reads settings fields in order; once the stream has ended, the remaining
// fields keep what they hold.
class FieldReader {
public:
    explicit FieldReader(BinFile* file) : file_(file) {}

    void Skip(int count) {
        unsigned char buf[kSettingsReservedBytes];
        while (ok_ && count > 0) {
            const int chunk = count < kSettingsReservedBytes ? count : kSettingsReservedBytes;
            ok_ = BinFileRead(file_, buf, chunk) == chunk;
            count -= chunk;
        }
    }

    void Byte(uint8_t& field) {
        uint8_t value = 0;
        if (ok_ && (ok_ = BinFileRead(file_, &value, 1) == 1)) field = value;
    }

    // True when the field was read.
    bool Int(int16_t& field) {
        uint16_t value = 0;
        if (ok_ && (ok_ = BinFileReadU16(file_, &value) == 2)) field = static_cast<int16_t>(value);
        return ok_;
    }

    void Int(int32_t& field) {
        uint32_t value = 0;
        if (ok_ && (ok_ = BinFileReadU32(file_, &value) == 4)) field = static_cast<int32_t>(value);
    }

    void Float(float& field) {
        uint32_t bits = 0;
        if (ok_ && (ok_ = BinFileReadU32(file_, &bits) == 4))
            std::memcpy(&field, &bits, sizeof field);
    }

    // A text too long for its field is refused (the field becomes empty);
    // its bytes are skipped so the following fields stay in step.
    void Text(std::string& field, int bufSize) {
        if (!ok_) return;
        buf_[0] = '\0';
        if (BinFileReadStr16(file_, buf_, bufSize) == 1) {
            field = buf_;
        } else if (!file_->damaged && !file_->failed) {
            field.clear();
        } else {
            ok_ = false;
        }
    }

private:
    BinFile* file_;
    bool ok_ = true;
    char buf_[kPathBufSize];
};

void WriteByte(BinFile* file, uint8_t value) {
    BinFileWrite(file, &value, 1);
}

// A text that a load would refuse anyway is stored empty: its 16-bit length
// could not even hold it.
void WriteText16(BinFile* file, const std::string& text, int maxLen) {
    BinFileWriteStr16(file, text.size() <= static_cast<size_t>(maxLen) ? text.c_str() : "");
}

// ---- the valid values of the settings: what the settings dialog offers ----

constexpr uint8_t AppSettings::*kFlags[] = {
    &AppSettings::showToolbar,    &AppSettings::spareFlag,      &AppSettings::showSettingsPanel,
    &AppSettings::showStatusBar,  &AppSettings::showTipAtStart, &AppSettings::saveHistory,
    &AppSettings::removeStopped,  &AppSettings::disableVideo,   &AppSettings::disableAudio,
    &AppSettings::internalPlayer, &AppSettings::shutdownAfter,  &AppSettings::exitAfter,
};

// A number on a scale from lo to hi in steps: taken to the nearest one.
struct ScaleRule {
    int16_t AppSettings::*field;
    int lo;
    int hi;
    int step;
};
constexpr ScaleRule kScales[] = {
    {&AppSettings::maxConversions, kMinConversions, kMaxConversions, 1},
    {&AppSettings::volume, 0, kVolumeMax, kVolumeStep},
    {&AppSettings::aspect, 0, 2, 1}, // as the source, 4:3, 16:9
};

// A value of one of the profile's lists (ended by a zero): a value the list
// does not hold becomes the profile's own.
template <typename T> struct ListRule {
    T AppSettings::*field;
    const T* (*list)(const OutputProfile&);
    T OutputProfile::*own;
};
constexpr ListRule<int16_t> kShortLists[] = {
    {&AppSettings::videoBitrate, [](const OutputProfile& p) { return p.videoBitrates; },
     &OutputProfile::videoBitrate},
    {&AppSettings::audioBitrate, [](const OutputProfile& p) { return p.audioBitrates; },
     &OutputProfile::audioBitrate},
    {&AppSettings::channels, [](const OutputProfile& p) { return p.channelCounts; },
     &OutputProfile::channels},
};
constexpr ListRule<int32_t> kLongLists[] = {
    {&AppSettings::sampleRate, [](const OutputProfile& p) { return p.sampleRates; },
     &OutputProfile::sampleRate},
};
constexpr ListRule<float> kRateLists[] = {
    {&AppSettings::frameRate, [](const OutputProfile& p) { return p.frameRates; },
     &OutputProfile::frameRate},
};

// A codec tag: empty (the converter chooses), the profile's own, or one of
// its list, in any case; anything else becomes the profile's own.
struct CodecRule {
    std::string AppSettings::*field;
    const char* const* OutputProfile::*list;
    const char* OutputProfile::*own;
};
constexpr CodecRule kCodecs[] = {
    {&AppSettings::videoCodec, &OutputProfile::videoCodecs, &OutputProfile::videoCodec},
    {&AppSettings::audioCodec, &OutputProfile::audioCodecs, &OutputProfile::audioCodec},
};

template <typename T, size_t N>
void KeepListed(AppSettings& settings, const OutputProfile& profile,
                const ListRule<T> (&rules)[N]) {
    for (const ListRule<T>& rule : rules) {
        T& value = settings.*rule.field;
        const T* list = rule.list(profile);
        bool listed = false;
        for (int i = 0; list != nullptr && list[i] != T{}; ++i) listed = listed || list[i] == value;
        if (!listed) value = profile.*rule.own;
    }
}

bool SameTag(const char* tag, const std::string& value) {
    return tag != nullptr && strcasecmp(tag, value.c_str()) == 0;
}

} // namespace

DataFileOutcome SettingsLoad(AppSettings& settings, const std::string& path) {
    Found found = Found::Missing;
    BinFilePtr owned(OpenForReading(path, found));
    if (owned == nullptr)
        return {false, found == Found::Missing ? "" : LeftAlone(path, found, errno, kSettingsWhat)};
    BinFile* file = owned.get();
    if (BinFileExpectText(file, kSettingsSignature) != 1) {
        // An empty file holds nothing to lose.
        if (IsEmpty(file)) return {};
        owned.reset();
        return {false, KeepAside(path, "is not a settings file", kSettingsWhat)};
    }
    FieldReader in(file);
    in.Skip(kSettingsReservedBytes);
    in.Text(settings.destFolder, kPathBufSize);
    in.Text(settings.spareFolder, kPathBufSize);
    in.Text(settings.addFolder, kPathBufSize);
    in.Int(settings.profileId);
    in.Byte(settings.showToolbar);
    in.Byte(settings.spareFlag);
    in.Byte(settings.showSettingsPanel);
    in.Byte(settings.showStatusBar);
    in.Int(settings.updateCheckDay);
    in.Byte(settings.showTipAtStart);
    in.Int(settings.maxConversions);
    in.Byte(settings.saveHistory);
    in.Byte(settings.removeStopped);
    in.Byte(settings.disableVideo);
    in.Int(settings.width);
    in.Int(settings.height);
    in.Float(settings.frameRate);
    in.Int(settings.videoBitrate);
    in.Int(settings.aspect);
    in.Byte(settings.disableAudio);
    in.Int(settings.audioBitrate);
    in.Int(settings.channels);
    in.Int(settings.sampleRate);
    in.Int(settings.volume);
    in.Text(settings.videoCodec, kCodecBufSize);
    in.Text(settings.audioCodec, kCodecBufSize);
    in.Byte(settings.internalPlayer);
    in.Byte(settings.shutdownAfter);
    in.Byte(settings.exitAfter);
    // Another program, or a hand, may have stored values no run can use.
    SettingsKeepInRange(settings);
    return {true, {}};
}

void SettingsKeepInRange(AppSettings& settings) {
    const OutputProfile& profile = kProfiles[ProfileIndexById(settings.profileId)];
    settings.profileId = profile.id;
    for (uint8_t AppSettings::*flag : kFlags) settings.*flag = settings.*flag != 0 ? 1 : 0;
    // A profile that keeps only the sound has nothing left without it.
    if (profile.audioOnly) settings.disableAudio = 0;
    for (const ScaleRule& rule : kScales) {
        const int value = std::clamp<int>(settings.*rule.field, rule.lo, rule.hi);
        const int steps = (value - rule.lo + rule.step / 2) / rule.step;
        settings.*rule.field = static_cast<int16_t>(std::min(rule.hi, rule.lo + steps * rule.step));
    }
    KeepListed(settings, profile, kShortLists);
    KeepListed(settings, profile, kLongLists);
    KeepListed(settings, profile, kRateLists);
    bool sizeListed = false;
    for (const FrameSize* size = profile.frameSizes; size->width != 0; ++size)
        sizeListed =
            sizeListed || (size->width == settings.width && size->height == settings.height);
    if (!sizeListed) {
        settings.width = profile.width;
        settings.height = profile.height;
    }
    for (const CodecRule& rule : kCodecs) {
        std::string& tag = settings.*rule.field;
        bool valid = tag.empty() || SameTag(profile.*rule.own, tag);
        const char* const* list = profile.*rule.list;
        for (int i = 0; list != nullptr && list[i] != nullptr && !valid; ++i)
            valid = SameTag(list[i], tag);
        if (!valid) tag = profile.*rule.own != nullptr ? profile.*rule.own : "";
    }
}

namespace {

// Before a save replaces path: true when it may. A file that is not ours is
// copied aside first; one that cannot be looked into is not replaced.
bool MayReplace(const std::string& path, const char* signature, const char* problem,
                std::string* why) {
    Found found = Found::Missing;
    BinFilePtr file(OpenForReading(path, found));
    if (found == Found::Missing) return true;
    if (file == nullptr) return Fail(why, "it " + Problem(found, errno));
    if (BinFileExpectText(file.get(), signature) == 1 || IsEmpty(file.get())) return true;
    file.reset();
    std::string copy;
    return KeepDamagedCopy(path, copy) ||
           Fail(why, "it " + std::string(problem) + " and could not be kept aside", errno);
}

} // namespace

bool SettingsSave(const AppSettings& settings, const std::string& path, std::string* why) {
    if (!MayReplace(path, kSettingsSignature, "is not a settings file", why)) return false;
    return SaveAtomically(path, why, [&settings](BinFile* file) {
        const unsigned char zeros[kSettingsReservedBytes] = {};
        uint32_t rateBits = 0;
        std::memcpy(&rateBits, &settings.frameRate, sizeof rateBits);
        BinFileWriteText(file, kSettingsSignature);
        BinFileWrite(file, zeros, kSettingsReservedBytes);
        WriteText16(file, settings.destFolder, kPathMaxLen);
        WriteText16(file, settings.spareFolder, kPathMaxLen);
        WriteText16(file, settings.addFolder, kPathMaxLen);
        BinFileWriteU16(file, static_cast<uint16_t>(settings.profileId));
        WriteByte(file, settings.showToolbar);
        WriteByte(file, settings.spareFlag);
        WriteByte(file, settings.showSettingsPanel);
        WriteByte(file, settings.showStatusBar);
        BinFileWriteU32(file, static_cast<uint32_t>(settings.updateCheckDay));
        WriteByte(file, settings.showTipAtStart);
        BinFileWriteU16(file, static_cast<uint16_t>(settings.maxConversions));
        WriteByte(file, settings.saveHistory);
        WriteByte(file, settings.removeStopped);
        WriteByte(file, settings.disableVideo);
        BinFileWriteU16(file, static_cast<uint16_t>(settings.width));
        BinFileWriteU16(file, static_cast<uint16_t>(settings.height));
        BinFileWriteU32(file, rateBits);
        BinFileWriteU16(file, static_cast<uint16_t>(settings.videoBitrate));
        BinFileWriteU16(file, static_cast<uint16_t>(settings.aspect));
        WriteByte(file, settings.disableAudio);
        BinFileWriteU16(file, static_cast<uint16_t>(settings.audioBitrate));
        BinFileWriteU16(file, static_cast<uint16_t>(settings.channels));
        BinFileWriteU32(file, static_cast<uint32_t>(settings.sampleRate));
        BinFileWriteU16(file, static_cast<uint16_t>(settings.volume));
        WriteText16(file, settings.videoCodec, kCodecBufSize - 2);
        WriteText16(file, settings.audioCodec, kCodecBufSize - 2);
        WriteByte(file, settings.internalPlayer);
        WriteByte(file, settings.shutdownAfter);
        WriteByte(file, settings.exitAfter);
        return true;
    });
}

namespace {

// The job list knows nothing of this file: its entries are read and written
// through the callbacks installed here.
void InstallEntryCallbacks(PtrList* list) {
    list->writeElement = HistoryWriteEntry;
    list->readElement = HistoryReadEntry;
}

// An entry as the file holds it, boiled down to 64 bits: what a read of the
// written entry would give (a Pending job is stored as Cancelled, a long
// name is cut).
uint64_t EntryPrint(const ConversionJob& job) {
    uint64_t print = 14695981039346656037ull; // FNV-1a
    const auto bytes = [&print](const void* data, size_t size) {
        const auto* p = static_cast<const unsigned char*>(data);
        for (size_t i = 0; i < size; ++i) print = (print ^ p[i]) * 1099511628211ull;
    };
    const auto number = [&bytes](int64_t value) { bytes(&value, sizeof value); };
    const auto text = [&bytes, &number](const std::string& value, size_t limit) {
        const size_t size = std::min(value.size(), limit);
        number(static_cast<int64_t>(size));
        bytes(value.data(), size);
    };
    const int16_t status = job.status.load();
    number(job.origin);
    number(job.profileId);
    text(job.sourcePath, std::string::npos);
    text(job.displayName, kDisplayNameLimit - 1);
    text(job.outputPath, std::string::npos);
    number(status == Pending ? int16_t{Cancelled} : status);
    number(job.subStatus);
    number(static_cast<int64_t>(job.outputSize));
    number(job.duration);
    return print;
}

// The store's entries that a save writes: all, or those finishedOnly keeps.
std::vector<ConversionJob*> EntriesOf(const JobStore* store, bool finishedOnly) {
    std::vector<ConversionJob*> entries;
    entries.reserve(static_cast<size_t>(JobCount(store)));
    for (int i = 0; i < JobCount(store); ++i) {
        ConversionJob* job = JobAt(store, i);
        if (!finishedOnly || job->status.load() == Done) entries.push_back(job);
    }
    return entries;
}

std::vector<uint64_t> PrintsOf(const std::vector<ConversionJob*>& entries) {
    std::vector<uint64_t> prints;
    prints.reserve(entries.size());
    for (const ConversionJob* job : entries) prints.push_back(EntryPrint(*job));
    return prints;
}

// The entries a save writes. The file's order is kept: an entry of ours
// that it holds stands where it stands, one it holds that our store read
// and dropped since (removed, or changed) is left out, and one our store
// never read was saved by another writer and stays. Then our entries the
// file does not hold, in our order, except those our store read but the
// other writer removed meanwhile (known only when the file was read whole).
// The newest MaxJobs.
std::vector<ConversionJob*> MergedEntries(const std::vector<ConversionJob*>& ours,
                                          const std::vector<uint64_t>& ourRead,
                                          const JobStore* file, bool fileWhole) {
    std::unordered_map<uint64_t, int> ourLeft, readLeft, placed;
    const std::vector<uint64_t> ourPrints = PrintsOf(ours);
    for (uint64_t print : ourPrints) ++ourLeft[print];
    for (uint64_t print : ourRead) ++readLeft[print];

    std::vector<ConversionJob*> merged;
    for (int i = 0; i < JobCount(file); ++i) {
        ConversionJob* entry = JobAt(file, i);
        const uint64_t print = EntryPrint(*entry);
        int& read = readLeft[print];
        if (ourLeft[print] > 0) {
            --ourLeft[print];
            ++placed[print];
            if (read > 0) --read;
            merged.push_back(entry);
        } else if (read > 0) {
            --read;
        } else {
            merged.push_back(entry);
        }
    }
    for (size_t i = 0; i < ours.size(); ++i) {
        const uint64_t print = ourPrints[i];
        if (placed[print] > 0) {
            --placed[print];
        } else if (fileWhole && readLeft[print] > 0) {
            --readLeft[print];
        } else {
            merged.push_back(ours[i]);
        }
    }
    if (merged.size() > static_cast<size_t>(MaxJobs))
        merged.erase(merged.begin(), merged.end() - MaxJobs);
    return merged;
}

// An exclusive lock on path + kLockSuffix for one save. The lock file is
// removed again by the save that made it, while still holding it; a save
// that finds its locked file gone afterwards takes the lock anew.
class HistoryLock {
public:
    ~HistoryLock() {
        if (created_) ::unlink(path_.c_str());
    }

    bool Take(const std::string& historyPath, std::string* why) {
        path_ = historyPath + kLockSuffix;
        for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
            created_ = true;
            fd_.Reset(
                ::open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
            if (fd_.get() < 0 && errno == EEXIST) {
                created_ = false;
                fd_.Reset(::open(path_.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
                if (fd_.get() < 0 && errno == ENOENT) continue;
            }
            if (fd_.get() < 0)
                return Fail(why, "its lock file " + path_ + " cannot be opened", errno);
            struct stat held {};
            if (::fstat(fd_.get(), &held) != 0 || !S_ISREG(held.st_mode))
                return Fail(why, "its lock file " + path_ + " is not a regular file");
            if (::flock(fd_.get(), LOCK_EX | LOCK_NB) != 0) {
                if (errno != EWOULDBLOCK && errno != EINTR)
                    return Fail(why, "its lock file " + path_ + " cannot be locked", errno);
                std::this_thread::sleep_for(kLockPause);
                continue;
            }
            struct stat now {};
            if (::lstat(path_.c_str(), &now) == 0 && now.st_dev == held.st_dev &&
                now.st_ino == held.st_ino)
                return true;
            created_ = false; // its maker removed it before we had it
        }
        fd_.Reset();
        created_ = false;
        return Fail(why, "another window kept its lock file " + path_ + " too long");
    }

private:
    std::string path_;
    bool created_ = false;
    UniqueFd fd_;
};

// What a history read says of a path it could not read, both ways.
constexpr struct {
    Found found;
    HistoryReadResult result;
} kNotRead[] = {
    {Found::Missing, HistoryReadResult::Missing},
    {Found::Link, HistoryReadResult::Link},
    {Found::Folder, HistoryReadResult::Folder},
    {Found::Special, HistoryReadResult::Special},
    {Found::Unreadable, HistoryReadResult::Unreadable},
};

HistoryReadResult ResultFor(Found found) {
    for (const auto& pair : kNotRead)
        if (pair.found == found) return pair.result;
    return HistoryReadResult::Unreadable;
}

Found FoundFor(HistoryReadResult result) {
    for (const auto& pair : kNotRead)
        if (pair.result == result) return pair.found;
    return Found::Unreadable;
}

} // namespace

HistoryReadResult HistoryRead(JobStore* store, const std::string& path) {
    if (store == nullptr || store->list == nullptr) {
        errno = EINVAL;
        return HistoryReadResult::Unreadable;
    }
    InstallEntryCallbacks(store->list);
    Found found = Found::Missing;
    BinFile* file = OpenForReading(path, found);
    if (file == nullptr) return ResultFor(found);

    const int64_t start = BinFileTell(file);
    int version = 0;
    if (BinFileExpectText(file, kHistorySignatureV2) == 1) {
        version = 2;
    } else {
        BinFileSeek(file, start);
        file->damaged = false; // a short first probe says nothing about the second
        if (BinFileExpectText(file, kHistorySignatureV1) == 1) version = 1;
    }
    if (version == 0) {
        BinFileClose(file);
        return HistoryReadResult::Foreign;
    }

    bool whole = true;
    {
        HistoryVersionScope scope(version);
        uint32_t reserved = 0;
        if (BinFileReadU32(file, &reserved) == 4) {
            store->reserved = reserved;
            const int64_t before = BinFileTell(file);
            // The list grows by a few slots at a time, which would copy the
            // slot array thousands of times for a long history: grow it once.
            PtrList* list = store->list;
            const int32_t step = list->growthStep;
            uint16_t stored = 0;
            if (BinFileReadU16(file, &stored) == 2 && static_cast<int16_t>(stored) > step)
                list->growthStep = static_cast<int16_t>(stored) + 1;
            BinFileSeek(file, before);
            const int count = ListRead(list, file);
            list->growthStep = step;
            // The count itself missing, or negative: not a file we wrote.
            if (count < 0 || BinFileTell(file) < before + 2) whole = false;
            // An entry left out (a path too long to use) is kept in the damaged copy.
            if (count != static_cast<int16_t>(stored)) whole = false;
            unsigned char extra = 0;
            if (whole && BinFileRead(file, &extra, 1) != 0) whole = false;
        } else {
            whole = false;
        }
    }
    whole = whole && !file->damaged && !file->failed;
    whole = BinFileClose(file) && whole;

    // Before the trim: the entries it drops were read, and stay out of a save.
    store->historyPrints = PrintsOf(EntriesOf(store, false));
    JobStoreTrim(store);
    JobStoreRenumber(store);
    return whole ? HistoryReadResult::Whole : HistoryReadResult::Damaged;
}

DataFileOutcome HistoryLoad(JobStore* store, const std::string& path) {
    const HistoryReadResult result = HistoryRead(store, path);
    const int err = errno;
    DataFileOutcome outcome;
    switch (result) {
    case HistoryReadResult::Missing:
        break;
    case HistoryReadResult::Whole:
        outcome.read = true;
        break;
    case HistoryReadResult::Damaged:
        outcome.read = true;
        outcome.message = KeepAside(path, "is damaged", kHistoryWhat);
        break;
    case HistoryReadResult::Foreign: {
        // An empty file holds nothing to lose; anything else the next save
        // would replace is kept aside first.
        struct stat st {};
        if (Look(path, &st) == Found::File && st.st_size > 0)
            outcome.message = KeepAside(path, "is not a history file", kHistoryWhat);
        break;
    }
    default:
        outcome.message = LeftAlone(path, FoundFor(result), err, kHistoryWhat);
        break;
    }
    return outcome;
}

bool HistorySave(JobStore* store, const std::string& path, std::string* why, bool finishedOnly) {
    if (store == nullptr || store->list == nullptr) return Fail(why, "there is no list to save");
    InstallEntryCallbacks(store->list);
    HistoryLock lock;
    if (!lock.Take(path, why)) return false;

    // What the file holds now: another window may have saved since we read it.
    std::unique_ptr<JobStore, void (*)(JobStore*)> file(JobStoreCreate(), JobStoreRelease);
    const HistoryReadResult read = HistoryRead(file.get(), path);
    const int err = errno;
    std::string copy;
    struct stat st {};
    switch (read) {
    case HistoryReadResult::Missing:
    case HistoryReadResult::Whole:
        break;
    case HistoryReadResult::Damaged:
    case HistoryReadResult::Foreign:
        // What could not be read whole is kept aside before it is replaced
        // (an empty file holds nothing).
        if (Look(path, &st) == Found::File && st.st_size > 0 && !KeepDamagedCopy(path, copy))
            return Fail(why, "it could not be kept aside", errno);
        break;
    default:
        return Fail(why, "it " + Problem(FoundFor(read), err));
    }
    const std::vector<ConversionJob*> ours = EntriesOf(store, finishedOnly);
    const std::vector<ConversionJob*> merged =
        MergedEntries(ours, store->historyPrints, file.get(), read == HistoryReadResult::Whole);
    const bool saved = SaveAtomically(path, why, [store, &merged](BinFile* out) {
        BinFileWriteText(out, kHistorySignatureV2);
        BinFileWriteU32(out, store->reserved);
        BinFileWriteU16(out, static_cast<uint16_t>(merged.size()));
        for (ConversionJob* job : merged) HistoryWriteEntry(out, job);
        return true;
    });
    // From now on the file holds our entries as they are; the rest of it
    // belongs to other writers.
    if (saved) store->historyPrints = PrintsOf(ours);
    return saved;
}

int HistoryWriteEntry(BinFile* file, void* element) {
    auto* job = static_cast<ConversionJob*>(element);
    if (file == nullptr || job == nullptr) return 0;
    int16_t expected = Pending;
    job->status.compare_exchange_strong(expected, Cancelled);

    const unsigned char zeros[kEntryReservedBytes] = {};
    BinFileWrite(file, zeros, kEntryReservedBytes);
    BinFileWriteU16(file, static_cast<uint16_t>(job->origin));
    BinFileWriteU16(file, static_cast<uint16_t>(job->profileId));
    BinFileWriteStr32(file, job->sourcePath);
    BinFileWriteStr32(file, job->displayName);
    BinFileWriteStr32(file, job->outputPath);
    BinFileWriteU16(file, static_cast<uint16_t>(job->status.load()));
    BinFileWriteU16(file, static_cast<uint16_t>(job->subStatus));
    BinFileWriteU64(file, job->outputSize);
    BinFileWriteU32(file, job->duration);
    return 1;
}

void* HistoryReadEntry(BinFile* file) {
    // Once an entry came out short, nothing after it is in step.
    if (file == nullptr || file->damaged || file->failed) return nullptr;

    unsigned char reserved[kEntryReservedBytes];
    uint16_t origin = 0, profileId = 0, status = 0, subStatus = 0;
    std::string sourcePath, displayName, outputPath;
    uint64_t outputSize = 0;
    uint32_t duration = 0;

    bool ok = BinFileRead(file, reserved, kEntryReservedBytes) == kEntryReservedBytes;
    ok = ok && BinFileReadU16(file, &origin) == 2;
    ok = ok && BinFileReadU16(file, &profileId) == 2;
    ok = ok && BinFileReadStr32(file, kStoredPathLimit, sourcePath);
    ok = ok && BinFileReadStr32(file, kDisplayNameLimit, displayName);
    ok = ok && BinFileReadStr32(file, kStoredPathLimit, outputPath);
    ok = ok && BinFileReadU16(file, &status) == 2;
    ok = ok && BinFileReadU16(file, &subStatus) == 2;
    if (ok && tHistoryVersion == 1) {
        uint32_t size32 = 0;
        ok = BinFileReadU32(file, &size32) == 4;
        // Version 1 kept a signed 32-bit size.
        outputSize = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(size32)));
    } else if (ok) {
        ok = BinFileReadU64(file, &outputSize) == 8;
    }
    ok = ok && BinFileReadU32(file, &duration) == 4;
    if (!ok) {
        file->damaged = true;
        return nullptr;
    }
    // Too long to be used: left out, and the reader sees the count fall short.
    if (sourcePath.size() > static_cast<size_t>(kPathMaxLen) ||
        outputPath.size() > static_cast<size_t>(kPathMaxLen))
        return nullptr;

    ConversionJob* job = JobCreate(std::string());
    job->sourcePath = std::move(sourcePath);
    job->origin = static_cast<int16_t>(origin);
    job->profileId = static_cast<int16_t>(profileId);
    job->displayName = std::move(displayName);
    job->outputPath = std::move(outputPath);
    const auto code = static_cast<int16_t>(status);
    // A job left unfinished in a file has no conversion behind it any more.
    const bool unfinished = code == Pending || code == Starting || code == Converting;
    job->status.store(unfinished ? static_cast<int16_t>(Cancelled) : code);
    job->subStatus = static_cast<int16_t>(subStatus);
    job->outputSize = outputSize;
    job->duration = duration;
    return job;
}
