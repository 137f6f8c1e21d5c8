#include "converter/progress.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "converter/progress_slot.h"
#include "util/textutil.h"

namespace {

// The converter writes the doubles while we read them: every access is one
// aligned 8-byte load or store, never torn.
static_assert(std::atomic_ref<double>::is_always_lock_free);
static_assert(std::atomic_ref<uint8_t>::is_always_lock_free);
static_assert(alignof(ProgressSlot) >= std::atomic_ref<double>::required_alignment);

constexpr int kNameTries = 8;
constexpr const char* kShmFolder = "/dev/shm";

// Written into the unused bytes after the slots, which the converter never
// reads: who created the channel, so that one left behind by a killed program
// can be told from one still in use. The start time tells a reused pid apart.
struct ChannelOwner {
    char magic[8];
    int64_t pid;
    uint64_t startTime;
};
constexpr char kOwnerMagic[8] = {'M', 'v', 'n', 'C', 'h', 'a', 'n', '1'};
constexpr size_t kOwnerOffset = kProgressSlotCount * kProgressSlotSize;
static_assert(kOwnerOffset + sizeof(ChannelOwner) <= kProgressChannelSize);

int gLastError = 0;

struct Channel {
    std::mutex lock; // allocation, release, reset, open and close
    std::atomic<ProgressSlot*> slots{nullptr};
    int fd = -1;
    std::atomic<int> high{0}; // slot indexes handed out since the last reset; changed under lock
    char digits[kProgressNameDigits + 1] = {};
};

Channel gChannel;

double LoadDouble(double& value) {
    return std::atomic_ref<double>(value).load(std::memory_order_relaxed);
}

void StoreDouble(double& value, double v) {
    std::atomic_ref<double>(value).store(v, std::memory_order_relaxed);
}

uint8_t LoadByte(uint8_t& value) {
    return std::atomic_ref<uint8_t>(value).load(std::memory_order_acquire);
}

void StoreByte(uint8_t& value, uint8_t v) {
    std::atomic_ref<uint8_t>(value).store(v, std::memory_order_release);
}

void ClearSlot(ProgressSlot& slot) {
    StoreByte(slot.inUse, 0);
    StoreDouble(slot.percent, 0.0);
    StoreByte(slot.stop, 0);
    StoreDouble(slot.amount, 0.0);
    StoreDouble(slot.speed, 0.0);
    StoreDouble(slot.duration, 0.0);
    std::memset(slot.pad1, 0, sizeof slot.pad1);
    std::memset(slot.pad2, 0, sizeof slot.pad2);
}

double ClampPercent(double p) {
    if (!(p >= 0.0)) return 0.0;
    return p > 100.0 ? 100.0 : p;
}

ProgressSlot* SlotAt(int index) {
    if (index < 0 || index >= kProgressSlotCount) return nullptr;
    ProgressSlot* slots = gChannel.slots.load(std::memory_order_acquire);
    return slots != nullptr ? &slots[index] : nullptr;
}

std::string ObjectName(const char* digits) {
    return std::string(kProgressNamePrefix) + digits;
}

// Field 22 of /proc/PID/stat, in clock ticks since boot; false when the
// process is gone.
bool ProcessStartTime(int64_t pid, uint64_t* start) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%lld/stat", static_cast<long long>(pid));
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char text[1024];
    const ssize_t got = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (got <= 0) return false;
    text[got] = '\0';
    // The command name may hold spaces and parentheses: count from the last ')'.
    const char* field = std::strrchr(text, ')');
    if (field == nullptr) return false;
    for (int n = 2; n < 22; ++n) {
        field = std::strchr(field + 1, ' ');
        if (field == nullptr) return false;
    }
    char* end = nullptr;
    *start = std::strtoull(field + 1, &end, 10);
    return end != field + 1;
}

bool OwnerAlive(const ChannelOwner& owner) {
    if (owner.pid <= 0) return false;
    if (::kill(static_cast<pid_t>(owner.pid), 0) != 0 && errno == ESRCH) return false;
    uint64_t start = 0;
    // Without /proc the owner cannot be checked: it counts as alive.
    if (!ProcessStartTime(owner.pid, &start)) return ::access("/proc/self/stat", R_OK) != 0;
    return start == owner.startTime;
}

bool IsChannelFileName(const char* name) {
    const char* prefix = kProgressNamePrefix + 1; // without the slash
    const size_t prefixLength = std::strlen(prefix);
    if (std::strncmp(name, prefix, prefixLength) != 0) return false;
    const char* digits = name + prefixLength;
    if (std::strlen(digits) != static_cast<size_t>(kProgressNameDigits)) return false;
    for (const char* c = digits; *c != '\0'; ++c)
        if (*c < '0' || *c > '9') return false;
    return true;
}

// A channel left by a killed program stays in /dev/shm until the next boot:
// remove those of ours whose owner is gone. Anything else is left alone.
void RemoveStaleChannels() {
    DIR* folder = ::opendir(kShmFolder);
    if (folder == nullptr) return;
    const uid_t uid = ::geteuid();
    while (const dirent* entry = ::readdir(folder)) {
        if (!IsChannelFileName(entry->d_name)) continue;
        const int fd = ::openat(::dirfd(folder), entry->d_name,
                                O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat info {};
        ChannelOwner owner{};
        const bool ours = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == uid &&
                          info.st_size == static_cast<off_t>(kProgressChannelSize) &&
                          ::pread(fd, &owner, sizeof owner, static_cast<off_t>(kOwnerOffset)) ==
                              static_cast<ssize_t>(sizeof owner) &&
                          std::memcmp(owner.magic, kOwnerMagic, sizeof kOwnerMagic) == 0;
        ::close(fd);
        if (ours && !OwnerAlive(owner)) ::shm_unlink((std::string("/") + entry->d_name).c_str());
    }
    ::closedir(folder);
}

bool Fail(int error) {
    gLastError = error;
    errno = error;
    return false;
}

} // namespace

bool ProgressOpen() {
    std::lock_guard<std::mutex> guard(gChannel.lock);
    if (gChannel.slots.load() != nullptr) return true;
    RemoveStaleChannels();

    // The first name comes from the clock; another program started in the
    // same second would draw the same one, so a clash draws again.
    const uint32_t base = TimeSeed();
    const uint32_t salt = static_cast<uint32_t>(::getpid()) * 2654435761u;
    char digits[kProgressNameDigits + 1] = {};
    int fd = -1;
    for (int attempt = 0; attempt < kNameTries && fd < 0; ++attempt) {
        uint32_t seed = base;
        if (attempt > 0)
            seed = (base ^ salt) + static_cast<uint32_t>(attempt) * 0x9E3779B9u + TickCount();
        RandomText(digits, kProgressNameDigits, seed, 0);
        fd = ::shm_open(ObjectName(digits).c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) return Fail(errno);
    }
    if (fd < 0) return Fail(EEXIST);

    const std::string name = ObjectName(digits);
    // A size alone is not memory: on a full /dev/shm the first touch of a
    // page would kill both programs with SIGBUS. Reserve it all now.
    int error = ::posix_fallocate(fd, 0, static_cast<off_t>(kProgressChannelSize));
    void* mapping = MAP_FAILED;
    if (error == 0) {
        mapping = ::mmap(nullptr, kProgressChannelSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (mapping == MAP_FAILED) error = errno;
    }
    if (error != 0) {
        ::close(fd);
        ::shm_unlink(name.c_str());
        return Fail(error);
    }
    auto* slots = static_cast<ProgressSlot*>(mapping);
    for (int i = 0; i < kProgressSlotCount; ++i) ClearSlot(slots[i]);
    // The mark last: another program's clean-up must never see the mark
    // with an owner not yet written.
    auto* owner = reinterpret_cast<ChannelOwner*>(static_cast<char*>(mapping) + kOwnerOffset);
    owner->pid = ::getpid();
    ProcessStartTime(owner->pid, &owner->startTime);
    std::atomic_thread_fence(std::memory_order_release);
    std::memcpy(owner->magic, kOwnerMagic, sizeof kOwnerMagic);
    gLastError = 0;
    gChannel.fd = fd;
    gChannel.high.store(0);
    std::memcpy(gChannel.digits, digits, sizeof digits);
    gChannel.slots.store(slots, std::memory_order_release);
    return true;
}

void ProgressClose() {
    std::lock_guard<std::mutex> guard(gChannel.lock);
    ProgressSlot* slots = gChannel.slots.exchange(nullptr);
    if (slots != nullptr) ::munmap(slots, kProgressChannelSize);
    if (gChannel.fd >= 0) {
        ::close(gChannel.fd);
        gChannel.fd = -1;
        ::shm_unlink(ObjectName(gChannel.digits).c_str());
    }
    gChannel.digits[0] = '\0';
    gChannel.high.store(0);
}

int ProgressOpenError() {
    return gLastError;
}

std::string ProgressOpenFailureText(int error) {
    std::string text = "the shared memory in /dev/shm ";
    switch (error) {
    case ENOSPC:
    case ENOMEM:
    case EFBIG:
    case EDQUOT:
        text += "is full";
        break;
    case EROFS:
    case EACCES:
    case EPERM:
        text += "is read-only or not writable";
        break;
    default:
        text += "cannot be used";
        break;
    }
    return text + " (" + std::strerror(error) + ")";
}

bool ProgressIsOpen() {
    return gChannel.slots.load(std::memory_order_acquire) != nullptr;
}

const char* ProgressChannelName() {
    return gChannel.digits;
}

int ProgressAllocSlot() {
    std::lock_guard<std::mutex> guard(gChannel.lock);
    ProgressSlot* slots = gChannel.slots.load();
    if (slots == nullptr) return -1;
    const int high = gChannel.high.load();
    for (int i = 0; i < high; ++i) {
        if (LoadByte(slots[i].inUse) == 0) {
            StoreByte(slots[i].inUse, 1);
            return i;
        }
    }
    // The last index is never handed out: at most 999 slots, 0 to 998.
    const int index = gChannel.high.load();
    if (index + 1 < kProgressSlotCount) {
        StoreByte(slots[index].inUse, 1);
        gChannel.high.store(index + 1, std::memory_order_release);
        return index;
    }
    return -1;
}

void ProgressReleaseSlot(int index) {
    std::lock_guard<std::mutex> guard(gChannel.lock);
    if (ProgressSlot* slot = SlotAt(index)) ClearSlot(*slot);
}

void ProgressResetSlots() {
    std::lock_guard<std::mutex> guard(gChannel.lock);
    gChannel.high.store(0);
}

int ProgressRead(int index, double* percent, int64_t* amountKb) {
    ProgressSlot* slot = SlotAt(index);
    if (slot == nullptr) return 0;
    if (percent != nullptr) *percent = ClampPercent(LoadDouble(slot->percent));
    if (amountKb != nullptr) {
        double kb = std::trunc(LoadDouble(slot->amount) / 1024.0);
        // The converter's value is not trusted to fit a 64-bit count.
        if (!(kb >= 0.0)) kb = 0.0;
        if (kb > 9.0e18) kb = 9.0e18;
        *amountKb = static_cast<int64_t>(kb);
    }
    return 1;
}

int ProgressAverage(double* average) {
    // Runs on every display refresh, so it takes no lock: H and the in-use
    // bytes are read atomically.
    ProgressSlot* slots = gChannel.slots.load(std::memory_order_acquire);
    int count = 0;
    double sum = 0.0;
    if (slots != nullptr) {
        const int high = gChannel.high.load(std::memory_order_acquire);
        for (int i = 0; i < high; ++i) {
            if (LoadByte(slots[i].inUse) != 0) {
                sum += ClampPercent(LoadDouble(slots[i].percent));
                ++count;
            }
        }
    }
    if (average != nullptr) *average = count > 0 ? sum / count : 0.0;
    return count;
}

int ProgressReadDuration(int index, double* duration) {
    ProgressSlot* slot = SlotAt(index);
    if (slot == nullptr) return 0;
    if (duration != nullptr) *duration = LoadDouble(slot->duration);
    return 1;
}

void ProgressRequestStop(int index) {
    if (ProgressSlot* slot = SlotAt(index)) StoreByte(slot->stop, 1);
}
