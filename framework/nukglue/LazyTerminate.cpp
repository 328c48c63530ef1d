/*
 * Keeps the linked list of lazy-terminate elements, walks it to initialise or terminate them, and
 * looks up the methods of a broker instance by name. Elements link themselves in from their
 * constructors; the ones defined at the end are made while the library loads. bindNuk runs the
 * initialising walk and releaseNuk the terminating one.
 */
#include "framework/nukglue/LazyTerminate.h"

#include <new>

#include "framework/nukglue/CNukError.h"
#include "framework/nukglue/NukGlue.h"

namespace Nuk_T_NMT {

namespace {

// Zero-initialised before any element of any library links itself in.
constinit LazyTerminateElement* gHead = nullptr;
constinit int32_t gCount = 0;

}  // namespace

void NukDLLEParent::linkAtHead(LazyTerminateElement* element) noexcept {
    element->previous_ = nullptr;
    // Walk order is therefore the reverse of construction: among the elements defined below,
    // gPositionableStreams comes first and gDataStores last.
    element->next_ = gHead;
    if (gHead != nullptr) gHead->previous_ = element;
    gHead = element;
    ++gCount;
}

void NukDLLEParent::unlink(LazyTerminateElement* element) noexcept {
    // No predecessor means either the head or an element that is not linked; comparing with gHead
    // tells the two apart.
    if (element->previous_ != nullptr)
        element->previous_->next_ = element->next_;
    else if (gHead == element)
        gHead = element->next_;
    else
        return;  // not in the list
    if (element->next_ != nullptr) element->next_->previous_ = element->previous_;
    // With its links cleared, an element unlinked a second time takes the early return, so the
    // count drops only once.
    element->previous_ = element->next_ = nullptr;
    --gCount;
}

LazyTerminateElement* NukDLLEParent::head() noexcept { return gHead; }
int32_t NukDLLEParent::count() noexcept { return gCount; }

bool initializeLazyTerminateList() {
    for (LazyTerminateElement* e = gHead; e != nullptr; e = e->next()) {
        bool ready = false;
        try {
            ready = e->initialize();
        } catch (...) {
            // An exception counts as a plain failure, so bindNuk answers 0 for it and does not
            // throw.
            ready = false;
        }
        if (!ready) {
            // If the third element fails, the first two are terminated; the failed one and those
            // after it are not.
            for (LazyTerminateElement* before = gHead; before != e; before = before->next()) before->terminate();
            return false;
        }
    }
    return true;
}

void terminateLazyTerminateList() {
    for (LazyTerminateElement* e = gHead; e != nullptr; e = e->next()) e->terminate();
}

bool fetchNukMethods(Nuk::NukContainer instance, const NukMethodName* names, size_t count, void** methods,
                     bool required) {
    auto newAtom = nukProc<Nuk::NukNewStringAtomProc>(NukTable::String, StringMember::NewStringAtom);
    auto deleteAtom = nukProc<Nuk::NukDeleteStringAtomProc>(NukTable::String, StringMember::DeleteStringAtom);
    auto getMethod = nukProc<Nuk::NukGetMethodProc>(NukTable::Container, ContainerMember::GetMethod);
    for (size_t i = 0; i < count; ++i) {
        Nuk::NukStringAtom procedure = newAtom(names[i].procedure);
        if (procedure == nullptr) throw std::bad_alloc();
        Nuk::NukStringAtom method = newAtom(names[i].method);
        if (method == nullptr) {
            deleteAtom(procedure);
            throw std::bad_alloc();
        }
        void* address = nullptr;
        Nuk::NukError error = getMethod(instance, method, procedure, 0, &address);
        // Both atoms are deleted before the error check, because checkNukError can throw and they
        // would leak.
        deleteAtom(method);
        deleteAtom(procedure);
        checkNukError(error);
        // Stored before the `required` test: a missing optional method leaves null in its slot,
        // which users of the table have to expect.
        methods[i] = address;
        if (required && address == nullptr) return false;
    }
    return true;
}

// The elements of this library, linked in at load.
namespace {
TDelVTabList<NukDataStoreTraits> gDataStores;
TDelVTabList<NukSizedDataStoreTraits> gSizedDataStores;
TDelVTabList<NukDataBlockStreamTraits> gDataBlockStreams;
CNukSimpleStreamTerminate gSimpleStreams;
CNukRewindableStreamTerminate gRewindableStreams;
CNukPositionableStreamTerminate gPositionableStreams;
}  // namespace

TDelVTabList<NukDataStoreTraits>& dataStoreMethodTables() { return gDataStores; }
TDelVTabList<NukSizedDataStoreTraits>& sizedDataStoreMethodTables() { return gSizedDataStores; }
TDelVTabList<NukDataBlockStreamTraits>& dataBlockStreamMethodTables() { return gDataBlockStreams; }
CNukSimpleStreamTerminate& simpleStreams() { return gSimpleStreams; }
CNukRewindableStreamTerminate& rewindableStreams() { return gRewindableStreams; }
CNukPositionableStreamTerminate& positionableStreams() { return gPositionableStreams; }

}  // namespace Nuk_T_NMT
