// Files, folders and paths. No Qt.
#pragma once

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A file descriptor that is closed when it goes.
class UniqueFd {
public:
    explicit UniqueFd(int fd = -1) : fd_(fd) {}
    ~UniqueFd() { Reset(); }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    int get() const { return fd_; }
    void Reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    int Release() { return std::exchange(fd_, -1); }
    // Closes now and tells whether the close itself went well (a write may
    // report its failure only there).
    bool Close() {
        const int fd = Release();
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int fd_;
};

// The given file name (its folder part ignored) in the executable's folder.
// Empty when the executable's path cannot be read or the result would be
// longer than kPathMaxLen.
std::string ModuleFilePath(std::string_view name);

// Which file a path named when we looked: device and inode.
struct FileIdentity {
    dev_t dev = 0;
    ino_t ino = 0;
    bool IsSet() const { return ino != 0; }
    bool operator==(const FileIdentity&) const = default;
};

// Creates an empty file at path that did not exist before (never through a
// link), so that the name is ours alone, even against other processes.
// False with *err set when it exists (EEXIST) or cannot be made.
bool ReserveNewFile(const std::string& path, FileIdentity* identity, int* err);
// Deletes path only when it is still the empty regular file identity names
// (as ReserveNewFile left it): a file that someone put there since, or that
// holds anything, is never deleted.
bool RemoveIfSame(const std::string& path, const FileIdentity& identity);

// Renames from to to without ever replacing what stands at to (also on file
// systems without the no-replace rename: a hard link refuses an existing
// name just as well). Relative names are taken in the folders fromDir and
// toDir (AT_FDCWD: the current one). False with errno set.
bool RenameNoReplaceAt(int fromDir, const std::string& from, int toDir, const std::string& to);
inline bool RenameNoReplace(const std::string& from, const std::string& to) {
    return RenameNoReplaceAt(AT_FDCWD, from, AT_FDCWD, to);
}

enum class ReplaceResult {
    Replaced,
    NoTemporaryFile, // none could be made beside path
    NotAFile,        // a link, folder or other non-file stands at path, or it cannot be looked at
    NotWritten,      // write failed, or the file could not be finished or renamed
};
struct ReplaceRules {
    mode_t mode = 0600;
    // The file and then the folder's new entry reach the disk before success.
    bool durable = false;
    // What is no regular file at path is left alone (NotAFile); otherwise a
    // link there is replaced (never written through).
    bool onlyAFile = false;
};
// Replaces the file at path whole or not at all. write(fd) fills a temporary
// file made exclusively beside path (never an existing name, never through a
// link) and leaves fd open; the file gets the mode and is renamed over path,
// so a reader sees the old file or the new one whole, and path itself is
// never opened for writing. Anything but Replaced leaves no temporary file
// and *err holding the errno of the step that failed.
ReplaceResult ReplaceFileWhole(const std::string& path, const ReplaceRules& rules,
                               const std::function<bool(int fd)>& write, int* err = nullptr);

// Brings the entries of path's folder to the disk (a new name in it, say).
void SyncFolderOf(const std::string& path);

// The executable's folder. 1 on success; 0 with an empty folder when the
// executable's path cannot be read.
int ProgramFolder(std::string& folder);

// folder = path without its last part. The separator is dropped, except when it
// is the first character ("/app" gives "/"); a path without one is copied
// whole. Returns the separator's position, or -1 when there is none.
int PathParentFolder(std::string& folder, std::string_view path);

// path from the root: a relative path is taken in the current folder, "."
// parts and doubled or trailing separators go; ".." stays (a link may lead
// through it). "" with errno set when the current folder cannot be told or
// the result would be longer than kPathMaxLen.
std::string AbsolutePath(std::string_view path);

// Appends name to folder with exactly one '/' between them (one trailing '/'
// of folder and a leading '/' of name do not double). An empty folder gives
// just the name. Returns false, folder unchanged, when the result would be
// longer than kPathMaxLen.
bool PathJoin(std::string& folder, std::string_view name);

// The user's folders of the XDG base-directory rules.
enum class XdgFolder { Config, Cache, Data, Runtime };
// Its variable (XDG_CONFIG_HOME, XDG_CACHE_HOME, XDG_DATA_HOME,
// XDG_RUNTIME_DIR) when that holds an absolute path, else its place in an
// absolute HOME (~/.config, ~/.cache, ~/.local/share; the runtime folder has
// none); "" when neither.
std::string XdgUserFolder(XdgFolder folder);

// True when something other than a folder stands at path (a file to open,
// play or delete); false for an empty path.
bool FileExists(const std::string& path);

// Creates every missing folder of path from the top down. 1 when the folder
// exists afterwards, 0 when a creation failed, the path is empty or longer
// than kPathMaxLen, or a file stands where the folder should be.
int CreateFolderTree(std::string_view path);
