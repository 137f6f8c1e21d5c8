// The desktop notifier against a stand-in notification service on a private
// session bus, started for the test, so that no real desktop is disturbed.
#include <memory>
#include <string>
#include <vector>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QVariantMap>
#include <gtest/gtest.h>

#include "tests/gui/gui_support.h"
#include "ui/Notify.h"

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
        const QString address = QString::fromUtf8(bus_.readLine()).trimmed();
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

} // namespace

#include "test_notify.moc"
