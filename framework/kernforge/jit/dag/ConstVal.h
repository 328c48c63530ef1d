// A constant of one code layout's shape while the JIT computes with constants: one 32-bit lane
// (Scalar and SOA layouts) or four (Packed layout), readable as one or two 64-bit elements.
#pragma once

#include <emmintrin.h>

#include <cstdint>
#include <memory>

namespace WGFShaderCompiler {

struct LiteralValue;

// The lane and element references write the constant's storage through other types; these
// aliases tell the compiler that they may alias it.
using AliasingUInt32 = uint32_t __attribute__((__may_alias__));
using AliasingInt32 = int32_t __attribute__((__may_alias__));
using AliasingFloat = float __attribute__((__may_alias__));
using AliasingInt64 = int64_t __attribute__((__may_alias__));
using AliasingDouble = double __attribute__((__may_alias__));

// What a constant holds before it is given a value, in every lane.
inline constexpr uint32_t kConstValFill = 0x0F00DBAD;

class ConstVal {
public:
    virtual ~ConstVal() = default;

    virtual uint32_t LaneUInt(uint32_t i) const = 0;
    virtual AliasingUInt32& LaneUIntRef(uint32_t i) = 0;
    virtual float LaneFloat(uint32_t i) const = 0;
    virtual AliasingFloat& LaneFloatRef(uint32_t i) = 0;
    virtual int32_t LaneInt(uint32_t i) const = 0;
    virtual AliasingInt32& LaneIntRef(uint32_t i) = 0;
    virtual int64_t ElementInt64(uint32_t i) const = 0;
    virtual AliasingInt64& ElementInt64Ref(uint32_t i) = 0;
    virtual double ElementDouble(uint32_t i) const = 0;
    virtual AliasingDouble& ElementDoubleRef(uint32_t i) = 0;
    // Lanes 0 to N-1 of this constant = the same lanes of `other`.
    virtual void CopyFrom(const ConstVal& other);
    virtual uint32_t GetLaneCount() const = 0;
    virtual uint32_t GetElementCount() const = 0;
    virtual std::unique_ptr<ConstVal> Clone() const = 0;
    virtual std::unique_ptr<ConstVal> CreateEmpty() const = 0;
    virtual void SetAllDouble(double d) = 0;
    virtual void SetAllFloat(float f) = 0;
    virtual void SetAllUInt(uint32_t u) = 0;
    // Takes an immediate literal; any other record leaves the fill pattern in every lane.
    virtual void SetFromLiteral(const LiteralValue& record) = 0;
    // The tests require every element (or lane) to pass. NaN equals nothing and differs from
    // everything.
    virtual bool AllEqualInt64(int64_t v) const = 0;
    virtual bool AllEqualDouble(double d) const = 0;
    virtual bool AllEqualFloat(float f) const = 0;
    virtual bool AllEqualUInt(uint32_t u) const = 0;
    virtual bool AllDifferInt64(int64_t v) const = 0;
    virtual bool AllDifferDouble(double d) const = 0;
    virtual bool AllDifferFloat(float f) const = 0;
    virtual bool AllDifferUInt(uint32_t u) const = 0;
    // Single-precision denormals become zeros of their sign.
    virtual void FlushDenormals() = 0;
    // Double operands keep their denormals.
    virtual void FlushDoubleDenormals();
    // The constant as a 128-bit register image, lane view and element view.
    virtual void GetLanes(__m128& out) const = 0;
    virtual void GetElements(__m128d& out) const = 0;
    virtual void SetLanes(const __m128& in) = 0;
    virtual void SetElements(const __m128d& in) = 0;

protected:
    ConstVal() = default;
    ConstVal(const ConstVal&) = default;
    ConstVal& operator=(const ConstVal&) = default;
};

// N 32-bit lanes, never less than 64 bits of storage.
template <uint32_t N>
class ConstValImpl : public ConstVal {
public:
    static_assert(N == 1 || N == 4);
    static constexpr uint32_t kWords = N < 2 ? 2 : N;

    uint32_t LaneUInt(uint32_t i) const override { return words_[i]; }
    AliasingUInt32& LaneUIntRef(uint32_t i) override { return words_[i]; }
    float LaneFloat(uint32_t i) const override;
    AliasingFloat& LaneFloatRef(uint32_t i) override;
    int32_t LaneInt(uint32_t i) const override { return static_cast<int32_t>(words_[i]); }
    AliasingInt32& LaneIntRef(uint32_t i) override;
    int64_t ElementInt64(uint32_t i) const override;
    AliasingInt64& ElementInt64Ref(uint32_t i) override;
    double ElementDouble(uint32_t i) const override;
    AliasingDouble& ElementDoubleRef(uint32_t i) override;
    void CopyFrom(const ConstVal& other) override;
    uint32_t GetLaneCount() const override { return N; }
    uint32_t GetElementCount() const override { return kWords / 2; }
    void SetAllDouble(double d) override;
    void SetAllFloat(float f) override;
    void SetAllUInt(uint32_t u) override;
    void SetFromLiteral(const LiteralValue& record) override;
    bool AllEqualInt64(int64_t v) const override;
    bool AllEqualDouble(double d) const override;
    bool AllEqualFloat(float f) const override;
    bool AllEqualUInt(uint32_t u) const override;
    bool AllDifferInt64(int64_t v) const override;
    bool AllDifferDouble(double d) const override;
    bool AllDifferFloat(float f) const override;
    bool AllDifferUInt(uint32_t u) const override;
    void FlushDenormals() override;
    virtual void Assign(const ConstVal& other) { CopyFrom(other); }

protected:
    ConstValImpl();

    alignas(16) AliasingUInt32 words_[kWords];
};

extern template class ConstValImpl<1>;
extern template class ConstValImpl<4>;

// One lane: the Scalar and SOA layouts.
class ConstValScalar final : public ConstValImpl<1> {
public:
    ConstValScalar() = default;
    std::unique_ptr<ConstVal> Clone() const override;
    std::unique_ptr<ConstVal> CreateEmpty() const override;
    // Lane 0 (or element 0) in the low bits, zeros above.
    void GetLanes(__m128& out) const override;
    void GetElements(__m128d& out) const override;
    // Lane 0 from the low 32 bits, element 0 from the low 64; the rest is left alone.
    void SetLanes(const __m128& in) override;
    void SetElements(const __m128d& in) override;
};

// Four lanes: the Packed layout. Both views move all 128 bits.
class ConstValPacked final : public ConstValImpl<4> {
public:
    ConstValPacked() = default;
    std::unique_ptr<ConstVal> Clone() const override;
    std::unique_ptr<ConstVal> CreateEmpty() const override;
    void GetLanes(__m128& out) const override;
    void GetElements(__m128d& out) const override;
    void SetLanes(const __m128& in) override;
    void SetElements(const __m128d& in) override;
};

}  // namespace WGFShaderCompiler
