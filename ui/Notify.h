// Desktop notifications: a short message the desktop shows outside the
// window, and what to do when the user clicks it.
#pragma once

#include <functional>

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

// Through the freedesktop notification service on a bus: the session's, or
// a private one in tests.
class TDBusNotifier : public QObject, public TDesktopNotifier {
    Q_OBJECT
public:
    explicit TDBusNotifier(const QDBusConnection& bus = QDBusConnection::sessionBus());

    void Notify(const QString& summary, const QString& body,
                std::function<void()> clicked) override;

private slots:
    void ActionInvoked(uint id, const QString& action);
    void ActivationToken(uint id, const QString& token);
    void NotificationClosed(uint id, uint reason);

private:
    QDBusConnection bus_;
    // The notification shown last, 0 before the service has answered.
    uint id_ = 0;
    std::function<void()> clicked_;
};
