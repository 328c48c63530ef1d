// Feeds arbitrary text to the graph facade's text constructor, on a framework started CPU-only
// as a host starts it (once per process), in CPU mode. Every input must end in a facade (valid
// or holding diagnostics) or in one of the facade's own designed exceptions; a crash, a hang or
// any other exception is a finding. A facade that builds also propagates its domains once. The
// framework is ended at exit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "framework/kernforge/api/Library.h"
#include "framework/loomrun/LoomrunLibrary.h"
#include "framework/pixelhost/Library.h"
#include "framework/sievelet/SieveletLibrary.h"
#include "framework/sievelet/facade/QuentaGFacade.h"
#include "framework/tidewire/Library.h"
#include "outside/nuk/Nuk.h"
#include "outside/qor_core/Exceptions.h"
#include "outside/qor_core/Library.h"
#include "outside/qor_ogl/Library.h"

namespace {

// Ends the framework as a host does before it exits: the libraries give back what they pool
// (runtime contexts among it), which a leak check at exit would otherwise report.
void stopFramework() {
    Qor::Sievelet::Library::terminate();
    Qor::Loomrun::Library::terminate();
    Qor::Kernforge::Library::terminate();
    Nuk::uninstall();
    Qor::Pixelhost::Library::terminate();
    Qor::Tidewire::Library::terminate();
    Qor::OGL::Library::terminate();
    Qor::Core::Library::terminate();
}

bool startFramework() {
    Qor::Core::Library::initialize();
    Qor::OGL::Library::initialize();
    Qor::Tidewire::Library::initialize();
    Qor::Pixelhost::Library::initialize(static_cast<const Qor::OGL::Context*>(nullptr), {});
    Nuk::install();
    Qor::Kernforge::Library::initialize();
    Qor::Loomrun::Library::initialize(false);
    Qor::Sievelet::Library::initialize();
    if (!Qor::Sievelet::Library::isInitialized()) return false;
    std::atexit(&stopFramework);
    return true;
}

// The facade's and the graph checks' own refusals.
bool isDesignedRefusal(const Qor::LocatedException& e) {
    return e.file() == "QuentaGFacade" || e.file() == "GraphAnalyzer";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = startFramework();
    if (!ready) std::abort();
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        Qor::QuentaGFacade facade(text, nullptr, Qor::QuentaGFacade::CPU_MODE,
                                  Qor::QuentaGFacade::CW_CPU_INPUT_ADAPTER_MODE,
                                  Qor::QuentaGFacade::CW_CPU_OUTPUT_ADAPTER_MODE);
        if (facade.getState() == 0) facade.propagateDODs();
    } catch (const Qor::LocatedException& e) {
        if (!isDesignedRefusal(e)) throw;
    }
    return 0;
}
