#include "ui/Notify.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QGuiApplication>
#include <QMetaObject>
#include <QStringList>
#include <QVariantMap>

#include "util/files.h"

namespace {

using Clock = std::chrono::steady_clock;

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
// The action a click on the notification itself sends.
const QString kDefaultAction = QStringLiteral("default");
// A service that does not answer must not leave calls waiting for long.
constexpr int kCallTimeoutMs = 5000;
// How long the background looks at a bus wait for its answer: a bus that
// takes longer is not used.
constexpr int kConnectAnswerMs = 5000;
constexpr int kCheckAnswerMs = 10000;
// An address libdbus refuses at once, without a connection and without
// starting a bus.
constexpr char kNoBusAddress[] = "disabled:";
constexpr char kBusVariable[] = "DBUS_SESSION_BUS_ADDRESS";

// The bus's first call: Hello to org.freedesktop.DBus at /org/freedesktop/DBus,
// little-endian, serial 1, no body (the D-Bus wire format: a 16-byte header,
// an array of header fields each aligned to 8 bytes, padding to 8).
std::string HelloMessage() {
    std::string fields;
    const auto field = [&fields](char code, char type, const std::string& value) {
        while (fields.size() % 8 != 0) fields.push_back('\0');
        fields += code;
        fields += '\1';
        fields += type;
        fields += '\0';
        const uint32_t length = static_cast<uint32_t>(value.size());
        for (int i = 0; i < 4; ++i) fields += static_cast<char>((length >> (8 * i)) & 0xff);
        fields += value;
        fields += '\0';
    };
    field(1, 'o', "/org/freedesktop/DBus");
    field(6, 's', "org.freedesktop.DBus");
    field(2, 's', "org.freedesktop.DBus");
    field(3, 's', "Hello");
    std::string message = {'l', 1, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0};
    const uint32_t length = static_cast<uint32_t>(fields.size());
    for (int i = 0; i < 4; ++i) message += static_cast<char>((length >> (8 * i)) & 0xff);
    message += fields;
    while (message.size() % 8 != 0) message.push_back('\0');
    return message;
}

int LeftMs(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

bool WaitFor(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        pollfd p{.fd = fd, .events = events, .revents = 0};
        const int n = poll(&p, 1, LeftMs(deadline));
        if (n > 0) return true;
        if (n == 0 || errno != EINTR) return false;
    }
}

bool SendAll(int fd, const std::string& data, Clock::time_point deadline) {
    size_t sent = 0;
    while (sent < data.size()) {
        const ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            if (!WaitFor(fd, POLLOUT, deadline)) return false;
        } else {
            return false;
        }
    }
    return true;
}

// Reads until text holds at least count bytes, or ends with "\r\n" when count is 0.
bool ReceiveSome(int fd, std::string& text, size_t count, Clock::time_point deadline) {
    char buf[512];
    while (count == 0 ? text.find("\r\n") == std::string::npos : text.size() < count) {
        if (text.size() > 4096) return false; // not a bus
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n > 0) {
            text.append(buf, static_cast<size_t>(n));
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            if (!WaitFor(fd, POLLIN, deadline)) return false;
        } else {
            return false;
        }
    }
    return true;
}

// The value of key in "transport:key=value,key=value", unescaped; nullopt when absent.
std::optional<std::string> AddressValue(const std::string& entry, const std::string& key) {
    const size_t colon = entry.find(':');
    if (colon == std::string::npos) return std::nullopt;
    size_t at = colon + 1;
    while (at < entry.size()) {
        size_t end = entry.find(',', at);
        if (end == std::string::npos) end = entry.size();
        const std::string pair = entry.substr(at, end - at);
        if (pair.compare(0, key.size() + 1, key + "=") == 0) {
            std::string value;
            for (size_t i = key.size() + 1; i < pair.size(); ++i) {
                if (pair[i] == '%' && i + 2 < pair.size()) {
                    value +=
                        static_cast<char>(std::strtol(pair.substr(i + 1, 2).c_str(), nullptr, 16));
                    i += 2;
                } else {
                    value += pair[i];
                }
            }
            return value;
        }
        at = end + 1;
    }
    return std::nullopt;
}

// A socket connected to the bus of one address entry, or -1.
int ConnectEntry(const std::string& entry, Clock::time_point deadline) {
    const std::string transport = entry.substr(0, entry.find(':'));
    std::vector<std::pair<sockaddr_storage, socklen_t>> targets;
    if (transport == "unix") {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        socklen_t length = 0;
        if (const auto path = AddressValue(entry, "path")) {
            if (path->empty() || path->size() >= sizeof address.sun_path) return -1;
            std::memcpy(address.sun_path, path->data(), path->size());
            length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path->size() + 1);
        } else if (const auto name = AddressValue(entry, "abstract")) {
            if (name->size() + 1 > sizeof address.sun_path) return -1;
            std::memcpy(address.sun_path + 1, name->data(), name->size());
            length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name->size());
        } else {
            return -1;
        }
        sockaddr_storage storage{};
        std::memcpy(&storage, &address, sizeof address);
        targets.emplace_back(storage, length);
    } else if (transport == "tcp") {
        const auto host = AddressValue(entry, "host");
        const auto port = AddressValue(entry, "port");
        if (!host || !port) return -1;
        addrinfo hints{};
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        if (getaddrinfo(host->c_str(), port->c_str(), &hints, &found) != 0) return -1;
        for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
            sockaddr_storage storage{};
            std::memcpy(&storage, a->ai_addr, a->ai_addrlen);
            targets.emplace_back(storage, a->ai_addrlen);
        }
        freeaddrinfo(found);
    }
    for (const auto& [storage, length] : targets) {
        const int fd = socket(storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) continue;
        if (connect(fd, reinterpret_cast<const sockaddr*>(&storage), length) == 0) return fd;
        if (errno == EINPROGRESS && WaitFor(fd, POLLOUT, deadline)) {
            int error = 0;
            socklen_t size = sizeof error;
            if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0) return fd;
        }
        close(fd);
    }
    return -1;
}

// The bus on fd answers the authentication and then the Hello call.
bool BusAnswers(int fd, Clock::time_point deadline) {
    std::string uid;
    for (char c : std::to_string(geteuid())) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(c));
        uid += hex;
    }
    if (!SendAll(fd, std::string(1, '\0') + "AUTH EXTERNAL " + uid + "\r\n", deadline))
        return false;
    std::string reply;
    if (!ReceiveSome(fd, reply, 0, deadline)) return false;
    // Another way of logging in (a bus over TCP): it answers, libdbus knows the rest.
    if (reply.compare(0, 9, "REJECTED ") == 0) return true;
    if (reply.compare(0, 3, "OK ") != 0) return false;
    if (!SendAll(fd, "BEGIN\r\n" + HelloMessage(), deadline)) return false;
    std::string answer;
    if (!ReceiveSome(fd, answer, 16, deadline)) return false;
    // A method return or an error, in either byte order.
    return (answer[0] == 'l' || answer[0] == 'B') && (answer[1] == 2 || answer[1] == 3);
}

// Escapes a path for a bus address: only these bytes stand for themselves.
std::string AddressEscaped(const std::string& path) {
    std::string out;
    for (unsigned char c : path) {
        if (std::isalnum(c) || std::strchr("-_/.\\*", c) != nullptr) {
            out += static_cast<char>(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02x", c);
            out += hex;
        }
    }
    return out;
}

} // namespace

std::string SessionBusAddress() {
    if (const char* set = std::getenv(kBusVariable); set != nullptr && *set != '\0') {
        const std::string address = set;
        // The one address that would start a bus rather than find one.
        if (address.find("autolaunch:") != std::string::npos) return {};
        return address;
    }
    // Where a session bus of systemd's listens, as libdbus looks for it.
    const std::string runtime = XdgUserFolder(XdgFolder::Runtime);
    if (runtime.empty()) return {};
    const std::string bus = runtime + "/bus";
    struct stat info {};
    if (lstat(bus.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode) || info.st_uid != geteuid())
        return {};
    return "unix:path=" + AddressEscaped(bus);
}

bool SessionBusAnswers(const std::string& address, int ms) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ms);
    size_t at = 0;
    while (at <= address.size()) {
        size_t end = address.find(';', at);
        if (end == std::string::npos) end = address.size();
        const std::string entry = address.substr(at, end - at);
        at = end + 1;
        const int fd = ConnectEntry(entry, deadline);
        if (fd < 0) continue;
        const bool answers = BusAnswers(fd, deadline);
        close(fd);
        if (answers) return true;
        if (LeftMs(deadline) == 0) return false;
    }
    return false;
}

struct TSessionBusCheck::Look {
    std::mutex mutex;
    std::condition_variable done;
    Clock::time_point start = Clock::now();
    std::string address;
    bool finished = false;
    bool answered = false;
};

TSessionBusCheck::TSessionBusCheck() : look_(std::make_shared<Look>()) {
    look_->address = SessionBusAddress();
    if (look_->address.empty()) {
        look_->finished = true;
        return;
    }
    // Not joined: a bus that never answers keeps it waiting, the program goes on.
    std::thread([look = look_] {
        const bool answered = SessionBusAnswers(look->address, kCheckAnswerMs);
        std::lock_guard<std::mutex> lock(look->mutex);
        look->answered = answered;
        look->finished = true;
        look->done.notify_all();
    }).detach();
}

TSessionBusCheck::~TSessionBusCheck() = default;

bool TSessionBusCheck::Settle(int budgetMs, std::string* reason) {
    if (reason != nullptr) reason->clear();
    {
        std::unique_lock<std::mutex> lock(look_->mutex);
        look_->done.wait_until(lock, look_->start + std::chrono::milliseconds(budgetMs),
                               [this] { return look_->finished; });
        if (look_->answered) return true;
    }
    if (reason != nullptr && !look_->address.empty())
        *reason = "the session bus did not answer (" + look_->address + ")";
    // Qt keeps its first session bus for good: made here from an address that
    // fails at once, no later asker waits on the bus or starts one. The
    // programs started later get the variable as it was.
    const char* was = std::getenv(kBusVariable);
    const std::optional<std::string> before =
        was != nullptr ? std::optional<std::string>(was) : std::nullopt;
    setenv(kBusVariable, kNoBusAddress, 1);
    QDBusConnection::sessionBus();
    if (before)
        setenv(kBusVariable, before->c_str(), 1);
    else
        unsetenv(kBusVariable);
    return false;
}

struct TDBusNotifier::Link {
    std::mutex mutex;
    TDBusNotifier* owner = nullptr;
};

TDBusNotifier::TDBusNotifier() : link_(std::make_shared<Link>()), bus_(QString()) {
    link_->owner = this;
    const std::string address = SessionBusAddress();
    if (address.empty()) return;
    static std::atomic<int> made{0};
    const QString name = QStringLiteral("movenna-notify-%1").arg(made++);
    // Not joined: a bus that never answers keeps only this thread waiting.
    std::thread([link = link_, address, name] {
        if (!SessionBusAnswers(address, kConnectAnswerMs)) return;
        QDBusConnection bus = QDBusConnection::connectToBus(QString::fromStdString(address), name);
        std::lock_guard<std::mutex> lock(link->mutex);
        if (!bus.isConnected() || link->owner == nullptr) return;
        // Taken on the notifier's own thread; dropped with it if it goes first.
        TDBusNotifier* owner = link->owner;
        QMetaObject::invokeMethod(
            owner, [owner, bus] { owner->Attach(bus); }, Qt::QueuedConnection);
    }).detach();
}

TDBusNotifier::TDBusNotifier(const QDBusConnection& bus)
    : link_(std::make_shared<Link>()), bus_(QString()) {
    link_->owner = this;
    Attach(bus);
}

TDBusNotifier::~TDBusNotifier() {
    std::lock_guard<std::mutex> lock(link_->mutex);
    link_->owner = nullptr;
}

void TDBusNotifier::Attach(const QDBusConnection& bus) {
    bus_ = bus;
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
