// The start-up compile of the embedded kernel library: the blend-mode function library first
// (any error or warning stops start-up with InternalException "There were errors compiling the
// quenta import libraries"), then every start-up kernel against it, each registered as a node
// type under its own metadata when it compiles and left out silently when it does not. A text
// that is not exactly one kernel stops start-up ("compiler.kernels().size() == 1"), as does a
// registration the registry refuses. Called by Library::initialize only.
#pragma once

#include <vector>

namespace Qor::Sievelet {

void InitializeGlintworkLibrary();

// The start-up kernel texts in compile order.
const std::vector<const char*>& startupKernelTexts();

namespace detail {
// InitializeGlintworkLibrary over the given library text and kernel texts (tests feed broken
// ones through it).
void initializeGlintworkLibrary(const char* blendModeLibrary, const std::vector<const char*>& kernelTexts);
}  // namespace detail

}  // namespace Qor::Sievelet
