// The files of a conversion, held open by descriptor: ffmpeg reaches them as
// /proc/self/fd/N, so a name changed on disk while we run (a link, a FIFO, a
// swapped folder) can neither redirect our writes nor stall our reads.
#pragma once

#include <sys/types.h>

#include <string>

#include "util/files.h"

// Opens the source for reading without blocking (a FIFO put in its place
// cannot stall us) and makes sure it is a regular file. False with a reason.
bool OpenSource(const std::string& path, UniqueFd& fd, std::string& error);

// The path through which another program reaches our descriptor fd.
std::string DescriptorPath(int fd);

// The output being written: the partial file beside the output name, removed
// again unless Commit renamed it to that name.
class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // The output name must be free or hold an empty regular file (the name
    // the program reserved); anything else is never overwritten. Creates the
    // partial file exclusively, without following a link. False with a
    // message that names the file.
    bool Create(const std::string& output, std::string& error);

    int fd() const { return fd_.get(); }

    // Makes sure that what was written reached the disk and closes our
    // descriptor; false with the reason (a full disk may report only here,
    // and so does a partial file or a folder deleted while it was written).
    bool Finish(std::string& error);
    // The partial file's size; -1 when it cannot be read.
    off_t Size() const;

    // Gives the finished file its output name, replacing nothing but the
    // reserved empty file. False with a message; the partial is then removed.
    bool Commit(std::string& error);

    // Removes the empty file the program reserved the output name with, if
    // it is still that file: for a run whose program has gone, which can
    // no longer do it.
    void RemoveReservation();

private:
    void RemovePartial();
    bool StillOurs() const;
    // Why the partial file is no longer the one we created at its name (its
    // folder was deleted, it was, or something else stands there); "" when it is.
    std::string WhyNotOurs() const;

    std::string output_;
    UniqueFd folder_;
    std::string name_;        // the output's name in folder_
    std::string partialName_; // the partial file's name in folder_
    std::string folderText_;  // folder_ as a message names it
    UniqueFd fd_;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    bool created_ = false;
    dev_t reservedDevice_ = 0;
    ino_t reservedInode_ = 0; // 0: the output name was free
};

// The muxer libavformat would choose for this file name; empty when it
// knows none or cannot be loaded.
std::string GuessMuxerByName(const std::string& path);
