/*
 * Prints a graph interface in a fixed order. Lists go through a filtering stream that wraps the
 * caller's stream and indents by two, while headings go to the caller's stream directly, so an
 * indenting stream has to end before the next direct write.
 */
#include "framework/kernforge/graph/GraphInterface.h"

#include "outside/qor_core/Logging.h"

namespace Qor::Kernforge {

namespace {

// Numbered names, then an empty line; the numbered lines indented by two.
void printNumbered(std::ostream& os, const char* heading, const std::vector<std::string>& names) {
    os << heading;
    {
        Qor::Logging::FilteringOStream filtered(os, Qor::Logging::LoggingInserter(2));
        // Numbers start at 0, so the names a and b print as "0 a" and "1 b".
        for (std::size_t i = 0; i < names.size(); ++i) filtered << i << " " << names[i] << "\n";
    }
    os << "\n";
}

void printImages(std::ostream& os, const char* heading, const std::vector<ImageInfo>& images) {
    os << heading;
    // No inner block is needed here: nothing is written to os after the list, and the stream ends
    // with the function.
    Qor::Logging::FilteringOStream filtered(os, Qor::Logging::LoggingInserter(2));
    for (const ImageInfo& image : images) filtered << "image" << image.nChannels << " " << image.name << "\n";
}

}  // namespace

std::ostream& operator<<(std::ostream& os, const GraphInterface& graph) {
    os << "Graph name : " << graph.name() << "\n";
    printParameterVector(os, graph.graphMetadata());
    for (const NameTypeMetadata& parameter : graph.parameters()) printGraphParameter(os, parameter);
    printNumbered(os, "Ordered parameter list:\n", graph.orderedParameters());
    printImages(os, "Input images:\n", graph.inputImages());
    printNumbered(os, "Ordered input image list:\n", graph.orderedImageParameters());
    printImages(os, "Output images:\n", graph.outputImages());
    return os;
}

}  // namespace Qor::Kernforge
