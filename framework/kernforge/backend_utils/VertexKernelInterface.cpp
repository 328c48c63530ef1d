/*
 * Gives access to a vertex kernel's parameters, input vertices and output vertices, singly or
 * joined, and prints the whole interface as text.
 */
#include "framework/kernforge/backend_utils/VertexKernelInterface.h"

#include "framework/kernforge/PluralSuffix.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor::Kernforge {

// Returns a reference to the member list, valid only as long as this object; any other qualifier
// throws.
const std::vector<NameTypeMetadata>& VertexKernelInterface::externalGlobals(TypeQualifier qualifier) const {
    switch (qualifier) {
    case EvqGlobalParameter: return parameters_;
    case EvqGlobalInputVertex: return inputVertexes_;
    case EvqGlobalOutputVertex: return outputVertexes_;
    default: QOR_THROW("This type qualifier is not supported in vertex kernel");
    }
}

// Builds a new list in a fixed order. With two parameters, one input and one output, the input is
// at index 2 and the output at index 3.
std::vector<NameTypeMetadata> VertexKernelInterface::externalGlobals() const {
    std::vector<NameTypeMetadata> all(parameters_);
    all.insert(all.end(), inputVertexes_.begin(), inputVertexes_.end());
    all.insert(all.end(), outputVertexes_.begin(), outputVertexes_.end());
    return all;
}

std::ostream& operator<<(std::ostream& os, const VertexKernelInterface& vi) {
    os << vi.name() << "\n";
    // Only the metadata block disappears when empty; the other sections are printed even with a
    // count of 0.
    if (!vi.vertexKernelMetadata().empty()) {
        os << "<\n";
        printParameterVector(os, vi.vertexKernelMetadata());
        os << ">\n";
    }
    const auto& images = vi.inputImages();
    os << images.size() << " input image" << pluralSuffix(images.size()) << ":\n" << images << "\n";
    const auto& parameters = vi.externalGlobals(EvqGlobalParameter);
    os << parameters.size() << " parameter" << pluralSuffix(parameters.size()) << ":\n";
    printParameterList(os, parameters) << "\n";
    const auto& inputs = vi.externalGlobals(EvqGlobalInputVertex);
    os << inputs.size() << " input vertices" << ":\n";
    printParameterList(os, inputs) << "\n";
    const auto& outputs = vi.externalGlobals(EvqGlobalOutputVertex);
    os << outputs.size() << " output vertices" << ":\n";
    printParameterList(os, outputs) << "\n";
    return os;
}

}  // namespace Qor::Kernforge
