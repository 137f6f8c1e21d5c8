#include <signal.h>
#include <sys/types.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/test_support.h"
#include "util/shutdown.h"

namespace {

// Stands in for the system in every test: the real request is never made.
class RecordingBackend : public ShutdownBackend {
public:
    // Records every call and always fills why, so that a test can check the text is passed on only
    // when the request is refused.
    bool Request(ExitAction action, int flags, std::string& why) override {
        calls.push_back({action, flags});
        why = "refused by the test";
        return accept;
    }
    struct Call {
        ExitAction action;
        int flags;
    };
    std::vector<Call> calls;
    bool accept = true;
};

class Shutdown : public ::testing::Test {
protected:
    void SetUp() override { previous = SetShutdownBackend(&backend); }
    // Checks that the recording backend is still installed, which means any test that replaced it
    // must have put it back.
    void TearDown() override { EXPECT_EQ(SetShutdownBackend(previous), &backend); }

    RecordingBackend backend;
    ShutdownBackend* previous = nullptr;
};

} // namespace

TEST_F(Shutdown, EachRequestReachesTheInstalledBackendWithItsAction) {
    struct Case {
        int flags;
        ExitAction action;
    };
    // Where several action bits are set, power-off and reboot each win over shutdown; force alone
    // carries no action and yields LogOff.
    const Case cases[] = {
        {kExitPowerOff, ExitAction::PowerOff},
        {kExitShutdown, ExitAction::Shutdown},
        {kExitReboot, ExitAction::Reboot},
        {kExitLogOff, ExitAction::LogOff},
        {kExitPowerOff | kExitForce, ExitAction::PowerOff},
        {kExitPowerOff | kExitShutdown, ExitAction::PowerOff},
        {kExitReboot | kExitShutdown, ExitAction::Reboot},
        {kExitForce, ExitAction::LogOff},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        backend.calls.clear();
        EXPECT_EQ(ExitWindowsRequest(c.flags), 1);
        ASSERT_EQ(backend.calls.size(), 1u);
        EXPECT_EQ(backend.calls[0].action, c.action);
        // Flags such as force pass through untouched.
        EXPECT_EQ(backend.calls[0].flags, c.flags);
    }
}

TEST_F(Shutdown, ARefusedRequestGivesZeroSoTheCallerCanTryTheNextOne) {
    backend.accept = false;
    std::string why;
    // The reason is an optional out-parameter; the backend's text reaches it unchanged.
    EXPECT_EQ(ExitWindowsRequest(kExitPowerOff, &why), 0);
    EXPECT_EQ(why, "refused by the test");
    // Without a reason pointer the request still reaches the backend, recorded as the second call.
    EXPECT_EQ(ExitWindowsRequest(kExitShutdown), 0);
    ASSERT_EQ(backend.calls.size(), 2u);
    EXPECT_EQ(backend.calls[1].action, ExitAction::Shutdown);
}

TEST_F(Shutdown, ReplacingTheBackendHandsBackTheOneBefore) {
    RecordingBackend second;
    EXPECT_EQ(SetShutdownBackend(&second), &backend);
    EXPECT_EQ(ExitWindowsRequest(kExitPowerOff), 1);
    EXPECT_TRUE(backend.calls.empty());
    EXPECT_EQ(second.calls.size(), 1u);

    // nullptr puts the system's own back; it is not called here.
    EXPECT_EQ(SetShutdownBackend(nullptr), &second);
    // Reinstalling the fixture's backend returns what nullptr restored, and also leaves the state
    // TearDown expects.
    ShutdownBackend* system = SetShutdownBackend(&backend);
    EXPECT_NE(dynamic_cast<SystemShutdownBackend*>(system), nullptr);
}

namespace {

namespace fs = std::filesystem;

// Stand-ins for busctl, dbus-send and systemctl in a folder that is the
// whole PATH: the real ones are never reached. Each notes its pid and its
// arguments, then does what its script says.
class FakeSystemPrograms : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = MakeTempFolder("movenna-shutdown-");
        ASSERT_FALSE(dir_.empty());
        bin_ = dir_ + "/bin";
        fs::create_directories(bin_);
        // PATH becomes the bin folder alone while path_ lives, so only the scripts written there
        // can be found.
        path_.emplace("PATH", bin_);
    }
    void TearDown() override {
        // Nothing of ours is left running, whatever the test did.
        for (pid_t pid : Pids()) kill(pid, SIGKILL);
        // PATH is restored before the folder is deleted.
        path_.reset();
        RemoveTempFolder(dir_);
    }

    // Writes a shell script that appends its pid ($$) to pids and its name and arguments to calls,
    // then runs body; owner_all makes it executable.
    void Program(const std::string& name, const std::string& body) {
        const std::string path = bin_ + "/" + name;
        std::ofstream(path) << "#!/bin/sh\necho $$ >> '" << dir_ << "/pids'\necho \"" << name
                            << " $*\" >> '" << dir_ << "/calls'\n"
                            << body << "\n";
        fs::permissions(path, fs::perms::owner_all);
    }
    std::vector<pid_t> Pids() const {
        std::vector<pid_t> pids;
        std::ifstream in(dir_ + "/pids");
        for (pid_t pid = 0; in >> pid;) pids.push_back(pid);
        return pids;
    }
    std::vector<std::string> Calls() const {
        std::vector<std::string> calls;
        std::ifstream in(dir_ + "/calls");
        for (std::string line; std::getline(in, line);) calls.push_back(line);
        return calls;
    }

    std::string dir_, bin_;
    std::optional<ScopedEnv> path_;
};

// exec keeps the shell's pid, so the pid recorded is the sleep's own, and killing it ends the
// hang.
constexpr const char* kHang = "exec /bin/sleep 600";
// The refusal message goes to stderr; the expected reasons show that this text appears in why
// after the program's name.
constexpr const char* kRefuse = "echo 'Call failed: Access denied' >&2\nexit 1";
constexpr const char* kAccept = "exit 0";
// The call line is the program name followed by $*, so arguments appear separated by single
// blanks.
const std::string kBusctlPowerOff = "busctl --system call org.freedesktop.login1 "
                                    "/org/freedesktop/login1 org.freedesktop.login1.Manager "
                                    "PowerOff b false";

} // namespace

TEST_F(FakeSystemPrograms, EachProgramGetsALimitedTimeAndAFailureSaysWhy) {
    const struct {
        const char* name;
        const char* busctl;    // null: not installed
        const char* systemctl; // null: not installed
        bool accepted;
        std::string why;
        size_t calls;
    } cases[] = {
        {"logind accepts", kAccept, kHang, true, "", 1},
        {"logind refuses, systemctl accepts", kRefuse, kAccept, true, "", 2},
        {"both refuse", kRefuse, kRefuse, false,
         "busctl: Call failed: Access denied; systemctl: Call failed: Access denied", 2},
        {"both hang", kHang, kHang, false,
         "busctl did not answer within 1 second; systemctl did not answer within 1 second", 2},
        {"one hangs, one fails silently", kHang, "exit 3", false,
         "busctl did not answer within 1 second; systemctl ended with code 3", 2},
        {"none installed", nullptr, nullptr, false,
         "dbus-send is not installed; systemctl is not installed", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The bin folder and the call log are rebuilt for each case so that no script or call from
        // an earlier case carries over.
        fs::remove_all(bin_);
        fs::create_directories(bin_);
        fs::remove(dir_ + "/calls");
        if (c.busctl != nullptr) Program("busctl", c.busctl);
        if (c.systemctl != nullptr) Program("systemctl", c.systemctl);
        // The 1000 ms limit shows up as "within 1 second" in the reasons; with both programs hung
        // the request waits twice.
        SystemShutdownBackend backend(1000);
        // Starts as "stale" so that a failure must overwrite the text rather than leave it.
        std::string why = "stale";
        EXPECT_EQ(backend.Request(ExitAction::PowerOff, kExitPowerOff, why), c.accepted);
        if (!c.accepted) {
            EXPECT_EQ(why, c.why);
        }
        const std::vector<std::string> calls = Calls();
        ASSERT_EQ(calls.size(), c.calls);
        if (c.calls >= 1) {
            EXPECT_EQ(calls[0], kBusctlPowerOff);
        }
        if (c.calls >= 2) {
            EXPECT_EQ(calls[1], "systemctl --no-ask-password poweroff");
        }
    }
    // Every program that hung was ended, not left behind.
    for (pid_t pid : Pids()) {
        // Signal 0 only checks existence; ESRCH means the process is gone, and the polling allows
        // time for the kill to take effect.
        const bool gone = PollUntil([pid] { return kill(pid, 0) != 0 && errno == ESRCH; });
        EXPECT_TRUE(gone) << "pid " << pid << " still runs";
    }
}

// With busctl absent, dbus-send makes the logind call; its refusal leads on to systemctl, which
// accepts.
TEST_F(FakeSystemPrograms, WithoutBusctlTheRequestGoesThroughDbusSend) {
    Program("dbus-send", kRefuse);
    Program("systemctl", kAccept);
    SystemShutdownBackend backend(1000);
    std::string why;
    EXPECT_TRUE(backend.Request(ExitAction::Reboot, kExitReboot, why));
    const std::vector<std::string> calls = Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], "dbus-send --system --print-reply --dest=org.freedesktop.login1 "
                        "/org/freedesktop/login1 org.freedesktop.login1.Manager.Reboot "
                        "boolean:false");
    EXPECT_EQ(calls[1], "systemctl --no-ask-password reboot");
}
