/*
 * Builds, copies, compares and prints type descriptors. Constructors and setters pack basic type,
 * qualifier, size and two flags into one word, while array sizes, the sampler mark and the names
 * lie beside it. The text functions read the fields back through the getters, so their output
 * follows the current fields, except for the mangled name, which is kept after its first use.
 */
#include "framework/kernforge/common/TType.h"

#include <algorithm>
#include <sstream>

namespace Qor::Kernforge {

// A const float3 packs as 1 + (2 << 6) + (3 << 13) = 24705. Array size and sampler mark lie
// outside the word and are left alone.
void TType::setPacked(TBasicType t, TypeQualifier q, int32_t size, bool matrix, bool array) {
    writeField(kBasicShift, kBasicBits, t);
    writeField(kQualifierShift, kQualifierBits, q);
    writeField(kSizeShift, kSizeBits, size);
    setFlag(kMatrixBit, matrix);
    setFlag(kArrayBit, array);
}

TType::TType(TBasicType t, TypeQualifier q, int32_t size, bool matrix, bool array) {
    setPacked(t, q, size, matrix, array);
}

// The record's userDef and line are not taken over.
TType::TType(const TPublicType& p) {
    setPacked(p.basicType, p.qualifier, p.size, p.matrix, p.array);
    arraySize_ = p.arraySize;
    sampler_ = p.sampler;
}

TType::TType(const std::string& typeName) : typeName_(typeName) {
    setPacked(EbtStruct, EvqLocal, 1, false, false);
}

TType::TType(TBasicType t) { setPacked(t, EvqLocal, 1, false, false); }

TType& TType::operator=(const TType& other) {
    // Needed for more than speed: copyType clears arrayInformationType_, so a self-assignment
    // would lose the pointer before the line below it could read it.
    if (this == &other) return *this;
    copyType(other);
    arrayInformationType_ = other.arrayInformationType_;
    return *this;
}

void TType::copyType(const TType& other) {
    // Only the used bits travel; the high bits of the word stay as they are.
    word_ = (word_ & ~kUsedBits) | (other.word_ & kUsedBits);
    arraySize_ = other.arraySize_;
    sampler_ = other.sampler_;
    furtherValue_ = other.furtherValue_;
    maxArraySize_ = other.maxArraySize_;
    arrayInformationType_ = nullptr;
    fieldName_ = other.fieldName_;
    // A name already built travels with the copy, so changing the copy's type afterwards does not
    // change its mangled name.
    mangledName_ = other.mangledName_;
    typeName_ = other.typeName_;
}

// The result is a plain TType, even when called on an object of a derived class.
std::shared_ptr<TType> TType::clone() const {
    std::shared_ptr<TType> copy(QOR_NEW TType(), QorDeleter(), QorAllocator<TType>());
    copy->copyType(*this);
    return copy;
}

// Qualifier, sampler mark and arrayness keep their earlier values.
void TType::setType(TBasicType t, int32_t size, bool matrix) {
    writeField(kBasicShift, kBasicBits, t);
    writeField(kSizeShift, kSizeBits, size);
    setFlag(kMatrixBit, matrix);
}

void TType::setType(TBasicType t, int32_t size, bool matrix, bool array, int32_t arraySize) {
    setType(t, size, matrix);
    setFlag(kArrayBit, array);
    arraySize_ = arraySize;
}

int32_t TType::getObjectSize() const {
    int32_t n = getInstanceSize();
    // The larger size counts: a float3 array with size 0 and highest size 4 gives 3 * 4 = 12
    // components. If both are 0, the result is 0.
    if (isArray()) n *= std::max(arraySize_, maxArraySize_);
    return n;
}

// Qualifier, names and highest array size take no part. Array sizes are compared only between
// arrays, since a non-array may still carry a leftover size.
bool TType::operator==(const TType& o) const {
    if (!sameElementType(o) || isArray() != o.isArray()) return false;
    if (isArray() && arraySize_ != o.arraySize_) return false;
    return sampler_ == o.sampler_;
}

// These words also form the keys of the legal-operations table, so changing one here makes its
// rows there unreachable.
const char* TType::getBasicString(TBasicType t) {
    switch (t) {
    case EbtVoid: return "void";
    case EbtFloat: return "float";
    case EbtInt: return "int";
    case EbtBool: return "bool";
    case EbtStruct: return "structure";
    case EbtRegion: return "region";
    case EbtImageRef: return "imageRef";
    default: return "unknown type";
    }
}

// A const 3x3 float matrix gives "const 3X3 matrix of float". The matrix test comes before the
// size test because a matrix has a size above 1 too.
std::string TType::getCompleteString() const {
    std::ostringstream s;
    const TypeQualifier q = getQualifier();
    if (q != EvqLocal && q != EvqMember) s << getQualifierString() << ' ';
    if (isArray()) s << "array of ";
    if (isSampler()) s << "sampler of ";
    const int32_t n = getNominalSize();
    if (isMatrix())
        s << n << 'X' << n << " matrix of ";
    else if (n > 1)
        s << n << "-component vector of ";
    s << getBasicString();
    return s.str();
}

// A float3 array of 2 gives "vf3[2]", a scalar float "f1", a 3x3 float matrix "mf3". The size is
// written as one character, which is a digit only for 0 to 9.
void TType::buildMangledName(std::string& out) const {
    if (isMatrix())
        out += 'm';
    else if (isSampler())
        out += 's';
    else if (isVector())
        out += 'v';
    switch (getBasicType()) {
    case EbtFloat: out += 'f'; break;
    case EbtInt: out += 'i'; break;
    case EbtBool: out += 'b'; break;
    case EbtRegion: out += 'r'; break;
    default: break;
    }
    out += char('0' + getNominalSize());
    if (isArray()) out += '[' + std::to_string(arraySize_) + ']';
}

const std::string& TType::getMangledName() {
    if (mangledName_.empty()) {
        buildMangledName(mangledName_);
        // The closing mark also keeps the cached text from ever being empty, so empty can stand
        // for "not built yet".
        mangledName_ += ';';
    }
    return mangledName_;
}

}  // namespace Qor::Kernforge
