/*
 * Serves reads at any position while asking the system only at sector starts. Read tries the
 * shared cache first; on a miss it reads straight into the destination when position, length and
 * address are all sector multiples, and otherwise loads whole sectors into the cache and copies
 * the wanted part out. logicalPos_ is where the next read begins and physicalPos_ where the system
 * pointer stands. Cache hits move only logicalPos_, so both miss paths call Seek before reading. A
 * released handle is reopened by the next seek, read or write.
 */
#include "reelgate/v3dsdk/io/File.h"

#include <cstdlib>
#include <cstring>

namespace V3DSDK {

namespace {

// The process-wide read cache: the sectors around the last unaligned read of one file.
struct ReadCache {
    const File* owner = nullptr;
    uint8_t* data = nullptr;
    uint32_t capacity = 0;
    uint32_t valid = 0;
    uint64_t start = 0;

    ~ReadCache() { std::free(data); }

    // Makes room for s bytes: s raised to a multiple of 4096, plus 8192.
    bool Grow(uint64_t s) {
        // For 5000 bytes this gives 8192 + 8192 = 16384. Growing discards the cached bytes, so
        // owner and valid are cleared along with the block.
        const uint64_t wanted = ((s + 4095) & ~uint64_t{4095}) + 8192;
        if (capacity >= wanted) return true;
        std::free(data);
        data = nullptr;
        capacity = 0;
        owner = nullptr;
        valid = 0;
        if (wanted > UINT32_MAX) return false;
        void* block = nullptr;
        if (posix_memalign(&block, 4096, wanted) != 0) return false;
        data = static_cast<uint8_t*>(block);
        capacity = static_cast<uint32_t>(wanted);
        return true;
    }
};

ReadCache& Cache() {
    static ReadCache cache = [] {
        ReadCache c;
        // 0x200000 is already a multiple of 4096, so the first block is exactly 0x202000 bytes.
        c.Grow(0x202000 - 8192);
        return c;
    }();
    return cache;
}

uint64_t gSystemReads = 0;

char* CopyText(const char* text) {
    const size_t n = std::strlen(text) + 1;
    auto* copy = static_cast<char*>(std::malloc(n));
    if (copy) std::memcpy(copy, text, n);
    return copy;
}

}  // namespace

uint64_t File::SystemReadCount() { return gSystemReads; }

File::~File() {
    Close();
    // A later file object may live at this address; it must not find these bytes cached.
    if (Cache().owner == this) Cache().owner = nullptr;
}

bool File::Open(const char* path) {
    Close();
    if (!path) return false;
    path_ = CopyText(path);
    if (!path_) return false;
    handle_ = FileOpenRead(path_);
    if (!handle_) return false;
    size_ = FileSize(handle_);
    sectorSize_ = V3DSDK::SectorSize(path_);
    physicalPos_ = logicalPos_ = 0;
    // Ownership goes by address, and this object may still own bytes of the file it had open
    // before; they would answer reads of the new one.
    Cache().owner = nullptr;
    return true;
}

bool File::Create(const char* path) {
    Close();
    size_ = 0;
    if (!path) return false;
    handle_ = FileCreate(path);
    if (!handle_) return false;
    sectorSize_ = 512;
    physicalPos_ = logicalPos_ = 0;
    return true;
}

void File::Close() {
    if (handle_) FileClose(handle_);
    handle_ = nullptr;
    std::free(path_);
    path_ = nullptr;
}

void File::Release() {
    // A created file has no path to reopen by, so its handle stays open.
    if (handle_ && path_) {
        FileClose(handle_);
        handle_ = nullptr;
    }
}

bool File::Reopen() {
    if (handle_) return true;
    if (!path_) return false;
    handle_ = FileOpenRead(path_);
    if (!handle_) return false;
    // A fresh handle stands at 0; the next seek must not assume the old system position.
    physicalPos_ = 0;
    return true;
}

bool File::Seek(uint64_t position) {
    if (!Reopen() || sectorSize_ == 0) return false;
    // With 512-byte sectors, position 1000 puts the system pointer at 512 and only logicalPos_ at
    // 1000.
    const uint64_t aligned = position - position % sectorSize_;
    if (aligned == physicalPos_) {
        logicalPos_ = position;
        return true;
    }
    if (!FileSeek(handle_, aligned)) return false;
    physicalPos_ = aligned;
    logicalPos_ = position;
    return true;
}

bool File::SeekRelative(int64_t delta) {
    // Unsigned wraparound does the subtraction: 1000 with delta -200 gives 800. A step back past 0
    // is refused before the target is used.
    const uint64_t target = logicalPos_ + static_cast<uint64_t>(delta);
    if (delta < 0 && static_cast<uint64_t>(-delta) > logicalPos_) return false;
    return Seek(target);
}

bool File::SeekFromEnd(uint64_t n) {
    if (n > size_) return false;
    return Seek(size_ - n);
}

bool File::Read(ByteBuffer& buffer, uint32_t n) {
    if (n > buffer.Size()) return false;
    if (!Reopen() || sectorSize_ == 0) return false;
    ReadCache& cache = Cache();
    if (cache.owner == this && cache.start <= logicalPos_ &&
        (logicalPos_ - cache.start) + n <= cache.valid) {
        if (n) std::memcpy(buffer.Data(), cache.data + (logicalPos_ - cache.start), n);
        logicalPos_ += n;
        return true;
    }
    const bool aligned = n % sectorSize_ == 0 &&
                         reinterpret_cast<uintptr_t>(buffer.Data()) % sectorSize_ == 0 &&
                         logicalPos_ % sectorSize_ == 0;
    return aligned ? ReadDirect(buffer, n) : ReadCached(buffer, n);
}

bool File::ReadDirect(ByteBuffer& buffer, uint32_t n) {
    if (!Seek(logicalPos_)) return false;
    ++gSystemReads;
    const uint32_t got = FileRead(handle_, buffer.Data(), n);
    // A short read still moves both positions past the bytes that came, though it returns false.
    physicalPos_ = logicalPos_ = logicalPos_ + got;
    return got == n;
}

bool File::ReadCached(ByteBuffer& buffer, uint32_t n) {
    ReadCache& cache = Cache();
    const uint64_t aligned = AlignDown(logicalPos_);
    const uint64_t offset = logicalPos_ - aligned;
    // With 512-byte sectors, 100 bytes at 1000 give aligned 512, offset 488 and need 588, raised
    // to 1024.
    uint64_t need = offset + n;
    if (need % sectorSize_) need += sectorSize_ - need % sectorSize_;
    // Success also means need fits the 32-bit capacity, so the narrowing cast in the read below
    // loses nothing.
    if (!cache.Grow(need)) return false;
    if (!Seek(logicalPos_)) return false;
    ++gSystemReads;
    const uint32_t got = FileRead(handle_, cache.data, static_cast<uint32_t>(need));
    if (got > 0) {
        cache.owner = this;
        // Seek left physicalPos_ at the sector start; it must be taken before the advance below.
        cache.start = physicalPos_;
        cache.valid = got;
    }
    physicalPos_ += got;
    // Rounding up may ask past the end of the file, so fewer than need bytes is no failure as long
    // as the requested part came. On failure logicalPos_ stays.
    if (got < offset + n) return false;
    if (n) std::memcpy(buffer.Data(), cache.data + offset, n);
    logicalPos_ += n;
    return true;
}

bool File::AlignLengthUp(uint64_t position, uint64_t& length) const {
    if (sectorSize_ == 0) return false;
    // Judged before length is raised: position 1024 with length 1000 gives true and length 1024.
    const bool unaligned = position % sectorSize_ != 0 || length % sectorSize_ != 0;
    if (length % sectorSize_) length += sectorSize_ - length % sectorSize_;
    return unaligned;
}

uint64_t File::AlignDown(uint64_t position) const {
    return sectorSize_ ? position - position % sectorSize_ : position;
}

bool File::Write(ByteBuffer& buffer, uint32_t n) {
    if (n > buffer.Size() || !Reopen()) return false;
    if (!FileWrite(handle_, buffer.Data(), n)) return false;
    size_ += n;
    return true;
}

}  // namespace V3DSDK
