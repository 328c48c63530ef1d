// The per-kernel analysis record: the kernel's variables as ParameterData records sorted by role
// (parameters and input images, dependents, outputs, vertex attributes ...), one FunctionData
// record per declared and per defined function, and the kernel-level checks (one output, the
// output written, evaluateDependents present, dependents initialized and used, no dependent
// written in a region function). Front ends build one after parsing; the interface builders,
// the IR converter and the back ends read it.
//
// A record is always owned by a shared pointer (makeShared): its function records refer back
// to it weakly, so every construct must run on a record a shared pointer owns already.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <unordered_map>
#include <vector>

#include "framework/kernforge/backend_utils/ParameterData.h"
#include "framework/kernforge/common/TType.h"
#include "framework/kernforge/common/TypeQualifier.h"
#include "framework/kernforge/parse_tree/ParseTreeNode.h"
#include "framework/kernforge/parser/ErrorWarningInfo.h"

namespace Qor::Kernforge {

class FunctionData;
class TFunction;
class TVariable;

class KernelData : public std::enable_shared_from_this<KernelData> {
public:
    // Which front end built the record; it chooses the checks run after the function records.
    enum CodeSource : int32_t {
        CodeSourceImageKernel = 0,     // image kernels and function libraries
        CodeSourceGeneralPurpose = 1,
        CodeSourceMaterialKernel = 2,
        CodeSourceVertexKernel = 3,
    };

    // One kernel-level variable as the variable-map construct keeps it (clone rebuilds from it).
    struct GlobalData {
        std::string name;
        TypeQualifier qualifier;
        TType type;
        int32_t id;
    };

    using ParameterPtr = std::shared_ptr<ParameterData>;
    using ParameterList = std::vector<ParameterPtr>;
    using FunctionPtr = std::shared_ptr<FunctionData>;
    using FunctionList = std::vector<FunctionPtr>;
    using FunctionDeclarations = std::vector<std::shared_ptr<TFunction>>;
    using VariableMap = std::map<std::string, std::shared_ptr<TVariable>>;

    KernelData() = default;
    // Member-wise and shallow: the copy shares the records; its owner link starts empty.
    KernelData(const KernelData& other);
    KernelData& operator=(const KernelData& other);
    ~KernelData();

    // The front ends' entry: the variables in the map's (name) order, the kernel's tree (an
    // EOpSequence aggregate; its functions are put into function order in place), the code
    // source and the functions declared but not defined.
    void construct(const VariableMap& variableMap, const ParseTreeNodePtr& root, CodeSource codeSource,
                   const FunctionDeclarations& declarations);
    // Rebuilds a record from ready parameter lists (the GLSL output modifier and kernel
    // concatenation). Each list is taken from its last record to its first; the records are
    // shared, not copied. No checks run.
    void construct(ParameterList mutablePerPixelVariables, ParameterList globals, ParameterList dependents,
                   ParameterList outputs, const ParseTreeNodePtr& root, const std::string& name,
                   const FunctionDeclarations& declarations);
    // A new record over a clone of the tree with new parameter and function records; a record
    // built from a variable map runs its checks again. Only the declarations are shared.
    std::shared_ptr<KernelData> clone() const;

    // ---- accessors ----------------------------------------------------------------------------
    const std::string& name() const { return name_; }
    void setName(const std::string& name) { name_ = name; }
    const FunctionList& functions() const { return functions_; }
    const FunctionList& functionDataDeclarations() const { return functionDataDeclarations_; }
    const ParameterList& intrinsicGlobals() const { return intrinsicGlobals_; }
    const ParameterList& globals() const { return globals_; }
    const ParameterList& dependents() const { return dependents_; }
    const ParameterList& outputs() const { return outputs_; }
    const ParameterList& internalMutablePerPixelVariables() const { return internalMutablePerPixelVariables_; }
    const ParameterList& inputVertexes() const { return inputVertexes_; }
    const ParameterList& interpolated() const { return interpolated_; }
    const ParameterList& outputVertexes() const { return outputVertexes_; }
    const ParameterList& outputClipSpacePosition() const { return outputClipSpacePosition_; }
    const FunctionDeclarations& functionDeclarations() const { return functionDeclarations_; }
    const ParameterList& initializedDependents() const { return initializedDependents_; }
    const std::map<int32_t, ParameterPtr>& globalImageAliases() const { return globalImageAliases_; }
    // Front ends and function records read and append.
    std::vector<ErrorWarningInfo>& errorsAndWarnings() { return errorsAndWarnings_; }
    const std::vector<ErrorWarningInfo>& errorsAndWarnings() const { return errorsAndWarnings_; }
    bool pointWise() const { return pointWise_; }
    // Written by the function records while they walk the bodies.
    void setPointWise(bool pointWise) { pointWise_ = pointWise; }
    bool explicitlySetPointwiseToFalse() const { return explicitlySetPointwiseToFalse_; }
    void explicitlySetPointwiseToFalse(bool value) { explicitlySetPointwiseToFalse_ = value; }
    uint32_t inputImageCount() const { return inputImageCount_; }
    ParseTreeNodePtr pRoot() const { return pRoot_; }
    CodeSource codeSource() const { return codeSource_; }
    // Handed to every function record before it is built.
    void setDebugPrintFlag(bool on) { debugPrintFlag_ = on; }

    // ---- look-ups by name (first equal record, or empty) ---------------------------------------
    ParameterPtr findGlobal(const std::string& name) const;
    ParameterPtr findDependent(const std::string& name) const;
    ParameterPtr findOutput(const std::string& name) const;
    ParameterPtr findInitializedDependent(const std::string& name) const;
    ParameterPtr findIntrinsicGlobal(const std::string& name) const;
    ParameterPtr findMutablePerPixelVariable(const std::string& name) const;
    ParameterPtr findInputVertex(const std::string& name) const;
    ParameterPtr findInterpolated(const std::string& name) const;
    ParameterPtr findOutputVertex(const std::string& name) const;
    ParameterPtr findOutputClipSpacePosition(const std::string& name) const;
    // A defined function, then a declared one, whose plain name or identifier equals the name.
    FunctionPtr findFunction(const std::string& name) const;

    // ---- adders (a record already listed, by identity, is not listed again) --------------------
    // Counts an image-typed record in inputImageCount even when it was listed already.
    void addGlobal(ParameterPtr parameter);
    void addDependent(ParameterPtr parameter);
    void addOutput(ParameterPtr parameter);
    void addInitializedDependent(ParameterPtr parameter);
    void addIntrinsicGlobal(ParameterPtr parameter);
    void addInputVertex(ParameterPtr parameter);
    void addInterpolated(ParameterPtr parameter);
    void addOutputVertex(ParameterPtr parameter);
    void addOutputClipSpacePosition(ParameterPtr parameter);
    void addFunction(FunctionPtr function);
    void addFunctionDeclaration(FunctionPtr function);
    // Appends without a check.
    void addInternalMutablePerPixelVariable(ParameterPtr parameter);
    // Keeps the first record entered for an id.
    void addGlobalImageAliases(int32_t id, ParameterPtr parameter);

    // Position of the named record among the image-typed globals; a name that is no image-typed
    // global is an internal error ("false").
    uint32_t inputImageIndex(const std::string& name) const;

    static GlobalData symbolToSomething(const std::shared_ptr<ParseTreeSymbol>& symbol);
    static GlobalData variableMapToSomething(const VariableMap::value_type& entry);

private:
    void constructFromGlobalData(const std::vector<GlobalData>& globals, const ParseTreeNodePtr& root,
                                 CodeSource codeSource, const FunctionDeclarations& declarations);
    void constructFromParameterCopies(const ParameterList& mutablePerPixelVariables, const ParameterList& globals,
                                      const ParameterList& dependents, const ParameterList& outputs,
                                      const ParseTreeNodePtr& root, const FunctionDeclarations& declarations);
    void buildFunctionData(const ParseTreeNodePtr& root, const FunctionDeclarations& declarations);
    void checkGlobals();
    void checkDependentsInitialized();
    void checkDependentAssignment();
    void addDiagnostic(const std::string& text, InfoType kind);

    // Where each plain name and identifier first stands in one function list: findFunction
    // answers at every call of a kernel, and kernels may hold thousands of functions.
    struct FunctionIndex {
        std::unordered_map<std::string, std::size_t> byName, byIdentifier;
        void add(const FunctionData& function, std::size_t position);
        // The first position whose record has the name or the identifier; npos for none.
        std::size_t find(const std::string& name) const;
    };

    std::string name_;
    FunctionList functions_;
    FunctionList functionDataDeclarations_;
    FunctionIndex functionIndex_;
    FunctionIndex declarationIndex_;
    ParameterList intrinsicGlobals_;
    ParameterList globals_;
    ParameterList dependents_;
    ParameterList outputs_;
    ParameterList internalMutablePerPixelVariables_;
    ParameterList inputVertexes_;
    ParameterList interpolated_;
    ParameterList outputVertexes_;
    ParameterList outputClipSpacePosition_;
    std::vector<ErrorWarningInfo> errorsAndWarnings_;
    std::map<int32_t, ParameterPtr> globalImageAliases_;
    FunctionDeclarations functionDeclarations_;
    ParameterList initializedDependents_;
    bool pointWise_ = false;
    bool explicitlySetPointwiseToFalse_ = false;
    bool debugPrintFlag_ = false;
    uint32_t inputImageCount_ = 0;
    std::vector<GlobalData> globalDataList_;
    bool builtFromParameterLists_ = false;
    ParseTreeNodePtr pRoot_;
    CodeSource codeSource_ = CodeSourceImageKernel;
};

// "Kernel \"name\"", the dependents, parameters, mutable variables and outputs one per line
// under their headings, then each defined function's record.
std::ostream& operator<<(std::ostream& os, const KernelData& kernel);

}  // namespace Qor::Kernforge
