// Old audio encoder names that the converter replaces before ffmpeg sees
// them. Inline, so that movenna-convert uses the same table without the rest
// of the converter layer.
#pragma once

#include <string>
#include <string_view>

struct EncoderRename {
    const char* old;
    const char* now;
};

inline constexpr EncoderRename kOldAudioEncoders[] = {
    {.old = "libfaac", .now = "aac"},
    {.old = "libfdk_aac", .now = "aac"},
    {.old = "libamr_nb", .now = "libopencore_amrnb"},
    {.old = "amr_nb", .now = "libopencore_amrnb"},
};

// The encoder ffmpeg runs for an audio encoder name (lower case) in a WAVE
// file (wave) or another.
inline std::string ConverterAudioEncoder(std::string_view name, bool wave) {
    for (const EncoderRename& rename : kOldAudioEncoders)
        if (name == rename.old) return rename.now;
    // WAVE has no signed 8-bit samples; unsigned is its 8-bit format.
    if (wave && name == "pcm_s8") return "pcm_u8";
    return std::string(name);
}
