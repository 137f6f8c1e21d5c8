// Videos entering the list: the open-file dialog, drag and drop, and the
// command line.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <mutex>
#include <thread>

#include <QAction>
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMimeData>
#include <QStatusBar>
#include <QUrl>

#include "app/Main.h"
#include "converter/progress.h"
#include "jobs/job.h"
#include "jobs/source_prober.h"
#include "ui/FileFilter.h"
#include "ui/Lvdata.h"
#include "ui/Shell.h"
#include "util/files.h"
#include "util/textutil.h"

namespace {

// Every file chosen is taken: a full list is told as such when adding.
constexpr int kMaxDialogFiles = std::numeric_limits<int>::max();
// Folders named in one "could not be read" message, files in one "could not
// be examined" message.
constexpr size_t kUnreadableShown = 5;
constexpr size_t kRefusedShown = 5;
// Longer words of the converter are cut for the message box.
constexpr qsizetype kReasonShownMax = 300;
// The verdicts are taken in this often, each time for at most the budget,
// so that the window keeps painting and answering however many files come.
constexpr int kAddingTickMs = 20;
constexpr qint64 kTickBudgetMs = 30;
constexpr size_t kVerdictsPerPoll = 256;
// Found files not yet examined, beyond which the walk waits.
constexpr size_t kFoundAhead = 4096;
constexpr int kFoundAheadWaitMs = 10;
constexpr int kStoppedShownMs = 5000;

QString ReasonShown(const std::string& reason) {
    QString text = QString::fromLocal8Bit(reason);
    if (text.size() > kReasonShownMax) text = text.left(kReasonShownMax) + QStringLiteral("...");
    return text;
}

// The first files one a line, each with its reason when it has one, then
// how many more there were.
QString FilesShown(const std::vector<std::pair<std::string, std::string>>& files, int total) {
    QString list;
    for (const auto& [file, reason] : files) {
        list += QStringLiteral("\n") + QString::fromStdString(file);
        if (!reason.empty()) list += QStringLiteral("\n    ") + ReasonShown(reason);
    }
    const int more = total - static_cast<int>(files.size());
    if (more > 0) list += QStringLiteral("\n") + TFMain::tr("and %1 more").arg(more);
    return list;
}

std::string Translated(const char* text) {
    return QCoreApplication::translate("TFMain", text).toStdString();
}

std::vector<std::string> LocalPaths(const QMimeData* data) {
    std::vector<std::string> paths;
    if (data == nullptr || !data->hasUrls()) return paths;
    for (const QUrl& url : data->urls()) {
        if (url.isLocalFile()) paths.push_back(url.toLocalFile().toStdString());
    }
    return paths;
}

} // namespace

std::string CommandLinePath(const std::string& argument) {
    // A name that cannot be made absolute is handed on as it was given.
    std::string path = argument.empty() ? argument : AbsolutePath(argument);
    return path.empty() ? argument : path;
}

void BuildOpenFilter(std::string& filter) {
    filter.clear();
    FilterAddAll(filter, Translated(QT_TRANSLATE_NOOP("TFMain", "All supported files")),
                 SupportedExtensions);
    FilterAddGroup(filter, Translated(QT_TRANSLATE_NOOP("TFMain", "Video Files")),
                   kVideoFileExtensions);
    FilterAddGroup(filter, Translated(QT_TRANSLATE_NOOP("TFMain", "Windows Media Files")),
                   kWindowsMediaExtensions);
    FilterAddGroup(filter, Translated(QT_TRANSLATE_NOOP("TFMain", "DVD Files")), kDvdExtensions);
    FilterAddGroup(filter, Translated(QT_TRANSLATE_NOOP("TFMain", "Audio Files")),
                   kAudioFileExtensions);
    FilterAddGroup(filter, Translated(QT_TRANSLATE_NOOP("TFMain", "Real Media Files")),
                   kRealMediaExtensions);
    FilterAddGroup(filter, Translated(QT_TRANSLATE_NOOP("TFMain", "All Files")), "*");
}

// One adding: the finder walks the named paths on its own thread and offers
// every video it finds to the prober; the window's timer takes the verdicts
// in, in the order the files were offered.
struct TFMain::AddingRun {
    explicit AddingRun(const std::string& converterPath) : prober(converterPath) {}
    ~AddingRun() {
        stop = true;
        prober.Stop();
        if (finder.joinable()) finder.join();
    }
    AddingRun(const AddingRun&) = delete;
    AddingRun& operator=(const AddingRun&) = delete;

    // The files of a few refusals of one kind, each with its reason, and how many.
    struct Tally {
        int count = 0;
        std::vector<std::pair<std::string, std::string>> first;
        void Note(const std::string& path, const std::string& reason) {
            if (first.size() < kRefusedShown) first.emplace_back(path, reason);
            ++count;
        }
    };

    SourceProber prober;
    std::thread finder;
    std::atomic<bool> stop{false};
    std::atomic<bool> found{false}; // every path has been walked (or the walk stopped)

    std::mutex mutex;
    std::string lookingIn;               // the entry the walk has reached
    std::vector<std::string> unreadable; // the finder's own until found

    bool offerRun = false;
    bool stopped = false;
    std::string lastPath;
    int added = 0;
    Tally invalid, tooLong, refused, listFull;
};

void TFMain::AddingRunEnd::operator()(AddingRun* run) const {
    delete run;
}

namespace {

// Hands path to the prober, waiting while the walk is far ahead of the
// verdicts taken in: found paths would only pile up in memory.
bool OfferFound(TFMain::AddingRun& run, const std::string& path) {
    while (!run.stop && run.prober.Offered() - run.prober.Delivered() >= kFoundAhead)
        std::this_thread::sleep_for(std::chrono::milliseconds(kFoundAheadWaitMs));
    if (run.stop) return false;
    run.prober.Offer(path);
    return true;
}

// The finder's thread: the paths of a drop or the command line in their
// order, folders searched at every depth.
void FindVideos(TFMain::AddingRun& run, const std::vector<std::string>& paths) {
    const auto onFile = [&run](const std::string& file) { return OfferFound(run, file); };
    const auto onError = [&run](const std::string& folder, int) {
        std::lock_guard<std::mutex> lock(run.mutex);
        run.unreadable.push_back(folder);
    };
    const auto onEntry = [&run](const std::string& entry) {
        std::lock_guard<std::mutex> lock(run.mutex);
        run.lookingIn = entry;
        return !run.stop;
    };
    for (const std::string& path : paths) {
        if (run.stop) break;
        struct stat st {};
        if (stat(path.c_str(), &st) != 0) continue; // gone or never there: nothing to add
        if (S_ISDIR(st.st_mode))
            ScanFolderForVideos(path, onFile, onError, onEntry);
        else if (HasSupportedExtension(path))
            OfferFound(run, path);
    }
    run.prober.Close();
    run.found = true;
}

void EnableCommands(TFMain& window, std::initializer_list<Cmd> commands, bool on) {
    for (Cmd cmd : commands) {
        for (QObject* target : window.commandTargets(cmd)) {
            if (auto* action = qobject_cast<QAction*>(target))
                action->setEnabled(on);
            else if (auto* widget = qobject_cast<QWidget*>(target))
                widget->setEnabled(on);
        }
    }
}

} // namespace

bool TFMain::BeginAdding(bool offerRun) {
    if (Scheduler.Busy || adding_ || Closing || store() == nullptr) return false;
    // A worker of the last run may still be a few steps from its end, and
    // the oldest entries can be dropped when the list is full.
    WaitForAllWorkersExited(store());
    addRun_.reset(new AddingRun(converterPath_));
    addRun_->offerRun = offerRun;
    adding_ = true;
    addingTimer_.setInterval(kAddingTickMs);
    addingTimer_.start();
    ShowAddingProgress();
    UpdateCommandStates();
    return true;
}

void TFMain::AddingTick() {
    if (!addRun_) {
        addingTimer_.stop();
        return;
    }
    AddingRun& run = *addRun_;
    // Read before the verdicts: a walk found complete here has offered all
    // it will, so a prober finished below has answered every file.
    const bool found = run.found;
    const int addedBefore = run.added;
    QElapsedTimer spent;
    spent.start();
    std::vector<ProbeVerdict> verdicts;
    while (!spent.hasExpired(kTickBudgetMs)) {
        verdicts.clear();
        if (run.prober.Poll(verdicts, kVerdictsPerPoll) == 0) break;
        for (const ProbeVerdict& verdict : verdicts) {
            switch (AddProbedFile(store(), settings_, verdict)) {
            case AddOutcome::Added:
                ++run.added;
                break;
            case AddOutcome::InvalidVideo:
                run.invalid.Note(verdict.path, verdict.reason);
                break;
            case AddOutcome::PathTooLong:
                run.tooLong.Note(verdict.path, "");
                break;
            case AddOutcome::Refused:
                run.refused.Note(verdict.path, verdict.reason);
                break;
            case AddOutcome::ListFull:
                run.listFull.Note(verdict.path, "");
                break;
            }
        }
    }
    if (run.added != addedBefore) {
        // One redraw for all the files of this tick.
        Scheduler.JobListChanged = true;
        RefreshJobList();
        ShowJobCount();
        if (addedBefore == 0) LVBook->setFocus();
        LVBook->lvdGoto(JobCount(store()) - 1);
    }
    if (found && run.prober.Finished()) {
        EndAdding(true);
        return;
    }
    ShowAddingProgress();
}

void TFMain::ShowAddingProgress() {
    if (!addRun_) return;
    AddingRun& run = *addRun_;
    const size_t examined = run.prober.Delivered();
    const size_t offered = run.prober.Offered();
    if (run.stopped) {
        statusBar()->showMessage(tr("Stopping ..."));
    } else if (!run.found) {
        std::string entry;
        {
            std::lock_guard<std::mutex> lock(run.mutex);
            entry = run.lookingIn;
        }
        if (entry.empty())
            statusBar()->showMessage(
                tr("Adding files: %1 of %2 found so far ...").arg(examined).arg(offered));
        else
            statusBar()->showMessage(tr("Adding files: %1 of %2 found so far ...  (looking in %3)")
                                         .arg(examined)
                                         .arg(offered)
                                         .arg(QFileInfo(QString::fromStdString(entry)).path()));
    } else {
        statusBar()->showMessage(tr("Adding files: %1 of %2").arg(examined).arg(offered));
    }
}

void TFMain::StopAdding() {
    if (!addRun_ || addRun_->stopped) return;
    addRun_->stopped = true;
    addRun_->stop = true;
    // The converter runs end now; the walk ends at its next entry, and the
    // timer takes in what was examined before.
    addRun_->prober.Stop();
    ShowAddingProgress();
}

void TFMain::EndAdding(bool report) {
    addingTimer_.stop();
    std::unique_ptr<AddingRun, AddingRunEnd> run = std::move(addRun_);
    adding_ = false;
    if (!run) return;
    // Ends the walk and the converter runs, if they still go.
    const bool stopped = run->stopped;
    run->stop = true;
    run->prober.Stop();
    if (run->finder.joinable()) run->finder.join();
    if (!report) return;

    if (stopped)
        statusBar()->showMessage(run->added == 1
                                     ? tr("Adding stopped: 1 video added")
                                     : tr("Adding stopped: %1 videos added").arg(run->added),
                                 kStoppedShownMs);
    else
        statusBar()->clearMessage();
    RememberAddFolder(run->lastPath);
    // Adding kept these off even without an entry to decide on.
    EnableCommands(*this, {Cmd::Add, Cmd::Convert, Cmd::RemoveButton}, !Scheduler.Busy);
    UpdateCommandStates();

    // One message for each kind of refusal, however many files it took.
    if (run->invalid.count == 1) {
        const auto& [file, reason] = run->invalid.first[0];
        QString text = tr("%1 Invalid video").arg(QString::fromStdString(file));
        // The converter's own words, when it gave any.
        if (!reason.empty()) text += QStringLiteral("\n") + ReasonShown(reason);
        AppMessageBox(this, kMbOk, Title(), text);
    } else if (run->invalid.count > 1) {
        QString text;
        for (const auto& [file, reason] : run->invalid.first) {
            if (!text.isEmpty()) text += QStringLiteral("\n");
            text += tr("%1 Invalid video").arg(QString::fromStdString(file));
            if (!reason.empty()) text += QStringLiteral("\n    ") + ReasonShown(reason);
        }
        const int more = run->invalid.count - static_cast<int>(run->invalid.first.size());
        if (more > 0) text += QStringLiteral("\n") + tr("and %1 more").arg(more);
        AppMessageBox(this, kMbOk, Title(), text);
    }
    if (run->tooLong.count == 1)
        AppMessageBox(this, kMbOkInformation, Title(),
                      tr("This path is too long to be used:\n%1")
                          .arg(QString::fromStdString(run->tooLong.first[0].first)));
    else if (run->tooLong.count > 1)
        AppMessageBox(this, kMbOkInformation, Title(),
                      tr("These paths are too long to be used:%1")
                          .arg(FilesShown(run->tooLong.first, run->tooLong.count)));
    if (run->refused.count > 0) {
        const QString list = FilesShown(run->refused.first, run->refused.count);
        // Without a progress channel no probe can run: the converter is not to blame.
        const QString cause =
            ProgressIsOpen()
                ? tr("Is the converter program missing or damaged?\n%1")
                      .arg(QString::fromStdString(converterPath_))
                : tr("Movenna could not create its progress channel: %1.")
                      .arg(QString::fromStdString(ProgressOpenFailureText(ProgressOpenError())));
        AppMessageBox(this, kMbOkInformation, Title(),
                      tr("%1 file(s) could not be examined and were not added:%2\n\n%3")
                          .arg(run->refused.count)
                          .arg(list, cause));
    }
    if (run->listFull.count > 0)
        AppMessageBox(this, kMbOkInformation, Title(),
                      tr("%1 file(s) were not added because the list is full:%2\n\nWhile "
                         "conversions run the list holds at most %3 videos. Add these files "
                         "again when the conversions have finished.")
                          .arg(QString::number(run->listFull.count),
                               FilesShown(run->listFull.first, run->listFull.count),
                               QString::number(MaxJobs)));
    if (!run->unreadable.empty()) {
        QString list;
        for (size_t i = 0; i < run->unreadable.size() && i < kUnreadableShown; ++i)
            list += QStringLiteral("\n") + QString::fromStdString(run->unreadable[i]);
        if (run->unreadable.size() > kUnreadableShown) list += QStringLiteral("\n...");
        AppMessageBox(this, kMbOkInformation, Title(),
                      tr("These folders could not be read and were skipped:%1").arg(list));
    }
    // A stop means the user wants nothing more to happen; a message box may
    // have seen the window close, or files handed over meanwhile start another
    // adding, which offers the run when its own files are in.
    if (run->offerRun && !stopped && !Closing && !adding_) StartConversions();
}

void TFMain::RememberAddFolder(const std::string& path) {
    if (path.empty()) return;
    std::string folder;
    PathParentFolder(folder, path);
    settings_.addFolder = folder;
}

bool TFMain::AddVideosByDialog() {
    // The Convert command with nothing to convert: the run is offered when
    // the picked files are in.
    return AddByDialog(true);
}

bool TFMain::AddByDialog(bool thenOfferRun) {
    if (Scheduler.Busy || adding_) return false;
    if (settings_.addFolder.empty()) ProgramFolder(settings_.addFolder);
    std::string filter;
    BuildOpenFilter(filter);
    std::vector<std::string> files;
    if (OpenFilesDialog(this, tr("Add Videos"), settings_.addFolder, FilterToNameFilters(filter), 0,
                        files, kMaxDialogFiles) != 1)
        return false;
    if (files.empty() || !BeginAdding(thenOfferRun)) return false;
    // The dialog's files are not checked against the extension list: the
    // probe alone decides.
    for (const std::string& file : files) addRun_->prober.Offer(file);
    addRun_->prober.Close();
    addRun_->found = true;
    addRun_->lastPath = files.back();
    return true;
}

void TFMain::AddDroppedFiles(const std::vector<std::string>& paths) {
    if (!BeginAdding(true)) return;
    if (!paths.empty()) addRun_->lastPath = paths.back();
    AddingRun* run = addRun_.get();
    run->finder = std::thread([run, paths] { FindVideos(*run, paths); });
}

void TFMain::AddCommandLineFiles(const std::vector<std::string>& arguments) {
    // Dropped paths and arguments are handled alike.
    std::vector<std::string> paths;
    for (const std::string& arg : arguments) paths.push_back(CommandLinePath(arg));
    AddDroppedFiles(paths);
}

void TFMain::dragEnterEvent(QDragEnterEvent* event) {
    if (!Scheduler.Busy && !adding_ && !Closing && !LocalPaths(event->mimeData()).empty())
        event->acceptProposedAction();
}

void TFMain::dragMoveEvent(QDragMoveEvent* event) {
    if (!Scheduler.Busy && !adding_ && !Closing) event->acceptProposedAction();
}

void TFMain::dropEvent(QDropEvent* event) {
    std::vector<std::string> paths = LocalPaths(event->mimeData());
    if (Scheduler.Busy || adding_ || Closing || paths.empty()) return;
    event->acceptProposedAction();
    // Handled after the drop has finished, so that the program the files
    // came from does not wait while they are examined.
    QMetaObject::invokeMethod(
        this, [this, paths] { AddDroppedFiles(paths); }, Qt::QueuedConnection);
}
