// What a code generator's register files and spill slots learn from the users lists of the
// nodes they hold while a basic block is generated, without looking through those lists or the
// slots at every allocation: the smallest id among a node's users (the next use of a register's
// holder), kept up as users come and go, and the spill slots whose owner has just lost its last
// user (the slots a new spill may take). A block of thousands of samples keeps thousands of
// values spilled and reads a few values from thousands of nodes; searched at every allocation,
// those made its compile grow with the square of its size.
//
// The watch marks the lists it follows (NodeList::Observe) and is their observer on the thread
// for the life of a Session, which a generator opens around the generation of one block. Outside
// a session, or after a report the watch could not record (memory ran out), Watching() is false
// and the register files and spill slots search as they always did: both ways give the same
// answers.
#pragma once

#include <cstdint>
#include <functional>
#include <queue>
#include <unordered_map>
#include <vector>

#include "framework/kernforge/jit/dag/NodeList.h"

namespace WGFShaderCompiler {

class ExpressionQuad;

class UserListWatch final : public NodeListObserver {
public:
    UserListWatch() = default;
    UserListWatch(const UserListWatch&) = delete;
    UserListWatch& operator=(const UserListWatch&) = delete;

    // Watching from construction to destruction, when no other observer is installed on the
    // thread; at the end every mark comes off and everything learnt is dropped.
    class Session {
    public:
        explicit Session(UserListWatch& watch);
        ~Session();
        Session(const Session&) = delete;
        Session& operator=(const Session&) = delete;

    private:
        UserListWatch& watch_;
        NodeListObservation observation_;
    };

    bool Watching() const { return watching_; }
    // Grows with every session: what was learnt in an earlier one no longer holds.
    uint32_t SessionNumber() const { return session_; }

    // The smallest id (as uint32_t) among the node's users (UINT32_MAX for none); the node's
    // users list is followed from the first question on. Ids must not change while watched.
    uint32_t SmallestUserId(const ExpressionQuad* node);

    // The spill slot at `offset` belongs to `owner` from now on: when the owner's users list runs
    // empty, the offset joins the emptied slots. An offset can be reported again after its slot
    // has changed hands or been cut; whoever takes emptied slots checks each.
    void FollowSlotOwner(ExpressionQuad* owner, uint32_t offset);
    // Moves the offsets reported since the last call into `out` (appended).
    void TakeEmptiedSlots(std::vector<uint32_t>& out);

    void Joined(const NodeList& list, const ExpressionQuad* node) override;
    void Left(const NodeList& list, const ExpressionQuad* node) override;
    void Destroyed(const NodeList& list) override;

private:
    using MinHeap = std::priority_queue<uint32_t, std::vector<uint32_t>, std::greater<uint32_t>>;
    struct Followed {
        NodeList* list = nullptr;
        // The ids of the users since the first question, and of those that left since (a heap
        // with its removals set aside: the smallest id present is the smallest that did not leave).
        bool idsKept = false;
        MinHeap ids;
        MinHeap leftIds;
        std::vector<uint32_t> slots;
    };

    Followed* Follow(NodeList& list);
    void Stop();

    std::unordered_map<const NodeList*, Followed> followed_;
    std::vector<uint32_t> emptiedSlots_;
    bool watching_ = false;
    uint32_t session_ = 0;
};

}  // namespace WGFShaderCompiler
