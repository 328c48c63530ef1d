// The registries of connections (see Connection.h): a manager per kind of connection, with an
// index by name, and the server's registry of the three kinds.
#pragma once

#include "wirrow/Connection.h"

namespace talvo::wirrow {

// The registered connections of one kind, with an index by name beside them: a connection is
// found in constant time, whatever the number of connections, under a lock held that briefly.
// Names are those of connections registered under a non-empty name; where several share one,
// the first so named is found. A registered connection renamed with setName moves in the index.
template <class C>
class ConnectionManager {
public:
    using Pointer = boost::shared_ptr<C>;

    ConnectionManager() = default;
    ConnectionManager(const ConnectionManager&) = delete;
    ConnectionManager& operator=(const ConnectionManager&) = delete;

    void add(const Pointer& c) {
        boost::mutex::scoped_lock guard(lock_);
        insertLocked(c);
    }
    // Registers and starts `c`, unless the manager was closed. A connection whose thread cannot
    // be started is not kept.
    void start(const Pointer& c) {
        {
            boost::mutex::scoped_lock guard(lock_);
            if (closed) return;
            insertLocked(c);
        }
        try {
            c->start();
        } catch (...) {
            boost::mutex::scoped_lock guard(lock_);
            eraseLocked(c);
            throw;
        }
    }
    Pointer find(const std::string& text) {
        boost::mutex::scoped_lock guard(lock_);
        auto it = byName_.find(text);
        return it == byName_.end() ? Pointer() : it->second.front();
    }
    void stop(const Pointer& c) {
        boost::mutex::scoped_lock guard(lock_);
        eraseLocked(c);
        if (c) c->stop();
    }
    void remove(const Pointer& c) {
        if (!c) return;
        bool present;
        {
            boost::mutex::scoped_lock guard(lock_);
            present = set_.count(c) != 0;
        }
        if (present) stop(c);
    }
    void stopAll() {
        std::set<Pointer> former;
        {
            boost::mutex::scoped_lock guard(lock_);
            if (closed) return;
            closed = true;
            former.swap(set_);
            byName_.clear();
        }
        for (const auto& c : former) c->stopAndJoin();
    }
    // Stops, as stop does, the member for which `key` gives the least value, among those it
    // gives one for (an std::optional); answers it, or null when there is none.
    template <class Key>
    Pointer stopLeast(Key key) {
        boost::mutex::scoped_lock guard(lock_);
        Pointer least;
        decltype(key(std::declval<const C&>())) leastKey;
        for (const auto& c : set_) {
            auto k = key(static_cast<const C&>(*c));
            if (k && (!leastKey || *k < *leastKey)) {
                least = c;
                leastKey = k;
            }
        }
        if (least) {
            eraseLocked(least);
            least->stop();
        }
        return least;
    }
    bool empty() {
        boost::mutex::scoped_lock guard(lock_);
        return set_.empty();
    }
    size_t size() {
        boost::mutex::scoped_lock guard(lock_);
        return set_.size();
    }

    bool closed = false;

private:
    friend C;

    // Called by C::setName for a connection registered here.
    void rename(C& c, const std::string& newName) {
        boost::mutex::scoped_lock guard(lock_);
        const Pointer p = c.shared_from_this();
        const bool registered = set_.count(p) != 0;
        if (registered) unindexLocked(p);
        c.assignName(newName);
        if (registered) indexLocked(p);
    }
    void insertLocked(const Pointer& c) {
        if (!c || !set_.insert(c).second) return;
        c->registry_ = this;
        indexLocked(c);
    }
    void eraseLocked(const Pointer& c) {
        if (c && set_.erase(c) != 0) unindexLocked(c);
    }
    void indexLocked(const Pointer& c) {
        const std::string n = c->nameText();
        if (!n.empty()) byName_[n].push_back(c);
    }
    void unindexLocked(const Pointer& c) {
        auto it = byName_.find(c->nameText());
        if (it == byName_.end()) return;
        auto& holders = it->second;
        holders.erase(std::remove(holders.begin(), holders.end(), c), holders.end());
        if (holders.empty()) byName_.erase(it);
    }

    std::set<Pointer> set_;
    std::unordered_map<std::string, std::vector<Pointer>> byName_;
    boost::mutex lock_;
};

using SocketConnection = Connection<Socket>;
using PlatformConnection = Connection<Transport<Mailslot>>;
using QueuedConnection = Connection<Transport<MessageQueue>>;

// The server's registry of connections, one manager per kind.
class ServerConnections {
public:
    ConnectionManager<SocketConnection> sockets;
    ConnectionManager<PlatformConnection> platforms;
    ConnectionManager<QueuedConnection> queued;
    std::atomic<int64_t> idleSinceMicros{0};  // UTC, microseconds since 1970; 0 before any close

    SocketConnection::Pointer findSocketConnection(const std::string& name) { return sockets.find(name); }
    PlatformConnection::Pointer findPlatformConnection(const std::string& name) { return platforms.find(name); }
    void addPlatformConnection(const PlatformConnection::Pointer& c) { platforms.add(c); }
    void startPlatformConnection(const PlatformConnection::Pointer& c) { platforms.start(c); }
    // Out of descriptors: stops the oldest socket connection whose peer is not known yet, so a
    // new client can take its place; false when there is none.
    bool shedOldestUnknownSocket() {
        auto c = sockets.stopLeast([](const SocketConnection& s) {
            return s.isKnown() || s.stopped ? std::nullopt : std::optional(s.createdAt);
        });
        if (!c) return false;
        const std::string n = c->nameText();
        c->logInfo(n.empty() ? "CONNECTION" : n,
                   "closed: out of descriptors; the oldest connection not yet known makes way for a new one");
        return true;
    }
    void closeSocketConnection(const SocketConnection::Pointer& c) {
        if (c && c->queueEnd()->notTaken) noteClosedNotTaking(*c);
        sockets.stop(c);
        if (!c) return;
        if (auto p = platforms.find(c->nameText())) platforms.stop(p);
        if (sockets.empty()) {
            const auto now = boost::posix_time::microsec_clock::universal_time();
            idleSinceMicros = (now - boost::posix_time::ptime(boost::gregorian::date(1970, 1, 1))).total_microseconds();
        }
    }
    void stopAll() {
        sockets.stopAll();
        platforms.stopAll();
        queued.stopAll();
    }
    // True when the client `target` had a connection that was closed for taking nothing in time
    // at `startedAt` or later (remembered for twice its time limit, longer than a message read
    // before the close can take to be routed).
    bool closedNotTaking(const std::string& target, SocketConnection::Clock::time_point startedAt) {
        std::lock_guard<std::mutex> guard(closedLock_);
        pruneClosedLocked(SocketConnection::Clock::now());
        return std::any_of(closedNotTaking_.begin(), closedNotTaking_.end(),
                           [&](const ClosedNotTaking& c) { return c.target == target && c.at >= startedAt; });
    }

private:
    struct ClosedNotTaking {
        std::string target;
        SocketConnection::Clock::time_point at, forgetAt;
    };
    void noteClosedNotTaking(const SocketConnection& c) {
        std::string target = c.nameText();
        if (target.rfind("open:", 0) != 0) return;
        target.erase(0, 5);
        const auto now = SocketConnection::Clock::now();
        std::lock_guard<std::mutex> guard(closedLock_);
        pruneClosedLocked(now);
        closedNotTaking_.push_back({std::move(target), now, now + 2 * c.messageTimeLimit});
    }
    void pruneClosedLocked(SocketConnection::Clock::time_point now) {
        while (!closedNotTaking_.empty() && closedNotTaking_.front().forgetAt <= now) closedNotTaking_.pop_front();
    }
    std::mutex closedLock_;
    std::deque<ClosedNotTaking> closedNotTaking_;
};

}  // namespace talvo::wirrow
