// Measuring a source in-process with libavformat.
#pragma once

#include <cstdint>
#include <string>

#include "converter/progress_slot.h"
#include "tools/convert/ffmpeg_output.h"
#include "tools/convert/translate.h"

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
    SourceFacts facts;                  // with ProbeDepth::Full; partly otherwise
    std::string error;                  // why it is not usable, for the user
    bool libraryMissing = false;        // libavformat itself could not be loaded

    // What a probe run accepts: readable, with sound or pictures. A raw
    // stream has no known length and is accepted all the same.
    bool Usable() const { return opened && hasAudioOrVideo; }
};

// How much of the source a probe reads. Most containers tell the streams'
// kinds and the length in their header, which is all a probe for the list
// needs; a conversion also needs the pixel format, the colours and the field
// order, which only the first frames tell.
enum class ProbeDepth { Header, Full };

// Reads only the regular file found at path, through the descriptor it
// opened: nothing else at that name (a pipe put there meanwhile) and no
// other file that the source might name (a playlist's entries).
SourceInfo ProbeSource(const std::string& path, ProbeDepth depth = ProbeDepth::Header);

// For a process that does nothing but probe: caps its address space at
// kProbeMemoryLimit. Never for a conversion, whose ffmpeg would inherit it.
void LimitMemoryForProbe();
