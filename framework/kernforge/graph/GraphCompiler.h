// The entry through which callers turn graph-language text into a Graph: the whole document is
// read in the constructor; afterwards the compiler only hands out the graph, valid or not
// (callers tell them apart with Graph::isValid and read the reasons from its diagnostics).
// Kernel and function texts in the graph stay text. Throws InternalException
// ("molInitializer.pParser()") only when the XML engine cannot be started.
#pragma once

#include <memory>
#include <string>

#include "framework/kernforge/graph/Graph.h"

namespace Qor::Kernforge {

class GraphCompiler {
public:
    explicit GraphCompiler(const std::string& graphText);
    ~GraphCompiler();
    GraphCompiler(const GraphCompiler&) = delete;
    GraphCompiler& operator=(const GraphCompiler&) = delete;

    // The same graph on every call; it outlives the compiler in the copies handed out.
    std::shared_ptr<Graph> pGraph() const { return pGraph_; }

private:
    std::shared_ptr<Graph> pGraph_;
};

}  // namespace Qor::Kernforge
