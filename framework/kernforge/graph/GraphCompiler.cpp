#include "framework/kernforge/graph/GraphCompiler.h"

#include "framework/kernforge/graph/GraphParser.h"
#include "framework/kernforge/parser/CompileDriver.h"

namespace Qor::Kernforge {

GraphCompiler::GraphCompiler(const std::string& graphText) {
    // The reader's XML engine table is process-wide too, and the reader checks metadata with
    // the front end.
    const auto oneCompileAtATime = lockFrontEnd();
    GraphParser parser(graphText);
    pGraph_ = parser.pGraph();
}

GraphCompiler::~GraphCompiler() = default;

}  // namespace Qor::Kernforge
