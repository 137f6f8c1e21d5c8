#include "tools/player/picture_shape.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <mutex>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/display.h>
}

namespace {

// A pixel aspect beyond these is a damaged header rather than a picture.
constexpr double kWidestPixel = 100.0;
constexpr int kLargestSide = 1 << 16;

// Reading the facts must not hold up the window for long.
constexpr auto kReadLimit = std::chrono::seconds(3);

int Side(double value) {
    return static_cast<int>(std::lround(std::clamp(value, 1.0, double{kLargestSide})));
}

double PixelAspect(const PictureFacts& facts) {
    if (facts.sarNum <= 0 || facts.sarDen <= 0) return 1.0;
    const double pixel = static_cast<double>(facts.sarNum) / facts.sarDen;
    return pixel >= 1.0 / kWidestPixel && pixel <= kWidestPixel ? pixel : 1.0;
}

bool Sideways(int rotation) {
    return rotation % 180 != 0;
}

struct Input {
    AVFormatContext* context = nullptr;
    ~Input() {
        if (context) avformat_close_input(&context);
    }
};

int PastDeadline(void* opaque) {
    const auto* deadline = static_cast<const std::chrono::steady_clock::time_point*>(opaque);
    return std::chrono::steady_clock::now() >= *deadline;
}

// Clockwise, as ffmpeg turns the picture when it converts: the display
// matrix gives the counter-clockwise angle; the old "rotate" tag the
// clockwise one.
int StreamRotation(const AVStream& stream) {
    const auto* matrix = reinterpret_cast<const int32_t*>(
        av_stream_get_side_data(&stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr));
    if (matrix) return QuarterTurn(-av_display_rotation_get(matrix));
    if (const AVDictionaryEntry* tag = av_dict_get(stream.metadata, "rotate", nullptr, 0))
        return QuarterTurn(std::atof(tag->value));
    return 0;
}

} // namespace

int QuarterTurn(double degreesClockwise) {
    if (!std::isfinite(degreesClockwise)) return 0;
    const long turns = std::lround(std::fmod(degreesClockwise, 360.0) / 90.0);
    return static_cast<int>((turns % 4 + 4) % 4) * 90;
}

PictureShape DisplayShapeOf(const PictureFacts& facts) {
    return ShapeOfFrame(facts, facts.width, facts.height, 0);
}

PictureShape ShapeOfFrame(const PictureFacts& facts, int frameWidth, int frameHeight,
                          int frameRotation) {
    if (frameWidth <= 0 || frameHeight <= 0) return {};
    if (facts.width <= 0 || facts.height <= 0) {
        const int rotation = QuarterTurn(frameRotation);
        if (Sideways(rotation)) return {frameHeight, frameWidth, rotation};
        return {frameWidth, frameHeight, rotation};
    }
    const double pixel = PixelAspect(facts);
    const int rotation = QuarterTurn(facts.rotation);
    // Already standing as shown: the stored rows are now its columns.
    if (Sideways(rotation) && facts.width != facts.height && frameWidth == facts.height &&
        frameHeight == facts.width)
        return {frameWidth, Side(frameHeight * pixel), 0};
    const int width = Side(frameWidth * pixel);
    if (Sideways(rotation)) return {frameHeight, width, rotation};
    return {width, frameHeight, rotation};
}

int TurnStillNeeded(int wantedRotation, int frameRotation, int frameWidth, int frameHeight,
                    int imageWidth, int imageHeight) {
    int done = QuarterTurn(frameRotation);
    // An image of the frame's own size was not turned sideways after all.
    if (Sideways(done) && frameWidth != frameHeight && imageWidth == frameWidth &&
        imageHeight == frameHeight)
        done = 0;
    return QuarterTurn(wantedRotation - done);
}

PictureFacts ReadPictureFacts(const std::string& path) {
    static std::once_flag quiet;
    // Its messages are of no use to someone watching a film.
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });

    PictureFacts facts;
    Input input;
    input.context = avformat_alloc_context();
    if (!input.context) return facts;
    auto deadline = std::chrono::steady_clock::now() + kReadLimit;
    input.context->interrupt_callback = {&PastDeadline, &deadline};
    // This file alone: a playlist's entries or addresses are not followed.
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    // Through the file protocol, so that a colon in the name is no protocol.
    const int rc = avformat_open_input(&input.context, ("file:" + path).c_str(), nullptr, &options);
    av_dict_free(&options);
    if (rc < 0) {
        input.context = nullptr; // freed by the failed open
        return facts;
    }
    // The pixel aspect of many codecs is in the stream, not the header.
    if (avformat_find_stream_info(input.context, nullptr) < 0) return facts;
    for (unsigned i = 0; i < input.context->nb_streams; ++i) {
        AVStream* stream = input.context->streams[i];
        const AVCodecParameters* par = stream->codecpar;
        // A cover picture is not the video.
        if (par->codec_type != AVMEDIA_TYPE_VIDEO ||
            (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) || par->width <= 0 ||
            par->height <= 0)
            continue;
        const AVRational sar = av_guess_sample_aspect_ratio(input.context, stream, nullptr);
        facts.width = par->width;
        facts.height = par->height;
        if (sar.num > 0 && sar.den > 0) {
            facts.sarNum = sar.num;
            facts.sarDen = sar.den;
        }
        facts.rotation = StreamRotation(*stream);
        break;
    }
    return facts;
}
