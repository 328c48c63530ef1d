/*
 * Implements the scalar types, which differ by their kind alone, and the word table for
 * sample-option values. Printing a type writes the one word of its kind, while printing a
 * sample-option value walks the table and tests each row against its 4-bit field.
 */
#include "framework/kernforge/type/AtomicType.h"

#include "framework/kernforge/type/BinaryClassIds.h"
#include "framework/kernforge/type/ObjectGraphWriter.h"
#include "framework/kernforge/type/SampleOptionWords.h"
#include "framework/kernforge/type/TypeConstants.h"

namespace Qor::Kernforge {

std::shared_ptr<AtomicType> AtomicType::create(PrimitiveType kind) {
    return own(new (kMemoryTypeObject, __FILE__, __LINE__) AtomicType(kind));
}

int32_t AtomicType::binaryClassId() const { return BinaryClassIds::ATOMIC_TYPE; }

void AtomicType::serialize(std::ostream& os, std::shared_ptr<SerializationContext>) const {
    switch (kind_) {
    case Bool: os << TypeConstants::boolTypeString_; break;
    case Float: os << TypeConstants::floatTypeString_; break;
    case Int: os << TypeConstants::intTypeString_; break;
    case SampleOption: os << TypeConstants::sampleOptionTypeString_; break;
    }
}

bool AtomicType::operator==(const Type& other) const {
    if (!other.isAtomic()) return false;
    const auto* o = dynamic_cast<const AtomicType*>(&other);
    // A failed cast counts as unequal, so the kind is read only from a real AtomicType.
    return o != nullptr && o->kind_ == kind_;
}

void AtomicType::persistToObjectGraphWriterAux(ObjectGraphWriter& writer) const {
    // Stores the enumerator's number, so renumbering PrimitiveType would change what a graph says.
    writer.writeEnum(kind_);
}

const char* const SampleOptionConstants::nearestString_ = "nearest";
const char* const SampleOptionConstants::linearString_ = "linear";
const char* const SampleOptionConstants::mipDisableString_ = "mipdisable";
const char* const SampleOptionConstants::mipNearestString_ = "mipnearest";
const char* const SampleOptionConstants::mipLinearString_ = "miplinear";
const char* const SampleOptionConstants::clampString_ = "clamp";
const char* const SampleOptionConstants::repeatString_ = "repeat";
const char* const SampleOptionConstants::twoDString_ = "2D";
const char* const SampleOptionConstants::cubeString_ = "cube";
const char* const SampleOptionConstants::threeDString_ = "3D";

const std::array<SampleOptionWord, 10>& sampleOptionWords() {
    using W = SampleOptionConstants;
    using S = SampleOptions;
    // Each row holds a word, the shift of its field and the content it stands for. Row order fixes
    // the order of the printed words: mip-mapping follows filter although its bits lie higher.
    static const std::array<SampleOptionWord, 10> words = {{
        {W::nearestString_, S::kFilterShift, 0},
        {W::linearString_, S::kFilterShift, 1},
        {W::mipDisableString_, S::kMipMappingShift, 0},
        {W::mipNearestString_, S::kMipMappingShift, 1},
        {W::mipLinearString_, S::kMipMappingShift, 2},
        {W::clampString_, S::kWrappingShift, 0},
        {W::repeatString_, S::kWrappingShift, 1},
        {W::twoDString_, S::kDimensionalityShift, 0},
        {W::cubeString_, S::kDimensionalityShift, 1},
        {W::threeDString_, S::kDimensionalityShift, 2},
    }};
    return words;
}

void printSampleOptions(std::ostream& os, int32_t sampleOptions) {
    // The words come field by field; a field's words name distinct values, so at most one
    // of them matches its content.
    const uint32_t value = static_cast<uint32_t>(sampleOptions);
    // For 0x21010100 the filter field is 1, mip-mapping 2, wrapping 1 and dimensionality 1, which
    // prints "linear miplinear repeat cube ". For 0 the words are "nearest mipdisable clamp 2D ".
    for (const SampleOptionWord& word : sampleOptionWords())
        if (((value >> word.shift) & SampleOptions::kFieldMask) == word.value) os << word.text << ' ';
}

}  // namespace Qor::Kernforge
