// Bounds on the memory that many holders take together. MemoryBudget: the unfinished
// messages of the server's clients that are not yet known. QueuedMemory: the messages of known
// clients while they are read and while they wait for their receivers, shared among them in
// turns.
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

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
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

// A count of bytes against a limit, shared by every place a known client's message may be held:
// the message while its connection reads it, a receiver's queue, a launch queue and the sender's
// own list of messages waiting for room. Bytes that are held already and only change hands are
// counted with add, whatever the total, so a message moved from one holder to the next is
// counted by the new holder before the old one lets go.
//
// A client's connection asks (ask) for the room that the message it reads needs to be read to
// its end and handed on. It gets it at once when it fits and nobody waits; otherwise it takes its
// place in the line, which is served in the order of asking: the first in line gets its room as
// soon as it fits, and nobody behind it passes it. Only a client that already holds more than an
// equal share of the limit (the limit divided by the clients that hold or wait; a client holds
// the room of its message being read and what is counted to it with add: its messages that wait
// with it, and those in its receivers' queues until they are written whole) never keeps others
// waiting: those within their share go first, and it gets its room once none of them waits. A
// message larger than the limit gets its room when nothing else is counted. A client
// paced after it placed messages while more than the limit was counted (pace) waits in the same
// line for the count to come within the limit.
//
// What one client holds is bounded as well: a client that holds messages already gets room for
// another only while what it holds then stays within half of the limit, and, while others wait
// in line, within its equal share. A slow receiver may keep a message for minutes; without that
// bound one client's messages to a few slow receivers could keep every other client's large
// message from its room for as long. The other half stays for the others, so a message of
// another client that fits in its share gets its room at once, or as soon as those before it in
// line have theirs. A client that holds nothing else gets room for a message of any size, as
// above. Such a client's further messages wait in its connection, before they are read, and
// its message being read is answered should its time limit pass first.
//
// Receivers that do not keep up may keep their messages for minutes, so all of them together get
// room only within the bound less the room of one message of the largest size (kLargestRoom; at
// least half of the bound is theirs), and a message of any size to a receiver that reads finds
// its room within moments. A client asks for room for a message to a receiver that does not keep
// up (`behind`: messages wait for that receiver already) or while messages of its own wait for
// their receivers; it gets it only while the count with that room stays within that part of the
// bound (slowLimit). Until then it waits in line, its message's time limit running, as a client
// waits whose receiver's queue is full, without keeping those behind it waiting but for those
// that ask for room within that part too: they wait behind it, so the room that frees there
// comes to it in turn however many smaller messages others send meanwhile. (A receiver
// that nothing waits for counts as keeping up until its first message waits: a client that holds
// nothing may give each such receiver one message beyond that part.)
//
// A client not yet known (whose first message is read) asks for no room and takes no place in
// the line: the bytes it sends before that message verifies must not keep a known client's
// message waiting. Once read, though, its message is counted here like any other, from the
// moment it verifies until it is handed on, so it is read on only while a client that holds
// nothing and asked last would get its room at once (fits, asked after each read): while
// nobody within their share waits in line for room that does not come (nor, for a receiver
// that does not keep up, anybody held back within slowLimit), and the count with its room
// stays within the limit (or slowLimit), or nothing is counted. Until then its bytes wait in
// its socket. Those read to their end at the same moment may together pass the limit by what
// they hold, which UNVERIFIEDMEMORY bounds.
//
// The room given counts in full, so a message that got it can always be read to its end, but it
// is kept only while the message's bytes come: when the first in line does not fit, the room of
// messages whose clients have sent nothing for kStall, or that have not been read to their end
// within kTurn of getting their room, is taken back, the most unused first, as far as it makes
// the room that one needs (and only when it can). Those messages are counted from then on at
// what they hold (note) and ask again, at the back of the line, for the rest. No client's
// unfinished message keeps another's from the bound longer than it takes to read it.
class QueuedMemory : public std::enable_shared_from_this<QueuedMemory> {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr auto kStall = std::chrono::milliseconds(100);
    static constexpr auto kTurn = std::chrono::seconds(1);
    // The room a message of the largest size asks for to be read and handed on (twice its 16 MiB,
    // and its headers).
    static constexpr size_t kLargestRoom = (33u << 20);

    // One client's part of the count: the room its message being read got, what its messages
    // count while they wait with it for room at their receivers (add and release with it), and
    // its place in the line. Its connection keeps it.
    class Account {
    public:
        ~Account();
        Account(const Account&) = delete;
        Account& operator=(const Account&) = delete;
        // The room the message being read has got.
        size_t granted() const { return granted_.load(std::memory_order_acquire); }
        // All that this client's messages count.
        size_t counted() const { return granted() + queued_.load(std::memory_order_relaxed); }
        // What its messages count besides the room of the one being read.
        size_t held() const { return queued_.load(std::memory_order_relaxed); }

    private:
        friend class QueuedMemory;
        Account(std::shared_ptr<QueuedMemory> memory, std::function<void()> wake)
            : memory_(std::move(memory)), wake_(std::move(wake)) {}

        const std::shared_ptr<QueuedMemory> memory_;
        const std::function<void()> wake_;  // called, without the lock, once it gets its room
        std::atomic<size_t> granted_{0};
        std::atomic<size_t> queued_{0};
        std::atomic<size_t> held_{0};  // what the message being read holds (note)
        std::atomic<Clock::rep> lastRead_{0};
        // Under the memory's lock.
        size_t asked_ = 0;
        bool behind_ = false;  // asked for a message to a receiver that does not keep up
        bool inLine_ = false;
        bool passed_ = false;  // left the line with its room since it last asked
        Clock::time_point grantedAt_;
        size_t index_ = 0;  // in accounts_
    };

    explicit QueuedMemory(size_t limit) : limit_(limit) {}
    QueuedMemory(const QueuedMemory&) = delete;
    QueuedMemory& operator=(const QueuedMemory&) = delete;

    // A new account; `wake` tells its client's connection that the room it waits for is there.
    std::shared_ptr<Account> open(std::function<void()> wake);
    // Asks for `bytes` in all for the message the account's client reads; true once it has them
    // (at once, or after waiting in line: ask again when woken, or every kStall, which keeps the
    // place); false while it waits. `behind`: the message is for a receiver that does not keep up.
    bool ask(Account& account, size_t bytes, bool behind = false);
    // Waits in the line for the count to come within the limit; true once it has, as ask.
    bool pace(Account& account);
    // The message being read holds `held` bytes now, and its bytes came at `now`.
    void note(Account& account, size_t held, Clock::time_point now);
    // The message was read and handed on, or given up: its room goes back, and its place in the
    // line if it had one.
    void settle(Account& account);
    // Bytes that change hands, counted to `account` (the client that holds them) when given.
    void add(size_t bytes, Account* account = nullptr) {
        total_.fetch_add(bytes, std::memory_order_relaxed);
        if (account) account->queued_.fetch_add(bytes, std::memory_order_relaxed);
    }
    void release(size_t bytes, Account* account = nullptr) {
        total_.fetch_sub(bytes, std::memory_order_relaxed);
        if (account) account->queued_.fetch_sub(bytes, std::memory_order_relaxed);
        if (waiting() != 0) admitWaiting();
    }
    // True while more than the limit is counted.
    bool over() const { return total() > limit(); }
    // True when a message of a client not yet known that needs `bytes` of room, for a receiver
    // that does not keep up when `behind`, may be read now (see above).
    bool fits(size_t bytes, bool behind) const;

    void setLimit(size_t limit);
    size_t limit() const { return limit_.load(std::memory_order_relaxed); }
    // What messages for receivers that do not keep up, and those of clients whose messages wait
    // for their receivers, may be given room within (see above).
    size_t slowLimit() const {
        const size_t all = limit();
        return std::max(all > kLargestRoom ? all - kLargestRoom : 0, all / 2);
    }
    size_t total() const { return total_.load(std::memory_order_relaxed); }
    // How many wait in line.
    size_t waiting() const { return lineLength_.load(std::memory_order_relaxed); }

private:
    // Gives the room that came free to those in line that it fits.
    void admitWaiting();
    // The wakes of those that got their room, each with its account.
    using Wakes = std::vector<std::pair<const Account*, std::function<void()>>>;
    // Gives the room to those in line that it fits, in order (see above); collects their wakes.
    void admitLocked(Clock::time_point now, Wakes& woken);
    // True when `waiter`, which holds messages already, would hold more than `bound` with the
    // room it asks for besides what it has.
    static bool beyondBound(const Account& waiter, size_t bound);
    // True when the room `waiter` asks for is held back by slowLimit, or by one before it in
    // line that is held back so (`heldBefore`, set once one is).
    bool beyondSlowLimit(const Account& waiter, bool& heldBefore) const;
    // Takes back room that messages do not use (see above), as much as makes `needed` bytes of
    // room, and only when it can make that much; false when it cannot.
    bool takeBackUnusedLocked(Clock::time_point now, size_t needed);
    // An equal share of the limit among the clients that hold or wait.
    size_t shareLocked() const;
    void leaveLineLocked(Account& account);
    // Calls the wakes, but for `asker`'s own (it learns from its answer).
    static void wakeAll(const Wakes& woken, const Account* asker = nullptr);
    void forget(Account& account);

    std::atomic<size_t> limit_;
    std::atomic<size_t> total_{0};
    std::atomic<size_t> lineLength_{0};
    // As the line was last served: one within its share waits for room that did not come, and
    // one is held back within slowLimit (both keep those behind them waiting).
    std::atomic<bool> lineBlocked_{false};
    std::atomic<bool> slowHeld_{false};
    std::mutex lock_;
    std::deque<Account*> line_;
    std::vector<Account*> accounts_;
    Clock::time_point nextTakeBack_;
};

}  // namespace talvo::wirrow
