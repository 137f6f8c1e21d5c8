/*
 * Tests a buffered binary file layer and the list serializer built on it by writing bytes to
 * temporary files, pipes and /dev/full, then comparing what comes back byte for byte. The fixture
 * makes a fresh temporary folder for each test, and the helpers build the expected little-endian
 * byte strings. Item writer and reader callbacks serialize a small struct as a u32 id followed by
 * a 16-bit-prefixed name. They also keep shared globals: gItemEnds records stream positions and
 * gReadCalls counts reads. WriteSample clears gItemEnds and ImpossibleListCounts resets gReadCalls
 * before use, because both globals persist across tests.
 */
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/test_support.h"
#include "util/binfile.h"
#include "util/ptrlist.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Each test gets its own temporary folder, so the same file names can be reused between tests
// without clashing.
class BinFileTest : public testing::Test {
protected:
    void SetUp() override {
        dir = MakeTempFolder("movenna-binfile-");
        // An empty path means the folder could not be made, and every later PathOf would then
        // point into the filesystem root.
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override { RemoveTempFolder(dir); }

    std::string PathOf(const char* name) const { return dir + "/" + name; }

    // Reads the whole file as raw bytes; a file that cannot be opened yields an empty vector,
    // since the iterators start at end of stream.
    static Bytes Load(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Truncates the file first, so shorter contents never leave old trailing bytes behind.
    static void Store(const std::string& path, const Bytes& bytes) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
    }
    // Gives the size the operating system reports right now, so bytes still held in a BinFile
    // buffer are not counted; gives -1 when stat fails.
    static off_t SizeOnDisk(const std::string& path) {
        struct stat info {};
        return stat(path.c_str(), &info) == 0 ? info.st_size : -1;
    }

    std::string dir;
};

// Emits the low byte first, taking the low size bytes of value; for example, Le(0x4321, 2) gives
// {0x21, 0x43}, and Le(-1 cast to u32, 4) gives four 0xFF bytes.
Bytes Le(uint64_t value, int size) {
    Bytes out;
    for (int i = 0; i < size; ++i) out.push_back(static_cast<unsigned char>(value >> (8 * i)));
    return out;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// Filler for string payloads; the tests compare read-back text against runs of the same character.
Bytes Chars(size_t count, unsigned char c = 'c') {
    return Bytes(count, c);
}

// Element of the lists below: an id and a short name.
struct Item {
    // Zero-initialized, so a reader that fails partway still leaves defined fields.
    uint32_t id = 0;
    char name[32] = {};
};

// Consumed by TruncatedAtEveryOffsetIsDamagedNeverMisread to tell which list elements lie wholly
// before a cut.
std::vector<int64_t> gItemEnds; // stream position after each written item
// Lets ImpossibleListCounts bound how many times the list reader tried to read an element.
int gReadCalls = 0;

// Layout per element: a 4-byte id, then a 2-byte length and the name bytes; "first" takes 4 + 2 +
// 5 = 11 bytes.
int WriteItem(BinFile* file, void* element) {
    const auto* item = static_cast<const Item*>(element);
    BinFileWriteU32(file, item->id);
    BinFileWriteStr16(file, item->name);
    // Tell includes bytes still in the write buffer, so this is the logical end of the element
    // even before any flush.
    gItemEnds.push_back(BinFileTell(file));
    return 1;
}

void* ReadItem(BinFile* file) {
    ++gReadCalls;
    // Allocates whatever the reads produce; the list owns the result and releases it through
    // FreeItem.
    auto* item = new Item;
    BinFileReadU32(file, &item->id);
    BinFileReadStr16(file, item->name, sizeof item->name);
    return item;
}

// Every id divisible by 10 is a record the reader chooses to leave out.
void* ReadItemSkippingTens(BinFile* file) {
    // Reading happens first, so a skipped record is still consumed from the stream, and the next
    // call starts at the following element.
    auto* item = static_cast<Item*>(ReadItem(file));
    if (item->id % 10 == 0) {
        delete item;
        return nullptr;
    }
    return item;
}

// A reader that gives null once the stream has nothing left.
void* ReadItemOrNull(BinFile* file) {
    auto* item = static_cast<Item*>(ReadItem(file));
    // Relies on the stream's damage flag rather than the read results to notice that the data ran
    // out.
    if (file->damaged) {
        delete item;
        return nullptr;
    }
    return item;
}

void FreeItem(void* element) {
    delete static_cast<Item*>(element);
}

// Assumes every element is an Item; it is used only with lists filled by the Item readers or by
// Item pointers.
std::vector<uint32_t> Ids(const PtrList* list) {
    std::vector<uint32_t> ids;
    for (int i = 0; i < ListCount(list); ++i)
        ids.push_back(static_cast<const Item*>(ListGet(list, i))->id);
    return ids;
}

TEST_F(BinFileTest, EncodesLittleEndianAndLengthPrefixes) {
    struct Case {
        const char* what;
        std::function<int(BinFile*)> write;
        int result;
        Bytes want;
    };
    // 40000 is longer than a 16-bit signed length can state, so the str16 writer must clip at
    // 32767 characters and report 0.
    const std::string huge(40000, 'x');
    // The result column shows what each writer returns: a byte count for the integers and text, 1
    // or 0 for strings, and the element count for lists.
    const Case cases[] = {
        {"u16", [](BinFile* f) { return BinFileWriteU16(f, 0x1234); }, 2, {0x34, 0x12}},
        {"u32",
         [](BinFile* f) { return BinFileWriteU32(f, 0x12345678); },
         4,
         {0x78, 0x56, 0x34, 0x12}},
        {"u64",
         [](BinFile* f) { return BinFileWriteU64(f, 0x0102030405060708ull); },
         8,
         {8, 7, 6, 5, 4, 3, 2, 1}},
        {"str16", [](BinFile* f) { return BinFileWriteStr16(f, "abc"); }, 1, {3, 0, 'a', 'b', 'c'}},
        {"str16 null", [](BinFile* f) { return BinFileWriteStr16(f, nullptr); }, 1, {0, 0}},
        {"str16 too long", [&](BinFile* f) { return BinFileWriteStr16(f, huge.c_str()); }, 0,
         Cat({{0xFF, 0x7F}, Chars(32767, 'x')})},
        {"str32",
         [](BinFile* f) { return BinFileWriteStr32(f, "abc"); },
         1,
         {3, 0, 0, 0, 'a', 'b', 'c'}},
        {"str32 empty", [](BinFile* f) { return BinFileWriteStr32(f, ""); }, 1, {0, 0, 0, 0}},
        {"text", [](BinFile* f) { return BinFileWriteText(f, "SIG"); }, 3, {'S', 'I', 'G'}},
        {"empty list",
         [](BinFile* f) {
             // An empty list still writes its 2-byte zero count, and returns 0 for the count of
             // elements written.
             PtrListPtr list(ListCreate(0, 0, FreeItem, WriteItem, ReadItem));
             return ListWrite(list.get(), f);
         },
         0,
         {0, 0}},
        {"nothing", [](BinFile*) { return 0; }, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = PathOf("enc.bin");
        Store(path, {'o', 'l', 'd'}); // an existing file is truncated
        // Mode 1 opens for writing; together with the "old" contents, the "nothing" case shows
        // that opening alone truncates the file.
        BinFile* file = BinFileOpen(path.c_str(), 1);
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(c.write(file), c.result);
        // Close has to flush, because these small writes may all still be in the buffer.
        EXPECT_TRUE(BinFileClose(file));
        EXPECT_EQ(Load(path), c.want);
    }
}

// A file holding every kind of item once.
constexpr const char* kSignature = "SIG1";
constexpr uint16_t kU16 = 0xBEEF;
constexpr uint32_t kU32 = 0xDEADBEEF;
constexpr uint64_t kU64 = 0x0123456789ABCDEFull;
constexpr const char* kShort = "hello";
const std::string kLong = "a longer text";
constexpr uint16_t kTrailer = 0x7777;

// Byte layout: signature 0–3, u16 4–5, u32 6–9, u64 10–17, "hello" with its prefix 18–24, the
// 13-character text with a 4-byte prefix 25–41, list count 42–43, elements ending at 55, 61 and
// 77, trailer 77–78, 79 bytes in all.
void WriteSample(const std::string& path) {
    // The second name is empty, so the read path is also checked against a zero-length string
    // inside a list.
    Item items[3] = {{1, "first"}, {2, ""}, {3, "third item"}};
    // No free function is given, because the elements live on this stack frame and the list must
    // not delete them.
    PtrListPtr list(ListCreate(0, 0, nullptr, WriteItem, nullptr));
    for (Item& item : items) ListAppend(list.get(), &item);
    // Cleared here so that the three positions recorded during ListWrite are the only entries.
    gItemEnds.clear();
    BinFilePtr file(BinFileOpen(path.c_str(), 1));
    ASSERT_TRUE(file);
    BinFileWriteText(file.get(), kSignature);
    BinFileWriteU16(file.get(), kU16);
    BinFileWriteU32(file.get(), kU32);
    BinFileWriteU64(file.get(), kU64);
    BinFileWriteStr16(file.get(), kShort);
    BinFileWriteStr32(file.get(), kLong);
    EXPECT_EQ(ListWrite(list.get(), file.get()), 3);
    BinFileWriteU16(file.get(), kTrailer);
}

// The non-zero defaults, "untouched" and -1, let a test tell a field the reader reset apart from
// one it never reached.
struct Sample {
    bool signature = false;
    uint16_t u16 = 0;
    uint32_t u32 = 0;
    uint64_t u64 = 0;
    char shortText[64] = "untouched";
    int shortResult = -1;
    std::string longText = "untouched";
    bool longResult = false;
    int listResult = -1;
    std::vector<uint32_t> ids;
    std::vector<std::string> names;
    uint16_t trailer = 0;
    bool damaged = false;
    bool failed = false;
};

// Reads every field in order even after a failure, so later reads on a damaged stream are also
// checked to leave their targets alone.
Sample ReadSample(const std::string& path) {
    Sample s;
    BinFilePtr file(BinFileOpen(path.c_str(), 0));
    EXPECT_TRUE(file);
    if (!file) return s;
    // A missing or short signature stops the read at once, so all other fields keep their
    // defaults.
    s.signature = BinFileExpectText(file.get(), kSignature) == 1;
    if (!s.signature) return s;
    BinFileReadU16(file.get(), &s.u16);
    BinFileReadU32(file.get(), &s.u32);
    BinFileReadU64(file.get(), &s.u64);
    s.shortResult = BinFileReadStr16(file.get(), s.shortText, sizeof s.shortText);
    // A limit of 1000 is far above the 13 stored characters, so the text should arrive whole.
    s.longResult = BinFileReadStr32(file.get(), 1000, s.longText);
    // The reader allocates each element and FreeItem releases it when the list is destroyed.
    PtrListPtr list(ListCreate(0, 0, FreeItem, nullptr, ReadItem));
    s.listResult = ListRead(list.get(), file.get());
    for (int i = 0; i < ListCount(list.get()); ++i) {
        const auto* item = static_cast<const Item*>(ListGet(list.get(), i));
        s.ids.push_back(item->id);
        s.names.push_back(item->name);
    }
    BinFileReadU16(file.get(), &s.trailer);
    // Captured last, after the trailer read, so a cut anywhere before byte 79 shows up as damage.
    s.damaged = file->damaged;
    s.failed = file->failed;
    return s;
}

TEST_F(BinFileTest, EveryItemKindRoundTrips) {
    const std::string path = PathOf("sample.bin");
    WriteSample(path);
    Sample s = ReadSample(path);
    EXPECT_TRUE(s.signature);
    EXPECT_EQ(s.u16, kU16);
    EXPECT_EQ(s.u32, kU32);
    EXPECT_EQ(s.u64, kU64);
    EXPECT_EQ(s.shortResult, 1);
    EXPECT_STREQ(s.shortText, kShort);
    EXPECT_TRUE(s.longResult);
    EXPECT_EQ(s.longText, kLong);
    EXPECT_EQ(s.listResult, 3);
    EXPECT_EQ(s.ids, (std::vector<uint32_t>{1, 2, 3}));
    EXPECT_EQ(s.names, (std::vector<std::string>{"first", "", "third item"}));
    EXPECT_EQ(s.trailer, kTrailer);
    EXPECT_FALSE(s.damaged);
    EXPECT_FALSE(s.failed);
}

TEST_F(BinFileTest, TruncatedAtEveryOffsetIsDamagedNeverMisread) {
    const std::string path = PathOf("sample.bin");
    WriteSample(path);
    const Bytes whole = Load(path);
    // A copy is taken now, because the global is rewritten if WriteSample runs again.
    const std::vector<int64_t> ends = gItemEnds;
    ASSERT_EQ(ends.size(), 3u);
    const size_t signatureLength = std::strlen(kSignature);
    // Covers every length from 0 up to one byte short of the full file, so the trailer read is
    // always cut.
    for (size_t cut = 0; cut < whole.size(); ++cut) {
        SCOPED_TRACE(testing::Message() << "cut at " << cut << " of " << whole.size());
        const std::string cutPath = PathOf("cut.bin");
        Store(cutPath, Bytes(whole.begin(), whole.begin() + static_cast<long>(cut)));
        Sample s = ReadSample(cutPath);
        EXPECT_FALSE(s.failed);
        if (cut < signatureLength) {
            EXPECT_FALSE(s.signature);
            continue;
        }
        // The thresholds come from the layout in WriteSample: the u16 ends at 6, the u32 at 10,
        // the u64 at 18, the short string at 25 and the long one at 42.
        EXPECT_TRUE(s.damaged);
        // Fields wholly before the cut read back right; cut ones stay as they were.
        EXPECT_EQ(s.u16, cut >= 6 ? kU16 : 0);
        EXPECT_EQ(s.u32, cut >= 10 ? kU32 : 0);
        EXPECT_EQ(s.u64, cut >= 18 ? kU64 : 0);
        EXPECT_EQ(s.shortResult, cut >= 25 ? 1 : 0);
        // From 42 on, the long string was whole, so its values are already fixed by the earlier
        // round-trip test and are not checked again here.
        if (cut < 42) {
            EXPECT_FALSE(s.longResult);
            EXPECT_EQ(s.longText, "");
        }
        // Only the elements that lie wholly before the cut reach the list.
        size_t whole_items = 0;
        // With ends {55, 61, 77}, a cut at 60 keeps one element and a cut at 61 keeps two.
        for (int64_t end : ends)
            if (static_cast<size_t>(end) <= cut) ++whole_items;
        EXPECT_EQ(s.ids.size(), whole_items);
        // A negative list result, seen when the count itself is cut, counts as zero elements read.
        EXPECT_EQ(s.listResult < 0 ? 0 : s.listResult, static_cast<int>(whole_items));
        EXPECT_EQ(s.trailer, 0);
    }
}

TEST_F(BinFileTest, ChunkedWriteReachesTheFileInBufferLoads) {
    Bytes data(25000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 7 % 251);
    const std::string path = PathOf("big.bin");
    BinFile* file = BinFileOpen(path.c_str(), 1);
    ASSERT_NE(file, nullptr);
    // BinFileWrite returns the full count requested even though part of it is still only buffered.
    EXPECT_EQ(BinFileWrite(file, data.data(), 25000), 25000);
    EXPECT_EQ(BinFileTell(file), 25000);
    // Chunks of 9998, 9998 and 5004: the first two went out, the last one waits.
    EXPECT_EQ(SizeOnDisk(path), 19996);
    EXPECT_TRUE(BinFileClose(file));
    EXPECT_EQ(Load(path), data);

    file = BinFileOpen(path.c_str(), 0);
    ASSERT_NE(file, nullptr);
    Bytes back(30000, 0);
    EXPECT_EQ(BinFileRead(file, back.data(), 3), 3);
    // Asking for 29997 returns only the 24997 bytes left, and the extra room in back stays zero
    // until the resize.
    EXPECT_EQ(BinFileRead(file, back.data() + 3, 29997), 24997);
    back.resize(25000);
    EXPECT_EQ(back, data);
    // Zero at end of data, as opposed to -1 for a read error in ReadFailureIsReported.
    EXPECT_EQ(BinFileRead(file, back.data(), 10), 0);
    EXPECT_FALSE(file->damaged); // raw reads at the end are not damage
    EXPECT_TRUE(BinFileClose(file));
}

TEST_F(BinFileTest, TellCountsWaitingBytesAndCloseTruncates) {
    const std::string path = PathOf("tell.bin");
    Store(path, Chars(100));
    BinFile* file = BinFileOpen(path.c_str(), 1);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(BinFileTell(file), 0);
    // Opening for writing truncates at once, not at the first flush or at close.
    EXPECT_EQ(SizeOnDisk(path), 0);
    BinFileWrite(file, "12345", 5);
    EXPECT_EQ(BinFileTell(file), 5);
    EXPECT_EQ(SizeOnDisk(path), 0);
    BinFileFlush(file);
    EXPECT_EQ(SizeOnDisk(path), 5);
    EXPECT_TRUE(BinFileClose(file));

    // Opening and closing with nothing written leaves an empty file, not the earlier 5 bytes.
    file = BinFileOpen(path.c_str(), 1);
    EXPECT_TRUE(BinFileClose(file));
    EXPECT_EQ(SizeOnDisk(path), 0);
}

// Shows a way to probe for one of several signatures: remember Tell, try one, and Seek back on a
// mismatch.
TEST_F(BinFileTest, SignatureTriesWithTellAndSeek) {
    const std::string path = PathOf("sig.bin");
    Store(path, Cat({Bytes{'H', 'E', 'A', 'D'}, Bytes{'M', 'O', 'V', '-', '1'}, Le(0x4321, 2)}));
    BinFilePtr file(BinFileOpen(path.c_str(), 0));
    ASSERT_TRUE(file);
    EXPECT_EQ(BinFileExpectText(file.get(), "HEAD"), 1);
    const int64_t mark = BinFileTell(file.get());
    EXPECT_EQ(mark, 4);
    EXPECT_EQ(BinFileExpectText(file.get(), "MOV-2"), 0);
    // A failed compare still advances by the full length of the expected text, so a retry needs
    // the Seek.
    EXPECT_EQ(BinFileTell(file.get()), 9); // consumed although it did not match
    EXPECT_EQ(BinFileSeek(file.get(), mark), 4);
    EXPECT_EQ(BinFileExpectText(file.get(), "MOV-1"), 1);
    uint16_t value = 0;
    EXPECT_EQ(BinFileReadU16(file.get(), &value), 2);
    EXPECT_EQ(value, 0x4321);
    // Running out of data during a compare gives 0 without marking the stream damaged, unlike the
    // typed readers.
    EXPECT_EQ(BinFileExpectText(file.get(), "MORE"), 0); // at the end
    // An empty expected text reads nothing and always matches.
    EXPECT_EQ(BinFileExpectText(file.get(), ""), 1);
    EXPECT_FALSE(file->damaged);
}

TEST_F(BinFileTest, SeekAndFlushKeepTheLogicalPosition) {
    const std::string path = PathOf("seek.bin");
    BinFile* file = BinFileOpen(path.c_str(), 1);
    ASSERT_NE(file, nullptr);
    BinFileWrite(file, "0123456789", 10);
    // Seeking inside bytes that are still buffered must land at the logical position, so the next
    // write overwrites bytes 2 and 3.
    EXPECT_EQ(BinFileSeek(file, 2), 2);
    BinFileWrite(file, "ab", 2);
    EXPECT_EQ(BinFileTell(file), 4);
    EXPECT_TRUE(BinFileClose(file));
    EXPECT_EQ(Load(path), (Bytes{'0', '1', 'a', 'b', '4', '5', '6', '7', '8', '9'}));

    file = BinFileOpen(path.c_str(), 0);
    char got[4] = {};
    EXPECT_EQ(BinFileRead(file, got, 3), 3);
    EXPECT_EQ(BinFileTell(file), 3);
    // The next read gives "b4", bytes 3 and 4, which shows the position stays at 3 after the
    // buffer is dropped.
    BinFileFlush(file); // drops the read-ahead, not the unread bytes
    EXPECT_EQ(BinFileTell(file), 3);
    EXPECT_EQ(BinFileRead(file, got, 2), 2);
    EXPECT_EQ(std::string(got, 2), "b4");
    EXPECT_EQ(BinFileSeek(file, 0), 0);
    EXPECT_EQ(BinFileRead(file, got, 3), 3);
    EXPECT_EQ(std::string(got, 3), "01a");
    EXPECT_TRUE(BinFileClose(file));
}

TEST_F(BinFileTest, ShortStringLimitsAndAlignment) {
    struct Case {
        int stored;  // the length prefix as written
        int present; // characters really in the file
        int size;    // destination buffer
        int result;
        size_t kept;
        bool damaged;
    };
    // In every case a length is accepted only if it is at most size − 2: 260 of 262, 48 of 50 and
    // 0 of 2 pass, and one more is refused. A length that does not fit (5000) is skipped without
    // damage, unless the skip itself runs past the data.
    const Case cases[] = {
        {260, 260, 262, 1, 260, false}, {261, 261, 262, 0, 0, false}, {48, 48, 50, 1, 48, false},
        {49, 49, 50, 0, 0, false},      {0, 0, 2, 1, 0, false},       {0, 0, 1, 0, 0, false},
        {5000, 5000, 262, 0, 0, false}, {10, 4, 262, 0, 4, true},     {261, 100, 262, 0, 0, true},
        {-2, 0, 262, 0, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "stored " << c.stored << " present " << c.present << " size " << c.size);
        // The 0x4242 marker is appended only when the payload is complete, so a refused but
        // complete string can be seen to be stepped over.
        const bool whole = c.stored == c.present;
        const std::string path = PathOf("s16.bin");
        // −2 stored as u16 becomes 65534, a length far beyond the zero bytes present.
        Store(path, Cat({Le(static_cast<uint16_t>(c.stored), 2), Chars(c.present),
                         whole ? Le(0x4242, 2) : Bytes{}}));
        BinFilePtr file(BinFileOpen(path.c_str(), 0));
        ASSERT_TRUE(file);
        // Eight guard bytes beyond size let the test catch a write past the stated buffer size.
        std::vector<char> dest(static_cast<size_t>(c.size) + 8, 'X');
        EXPECT_EQ(BinFileReadStr16(file.get(), dest.data(), c.size), c.result);
        // strlen works even on refusal because the reader leaves a terminator; in the {10, 4} case
        // the 4 bytes that were present are kept.
        EXPECT_EQ(std::strlen(dest.data()), c.kept);
        EXPECT_EQ(dest[static_cast<size_t>(c.size)], 'X');
        EXPECT_EQ(file->damaged, c.damaged);
        if (whole) {
            uint16_t next = 0;
            EXPECT_EQ(BinFileReadU16(file.get(), &next), 2);
            EXPECT_EQ(next, 0x4242); // a refused string is stepped over
        }
    }
}

// On Linux, ru_maxrss is the peak resident size in kibibytes, and the peak never goes down.
long PeakResidentKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Feeds bytes through a pipe, so the stream cannot seek.
std::string PipeOf(const Bytes& bytes, int* readEnd) {
    // The writer end is closed after the single write, so the reader sees end of data once the
    // bytes are drained.
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    EXPECT_EQ(write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fds[1]);
    *readEnd = fds[0];
    // This path reopens the pipe through the Linux proc filesystem, so BinFileOpen gets a
    // descriptor that cannot seek.
    return "/proc/self/fd/" + std::to_string(fds[0]);
}

TEST_F(BinFileTest, LongStringLimitsSkipsAndHugeLengths) {
    struct Case {
        int32_t stored;
        int present;
        int32_t limit;
        bool ok;
        size_t kept;
    };
    // With limit 258, at most 257 characters are kept and the rest is skipped. A limit of 0 or 1
    // keeps none and still succeeds. Negative lengths, and lengths beyond the data, fail and leave
    // the output empty.
    const Case cases[] = {
        {300, 300, 258, true, 257},
        {257, 257, 258, true, 257},
        {258, 258, 258, true, 257},
        {3, 3, 258, true, 3},
        {5, 5, 1, true, 0},
        {5, 5, 0, true, 0},
        {300, 100, 258, false, 0},
        {300, 280, 258, false, 0},
        {-1, 0, 258, false, 0},
        {INT32_MIN, 4, 258, false, 0},
        {INT32_MAX, 10, 258, false, 0},
        {INT32_MAX, 10, INT32_MAX, false, 0},
        {70000, 70000, INT32_MAX, true, 70000},
    };
    const long peakBefore = PeakResidentKiB();
    // Each case is run again through a pipe, so skipping surplus bytes must work without seeking.
    for (bool throughPipe : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message()
                         << "stored " << c.stored << " present " << c.present << " limit "
                         << c.limit << (throughPipe ? " pipe" : " file"));
            // The length is stored as four bytes, so INT32_MIN becomes 0x80000000 and −1 becomes
            // 0xFFFFFFFF.
            const Bytes bytes = Cat({Le(static_cast<uint32_t>(c.stored), 4), Chars(c.present),
                                     c.ok ? Le(0x4242, 2) : Bytes{}});
            if (throughPipe && bytes.size() > 60000) continue; // beyond what a pipe holds unread
            std::string path = PathOf("s32.bin");
            int readEnd = -1;
            if (throughPipe)
                path = PipeOf(bytes, &readEnd);
            else
                Store(path, bytes);
            BinFilePtr file(BinFileOpen(path.c_str(), 0));
            // BinFileOpen has its own descriptor by now, so the test's copy of the read end can be
            // closed.
            if (readEnd >= 0) close(readEnd);
            ASSERT_TRUE(file);
            // "previous" checks that the reader replaces the text and does not append to it, and
            // that it clears the text on failure.
            std::string out = "previous";
            EXPECT_EQ(BinFileReadStr32(file.get(), c.limit, out), c.ok);
            EXPECT_EQ(out.size(), c.kept);
            EXPECT_EQ(file->damaged, !c.ok);
            if (c.ok) {
                EXPECT_EQ(out, std::string(c.kept, 'c'));
                uint16_t next = 0;
                EXPECT_EQ(BinFileReadU16(file.get(), &next), 2);
                EXPECT_EQ(next, 0x4242); // the surplus was skipped
            }
        }
    }
    // A stored length of 2^31 - 1 must not turn into a 2 GiB buffer.
    EXPECT_LT(PeakResidentKiB() - peakBefore, 64 * 1024);
}

TEST_F(BinFileTest, ListsRoundTripInStoredOrder) {
    const std::string path = PathOf("list.bin");
    // Ids 20 and 30 are divisible by 10, so ReadItemSkippingTens drops them in the third block.
    Item items[5] = {{7, "a"}, {20, "dropped"}, {8, "b"}, {9, "c"}, {30, "dropped too"}};
    {
        PtrListPtr list(ListCreate(0, 0, nullptr, WriteItem, nullptr));
        for (Item& item : items) ListAppend(list.get(), &item);
        BinFilePtr file(BinFileOpen(path.c_str(), 1));
        // Each block ends its scope so that the file is closed and flushed before the next block
        // opens it again.
        EXPECT_EQ(ListWrite(list.get(), file.get()), 5);
    }
    {
        PtrListPtr list(ListCreate(0, 0, FreeItem, nullptr, ReadItem));
        BinFilePtr file(BinFileOpen(path.c_str(), 0));
        EXPECT_EQ(ListRead(list.get(), file.get()), 5);
        EXPECT_EQ(Ids(list.get()), (std::vector<uint32_t>{7, 20, 8, 9, 30}));
    }
    {
        // Null results insert nothing and leave no hole.
        PtrListPtr list(ListCreate(0, 0, FreeItem, nullptr, ReadItemSkippingTens));
        BinFilePtr file(BinFileOpen(path.c_str(), 0));
        // The result counts the elements added, 3, not the 5 records read from the file.
        EXPECT_EQ(ListRead(list.get(), file.get()), 3);
        EXPECT_EQ(Ids(list.get()), (std::vector<uint32_t>{7, 8, 9}));
        EXPECT_FALSE(file->damaged);
    }
}

TEST_F(BinFileTest, EmptyStoredListLeavesTheListAlone) {
    const std::string path = PathOf("empty.bin");
    Store(path, {0, 0});
    PtrListPtr list(ListCreate(0, 0, FreeItem, nullptr, ReadItem));
    // This element was added before the read; it must survive the read, which shows ListRead
    // appends and does not clear.
    ListAppend(list.get(), new Item{5, "kept"});
    BinFilePtr file(BinFileOpen(path.c_str(), 0));
    EXPECT_EQ(ListRead(list.get(), file.get()), 0);
    EXPECT_EQ(Ids(list.get()), (std::vector<uint32_t>{5}));
    EXPECT_FALSE(file->damaged);
}

TEST_F(BinFileTest, ImpossibleListCounts) {
    struct Case {
        const char* what;
        Bytes bytes;
        ReadElement reader;
        int result;
        int maxCalls;
    };
    // One stored element: id 4 followed by the one-character name "z", 7 bytes in all.
    const Bytes oneItem = Cat({Le(4, 4), Le(1, 2), Bytes{'z'}});
    // 0x8000 read as a signed 16-bit count is negative and is rejected before any read. A count of
    // 32767 lets one element in, then a second read finds no data. A single byte cannot even hold
    // the count.
    const Case cases[] = {
        {"negative count", Cat({Le(0x8000, 2), oneItem}), ReadItem, 0, 0},
        {"count beyond the data", Cat({Le(32767, 2), oneItem}), ReadItem, 1, 2},
        {"count beyond the data, null reader", Cat({Le(32767, 2), oneItem}), ReadItemOrNull, 1, 2},
        {"count cut short", Bytes{0x05}, ReadItem, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = PathOf("count.bin");
        Store(path, c.bytes);
        PtrListPtr list(ListCreate(0, 0, FreeItem, nullptr, c.reader));
        BinFilePtr file(BinFileOpen(path.c_str(), 0));
        gReadCalls = 0;
        EXPECT_EQ(ListRead(list.get(), file.get()), c.result);
        EXPECT_EQ(Ids(list.get()), std::vector<uint32_t>(static_cast<size_t>(c.result), 4u));
        // An upper bound, so the list reader may stop as soon as a read finds the data gone,
        // without trying all 32767 elements.
        EXPECT_LE(gReadCalls, c.maxCalls);
        EXPECT_TRUE(file->damaged);
    }
}

TEST_F(BinFileTest, ListWriteStopsAtTheStoredCountLimit) {
    const std::string path = PathOf("many.bin");
    // The writer writes nothing and returns 0, so the file ends up holding only the 2-byte count.
    PtrListPtr list(ListCreate(
        0, 1000, nullptr, [](BinFile*, void*) { return 0; }, nullptr));
    // The elements are null pointers, which is allowed here because no free function was given.
    for (int i = 0; i < 40000; ++i) ListAppend(list.get(), nullptr);
    BinFilePtr file(BinFileOpen(path.c_str(), 1));
    // 32767 is the largest count a signed 16-bit prefix can hold, so elements past it are not
    // written.
    EXPECT_EQ(ListWrite(list.get(), file.get()), 32767);
    file.reset();
    EXPECT_EQ(Load(path), (Bytes{0xFF, 0x7F}));
}

TEST_F(BinFileTest, WriteFailuresReachClose) {
    // Writes to /dev/full fail with "no space", which makes a write error easy to trigger.
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    // 5 bytes stay buffered until close, while 25000 bytes force chunks out during the write, so
    // both paths are covered.
    for (int count : {5, 25000}) {
        BinFile* file = BinFileOpen("/dev/full", 1);
        ASSERT_NE(file, nullptr);
        Bytes data(static_cast<size_t>(count), 'x');
        // The write call still reports the full count, so only the close result shows the failure.
        EXPECT_EQ(BinFileWrite(file, data.data(), count), count); // the count, as before
        EXPECT_FALSE(BinFileClose(file)) << count << " bytes";
    }
}

TEST_F(BinFileTest, ReadFailureIsReported) {
    // Opening a directory read-only succeeds on POSIX systems, but reading from it fails.
    BinFile* file = BinFileOpen(dir.c_str(), 0); // a folder opens but cannot be read
    ASSERT_NE(file, nullptr);
    char byte;
    EXPECT_EQ(BinFileRead(file, &byte, 1), -1);
    EXPECT_TRUE(file->failed);
    uint16_t value = 9;
    // The failure is reported again by the typed reader, which leaves its target unchanged.
    EXPECT_EQ(BinFileReadU16(file, &value), -1);
    EXPECT_EQ(value, 9);
    EXPECT_FALSE(BinFileClose(file));
}

TEST_F(BinFileTest, OpenRefusals) {
    struct Case {
        std::string path;
        int mode;
    };
    // Modes 0 and 1 are read and write, and any other value is refused even for a path that could
    // be created.
    const Case cases[] = {
        {PathOf("missing.bin"), 0},
        {PathOf("no/such/folder.bin"), 1},
        {PathOf("x.bin"), 2},
        {PathOf("x.bin"), -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BinFileOpen(c.path.c_str(), c.mode), nullptr) << c.path << " mode " << c.mode;
    EXPECT_EQ(BinFileOpen(nullptr, 0), nullptr);
    EXPECT_FALSE(BinFileClose(nullptr));
}

TEST_F(BinFileTest, NewFileGetsReadWriteLessTheUmask) {
    // The old mask is put back right after the open and before any assert, so a failing test does
    // not change the process's umask for later tests.
    const mode_t old = umask(027);
    const std::string path = PathOf("perm.bin");
    BinFile* file = BinFileOpen(path.c_str(), 1);
    umask(old);
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(BinFileClose(file));
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    // The new file is requested as 0666, and clearing the 027 bits gives 0640.
    EXPECT_EQ(info.st_mode & 0777, 0640u);
}

TEST_F(BinFileTest, DescriptorIsNotInherited) {
    const std::string path = PathOf("exec.bin");
    BinFilePtr file(BinFileOpen(path.c_str(), 1));
    ASSERT_TRUE(file);
    // FD_CLOEXEC means the descriptor is closed in programs started through exec, so child
    // processes do not inherit an open handle to the file.
    EXPECT_TRUE(fcntl(file->descriptor, F_GETFD) & FD_CLOEXEC);
}

} // namespace
