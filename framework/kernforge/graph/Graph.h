// A graph document as read: the interface the graph shows, the kernel texts embedded in it,
// its nodes and connections, and the diagnostics of the read. Kernel and function texts stay
// text; nothing here compiles them.
//
// The graph reader is the only writer and fills a graph once. A graph with an error among its
// diagnostics shows nothing but the diagnostics: the other accessors throw "isValid()".
#pragma once

#include <memory>
#include <ostream>
#include <vector>

#include "framework/kernforge/graph/GraphInterface.h"
#include "framework/kernforge/graph/KernelInfo.h"
#include "framework/kernforge/graph/LocationInfo.h"
#include "framework/kernforge/parser/ErrorWarningInfo.h"

namespace Qor::Kernforge {

class GraphParser;

class Graph {
public:
    // Everything empty; an empty graph is valid.
    Graph() = default;
    ~Graph() = default;

    // No error among the diagnostics (warnings do not count).
    bool isValid() const;
    const std::vector<ErrorWarningInfo>& errorsAndWarnings() const { return errorsAndWarnings_; }
    // Each requires isValid().
    const GraphInterface& graphInterface() const;
    // In document order.
    const std::vector<KernelInfo>& embeddedKernelVector() const;
    // In the order in which the node elements end.
    const std::vector<NodeInfo>& nodeVector() const;
    // In document order.
    const std::vector<ConnectionInfo>& connectionVector() const;

private:
    friend class GraphParser;
    // Tests fill graphs directly.
    friend struct GraphTestAccess;

    GraphInterface graphInterface_;
    std::vector<KernelInfo> embeddedKernelVector_;
    std::vector<NodeInfo> nodeVector_;
    std::vector<ConnectionInfo> connectionVector_;
    std::vector<ErrorWarningInfo> errorsAndWarnings_;
};

// A new empty graph made with the framework allocator, owned by a shared pointer whose deleter
// gives the memory back to it.
std::shared_ptr<Graph> makeGraph();

// "invalid graph" for a graph with errors. Otherwise the interface, "<n> embedded kernels",
// each kernel ("Kernel i", the kernel indented by two, a line end), an empty line, then each
// node and each connection on lines of their own.
std::ostream& operator<<(std::ostream& os, const Graph& graph);

}  // namespace Qor::Kernforge
