/*
 * Holds filter nodes in a list ordered by last use and deletes them itself; because a lookup
 * reorders the list, eviction can simply take the tail.
 */
#include "framework/sievelet/filters/GlintworkFilterCache.h"

#include "outside/qor_core/Memory.h"

namespace Qor {

// A cache holds at least the entry in use.
GlintworkFilterCache::GlintworkFilterCache(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

GlintworkFilterCache::~GlintworkFilterCache() {
    for (Entry& entry : entries_) QorDeleter{}(entry.node);
    entries_.clear();
}

GlintworkFilterCache::Entry GlintworkFilterCache::find(int fractalType, int noiseType, int overflowType) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->fractalType == fractalType && it->noiseType == noiseType && it->overflowType == overflowType) {
            // splice relinks the list element in place, so no entry is destroyed and the node
            // pointer stays valid.
            entries_.splice(entries_.begin(), entries_, it);
            return entries_.front();
        }
    }
    return Entry{};
}

void GlintworkFilterCache::insert(int fractalType, int noiseType, int overflowType, ImageFilter* node) {
    // Once count_ reaches capacity_ it stays there: one entry leaves for each that enters.
    // Duplicate types are not looked for here, which is why findOrInsert searches first.
    if (count_ < capacity_) {
        ++count_;
    } else if (!entries_.empty()) {
        QorDeleter{}(entries_.back().node);
        entries_.pop_back();
    }
    entries_.push_front(Entry{fractalType, noiseType, overflowType, node});
}

}  // namespace Qor
