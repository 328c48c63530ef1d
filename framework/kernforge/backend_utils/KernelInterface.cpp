/*
 * Renders an interface as readable text, reading it only through its accessors and changing
 * nothing. The stream operator fixes the order of the sections, and each counted section takes the
 * number and the plural suffix from the size of the same map. Nested entries go through a
 * short-lived indenting stream laid over the caller's stream, while headings go to the caller's
 * stream directly.
 */
#include "framework/kernforge/backend_utils/KernelInterface.h"

#include "framework/kernforge/PluralSuffix.h"
#include "outside/qor_core/Logging.h"

namespace Qor::Kernforge {

namespace {

// A stream over the same buffer that indents every line by two blanks.
class Indented : public Qor::Logging::FilteringOStream {
public:
    explicit Indented(std::ostream& os) : FilteringOStream(os, Qor::Logging::LoggingInserter(2)) {}
};

// Positions are printed from 0, so the names "b", "a" give the lines "0 b" and "1 a". An empty
// list still prints its heading and the closing blank line.
void printOrderedNames(std::ostream& os, const char* heading, const KernelInterface::NameList& names) {
    os << heading;
    {
        // The inner block ends the filter's life before anything is written to os directly again,
        // so the blank line that follows is not indented.
        Indented filtered(os);
        for (std::size_t i = 0; i < names.size(); ++i) filtered << i << " " << names[i] << "\n";
    }
    os << "\n";
}

}  // namespace

// Writes its own two blanks instead of using the indenting stream, so callers pass the plain
// stream; a filtered one would indent the names twice.
std::ostream& printParameterMap(std::ostream& os, const KernelInterface::ParameterMap& parameters) {
    for (const auto& [name, parameter] : parameters) {
        os << "  " << name << "\n";
        if (!parameter.metadata().empty()) {
            os << "  <\n";
            printParameterVector(os, parameter.metadata());
            os << "  >\n";
        }
    }
    return os;
}

std::ostream& operator<<(std::ostream& os, const KernelInterface& ki) {
    os << ki.name() << "\n";
    if (!ki.kernelMetadata().empty()) {
        os << "<\n";
        printParameterVector(os, ki.kernelMetadata());
        os << ">\n";
    }

    os << ki.inputMap().size() << " input image" << pluralSuffix(ki.inputMap().size()) << ":\n";
    {
        Indented filtered(os);
        for (const auto& [name, input] : ki.inputMap()) filtered << "name: " << name << "\n" << input << "\n";
    }
    printOrderedNames(os, "Ordered input image list:\n", ki.orderedImageParameters());

    os << ki.outputMap().size() << " output image" << pluralSuffix(ki.outputMap().size()) << ":\n";
    {
        Indented filtered(os);
        printOutputMap(filtered, ki.outputMap(), "\n");
    }

    os << ki.parameterMap().size() << " parameter" << pluralSuffix(ki.parameterMap().size()) << ":\n";
    printParameterMap(os, ki.parameterMap());
    printOrderedNames(os, "Ordered parameter list:\n", ki.orderedParameters());

    os << ki.dependentMap().size() << " dependent parameter" << pluralSuffix(ki.dependentMap().size()) << ":\n";
    {
        Indented filtered(os);
        for (const auto& entry : ki.dependentMap()) filtered << entry.first << "\n";
    }
    printOrderedNames(os, "Ordered dependent list:\n", ki.orderedDependents());

    // The per-pixel subsets come last and print names in map order only, with no ordered list
    // after them.
    const auto& perPixelParameters = ki.perPixelFunctionsParameterMap();
    os << perPixelParameters.size() << " per-pixel function parameter" << pluralSuffix(perPixelParameters.size())
       << ":\n";
    printParameterMap(os, perPixelParameters);

    const auto& perPixelDependents = ki.perPixelFunctionsDependentMap();
    os << perPixelDependents.size() << " per-pixel function dependent parameter"
       << pluralSuffix(perPixelDependents.size()) << ":\n";
    {
        Indented filtered(os);
        for (const auto& entry : perPixelDependents) filtered << entry.first << "\n";
    }
    return os;
}

}  // namespace Qor::Kernforge
