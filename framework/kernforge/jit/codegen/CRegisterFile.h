// The register-allocation state of one register class of a code generator: the sixteen general
// registers (class 1) or the sixteen vector registers (class 2; ymm when the generator works with
// eight lanes). It records what each register holds (a location of a DAG node's value, a
// constant, or a temporary of the generator), which registers the node being generated has
// locked and which were used since the shader began; it chooses registers for new values
// (evicting the value whose next use comes last), spills values into the shared spill slots,
// copies values between registers, empties the registers a runtime call may change, and caches
// constants. Moves and stores go to the generator's encoder.
//
// Nodes are the DAG's (jit/dag): their `users` are the consumers left, `done` the generated flag,
// `id` the emission position; locations, registers and spill slots through the node's location
// operations.
#pragma once

#include <cstdint>

namespace WGFShaderCompilerEncoder {
class IEncoder;
}

namespace WGFShaderCompiler {

class ContextLayout;
class ExpressionQuad;
class SpillSlotTable;
class UserListWatch;
struct RuntimeCallInfo;

enum RegisterClassNumber : int32_t {
    REGISTER_CLASS_GENERAL = 1,
    REGISTER_CLASS_VECTOR = 2,
};

inline constexpr uint8_t kNoRegisterNumber = 255;

class CRegisterFile {
public:
    static constexpr uint32_t kRegisterCount = 16;

    // `layout`: the generator's code type (0 Scalar, 1 Packed, 2 SOA).
    CRegisterFile(int32_t registerClass, int32_t layout, WGFShaderCompilerEncoder::IEncoder* encoder);
    CRegisterFile(const CRegisterFile&) = delete;
    CRegisterFile& operator=(const CRegisterFile&) = delete;

    void SetSpillSlots(SpillSlotTable* table) { spillSlots = table; }
    void SetContextLayout(const ContextLayout* layout) { contextLayout = layout; }
    // The watch that answers, while it watches, the next use of a holder with a long users list.
    void SetWatch(UserListWatch* watch) { watch_ = watch; }

    // Start of a basic block: every register exists (in the general file not RSP and not the
    // context layout's base registers), is unlocked and free; no constants, temporaries or
    // holders; the spill slots are emptied.
    void Reset();
    // Gives register r to the node's location, or frees it for a null node. A live value in r
    // must have been spilled first.
    void BindRegister(uint8_t r, ExpressionQuad* node, int32_t selector, int32_t location);
    // Takes the node's location out of its register: dropped when the value is held elsewhere or
    // no longer needed (or only by `current`), marked for regeneration when it can be read
    // again, otherwise stored into a spill slot.
    void SpillRegister(ExpressionQuad* node, int32_t location, ExpressionQuad* current);
    // Empties every register of this class that the routine may change, and counts each as used
    // in the function, so that the frame saves those the calling convention keeps.
    void ReleaseClobbered(const RuntimeCallInfo& info, ExpressionQuad* current);
    void TransferSpillSlot(int32_t offset, ExpressionQuad* node);
    // A register for the node's location: `wanted` in every case (its live value moved away or
    // stored); otherwise a free or dead register, then one holding a constant or temporary, then
    // `forced`, then the evicted register whose next use comes last (cheap ones first). The
    // register is locked. Throws kStatusFail when no register is eligible.
    uint8_t AllocateRegister(ExpressionQuad* node, int32_t selector, uint8_t wanted, int32_t location,
                             const uint8_t* excluded, uint8_t forced, uint8_t avoided);
    // A register for the node that starts with r's contents, copying r when its value is still
    // needed. With copyIfShared: 255 when r has no holder, r when nobody else needs it.
    uint8_t AcquireRegister(uint8_t r, ExpressionQuad* node, int32_t selector, bool copyIfShared,
                            const uint8_t* excluded, bool noCopy);
    // A register holding v in every lane; the general file loads one when none does, the vector
    // file answers 255.
    uint8_t LoadSplatConstant(uint32_t v);
    uint8_t FindConstant(const uint32_t* lanes);
    uint8_t ClaimScratchRegister(uint8_t r);
    void SetSplatConstant(uint8_t r, uint32_t v);
    void SetVectorConstant(uint8_t r, const uint32_t* lanes);
    void LockRegister(uint8_t r);
    void UnlockRegister(uint8_t r);
    void UnlockAll();
    void ClearUsedFlags();
    void MarkScratch(uint8_t r);

    uint8_t exists[kRegisterCount] = {};
    uint8_t unlocked[kRegisterCount] = {};
    uint8_t free[kRegisterCount] = {};
    uint8_t holdsConstant[kRegisterCount] = {};
    uint8_t scratch[kRegisterCount] = {};
    uint32_t count = kRegisterCount;
    uint32_t constantLanes[kRegisterCount][4] = {};
    ExpressionQuad* holder[kRegisterCount] = {};
    uint8_t used[kRegisterCount] = {};
    // Registers the generator keeps for itself: Reset leaves them out of the file.
    uint8_t reserved[kRegisterCount] = {};
    // The values are 256 bits wide (the eight-lane layout): a routine of the calling convention
    // (a descriptor without a routine address: buffer, sampler, callback routines) keeps only
    // the low 128 bits of xmm6-xmm15, so every vector register counts as changed by it.
    bool upperHalvesVolatile = false;
    SpillSlotTable* spillSlots = nullptr;
    WGFShaderCompilerEncoder::IEncoder* encoder;
    int32_t registerClass;
    int32_t layout;
    const ContextLayout* contextLayout = nullptr;

private:
    bool Eligible(uint8_t r, const uint8_t* excluded) const {
        return !(excluded != nullptr && excluded[r] != 0) && exists[r] != 0 && unlocked[r] != 0;
    }
    // The location of r's holder that lives in r; -1 when none (or no holder).
    int32_t HolderLocation(uint8_t r) const;
    int32_t SelectorOf(const ExpressionQuad* node, int32_t location) const;
    bool HasOtherCopy(const ExpressionQuad* node, int32_t location) const;
    uint32_t NextUse(uint8_t r) const;
    // Users lists at least this long are asked of the watch rather than searched.
    static constexpr uint32_t kWatchedFrom = 64;
    UserListWatch* watch_ = nullptr;
    bool IsCheap(uint8_t r) const;
    // NextUse's last answer per register, for its holder and the version of the holder's user
    // list then (a value read by thousands of nodes is not searched again at every allocation).
    struct NextUseAnswer {
        const ExpressionQuad* holder = nullptr;
        uint32_t usersVersion = 0;
        uint32_t use = 0;
    };
    mutable NextUseAnswer nextUse_[kRegisterCount] = {};
    // Register-to-register move of a value of `widthNode`'s width, double-precision by `kindNode`.
    void EmitMove(uint8_t to, uint8_t from, const ExpressionQuad* widthNode, const ExpressionQuad* kindNode);
    void EmitSpillStore(uint8_t r, const ExpressionQuad* node, int32_t offset, int32_t selector);
};

}  // namespace WGFShaderCompiler
