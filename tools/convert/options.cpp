/*
 * Reads the converter's argument vector into a ConvertRequest and checks each known option's value
 * with a check of its own. ParseConvertArgs walks the arguments once. Names in kFlagOptions set a
 * bool. Names in kValueOptions take the next argument, pass a copy through their check, which may
 * rewrite it into the stored form, and store it through a member pointer. -brmap, -brind and
 * -brthreads are parsed separately. The last argument no option claimed becomes the output, and
 * earlier unclaimed ones are kept in order as extras; a refusal message joins the option's "takes"
 * text with the value as Shown cuts it.
 */
#include "tools/convert/options.h"

#include <charconv>
#include <climits>
#include <cstring>
#include <utility>

#include "converter/progress_slot.h"

namespace {

// ---- what each option's value may be ----

// A whole number without sign or blanks, at most max.
bool ParseWhole(const std::string& text, long long max, long long& value) {
    if (text.empty()) return false;
    const char* end = text.data() + text.size();
    // from_chars takes no leading blank or plus sign and reports a number too large for long long
    // as an error, so those fail. It does take a minus, which the first-character test refuses, so
    // "-0" is refused too.
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end && text[0] != '-' && value <= max;
}

// A number with an optional fraction (29.97), nothing else.
bool ParseDecimal(const std::string& text, double& value) {
    // At most 32 characters, with no dot at either end. The loop allows digits and a single dot
    // only, so "1e3", "+5", ".5", "5." and "1.2.3" are refused, while "29.97" parses to 29.97.
    if (text.empty() || text.size() > 32 || text[0] == '.' || text.back() == '.') return false;
    bool dot = false;
    for (char c : text) {
        if (c == '.' && !dot)
            dot = true;
        else if (c < '0' || c > '9')
            return false;
    }
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value, std::chars_format::fixed);
    return ec == std::errc() && ptr == end;
}

// "N/D" or "N:D", each a whole number ffmpeg can hold (an int).
bool ParseRatio(const std::string& text, long long& num, long long& den) {
    // Split at the first slash or colon, so "30000/1001" gives 30000 and 1001. A second separator
    // lands in the denominator text and fails it, and so does an empty side.
    const size_t sep = text.find_first_of("/:");
    return sep != std::string::npos && ParseWhole(text.substr(0, sep), INT_MAX, num) &&
           ParseWhole(text.substr(sep + 1), INT_MAX, den);
}

// A ratio or a plain number, as a value; false for neither.
bool RatioOrNumber(const std::string& text, double& value, long long& num, long long& den) {
    // Cleared first, so den is still 0 when the value came as a plain number; ValidFrameRate tells
    // the two forms apart by this.
    num = 0;
    den = 0;
    if (ParseRatio(text, num, den)) {
        // A zero denominator is refused rather than divided by. A zero numerator passes here and
        // is left to the callers' lower bounds.
        if (den == 0) return false;
        value = static_cast<double>(num) / static_cast<double>(den);
        return true;
    }
    return ParseDecimal(text, value);
}

struct Named {
    const char* name;
    const char* value;
};

// ffmpeg's names for rates and sizes, as values the translation can read.
constexpr Named kNamedRates[] = {
    {.name = "ntsc", .value = "30000/1001"},  {.name = "pal", .value = "25/1"},
    {.name = "qntsc", .value = "30000/1001"}, {.name = "qpal", .value = "25/1"},
    {.name = "sntsc", .value = "30000/1001"}, {.name = "spal", .value = "25/1"},
    {.name = "film", .value = "24/1"},        {.name = "ntsc-film", .value = "24000/1001"},
};
// Each name maps to WxH text that ValidBox then checks like any typed size; several names share a
// size.
constexpr Named kNamedSizes[] = {
    {.name = "ntsc", .value = "720x480"},      {.name = "pal", .value = "720x576"},
    {.name = "qntsc", .value = "352x240"},     {.name = "qpal", .value = "352x288"},
    {.name = "sntsc", .value = "640x480"},     {.name = "spal", .value = "768x576"},
    {.name = "film", .value = "352x240"},      {.name = "ntsc-film", .value = "352x240"},
    {.name = "sqcif", .value = "128x96"},      {.name = "qcif", .value = "176x144"},
    {.name = "cif", .value = "352x288"},       {.name = "4cif", .value = "704x576"},
    {.name = "16cif", .value = "1408x1152"},   {.name = "qqvga", .value = "160x120"},
    {.name = "qvga", .value = "320x240"},      {.name = "vga", .value = "640x480"},
    {.name = "svga", .value = "800x600"},      {.name = "xga", .value = "1024x768"},
    {.name = "uxga", .value = "1600x1200"},    {.name = "qxga", .value = "2048x1536"},
    {.name = "sxga", .value = "1280x1024"},    {.name = "qsxga", .value = "2560x2048"},
    {.name = "hsxga", .value = "5120x4096"},   {.name = "wvga", .value = "852x480"},
    {.name = "wxga", .value = "1366x768"},     {.name = "wsxga", .value = "1600x1024"},
    {.name = "wuxga", .value = "1920x1200"},   {.name = "woxga", .value = "2560x1600"},
    {.name = "wqhd", .value = "2560x1440"},    {.name = "wqsxga", .value = "3200x2048"},
    {.name = "wquxga", .value = "3840x2400"},  {.name = "whsxga", .value = "6400x4096"},
    {.name = "whuxga", .value = "7680x4800"},  {.name = "cga", .value = "320x200"},
    {.name = "ega", .value = "640x350"},       {.name = "hd480", .value = "852x480"},
    {.name = "hd720", .value = "1280x720"},    {.name = "hd1080", .value = "1920x1080"},
    {.name = "quadhd", .value = "2560x1440"},  {.name = "2k", .value = "2048x1080"},
    {.name = "2kdci", .value = "2048x1080"},   {.name = "2kflat", .value = "1998x1080"},
    {.name = "2kscope", .value = "2048x858"},  {.name = "4k", .value = "4096x2160"},
    {.name = "4kdci", .value = "4096x2160"},   {.name = "4kflat", .value = "3996x2160"},
    {.name = "4kscope", .value = "4096x1716"}, {.name = "nhd", .value = "640x360"},
    {.name = "hqvga", .value = "240x160"},     {.name = "wqvga", .value = "400x240"},
    {.name = "fwqvga", .value = "432x240"},    {.name = "hvga", .value = "480x320"},
    {.name = "qhd", .value = "960x540"},       {.name = "uhd2160", .value = "3840x2160"},
    {.name = "uhd4320", .value = "7680x4320"},
};

// On an exact, case-sensitive match with a row's name, the value is replaced in place. An
// unmatched value is left as typed for the caller's own check, which is why callers ignore the
// result.
template <size_t N> bool ReplaceNamed(const Named (&table)[N], std::string& value) {
    for (const Named& row : table) {
        if (value == row.name) {
            value = row.value;
            return true;
        }
    }
    return false;
}

bool ValidFrameRate(std::string& value) {
    ReplaceNamed(kNamedRates, value);
    double fps = 0.0;
    long long num = 0;
    long long den = 0;
    if (!RatioOrNumber(value, fps, num, den)) return false;
    // A ratio is stored as N/D even when typed as N:D: "ntsc" becomes "30000/1001" and "30:1"
    // becomes "30/1". A decimal such as "29.97" stays as typed. The rewrite comes before the range
    // check, but a failed check means the caller stores nothing.
    if (den != 0) value = std::to_string(num) + "/" + std::to_string(den);
    return fps >= kMinConvertFrameRate && fps <= kMaxConvertFrameRate;
}

bool ValidBox(std::string& value) {
    // Splits at the first lowercase x, so an uppercase X is no separator. Each side must be
    // 1..16384 and their product at most 16384*8192: 1920x1080 passes, but 16384x16384 (268435456
    // pixels) is refused although each side is allowed. The text is not rewritten.
    const size_t x = value.find('x');
    long long width = 0;
    long long height = 0;
    return x != std::string::npos && ParseWhole(value.substr(0, x), kMaxConvertFrameSide, width) &&
           ParseWhole(value.substr(x + 1), kMaxConvertFrameSide, height) && width >= 1 &&
           height >= 1 && width * height <= kMaxConvertFramePixels;
}

bool ValidFrameSize(std::string& value) {
    // "vga" becomes "640x480" before the check; an unknown name reaches ValidBox unchanged and
    // fails there.
    ReplaceNamed(kNamedSizes, value);
    return ValidBox(value);
}

// "1500kb", "128.0kb", "1.5M", "64000": ffmpeg's multiples; a B counts bytes.
bool ParseBitrate(const std::string& value, double& bits) {
    std::string number = value;
    double factor = 1.0;
    // Suffixes come off the end, first a b or B (B multiplies by 8), then one k, K, M or G.
    // "1500kb" leaves "1500" with factor 1000, giving 1.5e6 bits, and "16KB" gives 16 * 8 * 1000 =
    // 128000. A lowercase m or a second multiplier leaves a letter that ParseDecimal refuses.
    if (!number.empty() && (number.back() == 'b' || number.back() == 'B')) {
        if (number.back() == 'B') factor = 8.0;
        number.pop_back();
    }
    if (!number.empty()) {
        switch (number.back()) {
        case 'k':
        case 'K':
            factor *= 1.0e3;
            number.pop_back();
            break;
        case 'M':
            factor *= 1.0e6;
            number.pop_back();
            break;
        case 'G':
            factor *= 1.0e9;
            number.pop_back();
            break;
        default:
            break;
        }
    }
    double amount = 0.0;
    // What remains must be a plain decimal, so "kb" alone leaves nothing and is refused.
    if (!ParseDecimal(number, amount)) return false;
    bits = amount * factor;
    return true;
}

bool ValidVideoBitrate(std::string& value) {
    double bits = 0.0;
    // Bounds apply in bits a second after the multiplier: "1k" is exactly the 1000 minimum and
    // "1G" the 1000M maximum. The text is stored as typed, suffix and all.
    return ParseBitrate(value, bits) && bits >= kMinConvertBitrate &&
           bits <= kMaxConvertVideoBitrate;
}

bool ValidAudioBitrate(std::string& value) {
    double bits = 0.0;
    // Read as for video but capped at 10M, so "128kb" (128000 bits) passes and "11M" is refused.
    return ParseBitrate(value, bits) && bits >= kMinConvertBitrate &&
           bits <= kMaxConvertAudioBitrate;
}

bool ValidChannels(std::string& value) {
    long long count = 0;
    // The lower bound refuses zero channels, and ParseWhole caps the count at kMaxConvertChannels.
    return ParseWhole(value, kMaxConvertChannels, count) && count >= 1;
}

bool ValidSampleRate(std::string& value) {
    long long rate = 0;
    // ParseWhole applies the upper bound and the test here the lower, so "44100" passes and "800"
    // or "800000" fail.
    return ParseWhole(value, kMaxConvertSampleRate, rate) && rate >= kMinConvertSampleRate;
}

bool ValidVolume(std::string& value) {
    long long volume = 0;
    // Zero passes, since ParseWhole refuses only negatives, giving the range 0..kMaxConvertVolume.
    return ParseWhole(value, kMaxConvertVolume, volume);
}

bool ValidAspect(std::string& value) {
    double shape = 0.0;
    long long num = 0;
    long long den = 0;
    // The shape must lie from 1/100 to 100: "16:9" gives about 1.78 and passes, "0:1" gives 0 and
    // fails. Unlike a frame rate, the text is stored as typed, colon included.
    return RatioOrNumber(value, shape, num, den) && shape >= 1.0 / kMaxConvertAspect &&
           shape <= kMaxConvertAspect;
}

// An encoder or format name as ffmpeg spells them (libvpx-vp9, pcm_s16le).
bool ValidName(std::string& value) {
    // At most 64 characters of letters, digits, underscore and dash, and no leading dash, so a
    // value such as "-y" cannot pass as a name.
    if (value.empty() || value.size() > 64 || value[0] == '-') return false;
    for (char c : value) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

// Four characters, or the number they make; ffmpeg reads four bytes whatever
// it is given.
bool ValidFourCC(std::string& value) {
    long long number = 0;
    // A 0x or 0X prefix switches to hexadecimal. The rest must be consumed whole and fit in 32
    // bits, so "0xFFFFFFFF" passes and "0x100000000" is refused.
    if (value.size() > 2 && value[0] == '0' && (value[1] == 'x' || value[1] == 'X')) {
        const char* end = value.data() + value.size();
        auto [ptr, ec] = std::from_chars(value.data() + 2, end, number, 16);
        return ec == std::errc() && ptr == end && number <= 0xFFFFFFFFLL;
    }
    // Decimal is tried before the four-character form, so "1234" is taken as a number, not as four
    // characters. Either way the text is stored unchanged.
    if (ParseWhole(value, 0xFFFFFFFFLL, number)) return true;
    // Otherwise exactly four printable ASCII characters, space through tilde, are needed.
    if (value.size() != 4) return false;
    for (char c : value)
        if (c < 0x20 || c > 0x7e) return false;
    return true;
}

// Used for -i: any non-empty file name passes, dashes included.
bool NotEmpty(std::string& value) {
    return !value.empty();
}

// One row per spelling of an option that takes a value. It holds the exact name to match, the
// ConvertRequest string it fills through a member pointer, the check run on a copy, and the text
// the refusal quotes.
struct ValueOption {
    const char* name;
    std::string ConvertRequest::*field;
    bool (*valid)(std::string& value); // may bring the value to the form stored
    const char* takes;                 // what the refusal says the option takes
};

// These texts repeat the bounds in options.h by hand, so changing a bound there means changing its
// text here too.
constexpr const char* kTakesRate =
    "a frame rate from 0.001 to 1000 frames a second (as 25, 29.97, 30000/1001 or ntsc)";
constexpr const char* kTakesSize = "a frame size WIDTHxHEIGHT (as 640x480 or vga), each side "
                                   "from 1 to 16384 and 16384x8192 pixels at most";
constexpr const char* kTakesBox =
    "a box WIDTHxHEIGHT (as 1280x720), each side from 1 to 16384 and 16384x8192 pixels at most";
constexpr const char* kTakesVideoBitrate = "a bit rate from 1k to 1000M bits a second (as 1500kb)";
constexpr const char* kTakesAudioBitrate = "a bit rate from 1k to 10M bits a second (as 128kb)";
constexpr const char* kTakesChannels = "a channel count from 1 to 64";
constexpr const char* kTakesSampleRate = "a sample rate from 1000 to 768000 Hz (as 44100)";
constexpr const char* kTakesVolume = "a volume from 0 to 25600, where 256 leaves it as it is";
constexpr const char* kTakesAspect =
    "a display shape W:H or a number from 0.01 to 100 (as 16:9 or 1.78)";
constexpr const char* kTakesEncoder = "an encoder name (as mpeg4 or libmp3lame)";
constexpr const char* kTakesFormat = "a format name (as mp4)";
constexpr const char* kTakesFourCC = "a FourCC of four characters (as XVID) or its number";

// Old names first; the modern spellings are accepted too so that a hand-typed
// standalone command gets the same translation, and the same checks.
constexpr ValueOption kValueOptions[] = {
    {.name = "-i", .field = &ConvertRequest::source, .valid = NotEmpty, .takes = "a file name"},
    {.name = "-vcodec",
     .field = &ConvertRequest::videoCodec,
     .valid = ValidName,
     .takes = kTakesEncoder},
    {.name = "-c:v",
     .field = &ConvertRequest::videoCodec,
     .valid = ValidName,
     .takes = kTakesEncoder},
    {.name = "-codec:v",
     .field = &ConvertRequest::videoCodec,
     .valid = ValidName,
     .takes = kTakesEncoder},
    {.name = "-vtag",
     .field = &ConvertRequest::videoTag,
     .valid = ValidFourCC,
     .takes = kTakesFourCC},
    {.name = "-tag:v",
     .field = &ConvertRequest::videoTag,
     .valid = ValidFourCC,
     .takes = kTakesFourCC},
    {.name = "-acodec",
     .field = &ConvertRequest::audioCodec,
     .valid = ValidName,
     .takes = kTakesEncoder},
    {.name = "-c:a",
     .field = &ConvertRequest::audioCodec,
     .valid = ValidName,
     .takes = kTakesEncoder},
    {.name = "-codec:a",
     .field = &ConvertRequest::audioCodec,
     .valid = ValidName,
     .takes = kTakesEncoder},
    {.name = "-f", .field = &ConvertRequest::format, .valid = ValidName, .takes = kTakesFormat},
    {.name = "-s",
     .field = &ConvertRequest::frameSize,
     .valid = ValidFrameSize,
     .takes = kTakesSize},
    {.name = "-s:v",
     .field = &ConvertRequest::frameSize,
     .valid = ValidFrameSize,
     .takes = kTakesSize},
    {.name = "-brfit", .field = &ConvertRequest::fitBox, .valid = ValidBox, .takes = kTakesBox},
    {.name = "-r",
     .field = &ConvertRequest::frameRate,
     .valid = ValidFrameRate,
     .takes = kTakesRate},
    {.name = "-r:v",
     .field = &ConvertRequest::frameRate,
     .valid = ValidFrameRate,
     .takes = kTakesRate},
    {.name = "-b",
     .field = &ConvertRequest::videoBitrate,
     .valid = ValidVideoBitrate,
     .takes = kTakesVideoBitrate},
    {.name = "-b:v",
     .field = &ConvertRequest::videoBitrate,
     .valid = ValidVideoBitrate,
     .takes = kTakesVideoBitrate},
    {.name = "-ab",
     .field = &ConvertRequest::audioBitrate,
     .valid = ValidAudioBitrate,
     .takes = kTakesAudioBitrate},
    {.name = "-b:a",
     .field = &ConvertRequest::audioBitrate,
     .valid = ValidAudioBitrate,
     .takes = kTakesAudioBitrate},
    {.name = "-ac",
     .field = &ConvertRequest::channels,
     .valid = ValidChannels,
     .takes = kTakesChannels},
    {.name = "-ac:a",
     .field = &ConvertRequest::channels,
     .valid = ValidChannels,
     .takes = kTakesChannels},
    {.name = "-ar",
     .field = &ConvertRequest::sampleRate,
     .valid = ValidSampleRate,
     .takes = kTakesSampleRate},
    {.name = "-ar:a",
     .field = &ConvertRequest::sampleRate,
     .valid = ValidSampleRate,
     .takes = kTakesSampleRate},
    {.name = "-vol", .field = &ConvertRequest::volume, .valid = ValidVolume, .takes = kTakesVolume},
    {.name = "-aspect",
     .field = &ConvertRequest::aspect,
     .valid = ValidAspect,
     .takes = kTakesAspect},
    {.name = "-aspect:v",
     .field = &ConvertRequest::aspect,
     .valid = ValidAspect,
     .takes = kTakesAspect},
};

// The value as a refusal quotes it: a huge one is cut.
std::string Shown(const std::string& value) {
    // A value of 40 characters or fewer is quoted whole. A 100-character value shows its first 40
    // and then "..." inside the quotes.
    constexpr size_t kShownMax = 40;
    if (value.size() <= kShownMax) return "\"" + value + "\"";
    return "\"" + value.substr(0, kShownMax) + "...\"";
}

// A flag takes no value: naming it sets its ConvertRequest bool, and naming it again changes
// nothing.
struct FlagOption {
    const char* name;
    bool ConvertRequest::*field;
};

constexpr FlagOption kFlagOptions[] = {
    {.name = "-y", .field = &ConvertRequest::overwrite},
    {.name = "-an", .field = &ConvertRequest::noAudio},
    {.name = "-vn", .field = &ConvertRequest::noVideo},
    {.name = "-sameq", .field = &ConvertRequest::sameQuality},
    {.name = "-brquality", .field = &ConvertRequest::constantQuality},
    {.name = "--dry-run", .field = &ConvertRequest::dryRun},
};

bool IsChannelName(const std::string& text) {
    // Exactly kProgressNameDigits decimal digits and nothing else; on false, -brmap stores an
    // empty name.
    if (text.size() != static_cast<size_t>(kProgressNameDigits)) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

int ParseSlotIndex(const std::string& text) {
    int value = -1;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // Anything but a whole number in 0..kProgressSlotCount-1 gives -1, including trailing text, a
    // minus sign or a number too large for int.
    if (ec != std::errc() || ptr != end || value < 0 || value >= kProgressSlotCount) return -1;
    return value;
}

// 0 for anything but a count in range.
int ParseThreads(const std::string& text) {
    int value = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // A count outside 1..kMaxConvertThreads, or one with trailing text, gives 0, which the caller
    // turns into a refusal.
    if (ec != std::errc() || ptr != end || value < 1 || value > kMaxConvertThreads) return 0;
    return value;
}

} // namespace

bool ParseConvertArgs(const std::vector<std::string>& args, ConvertRequest& request,
                      std::string& error) {
    // Reset first so no field from an earlier call survives; after a refusal the request is left
    // partly filled.
    request = ConvertRequest{};
    bool sourceSeen = false;
    const size_t count = args.size();
    for (size_t i = 0; i < count; ++i) {
        const std::string& arg = args[i];

        bool handled = false;
        // Flags are matched before options with values. The two tables share no name, so this
        // order only saves a search.
        for (const FlagOption& flag : kFlagOptions) {
            if (arg == flag.name) {
                request.*(flag.field) = true;
                handled = true;
                break;
            }
        }
        if (handled) continue;

        const bool isBrmap = arg == "-brmap";
        const bool isBrind = arg == "-brind";
        const bool isBrthreads = arg == "-brthreads";
        const ValueOption* valueOption = nullptr;
        for (const ValueOption& option : kValueOptions) {
            if (arg == option.name) {
                valueOption = &option;
                break;
            }
        }
        if (isBrmap || isBrind || isBrthreads || valueOption) {
            // An option in the last position has no value to take and is refused: {"-i"} alone
            // gives "missing value after -i".
            if (i + 1 >= count) {
                error = "missing value after " + arg;
                return false;
            }
            // The next argument is taken whatever it looks like, so in {"-i","-y","out.mp4"} the
            // input is named "-y" and out.mp4 is the output.
            const std::string& value = args[++i];
            if (isBrmap) {
                // A malformed -brmap or -brind is not an error: it clears the name or sets -1, so
                // HasSlot reports no slot. A later malformed one undoes an earlier good one.
                request.channelName = IsChannelName(value) ? value : std::string();
            } else if (isBrind) {
                request.slotIndex = ParseSlotIndex(value);
            } else if (isBrthreads) {
                request.threads = ParseThreads(value);
                if (request.threads == 0) {
                    error = "-brthreads takes a count from 1 to " +
                            std::to_string(kMaxConvertThreads) + ", not " + value;
                    return false;
                }
            } else {
                // The duplicate test runs before the value check, so a second -i is refused
                // whatever its value.
                if (valueOption->field == &ConvertRequest::source) {
                    if (sourceSeen) {
                        error = "only one input file is accepted";
                        return false;
                    }
                    sourceSeen = true;
                }
                // The check works on a copy, so a refusal quotes the value as typed and only a
                // passing, possibly rewritten value is stored. Any other field keeps the last
                // spelling given: "-vcodec a -c:v b" stores b.
                std::string checked = value;
                if (!valueOption->valid(checked)) {
                    error = arg + " takes " + valueOption->takes + ", not " + Shown(value);
                    return false;
                }
                request.*(valueOption->field) = std::move(checked);
            }
            continue;
        }

        // The output path always comes last, whatever it looks like (it may
        // begin with a dash); everything else is an extra option for ffmpeg.
        if (i + 1 == count)
            request.output = arg;
        else
            request.extra.push_back(arg);
    }
    // For {"-i","a.avi","-preset","fast","out.mp4"} the loop leaves output "out.mp4" and extra
    // ["-preset","fast"].
    if (!sourceSeen || request.source.empty()) {
        error = "no input file (-i) given";
        return false;
    }
    // The last argument becomes the output only when no option claimed it. In
    // {"-i","a","-foo","-y"} the -y is a flag, -foo becomes an extra and the output stays empty,
    // so this refusal is given. With neither output nor extras the request is a probe run.
    if (request.output.empty() && !request.extra.empty()) {
        error = "options without an output file";
        return false;
    }
    return true;
}
