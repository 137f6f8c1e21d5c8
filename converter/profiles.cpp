/*
 * Holds the table of output profiles, the choice lists their rows offer, and helpers that find
 * rows, fill settings and label values for display. Each list ends with a sentinel (0, 0.0f, {0,
 * 0} or nullptr), and kProfiles ends with a row whose id is -1. Every lookup walks up to that end
 * and falls back to index 0 when nothing matches, so a bad id or value never fails.
 * kDottedExtensions must follow kProfiles index by index, and static_asserts check this at compile
 * time. ProfileApplyDefaults and SettingsReset write a row's values into an AppSettings, and
 * SettingsCopyConversion moves the conversion fields from live settings into a snapshot.
 */
#include "converter/profiles.h"

#include <strings.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstdio>

namespace {

// The two fractional rates must match stored settings bit for bit, so they
// are written as their bit patterns rather than as decimal literals.
constexpr float kRate23976 = std::bit_cast<float>(uint32_t{0x41BFCED9});
// The static_assert below checks that row 4 (id 540) holds exactly this bit pattern, so this
// constant and that row cannot drift apart.
constexpr float kRate29976 = std::bit_cast<float>(uint32_t{0x41EFCED9});

// Stands for "Original" in the int16 lists and row fields. FrameSizeText and NumberText show -1 as
// "Original", and FrameRateText shows any negative rate that way.
constexpr int16_t kOrig = -1;
constexpr float kOrigRate = -1.0f;

} // namespace

// The {-1, -1} entry is the Original size. ListIndexOf stops at the first width of 0, so the {0,
// 0} entry ends the list and is never offered.
constexpr FrameSize kStdFrameSizes[] = {
    {80, 60},   {128, 96},  {160, 120}, {176, 96},   {176, 144}, {208, 160}, {240, 160},
    {320, 180}, {320, 240}, {368, 192}, {368, 208},  {480, 320}, {640, 360}, {640, 480},
    {720, 480}, {720, 576}, {800, 600}, {1024, 768}, {-1, -1},   {0, 0},
};

// Ends with 0.0f. kOrigRate sits just before it, so Original is the last choice here, not the
// first.
constexpr float kStdFrameRates[] = {12.0f,      15.0f, 20.0f,     kRate23976, 25.0f,
                                    kRate29976, 30.0f, kOrigRate, 0.0f};

// Held as int16_t, so every bitrate here must stay at or below 32767. The 0 at the end is the
// terminator and kOrig is the Original choice.
constexpr int16_t kStdVideoBitrates[] = {90,   150,  190,  216,  384,  400,   500,  512,  700,
                                         768,  800,  1000, 1150, 1200, 1300,  1400, 1500, 2000,
                                         2376, 2400, 3000, 4000, 8000, kOrig, 0};

// Offers only mono and stereo, with no Original entry. ChannelText labels 1 and 2 and falls to
// "Original" for anything else.
constexpr int16_t kChannelCounts[] = {1, 2, 0};

// Terminated by 0 like the other integer lists, so no real choice may be 0.
constexpr int16_t kStdAudioBitrates[] = {16,  32,  48,  56,  64,  96,  112,
                                         128, 160, 192, 224, 256, 320, 0};

// int32_t rather than int16_t because rates such as 44100 and 48000 exceed 32767.
constexpr int32_t kStdSampleRates[] = {8000, 12000, 16000, 22050, 24000, 32000, 44100, 48000, 0};

namespace {

// Used only by the row with id 540. That row's default of 320x240 sits at index 2.
constexpr FrameSize kCustomZuneFrameSizes[] = {
    {160, 120}, {320, 180}, {320, 240}, {480, 368}, {512, 384}, {640, 480}, {0, 0},
};

// Terminated by nullptr. ListIndexOf compares against it without regard to case, so the tag "mp4"
// in settings still finds index 0.
constexpr const char* kMpeg4VideoCodecs[] = {"MP4", "H264", nullptr};

// The rows for today's players. Original leads each list: the source's
// size, rate and channels, and for the video bitrate the encoder's constant
// quality. Sizes are boxes the picture is fitted into.
constexpr FrameSize kBoxFrameSizes[] = {
    {-1, -1}, {640, 360}, {854, 480}, {1280, 720}, {1920, 1080}, {2560, 1440}, {3840, 2160}, {0, 0},
};
// Original leads this list, so a row whose frameRate is kOrigRate finds its default at index 0.
constexpr float kModernFrameRates[] = {kOrigRate, 24.0f, 25.0f, 30.0f, 50.0f, 60.0f, 0.0f};
// The largest value, 20000, still fits int16_t. Any higher choice would need a wider type for both
// the list and the settings field.
constexpr int16_t kModernVideoBitrates[] = {kOrig, 1000, 1500,  2000,  2500,  3000,  4000, 5000,
                                            6000,  8000, 10000, 12000, 15000, 20000, 0};
// Row 600's default audioBitrate of 160 is found at index 2 here.
constexpr int16_t kAacBitrates[] = {96, 128, 160, 192, 256, 320, 0};
constexpr int16_t kOpusBitrates[] = {64, 96, 128, 160, 192, 256, 0};
// The only real choice is Original, so a lossless row cannot offer a bitrate.
constexpr int16_t kLosslessBitrates[] = {kOrig, 0};
constexpr int32_t kAacSampleRates[] = {32000, 44100, 48000, 0};
// Opus works at 48 kHz whatever it is given.
constexpr int32_t kOpusSampleRates[] = {48000, 0};
// Uses a literal -1 because kOrig is int16_t. NumberText still shows it as "Original".
constexpr int32_t kLosslessSampleRates[] = {-1, 44100, 48000, 88200, 96000, 0};
// Original comes first, so rows whose channels field is kOrig start on it. ChannelText shows -1
// through its default case.
constexpr int16_t kSourceChannelCounts[] = {kOrig, 2, 1, 0};

// The first tag is each list's row default. Row 600 names H264 and finds it at index 0, and the
// reversed list below does the same for row 610's H265.
constexpr const char* kMp4H264Codecs[] = {"H264", "H265", nullptr};
constexpr const char* kMp4H265Codecs[] = {"H265", "H264", nullptr};
constexpr const char* kMp4AudioCodecs[] = {"AAC", nullptr};
constexpr const char* kWebmVideoCodecs[] = {"VP9", "AV1", nullptr};
constexpr const char* kWebmAudioCodecs[] = {"OPUS", "VORBIS", nullptr};
constexpr const char* kMkvVideoCodecs[] = {"AV1", "H265", "H264", "VP9", nullptr};
// Row 630's default OPUS is index 0. The other entries are alternatives offered for the same
// container.
constexpr const char* kMkvAudioCodecs[] = {"OPUS", "FLAC", "AAC", nullptr};
constexpr const char* kOpusCodecs[] = {"OPUS", nullptr};
constexpr const char* kFlacCodecs[] = {"FLAC", nullptr};

} // namespace

// Lists a row does not name are the standard lists (see OutputProfile).
constexpr OutputProfile kProfiles[kProfileCount + 1] = {
    {
        .id = 500,
        .name = "Zune Video (*.mp4) (320x240) H.Quality",
        .width = 320,
        .height = 240,
        .frameRate = kOrigRate,
        .videoBitrate = 1500,
        .audioBitrate = 128,
        .channels = 2,
        .sampleRate = 44100,
        .videoCodec = "MP4",
        .audioCodec = "AAC",
        .extension = "mp4",
        .editable = false,
        .audioOnly = false,
    },
    {
        .id = 510,
        .name = "Zune Video (*.mp4) (320x180) H.Quality",
        .width = 320,
        .height = 180,
        .frameRate = kOrigRate,
        .videoBitrate = 1500,
        .audioBitrate = 128,
        .channels = 2,
        .sampleRate = 44100,
        .videoCodec = "MP4",
        .audioCodec = "AAC",
        .extension = "mp4",
        .editable = false,
        .audioOnly = false,
    },
    {
        .id = 520,
        .name = "Zune Video (*.mp4) (320x240)",
        .width = 320,
        .height = 240,
        .frameRate = kOrigRate,
        .videoBitrate = 512,
        .audioBitrate = 128,
        .channels = 2,
        .sampleRate = 44100,
        .videoCodec = "MP4",
        .audioCodec = "AAC",
        .extension = "mp4",
        .editable = false,
        .audioOnly = false,
    },
    {
        .id = 530,
        .name = "Zune Video (*.mp4) (320x180)",
        .width = 320,
        .height = 180,
        .frameRate = kOrigRate,
        .videoBitrate = 512,
        .audioBitrate = 128,
        .channels = 2,
        .sampleRate = 44100,
        .videoCodec = "MP4",
        .audioCodec = "AAC",
        .extension = "mp4",
        .editable = false,
        .audioOnly = false,
    },
    {
        .id = 540,
        .name = "Zune Video (*.mp4) (Custom)",
        .width = 320,
        .height = 240,
        .frameRate = kRate29976,
        .videoBitrate = 512,
        .audioBitrate = 128,
        .channels = 2,
        .sampleRate = 44100,
        .videoCodec = "MP4",
        .audioCodec = "AAC",
        .extension = "mp4",
        .editable = true,
        .audioOnly = false,
        .frameSizes = kCustomZuneFrameSizes,
    },
    {
        .id = 700,
        .name = "MPEG-4 video (*.mp4)",
        .width = kOrig,
        .height = kOrig,
        .frameRate = kRate29976,
        .videoBitrate = 1200,
        .audioBitrate = 128,
        .channels = 2,
        .sampleRate = 48000,
        .videoCodec = "MP4",
        .audioCodec = "AAC",
        .extension = "mp4",
        .editable = true,
        .audioOnly = false,
        .videoCodecs = kMpeg4VideoCodecs,
    },
    {
        .id = 800,
        .name = "MPEG-1 video (*.mpg)",
        .width = kOrig,
        .height = kOrig,
        .frameRate = kRate29976,
        .videoBitrate = 1150,
        .audioBitrate = 224,
        .channels = 2,
        .sampleRate = 44100,
        .videoCodec = "MPEG1",
        .audioCodec = "MP3",
        .extension = "mpg",
        .editable = true,
        .audioOnly = false,
    },
    {
        .id = 810,
        .name = "MPEG-2 video (*.mpg)",
        .width = kOrig,
        .height = kOrig,
        .frameRate = kRate29976,
        .videoBitrate = 4000,
        .audioBitrate = 224,
        .channels = 2,
        .sampleRate = 48000,
        .videoCodec = "MPEG2",
        .audioCodec = "MP3",
        .extension = "mpg",
        .editable = true,
        .audioOnly = false,
    },
    {
        .id = 900,
        .name = "WMV video (*.wmv)",
        .width = kOrig,
        .height = kOrig,
        .frameRate = kOrigRate,
        .videoBitrate = 512,
        .audioBitrate = 192,
        .channels = 2,
        .sampleRate = 48000,
        .videoCodec = "WMV1",
        .audioCodec = "MP3",
        .extension = "wmv",
        .editable = true,
        .audioOnly = false,
    },
    {
        .id = 1000,
        .name = "AVI video (*.avi)",
        .width = 320,
        .height = 240,
        .frameRate = 25.0f,
        .videoBitrate = 4000,
        .audioBitrate = 128,
        .channels = 2,
        .sampleRate = 44100,
        .videoCodec = "msmpeg4v2",
        .audioCodec = "MP3",
        .extension = "avi",
        .editable = true,
        .audioOnly = false,
    },
    {
        .id = 1010,
        .name = "AVI video, DivX (*.avi)",
        .width = kOrig,
        .height = kOrig,
        .frameRate = kRate29976,
        .videoBitrate = 4000,
        .audioBitrate = 128,
        .channels = 2,
        .sampleRate = 48000,
        .videoCodec = "DIVX",
        .audioCodec = "MP3",
        .extension = "avi",
        .editable = true,
        .audioOnly = false,
    },
    {
        .id = 1020,
        .name = "AVI video, Xvid (*.avi)",
        .width = kOrig,
        .height = kOrig,
        .frameRate = kRate29976,
        .videoBitrate = 4000,
        .audioBitrate = 128,
        .channels = 2,
        .sampleRate = 48000,
        .videoCodec = "XVID",
        .audioCodec = "MP3",
        .extension = "avi",
        .editable = true,
        .audioOnly = false,
    },
    {
        .id = 5000,
        .name = "MP3 audio (*.mp3)",
        .width = kOrig,
        .height = kOrig,
        .frameRate = kOrigRate,
        .videoBitrate = kOrig,
        .audioBitrate = 192,
        .channels = 2,
        .sampleRate = 48000,
        .videoCodec = "",
        .audioCodec = "MP3",
        .extension = "mp3",
        .editable = true,
        .audioOnly = true,
    },
    {
        .id = 5010,
        .name = "WAV audio (*.wav)",
        .width = kOrig,
        .height = kOrig,
        .frameRate = kOrigRate,
        .videoBitrate = kOrig,
        .audioBitrate = 128,
        .channels = 2,
        .sampleRate = 44100,
        .videoCodec = nullptr,
        .audioCodec = "pcm",
        .extension = "wav",
        .editable = true,
        .audioOnly = true,
    },
    {
        .id = 5020,
        .name = "WMA audio (*.wma)",
        .width = kOrig,
        .height = kOrig,
        .frameRate = kOrigRate,
        .videoBitrate = kOrig,
        .audioBitrate = 128,
        .channels = 2,
        .sampleRate = 44100,
        .videoCodec = nullptr,
        .audioCodec = "WMA",
        .extension = "wma",
        .editable = true,
        .audioOnly = true,
    },
    {
        .id = 5030,
        .name = "MP2 audio (*.mp2)",
        .width = kOrig,
        .height = kOrig,
        .frameRate = kOrigRate,
        .videoBitrate = kOrig,
        .audioBitrate = 128,
        .channels = 2,
        .sampleRate = 44100,
        .videoCodec = nullptr,
        .audioCodec = "MP2",
        .extension = "mp2",
        .editable = true,
        .audioOnly = true,
    },
    {
        .id = 5040,
        .name = "M4A audio (*.m4a)",
        .width = kOrig,
        .height = kOrig,
        .frameRate = kOrigRate,
        .videoBitrate = kOrig,
        .audioBitrate = 128,
        .channels = 2,
        .sampleRate = 44100,
        .videoCodec = "",
        .audioCodec = "AAC",
        .extension = "m4a",
        .editable = true,
        .audioOnly = true,
    },
    {
        .id = 600,
        .name = "MP4 video, H.264 (*.mp4) - phones, TVs, the web",
        .width = kOrig,
        .height = kOrig,
        .frameRate = kOrigRate,
        .videoBitrate = kOrig,
        .audioBitrate = 160,
        .channels = 2,
        .sampleRate = 48000,
        .videoCodec = "H264",
        .audioCodec = "AAC",
        .extension = "mp4",
        // The first video and audio stream only: a second sound track or a
        // subtitle the container cannot hold would fail the run. The index
        // at the front, so that playing can start while loading.
        .extraOptions = "-map 0:v:0? -map 0:a:0? -movflags +faststart",
        .editable = true,
        .audioOnly = false,
        .frameSizes = kBoxFrameSizes,
        .frameRates = kModernFrameRates,
        .videoBitrates = kModernVideoBitrates,
        .videoCodecs = kMp4H264Codecs,
        .audioBitrates = kAacBitrates,
        .sampleRates = kAacSampleRates,
        .audioCodecs = kMp4AudioCodecs,
        .channelCounts = kSourceChannelCounts,
        .fitsBox = true,
    },
    {
        .id = 610,
        .name = "MP4 video, H.265 (*.mp4) - half the size",
        .width = kOrig,
        .height = kOrig,
        .frameRate = kOrigRate,
        .videoBitrate = kOrig,
        .audioBitrate = 160,
        .channels = kOrig,
        .sampleRate = 48000,
        .videoCodec = "H265",
        .audioCodec = "AAC",
        .extension = "mp4",
        .extraOptions = "-map 0:v:0? -map 0:a:0? -movflags +faststart",
        .editable = true,
        .audioOnly = false,
        .frameSizes = kBoxFrameSizes,
        .frameRates = kModernFrameRates,
        .videoBitrates = kModernVideoBitrates,
        .videoCodecs = kMp4H265Codecs,
        .audioBitrates = kAacBitrates,
        .sampleRates = kAacSampleRates,
        .audioCodecs = kMp4AudioCodecs,
        .channelCounts = kSourceChannelCounts,
        .fitsBox = true,
    },
    {
        .id = 620,
        .name = "WebM video, VP9 (*.webm) - open format for the web",
        .width = kOrig,
        .height = kOrig,
        .frameRate = kOrigRate,
        .videoBitrate = kOrig,
        .audioBitrate = 128,
        .channels = kOrig,
        .sampleRate = 48000,
        .videoCodec = "VP9",
        .audioCodec = "OPUS",
        .extension = "webm",
        .extraOptions = "-map 0:v:0? -map 0:a:0?",
        .editable = true,
        .audioOnly = false,
        .frameSizes = kBoxFrameSizes,
        .frameRates = kModernFrameRates,
        .videoBitrates = kModernVideoBitrates,
        .videoCodecs = kWebmVideoCodecs,
        .audioBitrates = kOpusBitrates,
        .sampleRates = kOpusSampleRates,
        .audioCodecs = kWebmAudioCodecs,
        .channelCounts = kSourceChannelCounts,
        .fitsBox = true,
    },
    {
        .id = 630,
        .name = "MKV video, AV1 (*.mkv) - smallest files",
        .width = kOrig,
        .height = kOrig,
        .frameRate = kOrigRate,
        .videoBitrate = kOrig,
        .audioBitrate = 128,
        .channels = kOrig,
        .sampleRate = 48000,
        .videoCodec = "AV1",
        .audioCodec = "OPUS",
        .extension = "mkv",
        .extraOptions = "-map 0:v:0? -map 0:a:0?",
        .editable = true,
        .audioOnly = false,
        .frameSizes = kBoxFrameSizes,
        .frameRates = kModernFrameRates,
        .videoBitrates = kModernVideoBitrates,
        .videoCodecs = kMkvVideoCodecs,
        .audioBitrates = kOpusBitrates,
        .sampleRates = kOpusSampleRates,
        .audioCodecs = kMkvAudioCodecs,
        .channelCounts = kSourceChannelCounts,
        .fitsBox = true,
    },
    {
        .id = 5050,
        .name = "Opus audio (*.opus)",
        .width = kOrig,
        .height = kOrig,
        .frameRate = kOrigRate,
        .videoBitrate = kOrig,
        .audioBitrate = 128,
        .channels = kOrig,
        .sampleRate = 48000,
        .videoCodec = nullptr,
        .audioCodec = "OPUS",
        .extension = "opus",
        .extraOptions = "-map 0:a:0?",
        .editable = true,
        .audioOnly = true,
        .audioBitrates = kOpusBitrates,
        .sampleRates = kOpusSampleRates,
        .audioCodecs = kOpusCodecs,
        .channelCounts = kSourceChannelCounts,
    },
    {
        .id = 5060,
        .name = "FLAC audio (*.flac), lossless",
        .width = kOrig,
        .height = kOrig,
        .frameRate = kOrigRate,
        .videoBitrate = kOrig,
        .audioBitrate = kOrig,
        .channels = kOrig,
        .sampleRate = -1,
        .videoCodec = nullptr,
        .audioCodec = "FLAC",
        .extension = "flac",
        .extraOptions = "-map 0:a:0?",
        .editable = true,
        .audioOnly = true,
        .audioBitrates = kLosslessBitrates,
        .sampleRates = kLosslessSampleRates,
        .audioCodecs = kFlacCodecs,
        .channelCounts = kSourceChannelCounts,
    },
    {
        .id = -1,
        .name = "",
        .width = 0,
        .height = 0,
        .frameRate = 0.0f,
        .videoBitrate = 0,
        .audioBitrate = 0,
        .channels = 0,
        .sampleRate = 0,
        .videoCodec = nullptr,
        .audioCodec = nullptr,
        .extension = "",
        .editable = false,
        .audioOnly = false,
    },
};

namespace {

// The extensions with their dot, so ProfileExtension can hand out a constant.
constexpr const char* kDottedExtensions[kProfileCount] = {
    ".mp4", ".mp4", ".mp4", ".mp4",  ".mp4", ".mp4",  ".mpg",  ".mpg",
    ".wmv", ".avi", ".avi", ".avi",  ".mp3", ".wav",  ".wma",  ".mp2",
    ".m4a", ".mp4", ".mp4", ".webm", ".mkv", ".opus", ".flac",
};

// Compares two C strings character by character and stops at the first difference or at the end of
// a. The result is true only when both strings end together: "mp4" against "mp4" reaches '\0' in
// both, while "mp" against "mp4" ends with '\0' against '4' and returns false. It is constexpr so
// the static_assert can call it.
constexpr bool SameText(const char* a, const char* b) {
    while (*a != '\0' && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

// Checks the kProfileCount real rows only, skipping the sentinel. Each dotted entry must begin
// with '.', and the rest must equal the row's extension, so ".webm" at index 19 must match row
// 19's "webm".
constexpr bool DottedExtensionsMatch() {
    for (int i = 0; i < kProfileCount; ++i) {
        if (kDottedExtensions[i][0] != '.' ||
            !SameText(kDottedExtensions[i] + 1, kProfiles[i].extension))
            return false;
    }
    return true;
}

// Reordering kProfiles, or adding a row without its dotted extension at the same index, stops the
// build here.
static_assert(DottedExtensionsMatch());
// ProfileIndexById walks until it meets this id of -1, so the sentinel must sit at exactly index
// kProfileCount.
static_assert(kProfiles[kProfileCount].id == -1);
static_assert(std::bit_cast<uint32_t>(kProfiles[4].frameRate) == 0x41EFCED9);

// Clearing first means a null tag leaves an empty string. At most kCodecTagMaxLen characters are
// copied, so a longer tag is cut short.
void CopyTag(std::string& dest, const char* tag) {
    dest.clear();
    if (tag == nullptr) return;
    for (int i = 0; i < kCodecTagMaxLen && tag[i] != '\0'; ++i) dest.push_back(tag[i]);
}

} // namespace

// Searches linearly up to the sentinel. An unknown id, and -1 itself, which stops the loop before
// it is compared, both yield row 0 rather than an error.
int ProfileIndexById(int16_t id) {
    for (int i = 0; kProfiles[i].id != -1; ++i) {
        if (kProfiles[i].id == id) return i;
    }
    return 0;
}

// Any index outside [0, kProfileCount) becomes 0, including kProfileCount itself, so the sentinel
// row is never handed out.
int ProfileIndexClamp(int index) {
    return (index >= 0 && index < kProfileCount) ? index : 0;
}

// The clamp runs on int, before the narrowing cast.
int16_t MaxConversionsClamp(int value) {
    return static_cast<int16_t>(std::clamp(value, kMinConversions, kMaxConversions));
}

// Unknown ids get row 0's ".mp4". The pointer refers to a constant array, so callers may keep it.
const char* ProfileExtension(int16_t id) {
    return kDottedExtensions[ProfileIndexById(id)];
}

// Takes a row index rather than an id and clamps it. It also resets the fields a row does not
// carry: both disable switches to 0, aspect to 0 and volume to 100.
void ProfileApplyDefaults(AppSettings& settings, int rowIndex) {
    const OutputProfile& row = kProfiles[ProfileIndexClamp(rowIndex)];
    settings.profileId = row.id;
    settings.disableVideo = 0;
    settings.width = row.width;
    settings.height = row.height;
    settings.frameRate = row.frameRate;
    settings.videoBitrate = row.videoBitrate;
    settings.aspect = 0;
    settings.disableAudio = 0;
    settings.audioBitrate = row.audioBitrate;
    settings.channels = row.channels;
    settings.sampleRate = row.sampleRate;
    settings.volume = 100;
    // The tags pass through CopyTag, so a row whose codec is nullptr leaves an empty tag, not a
    // crash.
    CopyTag(settings.videoCodec, row.videoCodec);
    CopyTag(settings.audioCodec, row.audioCodec);
}

// Default-constructs the whole record first, so fields outside the conversion settings also go
// back to their initial values.
void SettingsReset(AppSettings& settings) {
    settings = AppSettings{};
    ProfileApplyDefaults(settings, 0);
    // Row 0 names its codecs, but a fresh record leaves the choice to the converter.
    settings.videoCodec.clear();
    settings.audioCodec.clear();
}

// Copies only the conversion fields one by one and leaves every other field of the snapshot as it
// was. A new conversion setting must be added here, or snapshots will keep a stale value for it.
void SettingsCopyConversion(AppSettings& snapshot, const AppSettings& live) {
    snapshot.destFolder = live.destFolder;
    snapshot.spareFolder = live.spareFolder;
    snapshot.addFolder = live.addFolder;
    snapshot.profileId = live.profileId;
    snapshot.disableVideo = live.disableVideo;
    snapshot.width = live.width;
    snapshot.height = live.height;
    snapshot.frameRate = live.frameRate;
    snapshot.videoBitrate = live.videoBitrate;
    snapshot.aspect = live.aspect;
    snapshot.videoCodec = live.videoCodec;
    snapshot.disableAudio = live.disableAudio;
    snapshot.audioBitrate = live.audioBitrate;
    snapshot.channels = live.channels;
    snapshot.sampleRate = live.sampleRate;
    snapshot.volume = live.volume;
    snapshot.audioCodec = live.audioCodec;
}

// Stops at the first entry whose width is 0. A null list or a value not listed gives index 0,
// which in kBoxFrameSizes is Original. For example, {854, 480} is found at 2.
int ListIndexOf(const FrameSize* list, FrameSize value) {
    if (list == nullptr) return 0;
    for (int i = 0; list[i].width != 0; ++i) {
        if (list[i].width == value.width && list[i].height == value.height) return i;
    }
    return 0;
}

// Uses exact ==, so a stored rate is found only if it is bit-identical to the list entry. A value
// such as -1.0f in kModernFrameRates is found at 0.
int ListIndexOf(const float* list, float value) {
    if (list == nullptr) return 0;
    for (int i = 0; list[i] != 0.0f; ++i) {
        if (list[i] == value) return i;
    }
    return 0;
}

// Stops at the 0 terminator. With kModernVideoBitrates, 2500 is at index 4, and an unlisted 2400
// gives 0, Original.
int ListIndexOf(const int16_t* list, int16_t value) {
    if (list == nullptr) return 0;
    for (int i = 0; list[i] != 0; ++i) {
        if (list[i] == value) return i;
    }
    return 0;
}

// Same walk for the wider sample-rate lists. In kLosslessSampleRates, 96000 is at index 4.
int ListIndexOf(const int32_t* list, int32_t value) {
    if (list == nullptr) return 0;
    for (int i = 0; list[i] != 0; ++i) {
        if (list[i] == value) return i;
    }
    return 0;
}

// Compares with strcasecmp and stops at nullptr or an empty entry. A null or empty tag gives 0,
// the row's default. For example, "h265" in kMp4H264Codecs returns 1.
int ListIndexOf(const char* const* list, const char* tag) {
    if (list == nullptr || tag == nullptr || tag[0] == '\0') return 0;
    for (int i = 0; list[i] != nullptr && list[i][0] != '\0'; ++i) {
        if (strcasecmp(list[i], tag) == 0) return i;
    }
    return 0;
}

// A null or empty tag reads "(Default)". Otherwise up to kCodecTagMaxLen characters are
// uppercased, so "pcm" becomes "PCM". The cast to unsigned char keeps toupper defined for any
// byte.
std::string CodecLabel(const char* tag) {
    if (tag == nullptr || tag[0] == '\0') return "(Default)";
    std::string label;
    for (int i = 0; i < kCodecTagMaxLen && tag[i] != '\0'; ++i)
        label.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(tag[i]))));
    return label;
}

// modf splits the value into whole and fraction. A fraction of at least 0.00001 prints three
// decimals, and otherwise the whole number is printed, so 25.0f gives "25".
std::string FrameRateLabel(float rate) {
    const double value = rate;
    double whole = 0.0;
    const double fraction = std::modf(value, &whole);
    char text[64];
    if (fraction >= 0.00001)
        std::snprintf(text, sizeof text, "%.3f", value);
    else
        std::snprintf(text, sizeof text, "%.0f", whole);
    std::string label = text;
    // Truncated double product: the stored 29.976 gives 29975.99..., which
    // is what marks it NTSC.
    const double thousandths = std::trunc(value * 1000.0);
    // 25.0f gives exactly 25000 and gains the PAL suffix, giving "25         (PAL)". Any other
    // rate keeps its plain number.
    if (thousandths == 25000.0)
        label += "         (PAL)";
    else if (thousandths == 29975.0)
        label += "  (NTSC)";
    return label;
}

// Only {-1, -1} reads as Original. Everything else prints as "W x H", for example "640 x 360".
std::string FrameSizeText(FrameSize size) {
    if (size.width == -1 && size.height == -1) return "Original";
    char text[48];
    std::snprintf(text, sizeof text, "%d x %d", size.width, size.height);
    return text;
}

// Covers the -1 of kOrig bitrates and of sample rates. Any other value prints as its digits, so
// 48000 gives "48000".
std::string NumberText(int32_t value) {
    if (value == -1) return "Original";
    return std::to_string(value);
}

// Any negative rate reads Original. Non-negative rates go through FrameRateLabel and so keep the
// PAL and NTSC suffixes.
std::string FrameRateText(float rate) {
    if (rate < 0.0f) return "Original";
    return FrameRateLabel(rate);
}

// Only 1 and 2 have names. Everything else, including -1 and 0, reads "Original".
std::string ChannelText(int16_t channels) {
    switch (channels) {
    case 1:
        return "Mono (1)";
    case 2:
        return "Stereo (2)";
    default:
        return "Original";
    }
}

// Only exactly 100 gains the "(normal)" suffix, so 100 gives "100%  (normal)" and 150 gives
// "150%".
std::string VolumeText(int percent) {
    std::string text = std::to_string(percent) + "%";
    if (percent == 100) text += "  (normal)";
    return text;
}
