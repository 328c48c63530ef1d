/*
 * Keeps one shared pointer for each open file's record in a process-wide map keyed by the record's
 * own address, so the raw pointer held by the host is enough to find it again. A single mutex
 * guards the map.
 */
#include "reelgate/core/SharedClipRecords.h"

#include <map>
#include <mutex>

namespace reelgate {

namespace {

std::mutex& Lock() {
    static std::mutex lock;
    return lock;
}

std::map<const void*, std::shared_ptr<ClipRecord>>& Open() {
    static std::map<const void*, std::shared_ptr<ClipRecord>> open;
    return open;
}

}  // namespace

ClipRecord* AdoptClipRecord(std::unique_ptr<ClipRecord> record) {
    std::shared_ptr<ClipRecord> shared(std::move(record));
    ClipRecord* raw = shared.get();
    std::lock_guard<std::mutex> lock(Lock());
    Open()[raw] = std::move(shared);
    return raw;
}

std::shared_ptr<ClipRecord> ShareClipRecord(const void* privateData) {
    std::lock_guard<std::mutex> lock(Lock());
    auto it = Open().find(privateData);
    return it == Open().end() ? nullptr : it->second;
}

bool ReleaseClipRecord(const void* privateData) {
    // Declared outside the locked block, so that when this is the last hold the record is
    // destroyed after the mutex is free again.
    std::shared_ptr<ClipRecord> last;
    {
        std::lock_guard<std::mutex> lock(Lock());
        auto it = Open().find(privateData);
        if (it == Open().end()) return false;
        last = std::move(it->second);
        Open().erase(it);
    }
    return true;  // the record goes here unless an importer still holds it
}

}  // namespace reelgate
