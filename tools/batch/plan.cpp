#include "tools/batch/plan.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "converter/cmdline.h"
#include "converter/profiles.h"
#include "jobs/adding.h"
#include "jobs/job.h"
#include "jobs/source_prober.h"
#include "tools/batch/batch_front.h"
#include "util/files.h"
#include "util/process.h"

namespace {

bool IsPlainWordByte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::strchr("_-./:,+@%=", c) != nullptr;
}

bool HasLineBreak(const std::string& text) {
    return text.find('\n') != std::string::npos;
}

// The program hands its converter a progress slot; a planned job runs on its
// own, on another machine, where the slot would mean nothing.
std::vector<std::string> WithoutProgressSlot(const std::vector<std::string>& argv) {
    std::vector<std::string> kept;
    for (size_t i = 0; i < argv.size(); ++i) {
        if (i > 0 && (argv[i] == "-brmap" || argv[i] == "-brind")) {
            ++i;
            continue;
        }
        kept.push_back(argv[i]);
    }
    return kept;
}

// Files offered to the prober and not yet answered: enough to keep both
// probe runs busy, and a folder of a hundred thousand files is never held
// whole.
constexpr size_t kOfferAhead = 256;

class Planner {
public:
    Planner(JobStore* store, const AppSettings& settings, const std::string& converterPath,
            bool nulSeparated, const volatile sig_atomic_t* interrupted, FILE* out)
        : store_(store), settings_(settings), converterPath_(converterPath),
          nulSeparated_(nulSeparated), interrupted_(interrupted), out_(out),
          prober_(converterPath) {
        SettingsCopyConversion(snapshot_, settings);
    }

    bool Stopped() const { return *interrupted_ != 0 || outFailed_; }

    void Input(const std::string& input) {
        const std::string path = AbsolutePath(input);
        struct stat st {};
        if (path.empty() || stat(path.c_str(), &st) != 0) {
            // Said after the files named before it, as they are planned.
            const int err = errno;
            Drain();
            fprintf(stderr, "%s: %s\n", input.c_str(), strerror(err));
            anyRefused_ = true;
        } else if (S_ISDIR(st.st_mode)) {
            ScanFolderForVideos(
                path,
                [this](const std::string& file) {
                    File(file);
                    return !Stopped();
                },
                [this](const std::string& folder, int err) {
                    Drain();
                    fprintf(stderr, "%s: cannot be read: %s\n", folder.c_str(), strerror(err));
                    anyRefused_ = true;
                });
        } else {
            File(path);
        }
    }

    // Takes in every verdict still to come.
    void Finish() {
        prober_.Close();
        while (!prober_.Finished() && !Stopped()) Take(100);
    }

    int Status() const {
        if (*interrupted_ != 0) return 128 + *interrupted_;
        if (outFailed_) return 1;
        if (planned_ == 0) {
            fprintf(stderr, "movenna-batch: nothing to convert\n");
            return 1;
        }
        fprintf(stderr,
                "movenna-batch: %d conversion%s planned; the output names are reserved in %s\n",
                planned_, planned_ == 1 ? "" : "s", settings_.destFolder.c_str());
        return anyRefused_ ? 1 : 0;
    }

private:
    void Refused(const std::string& path, AddOutcome outcome, const std::string& reason) {
        // After a stop request a failed probe says nothing about the file: its
        // converter may have been ended by the same signal.
        if (*interrupted_ != 0) return;
        anyRefused_ = true;
        PrintRefusal(path, outcome, reason);
    }

    void File(const std::string& path) {
        if (Stopped()) return;
        if (!nulSeparated_ && HasLineBreak(path)) {
            Drain();
            fprintf(stderr,
                    "%s: not planned: a name with a line break does not fit on a plan line; "
                    "use --plan -0\n",
                    path.c_str());
            anyRefused_ = true;
            return;
        }
        prober_.Offer(path);
        // Plan lines leave as soon as their probe answers, while the walk goes on.
        Take(0);
        while (!Stopped() && prober_.Offered() - prober_.Delivered() >= kOfferAhead) Take(5);
    }

    // Plans the files whose verdicts are ready, in the order they were
    // offered; waits up to waitMs when none is.
    void Take(int waitMs) {
        if (Stopped()) {
            prober_.Stop();
            return;
        }
        verdicts_.clear();
        if (prober_.Poll(verdicts_) == 0) {
            prober_.Wait(waitMs);
            prober_.Poll(verdicts_);
        }
        for (const ProbeVerdict& verdict : verdicts_) Plan(verdict);
    }

    // Every file offered so far answered and planned, so that a message
    // about the next file comes after theirs.
    void Drain() {
        while (!Stopped() && prober_.Delivered() < prober_.Offered()) Take(100);
    }

    void Plan(const ProbeVerdict& verdict) {
        if (Stopped()) return;
        const std::string& path = verdict.path;
        const AddOutcome outcome =
            verdict.accepted() ? AddProbedFile(store_, settings_, verdict) : verdict.outcome;
        if (outcome != AddOutcome::Added) {
            Refused(path, outcome, verdict.reason);
            return;
        }
        std::string reason;
        // Only its name is needed: the list stays as small as it was.
        const int index = JobCount(store_) - 1;
        const std::string name = JobAt(store_, index)->displayName;
        JobStoreRemove(store_, index);
        if (Stopped()) return;

        std::string output;
        FileIdentity reserved;
        if (OutputPathReserve(output, &reserved, &reason, settings_.destFolder, name,
                              ProfileExtension(settings_.profileId)) < 0) {
            fprintf(stderr, "%s: not planned: %s\n", path.c_str(), reason.c_str());
            anyRefused_ = true;
            return;
        }
        CommandLine cmd;
        if (!CmdBuildConvert(cmd, converterPath_, path, output, 0, snapshot_, false)) {
            RemoveIfSame(output, reserved);
            fprintf(stderr, "%s: not planned: the converter's command would be too long\n",
                    path.c_str());
            anyRefused_ = true;
            return;
        }
        std::string line = ShellLine(WithoutProgressSlot(cmd.argv));
        line.push_back(nulSeparated_ ? '\0' : '\n');
        // Each job leaves at once: parallel can start it while we probe on.
        if (fwrite(line.data(), 1, line.size(), out_) != line.size() || fflush(out_) != 0) {
            // Nobody got this job: its name is free again. The caller says why.
            RemoveIfSame(output, reserved);
            outFailed_ = true;
            return;
        }
        ++planned_;
    }

    JobStore* store_;
    const AppSettings& settings_;
    AppSettings snapshot_;
    std::string converterPath_;
    bool nulSeparated_;
    const volatile sig_atomic_t* interrupted_;
    FILE* out_;
    int planned_ = 0;
    bool anyRefused_ = false;
    bool outFailed_ = false;
    SourceProber prober_;
    std::vector<ProbeVerdict> verdicts_;
};

} // namespace

std::string ShellWord(const std::string& arg) {
    bool plain = !arg.empty();
    for (char c : arg) plain = plain && IsPlainWordByte(c);
    return plain ? arg : ShellQuote(arg);
}

std::string ShellLine(const std::vector<std::string>& argv) {
    std::string line;
    for (const std::string& arg : argv) {
        if (!line.empty()) line += ' ';
        line += ShellWord(arg);
    }
    return line;
}

int WritePlan(JobStore* store, const AppSettings& settings, const std::string& converterPath,
              const std::vector<std::string>& inputs, bool nulSeparated,
              const volatile sig_atomic_t* interrupted, FILE* out) {
    // A reader that has gone makes the write fail, so that the name taken
    // for the job it missed is given back; the signal would end us first.
    signal(SIGPIPE, SIG_IGN);
    AppSettings absolute = settings;
    absolute.destFolder = AbsolutePath(settings.destFolder);
    const std::string converter = AbsolutePath(converterPath);
    if (absolute.destFolder.empty() || converter.empty()) {
        fprintf(stderr, "movenna-batch: cannot tell the current folder: %s\n", strerror(errno));
        return 1;
    }
    if (!nulSeparated) {
        const std::string& dest = absolute.destFolder;
        for (const std::string* name : {&dest, &converter}) {
            if (!HasLineBreak(*name)) continue;
            fprintf(stderr,
                    "movenna-batch: %s: a name with a line break does not fit on a plan line; "
                    "use --plan -0\n",
                    name->c_str());
            return 1;
        }
    }
    Planner planner(store, absolute, converter, nulSeparated, interrupted, out);
    for (const std::string& input : inputs) {
        if (planner.Stopped()) break;
        planner.Input(input);
    }
    planner.Finish();
    return planner.Status();
}
