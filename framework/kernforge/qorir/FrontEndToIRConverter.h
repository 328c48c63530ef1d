// Turns the parse tree of one compiled unit, with its analysis record KernelData, into one IR
// module: structured (a function body is a multi-block of an entry block, the body's blocks and
// an exit block) and not yet in SSA form. Every parameter, dependent, input and output of the
// unit is a module global; every function definition of the tree an IR function; every
// declared-only function a declaration. Inside a body a writable variable is read through a
// placeholder of its loaded name ("_LD_" + name) and written by an instruction carrying that
// name; its storage is touched at function entry and exit and on first use.
//
// The converter is a SyntaxTreeWalker: each statement and expression reaches one handler, which
// emits instructions through InstructionBuilder and hands values to its consumer on the
// expression stack. `if` statements, loops and selections with side effects become structured
// blocks (if, loop and selection blocks) whose conditions end in an assign named "_test" + the
// block's name; jumps and inner returns are single instructions that the module's control-flow
// solidification turns into jumps. A call of a kernel function stores the writable globals its
// callee touches before the call and reloads them, and its out arguments, after it. Sampling an
// image that only a function parameter names calls a generated indirect sampling function that
// compares the parameter with each input image.
//
// One converter serves one conversion at a time; every entry starts and ends with a clean state,
// also when the conversion fails, so the converter never keeps a module.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "framework/kernforge/backend_utils/FunctionData.h"
#include "framework/kernforge/backend_utils/SyntaxTreeWalker.h"
#include "framework/kernforge/common/TypeQualifier.h"
#include "framework/kernforge/parser/NameTypeMetadata.h"
#include "framework/kernforge/parser/ParserMetadataEntry.h"
#include "framework/kernforge/qorir/Identifier.h"
#include "framework/kernforge/qorir/Instruction.h"
#include "framework/kernforge/qorir/Module.h"
#include "framework/kernforge/qorir/Scope.h"
#include "framework/kernforge/type/Type.h"

namespace Qor::Kernforge {
class FunctionData;
class FunctionLibrary;
class ImageType;
class Kernel;
class KernelData;
class MaterialKernel;
class MatrixType;
class ParameterData;
class VertexKernel;
}  // namespace Qor::Kernforge

namespace Qor::Kernforge::ir {

class BasicBlock;
class Block;
class Function;
class Value;
class VariableValue;

class FrontEndToIRConverter : public SyntaxTreeWalker {
public:
    FrontEndToIRConverter();
    ~FrontEndToIRConverter() override;

    // The general entry: a module of the given kind and name from the tree (an EOpSequence of
    // function definitions), the kernel data, the unit's parameter list (searched for the
    // globals' metadata) and the module metadata, in order.
    std::shared_ptr<Module> generateIRFromParseTree(const std::string& name, const ParseTreeNodePtr& parseTree,
                                                    const std::shared_ptr<KernelData>& kernelData, Module::Type type,
                                                    const std::vector<NameTypeMetadata>& parameters,
                                                    const ParserMetadataEntries& metadata);
    // A kernel's per-pixel functions (kind 9) or per-frame functions (kind 8); any other kind
    // is refused ("false") before anything is built.
    std::shared_ptr<Module> generateIRFromParseTree(const std::shared_ptr<Kernel>& kernel, Module::Type type);
    // A material kernel's fragment program (kind 2) or material vertex program (kind 1), with its
    // external globals and material metadata; any other kind is refused ("Unknown module type
    // for material kernel") before anything is built.
    std::shared_ptr<Module> generateIRFromParseTree(const std::shared_ptr<MaterialKernel>& kernel, Module::Type type);
    // A vertex kernel's vertex program, with its external globals and vertex metadata; the kind
    // is passed on as given.
    std::shared_ptr<Module> generateIRFromParseTree(const std::shared_ptr<VertexKernel>& kernel, Module::Type type);
    // The first library of the function library (its name, tree and kernel data), without
    // parameters or metadata. A function library that holds no library is refused
    // ("library->nLibraries() > 0") before anything is built.
    std::shared_ptr<Module> generateIRFromParseTree(const std::shared_ptr<FunctionLibrary>& library, Module::Type type);

    // Whether a module is under construction (only while an entry runs).
    bool holdsModule() const { return pCurrentModule_ != nullptr; }

protected:
    // ---- walk handlers ---------------------------------------------------------------------
    void walkConstantExpression(std::shared_ptr<ParseTreeConstantUnion> constant) override;
    void walkAnyOrAll(BasicOperator op) override;
    void walkBreakStatement() override;
    void walkCallToIntrinsic(BasicOperator op, const GlintworkType& resultType,
                             std::vector<ParseTreeTypedPtr>& operands) override;
    void walkComponentwiseExpression(BasicOperator op, const TType& type) override;
    void walkConstructMatrix(const TType& type, unsigned initializerCount) override;
    void walkConstructRegion(const TType& type, unsigned initializerCount) override;
    void walkConstructScalar(const TType& type) override;
    void walkConstructVector(const TType& type, unsigned initializerCount) override;
    void walkContinueStatement() override;
    void walkConvertFloatVToRegion() override;
    void walkConvertSamplerToImageRef(std::shared_ptr<ParseTreeUnary> unary) override;
    void walkConvert(BasicOperator op) override;
    void walkDiscardStatement() override;
    void walkDOD(std::shared_ptr<ParseTreeUnary> unary) override;
    void walkFunctionCall(std::shared_ptr<ParseTreeAggregate> call) override;
    void walkIfOrSelection(std::shared_ptr<ParseTreeSelection> selection) override;
    // Operations made from now on carry the statement's kernel line.
    void enterSourceLine(int32_t line) override;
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

    // ---- symbols, argument passing, working blocks, naming (shared by every handler) ---------
    // id is a parse-tree symbol id; -1 means any.
    std::shared_ptr<VariableValue> lookupSymbol(const std::string& name, int32_t id);
    std::shared_ptr<VariableValue> lookupLocal(const std::string& name, int32_t id);
    void addLocal(const std::shared_ptr<VariableValue>& local);
    std::shared_ptr<VariableValue> lookupGlobal(const std::string& name);
    std::shared_ptr<VariableValue> lookupParameter(const std::string& name);
    // Stores the symbol's current value into its storage and pushes the storage.
    void pushSymbolAddressToExpressionStack(const std::shared_ptr<ParseTreeSymbol>& symbol);
    // One argument value per parameter of the called function: in and const arguments are
    // walked; out and inout arguments must be plain variables, whose storage is passed and whose
    // names and ids are listed for the reload after the call.
    // The walk schedules the passing; `passed` holds it in the steps scheduled afterwards.
    struct PassedArguments {
        ValueVector values;
        std::vector<std::string> symbolsToReload;
        std::vector<int32_t> symbolIdsToReload;
    };
    void prepareArgumentsForFunctionCall(const std::shared_ptr<FunctionData>& calledFunctionData,
                                         const std::vector<ParseTreeNodePtr>& argumentNodes,
                                         const std::shared_ptr<PassedArguments>& passed);
    void reloadSymbols(const std::vector<std::string>& symbolsToReload, const std::vector<int32_t>& symbolIdsToReload);
    std::shared_ptr<BasicBlock> getOrGenerateCurrentBasicBlock();
    void conditionallyPromoteWorkingBlockToMultiBlock();
    void drainExpressionStack();
    void drainExpressionStack(int depth);
    Identifier makeIdentifier(Instruction::Opcode opcode, const std::string& text, bool prefixUnderscore);
    std::string makeBlockName(const std::string& root);
    static std::string unscopedName(const std::string& name);

    // The value that stands for the named variable at this point of the body.
    std::shared_ptr<Value> getInteriorValue(const std::string& name, int32_t id);
    // The zero of the type as an instruction named `name` in the entry block.
    void initializeValue(const std::string& name, const std::shared_ptr<Type>& type);

    // The expression stack: every expression handler pushes exactly its result.
    std::deque<std::shared_ptr<Value>>& expressionStack() { return expressionStack_; }

private:
    void cleanState();
    void cleanPerFunctionState();

    // Module globals, their metadata, output initialisation and write-back.
    void setupGlobalParametersAndDependents();
    ParserMetadataEntries getMetadata(const std::string& name) const;
    void initializeGlobalOutputs();
    void commitGlobalValues();

    // Functions.
    void generateFunctionDeclarations();
    void generateFunctionDeclaration(const std::shared_ptr<FunctionData>& functionData);
    void generateFunctions(const std::shared_ptr<ParseTreeAggregate>& functions);
    void generateFunction(const std::shared_ptr<ParseTreeAggregate>& function);
    std::shared_ptr<Type> generateFunctionParametersAndNonStandardReturn(QorVector<std::shared_ptr<Type>>& types,
                                                                         QorVector<QorString>& names,
                                                                         QorVector<TypeQualifier>& qualifiers);
    void setupParameterRecordVector();
    void commitOutAndInOutParameters();

    // Assignments and increments.
    void walkAssignmentAux(const ParseTreeTypedPtr& lhs);
    void walkAssignmentComplexAux(const ParseTreeTypedPtr& lhs);
    void walkAssignmentIndexAux(const std::shared_ptr<ParseTreeBinary>& node);
    void assignIndexedElement(const std::shared_ptr<ParseTreeBinary>& node);
    void walkAssignmentSwizzleAux(const std::shared_ptr<ParseTreeBinary>& node);
    void walkIncrementDecrement(const std::shared_ptr<Value>& value, BasicOperator op,
                                const std::shared_ptr<Type>& type);

    // Constructors and constants.
    void constructDiagonalMatrix(const std::shared_ptr<MatrixType>& matrixType, const std::shared_ptr<Value>& diagonal);
    void constructMatrixFromElements(const std::shared_ptr<MatrixType>& matrixType, const ValueVector& elements);
    std::shared_ptr<Value> makeSwizzleMask(const ParseTreeTypedPtr& maskNode);

    // Conditionals and selections.
    void walkIf(const std::shared_ptr<ParseTreeSelection>& selection);
    void walkSelectionNonSideEffecting(const std::shared_ptr<ParseTreeSelection>& selection);
    void walkSelectionSideEffecting(const std::shared_ptr<ParseTreeSelection>& selection);
    // The structured-block protocol shared by if statements, selections and loops: the working
    // block becomes a multi-block and is set aside (returned) while the parts are walked, each
    // into a block tree of its own, named by the pending name; the finished structure is then
    // appended to the set-aside working block, or becomes the working block.
    std::shared_ptr<Block> beginStructure();
    void beginPart(const std::string& pendingName, bool verbatim);
    void endPart();
    void hangStructure(const std::shared_ptr<Block>& saved, const std::shared_ptr<Block>& structure);

    // Calls and pixel queries, once their operands are walked.
    void emitFunctionCall(const std::shared_ptr<FunctionData>& calledFunctionData,
                          const std::shared_ptr<Function>& calledFunction, const PassedArguments& passed);
    void emitPixelQuery(const std::shared_ptr<ParseTreeUnary>& node);

    // Sampling.
    void walkSampleAux(Instruction::Opcode opcode, const std::shared_ptr<ParseTreeAggregate>& call);
    std::shared_ptr<Function> getOrCreateIndirectSamplingFunction(Instruction::Opcode sampleOpcode,
                                                                  const std::shared_ptr<ImageType>& pImageType);

    std::shared_ptr<Value> popCheckedValue();
    // The name of a result computed by `opcode`: "_" + mnemonic + "Result" made unique.
    Identifier resultName(Instruction::Opcode opcode);

    using SpillableMap = std::map<std::shared_ptr<ParameterData>, std::shared_ptr<VariableValue>,
                                  std::owner_less<std::shared_ptr<ParameterData>>>;

    Scope blockNameScope_;
    std::string nextBlockNameRoot_;
    bool bNextBlockNameIsFinal_ = false;
    std::shared_ptr<Module> pCurrentModule_;
    std::shared_ptr<KernelData> pKernelData_;
    // What each callee (and everything it calls) touches, asked at every call.
    FunctionClosures closures_;
    std::shared_ptr<FunctionData> pCurrentFunctionData_;
    std::map<std::string, std::shared_ptr<Function>> indirectSamplingFunctions_;
    // The IR functions of the tree's definitions by name, made before any body is converted.
    std::map<std::string, std::shared_ptr<Function>> definedFunctions_;
    std::shared_ptr<BasicBlock> pEntryBlock_;
    std::shared_ptr<BasicBlock> pExitBlock_;
    std::shared_ptr<BasicBlock> pCurrentBasicBlock_;
    std::shared_ptr<Block> pBlockBeingConstructed_;
    std::shared_ptr<Function> pCurrentFunction_;
    Module::Type moduleType_ = Module::ImagePerPixel;
    std::shared_ptr<Type> pCurrentReturnType_;
    std::map<std::string, std::string> parameterAliases_;
    std::vector<std::shared_ptr<VariableValue>> currentFunctionGlobals_;
    // The locals by symbol id and by name (the first of each), and the function data's local
    // records by name, so a function of many locals finds each in constant time.
    std::unordered_map<int32_t, std::shared_ptr<VariableValue>> localsById_;
    std::unordered_map<std::string, std::shared_ptr<VariableValue>> localsByName_;
    std::unordered_map<std::string, std::vector<int32_t>> recordIdsByName_;
    std::vector<std::shared_ptr<VariableValue>> currentFunctionParameters_;
    std::deque<std::shared_ptr<Value>> expressionStack_;
    SpillableMap currentFunctionSpillables_;
    bool bWalkingPAR_ = false;
    std::vector<NameTypeMetadata> kernelParameters_;
};

}  // namespace Qor::Kernforge::ir
