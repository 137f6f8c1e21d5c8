// The converter's command lines, the codec map and the choice of output paths.
#pragma once

#include <string>
#include <vector>

#include "converter/profiles.h"
#include "util/files.h"
#include "util/process.h"
#include "util/textutil.h"

// Room for the fixed options and three paths of the platform's full length.
constexpr int kCmdBufSize = 3 * kPathBufSize + 2050;

std::string CodecMapName(const char* tag);
// The -r value for a stored frame rate: the rate the list names, exactly
// (12, 25, 23.976 as 24000/1001, the NTSC entry 29.976 as 30000/1001).
// Empty for Original (zero or less): the source's rate is kept.
std::string FrameRateValue(float rate);
// Both return false (and an empty command) when the text would not fit kCmdBufSize.
// threads > 0 gives ffmpeg's decoder that many threads.
bool CmdBuildConvert(CommandLine& cmd, const std::string& converterPath,
                     const std::string& sourcePath, const std::string& outputPath, int progressSlot,
                     const AppSettings& snapshot, bool retry, int threads = 0);
bool CmdBuildProbe(CommandLine& cmd, const std::string& converterPath,
                   const std::string& sourcePath, int progressSlot);

// Whether another conversion already has this output path (data is the
// caller's, for example its job list). A file or link on disk always counts.
using PathTakenFunction = bool (*)(const std::string& path, const void* data);

// Output paths. Each returns false (or -1) and leaves result empty when the
// path (with room for the unfinished suffix) would be longer than the
// platform allows, instead of cutting it. A file name too long for the
// folder's file system has its stem shortened instead.
bool OutputPathJoin(std::string& result, const std::string& folder, const std::string& baseName,
                    const std::string& extension);
int OutputPathMake(std::string& result, const std::string& folder, const std::string& baseName,
                   const std::string& extension, PathTakenFunction taken = nullptr,
                   const void* data = nullptr);
// As OutputPathMake, and with reserved creates the chosen name as an empty
// file first (exclusively: a name another process took meanwhile is passed
// over), so that exactly one conversion owns it. On failure reason says why.
int OutputPathReserve(std::string& result, FileIdentity* reserved, std::string* reason,
                      const std::string& folder, const std::string& baseName,
                      const std::string& extension, PathTakenFunction taken = nullptr,
                      const void* data = nullptr);
int OutputPathForProfile(std::string& result, const std::string& folder,
                         const std::string& baseName, int16_t profileId,
                         PathTakenFunction taken = nullptr, const void* data = nullptr);
