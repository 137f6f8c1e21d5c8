// The main window driven as a user would, with the scripted fake converter
// (or the real one for the end-to-end case) and a private data folder per test.
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDropEvent>
#include <QFrame>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <QUrl>
#include <gtest/gtest.h>

#include "app/Main.h"
#include "app/Options.h"
#include "converter/profiles.h"
#include "converter/progress_slot.h"
#include "jobs/job.h"
#include "jobs/scheduler.h"
#include "net/worker.h"
#include "settings/datafiles.h"
#include "tests/fake/fake_log.h"
#include "tests/fake_ffmpeg.h"
#include "tests/gui/gui_support.h"
#include "ui/About.h"
#include "ui/Busy.h"
#include "ui/Edit.h"
#include "ui/Help.h"
#include "ui/Lvdata.h"
#include "ui/Notify.h"
#include "ui/Placement.h"
#include "ui/Shell.h"
#include "ui/Tip.h"
#include "util/shutdown.h"

// The process environment, passed whole to the child started by posix_spawn.
extern char** environ;

// Worker threads (told by their stack size) cannot be made while this is set,
// as when the system has no room for another thread.
std::atomic<bool> gRefuseWorkerThreads{false};

// Defined in the test program, so it is found before the C library's pthread_create. While
// gRefuseWorkerThreads is set it fails with EAGAIN for any thread whose attributes ask for exactly
// kWorkerStackSize; every other thread is made by the next definition dlsym finds.
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr,
                              void* (*routine)(void*), void* arg) noexcept {
    size_t stack = 0;
    // Threads with null attributes, or with any other stack size, are never refused.
    if (gRefuseWorkerThreads && attr != nullptr && pthread_attr_getstacksize(attr, &stack) == 0 &&
        stack == kWorkerStackSize)
        return EAGAIN;
    using Function = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    // The next pthread_create is looked up once, on the first call; a static local is set up
    // safely even if threads race to it.
    static const auto library = reinterpret_cast<Function>(dlsym(RTLD_NEXT, "pthread_create"));
    // When the lookup found nothing, every thread creation fails with EAGAIN.
    return library != nullptr ? library(thread, attr, routine, arg) : EAGAIN;
}

namespace fs = std::filesystem;

namespace {

// The fake converter built in the build's binary folder; the fixture also uses it as the player.
const std::string kFake = std::string(MOVENNA_BIN_DIR) + "/fake-convert";

// Makes the parent folders first and replaces any earlier content; the default content "x" is
// enough for files that only need to exist.
void WriteFile(const fs::path& path, const std::string& content = "x") {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// Reads the file whole and as bytes; a missing file gives an empty string, because the stream
// fails and the range is empty.
std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Texts of every message box shown so far, in order, as ShellTest recorded them.
std::vector<std::string> MessageTexts() {
    std::vector<std::string> texts;
    for (const ShellTest::Shown& s : ShellTest::MessageBoxesShown())
        texts.push_back(s.text.toStdString());
    return texts;
}

class MainTest : public ::testing::Test {
protected:
    // Each test gets its own folder with data, dest and media below it; dest is left for the
    // window to create as its default destination. Message boxes and file dialogs are recorded and
    // answered instead of shown.
    void SetUp() override {
        root = MakeTempFolder("movenna-main-");
        data = root / "data";
        dest = root / "dest";
        media = root / "media";
        fs::create_directories(data);
        fs::create_directories(media);
        ShellTest::Reset();
        ShellTest::EnableMessageBoxes(true);
        ShellTest::EnableFileDialogs(true);
        // Deleted videos go to a trash of the test's own.
        dataHome.emplace("XDG_DATA_HOME", (root / "share").string());
        // Sets up the fake converter's environment for this test.
        fake.emplace();
    }

    // The window goes first so that its exit save and the stopping of its workers run while the
    // fake's environment and the data folder are still in place; the folder is removed last.
    void TearDown() override {
        window.reset();
        PlacementTest::SetAvailableArea(std::nullopt);
        ShellTest::Reset();
        // Clears the rename dialog hook a test may have set, so it cannot answer in a later test.
        TFEdit::answerForTests = nullptr;
        Scheduler.Reset();
        fake.reset();
        dataHome.reset();
        RemoveTempFolder(root);
    }

    // The converter and the player are both the same fake program; the play test reads the
    // player's run from the fake's log.
    TFMainSetup Setup(std::vector<std::string> args = {}) {
        TFMainSetup s;
        s.converterPath = kFake;
        s.playerPath = kFake;
        s.dataFolder = data.string();
        s.defaultDestFolder = dest.string();
        s.arguments = std::move(args);
        return s;
    }

    // A window whose run confirmation answers `confirm` and records its caption.
    TFMain& Open(std::vector<std::string> args = {}, bool confirm = false) {
        // Replaces any earlier window, which is destroyed on assignment.
        window = std::make_unique<TFMain>(Setup(std::move(args)));
        // settingsDialog is called before a run starts; its caption is recorded and its answer
        // decides whether the run goes ahead.
        window->settingsDialog = [this, confirm](AppSettings&, const QString& caption) {
            captions.push_back(caption);
            return confirm;
        };
        return *window;
    }

    // Conversions answer the script in turn after the probes (one call each).
    void Script(const std::string& script) {
        // The counter file lets each converter call take the next part of the script; it lies
        // under root, so it goes with the test.
        FakeConvertEnv::Counter((root / "counter").string());
        FakeConvertEnv::Script(script);
    }

    ConversionJob* AddJob(int16_t status, const std::string& source,
                          const std::string& output = {}) {
        // Builds an entry as if it had been added, with origin 1, the current profile and a fixed
        // 60-second duration, then refreshes the list so the view's count follows the store.
        ConversionJob* job = JobCreate(source);
        job->origin = 1;
        job->profileId = window->settings().profileId;
        job->status = status;
        job->displayName = JobNameFromSource(source);
        job->outputPath = output;
        job->duration = 60;
        JobStoreAppend(window->store(), job);
        window->RefreshJobList();
        return job;
    }

    // Drops paths on the window and waits until the adding has ended.
    void Drop(const std::vector<std::string>& paths) {
        window->AddDroppedFiles(paths);
        EXPECT_TRUE(AddingEnded());
    }
    bool AddingEnded() {
        // Also ends when the window is gone, for runs that close it, so the wait cannot hang on a
        // destroyed window.
        return WaitUntil([this] { return window == nullptr || !window->addingFiles(); });
    }

    int Count() const { return JobCount(window->store()); }
    int16_t StatusOf(int i) const { return JobAt(window->store(), i)->status.load(); }
    // Extension of the current profile; converted files are named after the source's stem plus
    // this extension.
    std::string Ext() const { return ProfileExtension(window->settings().profileId); }

    bool RunEnded() {
        // A run has ended once the scheduler is idle with no workers, and the window has enabled
        // its folder button again, which happens only after it has handled the end.
        return WaitUntil([] { return !Scheduler.Busy && Scheduler.WorkerCount.load() == 0; }) &&
               WaitUntil([this] { return window->BSelectDir->isEnabled(); });
    }

    fs::path root, data, dest, media;
    // Optional so TearDown can restore XDG_DATA_HOME before the folder it points into is removed.
    std::optional<ScopedEnv> dataHome;
    std::optional<FakeConvertEnv> fake;
    std::unique_ptr<TFMain> window;
    std::vector<QString> captions;
};

// ---------------------------------------------------------------- layout

TEST_F(MainTest, MenusCarryTheirCaptionsAndShortcuts) {
    // Each action's object name, caption and shortcut in portable text; an empty shortcut means
    // the action has none.
    TFMain& w = Open();
    struct Row {
        QAction* action;
        const char* name;
        const char* caption;
        const char* shortcut;
    };
    const Row rows[] = {
        {w.AddVideos1, "AddVideos1", "&Add Video Entry", "Ins"},
        {w.DeleteEntry1, "DeleteEntry1", "&Remove Video Entry", "Del"},
        {w.ConvertLocalVideo1, "ConvertLocalVideo1", "&Convert  Video(s)", "F2"},
        {w.StopConversion1, "StopConversion1", "&Stop Conversion", "Ctrl+T"},
        {w.StopAll1, "StopAll1", "Sto&p All", "Esc"},
        {w.DeleteUnExistingVideoEntries1, "DeleteUnExistingVideoEntries1",
         "Delete All Entries with &UnExisting Videos", ""},
        {w.RenameVideo1, "RenameVideo1", "&Rename Video", "F6"},
        {w.DeleteVideo1, "DeleteVideo1", "Delete &Video", "F8"},
        {w.OpenOutputFolder1, "OpenOutputFolder1", "&Open Destination Folder", ""},
        {w.PlayVideo1, "PlayVideo1", "&Play Video", ""},
        {w.Exit1, "Exit1", "&Exit", "Alt+F4"},
        {w.Settings1, "Settings1", "&Settings", "Ctrl+E"},
        {w.ViewToolbar1, "ViewToolbar1", "Show &Toolbar", ""},
        {w.ViewSettings1, "ViewSettings1", "Show &Main Settings", ""},
        {w.ShowStatusBar1, "ShowStatusBar1", "Show Status Bar", ""},
        {w.Index1, "Index1", "&Index", "F1"},
        {w.TipoftheDay1, "TipoftheDay1", "&Tip of the Day", ""},
        {w.ProgramHomePage1, "ProgramHomePage1", "&Program Home Page", ""},
        {w.About1, "About1", "&About", ""},
        {w.AddVideos2, "AddVideos2", "&Add Video(s)", "Ins"},
        {w.DeleteEntry2, "DeleteEntry2", "&Remove Video(s)", "Del"},
        {w.ConvertVideos2, "ConvertVideos2", "&Convert Video(s)", "F2"},
        {w.StopConversion2, "StopConversion2", "Stop Conversion", "Ctrl+T"},
        {w.StopAll2, "StopAll2", "Stop All", "Ctrl+L"},
        {w.RenameVideo2, "RenameVideo2", "Rename Video", "F6"},
        {w.DeleteVideo2, "DeleteVideo2", "Delete Video", "F8"},
        {w.OpenOutputFolder2, "OpenOutputFolder2", "&Open Destination Folder", ""},
        {w.PlayVideo2, "PlayVideo2", "&Play Video", "Enter"},
    };
    // Each row is traced by name, so a failure says which action it was.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(r.action->objectName().toStdString(), r.name);
        EXPECT_EQ(r.action->text().toStdString(), r.caption);
        EXPECT_EQ(r.action->shortcut().toString(QKeySequence::PortableText).toStdString(),
                  r.shortcut);
    }
    EXPECT_EQ(w.windowTitle(), "Movenna");
    EXPECT_EQ(w.TBAdd->text(), "Add");
    EXPECT_EQ(w.TBAdd->toolTip(), "Add Videos to convert");
    EXPECT_EQ(w.TBRemove->toolTip(), "Remove videos from the list");
    EXPECT_EQ(w.TBConvert->toolTip(), "Convert Videos");
    EXPECT_EQ(w.TBOptions->text(), "Settings");
    EXPECT_EQ(w.TBHelp->text(), "Help");
    EXPECT_EQ(w.StatusPanel0->text(), "F1 Help");
    EXPECT_TRUE(w.EdDir->isReadOnly());
    EXPECT_TRUE(w.EdDir->font().bold());
    EXPECT_EQ(w.CBVideoFor->count(), kProfileCount);
    EXPECT_EQ(w.ProgressBar->maximum(), 100);
    EXPECT_TRUE(w.ProgressBar->isHidden());
    EXPECT_FALSE(w.Image1->isHidden());
    EXPECT_TRUE(w.RxGIFAnimator1->isHidden());
}

TEST_F(MainTest, WindowSizeFollowsTheWidthRule) {
    // A screen with room for the rule's largest size.
    PlacementTest::SetAvailableArea(QRect(0, 0, 3840, 2160));
    TFMain& w = Open();
    // With room to spare the window opens at 649 by 486.
    EXPECT_EQ(w.size(), QSize(649, 486));
    const struct {
        int width;
        QSize size;
    } cases[] = {{300, {400, 300}}, {2000, {1600, 1200}}, {649, {649, 486}}};
    for (const auto& c : cases) {
        w.ApplyWindowGeometry(c.width);
        EXPECT_EQ(w.size(), c.size) << c.width;
    }
    // The window is set to an odd size, then Ctrl+Alt+Shift+Home in the list applies the rule to
    // its width, 1700 giving 1600 by 1200.
    w.resize(1700, 500);
    QTest::keyClick(w.LVBook, Qt::Key_Home,
                    Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier);
    EXPECT_EQ(w.size(), QSize(1600, 1200));
}

// A small or highly scaled screen (649 x 486 does not fit 800 x 450 less a
// panel): the window with its frame opens inside the available area, title
// bar and status bar on screen; with room, it keeps its size, centred.
TEST_F(MainTest, WindowOpensInsideTheAvailableScreenArea) {
    const struct {
        QRect area;
        QSize size; // the size the window gets, empty where the area decides
    } cases[] = {
        {{0, 0, 1600, 900}, {649, 486}},
        {{0, 24, 800, 426}, {}},
        {{200, 100, 500, 380}, {}},
    };
    // The first area has room for the full size; the other two are smaller than 649 by 486 with a
    // frame, so the area decides the size.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.area.width());
        PlacementTest::SetAvailableArea(c.area);
        TFMain& w = Open();
        w.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
        // The frame includes the title bar and borders, so its containment shows the title bar and
        // the status bar are on screen.
        const QRect frame = w.frameGeometry();
        EXPECT_TRUE(c.area.contains(frame))
            << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
        if (!c.size.isEmpty()) {
            EXPECT_EQ(w.size(), c.size);
        }
        // Centred, give or take the frame guessed before the window was shown.
        EXPECT_LE((frame.center() - c.area.center()).manhattanLength(), 40);
        // Ctrl+Alt+Shift+Home applies the rule within the area too.
        w.ApplyWindowGeometry(2000);
        // Even a width of 2000 gives a frame no larger than the area.
        EXPECT_LE(w.frameGeometry().width(), c.area.width());
        EXPECT_LE(w.frameGeometry().height(), c.area.height());
        window.reset();
    }
}

// ---------------------------------------------------------------- enabling

TEST_F(MainTest, EnablingFollowsFocusedStatusAndBusy) {
    // With no entry there is nothing focused, so only the commands that act on no entry stay on.
    TFMain& w = Open();
    // Empty list: the entry commands are off, Add and Convert stay on.
    w.UpdateCommandStates();
    for (QAction* a : {w.PlayVideo1, w.PlayVideo2, w.RenameVideo1, w.RenameVideo2, w.DeleteEntry1,
                       w.DeleteEntry2, w.DeleteVideo1, w.DeleteVideo2, w.StopConversion1,
                       w.StopConversion2, w.StopAll1, w.StopAll2, w.DeleteUnExistingVideoEntries1})
        EXPECT_FALSE(a->isEnabled()) << a->objectName().toStdString();
    for (QAction* a : {w.AddVideos1, w.AddVideos2, w.ConvertLocalVideo1, w.ConvertVideos2})
        EXPECT_TRUE(a->isEnabled()) << a->objectName().toStdString();

    // play/rename, remove/delete (+ delete unexisting), stop one, stop all, add/convert/TBRemove
    struct Row {
        int16_t status;
        bool busy;
        bool play, remove, stopOne, stopAll, add;
    };
    // Each row sets the focused entry's status and the scheduler's Busy flag, then lists what must
    // be enabled: for example Done while busy allows Play and Rename but not Remove, and Stop All
    // is on in every busy row.
    const Row table[] = {
        {Starting, false, false, false, false, false, true},
        {Starting, true, false, false, true, true, false},
        // The reserved codes come only from the history: no conversion to stop.
        {GetInfo, true, false, false, false, true, false},
        {Downloading, true, false, false, false, true, false},
        {NotFound, false, false, false, false, false, true},
        {NotFound, true, false, false, false, true, false},
        {Converting, false, false, false, false, false, true},
        {Converting, true, false, false, true, true, false},
        {Done, false, true, true, false, false, true},
        {Done, true, true, false, false, true, false},
        {Cancelled, false, false, true, false, false, true},
        {Cancelled, true, false, false, false, true, false},
        {CancelledNotFound, false, false, true, false, false, true},
        {CancelledNotFound, true, false, false, false, true, false},
        {ConvertError, false, false, true, false, false, true},
        {ConvertError, true, false, false, false, true, false},
        {Pending, false, false, false, false, false, true},
        {Pending, true, false, false, true, true, false},
        {Ready, false, true, true, false, false, true},
        {Ready, true, true, false, false, true, false},
    };
    // One entry, focused once; its status is changed in place for each row.
    ConversionJob* job = AddJob(Ready, (media / "a.avi").string());
    w.LVBook->lvdGoto(0);
    for (const Row& r : table) {
        SCOPED_TRACE(testing::Message() << "status " << r.status << " busy " << r.busy);
        job->status = r.status;
        // Busy is set directly, without starting any run.
        Scheduler.Busy = r.busy;
        w.UpdateCommandStates();
        for (QAction* a : {w.PlayVideo1, w.PlayVideo2, w.RenameVideo1, w.RenameVideo2})
            EXPECT_EQ(a->isEnabled(), r.play) << a->objectName().toStdString();
        for (QAction* a : {w.DeleteEntry1, w.DeleteEntry2, w.DeleteVideo1, w.DeleteVideo2,
                           w.DeleteUnExistingVideoEntries1})
            EXPECT_EQ(a->isEnabled(), r.remove) << a->objectName().toStdString();
        for (QAction* a : {w.StopConversion1, w.StopConversion2})
            EXPECT_EQ(a->isEnabled(), r.stopOne) << a->objectName().toStdString();
        for (QAction* a : {w.StopAll1, w.StopAll2})
            EXPECT_EQ(a->isEnabled(), r.stopAll) << a->objectName().toStdString();
        for (QAction* a : {w.AddVideos1, w.AddVideos2, w.ConvertLocalVideo1, w.ConvertVideos2})
            EXPECT_EQ(a->isEnabled(), r.add) << a->objectName().toStdString();
        for (QToolButton* b : {w.TBAdd, w.TBRemove, w.TBConvert}) EXPECT_EQ(b->isEnabled(), r.add);
        // Never disabled.
        for (QAction* a :
             {w.OpenOutputFolder1, w.OpenOutputFolder2, w.ViewToolbar1, w.Index1, w.About1})
            EXPECT_TRUE(a->isEnabled());
        EXPECT_TRUE(w.TBOptions->isEnabled());
        EXPECT_TRUE(w.TBHelp->isEnabled());
    }
    // Restores Busy, so TearDown and later tests do not see a run that never existed.
    Scheduler.Busy = false;
}

// ---------------------------------------------------------------- adding

TEST_F(MainTest, CommandLineAddsFilesAndFoldersAtEveryDepthThenOffersARun) {
    // notes.txt is no video by its extension, and three.MKV sits three folders down with its
    // extension in capitals.
    WriteFile(media / "one.avi");
    WriteFile(media / "folder" / "two.mp4");
    WriteFile(media / "folder" / "notes.txt");
    WriteFile(media / "folder" / "deeper" / "deepest" / "three.MKV");
    // The file's content is the script the converter follows for it, which makes its probe fail.
    WriteFile(media / "bad.avi", "fake-script:exit:-20");
    TFMain& w = Open({(media / "one.avi").string(), (media / "missing.avi").string(),
                      (media / "bad.avi").string(), (media / "folder").string()});
    // The command line is acted on at the first activation, not when the window is made.
    ASSERT_TRUE(w.firstActivation());
    w.FormActivate();
    EXPECT_FALSE(w.firstActivation());
    ASSERT_TRUE(AddingEnded());
    // From four arguments: one.avi, the two videos in the folder tree, no entry for the missing
    // file and none for the refused one, so 3.
    ASSERT_EQ(Count(), 3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(StatusOf(i), Ready);
    EXPECT_EQ(JobAt(w.store(), 0)->sourcePath, (media / "one.avi").string());
    EXPECT_EQ(JobAt(w.store(), 0)->duration, 60u);
    // The focus lands on the last entry added.
    EXPECT_EQ(w.LVBook->lvdIndexFocused(), 2);
    // The missing file brings no message; only the refused one is reported, with the converter's
    // reason on the next line.
    EXPECT_EQ(MessageTexts(), std::vector<std::string>{(media / "bad.avi").string() +
                                                       " Invalid video\nfake: invalid"});
    ASSERT_EQ(captions.size(), 1u);
    EXPECT_EQ(captions[0], "Convert 3 videos");
    // The add folder remembered is media, the folder holding the paths given.
    EXPECT_EQ(w.settings().addFolder, media.string());
    // The run was declined: everything stays Ready and the window idle.
    EXPECT_FALSE(Scheduler.Busy);
    // The status panel counts the entries while the window is idle.
    EXPECT_EQ(w.StatusPanel1->text(), "3 videos");
}

TEST_F(MainTest, CommandLineNamesThatAreNotUtf8AreKeptAsBytes) {
    // Latin-1 names, as an older disk or archive brings them.
    const std::string absolute = (media / "caf\xe9.avi").string();
    WriteFile(absolute);
    WriteFile(media / "sub" / "ni\xf1o.mp4");
    const fs::path started = fs::current_path();
    // The relative argument is resolved against media, and the folder is restored right after
    // FormActivate because that is when the arguments are taken.
    fs::current_path(media);
    TFMain& w = Open({absolute, "./sub/ni\xf1o.mp4"});
    w.FormActivate();
    fs::current_path(started);
    ASSERT_TRUE(AddingEnded());
    ASSERT_EQ(Count(), 2);
    // The paths are stored byte for byte, with the relative one made absolute.
    EXPECT_EQ(JobAt(w.store(), 0)->sourcePath, absolute);
    EXPECT_EQ(JobAt(w.store(), 1)->sourcePath, (media / "sub" / "ni\xf1o.mp4").string());
    EXPECT_TRUE(MessageTexts().empty());
}

TEST_F(MainTest, DroppedFolderAddsEveryFileThenOpensTheSettingsDialog) {
    WriteFile(media / "drop" / "a.avi");
    WriteFile(media / "drop" / "b.mpg");
    WriteFile(media / "drop" / "sub" / "c.wmv");
    WriteFile(media / "drop" / "readme.doc");
    TFMain& w = Open();
    // The real settings dialog replaces the recording hook for this test.
    w.settingsDialog = [](AppSettings& s, const QString& caption) {
        return ShowSettingsDialog(s, caption);
    };
    QString dialogCaption;
    QTimer poll;
    // The dialog is modal and blocks; the timer still fires inside its event loop, reads its
    // caption and rejects it.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto* d = qobject_cast<TFOptions*>(QApplication::activeModalWidget())) {
            dialogCaption = d->windowTitle();
            d->reject();
        }
    });
    poll.start(20);

    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(QString::fromStdString((media / "drop").string()))});
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    // Straight to the window's handler: outside a real drag Qt routes drop
    // events only to the drag's current target.
    static_cast<QObject&>(w).event(&drop);
    // The window accepted the drop.
    EXPECT_TRUE(drop.isAccepted());
    ASSERT_TRUE(WaitUntil([&] { return !dialogCaption.isEmpty(); }));
    // readme.doc is skipped and sub/c.wmv is found, so 3 entries.
    EXPECT_EQ(Count(), 3);
    EXPECT_EQ(dialogCaption, "Convert 3 videos");
    EXPECT_EQ(StatusOf(0), Ready);
    // Cancelled: nothing started.
    EXPECT_FALSE(Scheduler.Busy);
    EXPECT_EQ(Scheduler.WorkerCount.load(), 0);
}

TEST_F(MainTest, DropsAreRefusedWhileBusyAndUnsupportedFilesAreSkipped) {
    WriteFile(media / "a.avi");
    WriteFile(media / "b.txt");
    Open();
    // While a run is busy a drop adds nothing and offers nothing.
    Scheduler.Busy = true;
    Drop({(media / "a.avi").string()});
    EXPECT_EQ(Count(), 0);
    EXPECT_TRUE(captions.empty());
    Scheduler.Busy = false;
    AddJob(Ready, (media / "a.avi").string());
    // A text file is skipped, yet the run is still offered for the Ready entry already there.
    Drop({(media / "b.txt").string()});
    EXPECT_EQ(Count(), 1);
    // The run is still offered for what is Ready.
    EXPECT_EQ(captions, std::vector<QString>{"Convert 1 video"});
}

// A dropped folder of many files that are no videos: the walk goes on
// beside the window, and closing the window ends it.
TEST_F(MainTest, FolderWalkKeepsTheWindowAliveAndStopsOnClose) {
    // 2000 files that are no videos, so that the walk is still going when the window is closed.
    for (int d = 0; d < 4; ++d)
        for (int f = 0; f < 500; ++f)
            WriteFile(media / ("d" + std::to_string(d)) / ("notes" + std::to_string(f) + ".txt"));
    TFMain& w = Open();
    w.show();
    w.AddDroppedFiles({media.string()});
    // The walk is still going after AddDroppedFiles returns.
    EXPECT_TRUE(w.addingFiles());
    // close succeeds and ends the walk before returning, releasing the store.
    EXPECT_TRUE(w.close());
    EXPECT_FALSE(w.addingFiles());
    EXPECT_EQ(w.store(), nullptr);
    EXPECT_TRUE(MessageTexts().empty());
    EXPECT_TRUE(captions.empty());
}

// Paths of the files found below folder, in the order the walk finds them.
std::vector<std::string> WalkOrder(const fs::path& folder) {
    std::vector<std::string> found;
    // The found callback keeps every path and always answers true; the progress callback is
    // ignored.
    ScanFolderForVideos(
        folder.string(),
        [&found](const std::string& path) {
            found.push_back(path);
            return true;
        },
        [](const std::string&, int) {});
    return found;
}

// Writes files * folders * subfolders sources below top, each probed after
// the script, and returns them in the walk's order.
std::vector<std::string> MakeTree(const fs::path& top, int folders, int files,
                                  const std::string& script) {
    // Each of the folders has two subfolders, s0 and s1, each with files clips, so 3 folders of 7
    // give 42 files; each file holds the script its probe follows.
    for (int d = 0; d < folders; ++d)
        for (int s = 0; s < 2; ++s)
            for (int f = 0; f < files; ++f)
                WriteFile(top / ("f" + std::to_string(d)) / ("s" + std::to_string(s)) /
                              ("clip" + std::to_string(f) + ".avi"),
                          "fake-script:" + script + "\n");
    return WalkOrder(top);
}

// Source paths of the list's entries, in list order.
std::vector<std::string> Sources(JobStore* store) {
    std::vector<std::string> paths;
    for (int i = 0; i < JobCount(store); ++i) paths.push_back(JobAt(store, i)->sourcePath);
    return paths;
}

// Every converter run the fake logged has ended.
void ExpectNoConverterLeft(const fs::path& log) {
    // An empty log fails too, since the test expects converter calls. kill with signal 0 sends
    // nothing and fails with ESRCH only when no such process exists.
    const std::vector<FakeCall> calls = ReadFakeLog(log.string());
    EXPECT_FALSE(calls.empty());
    for (const FakeCall& call : calls)
        EXPECT_TRUE(kill(static_cast<pid_t>(call.pid), 0) != 0 && errno == ESRCH)
            << "converter " << call.pid << " still runs";
}

TEST_F(MainTest, ADroppedTreeJoinsInWalkOrderWhileTheCountMoves) {
    // More files than one converter run takes at once, so that two runs
    // answer side by side; the first of them is slow.
    std::vector<std::string> walk = MakeTree(media / "tree", 3, 7, "sleep:10;duration:7");
    // 3 folders, 2 subfolders each, 7 files each: 42.
    ASSERT_EQ(walk.size(), 42u);
    // The first file's probe sleeps much longer than the rest, so later answers come in before it;
    // the list must still follow the walk's order.
    WriteFile(walk[0], "fake-script:sleep:300;duration:9\n");
    // Two files whose probe fails, one near each end of the walk.
    WriteFile(walk[5], "fake-script:exit:-20\n");
    WriteFile(walk[40], "fake-script:exit:-20\n");
    WriteFile(media / "tree" / "f1" / "readme.txt");
    WriteFile(media / "first.mp4");
    WriteFile(media / "last.mkv");
    // The expected list: first.mp4, the 40 tree files that pass in walk order, then last.mkv, 42
    // in all.
    std::vector<std::string> expected = {(media / "first.mp4").string()};
    for (size_t i = 0; i < walk.size(); ++i)
        if (i != 5 && i != 40) expected.push_back(walk[i]);
    expected.push_back((media / "last.mkv").string());

    TFMain& w = Open();
    w.show();
    std::vector<int> counts;
    // Keeps the first number of each "Adding files: N of M" message the status bar shows.
    QObject::connect(w.statusBar(), &QStatusBar::messageChanged, [&counts](const QString& text) {
        static const QRegularExpression shown(QStringLiteral("^Adding files: (\\d+) of \\d+"));
        const QRegularExpressionMatch match = shown.match(text);
        if (match.hasMatch()) counts.push_back(match.captured(1).toInt());
    });
    Drop(
        {(media / "first.mp4").string(), (media / "tree").string(), (media / "last.mkv").string()});

    EXPECT_EQ(Sources(w.store()), expected);
    // Entry 1 is walk[0], with its own duration 9; entry 2 is walk[1] with the usual 7.
    EXPECT_EQ(JobAt(w.store(), 1)->duration, 9u);
    EXPECT_EQ(JobAt(w.store(), 2)->duration, 7u);
    EXPECT_EQ(w.LVBook->lvdIndexFocused(), Count() - 1);
    // The count went up while the files were examined, never back.
    ASSERT_FALSE(counts.empty());
    // The count never goes down and shows more than two values, so it moved in steps while the
    // files were examined.
    EXPECT_TRUE(std::is_sorted(counts.begin(), counts.end()));
    EXPECT_GT(std::set<int>(counts.begin(), counts.end()).size(), 2u);
    // The two refused files in one message, each in the usual words.
    ASSERT_EQ(MessageTexts().size(), 1u);
    // With two refused files, each reason sits on its own line indented by four spaces, unlike the
    // single refusal without indent.
    EXPECT_EQ(MessageTexts()[0], walk[5] + " Invalid video\n    fake: invalid\n" + walk[40] +
                                     " Invalid video\n    fake: invalid");
    // 42 entries: the two refused ones are not counted.
    EXPECT_EQ(captions, std::vector<QString>{"Convert 42 videos"});
    // The adding message is cleared once the adding ends.
    EXPECT_TRUE(w.statusBar()->currentMessage().isEmpty());
    EXPECT_TRUE(w.AddVideos1->isEnabled());
    EXPECT_FALSE(w.StopAll1->isEnabled());
}

TEST_F(MainTest, StopOrCloseWhileAddingKeepsTheFilesInAndNoConverterRuns) {
    const fs::path log = root / "fake.log";
    FakeConvertEnv::Log(log.string());
    // 10 folders of 2 subfolders of 10 files, 200 in all, each probe sleeping, so the walk is far
    // from done when it is stopped.
    const std::vector<std::string> walk = MakeTree(media, 10, 10, "sleep:20;duration:5");
    for (const bool close : {false, true}) {
        SCOPED_TRACE(close ? "closed" : "stopped");
        // The previous iteration's log is removed before each run.
        fs::remove(log);
        TFMain& w = Open();
        w.show();
        w.AddDroppedFiles({media.string()});
        // Waits for at least three entries, so the stop or close lands in the middle of the walk.
        ASSERT_TRUE(WaitUntil([&] { return Count() >= 3; }));
        std::vector<std::string> added;
        if (close) {
            EXPECT_TRUE(w.close());
            EXPECT_FALSE(w.addingFiles());
            EXPECT_EQ(w.store(), nullptr);
        } else {
            // Esc, as the menu shows it.
            EXPECT_EQ(w.StopAll1->shortcut(), QKeySequence(Qt::Key_Escape));
            ASSERT_TRUE(w.StopAll1->isEnabled());
            // While adding, Add is off and Stop All is on.
            EXPECT_FALSE(w.AddVideos1->isEnabled());
            w.StopAll1->trigger();
            ASSERT_TRUE(AddingEnded());
            added = Sources(w.store());
            EXPECT_GE(added.size(), 3u);
            EXPECT_LT(added.size(), walk.size());
            // What was added is the start of the walk, in the walk's order.
            EXPECT_TRUE(std::equal(added.begin(), added.end(), walk.begin()));
            EXPECT_TRUE(w.statusBar()->currentMessage().startsWith("Adding stopped: "));
            EXPECT_TRUE(w.AddVideos1->isEnabled());
        }
        // Every converter started for the probes has ended, whether the adding was stopped or the
        // window closed.
        ExpectNoConverterLeft(log);
        if (!close) {
            // Nothing comes after the stop.
            QTest::qWait(100);
            // The list is the same 100 ms after the stop, so no answer still on its way was added.
            EXPECT_EQ(Sources(w.store()), added);
        }
        EXPECT_TRUE(captions.empty());
        EXPECT_TRUE(MessageTexts().empty());
        window.reset();
    }
}

TEST_F(MainTest, ConvertWithAnEmptyListOffersTheRunWhenThePickedFilesAreIn) {
    WriteFile(media / "one.avi");
    WriteFile(media / "two.avi");
    TFMain& w = Open();
    // QueueOpenFiles sets what the next open-files dialog returns.
    ShellTest::QueueOpenFiles(QStringList{QString::fromStdString((media / "one.avi").string()),
                                          QString::fromStdString((media / "two.avi").string())});
    w.ConvertLocalVideo1->trigger();
    ASSERT_TRUE(AddingEnded());
    EXPECT_EQ(Count(), 2);
    EXPECT_EQ(captions, std::vector<QString>{"Convert 2 videos"});
}

TEST_F(MainTest, AddingByDialogUsesTheFilterAndRemembersTheFolder) {
    WriteFile(media / "x" / "one.avi");
    WriteFile(media / "x" / "two.anything");
    TFMain& w = Open();
    // Cleared so that the folder remembered can only come from the files picked.
    w.settings().addFolder.clear();
    ShellTest::QueueOpenFiles(
        QStringList{QString::fromStdString((media / "x" / "one.avi").string()),
                    QString::fromStdString((media / "x" / "two.anything").string())});
    w.AddVideos1->trigger();
    ASSERT_TRUE(AddingEnded());
    // The dialog's files are not checked against the extension list.
    EXPECT_EQ(Count(), 2);
    EXPECT_EQ(w.settings().addFolder, (media / "x").string());
    ASSERT_EQ(ShellTest::FileDialogsShown().size(), 1u);
    const ShellTest::Shown& shown = ShellTest::FileDialogsShown()[0];
    ASSERT_FALSE(shown.filters.isEmpty());
    // The first filter lists every supported extension, the last shows every file.
    EXPECT_TRUE(shown.filters.first().startsWith("All supported files ("));
    EXPECT_TRUE(shown.filters.last().startsWith("All Files"));
    EXPECT_TRUE(captions.empty()); // Add alone starts nothing
    // nullopt stands for a cancelled dialog, which adds nothing and returns false.
    ShellTest::QueueOpenFiles(std::nullopt);
    EXPECT_FALSE(w.AddVideosByDialog());
}

TEST_F(MainTest, AddingByDialogTakesEveryFileChosen) {
    // More than the thousand that the old platform's dialog buffer held.
    constexpr int kChosen = 1001;
    QStringList chosen;
    // File names with a space in them.
    for (int i = 0; i < kChosen; ++i) {
        const fs::path file = media / ("clip " + std::to_string(i) + ".avi");
        WriteFile(file);
        chosen << QString::fromStdString(file.string());
    }
    TFMain& w = Open();
    ShellTest::QueueOpenFiles(chosen);
    w.AddVideos1->trigger();
    ASSERT_TRUE(AddingEnded());
    ASSERT_EQ(Count(), kChosen);
    // The last file chosen is the last entry, so nothing was dropped past the thousand.
    EXPECT_EQ(QString::fromStdString(JobAt(w.store(), kChosen - 1)->sourcePath), chosen.back());
    EXPECT_TRUE(MessageTexts().empty());
}

// ---------------------------------------------------------------- runs

TEST_F(MainTest, RunWithStopAndStopAll) {
    for (const char* f : {"one.avi", "two.avi", "three.avi"}) WriteFile(media / f);
    // Three probes, then: stopped (its converter ends well: Cancelled), done,
    // stopped (its converter fails: Conversion Error).
    Script("duration:5|duration:5|duration:5|stopexit:-30;progress:40;output:1000;hang|"
           "progress:100;output:2048|progress:20;output:500;hang");
    TFMain& w = Open({}, true);
    // One conversion at a time, so the second entry waits as Pending while the first converts.
    w.settings().maxConversions = 1;
    Drop({(media / "one.avi").string(), (media / "two.avi").string(),
          (media / "three.avi").string()});
    ASSERT_TRUE(WaitUntil([&] { return StatusOf(0) == Converting && Scheduler.Busy; }));
    EXPECT_EQ(StatusOf(1), Pending);
    EXPECT_FALSE(w.BSelectDir->isEnabled());
    EXPECT_FALSE(w.CBVideoFor->isEnabled());
    // The settings stay open to the tool-bar button and ">>", not to the menu.
    EXPECT_FALSE(w.Settings1->isEnabled());
    EXPECT_TRUE(w.TBOptions->isEnabled());
    EXPECT_TRUE(w.BVideoOptions->isEnabled());
    EXPECT_FALSE(w.ProgressBar->isHidden());
    EXPECT_FALSE(w.RxGIFAnimator1->isHidden());
    EXPECT_TRUE(w.Image1->isHidden());
    ASSERT_TRUE(WaitUntil([&] { return w.StatusPanel1->text().contains(" / "); }));
    // The panel shows the file being converted, the total and the percentage, e.g. "1 / 3  40%".
    EXPECT_TRUE(QRegularExpression("^1 / 3  \\d+%$").match(w.StatusPanel1->text()).hasMatch())
        << w.StatusPanel1->text().toStdString();

    // Its converter has taken its script (the next job's would otherwise race it).
    const fs::path firstOutput = PartialOutputPath((dest / ("one" + Ext())).string());
    ASSERT_TRUE(
        WaitUntil([&] { return fs::exists(firstOutput) && fs::file_size(firstOutput) == 1000; }));
    // Focuses the first entry so Stop Conversion acts on it.
    w.LVBook->lvdGoto(0);
    w.UpdateCommandStates();
    ASSERT_TRUE(w.StopConversion1->isEnabled());
    EXPECT_FALSE(w.AddVideos1->isEnabled());
    w.StopConversion1->trigger();
    // The stop asks first, and the recorded answer lets it go ahead.
    EXPECT_EQ(MessageTexts().back(), "Stop converting this video?");
    // With the first stopped, the second runs on to Done.
    ASSERT_TRUE(WaitUntil([&] { return StatusOf(1) == Done; }));
    EXPECT_EQ(StatusOf(0), Cancelled);
    // The third has written its 500 bytes and now hangs, so Stop All finds it converting.
    const fs::path thirdOutput = PartialOutputPath((dest / ("three" + Ext())).string());
    ASSERT_TRUE(
        WaitUntil([&] { return fs::exists(thirdOutput) && fs::file_size(thirdOutput) == 500; }));
    w.UpdateCommandStates();
    ASSERT_TRUE(w.StopAll1->isEnabled());
    w.StopAll1->trigger();
    ASSERT_TRUE(RunEnded());
    EXPECT_EQ(StatusOf(2), ConvertError);
    // Neither stopped run leaves a file, finished or not.
    for (const char* name : {"one", "three"}) {
        const std::string output = (dest / (name + Ext())).string();
        EXPECT_FALSE(fs::exists(output)) << output;
        EXPECT_FALSE(fs::exists(PartialOutputPath(output))) << output;
    }
    // The size the finished conversion wrote.
    EXPECT_EQ(JobAt(w.store(), 1)->outputSize, 2048u);
    // Stop All: the bar goes at once, the window is idle again.
    EXPECT_TRUE(w.ProgressBar->isHidden());
    EXPECT_TRUE(w.RxGIFAnimator1->isHidden());
    EXPECT_FALSE(w.Image1->isHidden());
    // The panel is back to the plain count.
    EXPECT_EQ(w.StatusPanel1->text(), "3 videos");
    EXPECT_TRUE(w.Settings1->isEnabled());
    EXPECT_TRUE(w.CBVideoFor->isEnabled());
}

TEST_F(MainTest, ARunEndingNormallyFillsTheBarBeforeHidingIt) {
    WriteFile(media / "one.avi");
    TFMain& w = Open({}, true);
    // With no script the run still ends Done.
    Drop({(media / "one.avi").string()});
    ASSERT_TRUE(RunEnded());
    EXPECT_EQ(StatusOf(0), Done);
    // The bar is left full when the run ends and only hidden afterwards.
    EXPECT_EQ(w.ProgressBar->value(), 100);
    EXPECT_TRUE(WaitUntil([&] { return w.ProgressBar->isHidden(); }));
    EXPECT_EQ(JobAt(w.store(), 0)->outputPath, (dest / ("one" + Ext())).string());
}

TEST_F(MainTest, NoWorkerStartingLeavesNoBarAndSaysWhy) {
    WriteFile(media / "one.avi");
    TFMain& w = Open({}, true);
    AddJob(Ready, (media / "one.avi").string());
    // Refused only around the trigger, so no worker can start for this run.
    gRefuseWorkerThreads = true;
    w.ConvertLocalVideo1->trigger();
    gRefuseWorkerThreads = false;
    // The entry stays Ready and the window idle, with a message saying why.
    EXPECT_EQ(StatusOf(0), Ready);
    EXPECT_FALSE(Scheduler.Busy);
    EXPECT_TRUE(w.ProgressBar->isHidden());
    EXPECT_TRUE(w.BSelectDir->isEnabled());
    ASSERT_FALSE(MessageTexts().empty());
    EXPECT_NE(MessageTexts().back().find("No conversion could be started"), std::string::npos)
        << MessageTexts().back();
}

TEST_F(MainTest, AFullListDuringARunIsReportedAsSuch) {
    TFMain& w = Open();
    // The list is filled to MaxJobs Done entries directly.
    for (int i = 0; i < MaxJobs; ++i) {
        ConversionJob* job = JobCreate("/src/old.avi");
        job->status = Done;
        JobStoreAppend(w.store(), job);
    }
    w.RefreshJobList();
    const fs::path added = media / "new.avi";
    WriteFile(added);
    // A run begins while the file is being examined.
    QTimer::singleShot(0, &w, [&w] { w.SetBusyState(true); });
    Drop({added.string()});
    EXPECT_EQ(Count(), MaxJobs);
    ASSERT_EQ(MessageTexts().size(), 1u);
    const std::string said = MessageTexts()[0];
    EXPECT_NE(said.find("the list is full"), std::string::npos) << said;
    EXPECT_NE(said.find(added.string()), std::string::npos) << said;
    // The message blames the full list and names the file, but says nothing about the converter.
    EXPECT_EQ(said.find("converter"), std::string::npos) << said;
}

TEST_F(MainTest, AFinishedRunIsInTheHistoryBeforeTheWindowCloses) {
    for (const char* f : {"one.avi", "two.avi"}) WriteFile(media / f);
    // Two probes, then the first conversion finishes and the second fails with code 3.
    Script("duration:5|duration:5|progress:100;output:2048|exit:3");
    TFMain& w = Open({}, true);
    w.settings().maxConversions = 1;
    Drop({(media / "one.avi").string(), (media / "two.avi").string()});
    ASSERT_TRUE(RunEnded());
    ASSERT_EQ(StatusOf(1), ConvertError);
    // As if the window were killed now: the file already holds the video
    // converted, and only that; the list still shows both.
    JobStore* history = JobStoreCreate();
    // The history on disk already holds the finished entry, written before the window closes.
    ASSERT_TRUE(HistoryLoad(history, (data / kHistoryFileName).string()));
    ASSERT_EQ(JobCount(history), 1);
    EXPECT_EQ(JobAt(history, 0)->sourcePath, (media / "one.avi").string());
    EXPECT_EQ(JobAt(history, 0)->status.load(), Done);
    JobStoreRelease(history);
    EXPECT_EQ(Count(), 2);
    // The exit save adds nothing twice.
    window.reset();
    // The history is read again after the exit save.
    history = JobStoreCreate();
    ASSERT_TRUE(HistoryLoad(history, (data / kHistoryFileName).string()));
    EXPECT_EQ(JobCount(history), 1);
    JobStoreRelease(history);
}

TEST_F(MainTest, AFailedConversionSaysWhyOnItsStatus) {
    WriteFile(media / "one.avi");
    Script("duration:5|output:500;exit:3");
    TFMain& w = Open({}, true);
    Drop({(media / "one.avi").string()});
    ASSERT_TRUE(RunEnded());
    ASSERT_EQ(StatusOf(0), ConvertError);
    w.show();
    // Sends a tooltip event to a cell of the first row and returns the tip shown, or an empty
    // string when none shows.
    const auto tipAt = [&](int column) {
        const QRect cell = w.LVBook->visualRect(w.LVBook->model()->index(0, column));
        QHelpEvent help(QEvent::ToolTip, cell.center(),
                        w.LVBook->viewport()->mapToGlobal(cell.center()));
        QApplication::sendEvent(w.LVBook->viewport(), &help);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    };
    EXPECT_EQ(tipAt(1), ""); // the duration fits its column: no tip
    // The Status column's tip gives the converter's exit code.
    EXPECT_EQ(tipAt(3), "the converter ended with code 3");
    QToolTip::hideText();
}

TEST_F(MainTest, ClosingWithRunningConversionsAsksAndCancelKeepsThemRunning) {
    for (const char* f : {"one.avi", "two.avi"}) WriteFile(media / f);
    Script("duration:5|duration:5|progress:10;output:500;hang");
    TFMain& w = Open({}, true);
    // Two at once, so both files are converting together.
    w.settings().maxConversions = 2;
    Drop({(media / "one.avi").string(), (media / "two.avi").string()});
    ASSERT_TRUE(WaitUntil([&] { return StatusOf(0) == Converting && StatusOf(1) == Converting; }));
    // Answer 2 to the close question: the window stays open and the conversions go on.
    ShellTest::QueueMessageAnswer(2);
    EXPECT_FALSE(w.close());
    EXPECT_NE(MessageTexts().back().find("2 conversions are still running"), std::string::npos);
    // The global Closing flag was never set by the declined close.
    EXPECT_FALSE(Closing);
    EXPECT_EQ(Scheduler.WorkerCount.load(), 2);
    EXPECT_TRUE(Scheduler.Busy);

    // Answer 1 to the same question lets the window close.
    ShellTest::QueueMessageAnswer(1);
    EXPECT_TRUE(w.close());
    // The converters were stopped and waited for; the unfinished entries and
    // their partial files are gone.
    EXPECT_EQ(Scheduler.WorkerCount.load(), 0);
    EXPECT_EQ(w.store(), nullptr);
    EXPECT_FALSE(fs::exists(dest / ("one" + Ext())));
    JobStore* history = JobStoreCreate();
    EXPECT_TRUE(HistoryLoad(history, (data / kHistoryFileName).string()));
    // The unfinished entries were dropped, so the history is left empty.
    EXPECT_EQ(JobCount(history), 0);
    JobStoreRelease(history);
}

// ---------------------------------------------------------------- commands on one entry

TEST_F(MainTest, RenameWithANameClashAddsANumber) {
    TFMain& w = Open();
    const fs::path old = dest / ("clip" + Ext());
    WriteFile(old, "converted");
    WriteFile(dest / ("holiday" + Ext()), "someone else's");
    AddJob(Done, (media / "clip.avi").string(), old.string());
    w.LVBook->lvdGoto(0);
    // "a/b" is refused for its slash and asked again; "holiday" clashes with a file there, so the
    // file becomes holiday(1).
    std::vector<std::string> typed = {"a/b", "holiday"};
    size_t asked = 0;
    // Answers the rename dialog in place of the user: the next typed name, then accept.
    TFEdit::answerForTests = [&](TFEdit& d) {
        d.EdString->setText(QString::fromStdString(typed.at(asked++)));
        return int(QDialog::Accepted);
    };
    w.RenameVideo1->trigger();
    EXPECT_EQ(asked, 2u); // a name with a slash is asked again
    const ConversionJob* job = JobAt(w.store(), 0);
    const fs::path renamed = dest / ("holiday(1)" + Ext());
    // The row shows the name the file really has.
    EXPECT_EQ(job->displayName, "holiday(1)");
    std::string cell;
    // Column 2 shows the name with the extension in parentheses.
    JobCellText(*job, 2, cell);
    EXPECT_EQ(cell, "holiday(1) (" + Ext() + ")");
    EXPECT_EQ(job->outputPath, renamed.string());
    EXPECT_EQ(ReadAll(renamed), "converted");
    // The file already there under the wanted name is left as it was.
    EXPECT_EQ(ReadAll(dest / ("holiday" + Ext())), "someone else's");
    EXPECT_FALSE(fs::exists(old));
    // Only the refusal of the slash was said.
    EXPECT_EQ(MessageTexts().size(), 1u);
}

TEST_F(MainTest, ARenameThatCannotBeDoneSaysWhyAndChangesNothing) {
    const struct {
        const char* what;
        const char* typed;
        bool removeFile;      // the converted file was deleted outside the program
        bool destinationGone; // the destination folder was deleted
        const char* said;     // in the message; null: no message
    } cases[] = {
        {"the file is gone", "new", true, false, "It is no longer there."},
        {"the destination folder is gone", "new", false, true,
         "The destination folder does not exist"},
        {"its own name again", "clip", false, false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ShellTest::Reset();
        ShellTest::EnableMessageBoxes(true);
        fs::create_directories(dest);
        TFMain& w = Open();
        const fs::path old = dest / ("clip" + Ext());
        WriteFile(old, "converted");
        AddJob(Done, (media / "clip.avi").string(), old.string());
        w.LVBook->lvdGoto(0);
        if (c.removeFile) fs::remove(old);
        // Points the destination at a folder that does not exist.
        if (c.destinationGone) w.settings().destFolder = (root / "gone").string();
        // Cleared so the test can show that a failed rename does not mark the list changed.
        Scheduler.JobListChanged = false;
        TFEdit::answerForTests = [&](TFEdit& d) {
            d.EdString->setText(c.typed);
            return int(QDialog::Accepted);
        };
        w.RenameVideo1->trigger();
        const ConversionJob* job = JobAt(w.store(), 0);
        EXPECT_EQ(job->displayName, "clip");
        EXPECT_EQ(job->outputPath, old.string());
        EXPECT_FALSE(Scheduler.JobListChanged);
        EXPECT_EQ(fs::exists(old), !c.removeFile);
        EXPECT_FALSE(fs::exists(dest / ("new" + Ext())));
        EXPECT_FALSE(fs::exists(dest / ("clip(1)" + Ext())));
        if (c.said == nullptr) {
            EXPECT_TRUE(MessageTexts().empty());
        } else {
            ASSERT_EQ(MessageTexts().size(), 1u);
            const std::string said = MessageTexts()[0];
            EXPECT_NE(said.find("could not be renamed"), std::string::npos) << said;
            EXPECT_NE(said.find(old.string()), std::string::npos) << said;
            EXPECT_NE(said.find(c.said), std::string::npos) << said;
        }
        window.reset();
        // Removed so the next case starts without the earlier files.
        fs::remove_all(dest);
    }
}

TEST_F(MainTest, MoveNeverReplacesAFile) {
    WriteFile(root / "a", "a");
    WriteFile(root / "b", "b");
    // The move is refused when the target exists, and the target keeps its content.
    EXPECT_FALSE(MoveFileNoReplace((root / "a").string(), (root / "b").string()));
    EXPECT_EQ(ReadAll(root / "b"), "b");
    EXPECT_TRUE(MoveFileNoReplace((root / "a").string(), (root / "c").string()));
    EXPECT_EQ(ReadAll(root / "c"), "a");
    EXPECT_FALSE(fs::exists(root / "a"));
}

TEST_F(MainTest, DeleteVideoDeletesOnlyADoneEntrysFile) {
    TFMain& w = Open();
    const fs::path done = dest / "done.mp4", cancelled = dest / "cancelled.mp4";
    WriteFile(done);
    WriteFile(cancelled);
    AddJob(Done, "/src/done.avi", done.string());
    AddJob(Cancelled, "/src/cancelled.avi", cancelled.string());
    AddJob(Done, "/src/gone.avi", (dest / "gone.mp4").string());
    AddJob(Converting, "/src/busy.avi");

    // The first question is declined: the entry and its file stay.
    ShellTest::QueueMessageAnswer(2); // declined: nothing happens
    w.LVBook->lvdGoto(0);
    w.DeleteVideo();
    EXPECT_EQ(Count(), 4);
    EXPECT_TRUE(fs::exists(done));

    // Row 0 is the Done entry; with the default answer its file is deleted and the entry removed.
    w.LVBook->lvdGoto(0);
    w.DeleteVideo();
    EXPECT_FALSE(fs::exists(done));
    ASSERT_EQ(Count(), 3);
    // Now the Cancelled entry is first: it is removed, its file kept.
    w.LVBook->lvdGoto(0);
    w.DeleteVideo();
    EXPECT_TRUE(fs::exists(cancelled));
    ASSERT_EQ(Count(), 2);
    const size_t shown = MessageTexts().size();
    // Then the Done entry whose file never existed.
    w.LVBook->lvdGoto(0);
    w.DeleteVideo(); // its file was deleted elsewhere: removed without a message
    EXPECT_EQ(Count(), 1);
    EXPECT_EQ(MessageTexts().size(), shown + 1); // the question only
    // Last the converting entry, which stays.
    w.LVBook->lvdGoto(0);
    w.DeleteVideo(); // converting: nothing
    EXPECT_EQ(Count(), 1);
    // The deletions marked the list changed.
    EXPECT_TRUE(Scheduler.JobListChanged);
}

TEST_F(MainTest, DeleteVideoMovesTheFileToTheTrash) {
    TFMain& w = Open();
    // XDG_DATA_HOME points at root/share from SetUp, so the trash is share/Trash below it.
    const fs::path trash = root / "share" / "Trash";
    // The trash holds a file of the same name already: it is kept.
    WriteFile(trash / "files" / "my clip.mp4", "trashed before");
    WriteFile(trash / "info" / "my clip.mp4.trashinfo", "[Trash Info]\n");
    const fs::path out = dest / "my clip.mp4";
    WriteFile(out, "converted");
    AddJob(Done, "/src/my clip.avi", out.string());
    w.LVBook->lvdGoto(0);
    w.DeleteVideo();
    ASSERT_EQ(MessageTexts().size(), 1u);
    EXPECT_NE(MessageTexts()[0].find("to the trash"), std::string::npos) << MessageTexts()[0];
    EXPECT_EQ(Count(), 0);
    EXPECT_FALSE(fs::exists(out));
    // The name clash in the trash is settled by adding "(1)" before the extension.
    EXPECT_EQ(ReadAll(trash / "files" / "my clip(1).mp4"), "converted");
    EXPECT_EQ(ReadAll(trash / "files" / "my clip.mp4"), "trashed before");
    const std::string note = ReadAll(trash / "info" / "my clip(1).mp4.trashinfo");
    // The expected Path: the UTF-8 bytes of the output path, percent-encoded except '/'.
    const std::string escaped =
        QString::fromStdString(out.string()).toUtf8().toPercentEncoding("/").toStdString();
    EXPECT_EQ(note.rfind("[Trash Info]\nPath=" + escaped + "\nDeletionDate=", 0), 0u) << note;
    // The note ends with a local date and time to the second and a newline.
    EXPECT_TRUE(QRegularExpression("DeletionDate=\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\n$")
                    .match(QString::fromStdString(note))
                    .hasMatch())
        << note;
}

TEST_F(MainTest, DeleteVideoLeavesLinksAndFoldersAlone) {
    TFMain& w = Open();
    const fs::path someone = media / "someone's.mp4";
    WriteFile(someone, "not ours");
    struct Case {
        const char* name;
        // Builds a link or a folder at the output path, where a converted file would stand.
        std::function<void(const fs::path&)> make;
    };
    const Case cases[] = {
        {"link", [&](const fs::path& p) { fs::create_symlink(someone, p); }},
        {"folder", [](const fs::path& p) { fs::create_directories(p / "inside"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path out = dest / (std::string(c.name) + ".mp4");
        fs::create_directories(dest);
        c.make(out);
        AddJob(Done, "/src/a.avi", out.string());
        const size_t shown = MessageTexts().size();
        w.LVBook->lvdGoto(Count() - 1);
        w.DeleteVideo();
        ASSERT_EQ(MessageTexts().size(), shown + 2); // the question, then why not
        EXPECT_NE(MessageTexts().back().find("is not a regular file"), std::string::npos);
        EXPECT_NE(MessageTexts().back().find(out.string()), std::string::npos);
        // symlink_status checks the link itself, not the file it points to.
        EXPECT_TRUE(fs::exists(fs::symlink_status(out)));
        // The index of the case plus one: the entries of both cases remain.
        EXPECT_EQ(Count(), static_cast<int>(&c - cases) + 1); // the entry stays
    }
    EXPECT_EQ(ReadAll(someone), "not ours");
    EXPECT_TRUE(fs::exists(dest / "folder.mp4" / "inside"));
    // The link was not moved to the trash either.
    EXPECT_FALSE(fs::exists(root / "share" / "Trash" / "files" / "link.mp4"));
}

TEST_F(MainTest, DeleteVideoWithoutATrashDeletesOnlyWhenTheUserAgreesAgain) {
    TFMain& w = Open();
    // No trash can be made where a file stands in the way.
    WriteFile(root / "blocker");
    // A data home below a plain file, where no trash folder can be made.
    ScopedEnv noTrash("XDG_DATA_HOME", (root / "blocker" / "share").string());
    fs::create_directories(root / "home");
    // HOME points at an empty folder of the test's own.
    ScopedEnv home("HOME", (root / "home").string());
    const fs::path out = dest / "clip.mp4";
    WriteFile(out, "converted");
    AddJob(Done, "/src/clip.avi", out.string());
    // The first answer agrees to delete, the second declines deleting for good.
    ShellTest::QueueMessageAnswer(1);
    ShellTest::QueueMessageAnswer(2); // not for good
    w.LVBook->lvdGoto(0);
    w.DeleteVideo();
    ASSERT_EQ(MessageTexts().size(), 2u);
    EXPECT_NE(MessageTexts()[1].find("could not be moved to the trash:\n" + out.string()),
              std::string::npos)
        << MessageTexts()[1];
    EXPECT_NE(MessageTexts()[1].find("Delete it for good"), std::string::npos);
    EXPECT_EQ(ReadAll(out), "converted");
    EXPECT_EQ(Count(), 1);

    w.LVBook->lvdGoto(0);
    // With no queued answers both questions are agreed to, so there are four messages in all and
    // the file goes.
    w.DeleteVideo(); // both answered OK
    EXPECT_EQ(MessageTexts().size(), 4u);
    EXPECT_FALSE(fs::exists(out));
    EXPECT_EQ(Count(), 0);
}

TEST_F(MainTest, OpenDestinationFolderSaysWhenNothingOpensIt) {
    TFMain& w = Open();
    fs::create_directories(dest);
    const fs::path bin = root / "bin";
    fs::create_directories(bin);
    // PATH holds only bin, so the only opener found is the one each case writes there.
    ScopedEnv path("PATH", bin.string());
    const fs::path args = root / "opener-args";
    struct Case {
        const char* name;
        const char* opener; // the fake xdg-open's script; nullptr: none installed
        bool folderThere;
        const char* said; // part of the message; nullptr: none
    };
    // A sleeping opener is still running when it is checked and counts as opened; exit codes 3 and
    // 4 and a killed opener are each reported in their own words.
    const Case cases[] = {
        {"opened", "exit 0", true, nullptr},
        {"file manager stays open", "PATH=/usr/bin:/bin; sleep 5; exit 1", true, nullptr},
        {"no handler", "exit 3", true, "No file manager is set up to open folders."},
        {"handler failed", "exit 4", true, "reported an error"},
        {"killed", "kill -9 $$", true, "reported an error"},
        {"no opener", nullptr, true, "xdg-open, the desktop's opener, is not installed."},
        {"no folder", "exit 0", false, "The destination folder does not exist"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(bin / "xdg-open");
        fs::remove(args);
        if (c.opener != nullptr) {
            // The script writes each argument on its own line to the args file, then ends as the
            // case says.
            WriteFile(bin / "xdg-open", std::string("#!/bin/sh\nprintf '%s\\n' \"$@\" > '") +
                                            args.string() + "'\n" + c.opener + "\n");
            fs::permissions(bin / "xdg-open", fs::perms::owner_all);
        }
        w.settings().destFolder = (c.folderThere ? dest : root / "gone").string();
        const size_t shown = MessageTexts().size();
        w.OpenOutputFolder1->trigger();
        if (c.said == nullptr) {
            EXPECT_EQ(MessageTexts().size(), shown);
            // When nothing is said, the opener got the destination folder as its only argument.
            EXPECT_EQ(ReadAll(args), dest.string() + "\n");
            continue;
        }
        ASSERT_EQ(MessageTexts().size(), shown + 1);
        EXPECT_NE(MessageTexts().back().find(c.said), std::string::npos) << MessageTexts().back();
        // The message also names the destination folder.
        EXPECT_NE(MessageTexts().back().find(w.settings().destFolder), std::string::npos);
    }
}

TEST_F(MainTest, RemoveKeepsFilesAndMovesTheFocus) {
    TFMain& w = Open();
    const fs::path out = dest / "a.mp4";
    WriteFile(out);
    AddJob(Done, "/src/a.avi", out.string());
    AddJob(Ready, "/src/b.avi");
    AddJob(Ready, "/src/c.avi");
    // Removing the last of three moves the focus to the new last row.
    w.LVBook->lvdGoto(2);
    w.DeleteEntry1->trigger();
    EXPECT_EQ(Count(), 2);
    EXPECT_EQ(w.LVBook->lvdIndexFocused(), 1);
    // Positions are renumbered after a removal: the entry now at row 1 has position 1.
    EXPECT_EQ(JobAt(w.store(), 1)->position, 1);
    w.LVBook->lvdGoto(0);
    w.RemoveEntry();
    // Removing an entry leaves its converted file on disk.
    EXPECT_TRUE(fs::exists(out));
    w.LVBook->lvdGoto(0);
    w.RemoveEntry();
    EXPECT_EQ(Count(), 0);
    EXPECT_EQ(w.LVBook->lvdIndexFocused(), -1);
    EXPECT_EQ(w.StatusPanel1->text(), "0 videos");

    AddJob(Converting, "/src/d.avi");
    w.LVBook->lvdGoto(0);
    w.RemoveEntry();
    EXPECT_EQ(Count(), 1);
    // A converting entry is not removed; the box shown is an information one.
    EXPECT_EQ(ShellTest::MessageBoxesShown().back().flags, kMbOkInformation);
}

TEST_F(MainTest, DeleteUnexistingEntriesKeepsEntriesWithTheirFile) {
    TFMain& w = Open();
    WriteFile(dest / "kept.mp4");
    AddJob(Done, "/src/gone.avi", (dest / "gone.mp4").string());
    AddJob(Done, "/src/kept.avi", (dest / "kept.mp4").string());
    AddJob(Ready, "/src/new.avi");
    // The action is enabled by hand before its handler is called directly.
    w.DeleteUnExistingVideoEntries1->setEnabled(true);
    w.DeleteUnexistingEntries();
    EXPECT_EQ(MessageTexts().back(), "Remove all entries with unexisting videos ?");
    // The entry whose file is gone and the Ready entry with no file are removed: 3 become 1.
    ASSERT_EQ(Count(), 1);
    EXPECT_EQ(JobAt(w.store(), 0)->sourcePath, "/src/kept.avi");
    EXPECT_EQ(w.LVBook->lvdIndexFocused(), 0);
}

TEST_F(MainTest, PlayUsesTheInternalPlayerOrTheDesktop) {
    TFMain& w = Open();
    const fs::path source = media / "source file.avi";
    WriteFile(source);
    AddJob(Ready, source.string());
    w.LVBook->lvdGoto(0);
    const fs::path log = root / "player.log";
    FakeConvertEnv::Log(log.string());
    // 1 chooses the player path, here the fake, which writes its arguments to the log.
    w.settings().internalPlayer = 1;
    w.PlayVideo1->trigger();
    ASSERT_TRUE(WaitUntil([&] { return ReadAll(log).find("end\n") != std::string::npos; }));
    const std::string logged = ReadAll(log);
    // "argc 2" in the log: the player got the source as its one argument.
    EXPECT_NE(logged.find("argc 2\n"), std::string::npos);
    EXPECT_NE(logged.find(source.string() + "\n"), std::string::npos);

    // Through the desktop: an opener that fails straight away is said.
    const fs::path bin = root / "bin";
    fs::create_directories(bin);
    ScopedEnv path("PATH", bin.string());
    // 0 hands the file to the desktop's opener found in bin.
    w.settings().internalPlayer = 0;
    const struct {
        const char* opener;
        bool said;
    } cases[] = {{"exit 0", false}, {"exit 3", true}, {"exit 4", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.opener);
        fs::remove(bin / "opened");
        WriteFakeOpener(bin.string(), c.opener);
        const size_t shown = MessageTexts().size();
        w.PlayVideo();
        EXPECT_EQ(FakeOpenerCalls(bin.string()), source.string() + "\n");
        ASSERT_EQ(MessageTexts().size(), shown + (c.said ? 1 : 0));
        if (c.said) {
            EXPECT_EQ(MessageTexts().back(),
                      "No program could be found to play\n" + source.string());
        }
    }

    fs::remove(bin / "opened");
    // With the source gone, the opener is not called and the message names the file.
    fs::remove(source);
    w.PlayVideo();
    EXPECT_EQ(FakeOpenerCalls(bin.string()), "");
    EXPECT_NE(MessageTexts().back().find(source.string()), std::string::npos);
}

TEST_F(MainTest, ListKeysReachTheirCommands) {
    TFMain& w = Open();
    w.show();
    w.activateWindow();
    // Key presses need an active window, which some test environments cannot give.
    if (!QTest::qWaitForWindowActive(&w)) GTEST_SKIP() << "the window cannot be activated here";
    const fs::path source = media / "a.avi";
    WriteFile(source);
    AddJob(Ready, source.string());
    w.LVBook->setFocus();
    w.LVBook->lvdGoto(0);
    w.UpdateCommandStates();
    const fs::path bin = root / "bin";
    fs::create_directories(bin);
    ScopedEnv path("PATH", bin.string());
    WriteFakeOpener(bin.string());
    w.settings().internalPlayer = 0;
    // Return in the list plays the focused entry.
    QTest::keyClick(w.LVBook, Qt::Key_Return);
    EXPECT_EQ(FakeOpenerCalls(bin.string()), source.string() + "\n");
    // Del belongs to both menus: the main menu's item runs, once.
    ShellTest::QueueMessageAnswer(2);
    QTest::keyClick(w.LVBook, Qt::Key_Delete);
    ASSERT_EQ(MessageTexts().size(), 1u);
    EXPECT_NE(MessageTexts()[0].find("Remove this video from the list?"), std::string::npos);
    EXPECT_EQ(Count(), 1);
}

// ---------------------------------------------------------------- exit and restart

TEST_F(MainTest, ExitKeepsOnlyDoneEntriesAndDeletesNoFileItDidNotReserve) {
    Open();
    const fs::path shared = dest / "shared.mp4", partial = dest / "partial.mp4";
    WriteFile(shared, "done");
    WriteFile(partial, "half");
    // The Cancelled entry points at the same file as the Done entry below it.
    AddJob(Cancelled, "/src/old.avi", shared.string()); // its name was reused by the Done entry
    AddJob(Done, "/src/shared.avi", shared.string());
    AddJob(Cancelled, "/src/partial.avi", partial.string());
    AddJob(ConvertError, "/src/failed.avi");
    AddJob(Ready, "/src/ready.avi");
    // Marks the list changed so the exit save runs.
    Scheduler.JobListChanged = true;
    window.reset();
    // The file the Done entry shares with a Cancelled one is kept.
    EXPECT_EQ(ReadAll(shared), "done");
    // Only what this session reserved is ever deleted: these paths came
    // from the list as it was loaded.
    EXPECT_EQ(ReadAll(partial), "half");
    JobStore* history = JobStoreCreate();
    ASSERT_TRUE(HistoryLoad(history, (data / kHistoryFileName).string()));
    ASSERT_EQ(JobCount(history), 1);
    // Only the Done entry is written to the history.
    EXPECT_EQ(JobAt(history, 0)->sourcePath, "/src/shared.avi");
    EXPECT_EQ(JobAt(history, 0)->status.load(), Done);
    JobStoreRelease(history);
}

TEST_F(MainTest, AnUnchangedListWritesNoHistory) {
    {
        JobStore* store = JobStoreCreate();
        for (int16_t status : {Done, Cancelled}) {
            ConversionJob* job = JobCreate("/src/" + std::to_string(status) + ".avi");
            job->status = status;
            JobStoreAppend(store, job);
        }
        // A history written by hand, with one Done and one Cancelled entry.
        ASSERT_TRUE(HistorySave(store, (data / kHistoryFileName).string()));
        JobStoreRelease(store);
    }
    const std::string before = ReadAll(data / kHistoryFileName);
    TFMain& w = Open();
    w.FormActivate();
    EXPECT_EQ(Count(), 2);
    // Both loaded entries stay in the list, with the focus on the last one.
    EXPECT_EQ(w.LVBook->lvdIndexFocused(), 1);
    window.reset();
    // The file is byte for byte what it was, since nothing changed.
    EXPECT_EQ(ReadAll(data / kHistoryFileName), before);
}

TEST_F(MainTest, SettingsSurviveARestart) {
    TFMain& w = Open();
    EXPECT_TRUE(fs::is_directory(dest)); // the default destination was created
    EXPECT_EQ(w.EdDir->text().toStdString(), dest.string());
    const fs::path chosen = root / "chosen";
    fs::create_directories(chosen);
    // Sets the folder the folder picker will return.
    ShellTest::QueueFolder(QString::fromStdString(chosen.string()));
    w.BSelectDir->click();
    w.CBVideoFor->setCurrentIndex(3);
    // setCurrentIndex alone does not emit activated, so the signal is emitted as a user's pick
    // would.
    emit w.CBVideoFor->activated(3);
    // Both toggles turn their part off: the toolbar panel and the status bar.
    w.ViewToolbar1->trigger();
    w.ShowStatusBar1->trigger();
    EXPECT_TRUE(w.PanelTop->isHidden());
    window.reset();

    TFMain& again = Open();
    EXPECT_EQ(again.settings().destFolder, chosen.string());
    EXPECT_EQ(again.EdDir->text().toStdString(), chosen.string());
    EXPECT_EQ(again.settings().profileId, kProfiles[3].id);
    EXPECT_EQ(again.CBVideoFor->currentIndex(), 3);
    EXPECT_FALSE(again.ViewToolbar1->isChecked());
    EXPECT_TRUE(again.PanelTop->isHidden());
    EXPECT_FALSE(again.ShowStatusBar1->isChecked());
    EXPECT_TRUE(again.statusBar()->isHidden());
    EXPECT_TRUE(again.ViewSettings1->isChecked());
    EXPECT_FALSE(again.PanelSettings->isHidden());

    // A destination that has gone (an unplugged drive) is stood in for by
    // the default one, once told, and stays the user's choice in the file.
    window.reset();
    fs::remove_all(chosen);
    TFMain& third = Open();
    // The missing choice is replaced by the default destination while running.
    EXPECT_EQ(third.settings().destFolder, dest.string());
    EXPECT_EQ(third.EdDir->text().toStdString(), dest.string());
    third.FormActivate();
    ASSERT_EQ(MessageTexts().size(), 1u);
    EXPECT_NE(MessageTexts()[0].find(chosen.string() + "\nis missing"), std::string::npos);
    EXPECT_NE(MessageTexts()[0].find(dest.string()), std::string::npos);
    // The save keeps the user's choice, not the default standing in for it.
    third.SaveSettings();
    window.reset();
    EXPECT_FALSE(fs::exists(chosen));
    fs::create_directories(chosen);
    TFMain& fourth = Open();
    // With the folder back, the saved choice is used again, and nothing is said at activation.
    EXPECT_EQ(fourth.settings().destFolder, chosen.string());
    fourth.FormActivate();
    EXPECT_EQ(MessageTexts().size(), 1u) << "told only while the folder is missing";

    // A folder chosen in its place is saved as usual.
    window.reset();
    fs::remove_all(chosen);
    TFMain& fifth = Open();
    const fs::path other = root / "other";
    fs::create_directories(other);
    ShellTest::QueueFolder(QString::fromStdString(other.string()));
    fifth.BSelectDir->click();
    window.reset();
    // The folder picked while the first was missing is what the settings file keeps.
    EXPECT_EQ(Open().settings().destFolder, other.string());
}

TEST_F(MainTest, FormatsWhoseEncoderIsMissingAreDisabledAndASavedOneIsReplaced) {
    struct Case {
        std::vector<std::string> without;
        int16_t saved;
        std::string savedCodec; // "" for the row's own
        int16_t disabled;       // the row shown disabled
        int16_t used;
        std::string usedCodec;
        std::string told;
    };
    // The names of profiles 800 and 700, for the expected messages.
    const std::string mpeg1 = kProfiles[ProfileIndexById(800)].name;
    const std::string mpeg4 = kProfiles[ProfileIndexById(700)].name;
    const Case cases[] = {
        {{"mpeg1video"},
         800,
         "",
         800,
         kProfiles[0].id,
         "MP4",
         "\"" + mpeg1 + "\" cannot be used: ffmpeg here has no mpeg1video encoder.\n\n\"" +
             kProfiles[0].name + "\" is chosen instead."},
        // The row stays; only the codec the user chose gives way.
        {{"libx264"},
         700,
         "H264",
         -1,
         700,
         "MP4",
         "The codec chosen for \"" + mpeg4 +
             "\" cannot be used: ffmpeg here has no libx264 encoder."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.saved);
        ShellTest::Reset();
        ShellTest::EnableMessageBoxes(true);
        const fs::path bin = root / ("ffmpeg-" + std::to_string(c.saved));
        fs::create_directories(bin);
        // A fake ffmpeg program in its own folder, reporting no encoder of those listed in
        // without.
        WriteFakeFfmpeg(bin.string(), c.without);
        // PATH built with that folder, so the window checks encoders against the fake.
        ScopedEnv path("PATH", SearchPathWith(bin.string()));
        AppSettings saved;
        SettingsReset(saved);
        ProfileApplyDefaults(saved, ProfileIndexById(c.saved));
        if (!c.savedCodec.empty()) saved.videoCodec = c.savedCodec;
        ASSERT_TRUE(SettingsSave(saved, (data / kSettingsFileName).string()));

        TFMain& w = Open();
        // Waits, since the encoder check may end after the window is made.
        ASSERT_TRUE(WaitUntil([&] {
            return w.settings().profileId == c.used && w.settings().videoCodec == c.usedCodec;
        }));
        EXPECT_TRUE(ItemSelectable(w.CBVideoFor, ProfileIndexById(c.used)));
        // Profile 810 stays selectable in both cases.
        EXPECT_TRUE(ItemSelectable(w.CBVideoFor, ProfileIndexById(810)));
        if (c.disabled != -1) {
            const int off = ProfileIndexById(c.disabled);
            EXPECT_FALSE(ItemSelectable(w.CBVideoFor, off));
            // The disabled row's tip gives the missing encoder.
            EXPECT_EQ(w.CBVideoFor->itemData(off, Qt::ToolTipRole).toString(),
                      "ffmpeg here has no mpeg1video encoder");
        }
        EXPECT_EQ(w.CBVideoFor->currentIndex(), ProfileIndexById(c.used));
        // Told once, with what the start-up tells.
        w.FormActivate();
        // Activated twice, yet told only once.
        w.FormActivate();
        ASSERT_EQ(MessageTexts().size(), 1u);
        EXPECT_NE(MessageTexts()[0].find(c.told), std::string::npos) << MessageTexts()[0];
        window.reset();
    }
}

TEST_F(MainTest, ASettingsFileThatCannotBeWrittenIsReportedOnce) {
    // A folder stands where the settings file should be, so writing it fails.
    fs::create_directories(data / kSettingsFileName); // a folder where the file should be
    Open().SaveSettings();
    window->SaveSettings();
    // Two saves in a row bring one message.
    EXPECT_EQ(MessageTexts().size(), 1u);
    window.reset();
    // The exit save reports again, for two messages in all.
    ASSERT_EQ(MessageTexts().size(), 2u);
    EXPECT_NE(MessageTexts().back().find((data / kSettingsFileName).string()), std::string::npos);
}

TEST_F(MainTest, DataFilesKeptAsideOrLeftAloneAreToldOnceAtTheStart) {
    // A history file with content that is not a history.
    std::ofstream(data / kHistoryFileName, std::ios::binary) << "not a history file";
    // The settings file is a symbolic link to a file that does not exist.
    fs::create_symlink(root / "elsewhere.dat", data / kSettingsFileName);
    TFMain& w = Open();
    // Nothing is said while the window is made; all of it is said at the first activation.
    EXPECT_TRUE(MessageTexts().empty());
    w.FormActivate();
    ASSERT_EQ(MessageTexts().size(), 1u);
    const std::string text = MessageTexts()[0];
    EXPECT_NE(text.find((data / kSettingsFileName).string() + " is a symbolic link"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find((data / kHistoryFileName).string() + " is not a history file"),
              std::string::npos)
        << text;
    // The damaged history is kept aside under its name plus kDamagedSuffix, content unchanged.
    EXPECT_EQ(ReadAll(data / (std::string(kHistoryFileName) + kDamagedSuffix)),
              "not a history file");
    // At exit the settings are not written through the link, and the box says why.
    window.reset();
    ASSERT_EQ(MessageTexts().size(), 2u);
    EXPECT_NE(MessageTexts().back().find("because it is a symbolic link"), std::string::npos);
    // The link's target was never written.
    EXPECT_FALSE(fs::exists(root / "elsewhere.dat"));
}

TEST_F(MainTest, PaintingAsksOnlyForVisibleCells) {
    TFMain& w = Open();
    for (int i = 0; i < 3000; ++i) {
        ConversionJob* job = JobCreate("/src/" + std::to_string(i) + ".avi");
        job->status = Ready;
        JobStoreAppend(w.store(), job);
    }
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    // Refreshed after showing, so the view learns all 3000 rows at once.
    w.RefreshJobList();
    w.LVBook->resetCellRequests();
    // repaint paints at once, so the requests are counted before the check.
    w.LVBook->viewport()->repaint();
    EXPECT_GT(w.LVBook->cellRequests(), 0);
    // Fewer requests than the 3000 rows shows that only the visible cells were asked for.
    EXPECT_LT(w.LVBook->cellRequests(), 3000);
}

// ---------------------------------------------------------------- the real converter

TEST_F(MainTest, ConvertsAGeneratedClipEndToEnd) {
    const fs::path clip = media / "testclip.mp4";
    // A one-second 160 by 120 test clip at 10 frames a second; the test is skipped where it cannot
    // be made.
    if (MakeClip({"-f", "lavfi", "-i", "testsrc=duration=1:size=160x120:rate=10", clip.string()}) !=
        0)
        GTEST_SKIP() << "ffmpeg cannot generate the clip";
    TFMainSetup setup = Setup({clip.string()});
    // The real converter from the binary folder, not the fake.
    setup.converterPath = std::string(MOVENNA_BIN_DIR) + "/movenna-convert";
    window = std::make_unique<TFMain>(setup);
    window->settingsDialog = [](AppSettings&, const QString&) { return true; };
    window->FormActivate();
    ASSERT_TRUE(WaitUntil([&] { return Count() == 1; }, std::chrono::minutes(1)));
    // The probe found the clip's one second.
    EXPECT_EQ(JobAt(window->store(), 0)->duration, 1u);
    ASSERT_TRUE(WaitUntil([&] { return StatusOf(0) == Done || StatusOf(0) == ConvertError; },
                          std::chrono::minutes(2)));
    ASSERT_TRUE(RunEnded());
    ASSERT_EQ(StatusOf(0), Done);
    const std::string out = JobAt(window->store(), 0)->outputPath;
    EXPECT_EQ(out, (dest / ("testclip" + Ext())).string());
    EXPECT_GT(fs::file_size(out), 0u);
    window.reset();
    JobStore* history = JobStoreCreate();
    ASSERT_TRUE(HistoryLoad(history, (data / kHistoryFileName).string()));
    ASSERT_EQ(JobCount(history), 1);
    EXPECT_EQ(JobAt(history, 0)->outputPath, out);
    JobStoreRelease(history);
}

// ---------------------------------------------------------------- refused files

// A stand-in converter that says something on stderr and ends as told.
std::string ScriptedConverter(const fs::path& folder, const std::string& body) {
    const fs::path path = folder / "converter.sh";
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    // owner_all makes the script executable by its owner.
    fs::permissions(path, fs::perms::owner_all);
    return path.string();
}

TEST_F(MainTest, AnInvalidVideoShowsTheConvertersReasonBelowTheName) {
    const fs::path clip = media / "clip.avi";
    WriteFile(clip);
    const std::string said =
        "movenna-convert: " + clip.string() + ": not a usable video or audio file (Invalid data)";
    const struct {
        const char* name;
        std::string body;
        std::string message;
    } cases[] = {
        {"with a reason", "printf '0\\tinvalid\\t-\\t%s\\n' \"" + said + "\"",
         clip.string() + " Invalid video\n" + said},
        {"silent", "printf '0\\tinvalid\\t-\\t\\n'", clip.string() + " Invalid video"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ShellTest::Reset();
        ShellTest::EnableMessageBoxes(true);
        TFMainSetup setup = Setup();
        setup.converterPath = ScriptedConverter(root, c.body);
        window = std::make_unique<TFMain>(setup);
        Drop({clip.string()});
        EXPECT_EQ(Count(), 0);
        EXPECT_EQ(MessageTexts(), std::vector<std::string>{c.message});
        window.reset();
    }
}

TEST_F(MainTest, FilesThatCouldNotBeExaminedAreNamed) {
    std::vector<std::string> files;
    for (int i = 1; i <= 7; ++i) {
        files.push_back((media / ("clip" + std::to_string(i) + ".avi")).string());
        WriteFile(files.back());
    }
    const std::string missing = (root / "no-converter").string();
    const struct {
        const char* name;
        bool converterThere;
        std::string reason;
    } cases[] = {
        {"no converter", false,
         "the converter could not be started: " + missing + " (No such file or directory)"},
        {"crashing converter", true, "something broke"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ShellTest::Reset();
        ShellTest::EnableMessageBoxes(true);
        TFMainSetup setup = Setup();
        setup.converterPath =
            c.converterThere ? ScriptedConverter(root, "echo '" + c.reason + "' >&2\nkill -SEGV $$")
                             : missing;
        window = std::make_unique<TFMain>(setup);
        Drop(files);
        EXPECT_EQ(Count(), 0);
        ASSERT_EQ(MessageTexts().size(), 1u);
        const std::string text = MessageTexts()[0];
        // One message, beginning with the count of files refused.
        EXPECT_EQ(text.rfind("7 file(s) could not be examined and were not added:", 0), 0u) << text;
        // The first five by name, each with the converter's words; the rest counted.
        std::string named;
        // The first five files are named, each followed by the reason indented by four spaces,
        // then the remaining two are only counted.
        for (size_t i = 0; i < 5; ++i) named += "\n" + files[i] + "\n    " + c.reason;
        EXPECT_NE(text.find(named + "\nand 2 more\n"), std::string::npos) << text;
        // The sixth file is not named.
        EXPECT_EQ(text.find(files[5]), std::string::npos) << text;
        // The message names the converter's path.
        EXPECT_NE(text.find(setup.converterPath), std::string::npos) << text;
        window.reset();
    }
}

// ---------------------------------------------------------------- help menu

TEST_F(MainTest, F1InsideAnOpenMenuClosesItAndOpensTheHelpContents) {
    TFMain& w = Open();
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    for (QMenu* menu : {w.File1, w.Options1, w.Help1, w.PopupMenu1}) {
        SCOPED_TRACE(menu->objectName().toStdString());
        // Destroyed each time, so the help window seen afterwards was made by F1.
        HelpUninitialize();
        menu->popup(w.mapToGlobal(QPoint(20, 20)));
        ASSERT_TRUE(WaitUntil([&] { return menu->isVisible(); }));
        // F1 goes to the open menu, not to the main window.
        QTest::keyClick(menu, Qt::Key_F1);
        ASSERT_TRUE(WaitUntil([] { return HelpWindow() != nullptr && HelpWindow()->isVisible(); }));
        // The menu closed before the help window opened.
        EXPECT_FALSE(menu->isVisible());
        EXPECT_EQ(HelpWindow()->CurrentPage().toStdString(), HelpPages()[0].file);
    }
    // Any other key still belongs to the menu.
    HelpUninitialize();
    w.File1->popup(w.mapToGlobal(QPoint(20, 20)));
    ASSERT_TRUE(WaitUntil([&] { return w.File1->isVisible(); }));
    QTest::keyClick(w.File1, Qt::Key_Down);
    // Lets queued events run, so a help window opened late would show.
    QApplication::processEvents();
    EXPECT_TRUE(w.File1->isVisible());
    EXPECT_EQ(HelpWindow(), nullptr);
    w.File1->close();
}

TEST_F(MainTest, IndexAndTheHelpButtonOpenTheContents) {
    TFMain& w = Open();
    const std::function<void()> commands[] = {[&] { w.Index1->trigger(); },
                                              [&] { w.TBHelp->click(); }};
    for (const auto& command : commands) {
        HelpUninitialize();
        command();
        ASSERT_NE(HelpWindow(), nullptr);
        EXPECT_TRUE(HelpWindow()->isVisible());
        EXPECT_EQ(HelpWindow()->CurrentPage().toStdString(), HelpPages()[0].file);
    }
    // Closing the window closes its help.
    window.reset();
    // Destroying the main window also destroys its help window.
    EXPECT_EQ(HelpWindow(), nullptr);
}

TEST_F(MainTest, TipOfTheDayWritesTheStartUpChoiceBack) {
    TFMain& w = Open();
    // Clears the tip hook on leaving the test, even when an assertion ends it early.
    struct Reset {
        ~Reset() { TFTip::answerForTests = nullptr; }
    } reset;
    for (bool before : {true, false}) {
        SCOPED_TRACE(before);
        w.settings().showTipAtStart = before ? 1 : 0;
        bool shownChecked = !before;
        // Records whether the start-up box was shown checked, flips it and closes the tip.
        TFTip::answerForTests = [&](TFTip& tip) {
            shownChecked = tip.CBStartup->isChecked();
            tip.CBStartup->setChecked(!before);
            tip.BitBtnCloseClick();
        };
        w.TipoftheDay1->trigger();
        EXPECT_EQ(shownChecked, before);
        // The flipped checkbox is written back to the setting.
        EXPECT_EQ(w.settings().showTipAtStart, before ? 0 : 1);
    }
    // Not at start-up unless asked for.
    TFTip::answerForTests = [](TFTip&) { ADD_FAILURE() << "tip shown at start-up"; };
    // Even with showTipAtStart 1, FormActivate here must not call the tip hook.
    w.settings().showTipAtStart = 1;
    w.FormActivate();
}

TEST_F(MainTest, HomePageThatCannotOpenSaysWhy) {
    TFMain& w = Open();
    const fs::path xdg = root / "xdg";
    // The desktop's opener, asked when no browser starts.
    const fs::path bin = root / "bin";
    fs::create_directories(bin);
    ScopedEnv path("PATH", bin.string());
    // A browser whose interpreter is gone: it cannot start.
    const fs::path browser = root / "browser";
    { std::ofstream(browser) << "#!/nonexistent/sh\n"; }
    fs::permissions(browser, fs::perms::owner_all);
    const std::string page = "\"https://movenna.org/download\"";
    struct Case {
        const char* what;
        std::string desktopFile; // "" for none
        const char* opener;
        std::string why; // "": the page opened, nothing is said
    };
    const Case cases[] = {
        // An empty desktop: no mimeapps.list anywhere, so no default browser.
        {"no browser, the desktop opens it", "", "exit 0", ""},
        {"no browser, nor a program of the desktop's", "", "exit 3",
         "No default web browser is set. The desktop has no program to open " + page + "."},
        {"no browser, the desktop's opener fails", "", "exit 4",
         "No default web browser is set. \"" + (bin / "xdg-open").string() +
             "\" ended straight away with exit code 4."},
        {"a browser that cannot start", "[Desktop Entry]\nExec=" + browser.string() + " %u\n",
         "exit 3", "\"" + browser.string() + "\" could not be started: No such file or directory."},
    };
    // All four XDG variables point at one test folder, so only its mimeapps.list decides the
    // default browser.
    const char* vars[] = {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CONFIG_DIRS", "XDG_DATA_DIRS"};
    std::vector<std::optional<std::string>> saved;
    for (const char* v : vars) {
        const char* value = getenv(v);
        saved.push_back(value ? std::optional<std::string>(value) : std::nullopt);
        setenv(v, xdg.c_str(), 1);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Rebuilt empty for each case.
        fs::remove_all(xdg);
        fs::create_directories(xdg / "applications");
        if (!c.desktopFile.empty()) {
            // Makes web.desktop the default handler for http links, with the case's desktop file.
            std::ofstream(xdg / "mimeapps.list")
                << "[Default Applications]\nx-scheme-handler/http=web.desktop\n";
            std::ofstream(xdg / "applications" / "web.desktop") << c.desktopFile;
        }
        fs::remove(bin / "opened");
        WriteFakeOpener(bin.string(), c.opener);
        const size_t before = MessageTexts().size();
        w.ProgramHomePage1->trigger();
        // Each time the desktop was asked too.
        EXPECT_EQ(FakeOpenerCalls(bin.string()), "https://movenna.org/download\n");
        if (c.why.empty()) {
            EXPECT_EQ(MessageTexts().size(), before);
            continue;
        }
        ASSERT_EQ(MessageTexts().size(), before + 1);
        // Every failure message starts with the same line before its reason.
        EXPECT_EQ(
            MessageTexts().back().rfind("No web browser could be started. The home page is:\n", 0),
            0u)
            << MessageTexts().back();
        EXPECT_NE(MessageTexts().back().find(c.why), std::string::npos) << MessageTexts().back();
    }
    // Restores each variable as it was, unsetting those that were unset before.
    for (size_t i = 0; i < saved.size(); ++i) {
        if (saved[i])
            setenv(vars[i], saved[i]->c_str(), 1);
        else
            unsetenv(vars[i]);
    }
}

TEST_F(MainTest, AboutOpensTheAboutBox) {
    TFMain& w = Open();
    struct Reset {
        ~Reset() { TFBAbout::answerForTests = nullptr; }
    } reset;
    QString caption;
    // Records the caption of the box about to show.
    TFBAbout::answerForTests = [&](TFBAbout& box) { caption = box.windowTitle(); };
    w.About1->trigger();
    EXPECT_EQ(caption, AboutCaption());
}

// ---------------------------------------------------------------- power off

class RecordingShutdown : public ShutdownBackend {
public:
    // Registers itself as the shutdown backend while it lives and unregisters when destroyed.
    explicit RecordingShutdown(bool powerOffAccepted) : powerOffAccepted_(powerOffAccepted) {
        SetShutdownBackend(this);
    }
    ~RecordingShutdown() override { SetShutdownBackend(nullptr); }
    // Records every request; only a power-off can be refused, and the reason given is set whatever
    // the answer.
    bool Request(ExitAction action, int flags, std::string& why) override {
        calls.push_back({action, flags});
        why = "refused by the test";
        return action != ExitAction::PowerOff || powerOffAccepted_;
    }
    std::vector<std::pair<ExitAction, int>> calls;

private:
    bool powerOffAccepted_;
};

// An accepted power-off needs one request; a refused one is followed by a shutdown request.
TEST_F(MainTest, ARunThatAskedForPowerOffClosesAndPowersOffOrShutsDown) {
    WriteFile(media / "one.avi");
    using Calls = std::vector<std::pair<ExitAction, int>>;
    const struct {
        bool powerOffAccepted;
        Calls calls;
    } cases[] = {
        {true, {{ExitAction::PowerOff, kExitPowerOff}}},
        {false, {{ExitAction::PowerOff, kExitPowerOff}, {ExitAction::Shutdown, kExitShutdown}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.powerOffAccepted);
        fs::remove(data / kHistoryFileName);
        RecordingShutdown backend(c.powerOffAccepted);
        TFMainSetup setup = Setup();
        // powerOff set in the setup and shutdownAfter in the settings together ask for a power-off
        // when the run ends.
        setup.powerOff = true;
        window = std::make_unique<TFMain>(setup);
        window->settingsDialog = [](AppSettings&, const QString&) { return true; };
        window->settings().shutdownAfter = 1;
        Drop({(media / "one.avi").string()});
        // The message before the run warns that the computer will shut down.
        EXPECT_NE(MessageTexts().back().find("The computer will be shut down"), std::string::npos);
        // The window closes itself once the run ends.
        ASSERT_TRUE(WaitUntil([&] { return window->store() == nullptr; }))
            << "the window did not close";
        EXPECT_EQ(backend.calls, c.calls);
        window.reset();
        JobStore* history = JobStoreCreate();
        ASSERT_TRUE(HistoryLoad(history, (data / kHistoryFileName).string()));
        ASSERT_EQ(JobCount(history), 1);
        // The finished entry was saved before the window closed.
        EXPECT_EQ(JobAt(history, 0)->status.load(), Done);
        JobStoreRelease(history);
    }
}

TEST_F(MainTest, WithoutPowerOffTheRunOnlyCloses) {
    WriteFile(media / "one.avi");
    RecordingShutdown backend(true);
    TFMain& w = Open({}, true);
    w.settings().shutdownAfter = 1;
    Drop({(media / "one.avi").string()});
    ASSERT_TRUE(WaitUntil([&] { return w.store() == nullptr; }));
    // Without powerOff in the setup, the window only closes.
    EXPECT_TRUE(backend.calls.empty());
}

// ---------------------------------------------------------------- the end of a run told

struct Notice {
    // One notice as sent, with the action to run when it is clicked.
    QString summary, body;
    std::function<void()> clicked;
};

// Stores each notice in the caller's vector, which must outlive the notifier.
class RecordingNotifier : public TDesktopNotifier {
public:
    explicit RecordingNotifier(std::vector<Notice>& notices) : notices_(notices) {}
    void Notify(const QString& summary, const QString& body,
                std::function<void()> clicked) override {
        notices_.push_back({summary, body, std::move(clicked)});
    }

private:
    std::vector<Notice>& notices_;
};

TEST_F(MainTest, TheTitleShowsTheRunsProgressUntilItEnds) {
    WriteFile(media / "one.avi");
    Script("duration:5|progress:40;output:1000;hang");
    TFMain& w = Open({}, true);
    EXPECT_EQ(w.windowTitle().toStdString(), "Movenna");
    Drop({(media / "one.avi").string()});
    ASSERT_TRUE(WaitUntil([&] { return w.ProgressBar->value() > 0; }));
    EXPECT_EQ(w.windowTitle().toStdString(),
              std::to_string(w.ProgressBar->value()) + "% - Movenna");
    w.StopAll1->trigger();
    ASSERT_TRUE(RunEnded());
    // Once the run ends the title is plain again.
    EXPECT_EQ(w.windowTitle().toStdString(), "Movenna");
}

TEST_F(MainTest, ARunEndingInTheBackgroundIsAnnouncedAndTheNoticeRaisesTheWindow) {
    const struct {
        std::vector<const char*> files;
        std::string script;
        bool stopAllAtTheLast; // stop the run once the last file converts
        std::string body;
    } cases[] = {
        {{"one.avi"}, "duration:5|progress:100;output:2048", false, "1 video converted."},
        {{"one.avi", "two.avi", "three.avi"},
         "duration:5|duration:5|duration:5|progress:100;output:2048|exit:3|output:100",
         false,
         "2 videos converted, 1 failed."},
        {{"one.avi", "two.avi"},
         "duration:5|duration:5|progress:100;output:2048|stopexit:-30;progress:40;output:1000;hang",
         true,
         "1 video converted, 1 stopped."},
    };
    std::vector<Notice> notices;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        window.reset();
        fs::remove(data / kHistoryFileName);
        fs::remove(root / "counter");
        Script(c.script);
        notices.clear();
        TFMain& w = Open({}, true);
        w.notifier = std::make_unique<RecordingNotifier>(notices);
        w.settings().maxConversions = 1;
        // Entries of earlier runs are not this run's outcome.
        AddJob(Done, (media / "old.avi").string(), (dest / "old.mp4").string());
        AddJob(ConvertError, (media / "failed.avi").string());
        std::vector<std::string> paths;
        for (const char* f : c.files) {
            WriteFile(media / f);
            paths.push_back((media / f).string());
        }
        // The window is never shown, so it is not active when the run ends and the end is
        // announced.
        ASSERT_EQ(QApplication::activeWindow(), nullptr);
        Drop(paths);
        if (c.stopAllAtTheLast) {
            // Stops the run once the last file is converting, so that file counts as stopped.
            ASSERT_TRUE(WaitUntil([&] { return StatusOf(Count() - 1) == Converting; }));
            w.StopAll1->trigger();
        }
        ASSERT_TRUE(RunEnded());
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(notices[0].summary.toStdString(), "Conversions finished");
        EXPECT_EQ(notices[0].body.toStdString(), c.body);
    }
    // A click brings the window back from the task bar.
    TFMain& w = *window;
    w.showMinimized();
    // Runs the click action of the first case's notice.
    notices[0].clicked();
    if (!QTest::qWaitForWindowActive(&w)) GTEST_SKIP() << "the window cannot be activated here";
    EXPECT_FALSE(w.isMinimized());
    EXPECT_TRUE(w.isVisible());
}

TEST_F(MainTest, ARunEndingWhileTheWindowIsActiveIsNotAnnounced) {
    WriteFile(media / "one.avi");
    std::vector<Notice> notices;
    TFMain& w = Open({}, true);
    w.notifier = std::make_unique<RecordingNotifier>(notices);
    w.show();
    w.activateWindow();
    if (!QTest::qWaitForWindowActive(&w)) GTEST_SKIP() << "the window cannot be activated here";
    Drop({(media / "one.avi").string()});
    ASSERT_TRUE(RunEnded());
    EXPECT_EQ(StatusOf(0), Done);
    // An active window gets no notice.
    EXPECT_TRUE(notices.empty());
}

TEST_F(MainTest, WithoutADesktopBusARunEndsQuietly) {
    WriteFile(media / "one.avi");
    const char* saved = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const std::string before = saved != nullptr ? saved : "";
    // A bus address that points at a socket that does not exist.
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (root / "no-bus").string()).c_str(), 1);
    TFMainSetup setup = Setup();
    setup.notifyEnd = true;
    window = std::make_unique<TFMain>(setup);
    window->settingsDialog = [](AppSettings&, const QString&) { return true; };
    // The notifier is still made when notifyEnd is set, even with no bus to reach.
    EXPECT_NE(window->notifier, nullptr);
    Drop({(media / "one.avi").string()});
    // The run still ends Done without its notice.
    EXPECT_TRUE(RunEnded());
    EXPECT_EQ(StatusOf(0), Done);
    if (saved != nullptr)
        setenv("DBUS_SESSION_BUS_ADDRESS", before.c_str(), 1);
    else
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

// ---------------------------------------------------------------- told to stop

constexpr const char* kQuitChildVar = "MOVENNA_TEST_QUIT_CHILD";

// Starts this test program again running only the test named, its output
// and errors in log, not waited for. The child's pid, or -1.
pid_t StartThisTest(const std::string& test, const fs::path& log) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's output goes to log, created or truncated with mode 0600, and its errors go to
    // the same place.
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // This very program, so the child runs the same tests filtered to one.
    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=" + test;
    char* argv[] = {self.data(), filter.data(), nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? pid : -1;
}

// The other half of ASignalClosesTheWindowAndCleansUp, run in a process of
// its own: the window as the program runs it, with a conversion that hangs.
TEST(MainQuitSignalChild, WindowRunsUntilTold) {
    const char* dir = getenv(kQuitChildVar);
    // Skipped in a normal run; it does its work only in a child started with the variable set.
    if (dir == nullptr) GTEST_SKIP() << "started by MainTest.ASignalClosesTheWindowAndCleansUp";
    const fs::path root = dir;
    ShellTest::EnableMessageBoxes(true);
    TFMainSetup setup;
    setup.converterPath = kFake;
    setup.playerPath = kFake;
    setup.dataFolder = (root / "data").string();
    setup.defaultDestFolder = (root / "dest").string();
    auto* w = new TFMain(setup);
    w->settingsDialog = [](AppSettings&, const QString&) { return true; };
    // InstallQuitSignals says whether the quit signals were installed; without them the child ends
    // with code 5.
    const bool caught = InstallQuitSignals(w);
    w->show();
    w->AddDroppedFiles({(root / "media" / "one.avi").string()});
    const int code = caught ? QApplication::exec() : 5;
    // The store is gone only if the window closed as it should.
    const bool cleanedUp = w->store() == nullptr;
    delete w;
    // _exit skips gtest's own ending, so output is flushed first and the result is given by the
    // exit code alone.
    std::fflush(nullptr);
    _exit(code == 0 && cleanedUp ? 0 : 3);
}

TEST_F(MainTest, ASignalClosesTheWindowAndCleansUp) {
    WriteFile(media / "one.avi");
    Script("duration:5|progress:10;output:500;hang");
    const fs::path log = root / "fake.log", childLog = root / "child.log";
    FakeConvertEnv::Log(log.string());
    // Set only around the spawn, since the child copies the environment at that moment.
    setenv(kQuitChildVar, root.c_str(), 1);
    const pid_t pid = StartThisTest("MainQuitSignalChild.WindowRunsUntilTold", childLog);
    unsetenv(kQuitChildVar);
    ASSERT_GT(pid, 0);
    int status = 0;
    bool ended = false;
    auto childEnded = [&] {
        if (!ended && waitpid(pid, &status, WNOHANG) == pid) ended = true;
        return ended;
    };
    // Kills and reaps the child if the test leaves before the child has ended.
    struct Reaper {
        pid_t pid;
        const bool& ended;
        ~Reaper() {
            if (!ended) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
        }
    } reaper{pid, ended};

    // The conversion has written part of its output and hangs.
    fs::path partial;
    // Waits for a 500-byte file in dest, the conversion's partial output, or for the child ending
    // early.
    ASSERT_TRUE(WaitUntil(
        [&] {
            if (childEnded()) return true;
            std::error_code ec;
            for (const auto& entry : fs::directory_iterator(dest, ec))
                if (entry.is_regular_file() && entry.file_size() == 500) partial = entry.path();
            return !partial.empty();
        },
        std::chrono::seconds(60)));
    ASSERT_FALSE(ended) << ReadAll(childLog);
    std::string channel;
    for (const FakeCall& call : ReadFakeLog(log.string()))
        for (size_t i = 0; i + 1 < call.argv.size(); ++i)
            if (call.argv[i] == "-brmap") channel = "/dev/shm/movenna-" + call.argv[i + 1];
    ASSERT_FALSE(channel.empty());
    EXPECT_TRUE(fs::exists(channel));

    // SIGTERM should close the window, which stops the conversion and cleans up.
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    ASSERT_TRUE(WaitUntil(childEnded, std::chrono::seconds(60))) << ReadAll(childLog);
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status << "\n" << ReadAll(childLog);
    // Exit code 0 means exec returned 0 and the store was released.
    EXPECT_EQ(WEXITSTATUS(status), 0) << ReadAll(childLog);
    // The partial output and the progress channel are both gone.
    EXPECT_FALSE(fs::exists(partial));
    EXPECT_FALSE(fs::exists(channel));
    JobStore* history = JobStoreCreate();
    EXPECT_TRUE(HistoryLoad(history, (data / kHistoryFileName).string()));
    // The stopped conversion leaves no history entry.
    EXPECT_EQ(JobCount(history), 0);
    JobStoreRelease(history);
}

// ---------------------------------------------------------------- killed

constexpr const char* kKillChildVar = "MOVENNA_TEST_KILL_CHILD";

// The other half of AFinishedConversionOutlivesAKilledWindow: the window as
// the program runs it, converting two files one at a time, until it is killed.
TEST(MainKillChild, WindowConvertsUntilKilled) {
    const char* dir = getenv(kKillChildVar);
    if (dir == nullptr)
        GTEST_SKIP() << "started by MainTest.AFinishedConversionOutlivesAKilledWindow";
    // Never outlives the test that started it, however that one ends.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The child reads its folders from the variable's value.
    const fs::path root = dir;
    ShellTest::EnableMessageBoxes(true);
    TFMainSetup setup;
    setup.converterPath = kFake;
    setup.playerPath = kFake;
    setup.dataFolder = (root / "data").string();
    setup.defaultDestFolder = (root / "dest").string();
    auto* w = new TFMain(setup);
    w->settingsDialog = [](AppSettings&, const QString&) { return true; };
    // One conversion at a time, so the first must finish before the second starts.
    w->settings().maxConversions = 1;
    w->show();
    w->AddDroppedFiles(
        {(root / "media" / "one.avi").string(), (root / "media" / "two.avi").string()});
    QApplication::exec();
    _exit(3); // never reached: it is killed
}

TEST_F(MainTest, AFinishedConversionOutlivesAKilledWindow) {
    for (const char* f : {"one.avi", "two.avi"}) WriteFile(media / f);
    // The first converts, the second hangs: the run never ends by itself.
    Script("duration:5|duration:5|progress:100;output:2048|progress:10;output:500;hang");
    const fs::path log = root / "fake.log", childLog = root / "child.log";
    FakeConvertEnv::Log(log.string());
    setenv(kKillChildVar, root.c_str(), 1);
    const pid_t pid = StartThisTest("MainKillChild.WindowConvertsUntilKilled", childLog);
    unsetenv(kKillChildVar);
    ASSERT_GT(pid, 0);
    bool ended = false;
    // Kills and reaps the child if the test leaves before it has ended.
    struct Reaper {
        pid_t pid;
        bool& ended;
        ~Reaper() {
            if (ended) return;
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    } reaper{pid, ended};
    const fs::path history = data / kHistoryFileName;
    const auto historyNames = [&] {
        std::vector<std::string> names;
        JobStore* store = JobStoreCreate();
        // Only a history read whole counts; anything else gives an empty list, so a half-written
        // file cannot match.
        if (HistoryRead(store, history.string()) == HistoryReadResult::Whole) {
            for (int i = 0; i < JobCount(store); ++i)
                names.push_back(JobAt(store, i)->sourcePath + " " +
                                std::to_string(JobAt(store, i)->status.load()));
        }
        JobStoreRelease(store);
        return names;
    };
    // The only entry expected on disk: the first file, Done.
    const std::vector<std::string> expected{(media / "one.avi").string() + " " +
                                            std::to_string(Done)};

    // The second conversion runs, so the run has not ended, and the first
    // is on record already.
    const auto secondConverting = [&] {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(dest, ec))
            if (entry.path().filename().string().starts_with("two.") &&
                entry.path().extension() == kPartialSuffix && entry.file_size(ec) == 500)
                return true;
        return false;
    };
    int status = 0;
    const auto childEnded = [&] {
        if (!ended && waitpid(pid, &status, WNOHANG) == pid) ended = true;
        return ended;
    };
    ASSERT_TRUE(WaitUntil([&] {
        // The child ending early also stops the wait, and is then reported.
        return childEnded() || (secondConverting() && historyNames() == expected);
    })) << ReadAll(childLog);
    ASSERT_FALSE(ended) << ReadAll(childLog);
    // SIGKILL lets nothing run in the child, not even its exit save.
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    ASSERT_TRUE(WaitUntil(childEnded));
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    // The history written after the first conversion is still there, unchanged.
    EXPECT_EQ(historyNames(), expected);
    // A killed window leaves its progress channel behind: not ours to keep.
    for (const FakeCall& call : ReadFakeLog(log.string()))
        for (size_t i = 0; i + 1 < call.argv.size(); ++i)
            if (call.argv[i] == "-brmap") fs::remove("/dev/shm/movenna-" + call.argv[i + 1]);
}

} // namespace
