// The kit's file object: sector-aligned reading through one process-wide read cache, and
// appending writes for the part-file writer.
#pragma once

#include <cstdint>

#include "reelgate/v3dsdk/io/ByteBuffer.h"
#include "reelgate/v3dsdk/io/FileAccess.h"

namespace V3DSDK {

// Every system read is sector-aligned in position; reads that are unaligned in position,
// length or destination are served through the read cache, which one file owns at a time.
// Nothing here locks: callers serialise all reads (the kit's decode mutex).
class File {
public:
    File() = default;
    ~File();
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // Opens an existing file for reading; closes whatever was open and empties the read cache.
    bool Open(const char* path);
    // Creates (truncating) a file for writing; such a file keeps no path and cannot reopen.
    bool Create(const char* path);
    void Close();
    // Gives back the system handle while keeping the path; the next operation reopens it.
    void Release();
    bool Reopen();

    uint64_t Size() const { return size_; }
    uint32_t SectorSize() const { return sectorSize_; }
    uint64_t PhysicalPos() const { return physicalPos_; }
    uint64_t LogicalPos() const { return logicalPos_; }
    bool HasHandle() const { return handle_ != nullptr; }

    bool Seek(uint64_t position);
    bool SeekRelative(int64_t delta);
    bool SeekFromEnd(uint64_t n);

    // Reads n bytes at the logical position into the start of the buffer's window.
    bool Read(ByteBuffer& buffer, uint32_t n);
    bool ReadAll(ByteBuffer& buffer) { return Read(buffer, buffer.Size()); }

    // Raises length to a multiple of the sector size; true when the position or the length was
    // not a multiple of it.
    bool AlignLengthUp(uint64_t position, uint64_t& length) const;
    uint64_t AlignDown(uint64_t position) const;

    // Writes the buffer's window (or its first n bytes) where the system pointer stands.
    bool Write(ByteBuffer& buffer) { return Write(buffer, buffer.Size()); }
    bool Write(ByteBuffer& buffer, uint32_t n);

    // The number of system reads made by all file objects; lets tests see which reads the
    // cache served.
    static uint64_t SystemReadCount();

private:
    bool ReadDirect(ByteBuffer& buffer, uint32_t n);
    bool ReadCached(ByteBuffer& buffer, uint32_t n);

    FileCell* handle_ = nullptr;
    char* path_ = nullptr;
    uint64_t size_ = 0;
    uint32_t sectorSize_ = 0;
    uint64_t physicalPos_ = 0;
    uint64_t logicalPos_ = 0;
};

}  // namespace V3DSDK
