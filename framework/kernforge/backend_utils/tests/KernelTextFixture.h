// Kernel texts compiled through the real driver, grammar and built-in tables, keeping each
// kernel's parse tree and diagnostics for the analysis passes.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/kernforge/parse_tree/ParseTreeNode.h"

namespace Qor::Kernforge::test {

struct ParsedKernel {
    std::string name;
    ParseTreeNodePtr root;
    Diagnostics diagnostics;
};

class KernelTextFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Every kernel of the image-kernel text, in order.
    std::vector<ParsedKernel> compileKernels(const std::string& text);
    // The one kernel of the text; a text that does not give exactly one kernel tree without
    // errors fails the test.
    ParseTreeNodePtr compileKernel(const std::string& text);
};

// "E|line: text" / "W|line: text".
std::string printed(const ErrorWarningInfo& info);
std::vector<std::string> printed(const Diagnostics& diagnostics);

}  // namespace Qor::Kernforge::test
