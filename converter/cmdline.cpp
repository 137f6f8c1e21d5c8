/*
 * Turns a job's settings snapshot into a converter command and picks free output paths.
 * CmdBuildConvert and CmdBuildProbe both feed a Builder, which clears the CommandLine and then
 * grows a shell-like text and an argument vector in step. Finish rejects text of kCmdBufSize or
 * more. Codec tags pass through CodecMapName and frame rates through FrameRateValue.
 * OutputPathReserve tries the plain name, then name(1), name(2) and so on, shortening the stem to
 * fit the folder's name limit and skipping names taken by the caller's callback, on disk or by an
 * unfinished output; it can also create the chosen file exclusively.
 */
#include "converter/cmdline.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "converter/progress.h"
#include "converter/progress_slot.h"
#include "util/files.h"

namespace {

// Pairs a tag as the settings store it with the encoder name written after -vcodec or -acodec.
struct CodecMapEntry {
    const char* tag;
    const char* name;
};

// Tags are matched without regard to case and the first match wins; several tags share one encoder
// name.
constexpr CodecMapEntry kCodecMap[] = {
    {.tag = "MP4", .name = "mpeg4"},        {.tag = "MPEG-4", .name = "mpeg4"},
    {.tag = "WMV1", .name = "wmv1"},        {.tag = "WMV2", .name = "wmv2"},
    {.tag = "H264", .name = "libx264"},     {.tag = "H263", .name = "h263"},
    {.tag = "MPG1", .name = "mpeg1video"},  {.tag = "MPG2", .name = "mpeg2video"},
    {.tag = "MPEG1", .name = "mpeg1video"}, {.tag = "MPEG2", .name = "mpeg2video"},
    {.tag = "MSV2", .name = "msmpeg4v2"},   {.tag = "MJPG", .name = "mjpeg"},
    {.tag = "AAC", .name = "libfaac"},      {.tag = "MP3", .name = "libmp3lame"},
    {.tag = "PCM", .name = "pcm_s16le"},    {.tag = "WMA", .name = "wmav1"},
    {.tag = "AMR", .name = "libamr_nb"},    {.tag = "AC3", .name = "ac3"},
    {.tag = "PCM8", .name = "pcm_s8"},      {.tag = "ACC", .name = "libfaac"},
    {.tag = "H265", .name = "libx265"},     {.tag = "VP9", .name = "libvpx-vp9"},
    {.tag = "AV1", .name = "libsvtav1"},    {.tag = "OPUS", .name = "libopus"},
    {.tag = "FLAC", .name = "flac"},        {.tag = "VORBIS", .name = "libvorbis"},
};

// Builds the shell-like text and the argument vector side by side. The text
// pieces keep their own blanks; the arguments are the same words, but a path
// is always exactly one argument, whatever it holds.
class Builder {
public:
    // Clears both parts, so a CommandLine reused after an earlier build starts empty.
    explicit Builder(CommandLine& cmd) : cmd_(cmd) {
        cmd_.text.clear();
        cmd_.argv.clear();
    }

    // The piece goes to the text as given and the args go to argv one by one, so the two can
    // differ: the text gets a quoted path, argv the bare one.
    void Add(const std::string& piece, std::initializer_list<std::string> args) {
        cmd_.text += piece;
        for (const std::string& arg : args) cmd_.argv.push_back(arg);
    }

    // Words separated by blanks, as a shell would split them.
    void AddWords(const char* text) {
        cmd_.text += text;
        cmd_.text += ' ';
        std::string word;
        // Splits on any isspace character, so "-g 12  -bf 2" gives -g, 12, -bf and 2; empty words
        // from doubled blanks are dropped, and the terminating NUL flushes the last word.
        for (const char* p = text;; ++p) {
            if (*p == '\0' || std::isspace(static_cast<unsigned char>(*p))) {
                if (!word.empty()) cmd_.argv.push_back(word);
                word.clear();
                if (*p == '\0') break;
            } else {
                word.push_back(*p);
            }
        }
    }

    // Only the text length is checked; at kCmdBufSize or more both text and argv are wiped, so the
    // caller gets no half-built command.
    bool Finish() {
        if (cmd_.text.size() < static_cast<size_t>(kCmdBufSize)) return true;
        cmd_.text.clear();
        cmd_.argv.clear();
        return false;
    }

private:
    CommandLine& cmd_;
};

// Treats null and empty alike, for optional profile fields.
bool Present(const char* text) {
    return text != nullptr && text[0] != '\0';
}

// The quotes are for the text only; argv always receives the bare path.
std::string Quoted(const std::string& path) {
    return "\"" + path + "\"";
}

// divx and xvid both become the mpeg4 encoder with that tag; an empty tag adds no codec option at
// all.
void BuildCodecs(Builder& b, const std::string& videoTag, const std::string& audioTag,
                 const char* container) {
    if (!videoTag.empty()) {
        const std::string name = CodecMapName(videoTag.c_str());
        if (name == "divx")
            b.Add("-vcodec mpeg4 -vtag divx ", {"-vcodec", "mpeg4", "-vtag", "divx"});
        else if (name == "xvid")
            b.Add("-vcodec mpeg4 -vtag xvid ", {"-vcodec", "mpeg4", "-vtag", "xvid"});
        else
            b.Add("-vcodec " + name + " ", {"-vcodec", name});
    }
    if (!audioTag.empty()) {
        const std::string name = CodecMapName(audioTag.c_str());
        b.Add("-acodec " + name + " ", {"-acodec", name});
    }
    if (Present(container)) b.Add(std::string("-f ") + container + " ", {"-f", container});
}

// A row that fitsBox passes its size as a box to fit the picture into, and
// asks for the encoder's quality mode where the older rows wrote -sameq.
void BuildQuality(Builder& b, const AppSettings& snapshot, const std::string& rate, bool retry,
                  bool fitsBox) {
    int w = snapshot.width;
    int h = snapshot.height;
    // A non-zero aspect clears the size to -1, so neither -s nor -brfit is written and only the
    // -aspect option at the end applies.
    if (snapshot.aspect != 0) {
        w = -1;
        h = -1;
    }
    const int vb = snapshot.videoBitrate;
    float ab = snapshot.audioBitrate;
    int c = snapshot.channels;
    long s = snapshot.sampleRate;
    // AMR forces 12.2 kb, one channel and 8000 Hz, whatever the snapshot holds.
    if (strcasecmp(snapshot.audioCodec.c_str(), "AMR") == 0) {
        ab = 12.2f;
        c = 1;
        s = 8000;
    }
    char value[64];
    const char* sizeOption = fitsBox ? "-brfit" : "-s";
    // For example, 640 by 480 writes -s 640x480, or -brfit 640x480 on a fitsBox row.
    if (w != -1) {
        std::snprintf(value, sizeof value, "%dx%d", w, h);
        b.Add(std::string(sizeOption) + " " + value + " ", {sizeOption, value});
    }
    if (!rate.empty()) b.Add("-r " + rate + " ", {"-r", rate});
    if (vb != -1) {
        std::snprintf(value, sizeof value, "%dkb", vb);
        b.Add(std::string("-b ") + value + " ", {"-b", value});
    }
    // A fitsBox row asks for quality mode whenever no bitrate is set; other rows write -sameq only
    // when neither a size nor a bitrate is set.
    if (fitsBox) {
        if (vb == -1) b.Add("-brquality ", {"-brquality"});
    } else if (w == -1 && vb == -1) {
        b.Add("-sameq ", {"-sameq"});
    }
    // A retry leaves out all audio options: bitrate, channels and sample rate.
    if (!retry) {
        if (ab != -1.0f) {
            std::snprintf(value, sizeof value, "%.1fkb", static_cast<double>(ab));
            b.Add(std::string("-ab ") + value + " ", {"-ab", value});
        }
        if (c != -1) {
            std::snprintf(value, sizeof value, "%d", c);
            b.Add(std::string("-ac ") + value + " ", {"-ac", value});
        }
        if (s != -1) {
            std::snprintf(value, sizeof value, "%ld", s);
            b.Add(std::string("-ar ") + value + " ", {"-ar", value});
        }
    }
    // Scales a percentage so that 100 maps to 256: 50 gives 128 and 150 gives 384.
    std::snprintf(value, sizeof value, "%ld", static_cast<long>(snapshot.volume) * 256 / 100);
    b.Add(std::string(" -vol ") + value + " ", {"-vol", value});
}

bool Exists(const std::string& path) {
    // lstat: a dangling link also counts, writing through it would create a
    // file somewhere else.
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// The caller's callback is asked first, then the disk, for both the name and its unfinished form.
bool PathTaken(const std::string& candidate, PathTakenFunction taken, const void* data) {
    if (taken != nullptr && taken(candidate, data)) return true;
    // A conversion still writing under the unfinished name owns the name too.
    return Exists(candidate) || Exists(PartialOutputPath(candidate));
}

// The longest file name the folder's file system takes.
size_t FileNameMax(const std::string& folder) {
    // An empty folder makes pathconf ask about the current directory; when no limit comes back,
    // 255 is assumed.
    const long max = ::pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
    return max > 0 ? static_cast<size_t>(max) : 255;
}

// stem cut so that stem + tailBytes fits limit, never inside a UTF-8 character.
std::string FitStem(const std::string& stem, size_t tailBytes, size_t limit) {
    // Example: a 300-byte stem with 20 tail bytes and a limit of 255 keeps 235 bytes, then steps
    // back while stem[keep] is a continuation byte (10xxxxxx), so the cut lands just before a
    // character's first byte.
    if (stem.size() + tailBytes <= limit) return stem;
    size_t keep = limit > tailBytes ? limit - tailBytes : 0;
    while (keep > 0 && (static_cast<unsigned char>(stem[keep]) & 0xC0) == 0x80) --keep;
    return stem.substr(0, keep);
}

} // namespace

std::string FrameRateValue(float stored) {
    // The bound is far beyond any video, and keeps the numbers in range.
    const double rate = std::min(static_cast<double>(stored), 1.0e6);
    // !(rate > 0) also catches NaN; the empty result leaves the source's rate unchanged.
    if (!(rate > 0.0)) return {};
    const long long whole = std::llround(rate);
    // 25.0 gives "25". For 23.976, whole is 24 and 24000/1001 = 23.976 lies within 0.01, giving
    // "24000/1001". 12.5 fits neither test and gives "12500/1000".
    if (std::fabs(rate - static_cast<double>(whole)) < 0.0005) return std::to_string(whole);
    // The list's 23.976 and 29.976 stand for 24000/1001 and 30000/1001.
    if (std::fabs(rate - static_cast<double>(whole) * 1000.0 / 1001.0) < 0.01)
        return std::to_string(whole * 1000) + "/1001";
    return std::to_string(std::llround(rate * 1000.0)) + "/1000";
}

// Null gives an empty result; an unknown tag is returned as it came, lowercased and cut to
// kCodecTagMaxLen characters.
std::string CodecMapName(const char* tag) {
    if (tag == nullptr) return {};
    const char* name = tag;
    for (const CodecMapEntry& entry : kCodecMap) {
        if (strcasecmp(entry.tag, tag) == 0) {
            name = entry.name;
            break;
        }
    }
    std::string result;
    for (int i = 0; i < kCodecTagMaxLen && name[i] != '\0'; ++i)
        result.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(name[i]))));
    return result;
}

bool CmdBuildConvert(CommandLine& cmd, const std::string& converterPath,
                     const std::string& sourcePath, const std::string& outputPath, int progressSlot,
                     const AppSettings& snapshot, bool retry, int threads) {
    // The options follow a fixed order: -y, audio and video off, input, progress channel and slot,
    // threads, the profile's extra words, codecs and container, quality, aspect, and the output
    // last.
    const OutputProfile& profile = kProfiles[ProfileIndexById(snapshot.profileId)];
    Builder b(cmd);
    b.Add(Quoted(converterPath) + " -y ", {converterPath, "-y"});
    if (snapshot.disableAudio) b.Add(" -an ", {"-an"});
    // An audio-only profile drops video even when the settings keep it.
    if (snapshot.disableVideo || profile.audioOnly) b.Add(" -vn ", {"-vn"});
    b.Add("-i " + Quoted(sourcePath) + " ", {"-i", sourcePath});
    // The same channel and slot pair is written by CmdBuildProbe.
    const std::string channel = ProgressChannelName();
    b.Add(" -brmap " + channel + " ", {"-brmap", channel});
    const std::string slot = std::to_string(progressSlot);
    b.Add(" -brind " + slot + " ", {"-brind", slot});
    if (threads > 0) {
        const std::string count = std::to_string(threads);
        b.Add(" -brthreads " + count + " ", {"-brthreads", count});
    }
    if (Present(profile.extraOptions)) b.AddWords(profile.extraOptions);
    BuildCodecs(b, snapshot.videoCodec, snapshot.audioCodec, profile.container);

    // The rate as chosen; the converter brings it to one the encoder takes
    // (MPEG-1/2 know only a few).
    BuildQuality(b, snapshot, FrameRateValue(snapshot.frameRate), retry, profile.fitsBox);

    // Aspect 1 is 4:3 and 2 is 16:9; any other value writes no -aspect.
    if (snapshot.aspect == 1)
        b.Add(" -aspect 4:3 ", {"-aspect", "4:3"});
    else if (snapshot.aspect == 2)
        b.Add(" -aspect 16:9 ", {"-aspect", "16:9"});
    b.Add(Quoted(outputPath), {outputPath});
    return b.Finish();
}

bool CmdBuildProbe(CommandLine& cmd, const std::string& converterPath,
                   const std::string& sourcePath, int progressSlot) {
    // The same head as a conversion, with no codec, quality or output options and -i last.
    Builder b(cmd);
    b.Add(Quoted(converterPath) + " -y ", {converterPath, "-y"});
    const std::string channel = ProgressChannelName();
    b.Add(" -brmap " + channel + " ", {"-brmap", channel});
    const std::string slot = std::to_string(progressSlot);
    b.Add(" -brind " + slot + " ", {"-brind", slot});
    b.Add("-i " + Quoted(sourcePath) + " ", {"-i", sourcePath});
    return b.Finish();
}

bool OutputPathJoin(std::string& result, const std::string& folder, const std::string& baseName,
                    const std::string& extension) {
    // Adds one kPathSep between folder and name, none when the folder already ends with it or is
    // empty, and a dot unless the extension starts with one.
    result.clear();
    std::string path;
    if (!folder.empty()) {
        path = folder;
        if (path.back() != kPathSep) path.push_back(kPathSep);
    }
    path += baseName;
    if (!extension.empty()) {
        if (extension.front() != '.') path.push_back('.');
        path += extension;
    }
    // The unfinished output's name must fit as well.
    if (path.size() + kPartialSuffixLength > static_cast<size_t>(kPathMaxLen)) return false;
    result = std::move(path);
    return true;
}

int OutputPathMake(std::string& result, const std::string& folder, const std::string& baseName,
                   const std::string& extension, PathTakenFunction taken, const void* data) {
    return OutputPathReserve(result, nullptr, nullptr, folder, baseName, extension, taken, data);
}

// Returns the number n used in the name: 0 for the plain name, n for name(n).
int OutputPathReserve(std::string& result, FileIdentity* reserved, std::string* reason,
                      const std::string& folder, const std::string& baseName,
                      const std::string& extension, PathTakenFunction taken, const void* data) {
    result.clear();
    // A long name is shortened rather than failing at the file system:
    // room is kept for the number, the extension and the unfinished suffix.
    const size_t nameMax = FileNameMax(folder);
    // The extra byte is for the dot placed before the extension.
    const size_t extensionBytes = extension.empty() ? 0 : extension.size() + 1;
    std::string candidate;
    for (int n = 0;; ++n) {
        const std::string number = n > 0 ? "(" + std::to_string(n) + ")" : "";
        // The tail is the number, the extension and the unfinished suffix, so that name(3).ext
        // plus the suffix still fits nameMax.
        const std::string stem =
            FitStem(baseName, number.size() + extensionBytes + kPartialSuffixLength, nameMax);
        // An emptied stem means the tail alone fills the limit, and higher numbers only lengthen
        // the tail, so the search stops here.
        if ((stem.empty() && !baseName.empty()) ||
            !OutputPathJoin(candidate, folder, stem + number, extension)) {
            if (reason) *reason = "the output path would be too long in " + folder;
            return -1;
        }
        if (PathTaken(candidate, taken, data)) continue;
        int err = 0;
        // Without reserved, the first name found free is returned without creating anything.
        if (reserved != nullptr && !ReserveNewFile(candidate, reserved, &err)) {
            // Taken by another process a moment ago: try the next name.
            if (err == EEXIST) continue;
            if (reason) *reason = candidate + ": " + std::strerror(err);
            return -1;
        }
        result = std::move(candidate);
        return n;
    }
}

int OutputPathForProfile(std::string& result, const std::string& folder,
                         const std::string& baseName, int16_t profileId, PathTakenFunction taken,
                         const void* data) {
    // The extension is looked up from the profile id.
    return OutputPathMake(result, folder, baseName, ProfileExtension(profileId), taken, data);
}
