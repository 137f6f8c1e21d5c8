/*
 * Lets a conversion report its progress into one slot of a shared memory channel made by another
 * process, and read whether it is asked to stop. Open maps the whole channel and points at slot
 * index; the setters and StopRequested then use that pointer with relaxed atomic access, and the
 * destructor unmaps the channel.
 */
#include "tools/convert/slot.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

namespace {

void Store(double& field, double value) {
    // Relaxed: each field is read on its own, with no order to the other stores.
    std::atomic_ref<double>(field).store(value, std::memory_order_relaxed);
}

} // namespace

std::unique_ptr<SlotLink> SlotLink::Open(const std::string& digits, int index) {
    // Null for empty digits or an index outside 0 to kProgressSlotCount - 1.
    if (digits.empty() || index < 0 || index >= kProgressSlotCount) return nullptr;
    const std::string name = std::string(kProgressNamePrefix) + digits;
    const int fd = shm_open(name.c_str(), O_RDWR | O_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    struct stat st {};
    void* base = MAP_FAILED;
    // A smaller object is refused, since touching a mapping past its end faults.
    if (fstat(fd, &st) == 0 && static_cast<size_t>(st.st_size) >= kProgressChannelSize)
        base = mmap(nullptr, kProgressChannelSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    // The mapping stays valid once the descriptor is closed.
    close(fd);
    if (base == MAP_FAILED) return nullptr;
    // Slot 2, for example, starts 2 * kProgressSlotSize bytes into the mapping.
    auto* slot = reinterpret_cast<ProgressSlot*>(static_cast<char*>(base) +
                                                 static_cast<size_t>(index) * kProgressSlotSize);
    return std::unique_ptr<SlotLink>(new SlotLink(base, slot));
}

SlotLink::~SlotLink() {
    munmap(base_, kProgressChannelSize);
}

void SlotLink::SetPercent(double value) {
    Store(slot_->percent, value);
}
void SlotLink::SetAmount(double bytes) {
    Store(slot_->amount, bytes);
}
void SlotLink::SetSpeed(double value) {
    Store(slot_->speed, value);
}
void SlotLink::SetDuration(double seconds) {
    Store(slot_->duration, seconds);
}

bool SlotLink::StopRequested() const {
    return std::atomic_ref<uint8_t>(slot_->stop).load(std::memory_order_relaxed) != 0;
}
