/*
 * Gives access to a material kernel's bindable values, by qualifier or all together, and prints
 * the whole interface as text. The printer fetches each group through the qualifier overload, so
 * it reads the stored lists without copying them.
 */
#include "framework/kernforge/backend_utils/MaterialKernelInterface.h"

#include "framework/kernforge/PluralSuffix.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor::Kernforge {

// The result refers to a member list, so it is valid only as long as this object lives.
const std::vector<NameTypeMetadata>& MaterialKernelInterface::externalGlobals(TypeQualifier qualifier) const {
    switch (qualifier) {
    case EvqGlobalParameter: return parameters_;
    case EvqGlobalInputVertex: return inputVertexes_;
    case EvqGlobalInterpolated: return interpolated_;
    default: QOR_THROW("This type qualifier is not supported in material kernel");
    }
}

// The group boundaries are not recorded in the result: with 2 parameters, 1 input vertex and 3
// interpolated values, the interpolated ones start at index 3, which a caller must work out from
// the group sizes.
std::vector<NameTypeMetadata> MaterialKernelInterface::externalGlobals() const {
    std::vector<NameTypeMetadata> all(parameters_);
    all.insert(all.end(), inputVertexes_.begin(), inputVertexes_.end());
    all.insert(all.end(), interpolated_.begin(), interpolated_.end());
    return all;
}

std::ostream& operator<<(std::ostream& os, const MaterialKernelInterface& mi) {
    os << mi.name() << "\n";
    // Empty metadata leaves out the angle brackets too, whereas the sections below print their
    // heading even with a count of 0.
    if (!mi.materialKernelMetadata().empty()) {
        os << "<\n";
        printParameterVector(os, mi.materialKernelMetadata());
        os << ">\n";
    }
    const auto& images = mi.inputImages();
    os << images.size() << " input image" << pluralSuffix(images.size()) << ":\n" << images << "\n";
    const auto& outputs = mi.outputPixels();
    os << outputs.size() << " output image" << pluralSuffix(outputs.size()) << ":\n" << outputs << "\n";
    const auto& parameters = mi.externalGlobals(EvqGlobalParameter);
    os << parameters.size() << " parameter" << pluralSuffix(parameters.size()) << ":\n";
    printParameterList(os, parameters) << "\n";
    const auto& inputs = mi.externalGlobals(EvqGlobalInputVertex);
    os << inputs.size() << " input vertices" << ":\n";
    printParameterList(os, inputs) << "\n";
    const auto& interpolated = mi.externalGlobals(EvqGlobalInterpolated);
    os << interpolated.size() << " interpolated" << pluralSuffix(interpolated.size()) << ":\n";
    printParameterList(os, interpolated) << "\n";
    return os;
}

}  // namespace Qor::Kernforge
