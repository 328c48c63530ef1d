#include "kitharbor/kelmcore/Memory.h"

#include "kitharbor/kelmcore/SystemError.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sys/mman.h>
#include <unistd.h>

namespace kelmcore::base {

namespace {
size_t PageSize() {
    static const size_t size = size_t(::sysconf(_SC_PAGESIZE));
    return size;
}
}  // namespace

Malloc* Malloc::Instance() {
    static Malloc* instance = new Malloc;
    return instance;
}

void* Malloc::Allocate(size_t size) {
    void* memory = std::calloc(size, 1);
    if (memory == nullptr && size != 0)
        ThrowOutOfMemory();
    return memory;
}

void Malloc::Free(void* pointer) { std::free(pointer); }

void* Malloc::Reallocate(void* pointer, size_t size) {
    if (size == 0) {
        std::free(pointer);
        return nullptr;
    }
    void* memory = std::realloc(pointer, size);
    if (memory == nullptr)
        ThrowOutOfMemory();  // the old block stays valid and owned by the caller
    return memory;
}

// Each block is preceded by one page of its own that records the mapping's length, so that
// Free can give back the whole mapping and the block itself stays page-aligned.
WinVMAlloc* WinVMAlloc::Instance() {
    static WinVMAlloc* instance = new WinVMAlloc;
    return instance;
}

void* WinVMAlloc::Allocate(size_t size) {
    size_t wanted = size == 0 ? 1 : size;
    size_t page = PageSize();
    size_t length = 0;
    void* mapping = MAP_FAILED;
    if (wanted <= SIZE_MAX - 2 * page) {
        length = (wanted + page - 1) / page * page + page;
        mapping = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    } else {
        errno = ENOMEM;
    }
    if (mapping == MAP_FAILED)
        system::ThrowWin32ErrorFormat(system::Win32CodeOfErrno(errno),
                                      Format("VirtualAlloc(size = %zx) failed", wanted));
    *static_cast<size_t*>(mapping) = length;
    return static_cast<char*>(mapping) + page;
}

void WinVMAlloc::Free(void* pointer) {
    if (pointer == nullptr)
        return;
    size_t page = PageSize();
    if (reinterpret_cast<uintptr_t>(pointer) % page != 0)
        system::ThrowWin32Error("VirtualFree", 487);  // not the start of a block
    char* mapping = static_cast<char*>(pointer) - page;
    size_t length = *reinterpret_cast<size_t*>(mapping);
    if (::munmap(mapping, length) != 0)
        system::ThrowWin32Error("VirtualFree", system::Win32CodeOfErrno(errno));
}

void* WinVMAlloc::Reallocate(void*, size_t) {
    ThrowUnsupportedOperation("kelmcore::base::WinVMAlloc::Reallocate");
}

void* TemporaryBuffer(int32_t size, IKCAllocator* allocator) {
    if (allocator == nullptr)
        ThrowNullPtr();
    if (size < 0)
        ThrowIllegalArgument("size < 0");
    void* memory = allocator->Allocate(size_t(size));
    DataWrapper* wrapper;
    try {
        // A zero-sized block may come back as null; it is still handed over so the allocator
        // sees the matching Free.
        Retain(allocator);
        wrapper = new DataWrapper(memory, size, allocator);
    } catch (...) {
        Release(allocator);
        allocator->Free(memory);
        throw;
    }
    AutoRelease(wrapper);
    return memory;
}

}  // namespace kelmcore::base

namespace kelmcore::data {

DataWrapper::~DataWrapper() {
    allocator_->Free(memory_);
    Release(allocator_);
}

DataWrapper* NewDataWrapper(void* memory, int32_t length, base::IKCAllocator* allocator) {
    base::CheckBuffer(length, memory);
    if (allocator == nullptr)
        base::ThrowNullPtr();
    Retain(allocator);
    return new DataWrapper(memory, length, allocator);
}

DataWrapper* DataWrapperOf(void* memory, int32_t length, base::IKCAllocator* allocator) {
    return AutoReleaseT(NewDataWrapper(memory, length, allocator));
}

}  // namespace kelmcore::data

namespace kelmcore::win32 {

namespace {
// Each local block starts with a header that records its size, so that a resize can zero the
// bytes it adds.
constexpr size_t kHeader = alignof(std::max_align_t) > sizeof(size_t) ? alignof(std::max_align_t)
                                                                        : sizeof(size_t);
char* HeaderOf(void* pointer) { return static_cast<char*>(pointer) - kHeader; }
}  // namespace

LocalAllocator* LocalAllocator::Instance() {
    static LocalAllocator* instance = new LocalAllocator;
    return instance;
}

void* LocalAllocator::Allocate(size_t size) {
    if (size > SIZE_MAX - kHeader)
        base::ThrowOutOfMemory();
    char* block = static_cast<char*>(std::calloc(size + kHeader, 1));
    if (block == nullptr)
        base::ThrowOutOfMemory();
    *reinterpret_cast<size_t*>(block) = size;
    return block + kHeader;
}

void LocalAllocator::Free(void* pointer) {
    if (pointer != nullptr)
        std::free(HeaderOf(pointer));
}

void* LocalAllocator::Reallocate(void* pointer, size_t size) {
    if (pointer == nullptr)
        return Allocate(size);
    if (size > SIZE_MAX - kHeader)
        base::ThrowOutOfMemory();
    char* old = HeaderOf(pointer);
    size_t oldSize = *reinterpret_cast<size_t*>(old);
    char* block = static_cast<char*>(std::realloc(old, size + kHeader));
    if (block == nullptr)
        base::ThrowOutOfMemory();  // the old block stays valid
    if (size > oldSize)
        std::memset(block + kHeader + oldSize, 0, size - oldSize);
    *reinterpret_cast<size_t*>(block) = size;
    return block + kHeader;
}

}  // namespace kelmcore::win32
