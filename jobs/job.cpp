/*
 * Stores the job list and builds the texts it shows. A JobStore wraps a pointer list of
 * ConversionJob records, freed through JobFree, and is kept at no more than MaxJobs entries by
 * dropping the oldest. After every append, trim or removal, each record's position is renumbered
 * to equal its index. For display, a job's atomic status goes through a compile-time lookup to a
 * row holding its caption, how to extend it and its image. The cell texts are then built into the
 * caller's string, and they are empty while Closing is set.
 */
#include "jobs/job.h"

#include <strings.h>

#include <array>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "converter/profiles.h"
#include "converter/progress.h"
#include "converter/sizetext.h"
#include "util/files.h"
#include "util/ptrlist.h"
#include "util/textutil.h"

std::atomic<bool> Closing{false};

const char* const kJobColumnCaptions[kJobColumnCount] = {"Source", "Duration", "Name", "Status"};

namespace {

// How StatusText builds on a row's caption: Fixed shows it alone, Transfer adds bytes and a
// percentage, Converting reads the job's progress slot, and Done and Ready add a size and a
// closing parenthesis.
enum class StatusKind : uint8_t { Fixed, Transfer, Converting, Done, Ready };

// How each status code is shown. Codes outside the table show nothing.
struct StatusRow {
    int16_t code;
    const char* text;
    StatusKind kind;
    // The value JobImageIndex returns for this status.
    int image;
};

// clang-format off
constexpr StatusRow kStatusRows[] = {
    {.code = Starting, .text = "Starting", .kind = StatusKind::Fixed, .image = 1},
    {.code = GetInfo, .text = "Get Video Info  ", .kind = StatusKind::Transfer, .image = 1},
    {.code = Downloading, .text = "Downloading  ", .kind = StatusKind::Transfer, .image = 1},
    {.code = NotFound, .text = "Not found", .kind = StatusKind::Fixed, .image = 3},
    {.code = Converting, .text = "Converting", .kind = StatusKind::Converting, .image = 1},
    {.code = Done, .text = "OK     (", .kind = StatusKind::Done, .image = 2},
    {.code = Cancelled, .text = "Cancelled", .kind = StatusKind::Fixed, .image = 3},
    {.code = CancelledNotFound, .text = "Cancelled (not found)", .kind = StatusKind::Fixed, .image = 3},
    {.code = ConvertError, .text = "Conversion Error", .kind = StatusKind::Fixed, .image = 3},
    {.code = Pending, .text = "Pending", .kind = StatusKind::Fixed, .image = 1},
    {.code = Ready, .text = "Ready  (", .kind = StatusKind::Ready, .image = 0},
};
// clang-format on

constexpr int kStatusLookupSize = 16;

// Code -> row index (-1 none), built once at compile time.
constexpr std::array<int8_t, kStatusLookupSize> kStatusLookup = [] {
    // Codes that no row names stay -1, so codes 9 to 13 show nothing, just like codes outside
    // 0..15.
    std::array<int8_t, kStatusLookupSize> table{};
    table.fill(-1);
    for (int i = 0; i < static_cast<int>(std::size(kStatusRows)); ++i)
        table[kStatusRows[i].code] = static_cast<int8_t>(i);
    return table;
}();

const StatusRow* FindStatus(int16_t code) {
    // A null result leaves StatusText empty and makes JobImageIndex fall back to 1.
    if (code < 0 || code >= kStatusLookupSize) return nullptr;
    const int row = kStatusLookup[code];
    return row < 0 ? nullptr : &kStatusRows[row];
}

// Byte count of the reserved transfer statuses: the unit follows the number
// of decimal digits, the divisor powers of 1024; "B" rather than "Bytes".
void AppendTransferSize(std::string& out, uint64_t n) {
    char buf[48];
    // The thresholds are decimal but the divisors are 1024: 1500 gives "1.46 KB", 999999 gives
    // "976.56 KB" and 1000000 gives "0.95 MB".
    if (n < 1024) {
        std::snprintf(buf, sizeof buf, "%" PRIu64 " B", n);
    } else if (n < 1000000ULL) {
        std::snprintf(buf, sizeof buf, "%.2f KB", static_cast<double>(n) / 1024.0);
    } else if (n < 1000000000ULL) {
        std::snprintf(buf, sizeof buf, "%.2f MB", static_cast<double>(n) / (1024.0 * 1024.0));
    } else {
        std::snprintf(buf, sizeof buf, "%.2f GB",
                      static_cast<double>(n) / (1024.0 * 1024.0 * 1024.0));
    }
    out += buf;
}

// Scratch text for the size helpers, which fill a string of their own.
std::string& Scratch() {
    // One string per thread, so two threads painting at once never share it, and its capacity is
    // kept between calls.
    thread_local std::string scratch;
    return scratch;
}

void AppendUnsigned(std::string& out, uint64_t value) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%" PRIu64, value);
    out += buf;
}

void AppendTwoDigits(std::string& out, unsigned value) {
    // Values of 100 or more are printed in full, for example 123 hours as "123"; smaller ones are
    // zero-padded, so 7 becomes "07".
    if (value >= 100) {
        AppendUnsigned(out, value);
        return;
    }
    out += static_cast<char>('0' + value / 10);
    out += static_cast<char>('0' + value % 10);
}

void RenumberFrom(JobStore* store, int first) {
    const int count = ListCount(store->list);
    // A negative start counts from 0. Afterwards each entry's position equals its index.
    for (int i = first < 0 ? 0 : first; i < count; ++i)
        static_cast<ConversionJob*>(ListGet(store->list, i))->position = i;
}

} // namespace

JobStore* JobStoreCreate() {
    auto* store = new JobStore;
    // The history file installs its entry callbacks when it reads or writes the list.
    store->list = ListCreate(10, 5, JobFree, nullptr, nullptr);
    return store;
}

void JobStoreRelease(JobStore* store) {
    if (store == nullptr) return;
    ListDestroy(store->list);
    delete store;
}

ConversionJob* JobCreate(const std::string& sourcePath) {
    auto* job = new ConversionJob;
    job->sourcePath = sourcePath;
    return job;
}

void JobFree(void* job) {
    delete static_cast<ConversionJob*>(job);
}

int JobCount(const JobStore* store) {
    return store != nullptr && store->list != nullptr ? ListCount(store->list) : 0;
}

ConversionJob* JobAt(const JobStore* store, int index) {
    // JobCount is 0 for a null store or list, so any index then gives nullptr.
    if (index < 0 || index >= JobCount(store)) return nullptr;
    return static_cast<ConversionJob*>(ListGet(store->list, index));
}

int JobStoreTrim(JobStore* store) {
    const int count = JobCount(store);
    // For example, 30003 entries give drop = 3: items 0 to 2 are freed and the remaining 30000
    // pointers move to the front.
    if (count <= MaxJobs) return 0;
    const int drop = count - MaxJobs;
    // One block move rather than one per dropped entry: a damaged history
    // file may bring a few thousand too many.
    PtrList* list = store->list;
    // The freeing must come before the memmove, because the move overwrites those slots.
    for (int i = 0; i < drop; ++i) JobFree(list->items[i]);
    std::memmove(list->items, list->items + drop,
                 sizeof(void*) * static_cast<size_t>(count - drop));
    list->count = count - drop;
    RenumberFrom(store, 0);
    return drop;
}

int JobStoreAppend(JobStore* store, ConversionJob* job) {
    if (store == nullptr || job == nullptr) return -1;
    int index = ListAppend(store->list, job);
    // On failure the job is neither freed nor numbered.
    if (index < 0) return -1;
    job->position = index;
    const int dropped = JobStoreTrim(store);
    // The job's position was set to index, but RenumberFrom corrected it. If the list held
    // MaxJobs, the append gets 30000, one entry is dropped, and 29999 is returned.
    return index - dropped;
}

bool JobStoreRemove(JobStore* store, int index) {
    ConversionJob* job = JobAt(store, index);
    if (job == nullptr) return false;
    // When the delete fails, the job is left in the list and not freed.
    if (ListDelete(store->list, index) == 0) return false;
    JobFree(job);
    // Entries before index keep their numbers, so renumbering starts at index.
    RenumberFrom(store, index);
    return true;
}

void JobStoreRenumber(JobStore* store) {
    if (JobCount(store) > 0) RenumberFrom(store, 0);
}

bool JobStoreHasOutput(const std::string& path, const void* store) {
    const auto* jobs = static_cast<const JobStore*>(store);
    if (jobs == nullptr) return false;
    const int count = JobCount(jobs);
    for (int i = 0; i < count; ++i) {
        const ConversionJob* job = JobAt(jobs, i);
        // Only statuses below Cancelled count, that is Starting through Done. Cancelled,
        // CancelledNotFound, ConvertError, Pending and Ready are skipped.
        if (job == nullptr || job->status.load() >= Cancelled) continue;
        if (strcasecmp(job->outputPath.c_str(), path.c_str()) == 0) return true;
    }
    return false;
}

int CountReady(const JobStore* store, int* cancelled) {
    int ready = 0;
    int stopped = 0;
    const int count = JobCount(store);
    for (int i = 0; i < count; ++i) {
        // i stays below the count, so JobAt never returns null here.
        const int16_t status = JobAt(store, i)->status.load(std::memory_order_relaxed);
        if (status == Ready)
            ++ready;
        else if (status == Cancelled)
            ++stopped;
    }
    if (cancelled != nullptr) *cancelled = stopped;
    return ready;
}

int RequeueCancelled(JobStore* store) {
    const int count = JobCount(store);
    for (int i = 0; i < count; ++i) {
        ConversionJob* job = JobAt(store, i);
        if (job->status.load(std::memory_order_relaxed) == Cancelled) job->status.store(Ready);
    }
    // The count includes the jobs that were already Ready before the requeue.
    return CountReady(store, nullptr);
}

int RemoveEntriesWithoutOutput(JobStore* store) {
    int removed = 0;
    // Walking backwards means a deletion never shifts an entry still to be visited, and the
    // renumbering is done once at the end.
    for (int i = JobCount(store) - 1; i >= 0; --i) {
        ConversionJob* job = JobAt(store, i);
        if (FileExists(job->outputPath)) continue;
        ListDelete(store->list, i);
        JobFree(job);
        ++removed;
    }
    if (removed > 0) JobStoreRenumber(store);
    return removed;
}

void StatusText(const ConversionJob& job, std::string& out) {
    out.clear();
    if (Closing.load(std::memory_order_relaxed)) return;
    const StatusRow* row = FindStatus(job.status.load(std::memory_order_relaxed));
    if (row == nullptr) return;

    switch (row->kind) {
    case StatusKind::Fixed:
        out += row->text;
        break;
    case StatusKind::Transfer:
        out += row->text;
        // Only subStatus 2 adds figures; any other value shows the caption alone.
        if (job.subStatus == 2) {
            AppendTransferSize(out, job.progressBytes);
            if (job.outputSize != 0) {
                // 128-bit so that a huge count from a damaged file cannot wrap.
                const auto percent =
                    static_cast<unsigned __int128>(job.progressBytes) * 100u / job.outputSize;
                out += " - ";
                AppendUnsigned(out,
                               percent > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(percent));
                out += '%';
            }
        }
        break;
    case StatusKind::Converting: {
        double percent = 0.0;
        int64_t amountKb = 0;
        // With no slot, or a read that yields nothing, the bare caption "Converting" is shown.
        if (job.progressSlot < 0 || ProgressRead(job.progressSlot, &percent, &amountKb) == 0) {
            out += row->text;
            break;
        }
        std::string& more = Scratch();
        more.clear();
        // This test also routes a NaN percentage here. A negative amount is shown as 0.
        if (job.duration == 0 && !(percent > 0.0)) {
            // The source's length is unknown: what was written, and for how long.
            out += "Convert ";
            FormatSize(more, static_cast<uint64_t>(amountKb > 0 ? amountKb : 0) * 1024u);
            out += more;
            FormatElapsedAt(more, job.startTick, TickCount());
            out += more;
            break;
        }
        char buf[32];
        // For example, 42.36 gives "Convert 42.4% ", which is followed by the time-left text.
        std::snprintf(buf, sizeof buf, "Convert %.1f%% ", percent);
        out += buf;
        FormatTimeLeft(more, job.startTick, percent);
        out += more;
        break;
    }
    case StatusKind::Done:
    case StatusKind::Ready: {
        out += row->text;
        std::string& size = Scratch();
        size.clear();
        // Done shows the output's size and Ready the source's, between the "(" ending the caption
        // and the ')'.
        FormatSize(size, row->kind == StatusKind::Done ? job.outputSize : job.sourceSize);
        out += size;
        out += ')';
        break;
    }
    }
}

void JobCellText(const ConversionJob& job, int column, std::string& out) {
    out.clear();
    if (Closing.load(std::memory_order_relaxed)) return;
    switch (column) {
    case 0:
        out += job.sourcePath;
        break;
    case 1: {
        int hours = 0, minutes = 0, seconds = 0;
        // For example, 1 hour, 2 minutes and 5 seconds show as "01:02:05".
        SecondsToHms(&hours, &minutes, &seconds, job.duration);
        AppendTwoDigits(out, static_cast<unsigned>(hours));
        out += ':';
        AppendTwoDigits(out, static_cast<unsigned>(minutes));
        out += ':';
        AppendTwoDigits(out, static_cast<unsigned>(seconds));
        break;
    }
    case 2:
        // An empty name shows "NoName" with no extension; any other name gets the profile's
        // extension in parentheses.
        if (job.displayName.empty()) {
            out += "NoName";
        } else {
            out += job.displayName;
            out += " (";
            out += ProfileExtension(job.profileId);
            out += ')';
        }
        break;
    case 3:
        StatusText(job, out);
        break;
    // Columns outside 0..3 leave out empty.
    default:
        break;
    }
}

int JobImageIndex(const ConversionJob& job) {
    const StatusRow* row = FindStatus(job.status.load(std::memory_order_relaxed));
    // Codes without a row show image 1, the in-progress image.
    return row == nullptr ? 1 : row->image;
}

std::string JobNameFromSource(const std::string& sourcePath) {
    // A null-filled buffer that PathSplit writes the bare file name into; the c_str copy below
    // stops at the first null.
    std::string name(kPathBufSize, '\0');
    PathSplit(sourcePath.c_str(), nullptr, nullptr, name.data(), nullptr);
    // A copy sized to the name: every job keeps one, 30000 of them.
    return std::string(name.c_str());
}
