#include "tools/convert/translate.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "converter/progress_slot.h"

namespace {

struct ContainerRow {
    const char* key; // extension, or -f value as the old syntax wrote it
    const char* muxer;
    const char* videoEncoder;
    bool audioOnly;
    const char* audioEncoder = ""; // only where ffmpeg's default needs care
};

// Old -f names that 5.1 no longer takes map here too (wmv, wma, m4a, mpg).
// clang-format off
constexpr ContainerRow kContainers[] = {
    {.key = "mp4", .muxer = "mp4", .videoEncoder = "libx264", .audioOnly = false},
    {.key = "m4v", .muxer = "ipod", .videoEncoder = "libx264", .audioOnly = false},
    {.key = "mov", .muxer = "mov", .videoEncoder = "libx264", .audioOnly = false},
    {.key = "mkv", .muxer = "matroska", .videoEncoder = "libx264", .audioOnly = false},
    {.key = "avi", .muxer = "avi", .videoEncoder = "mpeg4", .audioOnly = false},
    {.key = "mpg", .muxer = "mpeg", .videoEncoder = "mpeg1video", .audioOnly = false},
    {.key = "mpeg", .muxer = "mpeg", .videoEncoder = "mpeg1video", .audioOnly = false},
    {.key = "wmv", .muxer = "asf", .videoEncoder = "msmpeg4", .audioOnly = false},
    {.key = "asf", .muxer = "asf", .videoEncoder = "msmpeg4", .audioOnly = false},
    {.key = "3gp", .muxer = "3gp", .videoEncoder = "h263", .audioOnly = false,
     .audioEncoder = "libopencore_amrnb"},
    {.key = "flv", .muxer = "flv", .videoEncoder = "flv", .audioOnly = false},
    {.key = "mp3", .muxer = "mp3", .videoEncoder = "", .audioOnly = true},
    {.key = "wav", .muxer = "wav", .videoEncoder = "", .audioOnly = true},
    {.key = "wma", .muxer = "asf", .videoEncoder = "", .audioOnly = true},
    {.key = "mp2", .muxer = "mp2", .videoEncoder = "", .audioOnly = true},
    {.key = "m4a", .muxer = "ipod", .videoEncoder = "", .audioOnly = true},
    {.key = "amr", .muxer = "amr", .videoEncoder = "", .audioOnly = true,
     .audioEncoder = "libopencore_amrnb"},
    {.key = "aac", .muxer = "adts", .videoEncoder = "", .audioOnly = true},
    {.key = "ac3", .muxer = "ac3", .videoEncoder = "", .audioOnly = true},
    {.key = "ogg", .muxer = "ogg", .videoEncoder = "", .audioOnly = true},
    {.key = "flac", .muxer = "flac", .videoEncoder = "", .audioOnly = true},
    {.key = "webm", .muxer = "webm", .videoEncoder = "libvpx-vp9", .audioOnly = false,
     .audioEncoder = "libopus"},
    {.key = "opus", .muxer = "opus", .videoEncoder = "", .audioOnly = true,
     .audioEncoder = "libopus"},
};
// clang-format on

struct NameRow {
    const char* old;
    const char* now;
};

constexpr NameRow kAudioEncoders[] = {
    {.old = "libfaac", .now = "aac"},
    {.old = "libfdk_aac", .now = "aac"},
    {.old = "libamr_nb", .now = "libopencore_amrnb"},
    {.old = "amr_nb", .now = "libopencore_amrnb"},
};

// Today's encoders: the constant-quality mode that an Original bitrate asks
// for, and the speed they run at in either mode. Each quality was chosen to
// look alike at about the smallest size; the speeds keep a 1080p conversion
// near real time on two cores (figures in docs/CONVERTER.md).
struct EncoderDefaults {
    const char* encoder;
    std::array<const char*, 4> quality; // ended early by a null
    std::array<const char*, 6> speed;
};

// clang-format off
constexpr EncoderDefaults kEncoderDefaults[] = {
    {.encoder = "libx264", .quality = {"-crf", "23"}, .speed = {"-preset", "fast"}},
    {.encoder = "libx265", .quality = {"-crf", "24"}, .speed = {"-preset", "fast"}},
    // VP9 is constant quality only with the bit rate limit taken off.
    {.encoder = "libvpx-vp9", .quality = {"-crf", "32", "-b:v", "0"},
     .speed = {"-row-mt", "1", "-deadline", "good", "-cpu-used", "4"}},
    {.encoder = "libsvtav1", .quality = {"-crf", "35"}, .speed = {"-preset", "8"}},
};
// clang-format on

struct Rate {
    int num;
    int den;
};

constexpr Rate kMpegRates[] = {
    {24000, 1001}, {24, 1}, {25, 1}, {30000, 1001}, {30, 1}, {50, 1}, {60000, 1001}, {60, 1},
};

// Pixels without a stated aspect are taken as square. The scale to a
// chosen size then keeps the display shape (1280x720 at 320x240 gets a 4:3
// pixel aspect) as it does for a source that states square pixels; left
// unstated, ffmpeg would stretch the picture to the new size.
constexpr const char* kSquareWhereUnstated = "setsar=sar:max=10000";

// An Original size brought to even numbers, which 4:2:0 encoders need
// (libx264 and wmv1 refuse odd ones), the same way.
constexpr const char* kEvenSizeFilter = "setsar=sar:max=10000,scale=trunc(iw/2)*2:trunc(ih/2)*2";

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string ExtensionOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    return Lower(path.substr(dot + 1));
}

bool IsX264(const std::string& encoder) {
    return encoder == "libx264" || encoder == "h264" || encoder == "libx264rgb";
}

bool IsMpeg12(const std::string& encoder) {
    return encoder == "mpeg1video" || encoder == "mpeg2video";
}

// A whole number, possibly signed; false for anything else.
bool ParseLong(const std::string& text, long& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    value = std::strtol(text.c_str(), &end, 10);
    return end && *end == '\0';
}

// "WxH" with both sides above 0.
bool ParseFrameSize(const std::string& text, long& width, long& height) {
    const size_t x = text.find('x');
    return x != std::string::npos && ParseLong(text.substr(0, x), width) &&
           ParseLong(text.substr(x + 1), height) && width > 0 && height > 0;
}

bool IsAmrEncoder(const std::string& encoder) {
    return encoder == "libopencore_amrnb";
}

// ffmpeg's encoder names are all lower case.
std::string VideoEncoder(const ConvertRequest& request, const ContainerInfo& container) {
    return request.videoCodec.empty() ? container.videoEncoder : Lower(request.videoCodec);
}

bool WritesVideo(const ConvertRequest& request, const ContainerInfo& container) {
    return !request.noVideo && !container.audioOnly;
}

// The nearest even number not above value, at least 2.
long EvenDown(long value) {
    return std::max(2L, value - value % 2);
}

template <size_t N>
void AddWords(std::vector<std::string>& args, const std::array<const char*, N>& words) {
    for (const char* word : words)
        if (word != nullptr) args.emplace_back(word);
}

const EncoderDefaults* DefaultsFor(const std::string& encoder) {
    for (const EncoderDefaults& row : kEncoderDefaults)
        if (encoder == row.encoder) return &row;
    return nullptr;
}

// Players only take H.265 in an MP4 when it is tagged hvc1 (ffmpeg writes hev1).
bool NeedsHvc1Tag(const std::string& encoder, const ContainerInfo& container) {
    return encoder == "libx265" &&
           (container.muxer == "mp4" || container.muxer == "mov" || container.muxer == "ipod");
}

} // namespace

ContainerInfo ContainerFor(const std::string& format, const std::string& outputPath) {
    ContainerInfo info;
    const std::string key = format.empty() ? ExtensionOf(outputPath) : Lower(format);
    for (const ContainerRow& row : kContainers) {
        if (key == row.key) {
            info.muxer = row.muxer;
            info.videoEncoder = row.videoEncoder;
            info.audioOnly = row.audioOnly;
            info.audioEncoder = row.audioEncoder;
            return info;
        }
    }
    info.muxer = format; // an -f name we do not know goes to ffmpeg as typed
    return info;
}

std::string FfmpegFileArg(const std::string& path) {
    return "file:" + path;
}

FfmpegEnds EndsByName(const ConvertRequest& request) {
    return {.input = FfmpegFileArg(request.source),
            .output = FfmpegFileArg(PartialOutputPath(request.output)),
            .muxer = {}};
}

std::string StripBitsSuffix(const std::string& value) {
    if (value.size() >= 2 && value.back() == 'b') {
        const char before = value[value.size() - 2];
        if (std::isdigit(static_cast<unsigned char>(before)) || std::strchr("kKmMgG", before))
            return value.substr(0, value.size() - 1);
    }
    return value;
}

std::string MpegStandardRate(double fps) {
    if (!(fps > 0.0) || !std::isfinite(fps)) return {};
    const Rate* best = &kMpegRates[0];
    double bestDiff = INFINITY;
    for (const Rate& candidate : kMpegRates) {
        const double diff = std::fabs(static_cast<double>(candidate.num) / candidate.den - fps);
        if (diff < bestDiff) {
            bestDiff = diff;
            best = &candidate;
        }
    }
    return best->den == 1 ? std::to_string(best->num)
                          : std::to_string(best->num) + "/" + std::to_string(best->den);
}

std::string SnapMpegFrameRate(const std::string& rate) {
    double fps = 0.0;
    const size_t slash = rate.find('/');
    char* end = nullptr;
    if (slash == std::string::npos) {
        fps = std::strtod(rate.c_str(), &end);
        if (end == rate.c_str() || *end != '\0') return {};
    } else {
        const std::string numText = rate.substr(0, slash);
        const std::string denText = rate.substr(slash + 1);
        const double num = std::strtod(numText.c_str(), &end);
        if (end == numText.c_str() || *end != '\0') return {};
        const double den = std::strtod(denText.c_str(), &end);
        if (end == denText.c_str() || *end != '\0' || den <= 0.0) return {};
        fps = num / den;
    }
    return MpegStandardRate(fps);
}

std::string EvenFrameSize(const std::string& size) {
    long width = 0;
    long height = 0;
    if (!ParseFrameSize(size, width, height)) return size;
    return std::to_string(EvenDown(width)) + "x" + std::to_string(EvenDown(height));
}

std::string FitBoxFilter(const std::string& box) {
    long width = 0;
    long height = 0;
    if (!ParseFrameSize(box, width, height)) return {};
    // The display size is the width times the pixel aspect (1 where none is
    // stated); it shrinks by one factor, at most 1, until it fits the box,
    // and comes out in square pixels, each side cut down to an even number
    // (a hair added first, so that a side the box fits exactly is not lost
    // to rounding).
    const std::string w = std::to_string(width);
    const std::string h = std::to_string(height);
    const std::string factor = "min(1\\,min(" + w + "/(iw*sar)\\," + h + "/ih))";
    return "scale=w='max(2\\,2*trunc(iw*sar*" + factor + "/2+0.0001))':h='max(2\\,2*trunc(ih*" +
           factor + "/2+0.0001))',setsar=1";
}

bool NeedsSourceFrameRate(const ConvertRequest& request) {
    const ContainerInfo container = ContainerFor(request.format, request.output);
    return WritesVideo(request, container) && request.frameRate.empty() &&
           IsMpeg12(VideoEncoder(request, container));
}

bool NeedsSourceChannels(const ConvertRequest& request) {
    if (request.noAudio || !request.channels.empty()) return false;
    const std::string encoder = TranslatedAudioEncoder(request);
    return encoder == "aac" || encoder == "libopus" || encoder == "flac";
}

std::string ModernAudioEncoder(const std::string& name, const ContainerInfo& container) {
    const std::string lower = Lower(name);
    for (const NameRow& row : kAudioEncoders)
        if (lower == row.old) return row.now;
    // WAVE has no signed 8-bit samples; unsigned is its 8-bit format.
    if (lower == "pcm_s8" && container.muxer == "wav") return "pcm_u8";
    return lower;
}

std::string TranslatedAudioEncoder(const ConvertRequest& request) {
    if (request.noAudio) return {};
    const ContainerInfo container = ContainerFor(request.format, request.output);
    if (!request.audioCodec.empty()) return ModernAudioEncoder(request.audioCodec, container);
    return container.audioEncoder;
}

std::vector<std::string> TranslateForFfmpeg(const ConvertRequest& request, const FfmpegEnds& ends,
                                            double sourceFrameRate) {
    const ContainerInfo container = ContainerFor(request.format, request.output);
    const bool video = WritesVideo(request, container);
    const bool audio = !request.noAudio;

    // clang-format off
    std::vector<std::string> args = {
        "-hide_banner", "-y", "-nostats",
        "-progress", "pipe:1", "-stats_period", "0.2",
    };
    // clang-format on
    auto add = [&args](std::initializer_list<std::string> items) {
        args.insert(args.end(), items);
    };
    // For the decoder only: an encoder held to fewer threads would stay that
    // slow after the other conversions have ended.
    if (request.threads > 0) add({"-threads", std::to_string(request.threads)});
    add({"-i", ends.input});

    if (!video) add({"-vn"});
    if (!audio) add({"-an"});

    if (video) {
        const std::string encoder = VideoEncoder(request, container);
        if (!request.videoCodec.empty()) add({"-c:v", encoder});
        if (!request.videoTag.empty()) {
            // The FourCC is written as typed; players look for the capitals.
            std::string tag = request.videoTag;
            if (Lower(tag) == "divx") tag = "DIVX";
            if (Lower(tag) == "xvid") tag = "XVID";
            add({"-tag:v", tag});
        } else if (NeedsHvc1Tag(encoder, container)) {
            add({"-tag:v", "hvc1"});
        }
        const std::string fit = FitBoxFilter(request.fitBox);
        if (!fit.empty()) {
            add({"-vf", fit});
        } else if (!request.frameSize.empty()) {
            // A copied stream keeps its size, and takes no filter.
            if (encoder != "copy") add({"-vf", kSquareWhereUnstated});
            add({"-s", EvenFrameSize(request.frameSize)});
        } else if (encoder != "copy") {
            add({"-vf", kEvenSizeFilter});
        }
        std::string rate = request.frameRate;
        // MPEG-1/2 know only a few rates; pick the nearest rather than be
        // refused or write a non-standard stream. Without a rate asked for,
        // the one nearest the source's (ffmpeg would keep 15 fps and fail).
        if (IsMpeg12(encoder)) {
            const std::string snapped =
                rate.empty() ? MpegStandardRate(sourceFrameRate) : SnapMpegFrameRate(rate);
            if (!snapped.empty()) rate = snapped;
        }
        if (!rate.empty()) add({"-r", rate});
        const EncoderDefaults* defaults = DefaultsFor(encoder);
        if (!request.videoBitrate.empty()) {
            add({"-b:v", StripBitsSuffix(request.videoBitrate)});
        } else if (request.constantQuality && defaults != nullptr) {
            AddWords(args, defaults->quality);
        } else if (request.sameQuality || request.constantQuality) {
            if (IsX264(encoder))
                add({"-crf", "18"});
            else if (defaults != nullptr)
                AddWords(args, defaults->quality);
            else
                add({"-q:v", "2"});
        }
        // libx264's own speed stays for the older rows, which never ask for
        // its quality mode; the newer encoders are far too slow without one.
        if (defaults != nullptr && (request.constantQuality || !IsX264(encoder)))
            AddWords(args, defaults->speed);
        if (!request.aspect.empty()) add({"-aspect", request.aspect});
    }

    if (audio) {
        const std::string encoder = TranslatedAudioEncoder(request);
        if (!request.audioCodec.empty()) add({"-c:a", encoder});
        if (!request.audioBitrate.empty()) add({"-b:a", StripBitsSuffix(request.audioBitrate)});
        if (IsAmrEncoder(encoder)) {
            add({"-ac", "1", "-ar", "8000"}); // the only layout AMR-NB takes
        } else {
            if (!request.channels.empty()) add({"-ac", request.channels});
            if (!request.sampleRate.empty()) add({"-ar", request.sampleRate});
        }
        if (!request.volume.empty()) {
            long volume = 0;
            if (!ParseLong(request.volume, volume))
                add({"-vol", request.volume}); // let ffmpeg judge what it is
            else if (volume != 256)
                add({"-af", "volume=" + std::to_string(volume) + "/256"});
        }
    }

    const std::string& muxer = container.muxer.empty() ? ends.muxer : container.muxer;
    if (!muxer.empty()) add({"-f", muxer});
    args.insert(args.end(), request.extra.begin(), request.extra.end());
    args.push_back(ends.output);
    return args;
}
