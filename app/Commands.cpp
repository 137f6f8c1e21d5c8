// The window's commands: menus, tool bar, list keys, and the rule that
// enables them.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>

#include "app/Main.h"
#include "app/Options.h"
#include "converter/cmdline.h"
#include "jobs/job.h"
#include "settings/paths.h"
#include "ui/Edit.h"
#include "ui/Help.h"
#include "ui/Lvdata.h"
#include "ui/Shell.h"
#include "util/files.h"
#include "util/process.h"
#include "util/textutil.h"

namespace {

// Room of the rename prompt, terminator included.
constexpr int kRenameBufSize = 250;
// Free names tried when each is taken by another program before the move.
constexpr int kRenameAttempts = 8;

// The name a job shows for its output path: the file name without its folder
// and without the profile's extension.
std::string OutputStem(const std::string& path, const std::string& extension) {
    // Everything after the last '/' is the file name. With no '/', rfind gives npos and npos + 1
    // wraps to 0, so the whole path is kept. Example: "/videos/clip.mp4" with ".mp4" gives
    // "clip.mp4" here and "clip" below. A name that is only ".mp4" stays whole, so the stem is
    // never empty.
    std::string name = path.substr(path.rfind('/') + 1);
    if (!extension.empty() && name.size() > extension.size() &&
        name.compare(name.size() - extension.size(), extension.size(), extension) == 0)
        name.resize(name.size() - extension.size());
    return name;
}

// Entries that no conversion uses: they may be removed or deleted.
bool IsSettled(int16_t s) {
    // Five states count as settled: Done, Cancelled, CancelledNotFound, ConvertError and Ready.
    // Any other state is refused by the remove and delete commands.
    return s == Done || s == Cancelled || s == CancelledNotFound || s == ConvertError || s == Ready;
}

// stat follows links, so a link whose target is gone reports false; an empty path gives false
// without a system call.
bool FileExistsAt(const std::string& path) {
    struct stat st {};
    return !path.empty() && stat(path.c_str(), &st) == 0;
}

// lstat does not follow links, so a symbolic link gives false even when it points at a regular
// file. A folder, or a path that cannot be read, gives false too.
bool IsRegularFileAt(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Moves a converted file to the desktop's trash or, where that cannot be
// done and the user agrees, deletes it. False when the file stays.
bool TrashOrDelete(QWidget* owner, const std::string& file) {
    const QString shown = QString::fromStdString(file);
    // A link or a folder put in the file's place is not ours to touch.
    const auto isRegular = [&] {
        // Used by both checks below. On false it has already told the user, so the caller only
        // returns.
        if (IsRegularFileAt(file)) return true;
        AppMessageBox(owner, kMbOkInformation, TFMain::Title(),
                      TFMain::tr("%1\nis not a regular file (it may be a link or a folder), so it "
                                 "is left where it is.")
                          .arg(shown));
        return false;
    };
    // The first check, made before the trash is tried.
    if (!isRegular()) return false;
    // A successful move to the trash ends here, without any question.
    if (MoveToTrash(file)) return true;
    // Only OK (1) goes on. The file is checked again after the answer, since the user may have
    // waited long enough for something else to take its place.
    if (AppMessageBox(owner, kMbOkCancelQuestion, TFMain::Title(),
                      TFMain::tr("The converted video could not be moved to the trash:\n%1\n\n"
                                 "Delete it for good instead? It cannot be brought back.")
                          .arg(shown)) != 1 ||
        !isRegular())
        return false;
    // A file that vanished between the check and the unlink (ENOENT) counts as gone, which is the
    // outcome the caller wants.
    if (unlink(file.c_str()) == 0 || errno == ENOENT) return true;
    // The message gives the reason unlink failed, under the path.
    AppMessageBox(owner, kMbOkInformation, TFMain::Title(),
                  TFMain::tr("The converted video could not be deleted:\n%1\n\n%2")
                      .arg(shown, QString::fromLocal8Bit(strerror(errno))));
    return false;
}

// Copies from into a new file to (never replacing one), then removes from.
// False with errno saying why.
bool CopyThenRemove(const std::string& from, const std::string& to) {
    // O_CLOEXEC keeps both descriptors out of any program started while the copy runs.
    int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    struct stat st {};
    fstat(in, &st);
    // O_EXCL makes the open fail with EEXIST when 'to' already exists, which is what keeps an
    // existing file from being replaced. The copy gets only the source's permission bits (mode &
    // 0777).
    int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 0777);
    if (out < 0) {
        // close may change errno, so the open's reason is saved and put back for the caller.
        const int err = errno;
        close(in);
        errno = err;
        return false;
    }
    bool ok = true;
    int err = 0;
    // The copy goes through a 64 KiB buffer on the stack.
    char buf[64 * 1024];
    for (;;) {
        // A read of 0 bytes means end of file and ends the copy.
        ssize_t n = read(in, buf, sizeof buf);
        if (n == 0) break;
        if (n < 0) {
            // A read cut short by a signal is simply retried.
            if (errno == EINTR) continue;
            ok = false;
            err = errno;
            break;
        }
        // write may take fewer bytes than asked, so the inner loop writes the rest of the block
        // from where it stopped. Example: a 65536-byte block written as 40000 and then 25536 takes
        // two turns.
        for (ssize_t done = 0; done < n;) {
            ssize_t w = write(out, buf + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                ok = false;
                // A write that returns 0 sets no errno, so ENOSPC is given as its reason.
                err = w < 0 ? errno : ENOSPC;
                break;
            }
            done += w;
        }
        if (!ok) break;
    }
    close(in);
    // Some write errors only show when the file is closed, so a failing close fails the copy too;
    // an earlier error keeps its own reason.
    if (close(out) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        // The half-written copy is removed, so no partial file is left under the new name.
        unlink(to.c_str());
        errno = err; // the reason, not the clean-up's
        return false;
    }
    // The source is removed only after the copy is complete and closed.
    unlink(from.c_str());
    return true;
}

} // namespace

// Moves a file without ever replacing an existing one, also across file
// systems (the destination folder may be elsewhere than the old file).
bool MoveFileNoReplace(const std::string& from, const std::string& to) {
    // The rename is tried first. When the name is taken it fails with EEXIST, and errno tells the
    // caller so.
    if (RenameNoReplace(from, to)) return true;
    // EXDEV (another file system) and EPERM fall back to a copy. Every other failure returns with
    // errno as the rename left it, which RenameVideo checks for EEXIST.
    if (errno == EXDEV || errno == EPERM) return CopyThenRemove(from, to);
    return false;
}

// Each entry of the result is an optional; an unset one tells UpdateCommandStates to leave that
// command as it is. Example: a focused entry in state Done, outside a run, turns on Play, Rename,
// Remove, Delete Video, Delete Unexisting, Add, Convert and the Remove button, and turns Stop One
// and Stop All off.
CommandStates CommandStatesFor(bool hasEntry, int16_t s, bool busy) {
    CommandStates st{};
    auto set = [&st](Cmd c, bool on) { st[static_cast<size_t>(c)] = on; };
    // Without a focused entry, only the commands that need one, plus Stop All, are turned off.
    if (!hasEntry) {
        // Add, Convert and the tool buttons keep their state.
        for (Cmd c : {Cmd::Play, Cmd::Rename, Cmd::Remove, Cmd::DeleteVideo, Cmd::StopOne,
                      Cmd::StopAll, Cmd::DeleteUnexisting})
            set(c, false);
        return st;
    }
    set(Cmd::Play, s == Done || s == Ready);
    set(Cmd::Rename, s == Done || s == Ready);
    set(Cmd::StopOne, busy && IsStoppable(s));
    set(Cmd::Add, !busy);
    set(Cmd::Convert, !busy);
    set(Cmd::RemoveButton, !busy);
    set(Cmd::StopAll, busy);
    // Removing and deleting are allowed only between runs, and only for a settled entry.
    const bool removable = !busy && IsSettled(s);
    set(Cmd::Remove, removable);
    set(Cmd::DeleteVideo, removable);
    set(Cmd::DeleteUnexisting, removable);
    return st;
}

// Each command maps to the menu actions, pop-up actions and tool buttons it drives. A tool button
// is a QWidget, not a QAction, so UpdateCommandStates enables it through the widget branch.
std::vector<QObject*> TFMain::commandTargets(Cmd cmd) const {
    switch (cmd) {
    case Cmd::Play:
        return {PlayVideo1, PlayVideo2};
    case Cmd::Rename:
        return {RenameVideo1, RenameVideo2};
    case Cmd::Remove:
        return {DeleteEntry1, DeleteEntry2};
    case Cmd::RemoveButton:
        return {TBRemove};
    case Cmd::DeleteVideo:
        return {DeleteVideo1, DeleteVideo2};
    case Cmd::StopOne:
        return {StopConversion1, StopConversion2};
    case Cmd::StopAll:
        return {StopAll1, StopAll2};
    case Cmd::DeleteUnexisting:
        return {DeleteUnExistingVideoEntries1};
    case Cmd::Add:
        return {AddVideos1, AddVideos2, TBAdd};
    case Cmd::Convert:
        return {ConvertLocalVideo1, ConvertVideos2, TBConvert};
    // Count_ only gives the number of commands and has no targets.
    case Cmd::Count_:
        break;
    }
    return {};
}

void TFMain::UpdateCommandStates() {
    // The guard makes a call that arrives while the states are being set return at once, so
    // enabling the targets cannot lead back into this method.
    if (CommandGuard) return;
    CommandGuard = true;
    int index = -1;
    // With no store, or an empty list, there is no entry and index stays -1.
    if (store() != nullptr && JobCount(store()) > 0) {
        index = LVBook->lvdIndexFocused();
        // The focused row passes through IndexMove, with the job count, before JobAt reads it.
        if (index != -1) IndexMove(&index, JobCount(store()), 2, 0);
    }
    const bool hasEntry = index != -1;
    // Files joining the list count as busy: nothing may change the list
    // under them, and Stop All (Esc) stops the adding.
    const bool busy = Scheduler.Busy || adding_;
    // Status 0 is passed only when there is no entry, and in that case CommandStatesFor does not
    // read it.
    CommandStates states = CommandStatesFor(
        hasEntry, hasEntry ? JobAt(store(), index)->status.load() : int16_t{0}, busy);
    // While files are being added, the adding overrides the rule: nothing that changes the list is
    // allowed, and Stop All stays on so it can stop the adding.
    if (adding_) {
        for (Cmd c : {Cmd::Add, Cmd::Convert, Cmd::RemoveButton})
            states[static_cast<size_t>(c)] = false;
        states[static_cast<size_t>(Cmd::StopAll)] = true;
    }
    for (int c = 0; c < kCmdCount; ++c) {
        const std::optional<bool>& on = states[static_cast<size_t>(c)];
        // Unset means this command keeps the state it had.
        if (!on) continue;
        for (QObject* target : commandTargets(static_cast<Cmd>(c))) {
            if (auto* action = qobject_cast<QAction*>(target))
                action->setEnabled(*on);
            else if (auto* widget = qobject_cast<QWidget*>(target))
                widget->setEnabled(*on);
        }
    }
    CommandGuard = false;
}

// Must run after BuildMenus. Its last loop, over findChildren, reaches only actions that already
// exist, and the update is queued so that it runs after the command's own handler has returned.
void TFMain::ConnectCommands() {
    // The helper ties an action's triggered signal to a member or a lambda, with this window as
    // context, so the connection ends with the window.
    auto on = [this](QAction* action, auto fn) { connect(action, &QAction::triggered, this, fn); };
    for (QAction* a : {AddVideos1, AddVideos2}) on(a, [this] { AddByDialog(false); });
    for (QAction* a : {DeleteEntry1, DeleteEntry2}) on(a, &TFMain::RemoveEntry);
    for (QAction* a : {ConvertLocalVideo1, ConvertVideos2}) on(a, [] { ConvertCommand(); });
    for (QAction* a : {StopConversion1, StopConversion2}) on(a, [] { StopConversions(false); });
    // Esc stops the adding of files while files are being added; otherwise it stops every
    // conversion.
    for (QAction* a : {StopAll1, StopAll2})
        on(a, [this] { adding_ ? StopAdding() : StopConversions(true); });
    on(DeleteUnExistingVideoEntries1, &TFMain::DeleteUnexistingEntries);
    for (QAction* a : {RenameVideo1, RenameVideo2}) on(a, &TFMain::RenameVideo);
    for (QAction* a : {DeleteVideo1, DeleteVideo2}) on(a, &TFMain::DeleteVideo);
    for (QAction* a : {OpenOutputFolder1, OpenOutputFolder2}) on(a, &TFMain::OpenOutputFolder);
    for (QAction* a : {PlayVideo1, PlayVideo2}) on(a, &TFMain::PlayVideo);
    on(Exit1, [this] { close(); });
    on(Settings1, &TFMain::SettingsCommand);
    // These three pass the checked state on, so the menu tick, the panel and the setting change
    // together.
    connect(ViewToolbar1, &QAction::triggered, this,
            [this](bool checked) { SetToolbarVisible(checked); });
    connect(ViewSettings1, &QAction::triggered, this,
            [this](bool checked) { SetSettingsPanelVisible(checked); });
    connect(ShowStatusBar1, &QAction::triggered, this,
            [this](bool checked) { SetStatusBarVisible(checked); });
    on(Index1, &TFMain::ShowHelpIndex);
    on(TipoftheDay1, &TFMain::ShowTipOfTheDay);
    on(ProgramHomePage1, &TFMain::OpenHomePage);
    on(About1, &TFMain::ShowAbout);

    // The tool bar runs the menus' commands (disabled buttons do nothing).
    connect(TBAdd, &QToolButton::clicked, this, [this] { AddByDialog(false); });
    connect(TBRemove, &QToolButton::clicked, this, &TFMain::RemoveEntry);
    connect(TBConvert, &QToolButton::clicked, this, [] { ConvertCommand(); });
    connect(TBOptions, &QToolButton::clicked, this, &TFMain::SettingsCommand);
    connect(TBHelp, &QToolButton::clicked, this, &TFMain::ShowHelpIndex);
    connect(BSelectDir, &QPushButton::clicked, this, &TFMain::BSelectDirClick);
    connect(BVideoOptions, &QPushButton::clicked, this, &TFMain::SettingsCommand);
    // Only a choice of the user applies the profile's defaults.
    connect(CBVideoFor, &QComboBox::activated, this, &TFMain::CBVideoForChange);

    // A double click plays the focused entry; the index the signal carries is not used.
    connect(LVBook, &QAbstractItemView::doubleClicked, this, &TFMain::PlayVideo);
    connect(LVBook, &QWidget::customContextMenuRequested, this, &TFMain::LVBookContextMenu);
    for (QMenu* menu : {File1, Options1, Help1, PopupMenu1}) {
        // The states are worked out again just before a menu opens, so the menu shows the current
        // enabling.
        connect(menu, &QMenu::aboutToShow, this, &TFMain::UpdateCommandStates);
        menu->installEventFilter(this); // F1 while it is open
    }
    // After any command the enabling may have changed.
    for (QAction* a : findChildren<QAction*>())
        connect(a, &QAction::triggered, this, &TFMain::UpdateCommandStates, Qt::QueuedConnection);
}

void TFMain::LVBookContextMenu(const QPoint& pos) {
    // The list gives the position in its viewport's coordinates, while the menu needs screen
    // coordinates.
    ShowListMenu(LVBook->viewport()->mapToGlobal(pos));
}

void TFMain::ShowListMenu(const QPoint& globalPos) {
    // The enabling comes first, so the menu opens with the right commands on.
    UpdateCommandStates();
    PopupMenu1->popup(globalPos);
}

void TFMain::CBVideoForChange() {
    // Reads the chosen profile back into the settings and applies its defaults.
    TakeSettingsFromWindow(TakeProfile);
}

void TFMain::BSelectDirClick() {
    std::string folder = EdDir->text().toStdString();
    // A text longer than kPathMaxLen is not handed to the folder dialog, which then starts without
    // a folder.
    if (folder.size() > static_cast<size_t>(kPathMaxLen)) folder.clear();
    // Only a result of 1 goes on; any other result leaves the field and the settings as they were.
    if (BrowseForFolder(this, tr("Choose the folder for the converted videos"), 0, folder) != 1)
        return;
    EdDir->setText(QString::fromStdString(folder));
    EdDir->setCursorPosition(0);
    // The field is read back into the settings, so what is shown and what is used match.
    TakeSettingsFromWindow(TakeDestFolder);
}

void TFMain::SettingsCommand() {
    // The dialog edits a copy, so cancelling leaves the live settings untouched.
    AppSettings edited = settings_;
    if (!ShowSettingsDialog(edited, QString(), this)) return;
    {
        // A run may be reading the live settings.
        JobLockGuard lock;
        settings_ = edited;
    }
    // After the swap, the scheduler is told, the file is written and the window's fields are
    // refreshed, in that order.
    SchedulerSettingsChanged();
    SaveSettingsFile();
    ShowSettingsInWindow();
}

void TFMain::OpenOutputFolder() {
    const QString shown = QString::fromStdString(settings_.destFolder);
    QString why;
    // Opened and Missing end here; each of the four other results sets a reason and falls through
    // to one shared message.
    switch (ShellOpenFolder(settings_.destFolder)) {
    case DesktopOpen::Opened:
        return;
    case DesktopOpen::Missing:
        AppMessageBox(this, kMbOkInformation, Title(),
                      tr("The destination folder does not exist:\n%1").arg(shown));
        return;
    case DesktopOpen::NoOpener:
        why = tr("xdg-open, the desktop's opener, is not installed.");
        break;
    case DesktopOpen::NotStarted:
        why = tr("xdg-open, the desktop's opener, could not be started.");
        break;
    case DesktopOpen::NoHandler:
        why = tr("No file manager is set up to open folders.");
        break;
    case DesktopOpen::Failed:
        why = tr("The file manager, or xdg-open which starts it, reported an error.");
        break;
    }
    AppMessageBox(this, kMbOkInformation, Title(),
                  tr("The destination folder could not be opened:\n%1\n\n%2").arg(shown, why));
}

void TFMain::PlayVideo() {
    int index = LVBook->lvdIndexFocused();
    // The focus can be -1, or outside the list, when the list is empty.
    if (index < 0 || index >= JobCount(store())) return;
    const ConversionJob& job = *JobAt(store(), index);
    int16_t status = job.status.load();
    std::string file;
    // A finished entry plays its converted file and a ready one plays its source; every other
    // state plays nothing.
    if (status == Done)
        file = job.outputPath;
    else if (status == Ready)
        file = job.sourcePath;
    else
        return;
    const QString shown = QString::fromStdString(file);
    // stat follows links, so a link to a missing file is reported as not found.
    if (!FileExistsAt(file)) {
        AppMessageBox(this, kMbOkInformation, Title(),
                      tr("The video file cannot be found:\n%1").arg(shown));
        return;
    }
    if (settings_.internalPlayer) {
        CommandLine cmd;
        // argv holds the player and the file as separate arguments; text holds the same command as
        // one line, with each part quoted.
        cmd.argv = {playerPath_, file};
        cmd.text = "\"" + playerPath_ + "\" \"" + file + "\"";
        // 1 means the player started; any other result falls through to the desktop's opener.
        if (ProcessLaunch(cmd) == 1) return;
        // No internal player: the desktop's own player is the next best.
    }
    // A result of 32 or below counts as failure.
    if (ShellOpen(this, file) <= 32)
        AppMessageBox(this, kMbOkInformation, Title(),
                      tr("No program could be found to play\n%1").arg(shown));
}

// Takes the entry out of the list and the view, focusing the one that
// moved into its place (or the new last one). Under the job lock.
void TFMain::RemoveListEntry(int index) {
    // The store and the view shrink together, so their row numbers stay aligned.
    JobStoreRemove(store(), index);
    LVBook->lvdRemove(index);
    int count = JobCount(store());
    // The index is checked against the new count before it gets the focus; on an empty list
    // nothing is focused.
    IndexMove(&index, count, 2, 0);
    if (count > 0) LVBook->lvdGoto(index);
    ShowJobCount();
}

void TFMain::RemoveEntry() {
    // Nothing is removed during a run.
    if (Scheduler.Busy) return;
    int index = LVBook->lvdIndexFocused();
    if (index < 0 || index >= JobCount(store())) return;
    // An entry in use is refused with a message, not silently.
    if (!IsSettled(JobAt(store(), index)->status.load())) {
        AppMessageBox(this, kMbOkInformation, Title(),
                      tr("This video is being converted and cannot be removed now."));
        return;
    }
    if (AppMessageBox(this, kMbOkCancelQuestion, Title(),
                      tr("Remove this video from the list?\n\nNo file is deleted.")) != 1)
        return;
    // Every worker must have exited before the store changes, so that no thread is still using the
    // job that is removed.
    WaitForAllWorkersExited(store());
    // This flag makes FormDestroy save the history at exit.
    Scheduler.JobListChanged = true;
    // The lock is held to the end of the method, over both the removal and the view update.
    JobLockGuard lock;
    RemoveListEntry(index);
}

void TFMain::DeleteVideo() {
    if (Scheduler.Busy) return;
    int index = LVBook->lvdIndexFocused();
    if (index < 0 || index >= JobCount(store())) return;
    ConversionJob* job = JobAt(store(), index);
    int16_t status = job->status.load();
    if (!IsSettled(status)) return;
    // Only a finished entry has a converted file. For the others, file stays empty and
    // FileExistsAt then gives false.
    const std::string file = status == Done ? job->outputPath : std::string();
    const QString question =
        status == Done
            ? tr("Move the converted video\n%1\nto the trash and remove it from the list?")
                  .arg(QString::fromStdString(file))
            : tr("Remove this video from the list?\n\nIt has no converted file, so no "
                 "file is deleted.");
    if (AppMessageBox(this, kMbOkCancelQuestion, Title(), question) != 1) return;
    WaitForAllWorkersExited(store());
    // Gone already (or a link that leads nowhere): only the entry goes.
    if (FileExistsAt(file) && !TrashOrDelete(this, file)) return;
    // Reached only when the file is gone or has been trashed or deleted. Otherwise TrashOrDelete
    // has already said why, and the entry stays.
    Scheduler.JobListChanged = true;
    JobLockGuard lock;
    RemoveListEntry(index);
}

void TFMain::RenameVideo() {
    int index = LVBook->lvdIndexFocused();
    if (index < 0 || index >= JobCount(store())) return;
    ConversionJob* job = JobAt(store(), index);
    // Only a finished entry has a converted file to rename.
    if (job->status.load() != Done) return;
    // The current name, cut to fit the prompt's buffer: at most 249 characters plus the
    // terminator.
    std::string name = job->displayName.substr(0, kRenameBufSize - 1);
    for (;;) {
        // The prompt refills name, so a refused name is offered again for correction; cancelling
        // ends the rename.
        if (!PromptForNonEmptyText(tr("Rename Video"),
                                   tr("New name of the converted video (without extension):"),
                                   kHelpContextMain, name, kRenameBufSize))
            return;
        // A name, not a path: it must stay in the destination folder.
        if (name.find('/') == std::string::npos && name != "." && name != "..") break;
        AppMessageBox(this, kMbOkInformation, Title(),
                      tr("A name cannot contain \"/\" or be \".\" or \"..\"."));
    }
    QString why;
    std::string from;
    bool renamed = false;
    {
        JobLockGuard lock;
        // The old path is copied so the failure message can use it after the lock is released.
        from = job->outputPath;
        const std::string extension = ProfileExtension(job->profileId);
        std::string target;
        // Its own name again, where it is: nothing to move, no "(1)" added.
        if (OutputPathJoin(target, settings_.destFolder, name, extension) && target == from) return;
        // A failed check sets why, and then the attempts below do not run.
        if (!FileExistsAt(from)) {
            why = tr("It is no longer there.");
        } else if (!FolderExists(settings_.destFolder)) {
            why = tr("The destination folder does not exist:\n%1")
                      .arg(QString::fromStdString(settings_.destFolder));
        }
        // A free name; one taken a moment ago by another program gives the next.
        for (int attempt = 0; why.isEmpty() && attempt < kRenameAttempts; ++attempt) {
            std::string reason;
            // A negative result from the reservation ends the attempts with its reason; otherwise
            // target is the free path for the move.
            if (OutputPathReserve(target, nullptr, &reason, settings_.destFolder, name, extension,
                                  JobStoreHasOutput, store()) < 0) {
                why = QString::fromStdString(reason);
            } else if (MoveFileNoReplace(from, target)) {
                renamed = true;
                break;
            } else if (errno != EEXIST) {
                why = QString::fromLocal8Bit(strerror(errno));
            }
        }
        if (renamed) {
            // The name the file really has: a number may have been added,
            // or a name too long for the file system shortened.
            job->outputPath = target;
            job->displayName = OutputStem(target, extension);
            Scheduler.JobListChanged = true;
        }
    }
    // The row is redrawn whether the rename worked or not.
    LVBook->lvdUpdate(index);
    if (renamed) {
        // The history names the file where it is now, even after a kill.
        SaveFinishedHistory();
        return;
    }
    // The reason is still empty only when every one of the kRenameAttempts moves met a taken name.
    if (why.isEmpty()) why = tr("Every free name was taken before it could be used.");
    AppMessageBox(this, kMbOkInformation, Title(),
                  tr("The converted video could not be renamed:\n%1\n\n%2")
                      .arg(QString::fromStdString(from), why));
}

void TFMain::DeleteUnexistingEntries() {
    // Nothing is removed during a run.
    if (Scheduler.Busy) return;
    if (AppMessageBox(this, kMbOkCancelQuestion, Title(),
                      tr("Remove all entries with unexisting videos ?")) != 1)
        return;
    // The workers must be gone before any entry leaves the store.
    WaitForAllWorkersExited(store());
    {
        JobLockGuard lock;
        // Any number of entries may go at once, so the whole view is rebuilt afterwards instead of
        // row by row.
        RemoveEntriesWithoutOutput(store());
    }
    RefreshJobList();
    int count = JobCount(store());
    // The focus goes to the last entry.
    if (count > 0) LVBook->lvdGoto(count - 1);
    ShowJobCount();
    Scheduler.JobListChanged = true;
    // The list changed without a move of the focus, so the enabling is worked out here.
    UpdateCommandStates();
}
