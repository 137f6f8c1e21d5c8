#include "ui/Shell.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <deque>

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QUrl>

#include "util/browser.h"
#include "util/files.h"
#include "util/textutil.h"

namespace {

// What the seams hold; all GUI-thread only.
struct Seams {
    bool messageBoxes = false;
    std::deque<int> messageAnswers;
    std::vector<ShellTest::Shown> messagesShown;
    bool fileDialogs = false;
    std::deque<std::optional<QStringList>> openFilesAnswers;
    std::deque<std::optional<QString>> folderAnswers;
    std::vector<ShellTest::Shown> dialogsShown;
};

Seams& seams() {
    static Seams s;
    return s;
}

QString LocalName(const std::string& path) {
    return QFile::decodeName(QByteArray::fromStdString(path));
}

std::string LocalBytes(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

// Opens an existing file or folder; false when there is none or nothing opens it.
bool OpenLocal(const std::string& path) {
    // Never taken for an address, whatever its name.
    const std::string absolute = path.empty() ? path : AbsolutePath(path);
    return !absolute.empty() &&
           OpenWithDesktop(absolute, nullptr, ShellWatch()) == DesktopOpen::Opened;
}

constexpr int kShellOk = 42; // any value above 32 means done
constexpr int kShellNotFound = 2;

// A trash folder: made with the owner's rights alone when missing; one that
// is a link, no folder, or someone else's is not used.
bool TrashFolderReady(const std::string& path) {
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid();
}

// The device of path or, while it does not exist yet, of the folder above.
bool DeviceOf(std::string path, dev_t& dev) {
    struct stat st {};
    while (stat(path.c_str(), &st) != 0) {
        std::string parent;
        if (errno != ENOENT || PathParentFolder(parent, path) < 0 || parent == path) return false;
        path = std::move(parent);
    }
    dev = st.st_dev;
    return true;
}

// The top of the file system that holds folder.
std::string FileSystemTop(std::string folder, dev_t dev) {
    for (;;) {
        std::string parent;
        struct stat st {};
        if (PathParentFolder(parent, folder) < 0 || parent == folder ||
            stat(parent.c_str(), &st) != 0 || st.st_dev != dev)
            return folder;
        folder = std::move(parent);
    }
}

// The trash that takes a file of folder on device dev without copying it;
// "" when there is none.
std::string TrashFor(const std::string& folder, dev_t dev) {
    const char* home = std::getenv("HOME");
    const std::string dataHome = XdgUserFolder(XdgFolder::Data);
    // Without a home the file systems cannot be told apart; files of the
    // home's own have the home trash or none.
    dev_t homeDev = 0;
    if (!(!dataHome.empty() && DeviceOf(dataHome, homeDev)) &&
        !(home != nullptr && home[0] == '/' && DeviceOf(home, homeDev)))
        return "";
    if (homeDev == dev) {
        const std::string trash = dataHome + "/Trash";
        return CreateFolderTree(dataHome) == 1 && TrashFolderReady(trash) ? trash : "";
    }
    // Another file system: its administrator's shared trash (a real folder
    // with the sticky bit), else a trash of our own at its top.
    std::string top = FileSystemTop(folder, dev);
    if (top == "/") top.clear();
    const std::string uid = std::to_string(geteuid());
    const std::string shared = top + "/.Trash";
    struct stat st {};
    if (lstat(shared.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0 &&
        TrashFolderReady(shared + "/" + uid))
        return shared + "/" + uid;
    return TrashFolderReady(shared + "-" + uid) ? shared + "-" + uid : "";
}

// The note's Path: the bytes of the path, escaped as in a file address.
std::string EscapedPath(const std::string& path) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : path) {
        const bool plain =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (plain || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

bool WriteWhole(int fd, const std::string& text) {
    for (size_t done = 0; done < text.size();) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Names tried in the trash before giving up.
constexpr int kTrashNameTries = 1000;

} // namespace

bool MoveToTrash(const std::string& path) {
    struct stat st {};
    if (path.empty() || path[0] != '/' || lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    std::string folder;
    const std::string name = path.substr(static_cast<size_t>(PathParentFolder(folder, path)) + 1);
    const std::string trash = TrashFor(folder, st.st_dev);
    if (trash.empty() || !TrashFolderReady(trash + "/files") || !TrashFolderReady(trash + "/info"))
        return false;

    char date[32] = "";
    const time_t now = time(nullptr);
    struct tm local {};
    if (localtime_r(&now, &local) != nullptr)
        strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    const std::string note =
        "[Trash Info]\nPath=" + EscapedPath(path) + "\nDeletionDate=" + date + "\n";
    // Another copy of the name may be there already: "clip(1).mp4", ...
    const size_t dot = name.rfind('.');
    const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    const std::string extension = name.substr(stem.size());
    for (int n = 0; n < kTrashNameTries; ++n) {
        const std::string entry = n == 0 ? name : stem + "(" + std::to_string(n) + ")" + extension;
        // The note comes first and claims the name, as the trash's rules ask.
        const std::string info = trash + "/info/" + entry + ".trashinfo";
        UniqueFd fd(open(info.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (fd.get() < 0) {
            if (errno == EEXIST) continue;
            return false;
        }
        const bool noted = WriteWhole(fd.get(), note) && fd.Close();
        if (noted && RenameNoReplace(path, trash + "/files/" + entry)) return true;
        const int err = errno;
        unlink(info.c_str());
        if (!noted || err != EEXIST) return false;
    }
    return false;
}

int ShellOpen(QWidget* /*owner*/, const std::string& path) {
    return OpenLocal(path) ? kShellOk : kShellNotFound;
}

DesktopOpen ShellOpenFolder(const std::string& folder) {
    struct stat st {};
    if (folder.empty() || stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return DesktopOpen::Missing;
    const std::string absolute = AbsolutePath(folder);
    if (absolute.empty()) return DesktopOpen::Missing;
    return OpenWithDesktop(absolute, nullptr, ShellWatch());
}

int ShellOpenVerb(QWidget* /*owner*/, const std::string& fileOrAddress) {
    static const QRegularExpression scheme("^[A-Za-z][A-Za-z0-9+.-]*:(//)?");
    const QString text = QString::fromStdString(fileOrAddress);
    if (text.startsWith('/') || !scheme.match(text).hasMatch()) return OpenLocal(fileOrAddress);
    // An address that does not parse is not handed on.
    if (!QUrl(text, QUrl::StrictMode).isValid()) return 0;
    return OpenWithDesktop(fileOrAddress, nullptr, ShellWatch()) == DesktopOpen::Opened ? 1 : 0;
}

BrowserWatch ShellWatch() {
    BrowserWatch watch;
    // The window keeps painting while the opener is watched.
    watch.pump = [](void*) { QApplication::processEvents(QEventLoop::ExcludeUserInputEvents); };
    return watch;
}

int OpenFilesDialog(QWidget* owner, const QString& title, const std::string& initialFolder,
                    const std::vector<std::string>& nameFilters, int filterIndex,
                    std::vector<std::string>& files, int maxCount) {
    files.clear();
    QStringList filters;
    for (const std::string& f : nameFilters) filters << QString::fromStdString(f);
    const int pick = filterIndex >= 1 && filterIndex <= filters.size() ? filterIndex - 1 : 0;

    QStringList chosen;
    if (seams().fileDialogs) {
        seams().dialogsShown.push_back({.flags = 0,
                                        .title = title,
                                        .text = LocalName(initialFolder),
                                        .filters = filters,
                                        .filterIndex = filterIndex});
        std::optional<QStringList> answer;
        if (!seams().openFilesAnswers.empty()) {
            answer = seams().openFilesAnswers.front();
            seams().openFilesAnswers.pop_front();
        }
        if (!answer) return 0;
        chosen = *answer;
    } else {
        QString selected = filters.isEmpty() ? QString() : filters[pick];
        chosen = QFileDialog::getOpenFileNames(owner, title, LocalName(initialFolder),
                                               filters.join(";;"), &selected);
        if (chosen.isEmpty()) return 0;
    }
    for (const QString& c : chosen) {
        if (static_cast<int>(files.size()) >= maxCount) break;
        std::string path = LocalBytes(c);
        // A path the platform cannot use is left out rather than cut.
        if (path.empty() || path.size() > static_cast<size_t>(kPathMaxLen)) continue;
        files.push_back(std::move(path));
    }
    return 1;
}

int BrowseForFolder(QWidget* owner, const QString& title, int extraFlags, std::string& path) {
    QString chosen;
    if (seams().fileDialogs) {
        seams().dialogsShown.push_back({.flags = extraFlags,
                                        .title = title,
                                        .text = LocalName(path),
                                        .filters = {},
                                        .filterIndex = 0});
        std::optional<QString> answer;
        if (!seams().folderAnswers.empty()) {
            answer = seams().folderAnswers.front();
            seams().folderAnswers.pop_front();
        }
        if (!answer) return 0;
        chosen = *answer;
    } else {
        chosen = QFileDialog::getExistingDirectory(owner, title, LocalName(path),
                                                   QFileDialog::ShowDirsOnly);
    }
    if (chosen.isEmpty()) return 0;
    std::string folder = LocalBytes(chosen);
    if (folder.size() > static_cast<size_t>(kPathMaxLen)) return 0;
    path = std::move(folder);
    return 1;
}

int AppMessageBox(QWidget* parent, int flags, const QString& title, const QString& text) {
    // The formatted message of the program is at most 3999 characters.
    const QString message = text.left(3999);
    if (seams().messageBoxes) {
        seams().messagesShown.push_back(
            {.flags = flags, .title = title, .text = message, .filters = {}, .filterIndex = 0});
        if (seams().messageAnswers.empty()) return 1;
        const int answer = seams().messageAnswers.front();
        seams().messageAnswers.pop_front();
        return answer;
    }
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    switch (flags & 0xF0) {
    case 0x10:
        icon = QMessageBox::Critical;
        break;
    case 0x20:
        icon = QMessageBox::Question;
        break;
    case 0x30:
        icon = QMessageBox::Warning;
        break;
    case 0x40:
        icon = QMessageBox::Information;
        break;
    default:
        break;
    }
    const bool withCancel = (flags & 0x0F) == 1;
    QMessageBox box(icon, title, message, QMessageBox::NoButton, parent);
    QPushButton* ok = box.addButton(QMessageBox::Ok);
    QPushButton* cancel = withCancel ? box.addButton(QMessageBox::Cancel) : nullptr;
    box.setDefaultButton(ok);
    box.setEscapeButton(cancel != nullptr ? cancel : ok);
    box.exec();
    return box.clickedButton() == ok ? 1 : 2;
}

namespace ShellTest {

void EnableMessageBoxes(bool on) {
    seams().messageBoxes = on;
}
void QueueMessageAnswer(int answer) {
    seams().messageAnswers.push_back(answer);
}
const std::vector<Shown>& MessageBoxesShown() {
    return seams().messagesShown;
}

void EnableFileDialogs(bool on) {
    seams().fileDialogs = on;
}
void QueueOpenFiles(std::optional<QStringList> answer) {
    seams().openFilesAnswers.push_back(std::move(answer));
}
void QueueFolder(std::optional<QString> answer) {
    seams().folderAnswers.push_back(std::move(answer));
}
const std::vector<Shown>& FileDialogsShown() {
    return seams().dialogsShown;
}

void Reset() {
    seams() = Seams{};
}

} // namespace ShellTest
