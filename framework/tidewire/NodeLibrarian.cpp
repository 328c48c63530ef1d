#include "framework/tidewire/NodeLibrarian.h"

#include <limits>

#include "outside/qor_core/Exceptions.h"

namespace Qor::Tidewire {

NodeLibrarian* NodeLibrarian::gpSingleton_ = nullptr;
std::recursive_mutex NodeLibrarian::gMutex_;

NodeLibrarian& NodeLibrarian::Instance() {
    QOR_ENFORCE_NOT_NULL(gpSingleton_);
    return *gpSingleton_;
}

void NodeLibrarian::Create() {
    std::lock_guard<std::recursive_mutex> lock(gMutex_);
    QOR_CHECK(gpSingleton_ == nullptr, "gpSingleton_ == 0");
    gpSingleton_ = QOR_NEW NodeLibrarian();
    QOR_ENFORCE_NOT_NULL(gpSingleton_);
}

void NodeLibrarian::Destroy() {
    std::lock_guard<std::recursive_mutex> lock(gMutex_);
    QOR_ENFORCE_NOT_NULL(gpSingleton_);
    NodeLibrarian* librarian = gpSingleton_;
    gpSingleton_ = nullptr;
    librarian->~NodeLibrarian();
    ::operator delete(static_cast<void*>(librarian), kMemoryTypeObject, __FILE__, __LINE__);
}

NodeLibrarian::~NodeLibrarian() { clearAll(); }

void NodeLibrarian::add(NodeFactory* pNodeFactory, NodeMetaData* pMetaData) {
    // Ownership passes on entry: whatever is refused is deleted here.
    ScopedPtr<NodeFactory> factory(pNodeFactory);
    ScopedPtr<NodeMetaData> metaData(pMetaData);
    QOR_ENFORCE_NOT_NULL(pNodeFactory);
    QOR_ENFORCE_NOT_NULL(pMetaData);
    const bool bDuplicate = entries_.find(pMetaData) != entries_.end();
    if (bDuplicate) throw ParameterException(__FILE__, __LINE__, "!bDuplicate");
    registration_.reserve(registration_.size() + 1);
    entries_.emplace(pMetaData, pNodeFactory);
    registration_.push_back(pMetaData);
    factory.release();
    metaData.release();
}

void NodeLibrarian::add(CreateNodeFunctionNodeFactory::CreateNodeFunction pCreateFunction, NodeMetaData* pMetaData) {
    ScopedPtr<NodeMetaData> metaData(pMetaData);
    QOR_ENFORCE_NOT_NULL(pCreateFunction);
    NodeFactory* factory = QOR_NEW CreateNodeFunctionNodeFactory(pCreateFunction);
    add(factory, metaData.release());
}

Node* NodeLibrarian::createNodeByMetadata(const NodeMetaData* pMetaData, NodeTargetType target) {
    if (pMetaData == nullptr) return nullptr;
    Entries::const_iterator found;
    if (pMetaData->hasVersion()) {
        found = entries_.find(pMetaData);
        if (found == entries_.end()) return nullptr;
    } else {
        // The last entry that does not come after (vendor, namespace, name, highest version):
        // the highest registered version of that type, if the type is registered at all.
        const NodeMetaData key(pMetaData->name(), pMetaData->nameSpace(), pMetaData->vendor(),
                               std::numeric_limits<uint32_t>::max(), QorString(), QorString());
        Entries::const_iterator after = entries_.upper_bound(&key);
        if (after == entries_.begin()) return nullptr;
        found = std::prev(after);
        const NodeMetaData& entry = *found->first;
        if (entry.name() != pMetaData->name() || entry.nameSpace() != pMetaData->nameSpace() ||
            entry.vendor() != pMetaData->vendor())
            return nullptr;
    }
    return found->second->create(target);
}

Node* NodeLibrarian::createNodeByClientID(const QorString& clientID, NodeTargetType target) {
    for (const NodeMetaData* metaData : registration_)
        if (metaData->clientID() == clientID) return createNodeByMetadata(metaData, target);
    return nullptr;
}

void NodeLibrarian::clearAll() {
    for (auto& entry : entries_) deleteTagged(entry.second);
    entries_.clear();
    for (NodeMetaData* metaData : registration_) deleteTagged(metaData);
    registration_.clear();
}

}  // namespace Qor::Tidewire
