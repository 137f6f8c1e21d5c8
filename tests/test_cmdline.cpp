/*
 * Checks how converter command lines are built and how output file names are chosen.
 * CmdBuildConvert and CmdBuildProbe fill a CommandLine with both a quoted text and an argv; the
 * fixture applies a profile row's defaults to an AppSettings snapshot, changes single settings,
 * and compares the text piece by piece while ShellSplit confirms text and argv agree word for
 * word. The progress channel opened in SetUp supplies the -brmap name and the job's slot supplies
 * -brind. Later tests cover codec tag mapping, joining folder, stem and extension, and picking
 * free output names against the disk and a JobStore, down to threads racing for names in one
 * folder.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "converter/cmdline.h"
#include "converter/progress.h"
#include "converter/progress_slot.h"
#include "jobs/job.h"
#include "tests/profile_lines.h"
#include "tests/test_support.h"

namespace {

// These paths hold no spaces or quotes, so ShellSplit can split any text built from them.
const std::string kConv = "/opt/movenna/movenna-convert";
const std::string kSource = "/videos/in.avi";
const std::string kOutput = "/out/in.mp4";

// Splits a command text the way a shell would for these texts: blanks
// separate words, double quotes group.
std::vector<std::string> ShellSplit(const std::string& text) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    bool quoted = false;
    for (char c : text) {
        if (c == '"') {
            quoted = !quoted;
            inWord = true;
        } else if (c == ' ' && !quoted) {
            if (inWord) words.push_back(word);
            word.clear();
            inWord = false;
        } else {
            word.push_back(c);
            inWord = true;
        }
    }
    if (inWord) words.push_back(word);
    return words;
}

// The command from the slot's options to the output, where the piece tests look.
std::string AfterSlot(const std::string& text) {
    // Skips " -brind " (8 bytes) and the slot number up to the next space: "... -brind 0 -vcodec
    // mpeg4 ..." gives "-vcodec mpeg4 ...". Without -brind the result is empty.
    const size_t at = text.find(" -brind ");
    return at == std::string::npos ? std::string() : text.substr(text.find(' ', at + 8) + 1);
}

class CmdLine : public ::testing::Test {
protected:
    // The channel must be open before any command is built so -brmap gets its name; TearDown
    // closes it, which the test without the fixture relies on.
    void SetUp() override {
        ASSERT_TRUE(ProgressOpen());
        channel_ = ProgressChannelName();
        SettingsReset(snap_);
        job_.progressSlot = 0;
    }
    void TearDown() override { ProgressClose(); }

    void Apply(int row) { ProfileApplyDefaults(snap_, row); }

    std::string Convert(bool retry = false) {
        CommandLine cmd;
        EXPECT_TRUE(CmdBuildConvert(cmd, kConv, kSource, kOutput, job_.progressSlot, snap_, retry));
        // A text and an argv that disagree would mean the shown command is not the one run.
        EXPECT_EQ(cmd.argv, ShellSplit(cmd.text)) << cmd.text;
        return cmd.text;
    }

    std::string channel_;
    AppSettings snap_;
    ConversionJob job_;
};

TEST_F(CmdLine, WorkedExampleAndItsRetry) {
    Apply(0);
    // Pieces the settings leave out still leave their separating spaces, hence the double spaces
    // in the text.
    const std::string head = "\"" + kConv + "\" -y -i \"" + kSource + "\"  -brmap " + channel_ +
                             "  -brind 0 -vcodec mpeg4 -acodec libfaac -s 320x240 -b 1500kb ";
    const std::string tail = " -vol 256 \"" + kOutput + "\"";
    EXPECT_EQ(Convert(false), head + "-ab 128.0kb -ac 2 -ar 44100 " + tail);
    // Without the audio pieces the text goes straight from "-b 1500kb " to " -vol".
    EXPECT_EQ(Convert(true), head + tail) << "the retry leaves out -ab, -ac and -ar";

    CommandLine cmd;
    ASSERT_TRUE(CmdBuildConvert(cmd, kConv, kSource, kOutput, job_.progressSlot, snap_, false));
    const std::vector<std::string> argv = {
        kConv,   "-y",      "-i",      kSource, "-brmap",  channel_, "-brind", "0",   "-vcodec",
        "mpeg4", "-acodec", "libfaac", "-s",    "320x240", "-b",     "1500kb", "-ab", "128.0kb",
        "-ac",   "2",       "-ar",     "44100", "-vol",    "256",    kOutput};
    // Twenty-five words; the audio pieces of the retry are the only ones that can drop out here.
    EXPECT_EQ(cmd.argv, argv);
}

// -an and -vn go right after -y, before -i, so they apply to the source; the codec and audio
// options are still written.
TEST_F(CmdLine, DisableFlagsComeBeforeTheSource) {
    Apply(0);
    snap_.disableAudio = 1;
    std::string text = Convert();
    EXPECT_EQ(text.rfind("\"" + kConv + "\" -y  -an -i \"", 0), 0u) << text;
    // The audio options are still written.
    EXPECT_NE(text.find("-acodec libfaac "), std::string::npos);
    EXPECT_NE(text.find("-ab 128.0kb -ac 2 -ar 44100 "), std::string::npos);
    EXPECT_NE(text.find(" -vol 256 "), std::string::npos);

    snap_.disableVideo = 1;
    text = Convert();
    EXPECT_EQ(text.rfind("\"" + kConv + "\" -y  -an  -vn -i \"", 0), 0u) << text;
    EXPECT_NE(text.find("-vcodec mpeg4 "), std::string::npos) << "the codec is still named";
}

// Row 12 is audio-only: -vn before the source, and -sameq after the audio codec.
TEST_F(CmdLine, AudioOnlyProfileGetsNoVideoAndSameQuality) {
    Apply(12);
    const std::string text = Convert();
    EXPECT_EQ(text.rfind("\"" + kConv + "\" -y  -vn -i \"", 0), 0u) << text;
    EXPECT_EQ(AfterSlot(text),
              "-acodec libmp3lame -sameq -ab 192.0kb -ac 2 -ar 48000  -vol 256 \"" + kOutput +
                  "\"");
}

// Rows 0 to 11 name a video and an audio codec, rows 12 to 16 only an audio codec, and only those
// audio-only rows carry -vn and -sameq.
TEST_F(CmdLine, CodecPiecesForEveryProfile) {
    const struct {
        int row;
        const char* codecs;
    } cases[] = {
        {0, "-vcodec mpeg4 -acodec libfaac "},
        {1, "-vcodec mpeg4 -acodec libfaac "},
        {2, "-vcodec mpeg4 -acodec libfaac "},
        {3, "-vcodec mpeg4 -acodec libfaac "},
        {4, "-vcodec mpeg4 -acodec libfaac "},
        {5, "-vcodec mpeg4 -acodec libfaac "},
        {6, "-vcodec mpeg1video -acodec libmp3lame "},
        {7, "-vcodec mpeg2video -acodec libmp3lame "},
        {8, "-vcodec wmv1 -acodec libmp3lame "},
        {9, "-vcodec msmpeg4v2 -acodec libmp3lame "},
        {10, "-vcodec mpeg4 -vtag divx -acodec libmp3lame "},
        {11, "-vcodec mpeg4 -vtag xvid -acodec libmp3lame "},
        {12, "-acodec libmp3lame "},
        {13, "-acodec pcm_s16le "},
        {14, "-acodec wmav1 "},
        {15, "-acodec mp2 "},
        {16, "-acodec libfaac "},
    };
    for (const auto& c : cases) {
        SettingsReset(snap_);
        Apply(c.row);
        const std::string text = Convert();
        const std::string rest = AfterSlot(text);
        EXPECT_EQ(rest.rfind(c.codecs, 0), 0u) << "row " << c.row << ": " << text;
        // The size, rate, bitrate or -sameq follow (Original writes none of the first two).
        const std::string next = rest.substr(std::string(c.codecs).size(), 3);
        EXPECT_TRUE(next == "-s " || next == "-r " || next == "-b " || next == "-sa")
            << "row " << c.row << ": " << text;
        const bool audioOnly = c.row >= 12;
        EXPECT_EQ(text.find(" -vn ") != std::string::npos, audioOnly) << c.row;
        EXPECT_EQ(text.find("-sameq ") != std::string::npos, audioOnly) << c.row;
    }
    SettingsReset(snap_);
    Apply(5);
    // Changing the video codec after the row's defaults changes the -vcodec piece: H264 maps to
    // libx264.
    snap_.videoCodec = "H264";
    EXPECT_EQ(AfterSlot(Convert()).rfind("-vcodec libx264 -acodec libfaac ", 0), 0u);
}

// Each row's defaults give exactly the line that movenna-convert's tests
// translate and run, so a changed number in a row shows here.
TEST_F(CmdLine, EveryProfileGivesItsWholeLine) {
    // Keeps the expected lines and the profile table the same length, and the id check below keeps
    // them in the same order.
    static_assert(std::size(kProfileLines) == kProfileCount);
    for (int row = 0; row < kProfileCount; ++row) {
        const ProfileLine& p = kProfileLines[row];
        SCOPED_TRACE(p.id);
        ASSERT_EQ(kProfiles[row].id, p.id);
        Apply(row);
        std::vector<std::string> expected = {kConv, "-y"};
        // Audio-only rows put -vn before -i, as the disable flags do.
        if (p.audioOnly) expected.push_back("-vn");
        expected.insert(expected.end(), {"-i", kSource, "-brmap", channel_, "-brind", "0"});
        for (const std::string& word : ShellSplit(p.options)) expected.push_back(word);
        expected.push_back(kOutput);
        EXPECT_EQ(ShellSplit(Convert()), expected);
    }
}

// Every entry reaches the converter as the rate it names; Original (and
// nonsense) writes no rate at all, so the source's is kept.
TEST_F(CmdLine, FrameRateIsTheRateTheListNames) {
    const struct {
        float rate;
        const char* value; // "" for no -r
    } cases[] = {
        {-1.0f, ""},
        {0.0f, ""},
        {NAN, ""},
        {12.0f, "12"},
        {15.0f, "15"},
        {20.0f, "20"},
        {std::bit_cast<float>(uint32_t{0x41BFCED9}), "24000/1001"},
        {25.0f, "25"},
        {std::bit_cast<float>(uint32_t{0x41EFCED9}), "30000/1001"}, // the NTSC entry
        {30.0f, "30"},
        {59.94f, "60000/1001"},
        {17.5f, "17500/1000"},
        {3.0e38f, "1000000"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FrameRateValue(c.rate), c.value) << c.rate;
        for (int row : {8, 6}) { // WMV, and MPEG-1: the line says what was chosen
            Apply(row);
            snap_.frameRate = c.rate;
            const std::string text = Convert();
            // The value must appear as a whole word after -r; an empty value means -r appears
            // nowhere.
            if (*c.value)
                EXPECT_NE(text.find(std::string(" -r ") + c.value + " "), std::string::npos)
                    << c.rate << ": " << text;
            else
                EXPECT_EQ(text.find(" -r "), std::string::npos) << c.rate << ": " << text;
        }
    }
}

// -sameq appears only when the bit rate is Original (-1) and no frame size is written; row 0 has a
// 320x240 size and so never gets it.
TEST_F(CmdLine, SameQualityOnlyWithOriginalSizeAndBitrate) {
    Apply(5);
    snap_.videoBitrate = -1;
    EXPECT_NE(Convert().find(" -r 30000/1001 -sameq -ab "), std::string::npos);
    snap_.videoBitrate = 1200;
    const std::string text = Convert();
    EXPECT_EQ(text.find("-sameq"), std::string::npos);
    EXPECT_NE(text.find(" -b 1200kb -ab "), std::string::npos);
    // Profile 500 with frame rate Original keeps its 320x240: no -sameq.
    SettingsReset(snap_);
    Apply(0);
    EXPECT_EQ(Convert().find("-sameq"), std::string::npos);
}

// An AMR audio tag, in any letter case, maps to libamr_nb and overrides the chosen bit rate,
// channels and sample rate with 12.2kb, mono and 8000.
TEST_F(CmdLine, AmrForcesNarrowbandAudio) {
    for (const char* tag : {"AMR", "amr", "Amr"}) {
        Apply(0);
        snap_.audioCodec = tag;
        snap_.audioBitrate = 320;
        snap_.channels = 2;
        snap_.sampleRate = 48000;
        const std::string text = Convert();
        EXPECT_NE(text.find("-acodec libamr_nb "), std::string::npos) << text;
        EXPECT_NE(text.find(" -ab 12.2kb -ac 1 -ar 8000  -vol "), std::string::npos) << text;
    }
}

TEST_F(CmdLine, AudioValuesNotPassedWhenMinusOne) {
    Apply(0);
    snap_.audioBitrate = -1;
    snap_.channels = -1;
    snap_.sampleRate = -1;
    // With all three audio values at -1 nothing follows -b but the empty pieces' spaces.
    EXPECT_NE(Convert().find(" -b 1500kb  -vol 256 "), std::string::npos);
}

// The percent is scaled by 256/100 and rounded down: 25 gives 64, 110 gives 281 (281.6), 500 gives
// 1280.
TEST_F(CmdLine, VolumeIsScaledTo256) {
    const struct {
        int16_t percent;
        const char* piece;
    } cases[] = {{100, " -vol 256 "},
                 {25, " -vol 64 "},
                 {500, " -vol 1280 "},
                 {0, " -vol 0 "},
                 {110, " -vol 281 "}};
    for (const auto& c : cases) {
        Apply(0);
        snap_.volume = c.percent;
        EXPECT_NE(Convert().find(c.piece), std::string::npos) << c.percent;
    }
}

// An aspect choice removes -s and adds -aspect after -vol: 1 gives 4:3, 2 gives 16:9. Without a
// size, an Original bit rate then brings -sameq back.
TEST_F(CmdLine, AspectReplacesTheFrameSize) {
    Apply(0);
    snap_.aspect = 1;
    std::string text = Convert();
    EXPECT_EQ(text.find("-s "), std::string::npos);
    EXPECT_NE(text.find(" -vol 256  -aspect 4:3 \"" + kOutput + "\""), std::string::npos) << text;
    snap_.aspect = 2;
    text = Convert();
    EXPECT_NE(text.find(" -vol 256  -aspect 16:9 \"" + kOutput + "\""), std::string::npos) << text;
    snap_.videoBitrate = -1;
    EXPECT_NE(Convert().find("-sameq "), std::string::npos);
}

TEST_F(CmdLine, ProbeCommand) {
    job_.progressSlot = 3;
    CommandLine cmd;
    // The probe puts -brmap and -brind before -i and writes no output path; the text ends with a
    // space.
    ASSERT_TRUE(CmdBuildProbe(cmd, kConv, kSource, job_.progressSlot));
    EXPECT_EQ(cmd.text,
              "\"" + kConv + "\" -y  -brmap " + channel_ + "  -brind 3 -i \"" + kSource + "\" ");
    const std::vector<std::string> argv = {kConv,    "-y", "-brmap", channel_,
                                           "-brind", "3",  "-i",     kSource};
    EXPECT_EQ(cmd.argv, argv);
}

// The converter path holds quotes and a space, the source starts with -rf and the output with -i;
// each must still be exactly one argv entry in its place.
TEST_F(CmdLine, HostilePathsStayWholeArguments) {
    const std::string conv = "/opt/my tools/\"conv\"";
    const std::string source = "-rf \"a b\".avi";
    const std::string output = "-i evil.mp4";
    Apply(0);
    CommandLine cmd;
    ASSERT_TRUE(CmdBuildConvert(cmd, conv, source, output, job_.progressSlot, snap_, false));
    ASSERT_EQ(cmd.argv.size(), 25u);
    EXPECT_EQ(cmd.argv[0], conv);
    EXPECT_EQ(cmd.argv[2], "-i");
    EXPECT_EQ(cmd.argv[3], source);
    EXPECT_EQ(cmd.argv.back(), output);
    EXPECT_EQ(cmd.text.rfind("\"" + conv + "\" -y -i \"" + source + "\" ", 0), 0u);

    // A negative slot is written as it stands, "-1".
    job_.progressSlot = -1;
    ASSERT_TRUE(CmdBuildProbe(cmd, conv, source, job_.progressSlot));
    const std::vector<std::string> argv = {conv,     "-y", "-brmap", channel_,
                                           "-brind", "-1", "-i",     source};
    EXPECT_EQ(cmd.argv, argv);
}

TEST_F(CmdLine, TooLongForTheBufferIsRefused) {
    Apply(0);
    // Three paths of kPathMaxLen bytes each still fit the command buffer.
    const std::string full(kPathMaxLen, 'p');
    CommandLine cmd;
    EXPECT_TRUE(CmdBuildConvert(cmd, full, full, full, job_.progressSlot, snap_, false))
        << "three paths of the platform's full length fit";
    const std::string huge(kCmdBufSize, 'p');
    cmd.text = "old";
    cmd.argv = {"old"};
    // A source of kCmdBufSize bytes cannot fit, so both builders refuse and clear text and argv
    // rather than leave the old values.
    EXPECT_FALSE(CmdBuildConvert(cmd, kConv, huge, kOutput, job_.progressSlot, snap_, false));
    EXPECT_TRUE(cmd.text.empty());
    EXPECT_TRUE(cmd.argv.empty());
    EXPECT_FALSE(CmdBuildProbe(cmd, kConv, huge, job_.progressSlot));
    EXPECT_TRUE(cmd.text.empty());
    EXPECT_TRUE(cmd.argv.empty());
}

// Without an open channel the name is empty: the text shows only spaces after -brmap, yet argv
// keeps "" as its own argument so -brind is not taken as -brmap's value.
TEST(CmdLineWithoutChannel, EmptyChannelNameStaysAnArgument) {
    ASSERT_FALSE(ProgressIsOpen());
    ConversionJob job;
    job.progressSlot = -1;
    CommandLine cmd;
    ASSERT_TRUE(CmdBuildProbe(cmd, kConv, kSource, job.progressSlot));
    EXPECT_EQ(cmd.text, "\"" + kConv + "\" -y  -brmap   -brind -1 -i \"" + kSource + "\" ");
    const std::vector<std::string> argv = {kConv,    "-y", "-brmap", "",
                                           "-brind", "-1", "-i",     kSource};
    EXPECT_EQ(cmd.argv, argv);
}

// The rows that fit the picture into a box: a chosen size is the box, not
// the output's size, and only an Original bit rate asks for the encoder's
// quality mode; the older rows' -sameq never appears.
TEST_F(CmdLine, BoxRowsPassTheBoxAndTheQualityMode) {
    const struct {
        int16_t id;
        int16_t width, height;
        int16_t videoBitrate;
        int16_t channels;
        const char* middle; // after the codecs, before " -vol"
    } cases[] = {
        {600, -1, -1, -1, 2, "-brquality -ab 160.0kb -ac 2 -ar 48000 "},
        {600, 1280, 720, -1, -1, "-brfit 1280x720 -brquality -ab 160.0kb -ar 48000 "},
        {630, 640, 360, 2000, 1, "-brfit 640x360 -b 2000kb -ab 128.0kb -ac 1 -ar 48000 "},
        {620, -1, -1, 8000, -1, "-b 8000kb -ab 128.0kb -ar 48000 "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        SettingsReset(snap_);
        // The rows are found by profile id rather than position.
        Apply(ProfileIndexById(c.id));
        snap_.width = c.width;
        snap_.height = c.height;
        snap_.videoBitrate = c.videoBitrate;
        snap_.channels = c.channels;
        const std::string text = AfterSlot(Convert());
        EXPECT_NE(text.find(c.middle), std::string::npos) << text;
        EXPECT_EQ(text.find("-sameq"), std::string::npos) << text;
        EXPECT_EQ(text.find("-s "), std::string::npos) << text;
        // The retry leaves the audio values out, as for every row.
        EXPECT_EQ(AfterSlot(Convert(true)).find("-ab "), std::string::npos);
    }
}

// Known tags map to encoder names regardless of letter case; an unknown tag comes back
// lower-cased, an empty or null tag gives "", and an overlong tag is cut to kCodecTagMaxLen
// characters before lower-casing.
TEST(CodecMapName, MapsTagsWithoutRegardToCase) {
    const struct {
        const char* tag;
        const char* name;
    } cases[] = {
        {"MP4", "mpeg4"},       {"mpeg-4", "mpeg4"},     {"WMV2", "wmv2"},      {"h263", "h263"},
        {"MPG1", "mpeg1video"}, {"Mpeg2", "mpeg2video"}, {"msv2", "msmpeg4v2"}, {"MJPG", "mjpeg"},
        {"pcm", "pcm_s16le"},   {"PCM8", "pcm_s8"},      {"acc", "libfaac"},    {"AC3", "ac3"},
        {"DivX", "divx"},       {"XVID", "xvid"},        {"FooBar", "foobar"},  {"", ""},
        {"h265", "libx265"},    {"VP9", "libvpx-vp9"},   {"av1", "libsvtav1"},  {"Opus", "libopus"},
        {"FLAC", "flac"},       {"vorbis", "libvorbis"},
    };
    for (const auto& c : cases) EXPECT_EQ(CodecMapName(c.tag), c.name) << c.tag;
    EXPECT_EQ(CodecMapName(nullptr), "");
    EXPECT_EQ(CodecMapName(std::string(80, 'Q').c_str()), std::string(kCodecTagMaxLen, 'q'));
}

// A '/' is added only when the folder is non-empty and lacks one, a '.' only when the extension
// lacks one, and an empty extension adds nothing.
TEST(OutputPathJoin, Composition) {
    const struct {
        const char* folder;
        const char* base;
        const char* ext;
        const char* path;
    } cases[] = {
        {"/out", "video", "mp4", "/out/video.mp4"}, {"/out/", "video", ".mp4", "/out/video.mp4"},
        {"", "video", "mp4", "video.mp4"},          {"/out", "", "mp4", "/out/.mp4"},
        {"/out", "video", "", "/out/video"},        {"/", "a b", ".m4a", "/a b.m4a"},
    };
    for (const auto& c : cases) {
        std::string result = "stale";
        EXPECT_TRUE(OutputPathJoin(result, c.folder, c.base, c.ext));
        EXPECT_EQ(result, c.path);
    }
}

TEST(OutputPathJoin, OverlongPathIsRefusedNotCut) {
    // "/abcde.mp4" and the unfinished ".part" after it
    const std::string folder = "/" + std::string(kPathMaxLen - 16, 'f');
    std::string result;
    EXPECT_TRUE(OutputPathJoin(result, folder, "abcde", "mp4")); // exactly the limit
    EXPECT_EQ(result.size() + 5, static_cast<size_t>(kPathMaxLen));
    EXPECT_FALSE(OutputPathJoin(result, folder, "abcdef", "mp4"));
    EXPECT_TRUE(result.empty());
}

// Each test gets its own empty folder and a JobStore whose jobs' outputs point into it.
class OutputNames : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = MakeTempFolder("movenna-cmdline-");
        ASSERT_FALSE(dir_.empty());
        store_ = JobStoreCreate();
    }
    void TearDown() override {
        JobStoreRelease(store_);
        EXPECT_TRUE(RemoveTempFolder(dir_));
    }
    void Touch(const std::string& name) {
        FILE* f = std::fopen((dir_ + "/" + name).c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
    }
    ConversionJob* AddJob(const std::string& outputName, JobStatus status) {
        ConversionJob* job = JobCreate("/src/x.avi");
        job->outputPath = dir_ + "/" + outputName;
        job->status = status;
        JobStoreAppend(store_, job);
        return job;
    }
    std::string dir_;
    JobStore* store_ = nullptr;
};

// A file on disk takes video.mp4 and a converting job takes VIDEO(1).mp4; the job's name counts
// even in another letter case, so the suffix 2 is chosen and returned.
TEST_F(OutputNames, FileOnDiskAndRunningJobAreSkipped) {
    Touch("video.mp4");
    AddJob("VIDEO(1).mp4", Converting);
    std::string result;
    EXPECT_EQ(OutputPathMake(result, dir_, "video", ".mp4", JobStoreHasOutput, store_), 2);
    EXPECT_EQ(result, dir_ + "/video(2).mp4");
}

TEST_F(OutputNames, OnlyStartedOrFinishedJobsReserveANames) {
    const struct {
        JobStatus status;
        bool reserves;
    } cases[] = {{Starting, true},      {Converting, true}, {Done, true},  {Cancelled, false},
                 {ConvertError, false}, {Pending, false},   {Ready, false}};
    // Profile 5000 writes .mp3. Setting each job to Cancelled afterwards keeps it from taking the
    // name in later cases.
    for (const auto& c : cases) {
        ConversionJob* job = AddJob("clip.mp3", c.status);
        std::string result;
        EXPECT_EQ(OutputPathForProfile(result, dir_, "clip", 5000, JobStoreHasOutput, store_),
                  c.reserves ? 1 : 0)
            << c.status;
        EXPECT_EQ(result, dir_ + (c.reserves ? "/clip(1).mp3" : "/clip.mp3"));
        job->status = Cancelled;
    }
}

// A folder and a link pointing nowhere both count as taken names, without a store callback.
TEST_F(OutputNames, FoldersAndDanglingLinksCountAsTaken) {
    ASSERT_EQ(mkdir((dir_ + "/movie.mp4").c_str(), 0700), 0);
    ASSERT_EQ(symlink("/nonexistent/target", (dir_ + "/movie(1).mp4").c_str()), 0);
    std::string result;
    EXPECT_EQ(OutputPathMake(result, dir_, "movie", "mp4"), 2);
    EXPECT_EQ(result, dir_ + "/movie(2).mp4");
}

TEST_F(OutputNames, ProfileAndJobChooseTheExtension) {
    std::string result;
    EXPECT_EQ(OutputPathForProfile(result, dir_, "song", 5040, JobStoreHasOutput, store_), 0);
    EXPECT_EQ(result, dir_ + "/song.m4a");
    EXPECT_EQ(OutputPathForProfile(result, dir_, "song", 31000, JobStoreHasOutput, store_), 0);
    // Profile 5040 writes .m4a, 900 writes .wmv, and an unknown id uses row 0's extension; a
    // folder ending in '/' gets no second one.
    EXPECT_EQ(result, dir_ + "/song.mp4") << "an unknown profile falls back to row 0";
    ConversionJob job;
    job.profileId = 900;
    EXPECT_EQ(
        OutputPathForProfile(result, dir_ + "/", "talk", job.profileId, JobStoreHasOutput, store_),
        0);
    EXPECT_EQ(result, dir_ + "/talk.wmv");
}

TEST_F(OutputNames, LongNamesAreShortenedToFitTheFileSystem) {
    const std::string accent = "\xC3\xA9"; // one two-byte character
    auto Repeat = [](const std::string& text, int n) {
        std::string result;
        for (int i = 0; i < n; ++i) result += text;
        return result;
    };
    const struct {
        const char* name;
        std::string stem;
        int taken; // names already on disk: stem, stem(1), ...
        int suffix;
        // The chosen file name stays within 250 bytes: 246 stem bytes plus ".mp4", 243 plus
        // "(1).mp4", and "d" with 122 two-byte characters (245 bytes) plus ".mp4", since a 123rd
        // character would pass 246 and cannot be split.
        std::string expected; // the file name chosen
    } cases[] = {
        {"fits", std::string(200, 'a'), 0, 0, std::string(200, 'a') + ".mp4"},
        {"251 bytes", std::string(251, 'b'), 0, 0, std::string(246, 'b') + ".mp4"},
        {"251 bytes, taken once", std::string(251, 'c'), 1, 1, std::string(243, 'c') + "(1).mp4"},
        {"never inside a character", "d" + Repeat(accent, 125), 0, 0,
         "d" + Repeat(accent, 122) + ".mp4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string result;
        // Creates stem, stem(1), ... on disk first, checking each is chosen in turn.
        for (int n = 0; n < c.taken; ++n) {
            ASSERT_EQ(OutputPathMake(result, dir_, c.stem, "mp4"), n);
            Touch(result.substr(dir_.size() + 1));
        }
        ASSERT_EQ(OutputPathMake(result, dir_, c.stem, "mp4"), c.suffix);
        EXPECT_EQ(result, dir_ + "/" + c.expected);
        // The name and its unfinished form can be created here.
        FileIdentity id;
        int err = 0;
        // Creating the unfinished form shows the shortened name leaves room for its extra suffix
        // in this file system.
        EXPECT_TRUE(ReserveNewFile(PartialOutputPath(result), &id, &err)) << std::strerror(err);
        // Empties the folder so the next case starts with no names taken.
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
}

TEST_F(OutputNames, OverlongFolderIsRefused) {
    std::string result = "stale";
    const std::string folder = "/" + std::string(kPathMaxLen - 10, 'f');
    std::string reason;
    // A folder with no room for any name gives -1, an empty result and a reason naming the folder.
    EXPECT_EQ(OutputPathReserve(result, nullptr, &reason, folder, "clip", "mp4"), -1);
    EXPECT_TRUE(result.empty());
    EXPECT_EQ(reason, "the output path would be too long in " + folder);
}

// Links planted at clip.mp4 and at clip(1).mp4.part make both names unusable, so clip(1).mp4 is
// passed over too.
TEST_F(OutputNames, ReservationTakesEachNameOnceAndFollowsNoLink) {
    // A planted link at a name or its unfinished form: passed over, untouched.
    const std::string victim = dir_ + "/victim.txt";
    std::ofstream(victim) << "precious";
    ASSERT_EQ(symlink(victim.c_str(), (dir_ + "/clip.mp4").c_str()), 0);
    ASSERT_EQ(symlink(victim.c_str(), (dir_ + "/clip(1).mp4.part").c_str()), 0);
    // Many takers at once, as several programs converting clip into one folder.
    constexpr int kTakers = 8;
    std::vector<std::string> names(kTakers);
    std::vector<std::thread> takers;
    // Eight threads reserve at once; each must get a distinct name, created as a new empty regular
    // file.
    for (int i = 0; i < kTakers; ++i)
        takers.emplace_back([&, i] {
            FileIdentity id;
            OutputPathReserve(names[i], &id, nullptr, dir_, "clip", "mp4");
        });
    for (std::thread& t : takers) t.join();
    std::set<std::string> distinct(names.begin(), names.end());
    EXPECT_EQ(distinct.size(), static_cast<size_t>(kTakers));
    for (const std::string& name : names) {
        EXPECT_NE(name, dir_ + "/clip.mp4");
        EXPECT_NE(name, dir_ + "/clip(1).mp4");
        struct stat st {};
        // lstat is used so a link at the name would be seen as a link, not as the file it points
        // to.
        ASSERT_EQ(lstat(name.c_str(), &st), 0) << name;
        EXPECT_TRUE(S_ISREG(st.st_mode) && st.st_size == 0) << name;
    }
    std::ifstream in(victim);
    std::string text;
    std::getline(in, text);
    // The link targets were never opened for writing: the victim still holds its text.
    EXPECT_EQ(text, "precious");
}

} // namespace
