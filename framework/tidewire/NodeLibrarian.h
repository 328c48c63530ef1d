// The process-wide registry of node types: one factory per described type, created by
// description (the highest version when none is asked for) or by client id. It exists between
// the data-flow library's initialize and terminate, and owns every factory and description
// registered with it (both made with tagged new; it frees them with QorDeleter).
#pragma once

#include <mutex>

#include "framework/tidewire/NodeMetaData.h"
#include "outside/qor_core/Memory.h"

namespace Qor::Tidewire {

class Library;
class Node;

class NodeLibrarian {
public:
    using Entries = QorMap<const NodeMetaData*, NodeFactory*, NodeMetaDataSorter>;
    using RegistrationList = QorVector<NodeMetaData*>;
    using const_iterator = RegistrationList::const_iterator;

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
    const_iterator begin() const { return registration_.begin(); }
    const_iterator end() const { return registration_.end(); }

    // Deletes every factory and description.
    void clearAll();

    NodeLibrarian(const NodeLibrarian&) = delete;
    NodeLibrarian& operator=(const NodeLibrarian&) = delete;

private:
    friend class Library;
    NodeLibrarian() = default;
    ~NodeLibrarian();

    static void Create();
    static void Destroy();

    static NodeLibrarian* gpSingleton_;
    static std::recursive_mutex gMutex_;

    Entries entries_;
    RegistrationList registration_;
};

}  // namespace Qor::Tidewire
