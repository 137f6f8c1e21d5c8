// movenna-convert: probes a source in-process and converts it by running
// ffmpeg, reporting through the program's shared progress slot.
#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "converter/progress_slot.h"
#include "tools/convert/ffmpeg_run.h"
#include "tools/convert/options.h"
#include "tools/convert/probe.h"
#include "tools/convert/probe_list.h"
#include "tools/convert/run_files.h"
#include "tools/convert/slot.h"
#include "tools/convert/translate.h"
#include "util/files.h"
#include "util/process.h"

namespace {

// Besides kConverterExitInvalidSource (the source is rejected) and
// kConverterExitAudioRefused (the program retries without the audio
// options), the exit codes only mean "failed".
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitNoFfmpeg = 127;
constexpr size_t kErrorLinesShown = 12;

void PrintUsage(FILE* out) {
    std::fputs(
        "usage: movenna-convert [-y] [-an] [-vn] -i SOURCE [-brmap DIGITS -brind N]\n"
        "                       [-vcodec X [-vtag T]] [-acodec Y] [-f F] [-s WxH] [-r RATE]\n"
        "                       [-b Nkb | -sameq] [-ab N.Nkb] [-ac N] [-ar N] [-vol N]\n"
        "                       [-aspect A] [--dry-run] [ffmpeg options] OUTPUT\n"
        "       movenna-convert -i SOURCE          (probe: prints the duration)\n"
        "       movenna-convert --probe-list       (probes the NUL-separated paths on stdin)\n"
        "       movenna-convert --help\n",
        out);
}

// Started by the program (it gave us a progress slot): the program stops us
// through the slot, so the terminal's Ctrl+C and Ctrl+\ are for it alone,
// and we must not outlive it. Its death ends the run as SIGTERM does.
void FollowTheProgram() {
    signal(SIGINT, SIG_IGN);
    signal(SIGQUIT, SIG_IGN);
    prctl(PR_SET_PDEATHSIG, SIGTERM);
}

int RunProbe(const ConvertRequest& request, SlotLink* slot) {
    // The program reads the duration from the slot: without one, whatever
    // it found there would pass for this file's measure.
    if (request.HasSlot() && !slot) {
        std::fprintf(stderr, "movenna-convert: cannot open the progress channel %s (slot %d)\n",
                     request.channelName.c_str(), request.slotIndex);
        return kExitFailed;
    }
    LimitMemoryForProbe();
    const SourceInfo info = ProbeSource(request.source);
    if (info.libraryMissing) {
        // Not the source's fault: do not have it called invalid.
        std::fprintf(stderr, "movenna-convert: %s\n", info.error.c_str());
        return kExitFailed;
    }
    if (!info.Usable()) {
        // The program names the source itself and shows our reason with it.
        if (request.HasSlot())
            std::fprintf(stderr, "%s\n", info.error.c_str());
        else
            std::fprintf(stderr, "movenna-convert: %s: not a usable video or audio file (%s)\n",
                         request.source.c_str(), info.error.c_str());
        return kConverterExitInvalidSource;
    }
    // A raw stream's length is unknown: kDurationUnknown tells the program so.
    if (slot)
        slot->SetDuration(info.duration);
    else if (info.duration == kDurationUnknown)
        std::printf("duration=unknown\n");
    else
        std::printf("duration=%.6f\n", info.duration);
    return 0;
}

// ffmpeg names the files by the descriptor paths we gave it; the user knows
// them by their own names.
std::string WithOurNames(std::string line, const FfmpegEnds& ends, const ConvertRequest& request) {
    const std::pair<const std::string*, const std::string*> names[] = {
        {&ends.input, &request.source}, {&ends.output, &request.output}};
    for (const auto& [url, name] : names) {
        for (size_t at = 0; (at = line.find(*url, at)) != std::string::npos; at += name->size())
            line.replace(at, url->size(), *name);
    }
    return line;
}

// The reason a run failed, as the last line of standard error: the program
// shows that line to the user. With a slot the program adds whose run it was.
void SayWhy(const ConvertRequest& request, const std::string& reason) {
    std::fprintf(stderr, "%s%s\n", request.HasSlot() ? "" : "movenna-convert: ", reason.c_str());
}

// Why ffmpeg's run failed, in the most specific words at hand; the file
// system's reason for a failed write is taken before this.
std::string FfmpegFailure(const RunOutcome& outcome, const FfmpegEnds& ends,
                          const ConvertRequest& request) {
    const bool writesVideo =
        !request.noVideo && !ContainerFor(request.format, request.output).audioOnly;
    const bool writesAudio = !request.noAudio;
    if (outcome.log.NothingToWrite()) {
        if (!writesVideo && !outcome.log.InputHas('a')) return "The source has no sound to convert";
        if (!writesAudio && !outcome.log.InputHas('v'))
            return "The source has no picture to convert";
        return "The source has nothing this format can hold";
    }
    // A crash is the reason, whatever was logged before it.
    if (!outcome.exited)
        return "ffmpeg was ended by signal " + std::to_string(outcome.termSignal) + " (" +
               strsignal(outcome.termSignal) + ")";
    const std::string reason = outcome.log.Reason();
    if (!reason.empty()) return WithOurNames(reason, ends, request);
    return "ffmpeg failed (exit " + std::to_string(outcome.exitCode) + ")";
}

// The muxer for the output: by our own table, else as libavformat would
// choose it by the name. Empty when neither knows.
std::string OutputMuxer(const ConvertRequest& request) {
    const ContainerInfo container = ContainerFor(request.format, request.output);
    return container.muxer.empty() ? GuessMuxerByName(request.output) : container.muxer;
}

int RunConversion(const ConvertRequest& request, SlotLink* slot) {
    std::string folder;
    ProgramFolder(folder);
    const std::string ffmpeg = FindFfmpeg(folder);
    const std::string muxer = OutputMuxer(request);
    if (request.dryRun) {
        FfmpegEnds ends = EndsByName(request);
        ends.muxer = muxer;
        const SourceInfo info = NeedsSourceFacts(request)
                                    ? ProbeSource(request.source, ProbeDepth::Full)
                                    : SourceInfo{};
        std::string line = ShellQuote(ffmpeg.empty() ? "ffmpeg" : ffmpeg);
        for (const std::string& arg : TranslateForFfmpeg(request, ends, info.facts))
            line += " " + ShellQuote(arg);
        std::printf("%s\n", line.c_str());
        return 0;
    }
    if (ffmpeg.empty()) {
        std::fputs("movenna-convert: ffmpeg was not found beside this program nor on PATH; "
                   "install ffmpeg to convert\n",
                   stderr);
        return kExitNoFfmpeg;
    }
    if (muxer.empty()) {
        SayWhy(request, "cannot tell the output format from the name " + request.output +
                            "; give it with -f");
        return kExitFailed;
    }
    if (slot) {
        slot->SetPercent(0.0);
        // Stopped before it began: nothing was written.
        if (slot->StopRequested()) return kConverterExitStopped;
    }

    // ffmpeg opens neither name itself: it gets the files we opened, as
    // /proc/self/fd/N (a path it can seek in, unlike a pipe).
    std::string error;
    UniqueFd source;
    if (!OpenSource(request.source, source, error)) {
        SayWhy(request, error);
        return kExitFailed;
    }
    OutputFile output; // removes the unfinished file on every way out
    if (!output.Create(request.output, error)) {
        SayWhy(request, error);
        return kExitFailed;
    }
    const FfmpegEnds ends = {.input = FfmpegFileArg(DescriptorPath(source.get())),
                             .output = FfmpegFileArg(DescriptorPath(output.fd())),
                             .muxer = muxer};

    // Measured through our descriptor too: the name may lead elsewhere by now.
    const std::string measured = DescriptorPath(source.get());
    // What is converted is measured first: its pixel format, colours,
    // fields, rate and channels decide the filters. A stream copy needs none.
    std::optional<SourceInfo> measuredFirst;
    if (NeedsSourceFacts(request)) measuredFirst = ProbeSource(measured, ProbeDepth::Full);

    RunSetup setup;
    setup.ffmpegPath = ffmpeg;
    setup.args =
        TranslateForFfmpeg(request, ends, measuredFirst ? measuredFirst->facts : SourceFacts{});
    setup.passFds = {source.get(), output.fd()};
    setup.slot = slot;
    setup.printProgress = !slot && isatty(STDERR_FILENO);
    StreamKinds kinds;
    setup.measureDuration = [&measured, &measuredFirst, &kinds]() {
        const SourceInfo info = measuredFirst ? *measuredFirst : ProbeSource(measured);
        kinds = info.streamKinds;
        return info.duration; // 0 or unknown: progress stays at 0
    };
    const RunOutcome outcome = RunFfmpeg(setup);
    if (!outcome.started) {
        std::fprintf(stderr, "movenna-convert: cannot run %s: %s\n", ffmpeg.c_str(),
                     outcome.startError.c_str());
        return kExitFailed;
    }

    const int endSignal = outcome.endSignal != 0 ? outcome.endSignal : EndSignalReceived();
    if (endSignal != 0) {
        // Started by the program, a signal means it has gone (or it is
        // past caring): nobody else will remove the name it reserved.
        if (slot) output.RemoveReservation();
        std::fprintf(stderr, "movenna-convert: ended by signal %d\n", endSignal);
        return 128 + endSignal;
    }
    if (outcome.stopRequested || (slot && slot->StopRequested())) return kConverterExitStopped;

    const bool ffmpegFailed = !outcome.exited || outcome.exitCode != 0;
    if (ffmpegFailed) {
        if (outcome.exited)
            std::fprintf(stderr, "movenna-convert: ffmpeg failed (exit %d):\n", outcome.exitCode);
        else
            std::fprintf(stderr, "movenna-convert: ffmpeg ended by signal %d:\n",
                         outcome.termSignal);
        for (const std::string& line : outcome.log.ErrorLines(kErrorLinesShown))
            std::fprintf(stderr, "%s\n", WithOurNames(line, ends, request).c_str());
    }
    // ffmpeg 5.1 exits 0 when the disk fills near the end: the output is
    // complete only when nothing failed on the way to the disk and the file
    // holds what ffmpeg last said it wrote.
    if (!outcome.log.WriteError().empty()) {
        SayWhy(request, request.output + ": " + outcome.log.WriteError());
        return kExitFailed;
    }
    if (ffmpegFailed) {
        // The program tries once more without the audio values; should that
        // fail as well, this reason is the one the user sees.
        SayWhy(request, FfmpegFailure(outcome, ends, request));
        return outcome.log.AudioRefused(kinds) ? kConverterExitAudioRefused : kExitFailed;
    }
    if (!output.Finish(error)) {
        SayWhy(request, error);
        return kExitFailed;
    }
    const off_t size = output.Size();
    if (outcome.last.ended && outcome.last.totalSize > 0 &&
        static_cast<double>(size) != outcome.last.totalSize) {
        SayWhy(request, request.output + ": incomplete (" + std::to_string(size) + " of " +
                            std::to_string(static_cast<long long>(outcome.last.totalSize)) +
                            " bytes written)");
        return kExitFailed;
    }
    // A stop or an end asked for at the last moment still wins: the program
    // counts the run as not done.
    if (slot && slot->StopRequested()) return kConverterExitStopped;
    if (EndSignalReceived() != 0) {
        if (slot) output.RemoveReservation();
        return 128 + EndSignalReceived();
    }
    if (!output.Commit(error)) {
        SayWhy(request, error);
        return kExitFailed;
    }
    if (slot) slot->SetPercent(100.0);
    // Not a failure: what could be read is converted. Said for whoever reads on.
    if (outcome.log.DecodeErrors() > 0)
        std::fprintf(stderr,
                     "%s%sthe source had %d decoding errors; what could be read was converted\n",
                     request.HasSlot() ? "" : "movenna-convert: ", kConverterNotePrefix,
                     outcome.log.DecodeErrors());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        PrintUsage(stdout);
        return 0;
    }
    if (args.size() == 1 && args[0] == "--probe-list") {
        // Run by the program, which ends it by closing the list or by a
        // signal; nothing is written but the answers, so any signal may end it.
        FollowTheProgram();
        LimitMemoryForProbe();
        return RunProbeList(STDIN_FILENO, stdout);
    }
    ConvertRequest request;
    std::string error;
    if (!ParseConvertArgs(args, request, error)) {
        // The last line says what was wrong: the program shows that one.
        PrintUsage(stderr);
        std::fprintf(stderr, "movenna-convert: %s\n", error.c_str());
        return kExitUsage;
    }
    InstallStopSignalHandlers();
    if (request.HasSlot()) FollowTheProgram();
    // A missing channel or a bad index only costs the progress display.
    std::unique_ptr<SlotLink> slot;
    if (request.HasSlot()) slot = SlotLink::Open(request.channelName, request.slotIndex);
    if (request.IsProbe()) return RunProbe(request, slot.get());
    return RunConversion(request, slot.get());
}
