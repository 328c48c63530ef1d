// One node of a basic block's expression DAG: an operation (its kind) with up to twenty operand
// slots, the links to the nodes that produce its operands, the lists that order it against
// other nodes, and the flags the passes set on it.
//
// Node kinds (0 marks an empty or removed node that every walk skips):
//   2 swizzle, 3 merge under a mask (Packed); 4-6 load float/double/int; 7 address of an
//   input/output/patch register; 8 address of a constant-buffer element; 9-11 store; 12-14
//   indexed load; 16-18 indexed store; 19 ld2dms, 20 ld; 21 resource argument; 22 result of a
//   resource access; 24-28 sample_d, sample, sample_l, sample_c_lz, sample_c; 29 resinfo
//   component; 30 bufinfo; 31, 32 sample_nearest/linear; 33 exception code; 34 emit, 35 cut;
//   36 dot product (Packed); 37-39 and 79 reserved; 40-43 mul, add, div, sqrt; 44-47 rounding
//   +inf, zero, -inf, nearest; 48-51 exp, log, log10, rsq; 52, 53 sin, cos; 54-56 min, max,
//   frc; 57, 58 derivatives x, y; 59-64 and, countbits, firstbit_lo/hi/shi, bfrev; 65-67
//   shifts by the first component's count; 68-70 not, or, xor; 71-75 index arithmetic;
//   76-78 per-component shifts; 80 movc; 81 select; 82 iadd; 83-85 imul full/low/high; 86-88
//   umul; 89-91 udiv division/quotient/remainder; 92-94 idiv; 95-98 imin, imax, umin, umax;
//   99 ineg; 100-102 abs, neg, -abs; 103-106 ftoi, itof, ftou, utof; 107, 108 f16tof32,
//   f32tof16; 109-112 float compares eq, ne, ge, lt; 113-118 ieq, ine, ige, ilt, uge, ult;
//   119 condition test; 120 case test; 121-123 branch if zero, jump, branch if non-zero; 124
//   call; 125 end of program; 126, 127 discard if non-zero/zero; 128-133 pow, tan, asin, acos,
//   atan, atan2; 134 ld_raw_transposed; 135, 136 sampleinfo/samplepos component; 137-140
//   gather4 forms; 141-146 ld_raw, store_raw, ld_structured, store_structured, ld_uav_typed,
//   store_uav_typed; 147 sync; 148-156 atomics; 157-159 dmul, ddiv, dadd; 160-163 double
//   compares eq, ne, lt, ge; 164, 165 dmin, dmax; 166 double dot product; 167-169 double abs,
//   neg, -abs; 170 dtof; 171 dtod; 172 dmovc; 173 dsqrt; 174-177 double rounding; 178-181
//   dfrc, dexp, dlog, dlog10; 182, 183 dcos, dsin; 184-188 dpow, dtan, dacos, dasin, datan;
//   189 dld_raw_transposed; 190-192 half-precision abs, neg, -abs.
#pragma once

#include <cstdint>
#include <memory>

#include "framework/kernforge/jit/codegen/LiteralValue.h"
#include "framework/kernforge/jit/dag/NodeKinds.h"
#include "framework/kernforge/jit/dag/NodeList.h"

namespace WGFShaderCompiler {

class ConstVal;

// One operand slot: the value record (a literal, a value identifier or a register location),
// the node that produces it (null for immediates and values from outside the block) and, in the
// Packed layout only, the components of the operand the node reads.
struct ExpressionOperand {
    LiteralValue value;
    ExpressionQuad* node = nullptr;
    uint8_t mask = 0;
};

// The layout-independent part of a node. The two layout classes (`ExpressionQuadScalar`,
// `ExpressionQuadPacked`) add the register locations and the constant operations. Nodes have
// no virtual destructor: containers hold them by value in arrays of their own class, and
// whoever discards a node's contents calls `ReleaseLists`.
class ExpressionQuad {
public:
    static constexpr int32_t kOperandSlots = 20;

    int32_t kind = 0;
    ExpressionOperand operands[kOperandSlots];
    // Side-effect order: generated before this node's operands.
    NodeList orderPredecessors;
    // Earlier register accesses that must be complete first.
    NodeList memoryPredecessors;
    // Every node that has this node among its memory predecessors; rebuilt by the container.
    NodeList memorySuccessors;
    // Nodes generated right after this one (the stores of its value).
    NodeList followers;
    // Nodes that read this node's value, one entry per operand slot that names it.
    NodeList users;
    int32_t id = -1;
    int32_t operandCount = kOperandSlots;
    int32_t arrayIndex = -1;
    uint8_t done = 0;
    uint8_t visited = 0;
    uint8_t maskPassStamp = 0;
    uint8_t varying = 0;
    uint8_t needed = 0;

    // Frees the arrays of users, followers, memorySuccessors, memoryPredecessors and
    // orderPredecessors, in that order.
    void ReleaseLists();
    // Lowers operandCount to one above the highest used slot among 3-19 (3 when none is used);
    // leaves it alone when slot 19 is used.
    void TrimOperandCount();

    virtual void Reset();
    virtual bool IsSoleUser(const ExpressionQuad* node) const;
    virtual bool HasSingleUser() const;
    virtual LiteralValue& GetOperandValue(LiteralValue& out, int32_t index) const;
    virtual ExpressionQuad* GetOperandNode(int32_t index) const;
    virtual bool TargetsOutputRegister() const;
    virtual bool AddressesInputRegister() const;
    virtual uint32_t CountOutputStores() const;
    virtual uint32_t GetAuxiliary() const;
    virtual bool IsPlainLoad() const;
    virtual bool IsPlainStore() const;
    virtual bool AddressesConstantBuffer() const;
    virtual bool CanBeRemoved() const;
    virtual bool IsImmediateLoad() const;
    virtual void FoldOperandImmediate(int32_t index);
    virtual void DetachFromOperands();
    virtual bool HasAuxiliary() const;
    virtual void Revive();
    virtual bool IsReady() const;
    virtual void SetDone(bool flag);
    virtual void RemoveUser(const ExpressionQuad* node);

    // Left to the layout classes.
    virtual uint32_t GetOperandImmediate(int32_t index) const = 0;
    virtual uint8_t GetMask() const = 0;
    virtual uint8_t GetOperandMask(int32_t index) const = 0;
    virtual void BecomeConstant(const ConstVal& constant, int32_t type) = 0;
    virtual void SetOperandConstant(int32_t index, const ConstVal& constant, int32_t type,
                                    bool keepNode) = 0;
    // Retires this node in favour of `node` (may be null) and the record `value`.
    virtual void ReplaceWith(ExpressionQuad* node, const LiteralValue& value);
    virtual void FoldComponentOffset() = 0;
    virtual std::unique_ptr<ConstVal> CreateConstVal() const = 0;
    virtual void SetOperandMask(int32_t index, uint8_t mask) = 0;
    virtual void SetMask(uint8_t mask) = 0;
    virtual uint32_t GetComponent() const = 0;
    virtual bool HasLocation(int32_t location) const = 0;
    virtual int32_t FindGeneralLocation(int32_t component) const = 0;
    virtual int32_t FindVectorLocation(int32_t location) const = 0;
    virtual int32_t FindLocation(uint8_t reg, int32_t registerClass) const = 0;
    virtual uint8_t GetLocationRegister(int32_t location) const = 0;
    virtual int32_t GetLocationClass(int32_t location) const = 0;
    virtual void SetLocation(uint8_t reg, int32_t registerClass, int32_t location,
                             int32_t component) = 0;
    virtual bool HasSpillSlot(int32_t location) const = 0;
    virtual void SetSpillSlot(int32_t slot, int32_t location) = 0;
    virtual int32_t GetSpillSlot(int32_t location) const = 0;
    virtual bool ReleaseSpillSlot(int32_t slot) = 0;

protected:
    ExpressionQuad() = default;
    ExpressionQuad(const ExpressionQuad&) = default;
    ExpressionQuad& operator=(const ExpressionQuad&) = default;
    ~ExpressionQuad() = default;

    // The register test of TargetsOutputRegister and its kin: operand 1 is an address node
    // (kind 7, or 7 and 8) of a register of one of the given operand types.
    bool AddressesRegisterOfType(bool allowBufferAddress, const int32_t* types,
                                 int count) const;
};

// Location numbers: register 255 means none.
inline constexpr uint8_t kNoRegister = 255;
inline constexpr int32_t kNoSpillSlot = -1;
inline constexpr int32_t kAnyLocation = -1;

}  // namespace WGFShaderCompiler
