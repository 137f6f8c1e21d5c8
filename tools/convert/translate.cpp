#include "tools/convert/translate.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "converter/encoder_names.h"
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
    // Only for pictures too small for SVT-AV1; constant quality needs the
    // bit rate limit taken off, as with VP9.
    {.encoder = "libaom-av1", .quality = {"-crf", "35", "-b:v", "0"},
     .speed = {"-cpu-used", "6", "-row-mt", "1"}},
};
// clang-format on

struct Rate {
    int num;
    int den;
};

constexpr Rate kMpegRates[] = {
    {24000, 1001}, {24, 1}, {25, 1}, {30000, 1001}, {30, 1}, {50, 1}, {60000, 1001}, {60, 1},
};

// What the players of each encoder's files take. Every encoder writes 8-bit
// 4:2:0 (H.264 High, VP9 profile 0, MPEG-4 Simple and the older codecs'
// only format), but H.265 and AV1 keep a deeper source at 10 bits (Main 10,
// AV1 main), which is also what carries HDR. Frame rates above the limit are
// more than the devices of those files play.
struct PictureLimits {
    const char* encoder;
    bool keepsTenBits;
    int maxFrameRate; // 0: no limit of its own (MPEG-1/2 take a standard rate)
};

// clang-format off
constexpr PictureLimits kPictureLimits[] = {
    {.encoder = "libx264", .keepsTenBits = false, .maxFrameRate = 60},
    {.encoder = "libx265", .keepsTenBits = true, .maxFrameRate = 60},
    {.encoder = "libvpx-vp9", .keepsTenBits = false, .maxFrameRate = 60},
    {.encoder = "libsvtav1", .keepsTenBits = true, .maxFrameRate = 60},
    {.encoder = "libaom-av1", .keepsTenBits = true, .maxFrameRate = 60},
    {.encoder = "mpeg4", .keepsTenBits = false, .maxFrameRate = 30},
    {.encoder = "msmpeg4", .keepsTenBits = false, .maxFrameRate = 30},
    {.encoder = "msmpeg4v2", .keepsTenBits = false, .maxFrameRate = 30},
    {.encoder = "wmv1", .keepsTenBits = false, .maxFrameRate = 30},
    {.encoder = "wmv2", .keepsTenBits = false, .maxFrameRate = 30},
    {.encoder = "h263", .keepsTenBits = false, .maxFrameRate = 30},
    {.encoder = "h263p", .keepsTenBits = false, .maxFrameRate = 30},
    {.encoder = "flv", .keepsTenBits = false, .maxFrameRate = 30},
    {.encoder = "mpeg1video", .keepsTenBits = false, .maxFrameRate = 0},
    {.encoder = "mpeg2video", .keepsTenBits = false, .maxFrameRate = 0},
};
// clang-format on

// SVT-AV1 refuses a picture with fewer lines or columns than this.
constexpr int kSvtAv1MinSide = 64;

// The shapes MPEG-2 can state (besides square pixels, which ffmpeg's
// encoder does not pick by itself): any other is padded to the nearest.
constexpr Rate kMpeg2Shapes[] = {{4, 3}, {16, 9}, {221, 100}};

// A picture whose shape is this close to the one stated is stretched to it
// rather than padded.
constexpr double kShapeTolerance = 0.01;

// Sample rates the encoders that take only some of them take (ffmpeg 5.1);
// a rate asked for or kept goes to the nearest of these.
struct SampleRates {
    const char* encoder;
    std::array<int, 13> rates; // ended early by a 0
};

// clang-format off
constexpr SampleRates kSampleRates[] = {
    {.encoder = "libmp3lame", .rates = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000}},
    {.encoder = "mp2", .rates = {16000, 22050, 24000, 32000, 44100, 48000}},
    {.encoder = "ac3", .rates = {32000, 44100, 48000}},
    {.encoder = "wmav1", .rates = {8000, 11025, 16000, 22050, 32000, 44100, 48000}},
    {.encoder = "wmav2", .rates = {8000, 11025, 16000, 22050, 32000, 44100, 48000}},
    {.encoder = "libopus", .rates = {8000, 12000, 16000, 24000, 48000}},
    {.encoder = "aac", .rates = {7350, 8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000,
                                 64000, 88200, 96000}},
    {.encoder = "libopencore_amrnb", .rates = {8000}},
};
// clang-format on

// ffmpeg's channel bits.
constexpr uint64_t kFrontLeft = 0x1, kFrontRight = 0x2, kFrontCenter = 0x4, kLowFrequency = 0x8,
                   kBackLeft = 0x10, kBackRight = 0x20, kSideLeft = 0x200, kSideRight = 0x400;

struct Layout {
    const char* name;
    uint64_t mask;
};

// The layouts that the players of AAC, Opus, FLAC and Vorbis all take, up to
// the 5.1 that sound kept at its own channels is given. libopus refuses any
// other (5.1(side), as most AC-3 and DVD sound is, among them).
constexpr Layout kPlayerLayouts[] = {
    {"mono", kFrontCenter},
    {"stereo", kFrontLeft | kFrontRight},
    {"3.0", kFrontLeft | kFrontRight | kFrontCenter},
    {"quad", kFrontLeft | kFrontRight | kBackLeft | kBackRight},
    {"5.0", kFrontLeft | kFrontRight | kFrontCenter | kBackLeft | kBackRight},
    {"5.1", kFrontLeft | kFrontRight | kFrontCenter | kLowFrequency | kBackLeft | kBackRight},
};

// Channels in no known order: beyond this count not even a guess at their
// places is possible, and they are mixed into two.
constexpr int kMaxGuessedChannels = 8;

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

const PictureLimits* PictureLimitsFor(const std::string& encoder) {
    for (const PictureLimits& row : kPictureLimits)
        if (encoder == row.encoder) return &row;
    return nullptr;
}

std::string FractionText(int num, int den) {
    return den == 1 ? std::to_string(num) : std::to_string(num) + "/" + std::to_string(den);
}

// The rate for a source whose own is more than the encoder's players take:
// its average where that fits (a time base such as 1/1000 passes for a
// rate of 1000 fps), else the limit. Empty when the source's rate fits.
std::string LimitedFrameRate(const SourceFacts& source, int maxRate) {
    if (maxRate <= 0) return {};
    const double rate = std::max(source.streamRate.Value(), source.FramesPerSecond());
    if (rate <= maxRate + 0.01) return {};
    const Fraction average = source.averageRate;
    if (average.Known() && average.Value() <= maxRate + 0.01)
        return FractionText(average.num, average.den);
    return std::to_string(maxRate);
}

// HDR (PQ or HLG, BT.2020) brought to BT.709 SDR for an 8-bit output.
std::string ToneMapFilter(Transfer transfer) {
    const std::string in = transfer == Transfer::Pq ? "smpte2084" : "arib-std-b67";
    return "zscale=tin=" + in +
           ":pin=bt2020:min=bt2020nc:t=linear:npl=100,format=gbrpf32le,zscale=p=bt709,"
           "tonemap=tonemap=hable:desat=0,zscale=t=bt709:m=bt709:r=tv";
}

// Deinterlaces what is interlaced; frames that are not pass unchanged, so
// a source whose field order is unknown can take it too.
constexpr const char* kDeinterlace = "bwdif=mode=send_frame:parity=auto:deint=interlaced";

// The size the picture comes out at, where the source's is known: the box
// fitted into, the size asked for, or its own made even. 0x0 when unknown.
void OutputSize(const ConvertRequest& request, const SourceFacts& source, long& width,
                long& height) {
    width = height = 0;
    if (!source.HasPicture()) return;
    const double sar = source.pixelAspect.Known() ? source.pixelAspect.Value() : 1.0;
    long boxWidth = 0;
    long boxHeight = 0;
    if (ParseFrameSize(request.fitBox, boxWidth, boxHeight)) {
        const double shown = source.width * sar;
        const double factor = std::min({1.0, boxWidth / shown, double(boxHeight) / source.height});
        width = std::max(2L, 2 * static_cast<long>(shown * factor / 2 + 0.0001));
        height = std::max(2L, 2 * static_cast<long>(source.height * factor / 2 + 0.0001));
    } else if (ParseFrameSize(request.frameSize, width, height)) {
        width = EvenDown(width);
        height = EvenDown(height);
    } else {
        width = EvenDown(source.width);
        height = EvenDown(source.height);
    }
}

// MPEG-1 states a pixel aspect from a short table, MPEG-2 a display shape
// of 4:3, 16:9 or 2.21:1: a picture of another shape would be shown
// stretched. MPEG-1 gets square pixels (exact in its table); MPEG-2 the
// nearest shape it can state, the picture padded with black to it.
// Empty when the source's shape is unknown.
std::string MpegShapeFilter(const std::string& encoder, const ConvertRequest& request,
                            const SourceFacts& source) {
    if (!source.HasPicture()) return {};
    const double shown = source.DisplayAspect();
    long width = 0;
    long height = 0;
    if (ParseFrameSize(request.frameSize, width, height)) {
        width = EvenDown(width);
        height = EvenDown(height);
    } else if (encoder == "mpeg1video") {
        width = EvenDown(std::lround(source.height * shown));
        height = EvenDown(source.height);
    } else {
        width = EvenDown(source.width);
        height = EvenDown(source.height);
    }
    Rate shape = {static_cast<int>(width), static_cast<int>(height)}; // square pixels
    if (encoder == "mpeg2video") {
        double best = INFINITY;
        for (const Rate& candidate : kMpeg2Shapes) {
            const double off = std::fabs(std::log(shown * candidate.den / candidate.num));
            if (off < best) {
                best = off;
                shape = candidate;
            }
        }
    }
    const double target = static_cast<double>(shape.num) / shape.den;
    const std::string size = std::to_string(width) + ":" + std::to_string(height);
    const std::string stated =
        "setdar=" + std::to_string(shape.num) + "/" + std::to_string(shape.den);
    if (std::fabs(shown / target - 1.0) <= kShapeTolerance) return "scale=" + size + "," + stated;
    long pictureWidth = width;
    long pictureHeight = height;
    if (shown > target)
        pictureHeight = EvenDown(std::lround(height * target / shown));
    else
        pictureWidth = EvenDown(std::lround(width * shown / target));
    return "scale=" + std::to_string(pictureWidth) + ":" + std::to_string(pictureHeight) +
           ",pad=" + size + ":-1:-1:black," + stated;
}

const SampleRates* SampleRatesFor(const std::string& encoder) {
    for (const SampleRates& row : kSampleRates)
        if (encoder == row.encoder) return &row;
    return nullptr;
}

// The rate the encoder takes nearest to rate (the rate itself where the
// encoder takes any).
long NearestSampleRate(const std::string& encoder, long rate) {
    const SampleRates* rates = SampleRatesFor(encoder);
    if (rates == nullptr || rate <= 0) return rate;
    long best = rate;
    long bestDiff = -1;
    for (const int candidate : rates->rates) {
        if (candidate == 0) break;
        const long diff = std::labs(candidate - rate);
        if (bestDiff < 0 || diff < bestDiff) {
            bestDiff = diff;
            best = candidate;
        }
    }
    return best;
}

// The encoders that keep the source's channels, up to 5.1, when none are asked for.
bool KeepsSourceChannels(const std::string& encoder) {
    return encoder == "aac" || encoder == "libopus" || encoder == "flac" || encoder == "libvorbis";
}

// Channels in no known order, too many to guess their places: the even ones
// mixed into the left, the odd ones into the right.
std::string MixIntoTwo(int channels) {
    std::string left = "FL<c0";
    std::string right = "FR<c1";
    for (int c = 2; c < channels; ++c) (c % 2 ? right : left) += "+c" + std::to_string(c);
    return "pan=stereo|" + left + "|" + right;
}

// The player's layout for sound of this many channels in this order (mask 0:
// unknown), or null when its own will do. Side channels count as the back
// ones (5.1(side) is 5.1 to a player); a layout no player takes becomes 5.1,
// which holds every channel of up to six in a place near its own.
const Layout* PlayerLayoutFor(int channels, uint64_t mask) {
    if (channels <= 0 || channels > kMaxSourceChannels) return nullptr;
    if (mask == 0) {
        // ffmpeg guesses the usual places; only those libopus refuses are named.
        if (channels <= 2) return nullptr;
        for (const Layout& layout : kPlayerLayouts)
            if (std::popcount(layout.mask) == channels) return &layout;
        return nullptr;
    }
    uint64_t asPlayed = mask;
    if ((mask & (kSideLeft | kSideRight)) && !(mask & (kBackLeft | kBackRight)))
        asPlayed = (mask & ~(kSideLeft | kSideRight)) | ((mask & kSideLeft) ? kBackLeft : 0) |
                   ((mask & kSideRight) ? kBackRight : 0);
    const Layout* chosen = nullptr;
    for (const Layout& layout : kPlayerLayouts)
        if (layout.mask == asPlayed) chosen = &layout;
    if (chosen == nullptr) {
        if (channels >= 3)
            chosen = &kPlayerLayouts[std::size(kPlayerLayouts) - 1];
        else
            chosen = channels == 1 ? &kPlayerLayouts[0] : &kPlayerLayouts[1];
    }
    return chosen->mask == mask ? nullptr : chosen;
}

// The index of the last word that is word; the filters are always written.
size_t FindLast(const std::vector<std::string>& args, const std::string& word) {
    for (size_t i = args.size(); i-- > 0;)
        if (args[i] == word) return i;
    return args.size();
}

std::string Joined(const std::vector<std::string>& parts, char separator) {
    std::string text;
    for (const std::string& part : parts) {
        if (part.empty()) continue;
        if (!text.empty()) text += separator;
        text += part;
    }
    return text;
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

namespace {

// A rate as -r takes it ("N/D" or a number) in frames per second; 0 when it is neither.
double RateValue(const std::string& rate) {
    char* end = nullptr;
    const size_t slash = rate.find('/');
    if (slash == std::string::npos) {
        const double fps = std::strtod(rate.c_str(), &end);
        return end == rate.c_str() || *end != '\0' || !std::isfinite(fps) ? 0.0 : fps;
    }
    const std::string numText = rate.substr(0, slash);
    const std::string denText = rate.substr(slash + 1);
    const double num = std::strtod(numText.c_str(), &end);
    if (end == numText.c_str() || *end != '\0') return 0.0;
    const double den = std::strtod(denText.c_str(), &end);
    if (end == denText.c_str() || *end != '\0' || !(den > 0.0)) return 0.0;
    return num / den;
}

} // namespace

std::string SnapMpegFrameRate(const std::string& rate) {
    return MpegStandardRate(RateValue(rate));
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

double SourceFacts::DisplayAspect() const {
    if (!HasPicture()) return 0.0;
    const double sar = pixelAspect.Known() ? pixelAspect.Value() : 1.0;
    return width * sar / height;
}

double SourceFacts::FramesPerSecond() const {
    return averageRate.Known() ? averageRate.Value() : streamRate.Value();
}

bool NeedsSourceFacts(const ConvertRequest& request) {
    const ContainerInfo container = ContainerFor(request.format, request.output);
    const bool convertsPicture =
        WritesVideo(request, container) && VideoEncoder(request, container) != "copy";
    const bool convertsSound = !request.noAudio && Lower(request.audioCodec) != "copy";
    return convertsPicture || convertsSound;
}

std::string ModernAudioEncoder(const std::string& name, const ContainerInfo& container) {
    return ConverterAudioEncoder(Lower(name), container.muxer == "wav");
}

std::string TranslatedAudioEncoder(const ConvertRequest& request) {
    if (request.noAudio) return {};
    const ContainerInfo container = ContainerFor(request.format, request.output);
    if (!request.audioCodec.empty()) return ModernAudioEncoder(request.audioCodec, container);
    return container.audioEncoder;
}

std::vector<std::string> TranslateForFfmpeg(const ConvertRequest& request, const FfmpegEnds& ends,
                                            const SourceFacts& source) {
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
        std::string encoder = VideoEncoder(request, container);
        long outWidth = 0;
        long outHeight = 0;
        OutputSize(request, source, outWidth, outHeight);
        // SVT-AV1 refuses small pictures; libaom takes them.
        if (encoder == "libsvtav1" && outWidth > 0 &&
            (outWidth < kSvtAv1MinSide || outHeight < kSvtAv1MinSide))
            encoder = "libaom-av1";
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
        const bool copied = encoder == "copy";
        const PictureLimits* limits = PictureLimitsFor(encoder);
        const bool toneMapped =
            source.transfer != Transfer::Sdr && limits != nullptr && !limits->keepsTenBits;
        std::vector<std::string> filters;
        if (!copied && source.HasPicture() && source.fields != Fields::Progressive)
            filters.emplace_back(kDeinterlace);
        if (!copied && toneMapped) filters.push_back(ToneMapFilter(source.transfer));
        const std::string fit = FitBoxFilter(request.fitBox);
        const std::string mpegShape = IsMpeg12(encoder) && request.aspect.empty() && fit.empty()
                                          ? MpegShapeFilter(encoder, request, source)
                                          : std::string();
        bool sizeByOption = false;
        if (copied) {
            // A copied stream keeps its size, and takes no filter.
        } else if (!mpegShape.empty()) {
            filters.push_back(mpegShape);
        } else if (!fit.empty()) {
            filters.push_back(fit);
        } else if (!request.frameSize.empty()) {
            filters.emplace_back(kSquareWhereUnstated);
            sizeByOption = true;
        } else {
            filters.emplace_back(kEvenSizeFilter);
        }
        if (!filters.empty()) add({"-vf", Joined(filters, ',')});
        if (sizeByOption || (copied && !request.frameSize.empty()))
            add({"-s", EvenFrameSize(request.frameSize)});
        if (!copied && limits != nullptr) {
            const bool tenBits = limits->keepsTenBits && source.bitDepth > 8;
            add({"-pix_fmt", tenBits ? "yuv420p10le" : "yuv420p"});
        }
        if (toneMapped)
            add({"-color_primaries", "bt709", "-color_trc", "bt709", "-colorspace", "bt709"});
        std::string rate = request.frameRate;
        // MPEG-1/2 know only a few rates; pick the nearest rather than be
        // refused or write a non-standard stream. Without a rate asked for,
        // the one nearest the source's (ffmpeg would keep 15 fps and fail).
        if (IsMpeg12(encoder)) {
            const std::string snapped =
                rate.empty() ? MpegStandardRate(source.FramesPerSecond()) : SnapMpegFrameRate(rate);
            if (!snapped.empty()) rate = snapped;
        } else if (rate.empty() && !copied && limits != nullptr) {
            rate = LimitedFrameRate(source, limits->maxFrameRate);
        }
        if (!rate.empty()) {
            // A source slower than the rate asked for has its frames repeated;
            // done by -r alone after other filters, its last frame would last
            // only one new frame (a 2 s still clip of two frames became 1 s).
            if (!copied && RateValue(rate) > source.FramesPerSecond() + 0.01 &&
                source.FramesPerSecond() > 0.0) {
                std::string& chain = args[FindLast(args, "-vf") + 1];
                chain += ",fps=" + rate;
            }
            add({"-r", rate});
        }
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
        std::vector<std::string> filters;
        int channels = source.channels;
        uint64_t mask = source.channelMask;
        const bool copied = encoder == "copy";
        if (!copied && channels > kMaxGuessedChannels && mask == 0) {
            filters.push_back(MixIntoTwo(channels));
            channels = 2;
            mask = kFrontLeft | kFrontRight;
        }
        if (IsAmrEncoder(encoder)) {
            add({"-ac", "1", "-ar", "8000"}); // the only layout AMR-NB takes
        } else {
            if (!request.channels.empty()) {
                add({"-ac", request.channels});
            } else if (!copied && KeepsSourceChannels(encoder)) {
                if (channels > kMaxSourceChannels)
                    add({"-ac", std::to_string(kMaxSourceChannels)});
                else if (const Layout* layout = PlayerLayoutFor(channels, mask))
                    filters.push_back(std::string("aformat=channel_layouts=") + layout->name);
            }
            long sampleRate = 0;
            if (!request.sampleRate.empty()) {
                if (ParseLong(request.sampleRate, sampleRate))
                    add({"-ar", std::to_string(NearestSampleRate(encoder, sampleRate))});
                else
                    add({"-ar", request.sampleRate});
            } else if (!copied && source.sampleRate > 0 &&
                       NearestSampleRate(encoder, source.sampleRate) != source.sampleRate) {
                add({"-ar", std::to_string(NearestSampleRate(encoder, source.sampleRate))});
            }
        }
        if (!request.volume.empty()) {
            long volume = 0;
            if (!ParseLong(request.volume, volume))
                add({"-vol", request.volume}); // let ffmpeg judge what it is
            else if (volume != 256)
                filters.push_back("volume=" + std::to_string(volume) + "/256");
        }
        if (!filters.empty()) add({"-af", Joined(filters, ',')});
    }

    const std::string& muxer = container.muxer.empty() ? ends.muxer : container.muxer;
    if (!muxer.empty()) add({"-f", muxer});
    args.insert(args.end(), request.extra.begin(), request.extra.end());
    args.push_back(ends.output);
    return args;
}
