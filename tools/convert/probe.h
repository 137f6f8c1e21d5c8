// Measuring a source in-process with libavformat.
#pragma once

#include <cstdint>
#include <string>

#include "converter/progress_slot.h"
#include "tools/convert/ffmpeg_output.h"

// A probe gives up past these, so that no file (gigabytes of zeros, a
// crafted header) keeps the program waiting or eats the machine's memory.
// Ordinary files need a fraction: about 0.2 s, a few MB read.
constexpr int kProbeSeconds = 8;
constexpr int64_t kProbeReadLimit = int64_t{64} << 20;
// The address space of a process that only probes; loading libavformat
// alone takes about 200 MB of it.
constexpr uint64_t kProbeMemoryLimit = uint64_t{1} << 30;

struct SourceInfo {
    bool opened = false; // a media file that libavformat could read
    bool hasAudioOrVideo = false;
    double duration = kDurationUnknown; // seconds
    StreamKinds streamKinds;            // by stream index
    double frameRate = 0.0;             // the first video stream's, 0 when unknown
    int audioChannels = 0;              // the first audio stream's, 0 when unknown
    std::string error;                  // why it is not usable, for the user
    bool libraryMissing = false;        // libavformat itself could not be loaded

    // What a probe run accepts: readable, with sound or pictures. A raw
    // stream has no known length and is accepted all the same.
    bool Usable() const { return opened && hasAudioOrVideo; }
};

// Reads only the regular file found at path, through the descriptor it
// opened: nothing else at that name (a pipe put there meanwhile) and no
// other file that the source might name (a playlist's entries).
SourceInfo ProbeSource(const std::string& path);

// For a process that does nothing but probe: caps its address space at
// kProbeMemoryLimit. Never for a conversion, whose ffmpeg would inherit it.
void LimitMemoryForProbe();
