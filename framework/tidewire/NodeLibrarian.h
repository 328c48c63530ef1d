// The process-wide registry of node types: one factory per described type, created by
// description (the highest version when none is asked for) or by client id. It exists between
// the data-flow library's initialize and terminate, and owns every factory and description
// registered with it (both made with tagged new; it frees them with QorDeleter).
//
// Hosts register node types (their own kernels through the kernel librarian) whenever they
// like, while other threads create nodes, so every entry point takes the registry's lock, and
// nothing outside the registry runs while it is held: a factory is called, and a factory or
// description is deleted, after the lock is let go. A factory in use by a create goes on living
// until that create returns, even when the registry is emptied meanwhile.
#pragma once

#include <atomic>
#include <cstddef>
#include <iterator>
#include <memory>
#include <mutex>

#include "framework/tidewire/NodeMetaData.h"
#include "outside/qor_core/Memory.h"

namespace Qor::Tidewire {

class Library;
class Node;

class NodeLibrarian {
public:
    using RegistrationList = QorVector<NodeMetaData*>;

    // Walks the descriptions registered when the walk began (the list as it was then: a
    // registration makes a new list, so one on another thread meanwhile neither moves the walk
    // nor joins it).
    // An iterator of end() equals any iterator that has walked past its last description. The
    // descriptions stay valid until the registry is emptied (clearAll, terminate).
    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = NodeMetaData*;
        using difference_type = std::ptrdiff_t;
        using pointer = NodeMetaData* const*;
        using reference = NodeMetaData* const&;

        const_iterator() = default;
        reference operator*() const { return (*list_)[index_]; }
        const_iterator& operator++() {
            ++index_;
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator before = *this;
            ++index_;
            return before;
        }
        friend bool operator==(const const_iterator& a, const const_iterator& b) {
            if (a.atEnd() || b.atEnd()) return a.atEnd() && b.atEnd();
            return a.list_ == b.list_ && a.index_ == b.index_;
        }

    private:
        friend class NodeLibrarian;
        explicit const_iterator(std::shared_ptr<const RegistrationList> list) : list_(std::move(list)) {}
        bool atEnd() const { return list_ == nullptr || index_ >= list_->size(); }

        std::shared_ptr<const RegistrationList> list_;
        std::size_t index_ = 0;
    };

    // The librarian; InternalException "Enforce gpSingleton_ != NULL" when there is none.
    static NodeLibrarian& Instance();

    // Registers a node type; the librarian owns both objects from now on, also when it refuses:
    // a null argument is refused with InternalException ("Enforce pNodeFactory != NULL",
    // "Enforce pMetaData != NULL"), a description equivalent to a registered one with
    // ParameterException "!bDuplicate". A refused registration changes nothing.
    void add(NodeFactory* pNodeFactory, NodeMetaData* pMetaData);
    void add(CreateNodeFunctionNodeFactory::CreateNodeFunction pCreateFunction, NodeMetaData* pMetaData);

    // A new node of the described type (the exact version, or the highest one for a
    // description without version), owned by the caller; null when none is registered.
    Node* createNodeByMetadata(const NodeMetaData* pMetaData, NodeTargetType target);
    // Through the first description registered with that client id; null when there is none.
    Node* createNodeByClientID(const QorString& clientID, NodeTargetType target);

    // The descriptions in order of registration.
    const_iterator begin() const;
    const_iterator end() const { return const_iterator(); }

    // Deletes every factory (one still in use by a create when that create returns) and every
    // description.
    void clearAll();

    NodeLibrarian(const NodeLibrarian&) = delete;
    NodeLibrarian& operator=(const NodeLibrarian&) = delete;

private:
    friend class Library;
    using Factory = std::shared_ptr<NodeFactory>;
    using Entries = QorMap<const NodeMetaData*, Factory, NodeMetaDataSorter>;

    NodeLibrarian();
    ~NodeLibrarian();

    static void Create();
    static void Destroy();

    // The factory of the described type, or null; the caller holds gMutex_.
    Factory findFactory(const NodeMetaData* pMetaData) const;

    // Read without the lock by Instance; written under it by Create and Destroy.
    static std::atomic<NodeLibrarian*> gpSingleton_;
    static std::recursive_mutex gMutex_;

    Entries entries_;
    // Replaced, never changed in place, so a walk keeps the list it began with.
    std::shared_ptr<const RegistrationList> registration_;
};

}  // namespace Qor::Tidewire
