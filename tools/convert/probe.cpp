#include "tools/convert/probe.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>

extern "C" {
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/avutil.h>
#include <libavutil/dict.h>
#include <libavutil/display.h>
#include <libavutil/mem.h>
#include <libavutil/pixdesc.h>
}

#include "util/files.h"

namespace {

// libavformat pulls in some 140 shared libraries, whose loading costs more
// than the probe itself. Loaded on first use, a conversion can start ffmpeg
// first and pay for the libraries while ffmpeg is busy starting up too.
struct LibAv {
    bool loaded = false;
    decltype(&avformat_alloc_context) allocContext = nullptr;
    decltype(&avformat_open_input) openInput = nullptr;
    decltype(&avformat_find_stream_info) findStreamInfo = nullptr;
    decltype(&avformat_close_input) closeInput = nullptr;
    decltype(&avio_alloc_context) allocIo = nullptr;
    decltype(&avio_context_free) freeIo = nullptr;
    decltype(&av_malloc) alloc = nullptr;
    decltype(&av_freep) freep = nullptr;
    decltype(&av_dict_set) dictSet = nullptr;
    decltype(&av_dict_free) dictFree = nullptr;
    decltype(&av_strerror) strError = nullptr;
    decltype(&av_log_set_level) logSetLevel = nullptr;
    decltype(&av_stream_get_side_data) sideData = nullptr;
    decltype(&av_display_rotation_get) rotation = nullptr;
    decltype(&av_pix_fmt_desc_get) pixelFormat = nullptr;
};

template <typename Fn> bool Bind(void* library, const char* name, Fn& fn) {
    fn = reinterpret_cast<Fn>(dlsym(library, name));
    return fn != nullptr;
}

const LibAv& Lib() {
    static const LibAv lib = [] {
        LibAv av;
        // The sonames of the headers built against: the same ABI.
        void* format = dlopen("libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR),
                              RTLD_LAZY | RTLD_LOCAL);
        void* util =
            dlopen("libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR), RTLD_LAZY | RTLD_LOCAL);
        if (!format || !util) return av;
        av.loaded =
            Bind(format, "avformat_alloc_context", av.allocContext) &&
            Bind(format, "avformat_open_input", av.openInput) &&
            Bind(format, "avformat_find_stream_info", av.findStreamInfo) &&
            Bind(format, "avformat_close_input", av.closeInput) &&
            Bind(format, "avio_alloc_context", av.allocIo) &&
            Bind(format, "avio_context_free", av.freeIo) && Bind(util, "av_malloc", av.alloc) &&
            Bind(util, "av_freep", av.freep) && Bind(util, "av_dict_set", av.dictSet) &&
            Bind(util, "av_dict_free", av.dictFree) && Bind(util, "av_strerror", av.strError) &&
            Bind(util, "av_log_set_level", av.logSetLevel) &&
            Bind(format, "av_stream_get_side_data", av.sideData) &&
            Bind(util, "av_display_rotation_get", av.rotation) &&
            Bind(util, "av_pix_fmt_desc_get", av.pixelFormat);
        // Its messages would only clutter ours.
        if (av.loaded) av.logSetLevel(AV_LOG_QUIET);
        return av;
    }();
    return lib;
}

std::string AvError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    Lib().strError(code, text, sizeof text);
    return text;
}

// Why a file of this kind is not probed; empty when it is probed.
std::string NotProbed(const struct stat& st) {
    if (S_ISDIR(st.st_mode)) return "is a folder";
    // A pipe or a device is no video, and reading one could wait for ever.
    if (!S_ISREG(st.st_mode)) return "is not a regular file";
    if (st.st_size == 0) return "is empty";
    return {};
}

// What libavformat reads the source through: the one descriptor opened,
// within the probe's time and reading limits.
class SourceReader {
public:
    enum class Limit { None, Time, Reading };

    SourceReader(int fd, int64_t size)
        : fd_(fd), size_(size),
          deadline_(std::chrono::steady_clock::now() + std::chrono::seconds(kProbeSeconds)) {}
    ~SourceReader() {
        if (io_) {
            Lib().freep(&io_->buffer);
            Lib().freeIo(&io_);
        }
    }
    SourceReader(const SourceReader&) = delete;
    SourceReader& operator=(const SourceReader&) = delete;

    // Null when out of memory.
    AVIOContext* Io() {
        constexpr int kBufferSize = 64 * 1024;
        auto* buffer = static_cast<unsigned char*>(Lib().alloc(kBufferSize));
        if (!buffer) return nullptr;
        io_ = Lib().allocIo(buffer, kBufferSize, 0, this, &Read, nullptr, &Seek);
        if (!io_) Lib().freep(&buffer);
        return io_;
    }
    Limit limitReached() const { return limit_; }
    bool otherFileAsked() const { return otherFileAsked_; }
    // What was read may not be the whole story: a limit cut the reading
    // short (perhaps without an error), or the source names files unread.
    bool SawTooLittle() const { return limit_ != Limit::None || otherFileAsked_; }

    // libavformat's io_open: a source that names other files (a playlist,
    // a reference movie) would have them opened, and one may be a pipe.
    // The probe reads the source alone.
    static int RefuseOtherFiles(AVFormatContext* context, AVIOContext**, const char*, int,
                                AVDictionary**) {
        static_cast<SourceReader*>(context->opaque)->otherFileAsked_ = true;
        return AVERROR(EPERM);
    }

    // libavformat's interrupt callback: also asked between packets and
    // decodes, where no read happens.
    static int Interrupted(void* opaque) {
        auto* self = static_cast<SourceReader*>(opaque);
        if (self->limit_ == Limit::None && std::chrono::steady_clock::now() >= self->deadline_)
            self->limit_ = Limit::Time;
        return self->limit_ != Limit::None;
    }

private:
    static int Read(void* opaque, uint8_t* buffer, int size) {
        auto* self = static_cast<SourceReader*>(opaque);
        if (Interrupted(opaque)) return AVERROR_EXIT;
        if (self->bytesRead_ >= kProbeReadLimit) {
            self->limit_ = Limit::Reading;
            return AVERROR_EXIT;
        }
        size = static_cast<int>(std::min<int64_t>(size, kProbeReadLimit - self->bytesRead_));
        ssize_t n;
        do n = read(self->fd_, buffer, static_cast<size_t>(size));
        while (n < 0 && errno == EINTR);
        if (n < 0) return AVERROR(errno);
        if (n == 0) return AVERROR_EOF;
        self->bytesRead_ += n;
        return static_cast<int>(n);
    }

    static int64_t Seek(void* opaque, int64_t offset, int whence) {
        auto* self = static_cast<SourceReader*>(opaque);
        if (whence & AVSEEK_SIZE) return self->size_;
        const off_t at = lseek(self->fd_, offset, whence & ~AVSEEK_FORCE);
        return at < 0 ? AVERROR(errno) : at;
    }

    int fd_; // owned by the caller, closed after us
    int64_t size_;
    std::chrono::steady_clock::time_point deadline_;
    int64_t bytesRead_ = 0;
    Limit limit_ = Limit::None;
    bool otherFileAsked_ = false;
    AVIOContext* io_ = nullptr;
};

// Declared after the reader, so closed before it: the context reads through it.
struct Input {
    AVFormatContext* context = nullptr;
    ~Input() {
        if (context) Lib().closeInput(&context);
    }
};

// The stream's kind and shape are known.
bool StreamDescribed(const AVCodecParameters* par) {
    if (par->codec_type == AVMEDIA_TYPE_UNKNOWN || par->codec_id == AV_CODEC_ID_NONE) return false;
    if (par->codec_type == AVMEDIA_TYPE_VIDEO) return par->width > 0 && par->height > 0;
    if (par->codec_type == AVMEDIA_TYPE_AUDIO)
        return par->sample_rate > 0 && par->ch_layout.nb_channels > 0;
    return true;
}

// The stream kinds and the duration are known without reading frames.
bool HeaderTellsEnough(const AVFormatContext* context) {
    if (context->duration == AV_NOPTS_VALUE || context->duration <= 0 || context->nb_streams == 0)
        return false;
    for (unsigned i = 0; i < context->nb_streams; ++i)
        if (!StreamDescribed(context->streams[i]->codecpar)) return false;
    return true;
}

Fraction FractionOf(AVRational rate) {
    if (rate.num <= 0 || rate.den <= 0) return {};
    return {.num = rate.num, .den = rate.den};
}

// The picture's facts: shape as shown (a rotation of a quarter turn swaps
// the sides), depth, colours and fields.
void DescribePicture(const AVStream& stream, SourceFacts& facts) {
    const AVCodecParameters& par = *stream.codecpar;
    facts.width = par.width;
    facts.height = par.height;
    facts.pixelAspect = FractionOf(par.sample_aspect_ratio);
    if (const uint8_t* matrix = Lib().sideData(&stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr)) {
        const double degrees = Lib().rotation(reinterpret_cast<const int32_t*>(matrix));
        if (std::isfinite(degrees) &&
            static_cast<long>(std::lround(std::fabs(degrees))) % 180 == 90) {
            std::swap(facts.width, facts.height);
            if (facts.pixelAspect.Known()) std::swap(facts.pixelAspect.num, facts.pixelAspect.den);
        }
    }
    if (const AVPixFmtDescriptor* format =
            Lib().pixelFormat(static_cast<AVPixelFormat>(par.format))) {
        for (int i = 0; i < format->nb_components; ++i)
            facts.bitDepth = std::max(facts.bitDepth, format->comp[i].depth);
    }
    if (par.color_trc == AVCOL_TRC_SMPTE2084)
        facts.transfer = Transfer::Pq;
    else if (par.color_trc == AVCOL_TRC_ARIB_STD_B67)
        facts.transfer = Transfer::Hlg;
    if (par.field_order == AV_FIELD_PROGRESSIVE)
        facts.fields = Fields::Progressive;
    else if (par.field_order != AV_FIELD_UNKNOWN)
        facts.fields = Fields::Interlaced;
    facts.averageRate = FractionOf(stream.avg_frame_rate);
    facts.streamRate = FractionOf(stream.r_frame_rate);
}

void DescribeSound(const AVCodecParameters& par, SourceFacts& facts) {
    facts.channels = par.ch_layout.nb_channels;
    if (par.ch_layout.order == AV_CHANNEL_ORDER_NATIVE) facts.channelMask = par.ch_layout.u.mask;
    facts.sampleRate = par.sample_rate;
}

// The user's reason when libavformat failed with rc.
std::string FailureReason(int rc, const SourceReader& reader) {
    if (reader.otherFileAsked()) return "refers to other files";
    switch (reader.limitReached()) {
    case SourceReader::Limit::Time:
        return "could not be examined within " + std::to_string(kProbeSeconds) + " s";
    case SourceReader::Limit::Reading:
        return "could not be examined within its first " + std::to_string(kProbeReadLimit >> 20) +
               " MB";
    case SourceReader::Limit::None:
        break;
    }
    if (rc == AVERROR(ENOMEM))
        return "could not be examined within " + std::to_string(kProbeMemoryLimit >> 20) +
               " MB of memory";
    return AvError(rc);
}

} // namespace

SourceInfo ProbeSource(const std::string& path, ProbeDepth depth) {
    SourceInfo info;
    // Looked at before it is opened: a device is better left unopened.
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        info.error = std::strerror(errno);
        return info;
    }
    info.error = NotProbed(st);
    if (!info.error.empty()) return info;
    // Whatever is at the name by now is opened without waiting (a pipe
    // would wait for a writer) and looked at again; only that is read.
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0 || fstat(fd.get(), &st) != 0) {
        info.error = std::strerror(errno);
        return info;
    }
    info.error = NotProbed(st);
    if (!info.error.empty()) return info;

    if (!Lib().loaded) {
        info.libraryMissing = true;
        info.error = "libavformat cannot be loaded";
        return info;
    }
    SourceReader reader(fd.get(), st.st_size);
    Input input;
    input.context = Lib().allocContext();
    if (!input.context || !(input.context->pb = reader.Io())) {
        info.error = AvError(AVERROR(ENOMEM));
        return info;
    }
    input.context->interrupt_callback = {&SourceReader::Interrupted, &reader};
    input.context->opaque = &reader;
    input.context->io_open = &SourceReader::RefuseOtherFiles;
    // libavformat's own reading limits, stated here because the probe's
    // bounds rest on them; they are its defaults.
    AVDictionary* options = nullptr;
    Lib().dictSet(&options, "formatprobesize", "1048576", 0);
    Lib().dictSet(&options, "probesize", "5000000", 0);
    Lib().dictSet(&options, "analyzeduration", "5000000", 0);
    // The name goes along for its extension: some formats (raw streams,
    // mp3) are told by it rather than by their first bytes.
    int rc = Lib().openInput(&input.context, path.c_str(), nullptr, &options);
    Lib().dictFree(&options);
    if (rc < 0) {
        input.context = nullptr; // freed by the failed open
        info.error = FailureReason(rc, reader);
        return info;
    }
    // Most containers say in their header what each stream is and how long
    // the whole lasts; only the others need frames read (the slow part).
    if (depth == ProbeDepth::Full || !HeaderTellsEnough(input.context))
        rc = Lib().findStreamInfo(input.context, nullptr);
    if (rc < 0 || reader.SawTooLittle()) {
        info.error = FailureReason(rc, reader);
        return info;
    }
    info.opened = true;

    double longestStream = -1.0;
    bool pictureSeen = false;
    bool soundSeen = false;
    for (unsigned i = 0; i < input.context->nb_streams; ++i) {
        const AVStream* stream = input.context->streams[i];
        char kind = 'o';
        if (stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) kind = 'a';
        // A cover picture is not a video.
        else if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
                 !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC))
            kind = 'v';
        info.streamKinds.push_back(kind);
        // A stream whose shape stayed unknown cannot be converted.
        if (kind == 'o' || !StreamDescribed(stream->codecpar)) continue;
        info.hasAudioOrVideo = true;
        if (kind == 'v' && !pictureSeen) {
            DescribePicture(*stream, info.facts);
            pictureSeen = true;
        }
        if (kind == 'a' && !soundSeen) {
            DescribeSound(*stream->codecpar, info.facts);
            soundSeen = true;
        }
        if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
            longestStream = std::max(longestStream, stream->duration * av_q2d(stream->time_base));
    }
    if (!info.hasAudioOrVideo) {
        info.error = "has no audio or video stream";
        return info;
    }

    if (input.context->duration != AV_NOPTS_VALUE && input.context->duration >= 0)
        info.duration = static_cast<double>(input.context->duration) / AV_TIME_BASE;
    else if (longestStream >= 0.0)
        info.duration = longestStream;
    return info;
}

void LimitMemoryForProbe() {
#if !defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer reserves terabytes of address space for itself.
    struct rlimit limit {};
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur <= kProbeMemoryLimit) return;
    limit.rlim_cur = kProbeMemoryLimit;
    setrlimit(RLIMIT_AS, &limit);
#endif
}
