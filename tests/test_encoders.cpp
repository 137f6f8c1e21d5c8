// The installed ffmpeg's encoders, read from its listing, and what each
// profile needs of them.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "converter/encoders.h"
#include "tests/fake_ffmpeg.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;

namespace {

bool Has(const std::vector<std::string>& names, const std::string& name) {
    return std::binary_search(names.begin(), names.end(), name);
}

EncoderList Known(const std::string& listing) {
    EncoderList list;
    list.known = ParseEncoderListing(listing, list.names);
    return list;
}

class EncodersTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = MakeTempFolder("movenna-encoders-");
        ASSERT_FALSE(dir_.empty());
    }
    void TearDown() override { RemoveTempFolder(dir_); }

    std::string Folder(const std::string& name) {
        const std::string folder = dir_ + "/" + name;
        fs::create_directories(folder);
        return folder;
    }

    std::string dir_;
};

TEST(EncoderListing, NamesAreTheSecondWordBelowTheRule) {
    std::vector<std::string> names;
    ASSERT_TRUE(ParseEncoderListing(kCapturedEncoders, names));
    struct Case {
        const char* name;
        bool present;
    };
    const Case cases[] = {
        {"libx264", true},    {"libx264rgb", true}, {"mpeg1video", true}, {"aac", true},
        {"libvpx-vp9", true}, {"pcm_s8", true},     {"x264", false},      {"libx26", false},
        {"libx264 ", false},  {"libfaac", false},   {"libsvtav", false},  {"=", false},
        {"V.....", false},    {"Video", false},     {"------", false},    {"Encoders:", false},
        {"(codec", false},    {"H.264", false},     {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(Has(names, c.name), c.present) << c.name;
}

TEST(EncoderListing, AMissingLineIsNotFoundThroughALookAlike) {
    struct Case {
        std::vector<std::string> without;
        const char* gone;
        const char* stays;
    };
    const Case cases[] = {
        {{"libx264"}, "libx264", "libx264rgb"},
        {{"libx264rgb"}, "libx264rgb", "libx264"},
        {{"mp2"}, "mp2", "mp2fixed"},
        {{"pcm_s16le"}, "pcm_s16le", "pcm_s16le_planar"},
        {{"libvpx-vp9"}, "libvpx-vp9", "libvpx"},
        {{"mpeg2video"}, "mpeg2video", "mpeg2_vaapi"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> names;
        ASSERT_TRUE(ParseEncoderListing(EncodersListingWithout(c.without), names));
        EXPECT_FALSE(Has(names, c.gone)) << c.gone;
        EXPECT_TRUE(Has(names, c.stays)) << c.stays;
    }
}

TEST(EncoderListing, OtherTextIsNoListing) {
    struct Case {
        const char* text;
        bool listing;
        size_t count;
    };
    const Case cases[] = {
        {"", false, 0},
        // The legend alone looks like entries, but there is no rule.
        {"Encoders:\n V..... = Video\n A..... = Audio\n", false, 0},
        {"ffmpeg: unrecognized option 'encoders'\n", false, 0},
        {"Encoders:\n ------\n", true, 0},
        // Written on another system: carriage returns and tabs.
        {"Encoders:\r\n ------\r\n V....D\tlibx264\tlibx264 H.264\r\n A..... aac\r\n", true, 2},
        // A line with no name after its flags counts for nothing.
        {" ------\n V.....\n A..... flac  FLAC\n", true, 1},
    };
    for (const Case& c : cases) {
        std::vector<std::string> names;
        EXPECT_EQ(ParseEncoderListing(c.text, names), c.listing) << c.text;
        EXPECT_EQ(names.size(), c.count) << c.text;
    }
}

TEST(EncoderForTag, FollowsTheCodecMapAndTheConvertersRenames) {
    struct Case {
        const char* tag;
        const char* extension;
        const char* encoder;
    };
    const Case cases[] = {
        {"MP4", "mp4", "mpeg4"},
        {"AAC", "mp4", "aac"},
        {"acc", "m4a", "aac"},
        {"H264", "mp4", "libx264"},
        {"MPEG1", "mpg", "mpeg1video"},
        {"MPEG2", "mpg", "mpeg2video"},
        {"WMV1", "wmv", "wmv1"},
        {"msmpeg4v2", "avi", "msmpeg4v2"},
        {"DIVX", "avi", "mpeg4"},
        {"XVID", "avi", "mpeg4"},
        {"MP3", "mp3", "libmp3lame"},
        {"pcm", "wav", "pcm_s16le"},
        {"PCM8", "wav", "pcm_u8"},
        {"PCM8", "avi", "pcm_s8"},
        {"WMA", "wma", "wmav1"},
        {"MP2", "mp2", "mp2"},
        {"AMR", "3gp", "libopencore_amrnb"},
        // A tag the map does not know is ffmpeg's own name.
        {"libSVTAV1", "mkv", "libsvtav1"},
        {"", "mp4", ""},
        {nullptr, "mp4", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(EncoderForTag(c.tag, c.extension), c.encoder) << (c.tag ? c.tag : "(none)");
}

TEST(ProfileCheck, EveryRowIsServedByTheStockEncoders) {
    const EncoderList all = Known(kCapturedEncoders);
    for (int row = 0; row < kProfileCount; ++row) {
        const EncoderCheck check = CheckProfile(all, kProfiles[row]);
        EXPECT_TRUE(check.ok()) << kProfiles[row].id << ": " << check.reason;
        EXPECT_EQ(check.reason, "");
    }
}

TEST(ProfileCheck, AMissingEncoderMarksExactlyTheRowsThatUseIt) {
    struct Case {
        std::vector<std::string> without;
        std::vector<int16_t> rows; // ids whose defaults need what is gone
        const char* reason;
    };
    const Case cases[] = {
        {{"mpeg1video"}, {800}, "ffmpeg here has no mpeg1video encoder"},
        {{"libmp3lame"},
         {800, 810, 900, 1000, 1010, 1020, 5000},
         "ffmpeg here has no libmp3lame encoder"},
        {{"mpeg4"}, {500, 510, 520, 530, 540, 700, 1010, 1020}, "ffmpeg here has no mpeg4 encoder"},
        {{"wmav1"}, {5020}, "ffmpeg here has no wmav1 encoder"},
        {{"mpeg2video", "libmp3lame", "mp2"},
         {800, 810, 900, 1000, 1010, 1020, 5000, 5030},
         nullptr},
    };
    for (const Case& c : cases) {
        const EncoderList installed = Known(EncodersListingWithout(c.without));
        ASSERT_TRUE(installed.known);
        for (int row = 0; row < kProfileCount; ++row) {
            const OutputProfile& p = kProfiles[row];
            const EncoderCheck check = CheckProfile(installed, p);
            const bool marked = std::count(c.rows.begin(), c.rows.end(), p.id) > 0;
            EXPECT_EQ(!check.ok(), marked) << p.id << " " << check.reason;
            if (marked && c.reason != nullptr) {
                EXPECT_EQ(check.reason, c.reason) << p.id;
            }
        }
    }
    // Both encoders of a row named, each once.
    const EncoderList installed = Known(EncodersListingWithout({"mpeg2video", "libmp3lame"}));
    const EncoderCheck both = CheckProfile(installed, kProfiles[ProfileIndexById(810)]);
    EXPECT_EQ(both.missing, (std::vector<std::string>{"libmp3lame", "mpeg2video"}));
    EXPECT_EQ(both.reason, "ffmpeg here has no libmp3lame encoder and no mpeg2video encoder");
}

TEST(ProfileCheck, ListEntriesAndTheUsersOwnTagsAreCheckedToo) {
    const EncoderList noX264 = Known(EncodersListingWithout({"libx264"}));
    const OutputProfile& mpeg4 = kProfiles[ProfileIndexById(700)];
    EXPECT_TRUE(CheckCodecTag(noX264, mpeg4, "MP4").ok());
    const EncoderCheck h264 = CheckCodecTag(noX264, mpeg4, "H264");
    EXPECT_EQ(h264.missing, (std::vector<std::string>{"libx264"}));
    EXPECT_EQ(h264.reason, "ffmpeg here has no libx264 encoder");

    AppSettings settings;
    SettingsReset(settings);
    ProfileApplyDefaults(settings, ProfileIndexById(700));
    EXPECT_TRUE(CheckSettings(noX264, settings).ok());
    settings.videoCodec = "H264";
    EXPECT_FALSE(CheckSettings(noX264, settings).ok());
    // Without video, nothing is encoded with it.
    settings.disableVideo = 1;
    EXPECT_TRUE(CheckSettings(noX264, settings).ok());

    // An audio row keeps a stored video tag, but writes no video.
    const EncoderList noMpeg4 = Known(EncodersListingWithout({"mpeg4"}));
    ProfileApplyDefaults(settings, ProfileIndexById(5010));
    settings.videoCodec = "MP4";
    EXPECT_TRUE(CheckSettings(noMpeg4, settings).ok());
    settings.disableAudio = 1;
    settings.audioCodec = "MP3";
    EXPECT_TRUE(CheckSettings(Known(EncodersListingWithout({"libmp3lame"})), settings).ok());
}

TEST(ProfileCheck, AnUnknownListMarksNothing) {
    EncoderList unknown;
    unknown.problem = "no ffmpeg";
    for (int row = 0; row < kProfileCount; ++row)
        EXPECT_TRUE(CheckProfile(unknown, kProfiles[row]).ok()) << kProfiles[row].id;
    EXPECT_TRUE(CheckCodecTag(unknown, kProfiles[0], "H264").ok());
}

TEST_F(EncodersTest, QueryRunsTheFfmpegGivenAndSaysWhyWhenItCannotTell) {
    const std::string good = WriteFakeFfmpeg(Folder("good"), {"libx265"});
    EncoderList list = QueryEncoders(good);
    EXPECT_TRUE(list.known) << list.problem;
    EXPECT_EQ(list.ffmpegPath, good);
    EXPECT_TRUE(Has(list.names, "libx264"));
    EXPECT_FALSE(Has(list.names, "libx265"));
    EXPECT_EQ(FakeFfmpegCalls(dir_ + "/good"), 1);
    std::string asked;
    std::getline(std::ifstream(dir_ + "/good/ffmpeg-calls"), asked);
    EXPECT_EQ(asked, "-hide_banner -encoders");

    struct Case {
        std::string ffmpeg;
        int timeoutMs;
        std::string said;
    };
    const std::string notExecutable = Folder("plain") + "/ffmpeg";
    std::ofstream(notExecutable) << "not a program\n";
    const Case cases[] = {
        {"", kEncoderQueryTimeoutMs, "no ffmpeg was found beside the converter nor on PATH"},
        {dir_ + "/none/ffmpeg", kEncoderQueryTimeoutMs, "cannot start " + dir_ + "/none/ffmpeg: "},
        {notExecutable, kEncoderQueryTimeoutMs, "cannot start " + notExecutable + ": "},
        {WriteFakeFfmpegScript(Folder("fails"), "echo 'Encoders:'; echo ' ------'; exit 1"),
         kEncoderQueryTimeoutMs, " -encoders failed"},
        {WriteFakeFfmpegScript(Folder("chatty"), "echo 'usage: ffmpeg [options]'"),
         kEncoderQueryTimeoutMs, " printed no list of encoders"},
        // One that hangs is ended, and the wait with it.
        {WriteFakeFfmpegScript(Folder("hangs"), "exec sleep 60"), 200,
         " did not list its encoders within 0.2 s"},
    };
    for (const Case& c : cases) {
        list = QueryEncoders(c.ffmpeg, c.timeoutMs);
        EXPECT_FALSE(list.known) << c.ffmpeg;
        EXPECT_NE(list.problem.find(c.said), std::string::npos) << list.problem;
    }
}

// A file changed within the last second is not trusted to be finished.
void LetSettle() {
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(EncodersTest, AListingIsRememberedWhileTheSameFfmpegStandsThere) {
    const ScopedEnv cacheHome("XDG_CACHE_HOME", dir_ + "/cache");
    const std::string cache = dir_ + "/cache/movenna/encoders";
    const std::string folder = Folder("ffmpeg");
    // It lacks an encoder no row uses.
    const std::string ffmpeg = WriteFakeFfmpeg(folder, {"libx264rgb"});
    // Changed a moment ago: asked every time, nothing remembered.
    EXPECT_TRUE(QueryEncoders(ffmpeg).known);
    EXPECT_TRUE(QueryEncoders(ffmpeg).known);
    EXPECT_EQ(FakeFfmpegCalls(folder), 2);
    LetSettle();

    EncoderList list = QueryEncoders(ffmpeg);
    EXPECT_EQ(FakeFfmpegCalls(folder), 3);
    const EncoderList again = QueryEncoders(ffmpeg);
    EXPECT_EQ(FakeFfmpegCalls(folder), 3);
    EXPECT_TRUE(again.known);
    EXPECT_EQ(again.names, list.names);
    EXPECT_EQ(again.ffmpegPath, ffmpeg);
    EXPECT_FALSE(Has(again.names, "libx264rgb"));

    // A cache file that is not whole, or not ours, is not believed and is
    // replaced, never written through.
    const std::string whole = ReadAll(cache);
    ASSERT_FALSE(whole.empty());
    const std::string victim = dir_ + "/victim";
    std::ofstream(victim) << "keep\n";
    struct Damage {
        const char* what;
        std::string text; // written in place of the cache; "" plants a link instead
    };
    const Damage damages[] = {
        {"cut short", whole.substr(0, whole.size() - 6)},
        {"a name with a blank", whole.substr(0, whole.size() - 4) + "lib x265\nend\n"},
        {"another ffmpeg",
         std::string("movenna encoders 2\n/usr/bin/ffmpeg 1 2 3 4 5\naac\nend\n")},
        {"the earlier format", "movenna encoders 1" + whole.substr(whole.find('\n'))},
        {"garbage", std::string("\x7f"
                                "ELF\0\0",
                                6)},
        {"a link", ""},
    };
    int calls = FakeFfmpegCalls(folder);
    for (const Damage& d : damages) {
        fs::remove(cache);
        if (d.text.empty())
            fs::create_symlink(victim, cache);
        else
            std::ofstream(cache, std::ios::binary) << d.text;
        list = QueryEncoders(ffmpeg);
        EXPECT_TRUE(list.known) << d.what;
        EXPECT_FALSE(Has(list.names, "libx264rgb")) << d.what;
        EXPECT_EQ(FakeFfmpegCalls(folder), ++calls) << d.what;
        EXPECT_EQ(ReadAll(cache), whole) << d.what;
    }
    EXPECT_EQ(ReadAll(victim), "keep\n");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(cache)));

    // Another ffmpeg put in its place is asked.
    WriteFakeFfmpeg(folder, {"libvpx"});
    LetSettle();
    list = QueryEncoders(ffmpeg);
    EXPECT_EQ(FakeFfmpegCalls(folder), ++calls);
    EXPECT_TRUE(Has(list.names, "libx264rgb"));
    EXPECT_FALSE(Has(list.names, "libvpx"));
    EXPECT_EQ(QueryEncoders(ffmpeg).names, list.names);
    EXPECT_EQ(FakeFfmpegCalls(folder), calls);

    // No cache to be had: asked each time, answered all the same.
    const ScopedEnv unwritable("XDG_CACHE_HOME", victim);
    EXPECT_TRUE(QueryEncoders(ffmpeg).known);
    EXPECT_TRUE(QueryEncoders(ffmpeg).known);
    EXPECT_EQ(FakeFfmpegCalls(folder), calls + 2);
}

// A remembered listing only ever lets rows through: one that lacks an
// encoder a row uses is never taken from the cache, so ffmpeg is asked
// before a row is refused for it.
TEST_F(EncodersTest, ARowIsRefusedOnlyOnFfmpegsOwnWord) {
    const ScopedEnv cacheHome("XDG_CACHE_HOME", dir_ + "/cache");
    const std::string cache = dir_ + "/cache/movenna/encoders";
    int av1Row = -1;
    for (int row = 0; row < kProfileCount; ++row)
        if (CheckProfile(Known(EncodersListingWithout({"libsvtav1"})), kProfiles[row]).missing ==
            std::vector<std::string>{"libsvtav1"})
            av1Row = row;
    ASSERT_GE(av1Row, 0) << "no row uses libsvtav1 by default";

    // An ffmpeg without it is asked every time.
    const std::string lacking = Folder("lacking");
    WriteFakeFfmpeg(lacking, {"libsvtav1"});
    LetSettle();
    for (int call = 1; call <= 2; ++call) {
        const EncoderList list = QueryEncoders(lacking + "/ffmpeg");
        ASSERT_TRUE(list.known) << list.problem;
        EXPECT_FALSE(CheckProfile(list, kProfiles[av1Row]).ok());
        EXPECT_EQ(FakeFfmpegCalls(lacking), call);
    }
    EXPECT_FALSE(fs::exists(cache));

    // A cache that says an encoder is missing, for this very ffmpeg (left
    // by an earlier answer, or by a hand): ffmpeg is asked, and has it.
    const std::string full = Folder("full");
    const std::string ffmpeg = WriteFakeFfmpeg(full);
    LetSettle();
    ASSERT_TRUE(QueryEncoders(ffmpeg).known);
    ASSERT_TRUE(QueryEncoders(ffmpeg).known);
    ASSERT_EQ(FakeFfmpegCalls(full), 1);
    std::string text = ReadAll(cache);
    const size_t line = text.find("\nlibsvtav1\n");
    ASSERT_NE(line, std::string::npos) << text;
    text.erase(line, std::strlen("\nlibsvtav1"));
    std::ofstream(cache, std::ios::trunc) << text;
    const EncoderList list = QueryEncoders(ffmpeg);
    EXPECT_EQ(FakeFfmpegCalls(full), 2);
    EXPECT_TRUE(CheckProfile(list, kProfiles[av1Row]).ok());
    // Its own answer is remembered again.
    EXPECT_TRUE(CheckProfile(QueryEncoders(ffmpeg), kProfiles[av1Row]).ok());
    EXPECT_EQ(FakeFfmpegCalls(full), 2);
}

// The libavcodec of an ffmpeg is named by its ELF file; every file of that
// name in a folder the loader looks in keys the cache, so a library put in
// an earlier folder, or replaced where it stands, has ffmpeg asked again.
TEST_F(EncodersTest, TheCacheFollowsTheLibrariesFfmpegLoads) {
    const std::string linked = std::string(MOVENNA_BIN_DIR) + "/fake-ffmpeg-linked";
    if (!fs::exists(linked)) GTEST_SKIP() << "the stand-in linked with libavcodec was not built";
    const ScopedEnv cacheHome("XDG_CACHE_HOME", dir_ + "/cache");
    const ScopedEnv noLibraryPath("LD_LIBRARY_PATH", "");
    // The stand-in runs ffmpeg.sh beside it: a fake with a whole listing.
    const std::string folder = Folder("linked");
    WriteFakeFfmpeg(folder);
    fs::rename(folder + "/ffmpeg", folder + "/ffmpeg.sh");
    const std::string ffmpeg = folder + "/ffmpeg";
    fs::copy_file(linked, ffmpeg);
    fs::permissions(ffmpeg, fs::perms::owner_all);
    const auto loaded = [&ffmpeg]() {
        std::string path;
        if (FILE* out = popen(("'" + ffmpeg + "' --library").c_str(), "r")) {
            char line[4096];
            if (fgets(line, sizeof line, out) != nullptr) path = line;
            pclose(out);
        }
        if (!path.empty() && path.back() == '\n') path.pop_back();
        return path;
    };
    const std::string system = loaded();
    ASSERT_FALSE(system.empty());
    const std::vector<std::string> found = FfmpegLibraryFiles(ffmpeg);
    const auto named = std::find_if(found.begin(), found.end(), [&](const std::string& file) {
        return fs::equivalent(file, system);
    });
    ASSERT_NE(named, found.end()) << system << " is not among " << found.size() << " files";
    const std::string soname = fs::path(*named).filename();
    EXPECT_EQ(soname.rfind("libavcodec.so.", 0), 0u) << soname;

    const auto asks = [&](int calls, const char* what) {
        LetSettle();
        SCOPED_TRACE(what);
        for (int i = 0; i < 2; ++i) {
            const EncoderList list = QueryEncoders(ffmpeg);
            EXPECT_TRUE(list.known) << list.problem;
            EXPECT_EQ(FakeFfmpegCalls(folder), calls);
        }
    };
    asks(1, "first");

    // A copy in lib/ beside it (its RUNPATH), which the loader takes first.
    const std::string own = Folder("linked/lib") + "/" + soname;
    fs::copy_file(system, own);
    EXPECT_EQ(loaded(), own);
    EXPECT_NE(std::find(FfmpegLibraryFiles(ffmpeg).begin(), FfmpegLibraryFiles(ffmpeg).end(), own),
              FfmpegLibraryFiles(ffmpeg).end());
    asks(2, "a library in a folder before the system's");

    // The same library upgraded where it stands: a new file at its name.
    fs::remove(own);
    fs::copy_file(system, own);
    asks(3, "the library replaced");

    // Others beside it count for nothing.
    std::ofstream(folder + "/lib/libfoo.so.1") << "not ours\n";
    std::ofstream(folder + "/lib/libavcodec.so.1") << "not the one it needs\n";
    asks(3, "other files");

    // One in a folder of LD_LIBRARY_PATH, which ffmpeg inherits.
    const std::string more = Folder("more");
    const ScopedEnv libraryPath("LD_LIBRARY_PATH", more);
    fs::copy_file(system, more + "/" + soname);
    asks(4, "a library on LD_LIBRARY_PATH");

    // A script names no library: it is keyed on itself alone.
    EXPECT_TRUE(FfmpegLibraryFiles(folder + "/ffmpeg.sh").empty());
    EXPECT_TRUE(FfmpegLibraryFiles(dir_ + "/none").empty());
}

TEST_F(EncodersTest, TheConvertersFfmpegIsTheOneBesideItThenOnPath) {
    const std::string programs = Folder("programs");
    const std::string converter = programs + "/movenna-convert";
    std::ofstream(converter) << "#!/bin/sh\n";
    chmod(converter.c_str(), 0755);
    const std::string onPath = WriteFakeFfmpeg(Folder("path"));
    const ScopedSearchPath path(dir_ + "/path");
    EXPECT_EQ(FfmpegForConverter(converter), onPath);
    EXPECT_EQ(FfmpegForConverter(""), onPath);

    const std::string beside = WriteFakeFfmpeg(programs);
    EXPECT_EQ(FfmpegForConverter(converter), beside);
    // A link to the converter: the converter looks beside its real file.
    const std::string link = Folder("links") + "/movenna-convert";
    fs::create_symlink(converter, link);
    EXPECT_EQ(FfmpegForConverter(link), beside);

    const ScopedSearchPath nowhere(dir_ + "/empty");
    EXPECT_EQ(FfmpegForConverter(Folder("alone") + "/movenna-convert"), "");
}

TEST_F(EncodersTest, TheProgramsQueryRunsOnceInTheBackground) {
    const std::string first = Folder("first");
    const std::string second = Folder("second");
    WriteFakeFfmpeg(first, {"mpeg1video"});
    WriteFakeFfmpeg(second, {"libmp3lame"});

    EncodersQueryStart(first + "/ffmpeg");
    EncodersQueryStart(first + "/ffmpeg");
    EncoderList list = EncodersInstalled(60000);
    ASSERT_TRUE(EncodersQueryDone());
    ASSERT_TRUE(list.known) << list.problem;
    EXPECT_FALSE(Has(list.names, "mpeg1video"));
    EncodersQueryStart(first + "/ffmpeg");
    EXPECT_TRUE(EncodersInstalled().known);
    EXPECT_EQ(FakeFfmpegCalls(first), 1);

    // Another ffmpeg is asked anew; its answer replaces the first.
    EncodersQueryStart(second + "/ffmpeg");
    list = EncodersInstalled(60000);
    ASSERT_TRUE(list.known) << list.problem;
    EXPECT_TRUE(Has(list.names, "mpeg1video"));
    EXPECT_FALSE(Has(list.names, "libmp3lame"));
    EXPECT_EQ(list.ffmpegPath, second + "/ffmpeg");

    // One that hangs is no answer yet, and the program need not wait for it.
    WriteFakeFfmpegScript(Folder("slow"), "exec sleep 60");
    EncodersQueryStart(dir_ + "/slow/ffmpeg");
    list = EncodersInstalled(0);
    EXPECT_FALSE(list.known);
    EXPECT_EQ(list.problem, "ffmpeg is still listing its encoders");
    // Replacing it ends it.
    EncodersQueryStart(first + "/ffmpeg");
    EXPECT_TRUE(EncodersInstalled(60000).known);
}

} // namespace
