// movenna-convert's pure parts: reading its command line, translating it for
// ffmpeg 5.1, and reading what ffmpeg prints.
#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "converter/cmdline.h"
#include "converter/profiles.h"
#include "tests/profile_lines.h"
#include "tools/convert/ffmpeg_output.h"
#include "tools/convert/options.h"
#include "tools/convert/translate.h"

namespace {

// Splits on runs of whitespace through stream extraction, so leading, trailing or doubled spaces
// give no empty words and empty text gives an empty vector. No word can hold a space, which is why
// lines with "my clip" or "-o ut.avi" are built as explicit vectors instead.
std::vector<std::string> Words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

// Takes the first list by value and appends the second to that copy, so neither list the caller
// passed changes; Cat({"a"}, {"b", "c"}) gives a, b, c.
std::vector<std::string> Cat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The fixed words every translation is expected to start with, ahead of any -threads and the
// input. Tests either prepend them to an expected list or skip kFfmpegHead.size() words before
// comparing. "-progress pipe:1" asks for the key=value blocks that ProgressParser is fed below,
// and "-y" sits at index 1.
const std::vector<std::string> kFfmpegHead = {
    "-hide_banner", "-y", "-nostats", "-progress", "pipe:1", "-stats_period", "0.2",
};

// A refused line fails the calling test without stopping it, printing the parser's error text; the
// default-built request is still returned, so later checks report against empty fields.
ConvertRequest Parse(const std::vector<std::string>& args) {
    ConvertRequest request;
    std::string error;
    EXPECT_TRUE(ParseConvertArgs(args, request, error)) << error;
    return request;
}

// The translation with the files by name, as a dry run shows it.
std::vector<std::string> Translate(const std::vector<std::string>& args) {
    // EndsByName builds the input and output ends from the file names in the request. The expected
    // words show that the source gains a "file:" prefix and the output becomes "file:" plus the
    // name plus ".part", so o.avi becomes file:o.avi.part.
    const ConvertRequest request = Parse(args);
    return TranslateForFfmpeg(request, EndsByName(request));
}

// Words, with EVEN PIX standing for the filter that brings an Original size to
// even numbers, SQUARE for the one that states square pixels where the
// source states none, before a chosen size.
std::vector<std::string> Expected(const std::string& text) {
    // EVEN and SQUARE each expand to two words, "-vf" and its filter, and PIX expands to "-pix_fmt
    // yuv420p". A word starting with FIT expands to the one word FitBoxFilter returns for the rest
    // of that word, so "-vf FIT640x360" gives "-vf" followed by the filter for 640x360. Any other
    // word is kept as typed, so "EVEN PIX -f avi" gives six words.
    std::vector<std::string> words;
    for (const std::string& word : Words(text)) {
        // rfind at position 0 is a prefix test, so only words that start with FIT reach
        // FitBoxFilter.
        if (word == "EVEN")
            words = Cat(words, {"-vf", "setsar=sar:max=10000,scale=trunc(iw/2)*2:trunc(ih/2)*2"});
        else if (word == "SQUARE")
            words = Cat(words, {"-vf", "setsar=sar:max=10000"});
        else if (word == "PIX")
            words = Cat(words, {"-pix_fmt", "yuv420p"});
        else if (word.rfind("FIT", 0) == 0)
            words.push_back(FitBoxFilter(word.substr(3)));
        else
            words.push_back(word);
    }
    return words;
}

// The options that follow "-i SOURCE" in the translation, up to the output.
std::vector<std::string> TranslatedMiddle(const std::vector<std::string>& args) {
    // Finds the first "-i", skips it and the source after it (the +2), and drops the last word,
    // which is the output. Words before the input, such as kFfmpegHead and any "-threads", are not
    // included. A translation with no "-i" gives an empty result.
    const std::vector<std::string> all = Translate(args);
    std::vector<std::string> middle;
    for (size_t i = 0; i < all.size(); ++i) {
        if (all[i] == "-i") {
            middle.assign(all.begin() + static_cast<std::ptrdiff_t>(i) + 2, all.end() - 1);
            break;
        }
    }
    return middle;
}

} // namespace

// A line with no output word after the source counts as a probe. The path with a space arrives
// whole because the vector is built by hand. The slot comes from the 12-digit -brmap value and the
// -brind index.
TEST(ConvertArgs, ProbeLineNamesSourceAndSlot) {
    const ConvertRequest r =
        Parse({"-y", "-brmap", "123456789012", "-brind", "7", "-i", "/media/my clip.avi"});
    EXPECT_TRUE(r.IsProbe());
    EXPECT_TRUE(r.HasSlot());
    EXPECT_EQ(r.channelName, "123456789012");
    EXPECT_EQ(r.slotIndex, 7);
    EXPECT_EQ(r.source, "/media/my clip.avi");
    EXPECT_TRUE(r.extra.empty());
}

// Every option the reader knows lands in its own field and nothing falls into extra. -y, -an, -vn
// and -sameq take no value, so each following word is read as the next option.
TEST(ConvertArgs, ConversionLineFillsEveryField) {
    const ConvertRequest r = Parse(
        Words("-y -an -vn -i SRC -brmap 000000000001 -brind 0 -vcodec mpeg4 -vtag divx -acodec mp2 "
              "-f avi -s 320x240 -r 20000/1001 -b 1500kb -sameq -ab 12.2kb -ac 1 -ar 8000 -vol 64 "
              "-aspect 16:9 OUT"));
    EXPECT_TRUE(r.overwrite && r.noAudio && r.noVideo && r.sameQuality);
    EXPECT_EQ(r.source, "SRC");
    EXPECT_EQ(r.slotIndex, 0);
    EXPECT_EQ(r.videoCodec, "mpeg4");
    EXPECT_EQ(r.videoTag, "divx");
    EXPECT_EQ(r.audioCodec, "mp2");
    EXPECT_EQ(r.format, "avi");
    EXPECT_EQ(r.frameSize, "320x240");
    EXPECT_EQ(r.frameRate, "20000/1001");
    EXPECT_EQ(r.videoBitrate, "1500kb");
    EXPECT_EQ(r.audioBitrate, "12.2kb");
    EXPECT_EQ(r.channels, "1");
    EXPECT_EQ(r.sampleRate, "8000");
    EXPECT_EQ(r.volume, "64");
    EXPECT_EQ(r.aspect, "16:9");
    EXPECT_EQ(r.output, "OUT");
    EXPECT_TRUE(r.extra.empty());
}

// The word after "-i" is taken as the source even when it starts with a dash, and the last word is
// the output in the same way. Unknown options keep their order in extra, and "1" stays with
// "-threads", while the known -vcodec is taken out between them.
TEST(ConvertArgs, OutputIsLastEvenWithLeadingDashAndExtrasPassThrough) {
    const ConvertRequest r = Parse(
        {"-y", "-i", "-in.mp4", "-threads", "1", "-vcodec", "mpeg4", "-shortest", "-out.avi"});
    EXPECT_EQ(r.source, "-in.mp4");
    EXPECT_EQ(r.output, "-out.avi");
    EXPECT_EQ(r.extra, (std::vector<std::string>{"-threads", "1", "-shortest"}));
}

// Only a -brmap of exactly 12 digits together with a -brind from 0 to 999 gives a slot. A
// malformed value does not refuse the line, because Parse expects success, so the test only checks
// that there is no slot and that the output is still the last word.
TEST(ConvertArgs, MalformedSlotOptionsMeanNoSlot) {
    struct Case {
        const char* map;
        const char* index;
        bool hasSlot;
    };
    const Case cases[] = {
        {"123456789012", "0", true},   {"123456789012", "999", true},
        {"123456789012", "-1", false}, {"123456789012", "1000", false},
        {"123456789012", "3x", false}, {"12345678901", "3", false},
        {"12345678901a", "3", false},  {"1234567890123", "3", false},
    };
    for (const Case& c : cases) {
        const ConvertRequest r =
            Parse({"-brmap", c.map, "-brind", c.index, "-i", "a.mp4", "b.avi"});
        EXPECT_EQ(r.HasSlot(), c.hasSlot) << c.map << " " << c.index;
        EXPECT_EQ(r.output, "b.avi");
    }
}

// Each line is expected to be refused with a non-empty error: an empty line, no -i, -i with
// nothing after it, a value option as the last word, and a second -i.
TEST(ConvertArgs, RefusesLinesThatCannotRun) {
    const std::vector<std::vector<std::string>> bad = {
        {},
        {"-y", "out.mp4"},
        {"-i"},
        {"-i", "a.mp4", "-b"},
        {"-i", "a.mp4", "-i", "b.mp4", "c.avi"},
    };
    for (const auto& args : bad) {
        ConvertRequest r;
        std::string error;
        EXPECT_FALSE(ParseConvertArgs(args, r, error)) << ::testing::PrintToString(args);
        EXPECT_FALSE(error.empty());
    }
}

// -brthreads takes only plain decimal digits from 1 to 256. A sign, a leading space, trailing
// letters, an empty value, zero, 257 and a value past int range are all refused with the same
// message.
TEST(ConvertArgs, ThreadCountIsACountInRange) {
    struct Case {
        const char* value;
        int threads; // 0: the line is refused
    };
    const Case cases[] = {
        {"1", 1},  {"4", 4},  {"256", 256}, {"0", 0},  {"257", 0},
        {"-1", 0}, {"2x", 0}, {"", 0},      {" 2", 0}, {"99999999999", 0},
    };
    for (const Case& c : cases) {
        ConvertRequest r;
        std::string error;
        const bool ok = ParseConvertArgs({"-i", "a.mp4", "-brthreads", c.value, "b.avi"}, r, error);
        // A case with threads above zero must parse and store that count, and a case with zero
        // must fail with the range text.
        EXPECT_EQ(ok, c.threads > 0) << c.value;
        if (ok)
            EXPECT_EQ(r.threads, c.threads) << c.value;
        else
            EXPECT_NE(error.find("-brthreads takes a count from 1 to 256"), std::string::npos);
    }
}

// Each option's value is checked where it is read: one out of range (a
// billion frames a second would run for ever) or of the wrong form ends the
// line with what the option takes. Names and N:D come out in the forms the
// translation reads.
TEST(ConvertArgs, EveryValueIsCheckedAgainstWhatFfmpegTakes) {
    // When stored is set, the option must be accepted and exactly that text must land in one
    // field; nullptr means the line must be refused. The cases show the stored forms: "30000:1001"
    // is kept as "30000/1001", "ntsc" as "30000/1001", and "hd720" as "1280x720". -brfit accepts
    // only a written-out WxH and no names.
    struct Case {
        const char* option;
        const char* value;
        const char* stored; // nullptr: refused
    };
    // The limits as the cases draw them: a frame rate from 1/1000 up to 1000 per second, so 1000.5
    // and 1/1001 fail; a -b from 1kb up to 1000M, with 125MB as bytes on the same limit and 126MB
    // refused; an -ab from 1kb up to 10M; channels 1–64; sample rates 1000–768000; whole volumes
    // 0–25600; aspect sides 1–100. Names must not start with a dash or hold spaces or ';'.
    // Stream-suffixed spellings such as -r:v and -b:a are checked the same way.
    const Case cases[] = {
        // Frame rates: whole, decimal, N/D, N:D and ffmpeg's names.
        {"-r", "25", "25"},
        {"-r", "29.97", "29.97"},
        {"-r", "20000/1001", "20000/1001"},
        {"-r", "30000:1001", "30000/1001"},
        {"-r", "ntsc", "30000/1001"},
        {"-r", "ntsc-film", "24000/1001"},
        {"-r", "pal", "25/1"},
        {"-r", "1000", "1000"},
        {"-r", "1000000/1000", "1000000/1000"},
        {"-r", "0.001", "0.001"},
        {"-r", "1/1000", "1/1000"},
        {"-r", "1000000000", nullptr},
        {"-r", "1000.5", nullptr},
        {"-r", "1001000/1000", nullptr},
        {"-r", "0", nullptr},
        {"-r", "0/1", nullptr},
        {"-r", "25/0", nullptr},
        {"-r", "1/1001", nullptr},
        {"-r", "-25", nullptr},
        {"-r", "1e9", nullptr},
        {"-r", "2k", nullptr},
        {"-r", "25fps", nullptr},
        {"-r", "25/", nullptr},
        {"-r", "3000000000/1001", nullptr},
        {"-r", "nan", nullptr},
        {"-r", "", nullptr},
        {"-r:v", "1000000000", nullptr},
        // Sizes and boxes.
        {"-s", "320x240", "320x240"},
        {"-s", "1x1", "1x1"},
        {"-s", "16384x8192", "16384x8192"},
        {"-s", "hd720", "1280x720"},
        {"-s", "vga", "640x480"},
        {"-s", "16385x2", nullptr},
        {"-s", "16384x16384", nullptr},
        {"-s", "0x240", nullptr},
        {"-s", "320x0", nullptr},
        {"-s", "-320x240", nullptr},
        {"-s", "320X240", nullptr},
        {"-s", "320x", nullptr},
        {"-s", "x240", nullptr},
        {"-s", "99999999999999999999x1", nullptr},
        {"-s", "big", nullptr},
        {"-brfit", "3840x2160", "3840x2160"},
        {"-brfit", "hd720", nullptr},
        {"-brfit", "big", nullptr},
        {"-brfit", "100000x100000", nullptr},
        // Bit rates: ffmpeg's multiples, a b for bits, a B for bytes.
        {"-b", "1500kb", "1500kb"},
        {"-b", "20000kb", "20000kb"},
        {"-b", "1.5M", "1.5M"},
        {"-b", "64000", "64000"},
        {"-b", "1kb", "1kb"},
        {"-b", "1000M", "1000M"},
        {"-b", "125MB", "125MB"},
        {"-b", "126MB", nullptr},
        {"-b", "1001M", nullptr},
        {"-b", "2G", nullptr},
        {"-b", "999", nullptr},
        {"-b", "0kb", nullptr},
        {"-b", "-1500kb", nullptr},
        {"-b", "1500mb", nullptr},
        {"-b", "kb", nullptr},
        {"-b", "1e3k", nullptr},
        {"-ab", "128.0kb", "128.0kb"},
        {"-ab", "12.2kb", "12.2kb"},
        {"-ab", "320k", "320k"},
        {"-ab", "10M", "10M"},
        {"-ab", "11M", nullptr},
        {"-ab", "0.5kb", nullptr},
        {"-b:a", "1G", nullptr},
        // Channels, sample rates, volume.
        {"-ac", "1", "1"},
        {"-ac", "64", "64"},
        {"-ac", "0", nullptr},
        {"-ac", "65", nullptr},
        {"-ac", "2.0", nullptr},
        {"-ac", "stereo", nullptr},
        {"-ar", "8000", "8000"},
        {"-ar", "96000", "96000"},
        {"-ar", "768000", "768000"},
        {"-ar", "1000", "1000"},
        {"-ar", "999", nullptr},
        {"-ar", "768001", nullptr},
        {"-ar", "2147483648", nullptr},
        {"-ar", "44.1k", nullptr},
        {"-vol", "0", "0"},
        {"-vol", "256", "256"},
        {"-vol", "1280", "1280"},
        {"-vol", "25600", "25600"},
        {"-vol", "25601", nullptr},
        {"-vol", "-256", nullptr},
        {"-vol", "1.5", nullptr},
        // Display shapes.
        {"-aspect", "4:3", "4:3"},
        {"-aspect", "16:9", "16:9"},
        {"-aspect", "1.777", "1.777"},
        {"-aspect", "100:1", "100:1"},
        {"-aspect", "1:100", "1:100"},
        {"-aspect", "101:1", nullptr},
        {"-aspect", "1:101", nullptr},
        {"-aspect", "0:1", nullptr},
        {"-aspect", "16:0", nullptr},
        {"-aspect", "0", nullptr},
        {"-aspect", "wide", nullptr},
        // Names and FourCCs.
        {"-vcodec", "libvpx-vp9", "libvpx-vp9"},
        {"-vcodec", "MPEG4", "MPEG4"},
        {"-acodec", "pcm_s16le", "pcm_s16le"},
        {"-f", "mp4", "mp4"},
        {"-vcodec", "-an", nullptr},
        {"-vcodec", "mpeg4 -an", nullptr},
        {"-acodec", "", nullptr},
        {"-f", "mp4;rm", nullptr},
        {"-vtag", "xvid", "xvid"},
        {"-vtag", "DX50", "DX50"},
        {"-vtag", "0x34363248", "0x34363248"},
        {"-vtag", "xvi", nullptr},
        {"-vtag", "xvid1", nullptr},
        {"-vtag", "x\tvd", nullptr},
        {"-vtag", "0x100000000", nullptr},
        {"-i", "", nullptr},
    };
    // SCOPED_TRACE labels every failure inside the loop with the option and its value, so a broken
    // case can be found in the output.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.option) + " '" + c.value + "'");
        ConvertRequest r;
        std::string error;
        // A source case puts its value straight after "-i". Every other case places its option
        // between a fixed source and output, so only that option can cause a refusal.
        const std::vector<std::string> args =
            std::string(c.option) == "-i"
                ? std::vector<std::string>{"-i", c.value, "b.avi"}
                : std::vector<std::string>{"-i", "a.mp4", c.option, c.value, "b.avi"};
        const bool ok = ParseConvertArgs(args, r, error);
        // ASSERT ends the whole test at the first case whose outcome differs, because checking
        // fields after an unexpected result would be meaningless.
        ASSERT_EQ(ok, c.stored != nullptr) << error;
        if (!ok) {
            // Names the option and says what it takes, quoting the value.
            EXPECT_EQ(error.rfind(std::string(c.option) + " takes ", 0), 0u) << error;
            EXPECT_NE(error.find(std::string(", not \"") + c.value), std::string::npos) << error;
            continue;
        }
        // These are all the string fields a value can land in. "MPEG4" is stored as typed;
        // lowercasing happens later, in translation (see OptionRules).
        const std::string stored[] = {r.frameRate,    r.frameSize,  r.fitBox,     r.videoBitrate,
                                      r.audioBitrate, r.channels,   r.sampleRate, r.volume,
                                      r.aspect,       r.videoCodec, r.audioCodec, r.format,
                                      r.videoTag,     r.source};
        // A count of exactly one means the normalized value reached a field and was not written
        // into two fields.
        EXPECT_EQ(std::count(std::begin(stored), std::end(stored), c.stored), 1) << error;
        EXPECT_EQ(r.output, "b.avi");
    }
    // A huge value is not repeated whole.
    ConvertRequest r;
    std::string error;
    // A rate of 100000 nines must be refused with an error under 200 characters, so the quoted
    // value is shortened rather than echoed whole.
    ASSERT_FALSE(
        ParseConvertArgs({"-i", "a.mp4", "-r", std::string(100000, '9'), "b.avi"}, r, error));
    EXPECT_LT(error.size(), 200u) << error;
}

// Whatever the window and movenna-batch write, from every list of every
// row, the converter takes.
TEST(ConvertArgs, EveryLineTheProgramBuildsIsTaken) {
    // For each profile row, a base is built from reset settings and that row's defaults. Each
    // variant then differs from the base in one setting taken from the row's own lists, or in one
    // of the fixed combinations below. Every variant is built with and without retry and at four
    // thread counts, and its arguments must parse.
    for (int row = 0; row < kProfileCount; ++row) {
        const OutputProfile& p = kProfiles[row];
        SCOPED_TRACE("profile " + std::to_string(p.id));
        AppSettings base;
        SettingsReset(base);
        ProfileApplyDefaults(base, row);
        std::vector<AppSettings> variants = {base};
        // change gets a copy of base, so the variants never build on one another and each holds a
        // single difference.
        auto vary = [&](auto change) {
            AppSettings s = base;
            change(s);
            variants.push_back(s);
        };
        // Each list ends at a zero entry: a zero width, a 0.0f rate, or a zero count or rate. The
        // codec lists end at a null entry, and the list pointer itself may be null, which the loop
        // checks first.
        for (const FrameSize* f = p.frameSizes; f->width != 0; ++f)
            vary([&](AppSettings& s) {
                s.width = static_cast<int16_t>(f->width);
                s.height = static_cast<int16_t>(f->height);
            });
        for (const float* f = p.frameRates; *f != 0.0f; ++f)
            vary([&](AppSettings& s) { s.frameRate = *f; });
        for (const int16_t* b = p.videoBitrates; *b != 0; ++b)
            vary([&](AppSettings& s) { s.videoBitrate = *b; });
        for (const int16_t* b = p.audioBitrates; *b != 0; ++b)
            vary([&](AppSettings& s) { s.audioBitrate = *b; });
        for (const int16_t* c = p.channelCounts; *c != 0; ++c)
            vary([&](AppSettings& s) { s.channels = *c; });
        for (const int32_t* r = p.sampleRates; *r != 0; ++r)
            vary([&](AppSettings& s) { s.sampleRate = *r; });
        for (const char* const* t = p.videoCodecs; t != nullptr && *t != nullptr; ++t)
            vary([&](AppSettings& s) { s.videoCodec = *t; });
        for (const char* const* t = p.audioCodecs; t != nullptr && *t != nullptr; ++t)
            vary([&](AppSettings& s) { s.audioCodec = *t; });
        // Every volume from 0 to kVolumeMax in steps of kVolumeStep is tried, zero and, when it
        // falls on a step, the maximum included.
        for (int volume = 0; volume <= kVolumeMax; volume += kVolumeStep)
            vary([&](AppSettings& s) { s.volume = static_cast<int16_t>(volume); });
        // Only aspect values 1 and 2 are tried.
        for (int16_t aspect = 1; aspect <= 2; ++aspect)
            vary([&](AppSettings& s) { s.aspect = aspect; });
        // These three variants use settings that are not taken from the row's lists, so lines
        // outside the row's own choices must parse as well.
        vary([](AppSettings& s) { s.audioCodec = "AMR"; });
        vary([](AppSettings& s) {
            s.frameRate = 15.0f;
            s.videoCodec = "MPG1";
        });
        vary([](AppSettings& s) {
            s.disableAudio = 1;
            s.disableVideo = 1;
        });
        for (const AppSettings& s : variants) {
            for (const bool retry : {false, true}) {
                // Zero threads is tried alongside 1, 8 and kMaxConvertThreads, so a line built
                // both with and without a thread count must be accepted.
                for (const int threads : {0, 1, 8, kMaxConvertThreads}) {
                    CommandLine cmd;
                    // Both paths hold a space, so the built argv must keep each path as a single
                    // argument.
                    ASSERT_TRUE(CmdBuildConvert(cmd, "/bin/movenna-convert", "/in/a clip.mp4",
                                                "/out/a clip.mp4", 998, s, retry, threads));
                    // argv[0] is the program path given to CmdBuildConvert, and ParseConvertArgs
                    // takes only what follows it.
                    const std::vector<std::string> args(cmd.argv.begin() + 1, cmd.argv.end());
                    ConvertRequest r;
                    std::string error;
                    EXPECT_TRUE(ParseConvertArgs(args, r, error)) << error << "\n" << cmd.text;
                }
            }
        }
    }
}

// The count is the decoder's (before the input); the encoder keeps its own,
// and without a count so does the decoder.
TEST(ConvertTranslate, ThreadsGoToTheDecoder) {
    // With no -brthreads, "-threads" must appear nowhere. With "-brthreads 3", "-threads 3" must
    // come right after kFfmpegHead and before "-i". The given size brings SQUARE rather than EVEN,
    // "-b 1500kb" becomes "-b:v 1500k", and avi comes from the output name.
    const std::string line = "-y -i s.mp4 -vcodec mpeg4 -s 320x240 -b 1500kb -acodec mp2 o.avi";
    const std::vector<std::string> without = Translate(Words(line));
    EXPECT_EQ(std::count(without.begin(), without.end(), "-threads"), 0);
    EXPECT_EQ(Translate(Words("-brthreads 3 " + line)),
              Cat(kFfmpegHead, Expected("-threads 3 -i file:s.mp4 -c:v mpeg4 SQUARE -s 320x240 PIX "
                                        "-b:v 1500k -c:a mp2 -f avi file:o.avi.part")));
}

TEST(ConvertTranslate, BitRateSuffix) {
    // The cases show the rule: a lowercase b after digits or a multiplier is dropped, since ffmpeg
    // counts bits without it. An uppercase B for bytes is kept, and "b" alone or an empty string
    // comes back unchanged. For example, "64000b" gives "64000" and "2Mb" gives "2M".
    const std::pair<const char*, const char*> cases[] = {
        {"1500kb", "1500k"},
        {"128.0kb", "128.0k"},
        {"12.2kb", "12.2k"},
        {"1500kB", "1500kB"},
        {"1500k", "1500k"},
        {"64000b", "64000"},
        {"2Mb", "2M"},
        {"b", "b"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(StripBitsSuffix(in), out) << in;
}

TEST(ConvertTranslate, MpegFrameRateSnapsToNearestStandard) {
    // Each rate is moved to the nearest entry in a list of standard rates. No result is below
    // 24000/1001 or above 60, so 15 and 12000/1001 both give 24000/1001 and 100 gives 60.
    // 59940/1000 gives 60000/1001, and 25000/1001 (about 24.98) gives 25. A zero numerator, a zero
    // denominator, a negative value or text that is not a number gives an empty string.
    const std::pair<const char*, const char*> cases[] = {
        {"20000/1001", "24000/1001"},
        {"29975/1001", "30000/1001"},
        {"25000/1001", "25"},
        {"15", "24000/1001"},
        {"12000/1001", "24000/1001"},
        {"30", "30"},
        {"49.9", "50"},
        {"59940/1000", "60000/1001"},
        {"100", "60"},
        {"0/1001", ""},
        {"25/0", ""},
        {"abc", ""},
        {"-25", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(SnapMpegFrameRate(in), out) << in;
}

// MPEG-1/2 at Original take the standard rate nearest the source's; a rate
// asked for is snapped whatever the source; other encoders keep the source's
// unless it is more than their players take.
TEST(ConvertTranslate, RatesTheEncoderTakesNearestTheSources) {
    // average and stream are the source's two rates, and an empty Fraction means unknown. rate is
    // the word expected after "-r". With no -vcodec, the MPEG container's default encoder is
    // snapped too. A stream rate of 1000 beside an average of 25 gives 25, so the average wins.
    // mpeg4 at 187 is brought to 30 and libx264 to 60, while a rate asked for under those limits,
    // a stream copy, and -vn add none.
    const struct {
        const char* line;
        Fraction average;
        Fraction stream;
        const char* rate; // "" for no -r
    } cases[] = {
        {"-i s -vcodec mpeg1video o.mpg", {15, 1}, {15, 1}, "24000/1001"},
        {"-i s -vcodec mpeg1video o.mpg", {60, 1}, {60, 1}, "60"},
        {"-i s -vcodec mpeg1video o.mpg", {120, 1}, {120, 1}, "60"},
        {"-i s -vcodec mpeg2video o.mpg", {30000, 1001}, {30000, 1001}, "30000/1001"},
        {"-i s -vcodec MPEG2VIDEO o.mpg", {25, 1}, {25, 1}, "25"},
        {"-i s o.mpg", {24000, 1001}, {24000, 1001}, "24000/1001"},
        {"-i s -vcodec mpeg1video o.mpg", {}, {}, ""}, // unknown: ffmpeg chooses
        {"-i s -vcodec mpeg1video -r 15 o.mpg", {60, 1}, {60, 1}, "24000/1001"},
        {"-i s -vcodec mpeg4 o.mpg", {15, 1}, {15, 1}, ""},
        {"-i s -vcodec mpeg1video -vn o.mpg", {15, 1}, {15, 1}, ""},
        // A time base taken for a rate: the average is the real one.
        {"-i s -vcodec mpeg2video o.mpg", {25, 1}, {1000, 1}, "25"},
        {"-i s -vcodec mpeg4 o.mp4", {25, 1}, {1000, 1}, "25"},
        // More than the devices play: brought to their limit.
        {"-i s -vcodec mpeg4 o.mp4", {187, 1}, {187, 1}, "30"},
        {"-i s -vcodec libx264 o.mp4", {187, 1}, {187, 1}, "60"},
        {"-i s -vcodec libx264 o.mp4", {60, 1}, {60, 1}, ""},
        {"-i s -vcodec wmv1 -r 20 o.wmv", {187, 1}, {187, 1}, "20"},
        {"-i s -vcodec copy o.mkv", {187, 1}, {187, 1}, ""},
    };
    for (const auto& c : cases) {
        const ConvertRequest request = Parse(Words(c.line));
        SourceFacts source;
        source.width = 320;
        source.height = 240;
        source.averageRate = c.average;
        source.streamRate = c.stream;
        const std::vector<std::string> args =
            TranslateForFfmpeg(request, EndsByName(request), source);
        // Reads the word after the first "-r". When there is no "-r", or it is the last word, the
        // rate is "".
        const auto r = std::find(args.begin(), args.end(), "-r");
        const std::string rate = r != args.end() && r + 1 != args.end() ? *(r + 1) : "";
        EXPECT_EQ(rate, c.rate) << c.line << " at " << c.average.num << "/" << c.average.den;
    }
}

TEST(ConvertTranslate, FrameSizesBecomeEven) {
    // Each side is rounded down to even, except that 1 goes up to 2, so 721x405 gives 720x404 and
    // 1x1 gives 2x2. Named sizes, half-written sizes and 0x0 come back unchanged.
    const std::pair<const char*, const char*> cases[] = {
        {"720x405", "720x404"}, {"721x405", "720x404"}, {"405x720", "404x720"},
        {"320x240", "320x240"}, {"1x1", "2x2"},         {"hd720", "hd720"},
        {"x240", "x240"},       {"0x0", "0x0"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(EvenFrameSize(in), out) << in;
}

TEST(ConvertTranslate, ContainerFromExtensionOrOldFormatName) {
    struct Case {
        const char* format;
        const char* output;
        const char* muxer;
        bool audioOnly;
    };
    // With no -f, the muxer comes from the output's extension regardless of case, as .WMA shows.
    // An old -f name is mapped (wmv and wma to asf, m4a to ipod, mpg to mpeg), while a current
    // name passes through even when the extension says otherwise. The dot in "/v.d/" is not taken
    // as an extension, so that case gets an empty muxer.
    const Case cases[] = {
        {"", "/v/a.wmv", "asf", false},
        {"", "/v/a.WMA", "asf", true},
        {"", "/v/a.m4a", "ipod", true},
        {"", "/v/a.mp2", "mp2", true},
        {"", "/v/a.mpg", "mpeg", false},
        {"", "/v/a.3gp", "3gp", false},
        {"", "/v/a.amr", "amr", true},
        {"", "/v/a.mp4", "mp4", false},
        {"wmv", "/v/a.out", "asf", false},
        {"wma", "/v/a.out", "asf", true},
        {"m4a", "/v/a.out", "ipod", true},
        {"mpg", "/v/a.out", "mpeg", false},
        {"matroska", "/v/a.mp3", "matroska", false}, // a modern name passes as typed
        {"", "/v.d/noext", "", false},
    };
    for (const Case& c : cases) {
        const ContainerInfo info = ContainerFor(c.format, c.output);
        EXPECT_EQ(info.muxer, c.muxer) << c.format << " " << c.output;
        EXPECT_EQ(info.audioOnly, c.audioOnly) << c.format << " " << c.output;
    }
}

TEST(ConvertTranslate, AudioEncoderNames) {
    // Old encoder names map to current ones regardless of case, and other names come back
    // lowercased. pcm_s8 becomes pcm_u8 only in the wav container and stays pcm_s8 in avi.
    const ContainerInfo wav = ContainerFor("", "a.wav");
    const ContainerInfo avi = ContainerFor("", "a.avi");
    EXPECT_EQ(ModernAudioEncoder("libfaac", avi), "aac");
    EXPECT_EQ(ModernAudioEncoder("LIBFAAC", avi), "aac");
    EXPECT_EQ(ModernAudioEncoder("libamr_nb", avi), "libopencore_amrnb");
    EXPECT_EQ(ModernAudioEncoder("pcm_s8", wav), "pcm_u8");
    EXPECT_EQ(ModernAudioEncoder("pcm_s8", avi), "pcm_s8");
    EXPECT_EQ(ModernAudioEncoder("libmp3lame", wav), "libmp3lame");
    EXPECT_EQ(ModernAudioEncoder("MP2", avi), "mp2");
}

// Every profile's first-run line, as the program builds it, becomes a
// command that ffmpeg 5.1 accepts.
TEST(ConvertTranslate, EveryProfileLine) {
    // Every entry supplies its options, its extension, its audio-only flag and the exact ffmpeg
    // words expected between the input and the output. The slot options must leave no trace in the
    // translation. The output starts with "-name." after its directory, so a leading dash inside a
    // path must not be read as an option.
    for (const ProfileLine& p : kProfileLines) {
        std::vector<std::string> args = {"-y"};
        if (p.audioOnly) args.push_back("-vn");
        args = Cat(args, {"-i", "/in/src clip.mp4", "-brmap", "123456789012", "-brind", "3"});
        args = Cat(args, Words(p.options));
        const std::string output = std::string("/out/-name.") + p.ext;
        args.push_back(output);

        const std::vector<std::string> expected =
            Cat(Cat(kFfmpegHead, {"-i", "file:/in/src clip.mp4"}),
                Cat(Words(p.ffmpeg), {"file:" + output + ".part"}));
        EXPECT_EQ(Translate(args), expected) << "profile " << p.id;
    }
}

TEST(ConvertTranslate, RetryLineHasNoAudioValues) {
    // The line has no -ab, -ac or -ar, and the translation must add none. -vol 256 is the normal
    // level, so no -af appears, and libfaac is expected to come out as aac.
    EXPECT_EQ(TranslatedMiddle(Words("-y -i s.mp4 -brmap 123456789012 -brind 0 -vcodec mpeg4 "
                                     "-acodec libfaac -s 320x240 -r 20000/1001 -b 1500kb "
                                     "-vol 256 o.mp4")),
              Words("-c:v mpeg4 -vf setsar=sar:max=10000 -s 320x240 -pix_fmt yuv420p -r 20000/1001 "
                    "-b:v 1500k -c:a "
                    "aac -f mp4"));
}

TEST(ConvertTranslate, OptionRules) {
    struct Case {
        const char* line;
        const char* expected;
    };
    // Read across the cases, the order is: stream removal, -c:v, -tag:v, the video filter, -s,
    // -pix_fmt, -r, the quality or bit rate, the encoder's speed, -aspect, the audio options, -f,
    // and then the extra options. A line without -s gets EVEN; one with -s gets SQUARE before it;
    // a copied stream gets no filter or pixel format.
    const Case cases[] = {
        // -sameq: a quality scale without a bit rate; x264 wants -crf.
        {"-i s -vcodec mpeg4 -r 25 -sameq o.avi", "-c:v mpeg4 EVEN PIX -r 25 -q:v 2 -f avi"},
        {"-i s -vcodec libx264 -r 25 -sameq o.mp4", "-c:v libx264 EVEN PIX -r 25 -crf 18 -f mp4"},
        {"-i s -r 25 -sameq o.mkv", "EVEN PIX -r 25 -crf 18 -f matroska"},
        {"-i s -vcodec mpeg4 -b 800kb -sameq o.avi", "-c:v mpeg4 EVEN PIX -b:v 800k -f avi"},
        // Volume: 256 is the normal level.
        {"-i s -vol 256 o.mp3", "-vn -f mp3"},
        {"-i s -vol 128 o.mp3", "-vn -af volume=128/256 -f mp3"},
        {"-i s -vol 0 o.mp3", "-vn -af volume=0/256 -f mp3"},
        {"-i s -vol 1280 o.mp3", "-vn -af volume=1280/256 -f mp3"},
        // AMR-NB takes 8000 Hz mono only, with or without the audio values.
        {"-i s -vn -acodec libamr_nb -ab 12.2kb -ac 2 -ar 44100 o.amr",
         "-vn -c:a libopencore_amrnb -b:a 12.2k -ac 1 -ar 8000 -f amr"},
        {"-i s -vn -acodec libamr_nb o.amr", "-vn -c:a libopencore_amrnb -ac 1 -ar 8000 -f amr"},
        {"-i s -vn o.amr", "-vn -ac 1 -ar 8000 -f amr"},
        {"-i s -vcodec h263 -s 176x144 o.3gp",
         "-c:v h263 SQUARE -s 176x144 PIX -ac 1 -ar 8000 -f 3gp"},
        // 8-bit WAVE is unsigned.
        {"-i s -acodec pcm_s8 o.wav", "-vn -c:a pcm_u8 -f wav"},
        // Disabled streams drop their options.
        {"-y -an -i s -vcodec mpeg4 -acodec libfaac -ab 128.0kb -ac 2 -ar 44100 -vol 64 o.mp4",
         "-an -c:v mpeg4 EVEN PIX -f mp4"},
        {"-y -vn -i s -vcodec mpeg4 -vtag xvid -s 320x240 -r 25 -b 900kb -aspect 4:3 "
         "-acodec libmp3lame o.avi",
         "-vn -c:a libmp3lame -f avi"},
        // An audio-only name gets -vn even without it.
        {"-i s -vcodec mpeg4 -acodec libfaac o.m4a", "-vn -c:a aac -f ipod"},
        // Old -f names and the aspect.
        {"-i s -f wmv -aspect 16:9 o.x", "EVEN PIX -aspect 16:9 -f asf"},
        // MPEG-1 by the container's default encoder snaps its rate too.
        {"-i s -r 20000/1001 o.mpg", "EVEN PIX -r 24000/1001 -f mpeg"},
        {"-i s -vcodec mpeg4 -r 20000/1001 o.mpg", "-c:v mpeg4 EVEN PIX -r 20000/1001 -f mpeg"},
        // Codec names as typed in capitals still name ffmpeg's encoders.
        {"-i s -vcodec MPEG4 -acodec MP2 o.avi", "-c:v mpeg4 EVEN PIX -c:a mp2 -f avi"},
        // Sizes the encoder takes: even numbers; a copied stream keeps its own.
        {"-i s -vcodec libx264 -s 721x405 o.mp4", "-c:v libx264 SQUARE -s 720x404 PIX -f mp4"},
        {"-i s -vcodec copy -s 320x240 o.mkv", "-c:v copy -s 320x240 -f matroska"},
        {"-i s -vcodec copy o.mkv", "-c:v copy -f matroska"},
        // Extra options go last, before the output.
        {"-i s -threads 2 -vcodec mpeg4 o.avi", "-c:v mpeg4 EVEN PIX -f avi -threads 2"},
        // Today's encoders: their quality mode at its default when asked
        // for, their speed always; libx264 keeps its own speed for the
        // older rows, which never ask for the quality mode.
        {"-i s -vcodec libx264 -brquality o.mp4",
         "-c:v libx264 EVEN PIX -crf 23 -preset fast -f mp4"},
        {"-i s -vcodec libx264 -b 2000kb o.mp4", "-c:v libx264 EVEN PIX -b:v 2000k -f mp4"},
        {"-i s -vcodec libx265 -brquality o.mp4",
         "-c:v libx265 -tag:v hvc1 EVEN PIX -crf 24 -preset fast -f mp4"},
        {"-i s -vcodec libx265 -b 3000kb o.mkv",
         "-c:v libx265 EVEN PIX -b:v 3000k -preset fast -f matroska"},
        {"-i s -vcodec libvpx-vp9 -brquality o.webm",
         "-c:v libvpx-vp9 EVEN PIX -crf 32 -b:v 0 -row-mt 1 -deadline good -cpu-used 4 -f webm"},
        {"-i s -vcodec libsvtav1 -b 1000kb o.mkv",
         "-c:v libsvtav1 EVEN PIX -b:v 1000k -preset 8 -f matroska"},
        {"-i s -vcodec libsvtav1 -sameq o.mkv",
         "-c:v libsvtav1 EVEN PIX -crf 35 -preset 8 -f matroska"},
        // A tag asked for wins over hvc1.
        {"-i s -vcodec libx265 -vtag hev1 -b 900kb o.mp4",
         "-c:v libx265 -tag:v hev1 EVEN PIX -b:v 900k -preset fast -f mp4"},
        {"-i s -vn -acodec libopus -ab 128.0kb o.opus", "-vn -c:a libopus -b:a 128.0k -f opus"},
        {"-i s -vn -acodec flac o.flac", "-vn -c:a flac -f flac"},
        // A box is fitted into.
        {"-i s -vcodec libx264 -brfit 640x360 -b 900kb o.mp4",
         "-c:v libx264 -vf FIT640x360 PIX -b:v 900k -f mp4"},
    };
    // Only the words between the source and the output are compared, so every expected string
    // leaves out kFfmpegHead, the input and the output.
    for (const Case& c : cases)
        EXPECT_EQ(TranslatedMiddle(Words(c.line)), Expected(c.expected)) << c.line;
    // A box that is no size (the option reader refuses it) is left out.
    ConvertRequest unfit = Parse(Words("-i s -vcodec libx264 -b 900kb o.mp4"));
    unfit.fitBox = "big";
    EXPECT_EQ(TranslateForFfmpeg(unfit, EndsByName(unfit)),
              Cat(kFfmpegHead,
                  Expected("-i file:s -c:v libx264 EVEN PIX -b:v 900k -f mp4 file:o.mp4.part")));
}

// A stream copy needs nothing measured; whatever is converted does.
TEST(ConvertTranslate, SourceMeasuredWhereConverted) {
    // Source facts are expected only when some kept stream is converted. Copying both streams, or
    // copying one while the other is turned off, needs none.
    const struct {
        const char* line;
        bool measured;
    } cases[] = {
        {"-i s -vn -acodec libopus o.opus", true},
        {"-i s -vcodec libx264 o.mp4", true},
        {"-i s -vcodec copy -acodec copy o.mkv", false},
        {"-i s -vcodec copy -an o.mkv", false},
        {"-i s -vn -acodec copy o.mka", false},
        {"-i s -vcodec copy o.mkv", true}, // the sound is converted
    };
    for (const auto& c : cases)
        EXPECT_EQ(NeedsSourceFacts(Parse(Words(c.line))), c.measured) << c.line;
}

TEST(ConvertTranslate, PathsGoThroughTheFileProtocol) {
    // The source holds a colon and starts with a dash, and the output holds a space. With the
    // "file:" prefix, each reaches ffmpeg as one path instead of being read as a protocol or an
    // option.
    const std::vector<std::string> args =
        Translate({"-i", "-x:y.mp4", "-vcodec", "mpeg4", "-o ut.avi"});
    // Guards the back() and the [1] below, which are undefined on a shorter vector.
    ASSERT_GE(args.size(), 2u);
    // ffmpeg writes the partial file, which this run made itself: always -y.
    EXPECT_EQ(args.back(), "file:-o ut.avi.part");
    EXPECT_NE(std::find(args.begin(), args.end(), "file:-x:y.mp4"), args.end());
    EXPECT_EQ(args[1], "-y");
}

TEST(ConvertTranslate, FilesAndMuxerComeFromTheEnds) {
    // ffmpeg gets descriptors; the muxer can no longer come from a name.
    const FfmpegEnds ends = {
        .input = "file:/proc/self/fd/3", .output = "file:/proc/self/fd/4", .muxer = "webm"};
    struct Case {
        const char* line;
        const char* expected;
    };
    // Names in the converter's own table (mp4, mkv and the old wmv) give their muxer in place of
    // ends.muxer. For o.webm, VP9's speed options appear even though the line names no encoder.
    const Case cases[] = {
        // Our own table wins; the guessed muxer fills in for other names.
        {"-i s o.mp4", "-i file:/proc/self/fd/3 EVEN PIX -f mp4 file:/proc/self/fd/4"},
        {"-i s -f wmv o.x", "-i file:/proc/self/fd/3 EVEN PIX -f asf file:/proc/self/fd/4"},
        {"-i s o.mkv", "-i file:/proc/self/fd/3 EVEN PIX -f matroska file:/proc/self/fd/4"},
        // WebM's own encoder, VP9, gets its speed even when not named.
        {"-i s o.webm",
         "-i file:/proc/self/fd/3 EVEN PIX -row-mt 1 -deadline good -cpu-used 4 -f webm "
         "file:/proc/self/fd/4"},
    };
    for (const Case& c : cases) {
        // kFfmpegHead is cut off so that each case compares the words from "-i" through the output
        // descriptor.
        const std::vector<std::string> args = TranslateForFfmpeg(Parse(Words(c.line)), ends);
        const std::vector<std::string> tail(
            args.begin() + static_cast<std::ptrdiff_t>(kFfmpegHead.size()), args.end());
        EXPECT_EQ(tail, Expected(c.expected)) << c.line;
    }
}

TEST(ConvertProgress, BlocksUpdateOnTheProgressLine) {
    // FeedLine returns true only for a "progress=" line, which closes a block and publishes it
    // through Latest(). In the first block, N/A times and speeds read as -1 and total_size reads
    // as 48.
    ProgressParser parser;
    EXPECT_FALSE(parser.FeedLine("frame=10"));
    EXPECT_FALSE(parser.FeedLine("total_size=48"));
    EXPECT_FALSE(parser.FeedLine("out_time_us=N/A"));
    EXPECT_FALSE(parser.FeedLine("speed=N/A"));
    EXPECT_TRUE(parser.FeedLine("progress=continue"));
    EXPECT_EQ(parser.Latest().totalSize, 48.0);
    EXPECT_EQ(parser.Latest().outTimeUs, -1.0);
    EXPECT_EQ(parser.Latest().speed, -1.0);
    EXPECT_FALSE(parser.Latest().ended);

    // In the second block, "speed= 444x" with its space and trailing x reads as 444, and a
    // trailing carriage return after "continue" still closes the block.
    parser.FeedLine("total_size=1670");
    parser.FeedLine("out_time_us=1033750");
    parser.FeedLine("speed= 444x");
    EXPECT_TRUE(parser.FeedLine("progress=continue\r"));
    EXPECT_EQ(parser.Latest().outTimeUs, 1033750.0);
    EXPECT_EQ(parser.Latest().speed, 444.0);

    // A later N/A keeps the last known value.
    parser.FeedLine("out_time_us=N/A");
    EXPECT_TRUE(parser.FeedLine("progress=end"));
    EXPECT_EQ(parser.Latest().outTimeUs, 1033750.0);
    EXPECT_TRUE(parser.Latest().ended);
}

TEST(ConvertProgress, PercentIsClampedAndZeroWhenUnknown) {
    struct Case {
        double outTimeUs;
        double duration;
        double percent;
    };
    // The cases fit the outTimeUs over duration times a million, taken as a percentage and capped
    // at 100. 5e5 over 1 s gives 50, 3e6 over 2 s would give 150 and is capped, and 1e6 over 4 s
    // gives 25. An unknown time (-1) or a duration of zero or less gives 0.
    const Case cases[] = {
        {5e5, 1.0, 50.0}, {3e6, 2.0, 100.0}, {-1.0, 1.0, 0.0}, {5e5, 0.0, 0.0},
        {5e5, -1.0, 0.0}, {0.0, 10.0, 0.0},  {1e6, 4.0, 25.0},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(PercentDone(c.outTimeUs, c.duration), c.percent)
            << c.outTimeUs << " / " << c.duration;
}

namespace {

// A listing of one input with video as stream 0:0 and audio as stream 0:1. Fed before a case's own
// lines, it lets the log tell which input stream holds which kind.
const char* const kInputListing[] = {
    "Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'file:src.mp4':",
    "  Duration: 00:00:01.00, start: 0.000000, bitrate: 377 kb/s",
    "  Stream #0:0[0x1](und): Video: mpeg4 (Simple Profile) (mp4v / 0x7634706D), yuv420p, "
    "160x120, 229 kb/s, 25 fps, 25 tbr, 12800 tbn (default)",
    "    Metadata:",
    "      handler_name    : VideoHandler",
    "  Stream #0:1[0x2](und): Audio: aac (LC) (mp4a / 0x6134706D), 44100 Hz, stereo, fltp, "
    "127 kb/s (default)",
};

// withInput false leaves out the listing, for cases where the log must decide with no stream kinds
// known.
FfmpegLog LogOf(std::initializer_list<const char*> tail, bool withInput = true) {
    FfmpegLog log;
    if (withInput)
        for (const char* line : kInputListing) log.FeedLine(line);
    for (const char* line : tail) log.FeedLine(line);
    return log;
}

} // namespace

TEST(ConvertLog, AudioRefusalIsToldFromOtherFailures) {
    struct Case {
        const char* what;
        FfmpegLog log;
        bool audio;
    };
    // A refusal counts as audio when the encoder that failed to open belongs to an output stream
    // mapped from audio input. The listing shows input 0:1 as Audio, and without a listing the mp3
    // encoder case is still expected to count. A video encoder's refusal, an unknown encoder, an
    // option parse error and a read error must not count.
    const Case cases[] = {
        {"mp2 with 6 channels, video first",
         LogOf({"Stream mapping:", "  Stream #0:0 -> #0:0 (mpeg4 (native) -> mpeg4 (native))",
                "  Stream #0:1 -> #0:1 (aac (native) -> mp2 (native))",
                "Press [q] to stop, [?] for help",
                "[mp2 @ 0x55bb798ec5c0] Specified channel layout '5.1' is not supported",
                "Error initializing output stream 0:1 -- Error while opening encoder for output "
                "stream #0:1 - maybe incorrect parameters such as bit_rate, rate, width or height",
                "Conversion failed!"}),
         true},
        {"ac3 at 22050 Hz, audio only",
         LogOf({"Stream mapping:", "  Stream #0:1 -> #0:0 (aac (native) -> ac3 (native))",
                "Press [q] to stop, [?] for help",
                "[ac3 @ 0x5572a49e75c0] Specified sample rate 22050 is not supported",
                "Error initializing output stream 0:0 -- Error while opening encoder for output "
                "stream #0:0 - maybe incorrect parameters such as bit_rate, rate, width or height",
                "Conversion failed!"}),
         true},
        {"no input listing: the encoder name tells",
         LogOf({"Stream mapping:", "  Stream #0:1 -> #0:0 (aac (native) -> mp3 (libmp3lame))",
                "Error initializing output stream 0:0 -- Error while opening encoder for output "
                "stream #0:0 - maybe incorrect parameters such as bit_rate, rate, width or height"},
               false),
         true},
        {"h263 refuses the picture size",
         LogOf({"Stream mapping:", "  Stream #0:0 -> #0:0 (mpeg4 (native) -> h263 (native))",
                "  Stream #0:1 -> #0:1 (aac (native) -> aac (native))",
                "Press [q] to stop, [?] for help",
                "[h263 @ 0x563bb77785c0] The specified picture size of 100x100 is not valid for "
                "the H.263 codec.",
                "Error initializing output stream 0:0 -- Error while opening encoder for output "
                "stream #0:0 - maybe incorrect parameters such as bit_rate, rate, width or height",
                "Conversion failed!"}),
         false},
        {"unknown encoder", LogOf({"Unknown encoder 'libfaac'"}), false},
        {"option parse error",
         LogOf({"[mp2 @ 0x55] Invalid chars 'b' at the end of expression '128.0kb'",
                "Error parsing option b: 128.0kb"}),
         false},
        {"a plain read error", LogOf({"file:x.mp4: Invalid data found when processing input"}),
         false},
    };
    // The empty braces pass no stream kinds, so each case rests on its log lines alone.
    for (const Case& c : cases) EXPECT_EQ(c.log.AudioRefused({}), c.audio) << c.what;
}

TEST(ConvertLog, ProbeKindsDecideWithoutAListing) {
    // There is no listing and the encoder name "weird" says nothing. With no kinds the refusal is
    // not audio, but a list whose entry at index 3 (the input stream in the mapping line) is 'a'
    // makes it audio.
    const FfmpegLog log =
        LogOf({"Stream mapping:", "  Stream #0:3 -> #0:1 (pcm_s16le (native) -> weird (native))",
               "Error while opening encoder for output stream #0:1 - maybe incorrect parameters"},
              false);
    EXPECT_FALSE(log.AudioRefused({}));
    EXPECT_TRUE(log.AudioRefused({'v', 'o', 'o', 'a'}));
}

TEST(ConvertLog, ErrorLinesLeaveOutTheInputListing) {
    // ErrorLines leaves out the input listing, the stream mapping, the "Press [q]" prompt and the
    // closing verdict, which leaves one line; ErrorLines(1) returns that same line.
    const FfmpegLog log =
        LogOf({"Stream mapping:", "  Stream #0:0 -> #0:0 (a -> b)",
               "Press [q] to stop, [?] for help", "[x @ 0x1] broken", "Conversion failed!"});
    // "Conversion failed!" says nothing: the reason stays the last line.
    EXPECT_EQ(log.ErrorLines(12), (std::vector<std::string>{"[x @ 0x1] broken"}));
    EXPECT_EQ(log.ErrorLines(1), (std::vector<std::string>{"[x @ 0x1] broken"}));
    // With no listing, the only line fed is the error itself.
    const FfmpegLog early = LogOf({"Unknown encoder 'foo'"}, false);
    EXPECT_EQ(early.ErrorLines(12), (std::vector<std::string>{"Unknown encoder 'foo'"}));
    // Failing before encoding began: the listings, metadata and all, are no error.
    const FfmpegLog beforeStart =
        LogOf({"ffmpeg stats and -progress period set to 0.2.",
               "  Metadata:", "    title           : holiday", "    encoder         : Lavf59",
               "      : a second line of the title", "Unknown encoder 'foo'"});
    EXPECT_EQ(beforeStart.ErrorLines(12), (std::vector<std::string>{"Unknown encoder 'foo'"}));
    // The output listing and its metadata are left out as well, leaving the encoder's complaint
    // and the "Error initializing" line in the order they came. The same log counts as an audio
    // refusal, since input 0:1 is audio in the listing.
    const FfmpegLog encoderRefused = LogOf(
        {"Output #0, mp2, to 'out.mp2':", "  Metadata:", "    encoder         : Lavf59.27.100",
         "  Stream #0:0: Audio: mp2, 12000 Hz, stereo, s16, 128 kb/s", "Stream mapping:",
         "  Stream #0:1 -> #0:0 (aac (native) -> mp2 (native))", "Press [q] to stop, [?] for help",
         "[mp2 @ 0x1] Specified sample rate 12000 is not supported",
         "Error initializing output stream 0:0 -- Error while opening encoder for output stream "
         "#0:0 - maybe incorrect parameters such as bit_rate, rate, width or height",
         "Conversion failed!"});
    const std::vector<std::string> lines = encoderRefused.ErrorLines(12);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "[mp2 @ 0x1] Specified sample rate 12000 is not supported");
    EXPECT_TRUE(lines[1].starts_with("Error initializing output stream 0:0")) << lines[1];
    EXPECT_TRUE(encoderRefused.AudioRefused({}));
    // Nothing but the listing: shown rather than nothing.
    EXPECT_FALSE(LogOf({}).ErrorLines(12).empty());
}

TEST(ConvertLog, TheReasonIsTheLastErrorThatSaysMoreThanTheVerdict) {
    // As ffmpeg 5.1 logs with "-loglevel level+info".
    const char* kRefusedEncoderEnd[] = {
        "[error] Error initializing output stream 0:0 -- Error while opening encoder for output "
        "stream #0:0 - maybe incorrect parameters such as bit_rate, rate, width or height",
        "[aac @ 0x5647c421ff00] [info] Qavg: 302.231",
        "[aac @ 0x5647c421ff00] [warning] 2 frames left in the queue on closing",
        "[info] Conversion failed!",
    };
    struct Case {
        const char* what;
        std::vector<const char*> lines;
        const char* reason;
    };
    // Each reason is expected in the form "name: message", with the sender's address and level tag
    // removed. A continuation line is dropped, ffmpeg's own fatal line stays bare, and a sender
    // named NULL loses its name. When only the refused-encoder end carries an error, the reason is
    // the fixed phrase, and warnings never count.
    const Case cases[] = {
        {"the encoder's complaint, without its address",
         {"[info] Stream mapping:",
          "[info]   Stream #0:0 -> #0:0 (mpeg4 (native) -> h264 (libx264))",
          "[warning] Multiple -filter, -af or -vf options specified for stream 0",
          "[libx264 @ 0x5647c4224000] [error] width not divisible by 2 (161x121)"},
         "libx264: width not divisible by 2 (161x121)"},
        {"a message over two lines: its first",
         {"[h263 @ 0x55f1cc250000] [error] The specified picture size of 100x100 is not valid "
          "for the H.263 codec.",
          "Valid sizes are 128x96, 176x144, 352x288, 704x576, and 1408x1152. Try H.263+."},
         "h263: The specified picture size of 100x100 is not valid for the H.263 codec."},
        {"an error of ffmpeg's own",
         {"[fatal] Unknown encoder 'nosuch'"},
         "Unknown encoder 'nosuch'"},
        {"a sender of no name",
         {"[NULL @ 0x1] [error] Unable to find a suitable output format"},
         "Unable to find a suitable output format"},
        {"the verdict alone", {}, "the encoder refused these settings"},
        {"warnings are no reason",
         {"[mp3 @ 0x1] [warning] Estimating duration from bitrate, this may be inaccurate"},
         "the encoder refused these settings"},
    };
    for (const Case& c : cases) {
        FfmpegLog log;
        for (const char* line : c.lines) log.FeedLine(line);
        // Every case ends with the same refused-encoder lines, so the reason must come from the
        // case's own lines whenever they hold an error that says more.
        for (const char* line : kRefusedEncoderEnd) log.FeedLine(line);
        EXPECT_EQ(log.Reason(), c.reason) << c.what;
        // Shown as ffmpeg shows them: the level tags and the notes left out.
        for (const std::string& line : log.ErrorLines(12)) {
            EXPECT_EQ(line.find("[error]"), std::string::npos) << c.what << ": " << line;
            EXPECT_EQ(line.find("Qavg"), std::string::npos) << c.what << ": " << line;
        }
    }
    // Nothing failed to open and nothing was said: no reason to give.
    FfmpegLog quiet;
    quiet.FeedLine("[info] Conversion failed!");
    EXPECT_EQ(quiet.Reason(), "");
    // A log without level tags: its last line that is no listing nor verdict.
    EXPECT_EQ(LogOf({"Press [q] to stop, [?] for help",
                     "[mp2 @ 0x1] Specified sample rate 12000 is not supported",
                     "Error initializing output stream 0:0 -- Error while opening encoder for "
                     "output stream #0:0 - maybe incorrect parameters",
                     "Conversion failed!"})
                  .Reason(),
              "mp2: Specified sample rate 12000 is not supported");
}

TEST(ConvertLog, NothingToWriteIsToldWithWhatTheInputHolds) {
    FfmpegLog log;
    // Tagged lines must still be read as a listing, so the video stream and the one-second
    // duration come from it. The error about the output containing no stream sets NothingToWrite
    // but gives no Reason, and an empty log sets neither.
    for (const char* line :
         {"[info] Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'file:/proc/self/fd/3':",
          "[info]   Duration: 00:00:01.00, start: 0.000000, bitrate: 104 kb/s",
          "[info]   Stream #0:0[0x1](und): Video: mpeg4 (Simple Profile) (mp4v / 0x7634706D), "
          "yuv420p, 160x120 [SAR 1:1 DAR 4:3], 101 kb/s, 25 fps, 25 tbr, 12800 tbn (default)",
          "[info] Output #0, mp3, to 'file:/proc/self/fd/4':",
          "[error] Output file #0 does not contain any stream"})
        log.FeedLine(line);
    EXPECT_TRUE(log.NothingToWrite());
    EXPECT_TRUE(log.InputHas('v'));
    EXPECT_FALSE(log.InputHas('a'));
    EXPECT_NEAR(log.InputDuration(), 1.0, 1e-9);
    EXPECT_EQ(log.Reason(), "");
    EXPECT_FALSE(FfmpegLog().NothingToWrite());
}

TEST(ConvertLog, WriteFailuresGiveTheirReason) {
    // ffmpeg 5.1 exits 0 after most of these: the log is where they show.
    struct Case {
        const char* line;
        const char* reason; // "": no write failure
    };
    // Each write-side failure yields the text after its last ": ". A read error on the input, a
    // decode error and the bare verdict give "". The empty-string cases check that the prefix, not
    // the message, makes a line count.
    const Case cases[] = {
        {"Error writing trailer of file:/proc/self/fd/4: No space left on device",
         "No space left on device"},
        {"Error closing file file:/proc/self/fd/4: Input/output error", "Input/output error"},
        {"av_interleaved_write_frame(): No space left on device", "No space left on device"},
        {"Error submitting a packet to the muxer: Disk quota exceeded", "Disk quota exceeded"},
        {"[mp4 @ 0x1] Could not write header: File too large", "File too large"},
        {"file:x.mp4: Input/output error", ""},
        {"[h264 @ 0x1] error while decoding MB 3 4", ""},
        {"Conversion failed!", ""},
    };
    // Each case line follows the "Press [q]" prompt, so it falls after encoding starts, where
    // write failures appear.
    for (const Case& c : cases) {
        const FfmpegLog log = LogOf({"Press [q] to stop, [?] for help", c.line});
        EXPECT_EQ(log.WriteError(), c.reason) << c.line;
    }
    // The first failure is the cause; what follows is its echo.
    const FfmpegLog log = LogOf({"av_interleaved_write_frame(): No space left on device",
                                 "Error writing trailer of f: Input/output error"});
    EXPECT_EQ(log.WriteError(), "No space left on device");
}

TEST(ConvertLog, DurationComesFromTheFirstInputsListing) {
    struct Case {
        const char* line;
        double seconds; // negative: unknown
    };
    // hh:mm:ss.ff is read as seconds, so 01:02:03.45 gives 3600 + 120 + 3.45 = 3723.45. Hours may
    // pass 99, so 123 hours gives 442800. Minutes of 61, N/A and a truncated time read as unknown.
    const Case cases[] = {
        {"  Duration: 00:00:01.00, start: 0.000000, bitrate: 377 kb/s", 1.0},
        {"  Duration: 01:02:03.45, start: 0.000000, bitrate: 377 kb/s", 3723.45},
        {"  Duration: 00:00:00.04, start: 0.000000, bitrate: 1 kb/s", 0.04},
        {"  Duration: 123:00:00.00, bitrate: 1 kb/s", 442800.0},
        {"  Duration: N/A, start: 0.000000, bitrate: N/A", -1.0},
        {"  Duration: 00:61:00.00, start: 0.000000", -1.0},
        {"  Duration: 00:00", -1.0},
    };
    for (const Case& c : cases) {
        FfmpegLog log;
        log.FeedLine("Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'file:src.mp4':");
        log.FeedLine(c.line);
        // After the input's line, an output listing with its own Duration line follows, and that
        // line must not replace the input's value.
        log.FeedLine("Output #0, mp4, to 'file:out.mp4':");
        // An output's own "Duration:" line never counts.
        log.FeedLine("  Duration: 00:00:09.00, start: 0.000000, bitrate: N/A");
        if (c.seconds < 0)
            EXPECT_LT(log.InputDuration(), 0.0) << c.line;
        else
            EXPECT_NEAR(log.InputDuration(), c.seconds, 1e-9) << c.line;
    }
    // A log fed nothing has no duration, so the result is negative.
    EXPECT_LT(FfmpegLog().InputDuration(), 0.0);
}
