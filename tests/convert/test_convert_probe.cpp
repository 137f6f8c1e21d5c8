// The converter's probe in-process: which sources it accepts, that hostile
// ones are refused within its limits, and that no pipe at or behind the
// source's name can keep it waiting.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "converter/progress_slot.h"
#include "tests/test_support.h"
#include "tools/convert/probe.h"

// This test is linked with --wrap=stat: every stat() call comes here, and a
// test can change what lies at a name between the probe's look and its open.
namespace {
// The hook that the stat wrapper calls after each real stat. It is empty except while a case in
// NoPipeKeepsTheProbeWaiting sets it, and that test resets it so later stat calls run nothing.
std::function<void(const char* path)> gAfterStat;
}
// With the linker's --wrap=stat, this name resolves to the C library's own stat.
extern "C" int __real_stat(const char* path, struct stat* st);
// Runs the real stat first, so the caller gets a true answer for what lay at the name at that
// moment. Only then does it run the hook, which may replace the name before the caller opens it.
// The real result code is returned unchanged.
extern "C" int __wrap_stat(const char* path, struct stat* st) {
    const int rc = __real_stat(path, st);
    if (gAfterStat) gAfterStat(path);
    return rc;
}

namespace {

// All tests in this suite share one temporary folder that lasts for the whole suite, so file and
// pipe names must not repeat between tests.
class ConvertProbe : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = MakeTempFolder("movenna-convert-probe-");
        // An empty path means the folder could not be made.
        ASSERT_FALSE(dir_.empty());
    }
    static void TearDownTestSuite() { RemoveTempFolder(dir_); }

    // Makes dir_/name from a second of ffmpeg's test picture.
    static std::string Clip(const std::string& name, std::vector<std::string> args) {
        const std::string path = dir_ + "/" + name;
        // The test picture is put first as the input, so the caller's words become output options.
        // A second input, such as the sine in the side.mkv case, follows it. For example, {"-c:v",
        // "libx264"} becomes -f lavfi -i testsrc=... -c:v libx264 dir_/plain.mp4.
        args.insert(args.begin(), {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=1"});
        args.push_back(path);
        // This is EXPECT and not ASSERT because the function must still return a path. A clip that
        // failed to be made then shows up as a probe error as well.
        EXPECT_EQ(MakeClip(args), 0) << "cannot make " << path;
        return path;
    }

    static std::string MakeFifo(const std::string& name) {
        const std::string path = dir_ + "/" + name;
        // mkfifo fails if the name already exists, so each pipe name can be made only once per run
        // of the suite.
        EXPECT_EQ(mkfifo(path.c_str(), 0600), 0) << path;
        return path;
    }

    static void WriteFile(const std::string& path, const std::string& text) {
        // "wb" empties an existing file, so WriteFile with "" leaves a zero-length file.
        FILE* file = std::fopen(path.c_str(), "wb");
        ASSERT_TRUE(file) << path;
        std::fwrite(text.data(), 1, text.size(), file);
        std::fclose(file);
    }

    // inline static, so the folder needs no definition outside the class.
    static inline std::string dir_;
};

// Raw elementary streams carry no container duration. The probe must still accept them, report
// kDurationUnknown and see only a video stream.
TEST_F(ConvertProbe, RawStreamsAreAcceptedWithAnUnknownLength) {
    struct Case {
        const char* name;
        std::vector<std::string> encode;
    };
    const Case cases[] = {
        {"raw.h264", {"-c:v", "libx264", "-f", "h264"}},
        {"raw.m4v", {"-c:v", "mpeg4", "-f", "m4v"}},
    };
    for (const Case& c : cases) {
        // Uses the default probe depth, with no ProbeDepth argument.
        const SourceInfo info = ProbeSource(Clip(c.name, c.encode));
        EXPECT_TRUE(info.Usable()) << c.name << ": " << info.error;
        EXPECT_EQ(info.duration, kDurationUnknown) << c.name;
        // StreamKinds{'v'} means one video kind and nothing else: these clips have no sound.
        EXPECT_EQ(info.streamKinds, StreamKinds{'v'}) << c.name;
    }
}

// What a conversion is decided by: measured from the first frames.
TEST_F(ConvertProbe, AConversionLearnsThePictureAndTheSound) {
    struct Case {
        const char* name;
        std::vector<std::string> encode;
        int width;
        int height;
        int bitDepth;
        Transfer transfer;
        Fields fields;
        int channels;
        uint64_t channelMask;
    };
    // Clips without sound expect 0 channels and a 0 mask. The side.mkv case takes its sound from
    // the second, sine input and expects the mask that goes with 5.1(side).
    const Case cases[] = {
        {"plain.mp4",
         {"-c:v", "libx264", "-pix_fmt", "yuv420p"},
         160,
         120,
         8,
         Transfer::Sdr,
         Fields::Progressive,
         0,
         0},
        {"ten.mov",
         {"-c:v", "libx264", "-pix_fmt", "yuv422p10le"},
         160,
         120,
         10,
         Transfer::Sdr,
         Fields::Progressive,
         0,
         0},
        {"pq.mp4",
         {"-vf", "format=yuv420p10le", "-c:v", "libx265", "-x265-params", "log-level=error",
          "-color_primaries", "bt2020", "-color_trc", "smpte2084", "-colorspace", "bt2020nc"},
         160,
         120,
         10,
         Transfer::Pq,
         Fields::Progressive,
         0,
         0},
        {"tff.mpg",
         {"-vf", "setfield=tff", "-flags", "+ilme+ildct", "-top", "1", "-c:v", "mpeg2video"},
         160,
         120,
         8,
         Transfer::Sdr,
         Fields::Interlaced,
         0,
         0},
        // The sound's channels in their order: 5.1(side) as AC-3 carries it.
        {"side.mkv",
         {"-f", "lavfi", "-i", "sine=d=1", "-af", "aformat=channel_layouts=5.1(side)", "-c:v",
          "libx264", "-c:a", "ac3"},
         160,
         120,
         8,
         Transfer::Sdr,
         Fields::Progressive,
         6,
         0x60f},
    };
    for (const Case& c : cases) {
        // ProbeDepth::Full is needed because these facts come from decoded frames and not from the
        // container alone.
        const SourceInfo info = ProbeSource(Clip(c.name, c.encode), ProbeDepth::Full);
        ASSERT_TRUE(info.Usable()) << c.name << ": " << info.error;
        const SourceFacts& f = info.facts;
        EXPECT_EQ(f.width, c.width) << c.name;
        EXPECT_EQ(f.height, c.height) << c.name;
        EXPECT_EQ(f.bitDepth, c.bitDepth) << c.name;
        EXPECT_EQ(f.transfer, c.transfer) << c.name;
        EXPECT_EQ(f.fields, c.fields) << c.name;
        // Every clip comes from testsrc at rate=25, so the measured rate must be 25 within 0.01.
        EXPECT_NEAR(f.FramesPerSecond(), 25.0, 0.01) << c.name;
        EXPECT_EQ(f.channels, c.channels) << c.name;
        EXPECT_EQ(f.channelMask, c.channelMask) << c.name;
    }
}

TEST_F(ConvertProbe, AHugeFileOfZerosIsRefusedWithinTheLimits) {
    // Sparse: four gigabytes that take no room. Unbounded, the probe read
    // all of them into memory before it gave up.
    for (const char* name : {"zeros.mp3", "zeros.h264"}) {
        const std::string path = dir_ + "/" + name;
        WriteFile(path, "");
        // truncate grows the empty file to 4 << 30 = 4294967296 bytes of zeros without writing
        // them. The names give one audio extension and one raw video extension, so both kinds of
        // reader are held to the limits.
        ASSERT_EQ(truncate(path.c_str(), off_t{4} << 30), 0);
        const SourceInfo info = ProbeSource(path);
        EXPECT_FALSE(info.Usable()) << name;
        // Only the start of the message is matched, because the rest may name the limit.
        EXPECT_NE(info.error.find("could not be examined within"), std::string::npos)
            << name << ": " << info.error;
    }
}

TEST_F(ConvertProbe, NoPipeKeepsTheProbeWaiting) {
    struct Case {
        const char* what;
        std::string source;
        std::string pipe;
        std::function<void(const char* path)> afterStat;
        const char* reason;
    };
    // A regular file when the probe calls stat on it; the hook then puts a pipe in its place.
    const std::string swapped = dir_ + "/swapped.mp4";
    WriteFile(swapped, "a file until it has been looked at");
    const std::string swapIn = MakeFifo("swap-in");
    const std::string segment = MakeFifo("segment.ts");
    // A playlist under an .mp4 name. The expected refusal is "refers to other files", so the
    // name's extension must not lead the probe to open segment.ts, which is a pipe.
    const std::string playlist = dir_ + "/playlist.mp4";
    WriteFile(playlist,
              "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\nsegment.ts\n#EXT-X-ENDLIST\n");
    const Case cases[] = {
        {"a pipe put at the name after it was looked at", swapped, swapped,
         [&](const char* path) {
             // Fires only on the stat of the swapped name. rename replaces it with the swap-in
             // pipe, so an open after the stat finds a pipe that no writer will ever feed. The
             // lambda captures locals that outlive the loop.
             if (swapped == path) rename(swapIn.c_str(), swapped.c_str());
         },
         "is not a regular file"},
        {"a playlist naming a pipe", playlist, segment, nullptr, "refers to other files"},
    };
    for (const Case& c : cases) {
        // Set before the thread starts, because the probe's stat calls happen on that thread.
        gAfterStat = c.afterStat;
        // The probe runs on its own thread so the test can give up after kWaitLimit instead of
        // hanging.
        auto probe = std::async(std::launch::async, [&c] { return ProbeSource(c.source); });
        if (probe.wait_for(kWaitLimit) == std::future_status::timeout) {
            ADD_FAILURE() << c.what << ": the probe waits on the pipe";
            // A writer that comes and goes lets the waiting open return.
            close(open(c.pipe.c_str(), O_WRONLY | O_NONBLOCK));
        }
        const SourceInfo info = probe.get();
        // Reset before the next case or test, so no later stat call runs a hook whose captures
        // have gone.
        gAfterStat = nullptr;
        EXPECT_FALSE(info.Usable()) << c.what;
        // The reason is compared whole, so the probe's message must match it word for word.
        EXPECT_EQ(info.error, c.reason) << c.what;
    }
}

} // namespace
