/*
 * Prints a node for a graph dump: the heading goes straight to the stream, the function text
 * through an indenting wrapper around it.
 */
#include "framework/kernforge/graph/KernelInfo.h"

#include "outside/qor_core/Logging.h"

namespace Qor::Kernforge {

std::ostream& operator<<(std::ostream& os, const NodeInfo& node) {
    os << "node " << node.id() << " " << node.metaData() << "\n";
    Qor::Logging::FilteringOStream indented(os, Qor::Logging::LoggingInserter(2));
    indented << node.evaluateParametersFunction();
    return os;
}

}  // namespace Qor::Kernforge
