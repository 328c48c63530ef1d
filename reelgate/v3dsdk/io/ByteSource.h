// A positioned source of bytes over an open File or over a ByteBuffer held in memory.
#pragma once

#include <cstdint>

#include "reelgate/v3dsdk/io/ByteBuffer.h"
#include "reelgate/v3dsdk/io/File.h"

namespace V3DSDK {

class ByteSource {
public:
    ByteSource() = default;

    void Attach(File& file);
    void Attach(ByteBuffer& buffer);

    uint64_t Total() const { return total_; }
    uint64_t Remaining() const { return remaining_; }
    uint64_t Position() const { return total_ - remaining_; }

    // Copies n bytes to the start of the destination's window and advances. False, with
    // nothing moved, for n 0, a window smaller than n, fewer than n bytes left, or a failed read.
    bool Read(ByteBuffer& destination, uint32_t n);
    // Absolute position; position 0 is refused (see ReadAt).
    bool Seek(uint64_t position);
    bool Skip(uint64_t n);
    // Positions the source n bytes before its end.
    bool SeekFromEnd(uint64_t n);
    bool ReadAll(ByteBuffer& destination) { return Read(destination, destination.Size()); }
    // Seeks only when the position differs from the current one, then fills the destination.
    bool ReadAt(ByteBuffer& destination, uint64_t position);

private:
    File* file_ = nullptr;
    ByteBuffer* buffer_ = nullptr;
    uint64_t total_ = 0;
    uint64_t remaining_ = 0;
    uint8_t* start_ = nullptr;
    uint8_t* cursor_ = nullptr;
};

}  // namespace V3DSDK
