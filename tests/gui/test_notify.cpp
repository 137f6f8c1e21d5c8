// The desktop notifier against a stand-in notification service on a private
// session bus, started for the test, so that no real desktop is disturbed;
// and the window's start with a session bus that takes connections and never
// answers, or with none at all.
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>
#include <gtest/gtest.h>

#include "app/Main.h"
#include "jobs/scheduler.h"
#include "tests/gui/gui_support.h"
#include "ui/Notify.h"
#include "ui/Shell.h"

namespace fs = std::filesystem;

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
constexpr uint kShownId = 7;

// The notification service: records each Notify and answers kShownId.
class FakeNotifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Call {
        QString appName;
        uint replacesId;
        QString icon, summary, body;
        QStringList actions;
        QVariantMap hints;
        int timeout;
    };
    std::vector<Call> calls;

public slots:
    uint Notify(const QString& appName, uint replacesId, const QString& icon,
                const QString& summary, const QString& body, const QStringList& actions,
                const QVariantMap& hints, int timeout) {
        calls.push_back({appName, replacesId, icon, summary, body, actions, hints, timeout});
        return kShownId;
    }
};

// Counts the service's signals as a client of the bus sees them: once it has
// seen one, the notifier on the same connection has had it too.
class SignalCounter : public QObject {
    Q_OBJECT
public:
    int seen = 0;
public slots:
    void Seen() { ++seen; }
};

class NotifyTest : public ::testing::Test {
protected:
    void SetUp() override {
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (daemon.isEmpty()) GTEST_SKIP() << "dbus-daemon is not installed (package dbus)";
        bus_.start(daemon, {"--session", "--nofork", "--print-address"});
        ASSERT_TRUE(bus_.waitForStarted());
        ASSERT_TRUE(WaitUntil([&] { return bus_.canReadLine(); }));
        address = QString::fromUtf8(bus_.readLine()).trimmed();
        QDBusConnection service = QDBusConnection::connectToBus(address, "notify-service");
        QDBusConnection client = QDBusConnection::connectToBus(address, "notify-client");
        ASSERT_TRUE(service.isConnected() && client.isConnected()) << address.toStdString();
        ASSERT_TRUE(service.registerObject(kPath, &fake, QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(service.registerService(kService));
        for (const char* name : {"ActionInvoked", "NotificationClosed"})
            client.connect(kService, kPath, kInterface, name, &counter, SLOT(Seen()));
        notifier = std::make_unique<TDBusNotifier>(client);
    }

    void TearDown() override {
        notifier.reset();
        QDBusConnection::disconnectFromBus("notify-client");
        QDBusConnection::disconnectFromBus("notify-service");
        if (bus_.state() != QProcess::NotRunning) {
            bus_.terminate();
            bus_.waitForFinished();
        }
    }

    // Sends the service's signal and waits until the client has it.
    void Emit(const char* name, uint id, const QVariant& detail) {
        QDBusMessage signal = QDBusMessage::createSignal(kPath, kInterface, name);
        signal << id << detail;
        const int before = counter.seen;
        ASSERT_TRUE(QDBusConnection(QStringLiteral("notify-service")).send(signal));
        ASSERT_TRUE(WaitUntil([&] { return counter.seen > before; }));
        QCoreApplication::processEvents();
    }

    QProcess bus_;
    QString address;
    FakeNotifications fake;
    SignalCounter counter;
    std::unique_ptr<TDesktopNotifier> notifier;
};

TEST_F(NotifyTest, TheServiceShowsTheMessageAndOnlyAClickOnItRunsTheAction) {
    int clicks = 0;
    notifier->Notify("Conversions finished", "2 videos converted.", [&] { ++clicks; });
    ASSERT_TRUE(WaitUntil([&] { return fake.calls.size() == 1; }));
    const FakeNotifications::Call& call = fake.calls[0];
    EXPECT_EQ(call.replacesId, 0u);
    EXPECT_EQ(call.summary.toStdString(), "Conversions finished");
    EXPECT_EQ(call.body.toStdString(), "2 videos converted.");
    EXPECT_EQ(call.icon.toStdString(), "movenna");
    EXPECT_EQ(call.hints.value("desktop-entry").toString().toStdString(), "movenna");
    ASSERT_GE(call.actions.size(), 2);
    EXPECT_EQ(call.actions[0].toStdString(), "default");

    // The service's answer (the id that clicks name) goes out before the
    // signals below, and the bus keeps their order.
    const struct {
        uint id;
        const char* action;
        int clicks;
    } steps[] = {
        {kShownId + 1, "default", 0}, // another program's notification
        {kShownId, "other", 0},       // an action this one does not offer
        {kShownId, "default", 1},
        {kShownId, "default", 2},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(std::to_string(s.id) + " " + s.action);
        Emit("ActionInvoked", s.id, QString::fromUtf8(s.action));
        EXPECT_EQ(clicks, s.clicks);
    }
    // A later message replaces this one; once it is closed, clicks are not for us.
    notifier->Notify("Conversions finished", "1 video converted.", [&] { ++clicks; });
    ASSERT_TRUE(WaitUntil([&] { return fake.calls.size() == 2; }));
    EXPECT_EQ(fake.calls[1].replacesId, kShownId);
    Emit("NotificationClosed", kShownId, QVariant::fromValue(2u));
    Emit("ActionInvoked", kShownId, QStringLiteral("default"));
    EXPECT_EQ(clicks, 2);
}

TEST_F(NotifyTest, TheSessionsNotifierConnectsInTheBackground) {
    ScopedEnv session("DBUS_SESSION_BUS_ADDRESS", address.toStdString());
    EXPECT_TRUE(SessionBusAnswers(address.toStdString(), 5000));
    TDBusNotifier sessions;
    ASSERT_TRUE(WaitUntil([&] { return sessions.connected(); }));
    sessions.Notify("Conversions finished", "3 videos converted.", [] {});
    ASSERT_TRUE(WaitUntil([&] { return fake.calls.size() == 1; }));
    EXPECT_EQ(fake.calls[0].body.toStdString(), "3 videos converted.");
}

TEST(NotifyWithoutBus, NothingIsShownAndNothingFails) {
    QDBusConnection none =
        QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), "notify-none");
    ASSERT_FALSE(none.isConnected());
    auto notifier = std::make_unique<TDBusNotifier>(none);
    bool clicked = false;
    notifier->Notify("Conversions finished", "1 video converted.", [&] { clicked = true; });
    QCoreApplication::processEvents();
    EXPECT_FALSE(clicked);
    QDBusConnection::disconnectFromBus("notify-none");
}

TEST(NotifyWithoutBus, TheSessionBusIsFoundAndNeverStarted) {
    const std::string runtime = MakeTempFolder("movenna-runtime-");
    ASSERT_FALSE(runtime.empty());
    const std::string socketPath = runtime + "/bus";
    const struct {
        const char* name;
        std::optional<std::string> variable;
        bool busSocket; // a socket named bus in the runtime folder
        std::string address;
    } cases[] = {
        {"none", std::nullopt, false, ""},
        {"empty variable", "", false, ""},
        {"the variable's", "unix:path=/run/user/5/bus", true, "unix:path=/run/user/5/bus"},
        {"autolaunch", "autolaunch:", false, ""},
        {"autolaunch among others", "unix:path=/nowhere;autolaunch:", true, ""},
        {"the runtime folder's", std::nullopt, true, "unix:path=" + socketPath},
    };
    ScopedEnv runtimeDir("XDG_RUNTIME_DIR", runtime);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(socketPath);
        int fd = -1;
        if (c.busSocket) {
            fd = socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            socketPath.copy(address.sun_path, sizeof address.sun_path - 1);
            ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        }
        std::optional<ScopedEnv> session;
        if (c.variable)
            session.emplace("DBUS_SESSION_BUS_ADDRESS", *c.variable);
        else
            session.emplace("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
        EXPECT_EQ(SessionBusAddress(), c.address);
        if (fd >= 0) close(fd);
    }
    // Something else at that name is no bus.
    std::filesystem::remove(socketPath);
    std::filesystem::create_directory(socketPath);
    {
        ScopedEnv session("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
        EXPECT_EQ(SessionBusAddress(), "");
    }
    RemoveTempFolder(runtime);
}

// libdbus waits on a bus's first answer for as long as it takes; a window
// that waited on the bus would be frozen far longer than this.
constexpr std::chrono::milliseconds kNotFrozen{10000};

// A session bus that takes every connection and says nothing; it hangs up
// only after kNotFrozen and more, so that a window frozen on it fails the
// test instead of hanging it.
class SilentBus {
public:
    SilentBus() {
        folder = MakeTempFolder("movenna-silent-bus-");
        path = folder + "/bus";
        listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        ok = listener_ >= 0 &&
             bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
             listen(listener_, 16) == 0;
        thread_ = std::thread([this] { Serve(); });
    }
    ~SilentBus() {
        stop_ = true;
        thread_.join();
        for (const auto& [fd, since] : held_) close(fd);
        if (listener_ >= 0) close(listener_);
        RemoveTempFolder(folder);
    }
    SilentBus(const SilentBus&) = delete;
    SilentBus& operator=(const SilentBus&) = delete;

    std::string Address() const { return "unix:path=" + path; }

    std::string folder, path;
    bool ok = false;
    std::atomic<int> accepted{0};

private:
    using Clock = std::chrono::steady_clock;

    void Serve() {
        while (!stop_) {
            for (auto it = held_.begin(); it != held_.end();) {
                if (Clock::now() - it->second < kNotFrozen * 2) {
                    ++it;
                    continue;
                }
                close(it->first);
                it = held_.erase(it);
            }
            pollfd p{.fd = listener_, .events = POLLIN, .revents = 0};
            if (poll(&p, 1, 50) <= 0) continue;
            const int client = accept(listener_, nullptr, nullptr);
            if (client < 0) continue;
            held_.emplace_back(client, Clock::now());
            ++accepted;
        }
    }

    int listener_ = -1;
    std::atomic<bool> stop_{false};
    std::vector<std::pair<int, Clock::time_point>> held_; // the thread's own
    std::thread thread_;
};

TEST(NotifySilentBus, TheWindowIsShownAndAnswersWhileTheBusSaysNothing) {
    SilentBus bus;
    ASSERT_TRUE(bus.ok);
    ScopedEnv session("DBUS_SESSION_BUS_ADDRESS", bus.Address());
    EXPECT_FALSE(SessionBusAnswers(bus.Address(), 200));
    EXPECT_GE(bus.accepted.load(), 1);

    // The window with its notifier, as the program makes it.
    const std::string root = MakeTempFolder("movenna-silent-window-");
    ShellTest::Reset();
    ShellTest::EnableMessageBoxes(true);
    TFMainSetup setup;
    setup.converterPath = std::string(MOVENNA_BIN_DIR) + "/fake-convert";
    setup.playerPath = setup.converterPath;
    setup.dataFolder = root + "/data";
    setup.defaultDestFolder = root + "/dest";
    setup.notifyEnd = true;
    fs::create_directories(setup.dataFolder);
    const int before = bus.accepted.load();
    const auto start = std::chrono::steady_clock::now();
    {
        TFMain window(setup);
        window.show();
        bool ticked = false;
        QTimer::singleShot(0, &window, [&] { ticked = true; });
        EXPECT_TRUE(WaitUntil([&] { return ticked && window.isVisible(); }, kNotFrozen));
        EXPECT_LT(std::chrono::steady_clock::now() - start, kNotFrozen)
            << "the window waited on the bus";
        // The notifier did go to the bus, which still has not answered.
        EXPECT_TRUE(WaitUntil([&] { return bus.accepted.load() > before; }, kNotFrozen));
        ASSERT_NE(window.notifier, nullptr);
        window.notifier->Notify("Conversions finished", "1 video converted.", [] {});
        QCoreApplication::processEvents();
    }
    ShellTest::Reset();
    Scheduler.Reset();
    RemoveTempFolder(root);

    // The program's start: the check settles on no bus, and Qt's own session
    // bus is then none at once, for the accessibility code and any other asker.
    TSessionBusCheck check;
    std::string reason;
    EXPECT_FALSE(check.Settle(200, &reason));
    EXPECT_NE(reason.find(bus.Address()), std::string::npos) << reason;
    EXPECT_STREQ(std::getenv("DBUS_SESSION_BUS_ADDRESS"), bus.Address().c_str());
    std::atomic<bool> asked{false};
    std::thread asker([&] {
        EXPECT_FALSE(QDBusConnection::sessionBus().isConnected());
        asked = true;
    });
    const bool answered = PollUntil([&] { return asked.load(); }, kNotFrozen);
    asker.join();
    EXPECT_TRUE(answered) << "Qt's session bus waited on the silent bus";
}

} // namespace

#include "test_notify.moc"
