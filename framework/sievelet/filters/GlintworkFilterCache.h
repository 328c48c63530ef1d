// The compiled kernel variants of a fractal-noise filter, keyed by (fractal type, noise type,
// overflow type): a most-recently-used list of bounded length that owns its kernel nodes. A hit
// moves the entry to the front; inserting into a full cache deletes the least recently used
// node first. The entry just found or inserted is the most recent, so the variant a filter runs
// is never the one evicted.
#pragma once

#include <cstddef>
#include <list>

#include "framework/loomrun/nodes/ImageFilter.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor {

class GlintworkFilterCache {
public:
    struct Entry {
        int fractalType = -1;
        int noiseType = -1;
        int overflowType = -1;
        ImageFilter* node = nullptr;  // owned by the cache
    };

    explicit GlintworkFilterCache(std::size_t capacity);
    // Deletes every kernel node still held.
    ~GlintworkFilterCache();
    GlintworkFilterCache(const GlintworkFilterCache&) = delete;
    GlintworkFilterCache& operator=(const GlintworkFilterCache&) = delete;

    // The entry of the three types, moved to the front; on a miss (-1, -1, -1) and no node.
    Entry find(int fractalType, int noiseType, int overflowType);
    // Takes the node over and puts it at the front, deleting the least recently used node
    // first when the cache is full.
    void insert(int fractalType, int noiseType, int overflowType, ImageFilter* node);
    // The node of the three types: found, or made by `make` and inserted; InternalException
    // "Enforce newFractalFilter != NULL" when `make` answers null (nothing inserted).
    template <typename Make>
    ImageFilter* findOrInsert(int fractalType, int noiseType, int overflowType, Make&& make) {
        if (ImageFilter* found = find(fractalType, noiseType, overflowType).node) return found;
        ImageFilter* made = make();
        QOR_CHECK(made != nullptr, "Enforce newFractalFilter != NULL");
        insert(fractalType, noiseType, overflowType, made);
        return made;
    }

    std::size_t size() const { return count_; }
    std::size_t capacity() const { return capacity_; }

private:
    std::list<Entry> entries_;  // the most recent first
    std::size_t capacity_;
    std::size_t count_ = 0;
};

}  // namespace Qor
