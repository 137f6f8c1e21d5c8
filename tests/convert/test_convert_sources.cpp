// The awkward sources people bring (surround layouts, 4:4:4 and 10-bit
// pictures, HDR, interlace, odd shapes and rates, damaged sound), each made
// here as a small clip, through the rows they concern. Every output is
// decoded whole and checked against what the row's players take.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
}

#include "tests/profile_lines.h"
#include "tests/test_support.h"

namespace {

// The converter runs as a separate program from the build's bin folder, which the MOVENNA_BIN_DIR
// macro names.
const std::string kConverter = std::string(MOVENNA_BIN_DIR) + "/movenna-convert";

// Splits on whitespace with no quoting, so no single argument in a recipe or in row options may
// contain a space. The pan and aevalsrc expressions below hold none.
std::vector<std::string> Words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

// Used to show the converter's error output; a missing file gives an empty string.
std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A linear search of kProfileLines. An unknown id records a failure but still returns row 0, so a
// valid reference comes back and the test goes on, with that row's results likely failing too.
const ProfileLine& Row(int id) {
    for (const ProfileLine& line : kProfileLines)
        if (line.id == id) return line;
    ADD_FAILURE() << "no row " << id;
    return kProfileLines[0];
}

// What a whole decode of the output shows.
struct Decoded {
    bool opened = false;
    std::string videoCodec;
    std::string profile;
    std::string pixelFormat;
    std::string transfer;
    // Once any decoded video frame is interlaced, this stays true.
    bool anyInterlaced = false;
    double frameRate = 0.0;     // the stream's stated rate
    double displayAspect = 0.0; // of the whole frame
    double pictureAspect = 0.0; // of what is not black in the last frame, on screen
    double videoSeconds = 0.0;  // from the first frame's start to the last one's end
    int channels = 0;
    std::string layout;
    double audioSeconds = 0.0;
    // Counts decoders that fail to open and packets that a decoder rejects. Failures from
    // receiving frames are not counted.
    int decodeErrors = 0;
};

// The part of a frame brighter than black, as a display shape.
double PictureAspect(const AVFrame& frame, AVRational sar) {
    // Starts the box inverted, so that any pixel found shrinks top and left and grows bottom and
    // right.
    int top = frame.height, bottom = -1, left = frame.width, right = -1;
    for (int y = 0; y < frame.height; ++y) {
        const uint8_t* row = frame.data[0] + static_cast<ptrdiff_t>(y) * frame.linesize[0];
        for (int x = 0; x < frame.width; ++x) {
            // Only the first plane (luma) is read. Samples below 64 count as black.
            if (row[x] < 64) continue;
            top = std::min(top, y);
            bottom = std::max(bottom, y);
            left = std::min(left, x);
            right = std::max(right, x);
        }
    }
    // No pixel was bright, so there is no picture to measure.
    if (bottom < 0) return 0.0;
    // A sample aspect of 0 or with a negative part is unknown and treated as square. For example,
    // a box 100 wide and 50 tall with a ratio of 2 gives 100 * 2 / 50 = 4.0.
    const double pixel = sar.num > 0 && sar.den > 0 ? av_q2d(sar) : 1.0;
    return (right - left + 1) * pixel / (bottom - top + 1);
}

Decoded DecodeWhole(const std::string& path) {
    Decoded out;
    AVFormatContext* format = nullptr;
    // The "file:" prefix keeps a path that holds a colon from being taken as another protocol. On
    // any failure, out is returned with opened false.
    if (avformat_open_input(&format, ("file:" + path).c_str(), nullptr, nullptr) < 0) return out;
    if (avformat_find_stream_info(format, nullptr) < 0) {
        avformat_close_input(&format);
        return out;
    }
    out.opened = true;
    // Negative when the file has no such stream; such a slot is skipped everywhere below.
    const int video = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const int audio = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    // Slot 0 is always video and slot 1 always audio; indexes holds the matching stream numbers.
    AVCodecContext* decoders[2] = {nullptr, nullptr};
    const int indexes[2] = {video, audio};
    for (int k = 0; k < 2; ++k) {
        if (indexes[k] < 0) continue;
        const AVStream* stream = format->streams[indexes[k]];
        const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
        decoders[k] = avcodec_alloc_context3(codec);
        avcodec_parameters_to_context(decoders[k], stream->codecpar);
        // Lets the decoder read packet timestamps in the stream's time base, which
        // best_effort_timestamp depends on.
        decoders[k]->pkt_timebase = stream->time_base;
        if (avcodec_open2(decoders[k], codec, nullptr) < 0) ++out.decodeErrors;
    }
    // Kept outside the block because PictureAspect needs it for every decoded frame.
    AVRational sar{0, 1};
    if (video >= 0) {
        AVStream* stream = format->streams[video];
        const AVCodecParameters& par = *stream->codecpar;
        out.videoCodec = avcodec_get_name(par.codec_id);
        const char* profile = avcodec_profile_name(par.codec_id, par.profile);
        out.profile = profile ? profile : "";
        out.frameRate = av_q2d(stream->r_frame_rate);
        // Takes the sample aspect from the stream or from the codec parameters.
        sar = av_guess_sample_aspect_ratio(format, stream, nullptr);
        const double pixel = sar.num > 0 && sar.den > 0 ? av_q2d(sar) : 1.0;
        // Width times pixel shape over height. For example, 720x576 with a 16:15 sample aspect
        // gives 720 * 16 / 15 / 576 = 768 / 576 = 1.333.
        out.displayAspect = par.width * pixel / par.height;
    }
    if (audio >= 0) {
        // Zeroed, so the buffer stays a valid empty string if nothing is written; longer
        // descriptions are cut at 63 characters.
        char layout[64] = {};
        av_channel_layout_describe(&format->streams[audio]->codecpar->ch_layout, layout,
                                   sizeof layout);
        out.layout = layout;
        out.channels = format->streams[audio]->codecpar->ch_layout.nb_channels;
    }
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    // A negative start means no timestamped frame has been seen yet.
    double firstVideo = -1.0, endVideo = 0.0, firstAudio = -1.0, endAudio = 0.0;
    // Takes every frame the decoder has ready. Pixel format, transfer and picture aspect are
    // overwritten on each video frame, so the last frame decoded decides them.
    auto drain = [&](int k) {
        const AVStream* stream = format->streams[indexes[k]];
        while (avcodec_receive_frame(decoders[k], frame) >= 0) {
            const double tb = av_q2d(stream->time_base);
            const int64_t pts = frame->best_effort_timestamp;
            if (k == 0) {
                out.pixelFormat = av_get_pix_fmt_name(static_cast<AVPixelFormat>(frame->format));
                out.transfer = av_color_transfer_name(frame->color_trc);
                out.anyInterlaced = out.anyInterlaced || frame->interlaced_frame;
                if (pts != AV_NOPTS_VALUE) {
                    const double at = pts * tb;
                    if (firstVideo < 0) firstVideo = at;
                    // Without a packet duration, one frame period at the stated rate is assumed.
                    const double length =
                        frame->pkt_duration > 0 ? frame->pkt_duration * tb : 1.0 / out.frameRate;
                    // Keeps the largest end seen, because frames come out in decode order, so the
                    // last frame received need not be the last one shown.
                    endVideo = std::max(endVideo, at + length);
                }
                out.pictureAspect = PictureAspect(*frame, sar);
            } else if (pts != AV_NOPTS_VALUE) {
                const double at = pts * tb;
                if (firstAudio < 0) firstAudio = at;
                // Ends the frame after its samples play. For example, 1024 samples at 48000 Hz add
                // 0.0213 s.
                endAudio = std::max(endAudio, at + double(frame->nb_samples) / frame->sample_rate);
            }
        }
    };
    while (av_read_frame(format, packet) >= 0) {
        for (int k = 0; k < 2; ++k) {
            // Packets of any other stream are dropped unread.
            if (decoders[k] && packet->stream_index == indexes[k]) {
                // A rejected packet is counted, but draining still runs for what the decoder
                // already holds.
                if (avcodec_send_packet(decoders[k], packet) < 0) ++out.decodeErrors;
                drain(k);
            }
        }
        av_packet_unref(packet);
    }
    for (int k = 0; k < 2; ++k) {
        if (!decoders[k]) continue;
        // A null packet flushes the decoder, so the drain collects the frames it was still holding
        // back before the context is freed.
        avcodec_send_packet(decoders[k], nullptr);
        drain(k);
        avcodec_free_context(&decoders[k]);
    }
    // The length runs from the first start to the latest end. It is 0 when no frame carried a
    // timestamp.
    out.videoSeconds = firstVideo < 0 ? 0.0 : endVideo - firstVideo;
    out.audioSeconds = firstAudio < 0 ? 0.0 : endAudio - firstAudio;
    av_frame_free(&frame);
    av_packet_free(&packet);
    avformat_close_input(&format);
    return out;
}

// The table names only what each case checks.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

// What an output must show; a field left empty or 0 is not checked.
struct Expect {
    std::string pixelFormat;
    std::vector<std::string> profiles; // one of these
    std::string transfer;
    double maxFrameRate = 0.0;
    // Compared as a ratio. For example, an expected 2.37 against a measured 2.39 gives 1.0084,
    // which is inside 1 %.
    double shape = 0.0; // of the picture on screen, within 1 %
    int channels = 0;
    std::string layout;
    double seconds = 0.0; // of the picture, or of the sound without one, within 0.1 s
};

// row is a profile id that Row() looks up in kProfileLines. The last word of source is the name
// the clip is made under, and shared between cases.
struct Case {
    const char* what;
    const char* source; // ffmpeg's arguments that make it, output name last
    int row;
    Expect expect;
};

const std::vector<std::string> kH264Profiles = {"Constrained Baseline", "Main", "High"};

// Inputs of ffmpeg's synthetic sources, a second or less.
#define PICTURE "-f lavfi -i testsrc2=s=160x120:r=25:d=1 "
// A flat white frame of the given size, so every pixel is above PictureAspect's threshold and the
// box measured is the whole picture.
#define WHITE(size) "-f lavfi -i color=c=white:s=" size ":r=25:d=0.5 "
// Half a second of sine, converted to the named channel layout and stored as 16-bit PCM.
#define SOUND(layout)                                                                              \
    "-f lavfi -i sine=d=0.5 -af aformat=channel_layouts=" layout " -c:a pcm_s16le "
// Four channel expressions, each ending in '|'. FOUR FOUR "0|0" makes ten channels, FOUR "0|0"
// makes six, and none of them carries a layout name.
#define FOUR "sin(440*2*PI*t)|sin(440*2*PI*t)|sin(440*2*PI*t)|sin(440*2*PI*t)|"

// clang-format off
const Case kCases[] = {
    // Channel layouts: kept up to 5.1 in one the encoder takes, or mixed down.
    {"5.1(side) into Opus", SOUND("5.1(side)") "side.wav", 5050, {.channels = 6, .layout = "5.1"}},
    {"5.1(side) into FLAC", SOUND("5.1(side)") "side.wav", 5060, {.channels = 6, .layout = "5.1"}},
    {"5.1(side) into MP3", SOUND("5.1(side)") "side.wav", 5000, {.channels = 2}},
    {"mono into Opus", SOUND("mono") "mono.wav", 5050, {.channels = 1}},
    {"2.1 into Opus", SOUND("2.1") "21.wav", 5050, {.channels = 6, .layout = "5.1"}},
    {"3.0 into Opus", SOUND("3.0") "30.wav", 5050, {.channels = 3, .layout = "3.0"}},
    {"4.0 into Opus", SOUND("4.0") "40.wav", 5050, {.channels = 6, .layout = "5.1"}},
    {"5.0 into Opus", SOUND("5.0") "50.wav", 5050, {.channels = 5, .layout = "5.0"}},
    {"5.1 into M4A", SOUND("5.1") "51.wav", 5040, {.channels = 2}},
    {"6.1 into Opus", SOUND("6.1") "61.wav", 5050, {.channels = 6, .layout = "5.1"}},
    {"7.1 into FLAC", SOUND("7.1") "71.wav", 5060, {.channels = 6, .layout = "5.1"}},
    {"six channels in no order into Opus",
     "-f lavfi -i aevalsrc=" FOUR "0|0:d=0.5 -af pan=6c|c0=c0|c1=c1|c2=c2|c3=c3|c4=c4|c5=c5 "
     "-c:a pcm_s16le six.mka", 5050, {.channels = 6}},
    {"ten channels in no order into Opus",
     "-f lavfi -i aevalsrc=" FOUR FOUR "0|0:d=0.5 -c:a pcm_s16le ten.mka", 5050,
     {.channels = 2}},
    {"ten channels in no order into MP3",
     "-f lavfi -i aevalsrc=" FOUR FOUR "0|0:d=0.5 -c:a pcm_s16le ten.mka", 5000, {.channels = 2}},
    // Pixel formats the players take.
    {"4:4:4 into H.264", PICTURE "-c:v libx264 -pix_fmt yuv444p p444.mp4", 600,
     {.pixelFormat = "yuv420p", .profiles = kH264Profiles}},
    {"4:4:4 into VP9", PICTURE "-c:v libx264 -pix_fmt yuv444p p444.mp4", 620,
     {.pixelFormat = "yuv420p", .profiles = {"Profile 0"}}},
    {"4:2:2 10-bit into H.264", PICTURE "-c:v libx264 -pix_fmt yuv422p10le p422.mov", 600,
     {.pixelFormat = "yuv420p", .profiles = kH264Profiles}},
    {"4:2:2 10-bit into H.265", PICTURE "-c:v libx264 -pix_fmt yuv422p10le p422.mov", 610,
     {.pixelFormat = "yuv420p10le", .profiles = {"Main 10"}}},
    {"4:2:2 10-bit into AV1", PICTURE "-c:v libx264 -pix_fmt yuv422p10le p422.mov", 630,
     {.pixelFormat = "yuv420p10le", .profiles = {"Main"}}},
    {"full-range 4:2:2 MJPEG into H.264", PICTURE "-pix_fmt yuvj422p -c:v mjpeg mjpeg.avi", 600,
     {.pixelFormat = "yuv420p", .profiles = kH264Profiles}},
    {"4:4:4 into WMV", PICTURE "-c:v libx264 -pix_fmt yuv444p p444.mp4", 900,
     {.pixelFormat = "yuv420p"}},
    // HDR: tone-mapped for 8-bit rows, kept at 10 bits where it can be.
    {"HDR10 into H.264",
     PICTURE "-vf format=yuv420p10le -c:v libx265 -x265-params log-level=error "
     "-color_primaries bt2020 -color_trc smpte2084 -colorspace bt2020nc pq.mp4", 600,
     {.pixelFormat = "yuv420p", .transfer = "bt709"}},
    {"HDR10 into H.265",
     PICTURE "-vf format=yuv420p10le -c:v libx265 -x265-params log-level=error "
     "-color_primaries bt2020 -color_trc smpte2084 -colorspace bt2020nc pq.mp4", 610,
     {.pixelFormat = "yuv420p10le", .transfer = "smpte2084"}},
    {"HLG into VP9",
     PICTURE "-vf format=yuv420p10le -c:v libx265 -x265-params log-level=error "
     "-color_primaries bt2020 -color_trc arib-std-b67 -colorspace bt2020nc hlg.mp4", 620,
     {.pixelFormat = "yuv420p", .transfer = "bt709"}},
    {"HLG into AV1",
     PICTURE "-vf format=yuv420p10le -c:v libx265 -x265-params log-level=error "
     "-color_primaries bt2020 -color_trc arib-std-b67 -colorspace bt2020nc hlg.mp4", 630,
     {.pixelFormat = "yuv420p10le", .transfer = "arib-std-b67"}},
    // Interlaced pictures come out progressive.
    {"interlaced into H.264",
     PICTURE "-vf setfield=tff -flags +ilme+ildct -top 1 -c:v mpeg2video tff.mpg", 600,
     {.seconds = 1.0}},
    {"interlaced into MPEG-1",
     PICTURE "-vf setfield=tff -flags +ilme+ildct -top 1 -c:v mpeg2video tff.mpg", 800, {}},
    // Shapes are kept; where the format cannot state one, it is padded.
    {"2.37:1 into MPEG-2", WHITE("474x200") "-c:v libx264 wide.mp4", 810, {.shape = 2.37}},
    {"2.37:1 into MPEG-1", WHITE("474x200") "-c:v libx264 wide.mp4", 800, {.shape = 2.37}},
    {"1:2.2 into MPEG-2", WHITE("200x440") "-c:v libx264 tall.mp4", 810, {.shape = 200.0 / 440}},
    {"1:2.2 into H.264", WHITE("200x440") "-c:v libx264 tall.mp4", 600, {.shape = 200.0 / 440}},
    {"2.37:1 into the Zune", WHITE("474x200") "-c:v libx264 wide.mp4", 500, {.shape = 2.37}},
    // Rates the devices play; a still clip keeps its length.
    {"187 fps into the Zune", "-f lavfi -i testsrc2=s=160x120:r=187:d=0.5 -c:v libx264 f187.mp4",
     500, {.maxFrameRate = 30.0}},
    {"187 fps into H.264", "-f lavfi -i testsrc2=s=160x120:r=187:d=0.5 -c:v libx264 f187.mp4",
     600, {.maxFrameRate = 60.0}},
    {"a still clip into MPEG-2", "-f lavfi -i testsrc2=s=160x120:r=1:d=2 -c:v libx264 still.mp4",
     810, {.seconds = 2.0}},
    {"a still clip into MPEG-4", "-f lavfi -i testsrc2=s=160x120:r=1:d=2 -c:v libx264 still.mp4",
     700, {.seconds = 2.0}},
    // A small picture in AV1.
    {"84x33 into AV1", "-f lavfi -i testsrc2=s=84x33:r=25:d=0.5 -c:v libx264 small.mp4", 630,
     {.profiles = {"Main"}}},
    // A damaged sound track costs only what cannot be decoded.
    {"damaged sound into H.264",
     PICTURE "-f lavfi -i sine=d=1 -c:v libtheora -c:a libvorbis -bsf:a noise=amount=3 "
     "damaged.mkv", 600, {.seconds = 1.0}},
};
// clang-format on

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.what;
}

class ConvertSources : public ::testing::TestWithParam<Case> {
protected:
    static void SetUpTestSuite() {
        // Quiets only this process's libav logging during DecodeWhole; the converter runs as its
        // own program.
        av_log_set_level(AV_LOG_QUIET);
        dir_ = MakeTempFolder("movenna-sources-");
        ASSERT_FALSE(dir_.empty());
    }
    static void TearDownTestSuite() { RemoveTempFolder(dir_); }

    // The source, made once for every case that uses it.
    static std::string Source(const std::string& recipe) {
        // The last word is the clip's file name, which becomes the cache key in the shared folder.
        std::vector<std::string> args = Words(recipe);
        const std::string path = dir_ + "/" + args.back();
        // Cases that share a recipe reuse the clip already made, so each source is encoded once
        // per run of the suite.
        if (access(path.c_str(), F_OK) != 0) {
            args.back() = path;
            // ffmpeg's output for every clip made goes to the same make.txt.
            EXPECT_EQ(MakeClip(args, dir_ + "/make.txt"), 0) << "cannot make " << path;
        }
        return path;
    }

    static inline std::string dir_;
};

TEST_P(ConvertSources, ComesOutAsTheRowsPlayersTakeIt) {
    const Case& c = GetParam();
    const std::string source = Source(c.source);
    const ProfileLine& row = Row(c.row);
    // Static, so every case in the suite writes to its own file. The extension comes from the row,
    // because the container follows from it.
    static int counter = 0;
    const std::string output = dir_ + "/out" + std::to_string(++counter) + "." + row.ext;
    std::vector<std::string> args = {"-y"};
    // Audio-only rows get -vn ahead of the input, so a source with a picture still gives only
    // sound.
    if (row.audioOnly) args.push_back("-vn");
    args.insert(args.end(), {"-i", source});
    for (const std::string& word : Words(row.options)) args.push_back(word);
    args.push_back(output);
    // Added last, at the front, so the program path becomes the first argument.
    args.insert(args.begin(), kConverter);
    // Error output goes to one err.txt that each case overwrites. It is read only when the run
    // fails, to show why.
    ASSERT_EQ(RunProgram(args, {.err = dir_ + "/err.txt"}), 0)
        << c.what << ": " << ReadWhole(dir_ + "/err.txt");

    const Decoded out = DecodeWhole(output);
    ASSERT_TRUE(out.opened) << c.what;
    // Holds for the damaged-sound case too: the converted output must decode without a single
    // rejected packet.
    EXPECT_EQ(out.decodeErrors, 0) << c.what;
    const Expect& e = c.expect;
    if (!e.pixelFormat.empty()) {
        EXPECT_EQ(out.pixelFormat, e.pixelFormat) << c.what;
    }
    if (!e.profiles.empty()) {
        EXPECT_NE(std::find(e.profiles.begin(), e.profiles.end(), out.profile), e.profiles.end())
            << c.what << ": " << out.profile;
    }
    if (!e.transfer.empty()) {
        EXPECT_EQ(out.transfer, e.transfer) << c.what;
    }
    // For rows with a picture, every decoded frame must be progressive, whether or not the source
    // was interlaced.
    if (!row.audioOnly) {
        EXPECT_FALSE(out.anyInterlaced) << c.what;
    }
    if (e.maxFrameRate > 0) {
        // The 0.01 slack lets a stated rate such as 30000/1001 pass against a limit of 30.
        EXPECT_LE(out.frameRate, e.maxFrameRate + 0.01) << c.what;
    }
    if (e.shape > 0) {
        EXPECT_NEAR(out.pictureAspect / e.shape, 1.0, 0.01)
            << c.what << ": picture " << out.pictureAspect << " in a frame of "
            << out.displayAspect;
    }
    if (e.channels > 0) {
        EXPECT_EQ(out.channels, e.channels) << c.what << " (" << out.layout << ")";
    }
    if (!e.layout.empty()) {
        EXPECT_EQ(out.layout, e.layout) << c.what;
    }
    if (e.seconds > 0) {
        // Rows with sound only are timed by the sound; all others by the picture.
        const double seconds = row.audioOnly ? out.audioSeconds : out.videoSeconds;
        EXPECT_NEAR(seconds, e.seconds, 0.1) << c.what;
    }
}

INSTANTIATE_TEST_SUITE_P(Awkward, ConvertSources, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             // Case descriptions contain spaces and punctuation that test names
                             // cannot hold, so cases are named case0, case1 and so on by their
                             // index, and PrintTo shows the description.
                             return "case" + std::to_string(info.index);
                         });

} // namespace
