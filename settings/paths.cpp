/*
 * Works out where the program keeps its data files and where conversions go by default.
 * ProgramFolderForData gives the executable's folder unless IsInstalledCopy rejects it.
 * DataFilePath and DefaultDestFolder both try that folder first. Otherwise they fall back to the
 * user's folders: the config folder plus "movenna" for data, and the desktop's Videos folder for
 * output. The HOME value feeding both fallbacks is used only when it starts with '/'.
 */
#include "settings/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "settings/datafiles.h"
#include "util/files.h"

#ifndef MOVENNA_INSTALL_BINDIR
// Also checked in IsInstalledCopy beside the fixed system folders, so a build that installs
// elsewhere still counts as installed.
#define MOVENNA_INSTALL_BINDIR "/usr/local/bin"
#endif

namespace {

// The program folder when the data may live there, else empty.
std::string ProgramFolderForData() {
    std::string folder;
    if (ProgramFolder(folder) && !IsInstalledCopy(folder)) return folder;
    return {};
}

std::string HomeFolder() {
    const char* home = getenv("HOME");
    // A relative or empty HOME is refused, so every fallback path stays absolute: HOME="" gives
    // "/tmp".
    return home != nullptr && *home == '/' ? home : "/tmp";
}

std::string ConfigHome() {
    const std::string config = XdgUserFolder(XdgFolder::Config);
    return config.empty() ? HomeFolder() + "/.config" : config;
}

} // namespace

bool FolderExists(const std::string& path) {
    struct stat st {};
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsInstalledCopy(const std::string& programFolder) {
    for (const char* system :
         {MOVENNA_INSTALL_BINDIR, "/usr/bin", "/usr/local/bin", "/bin", "/usr/games"})
        if (programFolder == system) return true;
    // access also fails when the folder is missing, so that case counts as installed too.
    return access(programFolder.c_str(), W_OK) != 0;
}

std::string UserVideosFolder(const std::string& home, const std::string& configHome) {
    std::ifstream dirs(configHome + "/user-dirs.dirs");
    std::string line;
    const std::string key = "XDG_VIDEOS_DIR=";
    while (std::getline(dirs, line)) {
        // A prefix test that skips comment lines and every other key.
        if (line.rfind(key, 0) != 0) continue;
        std::string value = line.substr(key.size());
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        // With home "/home/a", "$HOME/Clips" becomes "/home/a/Clips".
        if (value.rfind("$HOME", 0) == 0) value = home + value.substr(5);
        // "$HOME/" alone means the desktop has no Videos folder: keep our default.
        while (value.size() > 1 && value.back() == '/') value.pop_back();
        if (value.size() > 1 && value.front() == '/' && value != home) return value;
        // Only the first XDG_VIDEOS_DIR line is used; a rejected value falls back to home/Videos.
        break;
    }
    return home + "/Videos";
}

std::string DataFilePath(const std::string& name) {
    std::string folder = ProgramFolderForData();
    if (folder.empty()) {
        folder = ConfigHome();
        PathJoin(folder, "movenna");
        // Runs on every call, not only when the folder is missing.
        CreateFolderTree(folder);
    }
    PathJoin(folder, name);
    return folder;
}

std::string DefaultDestFolder() {
    std::string folder = ProgramFolderForData();
    if (folder.empty()) folder = UserVideosFolder(HomeFolder(), ConfigHome());
    PathJoin(folder, kDefaultDestSubfolder);
    return folder;
}
