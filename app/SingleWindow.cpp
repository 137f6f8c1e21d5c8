#include "app/SingleWindow.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include <QApplication>
#include <QByteArray>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

#include "app/Main.h"
#include "jobs/job.h"
#include "ui/Shell.h"
#include "util/files.h"

namespace {

// A request: the magic, then each path followed by a zero byte, then one more
// zero byte. The answer is one byte.
constexpr char kMagic[] = "MvnOpen1";
constexpr qsizetype kMagicLength = sizeof kMagic - 1;
constexpr char kTaken = 'y';
constexpr char kClosing = 'c';
// A request this long is not ours.
constexpr qsizetype kRequestMax = 64 * 1024 * 1024;

// A window whose queue of connections is full (it has been stopped) takes
// none within this.
constexpr int kConnectMs = 2000;
// The window answers from its event loop, which nothing holds for long: one
// that has not answered by then is stopped or hung.
constexpr int kAnswerMs = 10000;
// The message of a start whose files were not taken closes by itself: a start
// from a file manager must end even when nobody looks.
constexpr int kNotHandedOverShownMs = 30000;
// A closing window takes this long at most to let go of its socket.
constexpr int kClosingTries = 50;
constexpr auto kClosingPause = std::chrono::milliseconds(200);
// Files handed over while the window is adding or shows a dialog wait this long between looks.
constexpr int kRetryMs = 250;
constexpr size_t kRefusedShown = 10;

// FNV-1a: the same folder gives the same name in every build.
uint64_t NameHash(const std::string& text) {
    uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : text) hash = (hash ^ c) * 1099511628211ull;
    return hash;
}

// What keeps path from being a folder that only this user can enter, in
// words; "" when nothing does. lstat: a link is never followed.
std::string NotPrivate(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return std::string("cannot be used (") + std::strerror(errno) + ")";
    if (S_ISLNK(info.st_mode)) return "is a symbolic link";
    if (!S_ISDIR(info.st_mode)) return "is not a folder";
    if (info.st_uid != ::geteuid())
        return "belongs to another user (uid " + std::to_string(info.st_uid) + ")";
    if ((info.st_mode & 077) != 0) {
        char mode[16];
        std::snprintf(mode, sizeof mode, "%03o", static_cast<unsigned>(info.st_mode & 0777));
        return std::string("is open to other users (mode ") + mode + ")";
    }
    return {};
}

// Makes folder, only this user's, unless something is there already; then
// what keeps it from being private, "" when nothing.
std::string MadePrivate(const std::string& folder) {
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return std::string("cannot be made (") + std::strerror(errno) + ")";
    return NotPrivate(folder);
}

std::string FolderAbove(const std::string& folder) {
    const size_t slash = folder.find_last_of('/');
    return slash == 0 || slash == std::string::npos ? "/" : folder.substr(0, slash);
}

// Only its owner (this user, or the system) may change what folder holds,
// or anyone may add but only remove their own (the temporary folder).
bool OnlyOwnerWrites(const std::string& folder) {
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
    if (info.st_uid != ::geteuid() && info.st_uid != 0) return false;
    return (info.st_mode & 022) == 0 || (info.st_mode & S_ISVTX) != 0;
}

// The socket's name in folder; "" when a socket address cannot hold it.
std::string SocketIn(const std::string& folder, const std::string& dataFolder) {
    char name[64];
    std::snprintf(name, sizeof name, "/movenna-%u-%016llx.sock", static_cast<unsigned>(::geteuid()),
                  static_cast<unsigned long long>(NameHash(dataFolder)));
    const std::string path = folder + name;
    // Too long: another place, rather than a cut name.
    if (path.size() >= sizeof(sockaddr_un::sun_path)) return {};
    return path;
}

// What stands at path, for a message.
std::string WhatIsAt(const struct stat& info) {
    if (S_ISLNK(info.st_mode)) return "a symbolic link";
    if (S_ISREG(info.st_mode)) return "a file";
    if (S_ISDIR(info.st_mode)) return "a folder";
    if (S_ISSOCK(info.st_mode)) return "another user's socket";
    return "something other than a socket";
}

QByteArray Request(const std::vector<std::string>& files) {
    QByteArray request(kMagic, kMagicLength);
    for (const std::string& file : files) {
        request.append(file.data(), static_cast<qsizetype>(file.size()));
        request.append('\0');
    }
    request.append('\0');
    return request;
}

// False while the request is incomplete; a malformed one gives no files.
bool ParseRequest(const QByteArray& data, std::vector<std::string>& files, bool& valid) {
    valid = false;
    files.clear();
    if (data.size() < kMagicLength) return false;
    if (!data.startsWith(QByteArray(kMagic, kMagicLength))) return true;
    qsizetype at = kMagicLength;
    while (at < data.size()) {
        const qsizetype end = data.indexOf('\0', at);
        if (end < 0) return false;
        if (end == at) {
            valid = end + 1 == data.size();
            return true;
        }
        files.emplace_back(data.constData() + at, static_cast<size_t>(end - at));
        at = end + 1;
    }
    return false;
}

QString FileList(const std::vector<std::string>& files) {
    QString list;
    for (size_t i = 0; i < files.size() && i < kRefusedShown; ++i)
        list += QStringLiteral("\n") + QString::fromLocal8Bit(files[i]);
    if (files.size() > kRefusedShown)
        list +=
            QStringLiteral("\n") +
            QCoreApplication::translate("TFMain", "and %1 more").arg(files.size() - kRefusedShown);
    return list;
}

} // namespace

std::string SingleWindowSocketPath(const std::string& dataFolder, std::string* note) {
    if (note != nullptr) note->clear();
    if (dataFolder.empty()) return {};
    struct Place {
        std::string folder;
        bool make;      // ours to make; the runtime folder is the session's
        bool makeAbove; // the folders above it too
    };
    std::vector<Place> places;
    if (std::string runtime = XdgUserFolder(XdgFolder::Runtime); !runtime.empty())
        places.push_back({std::move(runtime), false, false});
    // The place every start finds without a runtime folder; in a temporary
    // folder any local user may have made that name first.
    const char* tmp = std::getenv("TMPDIR");
    const std::string temp = tmp != nullptr && *tmp == '/' ? tmp : "/tmp";
    places.push_back({temp + "/movenna-" + std::to_string(::geteuid()), true, false});
    // Then one only this user can make: in the cache folder, in home.
    if (const std::string cache = XdgUserFolder(XdgFolder::Cache); !cache.empty())
        places.push_back({cache + "/movenna/run", true, true});
    std::string refused;
    for (const Place& place : places) {
        if (place.makeAbove) CreateFolderTree(FolderAbove(place.folder));
        std::string why = place.make ? MadePrivate(place.folder) : NotPrivate(place.folder);
        // Whoever may write in the folder above could move ours away.
        if (why.empty() && place.make && !OnlyOwnerWrites(FolderAbove(place.folder)))
            why = "is in a folder others may change";
        std::string path;
        if (why.empty()) {
            path = SocketIn(place.folder, dataFolder);
            if (path.empty()) why = "is too long a path for a socket";
        }
        if (!why.empty()) {
            refused += (refused.empty() ? "" : "; ") + place.folder + " " + why;
            continue;
        }
        if (note != nullptr && !refused.empty())
            *note = refused + "; the window's socket is in " + place.folder + " instead";
        return path;
    }
    if (note != nullptr) *note = "no private folder for the window's socket: " + refused;
    return {};
}

int ReportNotHandedOver(const std::vector<std::string>& files, const std::string& reason) {
    std::string text = "movenna: " + reason + "\n";
    if (!files.empty()) {
        text += "movenna: these files were not added:\n";
        for (const std::string& file : files) text += "  " + file + "\n";
    }
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
    if (::isatty(STDERR_FILENO)) return 1;
    QString message = QCoreApplication::translate("TFMain", "Movenna is already open but did not "
                                                            "answer: %1")
                          .arg(QString::fromLocal8Bit(reason));
    if (!files.empty())
        message += QStringLiteral("\n\n") +
                   QCoreApplication::translate("TFMain", "These files were not added:%1")
                       .arg(FileList(files));
    // The timer goes with this object when the box was closed by hand.
    QObject closer;
    QTimer::singleShot(kNotHandedOverShownMs, &closer, [] {
        if (QWidget* box = QApplication::activeModalWidget()) box->close();
    });
    AppMessageBox(nullptr, kMbOkInformation, TFMain::Title(), message);
    return 1;
}

TSingleWindow::TSingleWindow(std::string socketPath, QObject* parent)
    : QObject(parent), socketPath_(std::move(socketPath)), answerWaitMs_(kAnswerMs) {}

TSingleWindow::~TSingleWindow() {
    // The server goes with this object and removes its socket file.
    if (server_ != nullptr) server_->close();
}

bool TSingleWindow::listening() const {
    return server_ != nullptr && server_->isListening();
}

TSingleWindow::Start TSingleWindow::HandOverOrListen(const std::vector<std::string>& files,
                                                     std::string* reason) {
    if (reason != nullptr) reason->clear();
    if (socketPath_.empty()) {
        if (reason != nullptr) *reason = "no private folder for the window's socket";
        return Start::OwnWindow;
    }
    const std::string lockPath = socketPath_ + ".lock";
    for (int attempt = 0; attempt < kClosingTries; ++attempt) {
        // Held from the look for a window until this one listens: of two
        // starts at the same moment, the second finds the first listening.
        UniqueFd lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (lock.get() >= 0) ::flock(lock.get(), LOCK_EX);

        QLocalSocket socket;
        socket.connectToServer(QString::fromLocal8Bit(socketPath_));
        if (socket.waitForConnected(kConnectMs)) {
            lock.Reset();
            socket.write(Request(files));
            QElapsedTimer waited;
            waited.start();
            // A window that is gone closes the connection; one that is
            // stopped or hung says nothing.
            while (socket.bytesAvailable() == 0 && socket.state() == QLocalSocket::ConnectedState &&
                   !waited.hasExpired(answerWaitMs_))
                socket.waitForReadyRead(
                    static_cast<int>(std::max<qint64>(1, answerWaitMs_ - waited.elapsed())));
            char answer = 0;
            if (socket.read(&answer, 1) == 1 && answer == kTaken) return Start::HandedOver;
            if (answer == kClosing) {
                std::this_thread::sleep_for(kClosingPause);
                continue;
            }
            if (reason != nullptr)
                *reason = "the Movenna window that is open did not answer (" + socketPath_ + ")";
            return Start::NoAnswer;
        }
        const QLocalSocket::LocalSocketError error = socket.error();
        if (error != QLocalSocket::ServerNotFoundError &&
            error != QLocalSocket::ConnectionRefusedError) {
            // A window listens but takes no connection: it is stopped or hung
            // (its queue is full). Its socket is not ours to take.
            if (reason != nullptr) {
                *reason = "the Movenna window that is open did not answer (" + socketPath_ + ")";
                if (error == QLocalSocket::SocketAccessError)
                    *reason += ": " + socket.errorString().toStdString();
            }
            return Start::NoAnswer;
        }
        // Nobody listens. A socket of this user's is one a killed window left:
        // it goes. Anything else there is not ours to delete.
        struct stat info {};
        if (::lstat(socketPath_.c_str(), &info) == 0) {
            if (!S_ISSOCK(info.st_mode) || info.st_uid != ::geteuid()) {
                if (reason != nullptr)
                    *reason = socketPath_ + " is " + WhatIsAt(info) +
                              ", not the window's socket; left as it is";
                return Start::OwnWindow;
            }
            ::unlink(socketPath_.c_str());
        }
        // No access option: Qt would then rename over whatever is there.
        server_ = new QLocalServer(this);
        connect(server_, &QLocalServer::newConnection, this, &TSingleWindow::TakeConnection);
        if (!server_->listen(QString::fromLocal8Bit(socketPath_)) && reason != nullptr)
            *reason =
                "cannot listen on " + socketPath_ + ": " + server_->errorString().toStdString();
        return Start::OwnWindow;
    }
    if (reason != nullptr) *reason = "the Movenna window that is open is closing";
    return Start::NoAnswer;
}

void TSingleWindow::Serve(TFMain* window) {
    window_ = window;
}

void TSingleWindow::TakeConnection() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        auto data = std::make_shared<QByteArray>();
        connect(socket, &QLocalSocket::readyRead, this,
                [this, socket, data] { ReadRequest(socket, *data); });
        if (socket->bytesAvailable() > 0) ReadRequest(socket, *data);
    }
}

void TSingleWindow::ReadRequest(QLocalSocket* socket, QByteArray& data) {
    data += socket->readAll();
    std::vector<std::string> files;
    bool valid = false;
    if (!ParseRequest(data, files, valid) && data.size() <= kRequestMax) return;
    data.clear();
    if (!valid) {
        socket->disconnectFromServer();
        return;
    }
    const bool closing = window_ == nullptr || Closing;
    socket->write(closing ? &kClosing : &kTaken, 1);
    socket->flush();
    socket->disconnectFromServer();
    if (!closing) Deliver(files);
}

void TSingleWindow::Deliver(const std::vector<std::string>& files) {
    window_->BringToFront();
    if (files.empty()) return;
    waiting_.insert(waiting_.end(), files.begin(), files.end());
    // Added after the answer has gone, so that the start handing them over ends at once.
    if (!retryQueued_) {
        retryQueued_ = true;
        QTimer::singleShot(0, this, &TSingleWindow::AddWhenFree);
    }
}

void TSingleWindow::AddWhenFree() {
    retryQueued_ = false;
    if (window_ == nullptr || Closing || waiting_.empty()) return;
    std::vector<std::string> files;
    if (Scheduler.Busy) {
        files.swap(waiting_);
        RefuseWhileBusy(files);
        return;
    }
    if (window_->addingFiles() || QApplication::activeModalWidget() != nullptr) {
        retryQueued_ = true;
        QTimer::singleShot(kRetryMs, this, &TSingleWindow::AddWhenFree);
        return;
    }
    files.swap(waiting_);
    window_->AddDroppedFiles(files);
}

void TSingleWindow::RefuseWhileBusy(const std::vector<std::string>& files) {
    AppMessageBox(window_, kMbOkInformation, TFMain::Title(),
                  QCoreApplication::translate("TFMain",
                                              "Movenna is converting and could not take these "
                                              "files:%1\n\nAdd them again when the conversions "
                                              "have finished.")
                      .arg(FileList(files)));
}
