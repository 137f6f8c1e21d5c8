/*
 * Tests the text helpers that show a file size, the time left, the time elapsed, and the size of a
 * file on disk. Each formatter writes into a string that starts as "stale", so a result must
 * replace it rather than append to it. The time helpers take both the start tick and the current
 * tick, which lets the tests choose the elapsed time exactly, including across the 32-bit wrap.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "converter/sizetext.h"
#include "tests/test_support.h"

namespace {

struct SizeCase {
    uint64_t bytes;
    const char* text;
};

// The unit follows the number of decimal digits, the divisor powers of 1024.
constexpr SizeCase kSizeCases[] = {
    {0, "0 Bytes"},          {1, "1 Bytes"},          {1023, "1023 Bytes"},
    {1024, "1.00 KB"},       {2048, "2.00 KB"},       {999999, "976.56 KB"},
    {1000000, "0.95 MB"},    {5242880, "5.00 MB"},    {999999999, "953.67 MB"},
    {1000000000, "0.93 GB"}, {1073741824, "1.00 GB"}, {UINT64_MAX, "17179869184.00 GB"},
};

// Worked values: 999999 has six digits, so it shows in KB as 999999/1024 = 976.56; 1000000 has
// seven, so it shows in MB as 1000000/1048576 ≈ 0.95; UINT64_MAX divided by 2^30 gives 2^34.
TEST(FormatSize, TextsAtTheThresholds) {
    for (const SizeCase& c : kSizeCases) {
        std::string out = "stale";
        FormatSize(out, c.bytes);
        EXPECT_EQ(out, c.text) << c.bytes;
    }
}

struct TimeLeftCase {
    uint32_t elapsedMs;
    double percent;
    const char* text;
};

// The total time is elapsed divided by percent: 60 s at 10% means 600 s in all, which leaves 540 s
// = 09:00; 100 s at 0.01% would leave about 277 hours, which is capped at 99:00:00.
constexpr TimeLeftCase kTimeLeftCases[] = {
    {10000, 50.0, " 10 sec left"},
    {60000, 10.0, " 09:00 left"},
    {30000, 0.5, " 01:39:30 left"},
    {100000, 0.01, " 99:00:00 left"},
    {100000, 42.37, " 02:16 left"},
    {1999, 50.0, " 1 sec left"}, // elapsed seconds drop the remainder
    {999, 50.0, ""},             // less than a second: nothing yet
    {10000, 0.0, ""},            // no progress: no estimate
    {10000, -5.0, ""},
    {10000, NAN, ""},
    {10000, 100.0, " 0 sec left"},
    {59000, 50.0, " 59 sec left"},
    {60000, 50.0, " 01:00 left"},
    {3600000, 50.0, " 01:00:00 left"},
    {10000, 1e-300, " 99:00:00 left"}, // absurd estimates are capped, not overflowed
};

TEST(FormatTimeLeft, TextsForElapsedTimeAndPercent) {
    for (const TimeLeftCase& c : kTimeLeftCases) {
        std::string out = "stale";
        // A nonzero start means the result depends on now minus start rather than on now alone.
        const uint32_t start = 5000;
        FormatTimeLeftAt(out, start, c.percent, start + c.elapsedMs);
        EXPECT_EQ(out, c.text) << c.elapsedMs << " ms at " << c.percent;
    }
}

TEST(FormatTimeLeft, ElapsedTimeSurvivesTickWrap) {
    std::string out;
    const uint32_t start = 0xFFFFFFFFu - 4999; // 5 s before the wrap
    // In 32-bit unsigned arithmetic, 5000 minus the start gives 10000 ms; at 50% that leaves 10 s.
    FormatTimeLeftAt(out, start, 50.0, 5000);  // 5 s after it
    EXPECT_EQ(out, " 10 sec left");
}

TEST(FormatElapsed, TextsForElapsedTime) {
    const struct {
        uint32_t elapsedMs;
        const char* text;
    } cases[] = {
        {0, " 0 sec elapsed"},
        {59999, " 59 sec elapsed"},
        {61000, " 01:01 elapsed"},
        {3723000, " 01:02:03 elapsed"},
    };
    for (const auto& c : cases) {
        std::string out = "stale";
        // Starting 999 ms before the wrap means that every case from 1000 ms on crosses it;
        // 3723000 ms is 1 h 2 min 3 s.
        FormatElapsedAt(out, 0xFFFFFFFFu - 999, 0xFFFFFFFFu - 999 + c.elapsedMs); // across the wrap
        EXPECT_EQ(out, c.text) << c.elapsedMs;
    }
}

class FileSizeTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = MakeTempFolder("movenna-sizetext-");
        ASSERT_FALSE(dir_.empty());
    }
    // Also checks that the folder goes, including after the test has made a file unreadable.
    void TearDown() override { EXPECT_TRUE(RemoveTempFolder(dir_)); }
    // Makes the named file with exactly bytes bytes of 'x' and returns its path.
    std::string Write(const char* name, size_t bytes) {
        const std::string path = dir_ + "/" + name;
        FILE* f = std::fopen(path.c_str(), "wb");
        EXPECT_NE(f, nullptr);
        for (size_t i = 0; i < bytes; ++i) std::fputc('x', f);
        std::fclose(f);
        return path;
    }
    std::string dir_;
};

TEST_F(FileSizeTest, SizeOfRegularFiles) {
    EXPECT_EQ(FileSize64(Write("a.bin", 12345).c_str()), 12345u);
    EXPECT_EQ(FileSize64(Write("empty.bin", 0).c_str()), 0u);
    // A name with blanks and a leading dash is just a name here.
    EXPECT_EQ(FileSize64(Write("-odd name \".bin", 7).c_str()), 7u);
}

TEST_F(FileSizeTest, ZeroWhenNotAReadableFile) {
    EXPECT_EQ(FileSize64((dir_ + "/missing.bin").c_str()), 0u);
    // A folder, an empty path and a null pointer all give 0, the same as a missing file.
    EXPECT_EQ(FileSize64(dir_.c_str()), 0u);
    EXPECT_EQ(FileSize64(""), 0u);
    EXPECT_EQ(FileSize64(nullptr), 0u);
    // A FIFO without a writer must not block the caller.
    const std::string fifo = dir_ + "/pipe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(FileSize64(fifo.c_str()), 0u);
    // Root ignores file permissions, so the unreadable-file case is meaningful only for other
    // users.
    if (geteuid() != 0) {
        const std::string locked = Write("locked.bin", 10);
        ASSERT_EQ(chmod(locked.c_str(), 0), 0);
        EXPECT_EQ(FileSize64(locked.c_str()), 0u);
    }
}

} // namespace
