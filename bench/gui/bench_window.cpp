// The main window's costs, offscreen:
//  1. start-up with a full 30000-entry history until the list is first painted
//     (median of 5, goal < 400 ms) and the process RSS after it (goal < 150 MB)
//  2. cell requests of one full repaint of the list against visible rows x 4
//  3. adding 2000 small clips in nested folders by a folder drop, until the
//     last one is in (goal < 10 s), and its cost per file against one ffprobe
//     call per file and one bare movenna-convert probe run per file (both
//     timed on a sample, before and after the drop)
//  4. the GUI thread's own CPU time while 20 conversions run at once (the fake
//     converter reports progress 5 times a second each), goal < 5 % of one core
// usage: QT_QPA_PLATFORM=offscreen bench_window
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QScrollBar>
#include <QTimer>

#include "app/Main.h"
#include "converter/progress.h"
#include "jobs/job.h"
#include "jobs/scheduler.h"
#include "settings/datafiles.h"
#include "ui/Lvdata.h"
#include "ui/Shell.h"

// The process environment, passed unchanged to each child that RunDirect spawns.
extern char** environ;

namespace fs = std::filesystem;

namespace {

// Finished jobs written into the history file that each start-up run loads.
constexpr int kHistoryEntries = 30000;
// Start-up is timed this many times and the median is reported, so a single outlying run does not
// set the figure.
constexpr int kStartRuns = 5;
// 20 folders of 10 sub-folders of 10 clips.
constexpr int kTopFolders = 20;
constexpr int kSubFolders = 10;
constexpr int kClipsPerFolder = 10;
// 20 x 10 x 10 = 2000 clips; the sample below steps through them by kClips / kSampled = 10.
constexpr int kClips = kTopFolders * kSubFolders * kClipsPerFolder;
// Files timed one call each: enough for a steady mean, short enough to wait for.
constexpr int kSampled = 200;
// The folder holding movenna-convert and fake-convert, set at build time as MOVENNA_BIN_DIR.
const std::string kBin = MOVENNA_BIN_DIR;

// Only differences of these values are used, so the steady clock's epoch does not matter.
double NowMs() {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

// Takes the vector by value, so sorting leaves the caller's order alone; with 5 runs it is the
// third smallest, and with an even count it is the mean of the two middle values.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Reads a kB figure such as VmRSS from /proc/self/status: the line must start with the field and a
// colon, and atol skips the blanks after it and stops at " kB"; -1 when no line matches.
long StatusKb(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + key.size());
    return -1;
}

// Notes the first paint of a widget.
class PaintSpy : public QObject {
public:
    // Set when the first Paint event arrives and never cleared, so one spy serves one start.
    bool painted = false;
    // Only watches: it returns the base class's answer, so the paint itself still goes through.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) painted = true;
        return QObject::eventFilter(watched, event);
    }
};

// Fills an in-memory store with finished jobs and saves it as the history the window loads; the
// store is released whether or not the save worked.
bool WriteHistory(const std::string& path) {
    JobStore* store = JobStoreCreate();
    static const char* const kFolders[] = {
        "/home/anna/Videos/Holiday 2024", "/home/anna/Videos/Camera/DCIM/100MEDIA",
        "/media/anna/USB DISK/Recordings", "/home/anna/Downloads"};
    // Entry i goes into folder i % 4, and i also varies the duration and the sizes: i = 5 gives 35
    // s, 10005000 source bytes and 4002500 output bytes.
    for (int i = 0; i < kHistoryEntries; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "clip %05d - family trip.mp4", i);
        const std::string source = std::string(kFolders[i % 4]) + "/" + name;
        ConversionJob* job = JobCreate(source);
        job->origin = 1;
        job->profileId = 500;
        job->displayName = JobNameFromSource(source);
        job->outputPath = "/home/anna/Videos/Converted/" + job->displayName + ".avi";
        job->status = Done;
        job->duration = 30 + i % 600;
        job->sourceSize = 10'000'000 + static_cast<uint64_t>(i) * 1000;
        job->outputSize = 4'000'000 + static_cast<uint64_t>(i) * 500;
        // Progress equals the output size, as for a job that wrote all of its output.
        job->progressBytes = job->outputSize;
        JobStoreAppend(store, job);
    }
    const bool ok = HistorySave(store, path);
    JobStoreRelease(store);
    return ok;
}

// The same binary serves as converter and player; data and destination lie under root, so every
// section writes only inside the temp tree.
TFMainSetup Setup(const fs::path& root, const std::string& converter) {
    TFMainSetup s;
    s.converterPath = converter;
    s.playerPath = converter;
    s.dataFolder = (root / "data").string();
    s.defaultDestFolder = (root / "dest").string();
    return s;
}

std::unique_ptr<TFMain> OpenWindow(const TFMainSetup& setup) {
    auto window = std::make_unique<TFMain>(setup);
    // The settings dialog hook answers false without showing anything, so no dialog can hold up
    // the offscreen run.
    window->settingsDialog = [](AppSettings&, const QString&) { return false; };
    return window;
}

// Milliseconds until the list's first paint; the window stays open.
double TimedStart(const TFMainSetup& setup, std::unique_ptr<TFMain>& window) {
    // The clock starts before construction, so the time includes the window loading its history;
    // the spy can only be installed once the viewport exists.
    PaintSpy spy;
    const double start = NowMs();
    window = OpenWindow(setup);
    window->LVBook->viewport()->installEventFilter(&spy);
    window->show();
    QElapsedTimer guard;
    guard.start();
    // Polls in 5 ms slices until the first paint and gives up after 10 s, so a window that never
    // paints cannot hang the run; the time is still returned, with a warning.
    while (!spy.painted && guard.elapsed() < 10000)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    const double elapsed = NowMs() - start;
    // The spy lives on this stack frame, so it is removed before returning while the window stays
    // open.
    window->LVBook->viewport()->removeEventFilter(&spy);
    if (!spy.painted) std::printf("  warning: no paint of the list seen\n");
    return elapsed;
}

// CPU time of the calling thread only; called from main, it measures the GUI thread.
double ThreadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// CPU time of all threads in this process; child processes are not included.
double ProcessCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Spawns args[0] by path with stdout and stderr sent to /dev/null, waits for it and returns its
// exit code; it returns -1 when the spawn fails or the child did not exit normally.
int RunDirect(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    // posix_spawn takes char*, but the strings are only read, and args outlives the call.
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Probes each file in turn with the same options CmdBuildProbe writes, using slot -1; it returns
// the total wall time and counts the non-zero exits.
double BareProbes(const std::string& converter, const std::vector<std::string>& files,
                  int* failures) {
    // When this process has no progress channel name, a fixed value is passed so the option still
    // has an argument.
    const std::string channel = ProgressChannelName()[0] ? ProgressChannelName() : "000000000000";
    *failures = 0;
    const double start = NowMs();
    for (const std::string& f : files)
        if (RunDirect({converter, "-y", "-brmap", channel, "-brind", "-1", "-i", f}) != 0)
            ++*failures;
    return NowMs() - start;
}

// One ffprobe call per file, asking for the length as a front end would.
double FfprobeCalls(const std::vector<std::string>& files, int* failures) {
    *failures = 0;
    const double start = NowMs();
    for (const std::string& f : files)
        if (RunDirect({"/usr/bin/ffprobe", "-v", "error", "-show_entries", "format=duration", "-of",
                       "csv=p=0", f}) != 0)
            ++*failures;
    return NowMs() - start;
}

} // namespace

int main(int argc, char** argv) {
    // The last argument 0 keeps a platform already chosen in the environment and sets this one
    // only when none is set.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    ShellTest::EnableMessageBoxes(true); // record message boxes instead of blocking on them

    char tmpl[] = "/tmp/movenna-bench-window-XXXXXX";
    // mkdtemp fills in the XXXXXX and creates the folder; everything below lives under it and is
    // removed at the end.
    const fs::path root = mkdtemp(tmpl);
    fs::create_directories(root / "data");
    fs::create_directories(root / "dest");
    const std::string converter = kBin + "/movenna-convert";

    // 1. Start-up with a full history.
    const std::string history = (root / "data" / kHistoryFileName).string();
    if (!WriteHistory(history)) {
        std::fprintf(stderr, "could not write %s\n", history.c_str());
        return 1;
    }
    // Each start run first restores this copy, so every run loads the same 30000 entries even if
    // the window rewrote the history.
    const std::string historyCopy = history + ".orig";
    fs::copy_file(history, historyCopy);
    std::printf("history file: %d entries, %.1f MB\n", kHistoryEntries,
                fs::file_size(history) / 1e6);

    std::vector<double> starts;
    std::unique_ptr<TFMain> window;
    long rssKb = 0;
    for (int run = 0; run < kStartRuns; ++run) {
        // The previous window is destroyed and pending events run first, so runs do not overlap;
        // the last window stays open for section 2.
        window.reset();
        QApplication::processEvents();
        fs::copy_file(historyCopy, history, fs::copy_options::overwrite_existing);
        starts.push_back(TimedStart(Setup(root, converter), window));
        // RSS is read after every run, but only the last run's value is printed.
        rssKb = StatusKb("VmRSS");
    }
    std::printf("1. start-up to first list paint: median %.1f ms (runs:", Median(starts));
    for (double s : starts) std::printf(" %.1f", s);
    std::printf(") goal < 400 ms\n");
    std::printf("   entries loaded: %d\n", JobCount(window->store()));
    std::printf("   RSS after start-up: %.1f MB (peak %.1f MB) goal < 150 MB\n", rssKb / 1024.0,
                StatusKb("VmHWM") / 1024.0);

    // 2. Cell requests of one full repaint.
    {
        TListViewData* list = window->LVBook;
        QWidget* viewport = list->viewport();
        // Counts the rows from the item at the viewport's top to the one at its bottom; when the
        // bottom lies past the last row the list's last index is used, and an empty list gives 0.
        const auto visibleRows = [&] {
            const int first = list->indexAt(QPoint(1, 1)).row();
            int last = list->indexAt(QPoint(1, viewport->height() - 1)).row();
            if (last < 0) last = list->lvdGetCount() - 1;
            return first < 0 ? 0 : last - first + 1;
        };
        // Zeroes the counter, repaints at once and compares the requests with four per visible
        // row; for example, 30 rows expect 120, and a ratio above 1 means extra requests.
        const auto measure = [&](const char* where) {
            list->resetCellRequests();
            viewport->repaint();
            const long long requests = list->cellRequests();
            const int rows = visibleRows();
            std::printf("   %s: %lld cell requests, visible rows %d x 4 = %d (ratio %.2f)\n", where,
                        requests, rows, rows * 4,
                        rows ? static_cast<double>(requests) / (rows * 4) : 0.0);
        };
        std::printf("2. one full repaint of the %d-row list (viewport %dx%d):\n",
                    list->lvdGetCount(), viewport->width(), viewport->height());
        measure("at the current position");
        // Jumps halfway down, and processEvents lets the scroll settle before the second repaint.
        list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum() / 2);
        QApplication::processEvents();
        measure("in the middle");
    }
    // Closed so that the folder drop below starts from a new window.
    window.reset();
    QApplication::processEvents();

    // 3. Adding 2000 clips in nested folders by a folder drop.
    const fs::path media = root / "media";
    const std::string clip = (root / "clip.mp4").string();
    // One 0.2 s, 160x120 test clip is made with ffmpeg through the shell and then copied 2000
    // times.
    const std::string make = "ffmpeg -hide_banner -loglevel error -y -f lavfi -i "
                             "testsrc=duration=0.2:size=160x120:rate=25"
                             " -c:v mpeg4 '" +
                             clip + "'";
    if (std::system(make.c_str()) != 0) {
        std::fprintf(stderr, "ffmpeg could not make the clip\n");
        return 1;
    }
    std::vector<std::string> files;
    for (int t = 0; t < kTopFolders; ++t) {
        for (int u = 0; u < kSubFolders; ++u) {
            const fs::path folder =
                media / ("day " + std::to_string(t)) / ("card " + std::to_string(u));
            fs::create_directories(folder);
            for (int i = 0; i < kClipsPerFolder; ++i) {
                files.push_back((folder / ("clip" + std::to_string(i) + ".mp4")).string());
                fs::copy_file(clip, files.back());
            }
        }
    }
    // The sample is spread over the whole tree.
    std::vector<std::string> sample;
    // For i = 0..199, index i * 10 picks the first clip of each of the 200 innermost folders; i =
    // 1 gives files[10], the first clip of "card 1".
    for (int i = 0; i < kSampled; ++i) sample.push_back(files[i * (kClips / kSampled)]);

    // Emptying data drops the 30000-entry history, so the count printed after the drop covers only
    // the added clips.
    fs::remove_all(root / "data");
    fs::create_directories(root / "data");
    window = OpenWindow(Setup(root, converter));
    window->show();
    QApplication::processEvents();

    int bareFailures = 0, ffprobeFailures = 0, ignored = 0;
    // One untimed call of each kind first loads the binaries and the first file into the caches.
    BareProbes(converter, {files[0]}, &ignored); // warm the caches
    FfprobeCalls({files[0]}, &ignored);
    const double ffprobeBefore = FfprobeCalls(sample, &ffprobeFailures);
    const double bareBefore = BareProbes(converter, sample, &bareFailures);

    const double addStart = NowMs();
    // Only starts the adding; the loop below runs events and polls addingFiles() until it ends.
    window->AddDroppedFiles({media.string()});
    // The window's own event loop, until the last file is in.
    double longestGapMs = 0, lastTurn = NowMs();
    {
        QEventLoop loop;
        QTimer check;
        // A zero-interval timer fires on each turn of the event loop, so the gap between two
        // firings shows how long the loop was blocked; the loop quits when adding ends or after
        // 120 s.
        QObject::connect(&check, &QTimer::timeout, [&] {
            const double now = NowMs();
            longestGapMs = std::max(longestGapMs, now - lastTurn);
            lastTurn = now;
            if (!window->addingFiles() || now - addStart > 120000) loop.quit();
        });
        check.start(0);
        loop.exec();
    }
    const double added = NowMs() - addStart;
    const int count = JobCount(window->store());

    int more = 0;
    const double bareAfter = BareProbes(converter, sample, &more);
    bareFailures += more;
    const double ffprobeAfter = FfprobeCalls(sample, &more);
    ffprobeFailures += more;
    // The before and after runs are averaged per file: 1000 ms and 1200 ms over 200 files give 5.5
    // ms.
    const double barePerFile = (bareBefore + bareAfter) / 2 / kSampled;
    const double ffprobePerFile = (ffprobeBefore + ffprobeAfter) / 2 / kSampled;
    // Spreads the whole drop, folder walk included, over all 2000 clips.
    const double windowPerFile = added / kClips;
    // 20 top folders plus their 200 card folders give the 220 folders printed.
    std::printf("3. adding %d clips in %d folders by a folder drop: %.2f s (goal < 10 s), "
                "%d entries added, %zu message boxes\n",
                kClips, kTopFolders * (kSubFolders + 1), added / 1000, count,
                ShellTest::MessageBoxesShown().size());
    std::printf("   longest the event loop went without a turn while adding: %.1f ms\n",
                longestGapMs);
    std::printf("   per file: window %.2f ms; one ffprobe call %.2f ms (before %.2f, after %.2f, "
                "failures %d); one bare movenna-convert probe %.2f ms (before %.2f, after %.2f, "
                "failures %d)\n",
                windowPerFile, ffprobePerFile, ffprobeBefore / kSampled, ffprobeAfter / kSampled,
                ffprobeFailures, barePerFile, bareBefore / kSampled, bareAfter / kSampled,
                bareFailures);
    std::printf("   ratio window/ffprobe per file: %.3f; window/bare probe per file: %.3f\n",
                windowPerFile / ffprobePerFile, windowPerFile / barePerFile);

    window.reset();
    QApplication::processEvents();

    // 4. 20 conversions at once against the fake converter: 20 probes, then
    // every conversion reports 51 progress values 200 ms apart (about 10 s).
    {
        constexpr int kRunning = 20;
        const fs::path runMedia = root / "run";
        fs::create_directories(runMedia);
        std::vector<std::string> sources;
        for (int i = 0; i < kRunning; ++i) {
            sources.push_back((runMedia / ("video" + std::to_string(i) + ".avi")).string());
            // One line of text is enough, since each file only has to exist.
            std::ofstream(sources.back()) << "not read by the fake converter";
        }
        // Gives one duration:60 answer per source, then a 200 ms tick and progress values 0, 2 ...
        // 100, which is 51 values, then output:4096.
        std::string script;
        for (int i = 0; i < kRunning; ++i) script += "duration:60|";
        script += "tick:200;progress:";
        // No comma follows 100, so the list ends on a value.
        for (int p = 0; p <= 100; p += 2) script += std::to_string(p) + (p < 100 ? "," : "");
        script += ";output:4096";
        setenv("FAKE_CONVERT_SCRIPT", script.c_str(), 1);
        setenv("FAKE_CONVERT_COUNTER", (root / "counter").c_str(), 1);
        fs::remove_all(root / "data");
        fs::create_directories(root / "data");
        TFMainSetup setup = Setup(root, kBin + "/fake-convert");
        window = std::make_unique<TFMain>(setup);
        window->settingsDialog = [](AppSettings&, const QString&) { return true; };
        // With the limit at 20, all the conversions can start together instead of queueing.
        window->settings().maxConversions = kRunning;
        window->show();
        QApplication::processEvents();
        window->AddDroppedFiles(sources);
        QElapsedTimer guard;
        guard.start();
        // Waits up to 10 s for all 20 workers, so the timed span covers only the conversions
        // running side by side; guard keeps counting and also caps the loop below at 60 s from
        // here.
        while (Scheduler.WorkerCount.load() < kRunning && guard.elapsed() < 10000)
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        // All three clocks start together, so both percentages share one wall time.
        const double wallStart = NowMs(), guiStart = ThreadCpuMs(), allStart = ProcessCpuMs();
        // A real event loop, as the window's, until the run ends.
        QEventLoop loop;
        QTimer check;
        QObject::connect(&check, &QTimer::timeout, [&] {
            if (!Scheduler.Busy || guard.elapsed() > 60000) loop.quit();
        });
        // The loop is polled only every 100 ms.
        check.start(100);
        loop.exec();
        const double wall = NowMs() - wallStart, gui = ThreadCpuMs() - guiStart,
                     all = ProcessCpuMs() - allStart;
        int done = 0;
        // Counts the jobs whose status reached Done, out of all jobs in the store.
        for (int i = 0; i < JobCount(window->store()); ++i)
            done += JobAt(window->store(), i)->status == Done;
        // For example, 50 ms of GUI CPU over 10 s of wall time prints 0.50 %.
        std::printf("4. %d conversions at once, %.1f s: GUI thread %.1f ms CPU = %.2f %% of one "
                    "core (goal < 5 %%);"
                    " whole program %.2f %%; %d of %d Done\n",
                    kRunning, wall / 1000, gui, 100 * gui / wall, 100 * all / wall, done,
                    JobCount(window->store()));
        // Cleared so that no later spawn from this process inherits the script.
        unsetenv("FAKE_CONVERT_SCRIPT");
        unsetenv("FAKE_CONVERT_COUNTER");
        window.reset();
        QApplication::processEvents();
    }

    // Scheduler is global and still holds state from section 4 after its window is gone, so it is
    // reset before the temp tree is removed.
    Scheduler.Reset();
    fs::remove_all(root);
    return 0;
}
