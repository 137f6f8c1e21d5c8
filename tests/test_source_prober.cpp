// SourceProber over the scripted fake converter: verdicts in the order the
// files were offered whatever run answered them, a crashed or hung run
// costing only the file it was on, and a stop that leaves no run behind,
// whenever it comes.
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "converter/sizetext.h"
#include "jobs/adding.h"
#include "jobs/job.h"
#include "jobs/scheduler.h"
#include "jobs/source_prober.h"
#include "tests/fake/fake_log.h"
#include "tests/test_support.h"
#include "util/textutil.h"

namespace {

// The base fixture supplies dir_, the fake converter's path and the log (log_) in which each
// converter call records its pid.
class SourceProberTest : public FakeConvertTest {
protected:
    SourceProberTest() : FakeConvertTest("movenna-prober-") {}

    // A source whose probe follows script.
    std::string Source(const std::string& name, const std::string& script) {
        const std::string path = dir_ + "/" + name;
        // The file's content is the script that the fake converter follows when it probes this
        // path.
        std::ofstream(path) << "fake-script:" << script << "\n";
        return path;
    }

    // Everything the prober says until it is finished.
    static std::vector<ProbeVerdict> Drain(SourceProber& prober) {
        std::vector<ProbeVerdict> verdicts;
        // Appends verdicts until the prober reports Finished, waiting on the prober for up to 50
        // ms between polls, and gives up after kWaitLimit.
        EXPECT_TRUE(PollUntil(
            [&] {
                prober.Poll(verdicts);
                return prober.Finished();
            },
            kWaitLimit, [&] { prober.Wait(50); }));
        return verdicts;
    }
};

// An empty reasonHas matches every reason, because find("") returns 0.
struct Case {
    const char* name;
    const char* script;
    AddOutcome outcome;
    uint32_t duration;
    const char* reasonHas;
};

TEST_F(SourceProberTest, VerdictsComeInOfferOrderWhateverRunAnswers) {
    // More files than one run takes, some slow, so that the second run
    // answers later files before the first has answered earlier ones.
    const Case cases[] = {
        {"slow.avi", "sleep:300;duration:12.7", AddOutcome::Added, 12, ""},
        {"audio.mp3", "duration:3", AddOutcome::Added, 3, ""},
        {"raw.h264", "duration:-1", AddOutcome::Added, 0, ""},
        {"nonsense.avi", "duration:-5", AddOutcome::InvalidVideo, 0, ""},
        {"zeros.mp4", "exit:-20", AddOutcome::InvalidVideo, 0, ""},
        {"broken.mkv", "exit:3", AddOutcome::Refused, 0, "fake: exit 3"},
        {"tab\tand\nline.mov", "duration:7", AddOutcome::Added, 7, ""},
        {"back\\slash.mp4", "duration:8", AddOutcome::Added, 8, ""},
    };
    std::vector<std::string> paths;
    std::vector<const Case*> expected;
    for (int round = 0; round < 12; ++round) {
        for (const Case& c : cases) {
            // The round prefix keeps all 96 names distinct; the tab, newline and backslash names
            // check that awkward paths come back unchanged.
            paths.push_back(Source(std::to_string(round) + "-" + c.name, c.script));
            expected.push_back(&c);
        }
    }
    // The 2 passed here matches the two run pids the log must show for 96 files.
    SourceProber prober(FakeConvertPath(), 2);
    for (const std::string& path : paths) prober.Offer(path);
    prober.Close();
    const std::vector<ProbeVerdict> verdicts = Drain(prober);
    ASSERT_EQ(verdicts.size(), paths.size());
    for (size_t i = 0; i < verdicts.size(); ++i) {
        SCOPED_TRACE(paths[i]);
        EXPECT_EQ(verdicts[i].path, paths[i]);
        EXPECT_EQ(verdicts[i].outcome, expected[i]->outcome);
        EXPECT_EQ(verdicts[i].duration, expected[i]->duration);
        EXPECT_NE(verdicts[i].reason.find(expected[i]->reasonHas), std::string::npos)
            << verdicts[i].reason;
    }
    // One library load served many files: two runs, not one per file.
    std::set<long> runs;
    for (const FakeCall& call : ReadFakeLog(log_)) runs.insert(call.pid);
    EXPECT_EQ(runs.size(), 2u);
    // Delivered counts the verdicts handed out, which here is every one that was offered.
    EXPECT_EQ(prober.Delivered(), paths.size());
}

TEST_F(SourceProberTest, ACrashOrHangCostsOnlyItsOwnFile) {
    struct Bad {
        const char* script;
        const char* reasonHas;
    };
    const Bad bads[] = {
        {"crash", "signal 11"},
        {"signal:9", "signal 9"},
        {"hang", "stopped answering"},
    };
    for (const Bad& bad : bads) {
        SCOPED_TRACE(bad.script);
        std::vector<std::string> paths;
        for (int i = 0; i < 6; ++i)
            paths.push_back(i == 2 ? Source("bad.avi", bad.script)
                                   : Source(std::to_string(i) + ".avi", "duration:5"));
        // One run with a 1500 ms limit: the bad file sits at index 2, so the files both before and
        // after it must still get their own verdicts.
        SourceProber prober(FakeConvertPath(), 1, 1500);
        for (const std::string& path : paths) prober.Offer(path);
        prober.Close();
        const std::vector<ProbeVerdict> verdicts = Drain(prober);
        ASSERT_EQ(verdicts.size(), paths.size());
        for (size_t i = 0; i < verdicts.size(); ++i) {
            EXPECT_EQ(verdicts[i].path, paths[i]);
            if (i == 2) {
                EXPECT_EQ(verdicts[i].outcome, AddOutcome::Refused);
                EXPECT_NE(verdicts[i].reason.find(bad.reasonHas), std::string::npos)
                    << verdicts[i].reason;
            } else {
                EXPECT_EQ(verdicts[i].outcome, AddOutcome::Added);
                EXPECT_EQ(verdicts[i].duration, 5u);
            }
        }
    }
}

TEST_F(SourceProberTest, StopEndsTheRunsAtOnce) {
    SourceProber prober(FakeConvertPath(), 2);
    const std::string quick = Source("quick.avi", "duration:1");
    prober.Offer(quick);
    std::vector<ProbeVerdict> verdicts;
    // Waits for the quick file's verdict first, so that exactly one verdict exists before the
    // hanging files arrive.
    ASSERT_TRUE(PollUntil([&] { return prober.Poll(verdicts) > 0; }));
    for (int i = 0; i < 40; ++i) prober.Offer(Source(std::to_string(i) + ".avi", "hang"));
    // Both runs are busy on a hanging file.
    ASSERT_TRUE(PollUntil([&] {
        std::set<long> pids;
        for (const FakeCall& call : ReadFakeLog(log_)) pids.insert(call.pid);
        // Three log lines are the quick file plus one hanging file in each of two runs.
        return pids.size() == 2 && ReadFakeLog(log_).size() >= 3;
    }));
    prober.Stop();
    // Stop returns only after the prober is finished and stopped, with no verdict left to hand
    // out.
    EXPECT_TRUE(prober.Finished());
    EXPECT_TRUE(prober.Stopped());
    EXPECT_EQ(prober.Poll(verdicts), 0u);
    ASSERT_EQ(verdicts.size(), 1u);
    EXPECT_EQ(verdicts[0].path, quick);
    for (const FakeCall& call : ReadFakeLog(log_)) {
        errno = 0;
        EXPECT_TRUE(kill(static_cast<pid_t>(call.pid), 0) != 0 && errno == ESRCH)
            << "run " << call.pid << " outlived the stop";
    }
    // Offers after the stop are ignored.
    prober.Offer(quick);
    // One quick file plus 40 hanging ones make 41; the offer made after the stop is not counted.
    EXPECT_EQ(prober.Offered(), 41u);
}

TEST_F(SourceProberTest, AStopRacingHandOversIsSafeAtAnyMoment) {
    // As a window whose user holds Esc while files are handed over: the
    // finder offers, the window polls, one stop lands at any moment (a
    // second one from another thread on some rounds) and the end of the
    // adding stops again. Meant to run under the sanitizers.
    const std::string quick = Source("quick.avi", "duration:1");
    const std::string slow = Source("slow.avi", "sleep:2;duration:2");
    // Every third file is the slow one, which is how the expected path at any index is derived.
    const auto expectedPath = [&](size_t i) { return i % 3 == 2 ? slow : quick; };
    constexpr int kRounds = 300;
    constexpr size_t kFiles = 80; // more than one run takes: a second run starts
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        SourceProber prober(FakeConvertPath(), 2);
        // Spread over the first milliseconds, where the runs are started.
        const auto delay = std::chrono::microseconds((round * 97) % 5000);
        std::thread stopper([&] {
            std::this_thread::sleep_for(delay);
            prober.Stop();
        });
        std::thread other;
        if (round % 3 == 0)
            other = std::thread([&] {
                std::this_thread::sleep_for(delay);
                prober.Stop();
            });
        std::thread finder([&] {
            for (size_t i = 0; i < kFiles; ++i) prober.Offer(expectedPath(i));
            // Close happens only on even rounds, so the stop must also end a prober whose input is
            // still open.
            if (round % 2 == 0) prober.Close();
        });
        std::vector<ProbeVerdict> verdicts;
        while (!prober.Stopped()) prober.Poll(verdicts, 4);
        stopper.join();
        if (other.joinable()) other.join();
        finder.join();
        // A second stop after everything has joined stands for the end of adding; it must be
        // harmless.
        prober.Stop();
        prober.Poll(verdicts);
        EXPECT_TRUE(prober.Finished());
        EXPECT_EQ(prober.Poll(verdicts), 0u);
        // What came out is a start of what went in, in order.
        ASSERT_LE(verdicts.size(), kFiles);
        for (size_t i = 0; i < verdicts.size(); ++i) {
            ASSERT_EQ(verdicts[i].path, expectedPath(i)) << i;
            ASSERT_EQ(verdicts[i].outcome, AddOutcome::Added) << verdicts[i].reason;
        }
        const size_t offered = prober.Offered();
        // Offers after the stop leave the count unchanged.
        prober.Offer(quick);
        EXPECT_EQ(prober.Offered(), offered);
    }
    for (const FakeCall& call : ReadFakeLog(log_)) {
        errno = 0;
        EXPECT_TRUE(kill(static_cast<pid_t>(call.pid), 0) != 0 && errno == ESRCH)
            << "run " << call.pid << " outlived the stop";
    }
}

TEST_F(SourceProberTest, NotFinishedUntilClosedAndEverythingHandedOut) {
    // Built with the default run settings; Finished stays false while another offer may still
    // come.
    SourceProber prober(FakeConvertPath());
    EXPECT_FALSE(prober.Finished());
    prober.Offer(Source("a.avi", "duration:2"));
    std::vector<ProbeVerdict> verdicts;
    ASSERT_TRUE(PollUntil([&] { return prober.Poll(verdicts) > 0; }));
    // Another file may still come.
    EXPECT_FALSE(prober.Finished());
    prober.Offer(Source("b.avi", "duration:3"));
    prober.Close();
    ASSERT_TRUE(PollUntil([&] {
        prober.Poll(verdicts);
        return prober.Finished();
    }));
    ASSERT_EQ(verdicts.size(), 2u);
    EXPECT_EQ(verdicts[1].duration, 3u);
}

TEST_F(SourceProberTest, RefusalsWithoutAConverterRun) {
    SourceProber missing(dir_ + "/no-such-converter");
    missing.Offer(Source("a.avi", "duration:2"));
    // A path one byte longer than kPathMaxLen gets PathTooLong, while the first file is refused
    // because the converter cannot start.
    missing.Offer(std::string(kPathMaxLen + 1, 'x'));
    missing.Close();
    const std::vector<ProbeVerdict> verdicts = Drain(missing);
    ASSERT_EQ(verdicts.size(), 2u);
    EXPECT_EQ(verdicts[0].outcome, AddOutcome::Refused);
    EXPECT_NE(verdicts[0].reason.find("could not be started"), std::string::npos)
        << verdicts[0].reason;
    EXPECT_EQ(verdicts[1].outcome, AddOutcome::PathTooLong);
}

TEST_F(SourceProberTest, AddProbedFileMakesTheRecordAddVideoFileMakes) {
    JobStore* store = JobStoreCreate();
    AppSettings settings;
    SettingsReset(settings);
    settings.profileId = kProfiles[3].id;
    const std::string path = Source("Holiday clip.avi", "duration:9");
    // A verdict built by hand, so no converter run is involved.
    ProbeVerdict verdict{.path = path, .outcome = AddOutcome::Added, .duration = 9, .reason = ""};
    ASSERT_EQ(AddProbedFile(store, settings, verdict), AddOutcome::Added);
    verdict.outcome = AddOutcome::InvalidVideo;
    // The InvalidVideo verdict is passed back as the result and adds no job, so the store still
    // holds one.
    EXPECT_EQ(AddProbedFile(store, settings, verdict), AddOutcome::InvalidVideo);
    ASSERT_EQ(JobCount(store), 1);
    const ConversionJob& job = *JobAt(store, 0);
    EXPECT_EQ(job.sourcePath, path);
    // The display name is the file name without its extension.
    EXPECT_EQ(job.displayName, "Holiday clip");
    EXPECT_EQ(job.duration, 9u);
    EXPECT_EQ(job.status.load(), Ready);
    EXPECT_EQ(job.origin, 1);
    EXPECT_EQ(job.profileId, settings.profileId);
    // The recorded size equals what FileSize64 reports for the source.
    EXPECT_EQ(job.sourceSize, FileSize64(path.c_str()));
    JobStoreRelease(store);
}

} // namespace
