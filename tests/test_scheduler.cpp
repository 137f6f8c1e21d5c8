/*
 * Runs the conversion scheduler end to end against fake-convert. The fake is a converter program
 * whose behaviour for each source comes from a "fake-script:" line written into that source, and
 * which logs the argv and pid of every call. RecordingFront stands in for the window: it records
 * each callback, answers questions as told, and checks the start order and the limit on running
 * jobs at every row update. Each test adds Ready jobs through the fixture, starts or stops runs
 * from the main thread, and waits with PumpUntil for the run's end. It then checks statuses,
 * output files, counters and the fake's log.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "converter/convrun.h"
#include "converter/profiles.h"
#include "converter/progress.h"
#include "converter/progress_slot.h"
#include "jobs/adding.h"
#include "jobs/job.h"
#include "jobs/scheduler.h"
#include "jobs/session.h"
#include "net/worker.h"
#include "settings/datafiles.h"
#include "tests/fake/fake_log.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;

namespace {

// The arguments of one ShowRunProgress call.
struct RunProgress {
    int active;
    int workers;
    int percent;
};

// The window as the scheduler sees it: records every call, answers the
// questions as told. Runs on the test's main thread, the GUI thread.
class RecordingFront : public SchedulerFrontEnd {
public:
    // Must be set before any row is shown, because ShowJobRow and JobFinished look jobs up in it
    // by position.
    JobStore* store = nullptr;
    int maxConversions = 0; // the limit the run must keep to

    // One entry per SetBusyState call, so a single run shows as {true, false}.
    std::vector<bool> busyCalls;
    std::vector<RunProgress> progress;
    std::vector<std::string> events; // "start N" and "end N" as first seen
    // Positions in the order they were first seen running; earlier jobs whose row update came late
    // are placed ahead of later ones.
    std::vector<int> startOrder;
    // A question with no entry here is answered yes.
    std::map<RunQuestion, bool> answers;
    std::vector<RunQuestion> asked;
    bool confirmAnswer = true;
    int confirmCalls = 0;
    int saveCalls = 0;
    int runStartingCalls = 0;
    int runEndedCalls = 0;
    int requeuedCalls = 0;
    int addDialogCalls = 0;
    int closeCalls = 0;
    int commandStateCalls = 0;
    // The row returned by FocusedJob; -1 means no row has focus.
    int focused = -1;
    // The largest number of Starting or Converting jobs counted at any row update.
    int maxRunning = 0;
    // Faults found on the way: a job started while an earlier one waited.
    std::vector<std::string> orderFaults;
    // Called at the end of each row update, so a test can act when a job reaches a given status.
    std::function<void(ConversionJob*)> onRow;

    void SetBusyState(bool busy) override { busyCalls.push_back(busy); }
    void ShowRunProgress(int active, int workers, int percent) override {
        progress.push_back({active, workers, percent});
    }
    // On the first update that shows a job running, any earlier job that has left Pending and
    // Ready, has a nonzero startTick and is not yet recorded is put into startOrder first. For
    // example, if jobs 0 and 1 start together and row 1 arrives first while job 0 is Starting with
    // its tick set, the order becomes 0, 1. Then any earlier job still Pending is a fault. An end
    // is recorded once, on the first Done or ConvertError; Cancelled adds no end event.
    void ShowJobRow(int position) override {
        ConversionJob* job = JobAt(store, position);
        int16_t status = job->status.load();
        bool running = status == Starting || status == Converting;
        if (running &&
            std::find(startOrder.begin(), startOrder.end(), position) == startOrder.end()) {
            // Two jobs starting together may report their rows in either
            // order: an earlier job already past waiting started first
            // (orderFaults checks that a later one never overtakes it).
            for (int i = 0; i < position; ++i) {
                const int16_t earlier = JobAt(store, i)->status.load();
                if (earlier != Pending && earlier != Ready &&
                    std::find(startOrder.begin(), startOrder.end(), i) == startOrder.end() &&
                    JobAt(store, i)->startTick != 0)
                    startOrder.push_back(i);
            }
            startOrder.push_back(position);
            events.push_back("start " + std::to_string(position));
            for (int i = 0; i < position; ++i) {
                if (JobAt(store, i)->status.load() == Pending)
                    orderFaults.push_back(std::to_string(position) + " started while " +
                                          std::to_string(i) + " waited");
            }
        }
        std::string end = "end " + std::to_string(position);
        if ((status == Done || status == ConvertError) &&
            std::find(events.begin(), events.end(), end) == events.end())
            events.push_back(end);
        // Counted across the whole list at every row update, so a moment over the limit shows even
        // if no single job reports it.
        int now = 0;
        for (int i = 0; i < JobCount(store); ++i) {
            int16_t s = JobAt(store, i)->status.load();
            if (s == Starting || s == Converting) ++now;
        }
        maxRunning = std::max(maxRunning, now);
        if (onRow) onRow(job);
    }
    void UpdateCommandStates() override { ++commandStateCalls; }
    // Every question is recorded, including those answered from answers.
    bool Ask(RunQuestion question, int) override {
        asked.push_back(question);
        auto it = answers.find(question);
        return it == answers.end() ? true : it->second;
    }
    bool ConfirmRun(int) override {
        ++confirmCalls;
        return confirmAnswer;
    }
    void SaveSettings() override { ++saveCalls; }
    void RunStarting() override { ++runStartingCalls; }
    void RunEnded() override {
        ++runEndedCalls;
        finishes.push_back("end");
    }
    // Each finished job as "position:status", and "end" for every run's end.
    std::vector<std::string> finishes;
    void JobFinished(int position) override {
        finishes.push_back(std::to_string(position) + ":" +
                           std::to_string(JobAt(store, position)->status.load()));
    }
    void JobsRequeued() override { ++requeuedCalls; }
    // Counts the call and reports that nothing was added.
    bool AddVideosByDialog() override {
        ++addDialogCalls;
        return false;
    }
    int FocusedJob() override { return focused; }
    void CloseMainWindow() override { ++closeCalls; }

    // Position of the first matching event, or -1 if it never happened; the tests compare these
    // positions to check order.
    int EventIndex(const std::string& event) const {
        auto it = std::find(events.begin(), events.end(), event);
        return it == events.end() ? -1 : static_cast<int>(it - events.begin());
    }
};

// Reads argv[0] from /proc. A pid counts as alive only while it still runs fake-convert, so a pid
// reused by another program does not. An empty cmdline, as a zombie has, fails the read and counts
// as ended.
bool ProcessAlive(long pid) {
    std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline");
    std::string text;
    std::getline(cmdline, text, '\0');
    return cmdline.good() && text.find("fake-convert") != std::string::npos;
}

class SchedulerTest : public FakeConvertTest {
protected:
    SchedulerTest() : FakeConvertTest("movenna-sched-") {}
    // The limit of 2 and the session opened with RecordingFront and the fake converter are the
    // defaults for every test; the session's store is handed to the front before any job exists.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(FakeConvertTest::SetUp());
        dest_ = dir_ + "/out";
        fs::create_directories(dest_);
        fs::create_directories(dir_ + "/src");
        SettingsReset(settings_);
        settings_.destFolder = dest_;
        settings_.maxConversions = 2;
        ASSERT_TRUE(session_.Open(&front_, &settings_, FakeConvertPath()));
        store_ = session_.store();
        front_.store = store_;
    }

    // The order matters: workers are stopped and waited for first, then GuiCallRunPending runs
    // before the session closes, so no queued call reaches a closed list.
    void TearDown() override {
        // A failed test may leave a run going: end it before the list goes.
        StopAllConversionsNow();
        PumpUntil([] { return CountLiveWorkers() == 0; });
        WaitForAllWorkersExited(store_);
        GuiCallRunPending();
        session_.Close();
        FakeConvertTest::TearDown();
    }

    // A source whose conversion follows script; added Ready as a probe would.
    ConversionJob* AddJob(const std::string& script, const std::string& name = "") {
        // Default names are clip<N>, with N the count before the append, so in a new store clip0
        // is position 0. The job is set Ready with a 60-second duration, as a successful probe
        // would leave it, so no probe is run. A name with a folder part, such as "sub3/clip", gets
        // its folder created.
        std::string base = name.empty() ? "clip" + std::to_string(JobCount(store_)) : name;
        std::string path = dir_ + "/src/" + base + ".avi";
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path) << "fake-script:" << script << "\n";
        ConversionJob* job = JobCreate(path);
        job->origin = 1;
        job->profileId = settings_.profileId;
        job->displayName = JobNameFromSource(path);
        job->duration = 60;
        job->status = Ready;
        EXPECT_GE(JobStoreAppend(store_, job), 0);
        return job;
    }

    ConversionJob* Job(int i) { return JobAt(store_, i); }
    int16_t StatusOf(int i) { return Job(i)->status.load(); }

    // Starts a run and waits for its end (every completion handled).
    void RunToEnd() {
        // The end count is taken before the start, so an earlier run's end is not mistaken for
        // this one's.
        int ended = front_.runEndedCalls;
        front_.maxConversions = settings_.maxConversions;
        ASSERT_TRUE(StartConversions());
        WaitForEnd(ended);
    }
    // After the end callback, also requires that no worker is alive, the active count is 0 and the
    // scheduler is no longer busy.
    void WaitForEnd(int endedBefore) {
        ASSERT_TRUE(PumpUntil([&] { return front_.runEndedCalls > endedBefore; }))
            << "the run did not end";
        WaitForAllWorkersExited(store_);
        EXPECT_EQ(CountLiveWorkers(), 0);
        EXPECT_EQ(Scheduler.ActiveCount.load(), 0);
        EXPECT_FALSE(Scheduler.Busy.load());
    }
    bool WaitForStatus(int i, int16_t status) {
        return PumpUntil([&] { return StatusOf(i) == status; });
    }
    // The fake has logged a run of job i's source: its process is up.
    bool WaitForProcess(int i) {
        // Matches the source path against every argv entry of every logged call.
        std::string source = Job(i)->sourcePath;
        return PumpUntil([&] {
            for (const FakeCall& call : ReadFakeLog(log_))
                if (std::find(call.argv.begin(), call.argv.end(), source) != call.argv.end())
                    return true;
            return false;
        });
    }
    // A call counts once however often the path appears in its argv.
    int RunsOf(int i) {
        int runs = 0;
        for (const FakeCall& call : ReadFakeLog(log_))
            runs += std::count(call.argv.begin(), call.argv.end(), Job(i)->sourcePath) > 0;
        return runs;
    }
    // Every converter the fake ever logged must be gone, including those started by earlier cases
    // in the same test.
    void ExpectNoConverterLeft() {
        for (const FakeCall& call : ReadFakeLog(log_))
            EXPECT_FALSE(ProcessAlive(call.pid)) << "fake-convert " << call.pid << " still runs";
    }
    std::string Ext() const { return ProfileExtension(settings_.profileId); }

    std::string dest_;
    ConversionSession session_;
    JobStore* store_ = nullptr;
    AppSettings settings_;
    RecordingFront front_;
};

// Job 1 sleeps 1500 ms while the others sleep 150, so with two places jobs 0 and 2 both finish
// while job 1 still runs. That makes job 2's start fall between end 0 and end 1.
TEST_F(SchedulerTest, FiveJobsTwoPlacesStartInListOrder) {
    AddJob("progress:0;sleep:150;output:10");
    AddJob("progress:0;sleep:1500;output:10");
    for (int i = 0; i < 3; ++i) AddJob("progress:0;sleep:150;output:10");
    front_.onRow = [&](ConversionJob* job) {
        // While the first two convert, the rest wait.
        if (job->position == 0 && job->status.load() == Converting) {
            for (int i = 2; i < 5; ++i) EXPECT_EQ(StatusOf(i), Pending) << i;
        }
    };
    RunToEnd();
    EXPECT_EQ(front_.startOrder, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_TRUE(front_.orderFaults.empty()) << front_.orderFaults.front();
    EXPECT_LE(front_.maxRunning, 2);
    for (const RunProgress& p : front_.progress) EXPECT_LE(p.active, 2);
    // Job 3 took job 1's place, while job 2 still ran.
    EXPECT_LT(front_.EventIndex("end 0"), front_.EventIndex("start 2"));
    EXPECT_LT(front_.EventIndex("start 2"), front_.EventIndex("end 1"));
    for (int i = 0; i < 5; ++i) EXPECT_EQ(StatusOf(i), Done) << i;
    // All five were queued and all five finished in a single run.
    EXPECT_EQ(Scheduler.RunFinished, 5);
    EXPECT_EQ(Scheduler.RunQueued, 5);
    // One busy pair, one start, one end and one settings save make up a single run, and no window
    // close is requested without exitAfter.
    EXPECT_EQ(front_.busyCalls, (std::vector<bool>{true, false}));
    EXPECT_EQ(front_.runStartingCalls, 1);
    EXPECT_EQ(front_.runEndedCalls, 1);
    EXPECT_EQ(front_.saveCalls, 1);
    EXPECT_EQ(front_.closeCalls, 0);
    ASSERT_FALSE(front_.progress.empty());
    EXPECT_EQ(front_.progress.back().percent, 100);
}

// Sixty sources share the base name "clip" in separate folders, with up to five running at once.
// The outputs must be clip, clip(1) up to clip(59) in one destination, with no two jobs sharing a
// name. Each job's fake writes 100 + i bytes, so the size shows which job wrote which file.
TEST_F(SchedulerTest, ManyJobsWithOneNameKeepTheLimitAndGetDistinctOutputs) {
    settings_.maxConversions = 5;
    for (int i = 0; i < 60; ++i)
        AddJob("output:" + std::to_string(100 + i), "sub" + std::to_string(i) + "/clip");
    RunToEnd();
    EXPECT_TRUE(front_.orderFaults.empty()) << front_.orderFaults.front();
    EXPECT_LE(front_.maxRunning, 5);
    std::set<std::string> outputs;
    for (int i = 0; i < 60; ++i) {
        ASSERT_EQ(StatusOf(i), Done) << i;
        outputs.insert(Job(i)->outputPath);
        // Each output is the job's own (the fake wrote 100 + i bytes).
        EXPECT_EQ(fs::file_size(Job(i)->outputPath), 100u + i) << Job(i)->outputPath;
        EXPECT_EQ(Job(i)->outputSize, 100u + i);
    }
    EXPECT_EQ(outputs.size(), 60u);
    EXPECT_TRUE(outputs.count(dest_ + "/clip" + Ext()));
    EXPECT_TRUE(outputs.count(dest_ + "/clip(1)" + Ext()));
    EXPECT_TRUE(outputs.count(dest_ + "/clip(59)" + Ext()));
}

// Conversions that run side by side share the cores instead of each taking
// ffmpeg's own thread count; one alone leaves the count to ffmpeg.
TEST_F(SchedulerTest, ConvertersAtOnceShareTheCores) {
    // atOnce is the smaller of limit and jobs, the number that can run side by side. Jobs
    // accumulate across cases, so each case looks only at its own from first onward.
    struct Case {
        int limit, jobs, atOnce;
    };
    const Case cases[] = {{1, 2, 1}, {2, 2, 2}, {5, 2, 2}, {5, 1, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.jobs << " jobs, " << c.limit << " at most");
        fs::remove(log_);
        settings_.maxConversions = static_cast<int16_t>(c.limit);
        const int first = JobCount(store_);
        for (int i = 0; i < c.jobs; ++i) AddJob("output:" + std::to_string(10 + i));
        RunToEnd();
        const int threads = ThreadsPerConversion(c.atOnce, CoresAvailable());
        for (int i = first; i < first + c.jobs; ++i) {
            ASSERT_EQ(StatusOf(i), Done);
            for (const FakeCall& call : ReadFakeLog(log_)) {
                if (std::count(call.argv.begin(), call.argv.end(), Job(i)->sourcePath) == 0)
                    continue;
                const auto at = std::find(call.argv.begin(), call.argv.end(), "-brthreads");
                // ThreadsPerConversion returning 0 means the converter gets no -brthreads
                // argument; otherwise the value follows that argument.
                if (threads == 0) {
                    EXPECT_EQ(at, call.argv.end());
                } else {
                    ASSERT_NE(at, call.argv.end());
                    ASSERT_NE(at + 1, call.argv.end());
                    EXPECT_EQ(*(at + 1), std::to_string(threads));
                }
            }
        }
    }
}

// Which source gets the plain name is not fixed, so the outputs are compared as a set. The display
// names both stay "holiday"; only the files differ.
TEST_F(SchedulerTest, TwoSourcesOfOneNameGetNameAndNameOne) {
    AddJob("output:111", "a/holiday");
    AddJob("output:222", "b/holiday");
    RunToEnd();
    ASSERT_EQ(StatusOf(0), Done);
    ASSERT_EQ(StatusOf(1), Done);
    std::set<std::string> outputs{Job(0)->outputPath, Job(1)->outputPath};
    EXPECT_EQ(outputs,
              (std::set<std::string>{dest_ + "/holiday" + Ext(), dest_ + "/holiday(1)" + Ext()}));
    EXPECT_EQ(Job(0)->displayName, "holiday");
    EXPECT_EQ(Job(1)->displayName, "holiday");
}

// Jobs 1 and 2 hang at 50 and 30 until stopped and then exit with -30; job 3 waits for a place.
// The percent averages over all four jobs, the waiting one at 0: (100 + 50 + 30 + 0) / 4 = 45.
TEST_F(SchedulerTest, OverallPercentCountsFinishedJobsAndSlots) {
    AddJob("progress:100;output:10");
    AddJob("stopexit:-30;output:10;progress:50;hang");
    AddJob("stopexit:-30;output:10;progress:30;hang");
    AddJob("output:10");
    front_.maxConversions = 2;
    ASSERT_TRUE(StartConversions());
    // One finished, two converting at 50 and 30, one waiting: 2 / 3, 45 %.
    ASSERT_TRUE(PumpUntil([&] {
        const auto& p = front_.progress;
        return !p.empty() && p.back().active == 2 && p.back().workers == 3 &&
               p.back().percent == 45;
    })) << "last: "
        << front_.progress.back().active << " / " << front_.progress.back().workers << " "
        << front_.progress.back().percent;
    // With two places both taken, job 3 has not started. Stop-all then cancels it along with the
    // two running jobs, while job 0 stays Done.
    EXPECT_EQ(StatusOf(3), Pending);
    int ended = front_.runEndedCalls;
    StopAllConversionsNow();
    WaitForEnd(ended);
    EXPECT_EQ(StatusOf(0), Done);
    for (int i = 1; i < 4; ++i) EXPECT_EQ(StatusOf(i), Cancelled) << i;
}

// With three places, 100, 60 and 20 give 180 / 3 = 60. Stopping job 1 removes its 60 but keeps it
// in the count: (100 + 20) / 3 = 40. After stop-all, only job 0's 100 is left: 100 / 3 truncates
// to 33.
TEST_F(SchedulerTest, StoppedWorkIsNotCountedAsDone) {
    settings_.maxConversions = 3;
    AddJob("progress:100;output:10");
    AddJob("stopexit:-30;output:10;progress:60;hang");
    AddJob("stopexit:-30;output:10;progress:20;hang");
    ASSERT_TRUE(StartConversions());
    // The first at 100, the others at 60 and 20: 60 %.
    ASSERT_TRUE(PumpUntil(
        [&] { return !front_.progress.empty() && front_.progress.back().percent == 60; }));
    const size_t fromStop = front_.progress.size();
    front_.focused = 1;
    StopConversions(false);
    // The stopped one counts nothing, neither now nor once its worker ends.
    ASSERT_TRUE(PumpUntil([&] { return Scheduler.RunFinished == 2; }));
    EXPECT_EQ(Scheduler.RunStopped, 1);
    EXPECT_EQ(front_.progress.back().percent, 40);
    StopAllConversionsNow();
    WaitForEnd(0);
    EXPECT_EQ(Scheduler.RunStopped, 2);
    EXPECT_EQ(front_.progress.back().percent, 33);
    // From the stop on, the overall percent may fall but never rise above where it stood.
    for (size_t i = fromStop; i < front_.progress.size(); ++i)
        EXPECT_LE(front_.progress[i].percent, 60) << i;
}

TEST_F(SchedulerTest, AStopShowsAtOnceAndAConverterThatGoesOnIsEnded) {
    // A converter that goes on writing long after the stop, as ffmpeg
    // finishing its file may.
    ConversionJob* job = AddJob("progress:30;output:300;deaf;sleep:30000");
    // seen collects the job's statuses only from the stop on.
    bool stopped = false;
    std::vector<int16_t> seen; // from the stop on
    front_.onRow = [&](ConversionJob* row) {
        if (row == job && stopped) seen.push_back(row->status.load());
    };
    ASSERT_TRUE(StartConversions());
    ASSERT_TRUE(WaitForProcess(0));
    // Waits until the converter has written progress into its slot, so the stop reaches a
    // conversion that is under way.
    ASSERT_TRUE(PumpUntil([&] {
        double percent = 0;
        return ProgressRead(job->progressSlot, &percent, nullptr) == 1 && percent > 0;
    }));
    front_.focused = 0;
    StopConversions(false);
    stopped = true;
    // The status turns Cancelled when StopConversions returns, before the deaf converter has
    // ended.
    EXPECT_EQ(job->status.load(), Cancelled);
    WaitForEnd(0);
    front_.onRow = nullptr;
    // Cancelled from the stop to the end, never converting again; ended by
    // the program, with its unfinished file.
    EXPECT_EQ(job->status.load(), Cancelled);
    EXPECT_FALSE(seen.empty());
    // No later row update may show the job converting again while its converter still writes.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), Converting), 0);
    EXPECT_TRUE(job->errorText.empty()) << job->errorText;
    EXPECT_FALSE(fs::exists(PartialOutputPath(job->outputPath)));
    EXPECT_TRUE(job->outputPath.empty() || !fs::exists(job->outputPath));
    ExpectNoConverterLeft();
}

// size -1 means no output file may remain.
struct OutcomeCase {
    const char* name;
    const char* script; // one call per run of the source, by the counter
    int16_t status;
    int64_t size; // -1: no output file
    int runs;
};

TEST_F(SchedulerTest, ConverterOutcomesGiveTheJobStatus) {
    // A script with "|" gives a different call for each run of the same source. An exit of -25
    // leads to a second run, and -30 ends as Cancelled. Any other failure, including a crash, a
    // signal, exit 0 without a file or an empty file, is ConvertError with no output left.
    const OutcomeCase cases[] = {
        {"success", "progress:0,50,100;output:4096", Done, 4096, 1},
        {"failure with partial output", "output:500;exit:3", ConvertError, -1, 1},
        {"exit 0 without output", "exit:0", ConvertError, -1, 1},
        {"empty output", "output:0", ConvertError, -1, 1},
        {"crash", "progress:20;output:100;crash", ConvertError, -1, 1},
        {"killed by a signal", "output:100;signal:9", ConvertError, -1, 1},
        {"audio refused, retry succeeds", "output:10;exit:-25|output:800", Done, 800, 2},
        {"audio refused twice", "exit:-25|exit:-25", ConvertError, -1, 2},
        {"stopped by the converter", "output:100;exit:-30", Cancelled, -1, 1},
    };
    // The fake counts runs in this file; it is removed before each case so every case starts again
    // at its first run.
    FakeConvertEnv::Counter(dir_ + "/counter");
    int index = 0;
    for (const OutcomeCase& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(dir_ + "/counter");
        ConversionJob* job = AddJob(c.script);
        RunToEnd();
        EXPECT_EQ(job->status.load(), c.status);
        EXPECT_EQ(RunsOf(index), c.runs);
        // One job is added per case, so case index i converts clip<i> and its output path is set
        // even when no file remains.
        std::string expected = dest_ + "/clip" + std::to_string(index) + Ext();
        EXPECT_EQ(job->outputPath, expected);
        if (c.size < 0) {
            EXPECT_FALSE(fs::exists(expected));
        } else {
            ASSERT_TRUE(fs::exists(expected));
            EXPECT_EQ(static_cast<int64_t>(fs::file_size(expected)), c.size);
            EXPECT_EQ(static_cast<int64_t>(job->outputSize), c.size);
        }
        EXPECT_EQ(front_.busyCalls.back(), false);
        ++index;
    }
    ExpectNoConverterLeft();
}

// With one place, two failing jobs come before a good one. The run goes on, JobFinished reports
// each job with its final status before RunEnded, and the overall percent still ends at 100.
TEST_F(SchedulerTest, FailedJobDoesNotStopTheRun) {
    settings_.maxConversions = 1;
    AddJob("output:100;crash");
    AddJob("exit:7");
    AddJob("output:300");
    RunToEnd();
    EXPECT_EQ(StatusOf(0), ConvertError);
    EXPECT_EQ(StatusOf(1), ConvertError);
    EXPECT_EQ(StatusOf(2), Done);
    EXPECT_EQ(front_.runEndedCalls, 1);
    // Each job is reported with its final status as it ends, before the run ends.
    const std::string error = std::to_string(ConvertError);
    EXPECT_EQ(front_.finishes, (std::vector<std::string>{"0:" + error, "1:" + error,
                                                         "2:" + std::to_string(Done), "end"}));
    EXPECT_GE(front_.commandStateCalls, 3);
    ASSERT_FALSE(front_.progress.empty());
    EXPECT_EQ(front_.progress.back().percent, 100);
}

TEST_F(SchedulerTest, MissingConverterFailsEveryJob) {
    // Points the scheduler at a converter path that does not exist, so every job fails and nothing
    // is written to the destination.
    SchedulerInit(&front_, store_, &settings_, dir_ + "/no-such-converter");
    AddJob("output:10");
    AddJob("output:10");
    RunToEnd();
    EXPECT_EQ(StatusOf(0), ConvertError);
    EXPECT_EQ(StatusOf(1), ConvertError);
    EXPECT_TRUE(fs::is_empty(dest_));
}

// exitAfter with a job that fails: the run ends idle and still asks the window to close once.
TEST_F(SchedulerTest, SingleFailingRunEndsIdle) {
    settings_.exitAfter = 1;
    AddJob("exit:1");
    RunToEnd();
    EXPECT_EQ(StatusOf(0), ConvertError);
    EXPECT_EQ(front_.busyCalls, (std::vector<bool>{true, false}));
    EXPECT_EQ(front_.runEndedCalls, 1);
    // A failure is no reason to skip the end-of-run exit.
    EXPECT_EQ(front_.closeCalls, 1);
}

// Answering no to the stop-all question stops nothing, yet it leaves StopAllMark set. That is
// enough to skip both the exit and the shutdown that the settings asked for, and the question is
// asked only once.
TEST_F(SchedulerTest, StopAllAnsweredCancelLetsEverythingFinishWithoutExit) {
    settings_.exitAfter = 1;
    settings_.shutdownAfter = 1;
    front_.answers[RunQuestion::StopAll] = false;
    AddJob("progress:10;sleep:300;output:10");
    AddJob("progress:10;sleep:300;output:10");
    AddJob("output:10");
    front_.maxConversions = 2;
    ASSERT_TRUE(StartConversions());
    ASSERT_TRUE(WaitForProcess(0));
    StopConversions(true);
    EXPECT_TRUE(Scheduler.StopAllMark);
    WaitForEnd(0);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(StatusOf(i), Done) << i;
    EXPECT_EQ(front_.closeCalls, 0);
    EXPECT_FALSE(Scheduler.ShutdownPending);
    EXPECT_EQ(std::count(front_.asked.begin(), front_.asked.end(), RunQuestion::StopAll), 1);
}

// With no worker running there is nothing to stop, so no question is asked and no mark is set.
TEST_F(SchedulerTest, StopAllWithoutWorkersAsksNothing) {
    StopConversions(true);
    EXPECT_TRUE(front_.asked.empty());
    EXPECT_FALSE(Scheduler.StopAllMark);
}

// With two places, job 2 is stopped while still Pending and is never run. Jobs 0 and 1 are stopped
// one by one once their converters are up. Because no stop-all happened, the mark stays clear and
// exitAfter still closes the window.
TEST_F(SchedulerTest, StoppingEveryJobOneByOneStillExits) {
    settings_.exitAfter = 1;
    for (int i = 0; i < 3; ++i) AddJob("stopexit:-30;output:10;progress:10;hang");
    front_.maxConversions = 2;
    ASSERT_TRUE(StartConversions());
    ASSERT_TRUE(WaitForStatus(2, Pending));
    front_.focused = 2;
    StopConversions(false);
    EXPECT_EQ(StatusOf(2), Cancelled);
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(WaitForProcess(i));
        front_.focused = i;
        StopConversions(false);
        EXPECT_EQ(StatusOf(i), Cancelled);
    }
    WaitForEnd(0);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(StatusOf(i), Cancelled) << i;
    EXPECT_FALSE(Scheduler.StopAllMark);
    EXPECT_EQ(front_.closeCalls, 1);
    EXPECT_EQ(RunsOf(2), 0);
    ExpectNoConverterLeft();
}

// Answering no to StopOne lets job 0 finish as Done. Afterwards, a stop on a Done job, on no row
// (-1) and on a row past the end (7) asks nothing and changes nothing.
TEST_F(SchedulerTest, StopOneAnsweredCancelOrOnAFinishedJobChangesNothing) {
    front_.answers[RunQuestion::StopOne] = false;
    AddJob("progress:10;sleep:200;output:10");
    AddJob("output:10");
    ASSERT_TRUE(StartConversions());
    ASSERT_TRUE(WaitForProcess(0));
    front_.focused = 0;
    StopConversions(false);
    EXPECT_NE(StatusOf(0), Cancelled);
    WaitForEnd(0);
    EXPECT_EQ(StatusOf(0), Done);
    size_t asked = front_.asked.size();
    front_.answers[RunQuestion::StopOne] = true;
    StopConversions(false); // Done: not stoppable, no question
    front_.focused = -1;
    StopConversions(false);
    front_.focused = 7;
    StopConversions(false);
    EXPECT_EQ(front_.asked.size(), asked);
    EXPECT_EQ(StatusOf(0), Done);
}

// With only Cancelled jobs listed, the convert command offers a retry. Yes requeues both and runs
// them to Done, without opening the add dialog.
TEST_F(SchedulerTest, ConvertCommandOffersToRetryCancelledJobs) {
    AddJob("output:10")->status = Cancelled;
    AddJob("output:10")->status = Cancelled;
    ConvertCommand();
    WaitForEnd(0);
    EXPECT_EQ(front_.asked, (std::vector<RunQuestion>{RunQuestion::RetryCancelled}));
    EXPECT_EQ(front_.requeuedCalls, 1);
    EXPECT_EQ(front_.addDialogCalls, 0);
    EXPECT_EQ(StatusOf(0), Done);
    EXPECT_EQ(StatusOf(1), Done);
}

// The first job's recorded path already holds another file, so the retry picks clip0(1) and leaves
// that file as it is. The second job shares a path with a Done job, so it converts to its own
// clip1 and the shared file keeps its contents.
TEST_F(SchedulerTest, RetriedJobNeverDeletesAFileItDidNotReserve) {
    // Entries as the history file gives them: their paths name files this
    // session never created (a user's file, another entry's finished video).
    ConversionJob* stopped = AddJob("output:10");
    stopped->status = Cancelled;
    stopped->outputPath = dest_ + "/clip0" + Ext();
    std::ofstream(stopped->outputPath) << "the user's own file";
    ConversionJob* sharing = AddJob("output:10");
    sharing->status = Cancelled;
    sharing->outputPath = dest_ + "/shared" + Ext();
    std::ofstream(sharing->outputPath) << "converted";
    ConversionJob* owner = AddJob("output:10");
    owner->status = Done;
    owner->outputPath = sharing->outputPath;

    ConvertCommand();
    WaitForEnd(0);
    ASSERT_EQ(StatusOf(0), Done);
    EXPECT_EQ(Job(0)->outputPath, dest_ + "/clip0(1)" + Ext());
    EXPECT_EQ(fs::file_size(Job(0)->outputPath), 10u);
    ASSERT_EQ(StatusOf(1), Done);
    EXPECT_EQ(Job(1)->outputPath, dest_ + "/clip1" + Ext());
    for (const auto& [name, text] :
         {std::pair{"/clip0", "the user's own file"}, std::pair{"/shared", "converted"}}) {
        std::ifstream kept(dest_ + name + Ext());
        std::string line;
        std::getline(kept, line);
        EXPECT_EQ(line, text) << name;
    }
}

// Declining the retry opens the add dialog instead, with no confirmation and no worker started;
// the jobs stay Cancelled.
TEST_F(SchedulerTest, ConvertCommandRetryDeclinedOpensTheAddDialog) {
    front_.answers[RunQuestion::RetryCancelled] = false;
    AddJob("output:10")->status = Cancelled;
    AddJob("output:10")->status = Cancelled;
    ConvertCommand();
    EXPECT_EQ(front_.addDialogCalls, 1);
    EXPECT_EQ(front_.requeuedCalls, 0);
    EXPECT_EQ(front_.confirmCalls, 0);
    EXPECT_EQ(StatusOf(0), Cancelled);
    EXPECT_EQ(StatusOf(1), Cancelled);
    EXPECT_EQ(CountLiveWorkers(), 0);
}

// On an empty list no question is asked; the add dialog opens at once.
TEST_F(SchedulerTest, ConvertCommandOnAnEmptyListOpensTheAddDialog) {
    ConvertCommand();
    EXPECT_TRUE(front_.asked.empty());
    EXPECT_EQ(front_.addDialogCalls, 1);
    EXPECT_EQ(front_.confirmCalls, 0);
}

// Declining the shutdown question makes StartConversions return false before the confirmation, the
// settings save or any converter call.
TEST_F(SchedulerTest, ShutdownQuestionDeclinedStartsNothing) {
    settings_.shutdownAfter = 1;
    front_.answers[RunQuestion::ShutdownAfter] = false;
    AddJob("output:10");
    EXPECT_FALSE(StartConversions());
    EXPECT_EQ(front_.confirmCalls, 0);
    EXPECT_EQ(front_.saveCalls, 0);
    EXPECT_EQ(StatusOf(0), Ready);
    EXPECT_EQ(CountLiveWorkers(), 0);
    EXPECT_TRUE(front_.busyCalls.empty());
    EXPECT_TRUE(ReadFakeLog(log_).empty());
}

// Cancelling the confirmation still returns true, but nothing is saved, no busy state is set and
// the job stays Ready.
TEST_F(SchedulerTest, SettingsDialogCancelledStartsNothing) {
    front_.confirmAnswer = false;
    AddJob("output:10");
    EXPECT_TRUE(StartConversions());
    EXPECT_EQ(front_.confirmCalls, 1);
    EXPECT_EQ(front_.saveCalls, 0);
    EXPECT_EQ(StatusOf(0), Ready);
    EXPECT_EQ(CountLiveWorkers(), 0);
    EXPECT_TRUE(front_.busyCalls.empty());
}

// The shutdown question is asked once, at the start. After the run, the power-off is marked
// pending and the window is closed once.
TEST_F(SchedulerTest, ShutdownAfterARunClosesTheWindowAndMarksThePowerOff) {
    settings_.shutdownAfter = 1;
    AddJob("output:10");
    RunToEnd();
    EXPECT_EQ(front_.asked, (std::vector<RunQuestion>{RunQuestion::ShutdownAfter}));
    EXPECT_TRUE(Scheduler.ShutdownPending);
    EXPECT_EQ(front_.closeCalls, 1);
}

// The limit is part of the settings that workers read, so it is changed under JobLockGuard before
// SchedulerSettingsChanged is called. Raising it from 1 to 3 starts jobs 1 and 2 in list order.
// Lowering it to 1 and stopping job 0 leaves two running, still above the limit, so job 3 stays
// Pending, and neither job 3 nor job 4 ever runs.
TEST_F(SchedulerTest, RaisingTheLimitLetsTwoMoreStart) {
    settings_.maxConversions = 1;
    for (int i = 0; i < 5; ++i) AddJob("progress:10;hang");
    ASSERT_TRUE(StartConversions());
    ASSERT_TRUE(WaitForProcess(0));
    EXPECT_EQ(StatusOf(1), Pending);
    {
        JobLockGuard lock;
        settings_.maxConversions = 3;
    }
    SchedulerSettingsChanged();
    ASSERT_TRUE(WaitForProcess(1));
    ASSERT_TRUE(WaitForProcess(2));
    EXPECT_EQ(StatusOf(3), Pending);
    EXPECT_EQ(StatusOf(4), Pending);
    EXPECT_EQ(Scheduler.ActiveCount.load(), 3);
    EXPECT_EQ(front_.startOrder, (std::vector<int>{0, 1, 2}));
    // Lowering it lets the running ones finish and holds the rest back.
    {
        JobLockGuard lock;
        settings_.maxConversions = 1;
    }
    SchedulerSettingsChanged();
    front_.focused = 0;
    StopConversions(false);
    ASSERT_TRUE(PumpUntil([] { return Scheduler.ActiveCount.load() == 2; }));
    EXPECT_EQ(StatusOf(3), Pending);
    StopAllConversionsNow();
    WaitForEnd(0);
    EXPECT_EQ(RunsOf(3), 0);
    EXPECT_EQ(RunsOf(4), 0);
}

struct ProbeCase {
    const char* name;
    const char* script;
    AddOutcome outcome;
};

// AddVideoFile probes the file with the fake converter. Only an accepted probe adds a job: its
// duration of 42.9 is stored as 42, its status is Ready and its display name is the file name
// without the extension. An exit of -20 gives InvalidVideo and a crash gives Refused.
TEST_F(SchedulerTest, ProbeOutcomes) {
    const ProbeCase cases[] = {
        {"accepted", "duration:42.9", AddOutcome::Added},
        {"invalid video", "exit:-20", AddOutcome::InvalidVideo},
        {"crashed probe", "crash", AddOutcome::Refused},
    };
    for (const ProbeCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir_ + "/src/" + c.name + ".xyz";
        std::ofstream(path) << "fake-script:" << c.script << "\n";
        int before = JobCount(store_);
        EXPECT_EQ(AddVideoFile(store_, settings_, FakeConvertPath(), path), c.outcome);
        EXPECT_EQ(JobCount(store_), before + (c.outcome == AddOutcome::Added ? 1 : 0));
    }
    ASSERT_EQ(JobCount(store_), 1);
    EXPECT_EQ(Job(0)->duration, 42u);
    EXPECT_EQ(StatusOf(0), Ready);
    EXPECT_EQ(Job(0)->displayName, "accepted");
}

// The list is filled to MaxJobs with Done entries. While Busy is set, adding is refused with
// ListFull and the first entry is still the same object; once Busy is clear, the oldest entry is
// dropped and the new job appended at the end.
TEST_F(SchedulerTest, FullListRefusesAddingDuringARun) {
    // Dropping the oldest entry could free a job whose worker still runs.
    for (int i = 0; i < MaxJobs; ++i) {
        ConversionJob* job = JobCreate("/videos/old.avi");
        job->status = Done;
        JobStoreAppend(store_, job);
    }
    ConversionJob* first = Job(0);
    std::string path = dir_ + "/src/new.avi";
    std::ofstream(path) << "fake-script:duration:5\n";
    Scheduler.Busy = true;
    EXPECT_EQ(AddVideoFile(store_, settings_, FakeConvertPath(), path), AddOutcome::ListFull);
    Scheduler.Busy = false;
    EXPECT_EQ(JobCount(store_), MaxJobs);
    EXPECT_EQ(Job(0), first);
    // Between runs the oldest entry makes room.
    EXPECT_EQ(AddVideoFile(store_, settings_, FakeConvertPath(), path), AddOutcome::Added);
    EXPECT_EQ(JobCount(store_), MaxJobs);
    EXPECT_EQ(Job(MaxJobs - 1)->sourcePath, path);
}

// Points in a job's life at which the stop is issued.
enum class StopMoment { Pending, RightAfterStart, Converting, ConvertingWithOutput, Finishing };

struct StopCase {
    const char* name;
    StopMoment moment;
    const char* script;
    // Checked after WaitForEnd; it can differ from the Cancelled shown at the moment of the stop.
    int16_t status; // once its converter has ended
};

// Each case first runs a job to Done, then starts a neighbour and the target, and stops only the
// target. The neighbour must still finish with its 1000 bytes, the earlier output must keep its
// 2048 bytes, and the target must leave no file and no reservation. A stop ends as Cancelled only
// when the converter answers it with -30; any other outcome, including an empty file after exit 0,
// is ConvertError.
TEST_F(SchedulerTest, StopAtEveryMomentCancelsOnlyThatJob) {
    const StopCase cases[] = {
        {"while pending", StopMoment::Pending, "output:100", Cancelled},
        {"right after start", StopMoment::RightAfterStart, "progress:5;output:100;sleep:200",
         Cancelled},
        {"stopped converter removes its unfinished file", StopMoment::ConvertingWithOutput,
         "stopexit:-30;output:300;progress:40;hang", Cancelled},
        {"while finishing", StopMoment::Finishing,
         "progress:100;output:500;stopexit:-30;sleep:30000", Cancelled},
        // A converter that fails on the stop is an error, not a clean stop.
        {"stopped converter fails", StopMoment::Converting, "progress:40;hang", ConvertError},
        {"stopped converter fails, partial output", StopMoment::Converting,
         "output:300;progress:40;hang", ConvertError},
        {"stopped converter leaves an empty file", StopMoment::Converting,
         "stopexit:0;output:0;progress:40;hang", ConvertError},
    };
    int base = 0;
    for (const StopCase& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(log_);
        // A neighbour that finished before, one that converts beside the stopped job.
        ConversionJob* finished = AddJob("output:2048", "done" + std::to_string(base));
        RunToEnd();
        ASSERT_EQ(finished->status.load(), Done);
        bool pending = c.moment == StopMoment::Pending;
        // For the Pending case, one place and a neighbour sleeping 400 ms keep the target waiting;
        // the other cases run both side by side.
        settings_.maxConversions = pending ? 1 : 2;
        ConversionJob* neighbour = AddJob(pending ? "progress:10;sleep:400;output:1000"
                                                  : "progress:10;sleep:100;output:1000");
        ConversionJob* target = AddJob(c.script);
        front_.focused = target->position;
        bool stoppedInRow = false;
        if (c.moment == StopMoment::RightAfterStart) {
            // The stop is issued from inside the first row update that shows the target Starting,
            // the earliest point at which it has left Pending.
            front_.onRow = [&](ConversionJob* job) {
                if (job == target && !stoppedInRow && job->status.load() == Starting) {
                    stoppedInRow = true;
                    StopConversions(false);
                }
            };
        }
        int ended = front_.runEndedCalls;
        ASSERT_TRUE(StartConversions());
        switch (c.moment) {
        case StopMoment::Pending:
            ASSERT_TRUE(WaitForProcess(neighbour->position));
            ASSERT_EQ(target->status.load(), Pending);
            StopConversions(false);
            break;
        case StopMoment::RightAfterStart:
            break;
        case StopMoment::Converting:
        case StopMoment::ConvertingWithOutput:
        case StopMoment::Finishing:
            ASSERT_TRUE(WaitForProcess(target->position));
            // Waits until the converter has written progress into its slot, so the stop lands
            // while the conversion is under way.
            ASSERT_TRUE(PumpUntil([&] {
                double percent = 0;
                return ProgressRead(target->progressSlot, &percent, nullptr) == 1 && percent > 0;
            }));
            StopConversions(false);
            break;
        }
        // Except when issued from inside the row update, the stop makes the job Cancelled before
        // StopConversions returns, whatever its converter does next.
        if (c.moment != StopMoment::RightAfterStart) {
            EXPECT_EQ(target->status.load(), Cancelled);
        }
        WaitForEnd(ended);
        front_.onRow = nullptr;
        if (c.moment == StopMoment::RightAfterStart) {
            EXPECT_TRUE(stoppedInRow);
        }
        EXPECT_EQ(target->status.load(), c.status);
        EXPECT_EQ(neighbour->status.load(), Done);
        EXPECT_EQ(fs::file_size(neighbour->outputPath), 1000u);
        EXPECT_EQ(fs::file_size(finished->outputPath), 2048u);
        if (c.moment == StopMoment::Pending || c.moment == StopMoment::RightAfterStart) {
            EXPECT_EQ(RunsOf(target->position), 0);
        }
        // A run that did not finish leaves no file behind, and nothing of it
        // is left to clean up.
        EXPECT_TRUE(target->outputPath.empty() || !fs::exists(target->outputPath))
            << target->outputPath;
        EXPECT_FALSE(ReleaseOutputReservation(*target));
        EXPECT_TRUE(fs::exists(neighbour->outputPath));
        EXPECT_TRUE(fs::exists(finished->outputPath));
        ExpectNoConverterLeft();
        // Each case adds three jobs, so done<base> is a new name every time.
        base += 3;
    }
}

// Whether the stop byte of slot index is set, as the converter reads it.
bool StopByteSet(int index) {
    // Maps the channel read-only by name, as the converter would. The descriptor can be closed as
    // soon as the mapping exists, and any failure to open or map reads as not set.
    const std::string name = std::string(kProgressNamePrefix) + ProgressChannelName();
    const int fd = shm_open(name.c_str(), O_RDONLY, 0);
    if (fd < 0) return false;
    void* map = mmap(nullptr, kProgressChannelSize, PROT_READ, MAP_SHARED, fd, 0);
    close(fd);
    if (map == MAP_FAILED) return false;
    const bool set = static_cast<const ProgressSlot*>(map)[index].stop != 0;
    munmap(map, kProgressChannelSize);
    return set;
}

TEST_F(SchedulerTest, EntriesFromTheHistoryHaveNoSlotAndStopNothing) {
    // Entries as an old history file gives them, with every status that
    // once stood for a job under way.
    const std::string history = dir_ + "/history.dat";
    {
        // Every status saved here once marked a job under way, and each entry claims slot 0.
        JobStore* old = JobStoreCreate();
        for (int16_t status : {Starting, GetInfo, Downloading, NotFound, Converting}) {
            ConversionJob* job = JobCreate(dir_ + "/src/old.avi");
            job->status = status;
            job->progressSlot = 0;
            JobStoreAppend(old, job);
        }
        ASSERT_TRUE(HistorySave(old, history));
        JobStoreRelease(old);
    }
    ASSERT_TRUE(HistoryLoad(store_, history));
    const int loaded = JobCount(store_);
    ASSERT_EQ(loaded, 5);
    std::vector<int16_t> statuses;
    for (int i = 0; i < loaded; ++i) statuses.push_back(StatusOf(i));

    // This run's conversion takes the first slot, the one a history entry
    // once claimed too.
    ConversionJob* running = AddJob("stopexit:-30;progress:10;hang");
    ASSERT_TRUE(StartConversions());
    ASSERT_TRUE(WaitForProcess(running->position));
    // The new conversion holds slot 0, the slot every loaded entry had recorded.
    ASSERT_EQ(running->progressSlot.load(), 0);
    for (int i = 0; i < loaded; ++i) {
        SCOPED_TRACE(i);
        // Loaded entries come back with no slot, so a stop on them asks nothing and cannot set
        // slot 0's stop byte, which belongs to the running job.
        EXPECT_EQ(Job(i)->progressSlot.load(), -1);
        front_.focused = i;
        StopConversions(false);
    }
    EXPECT_TRUE(front_.asked.empty());
    EXPECT_FALSE(StopByteSet(0));
    EXPECT_EQ(running->status.load(), Converting);
    for (int i = 0; i < loaded; ++i) EXPECT_EQ(StatusOf(i), statuses[i]) << i;

    // Even stop-all leaves the loaded entries' statuses alone; only the running job becomes
    // Cancelled.
    StopAllConversionsNow();
    WaitForEnd(0);
    EXPECT_EQ(running->status.load(), Cancelled);
    for (int i = 0; i < loaded; ++i) EXPECT_EQ(StatusOf(i), statuses[i]) << i;
}

// With one place, job 1 starts only after job 0 is Done, and by then the whole destination tree
// has been removed; the job creates it again and writes there.
TEST_F(SchedulerTest, RemovedDestinationIsCreatedAgain) {
    settings_.maxConversions = 1;
    settings_.destFolder = dir_ + "/later/deeper";
    AddJob("output:10");
    AddJob("output:20");
    front_.onRow = [&](ConversionJob* job) {
        if (job->position == 0 && job->status.load() == Done) fs::remove_all(dir_ + "/later");
    };
    RunToEnd();
    EXPECT_EQ(StatusOf(0), Done);
    ASSERT_EQ(StatusOf(1), Done);
    EXPECT_EQ(fs::file_size(Job(1)->outputPath), 20u);
    EXPECT_EQ(fs::path(Job(1)->outputPath).parent_path(), dir_ + "/later/deeper");
}

TEST_F(SchedulerTest, UnusableDestinationFailsTheJobs) {
    // A file where the folder should be: it cannot be created.
    std::ofstream(dir_ + "/blocker") << "x";
    // A regular file stands where a folder of the path should be, so the folder cannot be created
    // and the job fails before its converter runs, leaving no output path.
    settings_.destFolder = dir_ + "/blocker/out";
    AddJob("output:10");
    RunToEnd();
    EXPECT_EQ(StatusOf(0), ConvertError);
    EXPECT_TRUE(Job(0)->outputPath.empty());
    EXPECT_EQ(RunsOf(0), 0);
    // A folder nobody may write in, root included.
    settings_.destFolder = "/proc";
    AddJob("output:10");
    RunToEnd();
    EXPECT_EQ(StatusOf(1), ConvertError);
    EXPECT_FALSE(fs::exists(Job(1)->outputPath));
}

// With one place, both settings change while job 0 converts. Job 1 writes into the new folder, but
// both jobs keep the profile in force when the run started, and with it the .mp4 extension.
TEST_F(SchedulerTest, DestinationIsReadWhenAJobStartsAndTheProfileWhenTheRunStarts) {
    settings_.maxConversions = 1;
    const int16_t profile = settings_.profileId;
    AddJob("output:10");
    AddJob("output:10");
    std::string second = dir_ + "/second";
    front_.onRow = [&](ConversionJob* job) {
        if (job->position == 0 && job->status.load() == Converting) {
            JobLockGuard lock;
            settings_.destFolder = second;
            settings_.profileId = 5000; // MP3: a later job must not follow it
        }
    };
    RunToEnd();
    EXPECT_EQ(fs::path(Job(0)->outputPath).parent_path(), dest_);
    EXPECT_EQ(fs::path(Job(1)->outputPath).parent_path(), second);
    for (int i : {0, 1}) {
        EXPECT_EQ(Job(i)->profileId, profile) << i;
        EXPECT_EQ(fs::path(Job(i)->outputPath).extension(), ".mp4") << i;
    }
}

// The look-back covers at most 50 entries: Pending job 3 is seen from position 4 up to 53 (50
// back) but not from 54 (51 back). A job never counts itself, and position 0 has nothing before
// it.
TEST_F(SchedulerTest, EarlierPendingLooksBackFiftyEntries) {
    for (int i = 0; i < 60; ++i) AddJob("output:1")->status = Done;
    Job(3)->status = Pending;
    EXPECT_FALSE(HasEarlierPendingJob(3));
    EXPECT_TRUE(HasEarlierPendingJob(4));
    EXPECT_TRUE(HasEarlierPendingJob(53));
    EXPECT_FALSE(HasEarlierPendingJob(54));
    EXPECT_FALSE(HasEarlierPendingJob(0));
    for (int i = 0; i < 60; ++i) Job(i)->status = Done;
}

// The second job is appended under JobLockGuard because running workers read the list. A second
// StartConversions during the run returns true without asking for confirmation again, and the new
// job stays Ready after the run ends.
TEST_F(SchedulerTest, SecondStartDuringARunIsIgnored) {
    AddJob("progress:10;sleep:300;output:10");
    ASSERT_TRUE(StartConversions());
    {
        // The list grows under the lock while workers read it.
        JobLockGuard lock;
        AddJob("output:10");
    }
    EXPECT_TRUE(StartConversions());
    EXPECT_EQ(front_.confirmCalls, 1);
    EXPECT_EQ(StatusOf(1), Ready);
    WaitForEnd(0);
    EXPECT_EQ(Scheduler.RunQueued, 1);
    EXPECT_EQ(Scheduler.RunFinished, 1);
    EXPECT_EQ(StatusOf(0), Done);
    EXPECT_EQ(StatusOf(1), Ready);
}

// Eight jobs with eight places finish at nearly the same moment. Over five rounds there must still
// be exactly one end, one window close and one busy-off per run.
TEST_F(SchedulerTest, JobsEndingTogetherEndTheRunOnce) {
    settings_.maxConversions = 8;
    settings_.exitAfter = 1;
    for (int round = 0; round < 5; ++round) {
        for (int i = 0; i < 8; ++i) AddJob("output:10");
        RunToEnd();
    }
    EXPECT_EQ(front_.runEndedCalls, 5);
    EXPECT_EQ(front_.closeCalls, 5);
    EXPECT_EQ(std::count(front_.busyCalls.begin(), front_.busyCalls.end(), false), 5);
}

} // namespace
