// Tests look into graphs directly: an invalid graph hides its contents from its accessors.
#pragma once

#include <vector>

#include "framework/kernforge/graph/Graph.h"

namespace Qor::Kernforge {

struct GraphTestAccess {
    static std::vector<ErrorWarningInfo>& diagnostics(Graph& g) { return g.errorsAndWarnings_; }
    static GraphInterface& interface(Graph& g) { return g.graphInterface_; }
    static std::vector<KernelInfo>& kernels(Graph& g) { return g.embeddedKernelVector_; }
    static std::vector<NodeInfo>& nodes(Graph& g) { return g.nodeVector_; }
    static std::vector<ConnectionInfo>& connections(Graph& g) { return g.connectionVector_; }
};

}  // namespace Qor::Kernforge
