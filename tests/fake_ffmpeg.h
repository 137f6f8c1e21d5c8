// A stand-in ffmpeg that answers `-encoders` with a listing captured from
// Debian 12's ffmpeg 5.1 (cut down to the encoders our profiles use and
// names that look like them), less the encoders a test takes away.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/test_support.h"

inline constexpr const char* kCapturedEncoders = R"(Encoders:
 V..... = Video
 A..... = Audio
 S..... = Subtitle
 .F.... = Frame-level multithreading
 ..S... = Slice-level multithreading
 ...X.. = Codec is experimental
 ....B. = Supports draw_horiz_band
 .....D = Supports direct rendering method 1
 ------
 V....D libx264              libx264 H.264 / AVC / MPEG-4 AVC / MPEG-4 part 10 (codec h264)
 V....D libx264rgb           libx264 H.264 / AVC / MPEG-4 AVC / MPEG-4 part 10 RGB (codec h264)
 V....D libx265              libx265 H.265 / HEVC (codec hevc)
 V..... libsvtav1            SVT-AV1(Scalable Video Technology for AV1) encoder (codec av1)
 V....D libvpx               libvpx VP8 (codec vp8)
 V....D libvpx-vp9           libvpx VP9 (codec vp9)
 V.S... mpeg1video           MPEG-1 video
 V.S... mpeg2video           MPEG-2 video
 V....D mpeg2_vaapi          MPEG-2 (VAAPI) (codec mpeg2video)
 V.S... mpeg4                MPEG-4 part 2
 V..... msmpeg4v2            MPEG-4 part 2 Microsoft variant version 2
 V..... wmv1                 Windows Media Video 7
 V..... wmv2                 Windows Media Video 8
 A..... aac                  AAC (Advanced Audio Coding)
 A..... libopus              libopus Opus (codec opus)
 A....D flac                 FLAC (Free Lossless Audio Codec)
 A....D libmp3lame           libmp3lame MP3 (MPEG audio layer 3) (codec mp3)
 A....D libvorbis            libvorbis (codec vorbis)
 A..... mp2                  MP2 (MPEG audio layer 2)
 A..... mp2fixed             MP2 fixed point (MPEG audio layer 2) (codec mp2)
 A....D pcm_s16le            PCM signed 16-bit little-endian
 A....D pcm_s16le_planar     PCM signed 16-bit little-endian planar
 A....D pcm_s8               PCM signed 8-bit
 A....D pcm_u8               PCM unsigned 8-bit
 A..... wmav1                Windows Media Audio 1
 A..... wmav2                Windows Media Audio 2
 A....D ac3                  ATSC A/52A (AC-3)
)";

// The captured listing without the lines of these encoders.
inline std::string EncodersListingWithout(const std::vector<std::string>& names) {
    std::istringstream in(kCapturedEncoders);
    std::string kept;
    for (std::string line; std::getline(in, line);) {
        bool drop = false;
        for (const std::string& name : names)
            drop = drop || line.find(" " + name + " ") == 7; // after " V....D"
        if (!drop) kept += line + "\n";
    }
    return kept;
}

// Writes folder/ffmpeg, a shell script running body, executable; its path.
// Every run adds a line to folder/ffmpeg-calls.
inline std::string WriteFakeFfmpegScript(const std::string& folder, const std::string& body) {
    const std::string path = folder + "/ffmpeg";
    std::ofstream(path, std::ios::trunc)
        << "#!/bin/sh\necho \"$*\" >> '" << folder << "/ffmpeg-calls'\n"
        << body << "\n";
    chmod(path.c_str(), 0755);
    return path;
}

// A fake whose listing lacks the encoders named.
inline std::string WriteFakeFfmpeg(const std::string& folder,
                                   const std::vector<std::string>& without = {}) {
    return WriteFakeFfmpegScript(folder,
                                 "cat <<'LISTING'\n" + EncodersListingWithout(without) + "LISTING");
}

// How often the fake in folder ran.
inline int FakeFfmpegCalls(const std::string& folder) {
    std::ifstream in(folder + "/ffmpeg-calls");
    int n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
}

// PATH set to value while it lives, then put back.
class ScopedSearchPath : public ScopedEnv {
public:
    explicit ScopedSearchPath(const std::string& value) : ScopedEnv("PATH", value) {}
};

// PATH with folder in front, so that its ffmpeg is the one found.
inline std::string SearchPathWith(const std::string& folder) {
    const char* path = getenv("PATH");
    return folder + ":" + (path != nullptr && *path != '\0' ? path : "/usr/bin:/bin");
}
