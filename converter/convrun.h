// One conversion or probe through the external converter.
#pragma once

#include <cstdint>
#include <string>

#include "converter/progress_slot.h" // the converter's own exit codes
#include "util/process.h"

struct AppSettings;

// Results of ConverterRun besides 0 and the converter's own exit code.
constexpr int kRunNoOutput = -1;      // output missing or empty after the run
constexpr int kRunNotStarted = -1000; // the converter could not be started
// A converter that started and ended by a signal, or in a way that could not
// be read, must never look like one that could not start.
static_assert(kRunNotStarted < -128 && !IsExitBySignal(kRunNotStarted));

// Slice of the wait for a conversion (a stop is acted on within one; the
// caller redraws less often) and for a probe.
constexpr int kConvertPollMs = 100;
constexpr int kProbePollMs = 10;

// Converts source into output with the snapshot's options, calling
// tick(data) after every wait slice. Returns 0 when the converter ended with
// 0 and left a non-empty output; kRunNotStarted when it could not be started
// (or its command could not be built): no file is touched; after -25 the
// command is run once more without the audio bitrate, channel and
// sample-rate options, and -25 is the result when that run cannot start;
// kRunNoOutput when the output is missing or empty; otherwise the
// converter's exit code (kExitBySignal - N when signal N killed it,
// kExitBySignal when its end could not be read; kConverterExitStopped after
// a stop). The output path is left as it is
// (its owner, who reserved it, clears it); only the unfinished output of a
// converter that was killed is removed. tick may end the run by returning
// false (see ProcessRunPolled).
// With reason, the converter's messages are kept instead of reaching our
// stderr, and a failed run leaves there one line saying why; a complete run
// the converter's note, if it left one (a damaged source), else "".
// threads > 0 is passed on to the converter (see CmdBuildConvert).
int ConverterRun(const std::string& converterPath, const std::string& sourcePath,
                 const std::string& outputPath, int progressSlot, const AppSettings& snapshot,
                 ProcessCallback tick, void* data, std::string* reason = nullptr, int threads = 0);

// The decoder threads each ffmpeg gets when atOnce conversions share the
// cores: the cores left per conversion, so that they do not fight over them
// (measured faster than ffmpeg's own count, two at once on two cores). 0,
// ffmpeg's own choice, for a conversion that runs alone.
int ThreadsPerConversion(int atOnce, int cores);
// The cores this program may run on (its affinity), at least 1.
int CoresAvailable();

enum class ProbeResult {
    Accepted, // duration is set
    Invalid,  // the converter says the source is not usable: the caller shows "%s Invalid video"
    Failed,   // no slot, or the converter could not start, failed or crashed: rejected
};

// Measures a source through the converter's probe command, in whole seconds.
// Takes a progress slot for the run and gives it back in every case. With reason, the converter's
// stderr is kept instead of passed on, and reason receives its last line that says something when
// the result is not Accepted ("" otherwise).
ProbeResult ConverterProbe(const std::string& converterPath, const std::string& sourcePath,
                           uint32_t& duration, std::string* reason = nullptr);

// A probe's measure in seconds as the program keeps it: whole seconds, 0
// for a length that cannot be known (a raw stream still converts), and
// Invalid for a measure that makes no sense.
ProbeResult ProbeDurationVerdict(double seconds, uint32_t& duration);
