/*
 * Exercises the browser-launching helpers against a fake desktop built inside one temporary
 * folder. The fixture points HOME, the XDG folder variables and PATH into that folder, writes
 * desktop entries and mimeapps lists there, and installs small shell programs that record their
 * path and arguments under record/, plus a fake xdg-open whose calls are read back through
 * FakeOpenerCalls. Each test then checks the command chosen for x-scheme-handler/http, the
 * argument list an Exec line becomes, what a started program really received, or when and why the
 * desktop's opener is used. Environment variables are process-wide, so SetUp saves each one it
 * changes before overwriting it, and TearDown puts each back.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/test_support.h"
#include "util/browser.h"

namespace {

// A whole fake desktop under one temporary folder: the XDG folders, PATH,
// and programs that write down how they were started, the desktop's opener
// among them. No real browser and no real xdg-open can be reached.
class Browser : public ::testing::Test {
protected:
    // Saving must come before the setenv calls below, or TearDown would restore the fake values
    // instead of the caller's.
    void SetUp() override {
        root = MakeTempFolder("movenna_browser_"); // no '%' of its own: it goes into Exec lines
        ASSERT_FALSE(root.empty());
        for (const char* name : kVars) {
            const char* v = std::getenv(name);
            // An unset variable is kept as nullopt, not as an empty string, so TearDown unsets it
            // again; an empty XDG_CONFIG_HOME behaves differently from a missing one, as the
            // nested-id test shows.
            saved[name] = v ? std::optional<std::string>(v) : std::nullopt;
        }
        setenv("HOME", (root + "/home").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
        setenv("XDG_CONFIG_DIRS", (root + "/etcxdg").c_str(), 1);
        setenv("XDG_DATA_HOME", (root + "/datahome").c_str(), 1);
        // Two data folders in this order, share1 before share2, so the lookup-order test can tell
        // which folder won.
        setenv("XDG_DATA_DIRS", (root + "/share1:" + root + "/share2").c_str(), 1);
        // root/bin comes first so the fake programs shadow real ones; /usr/bin and /bin stay so
        // the recorders can still find sh, printf and mv.
        setenv("PATH", (root + "/bin:/usr/bin:/bin").c_str(), 1);
        // With no desktop named, no desktop-specific list such as gnome-mimeapps.list is read
        // unless a test sets this itself.
        unsetenv("XDG_CURRENT_DESKTOP");
        MakeRecorder("bin/fakebrowser");
        // Every test starts with a recorder named fakebrowser and an opener that succeeds; tests
        // that need other behaviour replace them.
        DesktopOpener("exit 0");
    }
    // Restores every saved variable, including ones a test changed itself, such as PATH or
    // XDG_CONFIG_HOME.
    void TearDown() override {
        for (const auto& [name, value] : saved) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
        ASSERT_TRUE(RemoveTempFolder(root));
    }

    void Write(const std::string& relative, const std::string& text) {
        const std::string path = root + "/" + relative;
        // The parent is everything before the last '/', so "go" becomes root itself; mkdir -p also
        // succeeds when the folders exist already.
        ASSERT_EQ(std::system(("mkdir -p '" + path.substr(0, path.rfind('/')) + "'").c_str()), 0);
        // The temporary stream is flushed and closed at the end of the statement, so the file is
        // complete before the next line runs.
        std::ofstream(path) << text;
    }
    // A program that writes its own path and each argument on a line of
    // record/<its name>, complete or not at all, then runs the shell code then.
    void MakeRecorder(const std::string& relative, const std::string& then = "") {
        const std::string name = relative.substr(relative.rfind('/') + 1);
        const std::string out = root + "/record/" + name;
        // The record is written to a .tmp name and moved into place, so its mere existence means
        // it is complete; the then code runs only after that, so even a program that fails or
        // kills itself leaves a full record. $0 is the path the program was executed by, which
        // shows whether PATH was searched.
        Write(relative, "#!/bin/sh\n{ printf '%s\\n' \"$0\"; for a in \"$@\"; do printf '%s\\n' "
                        "\"$a\"; done; } > '" +
                            out + ".tmp' && mv '" + out + ".tmp' '" + out + "'\n" + then + "\n");
        ASSERT_EQ(chmod((root + "/" + relative).c_str(), 0755), 0);
        // The return value is ignored because record/ may already exist from an earlier recorder.
        mkdir((root + "/record").c_str(), 0755);
    }
    // The lines a recorder wrote; waits for the started program to finish.
    std::vector<std::string> Recorded(const std::string& name) {
        const std::string path = root + "/record/" + name;
        // If the record never appears within PollUntil's limit, the stream fails to open and an
        // empty list comes back, which makes the callers' comparisons or .at(1) fail.
        PollUntil([&path] { return access(path.c_str(), F_OK) == 0; });
        std::ifstream in(path);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    // The desktop's opener ends with then; what it was given is forgotten.
    void DesktopOpener(const std::string& then) {
        // Removing bin/opened resets the opener's call log, so DesktopOpened counts only calls
        // made after the latest DesktopOpener.
        std::remove((root + "/bin/opened").c_str());
        WriteFakeOpener(root + "/bin", then);
    }
    // What the desktop's opener was given, a call a line.
    std::vector<std::string> DesktopOpened() const {
        std::istringstream calls(FakeOpenerCalls(root + "/bin"));
        std::vector<std::string> lines;
        for (std::string line; std::getline(calls, line);) lines.push_back(line);
        return lines;
    }
    // Checks once without waiting; meant for programs that must not have been started at all.
    bool WasStarted(const std::string& name) const {
        return access((root + "/record/" + name).c_str(), F_OK) == 0;
    }

    // The list also names other.desktop under Added Associations and for text/html, and
    // other.desktop is never installed, so only the http key in the Default Applications group can
    // supply the answer.
    void SetDefault(const std::string& list, const std::string& ids) {
        Write(
            list,
            "[Added Associations]\nx-scheme-handler/http=other.desktop;\n\n[Default Applications]\n"
            "text/html=other.desktop\nx-scheme-handler/http=" +
                ids + "\n");
    }
    void Desktop(const std::string& relative, const std::string& exec,
                 const std::string& extra = "") {
        // The new-window action has its own Exec line, "wrong %u"; a reader that took the action's
        // Exec instead of the entry's would produce "wrong" in the results. extra goes before
        // Exec, for keys such as Hidden=true.
        Write(relative, "[Desktop Entry]\nType=Application\nName=Web\n" + extra + "Exec=" + exec +
                            "\n\n[Desktop Action new-window]\nExec=wrong %u\n");
    }
    std::string Command() {
        // Starting from "stale" shows whether DefaultBrowserCommand replaces the string even when
        // no handler is found.
        std::string command = "stale";
        const char first = DefaultBrowserCommand(command);
        // The returned char must be the command's first character, or 0 when the command is empty.
        EXPECT_EQ(first, command.empty() ? 0 : command[0]);
        return command;
    }

    // Every variable SetUp changes and TearDown restores; a test that changes a variable outside
    // this list would leak it to later tests.
    static constexpr const char* kVars[] = {
        "HOME", "XDG_CONFIG_HOME",    "XDG_CONFIG_DIRS", "XDG_DATA_HOME", "XDG_DATA_DIRS",
        "PATH", "XDG_CURRENT_DESKTOP"};
    std::map<std::string, std::optional<std::string>> saved;
    std::string root;
};

} // namespace

// The command is the main entry's Exec value as written: quotes, options and field codes stay, %%
// stays doubled, and only the file format's \s escape is decoded into a space. An empty Exec gives
// an empty command.
TEST_F(Browser, TheCommandIsTheWholeExecLine) {
    SetDefault("config/mimeapps.list", "web.desktop;");
    struct Case {
        std::string exec;
        std::string command;
    };
    const Case cases[] = {
        {"fakebrowser %u", "fakebrowser %u"},
        {"/opt/web/browser --new-window %U", "/opt/web/browser --new-window %U"},
        {"\"/opt/My Web/browser\" %u", "\"/opt/My Web/browser\" %u"},
        // A hyphen or percent sign inside the program path stays in it.
        {"/usr/lib/firefox-esr/firefox-esr %u", "/usr/lib/firefox-esr/firefox-esr %u"},
        {"/opt/100%%web/run %u", "/opt/100%%web/run %u"},
        {"env WEB=1 browser", "env WEB=1 browser"},
        {"browser\\s\\s%u", "browser  %u"}, // escaped spaces of the file format
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exec);
        Desktop("datahome/applications/web.desktop", c.exec);
        EXPECT_EQ(Command(), c.command);
    }
}

// ExecLineArguments splits an Exec line into words, puts the address in place of the first %u, %U,
// %f or %F, or at the end when none is present, turns %% into %, and drops other field codes. The
// address itself holds quotes and %u to show it is inserted as text and never parsed again. False
// comes with an empty list whenever no program word remains, the first word is a field code, or a
// quote is unclosed.
TEST(ExecLine, TheAddressTakesThePlaceOfTheFieldCode) {
    // Field codes inside the address are its own text, never expanded.
    const std::string url = "https://movenna.org/d l?q=\"%u\"&x='1'";
    using Args = std::vector<std::string>;
    struct Case {
        std::string exec;
        bool ok;
        Args args;
    };
    const Case cases[] = {
        {"browser", true, {"browser", url}},
        {"browser %u", true, {"browser", url}},
        {"browser %U", true, {"browser", url}},
        {"browser %f", true, {"browser", url}},
        {"browser --new-window %F", true, {"browser", "--new-window", url}},
        {"/usr/lib/firefox-esr/firefox-esr %u", true, {"/usr/lib/firefox-esr/firefox-esr", url}},
        {"\"/opt/My Web/browser\" \"--title=My Web\" %u",
         true,
         {"/opt/My Web/browser", "--title=My Web", url}},
        {"/usr/bin/flatpak run --branch=stable --arch=x86_64 --command=firefox "
         "org.mozilla.firefox @@u %u @@",
         true,
         {"/usr/bin/flatpak", "run", "--branch=stable", "--arch=x86_64", "--command=firefox",
          "org.mozilla.firefox", "@@u", url, "@@"}},
        {"env WEB=1 browser --private", true, {"env", "WEB=1", "browser", "--private", url}},
        {"/opt/100%%web/run 100%% %u", true, {"/opt/100%web/run", "100%", url}},
        {"browser 50% %u", true, {"browser", "50%", url}}, // a lone % at a word's end
        {"browser --open=%u", true, {"browser", "--open=" + url}},
        // Other field codes go, and a word that was nothing else goes with them.
        {"browser %i %c %k %u", true, {"browser", url}},
        {"browser --name=%c %d %D %n %N %v %m %z %U", true, {"browser", "--name=", url}},
        {"browser %i", true, {"browser", url}},
        {"browser %u %U", true, {"browser", url}}, // one address, one place
        {"browser \"\" %u", true, {"browser", "", url}},
        {"%u", false, {}},
        {"%i browser", false, {}},
        {"\"\" %u", false, {}},
        {"", false, {}},
        {"   ", false, {}},
        {"\"browser %u", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exec);
        // "stale" proves the list is replaced, also on failure.
        Args args{"stale"};
        EXPECT_EQ(ExecLineArguments(c.exec, url, args), c.ok);
        EXPECT_EQ(args, c.args);
    }
}

// The handler is searched in this order: the user's config list, then XDG_CONFIG_DIRS, then
// mimeapps.list in any data folder, then defaults.list, then mimeinfo.cache. As the cases show, a
// mimeapps.list in share2 beats a defaults.list in share1. Desktop ids are looked up across data
// folders including XDG_DATA_HOME, where c.desktop lives.
TEST_F(Browser, TheDefaultHandlerIsFoundInTheXdgOrder) {
    struct File {
        std::string path;
        std::string text;
    };
    const std::string dflt = "[Default Applications]\nx-scheme-handler/http=";
    struct Case {
        const char* what;
        std::vector<File> files;
        std::string command;
    };
    const Case cases[] = {
        {"user config first",
         {{"config/mimeapps.list", dflt + "a.desktop\n"},
          {"etcxdg/mimeapps.list", dflt + "b.desktop\n"}},
         "prog-a"},
        {"system config next",
         {{"etcxdg/mimeapps.list", dflt + "b.desktop\n"},
          {"share1/applications/mimeapps.list", dflt + "c.desktop\n"}},
         "prog-b"},
        {"data folders' lists",
         {{"share2/applications/mimeapps.list", dflt + "c.desktop\n"},
          {"share1/applications/defaults.list", dflt + "a.desktop\n"}},
         "prog-c"},
        {"defaults.list",
         {{"share2/applications/defaults.list", dflt + "a.desktop\n"},
          {"share1/applications/mimeinfo.cache",
           "[MIME Cache]\nx-scheme-handler/http=b.desktop;\n"}},
         "prog-a"},
        {"mimeinfo.cache last",
         {{"share1/applications/mimeinfo.cache",
           "[MIME Cache]\nx-scheme-handler/http=b.desktop;c.desktop;\n"}},
         "prog-b"},
        {"uninstalled and hidden entries are passed over",
         {{"config/mimeapps.list",
           dflt + "gone.desktop;hidden.desktop;../c.desktop;c.desktop;a.desktop\n"}},
         "prog-c"},
        {"nothing installed", {{"config/mimeapps.list", dflt + "gone.desktop\n"}}, ""},
        {"another type only",
         {{"config/mimeapps.list", "[Default Applications]\nx-scheme-handler/https=a.desktop\n"}},
         ""},
        {"the key outside its group",
         {{"config/mimeapps.list", "x-scheme-handler/http=a.desktop\n[Other]\n"}},
         ""},
        {"no lists", {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from empty config and data folders so no list from an earlier case can
        // take part.
        ASSERT_EQ(std::system(("rm -rf '" + root + "/config' '" + root + "/etcxdg' '" + root +
                               "/share1' '" + root + "/share2' '" + root + "/datahome'")
                                  .c_str()),
                  0);
        Desktop("share1/applications/a.desktop", "prog-a %u");
        Desktop("share2/applications/b.desktop", "prog-b %u");
        Desktop("datahome/applications/c.desktop", "prog-c %u");
        // hidden.desktop is installed but marked Hidden=true; with gone.desktop, which is never
        // installed, and the path-like ../c.desktop it is passed over in favour of the later
        // c.desktop.
        Desktop("share1/applications/hidden.desktop", "prog-hidden %u", "Hidden=true\n");
        for (const File& f : c.files) Write(f.path, f.text);
        std::string exec;
        // Both lookups must agree: the default handler's Exec line and the command
        // DefaultBrowserCommand returns.
        DefaultHandlerDesktopFile("x-scheme-handler/http", exec);
        EXPECT_EQ(exec, c.command.empty() ? "" : c.command + " %u");
        EXPECT_EQ(Command(), exec);
    }
}

// With XDG_CURRENT_DESKTOP "ubuntu:GNOME", the list named after the lower-cased GNOME part wins
// over plain mimeapps.list. The id vendor-web.desktop resolves to applications/vendor/web.desktop,
// a sub-folder joined by '-'.
TEST_F(Browser, ADesktopListAndNestedDesktopIdsAreHonoured) {
    setenv("XDG_CURRENT_DESKTOP", "ubuntu:GNOME", 1);
    Desktop("share1/applications/vendor/web.desktop", "nested %u");
    Desktop("share1/applications/a.desktop", "plain %u");
    SetDefault("config/mimeapps.list", "a.desktop");
    SetDefault("config/gnome-mimeapps.list", "vendor-web.desktop");
    EXPECT_EQ(Command(), "nested %u");
    // Without XDG_CONFIG_HOME the user's list is ~/.config/mimeapps.list.
    setenv("XDG_CONFIG_HOME", "", 1);
    unsetenv("XDG_CURRENT_DESKTOP");
    SetDefault("home/.config/mimeapps.list", "vendor-web.desktop");
    EXPECT_EQ(Command(), "nested %u");
}

// The address holds quotes, ';', '&' and $( ); the recorder seeing it as exactly one argument
// shows it reached the program unchanged and was never parsed by a shell.
TEST_F(Browser, OpensTheAddressAsOneArgumentWithoutAShell) {
    SetDefault("config/mimeapps.list", "web.desktop");
    Desktop("share1/applications/web.desktop", "fakebrowser %u");
    const std::string address = "https://movenna.org/download?a=1&b='2' ;touch x $(id)";
    EXPECT_EQ(OpenUrlInBrowser(address), 1);
    EXPECT_EQ(Recorded("fakebrowser"),
              (std::vector<std::string>{root + "/bin/fakebrowser", address}));
    EXPECT_TRUE(DesktopOpened().empty());
}

// Words the launcher does not know, such as @@u and @@ in a packaged browser's line, pass through
// as they are, and the address replaces only %u or %U. A successful start clears why.
TEST_F(Browser, TheWholeExecLineIsStartedWithTheAddress) {
    MakeRecorder("bin/flatpak");
    MakeRecorder("bin/fakebrowser-stable");
    SetDefault("config/mimeapps.list", "web.desktop");
    const std::string url = "https://movenna.org/";
    struct Case {
        std::string exec;
        std::string recorder;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        // A browser installed as a Flatpak: @@u and @@ are flatpak's own.
        {"flatpak run --branch=stable --arch=x86_64 --command=firefox org.mozilla.firefox @@u "
         "%u @@",
         "flatpak",
         {root + "/bin/flatpak", "run", "--branch=stable", "--arch=x86_64", "--command=firefox",
          "org.mozilla.firefox", "@@u", url, "@@"}},
        // A hyphen in the program path is part of it.
        {root + "/bin/fakebrowser-stable --incognito %U",
         "fakebrowser-stable",
         {root + "/bin/fakebrowser-stable", "--incognito", url}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exec);
        Desktop("share1/applications/web.desktop", c.exec);
        std::string why = "stale";
        EXPECT_EQ(OpenUrlInBrowser(url, &why), 1);
        EXPECT_EQ(why, "");
        EXPECT_EQ(Recorded(c.recorder), c.args);
    }
    EXPECT_TRUE(DesktopOpened().empty());
}

TEST_F(Browser, ABrowserThatFailsStraightAwayIsReported) {
    SetDefault("config/mimeapps.list", "web.desktop");
    const std::string desktop = root + "/share1/applications/web.desktop";
    // The watch ends as soon as the handler does: a long one cannot make a
    // slow machine miss the failure.
    const BrowserWatch patient{.ms = 600000};
    struct Case {
        std::string then;
        std::string why;
    };
    const Case cases[] = {
        {"exit 1", "ended straight away with exit code 1"},
        {"exit 4", "ended straight away with exit code 4"},
        {"kill -9 $$", "ended straight away by signal 9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.then);
        // Each case rewrites the same recorder with a different ending; kill -9 $$ makes the
        // script kill its own shell, reported as a signal rather than an exit code.
        MakeRecorder("bin/failing", c.then);
        Desktop("share1/applications/web.desktop", "failing %u");
        std::string why;
        EXPECT_EQ(OpenUrlInBrowser("https://movenna.org/", &why, patient), 0);
        EXPECT_EQ(why, "The default web browser (" + desktop + ") failed: \"" + root +
                           "/bin/failing\" " + c.why + ".");
        // The record shows the address was passed before the program failed.
        EXPECT_EQ(Recorded("failing").at(1), "https://movenna.org/");
        why = "stale";
        // LaunchWithArgument reports the same failure without the prefix naming the desktop entry.
        EXPECT_EQ(LaunchWithArgument("failing", "x", &why, patient), 0);
        EXPECT_EQ(why, "\"" + root + "/bin/failing\" " + c.why + ".");
    }
    // The desktop would pick the same browser: it is not asked.
    EXPECT_TRUE(DesktopOpened().empty());
}

TEST_F(Browser, ABrowserStillRunningAfterTheWatchHasOpenedTheAddress) {
    // It ends with an error, but only once the test lets it: after the watch.
    const std::string go = root + "/go";
    const std::string ended = root + "/ended";
    MakeRecorder("bin/slowbrowser",
                 "while [ ! -e '" + go + "' ]; do sleep 0.02; done; : > '" + ended + "'; exit 1");
    SetDefault("config/mimeapps.list", "web.desktop");
    Desktop("share1/applications/web.desktop", "slowbrowser %u");
    int pumped = 0;
    // The watch lasts three slices and calls pump during it, counted through data; the browser
    // outlives it, so the launch counts as a success and its later exit 1 is never reported.
    const BrowserWatch watch{.ms = 3 * kBrowserWatchSliceMs,
                             .pump = [](void* data) { ++*static_cast<int*>(data); },
                             .data = &pumped};
    std::string why = "stale";
    EXPECT_EQ(OpenUrlInBrowser("https://movenna.org/", &why, watch), 1);
    EXPECT_EQ(why, "");
    EXPECT_GE(pumped, 1);
    // Only now may the slow browser finish; the test then waits for its last file so the process
    // is gone before TearDown removes the folder.
    Write("go", "");
    EXPECT_EQ(Recorded("slowbrowser").at(1), "https://movenna.org/");
    // Gone before its folder is removed.
    EXPECT_TRUE(PollUntil([&ended] { return access(ended.c_str(), F_OK) == 0; }));
    EXPECT_TRUE(DesktopOpened().empty());
}

TEST_F(Browser, AQuotedProgramPathWithSpacesAndItsOptions) {
    MakeRecorder("My Apps/fakebrowser");
    SetDefault("config/mimeapps.list", "web.desktop");
    Desktop("share1/applications/web.desktop", "\"" + root + "/My Apps/fakebrowser\" %u");
    // The quoted path stays one word while new and window become separate arguments, and the
    // argument is added after them.
    EXPECT_EQ(LaunchWithArgument("\"" + root + "/My Apps/fakebrowser\" new window", "x"), 1);
    EXPECT_EQ(Recorded("fakebrowser"),
              (std::vector<std::string>{root + "/My Apps/fakebrowser", "new", "window", "x"}));
}

TEST_F(Browser, ALongAddressGoesToTheDesktopsOpener) {
    const std::string command = "fakebrowser";
    const std::string start = "https://movenna.org/";
    // The command, one space and the address together reach exactly kBrowserLineMax: with
    // "fakebrowser" (11 bytes) the address may be kBrowserLineMax - 12 bytes long.
    const std::string fits =
        start + std::string(kBrowserLineMax - command.size() - 1 - start.size(), 'a');
    // One byte over the limit goes to the desktop's opener and the browser command is never
    // started.
    EXPECT_EQ(LaunchWithArgument(command, fits + "b"), 1);
    EXPECT_EQ(DesktopOpened(), std::vector<std::string>{fits + "b"});
    EXPECT_FALSE(WasStarted("fakebrowser"));

    // At exactly the limit the browser command still takes it.
    EXPECT_EQ(LaunchWithArgument(command, fits), 1);
    EXPECT_EQ(Recorded("fakebrowser").at(1), fits);
    // Still one call, the earlier one, since the log was not reset: the address that fits did not
    // reach the opener.
    EXPECT_EQ(DesktopOpened().size(), 1u);
}

TEST_F(Browser, FallsBackToTheDesktopWhenNoBrowserCanStart) {
    // No handler at all: the desktop may still know a browser.
    const std::string url = "https://movenna.org/";
    std::string why = "stale";
    // With no list at all, the desktop's opener gets the address and its success counts as
    // success.
    EXPECT_EQ(OpenUrlInBrowser(url, &why), 1);
    EXPECT_EQ(why, "");
    EXPECT_EQ(DesktopOpened(), std::vector<std::string>{url});
    DesktopOpener("exit 4");
    EXPECT_EQ(OpenUrlInBrowser(url, &why), 0);
    const std::string desktopFailed =
        " \"" + root + "/bin/xdg-open\" ended straight away with exit code 4.";
    // When both fail, why joins the reason the browser could not be used with the opener's own
    // failure.
    EXPECT_EQ(why, "No default web browser is set." + desktopFailed);

    // A handler whose program is not installed.
    DesktopOpener("exit 0");
    SetDefault("config/mimeapps.list", "web.desktop");
    // An absolute program path that does not exist: the opener gets the address instead.
    Desktop("share1/applications/web.desktop", "/usr/lib/nosuch-esr/nosuch-esr %u");
    EXPECT_EQ(OpenUrlInBrowser(url, &why), 1);
    EXPECT_EQ(DesktopOpened(), std::vector<std::string>{url});
    // Calls WriteFakeOpener directly rather than DesktopOpener so the opener's call log is kept
    // for the count at the end.
    WriteFakeOpener(root + "/bin", "exit 4");
    EXPECT_EQ(OpenUrlInBrowser(url, &why), 0);
    EXPECT_EQ(why, "\"/usr/lib/nosuch-esr/nosuch-esr\" could not be started: No such file or "
                   "directory." +
                       desktopFailed);
    Desktop("share1/applications/web.desktop", "nosuchbrowser %u");
    EXPECT_EQ(OpenUrlInBrowser(url, &why), 0);
    EXPECT_EQ(why, "\"nosuchbrowser\" was not found." + desktopFailed);
    Desktop("share1/applications/web.desktop", "\"nosuchbrowser %u");
    EXPECT_EQ(OpenUrlInBrowser(url, &why), 0);
    EXPECT_EQ(why, "The browser command cannot be read: \"nosuchbrowser %u" + desktopFailed);

    // These four fail without reaching the opener, since LaunchWithArgument only hands over an
    // address that is too long.
    EXPECT_EQ(LaunchWithArgument("/usr/lib/firefox", url), 0);
    EXPECT_EQ(LaunchWithArgument("nosuchbrowser", "x"), 0);
    EXPECT_EQ(LaunchWithArgument("\"unclosed", "x"), 0);
    EXPECT_EQ(LaunchWithArgument("", "x"), 0);
    // LaunchWithArgument itself never goes to the desktop but for a long address.
    EXPECT_EQ(DesktopOpened().size(), 4u);
}

// OpenWithDesktop runs xdg-open on an address, a file or a folder and sorts the outcome: exit 0 is
// Opened, exit 3 NoHandler, other codes or a signal Failed. A local target that does not exist is
// Missing and is never passed on, and "root/./a clip.avi" reaches the opener as the plain file
// path.
TEST_F(Browser, TheDesktopsOpenerIsWatched) {
    const std::string file = root + "/a clip.avi";
    Write("a clip.avi", "x");
    const std::string address = "https://movenna.org/a b";
    struct Case {
        std::string target;
        const char* opener;
        DesktopOpen result;
        std::string why;
        std::vector<std::string> opened;
    };
    const std::string opener = root + "/bin/xdg-open";
    const Case cases[] = {
        {address, "exit 0", DesktopOpen::Opened, "", {address}},
        {file, "exit 0", DesktopOpen::Opened, "", {file}},
        {root, "exit 0", DesktopOpen::Opened, "", {root}},
        {root + "/./a clip.avi", "exit 0", DesktopOpen::Opened, "", {file}},
        {address,
         "exit 3",
         DesktopOpen::NoHandler,
         "The desktop has no program to open \"" + address + "\".",
         {address}},
        {file,
         "exit 4",
         DesktopOpen::Failed,
         "\"" + opener + "\" ended straight away with exit code 4.",
         {file}},
        {file,
         "kill -9 $$",
         DesktopOpen::Failed,
         "\"" + opener + "\" ended straight away by signal 9.",
         {file}},
        // What is not there never reaches the opener.
        {root + "/gone.avi",
         "exit 0",
         DesktopOpen::Missing,
         "\"" + root + "/gone.avi\" does not exist.",
         {}},
        {"", "exit 0", DesktopOpen::Missing, "\"\" does not exist.", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target + " " + c.opener);
        DesktopOpener(c.opener);
        std::string why = "stale";
        EXPECT_EQ(OpenWithDesktop(c.target, &why), c.result);
        EXPECT_EQ(why, c.why);
        EXPECT_EQ(DesktopOpened(), c.opened);
    }
    // With PATH pointing to a folder that does not exist, xdg-open cannot be found and NoOpener
    // comes back.
    setenv("PATH", (root + "/nothing").c_str(), 1);
    std::string why;
    EXPECT_EQ(OpenWithDesktop(address, &why), DesktopOpen::NoOpener);
    EXPECT_EQ(why, "xdg-open, the desktop's opener, is not installed.");
}

TEST(CommandWords, SplitAsADesktopExecLine) {
    struct Case {
        std::string command;
        bool ok;
        std::vector<std::string> words;
    };
    const Case cases[] = {
        {"browser", true, {"browser"}},
        {"  a   b\tc ", true, {"a", "b", "c"}},
        {"\"/opt/My Web/b\" -x", true, {"/opt/My Web/b", "-x"}},
        {"\"say \\\"hi\\\" \\$HOME \\\\\"", true, {"say \"hi\" $HOME \\"}},
        {"'single quoted' x", true, {"single quoted", "x"}},
        {"a\\ b", true, {"a b"}},
        {"\"\"", true, {""}},
        {"", true, {}},
        {"\"open", false, {}},
        {"'open", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        std::vector<std::string> words{"stale"};
        EXPECT_EQ(SplitCommandWords(c.command, words), c.ok);
        if (c.ok) {
            EXPECT_EQ(words, c.words);
        }
    }
}
