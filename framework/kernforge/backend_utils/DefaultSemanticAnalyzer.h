// The rules of image kernels the grammar does not enforce, checked on a kernel's per-pixel
// functions tree: which parameters may be arrays, that images and regions stay out of the
// per-pixel code, that parameters and dependents are read-only, that write swizzles do not
// nest, and that exactly one evaluatePixel exists. Each violation appends one error to the
// caller's diagnostics; the tree is not changed. The analysis runs in the constructor.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "framework/kernforge/parse_tree/ParseTreeNode.h"
#include "framework/kernforge/utils/WalkTasks.h"

namespace Qor::Kernforge {

class DefaultSemanticAnalyzer {
public:
    // The per-frame tree is accepted and not examined. A missing per-pixel tree, and trees
    // that break the parse tree's form, are internal errors; diagnostics appended before stay.
    DefaultSemanticAnalyzer(const std::string& kernelName, Diagnostics* errors,
                            const ParseTreeNodePtr& perPixelFunctions, const ParseTreeNodePtr& perFrameFunctions);

    // False once a rule failed (a nested write swizzle is reported but does not count).
    bool passed() const { return passed_; }

private:
    using Locals = std::map<int32_t, std::shared_ptr<ParseTreeSymbol>>;

    void analyzeRoot(const ParseTreeNodePtr& root);
    void checkParameterArray(const std::shared_ptr<ParseTreeSymbol>& symbol);
    void checkImageInput(const std::shared_ptr<ParseTreeSymbol>& symbol);
    void analyzeFunction(const std::shared_ptr<ParseTreeAggregate>& function);
    void analyzeCompoundStatement(const std::shared_ptr<ParseTreeAggregate>& sequence, const Locals* locals);
    void analyzeStatement(ParseTreeNodePtr node);
    void analyzeExpression(const ParseTreeTypedPtr& expression);
    void analyzeConstant(const std::shared_ptr<ParseTreeConstantUnion>& constant);
    void analyzeUnary(const std::shared_ptr<ParseTreeUnary>& unary);
    void analyzeBinary(const std::shared_ptr<ParseTreeBinary>& binary);
    void analyzeAssignment(const std::shared_ptr<ParseTreeBinary>& assignment);
    void analyzeSwizzle(const std::shared_ptr<ParseTreeBinary>& swizzle);
    void analyzeSelection(const std::shared_ptr<ParseTreeSelection>& selection);
    void analyzeAggregate(const std::shared_ptr<ParseTreeAggregate>& aggregate);
    void analyzeChildren(const std::shared_ptr<ParseTreeAggregate>& aggregate);
    // The analysis of a statement or an expression, and a step after them, in the order of a
    // recursive walk but on the walk's own list (a body of any depth needs no stack depth).
    void statement(ParseTreeNodePtr node);
    void expression(ParseTreeTypedPtr node);
    void later(WalkTasks::Task step);

    // An error at the node's location; `fails` clears passed_.
    void error(const ParseTreeNodePtr& node, const std::string& text, bool fails = true);
    void errorAt(int32_t inputStringId, int32_t line, const std::string& text);

    std::string kernelName_;
    Diagnostics* errors_;
    int32_t kernelFunctionCount_ = 0;
    int32_t writeDepth_ = 0;
    int32_t writeSwizzleDepth_ = 0;
    bool inKernelFunc_ = false;
    bool passed_ = true;
    WalkTasks tasks_;
};

}  // namespace Qor::Kernforge
