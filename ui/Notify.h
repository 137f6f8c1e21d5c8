// Desktop notifications: a short message the desktop shows outside the
// window, and what to do when the user clicks it.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <QDBusConnection>
#include <QObject>
#include <QString>

class TDesktopNotifier {
public:
    virtual ~TDesktopNotifier() = default;
    // Shows summary and body; clicked runs on the GUI thread when the user
    // clicks the notification. A later notification replaces an earlier one.
    // Where the desktop has no notification service nothing is shown, and
    // nothing fails.
    virtual void Notify(const QString& summary, const QString& body,
                        std::function<void()> clicked) = 0;
};

// The address of this user's session bus, "" when the session has none:
// DBUS_SESSION_BUS_ADDRESS, else the bus socket in XDG_RUNTIME_DIR. Never
// "autolaunch:": with no session bus the program starts no bus of its own.
std::string SessionBusAddress();

// True when the bus at address takes a connection and answers its first
// call within ms. Waits at most ms; a bus that takes the connection and
// never answers gives false.
bool SessionBusAnswers(const std::string& address, int ms);

// Looks at the session bus in the background from the start of the program,
// so that the window never waits on a bus that does not answer: Qt's own
// users of the session bus (accessibility) ask it on the GUI thread.
class TSessionBusCheck {
public:
    TSessionBusCheck();
    ~TSessionBusCheck();
    TSessionBusCheck(const TSessionBusCheck&) = delete;
    TSessionBusCheck& operator=(const TSessionBusCheck&) = delete;

    // Waits for the answer at most until budgetMs after the start. When no
    // bus answered, Qt's session bus is settled as none (at once, and without
    // starting a bus), and reason tells why ("" when the session has no bus).
    // Called once, after the application object exists and before a window
    // is shown. True when the bus answered.
    bool Settle(int budgetMs, std::string* reason);

private:
    struct Look;
    std::shared_ptr<Look> look_;
};

// Through the freedesktop notification service on a bus: the session's, or
// a private one in tests.
class TDBusNotifier : public QObject, public TDesktopNotifier {
    Q_OBJECT
public:
    // On the session bus, connected in the background: until it has answered
    // (or when it never does) notifications are dropped.
    TDBusNotifier();
    explicit TDBusNotifier(const QDBusConnection& bus);
    ~TDBusNotifier() override;

    void Notify(const QString& summary, const QString& body,
                std::function<void()> clicked) override;
    // The bus is there: notifications are sent.
    bool connected() const { return bus_.isConnected(); }

private slots:
    void ActionInvoked(uint id, const QString& action);
    void ActivationToken(uint id, const QString& token);
    void NotificationClosed(uint id, uint reason);

private:
    void Attach(const QDBusConnection& bus);

    // Shared with the background connect, which must not reach a notifier
    // that is gone.
    struct Link;
    std::shared_ptr<Link> link_;
    QDBusConnection bus_;
    // The notification shown last, 0 before the service has answered.
    uint id_ = 0;
    std::function<void()> clicked_;
};
