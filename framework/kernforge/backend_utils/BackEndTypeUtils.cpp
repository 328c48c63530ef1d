/*
 * Translates types between the front end's TType and GlintworkType in both directions, and reduces
 * a Glintwork type to the type of its elements. The functions keep no state and throw for types
 * they can't express. Sized types are computed from enumerator distances, so the enumerators of a
 * family must stay consecutive and in order of size. The two directions are not exact inverses: an
 * image reference becomes Int, which comes back as a plain int, and a sample option can't be
 * converted back.
 */
#include "framework/kernforge/backend_utils/BackEndTypeUtils.h"

#include "framework/kernforge/parse_tree/ParseTreeNode.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor::Kernforge::BackEndTypeUtils {

GlintworkType getGlintworkType(TType type) {
    using G = GlintworkType;
    G::BasicType base;
    switch (type.getBasicType()) {
    case EbtVoid: base = G::Void; break;
    case EbtFloat: base = G::Float; break;
    case EbtInt:
    case EbtImageRef: base = G::Int; break;
    case EbtBool: base = G::Bool; break;
    case EbtRegion: base = G::Region; break;
    case EbtSampleOption: base = kSampleOptionType; break;
    default: QOR_THROW("false");  // structures, addresses and codes past the sample option
    }

    const int32_t size = type.getNominalSize();
    G::BasicType shaped = base;
    // Must come before the plain size test: a 3x3 matrix has nominal size 3 and would otherwise
    // become a three-component vector.
    if (type.isMatrix()) {
        shaped = G::getMatrixType(base, size);
    } else if (type.isSampler()) {
        if (size >= 1 && size <= 4) shaped = G::BasicType(G::Image1 + size - 1);
    } else if (size > 1) {
        shaped = G::getVectorType(base, size);
    }
    if (type.isArray()) return G(shaped, type.getArraySize());
    return G(shaped);
}

GlintworkType getGlintworkType(const std::shared_ptr<ParseTreeTyped>& node) {
    QOR_ASSERT(node);
    return getGlintworkType(node->getType());
}

TType getTType(const GlintworkType& type) {
    using G = GlintworkType;
    TBasicType basic = EbtVoid;
    int32_t size = 1;
    bool matrix = false;
    bool sampler = false;
    const G::BasicType t = type.basicType();
    if (t == G::Bool || t == G::Int || t == G::Float) {
        basic = t == G::Bool ? EbtBool : t == G::Int ? EbtInt : EbtFloat;
    } else if (t >= G::Bool2 && t <= G::Bool4) {
        basic = EbtBool;
        size = t - G::Bool2 + 2;
    } else if (t >= G::Int2 && t <= G::Int4) {
        basic = EbtInt;
        size = t - G::Int2 + 2;
    } else if (t >= G::Float2 && t <= G::Float4) {
        basic = EbtFloat;
        // Float3 is one past Float2, so 1 + 2 gives size 3.
        size = t - G::Float2 + 2;
    } else if (t >= G::Float2x2 && t <= G::Float4x4) {
        basic = EbtFloat;
        size = t - G::Float2x2 + 2;
        matrix = true;
    } else if (t >= G::Image1 && t <= G::Image4) {
        // Image arrays have no counterpart here and are refused.
        QOR_ASSERT(!type.isArray());
        basic = EbtFloat;
        size = t - G::Image1 + 1;
        sampler = true;
    } else if (t == G::Region) {
        basic = EbtRegion;
    } else if (t == G::Void) {
        basic = EbtVoid;
    } else {
        QOR_THROW("false");  // unknown, the sample option and codes outside the table
    }

    TType result(basic, EvqLocal, size, matrix, false);
    result.setSampler(sampler);
    if (type.isArray()) result.setArraySize(type.arraySize());
    return result;
}

GlintworkType getElementType(const GlintworkType& type) {
    using G = GlintworkType;
    // An array is refused, not unwrapped, so the caller has to remove the array part first.
    if (type.isArray()) QOR_THROW("false");
    const G::BasicType t = type.basicType();
    if (t == G::Bool || t == G::Int || t == G::Float) return type;
    if (t >= G::Bool2 && t <= G::Bool4) return G(G::Bool);
    if (t >= G::Int2 && t <= G::Int4) return G(G::Int);
    if (t >= G::Float2 && t <= G::Float4) return G(G::Float);
    // A region counts as made of floats.
    if (t == G::Region) return G(G::Float);
    QOR_THROW("false");  // matrices, images, void and unknown
}

}  // namespace Qor::Kernforge::BackEndTypeUtils
