// The common base of the execution-context wrappers: owns one UnifiedShaderContext<W> and two
// lane buffers (a zero register and a register of marker words) that the derived wrappers bind,
// and implements what does not depend on the shader type.
#pragma once

#include <cstdint>
#include <memory>

#include "framework/kernforge/jit/runtime/IShaderContext.h"
#include "framework/kernforge/jit/runtime/UnifiedShaderContext.h"

namespace WGFShaderCompiler {

struct VdxResourceDesc;

// The words a slot bound to the marker register reads, per component x, y, z, w.
inline constexpr uint32_t kMarkerWords[4] = {0xbad0bad0u, 0xbad1bad1u, 0xbad2bad2u, 0xbad3bad3u};

// One of the 32 state records of the compute and pixel-family wrappers (352 bytes).
struct StateRecord {
    uint32_t sub[4][19];
    uint32_t tailWords[4];
    uint64_t tailAddresses[2];
    uint32_t tailValues[3];
    uint32_t padding;
};
static_assert(sizeof(StateRecord) == 352);

// Sub-record word 17 is 1 and the byte after it 0; the tail holds 0, 1, 0, 0, then zeros.
void InitializeStateRecords(StateRecord (&records)[32]);

template <uint32_t W>
class USCDXWrapper : public IShaderContext {
public:
    static constexpr uint32_t GetRegisterSize() { return 16 * W; }

    void* GetContextPointer(uint32_t instance) override { return context_->GetInstanceBlock(instance); }
    uint32_t GetVectorWidth() override { return W; }
    void ClearThreadData(uint32_t instance) override { context_->ClearThreadData(instance); }
    ~USCDXWrapper() override;

    UnifiedShaderContext<W>& GetContext() { return *context_; }
    const uint8_t* GetZeroBuffer() const { return zeroBuffer_; }
    const uint8_t* GetMarkerBuffer() const { return markerBuffer_; }

protected:
    // Creates the context (not yet initialised) and the two lane buffers.
    USCDXWrapper(uint32_t instanceSize, uint32_t instanceCount);

    // Zeros into the zero buffer, the marker words into every lane of the marker buffer.
    void FillLaneBuffers();
    int32_t Set(uint32_t entry, const void* data) { return context_->SetEntry(entry, data); }
    // 32 bytes holding eight copies of the value (the entry takes as many as its slot holds).
    int32_t SetReplicated(uint32_t entry, uint32_t value);
    // The buffer limits of a record: eight copies each of b - c, b - 2c, b - 3c, b - 4c.
    int32_t SetBufferLimits(uint32_t entry, const VdxResourceDesc* record);
    // The record's Data address as an 8-byte value (0 for null).
    int32_t SetBufferData(uint32_t entry, const VdxResourceDesc* record);
    // The 8-byte address stored in an entry's slot.
    void* ReadAddress(uint32_t entry);
    // Refuses an index at or past `count` with VordaException -1.
    static void CheckIndex(uint32_t index, uint32_t count, const char* what);

    uint8_t* zeroBuffer_ = nullptr;
    uint8_t* markerBuffer_ = nullptr;

private:
    std::unique_ptr<UnifiedShaderContext<W>> context_;
};

extern template class USCDXWrapper<1>;
extern template class USCDXWrapper<4>;
extern template class USCDXWrapper<8>;

}  // namespace WGFShaderCompiler
