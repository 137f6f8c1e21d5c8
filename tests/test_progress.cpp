/*
 * Tests the shared-memory progress channel from both of its sides: the program's own Progress*
 * calls, and a ConverterView that maps the same named /dev/shm object a second time, as the
 * converter does, so that tests can write slot fields directly. The first tests cover a channel
 * that was never opened, its lifetime and name, name clashes, and cleanup of objects left by
 * earlier runs. Fault tests run inside forked children, either with a private tmpfs over /dev/shm
 * or as other runs of the program that are then killed with SIGKILL. The ProgressSlots fixture
 * opens a new channel for each slot test and unlinks it afterwards, and those tests check
 * allocation, clamping, averaging and concurrent use.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "converter/progress.h"
#include "converter/progress_slot.h"
#include "util/textutil.h"

namespace {

// Builds the shm_open name from the channel's digits; since the tests also use "/dev/shm" + this
// name as a file path, the prefix supplies the leading slash.
std::string ObjectName(const std::string& digits) {
    return std::string(kProgressNamePrefix) + digits;
}

// The converter's side: the same block mapped a second time by name.
class ConverterView {
public:
    // Opens an existing object only, with no O_CREAT, so a missing channel leaves slots_ null and
    // ok() false instead of creating a new object. MAP_SHARED makes every write through this view
    // visible in the program's own mapping of the same object.
    explicit ConverterView(const std::string& digits) {
        fd_ = shm_open(ObjectName(digits).c_str(), O_RDWR, 0);
        if (fd_ < 0) return;
        void* p = mmap(nullptr, kProgressChannelSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
        if (p != MAP_FAILED) slots_ = static_cast<ProgressSlot*>(p);
    }
    // Each resource is released only if it was acquired, so a failed constructor leaves nothing to
    // undo.
    ~ConverterView() {
        if (slots_ != nullptr) munmap(slots_, kProgressChannelSize);
        if (fd_ >= 0) close(fd_);
    }
    // Copying is deleted because two copies would unmap and close the same mapping and descriptor
    // twice.
    ConverterView(const ConverterView&) = delete;
    ConverterView& operator=(const ConverterView&) = delete;

    bool ok() const { return slots_ != nullptr; }
    // Does no range check; the tests only pass indexes below kProgressSlotCount.
    ProgressSlot& operator[](int i) { return slots_[i]; }

private:
    int fd_ = -1;
    ProgressSlot* slots_ = nullptr;
};

// This test asserts that no channel is open, so it depends on no earlier test in the same process
// leaving one open. Each call must report its "nothing" value, and the void calls must simply
// return.
TEST(ProgressChannelAbsent, EverythingDeclinesQuietly) {
    ASSERT_FALSE(ProgressIsOpen());
    EXPECT_STREQ(ProgressChannelName(), "");
    EXPECT_EQ(ProgressAllocSlot(), -1);
    // The outputs start at 7 so that a write by the call would show; only the average is checked
    // to have been reset.
    double percent = 7.0;
    int64_t amount = 7;
    EXPECT_EQ(ProgressRead(0, &percent, &amount), 0);
    double duration = 7.0;
    EXPECT_EQ(ProgressReadDuration(0, &duration), 0);
    double average = 7.0;
    EXPECT_EQ(ProgressAverage(&average), 0);
    // ProgressAverage sets its output to 0 even when it counts no slot, so a caller never reads a
    // leftover value.
    EXPECT_EQ(average, 0.0);
    ProgressRequestStop(0);
    ProgressReleaseSlot(0);
    ProgressResetSlots();
    ProgressClose();
}

// Checks the name (exactly kProgressNameDigits decimal digits), the object's permissions and size,
// that a second open reuses the same channel, and that closing unlinks the object and disables
// allocation.
TEST(ProgressChannelLife, NamedObjectExistsPrivatelyUntilClose) {
    ASSERT_TRUE(ProgressOpen());
    ASSERT_TRUE(ProgressIsOpen());
    const std::string digits = ProgressChannelName();
    ASSERT_EQ(digits.size(), static_cast<size_t>(kProgressNameDigits));
    for (char c : digits) EXPECT_TRUE(c >= '0' && c <= '9') << digits;

    const std::string file = "/dev/shm" + ObjectName(digits);
    struct stat info {};
    ASSERT_EQ(stat(file.c_str(), &info), 0) << file;
    // Masking with 0777 drops the file-type bits, leaving only the permission bits, which must be
    // owner read and write.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(info.st_size, static_cast<off_t>(kProgressChannelSize));
    EXPECT_TRUE(ProgressOpen()) << "a second open keeps the channel";
    EXPECT_EQ(ProgressChannelName(), digits);

    ProgressClose();
    EXPECT_FALSE(ProgressIsOpen());
    EXPECT_STREQ(ProgressChannelName(), "");
    // stat failing after close proves the name is gone from /dev/shm, not just unmapped.
    EXPECT_NE(stat(file.c_str(), &info), 0) << "the object must be unlinked";
    EXPECT_EQ(ProgressAllocSlot(), -1);
}

TEST(ProgressChannelLife, NameTakenByAnotherChannelIsNotShared) {
    // Hold the names the clock would give now and a second later, as another
    // program started at the same moment would.
    const uint32_t now = TimeSeed();
    // held and fds stay index-aligned: entry i is the name and the open descriptor of the same
    // object.
    std::vector<std::string> held;
    std::vector<int> fds;
    for (uint32_t seed : {now, now + 1}) {
        char digits[kProgressNameDigits + 1];
        RandomText(digits, kProgressNameDigits, seed, 0);
        // O_EXCL means the test claims a name only if it is free; a name that already exists is
        // skipped and is never written or unlinked here.
        const int fd = shm_open(ObjectName(digits).c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        if (fd >= 0) {
            // The 16-byte size and the "other" text are markers that the checks after
            // ProgressClose look for, so any resize or overwrite by the channel shows.
            ASSERT_EQ(ftruncate(fd, 16), 0);
            ASSERT_EQ(write(fd, "other", 5), 5);
            held.push_back(digits);
            fds.push_back(fd);
        }
    }
    // At least one of the two names must have been free, otherwise nothing would be tested.
    ASSERT_FALSE(held.empty());

    ASSERT_TRUE(ProgressOpen());
    const std::string mine = ProgressChannelName();
    for (const std::string& other : held) EXPECT_NE(mine, other);
    ProgressClose();

    for (size_t i = 0; i < held.size(); ++i) {
        char text[6] = {};
        // pread reads at offset 0 whatever the file position is; the earlier write moved that
        // position to 5.
        EXPECT_EQ(pread(fds[i], text, 5, 0), 5);
        EXPECT_STREQ(text, "other") << "the other channel must be left alone";
        struct stat info {};
        EXPECT_EQ(fstat(fds[i], &info), 0);
        EXPECT_EQ(info.st_size, 16);
        close(fds[i]);
        EXPECT_EQ(shm_unlink(ObjectName(held[i]).c_str()), 0);
    }
}

// The object's inode, 0 when there is none: a new object of the same name is
// not the old one.
ino_t ShmObject(const std::string& name) {
    // Comparing the inode taken before and after an action tells a kept object from one that was
    // removed and then recreated under the same name.
    struct stat info {};
    return lstat(("/dev/shm" + name).c_str(), &info) == 0 ? info.st_ino : 0;
}

// Counts the entries in /dev/shm other than "." and "..", and returns -1 if the folder cannot be
// opened; -1 never equals the 0 the fault test expects.
int ShmEntryCount() {
    DIR* folder = opendir("/dev/shm");
    if (folder == nullptr) return -1;
    int count = 0;
    while (const dirent* entry = readdir(folder))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) ++count;
    closedir(folder);
    return count;
}

// The exit code the child uses when it cannot set up its private /dev/shm; the caller turns it
// into a skipped test.
constexpr int kCannotIsolate = 77;

// Runs body in a child whose /dev/shm is a fresh tmpfs mounted with flags
// and options in a mount namespace of its own; the child's wait status.
int InPrivateShm(unsigned long flags, const char* options, const std::function<int()>& body) {
    // Returns -1 if fork fails or waitpid does not reap this child; otherwise it returns the raw
    // status for the W* macros.
    const pid_t pid = fork();
    if (pid == 0) {
        // The order matters: the child gets its own mount namespace, then makes every mount in it
        // recursively private so the new tmpfs cannot propagate to the parent's namespace, and
        // only then mounts over /dev/shm.
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", "/dev/shm", "tmpfs", flags, options) != 0)
            _exit(kCannotIsolate);
        // _exit skips atexit handlers and the forked copy of the test runner's state. Only the low
        // 8 bits of body's result survive as the exit code, which is enough for the bit flags used
        // here.
        _exit(body());
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    return status;
}

// Each case opens the channel inside a child whose /dev/shm cannot hold it. The child returns a
// bit mask of failed checks, so a single exit code reports every kind of failure.
TEST(ProgressChannelFaults, AFullOrReadOnlyShmIsReportedAndNothingIsLeft) {
    if (geteuid() != 0) GTEST_SKIP() << "a private /dev/shm needs root (a mount namespace)";
    const struct {
        const char* what;
        unsigned long flags;
        const char* options;
        int error;
        const char* words;
    } cases[] = {
        // Smaller than the channel: a size set without reserving the memory
        // would crash at the first write into it.
        {"full", 0, "size=16k", ENOSPC, "is full"},
        {"read-only", MS_RDONLY, "size=1m", EROFS, "read-only"},
    };
    for (const auto& c : cases) {
        const int status = InPrivateShm(c.flags, c.options, [&c] {
            int failed = 0;
            // Bit 1: the open must fail.
            if (ProgressOpen()) failed |= 1;
            // Bit 2: both errno and ProgressOpenError must carry the case's error, so ProgressOpen
            // must leave errno set when it fails.
            if (errno != c.error || ProgressOpenError() != c.error) failed |= 2;
            // Bit 4: the text must name /dev/shm and the cause, and must not contain "onverter",
            // which matches both "Converter" and "converter".
            const std::string text = ProgressOpenFailureText(ProgressOpenError());
            if (text.find("/dev/shm") == std::string::npos ||
                text.find(c.words) == std::string::npos ||
                text.find("onverter") != std::string::npos)
                failed |= 4;
            // Bit 8: a failed open leaves no channel open and no object behind; the tmpfs is new,
            // so any entry at all is one the open created.
            if (ProgressIsOpen() || ShmEntryCount() != 0) failed |= 8;
            return failed;
        });
        if (WIFEXITED(status) && WEXITSTATUS(status) == kCannotIsolate)
            GTEST_SKIP() << "no mount namespace here";
        // A child killed by a signal is reported before the exit status is read, since WEXITSTATUS
        // means nothing for a signalled child.
        ASSERT_FALSE(WIFSIGNALED(status)) << c.what << ": killed by signal " << WTERMSIG(status);
        ASSERT_TRUE(WIFEXITED(status)) << c.what;
        EXPECT_EQ(WEXITSTATUS(status), 0)
            << c.what << ": 1 opened, 2 wrong errno, 4 wrong reason, 8 something left";
    }
}

// Another run of the program with its channel open; Kill is a kill -9.
class OtherProgram {
public:
    // The names pipe carries the child's channel digits to the parent. The hold pipe keeps the
    // child blocked in read until the parent closes its write end or kills the child. Either way
    // the child never calls ProgressClose, so its object stays as if the run had crashed. name_
    // stays empty if a pipe, the fork or the read fails.
    OtherProgram() {
        int names[2], hold[2];
        if (pipe(names) != 0 || pipe(hold) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(names[0]);
            close(hold[1]);
            if (!ProgressOpen()) _exit(1);
            if (write(names[1], ProgressChannelName(), kProgressNameDigits) != kProgressNameDigits)
                _exit(1);
            char c;
            // Retries only when a signal interrupts the read; a return of 0 (write end closed) or
            // 1 ends the wait.
            while (read(hold[0], &c, 1) < 0 && errno == EINTR) {
            }
            _exit(0); // the channel stays: nothing closes it
        }
        close(names[1]);
        close(hold[0]);
        // The parent keeps only the write end of hold; closing it in Kill is what would let a
        // still-living child return from read.
        hold_ = hold[1];
        // The buffer is zeroed, so the digits read in are terminated without a separate step.
        char digits[kProgressNameDigits + 1] = {};
        if (pid_ > 0 && read(names[0], digits, kProgressNameDigits) == kProgressNameDigits)
            name_ = ObjectName(digits);
        close(names[0]);
    }
    ~OtherProgram() { Kill(); }
    OtherProgram(const OtherProgram&) = delete;
    OtherProgram& operator=(const OtherProgram&) = delete;

    const std::string& name() const { return name_; }
    // Sends SIGKILL, so nothing in the child runs and its channel stays. Reaping the child
    // afterwards ensures the process is gone before any check looks for it. Setting pid_ to -1
    // makes a second call, such as the one from the destructor, do nothing.
    void Kill() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        close(hold_);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int hold_ = -1;
    std::string name_;
};

// Creates a new object of the given size and returns its name, or an empty string if the name was
// taken or the resize failed.
std::string MakeShmFile(const std::string& name, size_t size) {
    const int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd < 0) return {};
    const bool sized = ftruncate(fd, static_cast<off_t>(size)) == 0;
    close(fd);
    return sized ? name : std::string();
}

// Makes several kinds of /dev/shm objects under channel-like names, then opens the channel. Only
// the objects of killed runs may disappear; an object counts as kept only if its inode is
// unchanged.
TEST(ProgressChannelFaults, OnlyChannelsOfKilledRunsAreRemoved) {
    // A std::string copy, so that the case lambdas can build names with +.
    const std::string prefix = kProgressNamePrefix;
    // All run at once, so that each draws a name of its own; the killed ones
    // are killed before the check.
    std::vector<std::unique_ptr<OtherProgram>> running, killed;
    // Starts another run, keeps it in the given list and returns its object name, which is empty
    // if the run did not start.
    const auto run = [](std::vector<std::unique_ptr<OtherProgram>>& list) {
        list.push_back(std::make_unique<OtherProgram>());
        return list.back()->name();
    };
    const struct {
        const char* what;
        std::function<std::string()> make;
        bool kept;
    } cases[] = {
        {"a channel left by a killed run", [&] { return run(killed); }, false},
        {"a channel of a run still going", [&] { return run(running); }, true},
        {"a file of a channel's name and size without the owner's mark",
         [&] { return MakeShmFile(prefix + "000000000417", kProgressChannelSize); }, true},
        {"a file whose name only starts alike",
         [&] { return MakeShmFile(prefix + "12345", kProgressChannelSize); }, true},
        {"a killed run's channel of another user (root only)",
         [&] {
             if (geteuid() != 0) return std::string();
             const std::string name = run(killed);
             // The killed run's object is handed to another uid and gid, so its owner no longer
             // matches the user that opens the channel.
             if (chown(("/dev/shm" + name).c_str(), 65534, 65534) != 0) return std::string();
             return name;
         },
         true},
    };
    std::vector<std::string> made;
    std::vector<ino_t> objects;
    // Names and inodes are recorded before ProgressOpen so that removal can be judged afterwards.
    // made, objects and cases share indexes.
    for (const auto& c : cases) {
        made.push_back(c.make());
        objects.push_back(made.back().empty() ? 0 : ShmObject(made.back()));
        // Only the root-only case may produce nothing; it is recognised by its description.
        if (made.back().empty() && std::strstr(c.what, "root only") != nullptr) continue;
        ASSERT_FALSE(made.back().empty()) << c.what;
        ASSERT_NE(objects.back(), 0u) << c.what;
    }
    // The killed runs are ended only after every object exists and just before the open. The
    // running list stays alive until the test ends, and its destructors kill those runs then.
    for (auto& other : killed) other->Kill();

    // Opening the channel is the step expected to remove the killed runs' objects.
    ASSERT_TRUE(ProgressOpen());
    const std::string mine = ObjectName(ProgressChannelName());
    EXPECT_NE(ShmObject(mine), 0u);
    for (size_t i = 0; i < made.size(); ++i) {
        if (made[i].empty()) continue;
        EXPECT_EQ(ShmObject(made[i]) == objects[i], cases[i].kept) << cases[i].what;
        // Every leftover object is unlinked except this process's own, which ProgressClose
        // removes.
        if (made[i] != mine) shm_unlink(made[i].c_str());
    }
    ProgressClose();
}

class ProgressSlots : public ::testing::Test {
protected:
    // Opens the channel first so the view can map it by name. TearDown unmaps the view before
    // ProgressClose unlinks the object, so each test starts on a new object.
    void SetUp() override {
        ASSERT_TRUE(ProgressOpen());
        view_ = std::make_unique<ConverterView>(ProgressChannelName());
        ASSERT_TRUE(view_->ok());
    }
    void TearDown() override {
        view_.reset();
        ProgressClose();
    }
    // Access to slot i as the converter sees it, through the second mapping.
    ProgressSlot& Slot(int i) { return (*view_)[i]; }

    std::unique_ptr<ConverterView> view_;
};

TEST_F(ProgressSlots, FreshChannelIsCleared) {
    for (int i = 0; i < kProgressSlotCount; ++i) {
        // Every byte of every slot must be zero in a newly created channel, not just the fields
        // the program reads.
        const auto* bytes = reinterpret_cast<const unsigned char*>(&Slot(i));
        for (size_t b = 0; b < kProgressSlotSize; ++b)
            ASSERT_EQ(bytes[b], 0) << "slot " << i << " byte " << b;
    }
}

// Indexes come out in ascending order from 0, and each allocation sets inUse in the shared slot.
// The last index is never handed out, and a released index is given out again once the rest are
// taken.
TEST_F(ProgressSlots, AllocationHandsOutAtMost999) {
    for (int i = 0; i < kProgressSlotCount - 1; ++i) {
        ASSERT_EQ(ProgressAllocSlot(), i);
        EXPECT_EQ(Slot(i).inUse, 1);
    }
    EXPECT_EQ(ProgressAllocSlot(), -1) << "index 999 is never handed out";
    EXPECT_EQ(Slot(kProgressSlotCount - 1).inUse, 0);
    ProgressReleaseSlot(500);
    EXPECT_EQ(ProgressAllocSlot(), 500);
    EXPECT_EQ(ProgressAllocSlot(), -1);
}

// The lowest free index wins: after 2 is released, it comes back before 5 does.
TEST_F(ProgressSlots, ReleasedSlotIsReusedBeforeNewOnes) {
    for (int i = 0; i < 5; ++i) ASSERT_EQ(ProgressAllocSlot(), i);
    ProgressReleaseSlot(2);
    EXPECT_EQ(ProgressAllocSlot(), 2);
    EXPECT_EQ(ProgressAllocSlot(), 5);
}

// Slots 0 to 2 are released and slot 3 stays in use with 50 %. If slot 3 were still counted after
// the reset, the average would be (0 + 50) / 2 = 25 with a count of 2; the test expects a count of
// 1 and 0.
TEST_F(ProgressSlots, ResetStartsOverFromZero) {
    for (int i = 0; i < 4; ++i) ASSERT_EQ(ProgressAllocSlot(), i);
    for (int i = 0; i < 3; ++i) ProgressReleaseSlot(i);
    // Slot 3 stays in use, but after the reset it lies above H and is no
    // longer examined.
    Slot(3).percent = 50.0;
    ProgressResetSlots();
    EXPECT_EQ(ProgressAllocSlot(), 0);
    double average = -1.0;
    EXPECT_EQ(ProgressAverage(&average), 1);
    EXPECT_EQ(average, 0.0);
}

TEST_F(ProgressSlots, ReleaseClearsTheWholeSlot) {
    // Fills every field the converter writes, and the stop flag the program writes, so that
    // release must clear them all.
    const int index = ProgressAllocSlot();
    ASSERT_EQ(index, 0);
    Slot(index).percent = 55.0;
    Slot(index).amount = 1e6;
    Slot(index).speed = 2.5;
    Slot(index).duration = 12.0;
    ProgressRequestStop(index);
    EXPECT_EQ(Slot(index).stop, 1);
    ProgressReleaseSlot(index);
    const auto* bytes = reinterpret_cast<const unsigned char*>(&Slot(index));
    for (size_t b = 0; b < kProgressSlotSize; ++b) EXPECT_EQ(bytes[b], 0) << b;
    // Out-of-range releases at both ends must be ignored without touching memory.
    ProgressReleaseSlot(-1);
    ProgressReleaseSlot(kProgressSlotCount);
}

// The converter's percent is clamped to 0..100 on reading. Values above 100 and +inf read as 100;
// negatives, NaN and -inf read as 0. A null amount pointer is allowed.
TEST_F(ProgressSlots, ReadClampsWhatTheConverterWrites) {
    const struct {
        double written;
        double shown;
    } cases[] = {
        {42.5, 42.5}, {0.0, 0.0}, {100.0, 100.0},    {150.0, 100.0},
        {-3.0, 0.0},  {NAN, 0.0}, {INFINITY, 100.0}, {-INFINITY, 0.0},
    };
    const int index = ProgressAllocSlot();
    for (const auto& c : cases) {
        Slot(index).percent = c.written;
        double percent = -1.0;
        ASSERT_EQ(ProgressRead(index, &percent, nullptr), 1);
        EXPECT_EQ(percent, c.shown) << c.written;
    }
}

// amount holds bytes as a double and is read as whole kilobytes, rounded down: 2048 * 1024 + 500
// bytes gives 2048, and 1023 gives 0. NaN and negatives give 0, and 1e30 is capped at the table's
// limit instead of overflowing int64_t.
TEST_F(ProgressSlots, ReadGivesAmountInKilobytes) {
    const struct {
        double bytes;
        int64_t kb;
    } cases[] = {{0.0, 0}, {1023.0, 0},  {2048.0 * 1024 + 500, 2048},
                 {NAN, 0}, {-4096.0, 0}, {1e30, 9000000000000000000}};
    const int index = ProgressAllocSlot();
    for (const auto& c : cases) {
        Slot(index).amount = c.bytes;
        double percent = 0;
        int64_t kb = -1;
        ASSERT_EQ(ProgressRead(index, &percent, &kb), 1);
        EXPECT_EQ(kb, c.kb) << c.bytes;
    }
}

// Indexes on both sides of the valid range return 0 from both readers, and ProgressRequestStop
// must ignore them; the value written to the output is not checked.
TEST_F(ProgressSlots, BadIndexesReadNothing) {
    ProgressAllocSlot();
    double value = 7.0;
    for (int index : {-1, -5, kProgressSlotCount, 100000}) {
        EXPECT_EQ(ProgressRead(index, &value, nullptr), 0) << index;
        EXPECT_EQ(ProgressReadDuration(index, &value), 0) << index;
        ProgressRequestStop(index);
    }
}

// Unlike percent, duration is passed through unclamped.
TEST_F(ProgressSlots, DurationIsReadAsWritten) {
    const int index = ProgressAllocSlot();
    Slot(index).duration = 3725.75;
    double duration = 0.0;
    ASSERT_EQ(ProgressReadDuration(index, &duration), 1);
    EXPECT_EQ(duration, 3725.75);
}

// Slot 2's 150 counts as 100, so the three slots in use give (10 + 20 + 100) / 3 = 130 / 3. Slot 3
// is released after its value is written, and slot 7 was never allocated.
TEST_F(ProgressSlots, AverageOverSlotsInUse) {
    double average = -1.0;
    EXPECT_EQ(ProgressAverage(&average), 0);
    EXPECT_EQ(average, 0.0);

    for (int i = 0; i < 4; ++i) ASSERT_EQ(ProgressAllocSlot(), i);
    Slot(0).percent = 10.0;
    Slot(1).percent = 20.0;
    Slot(2).percent = 150.0; // counts as 100
    Slot(3).percent = 30.0;
    ProgressReleaseSlot(3);
    Slot(3).percent = 90.0; // a free slot is not counted
    Slot(7).percent = 90.0; // nor one above H
    EXPECT_EQ(ProgressAverage(&average), 3);
    EXPECT_DOUBLE_EQ(average, 130.0 / 3);
}

// Six threads each allocate 100 times and release every third index at once (i = 0, 3, ..., 99,
// which is 34 times), keeping 66 each. That gives 396 indexes held at most, well under the slot
// count, so no allocation may return -1. ProgressAverage runs alongside to read the slots while
// they change.
TEST_F(ProgressSlots, ConcurrentAllocationGivesDistinctSlots) {
    constexpr int kThreads = 6;
    constexpr int kEach = 100;
    std::vector<std::vector<int>> got(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&got, t] {
            for (int i = 0; i < kEach; ++i) {
                const int index = ProgressAllocSlot();
                got[t].push_back(index);
                double average;
                ProgressAverage(&average);
                if (i % 3 == 0) {
                    ProgressReleaseSlot(index);
                    // -2 marks an index that was released and may legitimately be handed out
                    // again.
                    got[t].back() = -2;
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    std::set<int> held;
    for (const auto& list : got) {
        for (int index : list) {
            if (index == -2) continue;
            ASSERT_GE(index, 0);
            EXPECT_TRUE(held.insert(index).second) << "slot " << index << " handed out twice";
        }
    }
    // Every index still held must show inUse in the converter's view, not just in the program's
    // own bookkeeping.
    for (int index : held) EXPECT_EQ(Slot(index).inUse, 1);
}

} // namespace
