// What the program and movenna-convert share: the shared-memory block
// through which a converter reports progress and receives a stop request
// (both must agree on every byte: the offsets are fixed below), and the
// converter's own exit codes that the program acts on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr int kConverterExitInvalidSource = -20; // probe: not a usable video or audio file
constexpr int kConverterExitAudioRefused = -25;  // the encoder refused the audio options
// Stopped through the slot: the unfinished output was removed, nothing kept.
constexpr int kConverterExitStopped = -30;

// A line the converter writes on standard error after a complete run that
// the user should still hear of (a damaged source): the program shows it on
// the finished row.
constexpr const char* kConverterNotePrefix = "note: ";

// A conversion writes here and renames to the output name only once the
// output is complete, so an unfinished file never looks finished. The program
// reserves the output name itself (an empty file it created exclusively);
// the converter replaces only such an empty file, never anything else.
constexpr const char* kPartialSuffix = ".part";
constexpr size_t kPartialSuffixLength = 5;
inline std::string PartialOutputPath(const std::string& output) {
    return output + kPartialSuffix;
}

// The probe's duration when the source is readable but its length unknown
// (a raw stream): it is added with length 0 and converts.
constexpr double kDurationUnknown = -1.0;

constexpr int kProgressSlotCount = 1000;
constexpr size_t kProgressSlotSize = 48;
constexpr size_t kProgressChannelSize = 48100; // 1000 slots + 100 unused bytes
constexpr int kProgressNameDigits = 12;
// Shared-memory object name: this prefix followed by the 12 digits.
constexpr const char* kProgressNamePrefix = "/movenna-";

struct ProgressSlot {
    uint8_t inUse; // program: 1 while a job or probe owns the slot
    uint8_t pad1[7];
    double percent; // converter: 0.0 to 100.0 done
    uint8_t stop;   // program: 1 asks the converter to end the run
    uint8_t pad2[7];
    double amount;   // converter: bytes written so far
    double speed;    // converter: encoding speed (x real time)
    double duration; // converter: source duration in seconds (probe)
};

static_assert(sizeof(ProgressSlot) == kProgressSlotSize);
static_assert(offsetof(ProgressSlot, inUse) == 0);
static_assert(offsetof(ProgressSlot, percent) == 8);
static_assert(offsetof(ProgressSlot, stop) == 16);
static_assert(offsetof(ProgressSlot, amount) == 24);
static_assert(offsetof(ProgressSlot, speed) == 32);
static_assert(offsetof(ProgressSlot, duration) == 40);
static_assert(kProgressSlotCount * kProgressSlotSize + 100 == kProgressChannelSize);
