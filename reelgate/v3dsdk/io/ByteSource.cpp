#include "reelgate/v3dsdk/io/ByteSource.h"

#include <cstring>

namespace V3DSDK {

void ByteSource::Attach(File& file) {
    file_ = &file;
    buffer_ = nullptr;
    start_ = cursor_ = nullptr;
    total_ = remaining_ = file.Size();
}

void ByteSource::Attach(ByteBuffer& buffer) {
    file_ = nullptr;
    buffer_ = &buffer;
    total_ = remaining_ = buffer.Size();
    start_ = cursor_ = buffer.Data();
}

bool ByteSource::Read(ByteBuffer& destination, uint32_t n) {
    if (n == 0 || destination.Size() < n || remaining_ < n) return false;
    if (buffer_) {
        std::memcpy(destination.Data(), cursor_, n);
        cursor_ += n;
    } else {
        if (!file_ || !file_->Read(destination, n)) return false;
    }
    remaining_ -= n;
    return true;
}

bool ByteSource::Seek(uint64_t position) {
    if (position == 0 || position > total_) return false;
    if (buffer_) {
        cursor_ = start_ + position;
    } else if (!file_ || !file_->Seek(position)) {
        return false;
    }
    remaining_ = total_ - position;
    return true;
}

bool ByteSource::Skip(uint64_t n) {
    if (n == 0 || n > remaining_) return false;
    if (buffer_) {
        cursor_ += n;
    } else if (!file_ || !file_->SeekRelative(static_cast<int64_t>(n))) {
        return false;
    }
    remaining_ -= n;
    return true;
}

bool ByteSource::SeekFromEnd(uint64_t n) {
    if (n == 0 || n > total_) return false;
    if (buffer_) {
        cursor_ = start_ + (total_ - n);
    } else if (!file_ || !file_->Seek(total_ - n)) {
        // The file object's seek-from-end counts from the size it saw at open, which is the
        // source's total.
        return false;
    }
    remaining_ = n;
    return true;
}

bool ByteSource::ReadAt(ByteBuffer& destination, uint64_t position) {
    if (Position() != position && !Seek(position)) return false;
    return ReadAll(destination);
}

}  // namespace V3DSDK
