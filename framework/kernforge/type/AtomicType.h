// Scalar IR types: bool, float, int and the sample-option bit field; and the words a
// sample-option value is written with.
#pragma once

#include <cstdint>

#include "framework/kernforge/type/Type.h"

namespace Qor::Kernforge {

class AtomicType : public Type {
public:
    enum PrimitiveType : int32_t { Bool = 0, Float = 1, Int = 2, SampleOption = 3 };

    // A new object each call.
    static std::shared_ptr<AtomicType> create(PrimitiveType kind);

    AtomicType(const AtomicType&) = default;
    AtomicType& operator=(const AtomicType&) = default;
    ~AtomicType() override = default;

    PrimitiveType primitiveType() const { return kind_; }
    bool isAtomicSampleOption() const { return kind_ == SampleOption; }

    int32_t binaryClassId() const override;
    bool isAtomic() const override { return true; }
    bool isAtomicBool() const override { return kind_ == Bool; }
    bool isAtomicFloat() const override { return kind_ == Float; }
    bool isAtomicInt() const override { return kind_ == Int; }
    void serialize(std::ostream& os, std::shared_ptr<SerializationContext> context) const override;
    bool operator==(const Type& other) const override;
    using Type::operator!=;

protected:
    explicit AtomicType(PrimitiveType kind) : kind_(kind) {}
    void persistToObjectGraphWriterAux(ObjectGraphWriter& writer) const override;

private:
    PrimitiveType kind_;
};

// Sample-option values: four 4-bit fields.
struct SampleOptions {
    static constexpr int32_t kFilterShift = 24;        // 0 nearest, 1 linear
    static constexpr int32_t kMipMappingShift = 28;    // 0 mipdisable, 1 mipnearest, 2 miplinear
    static constexpr int32_t kWrappingShift = 16;      // 0 clamp, 1 repeat
    static constexpr int32_t kDimensionalityShift = 8; // 0 2D, 1 cube, 2 3D
    static constexpr uint32_t kFieldMask = 15;
};

// Writes the word of each field (filter, mip-mapping, wrapping, dimensionality), each followed
// by one blank; a field value without a word writes nothing. No line end.
void printSampleOptions(std::ostream& os, int32_t sampleOptions);

}  // namespace Qor::Kernforge
