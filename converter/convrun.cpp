/*
 * Runs the external converter for a conversion or a probe, and turns its exit status and messages
 * into a result code and a one-line reason. ConverterRun builds the command and runs it polled. On
 * the audio-refused code it retries once without the audio options. It then treats a zero-size
 * output as a failure and removes the unfinished file after a kill. ConverterProbe borrows a
 * progress slot, runs the probe through ProbeWithSlot, reads the duration back from that slot, and
 * releases the slot before returning. ThreadsPerConversion and CoresAvailable split the cores
 * among conversions running at once.
 */
#include "converter/convrun.h"

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "converter/cmdline.h"
#include "converter/progress.h"
#include "converter/progress_slot.h"
#include "converter/sizetext.h"

namespace {

// One line for the user: the converter's last words, or what we saw of it.
std::string FailureReason(int result, const std::string& converterPath,
                          const std::string& messages) {
    if (result == kRunNotStarted) return "the converter could not be started: " + converterPath;
    // The converter's own last words win over every generic wording below; only a failed start is
    // named before them.
    std::string line = LastMeaningfulLine(messages);
    if (!line.empty()) return line;
    if (result == kRunNoOutput) return "the converter wrote no output";
    if (result == kConverterExitStopped) return "stopped";
    // kExitBySignal alone means the end could not be read; signal N is stored as kExitBySignal -
    // N, so subtracting recovers N.
    if (result == kExitBySignal)
        return "the converter ended, but its exit status could not be read";
    if (IsExitBySignal(result))
        return "the converter was ended by signal " + std::to_string(kExitBySignal - result);
    return "the converter ended with code " + std::to_string(result);
}

// The converter's note on a complete run, without its mark; "" when it left none.
std::string ConverterNote(const std::string& messages) {
    const std::string prefix = kConverterNotePrefix;
    std::string note;
    size_t start = 0;
    while (start < messages.size()) {
        size_t end = messages.find('\n', start);
        if (end == std::string::npos) end = messages.size();
        // A line shorter than the prefix compares unequal, and each match overwrites note, so the
        // last marked line wins.
        if (messages.compare(start, prefix.size(), prefix) == 0)
            note = messages.substr(start + prefix.size(), end - start - prefix.size());
        start = end + 1;
    }
    return note;
}

// Only a regular file: what stands there otherwise is not ours.
void RemoveUnfinishedOutput(const std::string& outputPath) {
    const std::string partial = PartialOutputPath(outputPath);
    struct stat st {};
    // lstat does not follow a link, so a link or folder at the partial path is left alone.
    if (!outputPath.empty() && lstat(partial.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        unlink(partial.c_str());
}

void RemoveEmptyFile(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0)
        unlink(path.c_str());
}

} // namespace

int ConverterRun(const std::string& converterPath, const std::string& sourcePath,
                 const std::string& outputPath, int progressSlot, const AppSettings& snapshot,
                 ProcessCallback tick, void* data, std::string* reason, int threads) {
    if (reason) reason->clear();
    std::string messages;
    // Without a reason the messages are not kept, so they reach stderr as usual.
    std::string* keep = reason ? &messages : nullptr;
    int result = kRunNotStarted;
    CommandLine cmd;
    int exitCode = 0;
    if (CmdBuildConvert(cmd, converterPath, sourcePath, outputPath, progressSlot, snapshot, false,
                        threads) &&
        ProcessRunPolled(cmd, &exitCode, kConvertPollMs, tick, data, keep)) {
        result = exitCode;
        // The retry passes true to drop the audio options; if it cannot start, the first run's
        // refusal stays the result.
        if (exitCode == kConverterExitAudioRefused) {
            CommandLine retry;
            bool started = CmdBuildConvert(retry, converterPath, sourcePath, outputPath,
                                           progressSlot, snapshot, true, threads) &&
                           ProcessRunPolled(retry, &exitCode, kConvertPollMs, tick, data, keep);
            result = started ? exitCode : kConverterExitAudioRefused;
        }
        // FileSize64 returning 0 counts as no output even though the converter reported success.
        if (result == 0 && FileSize64(outputPath.c_str()) == 0) {
            result = kRunNoOutput;
            // What the converter called done is empty: nothing is lost.
            RemoveEmptyFile(outputPath);
        }
        // A converter that was killed could not remove its unfinished file.
        if (IsExitBySignal(result)) RemoveUnfinishedOutput(outputPath);
    }
    // A failure gets a reason line; a success gets the converter's note or "".
    if (reason && result != 0) *reason = FailureReason(result, converterPath, messages);
    if (reason && result == 0) *reason = ConverterNote(messages);
    return result;
}

// One conversion alone returns 0, leaving the choice to ffmpeg. For example, 3 at once on 8 cores
// gives 8/3 = 2, and 16 on 4 cores gives 0, raised to 1.
int ThreadsPerConversion(int atOnce, int cores) {
    if (atOnce <= 1) return 0;
    return std::max(1, cores / atOnce);
}

int CoresAvailable() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // The affinity mask is preferred because the process may be held to fewer cores than are
    // online; the fallbacks are the online count, then 1.
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<int>(online) : 1;
}

namespace {

ProbeResult ProbeWithSlot(const std::string& converterPath, const std::string& sourcePath, int slot,
                          uint32_t& duration, std::string* errorText, bool& ran) {
    CommandLine cmd;
    if (!CmdBuildProbe(cmd, converterPath, sourcePath, slot)) return ProbeResult::Failed;
    int exitCode = 0;
    // ran tells the caller whether the converter started, which decides whether it may word the
    // failure itself.
    ran = ProcessRunPolled(cmd, &exitCode, kProbePollMs, nullptr, nullptr, errorText) != 0;
    if (!ran) return ProbeResult::Failed;
    if (exitCode == kConverterExitInvalidSource) return ProbeResult::Invalid;
    // A converter that failed or crashed measured nothing: the cleared
    // slot's 0 is no duration.
    if (exitCode != 0) return ProbeResult::Failed;
    double seconds = 0.0;
    // The slot is read only after exit 0, when the converter has written its measure.
    if (!ProgressReadDuration(slot, &seconds)) return ProbeResult::Failed;
    return ProbeDurationVerdict(seconds, duration);
}

} // namespace

ProbeResult ProbeDurationVerdict(double seconds, uint32_t& duration) {
    // Readable, but its length cannot be known (a raw stream): it still converts.
    if (seconds == kDurationUnknown) seconds = 0.0;
    if (std::isnan(seconds) || seconds < 0.0) return ProbeResult::Invalid;
    // Fractions are truncated and huge values are clamped: 12.9 gives 12, and 5e9 gives
    // UINT32_MAX.
    duration =
        seconds >= static_cast<double>(UINT32_MAX) ? UINT32_MAX : static_cast<uint32_t>(seconds);
    return ProbeResult::Accepted;
}

ProbeResult ConverterProbe(const std::string& converterPath, const std::string& sourcePath,
                           uint32_t& duration, std::string* reason) {
    if (reason) reason->clear();
    int slot = ProgressAllocSlot();
    // Without a slot the duration could not be read back: no run at all.
    if (slot < 0) {
        if (reason) *reason = "no progress slot is free for the probe";
        return ProbeResult::Failed;
    }
    std::string errorText;
    bool ran = false;
    ProbeResult result = ProbeWithSlot(converterPath, sourcePath, slot, duration,
                                       reason ? &errorText : nullptr, ran);
    // Released before the reason is built, on every path once the slot was allocated.
    ProgressReleaseSlot(slot);
    if (reason && result != ProbeResult::Accepted) {
        *reason = LastMeaningfulLine(errorText);
        // A converter that could not start is named once by the caller.
        if (reason->empty() && ran && result == ProbeResult::Failed)
            *reason = "the converter could not examine the file";
    }
    return result;
}
