/*
 * Tests ConversionSession in two ways. Open must bring up the progress display, the GUI-call
 * window and a job store, and Close must take all of them down again. CleanUpUnfinished must
 * delete only the output files the session itself reserved for runs that did not finish. Each test
 * gets a fresh temporary folder and reset settings. AddJob writes into the session's store, so a
 * test has to call Open before it adds jobs.
 */
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "converter/profiles.h"
#include "converter/progress.h"
#include "jobs/job.h"
#include "jobs/scheduler.h"
#include "jobs/session.h"
#include "net/worker.h"
#include "tests/test_support.h"

namespace {

namespace fs = std::filesystem;

class SessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = MakeTempFolder("movenna-session-");
        ASSERT_FALSE(dir_.empty());
        SettingsReset(settings_);
    }
    void TearDown() override { RemoveTempFolder(dir_); }

    // A job with status whose output file is on disk; reserved: this
    // session created it (empty) for a run, else it came from elsewhere.
    ConversionJob* AddJob(JobStatus status, const std::string& name, bool reserved) {
        ConversionJob* job = JobCreate(dir_ + "/src.avi");
        job->outputPath = dir_ + "/" + name;
        if (reserved)
            EXPECT_TRUE(ReserveNewFile(job->outputPath, &job->reservation, nullptr));
        else
            std::ofstream(job->outputPath) << "data";
        job->status = status;
        // A negative result counts as a failed append; the job is returned either way so that
        // tests can change it afterwards.
        EXPECT_GE(JobStoreAppend(session_.store(), job), 0);
        return job;
    }
    // Readability is the test, so a file that exists but cannot be opened counts as absent.
    bool OnDisk(const std::string& name) { return std::ifstream(dir_ + "/" + name).good(); }

    std::string dir_;
    AppSettings settings_;
    ConversionSession session_;
};

TEST_F(SessionTest, OpensEverythingAndClosesItAgain) {
    ASSERT_FALSE(ProgressIsOpen());
    ASSERT_TRUE(session_.Open(nullptr, &settings_, dir_ + "/no-converter"));
    EXPECT_TRUE(ProgressIsOpen());
    EXPECT_TRUE(GuiCallWindowOpen());
    ASSERT_NE(session_.store(), nullptr);
    // The run state is set to values that are not the defaults, so that Close visibly resets it.
    Scheduler.Busy = true;
    Scheduler.RunQueued = 3;
    session_.Close();
    EXPECT_FALSE(ProgressIsOpen());
    EXPECT_FALSE(GuiCallWindowOpen());
    EXPECT_EQ(session_.store(), nullptr);
    EXPECT_FALSE(Scheduler.Busy) << "the run state starts afresh";
    EXPECT_EQ(Scheduler.RunQueued, 0);
    session_.Close(); // twice is harmless
}

TEST_F(SessionTest, CleanUpDeletesOnlyWhatItReservedForUnfinishedRuns) {
    // The same scenario runs twice: drop decides whether the cleaned-up jobs' entries leave the
    // store, while the files are treated the same both times.
    for (bool drop : {false, true}) {
        SCOPED_TRACE(drop ? "entries dropped" : "entries kept");
        ASSERT_TRUE(session_.Open(nullptr, &settings_, dir_ + "/no-converter"));
        AddJob(Done, "done.mp4", false);
        AddJob(ConvertError, "reserved.mp4", true);
        // Read from a history file, status flipped on disk: a path, not ours.
        AddJob(Cancelled, "from-history.mp4", false);
        // Reserved, but someone put another file at the name since (it may
        // even get the same inode number).
        ConversionJob* replaced = AddJob(Cancelled, "replaced.mp4", true);
        fs::remove(replaced->outputPath);
        std::ofstream(replaced->outputPath) << "someone else's";
        session_.CleanUpUnfinished(drop);
        EXPECT_TRUE(OnDisk("done.mp4"));
        EXPECT_FALSE(OnDisk("reserved.mp4"));
        EXPECT_TRUE(OnDisk("from-history.mp4"));
        EXPECT_TRUE(OnDisk("replaced.mp4"));
        // Of the four jobs only the Done one survives a drop, so all three unfinished entries go,
        // including the two whose files were kept.
        ASSERT_EQ(JobCount(session_.store()), drop ? 1 : 4);
        EXPECT_EQ(JobAt(session_.store(), 0)->status.load(), Done);
        if (!drop) {
            EXPECT_EQ(JobAt(session_.store(), 1)->status.load(), ConvertError);
        }
        session_.Close();
        // Leftover files are removed so that the second pass starts with none of these names
        // taken; reserved.mp4 is already gone.
        for (const char* name : {"done.mp4", "from-history.mp4", "replaced.mp4"})
            fs::remove(dir_ + "/" + name);
    }
}

} // namespace
