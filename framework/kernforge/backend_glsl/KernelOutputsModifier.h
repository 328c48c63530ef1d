// Rewrites a private copy of a kernel before GLSL is written from it: every use of an output
// pixel goes to a kernel-scope temporary "temp_" + name of the same channel count, and the
// kernel function writes each output once, from its temporary, as its last statements and
// before each of its own `return` statements. Reads of an output and writes of single channels
// thus act on the temporary. The kernel's trees and kernel data are rebuilt from the rewritten
// tree, the temporaries registered as internal globals. A kernel without outputs is left alone.
#pragma once

#include <memory>

#include "framework/kernforge/Kernel.h"

namespace Qor::Kernforge {

// Declared in Kernel.h: void modifyKernelOutputs(const std::shared_ptr<Kernel>& kernel);
// Internal errors: "pRoot" (root not an aggregate), "pos != modifiedSeq.end()" (no kernel
// function), "pKernelFunc", "pBody" (a kernel function without a body aggregate),
// "pOutputSymbol" (an output the tree never names).

}  // namespace Qor::Kernforge
