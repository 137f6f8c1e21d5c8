/*
 * Tests how the settings file and the history file are written and read, through SettingsSave,
 * SettingsLoad, HistorySave, HistoryLoad and HistoryRead, each test in a fresh temporary folder.
 * The helpers build expected files byte by byte with Bytes: Entry and HistoryHeader build history
 * files, and SettingsBytes builds a whole settings file. A test can compare a save with those
 * bytes, or write a hand-made, cut, foreign or out-of-range file and check what a load keeps.
 * Cases that need another process, such as a file size limit standing in for a full disk or a
 * session run as another user, run in forked children that report through their exit status.
 * Leftovers then checks that no file other than the two data files was left behind.
 */
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "jobs/job.h"
#include "settings/datafiles.h"
#include "tests/byte_builder.h"
#include "tests/test_support.h"
#include "util/binfile.h"
#include "util/textutil.h"

namespace fs = std::filesystem;

namespace {

// One history entry's values. The defaults describe a finished (Done) job, so each test names only
// the fields it changes, through designated initialisers.
struct EntryFields {
    int16_t origin = 1;
    int16_t profileId = 500;
    std::string source = "/videos/a.avi";
    std::string name = "a";
    std::string output = "/out/a.mp4";
    int16_t status = Done;
    int16_t subStatus = 0;
    uint64_t outputSize = 123456;
    uint32_t duration = 61;
};

// Appends one entry in the history layout, in this order: 12 reserved zero bytes, origin and
// profile id as 16-bit values, source, name and output as texts with 32-bit lengths, status and
// sub-status, the output size, then the 32-bit duration. Only the width of the output size depends
// on the version. The cast for version 1 keeps just the low 32 bits, so a size of 0x100000005
// would be stored as 5.
Bytes& Entry(Bytes& b, const EntryFields& e, int version) {
    // HistoryReservedBytesOfAnEntryAreIgnored overwrites these 12 leading bytes with 0xA5 and
    // still expects the same job back.
    b.zeros(12).u16(static_cast<uint16_t>(e.origin)).u16(static_cast<uint16_t>(e.profileId));
    b.str32(e.source).str32(e.name).str32(e.output);
    b.u16(static_cast<uint16_t>(e.status)).u16(static_cast<uint16_t>(e.subStatus));
    // Version 1 files hold the size in 4 bytes and version 2 files in 8 bytes, which is how
    // HistoryVersion1IsReadAndWrittenBackAsVersion2 builds an old file to read.
    if (version == 1)
        b.u32(static_cast<uint32_t>(e.outputSize));
    else
        b.u64(e.outputSize);
    return b.u32(e.duration);
}

// The header is the signature of the chosen version, the 32-bit reserved value, then the 16-bit
// entry count. The count is written as given, so a test can make it disagree with the entries that
// follow or make it negative: -1 is stored as 0xFFFF.
Bytes HistoryHeader(int version, uint32_t reserved, int16_t count) {
    Bytes b;
    b.raw(version == 1 ? kHistorySignatureV1 : kHistorySignatureV2)
        .u32(reserved)
        .u16(static_cast<uint16_t>(count));
    return b;
}

// Returns the raw bits of a float. Comparing bits tells 0.0 from -0.0 and lets a NaN match itself,
// which == on floats cannot do.
uint32_t FloatBits(float f) {
    uint32_t bits = 0;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

// Compares every settings field with its own EXPECT, so a failure names the field that differs.
// The frame rate is compared through FloatBits for the reason above.
void ExpectSameSettings(const AppSettings& a, const AppSettings& b) {
    EXPECT_EQ(a.destFolder, b.destFolder);
    EXPECT_EQ(a.spareFolder, b.spareFolder);
    EXPECT_EQ(a.addFolder, b.addFolder);
    EXPECT_EQ(a.profileId, b.profileId);
    EXPECT_EQ(a.showToolbar, b.showToolbar);
    EXPECT_EQ(a.spareFlag, b.spareFlag);
    EXPECT_EQ(a.showSettingsPanel, b.showSettingsPanel);
    EXPECT_EQ(a.showStatusBar, b.showStatusBar);
    EXPECT_EQ(a.updateCheckDay, b.updateCheckDay);
    EXPECT_EQ(a.showTipAtStart, b.showTipAtStart);
    EXPECT_EQ(a.maxConversions, b.maxConversions);
    EXPECT_EQ(a.saveHistory, b.saveHistory);
    EXPECT_EQ(a.removeStopped, b.removeStopped);
    EXPECT_EQ(a.disableVideo, b.disableVideo);
    EXPECT_EQ(a.width, b.width);
    EXPECT_EQ(a.height, b.height);
    EXPECT_EQ(FloatBits(a.frameRate), FloatBits(b.frameRate));
    EXPECT_EQ(a.videoBitrate, b.videoBitrate);
    EXPECT_EQ(a.aspect, b.aspect);
    EXPECT_EQ(a.disableAudio, b.disableAudio);
    EXPECT_EQ(a.audioBitrate, b.audioBitrate);
    EXPECT_EQ(a.channels, b.channels);
    EXPECT_EQ(a.sampleRate, b.sampleRate);
    EXPECT_EQ(a.volume, b.volume);
    EXPECT_EQ(a.videoCodec, b.videoCodec);
    EXPECT_EQ(a.audioCodec, b.audioCodec);
    EXPECT_EQ(a.internalPlayer, b.internalPlayer);
    EXPECT_EQ(a.shutdownAfter, b.shutdownAfter);
    EXPECT_EQ(a.exitAfter, b.exitAfter);
}

// A settings file as SettingsSave lays it out, from its five texts and a
// record for the numbers.
Bytes SettingsBytes(const AppSettings& s) {
    // The signature comes first, then 100 zero bytes, then five texts with 16-bit lengths among
    // the numbers. Summed, the fixed part after the signature is 152 bytes: 100 zeros + 10 length
    // bytes + 42 bytes of numbers and flags. SettingsByteLayout relies on that sum.
    Bytes b;
    b.raw(kSettingsSignature).zeros(100);
    // These three folders come first, so their lengths decide where every later field starts. The
    // offsets computed in SettingsFileEndingEarlyKeepsTheRest follow this order.
    b.str16(s.destFolder).str16(s.spareFolder).str16(s.addFolder);
    b.u16(static_cast<uint16_t>(s.profileId))
        .u8(s.showToolbar)
        .u8(s.spareFlag)
        .u8(s.showSettingsPanel)
        .u8(s.showStatusBar);
    b.u32(static_cast<uint32_t>(s.updateCheckDay))
        .u8(s.showTipAtStart)
        .u16(static_cast<uint16_t>(s.maxConversions));
    b.u8(s.saveHistory).u8(s.removeStopped).u8(s.disableVideo);
    b.u16(static_cast<uint16_t>(s.width))
        .u16(static_cast<uint16_t>(s.height))
        .u32(FloatBits(s.frameRate));
    b.u16(static_cast<uint16_t>(s.videoBitrate))
        .u16(static_cast<uint16_t>(s.aspect))
        .u8(s.disableAudio);
    b.u16(static_cast<uint16_t>(s.audioBitrate)).u16(static_cast<uint16_t>(s.channels));
    b.u32(static_cast<uint32_t>(s.sampleRate)).u16(static_cast<uint16_t>(s.volume));
    b.str16(s.videoCodec)
        .str16(s.audioCodec)
        .u8(s.internalPlayer)
        .u8(s.shutdownAfter)
        .u8(s.exitAfter);
    return b;
}

// Lets a unique_ptr hand a JobStore to JobStoreRelease when it goes out of scope, including when
// an ASSERT leaves a test early.
struct StoreDeleter {
    void operator()(JobStore* store) const { JobStoreRelease(store); }
};
using StorePtr = std::unique_ptr<JobStore, StoreDeleter>;

// Creates a job for e.source, copies the remaining fields of e into it and appends it to the
// store. The pointer is returned so a test can look at the job after a save, as
// HistoryPendingBecomesCancelledWhenWrittenAndRead does with its status.
ConversionJob* AddJob(JobStore* store, const EntryFields& e) {
    ConversionJob* job = JobCreate(e.source);
    job->origin = e.origin;
    job->profileId = e.profileId;
    job->displayName = e.name;
    job->outputPath = e.output;
    job->status = e.status;
    job->subStatus = e.subStatus;
    job->outputSize = e.outputSize;
    job->duration = e.duration;
    JobStoreAppend(store, job);
    return job;
}

// The ASSERT returns only from this helper, not from the calling test; the field checks are then
// skipped for a null job.
void ExpectJob(const ConversionJob* job, const EntryFields& e) {
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(job->origin, e.origin);
    EXPECT_EQ(job->profileId, e.profileId);
    EXPECT_EQ(job->sourcePath, e.source);
    EXPECT_EQ(job->displayName, e.name);
    EXPECT_EQ(job->outputPath, e.output);
    // status is read through load(), as is progressSlot elsewhere.
    EXPECT_EQ(job->status.load(), e.status);
    EXPECT_EQ(job->subStatus, e.subStatus);
    EXPECT_EQ(job->outputSize, e.outputSize);
    EXPECT_EQ(job->duration, e.duration);
}

// Fixture giving each test its own temporary folder and the two data file paths inside it.
// TearDown deletes the folder with everything in it.
class DataFiles : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = MakeTempFolder("movenna-data-");
        // Stops the test if no folder could be made, so no later step writes to a path built from
        // an empty folder name.
        ASSERT_FALSE(dir_.empty());
        settingsPath_ = (dir_ / kSettingsFileName).string();
        historyPath_ = (dir_ / kHistoryFileName).string();
    }
    void TearDown() override { RemoveTempFolder(dir_); }

    static void Write(const std::string& path, const std::string& bytes) {
        // Truncates, so each call replaces the whole file. The temporary stream is flushed and
        // closed at the end of the statement, before the code under test opens the file.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    }
    static std::string Read(const std::string& path) {
        // When the file cannot be opened, the iterators meet at once and Read returns an empty
        // string.
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // Names in the folder other than the two data files.
    std::vector<std::string> Leftovers() const {
        // Everything in the folder except the settings and history files counts here: temporaries,
        // lock files and damaged copies alike.
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_)) {
            const std::string name = e.path().filename().string();
            if (name != kSettingsFileName && name != kHistoryFileName) names.push_back(name);
        }
        return names;
    }

    // Removed and recreated by FaultsAtTheDataFilePathsLoseNothingAndAreTold for each of its
    // cases.
    fs::path dir_;
    std::string settingsPath_;
    std::string historyPath_;
};

// Runs body in a child whose files may not grow beyond limit bytes, as on a
// full disk. Returns the child's exit status.
template <typename Body> int RunWithFileSizeLimit(rlim_t limit, Body body) {
    // In the child, SIGXFSZ is ignored so that a write past the limit fails with an error instead
    // of killing the process. Only the soft RLIMIT_FSIZE is lowered, which is allowed without
    // privileges. The child exits 1 if body returned true and 0 otherwise, so a result of 0 means
    // the save reported its failure, and -1 means the child did not exit normally. _exit skips the
    // test framework's exit handlers in the child.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit rl{};
        ::getrlimit(RLIMIT_FSIZE, &rl);
        rl.rlim_cur = limit;
        ::setrlimit(RLIMIT_FSIZE, &rl);
        ::_exit(body() ? 1 : 0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child killed by a signal gives -1 here, which fails the callers' comparison with 0.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

// ---- settings file ----

TEST_F(DataFiles, SettingsRoundTripEveryField) {
    // The save and load must give back every field, and the save must leave no temporary file
    // beside the target.
    const AppSettings saved = SampleSettings();
    ASSERT_TRUE(SettingsSave(saved, settingsPath_));
    AppSettings loaded;
    SettingsLoad(loaded, settingsPath_);
    ExpectSameSettings(loaded, saved);
    EXPECT_TRUE(Leftovers().empty());
}

TEST_F(DataFiles, SettingsFrameRateKeptBitForBit) {
    // Saved as they are; a load takes only the rates the profile offers.
    const float rates[] = {-1.0f,
                           kStdFrameRates[3], // 23.976
                           kStdFrameRates[5], // 29.976
                           0.0f,
                           -0.0f,
                           std::numeric_limits<float>::denorm_min(),
                           std::numeric_limits<float>::quiet_NaN(),
                           std::numeric_limits<float>::infinity()};
    // Each rate is saved and the file compared with SettingsBytes, so the save stores every value,
    // even NaN, infinity, a denormal or -0.0, exactly as given.
    for (float rate : rates) {
        AppSettings saved = SampleSettings();
        saved.frameRate = rate;
        ASSERT_TRUE(SettingsSave(saved, settingsPath_));
        EXPECT_EQ(Read(settingsPath_), SettingsBytes(saved).data);
        AppSettings loaded;
        SettingsLoad(loaded, settingsPath_);
        // Only these three values are checked after the load. What a load makes of the others is
        // checked in SettingsValuesOutOfRangeAreBroughtIntoRange.
        const bool offered =
            rate == -1.0f || rate == kStdFrameRates[3] || rate == kStdFrameRates[5];
        if (offered) {
            EXPECT_EQ(FloatBits(loaded.frameRate), FloatBits(rate));
        }
    }
}

TEST_F(DataFiles, SettingsByteLayout) {
    // Emptying spareFolder shows how an empty text is laid out.
    AppSettings s = SampleSettings();
    s.spareFolder.clear();
    ASSERT_TRUE(SettingsSave(s, settingsPath_));
    const std::string bytes = Read(settingsPath_);
    EXPECT_EQ(bytes, SettingsBytes(s).data);
    // Size check: the signature, plus the 152 fixed bytes worked out at SettingsBytes, plus the
    // bytes of the four non-empty texts.
    const size_t texts =
        s.destFolder.size() + s.addFolder.size() + s.videoCodec.size() + s.audioCodec.size();
    EXPECT_EQ(bytes.size(), std::strlen(kSettingsSignature) + 152 + texts);
    // The empty text is a bare zero length.
    const size_t spare = std::strlen(kSettingsSignature) + 100 + 2 + s.destFolder.size();
    EXPECT_EQ(bytes.substr(spare, 2), std::string(2, '\0'));
}

TEST_F(DataFiles, SettingsMissingOrForeignFileChangesNothing) {
    // Three inputs that must all leave the settings as they were: no file, a file whose signature
    // differs in one bit of its first byte, and an empty file.
    const AppSettings before = SampleSettings();
    AppSettings s = before;
    SettingsLoad(s, settingsPath_);
    ExpectSameSettings(s, before);

    std::string foreign = SettingsBytes(AppSettings{}).data;
    foreign[0] ^= 0x20;
    Write(settingsPath_, foreign);
    SettingsLoad(s, settingsPath_);
    ExpectSameSettings(s, before);

    Write(settingsPath_, "");
    SettingsLoad(s, settingsPath_);
    ExpectSameSettings(s, before);
}

// Values below 1 are raised to 1, values above 20 are lowered to 20, and values in between are
// kept.
TEST_F(DataFiles, SettingsConversionLimitIsBroughtIntoItsRange) {
    const struct {
        int16_t stored;
        int16_t used;
    } cases[] = {{0, 1}, {-5, 1}, {1, 1}, {7, 7}, {20, 20}, {21, 20}, {300, 20}};
    for (const auto& c : cases) {
        AppSettings stored = SampleSettings();
        stored.maxConversions = c.stored;
        Write(settingsPath_, SettingsBytes(stored).data);
        AppSettings s;
        SettingsLoad(s, settingsPath_);
        EXPECT_EQ(s.maxConversions, c.used) << c.stored;
        // If the reader took the wrong number of bytes for maxConversions, saveHistory and
        // everything after it would be read from the wrong offset.
        EXPECT_EQ(s.saveHistory, stored.saveHistory) << "the fields after it stay in step";
    }
}

TEST_F(DataFiles, SettingsFileEndingEarlyKeepsTheRest) {
    const AppSettings stored = SampleSettings();
    const std::string full = SettingsBytes(stored).data;
    // Cut right after profileId, then inside the width field.
    const size_t afterProfile = std::strlen(kSettingsSignature) + 100 + 6 +
                                stored.destFolder.size() + stored.spareFolder.size() +
                                stored.addFolder.size() + 2;
    Write(settingsPath_, full.substr(0, afterProfile));
    AppSettings s;
    SettingsLoad(s, settingsPath_);
    EXPECT_EQ(s.destFolder, stored.destFolder);
    EXPECT_EQ(s.addFolder, stored.addFolder);
    EXPECT_EQ(s.profileId, stored.profileId);
    // Every field past the cut keeps the value of a default-constructed AppSettings.
    AppSettings defaults;
    EXPECT_EQ(s.showToolbar, defaults.showToolbar);
    EXPECT_EQ(s.maxConversions, defaults.maxConversions);
    EXPECT_EQ(s.videoCodec, defaults.videoCodec);

    // A text cut short by the end of the file is not taken half.
    const size_t insideDest = std::strlen(kSettingsSignature) + 100 + 2 + 4;
    Write(settingsPath_, full.substr(0, insideDest));
    // The target starts from a known non-default destFolder, so keeping it can be told apart from
    // a reset.
    AppSettings t = SampleSettings();
    t.destFolder = "/kept";
    SettingsLoad(t, settingsPath_);
    EXPECT_EQ(t.destFolder, "/kept");
}

TEST_F(DataFiles, SettingsTextTooLongForItsFieldIsRefusedAndSkipped) {
    struct Case {
        const char* what;
        size_t destLen;
        size_t codecLen;
        bool destKept;
        bool codecKept;
    };
    // The boundaries: a path of kPathMaxLen characters is accepted and one more is refused, a
    // codec tag of 48 is accepted and 49 is refused. 30000 and 300 still fit the 16-bit length
    // field, so the file stays well formed and only the field limits apply.
    const Case cases[] = {
        {"longest path", static_cast<size_t>(kPathMaxLen), 48, true, true},
        {"path one too long", static_cast<size_t>(kPathMaxLen) + 1, 48, false, true},
        {"short path of the old limit", 261, 5, true, true},
        {"codec one too long", 10, 49, true, false},
        {"both too long", 30000, 300, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AppSettings stored = SampleSettings();
        // Fills the path with 'd' and starts it with '/'.
        stored.destFolder.assign(c.destLen, 'd');
        stored.destFolder[0] = '/';
        stored.videoCodec = std::string(c.codecLen, 'v');
        Write(settingsPath_, SettingsBytes(stored).data);
        AppSettings s;
        SettingsLoad(s, settingsPath_);
        // A refused text loads as an empty string.
        EXPECT_EQ(s.destFolder, c.destKept ? stored.destFolder : "");
        // A tag read whole but unknown to the profile becomes the profile's own.
        EXPECT_EQ(s.videoCodec,
                  c.codecKept ? kProfiles[ProfileIndexById(s.profileId)].videoCodec : "");
        // Everything after the refused text is still read in step.
        EXPECT_EQ(s.spareFolder, stored.spareFolder);
        EXPECT_EQ(s.profileId, stored.profileId);
        EXPECT_EQ(s.audioCodec, stored.audioCodec);
        EXPECT_EQ(s.exitAfter, stored.exitAfter);
    }
}

TEST_F(DataFiles, SettingsSaveStoresTextsALoadWouldRefuseAsEmpty) {
    // The save takes texts the load will refuse. addFolder comes early in the file and audioCodec
    // late, so the checks below also cover the fields between and after them.
    AppSettings stored = SampleSettings();
    stored.addFolder = std::string(40000, 'a'); // beyond even a 16-bit length
    stored.audioCodec = std::string(60, 'c');
    ASSERT_TRUE(SettingsSave(stored, settingsPath_));
    AppSettings s;
    SettingsLoad(s, settingsPath_);
    // A 40000-character folder and a 60-character codec tag (over the 48 limit) both load as
    // empty.
    EXPECT_EQ(s.addFolder, "");
    EXPECT_EQ(s.audioCodec, "");
    // videoCodec and exitAfter surround the refused audioCodec and must still be read in step.
    EXPECT_EQ(s.videoCodec, stored.videoCodec);
    EXPECT_EQ(s.exitAfter, stored.exitAfter);
}

TEST_F(DataFiles, SettingsSaveIntoMissingFolderFails) {
    // The save reports failure when the folder to hold the file does not exist.
    EXPECT_FALSE(
        SettingsSave(SampleSettings(), (dir_ / "no" / "such" / kSettingsFileName).string()));
}

TEST_F(DataFiles, SettingsSaveKeepsPermissionsAndLeavesNoTemporary) {
    ASSERT_TRUE(SettingsSave(SampleSettings(), settingsPath_));
    // Gives the saved file a mode other than the one a new file would get, so the second save has
    // to keep it.
    ASSERT_EQ(::chmod(settingsPath_.c_str(), 0640), 0);
    ASSERT_TRUE(SettingsSave(AppSettings{}, settingsPath_));
    struct stat st {};
    ASSERT_EQ(::stat(settingsPath_.c_str(), &st), 0);
    // Only the permission bits are compared; st_mode also carries the file type.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_TRUE(Leftovers().empty());
}

TEST_F(DataFiles, SettingsSaveOnAFullDiskKeepsTheOldFile) {
    const AppSettings old = SampleSettings();
    ASSERT_TRUE(SettingsSave(old, settingsPath_));
    const std::string before = Read(settingsPath_);
    // A destFolder of 3001 bytes makes the new file larger than the 1000-byte limit the child runs
    // under, so the write fails partway.
    AppSettings big = old;
    big.destFolder.assign(3001, 'x');
    big.destFolder[0] = '/';
    const int result = RunWithFileSizeLimit(1000, [&] { return SettingsSave(big, settingsPath_); });
    // 0 means SettingsSave returned false in the child, as worked out at RunWithFileSizeLimit.
    EXPECT_EQ(result, 0) << "the save must report the failure";
    // The old file stays byte for byte and no half-written temporary is left.
    EXPECT_EQ(Read(settingsPath_), before);
    EXPECT_TRUE(Leftovers().empty());
}

TEST_F(DataFiles, SettingsSaveCannotReplaceAFolder) {
    // A folder sitting at the settings path is not replaced or removed by a save, and nothing is
    // left beside it.
    fs::create_directory(settingsPath_);
    EXPECT_FALSE(SettingsSave(SampleSettings(), settingsPath_));
    EXPECT_TRUE(fs::is_directory(settingsPath_));
    EXPECT_TRUE(Leftovers().empty());
}

// ---- history file ----

TEST_F(DataFiles, HistoryRoundTrip) {
    // The five entries cover the defaults, zero and negative values with empty texts and the
    // largest sizes, non-ASCII text with a printf-like sequence and a 2^40 size, and several
    // statuses.
    std::vector<EntryFields> entries(5);
    entries[0] = {};
    entries[1] = {.origin = 0,
                  .profileId = -3,
                  .source = "",
                  .name = "",
                  .output = "",
                  .status = Cancelled,
                  .subStatus = -2,
                  .outputSize = UINT64_MAX,
                  .duration = UINT32_MAX};
    entries[2] = {.source = "/v/ünï cödé %s.mkv",
                  .status = GetInfo,
                  .subStatus = 2,
                  .outputSize = 1ull << 40};
    entries[3] = {.status = CancelledNotFound};
    entries[4] = {.source = "/v/e.avi", .status = ConvertError, .duration = 0};

    StorePtr store(JobStoreCreate());
    // Set to a value no default would produce, so the load must carry the header's reserved value
    // over.
    store->reserved = 0xDEADBEEF;
    for (const EntryFields& e : entries) AddJob(store.get(), e);
    ASSERT_TRUE(HistorySave(store.get(), historyPath_));

    StorePtr loaded(JobStoreCreate());
    ASSERT_TRUE(HistoryLoad(loaded.get(), historyPath_));
    EXPECT_EQ(loaded->reserved, 0xDEADBEEFu);
    ASSERT_EQ(JobCount(loaded.get()), 5);
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        ExpectJob(JobAt(loaded.get(), i), entries[i]);
        // Positions are numbered 0..4 in file order on load.
        EXPECT_EQ(JobAt(loaded.get(), i)->position, i);
    }
    EXPECT_TRUE(Leftovers().empty());
}

TEST_F(DataFiles, HistoryByteLayout) {
    StorePtr store(JobStoreCreate());
    store->reserved = 7;
    // The output size has eight different bytes, so any byte-order or width mistake shows in the
    // file comparison.
    const EntryFields e{.origin = 1,
                        .profileId = 502,
                        .source = "/s.avi",
                        .name = "s",
                        .output = "/o/s.mp4",
                        .status = Done,
                        .subStatus = 0,
                        .outputSize = 0x0102030405060708ull,
                        .duration = 3725};
    AddJob(store.get(), e);
    ASSERT_TRUE(HistorySave(store.get(), historyPath_));
    // The whole file must equal a version 2 header (reserved 7, count 1) followed by this one
    // entry.
    Bytes expected = HistoryHeader(2, 7, 1);
    Entry(expected, e, 2);
    EXPECT_EQ(Read(historyPath_), expected.data);
}

TEST_F(DataFiles, HistoryOfAnEmptyStore) {
    StorePtr store(JobStoreCreate());
    ASSERT_TRUE(HistorySave(store.get(), historyPath_));
    // An empty store is saved as a bare header with a count of 0. Loading that file succeeds with
    // no jobs, unlike a missing or empty file.
    EXPECT_EQ(Read(historyPath_), HistoryHeader(2, 0, 0).data);
    StorePtr loaded(JobStoreCreate());
    EXPECT_TRUE(HistoryLoad(loaded.get(), historyPath_));
    EXPECT_EQ(JobCount(loaded.get()), 0);
    EXPECT_TRUE(Leftovers().empty());
}

TEST_F(DataFiles, HistoryPendingBecomesCancelledWhenWrittenAndRead) {
    StorePtr store(JobStoreCreate());
    // The save itself changes the job in memory: its Pending status is Cancelled afterwards.
    ConversionJob* job = AddJob(store.get(), {.status = Pending});
    ASSERT_TRUE(HistorySave(store.get(), historyPath_));
    EXPECT_EQ(job->status.load(), Cancelled);

    // The load must also turn a Pending entry into Cancelled when the file holds one, not only
    // when it was saved from a store.
    Bytes file = HistoryHeader(2, 0, 1);
    Entry(file, {.status = Pending}, 2);
    Write(historyPath_, file.data);
    StorePtr loaded(JobStoreCreate());
    ASSERT_TRUE(HistoryLoad(loaded.get(), historyPath_));
    EXPECT_EQ(JobAt(loaded.get(), 0)->status.load(), Cancelled);
}

TEST_F(DataFiles, HistoryEntriesComeWithoutASlotAndNoneUnfinished) {
    // Nothing converts an entry read from a file: what was under way is
    // Cancelled, the reserved codes stay as they are shown, and no entry
    // holds a progress slot that another conversion may have now.
    const struct {
        int16_t stored, read;
    } cases[] = {
        {Starting, Cancelled},
        {GetInfo, GetInfo},
        {Downloading, Downloading},
        {NotFound, NotFound},
        {Converting, Cancelled},
        {Done, Done},
        {Cancelled, Cancelled},
        {CancelledNotFound, CancelledNotFound},
        {ConvertError, ConvertError},
        {Pending, Cancelled},
        {Ready, Ready},
    };
    // One entry per status, each stored as the table gives it. The loaded statuses are matched by
    // index with the table's read column.
    Bytes file = HistoryHeader(2, 0, static_cast<int16_t>(std::size(cases)));
    for (const auto& c : cases) Entry(file, {.status = c.stored}, 2);
    Write(historyPath_, file.data);
    StorePtr store(JobStoreCreate());
    ASSERT_TRUE(HistoryLoad(store.get(), historyPath_));
    ASSERT_EQ(JobCount(store.get()), static_cast<int>(std::size(cases)));
    for (int i = 0; i < JobCount(store.get()); ++i) {
        SCOPED_TRACE(cases[i].stored);
        EXPECT_EQ(JobAt(store.get(), i)->status.load(), cases[i].read);
        // Every loaded job has progressSlot -1 and a status IsStoppable rejects, whatever status
        // was stored.
        EXPECT_EQ(JobAt(store.get(), i)->progressSlot.load(), -1);
        EXPECT_FALSE(IsStoppable(JobAt(store.get(), i)->status.load()));
    }
}

TEST_F(DataFiles, HistoryVersion1IsReadAndWrittenBackAsVersion2) {
    // 0xFFFFFFFF in a version 1 file stands for -1, so it must widen to UINT64_MAX. 2000000000 is
    // below 2^31 and must stay as it is.
    const EntryFields first{.source = "/a.avi", .outputSize = 0xFFFFFFFFu /* -1 */, .duration = 10};
    const EntryFields second{
        .source = "/b.avi", .status = Pending, .outputSize = 2000000000, .duration = 20};
    // A version 1 header with reserved value 99 and two entries written in the 32-bit size layout.
    Bytes v1 = HistoryHeader(1, 99, 2);
    Entry(v1, first, 1);
    Entry(v1, second, 1);
    Write(historyPath_, v1.data);

    StorePtr store(JobStoreCreate());
    ASSERT_TRUE(HistoryLoad(store.get(), historyPath_));
    ASSERT_EQ(JobCount(store.get()), 2);
    EXPECT_EQ(store->reserved, 99u);
    // The sign is extended: 0xFFFFFFFF becomes 0xFFFFFFFFFFFFFFFF, not 0x00000000FFFFFFFF.
    EXPECT_EQ(JobAt(store.get(), 0)->outputSize, UINT64_MAX); // widened with its sign
    EXPECT_EQ(JobAt(store.get(), 1)->outputSize, 2000000000u);
    EXPECT_EQ(JobAt(store.get(), 1)->status.load(), Cancelled);
    EXPECT_EQ(JobAt(store.get(), 1)->duration, 20u);
    EXPECT_TRUE(Leftovers().empty());

    // Saving again writes the version 2 layout, keeps reserved 99 and the widened size, and stores
    // the second entry as Cancelled.
    ASSERT_TRUE(HistorySave(store.get(), historyPath_));
    Bytes v2 = HistoryHeader(2, 99, 2);
    Entry(v2, {.source = "/a.avi", .outputSize = UINT64_MAX, .duration = 10}, 2);
    Entry(v2, {.source = "/b.avi", .status = Cancelled, .outputSize = 2000000000, .duration = 20},
          2);
    EXPECT_EQ(Read(historyPath_), v2.data);
}

TEST_F(DataFiles, HistoryReservedBytesOfAnEntryAreIgnored) {
    Bytes file = HistoryHeader(2, 0, 1);
    Entry(file, {}, 2);
    // The first entry starts right after the header, and the header's size does not depend on the
    // count or reserved values.
    const size_t entryStart = HistoryHeader(2, 0, 1).data.size();
    for (size_t i = 0; i < 12; ++i) file.data[entryStart + i] = static_cast<char>(0xA5);
    Write(historyPath_, file.data);
    StorePtr store(JobStoreCreate());
    ASSERT_TRUE(HistoryLoad(store.get(), historyPath_));
    ExpectJob(JobAt(store.get(), 0), {});
    EXPECT_TRUE(Leftovers().empty());
}

TEST_F(DataFiles, HistoryLongNamesAreCutLongPathsReadWholeAndTheRestStaysInStep) {
    // Paths up to the platform's limit come back whole (a cut path would be
    // played or deleted in place of the real one); only the name is cut.
    const EntryFields stored{.source = std::string(kPathMaxLen, 's'),
                             .name = std::string(300, 'n'),
                             .output = std::string(3000, 'o'),
                             .duration = 77};
    Bytes file = HistoryHeader(2, 0, 2);
    Entry(file, stored, 2);
    Entry(file, {}, 2);
    Write(historyPath_, file.data);
    StorePtr store(JobStoreCreate());
    ASSERT_TRUE(HistoryLoad(store.get(), historyPath_));
    ASSERT_EQ(JobCount(store.get()), 2);
    const ConversionJob* job = JobAt(store.get(), 0);
    EXPECT_EQ(job->sourcePath, stored.source);
    // The 300-character name is kept only to its first 257 characters.
    EXPECT_EQ(job->displayName, std::string(257, 'n'));
    EXPECT_EQ(job->outputPath, stored.output);
    EXPECT_EQ(job->duration, 77u);
    // The second entry still matching the defaults shows that the reader skipped the 43 name bytes
    // it did not keep.
    ExpectJob(JobAt(store.get(), 1), {});
    EXPECT_TRUE(Leftovers().empty());
}

TEST_F(DataFiles, HistoryEntryWithAPathTooLongToUseIsLeftOutAndTheFileKeptAside) {
    // Runs once with the over-long path in source and once in output.
    for (const bool inSource : {true, false}) {
        SCOPED_TRACE(inSource ? "source" : "output");
        EntryFields tooLong{.duration = 5};
        (inSource ? tooLong.source : tooLong.output) = std::string(kPathMaxLen + 1, 'x');
        Bytes file = HistoryHeader(2, 0, 3);
        Entry(file, {.source = "/first.avi"}, 2);
        Entry(file, tooLong, 2);
        Entry(file, {.source = "/third.avi"}, 2);
        Write(historyPath_, file.data);
        // Removes the copy from the previous pass, since a second damaged copy would otherwise go
        // to a new name and the check below would read the first one.
        fs::remove(historyPath_ + kDamagedSuffix);
        StorePtr store(JobStoreCreate());
        // The load still succeeds and keeps the two usable entries around the refused one, in
        // order.
        ASSERT_TRUE(HistoryLoad(store.get(), historyPath_));
        ASSERT_EQ(JobCount(store.get()), 2);
        EXPECT_EQ(JobAt(store.get(), 0)->sourcePath, "/first.avi");
        EXPECT_EQ(JobAt(store.get(), 1)->sourcePath, "/third.avi");
        // The whole file as it was is copied to path + kDamagedSuffix.
        EXPECT_EQ(Read(historyPath_ + kDamagedSuffix), file.data);
    }
}

TEST_F(DataFiles, HistoryMissingOrEmptyFile) {
    // A missing file and an empty file both make HistoryLoad return false with no jobs. Leftovers
    // shows no damaged copy is made for either.
    StorePtr store(JobStoreCreate());
    EXPECT_FALSE(HistoryLoad(store.get(), historyPath_));
    Write(historyPath_, "");
    EXPECT_FALSE(HistoryLoad(store.get(), historyPath_));
    EXPECT_EQ(JobCount(store.get()), 0);
    EXPECT_TRUE(Leftovers().empty());
}

TEST_F(DataFiles, HistoryForeignFileIsKeptAside) {
    const std::string foreign = "not a history file at all";
    Write(historyPath_, foreign);
    StorePtr store(JobStoreCreate());
    // Text without a history signature: the load fails and loads nothing.
    EXPECT_FALSE(HistoryLoad(store.get(), historyPath_));
    EXPECT_EQ(JobCount(store.get()), 0);
    // The foreign file is copied to the damaged name and also left where it was.
    EXPECT_EQ(Read(historyPath_ + kDamagedSuffix), foreign);
    EXPECT_EQ(Read(historyPath_), foreign);
}

TEST_F(DataFiles, HistoryDamagedFilesKeepWhatWasWholeAndACopy) {
    const EntryFields a{.source = "/a.avi"};
    const EntryFields b{.source = "/b.avi"};
    // Two whole entries, kept so cases can be cut from them. secondEntryEnd is simply the size of
    // the whole file.
    Bytes whole = HistoryHeader(2, 5, 2);
    Entry(whole, a, 2);
    Entry(whole, b, 2);
    const size_t secondEntryEnd = whole.data.size();

    struct Case {
        const char* what;
        std::string bytes;
        int kept;
    };
    // Each case's kept value is how many leading entries are whole before the damage. overCount
    // claims 3 entries but holds 2.
    Bytes overCount = HistoryHeader(2, 5, 3);
    Entry(overCount, a, 2);
    Entry(overCount, b, 2);
    Bytes negativeLength = HistoryHeader(2, 5, 2);
    Entry(negativeLength, a, 2);
    // After entry a, a second entry starts with the usual reserved bytes, origin 1 and profile
    // 500, then a text length of 0xFFFFFFF0, -16 as a signed 32-bit value, so only a is kept.
    negativeLength.zeros(12).u16(1).u16(500).u32(0xFFFFFFF0u).raw("/c.avi");
    // A count of -1, stored as 0xFFFF: nothing is kept even though a whole entry follows.
    Bytes negativeCount = HistoryHeader(2, 5, -1);
    Entry(negativeCount, a, 2);
    // The cuts at signature + 5 and signature + 2 fall inside the 2-byte count and the 4-byte
    // reserved value. Trailing garbage after whole entries still counts as damaged, though both
    // entries are kept.
    const Case cases[] = {
        {"cut inside the second entry", whole.data.substr(0, secondEntryEnd - 3), 1},
        {"cut inside the count", whole.data.substr(0, std::strlen(kHistorySignatureV2) + 5), 0},
        {"cut inside the reserved value",
         whole.data.substr(0, std::strlen(kHistorySignatureV2) + 2), 0},
        {"count beyond the entries", overCount.data, 2},
        {"trailing bytes", whole.data + "garbage", 2},
        {"negative text length", negativeLength.data, 1},
        {"negative count", negativeCount.data, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the copy from the previous case so this case's copy goes to the plain damaged
        // name.
        fs::remove(historyPath_ + kDamagedSuffix);
        Write(historyPath_, c.bytes);
        // Read only: the same entries, no copy made.
        StorePtr peek(JobStoreCreate());
        // HistoryRead reports Damaged and keeps the same whole entries, but makes no copy.
        EXPECT_EQ(HistoryRead(peek.get(), historyPath_), HistoryReadResult::Damaged);
        EXPECT_EQ(JobCount(peek.get()), c.kept);
        EXPECT_FALSE(fs::exists(historyPath_ + kDamagedSuffix));
        StorePtr store(JobStoreCreate());
        // HistoryLoad still returns true for a damaged file. It keeps the whole entries, copies
        // the file aside and leaves the original in place.
        EXPECT_TRUE(HistoryLoad(store.get(), historyPath_));
        ASSERT_EQ(JobCount(store.get()), c.kept);
        if (c.kept > 0) ExpectJob(JobAt(store.get(), 0), a);
        if (c.kept > 1) ExpectJob(JobAt(store.get(), 1), b);
        EXPECT_EQ(Read(historyPath_ + kDamagedSuffix), c.bytes);
        EXPECT_EQ(Read(historyPath_), c.bytes);
    }
}

TEST_F(DataFiles, HistoryReadTellsWhatItFoundAndWritesNothing) {
    Bytes whole = HistoryHeader(2, 0, 1);
    Entry(whole, {.source = "/a.avi"}, 2);
    // What each case puts at the history path before HistoryRead runs.
    enum class Make { Nothing, File, Folder, Link, Pipe };
    struct Case {
        const char* what;
        Make make;
        std::string bytes;
        HistoryReadResult result;
        int kept;
    };
    // A link to a whole file gives Link with no entries, so HistoryRead does not follow it. An
    // empty file counts as Foreign here, though HistoryLoad treats it like a missing file. A named
    // pipe gives Special.
    const Case cases[] = {
        {"no file", Make::Nothing, "", HistoryReadResult::Missing, 0},
        {"whole", Make::File, whole.data, HistoryReadResult::Whole, 1},
        {"empty", Make::File, "", HistoryReadResult::Foreign, 0},
        {"foreign", Make::File, "not a history file at all", HistoryReadResult::Foreign, 0},
        {"a folder", Make::Folder, "", HistoryReadResult::Folder, 0},
        {"a link to a whole file", Make::Link, whole.data, HistoryReadResult::Link, 0},
        {"a named pipe", Make::Pipe, "", HistoryReadResult::Special, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // remove_all is needed because the folder case leaves a directory at the path.
        fs::remove_all(historyPath_);
        const std::string target = (dir_ / "target").string();
        if (c.make == Make::File) Write(historyPath_, c.bytes);
        if (c.make == Make::Folder) fs::create_directory(historyPath_);
        if (c.make == Make::Link) {
            Write(target, c.bytes);
            fs::create_symlink(target, historyPath_);
        }
        if (c.make == Make::Pipe) {
            ASSERT_EQ(::mkfifo(historyPath_.c_str(), 0600), 0);
        }
        StorePtr store(JobStoreCreate());
        EXPECT_EQ(HistoryRead(store.get(), historyPath_), c.result);
        EXPECT_EQ(JobCount(store.get()), c.kept);
        // The link's target is removed here so Leftovers sees only the data files.
        fs::remove(target);
        EXPECT_TRUE(Leftovers().empty());
    }
}

TEST_F(DataFiles, HistoryDamagedCopyNeverOverwritesAnEarlierOne) {
    Bytes whole = HistoryHeader(2, 0, 1);
    Entry(whole, {}, 2);
    // Two different damaged files: the whole file cut by one byte and by two bytes.
    const std::string first = whole.data.substr(0, whole.data.size() - 1);
    const std::string second = whole.data.substr(0, whole.data.size() - 2);
    const std::string damaged = historyPath_ + kDamagedSuffix;

    Write(historyPath_, first);
    StorePtr store(JobStoreCreate());
    // The first load makes the damaged copy. The second load of the same bytes must make no ".1"
    // copy.
    HistoryLoad(store.get(), historyPath_);
    // The same damaged file read again adds no copy.
    StorePtr again(JobStoreCreate());
    HistoryLoad(again.get(), historyPath_);
    EXPECT_FALSE(fs::exists(damaged + ".1"));

    Write(historyPath_, second);
    StorePtr third(JobStoreCreate());
    // A different damaged file goes to the next free name, ".1", and the first copy keeps its
    // bytes.
    HistoryLoad(third.get(), historyPath_);
    EXPECT_EQ(Read(damaged), first);
    EXPECT_EQ(Read(damaged + ".1"), second);
}

TEST_F(DataFiles, HistoryWithMoreThanMaxJobsKeepsTheNewest) {
    // Five more entries than MaxJobs, each with its index as source path.
    constexpr int stored = MaxJobs + 5;
    Bytes file = HistoryHeader(2, 0, stored);
    for (int i = 0; i < stored; ++i) Entry(file, {.source = std::to_string(i)}, 2);
    Write(historyPath_, file.data);
    StorePtr store(JobStoreCreate());
    ASSERT_TRUE(HistoryLoad(store.get(), historyPath_));
    ASSERT_EQ(JobCount(store.get()), MaxJobs);
    // The five oldest entries ("0" to "4") are dropped, so the first one kept is "5" and the last
    // is the newest.
    EXPECT_EQ(JobAt(store.get(), 0)->sourcePath, "5");
    EXPECT_EQ(JobAt(store.get(), MaxJobs - 1)->sourcePath, std::to_string(stored - 1));
    // Positions are numbered from 0 after the drop.
    EXPECT_EQ(JobAt(store.get(), MaxJobs - 1)->position, MaxJobs - 1);
}

TEST_F(DataFiles, HistorySaveFailuresKeepTheOldFile) {
    StorePtr store(JobStoreCreate());
    AddJob(store.get(), {});
    ASSERT_TRUE(HistorySave(store.get(), historyPath_));
    const std::string before = Read(historyPath_);

    // A missing folder and a null store both make the save fail.
    EXPECT_FALSE(HistorySave(store.get(), (dir_ / "missing" / kHistoryFileName).string()));
    EXPECT_FALSE(HistorySave(nullptr, historyPath_));

    StorePtr bigger(JobStoreCreate());
    // 200 entries, each with a 100-byte source, make a file of more than 20000 bytes, far over the
    // 4096-byte limit below.
    for (int i = 0; i < 200; ++i) AddJob(bigger.get(), {.source = std::string(100, 'x')});
    const int result =
        RunWithFileSizeLimit(4096, [&] { return HistorySave(bigger.get(), historyPath_); });
    // 0 means HistorySave returned false in the child, and the checks below show the earlier file
    // untouched with no temporary left.
    EXPECT_EQ(result, 0) << "the save must report the failure";
    EXPECT_EQ(Read(historyPath_), before);
    EXPECT_TRUE(Leftovers().empty());
}

// ---- faults at the data file paths ----

namespace {

// The four things a case puts at a data file's path before a session runs.
enum class Plant { Foreign, Unreadable, LinkToVictim, Folder };

// What a window does with a data file in one session: load at the start, save
// at the end. Run in a child (as nobody when root plants an unreadable file,
// since root reads anything); its answers come back in the exit status.
struct Session {
    bool told = false;     // the load had a line for the user naming the file
    bool saved = false;    // the save went ahead
    bool whyGiven = false; // a save that did not go ahead said why
};

// In the child, the ids are optionally dropped to 65534, then the session loads the file, adds
// "/new.avi" for history, and saves. For settings it saves SampleSettings. The results come back
// as exit bits: 1 when the load's message contains the path, 2 when the save succeeded, 4 when the
// save gave a reason.
Session RunSession(bool history, const std::string& path, bool asNobody) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The group is set before the user id, because once the process is no longer root it
        // cannot change its group. A failed drop exits 120.
        if (asNobody && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(120);
        std::string message;
        std::string why;
        bool saved = false;
        if (history) {
            JobStore* store = JobStoreCreate();
            message = HistoryLoad(store, path).message;
            AddJob(store, {.source = "/new.avi"});
            saved = HistorySave(store, path, &why);
            JobStoreRelease(store);
        } else {
            AppSettings settings;
            message = SettingsLoad(settings, path).message;
            saved = SettingsSave(SampleSettings(), path, &why);
        }
        const bool told = message.find(path) != std::string::npos;
        ::_exit((told ? 1 : 0) | (saved ? 2 : 0) | (!why.empty() ? 4 : 0));
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child that did not exit normally counts as 0 here, and the EXPECT below reports it. So
    // does exit 120, since it is not below 8.
    const int bits = WIFEXITED(status) ? WEXITSTATUS(status) : 0;
    EXPECT_TRUE(WIFEXITED(status) && bits < 8) << status;
    return {(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0};
}

} // namespace

TEST_F(DataFiles, FaultsAtTheDataFilePathsLoseNothingAndAreTold) {
    struct Case {
        const char* what;
        bool history;
        Plant plant;
        bool saves; // a later save may replace what is there
    };
    // Only a foreign file may be replaced by a later save. An unreadable file, a link to another
    // file and a folder must all stop the save, and the save must say why.
    const Case cases[] = {
        {"foreign settings file", false, Plant::Foreign, true},
        {"foreign history file", true, Plant::Foreign, true},
        {"unreadable settings file", false, Plant::Unreadable, false},
        {"unreadable history file", true, Plant::Unreadable, false},
        {"settings file linked to a victim", false, Plant::LinkToVictim, false},
        {"history file linked to a victim", true, Plant::LinkToVictim, false},
        {"folder for the settings file", false, Plant::Folder, false},
        {"folder for the history file", true, Plant::Folder, false},
    };
    // The unreadable history holds two whole entries, and the unreadable settings a whole file, so
    // only the missing read permission can stop the load.
    Bytes ours = HistoryHeader(2, 0, 2);
    Entry(ours, {.source = "/kept-1.avi"}, 2);
    Entry(ours, {.source = "/kept-2.avi"}, 2);
    const std::string victim = (dir_ / "victim.txt").string();
    const std::string precious = "a letter nobody may overwrite\n";
    const bool root = ::geteuid() == 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from an empty folder, so nothing planted in an earlier case is still
        // there.
        RemoveTempFolder(dir_.string());
        ASSERT_TRUE(fs::create_directory(dir_));
        const std::string& path = c.history ? historyPath_ : settingsPath_;
        const std::string planted =
            c.plant == Plant::Unreadable
                ? (c.history ? ours.data : SettingsBytes(SampleSettings()).data)
                : precious;
        switch (c.plant) {
        case Plant::Foreign:
            Write(path, planted);
            break;
        case Plant::Unreadable:
            Write(path, planted);
            // With mode 0 the owner cannot read the file either; root can, which is why root runs
            // the session as user 65534.
            ASSERT_EQ(::chmod(path.c_str(), 0), 0);
            // Nobody may make its lock file and temporary files here.
            ASSERT_EQ(::chmod(dir_.c_str(), 0777), 0);
            break;
        case Plant::LinkToVictim:
            Write(victim, planted);
            fs::create_symlink(victim, path);
            break;
        case Plant::Folder:
            fs::create_directory(path);
            Write(path + "/inside.txt", planted);
            break;
        }

        // The session drops its user only when the test runs as root and the file is the
        // unreadable one.
        const Session session = RunSession(c.history, path, c.plant == Plant::Unreadable && root);
        EXPECT_TRUE(session.told);
        EXPECT_EQ(session.saved, c.saves);
        EXPECT_EQ(session.whyGiven, !c.saves);

        ::chmod(path.c_str(), 0600);
        // Whatever was planted must still be intact. For a foreign file that means the copy at the
        // damaged name.
        switch (c.plant) {
        case Plant::Foreign:
            EXPECT_EQ(Read(path + kDamagedSuffix), planted);
            break;
        case Plant::Unreadable:
            EXPECT_EQ(Read(path), planted);
            break;
        case Plant::LinkToVictim:
            EXPECT_TRUE(fs::is_symlink(path));
            EXPECT_EQ(Read(victim), planted);
            break;
        case Plant::Folder:
            EXPECT_TRUE(fs::is_directory(path));
            EXPECT_EQ(Read(path + "/inside.txt"), planted);
            break;
        }
        // After an allowed save the history holds only the session's "/new.avi", and the settings
        // load back as SampleSettings.
        if (c.saves && c.history) {
            StorePtr store(JobStoreCreate());
            EXPECT_EQ(HistoryRead(store.get(), path), HistoryReadResult::Whole);
            ASSERT_EQ(JobCount(store.get()), 1);
            EXPECT_EQ(JobAt(store.get(), 0)->sourcePath, "/new.avi");
        } else if (c.saves) {
            AppSettings s;
            SettingsLoad(s, path);
            ExpectSameSettings(s, SampleSettings());
        }
        // Besides the two data files, only the victim and damaged copies may remain.
        for (const std::string& name : Leftovers())
            EXPECT_TRUE(name == "victim.txt" || name.find(kDamagedSuffix) != std::string::npos)
                << name;
    }
}

namespace {

// A history as names in order: "a b:4" is a.avi (Done) then b.avi with status 4.
Bytes HistoryOf(const std::string& names) {
    // Each word becomes "/word.avi". Text after ':' is parsed as the status number, and without it
    // the entry keeps Done.
    std::vector<EntryFields> entries;
    std::istringstream words(names);
    for (std::string word; words >> word;) {
        EntryFields e{.source = "/" + word.substr(0, word.find(':')) + ".avi"};
        if (word.find(':') != std::string::npos)
            e.status = static_cast<int16_t>(std::stoi(word.substr(word.find(':') + 1)));
        entries.push_back(e);
    }
    Bytes b = HistoryHeader(2, 0, static_cast<int16_t>(entries.size()));
    for (const EntryFields& e : entries) Entry(b, e, 2);
    return b;
}

// Reverses HistoryOf: drops the leading '/' and the 4-character ".avi" (hence size - 5), and adds
// ":status" only when the status is not Done, so "a b:8" reads back as "a b:8".
std::string NamesOf(const JobStore* store) {
    std::string names;
    for (int i = 0; i < JobCount(store); ++i) {
        const ConversionJob* job = JobAt(store, i);
        if (!names.empty()) names += ' ';
        names += job->sourcePath.substr(1, job->sourcePath.size() - 5);
        if (job->status.load() != Done) names += ":" + std::to_string(job->status.load());
    }
    return names;
}

} // namespace

TEST_F(DataFiles, HistorySaveKeepsWhatAnotherWriterSavedMeanwhile) {
    struct Case {
        const char* what;
        // In each row the save must give the file as the other writer left it, minus what this
        // window removed, plus what it added. Example: "a c x", minus a, plus y, gives "c x y".
        const char* before;  // the file when our window read it
        const char* theirs;  // the file when our window saves
        const char* removed; // entries our window removed
        const char* added;   // entries our window added
        const char* after;   // the file after our save
    };
    const Case cases[] = {
        {"another window added an entry", "a b", "a b x", "", "c", "a b x c"},
        {"another window removed an entry", "a b", "b", "", "c", "b c"},
        {"a status flipped on disk", "a b", "a b:8", "", "c", "a b:8 c"},
        {"both removed and added", "a b c", "a c x", "a", "y", "c x y"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Write(historyPath_, HistoryOf(c.before).data);
        StorePtr store(JobStoreCreate());
        ASSERT_TRUE(HistoryLoad(store.get(), historyPath_));
        std::istringstream removed(c.removed);
        for (std::string name; removed >> name;) {
            // Walks backwards so removing a job does not shift the indices still to be visited.
            for (int i = JobCount(store.get()) - 1; i >= 0; --i)
                if (JobAt(store.get(), i)->sourcePath == "/" + name + ".avi")
                    JobStoreRemove(store.get(), i);
        }
        std::istringstream added(c.added);
        for (std::string name; added >> name;) AddJob(store.get(), {.source = "/" + name + ".avi"});
        // Rewrites the file after the load, standing in for another window that saved in the
        // meantime.
        Write(historyPath_, HistoryOf(c.theirs).data);

        ASSERT_TRUE(HistorySave(store.get(), historyPath_));
        StorePtr after(JobStoreCreate());
        ASSERT_EQ(HistoryRead(after.get(), historyPath_), HistoryReadResult::Whole);
        EXPECT_EQ(NamesOf(after.get()), c.after);
        // Saved again with nothing changed: the file stays as it is.
        ASSERT_TRUE(HistorySave(store.get(), historyPath_));
        StorePtr again(JobStoreCreate());
        HistoryRead(again.get(), historyPath_);
        EXPECT_EQ(NamesOf(again.get()), c.after);
        EXPECT_TRUE(Leftovers().empty());
    }
}

TEST_F(DataFiles, SettingsValuesOutOfRangeAreBroughtIntoRange) {
    // Each row stores one value no dialog offers and names what a load makes
    // of it; every other field must come through as stored. The stored
    // profile (id 1000, AVI) runs at 25 fps, 4000 kb/s, 320x240, 128 kb/s,
    // 2 channels, 44100 Hz with msmpeg4v2 and MP3.
    using Change = void (*)(AppSettings&);
    struct Case {
        const char* what;
        Change store;
        Change expect;
    };
    // Examples from the rows: a volume of 262 loads as 250 and 30000 as kVolumeMax, and any
    // nonzero flag such as 7 loads as 1. For profile 5000 audio is switched back on and the video
    // codec emptied, and an unknown profile loads as id 500 with its codecs.
    const Case cases[] = {
        {"frame rate far too high", [](AppSettings& s) { s.frameRate = 1e9f; },
         [](AppSettings& s) { s.frameRate = 25.0f; }},
        {"frame rate not a number",
         [](AppSettings& s) { s.frameRate = std::numeric_limits<float>::quiet_NaN(); },
         [](AppSettings& s) { s.frameRate = 25.0f; }},
        {"video bit rate off the list", [](AppSettings& s) { s.videoBitrate = 32000; },
         [](AppSettings& s) { s.videoBitrate = 4000; }},
        {"audio bit rate negative", [](AppSettings& s) { s.audioBitrate = -128; },
         [](AppSettings& s) { s.audioBitrate = 128; }},
        {"frame size off the list",
         [](AppSettings& s) {
             s.width = 30000;
             s.height = 2;
         },
         [](AppSettings& s) {
             s.width = 320;
             s.height = 240;
         }},
        {"channels", [](AppSettings& s) { s.channels = 7; },
         [](AppSettings& s) { s.channels = 2; }},
        {"sample rate", [](AppSettings& s) { s.sampleRate = 1; },
         [](AppSettings& s) { s.sampleRate = 44100; }},
        {"volume between steps", [](AppSettings& s) { s.volume = 262; },
         [](AppSettings& s) { s.volume = 250; }},
        {"volume far too loud", [](AppSettings& s) { s.volume = 30000; },
         [](AppSettings& s) { s.volume = kVolumeMax; }},
        {"aspect", [](AppSettings& s) { s.aspect = 9; }, [](AppSettings& s) { s.aspect = 2; }},
        {"flag", [](AppSettings& s) { s.exitAfter = 7; }, [](AppSettings& s) { s.exitAfter = 1; }},
        {"video codec tag", [](AppSettings& s) { s.videoCodec = "-f"; },
         [](AppSettings& s) { s.videoCodec = "msmpeg4v2"; }},
        {"audio codec tag of another profile", [](AppSettings& s) { s.audioCodec = "AAC"; },
         [](AppSettings& s) { s.audioCodec = "MP3"; }},
        {"audio left out of a sound-only profile",
         [](AppSettings& s) {
             s.profileId = 5000;
             s.disableAudio = 1;
         },
         [](AppSettings& s) {
             s.profileId = 5000;
             s.disableAudio = 0;
             s.videoCodec = ""; // the profile has none
         }},
        {"unknown profile", [](AppSettings& s) { s.profileId = 4242; },
         [](AppSettings& s) {
             // Row 0, whose lists hold the other stored values too.
             s.profileId = 500;
             s.videoCodec = "MP4";
             s.audioCodec = "AAC";
         }},
    };
    // Each row changes one thing in both the stored settings and the expected settings. The load
    // must report success and match the expected settings in every field.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AppSettings stored = SampleSettings();
        c.store(stored);
        Write(settingsPath_, SettingsBytes(stored).data);
        AppSettings expected = SampleSettings();
        c.expect(expected);
        AppSettings loaded;
        // A load that corrects values still returns true.
        EXPECT_TRUE(SettingsLoad(loaded, settingsPath_));
        ExpectSameSettings(loaded, expected);
    }
}

// The rows added after the first 17: a file naming one reads back as stored,
// each value its lists offer kept (Original channels and sample rate among
// them), and a value the row does not offer brought back to the row's own.
TEST_F(DataFiles, SettingsOfTheNewerRowsKeepTheirOwnLists) {
    using Change = void (*)(AppSettings&);
    // kept false means the load must give the row's defaults in every field, so every value such a
    // row changes is refused.
    const struct {
        int16_t id;
        const char* what;
        Change store; // after the row's defaults
        bool kept;    // a load holds what was stored; else the row's defaults
    } cases[] = {
        {630, "defaults", [](AppSettings&) {}, true},
        {630, "values the row offers",
         [](AppSettings& s) {
             s.width = 1280;
             s.height = 720;
             s.frameRate = 50.0f;
             s.videoBitrate = 20000;
             s.channels = 1;
             s.videoCodec = "h265";
             s.audioCodec = "FLAC";
         },
         true},
        {630, "values of the older rows",
         [](AppSettings& s) {
             // Values taken from the older rows, which row 630 does not offer, so the load returns
             // its defaults.
             s.width = 320;
             s.height = 240;
             s.frameRate = kStdFrameRates[5];
             s.videoBitrate = 512;
             s.channels = 7;
             s.sampleRate = 44100;
             s.videoCodec = "MP4";
             s.audioCodec = "MP3";
         },
         false},
        {600, "stereo is the default, Original offered", [](AppSettings& s) { s.channels = -1; },
         true},
        {610, "H.264 in the H.265 row", [](AppSettings& s) { s.videoCodec = "H264"; }, true},
        {620, "AV1, which WebM holds too", [](AppSettings& s) { s.videoCodec = "AV1"; }, true},
        {620, "a codec WebM cannot hold", [](AppSettings& s) { s.videoCodec = "H264"; }, false},
        {5050, "Opus at 44100 Hz", [](AppSettings& s) { s.sampleRate = 44100; }, false},
        {5060, "the source's rate and a chosen one", [](AppSettings& s) { s.sampleRate = 96000; },
         true},
        {5060, "a bit rate for a lossless codec", [](AppSettings& s) { s.audioBitrate = 128; },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.id) + " " + c.what);
        AppSettings stored;
        // The stored settings start as the row's defaults: a reset, then the defaults of the row
        // found by its id.
        SettingsReset(stored);
        ProfileApplyDefaults(stored, ProfileIndexById(c.id));
        // Confirms the row found for the id really carries that id before the case relies on it.
        ASSERT_EQ(stored.profileId, c.id);
        // A copy taken before the change, which is what a refused row must load as.
        const AppSettings defaults = stored;
        c.store(stored);
        Write(settingsPath_, SettingsBytes(stored).data);
        AppSettings loaded;
        EXPECT_TRUE(SettingsLoad(loaded, settingsPath_));
        ExpectSameSettings(loaded, c.kept ? stored : defaults);
    }
}
