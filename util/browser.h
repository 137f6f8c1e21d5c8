// Opening an address in the desktop's default web browser, and a file, a
// folder or an address with the desktop's opener, xdg-open. The browser is
// the handler of x-scheme-handler/http named by the XDG mimeapps.list files,
// started by the desktop-entry rules for its Exec line. Both are watched for
// a moment, so that one that fails straight away is reported instead of
// counted as opened.
#pragma once

#include <string>
#include <vector>

// The browser command and the address together may be this long; a longer
// address goes to the desktop's opener instead.
inline constexpr size_t kBrowserLineMax = 254;

// How long a started browser or opener is watched: one that ends with an
// error within this time has failed. One that is still running, or has handed
// the address to a running program and ended well, has opened it.
inline constexpr int kBrowserWatchMs = 1500;

// The watch waits in slices of this length and calls pump(data) after each,
// so that the window keeps painting meanwhile.
inline constexpr int kBrowserWatchSliceMs = 50;
struct BrowserWatch {
    int ms = kBrowserWatchMs;
    void (*pump)(void* data) = nullptr;
    void* data = nullptr;
};

enum class DesktopOpen {
    Opened,
    Missing,    // no such file or folder
    NoOpener,   // xdg-open is not installed
    NotStarted, // xdg-open could not be started
    NoHandler,  // xdg-open found no program for it
    Failed,     // xdg-open, or the program it started, ended with an error
};

// Opens an address ("scheme:...") or an existing file or folder (a relative
// name is taken in the current folder) with xdg-open and watches it. *why
// tells why in words when it is not Opened.
DesktopOpen OpenWithDesktop(const std::string& fileOrAddress, std::string* why = nullptr,
                            const BrowserWatch& watch = {});

// Opens address in the default browser; when none is set or its program
// cannot be started, the desktop's opener gets the address. A browser
// that ends with an error within the watch has failed (the desktop would
// pick the same one). 1 when the address was opened, 0 otherwise; *why then
// tells why when that is known ("" otherwise).
int OpenUrlInBrowser(const std::string& address, std::string* why = nullptr,
                     const BrowserWatch& watch = {});

// The Exec line of the default browser's .desktop file (escapes of the file
// format decoded). Returns its first character, 0 (command empty) when there
// is none.
char DefaultBrowserCommand(std::string& command);

// The arguments that a .desktop Exec line starts with address: the line split
// into words (SplitCommandWords), the address in place of the first %u, %U,
// %f or %F, every other field code dropped (a word that was nothing else goes
// with it), %% a literal percent sign; with no %u, %U, %f or %F the address
// is added at the end. False when the line cannot be split or is empty.
bool ExecLineArguments(const std::string& exec, const std::string& address,
                       std::vector<std::string>& args);

// Starts the Exec line command with argument (ExecLineArguments, no shell)
// and watches it; 1 when it was started and did not fail within the watch.
// When the two joined by a space are longer than kBrowserLineMax, the
// argument goes to the desktop's opener instead and its result is returned.
// *why as for OpenUrlInBrowser.
int LaunchWithArgument(const std::string& command, const std::string& argument,
                       std::string* why = nullptr, const BrowserWatch& watch = {});

// The .desktop file of the default handler of mimeType, "" when none is found.
// Its Exec line goes to exec (escapes of the file format decoded).
std::string DefaultHandlerDesktopFile(const std::string& mimeType, std::string& exec);

// Splits a command into words; false on an unclosed quote.
bool SplitCommandWords(const std::string& command, std::vector<std::string>& words);
