// The front end's type descriptor: basic type, qualifier, size, matrix/array/sampler shape and
// three names, with the three text forms (basic name, complete string, mangled name).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "framework/kernforge/common/TypeQualifier.h"
#include "outside/qor_core/Memory.h"

namespace Qor::Kernforge {

// Values go into a signed 6-bit field of TType, so they must stay within -32..31. A new value also
// needs its word in getBasicString, or it prints as "unknown type".
enum TBasicType : int32_t {
    EbtVoid = 0,
    EbtFloat = 1,
    EbtInt = 2,
    EbtBool = 3,
    EbtStruct = 4,
    EbtRegion = 5,
    EbtImageRef = 6,
    EbtAddress = 7,
    EbtSampleOption = 8,
};

// The record grammar actions fill while they read a type.
struct TPublicType {
    TBasicType basicType = EbtVoid;
    TypeQualifier qualifier = EvqLocal;
    int32_t size = 1;
    bool matrix = false;
    bool array = false;
    bool sampler = false;
    int32_t arraySize = 0;
    void* userDef = nullptr;
    void* line = nullptr;

    // Must come before setAggregate and setArray, because it resets size, shape and arrayness. For
    // a const float3 array of 2: setBasic(EbtFloat, EvqConst), setAggregate(3), setArray(true, 2).
    void setBasic(TBasicType bt, TypeQualifier q, void* ln = nullptr) {
        basicType = bt;
        qualifier = q;
        size = 1;
        matrix = array = sampler = false;
        arraySize = 0;
        userDef = nullptr;
        line = ln;
    }
    // Leaving out m clears an earlier matrix mark.
    void setAggregate(int32_t s, bool m = false) {
        size = s;
        matrix = m;
    }
    // The flag and the size are independent: setArray(true) describes an array whose size is 0.
    void setArray(bool a, int32_t s = 0) {
        array = a;
        arraySize = s;
    }
};

// Descriptor with value semantics, apart from the array-information pointer, which assignment
// shares and copyType drops. Most accessors are virtual, and the class's own functions read
// through them, so an override also changes sizes, comparison and text.
class TType {
public:
    // Names empty; the type fields start zeroed (every user sets them before reading).
    TType() = default;
    TType(TBasicType t, TypeQualifier q, int32_t size = 1, bool matrix = false, bool array = false);
    explicit TType(const TPublicType& p);
    explicit TType(const std::string& typeName);
    explicit TType(TBasicType t);
    // The member initialisers run first, which assignment relies on: it keeps the unused high bits
    // of word_, so that word must already hold a value.
    TType(const TType& other) { *this = other; }
    TType& operator=(const TType& other);
    virtual ~TType() = default;

    virtual void setType(TBasicType t, int32_t size, bool matrix);
    virtual void setType(TBasicType t, int32_t size, bool matrix, bool array, int32_t arraySize);
    virtual void setTypeName(const std::string& n) { typeName_ = n; }
    virtual void setFieldName(const std::string& n) { fieldName_ = n; }
    virtual const std::string& getTypeName() const { return typeName_; }
    virtual const std::string& getFieldName() const { return fieldName_; }
    virtual TBasicType getBasicType() const { return TBasicType(readField(kBasicShift, kBasicBits)); }
    virtual TypeQualifier getQualifier() const {
        return TypeQualifier(readField(kQualifierShift, kQualifierBits));
    }
    virtual void changeQualifier(TypeQualifier q) { writeField(kQualifierShift, kQualifierBits, q); }
    // Component count of a vector or side length of a square matrix; 1 for scalars and 0 for a
    // default-built descriptor.
    virtual int32_t getNominalSize() const { return readField(kSizeShift, kSizeBits); }
    // Components of one element, without the array size: a 4x4 matrix gives 16, a float4 gives 4.
    virtual int32_t getInstanceSize() const {
        const int32_t n = getNominalSize();
        return isMatrix() ? n * n : n;
    }
    // Reads the bit directly, because readField would sign-extend a set one-bit field to -1.
    virtual bool isMatrix() const { return (word_ >> kMatrixBit) & 1u; }
    virtual bool isArray() const { return (word_ >> kArrayBit) & 1u; }
    // Does not look at the sampler mark, so a sampler of size 2 counts as a vector too;
    // buildMangledName therefore tests for samplers first.
    virtual bool isVector() const { return getNominalSize() > 1 && !isMatrix(); }
    virtual bool isSampler() const { return sampler_; }
    virtual void setSampler(bool s) { sampler_ = s; }
    virtual bool isRegion() const { return getBasicType() == EbtRegion; }

    // A copy of everything but the array-information pointer.
    void copyType(const TType& other);
    // A shared copy (framework allocator and deleter) without array-information pointer.
    std::shared_ptr<TType> clone() const;

    int32_t getSamplerSize() const { return getNominalSize(); }
    int32_t getArraySize() const { return arraySize_; }
    // Turns the descriptor into an array whatever the size, 0 included; clearArrayness undoes it.
    void setArraySize(int32_t s) {
        arraySize_ = s;
        setFlag(kArrayBit, true);
    }
    int32_t getMaxArraySize() const { return maxArraySize_; }
    // Does not make the descriptor an array: getObjectSize uses this size only while the array
    // flag is set.
    void setMaxArraySize(int32_t s) { maxArraySize_ = s; }
    // The array-information pointer stays as it was.
    void clearArrayness() {
        setFlag(kArrayBit, false);
        arraySize_ = 0;
        maxArraySize_ = 0;
    }
    const TType* getArrayInformationType() const { return arrayInformationType_; }
    TType* getArrayInformationType() { return arrayInformationType_; }
    void setArrayInformationType(TType* t) { arrayInformationType_ = t; }
    // The further 32-bit value copies carry along; its meaning lies with the code that sets it.
    int32_t getFurtherValue() const { return furtherValue_; }
    void setFurtherValue(int32_t v) { furtherValue_ = v; }

    int32_t getObjectSize() const;
    // Leaves out qualifier, arrayness and the sampler mark; operator== adds the last two.
    bool sameElementType(const TType& o) const {
        return getBasicType() == o.getBasicType() && getNominalSize() == o.getNominalSize() &&
               isMatrix() == o.isMatrix();
    }
    bool operator==(const TType& o) const;
    bool operator!=(const TType& o) const { return !(*this == o); }

    static const char* getBasicString(TBasicType t);
    const char* getBasicString() const { return getBasicString(getBasicType()); }
    const char* getQualifierString() const { return Kernforge::getQualifierString(getQualifier()); }
    std::string getCompleteString() const;
    // Built once and cached: later changes of the descriptor keep the earlier text.
    const std::string& getMangledName();

protected:
    void buildMangledName(std::string& out) const;

private:
    // Layout of word_: basic type in bits 0-5, qualifier in 6-12, size in 13-20, then the two
    // flags. Fields must not overlap, and kUsedBits must cover them all, or copyType would leave
    // some behind.
    static constexpr int kBasicShift = 0, kBasicBits = 6;
    static constexpr int kQualifierShift = 6, kQualifierBits = 7;
    static constexpr int kSizeShift = 13, kSizeBits = 8;
    static constexpr int kMatrixBit = 21, kArrayBit = 22;
    static constexpr uint32_t kUsedBits = (1u << 23) - 1;

    // Flipping the sign bit and subtracting it extends the sign. In the 8-bit size field, raw 3
    // gives 131 - 128 = 3 and raw 255 gives 127 - 128 = -1. Sizes thus read back correctly only
    // within -128..127.
    int32_t readField(int shift, int bits) const {
        const uint32_t raw = (word_ >> shift) & ((1u << bits) - 1);
        const uint32_t sign = 1u << (bits - 1);
        return int32_t(raw ^ sign) - int32_t(sign);  // sign-extend
    }
    // Masking after the shift keeps a negative or too wide value out of the neighbouring fields.
    // Excess bits are dropped without an error: size 256 is stored as 0.
    void writeField(int shift, int bits, int32_t value) {
        const uint32_t mask = ((1u << bits) - 1) << shift;
        word_ = (word_ & ~mask) | ((uint32_t(value) << shift) & mask);
    }
    void setFlag(int bit, bool on) { writeField(bit, 1, on ? 1 : 0); }
    void setPacked(TBasicType t, TypeQualifier q, int32_t size, bool matrix, bool array);

    uint32_t word_ = 0;
    int32_t arraySize_ = 0;
    bool sampler_ = false;
    int32_t furtherValue_ = 0;
    int32_t maxArraySize_ = 0;
    // Not owned: the descriptor never deletes it, so the object pointed to must outlive its use
    // through here.
    TType* arrayInformationType_ = nullptr;
    std::string fieldName_;
    // Empty until getMangledName is first called; the setters do not reset it.
    std::string mangledName_;
    std::string typeName_;
};

}  // namespace Qor::Kernforge
