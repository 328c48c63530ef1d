// The growable list of node pointers that every DAG node keeps five of.
#pragma once

#include <cstdint>

namespace WGFShaderCompiler {

class ExpressionQuad;
class NodeList;

// Told of the changes of the lists it marks (NodeList::Observe), on the thread that installed it
// (NodeListObservation): every entry that joins or leaves a marked list, after the change, and
// the end of a marked list. A release or an assignment reports each entry that left (and, for
// an assignment, each that joined) one by one.
class NodeListObserver {
public:
    virtual void Joined(const NodeList& list, const ExpressionQuad* node) = 0;
    virtual void Left(const NodeList& list, const ExpressionQuad* node) = 0;
    virtual void Destroyed(const NodeList& list) = 0;

protected:
    ~NodeListObserver() = default;
};

// Installs an observer for the thread while it lives; an observer already installed stays (and
// this one is then not installed: Installed() is false). Whoever installs one takes the marks
// off every list it marked before the observation ends.
class NodeListObservation {
public:
    explicit NodeListObservation(NodeListObserver* observer);
    ~NodeListObservation();
    NodeListObservation(const NodeListObservation&) = delete;
    NodeListObservation& operator=(const NodeListObservation&) = delete;

    bool Installed() const { return installed_; }

private:
    bool installed_ = false;
};

// An array of node pointers that grows by 10 entries at a time up to 100, then by half its
// capacity. Appending past the capacity
// throws `BadAllocation` when memory runs out (the list keeps its entries); reading at or past
// the count throws `EListOutOfRange`. Removing an entry moves the last entry into its place.
// An empty list has no array. Copies get their own array of the source's capacity.
class NodeList {
public:
    static constexpr uint32_t kGrowth = 10;

    NodeList() = default;
    NodeList(const NodeList& other);
    NodeList& operator=(const NodeList& other);
    ~NodeList();

    uint32_t Count() const { return count_; }
    // Grows with every change of the entries (an append, a removal, an assignment, a release):
    // an answer computed from the entries holds while it stays the same.
    uint32_t Version() const { return version_; }
    uint32_t Capacity() const { return capacity_; }
    bool Empty() const { return count_ == 0; }
    ExpressionQuad* At(uint32_t i) const;
    ExpressionQuad* operator[](uint32_t i) const { return At(i); }

    void Append(ExpressionQuad* node);
    // Appends unless the node is already listed.
    void AppendUnique(ExpressionQuad* node);
    bool Contains(const ExpressionQuad* node) const;
    // Removes entry i: the last entry takes its place.
    void RemoveAt(uint32_t i);
    // Removes the first entry equal to `node`; false when there is none.
    bool RemoveFirst(const ExpressionQuad* node);
    // Removes every entry equal to `node`, walking from the front; an entry moved into a freed
    // place is looked at again. Returns how many went.
    uint32_t RemoveAll(const ExpressionQuad* node);
    // One pass from the front that does not look again at an entry moved into a freed place, so
    // an entry moved there from the end can stay.
    void RemoveInOnePass(const ExpressionQuad* node);
    // Removes the entries whose kind is 0, walking from the last entry to the first.
    void RemoveRemoved();
    // Frees the array; the list is empty with capacity 0.
    void Release();

    // Marks the list, so that its changes go to the thread's observer; false (and no mark) when
    // none is installed. Unobserve takes the mark off.
    bool Observe();
    void Unobserve() { observed_ = 0; }

private:
    void ReportJoined(const ExpressionQuad* node) const;
    void ReportLeft(const ExpressionQuad* node) const;

    ExpressionQuad** items_ = nullptr;
    uint32_t count_ = 0;
    uint32_t capacity_ = 0;
    uint32_t version_ = 0;
    uint32_t observed_ = 0;  // in what was padding: a list stays 24 bytes
};

// Takes nodes out of many lists during one pass, exactly as NodeList::RemoveAll does, but
// without searching a long list for each node: a list of kIndexedFrom entries or more gets an
// index of where each node stands on its first removal, kept up to date from then on. The
// lists may change only through Remove while the remover lives.
class NodeListRemover {
public:
    static constexpr uint32_t kIndexedFrom = 64;

    NodeListRemover();
    ~NodeListRemover();
    NodeListRemover(const NodeListRemover&) = delete;
    NodeListRemover& operator=(const NodeListRemover&) = delete;

    void Remove(NodeList& list, const ExpressionQuad* node);

private:
    struct Indexes;
    Indexes* indexes_;
};

}  // namespace WGFShaderCompiler
