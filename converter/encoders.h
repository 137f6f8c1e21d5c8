// Which encoders the installed ffmpeg has, and which of them a profile needs:
// a row whose encoder is missing is shown as such instead of failing later.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "converter/profiles.h"

// What ffmpeg said it can encode with. Not known (no ffmpeg, it failed, it
// took too long, or it printed something else): then nothing counts as
// missing, and the converter says why when it runs.
struct EncoderList {
    bool known = false;
    std::vector<std::string> names; // sorted
    std::string ffmpegPath;
    std::string problem; // why it is not known
};

// How long ffmpeg may take to list its encoders (its start-up is most of it).
constexpr int kEncoderQueryTimeoutMs = 5000;

// The encoder names of `ffmpeg -encoders` output: the second word of every
// line after the "------" rule, sorted. False when there is no such rule.
bool ParseEncoderListing(std::string_view text, std::vector<std::string>& names);

// The ffmpeg that the converter at converterPath runs: the one beside it,
// else the first on PATH; "" when there is none.
std::string FfmpegForConverter(const std::string& converterPath);

// The files that decide which encoders the ffmpeg program at ffmpegPath has:
// each libavcodec and libavformat it needs, in every folder the loader may
// take it from (its RPATH or RUNPATH, LD_LIBRARY_PATH, /etc/ld.so.conf and
// the system folders), where a file stands. Empty for a program that needs
// none (a static build) or is no program of this machine (a script).
std::vector<std::string> FfmpegLibraryFiles(const std::string& ffmpegPath);

// Runs `ffmpeg -hide_banner -encoders` once and waits for it at most timeoutMs.
// A listing that has every encoder the rows use is remembered in the user's
// cache folder (XDG_CACHE_HOME, else ~/.cache: movenna/encoders) for a day,
// and read from there instead while neither the ffmpeg file nor those of
// FfmpegLibraryFiles has changed. A listing that lacks one is never taken
// from there: ffmpeg is asked before a row is refused.
EncoderList QueryEncoders(const std::string& ffmpegPath, int timeoutMs = kEncoderQueryTimeoutMs);

// One query for the whole program, run on a thread of its own so that a
// window never waits for it. Starting it again for the same ffmpeg does
// nothing; another ffmpeg replaces the earlier answer. Called from one
// thread only (the window's, or a test's).
void EncodersQueryStart(const std::string& ffmpegPath);
// The answer of the last query started, waiting at most waitMs for it; not
// known while it runs, and when none was started.
EncoderList EncodersInstalled(int waitMs = 0);
// Whether the last query started has ended (true when none was started).
bool EncodersQueryDone();

// What a profile row needs and the installed ffmpeg lacks.
struct EncoderCheck {
    std::vector<std::string> missing; // ffmpeg's encoder names
    std::string reason;               // "ffmpeg here has no libsvtav1 encoder"; "" when none
    bool ok() const { return missing.empty(); }
};

// The ffmpeg encoder that a codec tag makes the converter run in a file with
// this extension; "" for no tag (ffmpeg then picks the container's own).
std::string EncoderForTag(const char* tag, const char* extension);

// A codec tag of a row's list (video or audio) checked alone.
EncoderCheck CheckCodecTag(const EncoderList& installed, const OutputProfile& row, const char* tag);
// The row with the codec tags it uses by default.
EncoderCheck CheckProfile(const EncoderList& installed, const OutputProfile& row);
// The row with the given tags; a side turned off (or the video of an audio
// row) needs no encoder.
EncoderCheck CheckProfile(const EncoderList& installed, const OutputProfile& row,
                          const std::string& videoTag, const std::string& audioTag,
                          bool videoOff = false, bool audioOff = false);
// The settings' profile with their own codec tags and switches.
EncoderCheck CheckSettings(const EncoderList& installed, const AppSettings& settings);
