/*
 * Thin wrappers over POSIX calls for paths and files: finding the executable's location through
 * /proc/self/exe, splitting, joining and normalizing paths within kPathMaxLen, reserving and
 * removing placeholder files by device and inode, renaming without replacing, replacing a file
 * whole through a temporary beside it, and creating folder trees. ModuleFilePath and ProgramFolder
 * build on ExecutablePath and PathParentFolder, and ReplaceFileWhole relies on FileOrNothingAt and
 * SyncFolderOf. No state is kept between calls; each one looks at the file system afresh.
 */
#include "util/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "util/textutil.h"

namespace {

// The executable's own path, or empty.
std::string ExecutablePath() {
    std::string buf(kPathBufSize, '\0');
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
    // A full buffer may mean a cut path: refuse it.
    if (n < 1 || n > kPathMaxLen) return {};
    // readlink returns a byte count and writes no terminating null, so the string is cut to
    // exactly n bytes.
    buf.resize(static_cast<size_t>(n));
    return buf;
}

bool IsFolder(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Whether a regular file or nothing stands at path; error gets lstat's errno
// when it cannot be looked at.
bool FileOrNothingAt(const std::string& path, int& error) {
    struct stat st {};
    // lstat does not follow a link, so a symbolic link at path counts as no regular file and makes
    // ReplaceFileWhole report NotAFile.
    if (::lstat(path.c_str(), &st) == 0) {
        error = 0;
        return S_ISREG(st.st_mode);
    }
    error = errno;
    // ENOENT means nothing stands there, which is accepted; any other errno stays in error for the
    // caller.
    return errno == ENOENT;
}

} // namespace

std::string ModuleFilePath(std::string_view name) {
    std::string path = ExecutablePath();
    if (path.empty()) return {};
    size_t slash = name.rfind('/');
    // Only the last part of name is used: "sub/x.so" becomes "x.so" in the executable's folder.
    if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
    std::string folder;
    PathParentFolder(folder, path);
    if (!PathJoin(folder, name)) return {};
    return folder;
}

int ProgramFolder(std::string& folder) {
    folder.clear();
    std::string path = ExecutablePath();
    if (path.empty()) return 0;
    PathParentFolder(folder, path);
    return 1;
}

int PathParentFolder(std::string& folder, std::string_view path) {
    // For "/a/b" the last separator is at 2, giving "/a" and returning 2; for "/app" it is at 0,
    // giving "/".
    size_t slash = path.rfind(kPathSep);
    if (slash == std::string_view::npos) {
        folder.assign(path);
        return -1;
    }
    // A leading separator is the root and stays.
    folder.assign(path.substr(0, slash == 0 ? 1 : slash));
    return static_cast<int>(slash);
}

std::string AbsolutePath(std::string_view path) {
    std::string joined(path);
    if (path.empty() || path[0] != kPathSep) {
        char* current = ::getcwd(nullptr, 0);
        if (current == nullptr) return {};
        joined = std::string(current) + kPathSep + joined;
        std::free(current);
    }
    std::string clean;
    // Walks the parts between separators and keeps only the non-empty ones that are not ".":
    // "/a//./b/" becomes "/a/b", while ".." is copied unchanged.
    for (size_t start = 0; start < joined.size();) {
        size_t end = joined.find(kPathSep, start);
        if (end == std::string::npos) end = joined.size();
        const std::string_view part = std::string_view(joined).substr(start, end - start);
        if (!part.empty() && part != ".") {
            clean += kPathSep;
            clean += part;
        }
        start = end + 1;
    }
    // A path made only of separators and "." parts, such as "/./", leaves nothing, which means the
    // root.
    if (clean.empty()) clean = "/";
    if (clean.size() > static_cast<size_t>(kPathMaxLen)) {
        errno = ENAMETOOLONG;
        return {};
    }
    return clean;
}

bool PathJoin(std::string& folder, std::string_view name) {
    std::string out = folder;
    if (!out.empty()) {
        // For folder "a/" and name "/b", the trailing '/' is dropped and no separator is added,
        // giving "a/b".
        if (out.back() == kPathSep) out.pop_back();
        if (name.empty() || name.front() != kPathSep) out += kPathSep;
    }
    out += name;
    if (out.size() > static_cast<size_t>(kPathMaxLen)) return false;
    folder = std::move(out);
    return true;
}

bool ReserveNewFile(const std::string& path, FileIdentity* identity, int* err) {
    // O_CREAT with O_EXCL fails with EEXIST when any entry, even a dangling link, already has the
    // name. The 0666 mode is reduced by the umask.
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    struct stat st {};
    if (fd.get() < 0 || fstat(fd.get(), &st) != 0) {
        if (err) *err = errno;
        return false;
    }
    // The identity comes from fstat on the descriptor just created, so it names this file and not
    // whatever the name may lead to later.
    if (identity) *identity = {st.st_dev, st.st_ino};
    return true;
}

bool RemoveIfSame(const std::string& path, const FileIdentity& identity) {
    struct stat st {};
    if (!identity.IsSet() || path.empty() || lstat(path.c_str(), &st) != 0) return false;
    // Still empty as well: an inode number can be given to a new file.
    if (!S_ISREG(st.st_mode) || st.st_size != 0 || FileIdentity{st.st_dev, st.st_ino} != identity)
        return false;
    return unlink(path.c_str()) == 0;
}

bool RenameNoReplaceAt(int fromDir, const std::string& from, int toDir, const std::string& to) {
    // With RENAME_NOREPLACE an existing target gives EEXIST. Only the errors for an unsupported
    // flag fall through to linkat, which also refuses an existing name; unlinking the old name
    // then completes the move.
    if (renameat2(fromDir, from.c_str(), toDir, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
    if (linkat(fromDir, from.c_str(), toDir, to.c_str(), 0) != 0) return false;
    unlinkat(fromDir, from.c_str(), 0);
    return true;
}

std::string XdgUserFolder(XdgFolder folder) {
    struct Rule {
        const char* variable;
        const char* inHome; // null: no default
    };
    static constexpr Rule kRules[] = {
        {.variable = "XDG_CONFIG_HOME", .inHome = "/.config"},
        {.variable = "XDG_CACHE_HOME", .inHome = "/.cache"},
        {.variable = "XDG_DATA_HOME", .inHome = "/.local/share"},
        {.variable = "XDG_RUNTIME_DIR", .inHome = nullptr},
    };
    // kRules is indexed by the enum's value, so its order must stay Config, Cache, Data, Runtime.
    const Rule& rule = kRules[static_cast<int>(folder)];
    // A relative entry is ignored, as the base-directory rules ask.
    if (const char* set = getenv(rule.variable); set != nullptr && set[0] == kPathSep) return set;
    const char* home = getenv("HOME");
    // With HOME=/home/u, Data gives "/home/u/.local/share"; Runtime always gives "" at this point.
    if (rule.inHome == nullptr || home == nullptr || home[0] != kPathSep) return {};
    return std::string(home) + rule.inHome;
}

ReplaceResult ReplaceFileWhole(const std::string& path, const ReplaceRules& rules,
                               const std::function<bool(int fd)>& write, int* err) {
    const auto failed = [&](ReplaceResult result, int error) {
        if (err) *err = error;
        return result;
    };
    std::string temp = path + ".tmp-XXXXXX";
    // mkostemp creates with O_EXCL: never an existing name, never through a link.
    UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC | O_NOFOLLOW));
    if (fd.get() < 0) return failed(ReplaceResult::NoTemporaryFile, errno);
    // Cleared so that a write callback returning false without setting errno reports 0 rather than
    // a stale value.
    errno = 0;
    bool ok = write(fd.get()) && ::fchmod(fd.get(), rules.mode) == 0 &&
              (!rules.durable || ::fsync(fd.get()) == 0);
    int error = ok ? 0 : errno;
    // A failing close can be the first report of a lost write (network file systems).
    if (!fd.Close() && ok) {
        ok = false;
        error = errno;
    }
    ReplaceResult result = ok ? ReplaceResult::Replaced : ReplaceResult::NotWritten;
    // When lstat succeeds on something that is no regular file, error is 0.
    if (ok && rules.onlyAFile && !FileOrNothingAt(path, error)) {
        result = ReplaceResult::NotAFile;
    } else if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
        result = ReplaceResult::NotWritten;
        error = errno;
    }
    if (result != ReplaceResult::Replaced) {
        ::unlink(temp.c_str());
        return failed(result, error);
    }
    // The folder is synced after the rename so that the new entry, and not only the file's data,
    // reaches the disk.
    if (rules.durable) SyncFolderOf(path);
    return ReplaceResult::Replaced;
}

void SyncFolderOf(const std::string& path) {
    std::string folder;
    // A bare name has no separator, so its folder is the current one.
    if (PathParentFolder(folder, path) < 0) folder = ".";
    UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) ::fsync(dir.get());
}

bool FileExists(const std::string& path) {
    struct stat st {};
    // stat follows links: a link to a file counts, but a dangling link does not.
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

int CreateFolderTree(std::string_view pathView) {
    if (pathView.empty() || pathView.size() > static_cast<size_t>(kPathMaxLen)) return 0;
    const std::string path(pathView);
    // Below an absolute path's root, the first folder ends at the second '/'.
    int nth = path.front() == kPathSep ? 2 : 1;
    for (;; ++nth) {
        size_t end = std::string::npos;
        int seen = 0;
        for (size_t i = 0; i < path.size(); ++i) {
            if (path[i] == kPathSep && ++seen == nth) {
                end = i;
                break;
            }
        }
        std::string part = end == std::string::npos ? path : path.substr(0, end + 1);
        if (!part.empty() && part.back() == kPathSep) part.pop_back();
        // Existing levels are skipped. mkdir's 0777 is reduced by the umask.
        if (!part.empty() && access(part.c_str(), F_OK) != 0) {
            // Another process may create the same folder at the same moment.
            if (mkdir(part.c_str(), 0777) != 0 && !(errno == EEXIST && IsFolder(part))) return 0;
        }
        if (end == std::string::npos) break;
    }
    // A file where the folder should be is no success.
    return IsFolder(path) ? 1 : 0;
}
