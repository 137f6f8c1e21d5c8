#include "ui/Notify.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QGuiApplication>
#include <QStringList>
#include <QVariantMap>

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
// The action a click on the notification itself sends.
const QString kDefaultAction = QStringLiteral("default");
// A service that does not answer must not leave calls waiting for long.
constexpr int kCallTimeoutMs = 5000;

} // namespace

TDBusNotifier::TDBusNotifier(const QDBusConnection& bus) : bus_(bus) {
    if (!bus_.isConnected()) return;
    bus_.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                 SLOT(ActionInvoked(uint, QString)));
    bus_.connect(kService, kPath, kInterface, QStringLiteral("ActivationToken"), this,
                 SLOT(ActivationToken(uint, QString)));
    bus_.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                 SLOT(NotificationClosed(uint, uint)));
}

void TDBusNotifier::Notify(const QString& summary, const QString& body,
                           std::function<void()> clicked) {
    if (!bus_.isConnected()) return;
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    // The desktop entry and icon are the installed ones: the desktop shows
    // the program's name and icon with the message.
    const QVariantMap hints{{QStringLiteral("desktop-entry"), QStringLiteral("movenna")}};
    call << QGuiApplication::applicationDisplayName() << id_ << QStringLiteral("movenna") << summary
         << body << QStringList{kDefaultAction, tr("Show")} << hints << int32_t{-1};
    clicked_ = std::move(clicked);
    // Asynchronous: a slow service must not hold the window.
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, kCallTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        QDBusPendingReply<uint> reply = *w;
        if (reply.isValid()) id_ = reply.value();
        w->deleteLater();
    });
}

void TDBusNotifier::ActionInvoked(uint id, const QString& action) {
    if (id != id_ || id_ == 0 || action != kDefaultAction || !clicked_) return;
    clicked_();
    // Used by the raise, or stale: the programs this one starts must not inherit it.
    qunsetenv("XDG_ACTIVATION_TOKEN");
}

// Sent just before the click on Wayland: with it the window may take the focus.
void TDBusNotifier::ActivationToken(uint id, const QString& token) {
    if (id == id_ && id_ != 0) qputenv("XDG_ACTIVATION_TOKEN", token.toUtf8());
}

void TDBusNotifier::NotificationClosed(uint id, uint) {
    if (id != id_) return;
    id_ = 0;
    clicked_ = nullptr;
}
