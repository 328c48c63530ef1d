// Feeds arbitrary text to the graph compiler, on a library started as a host starts it (once
// per process). Every text must end in a graph, valid or not, whose text form and diagnostics
// can be written; any exception, crash or hang is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "framework/kernforge/api/Diagnostics.h"
#include "framework/kernforge/api/Library.h"
#include "framework/kernforge/graph/GraphCompiler.h"
#include "framework/pixelhost/Library.h"
#include "framework/tidewire/Library.h"
#include "outside/nuk/Nuk.h"
#include "outside/qor_core/Library.h"
#include "outside/qor_ogl/Context.h"
#include "outside/qor_ogl/Library.h"

namespace {

using namespace Qor;
using namespace Qor::Kernforge;

bool startLibrary() {
    Core::Library::initialize();
    OGL::Library::initialize();
    static OGL::Context context;
    context.makeCurrent();
    Tidewire::Library::initialize();
    Pixelhost::Library::initialize(&context, VideoMemory::Configuration());
    Nuk::install();
    Library::initialize();
    return Library::isInitialized();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = startLibrary();
    if (!ready) std::abort();
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::shared_ptr<Graph> graph = GraphCompiler(text).pGraph();
    if (!graph) std::abort();
    std::ostringstream os;
    os << *graph << graph->errorsAndWarnings();
    if (graph->isValid()) {
        for (const ConnectionInfo& c : graph->connectionVector()) os << c.lineNumber();
        for (const NodeInfo& n : graph->nodeVector()) os << n.evaluateParametersStartLineNumber();
    }
    return 0;
}
