// Clip records of open files, shared between their holders. The host keeps a raw pointer to the
// record as the file's private data; the file's own hold and every asynchronous importer's hold
// are shared pointers, so closing a file while an importer still works leaves the record alive
// until the last holder lets go.
#pragma once

#include <memory>

#include "reelgate/core/ClipRecord.h"

namespace reelgate {

// Keeps a new record as an open file's record and returns the pointer the host gets.
ClipRecord* AdoptClipRecord(std::unique_ptr<ClipRecord> record);
// A further hold on an open file's record; empty when the pointer is not one of ours.
std::shared_ptr<ClipRecord> ShareClipRecord(const void* privateData);
// Drops the file's own hold (close); false when the pointer is not one of ours.
bool ReleaseClipRecord(const void* privateData);

}  // namespace reelgate
