// The analysis record of one function of a kernel. A record of a defined function is filled by
// walking the body once: every variable read or written is classified (parameter, local,
// dependent, global, vertex attribute, interpolated value, output pixel, intrinsic global,
// mutable per-pixel variable) and the kernel-level ones are listed; the per-function rules of
// the kernel language (dependents initialized before use, what may be passed to out
// parameters, where outCoord(), sampling, dod, pixelSize and pixelAspectRatio may appear, one
// sampling filter per image) are checked into the record's diagnostics; and calls are followed,
// carrying what the callee samples or needs into the caller. A declared function's record has
// its name, return type and parameters only.
//
// Records are owned by shared pointers (the kernel data's lists); the kernel data is reached
// through a weak pointer, locked for the length of each handler. With the walker's debug flag
// set the walk writes C-like pseudo source to standard output.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "framework/kernforge/backend_utils/ParameterData.h"
#include "framework/kernforge/backend_utils/SyntaxTreeWalker.h"
#include "framework/kernforge/parser/ErrorWarningInfo.h"

namespace Qor::Kernforge {

class KernelData;
class TFunction;

class FunctionData : public SyntaxTreeWalker, public std::enable_shared_from_this<FunctionData> {
public:
    using ParameterPtr = std::shared_ptr<ParameterData>;
    using WeakParameterList = std::vector<std::weak_ptr<ParameterData>>;
    using WeakFunctionList = std::vector<std::weak_ptr<FunctionData>>;
    // Name-ordered sets of the transitive queries.
    using ParameterSet = std::set<ParameterPtr, ParameterData::NameLess>;

    FunctionData();
    ~FunctionData() override;

    // Exactly one of the two, once, on a record a shared pointer owns.
    void buildFromDefinition(const std::weak_ptr<KernelData>& kernel, std::shared_ptr<ParseTreeAggregate> function);
    void buildFromDeclaration(const std::weak_ptr<KernelData>& kernel, const std::shared_ptr<TFunction>& declaration);

    // ---- queries ----------------------------------------------------------------------------
    const std::string& name() const { return name_; }
    const std::string& identifier() const { return identifier_; }
    const GlintworkType& returnType() const { return returnType_; }
    const std::vector<ParameterPtr>& parameters() const { return parameters_; }
    const std::map<int32_t, ParameterPtr>& localVariables() const { return localVariables_; }
    const WeakFunctionList& functionsCalled() const { return functionsCalled_; }
    const std::vector<ErrorWarningInfo>& errorsAndWarnings() const { return errorsAndWarnings_; }
    bool usesOutCoord() const { return usesOutCoord_; }
    const WeakParameterList& intrinsicGlobalsUsed() const { return intrinsicGlobalsUsed_; }
    const WeakParameterList& dependentsUsed() const { return dependentsUsed_; }
    const WeakParameterList& dependentsAssigned() const { return dependentsAssigned_; }
    const WeakParameterList& globalsUsed() const { return globalsUsed_; }
    const WeakParameterList& inputVertexesUsed() const { return inputVertexesUsed_; }
    const WeakParameterList& interpolatedUsed() const { return interpolatedUsed_; }
    const WeakParameterList& outputClipSpacePositionsUsed() const { return outputClipSpacePositionsUsed_; }
    const WeakParameterList& outputVertexesUsed() const { return outputVertexesUsed_; }
    const WeakParameterList& outputPixelsUsed() const { return outputPixelsUsed_; }
    const WeakParameterList& outputPixelsForPAR() const { return outputPixelsForPAR_; }
    const WeakParameterList& mutablePerPixelVariablesAssigned() const { return mutablePerPixelVariablesAssigned_; }
    const WeakParameterList& mutablePerPixelVariablesUsed() const { return mutablePerPixelVariablesUsed_; }
    const WeakParameterList& imagesSampled() const { return imagesSampled_; }
    const WeakParameterList& pixelExtentImagesUsed() const { return pixelExtentImagesUsed_; }
    const WeakParameterList& parImagesUsed() const { return parImagesUsed_; }

    // The first parameter whose name or aliased name is the given one.
    ParameterPtr findParameter(const std::string& name) const;
    // The local whose record carries the symbol id.
    ParameterPtr findLocal(int32_t id) const;
    // By name or aliased name.
    ParameterPtr findImageSampled(const std::string& name) const;
    ParameterPtr findPixelExtentImage(const std::string& name) const;
    ParameterPtr findParImage(const std::string& name) const;
    // By name only.
    ParameterPtr findIntrinsicGlobalUsed(const std::string& name) const;

    // Whether this function, or a function it calls, writes the dependent (by identity).
    bool assignsDependent(const std::shared_ptr<ParameterData>& dependent) const;
    // Closures over the call graph: each function reached once, the first record of a name kept.
    void collectDependentsAssigned(ParameterSet& result) const;
    void collectOutputPixelsUsed(ParameterSet& result) const;
    void collectDependentsUsed(ParameterSet& result, bool clearFirst) const;
    void collectMutablePerPixelVariablesAssigned(ParameterSet& result, bool clearFirst) const;
    void collectMutablePerPixelVariablesUsed(ParameterSet& result, bool clearFirst) const;

    // The mangled name with every "(", "," and ";" made "_".
    static std::string makeIdentifier(const std::string& mangledName);
    static bool isRegionFunction(const std::string& name);
    static bool isRestrictedFunction(const std::string& name);
    static bool isNeededOrChanged(const std::string& name);

    friend std::ostream& operator<<(std::ostream& os, const FunctionData& function);

protected:
    void walkConstantExpression(std::shared_ptr<ParseTreeConstantUnion> constant) override;
    void walkAnyOrAll(BasicOperator op) override;
    void walkBreakStatement() override;
    void walkCallToIntrinsic(BasicOperator op, const GlintworkType& resultType,
                             std::vector<ParseTreeTypedPtr>& operands) override;
    void walkComponentwiseExpression(BasicOperator op, const TType& type) override;
    void walkConstructMatrix(const TType& type, unsigned operandCount) override;
    void walkConstructRegion(const TType& type, unsigned operandCount) override;
    void walkConstructScalar(const TType& type) override;
    void walkConstructVector(const TType& type, unsigned operandCount) override;
    void walkContinueStatement() override;
    void walkConvertFloatVToRegion() override;
    void walkConvertSamplerToImageRef(std::shared_ptr<ParseTreeUnary> unary) override;
    void walkConvert(BasicOperator op) override;
    void walkDiscardStatement() override;
    void walkDOD(std::shared_ptr<ParseTreeUnary> unary) override;
    void walkFunctionCall(std::shared_ptr<ParseTreeAggregate> call) override;
    void walkIfOrSelection(std::shared_ptr<ParseTreeSelection> selection) override;
    void walkIncrementDecrement(std::shared_ptr<ParseTreeUnary> unary) override;
    void walkIndexedValue(std::shared_ptr<ParseTreeBinary> binary) override;
    void walkLogicalNot() override;
    void walkLoop(std::shared_ptr<ParseTreeLoop> loop) override;
    void walkOpAssignmentExpression(std::shared_ptr<ParseTreeBinary> binary) override;
    void walkOpExpression(const TType& type, BasicOperator op) override;
    void walkOutCoord(std::shared_ptr<ParseTreeAggregate> call) override;
    void walkReturnStatement(std::shared_ptr<ParseTreeBranch> branch) override;
    void walkSampleLinear(std::shared_ptr<ParseTreeAggregate> call) override;
    void walkSampleNearest(std::shared_ptr<ParseTreeAggregate> call) override;
    void walkSample(std::shared_ptr<ParseTreeAggregate> call) override;
    void walkSimpleAssignment(std::shared_ptr<ParseTreeBinary> binary) override;
    void walkUnaryOp(const TType& type, BasicOperator op) override;
    void walkVariableExpression(std::shared_ptr<ParseTreeSymbol> symbol) override;
    void walkVectorNot(BasicOperator op) override;
    void walkVectorSwizzle(std::shared_ptr<ParseTreeBinary> binary) override;
    void walkPAR(std::shared_ptr<ParseTreeUnary> unary) override;

private:
    std::shared_ptr<KernelData> lockKernel() const;
    void setReturnType(const TType& type);
    void addDefinitionParameters(const std::shared_ptr<ParseTreeAggregate>& parameters);
    void addDeclarationParameters(const TFunction& declaration);
    void addParameter(const ParameterPtr& parameter);
    void addLocal(const ParameterPtr& parameter);
    void analyzeCallArguments(const std::shared_ptr<FunctionData>& callee, const std::shared_ptr<ParseTreeAggregate>& call);
    void analyzeCallArgumentsFrom(const std::shared_ptr<FunctionData>& callee,
                                  const std::shared_ptr<ParseTreeAggregate>& call, std::size_t first);
    void walkAssignmentOperands(const std::shared_ptr<ParseTreeBinary>& binary);
    void walkSampleWithFilter(const std::shared_ptr<ParseTreeAggregate>& call, ParameterData::SamplerType type,
                              const char* restrictedText, const char* countText);
    void walkSampledImage(const ParseTreeTypedPtr& image, ParameterData::SamplerType type);
    void walkSampleCoordinate(const ParseTreeTypedPtr& coordinate);
    void addDiagnostic(const ParseTreeNodePtr& node, const std::string& text, InfoType kind);

    static void addUnique(WeakParameterList& list, const ParameterPtr& parameter);
    static void addUnique(WeakFunctionList& list, const std::shared_ptr<FunctionData>& function);
    static bool isSamplerCompatible(const ParameterPtr& parameter, ParameterData::SamplerType type);

    using ListMember = WeakParameterList FunctionData::*;
    void collect(ListMember list, ParameterSet& result, bool clearFirst) const;

    GlintworkType returnType_{GlintworkType::Unknown};
    std::string name_;
    std::string identifier_;
    std::vector<ParameterPtr> parameters_;
    WeakParameterList intrinsicGlobalsUsed_;
    WeakParameterList dependentsUsed_;
    WeakParameterList dependentsAssigned_;
    WeakParameterList globalsUsed_;
    WeakParameterList inputVertexesUsed_;
    WeakParameterList interpolatedUsed_;
    WeakParameterList outputClipSpacePositionsUsed_;
    WeakParameterList outputVertexesUsed_;
    WeakParameterList outputPixelsUsed_;
    WeakParameterList outputPixelsForPAR_;
    WeakParameterList mutablePerPixelVariablesAssigned_;
    WeakParameterList mutablePerPixelVariablesUsed_;
    std::map<int32_t, ParameterPtr> localVariables_;
    WeakFunctionList functionsCalled_;
    WeakParameterList imagesSampled_;
    WeakParameterList pixelExtentImagesUsed_;
    WeakParameterList parImagesUsed_;
    std::weak_ptr<KernelData> kernelData_;
    std::vector<ErrorWarningInfo> errorsAndWarnings_;
    bool usesOutCoord_ = false;
    bool inReturnExpression_ = false;
};

// The debug dump: a line of 65 ">", the head "type name(...)", then twelve headed lists.
std::ostream& operator<<(std::ostream& os, const FunctionData& function);

// The closures of the collect queries above, kept per function for one reader of records that
// no longer change (the IR converter asks them at every call): each function's closure is made
// once from its own lists and its callees' closures, so a kernel whose functions call one
// another in a long chain costs a walk of each function, not of the chain per call. The answers
// equal the collect queries'; the walk keeps its own stack, however deep the calls go.
class FunctionClosures {
public:
    using ParameterSet = FunctionData::ParameterSet;
    using List = const FunctionData::WeakParameterList& (FunctionData::*)() const;

    const ParameterSet& dependentsAssigned(const FunctionData& f) { return closure(f, kDependentsAssigned); }
    const ParameterSet& dependentsUsed(const FunctionData& f) { return closure(f, kDependentsUsed); }
    const ParameterSet& outputPixelsUsed(const FunctionData& f) { return closure(f, kOutputPixelsUsed); }
    const ParameterSet& mutablePerPixelVariablesUsed(const FunctionData& f) { return closure(f, kMutablesUsed); }
    const ParameterSet& mutablePerPixelVariablesAssigned(const FunctionData& f) {
        return closure(f, kMutablesAssigned);
    }
    // The output vertices, clip-space positions and interpolated values the function or its
    // callees use; of records of one name, the first met with callees taken last to first.
    const ParameterSet& vertexOutputsTouched(const FunctionData& f) { return closure(f, kVertexOutputs); }

private:
    enum Query { kDependentsAssigned, kDependentsUsed, kOutputPixelsUsed, kMutablesUsed, kMutablesAssigned,
                 kVertexOutputs, kQueries };
    const ParameterSet& closure(const FunctionData& function, Query query);

    std::map<const FunctionData*, ParameterSet> known_[kQueries];
};

}  // namespace Qor::Kernforge
