// Desktop notifications: a short message the desktop shows outside the
// window, and what to do when the user clicks it.
#pragma once

#include <functional>
#include <memory>

#include <QString>

class QDBusConnection;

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

// Through the freedesktop notification service on the session bus.
std::unique_ptr<TDesktopNotifier> NewDesktopNotifier();
// The same on the given bus (tests run a private one).
std::unique_ptr<TDesktopNotifier> NewDesktopNotifier(const QDBusConnection& bus);
