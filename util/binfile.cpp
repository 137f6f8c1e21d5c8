/*
 * Buffers a binary stream over a POSIX descriptor, in one direction per stream. In write mode,
 * position counts the bytes waiting in buffer, and WriteWaiting hands them to the descriptor. In
 * read mode, filled is how many bytes the buffer holds and position is the next unread one.
 * BinFileWrite and BinFileRead cut requests into slices of bufferSize - 2 bytes for WriteChunk and
 * ReadChunk, and the integer, text and list calls are built on those two. Tell, Seek and Flush
 * reconcile the buffer with the descriptor's offset, so moving the descriptor any other way leaves
 * buffered bytes out of step; failed and damaged are set here and never cleared.
 */
#include "util/binfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "util/ptrlist.h"

namespace {

// The two modes match the header's 0 read, 1 write; Open and Adopt refuse any other value.
constexpr int kModeRead = 0;
constexpr int kModeWrite = 1;
// 32767 is the largest length a signed 16-bit field holds, for both texts and list counts; readers
// treat a stored value of 0x8000 or more as negative and mark the stream damaged.
constexpr int32_t kStr16Max = 32767;
constexpr int kListMaxStored = 32767;
// Long strings are taken in slices so that a damaged length costs memory only
// for the bytes the file really holds.
constexpr int kStr32Slice = 65536;

// Loops because write may take fewer bytes than asked. An interrupted call is retried, while an
// error or a zero-byte write sets failed and drops the rest, so the loop cannot spin on a
// descriptor that accepts nothing.
void WriteAll(BinFile* file, const unsigned char* data, size_t count) {
    while (count > 0) {
        ssize_t done = write(file->descriptor, data, count);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) {
            file->failed = true;
            return;
        }
        data += done;
        count -= static_cast<size_t>(done);
    }
}

// position is reset even after a failed write: the lost bytes are reported only through failed and
// are not kept for a retry.
void WriteWaiting(BinFile* file) {
    if (file->position > 0) WriteAll(file, file->buffer, static_cast<size_t>(file->position));
    file->position = 0;
}

// The flush keeps the copy inside the buffer and needs count <= bufferSize - 1, which holds
// because BinFileWrite passes at most bufferSize - 2. With 10000 bytes: position 5000 and count
// 5000 give 10000 > 9999, so the 5000 waiting bytes are written first and the new ones land at 0.
int WriteChunk(BinFile* file, const unsigned char* data, int count) {
    if (file->position + count > file->bufferSize - 1) WriteWaiting(file);
    std::memcpy(file->buffer + file->position, data, static_cast<size_t>(count));
    file->position += count;
    return count;
}

// Delivers count bytes from the buffer, refilling when too few remain; count must not exceed
// bufferSize. The unread tail is moved to the front and the rest of the buffer is filled, with
// more than count when the file has it. Example: filled 10000, position 9990 and count 20 move 10
// bytes to the front and read up to 9990 more.
int ReadChunk(BinFile* file, unsigned char* dest, int count) {
    int available = file->filled - file->position;
    if (available < count) {
        std::memmove(file->buffer, file->buffer + file->position, static_cast<size_t>(available));
        file->filled = available;
        file->position = 0;
        // A pipe may answer in pieces: keep reading until the chunk is there or the file ends.
        while (file->filled < count) {
            ssize_t got = read(file->descriptor, file->buffer + file->filled,
                               static_cast<size_t>(file->bufferSize - file->filled));
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) {
                file->failed = true;
                // -1 comes only when an error arrives with nothing buffered; bytes already in hand
                // are delivered as a short chunk instead, with failed set.
                if (file->filled == 0) return -1;
                break;
            }
            if (got == 0) break;
            file->filled += static_cast<int32_t>(got);
        }
        // At the end of the file the chunk shrinks to what is there, which is how callers see the
        // end.
        if (file->filled < count) count = file->filled;
    }
    std::memcpy(dest, file->buffer + file->position, static_cast<size_t>(count));
    file->position += count;
    return count;
}

// Steps over count bytes; false when the file ends first.
bool Skip(BinFile* file, int64_t count) {
    // Buffered bytes are used first: with 30 bytes unread and count 100, position moves 30 and 70
    // remain for the descriptor.
    int64_t buffered = std::min<int64_t>(count, file->filled - file->position);
    file->position += static_cast<int32_t>(buffered);
    count -= buffered;
    if (count == 0) return true;
    // The buffer is empty now, so the descriptor sits at the logical position.
    struct stat info {};
    // A regular file is stepped over with lseek, checked against its size. A step past the end
    // parks the descriptor at the end, so later reads see the end of the file, and returns false.
    if (fstat(file->descriptor, &info) == 0 && S_ISREG(info.st_mode)) {
        off_t here = lseek(file->descriptor, 0, SEEK_CUR);
        if (here >= 0) {
            file->filled = file->position = 0;
            if (here + count <= info.st_size) return lseek(file->descriptor, count, SEEK_CUR) >= 0;
            lseek(file->descriptor, 0, SEEK_END);
            return false;
        }
    }
    // Pipes and other unseekable descriptors are read through a scratch buffer in parts of up to
    // 4096 bytes; a short part means the data ended.
    unsigned char scratch[4096];
    while (count > 0) {
        int part = static_cast<int>(std::min<int64_t>(count, sizeof scratch));
        if (BinFileRead(file, scratch, part) != part) return false;
        count -= part;
    }
    return true;
}

// Reads a whole integer of size bytes; a short read marks the stream damaged.
int ReadInteger(BinFile* file, unsigned char* bytes, int size) {
    int got = BinFileRead(file, bytes, size);
    // A read error (-1) leaves damaged alone because ReadChunk has set failed instead. The null
    // check matters because BinFileRead returns 0 for a null file.
    if (got >= 0 && got < size && file != nullptr) file->damaged = true;
    return got;
}

// Byte 0 is the least significant: {0x34, 0x12} decodes to 0x1234.
uint64_t DecodeLittle(const unsigned char* bytes, int size) {
    uint64_t value = 0;
    for (int i = size - 1; i >= 0; --i) value = (value << 8) | bytes[i];
    return value;
}

// Writes the low byte first, the order DecodeLittle expects; size is at most 8.
int WriteLittle(BinFile* file, uint64_t value, int size) {
    unsigned char bytes[8];
    for (int i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
    return BinFileWrite(file, bytes, size);
}

} // namespace

// Retries open when it is interrupted. A failed open passes -1 to BinFileAdopt, which turns it
// into null. New files get mode 0666 before the process umask applies.
BinFile* BinFileOpen(const char* path, int mode) {
    if (path == nullptr || (mode != kModeRead && mode != kModeWrite)) return nullptr;
    int fd;
    do {
        fd = mode == kModeWrite ? open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)
                                : open(path, O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return BinFileAdopt(fd, mode);
}

BinFile* BinFileAdopt(int fd, int mode) {
    if (fd < 0 || (mode != kModeRead && mode != kModeWrite)) return nullptr;
    // The object is built with placement new in MemAlloc memory. BinFileClose undoes this with the
    // destructor and std::free, so the allocation and release must stay paired that way.
    BinFile* file = new (MemAlloc(sizeof(BinFile))) BinFile{};
    file->buffer = static_cast<unsigned char*>(MemAlloc(kBinFileBufferSize));
    file->bufferSize = kBinFileBufferSize;
    file->mode = mode;
    file->descriptor = fd;
    return file;
}

bool BinFileClose(BinFile* file) {
    if (file == nullptr) return false;
    // Waiting bytes are written before close, so the tail of a write stream reaches the file only
    // through close, flush or seek.
    if (file->mode == kModeWrite) WriteWaiting(file);
    // A failing close can be the first report of a lost write (network file systems).
    if (close(file->descriptor) != 0) file->failed = true;
    // The result covers every failure since opening: in read mode, an earlier read error also
    // yields false.
    bool ok = !file->failed;
    std::free(file->buffer);
    file->~BinFile();
    std::free(file);
    return ok;
}

int BinFileWrite(BinFile* file, const void* data, int count) {
    if (file == nullptr || data == nullptr || count <= 0) return 0;
    // Writing to a read stream sets failed, so the mistake shows at close.
    if (file->mode != kModeWrite) {
        file->failed = true;
        return 0;
    }
    // Slices of bufferSize - 2 bytes keep each WriteChunk within the buffer.
    const int chunk = file->bufferSize - 2;
    const auto* bytes = static_cast<const unsigned char*>(data);
    // 64-bit offset: the last step past a count near INT_MAX must not overflow.
    for (int64_t offset = 0; offset < count; offset += chunk)
        WriteChunk(file, bytes + offset,
                   static_cast<int>(std::min<int64_t>(chunk, count - offset)));
    // count is returned even when the file refused bytes; only failed or the result of
    // BinFileClose tells.
    return count;
}

int BinFileRead(BinFile* file, void* dest, int count) {
    if (file == nullptr || dest == nullptr || count <= 0) return 0;
    // A write stream gets -1 here without failed being set.
    if (file->mode != kModeRead) return -1;
    const int chunk = file->bufferSize - 2;
    auto* bytes = static_cast<unsigned char*>(dest);
    int total = 0;
    for (int64_t offset = 0; offset < count; offset += chunk) {
        int want = static_cast<int>(std::min<int64_t>(chunk, count - offset));
        int got = ReadChunk(file, bytes + offset, want);
        // An error after some bytes were delivered returns the count so far; -1 comes only when
        // nothing arrived.
        if (got < 0) return total > 0 ? total : -1;
        total += got;
        // A short chunk means the end of the file: later chunks would leave a gap.
        if (got < want) break;
    }
    return total;
}

int BinFileWriteU16(BinFile* file, uint16_t value) {
    return WriteLittle(file, value, 2);
}

int BinFileWriteU32(BinFile* file, uint32_t value) {
    return WriteLittle(file, value, 4);
}

int BinFileWriteU64(BinFile* file, uint64_t value) {
    return WriteLittle(file, value, 8);
}

int BinFileReadU16(BinFile* file, uint16_t* dest) {
    unsigned char bytes[2];
    int got = ReadInteger(file, bytes, 2);
    if (got == 2 && dest) *dest = static_cast<uint16_t>(DecodeLittle(bytes, 2));
    return got;
}

int BinFileReadU32(BinFile* file, uint32_t* dest) {
    unsigned char bytes[4];
    int got = ReadInteger(file, bytes, 4);
    if (got == 4 && dest) *dest = static_cast<uint32_t>(DecodeLittle(bytes, 4));
    return got;
}

int BinFileReadU64(BinFile* file, uint64_t* dest) {
    unsigned char bytes[8];
    int got = ReadInteger(file, bytes, 8);
    if (got == 8 && dest) *dest = DecodeLittle(bytes, 8);
    return got;
}

int BinFileWriteText(BinFile* file, const char* text) {
    if (text == nullptr) return 0;
    return BinFileWrite(file, text, static_cast<int>(std::strlen(text)));
}

int BinFileExpectText(BinFile* file, const char* text) {
    if (file == nullptr || text == nullptr) return 0;
    size_t left = std::strlen(text);
    bool same = true;
    unsigned char part[256];
    // The text is compared in 256-byte parts, and reading goes on after a mismatch, so all
    // strlen(text) bytes are consumed whatever the answer. A short read returns 0, and an empty
    // text matches without reading.
    while (left > 0) {
        int want = static_cast<int>(std::min(left, sizeof part));
        int got = BinFileRead(file, part, want);
        if (got != want) return 0;
        if (std::memcmp(part, text, static_cast<size_t>(want)) != 0) same = false;
        text += want;
        left -= static_cast<size_t>(want);
    }
    return same ? 1 : 0;
}

int BinFileWriteStr16(BinFile* file, const char* text) {
    if (text == nullptr) text = "";
    size_t length = std::strlen(text);
    // A longer length would read back as negative and lose every later field.
    int stored = static_cast<int>(std::min<size_t>(length, kStr16Max));
    BinFileWriteU16(file, static_cast<uint16_t>(stored));
    BinFileWrite(file, text, stored);
    // 0 tells the caller the stored text was cut, though the stream itself stays aligned.
    return static_cast<size_t>(stored) == length ? 1 : 0;
}

int BinFileReadStr16(BinFile* file, char* dest, int size) {
    // dest is emptied first, so every refusal leaves it as an empty string.
    if (dest != nullptr && size > 0) dest[0] = 0;
    if (file == nullptr) return 0;
    uint16_t raw = 0;
    if (BinFileReadU16(file, &raw) != 2) return 0;
    // The length is read as signed: a raw value of 0x8000 or more is one the writer never
    // produces, so it marks the stream damaged.
    int length = static_cast<int16_t>(raw);
    if (length < 0) {
        file->damaged = true;
        return 0;
    }
    // With size 10, lengths up to 8 are accepted and 9 or more refused, so dest[length] stays
    // inside dest.
    if (dest == nullptr || length >= size - 1) {
        // Refused, but stepped over so the next field is read from its place.
        if (!Skip(file, length)) file->damaged = true;
        return 0;
    }
    int got = length > 0 ? BinFileRead(file, dest, length) : 0;
    if (got < 0) got = 0;
    dest[got] = 0;
    // A stream ending inside the text leaves the delivered prefix in dest, terminated, but the
    // call returns 0 and marks the damage.
    if (got < length) {
        file->damaged = true;
        return 0;
    }
    return 1;
}

int BinFileWriteStr32(BinFile* file, const std::string& text) {
    // A length above INT32_MAX is cut and reported with 0, like the 16-bit form.
    size_t stored = std::min<size_t>(text.size(), INT32_MAX);
    BinFileWriteU32(file, static_cast<uint32_t>(stored));
    BinFileWrite(file, text.data(), static_cast<int>(stored));
    return stored == text.size() ? 1 : 0;
}

bool BinFileReadStr32(BinFile* file, int32_t limit, std::string& out) {
    out.clear();
    if (file == nullptr) return false;
    uint32_t raw = 0;
    if (BinFileReadU32(file, &raw) != 4) return false;
    int32_t length = static_cast<int32_t>(raw);
    if (length < 0) {
        file->damaged = true;
        return false;
    }
    // A limit of 0 or less keeps nothing and skips the whole string. Example: limit 100 and a
    // stored length of 250 keep 99 characters and skip 151.
    int32_t keep = limit > 0 ? std::min(length, limit - 1) : 0;
    while (static_cast<int32_t>(out.size()) < keep) {
        int part = std::min(kStr32Slice, keep - static_cast<int32_t>(out.size()));
        size_t at = out.size();
        // out grows one slice at a time, so a huge bogus length allocates at most one slice beyond
        // the bytes really present before the short read stops it.
        out.resize(at + static_cast<size_t>(part));
        if (BinFileRead(file, out.data() + at, part) != part) {
            out.clear();
            file->damaged = true;
            return false;
        }
    }
    if (!Skip(file, static_cast<int64_t>(length) - keep)) {
        out.clear();
        file->damaged = true;
        return false;
    }
    return true;
}

int64_t BinFileTell(BinFile* file) {
    if (file == nullptr) return -1;
    off_t here = lseek(file->descriptor, 0, SEEK_CUR);
    if (here < 0) return -1;
    // In write mode the descriptor lags behind by the waiting bytes. In read mode it runs ahead by
    // the unread ones: 10000 bytes buffered from offset 0 with position 40 give 10000 - 9960 = 40.
    if (file->mode == kModeWrite) return here + file->position;
    return here - (file->filled - file->position);
}

int64_t BinFileSeek(BinFile* file, int64_t offset) {
    if (file == nullptr) return -1;
    // Pending writes go out, or buffered reads are dropped, before the descriptor moves, so the
    // next operation starts at offset. The result is lseek's, which is -1 on failure.
    if (file->mode == kModeWrite)
        WriteWaiting(file);
    else
        file->filled = file->position = 0;
    return lseek(file->descriptor, offset, SEEK_SET);
}

void BinFileFlush(BinFile* file) {
    if (file == nullptr) return;
    if (file->mode == kModeWrite) {
        WriteWaiting(file);
        return;
    }
    // Hand the unread bytes back to the descriptor so that nothing is skipped.
    int unread = file->filled - file->position;
    if (unread > 0) lseek(file->descriptor, -static_cast<off_t>(unread), SEEK_CUR);
    // The buffer is emptied either way, so the next read refills it from the descriptor.
    file->filled = file->position = 0;
}

int ListWrite(PtrList* list, BinFile* file) {
    if (list == nullptr || file == nullptr) return 0;
    // The stored count is a signed 16-bit value: never write more than it can say.
    int count = list->writeElement != nullptr ? std::min(list->count, kListMaxStored) : 0;
    // The count is written even when writeElement is missing (as 0), so a reader stays aligned.
    BinFileWriteU16(file, static_cast<uint16_t>(count));
    for (int i = 0; i < count; ++i) list->writeElement(file, list->items[i]);
    return count;
}

int ListRead(PtrList* list, BinFile* file) {
    if (list == nullptr || file == nullptr) return 0;
    uint16_t raw = 0;
    if (BinFileReadU16(file, &raw) != 2) return 0;
    // The same signed 16-bit rule applies: a negative count marks damage and reads no elements.
    int count = static_cast<int16_t>(raw);
    if (count < 0) {
        file->damaged = true;
        count = 0;
    }
    // Without readElement, the count is consumed but the elements are left unread.
    if (list->readElement == nullptr) return 0;
    int inserted = 0;
    for (int i = 0; i < count; ++i) {
        // A damaged stream has nothing left to give: stop instead of asking count times.
        if (file->damaged || file->failed) break;
        void* element = list->readElement(file);
        if (element == nullptr) continue;
        // An element returned while the stream went bad is partial. It is released when
        // freeElement exists; otherwise it is inserted, and the check at the top of the loop stops
        // the next round.
        bool partial = file->damaged || file->failed;
        if (partial && list->freeElement != nullptr) {
            list->freeElement(element);
            break;
        }
        // An element the list refuses is released when possible, and the loop goes on. inserted
        // counts only the elements kept, so indexes follow stored order.
        if (ListInsert(list, inserted, element) < 0) {
            if (list->freeElement != nullptr) list->freeElement(element);
            continue;
        }
        ++inserted;
    }
    return inserted;
}
