// movenna-convert run for real: tiny clips made here with ffmpeg's synthetic
// sources, a real shared-memory channel, and every output checked with
// libavformat.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/display.h>
}

#include "converter/progress_slot.h"
#include "tests/profile_lines.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;

void PrintTo(const ProfileLine& line, std::ostream* os) {
    *os << "profile " << line.id;
}
using namespace std::chrono_literals;

namespace {

const std::string kConverter = std::string(MOVENNA_BIN_DIR) + "/movenna-convert";
const std::string kBatch = std::string(MOVENNA_BIN_DIR) + "/movenna-batch";

std::vector<std::string> Words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

// A child process with its standard error kept in a file.
class Child {
public:
    struct Options {
        std::string cwd;
        std::optional<std::string> path; // PATH for the child
        std::string stderrFile;
    };

    Child(const std::string& program, const std::vector<std::string>& args, const Options& opts) {
        std::vector<std::string> argvText = {program};
        argvText.insert(argvText.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : argvText) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> envText;
        for (char** e = environ; *e; ++e)
            if (!opts.path || std::strncmp(*e, "PATH=", 5) != 0) envText.push_back(*e);
        if (opts.path) envText.push_back("PATH=" + *opts.path);
        std::vector<char*> envp;
        for (std::string& e : envText) envp.push_back(e.data());
        envp.push_back(nullptr);

        pid_ = fork();
        if (pid_ == 0) {
            if (!opts.cwd.empty() && chdir(opts.cwd.c_str()) != 0) _exit(126);
            const int devnull = open("/dev/null", O_RDWR);
            dup2(devnull, 0);
            dup2(devnull, 1);
            if (!opts.stderrFile.empty()) {
                const int fd = open(opts.stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                dup2(fd, 2);
            }
            execve(program.c_str(), argv.data(), envp.data());
            _exit(125);
        }
    }
    ~Child() {
        if (pid_ > 0 && !done_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    pid_t pid() const { return pid_; }

    // The exit code as the program reads it (signed 8 bits); nullopt when
    // it did not end in time (it is then killed) or ended by a signal.
    std::optional<int> Wait(std::chrono::milliseconds limit = 60s) {
        int status = 0;
        const bool ended =
            PollUntil([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, limit);
        done_ = true;
        if (!ended) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status_, 0);
            ADD_FAILURE() << "process did not end in time";
            return std::nullopt;
        }
        status_ = status;
        if (WIFEXITED(status)) return static_cast<int8_t>(WEXITSTATUS(status));
        return std::nullopt;
    }
    int status() const { return status_; }

private:
    pid_t pid_ = -1;
    bool done_ = false;
    int status_ = 0;
};

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// The program's progress channel, made the way the program makes it.
class Channel {
public:
    Channel() {
        static int counter = 0;
        char digits[32];
        std::snprintf(digits, sizeof digits, "%06d%06d", static_cast<int>(getpid() % 1000000),
                      ++counter % 1000000);
        digits_ = digits;
        name_ = std::string(kProgressNamePrefix) + digits_;
        const int fd = shm_open(name_.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        if (fd < 0 || ftruncate(fd, kProgressChannelSize) != 0) {
            ADD_FAILURE() << "cannot create " << name_;
            if (fd >= 0) close(fd);
            return;
        }
        base_ = mmap(nullptr, kProgressChannelSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        close(fd);
        if (base_ == MAP_FAILED) base_ = nullptr;
    }
    ~Channel() {
        if (base_) munmap(base_, kProgressChannelSize);
        shm_unlink(name_.c_str());
    }
    const std::string& digits() const { return digits_; }
    ProgressSlot& slot(int index) { return reinterpret_cast<ProgressSlot*>(base_)[index]; }
    double Percent(int index) {
        return std::atomic_ref<double>(slot(index).percent).load(std::memory_order_relaxed);
    }
    void RequestStop(int index) {
        std::atomic_ref<uint8_t>(slot(index).stop).store(1, std::memory_order_relaxed);
    }

private:
    std::string digits_;
    std::string name_;
    void* base_ = nullptr;
};

struct StreamFacts {
    std::string codec;
    int width = 0;
    int height = 0;
    uint32_t tag = 0;
    AVRational frameRate{0, 1};
    AVRational pixelAspect{0, 1}; // 0/1 when the file states none
    bool turned = false;          // a rotation stored for players to apply
    int channels = 0;
    int sampleRate = 0;
};

struct MediaFacts {
    bool opened = false;
    std::string container;
    double duration = -1.0;
    std::optional<StreamFacts> video;
    std::optional<StreamFacts> audio;
};

MediaFacts Inspect(const std::string& path) {
    MediaFacts facts;
    AVFormatContext* ctx = nullptr;
    if (avformat_open_input(&ctx, ("file:" + path).c_str(), nullptr, nullptr) < 0) return facts;
    if (avformat_find_stream_info(ctx, nullptr) >= 0) {
        facts.opened = true;
        facts.container = ctx->iformat->name;
        if (ctx->duration != AV_NOPTS_VALUE)
            facts.duration = static_cast<double>(ctx->duration) / AV_TIME_BASE;
        for (unsigned i = 0; i < ctx->nb_streams; ++i) {
            AVStream* s = ctx->streams[i];
            const AVCodecParameters* par = s->codecpar;
            StreamFacts sf;
            sf.codec = avcodec_get_name(par->codec_id);
            if (par->codec_type == AVMEDIA_TYPE_VIDEO && !facts.video) {
                sf.width = par->width;
                sf.height = par->height;
                sf.tag = par->codec_tag;
                sf.frameRate = s->r_frame_rate;
                // The container's, else the stream's own, as players take it.
                sf.pixelAspect = av_guess_sample_aspect_ratio(ctx, s, nullptr);
                const auto* matrix = reinterpret_cast<const int32_t*>(
                    av_stream_get_side_data(s, AV_PKT_DATA_DISPLAYMATRIX, nullptr));
                sf.turned = matrix && std::lround(av_display_rotation_get(matrix)) % 360 != 0;
                facts.video = sf;
            } else if (par->codec_type == AVMEDIA_TYPE_AUDIO && !facts.audio) {
                sf.channels = par->ch_layout.nb_channels;
                sf.sampleRate = par->sample_rate;
                facts.audio = sf;
            }
        }
    }
    avformat_close_input(&ctx);
    return facts;
}

std::string FourCC(uint32_t tag) {
    std::string text;
    for (int i = 0; i < 4; ++i) text += static_cast<char>((tag >> (8 * i)) & 0xff);
    return text;
}

bool ProcessGone(pid_t pid) {
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    if (stat.empty()) return true;
    const size_t paren = stat.rfind(')');
    return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'Z';
}

std::vector<pid_t> ChildrenOf(pid_t pid) {
    std::vector<pid_t> children;
    std::istringstream in(
        ReadFile("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children"));
    for (pid_t child; in >> child;) children.push_back(child);
    return children;
}

class ConvertE2E : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        av_log_set_level(AV_LOG_QUIET);
        dir_ = MakeTempFolder("movenna-convert-e2e-");
        ASSERT_FALSE(dir_.empty());
        clip_ = dir_ + "/clip.mp4";
        longClip_.clear();
        // One second of picture and stereo sound, small and quick to encode.
        MakeClip({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=1", "-f", "lavfi",
                  "-i", "sine=frequency=440:sample_rate=44100:duration=1", "-ac", "2", "-c:v",
                  "mpeg4", "-c:a", "aac", "-shortest", clip_});
    }
    static void TearDownTestSuite() { RemoveTempFolder(dir_); }
    static void MakeClip(const std::vector<std::string>& args) {
        ASSERT_EQ(::MakeClip(args), 0) << "cannot make " << args.back();
    }

    // Runs the converter (or another program) to its end; the exit code as
    // the program sees it.
    std::optional<int> Run(const std::vector<std::string>& args, Child::Options opts = {},
                           const std::string& program = kConverter) {
        if (opts.stderrFile.empty()) opts.stderrFile = dir_ + "/stderr.txt";
        Child child(program, args, opts);
        auto rc = child.Wait();
        lastStderr_ = ReadFile(opts.stderrFile);
        return rc;
    }

    std::vector<std::string> ConvertLine(const std::string& source, const std::string& options,
                                         const std::string& output, int slot = 0,
                                         bool audioOnly = false) {
        std::vector<std::string> args = {"-y"};
        if (audioOnly) args.push_back("-vn");
        args.insert(args.end(),
                    {"-i", source, "-brmap", channel_.digits(), "-brind", std::to_string(slot)});
        for (const std::string& w : Words(options)) args.push_back(w);
        args.push_back(output);
        return args;
    }
    std::vector<std::string> ProbeLine(const std::string& source, int slot = 0) {
        return {"-y", "-brmap", channel_.digits(), "-brind", std::to_string(slot), "-i", source};
    }

    // Starts a slow conversion of the long clip and waits until ffmpeg
    // reports progress; without a slot (-1), until ffmpeg runs.
    std::unique_ptr<Child> StartSlowConversion(const std::string& output, int slot) {
        auto child = std::make_unique<Child>(
            kConverter,
            ConvertLine(LongClip(),
                        "-vcodec libx264 -acodec libfaac -s 1024x768 -r 29975/1001 -b 4000kb "
                        "-ab 128.0kb -ac 2 -ar 44100 -vol 256",
                        output, slot),
            Child::Options{.cwd = "", .path = std::nullopt, .stderrFile = dir_ + "/slow.txt"});
        if (slot < 0) {
            EXPECT_TRUE(PollUntil(
                [&] { return fs::exists(output + ".part") && !ChildrenOf(child->pid()).empty(); }));
            return child;
        }
        PollUntil([&] { return channel_.Percent(slot) > 0.0; }, 30s);
        EXPECT_GT(channel_.Percent(slot), 0.0) << "no progress reported";
        return child;
    }

    // Long enough that an upscaled x264 conversion is still running when a
    // test stops or kills it; tiny, so it is made quickly. Made on first use.
    static const std::string& LongClip() {
        if (longClip_.empty()) {
            const std::string path = dir_ + "/long.mp4";
            MakeClip({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=40", "-f", "lavfi",
                      "-i", "sine=sample_rate=8000:duration=40", "-c:v", "mpeg4", "-c:a", "aac",
                      "-shortest", path});
            longClip_ = path;
        }
        return longClip_;
    }

    // Root with mount namespaces at hand: what a small disk needs.
    static bool CanMountPrivately() {
        if (geteuid() != 0) return false;
        Child probe("/usr/bin/unshare", {"-m", "/bin/true"}, {});
        return probe.Wait() == 0;
    }

    static inline std::string dir_;
    static inline std::string clip_;
    static inline std::string longClip_;
    Channel channel_;
    std::string lastStderr_;
};

class ConvertProfiles : public ConvertE2E, public ::testing::WithParamInterface<ProfileLine> {};

TEST_P(ConvertProfiles, OutputMatchesTheProfile) {
    const ProfileLine& p = GetParam();
    const std::string output = dir_ + "/profile " + std::to_string(p.id) + "." + p.ext;
    ASSERT_EQ(Run(ConvertLine(clip_, p.options, output, 5, p.audioOnly)), 0) << lastStderr_;
    EXPECT_FALSE(fs::exists(output + ".part"));

    ProgressSlot& slot = channel_.slot(5);
    EXPECT_DOUBLE_EQ(slot.percent, 100.0);
    EXPECT_GT(slot.amount, 0.0);
    EXPECT_NEAR(slot.duration, 1.0, 0.1);

    const MediaFacts facts = Inspect(output);
    ASSERT_TRUE(facts.opened);
    EXPECT_EQ(facts.container, p.container);
    if (*p.videoCodec) {
        ASSERT_TRUE(facts.video);
        EXPECT_EQ(facts.video->codec, p.videoCodec);
        EXPECT_EQ(facts.video->width, p.width ? p.width : 160);
        EXPECT_EQ(facts.video->height, p.height ? p.height : 120);
        if (*p.videoTag) {
            EXPECT_EQ(FourCC(facts.video->tag), p.videoTag);
        }
        if (*p.frameRate) {
            EXPECT_EQ(std::to_string(facts.video->frameRate.num) + "/" +
                          std::to_string(facts.video->frameRate.den),
                      p.frameRate);
        }
    } else {
        EXPECT_FALSE(facts.video) << "an audio-only output has a video stream";
    }
    ASSERT_TRUE(facts.audio);
    EXPECT_EQ(facts.audio->codec, p.audioCodec);
    EXPECT_EQ(facts.audio->channels, p.channels);
    EXPECT_EQ(facts.audio->sampleRate, p.sampleRate);
}

INSTANTIATE_TEST_SUITE_P(AllProfiles, ConvertProfiles, ::testing::ValuesIn(kProfileLines),
                         [](const auto& info) {
                             return "Profile" + std::to_string(info.param.id);
                         });

std::string RateText(AVRational rate) {
    return std::to_string(rate.num) + "/" + std::to_string(rate.den);
}

// Width over height as the picture shows, pixels without a stated aspect square.
double DisplayShape(const StreamFacts& video) {
    const double pixel =
        video.pixelAspect.num > 0 && video.pixelAspect.den > 0 ? av_q2d(video.pixelAspect) : 1.0;
    return video.width * pixel / video.height;
}

// A profile's line with the rate set to Original (no -r) and, when given,
// another video encoder in place of the profile's.
std::string ProfileOptions(const ProfileLine& line, bool originalRate, const char* videoCodec) {
    std::vector<std::string> words = Words(line.options);
    std::string options;
    for (size_t i = 0; i < words.size(); ++i) {
        if (originalRate && words[i] == "-r") {
            ++i;
            continue;
        }
        if (*videoCodec && i > 0 && words[i - 1] == "-vcodec") words[i] = videoCodec;
        options += words[i] + " ";
    }
    return options;
}

struct RateSource {
    const char* name;
    int width;
    int height;
    const char* rate;     // as lavfi takes it
    const char* fileRate; // r_frame_rate of an output that keeps it
    const char* mpegRate; // the standard MPEG-1/2 rate nearest to it
    const char* oldRate;  // what the older devices' rows keep of it: at most 30
};

void PrintTo(const RateSource& source, std::ostream* os) {
    *os << source.name;
}

// clang-format off
constexpr RateSource kRateSources[] = {
    {.name = "Film", .width = 160, .height = 120, .rate = "24000/1001", .fileRate = "24000/1001", .mpegRate = "24000/1001", .oldRate = "24000/1001"},
    {.name = "Pal", .width = 160, .height = 120, .rate = "25", .fileRate = "25/1", .mpegRate = "25/1", .oldRate = "25/1"},
    {.name = "Ntsc", .width = 160, .height = 120, .rate = "30000/1001", .fileRate = "30000/1001", .mpegRate = "30000/1001", .oldRate = "30000/1001"},
    {.name = "Thirty", .width = 160, .height = 120, .rate = "30", .fileRate = "30/1", .mpegRate = "30/1", .oldRate = "30/1"},
    {.name = "Sixty", .width = 160, .height = 120, .rate = "60", .fileRate = "60/1", .mpegRate = "60/1", .oldRate = "30/1"},
    // A camera clip whose height is odd, and a phone's portrait clip at a
    // rate MPEG-1 refuses.
    {.name = "OddSize", .width = 720, .height = 405, .rate = "25", .fileRate = "25/1", .mpegRate = "25/1", .oldRate = "25/1"},
    {.name = "Portrait", .width = 135, .height = 240, .rate = "15", .fileRate = "15/1", .mpegRate = "24000/1001", .oldRate = "15/1"},
};
// clang-format on

class ConvertRatesAndSizes : public ConvertE2E, public ::testing::WithParamInterface<RateSource> {};

// Each source through a handful of profiles: the output has the rate chosen
// (Original: the source's; MPEG-1/2: the nearest standard rate), a size the
// encoder takes (even numbers) and the source's display shape.
TEST_P(ConvertRatesAndSizes, OutputHasTheRateAndAnEvenSize) {
    const RateSource& source = GetParam();
    const std::string clip = dir_ + "/" + source.name + ".mp4";
    // Half a second, picture only; mpeg4 takes odd sizes.
    MakeClip({"-f", "lavfi", "-i",
              "testsrc=size=" + std::to_string(source.width) + "x" + std::to_string(source.height) +
                  ":rate=" + source.rate + ":duration=0.5",
              "-c:v", "mpeg4", clip});
    const double shape = static_cast<double>(source.width) / source.height;

    enum class Rate { Source, MpegNearest, Ntsc, Pal, OldDevice };
    const struct {
        const char* name;
        int id;
        bool originalRate;
        const char* videoCodec; // "" for the profile's own
        Rate rate;
        bool ownSize; // 320x240; else the source's, made even
    } profiles[] = {
        {"H.264 mp4", 700, false, "libx264", Rate::Ntsc, false},
        {"MPEG-1 at Original rate", 800, true, "", Rate::MpegNearest, false},
        {"MPEG-2", 810, false, "", Rate::Ntsc, false},
        {"AVI", 1000, false, "", Rate::Pal, true},
        {"WMV", 900, false, "", Rate::OldDevice, false},
        {"Zune", 500, false, "", Rate::OldDevice, true},
    };
    for (const auto& profile : profiles) {
        SCOPED_TRACE(profile.name);
        const ProfileLine* line = ProfileLineOf(profile.id);
        ASSERT_TRUE(line);
        const std::string output =
            dir_ + "/" + source.name + " " + std::to_string(profile.id) + "." + line->ext;
        const std::string options = ProfileOptions(*line, profile.originalRate, profile.videoCodec);
        ASSERT_EQ(Run(ConvertLine(clip, options, output, 6)), 0) << options << "\n" << lastStderr_;

        const MediaFacts facts = Inspect(output);
        ASSERT_TRUE(facts.opened && facts.video);
        const StreamFacts& video = *facts.video;
        const char* rates[] = {source.fileRate, source.mpegRate, "30000/1001", "25/1",
                               source.oldRate};
        EXPECT_EQ(RateText(video.frameRate), rates[static_cast<int>(profile.rate)]);
        EXPECT_EQ(video.width, profile.ownSize ? 320 : source.width / 2 * 2);
        EXPECT_EQ(video.height, profile.ownSize ? 240 : source.height / 2 * 2);
        // MPEG-1/2 store the pixel aspect from a short list: within 1 %. MPEG-2
        // states only 4:3, 16:9 and 2.21:1; other shapes are padded to one.
        if (profile.id == 810 && std::fabs(shape / (4.0 / 3) - 1) > 0.01 &&
            std::fabs(shape / (16.0 / 9) - 1) > 0.01)
            EXPECT_NEAR(DisplayShape(video), 4.0 / 3, 0.01);
        else
            EXPECT_NEAR(DisplayShape(video), shape, shape * 0.01);
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, ConvertRatesAndSizes, ::testing::ValuesIn(kRateSources),
                         [](const auto& info) { return std::string(info.param.name); });

struct ShapeSource {
    const char* name;
    const char* size;    // as stored, for lavfi
    const char* encoder; // libx264 can leave the pixel aspect unstated, mpeg4 cannot
    const char* setsar;  // the pixel aspect stated, "0" for none
    bool portrait;       // stored on its side, with a rotation for players
    int uprightWidth;    // the picture as shown, in stored pixels
    int uprightHeight;
    double shape; // width over height as shown
};

void PrintTo(const ShapeSource& source, std::ostream* os) {
    *os << source.name;
}

// clang-format off
constexpr ShapeSource kShapeSources[] = {
    {.name = "SquarePixels", .size = "1280x720", .encoder = "libx264", .setsar = "1", .portrait = false, .uprightWidth = 1280, .uprightHeight = 720, .shape = 16.0 / 9},
    {.name = "NoPixelAspect", .size = "1280x720", .encoder = "libx264", .setsar = "0", .portrait = false, .uprightWidth = 1280, .uprightHeight = 720, .shape = 16.0 / 9},
    // What the Zune and AVI profiles make of a 16:9 clip.
    {.name = "WidePixels", .size = "320x240", .encoder = "mpeg4", .setsar = "4/3", .portrait = false, .uprightWidth = 320, .uprightHeight = 240, .shape = 16.0 / 9},
    {.name = "PortraitPhone", .size = "640x360", .encoder = "libx264", .setsar = "1", .portrait = true, .uprightWidth = 360, .uprightHeight = 640, .shape = 9.0 / 16},
};
// clang-format on

class ConvertShapes : public ConvertE2E, public ::testing::WithParamInterface<ShapeSource> {};

// Each source through a profile of its own size and one that keeps the
// source's: the output shows the source's display shape, states the pixel
// aspect that makes it so, and stands upright with no rotation left over.
TEST_P(ConvertShapes, OutputKeepsTheDisplayShape) {
    const ShapeSource& source = GetParam();
    const std::string clip = dir_ + "/" + source.name + ".mp4";
    const std::string stored = source.portrait ? dir_ + "/" + source.name + " stored.mp4" : clip;
    MakeClip({"-f", "lavfi", "-i",
              std::string("testsrc=size=") + source.size + ":rate=25:duration=0.5", "-c:v",
              source.encoder, "-vf", std::string("setsar=") + source.setsar, stored});
    if (source.portrait)
        MakeClip({"-i", stored, "-c", "copy", "-metadata:s:v:0", "rotate=90", clip});
    const MediaFacts sourceFacts = Inspect(clip);
    ASSERT_TRUE(sourceFacts.video);
    ASSERT_EQ(sourceFacts.video->turned, source.portrait);
    if (std::string(source.setsar) == "0") {
        ASSERT_EQ(sourceFacts.video->pixelAspect.num, 0) << "the source states a pixel aspect";
    }

    const struct {
        const char* name;
        int id;
        bool ownSize; // 320x240; else the source's, upright
    } profiles[] = {
        {"Zune", 500, true},
        {"AVI", 1000, true},
        {"MP4 at Original size", 700, false},
    };
    for (const auto& profile : profiles) {
        SCOPED_TRACE(profile.name);
        const ProfileLine* line = ProfileLineOf(profile.id);
        ASSERT_TRUE(line);
        const std::string output =
            dir_ + "/" + source.name + " shape " + std::to_string(profile.id) + "." + line->ext;
        ASSERT_EQ(Run(ConvertLine(clip, line->options, output, 6)), 0) << lastStderr_;

        const MediaFacts facts = Inspect(output);
        ASSERT_TRUE(facts.opened && facts.video);
        const StreamFacts& video = *facts.video;
        EXPECT_EQ(video.width, profile.ownSize ? 320 : source.uprightWidth);
        EXPECT_EQ(video.height, profile.ownSize ? 240 : source.uprightHeight);
        EXPECT_GT(video.pixelAspect.num, 0) << "no pixel aspect stated";
        EXPECT_NEAR(DisplayShape(video), source.shape, source.shape * 0.01)
            << video.width << "x" << video.height << " at " << RateText(video.pixelAspect);
        EXPECT_FALSE(video.turned);
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, ConvertShapes, ::testing::ValuesIn(kShapeSources),
                         [](const auto& info) { return std::string(info.param.name); });

// A disk that fills up while the output is written: a tmpfs of a chosen
// size, mounted in a mount namespace of the run's own. The result is either
// the whole output under its name, or a failure that says why as its last
// line and leaves nothing but the reserved empty name.
class ConvertOnASmallDisk : public ConvertProfiles {};

std::string LastLine(const std::string& text) {
    const size_t end = text.find_last_not_of('\n');
    if (end == std::string::npos) return {};
    const size_t start = text.rfind('\n', end);
    return text.substr(start == std::string::npos ? 0 : start + 1,
                       end - (start == std::string::npos ? 0 : start + 1) + 1);
}

TEST_P(ConvertOnASmallDisk, CompleteOutputOrAReasonAndNothingLeft) {
    if (!CanMountPrivately())
        GTEST_SKIP() << "needs root and a mount namespace (unshare -m) for a small tmpfs";
    const ProfileLine& p = GetParam();
    const std::string id = std::to_string(p.id);
    // The whole output, made on the ordinary disk first.
    const std::string reference = dir_ + "/whole " + id + "." + p.ext;
    ASSERT_EQ(Run(ConvertLine(clip_, p.options, reference, 18, p.audioOnly)), 0) << lastStderr_;
    const uintmax_t whole = fs::file_size(reference);

    const std::string disk = dir_ + "/small disk " + id;
    fs::create_directory(disk);
    const std::string output = disk + "/out." + p.ext;
    const std::string listing = dir_ + "/small disk listing";
    const std::string copy = dir_ + "/small disk copy." + std::string(p.ext);
    const std::string errors = dir_ + "/small disk stderr";
    // Runs inside the namespace; what is left on the small disk is listed and copied out.
    const std::string script = R"(disk=$1 size=$2 listing=$3 copy=$4 name=$5
shift 5
mount -t tmpfs -o size="$size" tmpfs "$disk" || exit 97
: > "$disk/$name"
"$@"
rc=$?
ls -A "$disk" > "$listing"
cp "$disk/$name" "$copy"
exit $rc)";
    struct Room {
        const char* what;
        double share; // of the whole output's size
        int fits;     // 1 yes, 0 no, -1 either way
    };
    const Room rooms[] = {
        {"half", 0.5, 0}, {"95 %", 0.95, -1}, {"99 %", 0.99, -1}, {"twice", 2.0, 1}};
    for (const Room& room : rooms) {
        SCOPED_TRACE(room.what);
        const auto size = static_cast<uintmax_t>(static_cast<double>(whole) * room.share);
        std::vector<std::string> args = {"-m",
                                         "/bin/sh",
                                         "-c",
                                         script,
                                         "sh",
                                         disk,
                                         std::to_string(size),
                                         listing,
                                         copy,
                                         "out." + std::string(p.ext),
                                         kConverter};
        for (std::string& word : ConvertLine(clip_, p.options, output, 18, p.audioOnly))
            args.push_back(std::move(word));
        Child run("/usr/bin/unshare", args,
                  Child::Options{.cwd = "", .path = std::nullopt, .stderrFile = errors});
        const auto rc = run.Wait();
        const std::string said = ReadFile(errors);
        ASSERT_TRUE(rc);
        ASSERT_NE(*rc, 97) << "cannot mount a tmpfs: " << said;
        if (room.fits >= 0) {
            EXPECT_EQ(*rc == 0, room.fits == 1) << said;
        }
        // Only the output's own name is left on the disk.
        EXPECT_EQ(ReadFile(listing), "out." + std::string(p.ext) + "\n");
        if (*rc == 0) {
            EXPECT_EQ(fs::file_size(copy), whole) << "a cut output counted as done";
            EXPECT_TRUE(Inspect(copy).audio);
        } else {
            EXPECT_EQ(fs::file_size(copy), 0u) << "a failed run left data";
            EXPECT_NE(LastLine(said).find("No space left on device"), std::string::npos) << said;
            EXPECT_NE(LastLine(said).find(output), std::string::npos) << said;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(AllProfiles, ConvertOnASmallDisk, ::testing::ValuesIn(kProfileLines),
                         [](const auto& info) {
                             return "Profile" + std::to_string(info.param.id);
                         });

// Every failure says why. The program shows the last line of the
// converter's standard error as the reason (a failed row's tip, the batch
// tool's line beside its summary): the encoder's own complaint or the file
// system's error, never ffmpeg's general verdict.
struct FailureCase {
    const char* name;
    const char* what;
    bool videoOnlySource; // the clip without its sound
    const char* options;
    const char* ext;
    bool audioOnly;
    enum Place { Plain, FullDisk, NoWriting, NoEntry } place;
    const char* reason; // the whole reason; OUT and DIR stand for the output and its folder
    int batchProfile;   // also through movenna-batch with this profile; 0: not
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.what;
}

const FailureCase kFailures[] = {
    // The even-size fix is bypassed by a filter of one's own.
    {"OddSizeForX264", "libx264 refuses an odd size", false,
     "-vcodec libx264 -acodec libfaac -b 500kb -ab 128.0kb -vol 256 -vf scale=161:121", "mp4",
     false, FailureCase::Plain, "libx264: width not divisible by 2 (161x121)", 0},
    {"TooWideForMpeg1", "MPEG-1 refuses a picture wider than 4095", false,
     "-vcodec mpeg1video -s 4100x64 -r 25000/1001 -b 500kb -vol 256", "mpg", false,
     FailureCase::Plain, "mpeg1video: MPEG-1 video does not support resolutions above 4095x4095",
     0},
    {"FullDisk", "the disk is full", false,
     "-vcodec mpeg4 -acodec libfaac -b 1500kb -ab 128.0kb -vol 256", "mp4", false,
     FailureCase::FullDisk, "OUT: No space left on device", 0},
    {"FolderNotWritable", "the folder cannot be written", false,
     "-vcodec mpeg4 -acodec libfaac -b 500kb -vol 256", "avi", false, FailureCase::NoWriting,
     "OUT: Permission denied", 0},
    {"FolderNotEnterable", "the folder cannot be entered", false,
     "-vcodec mpeg4 -acodec libfaac -b 500kb -vol 256", "avi", false, FailureCase::NoEntry,
     "DIR: Permission denied", 0},
    {"NoSoundIntoMp3", "a video without sound into MP3", true,
     "-acodec libmp3lame -sameq -ab 192.0kb -ac 2 -ar 48000 -vol 256", "mp3", true,
     FailureCase::Plain, "The source has no sound to convert", 5000},
};

class ConvertFailures : public ConvertE2E, public ::testing::WithParamInterface<FailureCase> {
protected:
    static const std::string& VideoOnlyClip() {
        static const std::string path = [] {
            const std::string clip = dir_ + "/no sound.mp4";
            MakeClip({"-i", clip_, "-an", "-c:v", "copy", clip});
            return clip;
        }();
        return path;
    }
    static std::string Substituted(std::string text, const std::string& output) {
        for (const auto& [mark, value] : {std::pair<std::string, std::string>{"OUT", output},
                                          {"DIR", fs::path(output).parent_path().string()}}) {
            if (const size_t at = text.find(mark); at != std::string::npos)
                text.replace(at, mark.size(), value);
        }
        return text;
    }
};

TEST_P(ConvertFailures, TheReasonIsTheMostSpecificLine) {
    const FailureCase& c = GetParam();
    const bool root = geteuid() == 0;
    if (c.place == FailureCase::FullDisk && !(root && CanMountPrivately()))
        GTEST_SKIP() << "needs root and a mount namespace (unshare -m) for a full tmpfs";
    if (c.place != FailureCase::Plain && root && !fs::exists("/usr/bin/setpriv"))
        GTEST_SKIP() << "needs setpriv to run without root's right to any folder";
    const std::string source = c.videoOnlySource ? VideoOnlyClip() : clip_;
    const std::string folder = dir_ + "/failing " + c.name;
    fs::create_directory(folder);
    const std::string output = folder + "/out." + c.ext;
    const std::string listing = dir_ + "/failing listing";
    std::vector<std::string> converter = {kConverter};
    // Root may write anywhere: without those rights the folder's mode holds.
    if (root && c.place != FailureCase::Plain)
        converter = {"/usr/bin/setpriv", "--bounding-set", "-dac_override,-dac_read_search,-fowner",
                     kConverter};
    for (std::string& word : ConvertLine(source, c.options, output, 19, c.audioOnly))
        converter.push_back(std::move(word));
    // What the folder holds afterwards is listed where the run saw it (the
    // full disk is mounted for the run alone).
    std::string script = R"(dir=$1 listing=$2 size=$3
shift 3
if [ "$size" != 0 ]; then mount -t tmpfs -o size="$size" tmpfs "$dir" || exit 97; fi
case "$0" in noentry) chmod 000 "$dir" ;; nowriting) chmod 555 "$dir" ;; esac
"$@"
rc=$?
chmod 755 "$dir"
ls -A "$dir" > "$listing"
exit $rc)";
    const char* mode = c.place == FailureCase::NoEntry     ? "noentry"
                       : c.place == FailureCase::NoWriting ? "nowriting"
                                                           : "plain";
    std::vector<std::string> args = {
        "-c", script, mode, folder, listing, c.place == FailureCase::FullDisk ? "8k" : "0"};
    std::string program = "/bin/sh";
    if (c.place == FailureCase::FullDisk) {
        args.insert(args.begin(), {"-m", "/bin/sh"});
        program = "/usr/bin/unshare";
    }
    args.insert(args.end(), converter.begin(), converter.end());
    ASSERT_EQ(Run(args, {}, program), 1) << lastStderr_;
    ASSERT_FALSE(lastStderr_.empty());
    EXPECT_EQ(LastLine(lastStderr_), Substituted(c.reason, output)) << lastStderr_;
    EXPECT_EQ(ReadFile(listing), "") << "a failed run left a file";

    if (c.batchProfile == 0) return;
    // The batch tool says it beside the summary line that scripts read.
    const std::string data = dir_ + "/batch data";
    const std::string dest = dir_ + "/batch dest";
    fs::create_directories(data);
    fs::create_directories(dest);
    const std::string out = dir_ + "/batch out.txt";
    ASSERT_EQ(Run({"-c", "out=$1; shift; exec \"$0\" \"$@\" > \"$out\"", kBatch, out, "--data-dir",
                   data, "--dest", dest, "--profile", std::to_string(c.batchProfile), source},
                  {}, "/bin/sh"),
              1)
        << lastStderr_;
    EXPECT_EQ(ReadFile(out), "Conversion Error\t" + source + "\t\n");
    EXPECT_NE(lastStderr_.find("movenna-batch: " + source + ": " + c.reason + "\n"),
              std::string::npos)
        << lastStderr_;
    EXPECT_TRUE(fs::is_empty(dest));
}

INSTANTIATE_TEST_SUITE_P(Failures, ConvertFailures, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.name); });

// The title as players show it: the file's, else the first stream's (Ogg
// keeps it there).
std::string TitleOf(const std::string& path) {
    AVFormatContext* ctx = nullptr;
    if (avformat_open_input(&ctx, ("file:" + path).c_str(), nullptr, nullptr) < 0) return {};
    std::string title;
    const AVDictionaryEntry* entry = av_dict_get(ctx->metadata, "title", nullptr, 0);
    if (entry == nullptr && ctx->nb_streams > 0)
        entry = av_dict_get(ctx->streams[0]->metadata, "title", nullptr, 0);
    if (entry != nullptr) title = entry->value;
    avformat_close_input(&ctx);
    return title;
}

// The rows for today's players, each on a source that tests what they
// promise: an odd size with wide pixels, 5.1 sound followed by a second
// (stereo, 44.1 kHz) sound track and a subtitle that WebM and Ogg cannot
// hold. Out come the first streams only, an even size in the source's
// display shape, its rate, all six channels where the row keeps the
// source's, and the title.
TEST_F(ConvertE2E, TodaysFormatsKeepShapeRateAndSound) {
    const std::string source = dir_ + "/wide 5.1.mp4";
    const std::string subtitles = dir_ + "/wide.srt";
    WriteFile(subtitles, "1\n00:00:00,000 --> 00:00:01,500\nHello\n");
    MakeClip({"-f",
              "lavfi",
              "-i",
              "testsrc=size=322x181:rate=25:duration=2",
              "-f",
              "lavfi",
              "-i",
              "sine=frequency=440:sample_rate=48000:duration=2",
              "-f",
              "lavfi",
              "-i",
              "sine=frequency=660:sample_rate=44100:duration=2",
              "-i",
              subtitles,
              "-filter_complex",
              "[1:a]pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0[six]",
              "-map",
              "0:v",
              "-map",
              "[six]",
              "-map",
              "2:a",
              "-map",
              "3:s",
              "-vf",
              "setsar=4/3",
              "-c:v",
              "mpeg4",
              "-c:a",
              "aac",
              "-ac:a:1",
              "2",
              "-c:s",
              "mov_text",
              "-metadata",
              "title=Harbour at dawn",
              source});
    const double shape = 322.0 * 4.0 / 3.0 / 181.0;

    const struct {
        int id;
        const char* options; // "" for the row's defaults
        const char* container;
        const char* videoCodec; // "" for none
        int width;              // 0: the source's, made even
        int height;
        const char* audioCodec;
        int channels;
        int sampleRate;
    } cases[] = {
        {600, "", kMp4Demuxer, "h264", 0, 0, "aac", 2, 48000},
        {610, "", kMp4Demuxer, "hevc", 0, 0, "aac", 6, 48000},
        {620, "", "matroska,webm", "vp9", 0, 0, "opus", 6, 48000},
        {630, "", "matroska,webm", "av1", 0, 0, "opus", 6, 48000},
        {5050, "", "ogg", "", 0, 0, "opus", 6, 48000},
        {5060, "", "flac", "", 0, 0, "flac", 6, 48000},
        // A box larger than the picture leaves its size alone (the width is
        // its display width, in square pixels); a smaller one shrinks it.
        {600,
         "-map 0:v:0? -map 0:a:0? -movflags +faststart -vcodec libx264 -acodec libfaac "
         "-brfit 1280x720 -brquality -ab 160.0kb -ar 48000 -vol 256",
         kMp4Demuxer, "h264", 428, 180, "aac", 6, 48000},
        {620,
         "-map 0:v:0? -map 0:a:0? -vcodec libvpx-vp9 -acodec libopus -brfit 200x200 -b 1000kb "
         "-ab 96.0kb -ac 2 -ar 48000 -vol 256",
         "matroska,webm", "vp9", 200, 84, "opus", 2, 48000},
    };
    for (const auto& c : cases) {
        const ProfileLine* line = ProfileLineOf(c.id);
        ASSERT_TRUE(line);
        const std::string options = *c.options ? c.options : line->options;
        SCOPED_TRACE(std::to_string(c.id) + " " + options);
        const std::string output = dir_ + "/wide " + std::to_string(c.id) + " " +
                                   std::to_string(c.width) + "." + line->ext;
        ASSERT_EQ(Run(ConvertLine(source, options, output, 7, line->audioOnly)), 0) << lastStderr_;

        const MediaFacts facts = Inspect(output);
        ASSERT_TRUE(facts.opened);
        EXPECT_EQ(facts.container, c.container);
        EXPECT_NEAR(facts.duration, 2.0, 0.2);
        EXPECT_EQ(TitleOf(output), "Harbour at dawn");
        if (*c.videoCodec) {
            ASSERT_TRUE(facts.video);
            const StreamFacts& video = *facts.video;
            EXPECT_EQ(video.codec, c.videoCodec);
            EXPECT_EQ(video.width % 2, 0);
            EXPECT_EQ(video.height % 2, 0);
            if (c.width) {
                EXPECT_EQ(video.width, c.width);
                EXPECT_EQ(video.height, c.height);
            }
            EXPECT_NEAR(DisplayShape(video), shape, shape * 0.01);
            EXPECT_EQ(RateText(video.frameRate), "25/1");
        } else {
            EXPECT_FALSE(facts.video);
        }
        ASSERT_TRUE(facts.audio);
        EXPECT_EQ(facts.audio->codec, c.audioCodec);
        EXPECT_EQ(facts.audio->channels, c.channels);
        EXPECT_EQ(facts.audio->sampleRate, c.sampleRate);
    }

    // 7.1 sound kept as the source's comes out as 5.1; chosen stereo stays.
    const std::string eight = dir_ + "/eight.mkv";
    MakeClip({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=1",
              "-filter_complex", "[0:a]pan=7.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0|c6=c0|c7=c0",
              "-c:a", "flac", eight});
    for (const int id : {5050, 5060, 610}) {
        SCOPED_TRACE(id);
        const ProfileLine* line = ProfileLineOf(id);
        ASSERT_TRUE(line);
        const std::string output = dir_ + "/eight " + std::to_string(id) + "." + line->ext;
        ASSERT_EQ(Run(ConvertLine(eight, line->options, output, 7, line->audioOnly)), 0)
            << lastStderr_;
        const MediaFacts facts = Inspect(output);
        ASSERT_TRUE(facts.opened && facts.audio);
        EXPECT_EQ(facts.audio->channels, 6);
    }
}

TEST_F(ConvertE2E, ProbeWritesTheDuration) {
    ASSERT_EQ(Run(ProbeLine(clip_, 998)), 0) << lastStderr_;
    EXPECT_NEAR(channel_.slot(998).duration, 1.0, 0.05);

    // Sound alone is a usable source too.
    const std::string wav = dir_ + "/sound.wav";
    MakeClip({"-f", "lavfi", "-i", "sine=duration=2", wav});
    ASSERT_EQ(Run(ProbeLine(wav, 1)), 0) << lastStderr_;
    EXPECT_NEAR(channel_.slot(1).duration, 2.0, 0.05);
}

TEST_F(ConvertE2E, ProbeRejectsWhatIsNoVideo) {
    WriteFile(dir_ + "/empty.mp4", "");
    WriteFile(dir_ + "/text.mp4", "This is a letter, not a film.\n");
    WriteFile(dir_ + "/subtitles.srt", "1\n00:00:01,000 --> 00:00:02,000\nHello\n\n");
    fs::create_directory(dir_ + "/folder.mp4");
    // An mp4 cut before its index (at the end) cannot be read.
    const std::string whole = ReadFile(clip_);
    WriteFile(dir_ + "/cut.mp4", whole.substr(0, whole.size() / 2));
    const char* names[] = {"missing.mp4",   "empty.mp4",  "text.mp4",
                           "subtitles.srt", "folder.mp4", "cut.mp4"};
    for (const char* name : names) {
        channel_.slot(2).duration = 0.0;
        EXPECT_EQ(Run(ProbeLine(dir_ + "/" + name, 2)), kConverterExitInvalidSource) << name;
        EXPECT_EQ(channel_.slot(2).duration, 0.0) << name;
        // For the program: the reason alone, on one line; it names the file itself.
        EXPECT_FALSE(lastStderr_.empty()) << name;
        EXPECT_EQ(lastStderr_.find('\n'), lastStderr_.size() - 1) << name << ": " << lastStderr_;
        EXPECT_EQ(lastStderr_.find(name), std::string::npos) << lastStderr_;
    }
    // Standalone, the converter says it itself.
    EXPECT_EQ(Run({"-i", dir_ + "/text.mp4"}), kConverterExitInvalidSource);
    EXPECT_NE(lastStderr_.find("text.mp4"), std::string::npos) << lastStderr_;
}

TEST_F(ConvertE2E, ProbeListGivesEachFileTheSingleProbesVerdict) {
    const std::string wav = dir_ + "/list sound.wav";
    MakeClip({"-f", "lavfi", "-i", "sine=duration=2", wav});
    const std::string raw = dir_ + "/list raw.m4v";
    MakeClip({"-i", clip_, "-an", "-c:v", "mpeg4", "-f", "m4v", raw});
    const std::string odd = dir_ + "/tab\there\nand a line\\.mp4";
    fs::copy_file(clip_, odd, fs::copy_options::overwrite_existing);
    WriteFile(dir_ + "/list zeros.mp4", std::string(300000, '\0'));
    const std::string fifo = dir_ + "/list pipe.mp4";
    fs::remove(fifo);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::vector<std::string> sources = {
        clip_, wav, dir_ + "/list zeros.mp4", fifo, dir_ + "/list missing.mp4", odd, raw, clip_};
    std::string input;
    for (const std::string& source : sources) input += source + '\0';
    input.pop_back(); // the last name may end without its NUL
    WriteFile(dir_ + "/list.in", input);
    const std::string out = dir_ + "/list.out";
    Child shell(
        "/bin/sh",
        {"-c", "exec \"$0\" --probe-list < \"$1\" > \"$2\"", kConverter, dir_ + "/list.in", out},
        {});
    ASSERT_EQ(shell.Wait(), 0);
    std::istringstream answers(ReadFile(out));
    for (size_t i = 0; i < sources.size(); ++i) {
        SCOPED_TRACE(sources[i]);
        std::string line;
        ASSERT_TRUE(std::getline(answers, line));
        std::vector<std::string> fields;
        for (size_t start = 0;;) {
            const size_t tab = line.find('\t', start);
            fields.push_back(line.substr(start, tab - start));
            if (tab == std::string::npos) break;
            start = tab + 1;
        }
        ASSERT_EQ(fields.size(), 4u) << line;
        EXPECT_EQ(fields[0], std::to_string(i));

        channel_.slot(7).duration = 0.0;
        const std::optional<int> single = Run(ProbeLine(sources[i], 7));
        if (single == 0) {
            EXPECT_EQ(fields[1], "ok");
            const double duration = channel_.slot(7).duration;
            if (duration == kDurationUnknown)
                EXPECT_EQ(fields[2], "unknown");
            else
                EXPECT_NEAR(std::stod(fields[2]), duration, 1e-6);
            EXPECT_EQ(fields[3], "");
        } else {
            ASSERT_EQ(single, kConverterExitInvalidSource) << lastStderr_;
            EXPECT_EQ(fields[1], "invalid");
            EXPECT_EQ(fields[2], "-");
            EXPECT_EQ(fields[3] + "\n", lastStderr_);
        }
    }
    std::string extra;
    EXPECT_FALSE(std::getline(answers, extra)) << extra;
}

TEST_F(ConvertE2E, HelpPrintsTheUsage) {
    const std::string out = dir_ + "/help.txt";
    Child shell("/bin/sh", {"-c", "exec \"$0\" --help > \"$1\"", kConverter, out}, {});
    EXPECT_EQ(shell.Wait(), 0);
    EXPECT_EQ(ReadFile(out).rfind("usage: movenna-convert", 0), 0u) << ReadFile(out);
}

TEST_F(ConvertE2E, DryRunPrintsTheCommandAndTouchesNothing) {
    const std::string out = dir_ + "/dry.txt";
    const std::string output = dir_ + "/dry run.mp4";
    Child shell("/bin/sh",
                {"-c", "exec \"$0\" --dry-run -y -i \"$1\" -vcodec mpeg4 \"$2\" > \"$3\"",
                 kConverter, clip_, output, out},
                {});
    EXPECT_EQ(shell.Wait(), 0);
    const std::string line = ReadFile(out);
    // ffmpeg would write the partial file, its muxer named.
    EXPECT_NE(line.find("'-y' "), std::string::npos) << line;
    EXPECT_NE(line.find("'-f' 'mp4' 'file:" + output + ".part'\n"), std::string::npos) << line;
    EXPECT_FALSE(fs::exists(output));
    EXPECT_FALSE(fs::exists(output + ".part"));
}

TEST_F(ConvertE2E, ProbeAndConversionWithoutAChannel) {
    // No such channel, or no slot: the work is still done.
    const std::string output = dir_ + "/nochannel.mp3";
    ASSERT_EQ(Run({"-y", "-vn", "-i", clip_, "-brmap", "999999999999", "-brind", "0", "-acodec",
                   "libmp3lame", output}),
              0)
        << lastStderr_;
    EXPECT_TRUE(Inspect(output).audio);
    ASSERT_EQ(Run({"-y", "-vn", "-i", clip_, "-brmap", channel_.digits(), "-brind", "-1", "-acodec",
                   "libmp3lame", dir_ + "/noslot.mp3"}),
              0)
        << lastStderr_;
    // Standalone: no private options at all.
    ASSERT_EQ(Run({"-i", clip_, "-vcodec", "mpeg4", "-acodec", "libfaac", dir_ + "/plain.avi"}), 0)
        << lastStderr_;
    EXPECT_TRUE(Inspect(dir_ + "/plain.avi").video);
}

TEST_F(ConvertE2E, ProbeWithoutItsSlotFails) {
    // The program reads the duration from the slot: a probe that could not
    // write it there must not pass for one that did.
    char small[32];
    std::snprintf(small, sizeof small, "4242%08d", static_cast<int>(getpid() % 100000000));
    const std::string smallName = kProgressNamePrefix + std::string(small);
    const int fd = shm_open(smallName.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(ftruncate(fd, 100), 0);
    close(fd);
    const struct {
        const char* what;
        std::string digits;
    } cases[] = {{"no such channel", "999999999999"}, {"a channel too small", small}};
    for (const auto& c : cases) {
        EXPECT_EQ(Run({"-y", "-brmap", c.digits, "-brind", "0", "-i", clip_}), 1) << c.what;
        EXPECT_NE(lastStderr_.find("cannot open the progress channel"), std::string::npos)
            << c.what << ": " << lastStderr_;
    }
    shm_unlink(smallName.c_str());
}

TEST_F(ConvertE2E, UnknownDurationIsAcceptedByTheProbeAndConverts) {
    // A raw MPEG-4 stream carries no length.
    const std::string raw = dir_ + "/raw.m4v";
    MakeClip({"-i", clip_, "-an", "-c:v", "mpeg4", "-f", "m4v", raw});
    channel_.slot(6).duration = 0.0;
    EXPECT_EQ(Run(ProbeLine(raw, 6)), 0) << lastStderr_;
    EXPECT_EQ(channel_.slot(6).duration, kDurationUnknown);
    const std::string output = dir_ + "/fromraw.avi";
    ASSERT_EQ(Run(ConvertLine(raw, "-vcodec mpeg4 -r 25000/1001 -b 500kb -vol 256", output, 6)), 0)
        << lastStderr_;
    EXPECT_TRUE(Inspect(output).video);
}

TEST_F(ConvertE2E, RefusedAudioOptionsAskForTheRetry) {
    struct Case {
        const char* what;
        const char* options;
        const char* ext;
        bool audioOnly;
        int exit;
    };
    const Case cases[] = {
        {"mp2 with six channels",
         "-acodec mp2 -r 20000/1001 -sameq -ab 128.0kb -ac 6 -ar 44100 -vol 256", "mp2", true,
         kConverterExitAudioRefused},
        {"the retry of it", "-acodec mp2 -r 20000/1001 -sameq  -vol 256", "mp2", true, 0},
        {"ac3 with eight channels beside video",
         "-vcodec mpeg4 -acodec ac3 -r 25000/1001 -b 500kb -ab 128.0kb -ac 8 -ar 48000 -vol 256",
         "avi", false, kConverterExitAudioRefused},
        // A rate the encoder does not take is brought to the nearest it does.
        {"mp2 at 12000 Hz", "-acodec mp2 -r 20000/1001 -sameq -ab 128.0kb -ac 2 -ar 12000 -vol 256",
         "mp2", true, 0},
        {"ac3 at 22050 Hz beside video",
         "-vcodec mpeg4 -acodec ac3 -r 25000/1001 -b 500kb -ab 128.0kb -ac 2 -ar 22050 -vol 256",
         "avi", false, 0},
        {"a refused video size is no audio matter",
         "-vcodec h263 -acodec libfaac -s 100x100 -r 25000/1001 -b 500kb -vol 256", "avi", false,
         1},
        {"an unknown encoder is no audio matter",
         "-vcodec nosuchcodec -acodec libfaac -r 25000/1001 -b 500kb -vol 256", "avi", false, 1},
    };
    int row = 0;
    for (const Case& c : cases) {
        const std::string output = dir_ + "/refused" + std::to_string(++row) + "." + c.ext;
        EXPECT_EQ(Run(ConvertLine(clip_, c.options, output, 3, c.audioOnly)), c.exit) << c.what;
        if (c.exit != 0) {
            EXPECT_NE(lastStderr_.find("ffmpeg failed"), std::string::npos) << c.what;
        }
    }
}

TEST_F(ConvertE2E, StopByteEndsTheRunAndRemovesWhatItWrote) {
    const std::string output = dir_ + "/stopped.mp4";
    auto child = StartSlowConversion(output, 7);
    channel_.RequestStop(7);
    EXPECT_EQ(child->Wait(15s), kConverterExitStopped);
    EXPECT_FALSE(fs::exists(output));
    EXPECT_FALSE(fs::exists(output + ".part"));
    EXPECT_LT(channel_.Percent(7), 100.0);
}

TEST_F(ConvertE2E, NoFfmpegIsLeftWhenTheConverterIsKilled) {
    auto child = StartSlowConversion(dir_ + "/killed.mp4", 8);
    const std::vector<pid_t> ffmpeg = ChildrenOf(child->pid());
    ASSERT_EQ(ffmpeg.size(), 1u);
    kill(child->pid(), SIGKILL);
    EXPECT_FALSE(child->Wait(5s));
    PollUntil([&] { return ProcessGone(ffmpeg[0]); }, 5s);
    EXPECT_TRUE(ProcessGone(ffmpeg[0])) << "ffmpeg outlived its converter";
}

TEST_F(ConvertE2E, TermSignalIsPassedOnAndEndsBoth) {
    const std::string output = dir_ + "/terminated.mp4";
    auto child = StartSlowConversion(output, 9);
    const std::vector<pid_t> ffmpeg = ChildrenOf(child->pid());
    ASSERT_EQ(ffmpeg.size(), 1u);
    kill(child->pid(), SIGTERM);
    const auto rc = child->Wait(15s);
    ASSERT_TRUE(rc);
    EXPECT_NE(*rc, 0);
    EXPECT_TRUE(ProcessGone(ffmpeg[0]));
    // Unfinished: nothing is left that could pass for the output.
    EXPECT_FALSE(fs::exists(output));
    EXPECT_FALSE(fs::exists(output + ".part"));
}

TEST_F(ConvertE2E, TerminalInterruptIsLeftToTheProgram) {
    // The program that gave the slot stops the run through it; Ctrl+C on the
    // terminal reaches the whole process group and is not for the converter.
    const std::string output = dir_ + "/interrupted.mp4";
    auto child = StartSlowConversion(output, 10);
    kill(child->pid(), SIGINT);
    kill(child->pid(), SIGQUIT);
    channel_.RequestStop(10);
    EXPECT_EQ(child->Wait(15s), kConverterExitStopped) << ReadFile(dir_ + "/slow.txt");
}

TEST_F(ConvertE2E, TheConverterEndsWithTheProgramThatStartedIt) {
    // The death signal follows the thread that started the child: a thread
    // that ends stands for the program dying.
    std::unique_ptr<Child> child;
    std::thread([&] { child = StartSlowConversion(dir_ + "/orphan.mp4", 11); }).join();
    ASSERT_TRUE(child);
    const auto rc = child->Wait(15s);
    ASSERT_TRUE(rc) << "the converter outlived the program";
    EXPECT_NE(*rc, 0);
}

// However a run ends early, the partial file goes. The name the program
// reserved (an empty file) stays for the program after a stop; a signal to a
// converter the program started means the program is gone (or past caring),
// so the converter removes that empty file too.
TEST_F(ConvertE2E, AnEndedRunLeavesNoPartialOutput) {
    enum class How { StopByte, Signal, ProgramDies };
    struct Case {
        const char* what;
        How how;
        int sig;
        int slot; // -1: run by hand
        int exit; // as the program reads it
    };
    const Case cases[] = {
        {"stop through the slot", How::StopByte, 0, 12, kConverterExitStopped},
        {"SIGTERM", How::Signal, SIGTERM, 13, static_cast<int8_t>(128 + SIGTERM)},
        {"SIGHUP", How::Signal, SIGHUP, 14, static_cast<int8_t>(128 + SIGHUP)},
        {"Ctrl+C on a run by hand", How::Signal, SIGINT, -1, static_cast<int8_t>(128 + SIGINT)},
        {"the program dies", How::ProgramDies, 0, 15, static_cast<int8_t>(128 + SIGTERM)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string output = dir_ + "/ended " + std::to_string(c.slot + 1) + ".mp4";
        WriteFile(output, ""); // reserved, as the program does
        std::unique_ptr<Child> child;
        if (c.how == How::ProgramDies) {
            // The death signal follows the thread that started the child.
            std::thread([&] { child = StartSlowConversion(output, c.slot); }).join();
        } else {
            child = StartSlowConversion(output, c.slot);
            if (c.how == How::StopByte)
                channel_.RequestStop(c.slot);
            else
                kill(child->pid(), c.sig);
        }
        ASSERT_TRUE(child);
        EXPECT_EQ(child->Wait(15s), c.exit) << ReadFile(dir_ + "/slow.txt");
        EXPECT_FALSE(fs::exists(output + ".part"));
        if (c.how != How::StopByte && c.slot >= 0) {
            EXPECT_FALSE(fs::exists(output));
        } else {
            ASSERT_TRUE(fs::is_regular_file(output));
            EXPECT_EQ(fs::file_size(output), 0u);
        }
    }
}

// Whatever stands at the output name or the partial name, other than the
// empty file the program reserved, is neither followed nor replaced.
TEST_F(ConvertE2E, NothingInTheOutputsPlaceIsOverwrittenOrFollowed) {
    enum class Planted { Reserved, Data, Folder, Link, DanglingLink, PartialLink, PartialData };
    struct Case {
        const char* what;
        Planted planted;
        bool converts;
    };
    const Case cases[] = {
        {"the reserved empty file", Planted::Reserved, true},
        {"a file with data", Planted::Data, false},
        {"a folder", Planted::Folder, false},
        {"a link to a file", Planted::Link, false},
        {"a link to nothing", Planted::DanglingLink, false},
        {"a link at the partial name", Planted::PartialLink, false},
        {"a file at the partial name", Planted::PartialData, false},
    };
    const std::string kept = "keep these bytes\n";
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string base = dir_ + "/planted" + std::to_string(++row);
        const std::string output = base + ".mp3";
        const std::string partial = output + ".part";
        const std::string victim = base + " victim.txt";
        const std::string nowhere = base + " nowhere.txt";
        WriteFile(victim, kept);
        switch (c.planted) {
        case Planted::Reserved:
            WriteFile(output, "");
            break;
        case Planted::Data:
            WriteFile(output, kept);
            break;
        case Planted::Folder:
            fs::create_directory(output);
            break;
        case Planted::Link:
            fs::create_symlink(victim, output);
            break;
        case Planted::DanglingLink:
            fs::create_symlink(nowhere, output);
            break;
        case Planted::PartialLink:
            fs::create_symlink(victim, partial);
            break;
        case Planted::PartialData:
            WriteFile(partial, kept);
            break;
        }
        const auto rc =
            Run(ConvertLine(clip_, "-acodec libmp3lame -ab 128.0kb -vol 256", output, 16, true));
        EXPECT_EQ(ReadFile(victim), kept);
        EXPECT_FALSE(fs::exists(nowhere));
        if (c.converts) {
            EXPECT_EQ(rc, 0) << lastStderr_;
            EXPECT_TRUE(Inspect(output).audio);
            EXPECT_FALSE(fs::exists(partial));
            continue;
        }
        EXPECT_EQ(rc, 1) << lastStderr_;
        EXPECT_NE(lastStderr_.find("already exists; not overwritten"), std::string::npos)
            << lastStderr_;
        // What was planted is still there as it was.
        const bool atPartial =
            c.planted == Planted::PartialLink || c.planted == Planted::PartialData;
        const std::string& where = atPartial ? partial : output;
        if (c.planted == Planted::Data || c.planted == Planted::PartialData) {
            EXPECT_EQ(ReadFile(where), kept);
        } else if (c.planted == Planted::Folder) {
            EXPECT_TRUE(fs::is_directory(where));
        } else {
            EXPECT_TRUE(fs::is_symlink(where));
        }
    }
}

// A source that could block the reading (a FIFO with no writer) or is no
// file at all ends the run at once with a reason, nothing written.
TEST_F(ConvertE2E, SourcesThatAreNoFilesEndTheRunAtOnce) {
    const std::string fifo = dir_ + "/fifo.mp4";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string folder = dir_ + "/folder source.mp4";
    fs::create_directory(folder);
    const struct {
        const std::string& source;
        const char* reason;
    } cases[] = {{fifo, "is not a regular file"}, {folder, "is a folder"}};
    int row = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        const std::string output = dir_ + "/from no file" + std::to_string(++row) + ".avi";
        // A run that waited for a writer would be ended by the wait's guard.
        EXPECT_EQ(Run(ConvertLine(c.source, "-vcodec mpeg4 -vol 256", output, 17)), 1);
        EXPECT_NE(lastStderr_.find(c.reason), std::string::npos) << lastStderr_;
        EXPECT_FALSE(fs::exists(output));
        EXPECT_FALSE(fs::exists(output + ".part"));
    }
}

TEST_F(ConvertE2E, HostileFileNames) {
    const char* names[] = {
        "with blank 'single' \"double\"", "-leading dash", "ñandú ünïcødé",
        "semi;colon $(x) back\\slash*?",  "colon:name",
    };
    const std::string whole = ReadFile(clip_);
    for (const char* name : names) {
        const std::string source = dir_ + "/" + name + ".mp4";
        const std::string output = dir_ + "/" + name + ".wav";
        WriteFile(source, whole);
        ASSERT_EQ(Run(ProbeLine(source, 4)), 0) << name << "\n" << lastStderr_;
        EXPECT_EQ(Run(ConvertLine(source, "-acodec pcm_s16le -ab 128.0kb -ac 2 -ar 44100 -vol 256",
                                  output, 4, true)),
                  0)
            << name << "\n"
            << lastStderr_;
        EXPECT_TRUE(Inspect(output).audio) << name;
    }

    // Relative names that begin with a dash, from the folder that holds them.
    WriteFile(dir_ + "/-rel.mp4", whole);
    Child::Options inDir{.cwd = dir_, .path = std::nullopt, .stderrFile = dir_ + "/rel.txt"};
    EXPECT_EQ(Run({"-y", "-brmap", channel_.digits(), "-brind", "4", "-i", "-rel.mp4"}, inDir), 0)
        << lastStderr_;
    EXPECT_EQ(
        Run(ConvertLine("-rel.mp4", "-acodec libmp3lame -ab 128.0kb -vol 256", "-rel.mp3", 4, true),
            inDir),
        0)
        << lastStderr_;
    EXPECT_TRUE(Inspect(dir_ + "/-rel.mp3").audio);
}

TEST_F(ConvertE2E, MissingFfmpegIsSaidPlainly) {
    const auto rc = Run(ConvertLine(clip_, "-acodec libmp3lame", dir_ + "/none.mp3", 0, true),
                        Child::Options{.cwd = "", .path = "/nonexistent", .stderrFile = ""});
    ASSERT_TRUE(rc);
    EXPECT_NE(*rc, 0);
    EXPECT_NE(*rc, kConverterExitInvalidSource);
    EXPECT_NE(*rc, kConverterExitAudioRefused);
    EXPECT_NE(lastStderr_.find("ffmpeg"), std::string::npos) << lastStderr_;
}

// ---- Names and folders that are not what they were ----

// --probe-list fed through a pipe, its answers and its peak memory in KB.
struct ListRun {
    std::string answers;
    long peakKb = 0;
    int exit = -1;
};

ListRun RunProbeList(const std::string& input, const std::string& outFile) {
    ListRun run;
    int feed[2];
    if (pipe(feed) != 0) return run;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(feed[0], 0);
        const int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(out, 1);
        close(feed[0]);
        close(feed[1]);
        execl(kConverter.c_str(), kConverter.c_str(), "--probe-list", nullptr);
        _exit(125);
    }
    close(feed[0]);
    signal(SIGPIPE, SIG_IGN);
    for (size_t at = 0; at < input.size();) {
        const ssize_t n = write(feed[1], input.data() + at, input.size() - at);
        if (n <= 0) break;
        at += static_cast<size_t>(n);
    }
    close(feed[1]);
    int status = 0;
    struct rusage usage {};
    if (wait4(pid, &status, 0, &usage) == pid && WIFEXITED(status)) run.exit = WEXITSTATUS(status);
    run.peakKb = usage.ru_maxrss;
    run.answers = ReadFile(outFile);
    return run;
}

// A name longer than a path is answered as the system would answer it, its
// bytes are not kept, and the names after it are answered as ever.
TEST_F(ConvertE2E, ProbeListBoundsANameAsAPathIsBounded) {
    const std::string tooLong = "File name too long (more than 4095 bytes)";
    // The longest name kept: folders of 200 bytes, to a file that is not there.
    std::string longest = dir_;
    while (longest.size() + 201 < 4095) longest += "/" + std::string(200, 'b');
    longest += "/" + std::string(4095 - longest.size() - 1, 'c');
    ASSERT_EQ(longest.size(), 4095u);
    const std::string huge(64u << 20, 'a');
    const struct {
        std::string name;
        const char* verdict;
        const char* reason; // nullptr: the single probe's
    } entries[] = {
        {clip_, "ok", ""},
        {std::string(100000, 'x'), "invalid", tooLong.c_str()},
        {longest, "invalid", "No such file or directory"},
        {longest + "d", "invalid", tooLong.c_str()},
        {clip_, "ok", ""},
        {huge, "invalid", tooLong.c_str()}, // the last, without its NUL
    };
    std::string input;
    for (const auto& e : entries) input += e.name + '\0';
    input.pop_back();

    const ListRun small = RunProbeList(clip_, dir_ + "/small list.out");
    ASSERT_EQ(small.exit, 0);
    const ListRun run = RunProbeList(input, dir_ + "/long list.out");
    ASSERT_EQ(run.exit, 0);
    std::istringstream answers(run.answers);
    size_t index = 0;
    for (const auto& e : entries) {
        SCOPED_TRACE(index);
        std::string line;
        ASSERT_TRUE(std::getline(answers, line));
        const std::string start = std::to_string(index++) + "\t" + e.verdict + "\t";
        EXPECT_EQ(line.rfind(start, 0), 0u) << line.substr(0, 200);
        if (std::string(e.verdict) == "invalid") {
            EXPECT_EQ(line, start + "-\t" + e.reason);
        }
    }
    std::string extra;
    EXPECT_FALSE(std::getline(answers, extra)) << extra.substr(0, 200);
    // The 64 MB name was never held: the run used about what a short list does.
    EXPECT_LT(run.peakKb, small.peakKb + 16 * 1024) << "short list: " << small.peakKb << " KB";
}

// What ffmpeg wrote is lost when its folder, or the partial file, goes
// while it runs: the run fails saying so, and nothing is left in its place.
TEST_F(ConvertE2E, AFolderOrPartialFileGoneDuringTheRunIsSaid) {
    const struct {
        const char* what;
        const char* after; // shell commands run when ffmpeg has ended; $D the folder
        const char* says;  // the end of the reason; $D the folder
        const char* left;  // what the folder holds afterwards; nullptr: no folder
    } cases[] = {
        {"the folder is deleted", "rm -rf \"$D\"",
         ": the folder $D was deleted during the conversion", nullptr},
        {"the folder is deleted and made again", "rm -rf \"$D\" && mkdir \"$D\"",
         ": the folder $D was deleted during the conversion", ""},
        {"the partial file is deleted", "rm -f \"$D/out.mp3.part\"",
         ".part was deleted during the conversion", ""},
        {"another file at the partial name",
         "rm -f \"$D/out.mp3.part\" && echo planted > \"$D/out.mp3.part\"",
         ".part was changed by someone else; not kept", "out.mp3.part"},
    };
    int row = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string folder = dir_ + "/gone " + std::to_string(++row);
        fs::create_directory(folder);
        // ffmpeg itself, then what the case does to the folder.
        const std::string wrapper = dir_ + "/wrapper " + std::to_string(row);
        fs::create_directory(wrapper);
        WriteFile(wrapper + "/ffmpeg", "#!/bin/sh\n/usr/bin/ffmpeg \"$@\"\nrc=$?\nD='" + folder +
                                           "'\n" + c.after + "\nexit $rc\n");
        fs::permissions(wrapper + "/ffmpeg", fs::perms::owner_all);
        const char* path = getenv("PATH");
        const auto rc = Run(ConvertLine(clip_, "-acodec libmp3lame -ab 128.0kb -vol 256",
                                        folder + "/out.mp3", 18, true),
                            Child::Options{.cwd = "",
                                           .path = wrapper + ":" + (path ? path : "/usr/bin"),
                                           .stderrFile = ""});
        EXPECT_EQ(rc, 1) << lastStderr_;
        std::string says = c.says;
        for (size_t at; (at = says.find("$D")) != std::string::npos;) says.replace(at, 2, folder);
        const std::string last =
            lastStderr_.substr(lastStderr_.rfind('\n', lastStderr_.size() - 2) + 1);
        EXPECT_EQ(last, folder + "/out.mp3" + says + "\n") << lastStderr_;
        EXPECT_EQ(lastStderr_.find("incomplete"), std::string::npos) << lastStderr_;
        if (c.left == nullptr) {
            EXPECT_FALSE(fs::exists(folder));
            continue;
        }
        std::vector<std::string> held;
        for (const auto& entry : fs::directory_iterator(folder))
            held.push_back(entry.path().filename().string());
        EXPECT_EQ(held, std::string(c.left).empty() ? std::vector<std::string>{}
                                                    : std::vector<std::string>{c.left});
        if (std::string(c.left) == "out.mp3.part") {
            EXPECT_EQ(ReadFile(folder + "/out.mp3.part"), "planted\n");
        }
    }
}

} // namespace
