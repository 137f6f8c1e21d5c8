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
#include <string>
#include <thread>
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

const std::string kFake = std::string(MOVENNA_BIN_DIR) + "/fake-convert";

class SingleWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = MakeTempFolder("movenna-single-");
        socket = (root / "window.sock").string();
        fs::create_directories(root / "data");
        fs::create_directories(root / "media");
        ShellTest::Reset();
        ShellTest::EnableMessageBoxes(true);
    }
    void TearDown() override {
        server.reset();
        window.reset();
        ShellTest::Reset();
        Scheduler.Reset();
        RemoveTempFolder(root);
    }

    // The running window, listening on the socket.
    TFMain& Open() {
        TFMainSetup setup;
        setup.converterPath = kFake;
        setup.playerPath = kFake;
        setup.dataFolder = (root / "data").string();
        setup.defaultDestFolder = (root / "dest").string();
        window = std::make_unique<TFMain>(setup);
        window->settingsDialog = [this](AppSettings&, const QString& caption) {
            captions.push_back(caption);
            return false;
        };
        window->FormActivate();
        server = std::make_unique<TSingleWindow>(socket);
        EXPECT_EQ(server->HandOverOrListen({}, nullptr), TSingleWindow::Start::OwnWindow);
        EXPECT_TRUE(server->listening());
        server->Serve(window.get());
        return *window;
    }

    // Another start of the program with these files; the window's events
    // run meanwhile.
    TSingleWindow::Start StartAnother(const std::vector<std::string>& files) {
        std::atomic<bool> done{false};
        TSingleWindow::Start start = TSingleWindow::Start::NoAnswer;
        std::thread other([&] {
            TSingleWindow another(socket);
            start = another.HandOverOrListen(files, nullptr);
            done = true;
        });
        const bool ended = WaitUntil([&] { return done.load(); });
        other.join();
        EXPECT_TRUE(ended);
        return start;
    }

    std::string Media(const std::string& name) {
        const fs::path path = root / "media" / name;
        std::ofstream(path, std::ios::binary) << "x";
        return path.string();
    }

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
    ASSERT_TRUE(WaitUntil([&] { return !captions.empty(); }));
    ASSERT_EQ(Count(), 2);
    EXPECT_EQ(JobAt(window->store(), 0)->sourcePath, files[0]);
    EXPECT_EQ(JobAt(window->store(), 1)->sourcePath, files[1]);
    EXPECT_EQ(captions, std::vector<QString>{"Convert 2 videos"});
    EXPECT_TRUE(ShellTest::MessageBoxesShown().empty());

    // Without files the window is only raised.
    EXPECT_EQ(StartAnother({}), TSingleWindow::Start::HandedOver);
    EXPECT_EQ(Count(), 2);
}

TEST_F(SingleWindowTest, WhileConvertingHandedFilesAreRefusedByName) {
    Open();
    Scheduler.Busy = true;
    const std::vector<std::string> files = {Media("one.avi"), Media("two.mp4")};
    EXPECT_EQ(StartAnother(files), TSingleWindow::Start::HandedOver);
    ASSERT_TRUE(WaitUntil([] { return !ShellTest::MessageBoxesShown().empty(); }));
    const std::string text = ShellTest::MessageBoxesShown().front().text.toStdString();
    for (const std::string& file : files) EXPECT_NE(text.find(file), std::string::npos) << text;
    EXPECT_EQ(Count(), 0);
    EXPECT_TRUE(captions.empty());
}

TEST_F(SingleWindowTest, HandOversMeetingAHeldStopLeaveAWorkingWindow) {
    // Esc held (a stuck key) while other starts hand a folder and files
    // over: each stop lands at another moment of an adding.
    Open();
    fs::create_directories(root / "media" / "folder");
    std::vector<std::string> files;
    for (int i = 0; i < 40; ++i) files.push_back(Media("folder/" + std::to_string(i) + ".avi"));
    const std::vector<std::string> handed = {(root / "media" / "folder").string(),
                                             Media("single.mkv")};
    int most = 0;
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_EQ(StartAnother(handed), TSingleWindow::Start::HandedOver);
        for (int tick = 0; tick < round % 10; ++tick)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        // The key repeats while the adding starts, runs and ends.
        ASSERT_TRUE(WaitUntil([&] {
            window->StopAdding();
            return !window->addingFiles();
        }));
        most += static_cast<int>(files.size()) + 1;
        ASSERT_LE(Count(), most);
    }
    // The window still adds what it is given.
    const int before = Count();
    EXPECT_EQ(StartAnother({Media("last.avi")}), TSingleWindow::Start::HandedOver);
    ASSERT_TRUE(WaitUntil([&] { return Count() == before + 1 && !window->addingFiles(); }));
    EXPECT_EQ(JobAt(window->store(), before)->sourcePath, (root / "media" / "last.avi").string());
}

TEST_F(SingleWindowTest, ASocketLeftByAKilledWindowDoesNotStopANewOne) {
    // Bound but never listening, as a window killed with -9 leaves it.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(socket.size(), sizeof address.sun_path);
    socket.copy(address.sun_path, socket.size());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
    ASSERT_TRUE(fs::exists(socket));

    Open();
    EXPECT_EQ(StartAnother({Media("one.avi")}), TSingleWindow::Start::HandedOver);
    EXPECT_TRUE(WaitUntil([&] { return Count() == 1; }));
}

// A window that runs but does not answer, on a socket path.
class MuteWindow {
public:
    enum class Mode {
        Hung,      // takes the connection and the request, never answers
        Stopped,   // never takes a connection (they wait in its queue)
        QueueFull, // stopped, and its queue of connections is full
    };
    MuteWindow(const std::string& path, Mode mode) {
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        ok = listener_ >= 0 &&
             ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
             ::listen(listener_, mode == Mode::QueueFull ? 0 : 16) == 0;
        if (!ok) return;
        if (mode == Mode::Hung) {
            thread_ = std::thread([this] {
                while (!stop_) {
                    pollfd p{.fd = listener_, .events = POLLIN, .revents = 0};
                    if (::poll(&p, 1, 20) <= 0) continue;
                    const int fd = ::accept(listener_, nullptr, nullptr);
                    if (fd >= 0) held_.push_back(fd);
                }
            });
        } else if (mode == Mode::QueueFull) {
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
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        for (int fd : held_) ::close(fd);
        if (listener_ >= 0) ::close(listener_);
    }
    MuteWindow(const MuteWindow&) = delete;
    MuteWindow& operator=(const MuteWindow&) = delete;

    bool ok = false;

private:
    int listener_ = -1;
    std::atomic<bool> stop_{false};
    std::vector<int> held_;
    std::thread thread_;
};

// What the program writes on standard error while run is called.
std::string StandardErrorOf(const std::function<void()>& run) {
    std::fflush(stderr);
    const std::string file = (fs::temp_directory_path() / "movenna-stderr-XXXXXX").string();
    std::vector<char> name(file.begin(), file.end());
    name.push_back('\0');
    const int fd = ::mkstemp(name.data());
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(fd, STDERR_FILENO);
    run();
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    ::close(fd);
    std::ifstream in(name.data(), std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ::unlink(name.data());
    return text;
}

TEST_F(SingleWindowTest, AWindowThatDoesNotAnswerKeepsItsSocketAndTheFilesAreNamed) {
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
        fs::remove(socket);
        MuteWindow mute(socket, c.mode);
        ASSERT_TRUE(mute.ok);
        TSingleWindow another(socket);
        another.SetAnswerWaitMs(300);
        std::string reason;
        ASSERT_EQ(another.HandOverOrListen(files, &reason), TSingleWindow::Start::NoAnswer);
        EXPECT_NE(reason.find("did not answer"), std::string::npos) << reason;
        EXPECT_NE(reason.find(socket), std::string::npos) << reason;
        // No second window on the same data, and the running one keeps its socket.
        EXPECT_FALSE(another.listening());
        struct stat info {};
        ASSERT_EQ(::lstat(socket.c_str(), &info), 0);
        EXPECT_TRUE(S_ISSOCK(info.st_mode));

        int status = 0;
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

TEST(SingleWindowSocket, OnePerDataFolderInAPrivateFolder) {
    const std::string first = SingleWindowSocketPath("/home/a/data");
    if (first.empty()) GTEST_SKIP() << "no private runtime folder here";
    EXPECT_EQ(SingleWindowSocketPath("/home/a/data"), first);
    EXPECT_NE(SingleWindowSocketPath("/home/b/data"), first);
    EXPECT_NE(first.find("-" + std::to_string(geteuid()) + "-"), std::string::npos) << first;
    struct stat info {};
    ASSERT_EQ(stat(fs::path(first).parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 077, 0u);
}

} // namespace
