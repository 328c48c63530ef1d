// The allocators of kelmcore (the C heap, whole pages of virtual memory, the local heap) and
// TemporaryBuffer, memory that lives until the current auto-release pool drains.
#pragma once

#include "kitharbor/kelmcore/Values.h"

#include <cstddef>
#include <cstdint>

namespace kelmcore::base {

class IKCAllocator;
// Memory of the size from the allocator, freed through it when the current pool drains. A null
// allocator throws KCNullPtr; a negative size KCIllegalArgument "size < 0".
void* TemporaryBuffer(int32_t size, IKCAllocator* allocator);

class IKCAllocator : public IKCType {
public:
    virtual void* Allocate(size_t size) = 0;
    virtual void Free(void* pointer) = 0;
    virtual void* Reallocate(void* pointer, size_t size) = 0;
};

// The C heap: zero-filled blocks; a failed allocation throws KCOutOfMemory.
class Malloc final : public IKCAllocator {
public:
    static Malloc* Instance();
    void* Allocate(size_t size) override;
    void Free(void* pointer) override;
    // Size 0 frees the block and answers null.
    void* Reallocate(void* pointer, size_t size) override;
    const char* ClassName() const override { return "kelmcore::base::Malloc"; }

private:
    Malloc() { MakeImmortal(); }
};

// Whole pages of virtual memory, read-write (at least one byte is always asked for). A failure
// throws the system error "VirtualAlloc(size = <hex size>) failed" or that of "VirtualFree".
// Blocks cannot be resized: Reallocate throws KCUnsupportedOperation.
class WinVMAlloc final : public IKCAllocator {
public:
    static WinVMAlloc* Instance();
    void* Allocate(size_t size) override;
    void Free(void* pointer) override;
    void* Reallocate(void* pointer, size_t size) override;
    const char* ClassName() const override { return "kelmcore::base::WinVMAlloc"; }

private:
    WinVMAlloc() { MakeImmortal(); }
};

}  // namespace kelmcore::base

namespace kelmcore::data {

// A byte block whose memory is owned by an allocator (retained) and given back to it when the
// block dies.
class DataWrapper final : public IKCData {
public:
    const uint8_t* Bytes() const override { return static_cast<const uint8_t*>(memory_); }
    int32_t Length() const override { return length_; }
    void* Memory() const { return memory_; }
    base::IKCAllocator* Allocator() const { return allocator_; }
    ~DataWrapper() override;
    const char* ClassName() const override { return "kelmcore::data::DataWrapper"; }

private:
    friend DataWrapper* NewDataWrapper(void*, int32_t, base::IKCAllocator*);
    friend void* base::TemporaryBuffer(int32_t, base::IKCAllocator*);
    DataWrapper(void* memory, int32_t length, base::IKCAllocator* allocator)
        : allocator_(allocator), length_(length), memory_(memory) {}
    base::IKCAllocator* allocator_;
    int32_t length_;
    void* memory_;
};

// An owned wrapper of memory obtained from the allocator (retained). CheckBuffer on length and
// pointer; a null allocator throws KCNullPtr.
DataWrapper* NewDataWrapper(void* memory, int32_t length, base::IKCAllocator* allocator);
// The same, handed to the current pool.
DataWrapper* DataWrapperOf(void* memory, int32_t length, base::IKCAllocator* allocator);

}  // namespace kelmcore::data

namespace kelmcore::base {

using data::DataWrapper;
using data::DataWrapperOf;
using data::NewDataWrapper;


}  // namespace kelmcore::base

namespace kelmcore::win32 {

// The local heap of the process: zero-initialised blocks; a failed allocation throws
// KCOutOfMemory.
class LocalAllocator final : public base::IKCAllocator {
public:
    static LocalAllocator* Instance();
    void* Allocate(size_t size) override;
    void Free(void* pointer) override;
    void* Reallocate(void* pointer, size_t size) override;
    const char* ClassName() const override { return "kelmcore::win32::LocalAllocator"; }

private:
    LocalAllocator() { MakeImmortal(); }
};

}  // namespace kelmcore::win32
