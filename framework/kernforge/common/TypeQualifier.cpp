/*
 * Maps each storage qualifier to its enumerator name, its display text and two write permissions.
 * One constant table holds a row per qualifier, and the public functions reach it through indexOf,
 * which turns the enum value into a checked row number. Display texts are joined from the shared
 * words on first use and kept from then on.
 */
#include "framework/kernforge/common/TypeQualifier.h"

#include <array>
#include <string>

#include "framework/kernforge/common/TypeQualifierConstants.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor::Kernforge {

// Set from literals at constant initialisation, so the words are ready before any run-time
// initialiser needs them.
const char* const TypeQualifierConstants::localString_ = "local";
const char* const TypeQualifierConstants::memberString_ = "member";
const char* const TypeQualifierConstants::constString_ = "const";
const char* const TypeQualifierConstants::interpolatedString_ = "interpolated";
const char* const TypeQualifierConstants::inString_ = "in";
const char* const TypeQualifierConstants::outString_ = "out";
const char* const TypeQualifierConstants::inOutString_ = "inout";
const char* const TypeQualifierConstants::globalString_ = "global";
const char* const TypeQualifierConstants::parameterString_ = "parameter";
const char* const TypeQualifierConstants::dependentString_ = "dependent";
const char* const TypeQualifierConstants::internalString_ = "internal";
const char* const TypeQualifierConstants::inputString_ = "input";
const char* const TypeQualifierConstants::vertexString_ = "vertex";
const char* const TypeQualifierConstants::imageString_ = "image";
const char* const TypeQualifierConstants::outputString_ = "output";
const char* const TypeQualifierConstants::pixelString_ = "pixel";
const char* const TypeQualifierConstants::fragmentString_ = "fragment";
const char* const TypeQualifierConstants::clipCoordString_ = "clipcoord";

namespace {

using W = TypeQualifierConstants;

// Holds the addresses of the word pointers, not the words: the addresses are constant expressions,
// which lets the table be constexpr, while the pointers' values could not be read there.
struct QualifierRow {
    const char* enumerator;
    // The display text's words; the second is null for a one-word text.
    const char* const* first;
    const char* const* second;
    // Also true for the out and inout parameter qualifiers, not just for names starting with
    // EvqGlobal.
    bool writableGlobal;
    bool writableArgument;
};

// A row's position is the enum value, so rows must stand in enumerator order: EvqGlobalDependent =
// 4 is the fifth row. A swapped row would compile and give wrong names and permissions.
constexpr QualifierRow kQualifiers[] = {
    {"EvqLocal", &W::localString_, nullptr, false, false},
    {"EvqMember", &W::memberString_, nullptr, false, false},
    {"EvqConst", &W::constString_, nullptr, false, false},
    {"EvqGlobalParameter", &W::globalString_, &W::parameterString_, false, false},
    {"EvqGlobalDependent", &W::globalString_, &W::dependentString_, true, false},
    {"EvqGlobalInternal", &W::globalString_, &W::internalString_, false, false},
    {"EvqGlobalInputImage", &W::inputString_, &W::imageString_, false, false},
    {"EvqGlobalOutputPixel", &W::outputString_, &W::pixelString_, true, false},
    {"EvqGlobalOutputFragment", &W::outputString_, &W::fragmentString_, true, false},
    {"EvqGlobalInputVertex", &W::inputString_, &W::vertexString_, false, false},
    {"EvqGlobalInterpolated", &W::interpolatedString_, nullptr, true, false},
    {"EvqGlobalOutputVertex", &W::outputString_, &W::vertexString_, true, false},
    {"EvqGlobalOutputClipSpacePosition", &W::outputString_, &W::clipCoordString_, true, false},
    {"EvqFunctionParameterIn", &W::inString_, nullptr, false, false},
    {"EvqFunctionParameterOut", &W::outString_, nullptr, true, true},
    {"EvqFunctionParameterInOut", &W::inOutString_, nullptr, true, true},
    {"EvqFunctionParameterConst", &W::constString_, nullptr, false, false},
};

// A new enumerator without a row lands at or above this count and is refused by indexOf.
constexpr std::size_t kCount = std::size(kQualifiers);

// Compares as a signed number, so that negative values are caught as well before the table is
// indexed.
std::size_t indexOf(TypeQualifier q) {
    const auto index = static_cast<int32_t>(q);
    QOR_CHECK(index >= 0 && index < int32_t(kCount), "false");
    return std::size_t(index);
}

const QualifierRow& row(TypeQualifier q) { return kQualifiers[indexOf(q)]; }

}  // namespace

// The array is built on the first call and lives on as a static, so the returned pointer stays
// valid after the call. Texts are not unique: EvqConst and EvqFunctionParameterConst both give
// "const".
const char* getQualifierString(TypeQualifier q) {
    static const std::array<std::string, kCount> texts = [] {
        std::array<std::string, kCount> t;
        for (std::size_t i = 0; i < kCount; ++i) {
            t[i] = *kQualifiers[i].first;
            // The words "global" and "parameter" become "global parameter"; one-word rows stay as
            // they are.
            if (kQualifiers[i].second) t[i] += std::string(" ") + *kQualifiers[i].second;
        }
        return t;
    }();
    return texts[indexOf(q)].c_str();
}

// Without this overload the enum would print as its number. These names, unlike the display texts,
// differ for every qualifier.
std::ostream& operator<<(std::ostream& os, TypeQualifier q) { return os << row(q).enumerator; }

bool isGlobalQualifierWritable(TypeQualifier q) { return row(q).writableGlobal; }

// True for out and inout only; a const or in parameter gives false.
bool isArgumentQualifierWritable(TypeQualifier q) { return row(q).writableArgument; }

}  // namespace Qor::Kernforge
