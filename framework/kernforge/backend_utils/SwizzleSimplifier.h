// Puts the components of every write swizzle in ascending order: an assignment whose target
// swizzle lists its components out of order gets the sorted target and a value swizzled so
// that each component still receives the same value (v.zx = e becomes v.xz = e.yx). The tree
// is rewritten in place.
#pragma once

#include <memory>

#include "framework/kernforge/parse_tree/KernelAnalyzer.h"

namespace Qor::Kernforge {

class SwizzleSimplifier : public KernelAnalyzer {
public:
    SwizzleSimplifier() = default;
    SwizzleSimplifier(const SwizzleSimplifier&) = default;
    ~SwizzleSimplifier() override = default;

    using KernelAnalyzer::analyze;

private:
    bool onVisitBinary(bool visit, std::shared_ptr<ParseTreeBinary> binary) override;
};

}  // namespace Qor::Kernforge
