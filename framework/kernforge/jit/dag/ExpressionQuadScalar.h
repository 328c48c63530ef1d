// The DAG node of the Scalar and SOA layouts: one register component per node, two locations
// where the code generator can keep its value.
#pragma once

#include "framework/kernforge/jit/dag/ExpressionQuad.h"

namespace WGFShaderCompiler {

class ExpressionQuadScalar final : public ExpressionQuad {
public:
    static constexpr int32_t kLocations = 2;

    uint8_t registers[kLocations] = {kNoRegister, kNoRegister};
    int32_t registerClasses[kLocations] = {0, 0};
    int32_t spillSlots[kLocations] = {kNoSpillSlot, kNoSpillSlot};
    // Indexed accesses: byte offset of the component inside a register (4 x component), 255
    // when none.
    uint8_t componentOffset = 255;

    ExpressionQuadScalar() = default;
    ExpressionQuadScalar(const ExpressionQuadScalar&) = default;
    ExpressionQuadScalar& operator=(const ExpressionQuadScalar&) = default;
    ~ExpressionQuadScalar() = default;

    void Reset() override;
    uint32_t GetOperandImmediate(int32_t index) const override;
    uint8_t GetMask() const override { return 0; }
    uint8_t GetOperandMask(int32_t) const override { return 0; }
    void BecomeConstant(const ConstVal& constant, int32_t type) override;
    void SetOperandConstant(int32_t index, const ConstVal& constant, int32_t type,
                            bool keepNode) override;
    void FoldComponentOffset() override;
    std::unique_ptr<ConstVal> CreateConstVal() const override;
    void SetOperandMask(int32_t, uint8_t) override {}
    void SetMask(uint8_t) override {}
    uint32_t GetComponent() const override;
    bool HasLocation(int32_t location) const override;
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

    // True when a location other than `location` holds the value in a vector register.
    bool HasOtherVectorLocation(int32_t location) const;
    // Operand `index` becomes an immediate of `type` (the first value, two for a double); its
    // producer first becomes the same immediate load. With keepNode the operand keeps that node.
    void SetOperandImmediate(int32_t index, const uint32_t* values, int32_t type, bool keepNode);
    // Turns the node into an immediate load of `type` (float 4, double 5, integer 6).
    void BecomeImmediate(const uint32_t* values, int32_t type);
};

}  // namespace WGFShaderCompiler
