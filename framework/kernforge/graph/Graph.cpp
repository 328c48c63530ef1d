/*
 * Guards access to a graph that has been read, and prints it. The diagnostics decide: isValid()
 * looks for an entry of kind kInfoError, and the other accessors defined here run that check
 * before they return a reference into the graph. The print operator reads through the same
 * accessors.
 */
#include "framework/kernforge/graph/Graph.h"

#include <algorithm>

#include "outside/qor_core/Exceptions.h"
#include "outside/qor_core/Logging.h"
#include "outside/qor_core/Memory.h"

namespace Qor::Kernforge {

bool Graph::isValid() const {
    return std::none_of(errorsAndWarnings_.begin(), errorsAndWarnings_.end(),
                        [](const ErrorWarningInfo& info) { return info.kind == kInfoError; });
}

const GraphInterface& Graph::graphInterface() const {
    QOR_CHECK(isValid(), "isValid()");
    return graphInterface_;
}

const std::vector<KernelInfo>& Graph::embeddedKernelVector() const {
    QOR_CHECK(isValid(), "isValid()");
    return embeddedKernelVector_;
}

const std::vector<NodeInfo>& Graph::nodeVector() const {
    QOR_CHECK(isValid(), "isValid()");
    return nodeVector_;
}

const std::vector<ConnectionInfo>& Graph::connectionVector() const {
    QOR_CHECK(isValid(), "isValid()");
    return connectionVector_;
}

// The allocator argument serves the shared pointer's control block; the deleter is the counterpart
// of QOR_NEW for the graph itself.
std::shared_ptr<Graph> makeGraph() { return std::shared_ptr<Graph>(QOR_NEW Graph(), QorDeleter(), QorAllocator<Graph>()); }

std::ostream& operator<<(std::ostream& os, const Graph& graph) {
    // Tested first because graphInterface() and the other accessors below throw for an invalid
    // graph.
    if (!graph.isValid()) return os << "invalid graph";
    os << graph.graphInterface();
    const std::vector<KernelInfo>& kernels = graph.embeddedKernelVector();
    os << kernels.size() << " embedded kernels\n";
    for (size_t i = 0; i < kernels.size(); ++i) {
        os << "Kernel " << i << "\n";
        {
            // The block ends the indenting stream before the next write goes to os directly.
            Qor::Logging::FilteringOStream indented(os, Qor::Logging::LoggingInserter(2));
            indented << kernels[i];
        }
        os << "\n";
    }
    os << "\n";
    for (const NodeInfo& node : graph.nodeVector()) os << node << "\n";
    for (const ConnectionInfo& connection : graph.connectionVector()) os << connection << "\n";
    return os;
}

}  // namespace Qor::Kernforge
