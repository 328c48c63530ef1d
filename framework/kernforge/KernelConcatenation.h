// Kernel concatenation: new kernels made by rewriting the parse trees of compiled ones.
//
// Merging: two image kernels become one that computes, per output pixel, the second kernel
// applied to the first kernel's output pixel, without an intermediate image. The second kernel
// must be pointwise; every one of its sampling calls is replaced by a variable
// ("_concatenateVar") that the first kernel's evaluatePixel, turned into a plain function,
// writes. Names of the first kernel get "_1", names of the second "_2".
//
// Prepending: a four-channel image kernel whose every image sample first passes through
// premultiplication by alpha, division by alpha (alpha 0 left alone), or a channel swizzle chosen
// at run time through the int4 parameter "_swizzleVar" (output channel i is input channel
// _swizzleVar[i]). Each sampling call is moved into a local "_prependVar..." in front of its
// statement and the operation is applied to it. A sample in a loop's test or step is refused
// (statements in front of the loop would run once, not before every test), and so is a sample
// that cannot be moved (one inside the coordinate of another). A kernel that already went
// through a prepend is not prepended again: it is handed back with one more error.
//
// The object works on clones; the caller's kernels are not changed (except that one error).
// Every refusal is a Qor::InternalException from "KernelConcatenation".
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "framework/kernforge/ConcatenateUtils.h"
#include "framework/kernforge/backend_utils/KernelData.h"
#include "framework/kernforge/backend_utils/KernelInterface.h"
#include "framework/kernforge/common/TType.h"
#include "framework/kernforge/parse_tree/BasicOperator.h"
#include "framework/kernforge/parse_tree/ParseTreeNode.h"

namespace Qor::Kernforge {

class Kernel;

enum PrependOpcode : int32_t { PreMultiply = 0, UnpreMultiply = 1, Swizzle = 2 };

// A new binary node of the operator and result type with the two operands, left then right.
std::shared_ptr<ParseTreeBinary> makeBinaryNode(int32_t op, TType type, std::shared_ptr<ParseTreeTyped> left,
                                                std::shared_ptr<ParseTreeTyped> right);

// What a prepend multiplies by: the transform-matrix expression (for the Swizzle prepend its
// "_siwzzleMatrix"), and the statement that transforms one value with it.
class PrependContext {
public:
    explicit PrependContext(std::shared_ptr<ParseTreeTyped> transformMatrix = nullptr)
        : pTransformMatrix_(std::move(transformMatrix)) {}

    // The statement c = M * c for a coordinate (or pixel) c of type t: the product
    // (EOpMatrixTimesVector, type t, left the context's matrix node itself, right c) assigned
    // (EOpAssign, type t) to c. The one node c is both the target and the product's operand,
    // and every statement shares the matrix node. A context without a matrix, or no c, is
    // refused ("pTransformMatrix_", "c").
    std::shared_ptr<ParseTreeBinary> makeTransformedCoordinateAssignment(std::shared_ptr<ParseTreeTyped> c) const;

private:
    std::shared_ptr<ParseTreeTyped> pTransformMatrix_;
};

class KernelConcatenation {
public:
    // One map per input kernel: its parameter name to the parameter name in the result.
    using NameMap = std::map<std::string, std::string>;
    using NameMaps = std::vector<NameMap>;
    using ParameterList = KernelData::ParameterList;

    // Merges k1 and k2 (both valid, k2 pointwise with one output). A second kernel without an
    // input image is refused ("nChannels_ source"): there is no pixel to hand it.
    KernelConcatenation(std::shared_ptr<Kernel> k1, std::shared_ptr<Kernel> k2);
    // Puts the operation in front of every image sample of k (valid, first input of four
    // channels). A kernel without an input image is refused ("nChannels_ source").
    KernelConcatenation(std::shared_ptr<Kernel> k, PrependOpcode op);
    KernelConcatenation(const KernelConcatenation&) = delete;
    KernelConcatenation& operator=(const KernelConcatenation&) = delete;
    ~KernelConcatenation() = default;

    const std::shared_ptr<Kernel>& pKernel() const { return pKernel_; }
    // Two maps after a merge (first kernel's, then second's); none after a prepend.
    const NameMaps& nameMaps() const { return nameMaps_; }

    // One step of a left fold of merges: newMaps holds the accumulated kernel's map and the
    // added kernel's. The first step takes both; later steps send every value of maps through
    // newMaps[0] and append newMaps[1]. Other than two new maps is refused
    // ("newMapVector.size() == 2").
    static void mergeNameMaps(NameMaps& maps, const NameMaps& newMapVector);

private:
    // ---- merging ----
    void mergeInterfaces(const KernelInterface& intf1, const KernelInterface& intf2, KernelInterface& merged);
    ParseTreeNodePtr mergeParseTrees(const std::shared_ptr<Kernel>& k1, const std::shared_ptr<Kernel>& k2);
    // The second kernel's function f with a body that first calls the first kernel's suffixed
    // function of that kind and then runs f's own statements, renamed with "_2".
    ParseTreeNodePtr mergeEvaluateDependents(const ParseTreeNodePtr& f) const;
    ParseTreeNodePtr mergeEvaluatePixel(const ParseTreeNodePtr& f) const;
    ParseTreeNodePtr mergeFunction(const ParseTreeNodePtr& f, BasicOperator op, const char* opText,
                                   const std::string& callName, bool keepLocation) const;
    void mergeKernelDataLists(const KernelData& d1, const KernelData& d2, ParameterList& mutables, ParameterList& globals,
                              ParameterList& dependents, ParameterList& outputs) const;

    // ---- prepending ----
    void prependInterface(KernelInterface& ki) const;
    ParseTreeNodePtr prependParseTree(const ParseTreeNodePtr& root);
    void rewriteStatements(std::vector<ParseTreeNodePtr>& statements);
    ParseTreeNodePtr rewriteBlock(const ParseTreeNodePtr& block);
    // Fresh variables for the samples of the expression, their statements appended to the
    // list; the number of samples replaced.
    size_t prefixExpression(const ParseTreeNodePtr& expression, std::vector<ParseTreeNodePtr>& statements);
    void emitPrependStatements(std::vector<ParseTreeNodePtr>& statements, const std::vector<ParseTreeTypedPtr>& calls,
                               const std::vector<std::shared_ptr<ParseTreeSymbol>>& variables);
    void emitAlphaStatements(std::vector<ParseTreeNodePtr>& statements, const std::shared_ptr<ParseTreeSymbol>& v,
                             bool multiply) const;
    std::vector<ParseTreeNodePtr> swizzleMatrixStatements() const;
    ParseTreeNodePtr swizzleMatrixEntry(int32_t i, float value) const;
    ParseTreeNodePtr swizzlePixel(const std::shared_ptr<ParseTreeSymbol>& v) const;
    void prependKernelDataLists(const KernelData& data, ParameterList& mutables, ParameterList& globals,
                                ParameterList& dependents, ParameterList& outputs) const;

    // ---- shared ----
    void buildKernel(const ParseTreeNodePtr& root, KernelInterface& ki, const ParameterList& mutables,
                     const ParameterList& globals, const ParameterList& dependents, const ParameterList& outputs,
                     const KernelData::FunctionDeclarations& declarations);

    std::shared_ptr<Kernel> pKernel_;
    NameMaps nameMaps_;
    std::shared_ptr<ParseTreeSymbol> pGlobalVar_;
    TType localPixelType_;
    std::shared_ptr<ParseTreeSymbol> pSwizzleVar_;
    std::shared_ptr<ParseTreeSymbol> pSwizzleMatrix_;
    PrependOpcode op_ = PreMultiply;
    int32_t idOffset_ = 0;
    int32_t nextId_ = 0;
    int32_t nChannels_ = 0;
    // The sampling calls moved in front of their statements.
    std::set<const ParseTreeNode*> moved_;
};

}  // namespace Qor::Kernforge
