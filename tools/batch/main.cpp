// movenna-batch: converts files and folders from a terminal with the same
// core, settings and converter as the window.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "converter/encoders.h"
#include "converter/profiles.h"
#include "converter/progress.h"
#include "converter/progress_slot.h"
#include "jobs/adding.h"
#include "jobs/job.h"
#include "jobs/scheduler.h"
#include "jobs/session.h"
#include "jobs/source_prober.h"
#include "net/worker.h"
#include "settings/datafiles.h"
#include "settings/paths.h"
#include "tools/batch/batch_front.h"
#include "tools/batch/plan.h"
#include "util/files.h"
#include "util/textutil.h"

namespace {

constexpr int kExitUsage = 2;

// The signals that ask us to stop: Ctrl+C, kill, a closed terminal, Ctrl+\.
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// A stop signal this soon after the first is the same request sent twice:
// `timeout` and other supervisors signal the program and then its whole
// process group, microseconds apart, and a busy machine may stretch that a
// little. A person who sees the first Ctrl+C doing nothing takes longer than
// this to press it again.
constexpr int64_t kRepeatWindowMs = 500;

// The first stop signal received, 0 while none came.
volatile sig_atomic_t gInterrupted = 0;
// When it came (CLOCK_MONOTONIC, in milliseconds).
std::atomic<int64_t> gInterruptedAt{0};
static_assert(std::atomic<int64_t>::is_always_lock_free, "read and written in a signal handler");
// The progress channel's name, for a second signal to remove it on the way out.
char gChannelObject[64] = "";

int64_t MonotonicMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void OnInterrupt(int sig) {
    const int savedErrno = errno;
    const int64_t now = MonotonicMs();
    if (gInterrupted == 0) {
        gInterruptedAt.store(now);
        gInterrupted = sig;
        errno = savedErrno;
        return;
    }
    if (now - gInterruptedAt.load() < kRepeatWindowMs) {
        errno = savedErrno;
        return;
    }
    // Asked again while the converters wind down: quit now. They end with
    // us (they follow their parent's death), but the partial outputs stay.
    if (gChannelObject[0] != '\0') shm_unlink(gChannelObject);
    for (int stop : kStopSignals) signal(stop, SIG_DFL);
    raise(sig);
}

void CatchStopSignals() {
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    for (int stop : kStopSignals) sigaddset(&action.sa_mask, stop);
    for (int stop : kStopSignals) sigaction(stop, &action, nullptr);
}

const char* const kUsage =
    "usage: movenna-batch [--profile ID] [--dest DIR] [--jobs N] [--converter PATH]\n"
    "                     [--data-dir DIR] FILE|FOLDER...\n"
    "       movenna-batch --plan [-0] [--profile ID] [--dest DIR] [--converter PATH]\n"
    "                     [--data-dir DIR] FILE|FOLDER...\n"
    "       movenna-batch --list-profiles\n"
    "       movenna-batch --history [--data-dir DIR]\n"
    "\n"
    "Converts every file named (folders are searched at every depth for video\n"
    "and audio files) with the settings of the Movenna window.\n"
    "  --profile ID     output profile (see --list-profiles), with its defaults;\n"
    "                   a profile whose encoder ffmpeg lacks is listed with the\n"
    "                   reason and refused\n"
    "  --dest DIR       destination folder (created when missing)\n"
    "  --jobs N         conversions at once, 1 to 20\n"
    "  --converter PATH converter program (default: movenna-convert beside this one)\n"
    "  --data-dir DIR   folder of settings.dat and history.dat (read only)\n"
    "  --plan           convert nothing: write the converter's command for every\n"
    "                   file, one a line, for GNU parallel or a job array\n"
    "  -0               with --plan: end each command with a NUL byte instead\n"
    "                   (for parallel -0; names with line breaks need it)\n"
    "\n"
    "When the run ends, standard output gets a line for every job: its status,\n"
    "the source and the output file (empty when none was kept), separated by\n"
    "tabs; standard error gets the progress and the reasons. --history prints\n"
    "the source, length, name and status of every entry the same way. In these\n"
    "fields a tab, a line feed, a carriage return and a backslash are written\n"
    "as \\t, \\n, \\r and \\\\; every other byte of a name is kept as it is.\n"
    "\n"
    "Exit status: 0 when every file was converted; 1 when a job did not end\n"
    "as converted or a file or folder named could not be added (even if every\n"
    "job that was added converted), the saved profile's encoder is missing,\n"
    "the destination folder cannot be used,\n"
    "--history could not read the history file whole, or standard output could\n"
    "not be written; 2 for a usage error; 128 plus the signal's number when\n"
    "stopped by SIGINT (Ctrl+C: 130), SIGTERM, SIGHUP or SIGQUIT. A stop ends\n"
    "every conversion, removes the unfinished outputs and still prints the\n"
    "summary; a second Ctrl+C, half a second or more after the first, quits at\n"
    "once and leaves the unfinished outputs behind.\n"
    "\n"
    "--plan probes every file as a run does and writes, for each one accepted,\n"
    "the full movenna-convert command (absolute paths, shell-quoted) to\n"
    "standard output, so that the conversions can run on every machine that\n"
    "shares the folders at the same paths:\n"
    "  movenna-batch --plan -0 --dest /shared/out /shared/in | parallel -0 --sshloginfile HOSTS\n"
    "Each output name is reserved at once as an empty file in the destination,\n"
    "so that plans made at the same time choose other names; a job fills it\n"
    "only with a complete output, never overwrites a finished one, and exits\n"
    "other than 0 when it fails. Without -0 a name holding a line break is\n"
    "refused. Exit status: 0 when every file was planned; 1 when a file or\n"
    "folder could not be, nothing was, the destination folder cannot be used\n"
    "or standard output could not be written; 2 and 128 plus a signal as above.\n";

int UsageError(const char* format, const char* what) {
    fprintf(stderr, "movenna-batch: ");
    fprintf(stderr, format, what);
    fprintf(stderr, "\nTry 'movenna-batch --help' for more information.\n");
    return kExitUsage;
}

bool ParseInt(const char* text, int lo, int hi, int* value) {
    char* end = nullptr;
    long v = strtol(text, &end, 10);
    if (end == text || *end != '\0' || v < lo || v > hi) return false;
    *value = static_cast<int>(v);
    return true;
}

// The converter's own when none is named.
std::string ConverterOrDefault(const std::string& converter) {
    return converter.empty() ? ModuleFilePath("movenna-convert") : converter;
}

// A row whose encoder the installed ffmpeg lacks gets a fifth field saying so.
int ListProfiles(const std::string& converter) {
    const EncoderList installed = QueryEncoders(FfmpegForConverter(ConverterOrDefault(converter)));
    if (!installed.known)
        fprintf(stderr, "movenna-batch: cannot tell which profiles can be converted: %s\n",
                installed.problem.c_str());
    for (int row = 0; row < kProfileCount; ++row) {
        const OutputProfile& p = kProfiles[row];
        printf("%d\t%d\t%s\t.%s", row, p.id, p.name, p.extension);
        const EncoderCheck check = CheckProfile(installed, p);
        if (!check.ok()) printf("\tunavailable: %s", check.reason.c_str());
        printf("\n");
    }
    return 0;
}

std::string DataPath(const std::string& dataDir, const char* name) {
    if (dataDir.empty()) return DataFilePath(name);
    std::string path = dataDir;
    // Too long to open: the reader then says so, naming the whole path.
    if (!PathJoin(path, name)) path += std::string("/") + name;
    return path;
}

int PrintHistory(const std::string& path) {
    JobStore* store = JobStoreCreate();
    // Read only: a damaged file is neither copied aside nor repaired here.
    const HistoryReadResult read = HistoryRead(store, path);
    const int readError = errno;
    int status = 0;
    switch (read) {
    case HistoryReadResult::Missing:
        // Nothing converted yet is no error, but a mistyped folder should show.
        fprintf(stderr, "movenna-batch: no history file at %s\n", path.c_str());
        break;
    case HistoryReadResult::Whole:
        break;
    case HistoryReadResult::Damaged:
        fprintf(stderr,
                "movenna-batch: the history file %s is damaged; only the entries "
                "before the damage are shown\n",
                path.c_str());
        status = 1;
        break;
    case HistoryReadResult::Foreign:
        fprintf(stderr, "movenna-batch: %s is not a history file\n", path.c_str());
        status = 1;
        break;
    case HistoryReadResult::Unreadable:
        fprintf(stderr, "movenna-batch: cannot read the history file %s: %s\n", path.c_str(),
                strerror(readError));
        status = 1;
        break;
    case HistoryReadResult::Folder:
    case HistoryReadResult::Link:
    case HistoryReadResult::Special:
        fprintf(stderr, "movenna-batch: %s %s, not a history file; it is not read\n", path.c_str(),
                read == HistoryReadResult::Folder ? "is a folder"
                : read == HistoryReadResult::Link ? "is a symbolic link"
                                                  : "is not a regular file");
        status = 1;
        break;
    }
    std::string cell;
    for (int i = 0; i < JobCount(store); ++i) {
        ConversionJob* job = JobAt(store, i);
        for (int column = 0; column < kJobColumnCount; ++column) {
            JobCellText(*job, column, cell);
            printf(column == 0 ? "%s" : "\t%s", TabField(cell).c_str());
        }
        printf("\n");
    }
    JobStoreRelease(store);
    return status;
}

// Any file or folder that could not be added makes the exit status 1.
bool gAnyRefused = false;

// True when a file can be made in folder (root included: /proc says no).
// The test file is made beside an open handle of the folder, so that a
// folder whose path leaves room for short output names only still passes.
bool FolderWritable(const std::string& folder, int* err) {
    const UniqueFd dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) {
        *err = errno;
        return false;
    }
    // A file without a name leaves nothing behind, even when we are killed.
    if (UniqueFd(openat(dir.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600)).get() >= 0)
        return true;
    // Not every file system has them: a named file then.
    if (errno != EOPNOTSUPP && errno != EISDIR) {
        *err = errno;
        return false;
    }
    const std::string base = ".movenna-batch-" + std::to_string(getpid());
    for (int n = 0;; ++n) {
        const std::string name = base + "-" + std::to_string(n);
        UniqueFd file(openat(dir.get(), name.c_str(),
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (file.get() >= 0) {
            unlinkat(dir.get(), name.c_str(), 0);
            return true;
        }
        // A name left by a killed run of the same process id: try the next.
        if (errno != EEXIST || n == 99) {
            *err = errno;
            return false;
        }
    }
}

// Why the destination folder could not be made; errno is the creation's.
void ReportNoDestination(const std::string& folder) {
    // A path too long or a file in the folder's place leave errno as it was.
    const int createError = folder.size() > static_cast<size_t>(kPathMaxLen) ? ENAMETOOLONG : errno;
    struct stat st {};
    if (createError != ENAMETOOLONG && lstat(folder.c_str(), &st) == 0)
        fprintf(stderr, "movenna-batch: the destination %s is not a folder\n", folder.c_str());
    else
        fprintf(stderr, "movenna-batch: cannot create the destination folder %s: %s\n",
                folder.c_str(), strerror(createError));
}

// Standard output could not take everything (a full disk, say): a script
// would read a cut summary or list, so the run does not count as a success.
int FinishOutput(int status) {
    if (fflush(stdout) == 0 && ferror(stdout) == 0) return status;
    fprintf(stderr, "movenna-batch: cannot write to standard output: %s\n", strerror(errno));
    return status == 0 ? 1 : status;
}

void ReportRefusal(const std::string& path, AddOutcome outcome, const std::string& reason) {
    // After a stop request a failed probe says nothing about the file: its
    // converter may have been ended by the same signal.
    if (gInterrupted != 0) return;
    if (outcome != AddOutcome::Added) gAnyRefused = true;
    PrintRefusal(path, outcome, reason);
}

// How far the finding may run ahead of the converting: files offered but not
// yet answered by the prober, and accepted jobs that wait for a converter.
// Enough to keep every converter and both probe runs busy, and no more: a
// folder of a hundred thousand files is never held whole.
constexpr size_t kOfferAhead = 256;
constexpr int kJobsAhead = 64;
// How often the finding stops to let the conversions report.
constexpr int64_t kPumpEveryMs = 20;

// One accepted file's line of the summary, kept once its job has left the list.
struct SummaryLine {
    std::string text;  // status, source and output, ready to print
    std::string error; // a failed job's source and the converter's reason
    bool done = false;
};

SummaryLine SummaryOf(const ConversionJob& job) {
    SummaryLine line;
    std::string status;
    StatusText(job, status);
    // Only a file that is there: a stopped or failed job's is gone.
    const char* output = FileExists(job.outputPath) ? job.outputPath.c_str() : "";
    line.text = TabField(status) + "\t" + TabField(job.sourcePath) + "\t" + TabField(output);
    if (job.status.load() == ConvertError && !job.errorText.empty())
        line.error = job.sourcePath + ": " + job.errorText;
    line.done = job.status.load() == Done;
    return line;
}

// Walks the inputs, probes what it finds and converts what is accepted, all
// at once: the first file converts while the rest are still being found.
// Finished jobs leave the list for their summary line, so that any number
// of files passes through a list of at most MaxJobs entries.
int FindAndConvert(ConversionSession& session, const AppSettings& settings,
                   const std::string& converter, const std::vector<std::string>& inputs) {
    JobStore* store = session.store();
    BatchFrontEnd front(store, stderr);
    session.SetFrontEnd(&front);
    SourceProber prober(converter);
    std::vector<SummaryLine> summary;
    // Where each job in the list writes its summary line.
    std::unordered_map<const ConversionJob*, size_t> lineOf;
    std::vector<ProbeVerdict> verdicts;
    bool stopping = false;
    int64_t lastPump = 0;

    const auto waitingJobs = [&] {
        int waiting = 0;
        for (int i = 0; i < JobCount(store); ++i) {
            const int16_t status = JobAt(store, i)->status.load();
            waiting += status == Ready || status == Pending;
        }
        return waiting;
    };
    // Jobs whose worker has ended give their line and leave the list.
    const auto harvest = [&] {
        JobLockGuard lock;
        for (int i = JobCount(store) - 1; i >= 0; --i) {
            ConversionJob* job = JobAt(store, i);
            const int16_t status = job->status.load();
            if (status != Done && status != ConvertError && status != Cancelled) continue;
            if (job->thread.routine == nullptr || !job->thread.exited.load()) continue;
            summary[lineOf[job]] = SummaryOf(*job);
            lineOf.erase(job);
            front.Forget(i);
            JobStoreRemove(store, i);
        }
    };
    const auto pump = [&](int waitMs) {
        lastPump = MonotonicMs();
        if (gInterrupted && !stopping) {
            stopping = true;
            prober.Stop();
            StopAllConversionsNow();
        }
        if (!stopping) {
            const int room = kJobsAhead - waitingJobs();
            verdicts.clear();
            if (room > 0) prober.Poll(verdicts, static_cast<size_t>(room));
            bool added = false;
            for (const ProbeVerdict& verdict : verdicts) {
                const AddOutcome outcome =
                    verdict.accepted() ? AddProbedFile(store, settings, verdict) : verdict.outcome;
                ReportRefusal(verdict.path, outcome, verdict.reason);
                if (outcome != AddOutcome::Added) continue;
                lineOf[JobAt(store, JobCount(store) - 1)] = summary.size();
                summary.emplace_back();
                added = true;
            }
            if (added && JoinRun() == 0 && !Scheduler.Busy) StartConversions();
            // Enough jobs wait: only a job's end (a call from its worker) changes that.
            if (room <= 0) waitMs = std::max(waitMs, 100);
        }
        GuiCallWait(waitMs);
        if (!stopping) harvest();
        front.Refresh(false);
    };

    for (const std::string& input : inputs) {
        if (gInterrupted) break;
        struct stat st {};
        if (stat(input.c_str(), &st) != 0) {
            fprintf(stderr, "%s: %s\n", input.c_str(), strerror(errno));
            gAnyRefused = true;
        } else if (S_ISDIR(st.st_mode)) {
            ScanFolderForVideos(
                input,
                [&](const std::string& path) {
                    prober.Offer(path);
                    // Far enough ahead: wait for the probes and the converters.
                    while (!gInterrupted && prober.Offered() - prober.Delivered() >= kOfferAhead)
                        pump(5);
                    return gInterrupted == 0;
                },
                [](const std::string& folder, int err) {
                    fprintf(stderr, "%s: cannot be read: %s\n", folder.c_str(), strerror(err));
                    gAnyRefused = true;
                },
                [&](const std::string&) {
                    if (MonotonicMs() - lastPump >= kPumpEveryMs) pump(0);
                    return gInterrupted == 0;
                });
        } else {
            prober.Offer(input);
        }
        pump(0);
    }
    prober.Close();
    while (!(prober.Finished() && waitingJobs() == 0 && !Scheduler.Busy) &&
           !(stopping && !Scheduler.Busy))
        pump(prober.Finished() ? 100 : 5);

    session.StopAndWait();
    front.Finish();
    if (stopping) session.CleanUpUnfinished(false);
    int status = 0;
    if (summary.empty() && !stopping) {
        fprintf(stderr, "movenna-batch: nothing to convert\n");
        status = 1;
    }
    // Accepted before the stop, but not yet in the list: stopped all the same.
    if (stopping) {
        verdicts.clear();
        prober.Poll(verdicts);
        for (const ProbeVerdict& verdict : verdicts) {
            if (!verdict.accepted()) continue;
            ConversionJob job;
            job.sourcePath = verdict.path;
            job.status = Cancelled;
            summary.push_back(SummaryOf(job));
        }
    }
    // What is still in the list: the jobs of a stopped run, and any that
    // could not be started.
    for (int i = 0; i < JobCount(store); ++i) {
        ConversionJob* job = JobAt(store, i);
        // Accepted, but the stop came before its turn.
        if (stopping && job->status.load() == Ready) job->status = Cancelled;
        summary[lineOf[job]] = SummaryOf(*job);
    }
    for (const SummaryLine& line : summary) {
        printf("%s\n", line.text.c_str());
        // The converter's reason, beside the summary that scripts read.
        if (!line.error.empty()) fprintf(stderr, "movenna-batch: %s\n", line.error.c_str());
        if (!line.done) status = 1;
    }
    if (gAnyRefused && status == 0) status = 1;
    if (stopping) status = 128 + gInterrupted;
    // The front end goes before the session: nothing may call it then.
    session.SetFrontEnd(nullptr);
    return status;
}

} // namespace

int main(int argc, char** argv) {
    int profileId = -1;
    int jobs = 0;
    std::string dest;
    std::string converter;
    std::string dataDir;
    bool history = false;
    bool plan = false;
    bool planNul = false;
    bool listProfiles = false;
    std::vector<std::string> inputs;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&](const char* option) -> const char* {
            if (i + 1 >= argc) return nullptr;
            (void)option;
            return argv[++i];
        };
        if (optionsEnded || arg.empty() || arg[0] != '-') {
            inputs.push_back(arg);
        } else if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "--help" || arg == "-h") {
            fputs(kUsage, stdout);
            return 0;
        } else if (arg == "--list-profiles") {
            listProfiles = true; // after the rest: --converter tells which ffmpeg
        } else if (arg == "--history") {
            history = true;
        } else if (arg == "--plan") {
            plan = true;
        } else if (arg == "-0") {
            planNul = true;
        } else if (arg == "--profile") {
            const char* v = value("--profile");
            if (v == nullptr) return UsageError("%s needs a value", "--profile");
            if (!ParseInt(v, -32768, 32767, &profileId) ||
                kProfiles[ProfileIndexById(static_cast<int16_t>(profileId))].id != profileId)
                return UsageError("unknown profile id: %s (see --list-profiles)", v);
        } else if (arg == "--jobs") {
            const char* v = value("--jobs");
            if (v == nullptr) return UsageError("%s needs a value", "--jobs");
            if (!ParseInt(v, kMinConversions, kMaxConversions, &jobs))
                return UsageError("--jobs takes a number from 1 to 20, not '%s'", v);
        } else if (arg == "--dest" || arg == "--converter" || arg == "--data-dir") {
            const char* v = value(arg.c_str());
            if (v == nullptr || *v == '\0') return UsageError("%s needs a value", arg.c_str());
            (arg == "--dest" ? dest : arg == "--converter" ? converter : dataDir) = v;
        } else {
            return UsageError("unknown option: %s", arg.c_str());
        }
    }
    if (listProfiles) return FinishOutput(ListProfiles(converter));
    if (history && !inputs.empty())
        return UsageError("--history takes no files or folders: %s", inputs.front().c_str());
    if (planNul && !plan) return UsageError("%s works only with --plan", "-0");
    if (plan && history) return UsageError("%s", "--plan and --history do not go together");
    if (history) return FinishOutput(PrintHistory(DataPath(dataDir, kHistoryFileName)));
    if (inputs.empty()) return UsageError("%s", "no files or folders named");

    // The settings as the window would use them; this tool never writes them.
    AppSettings settings;
    SettingsReset(settings);
    const std::string settingsPath = DataPath(dataDir, kSettingsFileName);
    // No settings file is a fresh start, but a data folder that is not
    // there is likely mistyped.
    if (!dataDir.empty() && !FolderExists(dataDir))
        fprintf(stderr, "movenna-batch: cannot read the settings file %s: %s; using the defaults\n",
                settingsPath.c_str(), strerror(ENOENT));
    const DataFileOutcome read = SettingsLoad(settings, settingsPath);
    if (!read.message.empty()) fprintf(stderr, "movenna-batch: %s\n", read.message.c_str());
    if (profileId != -1)
        ProfileApplyDefaults(settings, ProfileIndexById(static_cast<int16_t>(profileId)));
    // Refused before anything converts: every file would fail the same way.
    const EncoderList installed = QueryEncoders(FfmpegForConverter(ConverterOrDefault(converter)));
    if (const EncoderCheck check = CheckSettings(installed, settings); !check.ok()) {
        const std::string why = check.reason + " (" + installed.ffmpegPath + ")";
        if (profileId != -1)
            return UsageError("%s", ("profile " + std::to_string(profileId) +
                                     " cannot be used: " + why + "; see --list-profiles")
                                        .c_str());
        fprintf(stderr,
                "movenna-batch: the saved profile %d cannot be used: %s; choose another "
                "with --profile\n",
                settings.profileId, why.c_str());
        return 1;
    }
    if (jobs != 0) settings.maxConversions = static_cast<int16_t>(jobs);
    settings.shutdownAfter = 0;
    settings.exitAfter = 0;
    if (!dest.empty()) {
        settings.destFolder = dest;
    } else if (!FolderExists(settings.destFolder)) {
        // An unplugged drive, say: the files go elsewhere, and the user must know where.
        const std::string stored = settings.destFolder;
        settings.destFolder = DefaultDestFolder();
        if (!stored.empty())
            fprintf(stderr, "movenna-batch: the destination folder %s is not there; using %s\n",
                    stored.c_str(), settings.destFolder.c_str());
    }
    if (!CreateFolderTree(settings.destFolder)) {
        ReportNoDestination(settings.destFolder);
        return 1;
    }
    int writeError = 0;
    if (!FolderWritable(settings.destFolder, &writeError)) {
        fprintf(stderr, "movenna-batch: cannot write to the destination folder %s: %s\n",
                settings.destFolder.c_str(), strerror(writeError));
        return 1;
    }
    converter = ConverterOrDefault(converter);

    ConversionSession session;
    if (!session.Open(nullptr, &settings, converter)) {
        fprintf(stderr, "movenna-batch: cannot create the progress channel: %s\n",
                ProgressOpenFailureText(ProgressOpenError()).c_str());
        return 1;
    }
    snprintf(gChannelObject, sizeof gChannelObject, "%s%s", kProgressNamePrefix,
             ProgressChannelName());
    CatchStopSignals();
    if (plan)
        return FinishOutput(WritePlan(session.store(), settings, converter, inputs, planNul,
                                      &gInterrupted, stdout));

    return FinishOutput(FindAndConvert(session, settings, converter, inputs));
}
