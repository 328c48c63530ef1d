/*
 * Turns the parse tree of one unit into an IR module: globals first, then function signatures,
 * then bodies one at a time. Expression walks leave values on expressionStack_, and steps queued
 * with later pop them when the walks before them are done. Instructions go to the current basic
 * block, opened when one is first needed; structured statements set the working block aside, build
 * their parts and hang the result back in. Writable variables are used under loaded names, defined
 * in the entry block, and globals and out parameters are stored back in the exit block.
 */
#include "framework/kernforge/qorir/FrontEndToIRConverter.h"

#include <algorithm>
#include <optional>
#include <set>

#include "framework/kernforge/FunctionLibrary.h"
#include "framework/kernforge/Kernel.h"
#include "framework/kernforge/MaterialKernel.h"
#include "framework/kernforge/VertexKernel.h"
#include "framework/kernforge/backend_utils/FunctionData.h"
#include "framework/kernforge/backend_utils/KernelData.h"
#include "framework/kernforge/backend_utils/ParameterData.h"
#include "framework/kernforge/parse_tree/ParseTreeUtils.h"
#include "framework/kernforge/qorir/Argument.h"
#include "framework/kernforge/qorir/AtomicValue.h"
#include "framework/kernforge/qorir/BasicBlock.h"
#include "framework/kernforge/qorir/ConstantAtomicValue.h"
#include "framework/kernforge/qorir/ConstantMatrixValue.h"
#include "framework/kernforge/qorir/ConstantVectorValue.h"
#include "framework/kernforge/qorir/Function.h"
#include "framework/kernforge/qorir/GWIRConstants.h"
#include "framework/kernforge/qorir/IRMetadataUtils.h"
#include "framework/kernforge/qorir/IfBlock.h"
#include "framework/kernforge/qorir/InstructionBuilder.h"
#include "framework/kernforge/qorir/LoopBlock.h"
#include "framework/kernforge/qorir/MultiBlock.h"
#include "framework/kernforge/qorir/SelectionBlock.h"
#include "framework/kernforge/qorir/UnresolvedValue.h"
#include "framework/kernforge/qorir/Utils.h"
#include "framework/kernforge/qorir/VariableValue.h"
#include "framework/kernforge/qorir/VectorValue.h"
#include "framework/kernforge/type/AtomicType.h"
#include "framework/kernforge/type/ImageRefType.h"
#include "framework/kernforge/type/ImageType.h"
#include "framework/kernforge/type/MatrixType.h"
#include "framework/kernforge/type/RegionType.h"
#include "framework/kernforge/type/TypeUtils.h"
#include "framework/kernforge/type/VectorType.h"
#include "framework/kernforge/type/VoidType.h"
#include "framework/kernforge/utils/Constants.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor::Kernforge::ir {

namespace {

// Both helpers hand over the length together with the pointer, so the conversion does not depend
// on finding a terminator.
QorString q(const std::string& text) { return QorString(text.c_str(), text.size()); }
std::string s(const QorString& text) { return std::string(text.c_str(), text.size()); }

// Settles two things for the output in setupGlobalParametersAndDependents: which qualifier it
// carries and whether the module gets an image global for it.
bool isTwoDimensional(Module::Type type) { return type == Module::ImagePerFrame || type == Module::ImagePerPixel; }

}  // namespace

FrontEndToIRConverter::FrontEndToIRConverter() = default;
FrontEndToIRConverter::~FrontEndToIRConverter() = default;

// ---- entries ------------------------------------------------------------------------------------

std::shared_ptr<Module> FrontEndToIRConverter::generateIRFromParseTree(
    const std::string& name, const ParseTreeNodePtr& parseTree, const std::shared_ptr<KernelData>& kernelData,
    Module::Type type, const std::vector<NameTypeMetadata>& parameters, const ParserMetadataEntries& metadata) {
    // Starting from a clean state lets one converter serve several units. The order below is
    // fixed: the module must exist before metadata and globals can be attached to it, the globals
    // must be there before a body looks up a name, and the signatures before a body makes a call.
    cleanState();
    // A failed conversion leaves nothing behind either: the half-built module goes with the
    // state, so the converter never holds a module between calls.
    try {
        pCurrentModule_ = Module::create(type, q(name));
        pCurrentModule_->setMetadata(makeMetadataEntries(metadata, pCurrentModule_));
        pKernelData_ = kernelData;
        QOR_CHECK(pKernelData_, "pKernelData_");
        moduleType_ = type;
        kernelParameters_ = parameters;
        setupGlobalParametersAndDependents();
        generateFunctionDeclarations();
        generateFunctions(getAsAggregate(parseTree));
        // The order of instructions is verified while the module still has its structured blocks,
        // before solidification works on the control flow. A failure ends in the handler below, so
        // no caller receives the module.
        QOR_CHECK(pCurrentModule_->verifyInstructionOrderRestrictions(),
                  "pCurrentModule_->verifyInstructionOrderRestrictions()");
        pCurrentModule_->performControlFlowSolidification();
    } catch (...) {
        cleanState();
        throw;
    }
    // This second pointer keeps the module alive, since cleanState drops the converter's own.
    std::shared_ptr<Module> result = pCurrentModule_;
    cleanState();
    return result;
}

std::shared_ptr<Module> FrontEndToIRConverter::generateIRFromParseTree(const std::shared_ptr<Kernel>& kernel,
                                                                       Module::Type type) {
    // Picks one of the kernel's two trees by module type; kernel data, parameters and metadata are
    // the same for both. Other types are refused here, before the shared entry changes any state.
    QOR_CHECK(kernel, "pKernel");
    ParseTreeNodePtr tree;
    if (type == Module::ImagePerPixel)
        tree = kernel->pPerPixelFunctionsParseTree();
    else if (type == Module::ImagePerFrame)
        tree = kernel->pPerFrameFunctionsParseTree();
    else
        QOR_THROW("false");
    const KernelInterface& kernelInterface = kernel->kernelInterface();
    return generateIRFromParseTree(kernel->name(), tree, kernel->pKernelData(), type, kernelInterface.parameters(),
                                   kernelInterface.kernelMetadata());
}

std::shared_ptr<Module> FrontEndToIRConverter::generateIRFromParseTree(const std::shared_ptr<MaterialKernel>& kernel,
                                                                       Module::Type type) {
    // The external globals serve as the parameter list, where getMetadata later looks up the
    // metadata of a global by its name. The type chooses between the two trees and is refused if
    // it is neither.
    QOR_CHECK(kernel, "pKernel");
    ParseTreeNodePtr tree;
    if (type == Module::FragmentProgram)
        tree = kernel->pFragmentProgramParseTree();
    else if (type == Module::MaterialVertexProgram)
        tree = kernel->pMaterialVertexProgramParseTree();
    else
        QOR_THROW("Unknown module type for material kernel");
    const MaterialKernelInterface& kernelInterface = kernel->materialKernelInterface();
    return generateIRFromParseTree(kernel->name(), tree, kernel->pKernelData(), type,
                                   kernelInterface.externalGlobals(), kernelInterface.materialKernelMetadata());
}

std::shared_ptr<Module> FrontEndToIRConverter::generateIRFromParseTree(const std::shared_ptr<VertexKernel>& kernel,
                                                                       Module::Type type) {
    // There is one tree whatever the type, so the type is passed on as given and takes effect when
    // the globals are set up.
    QOR_CHECK(kernel, "pKernel");
    const VertexKernelInterface& kernelInterface = kernel->vertexKernelInterface();
    return generateIRFromParseTree(kernel->name(), kernel->pVertexProgramParseTree(), kernel->pKernelData(), type,
                                   kernelInterface.externalGlobals(), kernelInterface.vertexKernelMetadata());
}

std::shared_ptr<Module> FrontEndToIRConverter::generateIRFromParseTree(const std::shared_ptr<FunctionLibrary>& library,
                                                                       Module::Type type) {
    QOR_CHECK(library, "pFunctionLibrary");
    // Only the first library is converted; a function library without one has nothing to take.
    QOR_CHECK(library->nLibraries() > 0, "library->nLibraries() > 0");
    const FunctionLibrary::LibraryData& first = library->libraries().front();
    // With an empty parameter list getMetadata finds no match, so the globals of a library are
    // made from empty metadata.
    return generateIRFromParseTree(first.name, first.parseTree, first.kernelData, type, {}, {});
}

// Runs after each converted body and as the first part of cleanState. The lookup maps are emptied
// because their entries point to variables of the finished function; the next one has to declare
// its own locals and load its own globals, even under the same names.
void FrontEndToIRConverter::cleanPerFunctionState() {
    pCurrentFunctionData_.reset();
    pEntryBlock_.reset();
    pExitBlock_.reset();
    pBlockBeingConstructed_.reset();
    pCurrentFunction_.reset();
    pCurrentBasicBlock_.reset();
    pCurrentReturnType_.reset();
    currentFunctionGlobals_.clear();
    currentFunctionParameters_.clear();
    localsById_.clear();
    localsByName_.clear();
    recordIdsByName_.clear();
    parameterAliases_.clear();
    blockNameScope_.clear();
    nextBlockNameRoot_.clear();
    bNextBlockNameIsFinal_ = false;
    expressionStack_.clear();
    // The keys stay, for they list the writable globals of the module and are entered once, in
    // setupGlobalParametersAndDependents. The storage pointers belong to one function:
    // getInteriorValue sets them again when that function first reads the global.
    for (auto& entry : currentFunctionSpillables_) entry.second.reset();
}

void FrontEndToIRConverter::cleanState() {
    cleanPerFunctionState();
    pCurrentModule_.reset();
    pKernelData_.reset();
    closures_ = FunctionClosures();
    // The flag can still be set here if a conversion threw between walkPAR and emitPixelQuery.
    bWalkingPAR_ = false;
    indirectSamplingFunctions_.clear();
    definedFunctions_.clear();
    // The parameter list and the writable globals' records belong to the conversion that
    // entered them; no later conversion reads them, so nothing of the unit is kept.
    kernelParameters_.clear();
    currentFunctionSpillables_.clear();
}

// ---- module globals -------------------------------------------------------------------------

ParserMetadataEntries FrontEndToIRConverter::getMetadata(const std::string& name) const {
    // The first parameter of the name wins. A name without a parameter gives an empty list and no
    // error, so globals that are not parameters can be made the same way.
    for (const auto& parameter : kernelParameters_)
        if (parameter.name() == name) return parameter.metadata();
    return ParserMetadataEntries();
}

// Registers the globals of the kernel data with the module and decides which of them functions may
// write. A writable one also gets a key in currentFunctionSpillables_, at first without storage,
// so that calls can store it before the callee runs and reload it afterwards. The kinds of globals
// taken depend on moduleType_, which must be set by then.
void FrontEndToIRConverter::setupGlobalParametersAndDependents() {
    const auto addGlobal = [this](const std::shared_ptr<ParameterData>& parameter, bool writable) {
        auto global = VariableValue::createGlobal(
            q(parameter->name()), parameter->id(), TypeUtils::getType(parameter->type()), parameter->qualifier(),
            writable ? VariableValue::Write : VariableValue::Read, pCurrentModule_,
            makeMetadataEntries(getMetadata(parameter->name()), pCurrentModule_));
        pCurrentModule_->addGlobal(global);
        if (writable) currentFunctionSpillables_.emplace(parameter, nullptr);
    };
    for (const auto& p : pKernelData_->globals()) addGlobal(p, false);
    for (const auto& p : pKernelData_->inputVertexes()) addGlobal(p, false);
    // Interpolated values are written by a material vertex program and read by a fragment program,
    // so the module type alone decides whether they are writable.
    if (moduleType_ == Module::FragmentProgram || moduleType_ == Module::MaterialVertexProgram)
        for (const auto& p : pKernelData_->interpolated()) addGlobal(p, moduleType_ == Module::MaterialVertexProgram);
    if (moduleType_ == Module::VertexProgram) {
        for (const auto& p : pKernelData_->outputVertexes()) addGlobal(p, true);
        for (const auto& p : pKernelData_->outputClipSpacePosition()) addGlobal(p, true);
    }
    // Dependents are read-only in a per-pixel module, and an array is read-only in every module
    // type. Such an array has no loaded copy: getInteriorValue returns the global itself, and
    // elements are addressed on it directly.
    for (const auto& p : pKernelData_->dependents())
        addGlobal(p, moduleType_ != Module::ImagePerPixel && !TypeUtils::getType(p->type())->isArray());
    for (const auto& p : pKernelData_->internalMutablePerPixelVariables()) addGlobal(p, true);

    const auto& outputs = pKernelData_->outputs();
    // The rest deals with the output alone, so a unit without one ends here and gets neither image
    // nor pixel global.
    if (outputs.empty()) return;
    auto ppOutput = outputs.begin();
    const std::shared_ptr<ParameterData>& output = *ppOutput;
    const bool twoD = isTwoDimensional(moduleType_);
    const TypeQualifier qualifier = twoD ? EvqGlobalOutputPixel : EvqGlobalOutputFragment;
    const std::shared_ptr<Type> pixelType = TypeUtils::getType(output->type());
    const std::shared_ptr<ImageType> pImageType = TypeUtils::getImageType(pixelType);
    QOR_CHECK(pImageType, "pImageType");
    // A per-frame module gets just the image of the output, a per-pixel module the image and the
    // writable pixel, a fragment program just the pixel. The image has the symbol id -1 and is
    // found by its prefixed name, which is how pixel queries reach it.
    if (twoD) {
        const std::string imageName = GWIRConstants::imagePrefix_ + output->name();
        pCurrentModule_->addGlobal(
            VariableValue::createGlobal(q(imageName), -1, pImageType, qualifier, VariableValue::Read, pCurrentModule_,
                                        makeMetadataEntries(getMetadata(imageName), pCurrentModule_)));
    }
    if (moduleType_ == Module::ImagePerPixel || moduleType_ == Module::FragmentProgram) {
        pCurrentModule_->addGlobal(VariableValue::createGlobal(
            q(output->name()), output->id(), pixelType, qualifier, VariableValue::Write, pCurrentModule_,
            makeMetadataEntries(getMetadata(output->name()), pCurrentModule_)));
        currentFunctionSpillables_.emplace(output, nullptr);
    }
    // One output is supported. Past the first, the iterator has to stand at the end, so a unit
    // with two outputs fails this check.
    ++ppOutput;
    QOR_CHECK(ppOutput == outputs.end(), "ppOutput == outputs.end()");
}

// Gives the outputs of a 3D entry point the value zero under their loaded names. Entering them in
// currentFunctionGlobals_ matters twice: lookupGlobal then finds them there and emits no load that
// would replace the zero, and commitGlobalValues stores them at the exit even if the body does not
// assign them.
void FrontEndToIRConverter::initializeGlobalOutputs() {
    for (const auto& global : pCurrentModule_->globals()) {
        const TypeQualifier qualifier = global->qualifier();
        bool taken = false;
        if (moduleType_ == Module::VertexProgram || moduleType_ == Module::MaterialVertexProgram)
            taken = qualifier == EvqGlobalInterpolated || qualifier == EvqGlobalOutputVertex ||
                    qualifier == EvqGlobalOutputClipSpacePosition;
        else if (moduleType_ == Module::FragmentProgram)
            taken = qualifier == EvqGlobalOutputFragment;
        if (!taken) continue;
        currentFunctionGlobals_.push_back(global);
        initializeValue(s(global->loadedNameOfMutableVariable()), global->loadedTypeOfMutableVariable());
    }
}

// Assigns false, zero or an all-zero vector or matrix to the given loaded name in the entry block.
// The matrix case builds its columns in the current basic block and passes through the expression
// stack, so a caller has to make the entry block current first. Types other than bool, int, float,
// their vectors and matrices are refused.
void FrontEndToIRConverter::initializeValue(const std::string& name, const std::shared_ptr<Type>& type) {
    const QorString resultName = q(name);
    if (type->isAtomicBool()) {
        InstructionBuilder::createUnary(Instruction::Assign, type,
                                        ConstantAtomicValue::createBoolConstant(false, pCurrentModule_), resultName,
                                        pEntryBlock_);
    } else if (type->isAtomicFloat()) {
        InstructionBuilder::createUnary(Instruction::Assign, type,
                                        ConstantAtomicValue::createFloatConstant(0.0f, pCurrentModule_), resultName,
                                        pEntryBlock_);
    } else if (!type->isAtomicInt()) {
        if (auto pVectorType = std::dynamic_pointer_cast<VectorType>(type)) {
            Instruction::Opcode opcode;
            std::shared_ptr<Value> zero;
            const auto& element = pVectorType->elementType();
            if (element->isAtomicBool()) {
                opcode = Instruction::MakeBoolVector;
                zero = ConstantAtomicValue::createBoolConstant(false, pCurrentModule_);
            } else if (element->isAtomicFloat()) {
                opcode = Instruction::MakeFloatVector;
                zero = ConstantAtomicValue::createFloatConstant(0.0f, pCurrentModule_);
            } else if (element->isAtomicInt()) {
                opcode = Instruction::MakeIntVector;
                zero = ConstantAtomicValue::createIntConstant(0, pCurrentModule_);
            } else {
                QOR_THROW("false");
            }
            // One zero constant fills all components: for a vector of dimension 3 the instruction
            // gets the same value three times.
            InstructionBuilder::createNAry(opcode, type, ValueVector(pVectorType->vectorDim(), zero), resultName,
                                           pEntryBlock_);
        } else if (auto pMatrixType = std::dynamic_pointer_cast<MatrixType>(type)) {
            // A zero on the diagonal makes the whole matrix zero. The helper leaves the matrix on
            // the stack and the next statement takes it off again, so the depth is the same as
            // before.
            constructDiagonalMatrix(pMatrixType, ConstantAtomicValue::createFloatConstant(0.0f, pCurrentModule_));
            InstructionBuilder::createUnary(Instruction::Assign, type, popCheckedValue(), resultName, pEntryBlock_);
        } else {
            QOR_THROW("false");
        }
    } else {
        InstructionBuilder::createUnary(Instruction::Assign, type,
                                        ConstantAtomicValue::createIntConstant(0, pCurrentModule_), resultName,
                                        pEntryBlock_);
    }
}

// Must run after the body, when currentFunctionGlobals_ holds the globals that this function
// looked up or initialized. Writable ones are stored from their loaded names, and a global the
// function did not touch causes no store. Read-only ones have no loaded copy to write back.
void FrontEndToIRConverter::commitGlobalValues() {
    for (const auto& global : currentFunctionGlobals_) {
        if (global->mutability() == VariableValue::Read) continue;
        auto loaded = UnresolvedValue::create(global->loadedNameOfMutableVariable(),
                                              global->loadedTypeOfMutableVariable(), pCurrentFunction_);
        InstructionBuilder::createMoveToNonSSA(loaded, global, pExitBlock_);
    }
}

// ---- functions ----------------------------------------------------------------------------------

void FrontEndToIRConverter::generateFunctionDeclarations() {
    // Declarations come before the definitions so that a call to a function without a definition
    // in the tree still finds an IR function: walkFunctionCall falls back to the module's own
    // lookup for it.
    for (const auto& functionData : pKernelData_->functionDataDeclarations()) generateFunctionDeclaration(functionData);
}

void FrontEndToIRConverter::generateFunctionDeclaration(const std::shared_ptr<FunctionData>& functionData) {
    QOR_CHECK(functionData, "pFunctionData");
    pCurrentFunctionData_ = pKernelData_->findFunction(functionData->name());
    QOR_CHECK(pCurrentFunctionData_, "pCurrentFunctionData_");
    Function::TypeList types;
    Function::NameList names;
    Function::QualifierList qualifiers;
    // A return parameter in the parameter list takes precedence; the return type of the function
    // data is used when the list has none.
    pCurrentReturnType_ = generateFunctionParametersAndNonStandardReturn(types, names, qualifiers);
    if (!pCurrentReturnType_) pCurrentReturnType_ = TypeUtils::getType(pCurrentFunctionData_->returnType());
    pCurrentFunction_ = Function::createDeclaration(q(functionData->name()), pCurrentReturnType_, types, names,
                                                    qualifiers, pCurrentModule_, false);
}

void FrontEndToIRConverter::generateFunctions(const std::shared_ptr<ParseTreeAggregate>& pFunctions) {
    QOR_CHECK(pFunctions, "pFunctions");
    QOR_CHECK(pFunctions->getOp() == EOpSequence, "pFunctions->getOp() == EOpSequence");
    // Every definition is made, in tree order and without its body, before any body is
    // converted: a material kernel may call a function that it declares first and defines
    // further down, and a call needs the IR function it calls.
    const auto savedAliases = parameterAliases_;
    for (const auto& child : pFunctions->getSequence()) {
        auto function = getAsAggregate(child);
        QOR_CHECK(function, "pFunction");
        const std::string name = getFunctionIdentifier(function);
        pCurrentFunctionData_ = pKernelData_->findFunction(name);
        QOR_CHECK(pCurrentFunctionData_, "pCurrentFunctionData_");
        Function::TypeList types;
        Function::NameList names;
        Function::QualifierList qualifiers;
        std::shared_ptr<Type> returnType = generateFunctionParametersAndNonStandardReturn(types, names, qualifiers);
        if (!returnType) returnType = TypeUtils::getType(pCurrentFunctionData_->returnType());
        // Both later users share this object: generateFunction fills in its body, and
        // walkFunctionCall makes it the target of calls. A call converted before the callee's body
        // therefore already points to the final function.
        definedFunctions_[name] =
            Function::create(q(name), returnType, types, names, qualifiers, pCurrentModule_, false);
    }
    // Building the signatures also recorded the aliases of these functions. Putting the map back
    // keeps them out of the first body; generateFunction enters the aliases of its own function
    // again.
    parameterAliases_ = savedAliases;
    for (const auto& child : pFunctions->getSequence()) generateFunction(getAsAggregate(child));
}

// Fills the three lists in step, with one entry per parameter the IR function keeps, and returns
// the type of the return parameter, or null without one. The return parameter and the one named
// neededChangedGeneratedInputDODParameterName_ get no entry, and setupParameterRecordVector has to
// skip the same two. The input index parameter becomes an image reference, whatever its declared
// type.
std::shared_ptr<Type> FrontEndToIRConverter::generateFunctionParametersAndNonStandardReturn(
    Function::TypeList& parameterTypes, Function::NameList& parameterNames, Function::QualifierList& qualifiers) {
    QOR_CHECK(parameterTypes.size() == 0, "parameterTypes.size() == 0");
    QOR_CHECK(parameterNames.size() == 0, "parameterNames.size() == 0");
    std::shared_ptr<Type> pToReturn;
    int position = -1;
    for (const auto& parameter : pCurrentFunctionData_->parameters()) {
        // Skipped parameters are counted too. With the return parameter first and an unnamed
        // parameter second, the unnamed one is at position 1 and its made-up name ends in 1.
        ++position;
        const std::string& name = parameter->name();
        std::shared_ptr<Type> pType;
        if (name == InternalConstants::inputIndexParameterName_) {
            pType = ImageRefType::create();
        } else if (name == InternalConstants::returnParameterName_) {
            QOR_CHECK(!pToReturn, "!pToReturn");
            pToReturn = TypeUtils::getParameterType(*parameter);
            continue;
        } else if (name == InternalConstants::neededChangedGeneratedInputDODParameterName_) {
            continue;
        } else {
            pType = TypeUtils::getParameterType(*parameter);
        }
        QOR_CHECK(pType, "pType");
        parameterTypes.push_back(pType);
        parameterNames.push_back(name.empty() ? q(GWIRConstants::anonVoidThrowawayId_ + std::to_string(position))
                                              : q(name));
        qualifiers.push_back(parameter->qualifier());
        // A body may use either name. lookupParameter and getInteriorValue translate the aliased
        // name to the real one through this map, since records and arguments carry the real one.
        if (!parameter->aliasedName().empty()) parameterAliases_[parameter->aliasedName()] = name;
    }
    return pToReturn;
}

// Fills in the body of a function that generateFunctions has made. The blocks end up as entry,
// converted body, exit: the exit block is created early but attached last. The entry block stays
// open during the walk, because lookupSymbol and lookupGlobal append declarations and loads to it
// when they first meet a name.
void FrontEndToIRConverter::generateFunction(const std::shared_ptr<ParseTreeAggregate>& function) {
    QOR_CHECK(function, "pFunction");
    const std::string name = getFunctionIdentifier(function);
    pCurrentFunctionData_ = pKernelData_->findFunction(name);
    QOR_CHECK(pCurrentFunctionData_, "pCurrentFunctionData_");

    Function::TypeList types;
    Function::NameList names;
    Function::QualifierList qualifiers;
    // The call is repeated for the return type and for the aliases it records; the three lists are
    // not used further here.
    pCurrentReturnType_ = generateFunctionParametersAndNonStandardReturn(types, names, qualifiers);
    if (!pCurrentReturnType_) pCurrentReturnType_ = TypeUtils::getType(pCurrentFunctionData_->returnType());
    // Made by generateFunctions with these arguments before any body.
    auto made = definedFunctions_.find(name);
    QOR_CHECK(made != definedFunctions_.end(), "pCurrentFunction_");
    pCurrentFunction_ = made->second;

    const std::string entryName = makeBlockName(GWIRConstants::blockRootEntry_);
    const std::string exitName = makeBlockName(GWIRConstants::blockRootExit_);
    auto body = MultiBlock::create(pCurrentFunction_);
    pEntryBlock_ = BasicBlock::create(q(entryName), pCurrentFunction_);
    pExitBlock_ = BasicBlock::create(q(exitName), pCurrentFunction_);
    pCurrentFunction_->setBody(body);
    body->addSubordinateBlock(pEntryBlock_);

    // Just the principal entry point of a 3D module starts its outputs at zero; other functions
    // load them when first used. The entry block is made current for this because zeroing a matrix
    // emits through the current block, and it is released afterwards so that the body opens a
    // block of its own.
    if (Utils::isModuleTargettingGlintwork3D(pCurrentModule_) &&
        Utils::isFunctionThePrincipalEntryPoint(pCurrentModule_, pCurrentFunction_)) {
        pCurrentBasicBlock_ = pEntryBlock_;
        pBlockBeingConstructed_ = pEntryBlock_;
        initializeGlobalOutputs();
        pCurrentBasicBlock_.reset();
        pBlockBeingConstructed_.reset();
    }

    // The return value is a local with symbol id -1, so it is looked up by name. The load from the
    // allocation gives its loaded name a definition before any return statement assigns it, and
    // the single Return in the exit block reads that name.
    if (!pCurrentReturnType_->isVoid()) {
        auto alloc = InstructionBuilder::createAlloc(pCurrentReturnType_, GWIRConstants::returnValue_, pEntryBlock_);
        auto local = VariableValue::createArgumentOrLocal(GWIRConstants::returnValue_, -1, pCurrentReturnType_,
                                                          VariableValue::ReadWrite, pCurrentFunction_);
        InstructionBuilder::createMoveToSSA(alloc, local->loadedNameOfMutableVariable(), pEntryBlock_);
        addLocal(local);
    }

    setupParameterRecordVector();

    const auto& children = function->getSequence();
    // The second child, where there is one, is the body. The walk has to be complete when
    // walkStatement returns here, because the block it built is taken up at once and not in a
    // queued step.
    if (children.size() == 2) {
        walkStatement(children[1], false);
        QOR_CHECK(pBlockBeingConstructed_, "pBlockBeingConstructed_");
        // A multi-block hands over its blocks one by one.
        body->addSubordinateBlock(pBlockBeingConstructed_);
        pBlockBeingConstructed_.reset();
    }

    // Stores of out parameters and globals come before the Return in the exit block, so their
    // results are in place when the function is left.
    commitOutAndInOutParameters();
    commitGlobalValues();

    if (pCurrentReturnType_->isVoid())
        InstructionBuilder::createNAry(Instruction::Return, VoidType::create(), ValueVector(),
                                       GWIRConstants::anonVoidThrowawayId_, pExitBlock_);
    else
        InstructionBuilder::createUnary(Instruction::Return, VoidType::create(),
                                        getInteriorValue(GWIRConstants::returnValue_, -1),
                                        GWIRConstants::anonVoidThrowawayId_, pExitBlock_);

    body->addSubordinateBlock(pExitBlock_);
    // Parents are set when the exit block is in as well, so that the whole tree of blocks is
    // covered.
    body->propagateParentBlockPointers(nullptr);
    pCurrentFunctionData_.reset();
    cleanPerFunctionState();
}

// Pairs the kernel's parameters with the IR arguments by position, passing over the two kinds that
// have no argument. With parameters return, a, b and arguments a, b, the first round skips return
// and then a meets a. The record takes its name and type from the argument and its symbol id from
// the parameter.
void FrontEndToIRConverter::setupParameterRecordVector() {
    const auto& params = pCurrentFunctionData_->parameters();
    const auto& arguments = pCurrentFunction_->arguments();
    const auto isSkipped = [](const std::shared_ptr<ParameterData>& parameter) {
        return parameter->name() == InternalConstants::returnParameterName_ ||
               parameter->name() == InternalConstants::neededChangedGeneratedInputDODParameterName_;
    };
    auto paramData = params.begin();
    auto argument = arguments.begin();
    for (; paramData != params.end() && argument != arguments.end(); ++paramData) {
        if (isSkipped(*paramData)) continue;
        const TypeQualifier qualifier = (*paramData)->qualifier();
        const bool writable = qualifier == EvqFunctionParameterOut || qualifier == EvqFunctionParameterInOut;
        auto record = VariableValue::createArgumentOrLocal(
            (*argument)->id().name(), (*paramData)->id(), (*argument)->type(),
            writable ? VariableValue::ReadWrite : VariableValue::Read, pCurrentFunction_);
        // A writable parameter gets a loaded copy, which commitOutAndInOutParameters stores back.
        // For a read-only one no copy is made and getInteriorValue hands out the argument itself.
        if (writable)
            InstructionBuilder::createMoveToSSA(*argument, record->loadedNameOfMutableVariable(), pEntryBlock_);
        currentFunctionParameters_.push_back(record);
        ++argument;
    }
    // The loop can stop with a parameter left over when the arguments run out first. That is
    // accepted if the parameter is of a skipped kind; an argument without a parameter is refused.
    QOR_CHECK((paramData == params.end()) || isSkipped(*paramData),
              "(paramData == params.end()) || ((*paramData)->name() == InternalConstants::returnParameterName_) || "
              "((*paramData)->name() == InternalConstants::neededChangedGeneratedInputDODParameterName_)");
    QOR_CHECK(argument == arguments.end(), "argument == pCurrentFunction_->arguments().end()");
}

// Counterpart of the loads in setupParameterRecordVector. The value last assigned to the loaded
// name goes into the argument of the same name, in the exit block, so it happens once on the way
// out and not at the assignments.
void FrontEndToIRConverter::commitOutAndInOutParameters() {
    for (const auto& record : currentFunctionParameters_) {
        if (record->mutability() == VariableValue::Read) continue;
        for (const auto& argument : pCurrentFunction_->arguments()) {
            if (argument->id().name() != record->id().name()) continue;
            auto loaded = UnresolvedValue::create(record->loadedNameOfMutableVariable(),
                                                  record->loadedTypeOfMutableVariable(), pCurrentFunction_);
            InstructionBuilder::createMoveToNonSSA(loaded, argument, pExitBlock_);
        }
    }
}

// ---- symbols ------------------------------------------------------------------------------------

// The first local made for the symbol id, or for any id the first of the name: found through
// the function's indexes rather than by comparing every local.
std::shared_ptr<VariableValue> FrontEndToIRConverter::lookupLocal(const std::string& name, int32_t id) {
    if (id != -1) {
        const auto found = localsById_.find(id);
        return found == localsById_.end() ? nullptr : found->second;
    }
    const auto found = localsByName_.find(name);
    return found == localsByName_.end() ? nullptr : found->second;
}

// A local that lookupSymbol renamed is entered under its new name, so a search by the source name
// still leads to the first variable that had it.
void FrontEndToIRConverter::addLocal(const std::shared_ptr<VariableValue>& local) {
    // The first of an id or a name stays the one found.
    localsById_.emplace(local->parseTreeId(), local);
    localsByName_.emplace(s(local->id().name()), local);
}

// Matches by name alone, after translating an alias. A caller that has a symbol id must compare it
// with parseTreeId itself, since a local may share its name with a parameter.
std::shared_ptr<VariableValue> FrontEndToIRConverter::lookupParameter(const std::string& name) {
    auto alias = parameterAliases_.find(name);
    const std::string& wanted = alias != parameterAliases_.end() ? alias->second : name;
    for (const auto& record : currentFunctionParameters_)
        if (s(record->id().name()) == wanted) return record;
    return nullptr;
}

// Finds a global and records its first use in this function. A writable one is loaded in the entry
// block, so its loaded name is defined before the body even when the first use lies inside a
// branch or loop. As it is then in currentFunctionGlobals_, later lookups return early and emit no
// second load.
std::shared_ptr<VariableValue> FrontEndToIRConverter::lookupGlobal(const std::string& name) {
    for (const auto& global : currentFunctionGlobals_)
        if (s(global->id().name()) == name) return global;
    auto global = pCurrentModule_->lookupGlobal(q(name));
    if (!global) return nullptr;
    currentFunctionGlobals_.push_back(global);
    if (global->mutability() != VariableValue::Read)
        InstructionBuilder::createMoveToSSA(global, global->loadedNameOfMutableVariable(), pEntryBlock_);
    return global;
}

// Tries locals, then parameters, then globals. With the id -1 the name alone decides. With another
// id, a parameter or global of the same name but a different id is not the one meant; it just
// marks the name as taken. If nothing matches, the symbol is declared here as a local.
std::shared_ptr<VariableValue> FrontEndToIRConverter::lookupSymbol(const std::string& name, int32_t id) {
    if (auto local = lookupLocal(name, id)) return local;
    bool nameTaken = false;
    if (auto parameter = lookupParameter(name)) {
        if (id == -1 || parameter->parseTreeId() == id) return parameter;
        nameTaken = true;
    }
    if (auto global = lookupGlobal(name)) {
        if (id == -1 || global->parseTreeId() == id) return global;
        nameTaken = true;
    }

    // A local met for the first time: its record in the function data gives the type; other
    // records of the same name that were declared already make this one a shadow.
    const auto& records = pCurrentFunctionData_->localVariables();
    const auto record = records.find(id);
    std::shared_ptr<Type> pLocalVarType;
    if (record != records.end() && record->second->name() == name) pLocalVarType = TypeUtils::getType(record->second->type());
    QOR_CHECK(pLocalVarType, "pLocalVarType");
    // Built once per function, when a local is first declared, so counting namesakes does not go
    // through all the records for each new local.
    if (recordIdsByName_.empty())
        for (const auto& [recordId, entry] : records) recordIdsByName_[entry->name()].push_back(recordId);
    // Take two variables x with ids 7 and 9. When 7 is met first, the count is 0 and it stays x.
    // When 9 is met, 7 is in localsById_, the count is 1, and 9 gets a generated name with the
    // shadow prefix.
    int declaredNamesakes = 0;
    for (const int32_t namesake : recordIdsByName_[name])
        if (namesake != id && localsById_.count(namesake) != 0) ++declaredNamesakes;

    QorString localName = q(name);
    if (nameTaken || declaredNamesakes > 0)
        localName = pCurrentFunction_->generateIdentifier(q(GWIRConstants::prefixShadowId_ + name), false, true).name();
    // The allocation goes to the entry block wherever the first use stands, so a variable first
    // met in a branch or loop body is declared for the whole function.
    auto alloc = InstructionBuilder::createAlloc(pLocalVarType, localName, pEntryBlock_);
    auto local =
        VariableValue::createArgumentOrLocal(localName, id, alloc->type(), VariableValue::ReadWrite, pCurrentFunction_);
    // In a 3D module the loaded name starts at zero, elsewhere it is loaded from the new
    // allocation. Zeroing may emit through the current block, so the entry block takes its place
    // for the call. Both working pointers are put back; otherwise the rest of the statement would
    // be emitted into the entry block.
    if (Utils::isModuleTargettingGlintwork3D(pCurrentModule_)) {
        auto savedBasicBlock = pCurrentBasicBlock_;
        auto savedWorkingBlock = pBlockBeingConstructed_;
        pCurrentBasicBlock_ = pEntryBlock_;
        pBlockBeingConstructed_ = pEntryBlock_;
        initializeValue(s(local->loadedNameOfMutableVariable()), alloc->type());
        pCurrentBasicBlock_ = savedBasicBlock;
        pBlockBeingConstructed_ = savedWorkingBlock;
    } else {
        InstructionBuilder::createMoveToSSA(alloc, local->loadedNameOfMutableVariable(), pEntryBlock_);
    }
    addLocal(local);
    return local;
}

// Prepares a variable for a callee that writes it: the present value moves from the loaded name to
// storage, and the storage is pushed as the argument. After the call the loaded name is out of
// date until reloadSymbols has run. A read-only variable is refused, as it has no loaded copy.
void FrontEndToIRConverter::pushSymbolAddressToExpressionStack(const std::shared_ptr<ParseTreeSymbol>& pSymbol) {
    QOR_CHECK(pSymbol, "pSymbol");
    auto pVarRecord = lookupSymbol(pSymbol->getName(), pSymbol->getId());
    QOR_CHECK(pVarRecord->mutability() != VariableValue::Read, "pVarRecord->mutability() != VariableValue::Read");
    auto loaded = UnresolvedValue::create(pVarRecord->loadedNameOfMutableVariable(),
                                          pVarRecord->loadedTypeOfMutableVariable(), pCurrentFunction_);
    auto storage = UnresolvedValue::create(pVarRecord->id().name(), pVarRecord->type(), pCurrentFunction_);
    InstructionBuilder::createMoveToNonSSA(loaded, storage, getOrGenerateCurrentBasicBlock());
    expressionStack_.push_back(storage);
}

// Queues the arguments from left to right. The lists in passed are complete when these steps have
// run, so the call has to be queued behind them, as walkFunctionCall does. The steps share
// ownership of passed, so it stays valid when this method has returned.
void FrontEndToIRConverter::prepareArgumentsForFunctionCall(const std::shared_ptr<FunctionData>& pCalledFunctionData,
                                                            const std::vector<ParseTreeNodePtr>& argumentNodes,
                                                            const std::shared_ptr<PassedArguments>& passed) {
    QOR_CHECK(pCalledFunctionData, "pCalledFunctionData");
    const auto& parameters = pCalledFunctionData->parameters();
    // One argument node per parameter; a shorter list is a broken tree, not a read past its end.
    QOR_CHECK(argumentNodes.size() >= parameters.size(), "argumentNodes.size() >= parameters.size()");
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        const TypeQualifier qualifier = parameters[i]->qualifier();
        if (qualifier == EvqFunctionParameterIn || qualifier == EvqFunctionParameterConst) {
            walkExpression(getAsTyped(argumentNodes[i]));
            later([this, passed] { passed->values.push_back(popCheckedValue()); });
            continue;
        }
        // Storing before the call and reloading after it work on a whole variable, so an out or
        // inout argument must be a plain symbol; an element or a swizzle fails the check.
        auto symbol = getAsSymbol(argumentNodes[i]);
        QOR_CHECK(symbol, "In/out parameters must take whole values at present");
        // Queued and not done at once: the value stored for the callee has to be the one left
        // after the arguments further left were evaluated, since these may assign the same
        // variable.
        later([this, passed, symbol] {
            pushSymbolAddressToExpressionStack(symbol);
            passed->values.push_back(popCheckedValue());
            passed->symbolsToReload.push_back(symbol->getName());
            passed->symbolIdsToReload.push_back(symbol->getId());
        });
    }
}

// Counterpart of pushSymbolAddressToExpressionStack, to be used once the call is emitted: it
// brings what the callee wrote back under the loaded names. The lists run in parallel. The loop
// ends with the shorter one, and the checks behind it then refuse lists of unequal length.
void FrontEndToIRConverter::reloadSymbols(const std::vector<std::string>& symbolsToReload,
                                          const std::vector<int32_t>& symbolIdsToReload) {
    auto pSymbol = symbolsToReload.begin();
    auto pSymbolId = symbolIdsToReload.begin();
    for (; pSymbol != symbolsToReload.end() && pSymbolId != symbolIdsToReload.end(); ++pSymbol, ++pSymbolId) {
        auto pVar = lookupSymbol(*pSymbol, *pSymbolId);
        QOR_CHECK(pVar, "pVar");
        QOR_CHECK(pVar->mutability() != VariableValue::Read, "pVar->mutability() != VariableValue::Read");
        auto storage = UnresolvedValue::create(pVar->id().name(), pVar->type(), pCurrentFunction_);
        InstructionBuilder::createMoveToSSA(storage, pVar->loadedNameOfMutableVariable(),
                                            getOrGenerateCurrentBasicBlock());
    }
    QOR_CHECK(pSymbol == symbolsToReload.end(), "pSymbol == symbolsToReload.end()");
    QOR_CHECK(pSymbolId == symbolIdsToReload.end(), "pSymbolId == symbolIdsToReload.end()");
}

// ---- working blocks, expression stack, naming ---------------------------------------------------

std::shared_ptr<BasicBlock> FrontEndToIRConverter::getOrGenerateCurrentBasicBlock() {
    // Blocks come into being here on demand. An open basic block is reused. If there is a working
    // block but no open basic block, as after a finished if or loop, a new one is appended to it
    // as part of a multi-block. With neither, the new block starts the part and takes the name
    // that beginPart left.
    if (pCurrentBasicBlock_) return pCurrentBasicBlock_;
    if (pBlockBeingConstructed_) {
        conditionallyPromoteWorkingBlockToMultiBlock();
        auto pMB = std::dynamic_pointer_cast<MultiBlock>(pBlockBeingConstructed_);
        QOR_CHECK(pMB, "pMB");
        pCurrentBasicBlock_ = BasicBlock::create(q(makeBlockName(GWIRConstants::blockRootBasic_)), pCurrentFunction_);
        pMB->addSubordinateBlock(pCurrentBasicBlock_);
        return pCurrentBasicBlock_;
    }
    // A name marked final already contains the generated name of its structure and is used as it
    // stands; other roots go through makeBlockName. The mark holds for one block and is cleared
    // once used.
    std::string name;
    if (bNextBlockNameIsFinal_ && !nextBlockNameRoot_.empty())
        name = nextBlockNameRoot_;
    else
        name = makeBlockName(nextBlockNameRoot_.empty() ? std::string(GWIRConstants::blockRootBasic_)
                                                        : nextBlockNameRoot_);
    pCurrentBasicBlock_ = BasicBlock::create(q(name), pCurrentFunction_);
    bNextBlockNameIsFinal_ = false;
    pBlockBeingConstructed_ = pCurrentBasicBlock_;
    return pCurrentBasicBlock_;
}

// Wraps the working block so that more blocks can follow it; the wrapped block becomes the first
// child. A multi-block is left alone, so repeated calls do not nest.
void FrontEndToIRConverter::conditionallyPromoteWorkingBlockToMultiBlock() {
    QOR_CHECK(pBlockBeingConstructed_, "pBlockBeingConstructed_");
    if (std::dynamic_pointer_cast<MultiBlock>(pBlockBeingConstructed_)) return;
    auto multiBlock = MultiBlock::create(pCurrentFunction_);
    multiBlock->addSubordinateBlock(pBlockBeingConstructed_);
    pBlockBeingConstructed_ = multiBlock;
}

// For the ends of statements, where no enclosing expression has values waiting. Inside an
// expression the variant with a depth is needed, or the outer operands would be lost.
void FrontEndToIRConverter::drainExpressionStack() { expressionStack_.clear(); }

// Cuts the stack back to the given depth and not below it. With 2 operands of an outer expression
// waiting and 5 values in all, a depth of 2 removes 3. A stack that is already that short stays as
// it is.
void FrontEndToIRConverter::drainExpressionStack(int depth) {
    while (!expressionStack_.empty() && static_cast<int64_t>(expressionStack_.size()) > depth)
        expressionStack_.pop_back();
}

// Joins the optional underscore, the mnemonic and the text, and lets the generator of the current
// function complete the name. It can therefore be used while a function is being converted, not
// before.
Identifier FrontEndToIRConverter::makeIdentifier(Instruction::Opcode opcode, const std::string& text,
                                                 bool prefixUnderscore) {
    QorString root = prefixUnderscore ? QorString("_") : QorString();
    root += Instruction::lookupMnemonic(opcode);
    root += q(text);
    return pCurrentFunction_->generateIdentifier(root, false, true);
}

// Block names have a scope of their own, apart from the value identifiers of the function.
// cleanPerFunctionState empties it, so names used in one function are free again in the next.
std::string FrontEndToIRConverter::makeBlockName(const std::string& root) {
    return s(blockNameScope_.generateIdentifier(q(root), false, true).name());
}

// Cuts after the last separator: a::b::c gives c. A name without a separator comes back unchanged.
std::string FrontEndToIRConverter::unscopedName(const std::string& name) {
    const std::string::size_type n = name.rfind("::");
    return n == std::string::npos ? name : name.substr(n + 2);
}

Identifier FrontEndToIRConverter::resultName(Instruction::Opcode opcode) {
    return makeIdentifier(opcode, GWIRConstants::suffixResultId_, true);
}

// Values come off in the reverse of the order in which they were evaluated, so callers pop the
// right operand before the left or reverse the list afterwards. An empty stack means that a walk
// pushed less than its consumer expects; the check stops there.
std::shared_ptr<Value> FrontEndToIRConverter::popCheckedValue() {
    QOR_CHECK(!expressionStack_.empty(), "!expressionStack_.empty()");
    std::shared_ptr<Value> value = expressionStack_.back();
    expressionStack_.pop_back();
    return value;
}

// ---- variable reads, assignments, increments ----------------------------------------------------

std::shared_ptr<Value> FrontEndToIRConverter::getInteriorValue(const std::string& name, int32_t id) {
    // The second round finds the local that the first one declared.
    for (int round = 0; round < 2; ++round) {
        // A symbol becomes the value that reads it: for a writable variable its loaded name as an
        // unresolved value, for a read-only one the argument or global itself. Locals come first,
        // then parameters, then globals. With an id other than -1, a parameter or global of the
        // same name but another id is passed over.
        if (auto pLocal = lookupLocal(name, id)) {
            QOR_CHECK(pLocal->mutability() != VariableValue::Read, "pLocal->mutability() != VariableValue::Read");
            return UnresolvedValue::create(pLocal->loadedNameOfMutableVariable(), pLocal->loadedTypeOfMutableVariable(),
                                           pCurrentFunction_);
        }
        auto parameter = lookupParameter(name);
        if (parameter && (id == -1 || id == parameter->parseTreeId())) {
            if (parameter->mutability() != VariableValue::Read)
                return UnresolvedValue::create(parameter->loadedNameOfMutableVariable(),
                                               parameter->loadedTypeOfMutableVariable(), pCurrentFunction_);
            // Without a loaded copy the argument is read directly. Arguments carry the real name,
            // so an alias has to be translated before the comparison.
            auto alias = parameterAliases_.find(name);
            const std::string& argumentName = alias != parameterAliases_.end() ? alias->second : name;
            for (const auto& argument : pCurrentFunction_->arguments())
                if (s(argument->id().name()) == argumentName)
                    return UnresolvedValue::create(argument->id().name(), argument->type(), pCurrentFunction_);
            QOR_THROW("false");
        }
        auto global = lookupGlobal(name);
        if (global && (id == -1 || id == global->parseTreeId())) {
            if (global->mutability() == VariableValue::Read) return global;
            // Notes the storage of the global when this function first reads it. emitFunctionCall
            // depends on this: it calls getInteriorValue for a global and then takes the storage
            // from the same map.
            for (auto& entry : currentFunctionSpillables_)
                if (entry.first->name() == name && (id == -1 || entry.first->id() == id) && !entry.second)
                    entry.second = global;
            return UnresolvedValue::create(global->loadedNameOfMutableVariable(), global->loadedTypeOfMutableVariable(),
                                           pCurrentFunction_);
        }
        // In a per-frame module the output exists only as its image, so its plain name matches no
        // global. Inside a pixel query the image is taken in its place: for an output named out,
        // that is _imgout. Outside a query the name goes on to the local lookup.
        if (bWalkingPAR_) {
            if (auto pGlobal = pCurrentModule_->lookupGlobal(q(GWIRConstants::imagePrefix_ + name))) {
                QOR_CHECK(pGlobal->mutability() == VariableValue::Read, "pGlobal->mutability() == VariableValue::Read");
                return pGlobal;
            }
        }
        // Declaring a local is the last resort, after the other lookups have failed. If the second
        // round does not return a value either, the throw below ends the conversion.
        if (round == 0) {
            auto pLocal = lookupSymbol(name, id);
            QOR_CHECK(pLocal, "pLocal");
        }
    }
    QOR_THROW("pLocal");
}

void FrontEndToIRConverter::walkVariableExpression(std::shared_ptr<ParseTreeSymbol> symbol) {
    QOR_CHECK(symbol, "pSymbol");
    expressionStack_.push_back(getInteriorValue(symbol->getName(), symbol->getId()));
}

// The right side is evaluated first, so its value lies beneath the index and base that the left
// side may add. The left side is not walked as a read here; walkAssignmentAux takes it apart.
void FrontEndToIRConverter::walkSimpleAssignment(std::shared_ptr<ParseTreeBinary> pAssignment) {
    QOR_CHECK(pAssignment && pAssignment->getLeft() && pAssignment->getRight(),
              "pAssignment && pAssignment->getLeft() && pAssignment->getRight()");
    QOR_CHECK(pAssignment->getOp() == EOpAssign, "pAssignment->getOp() == EOpAssign");
    walkExpression(pAssignment->getRight());
    later([this, pAssignment] { walkAssignmentAux(pAssignment->getLeft()); });
}

// Works as read, compute, write. For a += b the walks push a and b, walkOpExpression replaces the
// two with their sum, and walkAssignmentAux writes the sum to a and leaves it as the value of the
// expression. Operators outside this list are refused.
void FrontEndToIRConverter::walkOpAssignmentExpression(std::shared_ptr<ParseTreeBinary> pAssignment) {
    QOR_CHECK(pAssignment, "pAssignment");
    BasicOperator op;
    switch (pAssignment->getOp()) {
        case EOpAddAssign: op = EOpAdd; break;
        case EOpSubAssign: op = EOpSub; break;
        case EOpMulAssign: op = EOpMul; break;
        case EOpVectorTimesMatrixAssign: op = EOpVectorTimesMatrix; break;
        case EOpVectorTimesScalarAssign: op = EOpVectorTimesScalar; break;
        case EOpMatrixTimesScalarAssign: op = EOpMatrixTimesScalar; break;
        case EOpMatrixTimesMatrixAssign: op = EOpMatrixTimesMatrix; break;
        case EOpDivAssign: op = EOpDiv; break;
        default: QOR_THROW("false");
    }
    QOR_CHECK(pAssignment->getLeft() && pAssignment->getRight(), "pAssignment->getLeft() && pAssignment->getRight()");
    // The left side is walked here for its value and once more while it is written.
    walkExpression(pAssignment->getLeft());
    walkExpression(pAssignment->getRight());
    later([this, pAssignment, op] {
        walkOpExpression(pAssignment->getType(), op);
        walkAssignmentAux(pAssignment->getLeft());
    });
}

// An assignment is an expression too, so the value is pushed again after the write has consumed
// it. It is the value assigned and not the updated container: v[1] = x leaves x, not v.
void FrontEndToIRConverter::walkAssignmentAux(const ParseTreeTypedPtr& lhs) {
    QOR_CHECK(!expressionStack_.empty(), "!expressionStack_.empty()");
    std::shared_ptr<Value> value = expressionStack_.back();
    walkAssignmentComplexAux(lhs);
    later([this, value] { expressionStack_.push_back(value); });
}

// Writes the top of the stack to the left side and leaves nothing behind. A plain symbol is
// assigned directly. An indexed vector or matrix, or a swizzle, first yields a whole updated
// container, which is then written to the expression it came from. For m[1][2] = x a new column is
// made from m[1], then a new matrix from m, and that is assigned to m.
void FrontEndToIRConverter::walkAssignmentComplexAux(const ParseTreeTypedPtr& lhs) {
    if (auto symbol = getAsSymbol(lhs)) {
        auto interior = getInteriorValue(symbol->getName(), symbol->getId());
        auto value = popCheckedValue();
        // The assign defines the loaded name of the variable once more. Reads refer to that name
        // through unresolved values, so none of them has to be changed here.
        InstructionBuilder::createUnary(Instruction::Assign, value->type(), value, interior->id().name(),
                                        getOrGenerateCurrentBasicBlock());
        return;
    }
    auto pAccess = getAsBinary(lhs);
    QOR_CHECK(pAccess, "pAccess");
    const BasicOperator op = pAccess->getOp();
    if (op == EOpIndexDirect || op == EOpIndexIndirect)
        walkAssignmentIndexAux(pAccess);
    else if (op == EOpVectorSwizzle)
        walkAssignmentSwizzleAux(pAccess);
    else
        QOR_THROW("(op == EOpIndexDirect) || (op == EOpIndexIndirect)");
}

// The new value is on the stack already. Walking the index and then the base puts them above it,
// and assignIndexedElement relies on that by popping base, index and value in turn.
void FrontEndToIRConverter::walkAssignmentIndexAux(const std::shared_ptr<ParseTreeBinary>& node) {
    walkExpression(node->getRight());
    walkExpression(node->getLeft());
    later([this, node] { assignIndexedElement(node); });
}

void FrontEndToIRConverter::assignIndexedElement(const std::shared_ptr<ParseTreeBinary>& node) {
    auto pBase = popCheckedValue();
    auto pIndex = popCheckedValue();
    auto pSource = popCheckedValue();
    QOR_CHECK(pIndex->type()->isAtomicInt(), "pIndex->type()->isAtomicInt()");
    const std::shared_ptr<Type>& baseType = pBase->type();
    // Vectors and matrices are not changed in place. The insert yields a new value of the same
    // type, pushed here and then written to the expression that was indexed; without that second
    // write the variable would keep its old content.
    if (baseType->isVector()) {
        auto pVectorType = std::dynamic_pointer_cast<VectorType>(baseType);
        QOR_CHECK(pVectorType, "pVectorType");
        QOR_CHECK(*(pVectorType->elementType()) == *(pSource->type()),
                  "*(pVectorType->elementType()) == *(pSource->type())");
        expressionStack_.push_back(InstructionBuilder::createNAry(
            Instruction::InsertVectorElement, pVectorType, ValueVector{pSource, pBase, pIndex},
            resultName(Instruction::InsertVectorElement), getOrGenerateCurrentBasicBlock()));
        walkAssignmentComplexAux(node->getLeft());
    } else if (baseType->isMatrix()) {
        auto pMatrixType = std::dynamic_pointer_cast<MatrixType>(baseType);
        QOR_CHECK(pMatrixType, "pMatrixType");
        QOR_CHECK(*(pMatrixType->columnType()) == *(pSource->type()),
                  "*(pMatrixType->columnType()) == *(pSource->type())");
        expressionStack_.push_back(InstructionBuilder::createNAry(
            Instruction::InsertMatrixColumn, pMatrixType, ValueVector{pSource, pBase, pIndex},
            resultName(Instruction::InsertMatrixColumn), getOrGenerateCurrentBasicBlock()));
        walkAssignmentComplexAux(node->getLeft());
    } else if (baseType->isArray()) {
        // An array element is stored straight to its place, so nothing is pushed and the recursion
        // ends without rebuilding the array.
        InstructionBuilder::createMoveArrayElementToNonSSA(pSource, pBase, pIndex, getOrGenerateCurrentBasicBlock());
    } else {
        QOR_THROW("false");
    }
}

void FrontEndToIRConverter::walkAssignmentSwizzleAux(const std::shared_ptr<ParseTreeBinary>& node) {
    walkExpression(node->getLeft());
    // For v.xz = w the stack holds w, and v above it after the walk, so v comes off first.
    // SwizzleLHS puts the components of w into v under the mask and gives a full vector of v's
    // type, which is then written to whatever v stands for. An outer container such as m[1].xz is
    // handled by that further write.
    later([this, node] {
        auto pLHSVector = popCheckedValue();
        QOR_CHECK(pLHSVector->type()->isVector(), "pLHSVector->type()->isVector()");
        auto pRHSVector = popCheckedValue();
        QOR_CHECK(pRHSVector->type()->isVector(), "pRHSVector->type()->isVector()");
        auto mask = makeSwizzleMask(node->getRight());
        expressionStack_.push_back(InstructionBuilder::createNAry(
            Instruction::SwizzleLHS, pLHSVector->type(), ValueVector{pLHSVector, mask, pRHSVector},
            resultName(Instruction::SwizzleLHS), getOrGenerateCurrentBasicBlock()));
        walkAssignmentComplexAux(node->getLeft());
    });
}

// Leaves one value, the result of the expression. The helper pushes that result and the new value
// above it. For a plain symbol the helper has already defined the loaded name, so the new value is
// just dropped. For an element or swizzle it still has to be written to the operand, and what
// walkAssignmentAux pushes back is dropped afterwards.
void FrontEndToIRConverter::walkIncrementDecrement(std::shared_ptr<ParseTreeUnary> unary) {
    QOR_CHECK(unary && unary->getOperand(), "pUnary && pUnary->getOperand()");
    const BasicOperator op = unary->getOp();
    const std::shared_ptr<Type> type = TypeUtils::getType(unary->getType());
    if (auto symbol = getAsSymbol(unary->getOperand())) {
        walkIncrementDecrement(getInteriorValue(symbol->getName(), symbol->getId()), op, type);
        popCheckedValue();
        return;
    }
    walkExpression(unary->getOperand());
    later([this, unary, op, type] {
        auto value = popCheckedValue();
        walkIncrementDecrement(value, op, type);
        walkAssignmentAux(unary->getOperand());
        later([this] { popCheckedValue(); });
    });
}

// With i at 5, i++ leaves 5 and then 6 on the stack, while ++i leaves 6 twice. The saved copy must
// be emitted before the operation: the operation defines the same name as its operand, and the old
// value could no longer be read under it.
void FrontEndToIRConverter::walkIncrementDecrement(const std::shared_ptr<Value>& value, BasicOperator op,
                                                   const std::shared_ptr<Type>& type) {
    const Instruction::Opcode opcode = Utils::translateOperation(op);
    const bool prefix = op == EOpPreIncrement || op == EOpPreDecrement;
    const Identifier saved = makeIdentifier(opcode, s(value->id().name()) + GWIRConstants::suffixSavedId_, true);
    std::shared_ptr<Value> savedCopy;
    if (!prefix)
        savedCopy =
            InstructionBuilder::createUnary(Instruction::Assign, type, value, saved, getOrGenerateCurrentBasicBlock());
    auto newValue =
        InstructionBuilder::createUnary(opcode, type, value, value->id().name(), getOrGenerateCurrentBasicBlock());
    expressionStack_.push_back(prefix ? std::shared_ptr<Value>(newValue) : savedCopy);
    expressionStack_.push_back(newValue);
}

// ---- operators, indexing, swizzles, constants ---------------------------------------------------

void FrontEndToIRConverter::walkOpExpression(const TType& type, BasicOperator op) {
    auto right = popCheckedValue();
    auto left = popCheckedValue();
    Instruction::Opcode opcode = Utils::translateOperation(op);
    const bool matrices = left->type()->isMatrix() && right->type()->isMatrix();
    // With matrices on both sides, multiply and divide change to the component-wise opcodes. If
    // just one side is a matrix, the translated opcode stays.
    if (opcode == Instruction::Multiply && matrices) opcode = Instruction::MatrixCompMul;
    if (opcode == Instruction::Divide && matrices) opcode = Instruction::MatrixCompDiv;
    auto pResult = InstructionBuilder::createNAry(opcode, TypeUtils::getType(type), ValueVector{left, right},
                                                  resultName(opcode), getOrGenerateCurrentBasicBlock());
    QOR_CHECK(pResult, "pResult");
    expressionStack_.push_back(pResult);
}

void FrontEndToIRConverter::walkUnaryOp(const TType& type, BasicOperator op) {
    auto operand = popCheckedValue();
    const Instruction::Opcode opcode = Utils::translateOperation(op);
    expressionStack_.push_back(InstructionBuilder::createUnary(opcode, TypeUtils::getType(type), operand,
                                                               resultName(opcode), getOrGenerateCurrentBasicBlock()));
}

// Accepts a single bool. Vectors of bool come through walkVectorNot, which uses the same opcode
// but keeps the vector type.
void FrontEndToIRConverter::walkLogicalNot() {
    auto pToBe = popCheckedValue();
    QOR_CHECK(pToBe->type()->isAtomicBool(), "pToBe->type()->isAtomicBool()");
    expressionStack_.push_back(InstructionBuilder::createUnary(
        Instruction::Not, pToBe->type(), pToBe, resultName(Instruction::Not), getOrGenerateCurrentBasicBlock()));
}

void FrontEndToIRConverter::walkVectorNot(BasicOperator op) {
    QOR_CHECK(op == EOpVectorLogicalNot, "op == EOpVectorLogicalNot");
    auto operand = popCheckedValue();
    auto pVectorType = std::dynamic_pointer_cast<VectorType>(operand->type());
    QOR_CHECK(pVectorType && pVectorType->elementType()->isAtomicBool(),
              "pVectorType && pVectorType->elementType()->isAtomicBool()");
    expressionStack_.push_back(InstructionBuilder::createUnary(
        Instruction::Not, pVectorType, operand, resultName(Instruction::Not), getOrGenerateCurrentBasicBlock()));
}

// The operand is reduced to one bool, so the result type is fixed here and not taken from the
// operand.
void FrontEndToIRConverter::walkAnyOrAll(BasicOperator op) {
    auto operand = popCheckedValue();
    const Instruction::Opcode opcode = Utils::translateOperation(op);
    expressionStack_.push_back(InstructionBuilder::createUnary(opcode, AtomicType::create(AtomicType::Bool), operand,
                                                               resultName(opcode), getOrGenerateCurrentBasicBlock()));
}

// The operator determines how many values are popped. They come off last first and are reversed,
// so operands a, b, c reach the instruction in that order. Results other than scalars and vectors
// are refused.
void FrontEndToIRConverter::walkComponentwiseExpression(BasicOperator op, const TType& type) {
    const std::shared_ptr<Type> pExpressionType = TypeUtils::getType(type);
    QOR_CHECK(pExpressionType->isAtomic() || pExpressionType->isVector(),
              "pExpressionType->isAtomic() || pExpressionType->isVector()");
    const unsigned count = getNumberOfOperands(op);
    ValueVector operands;
    for (unsigned i = 0; i < count; ++i) operands.push_back(popCheckedValue());
    std::reverse(operands.begin(), operands.end());
    const Instruction::Opcode opcode = Utils::translateOperation(op);
    expressionStack_.push_back(InstructionBuilder::createNAry(opcode, pExpressionType, operands, resultName(opcode),
                                                              getOrGenerateCurrentBasicBlock()));
}

// The index is walked before the base, in the same order as for an indexed assignment, so the base
// is on top. The type of the base selects the instruction: an array element is moved out of its
// storage by a builder of its own, while the other cases pass the result type of the node.
void FrontEndToIRConverter::walkIndexedValue(std::shared_ptr<ParseTreeBinary> binary) {
    QOR_CHECK(binary, "pBinary");
    const BasicOperator op = binary->getOp();
    if (op != EOpIndexDirect && op != EOpIndexIndirect) QOR_THROW("false");
    const std::shared_ptr<Type> resultType = TypeUtils::getType(binary->getType());
    walkExpression(binary->getRight());
    walkExpression(binary->getLeft());
    later([this, resultType] {
        auto base = popCheckedValue();
        auto pIndex = popCheckedValue();
        QOR_CHECK(pIndex->type()->isAtomicInt(), "pIndex->type()->isAtomicInt()");
        const Instruction::Opcode opcode = Utils::getIndexingInstruction(base->type());
        const QorString root = base->id().name() + QorString(GWIRConstants::suffixElemId_);
        std::shared_ptr<Value> result;
        if (opcode == Instruction::MoveArrayElementToSSA) {
            result = InstructionBuilder::createMoveArrayElementToSSA(base, pIndex, root, getOrGenerateCurrentBasicBlock());
        } else {
            const Identifier id = pCurrentFunction_->generateIdentifier(root, false, true);
            result = InstructionBuilder::createNAry(opcode, resultType, ValueVector{base, pIndex}, id,
                                                    getOrGenerateCurrentBasicBlock());
        }
        expressionStack_.push_back(result);
    });
}

// Turns the list of integer constants in the tree into one constant int vector: constants 2 and 0
// give the mask (2, 0), in the order of the list. Anything but single int constants is refused, so
// a mask cannot depend on a computed value.
std::shared_ptr<Value> FrontEndToIRConverter::makeSwizzleMask(const ParseTreeTypedPtr& maskNode) {
    auto pMask = getAsAggregate(maskNode);
    QOR_CHECK(pMask, "pMask");
    AtomicValues components;
    for (const auto& child : pMask->getSequence()) {
        auto pConstant = getAsConstantUnion(child);
        QOR_CHECK(pConstant && pConstant->getType().getObjectSize() == 1, "pConstant->getType().getObjectSize() == 1");
        const ConstUnionArrayPtr& pUnion = pConstant->getUnionArrayPointer();
        QOR_CHECK(pUnion && !pUnion->empty() && (*pUnion)[0].getType() == EbtInt, "(*pUnion)[0].getType() == EbtInt");
        components.push_back(AtomicValue::createInt((*pUnion)[0].getIConst()));
    }
    return ConstantVectorValue::create(VectorValue::create(components), pCurrentModule_);
}

void FrontEndToIRConverter::walkVectorSwizzle(std::shared_ptr<ParseTreeBinary> binary) {
    QOR_CHECK(binary, "pBinary");
    auto pResultType = std::dynamic_pointer_cast<VectorType>(TypeUtils::getType(binary->getType()));
    QOR_CHECK(pResultType, "pVectorType");
    // The identifier is taken before the operand is walked, so in a swizzle of a swizzle the outer
    // one gets its name first, although its instruction is emitted last.
    const Identifier id = pCurrentFunction_->generateIdentifier(GWIRConstants::anonSwizzleIdRoot_, false, true);
    walkExpression(binary->getLeft());
    later([this, binary, pResultType, id] {
        auto vector = popCheckedValue();
        auto mask = makeSwizzleMask(binary->getRight());
        expressionStack_.push_back(InstructionBuilder::createNAry(
            Instruction::SwizzleRHS, pResultType, ValueVector{vector, mask}, id, getOrGenerateCurrentBasicBlock()));
    });
}

// Pushes a constant of the module and emits no instruction. A part made of a constant alone
// therefore opens no block, and that is why walkIf, walkLoop and the selections open one
// themselves when the walk has left none.
void FrontEndToIRConverter::walkConstantExpression(std::shared_ptr<ParseTreeConstantUnion> constant) {
    SyntaxTreeWalker::walkConstantExpression(constant);
    QOR_CHECK(constant, "pConstant");
    const ConstUnionArrayPtr& values = constant->getUnionArrayPointer();
    const int32_t count = constant->getType().getObjectSize();
    // Never read past the elements the constant holds.
    QOR_CHECK(values && count >= 1 && values->size() >= static_cast<std::size_t>(count), "pUnion");
    const std::shared_ptr<Type> type = TypeUtils::getType(constant->getType());
    if (type->isAtomic()) {
        expressionStack_.push_back(Utils::generateConstantScalar((*values)[0], pCurrentModule_));
        return;
    }
    Utils::ConstantInitializers initializers;
    if (type->isVector()) {
        auto pVectorType = std::dynamic_pointer_cast<VectorType>(type);
        QOR_CHECK(pVectorType, "pVectorType");
        for (int32_t i = 0; i < count; ++i)
            initializers.push_back(Utils::generateConstantScalar((*values)[i], pCurrentModule_));
        expressionStack_.push_back(Utils::generateConstantVector(initializers, pVectorType, pCurrentModule_));
        return;
    }
    if (type->isMatrix()) {
        auto pMatrixType = std::dynamic_pointer_cast<MatrixType>(type);
        QOR_CHECK(pMatrixType, "pMatrixType");
        for (int32_t i = 0; i < count; ++i)
            initializers.push_back(Utils::generateConstantScalar((*values)[i], pCurrentModule_));
        expressionStack_.push_back(Utils::generateConstantMatrix(initializers, pMatrixType, pCurrentModule_));
        return;
    }
    QOR_THROW("Can only construct constant expression which are scalar, vector, or matrix");
}

// ---- constructors and conversions ---------------------------------------------------------------

void FrontEndToIRConverter::walkConstructScalar(const TType&) {
    // The initializer's value stays on the stack as the constructor's value.
}

// Takes either one initializer per component or a single one. A single scalar is repeated, so a
// vector of 4 made from x becomes x, x, x, x. A single vector of the same type is passed on by an
// assign. The values come off the stack last first and are reversed before use.
void FrontEndToIRConverter::walkConstructVector(const TType& type, unsigned initializerCount) {
    auto pVectorType = std::dynamic_pointer_cast<VectorType>(TypeUtils::getType(type));
    QOR_CHECK(pVectorType, "pVectorType");
    QOR_CHECK((initializerCount == 1) || (initializerCount == pVectorType->vectorDim()),
              "(initializerCount == 1) || (initializerCount == pVectorType->vectorDim())");
    const std::shared_ptr<AtomicType>& pElementType = pVectorType->elementType();
    ValueVector values;
    std::shared_ptr<Type> pFirstType;
    for (unsigned i = 0; i < initializerCount; ++i) {
        values.push_back(popCheckedValue());
        if (i == 0) {
            pFirstType = values.back()->type();
            QOR_CHECK((*pVectorType == *pFirstType) || (*pElementType == *pFirstType),
                      "(*pVectorType == *pFirstType) || (*pElementType == *pFirstType)");
        } else {
            QOR_CHECK(*pElementType == *pFirstType, "*pElementType == *pFirstType");
        }
    }
    std::reverse(values.begin(), values.end());
    const Identifier id = pCurrentFunction_->generateIdentifier(GWIRConstants::anonVectorIdRoot_, false, true);
    std::shared_ptr<Value> result;
    if (initializerCount == 1 && pFirstType->isVector()) {
        result = InstructionBuilder::createUnary(Instruction::Assign, pVectorType, values[0], id,
                                                 getOrGenerateCurrentBasicBlock());
    } else {
        while (values.size() < pVectorType->vectorDim()) values.push_back(values[0]);
        result = InstructionBuilder::createNAry(Utils::getConstructorInstruction(pVectorType), pVectorType, values, id,
                                                getOrGenerateCurrentBasicBlock());
    }
    expressionStack_.push_back(result);
}

// The number of initializers selects the form. For a 2 by 2 matrix, one matrix is copied, one
// scalar goes on the diagonal, two values are its columns and four are its elements. The case of
// one initializer has to be settled first, as it is decided by the type of the value and not by
// the count.
void FrontEndToIRConverter::walkConstructMatrix(const TType& type, unsigned initializerCount) {
    auto pMatrixType = std::dynamic_pointer_cast<MatrixType>(TypeUtils::getType(type));
    QOR_CHECK(pMatrixType, "pMatrixType");
    auto pColumnType = std::dynamic_pointer_cast<VectorType>(pMatrixType->columnType());
    QOR_CHECK(pColumnType, "pColumnType");
    QOR_CHECK((initializerCount == 1) || (initializerCount == (pMatrixType->columnDim() * pMatrixType->rowDim())) ||
                  (initializerCount == pMatrixType->columnDim()),
              "(initializerCount == 1) || (initializerCount == (pMatrixType->columnDim() * pMatrixType->rowDim())) || "
              "(initializerCount == pMatrixType->columnDim())");
    ValueVector values;
    for (unsigned i = 0; i < initializerCount; ++i) {
        auto pVal = popCheckedValue();
        QOR_CHECK((*(pVal->type()) == *(pMatrixType->elementType())) ||
                      (*(pVal->type()) == *(pMatrixType->columnType())) || (*(pVal->type()) == *pMatrixType),
                  "(*(pVal->type()) == *(pMatrixType->elementType())) || (*(pVal->type()) == "
                  "*(pMatrixType->columnType())) || (*(pVal->type()) == *pMatrixType)");
        values.push_back(pVal);
    }
    std::reverse(values.begin(), values.end());
    if (initializerCount == 1 && values[0]->type()->isMatrix()) {
        const Identifier id = pCurrentFunction_->generateIdentifier(GWIRConstants::anonMatrixIdRoot_, false, true);
        expressionStack_.push_back(InstructionBuilder::createUnary(Instruction::Assign, pMatrixType, values[0], id,
                                                                   getOrGenerateCurrentBasicBlock()));
    } else if (initializerCount == 1) {
        constructDiagonalMatrix(pMatrixType, values[0]);
    } else if (initializerCount == pMatrixType->columnDim()) {
        const Identifier id = pCurrentFunction_->generateIdentifier(GWIRConstants::anonMatrixIdRoot_, false, true);
        expressionStack_.push_back(InstructionBuilder::createNAry(Instruction::MakeFloatMatrix, pMatrixType, values, id,
                                                                  getOrGenerateCurrentBasicBlock()));
    } else {
        constructMatrixFromElements(pMatrixType, values);
    }
}

// Builds one vector per column with the value where row and column agree and zero elsewhere: s in
// a 2 by 2 matrix gives the columns (s, 0) and (0, s). The result is pushed and the instructions
// go to the current block, so initializeValue can use it with a zero for s.
void FrontEndToIRConverter::constructDiagonalMatrix(const std::shared_ptr<MatrixType>& matrixType,
                                                    const std::shared_ptr<Value>& diagonal) {
    std::shared_ptr<Value> zero = ConstantAtomicValue::createFloatConstant(0.0f, pCurrentModule_);
    ValueVector columns;
    for (std::size_t c = 0; c < matrixType->columnDim(); ++c) {
        const Identifier id = pCurrentFunction_->generateIdentifier(GWIRConstants::anonVectorColIdRoot_, false, true);
        ValueVector elements;
        for (std::size_t r = 0; r < matrixType->rowDim(); ++r) elements.push_back(r == c ? diagonal : zero);
        columns.push_back(InstructionBuilder::createNAry(Instruction::MakeFloatVector, matrixType->columnType(),
                                                         elements, id, getOrGenerateCurrentBasicBlock()));
    }
    const Identifier id = pCurrentFunction_->generateIdentifier(GWIRConstants::anonMatrixIdRoot_, false, true);
    expressionStack_.push_back(InstructionBuilder::createNAry(Instruction::MakeFloatMatrix, matrixType, columns, id,
                                                              getOrGenerateCurrentBasicBlock()));
}

// The elements are laid out column by column. With 2 columns and 3 rows, column 0 takes elements 0
// to 2 and column 1 takes elements 3 to 5. The size check keeps these ranges inside the list.
void FrontEndToIRConverter::constructMatrixFromElements(const std::shared_ptr<MatrixType>& matrixType,
                                                        const ValueVector& elements) {
    const std::size_t rows = matrixType->rowDim();
    QOR_CHECK(elements.size() == matrixType->columnDim() * rows, "elements.size() == columnDim() * rowDim()");
    ValueVector columns;
    for (std::size_t c = 0; c < matrixType->columnDim(); ++c) {
        const Identifier id = pCurrentFunction_->generateIdentifier(GWIRConstants::anonVectorColIdRoot_, false, true);
        ValueVector column(elements.begin() + static_cast<std::ptrdiff_t>(c * rows),
                           elements.begin() + static_cast<std::ptrdiff_t>((c + 1) * rows));
        columns.push_back(InstructionBuilder::createNAry(Instruction::MakeFloatVector, matrixType->columnType(), column,
                                                         id, getOrGenerateCurrentBasicBlock()));
    }
    const Identifier id = pCurrentFunction_->generateIdentifier(GWIRConstants::anonMatrixIdRoot_, false, true);
    expressionStack_.push_back(InstructionBuilder::createNAry(Instruction::MakeFloatMatrix, matrixType, columns, id,
                                                              getOrGenerateCurrentBasicBlock()));
}

namespace {

// A value that is no vector fails as well, because the cast then gives null.
void requireFloat4(const std::shared_ptr<Value>& value) {
    auto pVectorType = std::dynamic_pointer_cast<VectorType>(value->type());
    QOR_CHECK(pVectorType && pVectorType->elementType()->isAtomicFloat() && (pVectorType->vectorDim() == 4),
              "pVectorType && pVectorType->elementType()->isAtomicFloat() && (pVectorType->vectorDim() == 4)");
}

}  // namespace

// A region made from a region is the same value and goes back on the stack without an instruction.
// Otherwise the initializer has to be a vector of four floats.
void FrontEndToIRConverter::walkConstructRegion(const TType&, unsigned initializerCount) {
    QOR_CHECK(initializerCount == 1, "initializerCount == 1");
    auto value = popCheckedValue();
    if (value->type()->isRegion()) {
        expressionStack_.push_back(value);
        return;
    }
    requireFloat4(value);
    expressionStack_.push_back(InstructionBuilder::createUnary(Instruction::MakeRegion, RegionType::create(), value,
                                                               resultName(Instruction::MakeRegion),
                                                               getOrGenerateCurrentBasicBlock()));
}

// The implicit conversion takes four floats and nothing else; a value that is a region already is
// accepted only by walkConstructRegion.
void FrontEndToIRConverter::walkConvertFloatVToRegion() {
    auto value = popCheckedValue();
    requireFloat4(value);
    expressionStack_.push_back(InstructionBuilder::createUnary(Instruction::MakeRegion, RegionType::create(), value,
                                                               resultName(Instruction::MakeRegion),
                                                               getOrGenerateCurrentBasicBlock()));
}

// The opcode gives the component type of the result and the operand gives its width: IntToFloat on
// a vector of 3 ints yields a vector of 3 floats, on a single int a single float.
void FrontEndToIRConverter::walkConvert(BasicOperator op) {
    auto operand = popCheckedValue();
    const Instruction::Opcode opcode = Utils::translateOperation(op);
    AtomicType::PrimitiveType kind;
    switch (opcode) {
        case Instruction::IntToBool:
        case Instruction::FloatToBool: kind = AtomicType::Bool; break;
        case Instruction::BoolToFloat:
        case Instruction::IntToFloat: kind = AtomicType::Float; break;
        case Instruction::FloatToInt:
        case Instruction::BoolToInt: kind = AtomicType::Int; break;
        default: QOR_THROW("false");
    }
    std::shared_ptr<Type> resultType;
    if (auto pVectorType = std::dynamic_pointer_cast<VectorType>(operand->type()))
        resultType = VectorType::create(kind, pVectorType->vectorDim());
    else
        resultType = AtomicType::create(kind);
    expressionStack_.push_back(InstructionBuilder::createUnary(opcode, resultType, operand, resultName(opcode),
                                                               getOrGenerateCurrentBasicBlock()));
}

void FrontEndToIRConverter::walkConvertSamplerToImageRef(std::shared_ptr<ParseTreeUnary> pUnary) {
    QOR_CHECK(pUnary, "pUnary");
    ParseTreeTypedPtr pOperand = pUnary->getOperand();
    // Tested on the type in the tree, before the operand is walked, so a wrong operand is refused
    // without emitting instructions for it.
    QOR_CHECK(pOperand && pOperand->getType().isSampler(), "pOperand && pOperand->getType().isSampler()");
    walkExpression(pOperand);
    later([this] {
        auto image = popCheckedValue();
        expressionStack_.push_back(InstructionBuilder::createUnary(Instruction::ImageToImageRef, ImageRefType::create(),
                                                                   image, resultName(Instruction::ImageToImageRef),
                                                                   getOrGenerateCurrentBasicBlock()));
    });
}

void FrontEndToIRConverter::walkDOD(std::shared_ptr<ParseTreeUnary> unary) {
    QOR_CHECK(unary && unary->getOperand(), "pUnary && pUnary->getOperand()");
    walkExpression(unary->getOperand());
    later([this] {
        auto image = popCheckedValue();
        const Identifier id = resultName(Instruction::DomainOfDefinition);
        // No result type is passed here; the builder gets just the image, a name and the block.
        expressionStack_.push_back(
            InstructionBuilder::createDomainOfDefinition(image, id.name(), getOrGenerateCurrentBasicBlock()));
    });
}

void FrontEndToIRConverter::walkOutCoord(std::shared_ptr<ParseTreeAggregate>) {
    // There is no operand to wait for, so the instruction is emitted at once and not in a queued
    // step.
    expressionStack_.push_back(
        InstructionBuilder::createNAry(Instruction::OutCoord, VectorType::create(AtomicType::Float, 2), ValueVector(),
                                       resultName(Instruction::OutCoord), getOrGenerateCurrentBasicBlock()));
}

// ---- structured blocks ----------------------------------------------------------------------------

std::shared_ptr<Block> FrontEndToIRConverter::beginStructure() {
    // Opens an if, selection or loop. The caller keeps the returned block and gives it back to
    // hangStructure; in between, each part runs from beginPart to endPart. A working block is made
    // a multi-block first, because hangStructure has to append to it. Null comes back when there
    // was no block yet.
    if (pBlockBeingConstructed_) conditionallyPromoteWorkingBlockToMultiBlock();
    pCurrentBasicBlock_.reset();
    std::shared_ptr<Block> saved = pBlockBeingConstructed_;
    pBlockBeingConstructed_.reset();
    return saved;
}

// Leaves a name for the block that the next instruction opens. No block is made here, so a part
// that emits nothing ends with a null pBlockBeingConstructed_, which the caller has to handle.
void FrontEndToIRConverter::beginPart(const std::string& pendingName, bool verbatim) {
    nextBlockNameRoot_ = pendingName;
    bNextBlockNameIsFinal_ = verbatim;
}

// The caller must have taken pBlockBeingConstructed_ before this, since the pointer is dropped
// here. Clearing the name as well keeps one left over from a part without instructions away from
// the next block.
void FrontEndToIRConverter::endPart() {
    pCurrentBasicBlock_.reset();
    pBlockBeingConstructed_.reset();
    nextBlockNameRoot_.clear();
    bNextBlockNameIsFinal_ = false;
}

// Closes what beginStructure opened. Without a saved block the structure itself becomes the
// working block, and it is wrapped in a multi-block when something follows. No basic block is open
// at this point, so the next instruction starts a new one after the structure instead of landing
// inside it.
void FrontEndToIRConverter::hangStructure(const std::shared_ptr<Block>& saved,
                                          const std::shared_ptr<Block>& structure) {
    if (!saved) {
        pBlockBeingConstructed_ = structure;
        return;
    }
    pBlockBeingConstructed_ = saved;
    auto pMB = std::dynamic_pointer_cast<MultiBlock>(saved);
    QOR_CHECK(pMB, "pMB");
    pMB->addSubordinateBlock(structure);
}

void FrontEndToIRConverter::enterSourceLine(int32_t line) {
    // Lines reported while no function is being converted are ignored.
    if (pCurrentFunction_) pCurrentFunction_->setLineOfNewOperations(line);
}

// ---- conditionals and selections ----------------------------------------------------------------

void FrontEndToIRConverter::walkIfOrSelection(std::shared_ptr<ParseTreeSelection> selection) {
    // A node of type void is an if statement; one with a value is a conditional expression. The
    // latter becomes a select that computes both branches beforehand, which is allowed only if
    // neither has side effects. Otherwise it gets real branches, so that just the chosen one runs.
    QOR_CHECK(selection, "pSelection");
    if (TypeUtils::getType(selection->getType())->isVoid())
        walkIf(selection);
    else if (isSideEffecting(selection))
        walkSelectionSideEffecting(selection);
    else
        walkSelectionNonSideEffecting(selection);
}

void FrontEndToIRConverter::walkIf(const std::shared_ptr<ParseTreeSelection>& selection) {
    const std::shared_ptr<Type> pOverallType = TypeUtils::getType(selection->getType());
    const ParseTreeTypedPtr pCondition = selection->getCondition();
    const std::shared_ptr<Type> pConditionType = pCondition ? TypeUtils::getType(pCondition->getType()) : nullptr;
    const ParseTreeNodePtr pTrue = selection->getTrueBlock();
    const ParseTreeNodePtr pFalse = selection->getFalseBlock();
    QOR_CHECK(pCondition && pConditionType->isAtomicBool(), "pCondition && pConditionType->isAtomicBool()");
    QOR_CHECK(pOverallType->isVoid() || (pTrue && pFalse), "pOverallType->isVoid() || (pTrue && pFalse)");

    // The steps below run one after another and hand their results on through this record. They
    // hold it by shared pointer, because locals of this method would be gone when a queued step
    // runs.
    struct Parts {
        std::string blockName;
        std::shared_ptr<Block> saved;
        std::shared_ptr<Block> conditionBlock;
        std::shared_ptr<Block> trueBlock;
    };
    const auto parts = std::make_shared<Parts>();
    parts->blockName = makeBlockName(GWIRConstants::blockSuffixIf_);
    parts->saved = beginStructure();

    // The condition ends with the "_test" assign that the if block branches on.
    beginPart(GWIRConstants::blockRootConditionTest_ + parts->blockName, true);
    walkExpression(pCondition);
    later([this, parts] {
        const std::string& blockName = parts->blockName;
        const std::shared_ptr<Value> pTestResult = popCheckedValue();
        QOR_CHECK(pTestResult->type()->isAtomicBool(), "pTestResult->type()->isAtomicBool()");
        std::shared_ptr<Block> conditionBlock = pBlockBeingConstructed_;
        // A constant or a bare variable as condition emits nothing and leaves no block. One is
        // opened here so that the test assign has a place.
        if (!conditionBlock) conditionBlock = getOrGenerateCurrentBasicBlock();
        QOR_CHECK(pTestResult->type()->isAtomicBool(), "pTestResult->type()->isAtomicBool()");
        auto pConditionAsBasic = std::dynamic_pointer_cast<BasicBlock>(conditionBlock);
        auto pConditionAsSelection = std::dynamic_pointer_cast<SelectionBlock>(conditionBlock);
        auto pConditionAsMulti = std::dynamic_pointer_cast<MultiBlock>(conditionBlock);
        QOR_CHECK(pConditionAsBasic || pConditionAsSelection || pConditionAsMulti,
                  "pConditionAsBasic || pConditionAsSelection || pConditionAsMulti");
        // The assign has to stand where the condition's control flow ends: in the basic block
        // itself, in the final block of a selection, or in the last child of a multi-block, which
        // has to be a basic block.
        std::shared_ptr<BasicBlock> pFinalConditionBasicBlock;
        if (pConditionAsBasic)
            pFinalConditionBasicBlock = pConditionAsBasic;
        else if (pConditionAsSelection)
            pFinalConditionBasicBlock = pConditionAsSelection->finalBlock();
        else
            pFinalConditionBasicBlock = std::dynamic_pointer_cast<BasicBlock>(pConditionAsMulti->finalBlock());
        QOR_CHECK(pFinalConditionBasicBlock, "pFinalConditionBasicBlock");
        InstructionBuilder::createUnary(Instruction::Assign, pTestResult->type(), pTestResult,
                                        q(GWIRConstants::prefixTestValueId_ + blockName), pFinalConditionBasicBlock);
        parts->conditionBlock = conditionBlock;
        // An if is a statement, so no enclosing expression has operands on the stack and all of it
        // can go.
        drainExpressionStack();
        endPart();
    });

    // A true branch that emits nothing (an empty statement, a bare variable) gets the same empty
    // block as a missing one: an if block needs a true block.
    later([this, parts, pTrue] {
        beginPart(GWIRConstants::blockRootTrueBranch_ + parts->blockName, true);
        if (pTrue) walkStatement(pTrue, false);
    });
    later([this, parts, pTrue, pFalse] {
        // By now the true branch has been walked. Its block is taken here, before endPart drops
        // the pointer and the false branch starts a part of its own.
        if (pTrue) {
            parts->trueBlock = pBlockBeingConstructed_;
            drainExpressionStack();
        }
        if (!parts->trueBlock) parts->trueBlock = getOrGenerateCurrentBasicBlock();
        endPart();
        if (!pFalse) return;
        beginPart(GWIRConstants::blockRootFalseBranch_ + parts->blockName, false);
        walkStatement(pFalse, false);
    });
    later([this, parts, pFalse] {
        std::shared_ptr<Block> falseBlock;
        // A false branch that emitted nothing leaves a null block, so the if block is made as if
        // there were no else.
        if (pFalse) {
            falseBlock = pBlockBeingConstructed_;
            drainExpressionStack();
            endPart();
        }
        hangStructure(parts->saved,
                      IfBlock::create(pCurrentFunction_, parts->conditionBlock, parts->trueBlock, falseBlock));
    });
}

// Computes condition, true value and false value in a row in one basic block and then emits the
// select. The values come off the stack as they arrive, so nothing of this expression is left
// beneath the result.
void FrontEndToIRConverter::walkSelectionNonSideEffecting(const std::shared_ptr<ParseTreeSelection>& selection) {
    const ParseTreeTypedPtr pCondition = selection->getCondition();
    const std::shared_ptr<Type> pConditionType = pCondition ? TypeUtils::getType(pCondition->getType()) : nullptr;
    const ParseTreeTypedPtr pTrue = getAsTyped(selection->getTrueBlock());
    const ParseTreeTypedPtr pFalse = getAsTyped(selection->getFalseBlock());
    QOR_CHECK(pConditionType && pConditionType->isAtomicBool(), "pConditionType->isAtomicBool()");
    QOR_CHECK(pTrue && pFalse, "pTrue && pFalse");

    // All three parts are computed in the current block, before the select.
    struct Values {
        std::shared_ptr<BasicBlock> blockAtStart;
        std::shared_ptr<Value> test;
        std::shared_ptr<Value> trueValue;
    };
    const auto values = std::make_shared<Values>();
    // Fetching the block now opens one if needed and fixes the block the other steps have to stay
    // in.
    values->blockAtStart = getOrGenerateCurrentBasicBlock();
    walkExpression(pCondition);
    later([this, values, pTrue] {
        values->test = popCheckedValue();
        QOR_CHECK(values->test->type()->isAtomicBool(), "pTestResult->type()->isAtomicBool()");
        walkStatement(pTrue, false);
    });
    later([this, values, pFalse] {
        values->trueValue = popCheckedValue();
        walkStatement(pFalse, false);
    });
    later([this, values] {
        const std::shared_ptr<Value> pFalseValue = popCheckedValue();
        const std::shared_ptr<BasicBlock> pBlockAtEnd = getOrGenerateCurrentBasicBlock();
        // If a part had opened a structure, the code would be in another block by now, and the
        // select would no longer follow its operands in the same block. That is refused.
        QOR_CHECK(values->blockAtStart == pBlockAtEnd, "pBlockAtStart == pBlockAtEnd");
        expressionStack_.push_back(InstructionBuilder::createSelection(
            values->test, values->trueValue, pFalseValue,
            makeIdentifier(Instruction::Select, GWIRConstants::suffixResultId_, true).name(), pBlockAtEnd));
    });
}

// Builds a selection block with condition, true, false and final parts. The branches cannot leave
// their values on the stack for a common instruction, since only one of them runs. Both assign the
// same name instead, and the final block reads that name as the value of the expression.
void FrontEndToIRConverter::walkSelectionSideEffecting(const std::shared_ptr<ParseTreeSelection>& selection) {
    const std::shared_ptr<Type> pOverallType = TypeUtils::getType(selection->getType());
    const ParseTreeTypedPtr pCondition = selection->getCondition();
    const std::shared_ptr<Type> pConditionType = pCondition ? TypeUtils::getType(pCondition->getType()) : nullptr;
    const ParseTreeTypedPtr pTrue = getAsTyped(selection->getTrueBlock());
    const ParseTreeTypedPtr pFalse = getAsTyped(selection->getFalseBlock());
    QOR_CHECK(pConditionType && pConditionType->isAtomicBool(), "pConditionType->isAtomicBool()");
    QOR_CHECK(pTrue && pFalse, "pTrue && pFalse");

    struct Parts {
        // Set by the true branch's assign; the false branch's assign defines the very same name.
        std::optional<Identifier> shared;
        int depth = 0;
        std::string blockName;
        std::shared_ptr<Block> saved;
        std::shared_ptr<Block> conditionBlock;
        std::shared_ptr<Block> trueBlock;
        std::shared_ptr<Block> falseBlock;
    };
    const auto parts = std::make_shared<Parts>();
    // An outer expression may have operands waiting: in a + (c ? f() : g()) the value of a is on
    // the stack. Draining back to this depth removes what the condition left and keeps a.
    parts->depth = static_cast<int>(expressionStack_.size());
    parts->blockName = makeBlockName(GWIRConstants::blockSuffixSelection_);
    parts->saved = beginStructure();

    beginPart(GWIRConstants::blockRootCondition_ + parts->blockName, true);
    walkExpression(pCondition);
    later([this, parts] {
        const std::shared_ptr<Value> pConditionResult = popCheckedValue();
        QOR_CHECK(pConditionResult->type()->isAtomicBool(), "pConditionResult->type()->isAtomicBool()");
        if (!pBlockBeingConstructed_) getOrGenerateCurrentBasicBlock();
        parts->conditionBlock = pBlockBeingConstructed_;
        std::shared_ptr<BasicBlock> pFinalBasicBlockInTestBlock =
            std::dynamic_pointer_cast<BasicBlock>(parts->conditionBlock);
        // A condition that is itself a selection or a multi-block ends in an inner block, and the
        // test assign has to go there, behind everything the condition computes.
        if (!pFinalBasicBlockInTestBlock) {
            auto pBlockAsSelection = std::dynamic_pointer_cast<SelectionBlock>(parts->conditionBlock);
            auto pBlockAsMulti = std::dynamic_pointer_cast<MultiBlock>(parts->conditionBlock);
            QOR_CHECK(pBlockAsSelection || pBlockAsMulti, "pBlockAsSelection || pBlockAsMulti");
            pFinalBasicBlockInTestBlock =
                pBlockAsSelection ? pBlockAsSelection->finalBlock() : pBlockAsMulti->finalBasicBlockInFinalBlock();
        }
        QOR_CHECK(pFinalBasicBlockInTestBlock, "pFinalBasicBlockInTestBlock");
        InstructionBuilder::createUnary(Instruction::Assign, pConditionResult->type(), pConditionResult,
                                        q(GWIRConstants::prefixTestValueId_ + parts->blockName),
                                        pFinalBasicBlockInTestBlock);
        drainExpressionStack(parts->depth);
        endPart();
    });

    // Each branch assigns its value to one shared name in the basic block where it ends: its
    // own block, or the final block of a selection nested as the branch.
    const auto branch = [this, parts, pOverallType](const ParseTreeTypedPtr& pBranch, const char* root,
                                                    const char* typeCheck, bool first) {
        later([this, parts, pBranch, root] {
            beginPart(root + parts->blockName, true);
            walkExpression(pBranch);
        });
        // Runs when the branch has been walked and finds where it ended. A bare constant or
        // variable has left no block and gets one; a basic block is used directly; otherwise the
        // branch has to be a nested selection, whose final block holds its value. Other kinds of
        // block fail the check.
        later([this, parts, pOverallType, typeCheck, first] {
            const std::shared_ptr<Value> pValue = popCheckedValue();
            QOR_CHECK(*pOverallType == *(pValue->type()), typeCheck);
            std::shared_ptr<Block> block;
            std::shared_ptr<BasicBlock> place;
            if (!pBlockBeingConstructed_) {
                place = getOrGenerateCurrentBasicBlock();
                block = place;
            } else if (auto pBlockAsBasic = std::dynamic_pointer_cast<BasicBlock>(pBlockBeingConstructed_)) {
                place = pBlockAsBasic;
                block = place;
            } else {
                auto pBlockAsSelection = std::dynamic_pointer_cast<SelectionBlock>(pBlockBeingConstructed_);
                QOR_CHECK(pBlockAsSelection, "pBlockAsSelection");
                place = pBlockAsSelection->finalBlock();
                block = pBlockAsSelection;
            }
            // The first branch lets the builder make the identifier and keeps it. The second
            // passes that same identifier, so both definitions carry one name; a newly made name
            // could differ, and the final block would miss one of the two values.
            if (first)
                parts->shared = InstructionBuilder::createUnary(Instruction::Assign, pValue->type(), pValue,
                                                                q(GWIRConstants::prefixPartialValueId_ + parts->blockName),
                                                                place)
                                    ->id();
            else
                InstructionBuilder::createUnary(Instruction::Assign, pValue->type(), pValue, *parts->shared, place);
            endPart();
            (first ? parts->trueBlock : parts->falseBlock) = block;
        });
    };
    branch(pTrue, GWIRConstants::blockRootTrue_, "*pOverallType == *(pTrueValue->type())", true);
    branch(pFalse, GWIRConstants::blockRootFalse_, "*pOverallType == *(pFalseValue->type())", false);

    // Needs parts->shared, so it has to be queued after both branches. The unresolved value stands
    // for whichever branch ran, and the assign gives the result a name of its own in the final
    // block.
    later([this, parts, pOverallType] {
        beginPart(GWIRConstants::blockRootFinal_ + parts->blockName, true);
        const std::shared_ptr<BasicBlock> finalBlock = getOrGenerateCurrentBasicBlock();
        auto merged = UnresolvedValue::create(*parts->shared, pOverallType, pCurrentFunction_);
        expressionStack_.push_back(InstructionBuilder::createUnary(Instruction::Assign, pOverallType, merged,
                                                                   q(GWIRConstants::prefixFinalValueId_ + parts->blockName),
                                                                   finalBlock));
        endPart();
        // The saved block gets the selection as a whole, so code that uses the pushed result
        // continues in a new basic block behind it.
        hangStructure(parts->saved, SelectionBlock::create(pCurrentFunction_, parts->conditionBlock, parts->trueBlock,
                                                           parts->falseBlock, finalBlock));
    });
}

// ---- loops and jumps ------------------------------------------------------------------------------

void FrontEndToIRConverter::walkLoop(std::shared_ptr<ParseTreeLoop> pLoop) {
    // Converts for, while and do loops alike. The parts are built in the order test, body,
    // iteration whatever kind of loop it is; testFirst affects only the control type given to the
    // loop block. Body and iteration may be missing and are then passed as null.
    QOR_CHECK(pLoop, "pLoop");
    const LoopBlock::LoopControlFlowType control = pLoop->testFirst ? LoopBlock::ForOrWhileDo : LoopBlock::DoWhile;
    const ParseTreeTypedPtr pTest = pLoop->test;
    const ParseTreeNodePtr pBody = pLoop->body;
    const ParseTreeTypedPtr pTerminal = pLoop->terminal;

    struct Parts {
        std::string blockName;
        std::shared_ptr<Block> saved;
        std::shared_ptr<Block> testBlock;
        std::shared_ptr<Block> bodyBlock;
    };
    const auto parts = std::make_shared<Parts>();
    parts->blockName = makeBlockName(GWIRConstants::blockSuffixLoop_);
    parts->saved = beginStructure();

    // The test block always ends with the "_test" assign; a loop without a test tests true.
    beginPart(GWIRConstants::blockRootLoopTest_ + parts->blockName, true);
    if (pTest) {
        QOR_CHECK(TypeUtils::getType(pTest->getType())->isAtomicBool(),
                  "TypeUtils::getType(pTest->getType())->isAtomicBool()");
        walkExpression(pTest);
    }
    // Comes after the walk of the test, if there is one, and picks up its value and block. A test
    // that emitted no instruction has no block yet, so one is opened here for the assign.
    later([this, parts, pTest] {
        std::shared_ptr<Block> testBlock;
        std::shared_ptr<Value> pCompletedTestValue;
        if (pTest) {
            pCompletedTestValue = popCheckedValue();
            QOR_CHECK(pCompletedTestValue->type()->isAtomicBool(), "pCompletedTestValue->type()->isAtomicBool()");
            testBlock = pBlockBeingConstructed_;
            if (!testBlock) testBlock = getOrGenerateCurrentBasicBlock();
        } else {
            testBlock = getOrGenerateCurrentBasicBlock();
            pCompletedTestValue = ConstantAtomicValue::createBoolConstant(true, pCurrentModule_);
        }
        auto pTestAsBasic = std::dynamic_pointer_cast<BasicBlock>(testBlock);
        auto pTestAsSelection = std::dynamic_pointer_cast<SelectionBlock>(testBlock);
        auto pTestAsMulti = std::dynamic_pointer_cast<MultiBlock>(testBlock);
        QOR_CHECK(pTestAsBasic || pTestAsSelection || pTestAsMulti, "pTestAsBasic || pTestAsSelection || pTestAsMulti");
        // Chooses the block where the test's control flow ends, so that the assign follows all
        // that the test computes. A multi-block has to end in a basic block for this.
        std::shared_ptr<BasicBlock> pFinalConditionBasicBlock;
        if (pTestAsBasic)
            pFinalConditionBasicBlock = pTestAsBasic;
        else if (pTestAsSelection)
            pFinalConditionBasicBlock = pTestAsSelection->finalBlock();
        else
            pFinalConditionBasicBlock = std::dynamic_pointer_cast<BasicBlock>(pTestAsMulti->finalBlock());
        QOR_CHECK(pFinalConditionBasicBlock, "pFinalConditionBasicBlock");
        InstructionBuilder::createUnary(Instruction::Assign, pCompletedTestValue->type(), pCompletedTestValue,
                                        q(GWIRConstants::prefixTestValueId_ + parts->blockName),
                                        pFinalConditionBasicBlock);
        parts->testBlock = testBlock;
        drainExpressionStack();
        endPart();
    });

    // Without a body nothing is queued and bodyBlock stays null. The inner step closes the part
    // after the body has been walked; done at once, it would take the block before the body's
    // queued work had filled it.
    if (pBody)
        later([this, parts, pBody] {
            beginPart(GWIRConstants::blockRootLoopBody_ + parts->blockName, true);
            walkStatement(pBody, false);
            later([this, parts] {
                parts->bodyBlock = pBlockBeingConstructed_;
                drainExpressionStack();
                endPart();
            });
        });

    // Queued separately from the test and body, because the iteration part needs the working
    // pointers that they use as well. The inner step finishes the loop when the terminal
    // expression has been walked, or right away without one.
    later([this, parts, pTerminal, control] {
        if (pTerminal) {
            beginPart(GWIRConstants::blockRootLoopIteration_ + parts->blockName, true);
            walkStatement(pTerminal, false);
        }
        later([this, parts, pTerminal, control] {
            std::shared_ptr<Block> iterationBlock;
            if (pTerminal) {
                iterationBlock = pBlockBeingConstructed_;
                drainExpressionStack();
                endPart();
            }
            // parts->saved is the block from before the loop, so a loop nested in another body is
            // appended to that body.
            hangStructure(parts->saved, LoopBlock::create(control, pCurrentFunction_, parts->testBlock,
                                                          parts->bodyBlock, iterationBlock));
        });
    });
}

void FrontEndToIRConverter::walkBreakStatement() {
    // The instruction names no target and has no operands; where the jump goes follows from the
    // loop around it.
    InstructionBuilder::createNAry(Instruction::Break, VoidType::create(), ValueVector(), GWIRConstants::anonBreakId_,
                                   getOrGenerateCurrentBasicBlock());
}

void FrontEndToIRConverter::walkContinueStatement() {
    // The front end has put a for loop's step in front of the continue; solidification sends it
    // to the loop's test.
    InstructionBuilder::createNAry(Instruction::Continue, VoidType::create(), ValueVector(),
                                   GWIRConstants::anonContinueId_, getOrGenerateCurrentBasicBlock());
}

void FrontEndToIRConverter::walkDiscardStatement() {
    InstructionBuilder::createNAry(Instruction::Discard, VoidType::create(), ValueVector(),
                                   GWIRConstants::anonDiscardId_, getOrGenerateCurrentBasicBlock());
}

void FrontEndToIRConverter::walkReturnStatement(std::shared_ptr<ParseTreeBranch> pReturnStatement) {
    QOR_CHECK(pReturnStatement, "pReturnStatement");
    // A return inside the body does not leave the function by itself. It emits an InteriorReturn,
    // while the Return proper stands once in the exit block, behind the stores of out parameters
    // and globals. A void function has no value to hand over.
    if (pCurrentReturnType_->isVoid()) {
        InstructionBuilder::createNAry(Instruction::InteriorReturn, VoidType::create(), ValueVector(),
                                       makeIdentifier(Instruction::Return, GWIRConstants::anonVoidThrowawayId_, true),
                                       getOrGenerateCurrentBasicBlock());
        return;
    }
    QOR_CHECK(pReturnStatement->expression, "pReturnStatement->expression");
    walkExpression(pReturnStatement->expression);
    later([this] {
        // The value stays on the stack; the next drain removes it.
        QOR_CHECK(!expressionStack_.empty(), "!expressionStack_.empty()");
        const std::shared_ptr<Value> value = expressionStack_.back();
        // The value goes into the return local made in generateFunction, since the Return in the
        // exit block reads that one and not the operand given to InteriorReturn.
        const std::shared_ptr<Value> rv = getInteriorValue(GWIRConstants::returnValue_, -1);
        InstructionBuilder::createUnary(Instruction::Assign, value->type(), value, rv->id().name(),
                                        getOrGenerateCurrentBasicBlock());
        InstructionBuilder::createUnary(Instruction::InteriorReturn, VoidType::create(), value,
                                        GWIRConstants::anonVoidThrowawayId_, getOrGenerateCurrentBasicBlock());
    });
}

// ---- calls, intrinsics, pixel queries ---------------------------------------------------------------

void FrontEndToIRConverter::walkFunctionCall(std::shared_ptr<ParseTreeAggregate> call) {
    // Resolves the callee, queues its arguments and then queues the call. Function data and IR
    // function are both needed: the data tells which parameters are written and which globals are
    // touched, the IR function is the target. External functions are refused.
    QOR_CHECK(call, "pCall");
    const std::string functionName = getFunctionIdentifier(call);
    QOR_CHECK(!isExternalFunction(q(functionName)), "!isExternalFunction(functionName)");
    const std::shared_ptr<FunctionData> pCalledFunctionData = pKernelData_->findFunction(functionName);
    QOR_CHECK(pCalledFunctionData, "pCalledFunctionData");
    // The module's first function of the name: a definition of the tree (made before any body,
    // and looked up by name here rather than through the module's list at every call), else the
    // module's look-up.
    std::shared_ptr<Function> pCalledFunction;
    if (const auto defined = definedFunctions_.find(functionName);
        defined != definedFunctions_.end() && indirectSamplingFunctions_.count(functionName) == 0)
        pCalledFunction = defined->second;
    else
        pCalledFunction = pCurrentModule_->findFunction(q(functionName));
    QOR_CHECK(pCalledFunction, "pCalledFunction");

    // Filled by the argument steps and read by the step that emits the call, so it has to outlive
    // this method.
    const auto passed = std::make_shared<PassedArguments>();
    prepareArgumentsForFunctionCall(pCalledFunctionData, call->getSequence(), passed);
    later([this, pCalledFunctionData, pCalledFunction, passed] { emitFunctionCall(pCalledFunctionData, pCalledFunction, *passed); });
}

void FrontEndToIRConverter::emitFunctionCall(const std::shared_ptr<FunctionData>& pCalledFunctionData,
                                             const std::shared_ptr<Function>& pCalledFunction,
                                             const PassedArguments& passed) {
    // The writable globals the callee (or anything it calls) touches go to their storage before
    // the call and are loaded again after it. The sets are ordered by name, so a kernel gives the
    // same module every time.
    std::vector<std::shared_ptr<VariableValue>> storages;
    // Used and assigned dependents are joined in one set, so a global that is both is stored and
    // reloaded once.
    FunctionData::ParameterSet dependents = closures_.dependentsAssigned(*pCalledFunctionData);
    const auto& dependentsUsed = closures_.dependentsUsed(*pCalledFunctionData);
    dependents.insert(dependentsUsed.begin(), dependentsUsed.end());
    for (const auto& p : dependents) {
        // This read comes before the map lookup on purpose: it fills in the storage pointer when
        // the function has not read the global yet. A dependent without an entry is one that
        // cannot be written in this module type, so it needs neither store nor reload.
        const std::shared_ptr<Value> v = getInteriorValue(p->name(), p->id());
        auto r = currentFunctionSpillables_.find(p);
        if (r == currentFunctionSpillables_.end() || !r->second) continue;
        storages.push_back(r->second);
        InstructionBuilder::createMoveToNonSSA(v, r->second, getOrGenerateCurrentBasicBlock());
    }
    // Stricter than for the dependents: an output pixel that the callee uses must be a writable
    // global with storage here, and a missing one is an error instead of being passed over.
    for (const auto& p : closures_.outputPixelsUsed(*pCalledFunctionData)) {
        const std::shared_ptr<Value> v = getInteriorValue(p->name(), p->id());
        auto pParameterValueRecord = currentFunctionSpillables_.find(p);
        QOR_CHECK(pParameterValueRecord != currentFunctionSpillables_.end(),
                  "pParameterValueRecord != currentFunctionSpillables_.end()");
        const std::shared_ptr<VariableValue> pOutputPixelStorage = pParameterValueRecord->second;
        QOR_CHECK(pOutputPixelStorage != nullptr, "pOutputPixelStorage != VariableValueSharedPtr()");
        storages.push_back(pOutputPixelStorage);
        InstructionBuilder::createMoveToNonSSA(v, pOutputPixelStorage, getOrGenerateCurrentBasicBlock());
    }
    // The writable outputs of vertex and material vertex programs (output vertices, clip-space
    // positions, interpolated values) go the same way: a callee writes them into their storage,
    // and without the reload the caller would store its own older value over it at its exit.
    for (const auto& p : closures_.vertexOutputsTouched(*pCalledFunctionData)) {
        const std::shared_ptr<Value> v = getInteriorValue(p->name(), p->id());
        auto r = currentFunctionSpillables_.find(p);
        if (r == currentFunctionSpillables_.end() || !r->second) continue;
        storages.push_back(r->second);
        InstructionBuilder::createMoveToNonSSA(v, r->second, getOrGenerateCurrentBasicBlock());
    }
    // These variables exist per pixel, so the other module types skip this part. Used and assigned
    // ones are joined, and as with the output pixels a missing storage is an error.
    if (moduleType_ == Module::ImagePerPixel) {
        FunctionData::ParameterSet mutables = closures_.mutablePerPixelVariablesUsed(*pCalledFunctionData);
        const auto& mutablesAssigned = closures_.mutablePerPixelVariablesAssigned(*pCalledFunctionData);
        mutables.insert(mutablesAssigned.begin(), mutablesAssigned.end());
        for (const auto& p : mutables) {
            const std::shared_ptr<Value> v = getInteriorValue(p->name(), p->id());
            auto pMutableValueRecord = currentFunctionSpillables_.find(p);
            QOR_CHECK(pMutableValueRecord != currentFunctionSpillables_.end(),
                      "pMutableValueRecord != currentFunctionSpillables_.end()");
            const std::shared_ptr<VariableValue> pMutableStorage = pMutableValueRecord->second;
            QOR_CHECK(pMutableStorage != nullptr, "pMutableStorage != VariableValueSharedPtr()");
            storages.push_back(pMutableStorage);
            InstructionBuilder::createMoveToNonSSA(v, pMutableStorage, getOrGenerateCurrentBasicBlock());
        }
    }

    // By this step the arguments are evaluated and the globals stored, so the callee sees current
    // values. The result is pushed first, which is safe as the reloads emit moves and leave the
    // stack as it is. Out arguments are reloaded before the globals.
    const std::shared_ptr<Instruction> pCall =
        InstructionBuilder::createFunctionCall(pCalledFunction, passed.values, getOrGenerateCurrentBasicBlock());
    if (!pCall->type()->isVoid()) expressionStack_.push_back(pCall);
    reloadSymbols(passed.symbolsToReload, passed.symbolIdsToReload);
    for (const auto& storage : storages)
        InstructionBuilder::createMoveToSSA(storage, storage->loadedNameOfMutableVariable(),
                                            getOrGenerateCurrentBasicBlock());
}

// Walks the arguments in order and takes them off again in one step. The number of arguments is
// captured by value, so the step does not depend on the caller's list staying alive.
void FrontEndToIRConverter::walkCallToIntrinsic(BasicOperator op, const GlintworkType& type,
                                                std::vector<ParseTreeTypedPtr>& arguments) {
    const std::shared_ptr<Type> resultType = TypeUtils::getType(type);
    for (const auto& argument : arguments) QOR_CHECK(argument, "pArgument");
    for (const auto& argument : arguments) walkExpression(argument);
    later([this, op, resultType, count = arguments.size()] {
        ValueVector operands(count);
        // Filled from the back, as the last argument is on top. For two arguments, operands[1] is
        // popped first and then operands[0].
        for (std::size_t i = count; i-- > 0;) operands[i] = popCheckedValue();
        Instruction::Opcode opcode = Utils::translateOperation(op);
        // The one-argument and two-argument forms share an operator in the tree and are told apart
        // by the count.
        if (opcode == Instruction::Atan && count == 2) opcode = Instruction::Atan2;
        expressionStack_.push_back(InstructionBuilder::createNAry(opcode, resultType, operands, resultName(opcode),
                                                                  getOrGenerateCurrentBasicBlock()));
    });
}

// The flag must be up before the operand is walked, so that getInteriorValue accepts the image of
// an output under its plain name. emitPixelQuery takes it down again in the queued step, since
// clearing it here could come before the walk has run.
void FrontEndToIRConverter::walkPAR(std::shared_ptr<ParseTreeUnary> node) {
    QOR_CHECK(node && node->getOperand(), "pUnary && pUnary->getOperand()");
    bWalkingPAR_ = true;
    walkExpression(node->getOperand());
    later([this, node] { emitPixelQuery(node); });
}

void FrontEndToIRConverter::emitPixelQuery(const std::shared_ptr<ParseTreeUnary>& node) {
    std::shared_ptr<Value> value = popCheckedValue();
    // The operand may be the output pixel and not an image. Its size is that of its image, so the
    // image is looked up from the name of the value.
    if (!value->type()->isImage() && !value->type()->isImageRef()) {
        // The loaded name of a writable pixel global is "_LD_" + its name; its image is "_img" + name.
        const std::string loadedName = s(value->id().name());
        const std::size_t prefixLength = std::string(GWIRConstants::loadedPrefix_).size();
        // For _LD_out the four characters of the prefix are cut off, leaving out, and the image
        // asked for is _imgout. A name no longer than the prefix leaves just the image prefix.
        const std::string name =
            GWIRConstants::imagePrefix_ + (loadedName.size() > prefixLength ? loadedName.substr(prefixLength) : "");
        value = getInteriorValue(name, -1);
        QOR_CHECK(value, "pImageOrImageRef");
    }
    Instruction::Opcode opcode;
    std::shared_ptr<Type> resultType;
    switch (node->getOp()) {
        case EOpPixelExtent:
            opcode = Instruction::PixelExtent;
            resultType = VectorType::create(AtomicType::Float, 2);
            break;
        case EOpPixelAspectRatio:
            opcode = Instruction::PixelAspectRatio;
            resultType = AtomicType::create(AtomicType::Float);
            break;
        default: QOR_THROW("false");
    }
    expressionStack_.push_back(InstructionBuilder::createUnary(opcode, resultType, value, resultName(opcode),
                                                               getOrGenerateCurrentBasicBlock()));
    // Cleared after the second lookup above; from here on plain names are resolved in the normal
    // way again.
    bWalkingPAR_ = false;
}

// ---- sampling -------------------------------------------------------------------------------------

void FrontEndToIRConverter::walkSample(std::shared_ptr<ParseTreeAggregate> call) {
    walkSampleAux(Instruction::Sample, call);
}

void FrontEndToIRConverter::walkSampleLinear(std::shared_ptr<ParseTreeAggregate> call) {
    walkSampleAux(Instruction::SampleLinear, call);
}

void FrontEndToIRConverter::walkSampleNearest(std::shared_ptr<ParseTreeAggregate> call) {
    walkSampleAux(Instruction::SampleNearest, call);
}

// Shared by the three sampling calls. The arguments are image, location and, for Sample, a third
// operand. They are walked one per step, because each step checks the previous value before the
// next walk begins. The last step emits a sampling instruction or a call.
void FrontEndToIRConverter::walkSampleAux(Instruction::Opcode opcode,
                                          const std::shared_ptr<ParseTreeAggregate>& pSampleCall) {
    QOR_CHECK(pSampleCall, "pSampleCall");
    const auto& argSequence = pSampleCall->getSequence();
    QOR_CHECK(argSequence.size() == 2 || argSequence.size() == 3, "argSequence.size() == 2 || argSequence.size() == 3");

    struct Operands {
        std::shared_ptr<Value> image;
        std::shared_ptr<ImageType> imageType;
        ValueVector values;
    };
    const auto operands = std::make_shared<Operands>();
    // With a single input image every sampled image is that image.
    walkExpression(getAsTyped(argSequence[0]));
    later([this, operands, pSampleCall] {
        QOR_CHECK(!expressionStack_.empty(), "!expressionStack_.empty()");
        operands->image = expressionStack_.back();
        // The image argument is still walked first, but its value is replaced. With the global in
        // its place the test further down succeeds, so no sampling function is needed in such a
        // module, even when the image came in as a parameter.
        if (Utils::numInputImages(pCurrentModule_) == 1) operands->image = pCurrentModule_->firstInputImage();
        expressionStack_.pop_back();
        operands->imageType = std::dynamic_pointer_cast<ImageType>(operands->image->type());
        QOR_CHECK(operands->imageType, "pImageType");
        walkExpression(getAsTyped(pSampleCall->getSequence()[1]));
    });
    later([this, operands, opcode, pSampleCall] {
        const std::shared_ptr<Value> location = popCheckedValue();
        const auto pLocationType = std::dynamic_pointer_cast<VectorType>(location->type());
        QOR_CHECK(pLocationType && pLocationType->elementType()->isAtomicFloat() && (pLocationType->vectorDim() == 2),
                  "pLocationType && pLocationType->elementType()->isAtomicFloat() && (pLocationType->vectorDim() == 2 )");
        operands->values = ValueVector{operands->image, location};
        // The third argument is walked for Sample alone. Its inner step appends the value before
        // the last step reads the list, which keeps the operand order image, location, third.
        if (opcode == Instruction::Sample) {
            QOR_CHECK(pSampleCall->getSequence().size() == 3, "argSequence.size() == 3");
            walkExpression(getAsTyped(pSampleCall->getSequence()[2]));
            later([this, operands] { operands->values.push_back(popCheckedValue()); });
        }
    });
    later([this, operands, opcode] {
        const std::shared_ptr<Value>& image = operands->image;
        // Compares the object and not just the name: a parameter that shares its name with a
        // global image is not that global. Sampling a global takes one instruction; any other
        // image is known only at run time and goes through a function.
        if (pCurrentModule_->lookupGlobal(image->id().name()) == image) {
            expressionStack_.push_back(InstructionBuilder::createNAry(
                opcode, TypeUtils::getPixelType(operands->imageType), operands->values,
                makeIdentifier(opcode, GWIRConstants::suffixResultId_, true), getOrGenerateCurrentBasicBlock()));
            return;
        }
        // Sample has no such form: the function called here accepts SampleLinear and SampleNearest
        // and refuses other opcodes.
        const std::shared_ptr<Function> function = getOrCreateIndirectSamplingFunction(opcode, operands->imageType);
        expressionStack_.push_back(
            InstructionBuilder::createFunctionCall(function, operands->values, getOrGenerateCurrentBasicBlock()));
    });
}

// Makes a function that compares its image argument with the module's input images in turn and
// samples the one that matches. If none does, it returns zero. The list of globals is complete by
// then, because the globals are set up before any body is converted.
std::shared_ptr<Function> FrontEndToIRConverter::getOrCreateIndirectSamplingFunction(
    Instruction::Opcode sampleOpcode, const std::shared_ptr<ImageType>& pImageType) {
    QOR_CHECK(pImageType, "pImageType");
    QOR_CHECK((sampleOpcode == Instruction::SampleLinear) || (sampleOpcode == Instruction::SampleNearest),
              "(sampleOpcode == Instruction::SampleLinear) || (sampleOpcode == Instruction::SampleNearest)");
    const std::size_t channels = pImageType->channelCount();
    // Channel count and opcode make up the key, so images with the same number of channels share a
    // function. For 4 channels the name has _cc4_ before the mnemonic. The digit is computed as
    // one character, which fits counts up to 9.
    const std::string name = std::string(GWIRConstants::indirectSamplerPrefix_) + "_cc" +
                             static_cast<char>('0' + channels) + "_" + s(Instruction::lookupMnemonic(sampleOpcode));
    // Each combination is built once per module; cleanState empties the map, as the functions
    // belong to the module they were made for.
    if (auto found = indirectSamplingFunctions_.find(name); found != indirectSamplingFunctions_.end())
        return found->second;

    const std::shared_ptr<Type> pixelType = TypeUtils::getPixelType(pImageType);
    const auto pReturnTypeAsVector = std::dynamic_pointer_cast<VectorType>(pixelType);
    const auto pReturnTypeAsAtomic = std::dynamic_pointer_cast<AtomicType>(pixelType);
    QOR_CHECK(pReturnTypeAsVector || pReturnTypeAsAtomic, "pReturnTypeAsVector || pReturnTypeAsAtomic");

    // Made in IR form directly; none of the converter's working state is touched.
    const auto function = Function::create(
        q(name), pixelType, Function::TypeList{pImageType, VectorType::create(AtomicType::Float, 2)},
        Function::NameList{GWIRConstants::indirectSamplerImageParamName_, GWIRConstants::indirectSamplerLocParamName_},
        Function::QualifierList{EvqFunctionParameterIn, EvqFunctionParameterIn}, pCurrentModule_, true);
    const std::shared_ptr<Value> imageArgument = function->arguments()[0];
    const std::shared_ptr<Value> locationArgument = function->arguments()[1];
    const auto body = MultiBlock::create(function);
    function->setBody(body);

    const auto first =
        BasicBlock::create(function->generateIdentifier(GWIRConstants::blockRootBasic_, false, true).name(), function);
    body->addSubordinateBlock(first);
    // The zero has the type of a pixel, a vector or a single value, so it fits the return type in
    // either case.
    std::shared_ptr<Value> zero;
    if (pReturnTypeAsVector)
        zero = ConstantVectorValue::create(
            VectorValue::create(AtomicValue::createFloat(0), pReturnTypeAsVector->vectorDim()), pCurrentModule_);
    else
        zero = ConstantAtomicValue::create(AtomicValue::createFloat(0), pCurrentModule_);
    const auto remembered = InstructionBuilder::createUnary(Instruction::Assign, pixelType, zero,
                                                            GWIRConstants::indirectSamplerPixelName_, first);

    // With two images of 4 channels and one of 1 channel among the globals, the function for 4
    // channels gets two if blocks, one per matching image, in the order of the globals.
    for (const auto& global : pCurrentModule_->globals()) {
        const auto globalImageType = std::dynamic_pointer_cast<ImageType>(global->type());
        if (!globalImageType || globalImageType->channelCount() != channels) continue;
        // Names with the image prefix belong to the image of the output, which is not among the
        // images to be sampled.
        if (s(global->id().name()).rfind(GWIRConstants::imagePrefix_, 0) == 0) continue;
        const auto test = BasicBlock::create(
            function->generateIdentifier(GWIRConstants::blockRootTest_, false, true).name(), function);
        const auto ifBody = BasicBlock::create(
            function->generateIdentifier(GWIRConstants::blockRootIfBody_, false, true).name(), function);
        InstructionBuilder::createBinary(Instruction::Equals, AtomicType::create(AtomicType::Bool), global,
                                         imageArgument, GWIRConstants::anonIfTestValueIdRoot_, test);
        // Defines the remembered name again, this time with the sampled pixel, and returns it from
        // inside the if block, so the comparisons further down are not reached after a match.
        const auto sampled = InstructionBuilder::createBinary(sampleOpcode, pixelType, global, locationArgument,
                                                              remembered->id().name(), ifBody);
        InstructionBuilder::createUnary(Instruction::Return, VoidType::create(), sampled,
                                        GWIRConstants::anonVoidThrowawayId_, ifBody);
        body->addSubordinateBlock(IfBlock::create(function, test, ifBody, nullptr));
    }

    const auto last =
        BasicBlock::create(function->generateIdentifier(GWIRConstants::blockRootBasic_, false, true).name(), function);
    body->addSubordinateBlock(last);
    // Reached when no image matched. The name then still stands for the zero from the first block.
    InstructionBuilder::createUnary(Instruction::Return, VoidType::create(),
                                    UnresolvedValue::create(remembered->id(), pixelType, function),
                                    GWIRConstants::anonVoidThrowawayId_, last);
    body->propagateParentBlockPointers(nullptr);
    // Entered when the body is complete, so a later request gets a finished function.
    indirectSamplingFunctions_[name] = function;
    return function;
}

}  // namespace Qor::Kernforge::ir
