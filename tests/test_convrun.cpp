/*
 * Tests the layer that starts the external converter: ConverterRun for conversions, ConverterProbe
 * for reading a source's duration, and ThreadsPerConversion for sharing cores. Most cases drive a
 * scripted fake converter: Script sets what each run does, and every invocation is logged to log_
 * and read back with Calls to count runs and inspect argv. Before each test the fixture writes a
 * dummy source into the temporary directory, opens the progress channel and resets the settings
 * snapshot; teardown closes the channel. Other cases write a small shell script as the converter
 * to control its stderr, exit code or signal, and then check the reason text.
 */
#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "converter/convrun.h"
#include "converter/profiles.h"
#include "converter/progress.h"
#include "jobs/job.h"
#include "tests/fake/fake_log.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;

namespace {

class ConvRunTest : public FakeConvertTest {
protected:
    ConvRunTest() : FakeConvertTest("movenna-convrun-") {}
    void SetUp() override {
        // A failed base setup aborts here, before dir_ is used to build paths.
        ASSERT_NO_FATAL_FAILURE(FakeConvertTest::SetUp());
        // Both names contain a space, so the argv checks below also show that each path reaches
        // the converter as a single argument.
        source_ = dir_ + "/holiday clip.avi";
        output_ = dir_ + "/holiday clip.mp4";
        // The source only has to exist; its content is never decoded, since the converter's
        // behaviour is scripted.
        std::ofstream(source_) << "not a real video";
        FakeConvertEnv::Counter(dir_ + "/counter");
        // Later cases show that with the channel closed no probe runs, so the channel must be open
        // for the other tests.
        ASSERT_TRUE(ProgressOpen());
        SettingsReset(snapshot_);
        job_.sourcePath = source_;
        // -1 means no progress slot; only the stop test allocates a real one.
        job_.progressSlot = -1;
    }
    void TearDown() override {
        ProgressClose();
        FakeConvertTest::TearDown();
    }

    static void Script(const std::string& script) { FakeConvertEnv::Script(script); }
    // The callback counts how often ConverterRun calls back during a run and always returns true.
    int Run(const std::string& converter, int* ticks) {
        auto count = [](void* data) {
            ++*static_cast<int*>(data);
            return true;
        };
        return ConverterRun(converter, source_, output_, job_.progressSlot, snapshot_, count,
                            ticks);
    }
    std::vector<FakeCall> Calls() const { return ReadFakeLog(log_); }

    std::string source_, output_;
    AppSettings snapshot_;
    ConversionJob job_;
};

// Matches whole elements only, so an option must be its own argv entry.
bool Has(const std::vector<std::string>& argv, const char* option) {
    return std::find(argv.begin(), argv.end(), option) != argv.end();
}

// runs is the number of converter invocations that the log must show.
struct RunCase {
    const char* name;
    const char* script;
    int result;
    int64_t outputSize; // -1: no output file afterwards
    size_t runs;
};

// Threads divide cores by concurrent conversions, with a floor of 1: 8 cores and 3 at once give 2,
// and 2 cores and 20 at once give 1. One conversion, or zero, gives 0.
TEST(ConvertThreads, TheCoresAreSharedByTheConversionsAtOnce) {
    struct Case {
        int atOnce, cores, threads;
    };
    const Case cases[] = {
        {1, 2, 0}, {0, 8, 0}, {2, 2, 1}, {4, 2, 1}, {20, 2, 1}, {2, 8, 4}, {3, 8, 2}, {2, 1, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ThreadsPerConversion(c.atOnce, c.cores), c.threads)
            << c.atOnce << " on " << c.cores;
    // Whatever the machine, at least one core is reported.
    EXPECT_GE(CoresAvailable(), 1);
}

TEST_F(ConvRunTest, ResultCodesAndOutputCleanUp) {
    // Exit -25 causes exactly one retry; if the retry also gives -25, that is the result. Output
    // survives only on exit 0 with a non-empty file; a signal death is reported as kExitBySignal
    // minus the signal number.
    const RunCase cases[] = {
        {"success", "output:1000;exit:0", 0, 1000, 1},
        {"empty output is removed", "output:0;exit:0", kRunNoOutput, -1, 1},
        {"no output", "exit:0", kRunNoOutput, -1, 1},
        {"failure", "output:500;exit:3", 3, -1, 1},
        {"failure without output", "exit:3", 3, -1, 1},
        {"audio refused, retry succeeds", "output:10;exit:-25|output:800;exit:0", 0, 800, 2},
        {"audio refused twice", "output:100;exit:-25|output:100;exit:-25", -25, -1, 2},
        {"retry leaves no output", "exit:-25|exit:0", kRunNoOutput, -1, 2},
        {"stopped", "output:100;exit:-30", kConverterExitStopped, -1, 1},
        // A converter that could not clean up after itself: its unfinished file goes.
        {"crash", "output:100;crash", kExitBySignal - SIGSEGV, -1, 1},
    };
    for (const RunCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The log and the counter file are cleared so no calls or script state carry over from the
        // previous case.
        fs::remove(log_);
        fs::remove(dir_ + "/counter");
        Script(c.script);
        int ticks = 0;
        EXPECT_EQ(Run(FakeConvertPath(), &ticks), c.result);
        if (c.outputSize < 0) {
            EXPECT_FALSE(fs::exists(output_));
        } else {
            ASSERT_TRUE(fs::exists(output_));
            EXPECT_EQ(static_cast<int64_t>(fs::file_size(output_)), c.outputSize);
        }
        EXPECT_EQ(Calls().size(), c.runs);
        EXPECT_GE(ticks, static_cast<int>(c.runs)); // at least one slice per run
        // Whatever the outcome, the partial output path never remains.
        EXPECT_FALSE(fs::exists(PartialOutputPath(output_)));
        // The output is removed between cases so that a leftover file cannot satisfy the next
        // case's existence check.
        fs::remove(output_);
        fs::remove(PartialOutputPath(output_));
    }
}

// The retry's argv must equal the first run's argv with the three audio options and their values
// removed, in the same order.
TEST_F(ConvRunTest, RetryDropsOnlyTheAudioRateChannelAndSampleRateOptions) {
    Script("exit:-25|output:800;exit:0");
    int ticks = 0;
    ASSERT_EQ(Run(FakeConvertPath(), &ticks), 0);
    std::vector<FakeCall> calls = Calls();
    ASSERT_EQ(calls.size(), 2u);
    const std::vector<std::string>& first = calls[0].argv;
    const std::vector<std::string>& retry = calls[1].argv;
    for (const char* option : {"-ab", "-ac", "-ar"}) {
        EXPECT_TRUE(Has(first, option)) << option;
        EXPECT_FALSE(Has(retry, option)) << option;
    }
    // Take the three options and their values out of the first: the rest is the retry.
    std::vector<std::string> expected;
    for (size_t i = 0; i < first.size(); ++i) {
        if (first[i] == "-ab" || first[i] == "-ac" || first[i] == "-ar") {
            // Skips the option's value too, so each removed option takes out two entries.
            ++i;
            continue;
        }
        expected.push_back(first[i]);
    }
    EXPECT_EQ(retry, expected);
    // The output path is still the last argument of the retry.
    EXPECT_EQ(retry.back(), output_);
}

TEST_F(ConvRunTest, ConverterThatCannotStartTouchesNoFile) {
    std::ofstream(output_) << "somebody else's file";
    int ticks = 0;
    // A converter path that does not exist gives kRunNotStarted without any tick.
    EXPECT_EQ(Run(dir_ + "/no-such-converter", &ticks), kRunNotStarted);
    EXPECT_EQ(ticks, 0);
    ASSERT_TRUE(fs::exists(output_));
    // 20 is the length of the text written above, so the existing file was neither truncated nor
    // removed.
    EXPECT_EQ(fs::file_size(output_), 20u);
}

// The retry cannot start because the first run deleted the converter, yet the result is the first
// run's -25 and not kRunNotStarted.
TEST_F(ConvRunTest, RetryThatCannotStartGivesMinus25) {
    // A copy of the converter that removes itself during the first run.
    const std::string converter = dir_ + "/convert-once";
    fs::copy_file(FakeConvertPath(), converter);
    Script("unlink:" + converter + ";exit:-25");
    int ticks = 0;
    EXPECT_EQ(Run(converter, &ticks), -25);
    EXPECT_EQ(Calls().size(), 1u);
}

TEST_F(ConvRunTest, ConverterReportsThroughItsSlotAndEndsOnAStopRequest) {
    job_.progressSlot = ProgressAllocSlot();
    ASSERT_GE(job_.progressSlot, 0);
    // The run ends only because the callback asks it to stop through the slot.
    Script("progress:42;output:64;stopexit:-30;hang");
    struct Tick {
        int slot;
        int ticks = 0;
        double percent = -1.0;
    } tick{job_.progressSlot};
    // Once the converter's percentage shows in the slot, ask it to stop.
    auto onTick = [](void* data) {
        auto* t = static_cast<Tick*>(data);
        ++t->ticks;
        // The stop is requested only after the converter's own 42 percent is readable through the
        // slot, which proves that progress travels through it.
        if (ProgressRead(t->slot, &t->percent, nullptr) && t->percent == 42.0)
            ProgressRequestStop(t->slot);
        return true;
    };
    EXPECT_EQ(ConverterRun(FakeConvertPath(), source_, output_, job_.progressSlot, snapshot_,
                           onTick, &tick),
              kConverterExitStopped);
    EXPECT_EQ(tick.percent, 42.0);
    EXPECT_GE(tick.ticks, 2);
    // Even though the converter wrote output, a stopped run leaves no file.
    EXPECT_FALSE(fs::exists(output_));
    // The slot was allocated by this test, so it is released here.
    ProgressReleaseSlot(job_.progressSlot);
}

struct ProbeCase {
    const char* name;
    const char* script;
    ProbeResult result;
    uint32_t duration; // when accepted
};

// 12.9 truncates to 12 and 1e12 clamps to UINT32_MAX. -1 means the length is unknown and is
// accepted as 0, while other negatives and NaN are Invalid. A nonzero exit or a crash is Failed
// even when a duration was printed.
TEST_F(ConvRunTest, ProbeReadsTheDurationOrRejects) {
    const ProbeCase cases[] = {
        {"duration truncated", "duration:12.9;exit:0", ProbeResult::Accepted, 12},
        {"zero duration", "duration:0;exit:0", ProbeResult::Accepted, 0},
        {"huge duration clamped", "duration:1e12;exit:0", ProbeResult::Accepted, UINT32_MAX},
        {"a failed probe measured nothing", "duration:7.5;exit:3", ProbeResult::Failed, 0},
        {"readable, length unknown", "duration:-1;exit:0", ProbeResult::Accepted, 0},
        {"invalid source", "exit:-20", ProbeResult::Invalid, 0},
        {"negative duration", "duration:-5;exit:0", ProbeResult::Invalid, 0},
        {"duration not a number", "duration:nan;exit:0", ProbeResult::Invalid, 0},
        {"converter crashed", "duration:30;crash", ProbeResult::Failed, 0},
    };
    for (const ProbeCase& c : cases) {
        SCOPED_TRACE(c.name);
        Script(c.script);
        fs::remove(log_);
        // The sentinel 4321 shows whether the probe wrote a duration: it must stay unchanged
        // unless the probe is accepted.
        job_.duration = 4321;
        EXPECT_EQ(ConverterProbe(FakeConvertPath(), source_, job_.duration), c.result);
        if (c.result == ProbeResult::Accepted) {
            EXPECT_EQ(job_.duration, c.duration);
        } else {
            EXPECT_EQ(job_.duration, 4321u);
        }
        // The slot is back, whatever happened.
        EXPECT_EQ(job_.progressSlot, -1);
        double average = -1.0;
        // ProgressAverage must return 0 after each probe, whatever its result.
        EXPECT_EQ(ProgressAverage(&average), 0);
        std::vector<FakeCall> calls = Calls();
        ASSERT_EQ(calls.size(), 1u);
        const std::vector<std::string>& argv = calls[0].argv;
        ASSERT_GE(argv.size(), 2u);
        // The probe passes the source as the last argument, right after -i.
        EXPECT_EQ(argv[argv.size() - 2], "-i");
        EXPECT_EQ(argv.back(), source_);
    }
}

// On a refusal the reason is the last non-empty stderr line, here after a trailing blank line. A
// silent exit 236 gives Invalid with an empty reason.
TEST_F(ConvRunTest, ProbeKeepsTheConvertersReasonForARefusal) {
    const std::string said =
        "movenna-convert: " + source_ + ": not a usable video or audio file (Invalid data)";
    const struct {
        const char* name;
        std::string body;
        ProbeResult result;
        std::string reason;
    } cases[] = {
        {"invalid source", "echo 'warming up' >&2\necho \"" + said + "\" >&2\necho >&2\nexit 236",
         ProbeResult::Invalid, said},
        {"crashed after a word", "echo 'something broke' >&2\nkill -SEGV $$", ProbeResult::Failed,
         "something broke"},
        {"silent refusal", "exit 236", ProbeResult::Invalid, ""},
    };
    const std::string converter = dir_ + "/converter.sh";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The script is rewritten for each case and made executable for its owner.
        std::ofstream(converter) << "#!/bin/sh\n" << c.body << "\n";
        fs::permissions(converter, fs::perms::owner_all);
        // Starting from "stale" proves the reason is always overwritten, even with an empty
        // string.
        std::string reason = "stale";
        EXPECT_EQ(ConverterProbe(converter, source_, job_.duration, &reason), c.result);
        EXPECT_EQ(reason, c.reason);
        EXPECT_EQ(job_.progressSlot, -1);
    }
    // Accepted: no reason, whatever was said.
    Script("duration:3;exit:0");
    std::string reason = "stale";
    EXPECT_EQ(ConverterProbe(FakeConvertPath(), source_, job_.duration, &reason),
              ProbeResult::Accepted);
    // An accepted probe clears the reason.
    EXPECT_EQ(reason, "");
}

// A failed run reports the last non-empty stderr line. Failing that, it reports a generated
// sentence with the exit code or signal number. A successful run reports only a line starting with
// "note: ", with that prefix removed, even when later lines follow it.
TEST_F(ConvRunTest, AFailedRunSaysWhyInOneLine) {
    const std::string converter = dir_ + "/converter.sh";
    const std::string out = "\"$(eval echo \\${$#})\""; // the last argument: the output path
    const struct {
        const char* name;
        std::string body;
        int result;
        std::string reason;
    } cases[] = {
        {"the converter's last words",
         "echo 'Stream mapping:' >&2\necho 'Output file #0 does not contain any stream' >&2\necho "
         ">&2\nexit 1",
         1, "Output file #0 does not contain any stream"},
        {"silent failure", "exit 3", 3, "the converter ended with code 3"},
        {"silent failure with a file", "echo x > " + out + "\nexit 3", 3,
         "the converter ended with code 3"},
        {"killed", "kill -KILL $$", kExitBySignal - SIGKILL, "the converter was ended by signal 9"},
        {"no output", "exit 0", kRunNoOutput, "the converter wrote no output"},
        {"killed after writing", "echo x > " + out + "\nkill -KILL $$", kExitBySignal - SIGKILL,
         "the converter was ended by signal 9"},
        {"success says nothing", "echo 'all went well' >&2\necho x > " + out + "\nexit 0", 0, ""},
        // A damaged source converted as far as it could be: the finished row says so.
        {"success with a note",
         "echo 'note: the source had 3 decoding errors' >&2\necho 'done' >&2\necho x > " + out +
             "\nexit 0",
         0, "the source had 3 decoding errors"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(converter) << "#!/bin/bash\n" << c.body << "\n";
        fs::permissions(converter, fs::perms::owner_all);
        std::string reason = "stale";
        // Both the callback and its data may be null.
        EXPECT_EQ(ConverterRun(converter, source_, output_, job_.progressSlot, snapshot_, nullptr,
                               nullptr, &reason),
                  c.result);
        EXPECT_EQ(reason, c.reason);
        fs::remove(output_);
    }
    std::string reason;
    EXPECT_EQ(ConverterRun(dir_ + "/missing", source_, output_, job_.progressSlot, snapshot_,
                           nullptr, nullptr, &reason),
              kRunNotStarted);
    // A missing converter gives a reason that names the path that was tried.
    EXPECT_EQ(reason, "the converter could not be started: " + dir_ + "/missing");
}

TEST_F(ConvRunTest, AConverterWhoseEndCannotBeReadIsNotOneThatCouldNotStart) {
    // With SIGCHLD ignored the system reaps the converter itself: it ran,
    // but its exit status is lost.
    Script("output:100;exit:0");
    struct sigaction ignore {};
    struct sigaction before {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGCHLD, &ignore, &before), 0);
    std::string reason;
    const int result = ConverterRun(FakeConvertPath(), source_, output_, job_.progressSlot,
                                    snapshot_, nullptr, nullptr, &reason);
    // The previous SIGCHLD handling is restored before the checks, so a failing expectation cannot
    // leave it ignored for later tests.
    sigaction(SIGCHLD, &before, nullptr);
    // A lost exit status is reported as plain kExitBySignal, not as kRunNotStarted, because the
    // converter did run.
    EXPECT_EQ(result, kExitBySignal);
    EXPECT_NE(result, kRunNotStarted);
    EXPECT_EQ(reason, "the converter ended, but its exit status could not be read");
    EXPECT_EQ(Calls().size(), 1u);
    // In this case, too, the partial output is removed.
    EXPECT_FALSE(fs::exists(PartialOutputPath(output_)));
}

TEST_F(ConvRunTest, ProbeWithoutConverterOrChannelRejectsSilently) {
    // A converter that cannot start makes the probe Failed and takes no slot.
    EXPECT_EQ(ConverterProbe(dir_ + "/no-such-converter", source_, job_.duration),
              ProbeResult::Failed);
    EXPECT_EQ(job_.progressSlot, -1);
    double average = -1.0;
    EXPECT_EQ(ProgressAverage(&average), 0);

    // Once the channel is closed no slot can be had, and the probe fails before it starts the
    // converter.
    ProgressClose();
    Script("duration:60;exit:0");
    EXPECT_EQ(ConverterProbe(FakeConvertPath(), source_, job_.duration), ProbeResult::Failed);
    EXPECT_EQ(job_.progressSlot, -1);
    EXPECT_TRUE(Calls().empty()); // no slot, no run
}

} // namespace
