/*
 * Derives facts about kernel value types from the numeric order of the BasicType codes: families,
 * dimensions and column types come from offsets, so renumbering the enum breaks the arithmetic
 * here. Names go through two separate tables, one indexed by code for printing and one keyed by
 * text for parsing, and a new type needs an entry in both. Unsupported codes, dimensions and names
 * raise instead of returning a fallback.
 */
#include "framework/kernforge/glintwork/GlintworkType.h"

#include <map>

#include "outside/qor_core/Exceptions.h"

namespace Qor::Kernforge {
namespace {

using BT = GlintworkType::BasicType;

const char* printName(BT t) {
    static const char* const kNames[] = {
        "bool", "int", "float", "bool2", "bool3", "bool4", "int2", "int3", "int4", "float2",
        "float3", "float4", "float2x2", "float3x3", "float4x4", "image1", "image2", "image3",
        "image4", "region", nullptr, "unknown", "void"};
    const int32_t i = t;
    // Code 20 lies inside the range but has a null entry, so it needs its own test. The range test
    // comes first to keep the index within the table.
    QOR_CHECK(i >= 0 && i <= 22 && kNames[i] != nullptr, "false");
    return kNames[i];
}

// The one parser of type names behind isValidType and type.
bool parseTypeName(const std::string& name, BT& out) {
    // The pixel names are aliases: pixel3 parses to Float3, which prints as float3. "void" and
    // "unknown" print but do not parse.
    static const std::map<std::string, BT> kNames = {
        {"bool", BT::Bool}, {"int", BT::Int}, {"float", BT::Float},
        {"bool2", BT::Bool2}, {"bool3", BT::Bool3}, {"bool4", BT::Bool4},
        {"int2", BT::Int2}, {"int3", BT::Int3}, {"int4", BT::Int4},
        {"float2", BT::Float2}, {"float3", BT::Float3}, {"float4", BT::Float4},
        {"float2x2", BT::Float2x2}, {"float3x3", BT::Float3x3}, {"float4x4", BT::Float4x4},
        {"image1", BT::Image1}, {"image2", BT::Image2}, {"image3", BT::Image3}, {"image4", BT::Image4},
        {"region", BT::Region},
        {"pixel1", BT::Float}, {"pixel2", BT::Float2}, {"pixel3", BT::Float3}, {"pixel4", BT::Float4},
    };
    const auto it = kNames.find(name);
    if (it == kNames.end()) return false;
    out = it->second;
    return true;
}

}  // namespace

int32_t GlintworkType::arraySize() const {
    QOR_ASSERT(isArray());
    return arraySize_;
}

GlintworkType::BasicType GlintworkType::getVectorType(BasicType t, int32_t dim) {
    BasicType scalar;
    // Matrix codes count as float family, so Float3x3 at dimension 2 gives Float2.
    if (t == Bool || (t >= Bool2 && t <= Bool4))
        scalar = Bool;
    else if (t == Int || (t >= Int2 && t <= Int4))
        scalar = Int;
    else if (t == Float || (t >= Float2 && t <= Float4x4))
        scalar = Float;
    else
        QOR_THROW("false");
    QOR_CHECK(dim >= 1 && dim <= 4, "false");
    if (dim == 1) return scalar;
    const BasicType first = scalar == Bool ? Bool2 : scalar == Int ? Int2 : Float2;
    // Needs the three vector codes of a family to be consecutive: Int at dimension 3 gives 6 + 3 -
    // 2 = 7, which is Int3.
    return BasicType(first + dim - 2);
}

GlintworkType::BasicType GlintworkType::getMatrixType(BasicType t, int32_t dim) {
    QOR_CHECK(t == Float || (t >= Float2 && t <= Float4x4), "false");
    switch (dim) {
    case 1: return Float;
    case 2: return Float2x2;
    case 3: return Float3x3;
    case 4: return Float4x4;
    default: QOR_THROW("false");
    }
}

uint32_t GlintworkType::vectorDim() const {
    if (!vectorKind(basicType_)) return 1;
    // Each family has three codes starting at dimension 2: Int3 gives (7 - 3) % 3 + 2 = 3.
    return uint32_t((basicType_ - Bool2) % 3 + 2);
}

// Counts the components of one value and ignores the array size, so an array of three Float4 gives
// 4. Float3x3 gives 13 - 12 + 2 = 3, hence 9. Images raise.
int32_t GlintworkType::nElements() const {
    if (scalarKind(basicType_) || basicType_ == Region) return 1;
    if (vectorKind(basicType_)) return int32_t(vectorDim());
    if (matrixKind(basicType_)) {
        const int32_t n = basicType_ - Float2x2 + 2;
        return n * n;
    }
    if (basicType_ == Void) return 0;
    QOR_THROW("false");
}

int32_t GlintworkType::columnCount() const {
    QOR_ASSERT(isMatrix());
    return basicType_ - Float2x2 + 2;
}

GlintworkType GlintworkType::columnType() const {
    QOR_ASSERT(isMatrix() || isMatrixArray());
    return GlintworkType(BasicType(Float2 + (basicType_ - Float2x2)));
}

GlintworkType GlintworkType::elementType() const {
    QOR_ASSERT(isVector() || isRegion() || isMatrix() || isArray());
    // Tested before the families: an array of Float3 yields Float3, not Float.
    if (isArray()) return GlintworkType(basicType_);
    if (basicType_ >= Bool2 && basicType_ <= Bool4) return GlintworkType(Bool);
    if (basicType_ >= Int2 && basicType_ <= Int4) return GlintworkType(Int);
    // Float vectors, matrices and Region all end here.
    return GlintworkType(Float);
}

bool GlintworkType::isValidType(const std::string& name) {
    BasicType t;
    return parseTypeName(name, t);
}

GlintworkType GlintworkType::type(const std::string& name) {
    BasicType t = Void;
    const bool succeeded = parseTypeName(name, t);
    QOR_ASSERT(succeeded);
    return GlintworkType(t);
}

bool operator==(const GlintworkType& a, const GlintworkType& b) {
    if (a.isArray() != b.isArray()) return false;
    if (a.isArray()) return a.basicType() == b.basicType() && a.arraySize() == b.arraySize();
    return a.basicType() == b.basicType();
}

std::ostream& operator<<(std::ostream& os, GlintworkType::BasicType t) { return os << printName(t); }

std::ostream& operator<<(std::ostream& os, const GlintworkType& t) {
    os << t.basicType();
    if (t.isArray()) os << '[' << t.arraySize() << ']';
    return os;
}

}  // namespace Qor::Kernforge
