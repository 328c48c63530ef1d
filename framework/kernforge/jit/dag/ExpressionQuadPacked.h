// The DAG node of the Packed layout: up to four components of a register per node, component
// masks on the node and its operands, five locations for the code generator.
#pragma once

#include "framework/kernforge/jit/dag/ExpressionQuad.h"

namespace WGFShaderCompiler {

class ExpressionQuadPacked final : public ExpressionQuad {
public:
    static constexpr int32_t kLocations = 5;

    // Components of the value that are produced or needed (x 1, y 2, z 4, w 8).
    uint8_t mask = 0;
    // Components whose value no user needs.
    uint8_t unneededMask = 0;
    uint8_t registers[kLocations] = {kNoRegister, kNoRegister, kNoRegister, kNoRegister,
                                     kNoRegister};
    int32_t registerClasses[kLocations] = {0, 0, 0, 0, 0};
    // Component selector of each location (0 none, 1-4 one of x-w, 5 several).
    int32_t locationComponents[kLocations] = {0, 0, 0, 0, 0};
    int32_t spillSlots[kLocations] = {kNoSpillSlot, kNoSpillSlot, kNoSpillSlot, kNoSpillSlot,
                                      kNoSpillSlot};

    ExpressionQuadPacked() = default;
    ExpressionQuadPacked(const ExpressionQuadPacked&) = default;
    ExpressionQuadPacked& operator=(const ExpressionQuadPacked&) = default;
    ~ExpressionQuadPacked() = default;

    void Reset() override;
    // The component of the operand's four values that the node's mask selects; for a mask of
    // several components, the lowest one (x for an empty mask).
    uint32_t GetOperandImmediate(int32_t index) const override;
    uint8_t GetMask() const override { return mask; }
    uint8_t GetOperandMask(int32_t index) const override { return operands[index].mask; }
    void BecomeConstant(const ConstVal& constant, int32_t type) override;
    void SetOperandConstant(int32_t index, const ConstVal& constant, int32_t type,
                            bool keepNode) override;
    void FoldComponentOffset() override {}
    std::unique_ptr<ConstVal> CreateConstVal() const override;
    void SetOperandMask(int32_t index, uint8_t value) override { operands[index].mask = value; }
    void SetMask(uint8_t value) override { mask = value; }
    uint32_t GetComponent() const override;
    bool HasLocation(int32_t location) const override;
    // Component 5 accepts any selector.
    int32_t FindGeneralLocation(int32_t component) const override;
    int32_t FindVectorLocation(int32_t location) const override;
    int32_t FindLocation(uint8_t reg, int32_t registerClass) const override;
    uint8_t GetLocationRegister(int32_t location) const override { return registers[location]; }
    int32_t GetLocationClass(int32_t location) const override {
        return registerClasses[location];
    }
    void SetLocation(uint8_t reg, int32_t registerClass, int32_t location,
                     int32_t component) override;
    bool HasSpillSlot(int32_t location) const override;
    void SetSpillSlot(int32_t slot, int32_t location) override { spillSlots[location] = slot; }
    int32_t GetSpillSlot(int32_t location) const override;
    bool ReleaseSpillSlot(int32_t slot) override;

    int32_t GetLocationComponent(int32_t location) const { return locationComponents[location]; }
    // The first free location (register 255, class 0, no spill slot, selector 0); -1 when none.
    int32_t FindFreeLocation() const;
    // Moves a used location into the first free one and returns 0; -1 (nothing changed) when
    // the location is free or no location is.
    int32_t MoveLocation(int32_t location);
    bool HasOtherVectorLocation(int32_t location) const;
    // Turns the node into an immediate load of the four values.
    void BecomeImmediate(const uint32_t* values, int32_t type);
    // Operand `index` becomes an immediate whose four lanes follow the components the operand
    // stood for; its producer first becomes an immediate load of all four values.
    void SetOperandImmediate(int32_t index, const uint32_t* values, int32_t type, bool keepNode);
    // `node` is a register load whose operands 1-3 name the same registers as this node's.
    bool IsSameLoad(const ExpressionQuad* node) const;
    bool HasSingleComponentMask() const { return mask == 1 || mask == 2 || mask == 4 || mask == 8; }
};

}  // namespace WGFShaderCompiler
