/*
 * Reports conversion progress for the batch tool as a scheduler front end. On a terminal it
 * redraws a block of the starting and converting jobs plus an overall percent, erasing the lines
 * it drew before. Elsewhere it prints a tab-separated line only when a job's status or tenth of
 * progress changes, and the overall percent when its tens digit changes. Forget must follow each
 * removal from the job list so the per-position memory stays aligned.
 */
#include "tools/batch/batch_front.h"

#include <unistd.h>

#include <vector>

#include "converter/progress.h"
#include "jobs/job.h"
#include "util/textutil.h"

// Escapes so a field never splits a row, e.g. a name holding a tab becomes a backslash and t;
// reserve covers the common case without escapes.
std::string TabField(std::string_view text) {
    std::string field;
    field.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '\t':
            field += "\\t";
            break;
        case '\n':
            field += "\\n";
            break;
        case '\r':
            field += "\\r";
            break;
        case '\\':
            field += "\\\\";
            break;
        default:
            field += c;
        }
    }
    return field;
}

void PrintRefusal(const std::string& path, AddOutcome outcome, const std::string& reason) {
    switch (outcome) {
    case AddOutcome::Added:
        break;
    case AddOutcome::InvalidVideo:
        if (reason.empty())
            fprintf(stderr, "%s Invalid video\n", path.c_str());
        else
            fprintf(stderr, "%s Invalid video (%s)\n", path.c_str(), reason.c_str());
        break;
    case AddOutcome::Refused:
        fprintf(stderr, "%s: could not be probed (is the converter missing?)\n", path.c_str());
        if (!reason.empty()) fprintf(stderr, "  %s\n", reason.c_str());
        break;
    case AddOutcome::PathTooLong:
        fprintf(stderr, "%s: path too long\n", path.c_str());
        break;
    case AddOutcome::ListFull:
        fprintf(stderr, "%s: not added, the job list is full\n", path.c_str());
        break;
    }
}

BatchFrontEnd::BatchFrontEnd(JobStore* store, FILE* out)
    : store_(store), out_(out), terminal_(isatty(fileno(out)) != 0) {}

void BatchFrontEnd::SetBusyState(bool busy) {
    // Going idle redraws at once, skipping the throttle.
    if (!busy) Refresh(true);
}

void BatchFrontEnd::ShowRunProgress(int, int, int percent) {
    percent_ = percent;
    // Only a new tens digit prints: 37 after 29 prints, 38 after 37 does not.
    if (terminal_ || percent / 10 == lastPlainPercent_ / 10) return;
    lastPlainPercent_ = percent;
    fprintf(out_, "Overall %d%%\n", percent);
    fflush(out_);
}

void BatchFrontEnd::ShowJobRow(int position) {
    if (terminal_) {
        Refresh(false);
        return;
    }
    // Plain output: a line when a job reaches a new status, and while it
    // converts, one for every tenth of the way; none for the other ticks.
    ConversionJob* job = JobAt(store_, position);
    if (job == nullptr || position < 0) return;
    // New slots start at status -1, so a job's first reportable status always prints.
    if (static_cast<size_t>(position) >= shown_.size())
        shown_.resize(static_cast<size_t>(position) + 1);
    Shown& shown = shown_[static_cast<size_t>(position)];
    int16_t status = job->status.load();
    if (status == Pending || status == Starting) return;
    int tenth = -1;
    if (status == Converting) {
        double percent = 0.0;
        if (job->progressSlot >= 0 && ProgressRead(job->progressSlot, &percent, nullptr) != 0)
            tenth = static_cast<int>(percent) / 10;
        else
            tenth = 0;
    }
    // A job converting at 43% has tenth 4; a tick at 47% prints nothing. Other statuses keep tenth
    // -1, so only a status change prints for them.
    if (status == shown.status && tenth == shown.tenth) return;
    shown.status = status;
    shown.tenth = tenth;
    std::string text;
    StatusText(*job, text);
    fprintf(out_, "%s\t%s\n", TabField(text).c_str(), TabField(job->sourcePath).c_str());
    fflush(out_);
}

// Keeps shown_ indexed like the store once later jobs move up.
void BatchFrontEnd::Forget(int position) {
    if (position >= 0 && static_cast<size_t>(position) < shown_.size())
        shown_.erase(shown_.begin() + position);
}

void BatchFrontEnd::Refresh(bool force) {
    if (!terminal_) return;
    long now = static_cast<long>(TickCount());
    // Unforced redraws need at least 200 TickCount units since the last one.
    if (!force && now - lastDraw_ < 200) return;
    lastDraw_ = now;
    std::string block;
    // One cursor-up and line-clear per line drawn last time, so drawnLines_ must count exactly the
    // lines printed, the Overall line included.
    for (int i = 0; i < drawnLines_; ++i) block += "\033[A\033[2K";
    block += "\r";
    int lines = 0;
    std::string text;
    int count = JobCount(store_);
    for (int i = 0; i < count; ++i) {
        ConversionJob* job = JobAt(store_, i);
        int16_t status = job->status.load();
        if (status != Converting && status != Starting) continue;
        StatusText(*job, text);
        // Escaped as in the plain lines: a line break would throw the
        // count of lines to redraw.
        block += text + "  " + TabField(job->sourcePath) + "\n";
        ++lines;
    }
    block += "Overall " + std::to_string(percent_) + "%\n";
    ++lines;
    drawnLines_ = lines;
    fputs(block.c_str(), out_);
    fflush(out_);
}

void BatchFrontEnd::Finish() {
    if (terminal_) Refresh(true);
    // Leaves the final block on screen: a later Refresh erases nothing.
    drawnLines_ = 0;
}
