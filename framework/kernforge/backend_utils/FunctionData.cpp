/*
 * Builds the usage record of one kernel function, from a definition by walking its body or from a
 * declaration by its signature alone. The walk resolves each symbol against the function's locals
 * and parameters, then the kernel's tables, and files the record found under what the function
 * reads, writes, samples or calls, while printing the code alongside. Flags such as inLValue_
 * carry context down to operands, so they are reset through later(), behind the operand's walk. A
 * callee must be in the kernel before its caller is walked, since a call reads the callee's lists.
 * The collect queries and FunctionClosures join these lists over the call graph.
 */
#include "framework/kernforge/backend_utils/FunctionData.h"

#include <algorithm>
#include <iostream>

#include "framework/kernforge/backend_utils/BackEndTypeUtils.h"
#include "framework/kernforge/backend_utils/KernelData.h"
#include "framework/kernforge/parse_tree/ParseTreeUtils.h"
#include "framework/kernforge/parser/Function.h"
#include "framework/kernforge/utils/Constants.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor::Kernforge {

namespace {

using ParameterPtr = FunctionData::ParameterPtr;

bool isOneOf(const std::string& name, std::initializer_list<const char*> names) {
    for (const char* n : names)
        if (name == n) return true;
    return false;
}

bool isStandardFunction(const std::string& name) { return isExternalFunction(QorString(name.c_str(), name.size())); }

// A weak entry made shared; an entry whose object has gone raises std::bad_weak_ptr.
template <typename T>
std::shared_ptr<T> locked(const std::weak_ptr<T>& entry) {
    return std::shared_ptr<T>(entry);
}

// Returns the first match in list order. With orAlias a record is also found under its aliased
// name, which is how an image recorded under a callee's parameter name is found by the name the
// caller uses.
ParameterPtr findByName(const FunctionData::WeakParameterList& list, const std::string& name, bool orAlias) {
    for (const auto& entry : list) {
        ParameterPtr p = locked(entry);
        if (p->name() == name || (orAlias && p->aliasedName() == name)) return p;
    }
    return nullptr;
}

ParameterPtr makeParameter(const std::string& name, const std::string& alias, GlintworkType type, int32_t id,
                           TypeQualifier qualifier) {
    return makeShared<ParameterData>(name, alias, type, id, qualifier);
}

}  // namespace

FunctionData::FunctionData() = default;
FunctionData::~FunctionData() = default;

// ---- names --------------------------------------------------------------------------------------

std::string FunctionData::makeIdentifier(const std::string& mangledName) {
    // Turns a mangled name into something usable as an identifier: "f(a,b;" becomes "f_a_b_".
    // Overloads keep different identifiers as long as their signature parts differ in more than
    // these separators.
    std::string id = mangledName;
    for (char& c : id)
        if (c == '(' || c == ',' || c == ';') c = '_';
    return id;
}

bool FunctionData::isRegionFunction(const std::string& name) {
    return isOneOf(name, {Constants::changedFunctionName_, Constants::generatedFunctionName_,
                          Constants::neededFunctionName_});
}

// The restricted functions are the region functions and evaluateDependents. Sampling with a filter
// and outCoord() are refused in them, both directly and through a call.
bool FunctionData::isRestrictedFunction(const std::string& name) {
    return name == Constants::evaluateDependentsFunctionName_ || isRegionFunction(name);
}

bool FunctionData::isNeededOrChanged(const std::string& name) {
    return isOneOf(name, {Constants::neededFunctionName_, Constants::changedFunctionName_});
}

// ---- building -----------------------------------------------------------------------------------

std::shared_ptr<KernelData> FunctionData::lockKernel() const {
    // A pointer that was never given is "pKernelData"; one whose record has gone raises
    // std::bad_weak_ptr.
    const std::weak_ptr<KernelData> none;
    // Compares ownership and not expiry. A weak pointer that never had an object is equivalent to
    // a default one, while one whose object has gone still has its control block and differs from
    // it. That keeps the two failures apart, where expired() would be true for both.
    const bool empty = !kernelData_.owner_before(none) && !none.owner_before(kernelData_);
    QOR_CHECK(!empty, "pKernelData");
    return std::shared_ptr<KernelData>(kernelData_);
}

void FunctionData::addDiagnostic(const ParseTreeNodePtr& node, const std::string& text, InfoType kind) {
    // A null node gives a default location, so a diagnostic can still be recorded when there is
    // nothing to point at.
    const TSourceLoc loc = node ? node->sourceLoc() : TSourceLoc{};
    errorsAndWarnings_.emplace_back(loc.id, loc.line, text, kind);
}

// The steps depend on each other: name_ has to be set before the return type, which is treated
// differently for entry functions, and the return type comes before the parameters, so that a
// hidden return parameter takes the first place in the list.
void FunctionData::buildFromDefinition(const std::weak_ptr<KernelData>& kernel,
                                       std::shared_ptr<ParseTreeAggregate> function) {
    QOR_CHECK(function != nullptr, "pFunction");
    indent_ = 0;
    kernelData_ = kernel;
    const std::vector<ParseTreeNodePtr>& paramsAndBody = function->getSequence();
    QOR_CHECK(paramsAndBody.size() >= 1, "paramsAndBody.size() >= 1");

    const std::string& mangled = function->getName();
    // The plain name is what stands before the parenthesis: "f(a,b;" gives name_ "f" and
    // identifier_ "f_a_b_". Calls look functions up by the identifier, the rules for special
    // functions test name_.
    const std::string::size_type n = mangled.find('(');
    QOR_CHECK(n != std::string::npos, "n != -1");
    identifier_ = makeIdentifier(mangled);
    name_ = mangled.substr(0, n);

    if (isRegionFunction(name_)) {
        auto k = lockKernel();
        k->setPointWise(false);
        // The second flag makes the decision final. Without it a later sample at outCoord() in
        // another function could mark the kernel point-wise again in walkSampleCoordinate.
        k->explicitlySetPointwiseToFalse(true);
    }

    printType(function->getType());
    setReturnType(function->getType());
    printString(" " + name_);

    auto parameters = getAsAggregate(paramsAndBody[0]);
    QOR_CHECK(parameters != nullptr, "pParameters");
    addDefinitionParameters(parameters);

    printNewLine();
    printLine("{");
    alterIndent(4);
    if (paramsAndBody.size() >= 2) walkStatement(paramsAndBody[1], false);
    // Closing the block directly relies on this outermost walkStatement having finished the body
    // when it returns. Handlers running inside a walk must queue the same two calls with later().
    alterIndent(-4);
    printLine("}");
}

// Fills in names, return type and parameters only. With no body to walk, the usage lists gain
// nothing here.
void FunctionData::buildFromDeclaration(const std::weak_ptr<KernelData>& kernel,
                                        const std::shared_ptr<TFunction>& declaration) {
    QOR_CHECK(declaration != nullptr, "pDeclaration");
    indent_ = 0;
    kernelData_ = kernel;
    identifier_ = makeIdentifier(declaration->getMangledName());
    name_ = declaration->plainName();
    if (isRegionFunction(name_)) {
        auto k = lockKernel();
        k->setPointWise(false);
        k->explicitlySetPointwiseToFalse(true);
    }
    setReturnType(declaration->getReturnType());
    addDeclarationParameters(*declaration);
}

void FunctionData::setReturnType(const TType& type) {
    QOR_CHECK(!type.isArray(), "!type.isArray()");
    // Entry functions hand vectors, matrices and regions back through a hidden out parameter.
    const bool byValue = !(isStandardFunction(name_) && (type.isVector() || type.isMatrix() || type.isRegion()));
    if (byValue) {
        returnType_ = BackEndTypeUtils::getGlintworkType(type);
        printType(returnType_);
        return;
    }
    printType(GlintworkType(GlintworkType::Void));
    addParameter(makeParameter(InternalConstants::returnParameterName_, "", BackEndTypeUtils::getGlintworkType(type), -1,
                               EvqFunctionParameterOut));
    returnType_ = GlintworkType(GlintworkType::Void);
}

void FunctionData::addDefinitionParameters(const std::shared_ptr<ParseTreeAggregate>& parameters) {
    printString("(");
    // On a record that started empty, one parameter at this point can only be the hidden return
    // parameter added by setReturnType.
    if (parameters_.size() == 1) {
        printType(parameters_[0]->type());
        printString(", ");
    }
    const std::vector<ParseTreeNodePtr>& list = parameters->getSequence();
    for (std::size_t i = 0; i < list.size(); ++i) {
        auto symbol = getAsSymbol(list[i]);
        QOR_CHECK(symbol != nullptr, "pParameter");
        std::string name = symbol->getName();
        std::string alias;
        // In needed and changed the parameters get fixed names by position, and the names from the
        // source are kept as aliases. findParameter tries both, so the body still resolves what
        // its author wrote. A third parameter is an internal error.
        if (isNeededOrChanged(name_)) {
            alias = name;
            if (i == 0) name = "_Region";
            else if (i == 1) name = InternalConstants::inputIndexParameterName_;
            else QOR_THROW("false");
        }
        auto record = makeParameter(name, alias, BackEndTypeUtils::getGlintworkType(symbol), symbol->getId(),
                                    symbol->getType().getQualifier());
        addParameter(record);
        if (i > 0) printString(", ");
        printParameterData(record);
    }
    printString(")");
}

void FunctionData::addDeclarationParameters(const TFunction& declaration) {
    for (const TParameter& p : declaration.parameters()) {
        QOR_CHECK(p.type != nullptr, "pType");
        const TType type = *p.type;
        addParameter(makeParameter(p.name, "", BackEndTypeUtils::getGlintworkType(type), 0, type.getQualifier()));
    }
}

void FunctionData::addParameter(const ParameterPtr& parameter) {
    // Compares record identity and not names, so two records made separately under one name both
    // stay, and findParameter then returns the earlier one.
    for (const auto& p : parameters_)
        if (p == parameter) return;
    parameters_.push_back(parameter);
}

// emplace keeps the record already stored for an id, so adding a local a second time changes
// nothing.
void FunctionData::addLocal(const ParameterPtr& parameter) { localVariables_.emplace(parameter->id(), parameter); }

// ---- lists and queries --------------------------------------------------------------------------

void FunctionData::addUnique(WeakParameterList& list, const ParameterPtr& parameter) {
    // Order of first use is kept and duplicates are told apart by identity. The lists hold weak
    // pointers: they keep nothing alive, and an entry whose record has gone makes even this scan
    // throw.
    for (const auto& entry : list)
        if (locked(entry) == parameter) return;
    list.push_back(parameter);
}

void FunctionData::addUnique(WeakFunctionList& list, const std::shared_ptr<FunctionData>& function) {
    for (const auto& entry : list)
        if (locked(entry) == function) return;
    list.push_back(function);
}

bool FunctionData::isSamplerCompatible(const ParameterPtr& parameter, ParameterData::SamplerType type) {
    // An image that has not been sampled yet accepts any filter. After that only the same one
    // fits: SampleLinear followed by SampleLinear is fine, SampleLinear followed by SampleNearest
    // is a conflict.
    return parameter->samplerType() == ParameterData::NotSampled || parameter->samplerType() == type;
}

ParameterPtr FunctionData::findParameter(const std::string& name) const {
    for (const auto& p : parameters_)
        if (p->name() == name || p->aliasedName() == name) return p;
    return nullptr;
}

ParameterPtr FunctionData::findLocal(int32_t id) const {
    // The records are kept by their ids.
    const auto found = localVariables_.find(id);
    return found == localVariables_.end() ? nullptr : found->second;
}

ParameterPtr FunctionData::findImageSampled(const std::string& name) const { return findByName(imagesSampled_, name, true); }
ParameterPtr FunctionData::findPixelExtentImage(const std::string& name) const {
    return findByName(pixelExtentImagesUsed_, name, true);
}
ParameterPtr FunctionData::findParImage(const std::string& name) const { return findByName(parImagesUsed_, name, true); }
ParameterPtr FunctionData::findIntrinsicGlobalUsed(const std::string& name) const {
    return findByName(intrinsicGlobalsUsed_, name, false);
}

// True if this function or one it reaches through calls writes the dependent, compared by record
// identity. The object must be owned by a shared_ptr, as shared_from_this requires.
bool FunctionData::assignsDependent(const std::shared_ptr<ParameterData>& dependent) const {
    // Each function reached once, on a stack of its own: calls may go deep, and many paths
    // may lead to one function.
    std::set<const FunctionData*> visited;
    std::vector<std::shared_ptr<const FunctionData>> pending{shared_from_this()};
    while (!pending.empty()) {
        const std::shared_ptr<const FunctionData> f = pending.back();
        pending.pop_back();
        if (!visited.insert(f.get()).second) continue;
        for (const auto& entry : f->dependentsAssigned_)
            if (locked(entry) == dependent) return true;
        for (const auto& entry : f->functionsCalled_) pending.push_back(locked(entry));
    }
    return false;
}

void FunctionData::collect(ListMember list, ParameterSet& result, bool clearFirst) const {
    // Leaving out the clearing lets a caller gather several queries or functions into one set.
    // Records already in it then win over later ones of the same name.
    if (clearFirst) result.clear();
    std::set<const FunctionData*> visited;
    // Depth first, callees in call order: the first record of a name found stays.
    std::vector<std::shared_ptr<const FunctionData>> stack{shared_from_this()};
    while (!stack.empty()) {
        std::shared_ptr<const FunctionData> f = stack.back();
        stack.pop_back();
        // Marked when taken off the stack and not when put on it, which keeps the true depth-first
        // order. A function reached from two callers may lie on the stack twice, and its second
        // turn is dropped here. This also ends recursion.
        if (!visited.insert(f.get()).second) continue;
        for (const auto& entry : f.get()->*list) {
            ParameterPtr p = locked(entry);
            // The set orders by name, so an insert of a second record of one name is refused.
            result.insert(p);
        }
        // Pushed in reverse so that the first callee is taken off first. If f calls g and h, and g
        // calls k, the order is f, g, k, h.
        for (auto it = f->functionsCalled_.rbegin(); it != f->functionsCalled_.rend(); ++it)
            stack.push_back(locked(*it));
    }
}

// Answers the same kind of question as the collect queries but stores the result per query and
// function, so shared callees are worked out once. The reference returned points into that store.
// A stored closure is returned as it is, so records added to a function afterwards do not appear
// in it.
const FunctionClosures::ParameterSet& FunctionClosures::closure(const FunctionData& function, Query query) {
    static constexpr List kLists[kQueries][3] = {
        {&FunctionData::dependentsAssigned},
        {&FunctionData::dependentsUsed},
        {&FunctionData::outputPixelsUsed},
        {&FunctionData::mutablePerPixelVariablesUsed},
        {&FunctionData::mutablePerPixelVariablesAssigned},
        {&FunctionData::outputVertexesUsed, &FunctionData::outputClipSpacePositionsUsed, &FunctionData::interpolatedUsed},
    };
    // For the vertex outputs the closures of the callees are merged from the last call to the
    // first. This matters only when two callees bring different records of one name, where the
    // last callee's record stays.
    const bool calleesLastFirst = query == kVertexOutputs;
    auto& known = known_[query];
    if (const auto found = known.find(&function); found != known.end()) return found->second;

    // Post-order: a function's closure is its own records, then its callees' closures (in the
    // order the walk of the collect queries meets them); a record whose name is in already stays
    // out, which keeps the first of a name met depth first.
    std::set<const FunctionData*> started;
    std::vector<std::pair<std::shared_ptr<const FunctionData>, bool>> stack{{function.shared_from_this(), false}};
    while (!stack.empty()) {
        auto& [f, expanded] = stack.back();
        // A function can be pushed by two callers before it is expanded. If A calls C and then B,
        // and B calls C, the stack grows to A, C, B, C. The upper C is finished first, and the
        // lower one is dropped here.
        if (known.count(f.get()) != 0) {
            stack.pop_back();
            continue;
        }
        if (!expanded) {
            // The first visit puts the callees on top and leaves the function where it is. It
            // comes up again once they are done, and only then is its own closure put together.
            expanded = true;
            started.insert(f.get());
            // A copy, because emplace_back below may move the stack's storage, which would leave
            // the references f and expanded dangling.
            const std::shared_ptr<const FunctionData> caller = f;
            for (const auto& entry : caller->functionsCalled()) {
                auto callee = locked(entry);
                if (known.count(callee.get()) == 0 && started.count(callee.get()) == 0)
                    stack.emplace_back(std::move(callee), false);
            }
            continue;
        }
        const std::shared_ptr<const FunctionData> done = f;
        stack.pop_back();
        ParameterSet records;
        // Rows of kLists shorter than three are filled up with null pointers, which are skipped.
        // The function's own records go in before those of its callees, so they win a clash of
        // names.
        for (List list : kLists[query])
            if (list)
                for (const auto& entry : (done.get()->*list)()) records.insert(locked(entry));
        const auto& callees = done->functionsCalled();
        const auto addCallee = [&](const std::weak_ptr<FunctionData>& entry) {
            // A callee may have no stored closure at this point, when it is itself still being
            // worked out further down the stack in a recursive call. It then adds nothing here.
            const auto it = known.find(locked(entry).get());
            if (it != known.end()) records.insert(it->second.begin(), it->second.end());
        };
        if (calleesLastFirst)
            std::for_each(callees.rbegin(), callees.rend(), addCallee);
        else
            std::for_each(callees.begin(), callees.end(), addCallee);
        known.emplace(done.get(), std::move(records));
    }
    return known.at(&function);
}

void FunctionData::collectDependentsAssigned(ParameterSet& result) const {
    collect(&FunctionData::dependentsAssigned_, result, true);
}
void FunctionData::collectOutputPixelsUsed(ParameterSet& result) const {
    collect(&FunctionData::outputPixelsUsed_, result, true);
}
void FunctionData::collectDependentsUsed(ParameterSet& result, bool clearFirst) const {
    collect(&FunctionData::dependentsUsed_, result, clearFirst);
}
void FunctionData::collectMutablePerPixelVariablesAssigned(ParameterSet& result, bool clearFirst) const {
    collect(&FunctionData::mutablePerPixelVariablesAssigned_, result, clearFirst);
}
void FunctionData::collectMutablePerPixelVariablesUsed(ParameterSet& result, bool clearFirst) const {
    collect(&FunctionData::mutablePerPixelVariablesUsed_, result, clearFirst);
}

// ---- variables and assignments --------------------------------------------------------------------

void FunctionData::walkVariableExpression(std::shared_ptr<ParseTreeSymbol> symbol) {
    // Files a symbol by the first table that knows its name: locals, then parameters, then the
    // kernel's dependents, global tables and mutable variables. A parameter therefore hides a
    // kernel variable of the same name. Constants leave no trace, and a name found nowhere is an
    // internal error.
    auto kernel = lockKernel();
    const TypeQualifier qualifier = symbol->getQualifier();
    if (qualifier == EvqConst) return;
    const std::string& name = symbol->getName();
    if (qualifier == EvqLocal) {
        // The first meeting with a local creates its record and prints it as a declaration, later
        // ones print just the name. The lookup goes by id, so the name plays no part in it.
        if (auto local = findLocal(symbol->getId())) {
            printString(local->name());
            return;
        }
        auto record = makeParameter(name, "", BackEndTypeUtils::getGlintworkType(symbol), symbol->getId(),
                                    symbol->getType().getQualifier());
        addLocal(record);
        printParameterData(record);
        return;
    }
    if (auto p = findParameter(name)) {
        printString(p->name());
        return;
    }
    if (auto d = kernel->findDependent(name)) {
        // A write marks the dependent as initialized for the whole kernel, not just for this
        // function, so the order in which functions are walked decides whether a read brings the
        // warning. The read is recorded either way.
        if (inLValue_) {
            kernel->addInitializedDependent(d);
            addUnique(dependentsAssigned_, d);
        } else {
            if (!kernel->findInitializedDependent(name))
                addDiagnostic(symbol, "Dependent: " + name + " is not initialized before use", kInfoWarning);
            addUnique(dependentsUsed_, d);
        }
        printString(d->name());
        return;
    }
    struct Kind {
        ParameterPtr (KernelData::*find)(const std::string&) const;
        WeakParameterList FunctionData::*list;
    };
    static const Kind kinds[] = {
        {&KernelData::findGlobal, &FunctionData::globalsUsed_},
        {&KernelData::findInputVertex, &FunctionData::inputVertexesUsed_},
        {&KernelData::findOutputVertex, &FunctionData::outputVertexesUsed_},
        {&KernelData::findOutputClipSpacePosition, &FunctionData::outputClipSpacePositionsUsed_},
        {&KernelData::findInterpolated, &FunctionData::interpolatedUsed_},
        {&KernelData::findOutput, &FunctionData::outputPixelsUsed_},
    };
    // The order of the table decides when two kernel tables share a name. These lists make no
    // difference between reading and writing: an assigned output pixel lands in outputPixelsUsed_
    // too.
    for (const Kind& kind : kinds) {
        if (auto record = ((*kernel).*kind.find)(name)) {
            addUnique(this->*kind.list, record);
            printString(record->name());
            return;
        }
    }
    if (auto m = kernel->findMutablePerPixelVariable(name)) {
        addUnique(inLValue_ ? mutablePerPixelVariablesAssigned_ : mutablePerPixelVariablesUsed_, m);
        printString(m->name());
        return;
    }
    QOR_THROW("false");
}

void FunctionData::walkSimpleAssignment(std::shared_ptr<ParseTreeBinary> binary) {
    QOR_CHECK(binary->getOp() == EOpAssign, "pAssignment->getOp() == EOpAssign");
    walkAssignmentOperands(binary);
}

// The target as written, then the value.
void FunctionData::walkAssignmentOperands(const std::shared_ptr<ParseTreeBinary>& binary) {
    // The flag covers the target only and is lowered before the value is walked. In d = e, with
    // two dependents, d goes to the assigned list and e to the used one. Lowering it directly
    // after walkExpression instead of through later() would be too early if the target is still
    // queued.
    inLValue_ = true;
    walkExpression(binary->getLeft());
    later([this] {
        inLValue_ = false;
        printOperator(EOpAssign);
        printString("(");
    });
    walkExpression(binary->getRight());
    later([this] { printString(")"); });
}

void FunctionData::walkOpAssignmentExpression(std::shared_ptr<ParseTreeBinary> binary) {
    const BasicOperator op = binary->getOp();
    QOR_CHECK((op == EOpSubAssign) || (op == EOpAddAssign) || (op == EOpMulAssign) || (op == EOpDivAssign) ||
                  (op == EOpVectorTimesScalarAssign) || (op == EOpMatrixTimesMatrixAssign) ||
                  (op == EOpMatrixTimesScalarAssign) || (op == EOpVectorTimesMatrixAssign),
              "(op == EOpSubAssign) || (op == EOpAddAssign) || (op == EOpMulAssign) || (op == EOpDivAssign) || "
              "(op == EOpVectorTimesScalarAssign) || (op == EOpMatrixTimesMatrixAssign) || "
              "(op == EOpMatrixTimesScalarAssign) || (op == EOpVectorTimesMatrixAssign)");
    // The target counts as written only: "d += x" initializes d and reads nothing.
    walkAssignmentOperands(binary);
}

void FunctionData::walkIncrementDecrement(std::shared_ptr<ParseTreeUnary> unary) {
    const BasicOperator op = unary->getOp();
    QOR_CHECK((op == EOpPostIncrement) || (op == EOpPreIncrement) || (op == EOpPostDecrement) ||
                  (op == EOpPreDecrement),
              "(op == EOpPostIncrement) || (op == EOpPreIncrement) || (op == EOpPostDecrement) || "
              "(op == EOpPreDecrement)");
    // The operand counts as written only, as with the compound assignments: d++ puts d in the
    // assigned list and brings no warning about a missing initialization.
    const bool pre = op == EOpPreIncrement || op == EOpPreDecrement;
    if (pre) printOperator(op);
    inLValue_ = true;
    walkExpression(unary->getOperand());
    later([this, pre, op] {
        inLValue_ = false;
        if (!pre) printOperator(op);
    });
}

void FunctionData::walkIndexedValue(std::shared_ptr<ParseTreeBinary> binary) {
    // An index is read even when the element is written. In d[i] = x the flag is down while i is
    // walked and comes back before d is, so i counts as used and d as assigned. The index has to
    // be walked first for this to work.
    const bool saved = inLValue_;
    inLValue_ = false;
    walkExpression(binary->getRight());
    later([this, saved] { inLValue_ = saved; });
    walkExpression(binary->getLeft());
}

// The component list on the right names no variables, so only the value being swizzled is walked.
// It keeps the current inLValue_, which makes d.xy = v a write to d.
void FunctionData::walkVectorSwizzle(std::shared_ptr<ParseTreeBinary> binary) { walkExpression(binary->getLeft()); }

void FunctionData::walkConstantExpression(std::shared_ptr<ParseTreeConstantUnion> constant) {
    const TType type = constant->getType();
    // Counts the scalar values in the constant. A plain int has n = 1, so a[-1] is reported, while
    // a constant array of three ints has n = 3 and is left alone. The larger of the two array
    // sizes is taken, as either may hold the extent.
    int32_t n = type.getInstanceSize();
    if (type.isArray()) n *= std::max(type.getArraySize(), type.getMaxArraySize());
    const ConstUnionArrayPtr& values = constant->getUnionArrayPointer();
    // inDirectIndex_ stays set over the whole direct index, so a negative int constant anywhere
    // inside it counts.
    if (inDirectIndex_ && n == 1 && values && !values->empty() && (*values)[0].getType() == EbtInt &&
        (*values)[0].getIConst() < 0)
        addDiagnostic(constant, "out of bound index", kInfoError);
    SyntaxTreeWalker::walkConstantExpression(constant);
}

void FunctionData::walkCallToIntrinsic(BasicOperator, const GlintworkType&, std::vector<ParseTreeTypedPtr>& operands) {
    for (const auto& operand : operands) walkExpression(operand);
}

void FunctionData::walkConvertSamplerToImageRef(std::shared_ptr<ParseTreeUnary> unary) {
    walkExpression(unary->getOperand());
}

// Handlers whose operands the base walker has walked already; the record needs nothing more.
void FunctionData::walkAnyOrAll(BasicOperator) {}
void FunctionData::walkBreakStatement() {}
void FunctionData::walkComponentwiseExpression(BasicOperator, const TType&) {}
void FunctionData::walkConstructMatrix(const TType&, unsigned) {}
void FunctionData::walkConstructRegion(const TType&, unsigned) {}
void FunctionData::walkConstructScalar(const TType&) {}
void FunctionData::walkConstructVector(const TType&, unsigned) {}
void FunctionData::walkContinueStatement() {}
void FunctionData::walkConvertFloatVToRegion() {}
void FunctionData::walkConvert(BasicOperator) {}
void FunctionData::walkDiscardStatement() {}
void FunctionData::walkLogicalNot() {}
void FunctionData::walkOpExpression(const TType&, BasicOperator) {}
void FunctionData::walkUnaryOp(const TType&, BasicOperator) {}
void FunctionData::walkVectorNot(BasicOperator) {}

// ---- control flow -------------------------------------------------------------------------------

void FunctionData::walkIfOrSelection(std::shared_ptr<ParseTreeSelection> selection) {
    // A selection with a value is printed as a ? b : c, a void one as an if statement. The pieces
    // of text between the operands are queued so that they come out in their places among the
    // operands' own output.
    if (selection->getBasicType() != EbtVoid) {
        auto condition = selection->getCondition();
        auto trueBlock = getAsTyped(selection->getTrueBlock());
        auto falseBlock = getAsTyped(selection->getFalseBlock());
        QOR_CHECK(condition && trueBlock && falseBlock, "pCondition && pTrueBlock && pFalseBlock");
        printString("(");
        walkExpression(condition);
        later([this] { printString(" ? "); });
        walkExpression(trueBlock);
        later([this] { printString(" : "); });
        walkExpression(falseBlock);
        later([this] { printString(")"); });
        return;
    }
    auto condition = selection->getCondition();
    if (!condition) {
        addDiagnostic(selection, "missing condition expression", kInfoError);
        // Without a condition neither block is walked, so nothing used inside them is recorded. A
        // missing true block is just a warning, and the false block is still taken.
        return;
    }
    printLineBegin();
    printString("if (");
    walkExpression(condition);
    later([this, selection] {
        printString(")");
        printNewLine();
        printLine("{");
        alterIndent(4);
        if (selection->getTrueBlock()) walkStatement(selection->getTrueBlock(), false);
        else addDiagnostic(selection, "Empty statement block", kInfoWarning);
        // Queued from inside a running step, so it falls after the true block and before whatever
        // follows the whole selection. Calling it directly would close the brace ahead of the
        // block's contents.
        later([this, selection] {
            alterIndent(-4);
            printLine("}");
            if (!selection->getFalseBlock()) return;
            printLine("else");
            printLine("{");
            alterIndent(4);
            walkStatement(selection->getFalseBlock(), false);
            later([this] {
                alterIndent(-4);
                printLine("}");
            });
        });
    });
}

void FunctionData::walkLoop(std::shared_ptr<ParseTreeLoop> loop) {
    // The walking order affects the dependents. One assigned only in the body of a test-first loop
    // draws the warning when the condition reads it, since the condition is walked first. In a do
    // loop the body comes first, and the same read passes.
    if (loop->testFirst) {
        // The condition and the step are walked before the body.
        printLineBegin();
        printString("for(; ");
        if (loop->test) walkExpression(loop->test);
        later([this] { printString(" ; "); });
        if (loop->terminal) walkStatement(loop->terminal, true);
        later([this, loop] {
            printString(")");
            printNewLine();
            if (!loop->body) {
                printLine("    ;");
                return;
            }
            printLine("{");
            alterIndent(4);
            walkStatement(loop->body, false);
            later([this] {
                alterIndent(-4);
                printLine("}");
            });
        });
        return;
    }
    // A do loop has no step expression, so one in the tree is an internal error.
    QOR_CHECK(!loop->terminal, "!pTerminal");
    printLine("do");
    printLine("{");
    if (loop->body) {
        alterIndent(4);
        walkStatement(loop->body, true);
        later([this] { alterIndent(-4); });
    }
    later([this, loop] {
        printLine("}");
        printLineBegin();
        printString("while (");
        if (loop->test) walkExpression(loop->test);
        later([this] {
            printString(")");
            printNewLine();
        });
    });
}

void FunctionData::walkReturnStatement(std::shared_ptr<ParseTreeBranch> branch) {
    QOR_CHECK(branch != nullptr, "pReturn");
    printLineBegin();
    printOperator(EOpReturn);
    printString(" ");
    if (branch->expression) {
        // Stays up until the whole returned expression has been walked, so a sample at outCoord()
        // nested anywhere inside it can mark the kernel point-wise.
        inReturnExpression_ = true;
        walkExpression(branch->expression);
    }
    later([this, walked = branch->expression != nullptr] {
        if (walked) inReturnExpression_ = false;
        printString(";");
        printNewLine();
    });
}

// ---- sampling and region rules ------------------------------------------------------------------

void FunctionData::walkSample(std::shared_ptr<ParseTreeAggregate> call) {
    QOR_CHECK(call != nullptr, "pSampleCall");
    const auto& children = call->getSequence();
    // Children after the second are ignored here. The filtered forms below want exactly two and
    // answer any other count with a diagnostic instead of an internal error.
    QOR_CHECK(children.size() >= 2, "pSampleCall->getSequence().size() >= 2");
    walkSampledImage(getAsTyped(children[0]), ParameterData::Sample);
    walkSampleCoordinate(getAsTyped(children[1]));
}

void FunctionData::walkSampleLinear(std::shared_ptr<ParseTreeAggregate> call) {
    walkSampleWithFilter(call, ParameterData::SampleLinear, "Cannot call SampleLinear(...) from function: ",
                         "sampleLinear function requires two parameters");
}

void FunctionData::walkSampleNearest(std::shared_ptr<ParseTreeAggregate> call) {
    walkSampleWithFilter(call, ParameterData::SampleNearest, "Cannot call sampleNearest(...) from function: ",
                         "sampleNearest function requires two parameters");
}

void FunctionData::walkSampleWithFilter(const std::shared_ptr<ParseTreeAggregate>& call, ParameterData::SamplerType type,
                                        const char* restrictedText, const char* countText) {
    QOR_CHECK(call != nullptr, "pSampleCall");
    if (isRestrictedFunction(name_)) {
        addDiagnostic(call, restrictedText + name_, kInfoError);
        return;
    }
    const auto& children = call->getSequence();
    if (children.size() != 2) {
        addDiagnostic(call, countText, kInfoError);
        return;
    }
    walkSampledImage(getAsTyped(children[0]), type);
    walkSampleCoordinate(getAsTyped(children[1]));
}

// Ties an image to one filter. The image must be named directly, because the filter is stored on
// the record of a symbol and an expression has none.
void FunctionData::walkSampledImage(const ParseTreeTypedPtr& image, ParameterData::SamplerType type) {
    auto symbol = getAsSymbol(image);
    if (!symbol) {
        addDiagnostic(image, "first argument to sampling function must be an image input, no expression allowed",
                      kInfoError);
        return;
    }
    const TypeQualifier qualifier = symbol->getQualifier();
    if (qualifier != EvqGlobalInputImage && qualifier != EvqFunctionParameterIn) {
        addDiagnostic(symbol, "image type must be either a global input, or passed as function parameter", kInfoError);
        return;
    }
    const std::string& name = symbol->getName();
    const char* const oneFilter = "image may be sampled with only one filter per kernel";
    // An image already in this function's list needs only the filter check. It is looked up by its
    // own name and by its alias.
    if (auto sampled = findImageSampled(name)) {
        if (!isSamplerCompatible(sampled, type)) addDiagnostic(symbol, oneFilter, kInfoError);
        return;
    }
    if (auto parameter = findParameter(name)) {
        if (!isSamplerCompatible(parameter, type)) {
            addDiagnostic(symbol, oneFilter, kInfoError);
            return;
        }
        parameter->setSamplerType(type);
        addUnique(imagesSampled_, parameter);
        printString(parameter->name());
        return;
    }
    auto kernel = lockKernel();
    auto global = kernel->findGlobal(name);
    QOR_CHECK(global != nullptr, "false");
    // The global's record is shared by the functions of the kernel, so this finds conflicts
    // between functions too. If one function sampled the image with SampleLinear, a SampleNearest
    // in another is refused here even though its own list is still empty.
    if (!isSamplerCompatible(global, type)) {
        addDiagnostic(symbol, oneFilter, kInfoError);
        return;
    }
    global->setSamplerType(type);
    addUnique(imagesSampled_, global);
    // The alias keeps the image findable under the source name, whatever name the record itself
    // carries.
    global->setAliasedName(name);
    addUnique(globalsUsed_, global);
    kernel->addGlobalImageAliases(global->id(), global);
    printString(global->name());
}

void FunctionData::walkSampleCoordinate(const ParseTreeTypedPtr& coordinate) {
    auto kernel = lockKernel();
    auto aggregate = getAsAggregate(coordinate);
    if (aggregate && aggregate->getOp() == EOpOutCoord) {
        // A sample at the pixel's own position makes the kernel point-wise, unless another
        // sample already made it not point-wise for good.
        if ((inSimpleAssignment_ || inOpAssignment_ || inReturnExpression_) &&
            !kernel->explicitlySetPointwiseToFalse())
            kernel->setPointWise(true);
        walkOutCoord(aggregate);
        return;
    }
    // Any other coordinate makes the kernel not point-wise for good. A sample at outCoord()
    // followed by one at outCoord() + 1 ends as false, and so does the opposite order, because the
    // second flag blocks setting it back.
    kernel->setPointWise(false);
    kernel->explicitlySetPointwiseToFalse(true);
    walkExpression(coordinate);
}

void FunctionData::walkOutCoord(std::shared_ptr<ParseTreeAggregate> call) {
    if (isRestrictedFunction(name_)) {
        addDiagnostic(call, "Cannot call outCoord() from function: " + name_, kInfoError);
        return;
    }
    // Set before the early return below. Callers take the flag over in walkFunctionCall, so a
    // restricted function is refused the call even through several levels.
    usesOutCoord_ = true;
    auto kernel = lockKernel();
    if (findIntrinsicGlobalUsed("_OutCoord")) return;
    auto record = kernel->findIntrinsicGlobal("_OutCoord");
    // The kernel holds a single _OutCoord record, made by the first function that needs it. Later
    // functions add that same record to their own lists.
    if (!record) {
        record = makeParameter("_OutCoord", "", GlintworkType(GlintworkType::Float2), -1, EvqGlobalParameter);
        kernel->addIntrinsicGlobal(record);
    }
    addUnique(intrinsicGlobalsUsed_, record);
}

void FunctionData::walkDOD(std::shared_ptr<ParseTreeUnary> unary) {
    if (!isRegionFunction(name_)) {
        addDiagnostic(unary, "Cannot call dod(...) from function: " + name_, kInfoError);
        return;
    }
    auto kernel = lockKernel();
    // However often dod() is used, the function gets one extra parameter: an array of regions with
    // one element per input image. The count is read at this moment, so the kernel's input images
    // must be known before the body is walked.
    if (!findParameter(InternalConstants::neededChangedGeneratedInputDODParameterName_))
        addParameter(makeParameter(InternalConstants::neededChangedGeneratedInputDODParameterName_, "", GlintworkType(GlintworkType::Region, int32_t(kernel->inputImageCount())),
                                   0, EvqFunctionParameterIn));
}

void FunctionData::walkPAR(std::shared_ptr<ParseTreeUnary> unary) {
    auto symbol = getAsSymbol(unary->getOperand());
    QOR_CHECK(symbol != nullptr, "variable");
    // Two operators share the same rules. The flag chooses the wording of messages, the type of
    // the added parameter and the list in which the image is recorded.
    const bool pixelSize = unary->getOp() == EOpPixelExtent;
    const std::string opName = pixelSize ? "pixelSize" : "pixelAspectRatio";
    if (name_ == Constants::evaluateParametersFunctionName_) {
        addDiagnostic(unary, opName + " is not allowed inside evaluateParameters", kInfoError);
        return;
    }
    auto kernel = lockKernel();
    // Asking for pixel size or aspect ratio rules out a point-wise kernel for good, even if the
    // call is refused further down.
    kernel->setPointWise(false);
    kernel->explicitlySetPointwiseToFalse(true);

    const TypeQualifier qualifier = symbol->getType().getQualifier();
    if (qualifier == EvqFunctionParameterIn && symbol->getBasicType() == EbtImageRef) {
        if (!isNeededOrChanged(name_)) {
            addDiagnostic(unary,
                          "imageRef type is only allowed when calling " + opName +
                              " inside either 'needed' or 'changed' functions",
                          kInfoError);
            return;
        }
        // Every such call appends the pair again.
        const auto count = int32_t(kernel->inputImageCount());
        addParameter(makeParameter("_pixelSizesForImages", "",
                                   GlintworkType(pixelSize ? GlintworkType::Float2 : GlintworkType::Float, count), 0,
                                   EvqFunctionParameterIn));
        addParameter(makeParameter("_inputImages", "", GlintworkType(GlintworkType::Image4, count), -1,
                                   EvqFunctionParameterIn));
        return;
    }
    if (qualifier == EvqGlobalInputImage || qualifier == EvqGlobalOutputPixel) {
        const std::string& name = symbol->getName();
        WeakParameterList& measured = pixelSize ? pixelExtentImagesUsed_ : parImagesUsed_;
        // Restricted functions still record the image as a used global or as an output for these
        // operators, but they neither set its alias nor add it to the measured list.
        const bool restricted = isRestrictedFunction(name_);
        if (auto global = kernel->findGlobal(name)) {
            if (!restricted) {
                global->setAliasedName(name);
                addUnique(measured, global);
            }
            addUnique(globalsUsed_, global);
            printString(global->name());
            return;
        }
        auto output = kernel->findOutput(name);
        QOR_CHECK(output != nullptr, "false");
        if (!restricted) {
            output->setAliasedName(name);
            addUnique(measured, output);
        }
        addUnique(outputPixelsForPAR_, output);
        printString(output->name());
        return;
    }
    addDiagnostic(unary, opName + ": " + "function only takes a global input image or output pixel type", kInfoError);
}

// ---- calls --------------------------------------------------------------------------------------

void FunctionData::walkFunctionCall(std::shared_ptr<ParseTreeAggregate> call) {
    auto kernel = lockKernel();
    const std::string id = getFunctionIdentifier(call);
    auto callee = kernel->findFunction(id);
    // The callee must already be registered with the kernel. Its own record must also be complete,
    // since the flags and sampled images are read now and are not updated if the callee changes
    // later.
    QOR_CHECK(callee != nullptr, "pCalledFunction");
    // Recorded ahead of the restrictions below, so a refused call still belongs to the call graph
    // that the collect queries follow.
    addUnique(functionsCalled_, callee);
    const std::vector<ParseTreeNodePtr>& arguments = call->getSequence();
    printString(id);

    // Since each callee took the flag over from its own callees in the same way, one step here
    // covers call chains of any length.
    if (!usesOutCoord_) usesOutCoord_ = callee->usesOutCoord_;
    if (isRestrictedFunction(name_)) {
        if (!imagesSampled_.empty() || !callee->imagesSampled_.empty()) {
            addDiagnostic(call, "Cannot indirectly sample image from function: " + name_, kInfoError);
            return;
        }
        if (callee->usesOutCoord_) {
            addDiagnostic(call, "Cannot indirectly call outCoord() from function: " + name_, kInfoError);
            return;
        }
    }
    if (arguments.empty()) {
        // What a function without parameters samples, its callers sample.
        for (const auto& entry : callee->imagesSampled_) {
            ParameterPtr image = locked(entry);
            // Matched by name or alias. An image both functions sample is only checked for a
            // common filter, and one that is new to the caller is added with the callee's record.
            auto mine = findImageSampled(image->name());
            if (mine) {
                if (!isSamplerCompatible(mine, image->samplerType()))
                    addDiagnostic(call, "image may be sampled with only one filter per kernel", kInfoError);
                continue;
            }
            addUnique(imagesSampled_, image);
        }
        return;
    }
    analyzeCallArguments(callee, call);
}

void FunctionData::analyzeCallArguments(const std::shared_ptr<FunctionData>& callee,
                                        const std::shared_ptr<ParseTreeAggregate>& call) {
    printString("(");
    analyzeCallArgumentsFrom(callee, call, 0);
}

// The arguments from the index on: an expression argument is walked, and the arguments after it
// are taken once it has been.
void FunctionData::analyzeCallArgumentsFrom(const std::shared_ptr<FunctionData>& callee,
                                            const std::shared_ptr<ParseTreeAggregate>& call, std::size_t first) {
    const char* const oneFilter = "image may be sampled with only one filter per kernel";
    const std::vector<ParseTreeNodePtr>& arguments = call->getSequence();
    const std::vector<ParameterPtr>& parameters = callee->parameters_;
    std::size_t p = first;
    std::size_t i = first;
    // Parameters and arguments are paired by position, and both counters start from the same
    // index, so the walk can stop at an expression and resume at the next pair. A refused sampling
    // filter ends the list early. The other diagnostics let it go on.
    for (; p < parameters.size() && i < arguments.size(); ++p, ++i) {
        const ParameterPtr& parameter = parameters[p];
        const ParseTreeNodePtr& argument = arguments[i];
        const bool isIn = parameter->qualifier() == EvqFunctionParameterIn;
        ParameterPtr sampledByCallee = callee->findImageSampled(parameter->name());

        auto symbol = getAsSymbol(argument);
        if (!symbol) {
            // An expression passed to an out parameter is walked as an assignment target.
            const bool saved = inLValue_;
            if (!isIn) inLValue_ = true;
            walkExpression(getAsTyped(argument));
            // The rest of the list is handed to a queued step because the expression has to be
            // walked first. The saved flag is restored there, so an out argument does not make the
            // following ones count as written. For f(a, b + c, d) the loop takes a, stops at b + c
            // and resumes with index 2.
            later([this, callee, call, saved, next = i + 1] {
                inLValue_ = saved;
                if (next < call->getSequence().size()) printString(", ");
                analyzeCallArgumentsFrom(callee, call, next);
            });
            return;
        }
        const std::string& name = symbol->getName();
        ParameterPtr sampledByCaller = findImageSampled(name);
        printString(name);

        if (symbol->getQualifier() == EvqLocal) {
            // A local passed to an out parameter is not marked as written.
            walkVariableExpression(symbol);
            continue;
        }
        if (findParameter(name)) {
            // Passing an image parameter on to a callee that samples it makes the caller a sampler
            // as well. The callee's record is added under the caller's name as its alias, so later
            // samples of that name in this function are checked against the same filter.
            if (sampledByCallee) {
                if (sampledByCaller && !isSamplerCompatible(sampledByCaller, sampledByCallee->samplerType())) {
                    addDiagnostic(argument, oneFilter, kInfoError);
                    return;
                }
                sampledByCallee->setAliasedName(name);
                addUnique(imagesSampled_, sampledByCallee);
            }
            continue;
        }
        auto kernel = lockKernel();
        if (auto dependent = kernel->findDependent(name)) {
            if (isIn) {
                if (!kernel->findInitializedDependent(name))
                    addDiagnostic(argument, "Dependent: " + name + " is not initialized before use", kInfoWarning);
                addUnique(dependentsUsed_, dependent);
            } else {
                kernel->addInitializedDependent(dependent);
                addUnique(dependentsAssigned_, dependent);
            }
        } else if (auto vertex = kernel->findInputVertex(name)) {
            if (isIn) addUnique(inputVertexesUsed_, vertex);
            else addDiagnostic(argument, "cannot pass input vertex into a in/out or out param for a function call", kInfoError);
        } else if (auto value = kernel->findInterpolated(name)) {
            if (isIn) addUnique(interpolatedUsed_, value);
            else
                addDiagnostic(argument, "cannot pass interpolated value into a in/out or out param for a function call",
                              kInfoError);
        } else if (auto global = kernel->findGlobal(name)) {
            if (sampledByCallee) {
                // The callee may reach the global in two ways, through its parameter and directly
                // by name. Both filters must agree with each other, and with the one the caller
                // has used if it has sampled the image itself.
                const ParameterPtr calleeOwn = callee->findImageSampled(name);
                const ParameterData::SamplerType type = sampledByCallee->samplerType();
                if ((sampledByCaller && !isSamplerCompatible(sampledByCaller, type)) ||
                    (calleeOwn && !isSamplerCompatible(calleeOwn, type))) {
                    addDiagnostic(argument, oneFilter, kInfoError);
                    return;
                }
                sampledByCallee->setAliasedName(name);
                addUnique(imagesSampled_, sampledByCallee);
                // Registers the callee's record under the parameter's id, which links the
                // parameter to the global image passed for it in this call.
                kernel->addGlobalImageAliases(parameter->id(), sampledByCallee);
            }
            if (isIn) addUnique(globalsUsed_, global);
            else addDiagnostic(argument, "cannot pass global into a in/out or out param for a function call", kInfoError);
        } else if (kernel->findOutputVertex(name)) {
            addDiagnostic(argument, "cannot pass output vertex to subordinate function directly", kInfoError);
        } else if (kernel->findOutputClipSpacePosition(name)) {
            addDiagnostic(argument, "cannot pass output clip coordinate to subordinate function directly", kInfoError);
        } else if (auto output = kernel->findOutput(name)) {
            // An output pixel is recorded as used whether the parameter reads or writes it.
            addUnique(outputPixelsUsed_, output);
        } else {
            QOR_THROW("false && \"Symbol not found\"");
        }
    }
    printString(")");
    // Reached once every pair has been taken. A call with too few or too many arguments stops the
    // loop at the shorter list and fails here as an internal error. For f(a, b) against three
    // parameters, i is 2 and p is 2, so p falls short of the list's size.
    QOR_CHECK((p == parameters.size()) && (i == arguments.size()), "(p == pLast) && (i == arguments.size())");
}

// ---- dump ---------------------------------------------------------------------------------------

namespace {

void dumpList(std::ostream& os, const char* heading, const FunctionData::WeakParameterList& list) {
    os << heading;
    for (const auto& entry : list) os << *locked(entry) << std::endl;
}

}  // namespace

// Writes the record as readable text, following the order of the lists. Sampled images, vertex
// data, interpolated values and mutable per-pixel variables are not among them. The lists hold
// weak pointers, so dumping after a record has gone throws std::bad_weak_ptr partway through the
// output.
std::ostream& operator<<(std::ostream& os, const FunctionData& f) {
    os << std::string(65, '>') << "\n";
    os << f.returnType_ << " " << f.name_ << "(...)\n";
    os << "\nParameters:\n";
    for (const auto& p : f.parameters_) os << *p << std::endl;
    os << "\nLocal Variables:\n";
    for (const auto& [id, p] : f.localVariables_) os << *p << std::endl;
    dumpList(os, "\nGlobal Variables:\n", f.globalsUsed_);
    dumpList(os, "\nDependents assigned:\n", f.dependentsAssigned_);
    dumpList(os, "\nDependents used:\n", f.dependentsUsed_);
    dumpList(os, "\nOutput Pixels used:\n", f.outputPixelsUsed_);
    dumpList(os, "\nOutput Pixels for PAR ops used:\n", f.outputPixelsForPAR_);
    dumpList(os, "\nIntrinsic globals used:\n", f.intrinsicGlobalsUsed_);
    dumpList(os, "\nPixelExtentImages used:\n", f.pixelExtentImagesUsed_);
    dumpList(os, "\nPAR images used:\n", f.parImagesUsed_);
    os << "\nFunctions called:\n";
    for (const auto& entry : f.functionsCalled_) os << locked(entry)->name_ << std::endl;
    os << "\nCoalesced parameters derived from graph:\n";
    return os;
}

}  // namespace Qor::Kernforge
