// A bound on the memory that many holders take together: the unfinished messages of the
// server's clients that are not yet known.
//
// Each holder states what it holds before it takes more. When a holder asks for more than is
// left, the other holders that hold more than it asks for are shed, the largest first, until
// the request fits; when it still does not fit, the holder itself is refused. A client with a
// small message therefore always finds room: the ones holding the most make way for it.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace talvo::wirrow {

class MemoryBudget {
public:
    // Called, without the budget's lock, for a holder that must give up what it holds.
    using Shed = std::function<void()>;

    explicit MemoryBudget(size_t limit) : limit_(limit) {}
    MemoryBudget(const MemoryBudget&) = delete;
    MemoryBudget& operator=(const MemoryBudget&) = delete;

    // Sets what `holder` holds to `bytes`; `shed` is kept the first time. True when that fits,
    // after shedding larger holders where needed; false, with the holder holding nothing, when
    // it does not fit or the holder was shed already.
    bool hold(const void* holder, size_t bytes, const Shed& shed);
    // The holder holds nothing any more and is forgotten.
    void release(const void* holder);

    void setLimit(size_t limit);
    size_t limit();
    // What all holders hold together.
    size_t total();

private:
    struct Entry {
        size_t bytes = 0;
        bool shed = false;
        Shed onShed;
    };

    std::mutex lock_;
    size_t limit_;
    size_t total_ = 0;
    std::unordered_map<const void*, Entry> holders_;
};

}  // namespace talvo::wirrow
