/*
 * Keeps one entry per followed users list, keyed by the list's address: two heaps of user ids and
 * the offsets of the spill slots its owner holds. Questions and slot notes add entries through
 * Follow, and from then on the list's own reports update them. A refused mark or a failed
 * allocation clears watching_; answers then come from a scan of the list, while the entries stay
 * until Stop unmarks them.
 */
#include "framework/kernforge/jit/codegen/UserListWatch.h"

#include <algorithm>
#include <new>

#include "framework/kernforge/jit/dag/ExpressionQuad.h"

namespace WGFShaderCompiler {

namespace {

uint32_t IdOf(const ExpressionQuad* node) { return static_cast<uint32_t>(node->id); }

uint32_t SmallestIdIn(const NodeList& list) {
    uint32_t smallest = UINT32_MAX;
    for (uint32_t i = 0; i < list.Count(); ++i) smallest = std::min(smallest, IdOf(list[i]));
    return smallest;
}

}  // namespace

UserListWatch::Session::Session(UserListWatch& watch) : watch_(watch), observation_(&watch) {
    if (!observation_.Installed()) return;  // another observer watches this thread's lists
    watch_.Stop();
    watch_.watching_ = true;
    ++watch_.session_;
}

UserListWatch::Session::~Session() {
    // This body runs before observation_ is destroyed, so the marks come off while the observer is
    // still installed. A session that was not installed has nothing to undo.
    if (observation_.Installed()) watch_.Stop();
}

void UserListWatch::Stop() {
    for (auto& [key, followed] : followed_) followed.list->Unobserve();
    followed_.clear();
    emptiedSlots_.clear();
    watching_ = false;
}

UserListWatch::Followed* UserListWatch::Follow(NodeList& list) {
    auto [at, added] = followed_.try_emplace(&list);
    if (added) {
        at->second.list = &list;
        if (!list.Observe()) {
            followed_.erase(at);
            watching_ = false;
            return nullptr;
        }
    }
    return &at->second;
}

uint32_t UserListWatch::SmallestUserId(const ExpressionQuad* node) {
    NodeList& users = const_cast<ExpressionQuad*>(node)->users;
    if (!watching_) return SmallestIdIn(users);
    try {
        Followed* followed = Follow(users);
        if (followed == nullptr) return SmallestIdIn(users);
        // A list followed only for its slots has no ids yet, and Joined skips it; this one scan
        // picks up every user present now.
        if (!followed->idsKept) {
            std::vector<uint32_t> ids;
            ids.reserve(users.Count());
            for (uint32_t i = 0; i < users.Count(); ++i) ids.push_back(IdOf(users[i]));
            followed->ids = MinHeap(std::greater<uint32_t>(), std::move(ids));
            followed->idsKept = true;
        }
        MinHeap& ids = followed->ids;
        MinHeap& left = followed->leftIds;
        // Departed ids are cancelled only once they reach the top. With ids {4, 7, 9} and 7 gone,
        // 4 is the answer; when 4 leaves too, both heaps drop 4, then 7, and 9 remains. Equal ids
        // cancel one for one.
        while (!left.empty() && !ids.empty() && ids.top() == left.top()) {
            ids.pop();
            left.pop();
        }
        return ids.empty() ? UINT32_MAX : ids.top();
    } catch (const std::bad_alloc&) {
        // What the watch holds may miss a change from now on: it stops, and lists are searched.
        watching_ = false;
        return SmallestIdIn(users);
    }
}

void UserListWatch::FollowSlotOwner(ExpressionQuad* owner, uint32_t offset) {
    if (!watching_ || owner == nullptr) return;
    try {
        if (Followed* followed = Follow(owner->users)) followed->slots.push_back(offset);
    } catch (const std::bad_alloc&) {
        watching_ = false;
    }
}

void UserListWatch::TakeEmptiedSlots(std::vector<uint32_t>& out) {
    out.insert(out.end(), emptiedSlots_.begin(), emptiedSlots_.end());
    emptiedSlots_.clear();
}

// The reports come from inside list operations (destructors among them): they record what they
// can and never throw.
void UserListWatch::Joined(const NodeList& list, const ExpressionQuad* node) {
    if (!watching_) return;
    const auto at = followed_.find(&list);
    if (at == followed_.end() || !at->second.idsKept) return;
    try {
        at->second.ids.push(IdOf(node));
    } catch (const std::bad_alloc&) {
        watching_ = false;
    }
}

void UserListWatch::Left(const NodeList& list, const ExpressionQuad* node) {
    if (!watching_) return;
    const auto at = followed_.find(&list);
    if (at == followed_.end()) return;
    try {
        if (at->second.idsKept) at->second.leftIds.push(IdOf(node));
        // The offsets stay in the entry, so a list that refills and empties again reports them
        // again.
        if (list.Empty()) emptiedSlots_.insert(emptiedSlots_.end(), at->second.slots.begin(), at->second.slots.end());
    } catch (const std::bad_alloc&) {
        watching_ = false;
    }
}

// Runs even when watching_ is false: Stop would otherwise call Unobserve on a dead list, and a new
// list at the same address would inherit old ids.
void UserListWatch::Destroyed(const NodeList& list) { followed_.erase(&list); }

}  // namespace WGFShaderCompiler
