// The checks a graph facade runs before it declares a graph-built pipeline ready: every
// connection names an existing node and connector, no input is fed twice, the node graph has
// no cycle and every input and output of every node is connected. Only reports (errors at
// line 0, in the order found); changes nothing. A node-to-node connection from or to a node
// the facade did not create throws InternalException "iter != graph.end()" or
// "pos != graph.end()" (source "GraphAnalyzer").
#pragma once

#include <memory>
#include <vector>

#include "framework/kernforge/graph/Graph.h"
#include "framework/kernforge/parser/ErrorWarningInfo.h"
#include "framework/sievelet/facade/QuentaGFacade.h"

namespace Qor {

class GraphAnalyzer {
public:
    GraphAnalyzer(std::shared_ptr<Kernforge::Graph> graph, const QuentaGFacade::FacadeNodeMap& nodes);
    ~GraphAnalyzer();

    bool isValid() const;
    const std::vector<Kernforge::ErrorWarningInfo>& errorsAndWarnings() const { return errorsAndWarnings_; }

private:
    std::shared_ptr<Kernforge::Graph> graph_;
    std::vector<Kernforge::ErrorWarningInfo> errorsAndWarnings_;
};

}  // namespace Qor
