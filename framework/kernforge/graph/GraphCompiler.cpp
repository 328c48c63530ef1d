#include "framework/kernforge/graph/GraphCompiler.h"

#include "framework/kernforge/graph/GraphParser.h"

namespace Qor::Kernforge {

GraphCompiler::GraphCompiler(const std::string& graphText) {
    GraphParser parser(graphText);
    pGraph_ = parser.pGraph();
}

GraphCompiler::~GraphCompiler() = default;

}  // namespace Qor::Kernforge
