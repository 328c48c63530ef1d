/*
 * Keeps one atomic flag that initialize sets, terminate clears and any thread may read.
 */
#include "outside/qor_ogl/Library.h"

#include <atomic>

namespace Qor::OGL {
namespace {
std::atomic<bool> initialized{false};
}

void Library::initialize() { initialized = true; }
void Library::terminate() { initialized = false; }
bool Library::isInitialized() { return initialized; }

}  // namespace Qor::OGL
