// The converter's own command line: the old ffmpeg option syntax that the
// program builds, plus private options (-br...): the progress slot, the
// quality mode, the box a picture is fitted into, the thread count.
#pragma once

#include <string>
#include <vector>

struct ConvertRequest {
    bool overwrite = false;         // -y: accepted; nothing but the reserved name is replaced
    bool noAudio = false;           // -an
    bool noVideo = false;           // -vn
    bool sameQuality = false;       // -sameq
    bool constantQuality = false;   // -brquality: the encoder's quality mode at its default
    bool dryRun = false;            // --dry-run: print the ffmpeg command and stop
    std::string source;             // -i
    std::string channelName;        // -brmap: 12 digits, empty when absent or malformed
    int slotIndex = -1;             // -brind: -1 when absent or malformed
    int threads = 0;                // -brthreads N: ffmpeg's decoder; 0: its own count
    std::string videoCodec;         // -vcodec
    std::string videoTag;           // -vtag
    std::string audioCodec;         // -acodec
    std::string format;             // -f
    std::string frameSize;          // -s
    std::string fitBox;             // -brfit WxH: fitted into the box, shape kept
    std::string frameRate;          // -r
    std::string videoBitrate;       // -b
    std::string audioBitrate;       // -ab
    std::string channels;           // -ac
    std::string sampleRate;         // -ar
    std::string volume;             // -vol
    std::string aspect;             // -aspect
    std::vector<std::string> extra; // anything else, passed on in order
    std::string output;             // empty: a probe run

    bool IsProbe() const { return output.empty(); }
    bool HasSlot() const { return !channelName.empty() && slotIndex >= 0; }
};

// The most threads -brthreads takes (ffmpeg's own limit is about this).
constexpr int kMaxConvertThreads = 256;

// The bounds of the values the option reader takes: beyond them an encoder
// refuses the value, or a run would take for ever (-r 1000000000 makes a
// billion frames a second). Far beyond anything the program writes.
constexpr double kMinConvertFrameRate = 0.001;
constexpr double kMaxConvertFrameRate = 1000.0;
constexpr long kMaxConvertFrameSide = 16384;
// ffmpeg takes no picture whose padded area passes INT_MAX / 8 bytes.
constexpr long kMaxConvertFramePixels = 16384L * 8192L;
constexpr double kMinConvertBitrate = 1000.0;        // bits a second
constexpr double kMaxConvertVideoBitrate = 1000.0e6; // 1000M
constexpr double kMaxConvertAudioBitrate = 10.0e6;   // 10M
constexpr long kMaxConvertChannels = 64;             // ffmpeg's resampler's limit
constexpr long kMinConvertSampleRate = 1000;
constexpr long kMaxConvertSampleRate = 768000;
constexpr long kMaxConvertVolume = 25600;   // 256 is the volume as it is
constexpr double kMaxConvertAspect = 100.0; // and 1 / this at least

// Reads the argument vector (without the program name). Returns false with a
// message for a line that cannot be run at all (no source, an option without
// its value, a value out of range or of the wrong form: the message says what
// the option takes). Malformed -brmap / -brind only mean "no slot".
// A frame rate given by name or as N:D is stored as N/D, a frame size given
// by name as WxH: the forms the translation reads.
bool ParseConvertArgs(const std::vector<std::string>& args, ConvertRequest& request,
                      std::string& error);
