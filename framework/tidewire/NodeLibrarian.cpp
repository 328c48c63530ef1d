/*
 * Maps node descriptions to factories and creates nodes through them. Two structures are kept in
 * step under one static lock: a sorted map for lookups by type and version, and an immutable list
 * in registration order for client ids and walks. Lookups copy the factory's shared pointer under
 * the lock and call it afterwards. Create must come before Instance, and Destroy unpublishes the
 * librarian before tearing it down.
 */
#include "framework/tidewire/NodeLibrarian.h"

#include <limits>
#include <utility>

#include "outside/qor_core/Exceptions.h"

namespace Qor::Tidewire {

std::atomic<NodeLibrarian*> NodeLibrarian::gpSingleton_{nullptr};
std::recursive_mutex NodeLibrarian::gMutex_;

namespace {

// Takes the caller's line, so the exception points at the check that failed and not at this
// helper.
[[noreturn]] void noLibrarian(int line) { throw InternalException(__FILE__, line, "Enforce gpSingleton_ != NULL"); }

}  // namespace

NodeLibrarian& NodeLibrarian::Instance() {
    // Pairs with the release store in Create: a thread that sees the pointer also sees the
    // finished object.
    NodeLibrarian* const librarian = gpSingleton_.load(std::memory_order_acquire);
    if (librarian == nullptr) noLibrarian(__LINE__);
    return *librarian;
}

void NodeLibrarian::Create() {
    std::lock_guard<std::recursive_mutex> lock(gMutex_);
    // Tested under the lock, so of two concurrent calls only one can get past it.
    QOR_CHECK(gpSingleton_.load() == nullptr, "gpSingleton_ == 0");
    NodeLibrarian* const librarian = QOR_NEW NodeLibrarian();
    if (librarian == nullptr) noLibrarian(__LINE__);
    gpSingleton_.store(librarian, std::memory_order_release);
}

void NodeLibrarian::Destroy() {
    NodeLibrarian* librarian = nullptr;
    {
        std::lock_guard<std::recursive_mutex> lock(gMutex_);
        // Taken out first, so Instance already refuses while the destructor is still emptying the
        // registry.
        librarian = gpSingleton_.exchange(nullptr);
        if (librarian == nullptr) noLibrarian(__LINE__);
    }
    // The factories' destructors run outside the lock.
    librarian->~NodeLibrarian();
    ::operator delete(static_cast<void*>(librarian), kMemoryTypeObject, __FILE__, __LINE__);
}

NodeLibrarian::NodeLibrarian()
    : registration_(std::allocate_shared<const RegistrationList>(QorAllocator<RegistrationList>())) {}

NodeLibrarian::~NodeLibrarian() { clearAll(); }

void NodeLibrarian::add(NodeFactory* pNodeFactory, NodeMetaData* pMetaData) {
    // Ownership passes on entry: whatever is refused is deleted here, after the lock is let go
    // (the holders are made before the lock, so they outlive it).
    ScopedPtr<NodeMetaData> metaData(pMetaData);
    ScopedPtr<NodeFactory> owned(pNodeFactory);
    QOR_ENFORCE_NOT_NULL(pNodeFactory);
    QOR_ENFORCE_NOT_NULL(pMetaData);
    const Factory factory(owned.release(), QorDeleter(), QorAllocator<NodeFactory>());
    std::shared_ptr<const RegistrationList> replaced;  // the old list goes after the lock
    std::lock_guard<std::recursive_mutex> lock(gMutex_);
    // Equivalence is that of NodeMetaDataSorter: vendor, namespace, name and version. A different
    // description text or client id does not make an entry new.
    const bool bDuplicate = entries_.find(pMetaData) != entries_.end();
    if (bDuplicate) throw ParameterException(__FILE__, __LINE__, "!bDuplicate");
    auto registration = std::allocate_shared<RegistrationList>(QorAllocator<RegistrationList>());
    // Room for the old entries plus one, so the copy and the append need no second allocation.
    registration->reserve(registration_->size() + 1);
    registration->assign(registration_->begin(), registration_->end());
    registration->push_back(pMetaData);
    // The last step that can throw. Until here the members are untouched, and a failure drops the
    // new list and leaves map and list in agreement.
    entries_.emplace(pMetaData, factory);
    replaced = std::exchange(registration_, std::move(registration));
    metaData.release();
}

void NodeLibrarian::add(CreateNodeFunctionNodeFactory::CreateNodeFunction pCreateFunction, NodeMetaData* pMetaData) {
    // Holds the description while the function is checked and the factory is made, so a failure in
    // either deletes it; the other overload takes over both on entry.
    ScopedPtr<NodeMetaData> metaData(pMetaData);
    QOR_ENFORCE_NOT_NULL(pCreateFunction);
    NodeFactory* factory = QOR_NEW CreateNodeFunctionNodeFactory(pCreateFunction);
    add(factory, metaData.release());
}

NodeLibrarian::Factory NodeLibrarian::findFactory(const NodeMetaData* pMetaData) const {
    if (pMetaData == nullptr) return nullptr;
    if (pMetaData->hasVersion()) {
        const Entries::const_iterator found = entries_.find(pMetaData);
        return found != entries_.end() ? found->second : nullptr;
    }
    // The last entry that does not come after (vendor, namespace, name, highest version): the
    // highest registered version of that type, if the type is registered at all.
    const NodeMetaData key(pMetaData->name(), pMetaData->nameSpace(), pMetaData->vendor(),
                           std::numeric_limits<uint32_t>::max(), QorString(), QorString());
    // With versions 1 and 3 registered, the key sorts behind both, and the entry just before this
    // position is version 3.
    const Entries::const_iterator after = entries_.upper_bound(&key);
    if (after == entries_.begin()) return nullptr;
    const Entries::const_iterator found = std::prev(after);
    const NodeMetaData& entry = *found->first;
    // For an unregistered type the preceding entry belongs to some other type, so all three names
    // have to be compared.
    if (entry.name() != pMetaData->name() || entry.nameSpace() != pMetaData->nameSpace() ||
        entry.vendor() != pMetaData->vendor())
        return nullptr;
    return found->second;
}

Node* NodeLibrarian::createNodeByMetadata(const NodeMetaData* pMetaData, NodeTargetType target) {
    Factory factory;
    {
        std::lock_guard<std::recursive_mutex> lock(gMutex_);
        factory = findFactory(pMetaData);
    }
    return factory ? factory->create(target) : nullptr;
}

Node* NodeLibrarian::createNodeByClientID(const QorString& clientID, NodeTargetType target) {
    Factory factory;
    {
        std::lock_guard<std::recursive_mutex> lock(gMutex_);
        // Client ids are not checked for uniqueness on registration; the earliest match is taken.
        for (const NodeMetaData* metaData : *registration_) {
            if (metaData->clientID() == clientID) {
                factory = findFactory(metaData);
                break;
            }
        }
    }
    return factory ? factory->create(target) : nullptr;
}

NodeLibrarian::const_iterator NodeLibrarian::begin() const {
    // The lock covers the copy of the shared pointer, which add may be replacing on another
    // thread.
    std::lock_guard<std::recursive_mutex> lock(gMutex_);
    return const_iterator(registration_);
}

void NodeLibrarian::clearAll() {
    Entries entries;
    // An empty list, not null, because add and createNodeByClientID dereference registration_
    // without a test.
    std::shared_ptr<const RegistrationList> registration =
        std::allocate_shared<const RegistrationList>(QorAllocator<RegistrationList>());
    {
        std::lock_guard<std::recursive_mutex> lock(gMutex_);
        entries.swap(entries_);
        registration.swap(registration_);
    }
    // Factories in the entries' order (one still in use goes when its create returns), then
    // the descriptions in the order of registration.
    for (auto& entry : entries) entry.second.reset();
    // The map's keys point at these descriptions, so nothing may be looked up in the local map
    // from here on.
    for (NodeMetaData* metaData : *registration) deleteTagged(metaData);
}

}  // namespace Qor::Tidewire
