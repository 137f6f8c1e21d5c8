// Turns the old option syntax into an ffmpeg 5.1 argument vector.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tools/convert/options.h"

// A rate as a fraction; 0/0 when unknown.
struct Fraction {
    int num = 0;
    int den = 0;
    bool Known() const { return num > 0 && den > 0; }
    double Value() const { return Known() ? static_cast<double>(num) / den : 0.0; }
};

enum class Transfer { Sdr, Pq, Hlg };
enum class Fields { Unknown, Progressive, Interlaced };

// What the source holds that decides how it is converted: the first video
// and the first sound stream, as the in-process probe measured them. A
// field left at its default is unknown, and the translation then leaves
// that matter to ffmpeg.
struct SourceFacts {
    // Picture, as it is shown: width and height after the rotation.
    int width = 0;
    int height = 0;
    Fraction pixelAspect; // unknown when the source states none
    int bitDepth = 0;     // bits per sample of its pixel format
    Transfer transfer = Transfer::Sdr;
    Fields fields = Fields::Unknown;
    Fraction averageRate; // frames per second over the whole stream
    Fraction streamRate;  // the rate its timestamps suggest (may be a time base)
    // Sound.
    int channels = 0;
    uint64_t channelMask = 0; // ffmpeg's channel bits; 0 when the order is unknown
    int sampleRate = 0;

    bool HasPicture() const { return width > 0 && height > 0; }
    // The picture's width over its height on screen.
    double DisplayAspect() const;
    // The average rate where known, else the stream's.
    double FramesPerSecond() const;
};

// The container facts an output name or an -f value implies.
struct ContainerInfo {
    std::string muxer;        // ffmpeg's format name, empty to let ffmpeg guess
    std::string videoEncoder; // ffmpeg's default video encoder for it, empty when none
    std::string audioEncoder; // ffmpeg's default audio encoder where it matters
    bool audioOnly = false;
};

// By -f value (as typed) when given, else by the output's extension.
ContainerInfo ContainerFor(const std::string& format, const std::string& outputPath);

// A path as ffmpeg must see it: through the file protocol, so that a leading
// dash or a colon in the name is never read as an option or a protocol.
std::string FfmpegFileArg(const std::string& path);

// What ffmpeg reads and writes, as it must open them, and the muxer to use
// when the output's name does not tell (ffmpeg writes to the partial file,
// or through a descriptor, and cannot guess it from there).
struct FfmpegEnds {
    std::string input;
    std::string output;
    std::string muxer;
};

// The source and the partial output file by name: what a dry run shows.
FfmpegEnds EndsByName(const ConvertRequest& request);

// "1500kb" -> "1500k": ffmpeg 5.1 refuses a trailing lower-case b; an
// upper-case B (bytes) is left alone.
std::string StripBitsSuffix(const std::string& value);

// The standard MPEG-1/2 rate nearest to a rate given in frames per second
// or as text ("N/D" or a number), as -r takes it; empty for no positive rate.
std::string MpegStandardRate(double fps);
std::string SnapMpegFrameRate(const std::string& rate);

// "721x405" -> "720x404": 4:2:0 encoders need even sizes (libx264 and wmv1
// refuse odd ones). A size that is no WxH goes on as typed.
std::string EvenFrameSize(const std::string& size);

// The -vf filter that fits the picture into a WxH box (-brfit): its display
// shape kept, never enlarged, square pixels, even sides. Empty for a box
// that is no WxH.
std::string FitBoxFilter(const std::string& box);

// Sound kept with the source's channels (no -ac) keeps at most 5.1: players
// of these codecs take that much, few take more.
constexpr int kMaxSourceChannels = 6;

// The output writes a picture or sound that is converted (not copied): the
// source must be measured before ffmpeg starts.
bool NeedsSourceFacts(const ConvertRequest& request);

// The audio encoder name ffmpeg 5.1 knows for an old one.
std::string ModernAudioEncoder(const std::string& name, const ContainerInfo& container);

// Everything after the ffmpeg path. The progress options are included, and
// always -y: the output is a file this run created. The muxer is always
// named. The source's facts bring its picture and sound to what the
// output's encoders and players take.
std::vector<std::string> TranslateForFfmpeg(const ConvertRequest& request, const FfmpegEnds& ends,
                                            const SourceFacts& source = {});

// The audio encoder that the translated command asks for (or, failing that,
// the container's usual one); empty when the output has no audio.
std::string TranslatedAudioEncoder(const ConvertRequest& request);
