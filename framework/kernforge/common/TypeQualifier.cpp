#include "framework/kernforge/common/TypeQualifier.h"

#include "outside/qor_core/Exceptions.h"

namespace Qor::Kernforge {
namespace {

struct QualifierRow {
    const char* enumerator;
    const char* display;
    bool writableGlobal;
    bool writableArgument;
};

constexpr QualifierRow kQualifiers[] = {
    {"EvqLocal", "local", false, false},
    {"EvqMember", "member", false, false},
    {"EvqConst", "const", false, false},
    {"EvqGlobalParameter", "global parameter", false, false},
    {"EvqGlobalDependent", "global dependent", true, false},
    {"EvqGlobalInternal", "global internal", false, false},
    {"EvqGlobalInputImage", "input image", false, false},
    {"EvqGlobalOutputPixel", "output pixel", true, false},
    {"EvqGlobalOutputFragment", "output fragment", true, false},
    {"EvqGlobalInputVertex", "input vertex", false, false},
    {"EvqGlobalInterpolated", "interpolated", true, false},
    {"EvqGlobalOutputVertex", "output vertex", true, false},
    {"EvqGlobalOutputClipSpacePosition", "output clipcoord", true, false},
    {"EvqFunctionParameterIn", "in", false, false},
    {"EvqFunctionParameterOut", "out", true, true},
    {"EvqFunctionParameterInOut", "inout", true, true},
    {"EvqFunctionParameterConst", "const", false, false},
};

const QualifierRow& row(TypeQualifier q) {
    const auto index = static_cast<int32_t>(q);
    QOR_CHECK(index >= 0 && index < int32_t(std::size(kQualifiers)), "false");
    return kQualifiers[index];
}

}  // namespace

const char* getQualifierString(TypeQualifier q) { return row(q).display; }

std::ostream& operator<<(std::ostream& os, TypeQualifier q) { return os << row(q).enumerator; }

bool isGlobalQualifierWritable(TypeQualifier q) { return row(q).writableGlobal; }

bool isArgumentQualifierWritable(TypeQualifier q) { return row(q).writableArgument; }

}  // namespace Qor::Kernforge
