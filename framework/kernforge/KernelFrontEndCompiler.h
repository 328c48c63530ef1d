// The public entry that compiles image-kernel text: all work happens in the constructor, which
// hands out one Kernel per kernel of the text, in text order. A kernel whose diagnostics hold an
// error is still returned (not valid) so the caller can print them; an error in one kernel
// leaves the others of the text as they are. Compile problems never throw. Compiling before
// Library::initialize throws (source "KernelFrontEndCompiler").
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/kernforge/Kernel.h"

namespace Qor::Kernforge {

class FunctionLibrary;

// At least three bytes, the first three EF BB BF: a UTF-8 byte-order mark, which the kernel
// front ends refuse (with a diagnostic, not an exception).
bool hasByteOrderMark(const std::string& text);

class KernelFrontEndCompiler {
public:
    // A null library compiles against an empty one. The caller's definitions override the
    // standard ones of the same name.
    KernelFrontEndCompiler(std::string source, std::shared_ptr<const FunctionLibrary> library,
                           const std::map<std::string, std::string>& definitions);
    ~KernelFrontEndCompiler();

    std::vector<std::shared_ptr<Kernel>> kernels() const { return kernels_; }

private:
    // At least three bytes, the first three EF BB BF: a UTF-8 byte-order mark.
    static bool hasBOMInStr(std::string text);

    std::vector<std::shared_ptr<Kernel>> kernels_;
};

}  // namespace Qor::Kernforge
