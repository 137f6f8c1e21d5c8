#include "ui/Notify.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QGuiApplication>
#include <QObject>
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

class TDBusNotifier : public QObject, public TDesktopNotifier {
    Q_OBJECT
public:
    explicit TDBusNotifier(const QDBusConnection& bus) : bus_(bus) {
        if (!bus_.isConnected()) return;
        bus_.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                     SLOT(ActionInvoked(uint, QString)));
        bus_.connect(kService, kPath, kInterface, QStringLiteral("ActivationToken"), this,
                     SLOT(ActivationToken(uint, QString)));
        bus_.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                     SLOT(NotificationClosed(uint, uint)));
    }

    void Notify(const QString& summary, const QString& body,
                std::function<void()> clicked) override {
        if (!bus_.isConnected()) return;
        QDBusMessage call =
            QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
        // The desktop entry and icon are the installed ones: the desktop
        // shows the program's name and icon with the message.
        const QVariantMap hints{{QStringLiteral("desktop-entry"), QStringLiteral("movenna")}};
        call << QGuiApplication::applicationDisplayName() << id_ << QStringLiteral("movenna")
             << summary << body << QStringList{kDefaultAction, tr("Show")} << hints << int32_t{-1};
        clicked_ = std::move(clicked);
        auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, kCallTimeoutMs), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this,
                [this](QDBusPendingCallWatcher* w) {
                    QDBusPendingReply<uint> reply = *w;
                    if (reply.isValid()) id_ = reply.value();
                    w->deleteLater();
                });
    }

private slots:
    void ActionInvoked(uint id, const QString& action) {
        if (id != id_ || id_ == 0 || action != kDefaultAction || !clicked_) return;
        clicked_();
        // Used by the raise, or stale: the programs this one starts must not inherit it.
        qunsetenv("XDG_ACTIVATION_TOKEN");
    }

    // Sent just before the click on Wayland: the window may take the focus with it.
    void ActivationToken(uint id, const QString& token) {
        if (id == id_ && id_ != 0) qputenv("XDG_ACTIVATION_TOKEN", token.toUtf8());
    }

    void NotificationClosed(uint id, uint) {
        if (id != id_) return;
        id_ = 0;
        clicked_ = nullptr;
    }

private:
    QDBusConnection bus_;
    // The notification shown last, 0 before the service has answered.
    uint id_ = 0;
    std::function<void()> clicked_;
};

} // namespace

std::unique_ptr<TDesktopNotifier> NewDesktopNotifier() {
    return NewDesktopNotifier(QDBusConnection::sessionBus());
}

std::unique_ptr<TDesktopNotifier> NewDesktopNotifier(const QDBusConnection& bus) {
    return std::make_unique<TDBusNotifier>(bus);
}

#include "Notify.moc"
