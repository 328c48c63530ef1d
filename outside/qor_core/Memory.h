// Tagged memory of the framework core: every block remembers the memory type it was taken
// under, so blocks can be counted per type and tests can tell when something leaks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

namespace Qor {

// Memory types: objects are taken under type 0, pixel memory under type 1. Any other value is
// accepted and counted on its own.
using MemoryType = uint32_t;
constexpr MemoryType kMemoryTypeObject = 0;
constexpr MemoryType kMemoryTypePixel = 1;
// Executable blocks (Qor_private::executableNew) are counted under this type.
constexpr MemoryType kMemoryTypeExecutable = 2;

namespace Memory {

// Blocks taken and not yet returned, for one memory type or for all of them. The counts cover
// tagged blocks, aligned blocks and executable blocks alike.
std::size_t liveBlocks(MemoryType type);
std::size_t liveBlocks();
std::size_t liveBytes(MemoryType type);
// Number of blocks returned under a memory type other than the one they were taken with.
// The block is still freed correctly (under its own type); the count exists so tests can see it.
std::size_t mismatchedFrees();

// Takes `size` bytes under `type`; throws std::bad_alloc when memory runs out.
void* allocate(std::size_t size, MemoryType type, const char* file, int line);
// Returns a block taken with allocate. Null is ignored.
void deallocate(void* block, MemoryType type, const char* file, int line) noexcept;

}  // namespace Memory

}  // namespace Qor

// Tagged allocation: `new (type, __FILE__, __LINE__) T(...)`. The matching delete is called by
// the language only when a constructor throws; to destroy an object made this way use
// Qor::deleteTagged (or QorDeleter).
void* operator new(std::size_t size, Qor::MemoryType type, const char* file, int line);
void* operator new[](std::size_t size, Qor::MemoryType type, const char* file, int line);
void operator delete(void* block, Qor::MemoryType type, const char* file, int line) noexcept;
void operator delete[](void* block, Qor::MemoryType type, const char* file, int line) noexcept;

// Shorthand for object allocation under memory type 0 with the caller's file and line.
#define QOR_NEW new (::Qor::kMemoryTypeObject, __FILE__, __LINE__)

namespace Qor {

// Destroys an object made with tagged new and returns its memory under `type`. Polymorphic
// objects are freed from the start of their complete object, so a pointer to any base works.
template <typename T>
void deleteTagged(T* object, MemoryType type = kMemoryTypeObject, const char* file = __FILE__,
                  int line = __LINE__) noexcept {
    if (object == nullptr) return;
    void* block;
    if constexpr (std::is_polymorphic_v<T>) {
        block = dynamic_cast<void*>(const_cast<std::remove_cv_t<T>*>(object));
    } else {
        block = const_cast<std::remove_cv_t<T>*>(object);
    }
    object->~T();
    ::operator delete(block, type, file, line);
}

// Standard allocator over tagged memory type 0: the allocator of every framework string,
// sequence, list and map, and of shared-pointer control blocks.
template <typename T>
class QorAllocator {
public:
    using value_type = T;
    using propagate_on_container_move_assignment = std::true_type;
    using is_always_equal = std::true_type;

    QorAllocator() noexcept = default;
    template <typename U>
    QorAllocator(const QorAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) {
        if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
        return static_cast<T*>(Memory::allocate(n * sizeof(T), kMemoryTypeObject, "QorAllocator", 0));
    }
    void deallocate(T* p, std::size_t) noexcept {
        Memory::deallocate(p, kMemoryTypeObject, "QorAllocator", 0);
    }

    template <typename U>
    bool operator==(const QorAllocator<U>&) const noexcept { return true; }
};

// The framework string and containers.
using QorString = std::basic_string<char, std::char_traits<char>, QorAllocator<char>>;
using QorWString = std::basic_string<char16_t, std::char_traits<char16_t>, QorAllocator<char16_t>>;
template <typename T>
using QorVector = std::vector<T, QorAllocator<T>>;
template <typename T>
using QorList = std::list<T, QorAllocator<T>>;
template <typename K, typename V, typename Less = std::less<K>>
using QorMap = std::map<K, V, Less, QorAllocator<std::pair<const K, V>>>;

// Shared-pointer deleters.

// Runs the object's (virtual) destructor, then returns its memory under type 0.
struct QorDeleter {
    template <typename T>
    void operator()(T* object) const noexcept { deleteTagged(object, kMemoryTypeObject, "QorDeleter", 0); }
};

// Frees nothing: for shared pointers to objects someone else owns.
struct NullDeleter {
    template <typename T>
    void operator()(T*) const noexcept {}
};

// Destroys the object when the last shared pointer lets go, unless it was released first; a
// released object belongs to whoever called release. Copies made by shared_ptr share the flag
// through get_deleter on the owning pointer.
template <typename T>
class ReleasableDeleter {
public:
    ReleasableDeleter() noexcept = default;
    void release() noexcept { released_ = true; }
    bool isReleased() const noexcept { return released_; }
    void operator()(T* object) const noexcept {
        if (!released_) deleteTagged(object, kMemoryTypeObject, "ReleasableDeleter", 0);
    }

private:
    bool released_ = false;
};

// Makes a shared pointer owning a tagged-new object, with its control block over QorAllocator.
template <typename T, typename... Args>
std::shared_ptr<T> makeShared(Args&&... args) {
    T* object = new (kMemoryTypeObject, __FILE__, __LINE__) T(std::forward<Args>(args)...);
    return std::shared_ptr<T>(object, QorDeleter(), QorAllocator<T>());
}

// Deletes its object (tagged, type 0) when it leaves scope.
template <typename T>
class ScopedPtr {
public:
    explicit ScopedPtr(T* object = nullptr) noexcept : object_(object) {}
    ~ScopedPtr() { QorDeleter()(object_); }
    ScopedPtr(const ScopedPtr&) = delete;
    ScopedPtr& operator=(const ScopedPtr&) = delete;

    T* get() const noexcept { return object_; }
    T* operator->() const noexcept { return object_; }
    T& operator*() const noexcept { return *object_; }
    explicit operator bool() const noexcept { return object_ != nullptr; }
    void reset(T* object = nullptr) noexcept {
        if (object != object_) {
            QorDeleter()(object_);
            object_ = object;
        }
    }
    T* release() noexcept {
        T* o = object_;
        object_ = nullptr;
        return o;
    }

private:
    T* object_;
};

}  // namespace Qor

namespace Qor_private {

// Aligned blocks for CPU pixel memory. `alignment` must be a power of two; a zero byte count
// still gives a distinct block. Throws std::bad_alloc when memory runs out.
void* newAlignedMemory(Qor::MemoryType type, std::size_t bytes, std::size_t alignment);
void deleteAlignedMemory(Qor::MemoryType type, void* block) noexcept;

// Blocks for generated machine code. They are whole pages, readable and writable when made;
// executableSeal makes them readable and executable (never writable and executable at once).
void* executableNew(std::size_t size, const char* file, int line);
void executableSeal(void* block);
void executableDelete(void* block, const char* file, int line) noexcept;

}  // namespace Qor_private
