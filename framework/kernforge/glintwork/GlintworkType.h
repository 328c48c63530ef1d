// The kernel value type: the type of every value crossing a compiled kernel's boundary
// (parameters, images, dependents). A basic type, an array flag and an array size.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

namespace Qor::Kernforge {

class GlintworkType {
public:
    // The numbering is fixed: other tables keep these numbers. 20 is reserved.
    enum BasicType : int32_t {
        Bool = 0, Int = 1, Float = 2,
        Bool2 = 3, Bool3 = 4, Bool4 = 5,
        Int2 = 6, Int3 = 7, Int4 = 8,
        Float2 = 9, Float3 = 10, Float4 = 11,
        Float2x2 = 12, Float3x3 = 13, Float4x4 = 14,
        Image1 = 15, Image2 = 16, Image3 = 17, Image4 = 18,
        Region = 19,
        Unknown = 21,
        Void = 22,
    };

    GlintworkType() = default;
    GlintworkType(BasicType t) : basicType_(t) {}  // NOLINT: implicit by design
    GlintworkType(BasicType t, int32_t arraySize) : basicType_(t), array_(true), arraySize_(arraySize) {}

    BasicType basicType() const { return basicType_; }
    bool isArray() const { return array_; }
    // Asserts "isArray()".
    int32_t arraySize() const;

    // Family of `t` at dimension 1..4 (1 gives the scalar). Asserts "false" otherwise.
    static BasicType getVectorType(BasicType t, int32_t dim);
    static BasicType getMatrixType(BasicType t, int32_t dim);

    bool isScalar() const { return !array_ && scalarKind(basicType_); }
    bool isScalarArray() const { return array_ && scalarKind(basicType_); }
    bool isVector() const { return !array_ && vectorKind(basicType_); }
    bool isVectorArray() const { return array_ && vectorKind(basicType_); }
    bool isMatrix() const { return !array_ && matrixKind(basicType_); }
    bool isMatrixArray() const { return array_ && matrixKind(basicType_); }
    bool isImage() const { return !array_ && imageKind(basicType_); }
    bool isImageArray() const { return array_ && imageKind(basicType_); }
    bool isRegion() const { return !array_ && basicType_ == Region; }
    bool isRegionArray() const { return array_ && basicType_ == Region; }
    bool isAllowablePixelType() const {
        return basicType_ == Float || (basicType_ >= Float2 && basicType_ <= Float4);
    }

    uint32_t vectorDim() const;
    int32_t nElements() const;
    int32_t columnCount() const;
    GlintworkType columnType() const;
    GlintworkType elementType() const;

    static bool isValidType(const std::string& name);
    // Asserts "succeeded" for a name that is not accepted.
    static GlintworkType type(const std::string& name);

private:
    static bool scalarKind(BasicType t) { return t == Bool || t == Int || t == Float; }
    static bool vectorKind(BasicType t) { return t >= Bool2 && t <= Float4; }
    static bool matrixKind(BasicType t) { return t >= Float2x2 && t <= Float4x4; }
    static bool imageKind(BasicType t) { return t >= Image1 && t <= Image4; }

    BasicType basicType_ = Void;
    bool array_ = false;
    int32_t arraySize_ = 0;
};

bool operator==(const GlintworkType& a, const GlintworkType& b);
inline bool operator!=(const GlintworkType& a, const GlintworkType& b) { return !(a == b); }
std::ostream& operator<<(std::ostream& os, GlintworkType::BasicType t);
std::ostream& operator<<(std::ostream& os, const GlintworkType& t);

}  // namespace Qor::Kernforge
