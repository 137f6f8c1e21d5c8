// Damaged settings and history files: truncations at every offset and a few
// thousand seeded random mutations. Nothing may crash or grow without bound,
// whole files must round-trip exactly, and a history file that was not read
// whole must be kept aside.
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "jobs/job.h"
#include "settings/datafiles.h"
#include "tests/byte_builder.h"
#include "tests/test_support.h"
#include "util/textutil.h"

namespace fs = std::filesystem;

namespace {

// Deterministic: the same cases on every run and every machine.
class Rng {
public:
    // The whole sequence follows from the seed, so a failing case number from SCOPED_TRACE can be
    // reproduced by running the test again.
    explicit Rng(uint64_t seed) : state_(seed) {}
    // Each call adds a fixed odd constant to the state and scrambles the sum with xor-shifts and
    // multiplies, so neighbouring states still give unrelated outputs.
    uint64_t Next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Returns 0 for n == 0, so callers can pass the size of an emptied string; the modulo leaves a
    // slight bias, which does not matter here.
    size_t Below(size_t n) { return n == 0 ? 0 : static_cast<size_t>(Next() % n); }

private:
    uint64_t state_;
};

// A history file made by hand, with the offsets of every count and length
// field so that mutations can aim at them.
struct HistoryImage {
    // The image is little more than the bytes; the offsets below index into them and are valid
    // only until the bytes are mutated.
    std::string bytes;
    std::vector<size_t> lengthOffsets; // 32-bit text lengths
    size_t countOffset = 0;            // 16-bit entry count
};

// Byte layout: the signature, a 32-bit constant, the 16-bit entry count, then for each row 12 zero
// bytes, a 16-bit 1, the profile id, three length-prefixed texts, status, sub-status, size (32
// bits in version 1, 64 in version 2) and duration.
HistoryImage MakeHistory(int version) {
    struct Row {
        int16_t profileId;
        const char* source;
        const char* name;
        const char* output;
        int16_t status;
        int16_t subStatus;
        uint64_t size;
        uint32_t duration;
    };
    const Row rows[] = {
        {500, "/home/ann/Videos/holiday 2007/beach.avi", "beach", "/home/ann/Converted/beach.mp4",
         Done, 0, 5242880, 3725},
        {503, "/media/usb/clip.mpg", "clip", "", Cancelled, 0, 0, 12},
        {501, "", "", "", GetInfo, 2, 4096, 0},
        {510, "/srv/a%b.wmv", "a%b", "/srv/out/a%b.wma", ConvertError, 0, 17, 360000},
        {500, "/x", "x", "/y", Ready, 0, 0x7FFFFFFF, 1},
        {505, "/d.avi", "d", "/o/d.mp4", CancelledNotFound, 0, 1000000, 59},
    };
    HistoryImage image;
    Bytes b;
    b.raw(version == 1 ? kHistorySignatureV1 : kHistorySignatureV2).u32(0x01020304);
    // Taken before the count is written, so it points at the count's first byte.
    image.countOffset = b.data.size();
    b.u16(static_cast<uint16_t>(std::size(rows)));
    for (const Row& r : rows) {
        b.zeros(12).u16(1).u16(static_cast<uint16_t>(r.profileId));
        for (const char* text : {r.source, r.name, r.output}) {
            // Recorded before the length, so a mutation aimed here overwrites the length and not
            // the text.
            image.lengthOffsets.push_back(b.data.size());
            b.u32(static_cast<uint32_t>(std::strlen(text))).raw(text);
        }
        b.u16(static_cast<uint16_t>(r.status)).u16(static_cast<uint16_t>(r.subStatus));
        // Every row size is below 2^31, so the 32-bit field of version 1 loses nothing; that is
        // why a version 1 file can resave to the exact version 2 bytes.
        if (version == 1)
            b.u32(static_cast<uint32_t>(r.size));
        else
            b.u64(r.size);
        b.u32(r.duration);
    }
    image.bytes = std::move(b.data);
    return image;
}

// Each field of the record, in file order, as "same as in a" for two records.
std::vector<std::function<bool(const AppSettings&, const AppSettings&)>> SettingsFields() {
    std::vector<std::function<bool(const AppSettings&, const AppSettings&)>> f;
#define FIELD(name)                                                                                \
    f.push_back([](const AppSettings& a, const AppSettings& b) { return a.name == b.name; })
    FIELD(destFolder);
    FIELD(spareFolder);
    FIELD(addFolder);
    FIELD(profileId);
    FIELD(showToolbar);
    FIELD(spareFlag);
    FIELD(showSettingsPanel);
    FIELD(showStatusBar);
    FIELD(updateCheckDay);
    FIELD(showTipAtStart);
    FIELD(maxConversions);
    FIELD(saveHistory);
    FIELD(removeStopped);
    FIELD(disableVideo);
    FIELD(width);
    FIELD(height);
    // frameRate is compared by its bytes rather than with ==.
    f.push_back([](const AppSettings& a, const AppSettings& b) {
        return std::memcmp(&a.frameRate, &b.frameRate, sizeof a.frameRate) == 0;
    });
    FIELD(videoBitrate);
    FIELD(aspect);
    FIELD(disableAudio);
    FIELD(audioBitrate);
    FIELD(channels);
    FIELD(sampleRate);
    FIELD(volume);
    FIELD(videoCodec);
    FIELD(audioCodec);
    FIELD(internalPlayer);
    FIELD(shutdownAfter);
    FIELD(exitAfter);
#undef FIELD
    return f;
}

// Lets an ASSERT that returns early still release the store through JobStoreRelease.
struct StoreDeleter {
    void operator()(JobStore* store) const { JobStoreRelease(store); }
};
using StorePtr = std::unique_ptr<JobStore, StoreDeleter>;

// ASSERT here only leaves this helper, so callers in loops check HasFatalFailure afterwards.
void ExpectSameJobs(const JobStore* a, const JobStore* b) {
    ASSERT_EQ(JobCount(a), JobCount(b));
    EXPECT_EQ(a->reserved, b->reserved);
    for (int i = 0; i < JobCount(a); ++i) {
        const ConversionJob* x = JobAt(a, i);
        const ConversionJob* y = JobAt(b, i);
        ASSERT_EQ(x->sourcePath, y->sourcePath) << i;
        ASSERT_EQ(x->displayName, y->displayName) << i;
        ASSERT_EQ(x->outputPath, y->outputPath) << i;
        ASSERT_EQ(x->origin, y->origin) << i;
        ASSERT_EQ(x->profileId, y->profileId) << i;
        ASSERT_EQ(x->status.load(), y->status.load()) << i;
        ASSERT_EQ(x->subStatus, y->subStatus) << i;
        ASSERT_EQ(x->outputSize, y->outputSize) << i;
        ASSERT_EQ(x->duration, y->duration) << i;
    }
}

class DataFilesFuzz : public ::testing::Test {
protected:
    void SetUp() override {
        // tmpfs when there is one: the saves sync every file.
        dir_ = MakeTempFolder("movenna-fuzz-", fs::is_directory("/dev/shm") ? "/dev/shm" : "/tmp");
        ASSERT_FALSE(dir_.empty());
        path_ = (dir_ / "data.dat").string();
        resaved_ = (dir_ / "resaved.dat").string();
    }
    void TearDown() override { RemoveTempFolder(dir_); }

    void Write(const std::string& bytes) {
        // Clears the folder, including any damaged copy and resaved file from the case before, so
        // DamagedCopyExists reflects only the next load.
        for (const auto& e : fs::directory_iterator(dir_)) fs::remove(e.path());
        // The temporary stream is flushed and closed at the end of this statement, before anything
        // loads the file.
        std::ofstream(path_, std::ios::binary | std::ios::trunc) << bytes;
    }
    static std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    bool DamagedCopyExists() const { return fs::exists(path_ + kDamagedSuffix); }

    // Loads bytes as a history file and checks what must hold for any input.
    // expectCopy: whether the file is known to be damaged (nullopt: unknown).
    void CheckHistory(const std::string& bytes, std::optional<bool> expectCopy) {
        Write(bytes);
        StorePtr store(JobStoreCreate());
        const bool read = HistoryLoad(store.get(), path_).read;
        ASSERT_LE(JobCount(store.get()), MaxJobs);
        for (int i = 0; i < JobCount(store.get()); ++i) {
            const ConversionJob* job = JobAt(store.get(), i);
            ASSERT_LE(job->sourcePath.size(), 2001u);
            ASSERT_LE(job->displayName.size(), 257u);
            ASSERT_LE(job->outputPath.size(), 1001u);
            ASSERT_NE(job->status.load(), Pending);
            ASSERT_EQ(job->position, i);
        }
        ASSERT_EQ(Read(path_), bytes) << "loading must not touch the file";
        const bool copied = DamagedCopyExists();
        if (copied) {
            // The kept-aside copy must hold exactly what was loaded, not a repaired version.
            ASSERT_EQ(Read(path_ + kDamagedSuffix), bytes);
        }
        if (expectCopy) {
            ASSERT_EQ(copied, *expectCopy);
        }
        // A file that was not read must leave no partial entries behind.
        if (!read) {
            ASSERT_EQ(JobCount(store.get()), 0);
            return;
        }
        // What was read saves and reads back the same.
        ASSERT_TRUE(HistorySave(store.get(), resaved_));
        StorePtr again(JobStoreCreate());
        ASSERT_TRUE(HistoryLoad(again.get(), resaved_));
        ExpectSameJobs(store.get(), again.get());
        ASSERT_FALSE(fs::exists(resaved_ + kDamagedSuffix));
    }

    // Mutated settings only have to load with texts within bounds; nothing is compared, since any
    // field may have been changed.
    void CheckSettings(const std::string& bytes) {
        Write(bytes);
        AppSettings s;
        SettingsLoad(s, path_);
        ASSERT_LE(s.destFolder.size(), static_cast<size_t>(kPathMaxLen));
        ASSERT_LE(s.spareFolder.size(), static_cast<size_t>(kPathMaxLen));
        ASSERT_LE(s.addFolder.size(), static_cast<size_t>(kPathMaxLen));
        ASSERT_LE(s.videoCodec.size(), 48u);
        ASSERT_LE(s.audioCodec.size(), 48u);
    }

    fs::path dir_;
    std::string path_;
    std::string resaved_;
};

// Picks one of six damage kinds with equal chance and applies it to a copy of base.
std::string Mutate(Rng& rng, const std::string& base, const std::vector<size_t>& aims) {
    static constexpr uint32_t kNasty[] = {0xFFFFFFFFu, 0x80000000u, 0x7FFFFFFFu, 0xFFFF,
                                          0x8000,      0x7FFF,      0x10000,     0,
                                          1,           0xFFFE,      30001,       2002};
    std::string s = base;
    switch (rng.Below(6)) {
    case 0: { // flip a few bytes
        const size_t flips = 1 + rng.Below(4);
        for (size_t i = 0; i < flips && !s.empty(); ++i)
            s[rng.Below(s.size())] ^= static_cast<char>(1 + rng.Below(255));
        break;
    }
    case 1: // a nasty value in a count or length field, or anywhere
    case 2: {
        // With aims, three times in four the write lands on a count or length field; otherwise it
        // may land anywhere, including 0 on an empty string.
        size_t at = (!aims.empty() && rng.Below(4) != 0) ? aims[rng.Below(aims.size())]
                                                         : rng.Below(s.size());
        const uint32_t value = rng.Below(3) == 0 ? static_cast<uint32_t>(rng.Next())
                                                 : kNasty[rng.Below(std::size(kNasty))];
        const size_t width = rng.Below(2) == 0 ? 2 : 4;
        // Writes the value little-endian and clipped at the end of the string: 0x80000000 at width
        // 2 writes 00 00, and at width 4 writes 00 00 00 80.
        for (size_t i = 0; i < width && at + i < s.size(); ++i)
            s[at + i] = static_cast<char>(value >> (8 * i));
        break;
    }
    case 3: { // insert random bytes
        std::string extra(1 + rng.Below(16), '\0');
        for (char& c : extra) c = static_cast<char>(rng.Next());
        s.insert(rng.Below(s.size() + 1), extra);
        break;
    }
    case 4: { // delete a range
        const size_t at = rng.Below(s.size());
        // erase clips the count at the end, so a range past the end just shortens the string.
        s.erase(at, 1 + rng.Below(24));
        break;
    }
    default: { // cut and add garbage
        // Cuts to a length from 0 to the whole, then adds 0 to 39 random bytes.
        s.resize(rng.Below(s.size() + 1));
        const size_t n = rng.Below(40);
        for (size_t i = 0; i < n; ++i) s.push_back(static_cast<char>(rng.Next()));
        break;
    }
    }
    return s;
}

} // namespace

TEST_F(DataFilesFuzz, WholeFilesRoundTripExactly) {
    const HistoryImage v2 = MakeHistory(2);
    Write(v2.bytes);
    StorePtr store(JobStoreCreate());
    ASSERT_TRUE(HistoryLoad(store.get(), path_));
    ASSERT_EQ(JobCount(store.get()), 6);
    ASSERT_TRUE(HistorySave(store.get(), resaved_));
    // Loading and saving an unchanged file must reproduce it byte for byte.
    EXPECT_EQ(Read(resaved_), v2.bytes);
    EXPECT_FALSE(DamagedCopyExists());

    // Version 1 comes back as the same entries in version 2.
    Write(MakeHistory(1).bytes);
    StorePtr old(JobStoreCreate());
    ASSERT_TRUE(HistoryLoad(old.get(), path_));
    ASSERT_TRUE(HistorySave(old.get(), resaved_));
    EXPECT_EQ(Read(resaved_), v2.bytes);
    EXPECT_FALSE(DamagedCopyExists());

    // The settings round trip compares the bytes of two saves, so every field, including
    // frameRate's bytes, has to come back exactly.
    const AppSettings stored = SampleSettings();
    ASSERT_TRUE(SettingsSave(stored, resaved_));
    const std::string settingsBytes = Read(resaved_);
    AppSettings loaded;
    SettingsLoad(loaded, resaved_);
    ASSERT_TRUE(SettingsSave(loaded, path_));
    EXPECT_EQ(Read(path_), settingsBytes);
}

TEST_F(DataFilesFuzz, HistoryTruncatedAtEveryOffset) {
    for (int version : {1, 2}) {
        const HistoryImage image = MakeHistory(version);
        // cut stops short of the full size; the whole file is covered by the round-trip test.
        for (size_t cut = 0; cut < image.bytes.size(); ++cut) {
            SCOPED_TRACE(testing::Message() << "version " << version << " cut at " << cut);
            // An empty file is simply no history; anything else cut short is damaged.
            CheckHistory(image.bytes.substr(0, cut), cut > 0);
            // Stops at the first fatal failure so one fault does not flood the output with every
            // later offset.
            if (HasFatalFailure()) return;
        }
        SCOPED_TRACE(testing::Message() << "version " << version << " with trailing bytes");
        // A single extra byte after a complete file is enough to mark it damaged.
        CheckHistory(image.bytes + std::string(1, '\0'), true);
    }
}

TEST_F(DataFilesFuzz, SettingsTruncatedAtEveryOffset) {
    const AppSettings stored = SampleSettings();
    ASSERT_TRUE(SettingsSave(stored, resaved_));
    const std::string bytes = Read(resaved_);
    const auto fields = SettingsFields();
    const AppSettings defaults;
    size_t lastPrefix = 0;
    // cut runs up to and including the full size, so the last pass loads the whole file and must
    // match every field.
    for (size_t cut = 0; cut <= bytes.size(); ++cut) {
        SCOPED_TRACE(cut);
        Write(bytes.substr(0, cut));
        AppSettings s;
        SettingsLoad(s, path_);
        // The fields read whole come first; every later one keeps its default.
        size_t prefix = 0;
        while (prefix < fields.size() && fields[prefix](s, stored)) ++prefix;
        for (size_t i = prefix; i < fields.size(); ++i)
            ASSERT_TRUE(fields[i](s, defaults)) << "field " << i;
        // Reading more bytes may never lose a field that a shorter file already gave.
        ASSERT_GE(prefix, lastPrefix);
        lastPrefix = prefix;
    }
    EXPECT_EQ(lastPrefix, fields.size());
}

TEST_F(DataFilesFuzz, RandomMutations) {
    Rng rng(0x4D4F56454E4E41ull);
    const HistoryImage images[] = {MakeHistory(1), MakeHistory(2)};
    std::vector<std::vector<size_t>> aims;
    for (const HistoryImage& image : images) {
        std::vector<size_t> a = image.lengthOffsets;
        a.push_back(image.countOffset);
        aims.push_back(std::move(a));
    }
    const AppSettings stored = SampleSettings();
    ASSERT_TRUE(SettingsSave(stored, resaved_));
    const std::string settingsBytes = Read(resaved_);
    // Offsets of destFolder's length and of the next text's length, assuming a 2-byte length
    // prefix before each text: a 10-byte destFolder puts the second aim at textStart + 12.
    const size_t textStart = std::strlen(kSettingsSignature) + 100;
    const std::vector<size_t> settingsAims = {textStart, textStart + 2 + stored.destFolder.size()};

    for (int i = 0; i < 3000; ++i) {
        SCOPED_TRACE(i);
        // Values 0 and 1 pick the version 1 or version 2 history image; 2 picks the settings file.
        const size_t which = rng.Below(3);
        if (which == 2) {
            CheckSettings(Mutate(rng, settingsBytes, settingsAims));
        } else {
            const std::string bytes = Mutate(rng, images[which].bytes, aims[which]);
            // Bytes added behind a whole file always make it damaged.
            const bool appended = rng.Below(8) == 0;
            if (appended)
                CheckHistory(images[which].bytes + bytes.substr(0, 1 + rng.Below(8)), true);
            else
                CheckHistory(bytes, std::nullopt);
        }
        if (HasFatalFailure()) return;
    }
}
