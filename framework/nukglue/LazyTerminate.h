// The lazy-terminate list of the broker glue: objects, linked in when the library loads, that
// are initialised when the broker is bound and terminated when it is released. Terminating an
// element destroys every live object of its kind that holds broker procedures (per-instance
// method tables, stream wrappers), since those procedures may be gone afterwards.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <set>

#include "outside/nuk/NukTypes.h"

namespace Nuk_T_NMT {

// The operations of a list element, in slot order after the destructor.
class LazyTerminate {
public:
    virtual ~LazyTerminate() = default;
    // True when the element is ready to work with the freshly bound broker.
    virtual bool initialize() = 0;
    // Destroys every live object of the element's kind.
    virtual void terminate() = 0;
    // Drops the element's objects without destroying them.
    virtual void forget() = 0;
};

struct NukDLLEParent;

// An element that links itself in at the head of its parent's list when made and unlinks
// itself when destroyed.
template <class T, class Parent>
class double_linked_list_element : public T {
public:
    double_linked_list_element() noexcept { Parent::linkAtHead(this); }
    ~double_linked_list_element() override { Parent::unlink(this); }
    double_linked_list_element(const double_linked_list_element&) = delete;
    double_linked_list_element& operator=(const double_linked_list_element&) = delete;

    double_linked_list_element* next() const noexcept { return next_; }
    double_linked_list_element* previous() const noexcept { return previous_; }

private:
    friend Parent;
    double_linked_list_element* previous_ = nullptr;
    double_linked_list_element* next_ = nullptr;
};

using LazyTerminateElement = double_linked_list_element<LazyTerminate, NukDLLEParent>;

// The one lazy-terminate list (head pointer and element count). Not locked: elements are made
// at load and unload, and the list is walked only while binding and releasing.
struct NukDLLEParent {
    static void linkAtHead(LazyTerminateElement* element) noexcept;
    static void unlink(LazyTerminateElement* element) noexcept;
    static LazyTerminateElement* head() noexcept;
    static int32_t count() noexcept;
};

// Calls initialize on every element from the head; when one answers false or throws, calls
// terminate on every element before it and answers false.
bool initializeLazyTerminateList();
// Calls terminate on every element from the head.
void terminateLazyTerminateList();

// ---- Per-instance method tables

struct NukMethodName {
    const char* method;
    const char* procedure;
};

// The methods of one broker instance, in the order of its traits.
template <size_t N>
struct NukMethodTable {
    std::array<void*, N> methods{};
    template <class Fn>
    Fn get(size_t i) const {
        return reinterpret_cast<Fn>(methods[i]);
    }
};

struct NukDataStoreTraits {
    static constexpr size_t kMethodCount = 1;
    static constexpr NukMethodName kMethods[kMethodCount] = {{"GetBlock", "NukDataStoreGetBlockProcV2"}};
    using proctable_type = NukMethodTable<kMethodCount>;
};
struct NukSizedDataStoreTraits {
    static constexpr size_t kMethodCount = 1;
    static constexpr NukMethodName kMethods[kMethodCount] = {{"GetSize", "NukSizedDataStoreGetSizeProc"}};
    using proctable_type = NukMethodTable<kMethodCount>;
};
struct NukDataBlockStreamTraits {
    static constexpr size_t kMethodCount = 2;
    static constexpr NukMethodName kMethods[kMethodCount] = {{"GetNextBlock", "NukDataBlockStreamGetNextBlockProc"},
                                                             {"Rewind", "NukDataBlockStreamRewindProc"}};
    using proctable_type = NukMethodTable<kMethodCount>;
};

// Fetches the methods of `instance` into `methods` through the container table's GetMethod
// (each asked for as not required). Throws the standard out-of-memory exception when a string
// atom cannot be made and the translation of an error GetMethod returns; false when `required`
// and a method is missing.
bool fetchNukMethods(Nuk::NukContainer instance, const NukMethodName* names, size_t count, void** methods,
                     bool required);

// The live method tables of one kind of instance.
template <class Traits>
class TDelVTabList final : public LazyTerminateElement {
public:
    using proctable_type = typename Traits::proctable_type;

    // A new table of the instance's methods, owned by this list until `destroy`; null when
    // `required` and a method is missing. Throws as fetchNukMethods does.
    proctable_type* fetch(Nuk::NukContainer instance, bool required) {
        auto* table = new proctable_type;
        try {
            if (!fetchNukMethods(instance, Traits::kMethods, Traits::kMethodCount, table->methods.data(), required)) {
                delete table;
                return nullptr;
            }
        } catch (...) {
            delete table;
            throw;
        }
        live_.insert(table);
        return table;
    }
    // Destroys a table this list handed out (nothing for one it does not hold).
    void destroy(proctable_type* table) noexcept {
        if (live_.erase(table) != 0) delete table;
    }
    size_t liveCount() const noexcept { return live_.size(); }

    bool initialize() override { return true; }
    void terminate() override {
        while (!live_.empty()) {
            proctable_type* table = *live_.begin();
            live_.erase(live_.begin());
            delete table;
        }
    }
    void forget() override { live_.clear(); }

private:
    std::set<proctable_type*> live_;
};

TDelVTabList<NukDataStoreTraits>& dataStoreMethodTables();
TDelVTabList<NukSizedDataStoreTraits>& sizedDataStoreMethodTables();
TDelVTabList<NukDataBlockStreamTraits>& dataBlockStreamMethodTables();

// ---- Stream wrappers

// An object holding broker procedures that must not outlive the binding.
class NukLazyInstance {
public:
    virtual ~NukLazyInstance() = default;
};

// The live objects of one kind; terminate deletes them one by one.
template <class Tag>
class TLazyInstanceList final : public LazyTerminateElement {
public:
    // Takes ownership of an object made with new.
    void add(NukLazyInstance* instance) { live_.insert(instance); }
    // Gives ownership back without destroying.
    void remove(NukLazyInstance* instance) noexcept { live_.erase(instance); }
    size_t liveCount() const noexcept { return live_.size(); }

    bool initialize() override { return true; }
    void terminate() override {
        while (!live_.empty()) {
            NukLazyInstance* instance = *live_.begin();
            live_.erase(live_.begin());
            delete instance;
        }
    }
    void forget() override { live_.clear(); }

private:
    std::set<NukLazyInstance*> live_;
};

struct NukSimpleStreamTag {};
struct NukRewindableStreamTag {};
struct NukPositionableStreamTag {};
using CNukSimpleStreamTerminate = TLazyInstanceList<NukSimpleStreamTag>;
using CNukRewindableStreamTerminate = TLazyInstanceList<NukRewindableStreamTag>;
using CNukPositionableStreamTerminate = TLazyInstanceList<NukPositionableStreamTag>;

CNukSimpleStreamTerminate& simpleStreams();
CNukRewindableStreamTerminate& rewindableStreams();
CNukPositionableStreamTerminate& positionableStreams();

}  // namespace Nuk_T_NMT
