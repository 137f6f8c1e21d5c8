// A second start of the program hands its files to the window that runs:
// the other start is played by a thread, as its own process would.
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <QString>
#include <gtest/gtest.h>

#include "app/Main.h"
#include "app/SingleWindow.h"
#include "jobs/job.h"
#include "tests/gui/gui_support.h"
#include "ui/Shell.h"

namespace fs = std::filesystem;

namespace {

// The same program serves as both converter and player, so the window's setup has both paths
// filled. MOVENNA_BIN_DIR is a macro defined outside this file.
const std::string kFake = std::string(MOVENNA_BIN_DIR) + "/fake-convert";

// Each test gets its own temporary root holding the socket path, a data folder and a media folder.
// Open makes the listening window, StartAnother plays a second start against it, and TearDown
// takes it all down again.
class SingleWindowTest : public ::testing::Test {
protected:
    // Message boxes are reset and switched on so that a test can read what was shown through
    // ShellTest::MessageBoxesShown.
    void SetUp() override {
        root = MakeTempFolder("movenna-single-");
        socket = (root / "window.sock").string();
        fs::create_directories(root / "data");
        fs::create_directories(root / "media");
        ShellTest::Reset();
        ShellTest::EnableMessageBoxes(true);
    }
    void TearDown() override {
        // The server goes first because Serve was handed a raw pointer to the window.
        server.reset();
        window.reset();
        ShellTest::Reset();
        // This clears Scheduler.Busy, which one test sets.
        Scheduler.Reset();
        RemoveTempFolder(root);
    }

    // The running window, listening on the socket.
    TFMain& Open() {
        // The data and destination folders sit under the test's root, so nothing reaches the
        // user's own settings or output.
        TFMainSetup setup;
        setup.converterPath = kFake;
        setup.playerPath = kFake;
        setup.dataFolder = (root / "data").string();
        setup.defaultDestFolder = (root / "dest").string();
        window = std::make_unique<TFMain>(setup);
        // The dialog is replaced by a lambda that records each caption and answers false. Tests
        // can then wait for a handed drop to reach the dialog and check its text.
        window->settingsDialog = [this](AppSettings&, const QString& caption) {
            captions.push_back(caption);
            return false;
        };
        window->FormActivate();
        server = std::make_unique<TSingleWindow>(socket);
        // The socket path is fresh and nobody listens on it, so this start must become the own
        // window and listen. The file list is empty and no reason is asked for.
        EXPECT_EQ(server->HandOverOrListen({}, nullptr), TSingleWindow::Start::OwnWindow);
        EXPECT_TRUE(server->listening());
        // From here on, hand-overs arriving on the socket are given to this window.
        server->Serve(window.get());
        return *window;
    }

    // Another start of the program with these files; the window's events
    // run meanwhile.
    TSingleWindow::Start StartAnother(const std::vector<std::string>& files) {
        // The flag is atomic because the other thread sets it while WaitUntil reads it on this
        // thread.
        std::atomic<bool> done{false};
        // The thread writes start and it is read only after join, so the join orders the two
        // accesses.
        TSingleWindow::Start start = TSingleWindow::Start::NoAnswer;
        // The hand-over runs on its own thread so that this thread stays free to wait on the
        // predicate below.
        std::thread other([&] {
            TSingleWindow another(socket);
            start = another.HandOverOrListen(files, nullptr);
            done = true;
        });
        // ended is false if WaitUntil gave up. The thread is joined either way, because a
        // std::thread destroyed while still joinable calls std::terminate.
        const bool ended = WaitUntil([&] { return done.load(); });
        other.join();
        EXPECT_TRUE(ended);
        return start;
    }

    // This writes a one-byte file so the path exists, and returns its full path.
    std::string Media(const std::string& name) {
        const fs::path path = root / "media" / name;
        std::ofstream(path, std::ios::binary) << "x";
        return path.string();
    }

    // Count gives the number of jobs now in the window's store.
    int Count() const { return JobCount(window->store()); }

    fs::path root;
    std::string socket;
    std::unique_ptr<TFMain> window;
    std::unique_ptr<TSingleWindow> server;
    std::vector<QString> captions;
};

TEST_F(SingleWindowTest, HandedFilesJoinTheListAsADrop) {
    Open();
    // A name that is not UTF-8 crosses as the bytes it is.
    const std::vector<std::string> files = {Media("one.avi"), Media("caf\xe9.mkv")};
    EXPECT_EQ(StartAnother(files), TSingleWindow::Start::HandedOver);
    // The recorded caption shows the drop reached the settings dialog, so the count and the paths
    // are checked only after it appears.
    ASSERT_TRUE(WaitUntil([&] { return !captions.empty(); }));
    ASSERT_EQ(Count(), 2);
    EXPECT_EQ(JobAt(window->store(), 0)->sourcePath, files[0]);
    EXPECT_EQ(JobAt(window->store(), 1)->sourcePath, files[1]);
    // The caption counts the two handed files.
    EXPECT_EQ(captions, std::vector<QString>{"Convert 2 videos"});
    EXPECT_TRUE(ShellTest::MessageBoxesShown().empty());

    // Without files the window is only raised.
    EXPECT_EQ(StartAnother({}), TSingleWindow::Start::HandedOver);
    // The count is still 2, so nothing was added.
    EXPECT_EQ(Count(), 2);
}

TEST_F(SingleWindowTest, WhileConvertingHandedFilesAreRefusedByName) {
    Open();
    // The scheduler is marked as converting, so the window must refuse the drop and name the files
    // instead.
    Scheduler.Busy = true;
    const std::vector<std::string> files = {Media("one.avi"), Media("two.mp4")};
    EXPECT_EQ(StartAnother(files), TSingleWindow::Start::HandedOver);
    ASSERT_TRUE(WaitUntil([] { return !ShellTest::MessageBoxesShown().empty(); }));
    const std::string text = ShellTest::MessageBoxesShown().front().text.toStdString();
    // Each handed path must appear in the message box's text.
    for (const std::string& file : files) EXPECT_NE(text.find(file), std::string::npos) << text;
    // Nothing was added and no settings dialog was opened.
    EXPECT_EQ(Count(), 0);
    EXPECT_TRUE(captions.empty());
}

TEST_F(SingleWindowTest, HandOversMeetingAHeldStopLeaveAWorkingWindow) {
    // Esc held (a stuck key) while other starts hand a folder and files
    // over: each stop lands at another moment of an adding.
    Open();
    // The folder holds 40 files. With single.mkv, each round hands over 41 files.
    fs::create_directories(root / "media" / "folder");
    std::vector<std::string> files;
    for (int i = 0; i < 40; ++i) files.push_back(Media("folder/" + std::to_string(i) + ".avi"));
    const std::vector<std::string> handed = {(root / "media" / "folder").string(),
                                             Media("single.mkv")};
    // most is an upper bound on the job count after each round: 41 per round, so 41 after round 0
    // and 1230 after round 29. Stops may cut an adding short, so only the upper bound is checked.
    int most = 0;
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_EQ(StartAnother(handed), TSingleWindow::Start::HandedOver);
        // Between 0 and 9 event ticks (round % 10) run before the stops. This moves the moment the
        // first stop lands within the adding.
        for (int tick = 0; tick < round % 10; ++tick)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        // The key repeats while the adding starts, runs and ends.
        ASSERT_TRUE(WaitUntil([&] {
            // StopAdding is called on every poll, as a repeating key would call it, until no
            // adding is running.
            window->StopAdding();
            return !window->addingFiles();
        }));
        most += static_cast<int>(files.size()) + 1;
        ASSERT_LE(Count(), most);
    }
    // The window still adds what it is given. Files of the last rounds may
    // still wait for their turn (a slow machine) and come in with it.
    const std::string last = (root / "media" / "last.avi").string();
    EXPECT_EQ(StartAnother({Media("last.avi")}), TSingleWindow::Start::HandedOver);
    // The wait ends only when no adding runs and last.avi is among the jobs.
    ASSERT_TRUE(WaitUntil([&] {
        if (window->addingFiles()) return false;
        for (int i = 0; i < Count(); ++i)
            if (JobAt(window->store(), i)->sourcePath == last) return true;
        return false;
    }));
}

TEST_F(SingleWindowTest, ASocketLeftByAKilledWindowDoesNotStopANewOne) {
    // Bound but never listening, as a window killed with -9 leaves it.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address is zeroed, so the path copied without its terminator stays terminated as long as
    // it is shorter than sun_path.
    ASSERT_LT(socket.size(), sizeof address.sun_path);
    socket.copy(address.sun_path, socket.size());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
    // The leftover socket file is still at the path when the new window opens.
    ASSERT_TRUE(fs::exists(socket));

    // Open expects OwnWindow and listening, so the leftover file must not stop the new window.
    Open();
    EXPECT_EQ(StartAnother({Media("one.avi")}), TSingleWindow::Start::HandedOver);
    EXPECT_TRUE(WaitUntil([&] { return Count() == 1; }));
}

// A window that runs but does not answer, on a socket path.
class MuteWindow {
public:
    // Each mode leaves a client waiting in a different place: after the request, in the accept
    // queue, or unable to queue at all.
    enum class Mode {
        Hung,      // takes the connection and the request, never answers
        Stopped,   // never takes a connection (they wait in its queue)
        QueueFull, // stopped, and its queue of connections is full
    };
    // This binds and listens on path. ok tells whether the socket, bind and listen all succeeded;
    // nothing else is done when they fail.
    MuteWindow(const std::string& path, Mode mode) {
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // At most sun_path minus one bytes are copied, so the zeroed last byte ends the path.
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        ok = listener_ >= 0 &&
             ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
             ::listen(listener_, mode == Mode::QueueFull ? 0 : 16) == 0;
        if (!ok) return;
        if (mode == Mode::Hung) {
            // This thread polls every 20 ms, accepts each connection and keeps its descriptor open
            // without reading or writing. A client stays connected and gets no answer.
            thread_ = std::thread([this] {
                while (!stop_) {
                    pollfd p{.fd = listener_, .events = POLLIN, .revents = 0};
                    if (::poll(&p, 1, 20) <= 0) continue;
                    const int fd = ::accept(listener_, nullptr, nullptr);
                    if (fd >= 0) held_.push_back(fd);
                }
            });
        } else if (mode == Mode::QueueFull) {
            // Non-blocking connects are made until one fails, which marks the queue as full. The
            // loop makes at most 100 tries. In Stopped mode nothing follows listen, so connections
            // stay queued.
            for (int i = 0; i < 100; ++i) {
                const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
                if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                    ::close(fd);
                    break;
                }
                held_.push_back(fd);
            }
        }
    }
    ~MuteWindow() {
        // stop_ is set and the thread joined before held_ is closed, because that thread pushes
        // into held_ while it runs.
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        for (int fd : held_) ::close(fd);
        if (listener_ >= 0) ::close(listener_);
    }
    // Copying is deleted because the thread captures this.
    MuteWindow(const MuteWindow&) = delete;
    MuteWindow& operator=(const MuteWindow&) = delete;

    bool ok = false;

private:
    int listener_ = -1;
    std::atomic<bool> stop_{false};
    // held_ is written only by the thread while it runs, or by the constructor. The destructor
    // reads it after the join.
    std::vector<int> held_;
    std::thread thread_;
};

// What the program writes on standard error while run is called.
std::string StandardErrorOf(const std::function<void()>& run) {
    // Pending output is flushed first so that nothing written before run ends up in the capture.
    std::fflush(stderr);
    // mkstemp replaces the XXXXXX in place, so it needs a writable, zero-terminated buffer rather
    // than the std::string.
    const std::string file = (fs::temp_directory_path() / "movenna-stderr-XXXXXX").string();
    std::vector<char> name(file.begin(), file.end());
    name.push_back('\0');
    const int fd = ::mkstemp(name.data());
    // The original standard error is saved, fd is put in its place for run, and the original is
    // restored after a second flush.
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(fd, STDERR_FILENO);
    run();
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    ::close(fd);
    // The captured text is read back from the file, and the file is then deleted.
    std::ifstream in(name.data(), std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ::unlink(name.data());
    return text;
}

TEST_F(SingleWindowTest, AWindowThatDoesNotAnswerKeepsItsSocketAndTheFilesAreNamed) {
    // The space in "two words.mkv" checks that a name with a space is still reported whole.
    const std::vector<std::string> files = {Media("one.avi"), Media("two words.mkv")};
    const struct {
        const char* name;
        MuteWindow::Mode mode;
    } cases[] = {
        {"hung", MuteWindow::Mode::Hung},
        {"stopped", MuteWindow::Mode::Stopped},
        {"stopped with a full queue", MuteWindow::Mode::QueueFull},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ShellTest::Reset();
        ShellTest::EnableMessageBoxes(true);
        // The previous case's socket is removed so that bind succeeds again.
        fs::remove(socket);
        MuteWindow mute(socket, c.mode);
        ASSERT_TRUE(mute.ok);
        TSingleWindow another(socket);
        // A 300 ms answer wait keeps each mute case short.
        another.SetAnswerWaitMs(300);
        std::string reason;
        // The hand-over gives NoAnswer and fills reason, which must say the window did not answer
        // and name the socket.
        ASSERT_EQ(another.HandOverOrListen(files, &reason), TSingleWindow::Start::NoAnswer);
        EXPECT_NE(reason.find("did not answer"), std::string::npos) << reason;
        EXPECT_NE(reason.find(socket), std::string::npos) << reason;
        // No second window on the same data, and the running one keeps its socket.
        EXPECT_FALSE(another.listening());
        // lstat does not follow links, so this checks the running window's socket is still a
        // socket at the path.
        struct stat info {};
        ASSERT_EQ(::lstat(socket.c_str(), &info), 0);
        EXPECT_TRUE(S_ISSOCK(info.st_mode));

        int status = 0;
        // ReportNotHandedOver must return 1 and write the reason and every file to standard error.
        const std::string said =
            StandardErrorOf([&] { status = ReportNotHandedOver(files, reason); });
        EXPECT_EQ(status, 1);
        EXPECT_NE(said.find(reason), std::string::npos) << said;
        for (const std::string& file : files) EXPECT_NE(said.find(file), std::string::npos) << said;
        // Not started from a terminal here: the desktop is told too.
        ASSERT_EQ(ShellTest::MessageBoxesShown().size(), 1u);
        const std::string box = ShellTest::MessageBoxesShown()[0].text.toStdString();
        for (const std::string& file : files) EXPECT_NE(box.find(file), std::string::npos) << box;
    }
}

TEST_F(SingleWindowTest, WhatIsNotTheWindowsSocketIsNeverDeleted) {
    // Planted at the socket's name: each stays as it is, this window opens
    // without a socket and says why.
    const fs::path target = root / "target";
    // The target is checked at the end to show that no link's target was written through.
    std::ofstream(target) << "keep me";
    const struct {
        const char* name;
        std::function<void()> plant;
        const char* said;
    } cases[] = {
        {"a file", [&] { std::ofstream(socket) << "keep me"; }, "a file"},
        {"a link to a file", [&] { fs::create_symlink(target, socket); }, "a symbolic link"},
        {"a dangling link", [&] { fs::create_symlink(root / "nothing", socket); },
         "a symbolic link"},
        {"a folder", [&] { fs::create_directory(socket); }, "a folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // remove_all clears whatever the previous case planted, a folder included.
        fs::remove_all(socket);
        c.plant();
        // lstat records the planted entry itself, not a link's target.
        struct stat before {};
        ASSERT_EQ(::lstat(socket.c_str(), &before), 0);
        TSingleWindow first(socket);
        std::string reason;
        // The start still becomes its own window, but without listening. The reason names the
        // path, says what is there and says it is left alone.
        EXPECT_EQ(first.HandOverOrListen({Media("one.avi")}, &reason),
                  TSingleWindow::Start::OwnWindow);
        EXPECT_FALSE(first.listening());
        EXPECT_NE(reason.find(socket), std::string::npos) << reason;
        EXPECT_NE(reason.find(c.said), std::string::npos) << reason;
        EXPECT_NE(reason.find("left as it is"), std::string::npos) << reason;
        struct stat after {};
        ASSERT_EQ(::lstat(socket.c_str(), &after), 0);
        // The same inode and mode show the entry was neither replaced nor changed.
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
    }
    // The link's target still holds its text.
    std::ifstream in(target);
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "keep me");
}

// The socket's folder with no runtime folder, a temporary folder and a cache
// folder of the test's own.
class SocketFolderTest : public ::testing::Test {
protected:
    // Each ScopedEnv sets a variable for as long as it lives. TMPDIR and XDG_CACHE_HOME point
    // under the root, and XDG_RUNTIME_DIR gets nullopt.
    void SetUp() override {
        root = MakeTempFolder("movenna-socket-folder-");
        ASSERT_FALSE(root.empty());
        fs::create_directories(root / "tmp");
        fs::create_directories(root / "cache");
        tmpDir.emplace("TMPDIR", (root / "tmp").string());
        cacheHome.emplace("XDG_CACHE_HOME", (root / "cache").string());
        runtimeDir.emplace("XDG_RUNTIME_DIR", std::nullopt);
    }
    void TearDown() override {
        // The variables are restored in the reverse order of their setting.
        runtimeDir.reset();
        cacheHome.reset();
        tmpDir.reset();
        RemoveTempFolder(root);
    }

    // Temp is the per-user folder under TMPDIR, named with the effective user id.
    fs::path Temp() const { return root / "tmp" / ("movenna-" + std::to_string(::geteuid())); }
    // Cache is the folder under XDG_CACHE_HOME that is used when the temporary one is passed over.
    fs::path Cache() const { return root / "cache" / "movenna" / "run"; }

    fs::path root;
    std::optional<ScopedEnv> tmpDir, cacheHome, runtimeDir;
};

// Owner and mode of path (not followed), or nullopt when nothing is there.
std::optional<std::pair<uid_t, mode_t>> OwnerAndMode(const fs::path& path) {
    struct stat info {};
    // nullopt is returned when lstat fails, for instance when nothing is at the path.
    if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
    return std::make_pair(info.st_uid, info.st_mode);
}

TEST_F(SocketFolderTest, APlantedFolderIsPassedOverAndLeftAsItIs) {
    // This user id is given to the planted folder so that it belongs to someone else.
    const uid_t nobody = 65534;
    const struct {
        const char* name;
        std::function<bool(const fs::path&)> plant; // false: cannot be planted here
        const char* said;
    } cases[] = {
        {"made by another user",
         [&](const fs::path& at) {
             // Only root can chown. For anyone else the lambda returns false and the case is
             // skipped.
             return ::geteuid() == 0 && ::mkdir(at.c_str(), 0700) == 0 &&
                    ::chown(at.c_str(), nobody, nobody) == 0;
         },
         "belongs to another user"},
        {"open to all",
         [](const fs::path& at) {
             // chmod runs after mkdir because the umask can take bits away from mkdir's mode.
             return ::mkdir(at.c_str(), 0700) == 0 && ::chmod(at.c_str(), 0777) == 0;
         },
         "is open to other users (mode 777)"},
        {"a link to a private folder",
         [&](const fs::path& at) {
             fs::create_directory(root / "elsewhere");
             // The target is made private, so only being a link can get this case passed over.
             fs::permissions(root / "elsewhere", fs::perms::owner_all);
             return ::symlink((root / "elsewhere").c_str(), at.c_str()) == 0;
         },
         "is a symbolic link"},
        {"a file", [](const fs::path& at) { return bool(std::ofstream(at) << "x"); },
         "is not a folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(Temp());
        fs::remove_all(Cache());
        if (!c.plant(Temp())) {
            std::printf("skipped here (needs root): %s\n", c.name);
            continue;
        }
        const auto planted = OwnerAndMode(Temp());
        std::string note;
        // The data folder path need not exist; it only selects the socket.
        const std::string path = SingleWindowSocketPath("/home/a/data", &note);
        ASSERT_FALSE(path.empty()) << note;
        // The temporary folder is refused, so the socket lands in the cache folder.
        EXPECT_EQ(fs::path(path).parent_path(), Cache());
        // The note names the temporary folder followed by why it was passed over, and it names the
        // folder used instead.
        EXPECT_NE(note.find(Temp().string() + " " + c.said), std::string::npos) << note;
        EXPECT_NE(note.find(Cache().string()), std::string::npos) << note;
        // Every start finds the same place.
        EXPECT_EQ(SingleWindowSocketPath("/home/a/data"), path);
        const auto used = OwnerAndMode(Cache());
        ASSERT_TRUE(used);
        EXPECT_EQ(used->first, ::geteuid());
        // The cache folder is owned by this user and has mode 0700.
        EXPECT_EQ(used->second & 07777, 0700u);
        // The planted entry keeps its owner and mode.
        EXPECT_EQ(OwnerAndMode(Temp()), planted);
    }
}

TEST_F(SocketFolderTest, TheFirstPrivatePlaceIsTakenAndNoneMeansSaidSo) {
    // Nothing planted: the temporary folder's, made only this user's.
    std::string note;
    // With no runtime folder set, the temporary folder is used, no note is given, and the folder
    // gets mode 0700.
    std::string path = SingleWindowSocketPath("/home/a/data", &note);
    EXPECT_EQ(fs::path(path).parent_path(), Temp());
    EXPECT_EQ(note, "");
    EXPECT_EQ(OwnerAndMode(Temp())->second & 07777, 0700u);

    // A runtime folder only this user enters comes first; one open to
    // others is passed over.
    fs::create_directory(root / "runtime");
    ScopedEnv runtime("XDG_RUNTIME_DIR", (root / "runtime").string());
    // owner_all is mode 0700, so the runtime folder is private and comes first.
    fs::permissions(root / "runtime", fs::perms::owner_all);
    path = SingleWindowSocketPath("/home/a/data", &note);
    EXPECT_EQ(fs::path(path).parent_path(), root / "runtime");
    // perms::all is mode 0777, so the runtime folder is now open to others and the temporary
    // folder is used instead.
    fs::permissions(root / "runtime", fs::perms::all);
    path = SingleWindowSocketPath("/home/a/data", &note);
    EXPECT_EQ(fs::path(path).parent_path(), Temp());
    EXPECT_NE(note.find((root / "runtime").string() + " is open to other users"), std::string::npos)
        << note;

    // Every place spoilt: no socket, and the note names each.
    fs::remove_all(Temp());
    // The chmod after mkdir makes sure the mode is 0777 whatever the umask.
    ASSERT_EQ(::mkdir(Temp().c_str(), 0777), 0);
    ASSERT_EQ(::chmod(Temp().c_str(), 0777), 0);
    fs::create_directories(Cache().parent_path());
    // A file at the cache path means that place cannot be a folder.
    std::ofstream(Cache()) << "x";
    path = SingleWindowSocketPath("/home/a/data", &note);
    // With every place refused, the path is empty.
    EXPECT_EQ(path, "");
    for (const fs::path& place : {root / "runtime", Temp(), Cache()})
        EXPECT_NE(note.find(place.string()), std::string::npos) << note;
    // An empty path still gives a start of its own, with no socket and a stated reason.
    TSingleWindow alone(path);
    std::string reason;
    EXPECT_EQ(alone.HandOverOrListen({}, &reason), TSingleWindow::Start::OwnWindow);
    EXPECT_FALSE(alone.listening());
    EXPECT_NE(reason, "");
}

TEST(SingleWindowSocket, OnePerDataFolderInAPrivateFolder) {
    const std::string first = SingleWindowSocketPath("/home/a/data");
    // The test is skipped when the machine gives no private place.
    if (first.empty()) GTEST_SKIP() << "no private runtime folder here";
    EXPECT_EQ(SingleWindowSocketPath("/home/a/data"), first);
    // The socket differs by data folder.
    EXPECT_NE(SingleWindowSocketPath("/home/b/data"), first);
    // The effective user id appears between dashes in the socket's name.
    EXPECT_NE(first.find("-" + std::to_string(geteuid()) + "-"), std::string::npos) << first;
    struct stat info {};
    ASSERT_EQ(stat(fs::path(first).parent_path().c_str(), &info), 0);
    // stat follows links, so this checks that the folder the path leads to has no group or other
    // permission bits.
    EXPECT_EQ(info.st_mode & 077, 0u);
}

} // namespace
