// A second start of the program hands its files to the window that runs:
// the other start is played by a thread, as its own process would.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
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
