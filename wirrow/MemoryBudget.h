// Bounds on the memory that many holders take together. MemoryBudget: the unfinished
// messages of the server's clients that are not yet known. QueuedMemory: the messages of known
// clients while they are read and while they wait for their receivers.
//
// MemoryBudget:
// Each holder states what it holds before it takes more. When a holder asks for more than is
// left, the other holders that hold more than it asks for are shed, the largest first, until
// the request fits; when it still does not fit, the holder itself is refused. A client with a
// small message therefore always finds room: the ones holding the most make way for it.
//
// A holder that is shed or refused gives up what it holds on its own thread, a moment later;
// until it says so with release, what it held still counts, and a holder that asked for the
// room it makes waits for it. The room that shedding makes is thus taken only once it is free,
// and what all holders hold together stays within the limit while they make way.
#pragma once

#include <atomic>
#include <condition_variable>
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
    // after shedding larger holders where needed and waiting until those shed have let go;
    // holding less than before always fits at once. False when it does not fit, or when the
    // holder was shed already (before or while it waited): the holder must then give up what
    // it holds, which counts as it was until release.
    bool hold(const void* holder, size_t bytes, const Shed& shed);
    // The holder holds nothing any more and is forgotten; holders waiting for room look again.
    void release(const void* holder);

    void setLimit(size_t limit);
    size_t limit();
    // What all holders hold together, those that are still to let go after being shed among them.
    size_t total();

private:
    struct Entry {
        size_t bytes = 0;
        bool shed = false;  // shed or refused: counted until release
        Shed onShed;
    };

    std::mutex lock_;
    std::condition_variable released_;
    size_t limit_;
    size_t total_ = 0;
    size_t shedding_ = 0;  // what the holders shed or refused still hold
    std::unordered_map<const void*, Entry> holders_;
};

// A count of bytes against a limit, shared by every place a known client's message may wait:
// the message while its connection reads it, a receiver's queue, a launch queue and the
// sender's own list of messages waiting for room. New bytes are asked for with reserve, which
// refuses what would pass the limit (the asker then waits); bytes that are held already and
// only change hands are counted with add, whatever the total, so a message moved from one
// holder to the next is counted by the new holder before the old one lets go.
class QueuedMemory {
public:
    explicit QueuedMemory(size_t limit) : limit_(limit) {}
    QueuedMemory(const QueuedMemory&) = delete;
    QueuedMemory& operator=(const QueuedMemory&) = delete;

    // Counts `bytes` when they fit within the limit, or when nothing is counted at all (so one
    // message larger than the limit still gets through); false, counting nothing, otherwise.
    bool reserve(size_t bytes);
    void add(size_t bytes) { total_.fetch_add(bytes, std::memory_order_relaxed); }
    void release(size_t bytes) { total_.fetch_sub(bytes, std::memory_order_relaxed); }
    // True while more than the limit is counted.
    bool over() const { return total() > limit(); }

    void setLimit(size_t limit) { limit_.store(limit, std::memory_order_relaxed); }
    size_t limit() const { return limit_.load(std::memory_order_relaxed); }
    size_t total() const { return total_.load(std::memory_order_relaxed); }

private:
    std::atomic<size_t> limit_;
    std::atomic<size_t> total_{0};
};

}  // namespace talvo::wirrow
