/*
 * Opens web addresses and files through the programs the XDG desktop has chosen. OpenWithDesktop
 * hands a target to xdg-open. OpenUrlInBrowser first finds the default handler of
 * x-scheme-handler/http by walking mimeapps lists and desktop files, turns its Exec line into
 * arguments with SplitCommandWords and ExecLineArguments, and starts it. It falls back to xdg-open
 * when no browser is set or its program is missing. Every start goes through StartWatched, which
 * watches the child for watch.ms, so a program that ends at once counts as a failure with its
 * reason put in why; environment and files are read anew on each call.
 */
#include "util/browser.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string_view>

#include "util/files.h"
#include "util/process.h"

namespace {

// xdg-open's exit code for "a required tool could not be found".
constexpr int kXdgOpenNoTool = 3;

// An unset variable and an empty one both give "", which callers treat as absent.
std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// "scheme:..." as an address starts; anything else names a file or folder.
bool IsAddress(const std::string& text) {
    const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    const size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0 || !letter(text[0])) return false;
    for (size_t i = 1; i < colon; ++i) {
        const char c = text[i];
        if (!letter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '.' && c != '-') return false;
    }
    return true;
}

std::vector<std::string> SplitList(const std::string& text, char sep) {
    std::vector<std::string> parts;
    size_t start = 0;
    // Empty pieces are dropped: "a::b:" gives {"a", "b"}, and an empty text gives none.
    while (start <= text.size()) {
        size_t end = text.find(sep, start);
        if (end == std::string::npos) end = text.size();
        if (end > start) parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

std::string Trim(const std::string& s) {
    size_t a = 0;
    size_t b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
    return s.substr(a, b - a);
}

// An XDG base-directory list: the user's folder first, then the system's.
// Relative entries are ignored, as the base-directory rules ask.
std::vector<std::string> BaseDirs(XdgFolder user, const char* listVar, const char* listDefault) {
    std::vector<std::string> dirs;
    // The result of XdgUserFolder is used only when it is not empty.
    if (std::string home = XdgUserFolder(user); !home.empty()) dirs.push_back(std::move(home));
    std::string list = Env(listVar);
    // An unset or empty list variable falls back to listDefault.
    if (list.empty()) list = listDefault;
    for (const std::string& d : SplitList(list, ':'))
        if (d[0] == '/') dirs.push_back(d);
    return dirs;
}

bool IsRegularFile(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Value escapes of the desktop-entry format; the Exec quoting comes after.
std::string DecodeValue(const std::string& raw) {
    std::string out;
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '\\' || i + 1 == raw.size()) {
            out += raw[i];
            continue;
        }
        const char c = raw[++i];
        switch (c) {
        case 's':
            out += ' ';
            break;
        case 'n':
            out += '\n';
            break;
        case 't':
            out += '\t';
            break;
        case 'r':
            out += '\r';
            break;
        case '\\':
            out += '\\';
            break;
        // Other escapes keep their backslash so that the Exec quoting, applied later by
        // SplitCommandWords, still sees them; a trailing lone backslash is kept as it is.
        default:
            out += '\\';
            out += c;
        }
    }
    return out;
}

// The value of key in [group] of an ini-style file; false when absent.
bool ReadKey(const std::string& path, const std::string& group, const std::string& key,
             std::string& value) {
    std::ifstream in(path);
    if (!in) return false;
    std::string line;
    bool inGroup = false;
    while (std::getline(in, line)) {
        const std::string t = Trim(line);
        // Lines are trimmed, and blank lines and '#' lines are skipped.
        if (t.empty() || t[0] == '#') continue;
        if (t[0] == '[') {
            // Each header switches groups, so a group that appears twice is searched in both
            // places.
            inGroup = t == "[" + group + "]";
            continue;
        }
        if (!inGroup) continue;
        const size_t eq = t.find('=');
        // Keys are compared whole after trimming, so "Exec[de]" does not answer "Exec"; the first
        // match in the group wins.
        if (eq == std::string::npos || Trim(t.substr(0, eq)) != key) continue;
        value = Trim(t.substr(eq + 1));
        return true;
    }
    return false;
}

// A desktop id names a file in an applications folder; "a-b.desktop" may
// also be "a/b.desktop" there.
std::string FindDesktopFile(const std::string& id, const std::vector<std::string>& dataDirs) {
    // Refuses ids that hold '/' and names that are not at least one character followed by
    // ".desktop".
    if (id.find('/') != std::string::npos || id.size() <= 8 ||
        id.compare(id.size() - 8, 8, ".desktop") != 0)
        return "";
    std::string nested = id;
    // Only the first dash becomes a folder: "org-app-x.desktop" is also tried as
    // "org/app-x.desktop".
    const size_t dash = nested.find('-');
    if (dash != std::string::npos) nested[dash] = '/';
    // Folders are searched in priority order, with the plain id before the nested one in each; the
    // first regular file found wins.
    for (const std::string& dir : dataDirs) {
        for (const std::string& name : {id, nested}) {
            const std::string path = dir + "/applications/" + name;
            if (IsRegularFile(path)) return path;
        }
    }
    return "";
}

// The list files that name default handlers, most important first.
std::vector<std::pair<std::string, const char*>>
HandlerLists(const std::vector<std::string>& configDirs, const std::vector<std::string>& dataDirs) {
    std::vector<std::string> desktops;
    // Desktop names are lowercased: an XDG_CURRENT_DESKTOP of "GNOME" adds gnome-mimeapps.list
    // before mimeapps.list in each folder.
    for (std::string d : SplitList(Env("XDG_CURRENT_DESKTOP"), ':')) {
        for (char& c : d) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        desktops.push_back(d);
    }
    std::vector<std::pair<std::string, const char*>> lists;
    auto addMimeApps = [&](const std::string& dir) {
        for (const std::string& d : desktops)
            lists.emplace_back(dir + "/" + d + "-mimeapps.list", "Default Applications");
        lists.emplace_back(dir + "/mimeapps.list", "Default Applications");
    };
    // The order is every config folder, then every data folder's applications, then the
    // defaults.list files. The second element is the group that ReadKey searches.
    for (const std::string& dir : configDirs) addMimeApps(dir);
    for (const std::string& dir : dataDirs) addMimeApps(dir + "/applications");
    for (const std::string& dir : dataDirs)
        lists.emplace_back(dir + "/applications/defaults.list", "Default Applications");
    // Without any default, the first program that says it can open the type.
    for (const std::string& dir : dataDirs)
        lists.emplace_back(dir + "/applications/mimeinfo.cache", "MIME Cache");
    return lists;
}

enum class Launch {
    Started,    // running still, or ended well
    NotFound,   // no such program
    NotStarted, // it could not be started
    Failed,     // ended with an error within the watch
};

// Starts words[0] (looked up in PATH) with the rest as its arguments and
// watches it for watch.ms: a program that cannot take the address or file
// says so by ending at once (*status then its wait status).
Launch StartWatched(std::vector<std::string> words, const BrowserWatch& watch, std::string* why,
                    int* status = nullptr) {
    if (words.empty() || words[0].empty()) return Launch::NotFound;
    const std::string program = FindProgram(words[0]);
    if (program.empty()) {
        if (why) *why = "\"" + words[0] + "\" was not found.";
        return Launch::NotFound;
    }
    // words is a copy, so the resolved path replaces the name only here; later messages name that
    // path.
    words[0] = program;
    int ended = 0;
    // status falls back to a local so that ProcessStartWatched has somewhere to write.
    if (status == nullptr) status = &ended;
    int error = 0;
    switch (ProcessStartWatched(words, watch.ms, kBrowserWatchSliceMs, watch.pump, watch.data,
                                status, &error)) {
    case WatchedStart::Started:
        return Launch::Started;
    case WatchedStart::NotStarted:
        if (why) *why = "\"" + program + "\" could not be started: " + std::strerror(error) + ".";
        return Launch::NotStarted;
    // A child that ended within the watch is reported as Failed whatever its status; the message
    // gives its exit code or the signal that ended it.
    case WatchedStart::Ended:
        break;
    }
    if (why) {
        *why = "\"" + program + "\" ended straight away " +
               (WIFEXITED(*status) ? "with exit code " + std::to_string(WEXITSTATUS(*status))
                                   : "by signal " + std::to_string(WTERMSIG(*status))) +
               ".";
    }
    return Launch::Failed;
}

Launch LaunchExecLine(const std::string& exec, const std::string& address,
                      const BrowserWatch& watch, std::string* why) {
    // An Exec line plus a space plus the address longer than kBrowserLineMax is not started
    // directly. The address goes to xdg-open instead, and the outcome is only Started or Failed.
    if (exec.size() + 1 + address.size() > kBrowserLineMax)
        return OpenWithDesktop(address, why, watch) == DesktopOpen::Opened ? Launch::Started
                                                                           : Launch::Failed;
    std::vector<std::string> args;
    // An unreadable Exec line gives NotStarted, which lets OpenUrlInBrowser fall back to the
    // desktop.
    if (!ExecLineArguments(exec, address, args)) {
        if (why) *why = "The browser command cannot be read: " + exec;
        return Launch::NotStarted;
    }
    return StartWatched(std::move(args), watch, why);
}

} // namespace

DesktopOpen OpenWithDesktop(const std::string& fileOrAddress, std::string* why,
                            const BrowserWatch& watch) {
    // why is cleared so that a success leaves no stale message.
    if (why) why->clear();
    std::string target = fileOrAddress;
    // Anything not shaped like an address is a path: it is made absolute and must exist, as a file
    // or folder, before xdg-open sees it. An empty path is Missing.
    if (!IsAddress(fileOrAddress)) {
        target = fileOrAddress.empty() ? std::string() : AbsolutePath(fileOrAddress);
        struct stat st {};
        if (target.empty() || stat(target.c_str(), &st) != 0) {
            if (why) *why = "\"" + fileOrAddress + "\" does not exist.";
            return DesktopOpen::Missing;
        }
    }
    int status = 0;
    switch (StartWatched({"xdg-open", target}, watch, why, &status)) {
    case Launch::Started:
        return DesktopOpen::Opened;
    case Launch::NotFound:
        // The lookup's own message is replaced with one that names xdg-open.
        if (why) *why = "xdg-open, the desktop's opener, is not installed.";
        return DesktopOpen::NoOpener;
    case Launch::NotStarted:
        return DesktopOpen::NotStarted;
    case Launch::Failed:
        break;
    }
    // xdg-open ending with 3 is told apart as NoHandler; any other early end is Failed.
    if (WIFEXITED(status) && WEXITSTATUS(status) == kXdgOpenNoTool) {
        if (why) *why = "The desktop has no program to open \"" + fileOrAddress + "\".";
        return DesktopOpen::NoHandler;
    }
    return DesktopOpen::Failed;
}

// Splits like a shell, without expansion. Whitespace separates words; inside double quotes a
// backslash escapes only ", `, $ and \; single quotes take everything literally; a backslash
// outside quotes takes the next character. An unclosed quote returns false. Example: a "b c" 'd\e'
// gives {a, "b c", "d\e"}.
bool SplitCommandWords(const std::string& command, std::vector<std::string>& words) {
    words.clear();
    std::string word;
    bool inWord = false;
    for (size_t i = 0; i < command.size(); ++i) {
        const char c = command[i];
        if (c == ' ' || c == '\t' || c == '\n') {
            if (inWord) words.push_back(word);
            word.clear();
            inWord = false;
            continue;
        }
        // A quoted empty pair "" still makes a word, since inWord is set before the quote is read.
        inWord = true;
        if (c == '"') {
            for (++i;; ++i) {
                if (i >= command.size()) return false;
                if (command[i] == '"') break;
                if (command[i] == '\\' && i + 1 < command.size() &&
                    std::string_view("\"`$\\").find(command[i + 1]) != std::string_view::npos)
                    ++i;
                word += command[i];
            }
        } else if (c == '\'') {
            const size_t end = command.find('\'', i + 1);
            if (end == std::string::npos) return false;
            word.append(command, i + 1, end - i - 1);
            i = end;
        } else if (c == '\\' && i + 1 < command.size()) {
            word += command[++i];
        } else {
            word += c;
        }
    }
    if (inWord) words.push_back(word);
    return true;
}

// Returns the first desktop file, in HandlerLists order, that a list names for mimeType, that is
// not Hidden=true and that has a non-empty Exec; exec gets its decoded value. An entry that fails
// these tests moves the search on to the next id and then the next list. "" with an empty exec
// means none qualified.
std::string DefaultHandlerDesktopFile(const std::string& mimeType, std::string& exec) {
    exec.clear();
    const std::vector<std::string> configDirs =
        BaseDirs(XdgFolder::Config, "XDG_CONFIG_DIRS", "/etc/xdg");
    const std::vector<std::string> dataDirs =
        BaseDirs(XdgFolder::Data, "XDG_DATA_DIRS", "/usr/local/share:/usr/share");
    for (const auto& [list, group] : HandlerLists(configDirs, dataDirs)) {
        std::string ids;
        if (!ReadKey(list, group, mimeType, ids)) continue;
        // Ids are separated by ';' and trimmed.
        for (const std::string& raw : SplitList(ids, ';')) {
            const std::string file = FindDesktopFile(Trim(raw), dataDirs);
            if (file.empty()) continue;
            std::string hidden;
            if (ReadKey(file, "Desktop Entry", "Hidden", hidden) && hidden == "true") continue;
            std::string value;
            if (!ReadKey(file, "Desktop Entry", "Exec", value) || value.empty()) continue;
            exec = DecodeValue(value);
            return file;
        }
    }
    return "";
}

// Builds argv from an Exec line for one address. %% gives %, the first %u, %U, %f or %F is
// replaced by the address, and later ones and every other code vanish. Examples: "firefox %u"
// gives {firefox, address}; "b --new %U %U" gives {b, --new, address}; "viewer" gives {viewer,
// address}, the address appended since no code placed it.
bool ExecLineArguments(const std::string& exec, const std::string& address,
                       std::vector<std::string>& args) {
    args.clear();
    std::vector<std::string> words;
    if (!SplitCommandWords(exec, words) || words.empty()) return false;
    bool addressPlaced = false;
    for (size_t w = 0; w < words.size(); ++w) {
        const std::string& word = words[w];
        std::string arg;
        bool onlyCodes = !word.empty();
        for (size_t i = 0; i < word.size(); ++i) {
            // A '%' that ends a word is kept as it is.
            if (word[i] != '%' || i + 1 == word.size()) {
                arg += word[i];
                onlyCodes = false;
                continue;
            }
            const char code = word[++i];
            if (code == '%') {
                arg += '%';
                onlyCodes = false;
                continue;
            }
            // The program itself is never a field code.
            if (w == 0) return false;
            if (std::string_view("uUfF").find(code) != std::string_view::npos && !addressPlaced) {
                arg += address;
                addressPlaced = true;
            }
            // Any other code (%i %c %k, the deprecated ones, unknown ones) is dropped.
        }
        // A word made only of codes that expanded to nothing is dropped. A word that is empty in
        // the Exec line itself (from "") is kept, since onlyCodes starts false for it.
        if (!onlyCodes || !arg.empty()) args.push_back(std::move(arg));
    }
    // args is not empty here: the first word either held a code, which was rejected above, or was
    // pushed. An empty program name is refused.
    if (args[0].empty()) {
        args.clear();
        return false;
    }
    if (!addressPlaced) args.push_back(address);
    return true;
}

// Returns the first character of the default browser's decoded Exec line, or 0 when there is none;
// command receives the whole line.
char DefaultBrowserCommand(std::string& command) {
    DefaultHandlerDesktopFile("x-scheme-handler/http", command);
    return command.empty() ? 0 : command[0];
}

int LaunchWithArgument(const std::string& command, const std::string& argument, std::string* why,
                       const BrowserWatch& watch) {
    if (why) why->clear();
    // Gives 1 only for Started; otherwise why holds the reason.
    return LaunchExecLine(command, argument, watch, why) == Launch::Started ? 1 : 0;
}

int OpenUrlInBrowser(const std::string& address, std::string* why, const BrowserWatch& watch) {
    if (why) why->clear();
    std::string exec;
    const std::string file = DefaultHandlerDesktopFile("x-scheme-handler/http", exec);
    // reason collects the first attempt's message so the fallback can report both.
    std::string reason = file.empty() ? "No default web browser is set." : "";
    if (!file.empty()) {
        switch (LaunchExecLine(exec, address, watch, &reason)) {
        case Launch::Started:
            return 1;
        case Launch::Failed:
            // The browser the user chose ran and failed: say so rather than
            // hand the address to a desktop that would pick the same one.
            if (why && !reason.empty())
                *why = "The default web browser (" + file + ") failed: " + reason;
            return 0;
        case Launch::NotFound:
        case Launch::NotStarted:
            break;
        }
    }
    // No browser set, or its program is missing (a stale entry): the desktop
    // may still know one (xdg-open reads more than mimeapps.list).
    std::string desktopWhy;
    if (OpenWithDesktop(address, &desktopWhy, watch) == DesktopOpen::Opened) return 1;
    // On final failure, why gets the browser reason followed by the desktop's, or only the first
    // when xdg-open gave no message.
    if (why) *why = desktopWhy.empty() ? reason : reason + " " + desktopWhy;
    return 0;
}
