/*
 * Manages the two lane buffers and turns values and resource records into the byte patterns that
 * context slots hold. Construction allocates the buffers without filling them, so FillLaneBuffers
 * has to run before their contents are read. The setters build their data on the stack and pass it
 * through Set to SetEntry, which needs an initialised context and copies the bytes of a Value
 * entry before it returns.
 */
#include "framework/kernforge/jit/runtime/USCDXWrapper.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "framework/kernforge/jit/core/VordaException.h"
#include "framework/kernforge/jit/encoder/Status.h"
#include "framework/kernforge/jit/runtime/VdxResourceDesc.h"

namespace WGFShaderCompiler {
namespace {

uint8_t* AllocateRegister(uint32_t bytes) {
    void* p = nullptr;
    if (posix_memalign(&p, 64, bytes) != 0 || p == nullptr) throw WGFShaderCompilerEncoder::BadAllocation();
    return static_cast<uint8_t*>(p);
}

}  // namespace

void InitializeStateRecords(StateRecord (&records)[32]) {
    std::memset(records, 0, sizeof records);
    for (StateRecord& r : records) {
        for (auto& sub : r.sub) sub[17] = 1;  // the byte after it (sub[18]) stays 0
        r.tailWords[1] = 1;
    }
}

template <uint32_t W>
USCDXWrapper<W>::USCDXWrapper(uint32_t instanceSize, uint32_t instanceCount)
    : context_(std::make_unique<UnifiedShaderContext<W>>(instanceSize, instanceCount)) {
    zeroBuffer_ = AllocateRegister(GetRegisterSize());
    // The destructor does not run for an object whose constructor throws, so the first buffer has
    // to be freed here. The context is a completed member and is released without help.
    try {
        markerBuffer_ = AllocateRegister(GetRegisterSize());
    } catch (...) {
        std::free(zeroBuffer_);
        throw;
    }
}

template <uint32_t W>
USCDXWrapper<W>::~USCDXWrapper() {
    std::free(markerBuffer_);
    std::free(zeroBuffer_);
}

template <uint32_t W>
void USCDXWrapper<W>::FillLaneBuffers() {
    std::memset(zeroBuffer_, 0, GetRegisterSize());
    uint32_t* marker = reinterpret_cast<uint32_t*>(markerBuffer_);
    // Lanes of one component lie together: at W = 4, words 0-3 hold the x marker and words 4-7 the
    // y marker.
    for (uint32_t c = 0; c < 4; ++c)
        for (uint32_t l = 0; l < W; ++l) marker[c * W + l] = kMarkerWords[c];
}

template <uint32_t W>
int32_t USCDXWrapper<W>::SetReplicated(uint32_t entry, uint32_t value) {
    uint32_t block[8];
    for (uint32_t& b : block) b = value;
    return Set(entry, block);
}

template <uint32_t W>
int32_t USCDXWrapper<W>::SetBufferLimits(uint32_t entry, const VdxResourceDesc* record) {
    const BufferView* v = ViewOf(record);
    const uint32_t b = v ? v->ElementCount : 0;
    const uint32_t c = v && v->Stride == 0 ? 4 : 1;
    // With ElementCount 100 and Stride 0, c is 4 and the groups hold 96, 92, 88 and 84. Without a
    // view, b is 0 and c is 1, and the subtraction wraps to -1, -2, -3 and -4 when read as signed.
    uint32_t limits[32];
    for (uint32_t k = 0; k < 4; ++k)
        for (uint32_t i = 0; i < 8; ++i) limits[k * 8 + i] = b - (k + 1) * c;  // as signed values
    return Set(entry, limits);
}

template <uint32_t W>
int32_t USCDXWrapper<W>::SetBufferData(uint32_t entry, const VdxResourceDesc* record) {
    const uint64_t data = record ? reinterpret_cast<uintptr_t>(record->View.Data) : 0;
    // The entry has to be of kind Value. For a pointer entry SetEntry would store its argument,
    // which is the address of this local variable.
    return Set(entry, &data);
}

template <uint32_t W>
void* USCDXWrapper<W>::ReadAddress(uint32_t entry) {
    void* slot = context_->GetEntryAddress(entry);
    // Null comes back when the context has no memory or the entry's kind is not readable, as well
    // as when the stored address is null.
    if (slot == nullptr) return nullptr;
    void* address;
    std::memcpy(&address, slot, sizeof address);
    return address;
}

template <uint32_t W>
void USCDXWrapper<W>::CheckIndex(uint32_t index, uint32_t count, const char* what) {
    if (index >= count)
        throw VordaException(-1, std::string(what) + " " + std::to_string(index) + " is outside 0-" +
                                     std::to_string(count - 1));
}

template class USCDXWrapper<1>;
template class USCDXWrapper<4>;
template class USCDXWrapper<8>;

}  // namespace WGFShaderCompiler
