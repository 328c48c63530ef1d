/*
 * Keeps an unordered growable array of node pointers: a removal fills the gap with the last entry,
 * so positions don't survive one. Appends, removals, releases and assignments raise the version
 * and, on a marked list, report to the thread's observer once the array has changed. The searching
 * removals go through RemoveAt, which keeps count, version and reports in step. NodeListRemover
 * replaces the linear search with a position index for long lists.
 */
#include "framework/kernforge/jit/dag/NodeList.h"

#include <algorithm>
#include <map>
#include <new>
#include <set>
#include <unordered_map>

#include "framework/kernforge/jit/dag/ExpressionQuad.h"
#include "framework/kernforge/jit/encoder/Status.h"

namespace WGFShaderCompiler {

using WGFShaderCompilerEncoder::BadAllocation;
using WGFShaderCompilerEncoder::EListOutOfRange;

namespace {
ExpressionQuad** NewArray(uint32_t capacity) {
    auto* items = new (std::nothrow) ExpressionQuad*[capacity];
    if (items == nullptr) throw BadAllocation();
    return items;
}

thread_local NodeListObserver* threadObserver = nullptr;
}  // namespace

static_assert(sizeof(NodeList) == sizeof(void*) + 4 * sizeof(uint32_t), "the mark lives in the padding");

NodeListObservation::NodeListObservation(NodeListObserver* observer) {
    // The first observer on a thread wins. A nested observation leaves installed_ false, so its
    // destructor can't take down the outer one.
    if (threadObserver != nullptr || observer == nullptr) return;
    threadObserver = observer;
    installed_ = true;
}

NodeListObservation::~NodeListObservation() {
    if (installed_) threadObserver = nullptr;
}

bool NodeList::Observe() {
    if (threadObserver == nullptr) return false;
    observed_ = 1;
    return true;
}

void NodeList::ReportJoined(const ExpressionQuad* node) const {
    if (threadObserver != nullptr) threadObserver->Joined(*this, node);
}

void NodeList::ReportLeft(const ExpressionQuad* node) const {
    if (threadObserver != nullptr) threadObserver->Left(*this, node);
}

NodeList::~NodeList() {
    // Release runs first, so the observer hears of each remaining entry leaving before it hears
    // that the list is gone.
    Release();
    if (observed_ != 0 && threadObserver != nullptr) threadObserver->Destroyed(*this);
}

NodeList::NodeList(const NodeList& other) {
    if (other.items_ == nullptr) return;
    items_ = NewArray(other.capacity_);
    capacity_ = other.capacity_;
    count_ = other.count_;
    for (uint32_t i = 0; i < count_; ++i) items_[i] = other.items_[i];
}

NodeList& NodeList::operator=(const NodeList& other) {
    if (this == &other) return *this;
    Release();
    // Goes past both old versions, so an answer cached from either list can't pass as current:
    // with 3 here and 7 there, Release makes 4 and this makes 8. A failed allocation below leaves
    // this list empty.
    version_ = std::max(version_, other.version_) + 1;
    if (other.items_ == nullptr) return *this;
    items_ = NewArray(other.capacity_);
    capacity_ = other.capacity_;
    count_ = other.count_;
    for (uint32_t i = 0; i < count_; ++i) items_[i] = other.items_[i];
    if (observed_ != 0)
        for (uint32_t i = 0; i < count_; ++i) ReportJoined(items_[i]);
    return *this;
}

ExpressionQuad* NodeList::At(uint32_t i) const {
    if (i >= count_) throw EListOutOfRange();
    return items_[i];
}

void NodeList::Append(ExpressionQuad* node) {
    if (count_ == capacity_) {
        // Ten entries at a time while a list is short; a long one (a value read by thousands of
        // nodes) grows by half its size, so that filling it copies each entry a few times only.
        const uint32_t growth = capacity_ < 10 * kGrowth ? kGrowth : capacity_ / 2;
        // Allocated before any member changes, so a throw leaves the list as it was. Past 100 the
        // capacity runs 150, 225, 337.
        ExpressionQuad** grown = NewArray(capacity_ + growth);
        for (uint32_t i = 0; i < count_; ++i) grown[i] = items_[i];
        delete[] items_;
        items_ = grown;
        capacity_ += growth;
    }
    items_[count_++] = node;
    ++version_;
    if (observed_ != 0) ReportJoined(node);
}

void NodeList::AppendUnique(ExpressionQuad* node) {
    if (!Contains(node)) Append(node);
}

bool NodeList::Contains(const ExpressionQuad* node) const {
    for (uint32_t i = 0; i < count_; ++i)
        if (items_[i] == node) return true;
    return false;
}

void NodeList::RemoveAt(uint32_t i) {
    if (i >= count_) throw EListOutOfRange();
    const ExpressionQuad* gone = items_[i];
    items_[i] = items_[--count_];
    ++version_;
    if (observed_ != 0) ReportLeft(gone);
}

bool NodeList::RemoveFirst(const ExpressionQuad* node) {
    for (uint32_t i = 0; i < count_; ++i) {
        if (items_[i] == node) {
            RemoveAt(i);
            return true;
        }
    }
    return false;
}

uint32_t NodeList::RemoveAll(const ExpressionQuad* node) {
    uint32_t removed = 0;
    for (uint32_t i = 0; i < count_;) {
        // After a hit i stays put: taking A out of [A, B, A] gives [A, B], and the moved A is met
        // again at 0, leaving [B].
        if (items_[i] == node) {
            RemoveAt(i);
            ++removed;
        } else {
            ++i;
        }
    }
    return removed;
}

void NodeList::RemoveInOnePass(const ExpressionQuad* node) {
    for (uint32_t i = 0; i < count_; ++i)
        if (items_[i] == node) RemoveAt(i);
}

void NodeList::RemoveRemoved() {
    // Going backwards, the entry moved into slot i comes from a higher place that was already
    // checked.
    for (uint32_t i = count_; i-- > 0;)
        if (i < count_ && items_[i]->kind == 0) RemoveAt(i);
}

void NodeList::Release() {
    // The members are cleared before the reports, so an observer already sees an empty list. The
    // old array is freed last because the reports read from it.
    ExpressionQuad** const old = items_;
    const uint32_t n = count_;
    items_ = nullptr;
    count_ = 0;
    capacity_ = 0;
    ++version_;
    if (observed_ != 0)
        for (uint32_t i = 0; i < n; ++i) ReportLeft(old[i]);
    delete[] old;
}

// Per long list, the positions of each node in it.
struct NodeListRemover::Indexes {
    std::unordered_map<const NodeList*, std::map<const ExpressionQuad*, std::set<uint32_t>>> lists;
};

NodeListRemover::NodeListRemover() : indexes_(new Indexes) {}
NodeListRemover::~NodeListRemover() { delete indexes_; }

void NodeListRemover::Remove(NodeList& list, const ExpressionQuad* node) {
    auto found = indexes_->lists.find(&list);
    if (found == indexes_->lists.end()) {
        // Length matters only until an index exists: a list that later shrinks below 64 keeps
        // using its index.
        if (list.Count() < kIndexedFrom) {
            list.RemoveAll(node);
            return;
        }
        found = indexes_->lists.emplace(&list, std::map<const ExpressionQuad*, std::set<uint32_t>>()).first;
        for (uint32_t i = 0; i < list.Count(); ++i) found->second[list[i]].insert(i);
    }
    auto& positions = found->second;
    const auto own = positions.find(node);
    if (own == positions.end()) return;
    // RemoveAll walks from the front and looks again at the place the last entry moved into:
    // it always takes the first place the node still holds.
    while (!own->second.empty()) {
        const uint32_t i = *own->second.begin();
        const uint32_t last = list.Count() - 1;
        own->second.erase(own->second.begin());
        if (i != last) {
            // The last entry may be the same node: with places 3 and 63 of 64, 3 is erased, 63
            // becomes 3, and the loop takes 3 again. This comes before RemoveAt, while list[last]
            // is still readable.
            auto& moved = positions[list[last]];
            moved.erase(last);
            moved.insert(i);
        }
        list.RemoveAt(i);
    }
}

}  // namespace WGFShaderCompiler
