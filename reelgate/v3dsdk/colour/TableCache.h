// A lending cache of built tables keyed by what they were built for: a borrower acquires the
// table of a key (built on a miss) and releases it after its last read. Up to five tables are
// kept while some are idle; an idle table is rebuilt for another key only when five exist, the
// one idle longest first. The colour table caches and the curve table cache are instances.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

namespace V3DSDK {

template <typename Table, typename Key>
class TableCache {
public:
    // Builds `table` for `key`; `equal` tells keys apart.
    using Builder = std::function<void(Table& table, const Key& key)>;
    using Equal = std::function<bool(const Key& a, const Key& b)>;

    static constexpr uint32_t kKeptIdle = 5;
    static constexpr int32_t kLongestIdle = -100;

    TableCache(Builder build, Equal equal) : build_(std::move(build)), equal_(std::move(equal)) {}

    // Frees the idle tables; one still lent out stays allocated for its borrower.
    ~TableCache() {
        for (Entry& e : entries_)
            if (e.uses > 0) e.table.release();
    }
    TableCache(const TableCache&) = delete;
    TableCache& operator=(const TableCache&) = delete;

    // The table built for the key, lent to the caller; null only when memory runs out while no
    // table is idle.
    Table* Acquire(const Key& key) {
        std::lock_guard<std::mutex> lock(mutex_);
        int32_t least = 1;
        Entry* candidate = entries_.empty() ? nullptr : &entries_.front();
        Entry* hit = nullptr;
        for (Entry& e : entries_) {
            const bool match = e.valid && equal_(e.key, key);
            if (!match && e.uses < least) {
                least = e.uses;
                candidate = &e;
            }
            if (e.uses > kLongestIdle && e.uses <= 0) --e.uses;
            if (match) {
                hit = &e;
                break;
            }
        }
        if (hit) {
            hit->uses = hit->uses <= 0 ? 1 : hit->uses + 1;
            return hit->table.get();
        }
        Entry* chosen = nullptr;
        if (entries_.size() < kKeptIdle || least == 1) {
            std::unique_ptr<Table> table(new (std::nothrow) Table);
            if (table) {
                entries_.push_back(Entry{std::move(table), 0, key, false});
                chosen = &entries_.back();
            } else if (least == 1) {
                return nullptr;
            } else {
                chosen = candidate;
            }
        } else {
            chosen = candidate;
        }
        // A build that fails (its work memory runs out) leaves the entry idle and matching no
        // key, so no later borrower gets a half-built table.
        chosen->valid = false;
        chosen->uses = 0;
        chosen->key = key;
        ++builds_;
        try {
            build_(*chosen->table, key);
        } catch (...) {
            return nullptr;
        }
        chosen->valid = true;
        chosen->uses = 1;
        return chosen->table.get();
    }

    // Gives a lent table back; false for null or a table this cache does not know.
    bool Release(const Table* table) {
        if (!table) return false;
        std::lock_guard<std::mutex> lock(mutex_);
        for (Entry& e : entries_)
            if (e.table.get() == table) {
                --e.uses;
                return true;
            }
        return false;
    }

    // For tests and diagnostics: each entry's borrower count (idle age when not above 0) in
    // creation order, and the number of builds so far.
    std::vector<int32_t> Uses() const {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<int32_t> out;
        for (const Entry& e : entries_) out.push_back(e.uses);
        return out;
    }
    uint64_t Builds() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return builds_;
    }

private:
    struct Entry {
        std::unique_ptr<Table> table;
        int32_t uses;
        Key key;
        bool valid;  // the table holds what `key` asks for
    };

    mutable std::mutex mutex_;
    // Entries are reached only under the mutex; the tables themselves live on the heap and keep
    // their addresses while the array grows.
    std::vector<Entry> entries_;
    Builder build_;
    Equal equal_;
    uint64_t builds_ = 0;
};

}  // namespace V3DSDK
