#include "tools/convert/run_files.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

extern "C" {
#include <libavformat/avformat.h>
}

#include "converter/progress_slot.h"

namespace {

// Above the standard three: a run started with one of them closed must not
// hand ffmpeg a file as its standard input or output.
int AboveStandard(int fd) {
    if (fd < 0 || fd > 2) return fd;
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    close(fd);
    return moved;
}

std::string Why(const std::string& path, int error) {
    return path + ": " + std::strerror(error);
}

std::string NotOverwritten(const std::string& path) {
    return path + " already exists; not overwritten";
}

// The name the program reserved for us: an empty regular file (not a link).
bool IsReservedName(const struct stat& st) {
    return S_ISREG(st.st_mode) && st.st_size == 0;
}

} // namespace

bool OpenSource(const std::string& path, UniqueFd& fd, std::string& error) {
    fd.Reset(AboveStandard(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)));
    if (fd.get() < 0) {
        error = Why(path, errno);
        return false;
    }
    struct stat st {};
    if (fstat(fd.get(), &st) != 0) {
        error = Why(path, errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        error = path + (S_ISDIR(st.st_mode) ? " is a folder" : " is not a regular file");
        fd.Reset();
        return false;
    }
    return true;
}

std::string DescriptorPath(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

OutputFile::~OutputFile() {
    RemovePartial();
}

bool OutputFile::Create(const std::string& output, std::string& error) {
    output_ = output;
    const size_t slash = output.find_last_of('/');
    const std::string folder =
        slash == std::string::npos ? "." : (slash == 0 ? "/" : output.substr(0, slash));
    name_ = slash == std::string::npos ? output : output.substr(slash + 1);
    if (name_.empty() || name_ == "." || name_ == "..") {
        error = output + " is not a file name";
        return false;
    }
    partialName_ = PartialOutputPath(name_);
    folderText_ = slash == std::string::npos ? "the current folder" : "the folder " + folder;
    // Everything happens in this one folder, even if its path is changed meanwhile.
    folder_.Reset(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder_.get() < 0) {
        error = Why(folder, errno);
        return false;
    }
    struct stat st {};
    if (fstatat(folder_.get(), name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!IsReservedName(st)) {
            error = NotOverwritten(output);
            return false;
        }
        reservedDevice_ = st.st_dev;
        reservedInode_ = st.st_ino;
    } else if (errno != ENOENT) {
        error = Why(output, errno);
        return false;
    }
    fd_.Reset(AboveStandard(openat(folder_.get(), partialName_.c_str(),
                                   O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666)));
    if (fd_.get() < 0) {
        // The user knows the output by its own name, not by the partial one.
        const int why = errno;
        error = why == EEXIST ? NotOverwritten(PartialOutputPath(output)) : Why(output, why);
        return false;
    }
    created_ = true;
    if (fstat(fd_.get(), &st) == 0) {
        device_ = st.st_dev;
        inode_ = st.st_ino;
    }
    return true;
}

void OutputFile::RemoveReservation() {
    struct stat st {};
    if (reservedInode_ == 0 || folder_.get() < 0 ||
        fstatat(folder_.get(), name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return;
    if (IsReservedName(st) && st.st_dev == reservedDevice_ && st.st_ino == reservedInode_)
        unlinkat(folder_.get(), name_.c_str(), 0);
}

bool OutputFile::Finish(std::string& error) {
    if (fsync(fd_.get()) != 0 && errno != EINVAL) {
        error = Why(output_, errno);
        return false;
    }
    if (!fd_.Close()) {
        error = Why(output_, errno);
        return false;
    }
    // Written through our descriptor, the file may have lost its name (or
    // its folder) meanwhile: there is then nothing to keep.
    error = WhyNotOurs();
    return error.empty();
}

off_t OutputFile::Size() const {
    struct stat st {};
    if (!created_ || fstatat(folder_.get(), partialName_.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        st.st_dev != device_ || st.st_ino != inode_)
        return -1;
    return st.st_size;
}

bool OutputFile::StillOurs() const {
    return Size() >= 0;
}

std::string OutputFile::WhyNotOurs() const {
    if (!created_) return output_ + " was not created";
    struct stat st {};
    if (fstatat(folder_.get(), partialName_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (st.st_dev == device_ && st.st_ino == inode_) return {};
        return PartialOutputPath(output_) + " was changed by someone else; not kept";
    }
    const int why = errno;
    // A folder that was removed has no links left, even if another one
    // now stands at its name.
    struct stat folder {};
    if (fstat(folder_.get(), &folder) == 0 && folder.st_nlink == 0)
        return output_ + ": " + folderText_ + " was deleted during the conversion";
    if (why == ENOENT) return PartialOutputPath(output_) + " was deleted during the conversion";
    return Why(PartialOutputPath(output_), why);
}

bool OutputFile::Commit(std::string& error) {
    error = WhyNotOurs();
    if (!error.empty()) {
        RemovePartial();
        return false;
    }
    struct stat st {};
    int rc = -1;
    if (fstatat(folder_.get(), name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        // Only the empty file the program reserved is replaced.
        if (IsReservedName(st))
            rc = renameat(folder_.get(), partialName_.c_str(), folder_.get(), name_.c_str());
        else
            errno = EEXIST;
    } else if (errno == ENOENT) {
        rc = RenameNoReplaceAt(folder_.get(), partialName_, folder_.get(), name_) ? 0 : -1;
    }
    if (rc != 0) {
        const int why = errno;
        error = why == EEXIST ? NotOverwritten(output_) : Why(output_, why);
        RemovePartial();
        return false;
    }
    created_ = false;
    return true;
}

void OutputFile::RemovePartial() {
    // Only the file we created: whatever stands at that name now otherwise.
    if (created_ && StillOurs()) unlinkat(folder_.get(), partialName_.c_str(), 0);
    created_ = false;
}

std::string GuessMuxerByName(const std::string& path) {
    // Loaded only for a name that our own table does not know.
    void* format =
        dlopen("libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR), RTLD_LAZY | RTLD_LOCAL);
    if (!format) return {};
    using GuessFormat = decltype(&av_guess_format);
    const auto guess = reinterpret_cast<GuessFormat>(dlsym(format, "av_guess_format"));
    const AVOutputFormat* muxer = guess ? guess(nullptr, path.c_str(), nullptr) : nullptr;
    return muxer && muxer->name ? muxer->name : std::string();
}
