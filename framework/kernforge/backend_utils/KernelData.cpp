/*
 * Builds the compiler's record of one kernel from its parse tree: the global variables sorted into
 * lists by role, one record per function, and the diagnostics found on the way. The construct
 * functions fill the parameter lists first, then buildFunctionData builds the function records
 * against this kernel. The checks come last because they read what the function records say was
 * used. Parameter and function records are shared pointers, and most lists refuse the same object
 * twice but accept two objects of one name. The kernel must already be owned by a shared pointer
 * before it is constructed, since function building takes a weak pointer to it.
 */
#include "framework/kernforge/backend_utils/KernelData.h"

#include <algorithm>
#include <functional>
#include <map>
#include <set>

#include "framework/kernforge/backend_utils/FunctionCallTraverser.h"
#include "framework/kernforge/backend_utils/FunctionData.h"
#include "framework/kernforge/glintwork/TypeConverter.h"
#include "framework/kernforge/parse_tree/ParseTreeUtils.h"
#include "framework/kernforge/parser/Function.h"
#include "framework/kernforge/parser/Symbol.h"
#include "framework/kernforge/utils/Constants.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor::Kernforge {

namespace {

using ParameterPtr = KernelData::ParameterPtr;
using ParameterList = KernelData::ParameterList;

// Linear search in insertion order: when two records share a name the earlier one is returned, and
// an unknown name gives nullptr.
ParameterPtr findByName(const ParameterList& list, const std::string& name) {
    for (const auto& p : list)
        if (p->name() == name) return p;
    return nullptr;
}

// Uniqueness is by pointer, not by name or content, so two separate records with equal names are
// both kept. Insertion order is preserved, which inputImageIndex depends on.
template <typename T>
void appendUnique(std::vector<std::shared_ptr<T>>& list, std::shared_ptr<T> item) {
    if (std::find(list.begin(), list.end(), item) == list.end()) list.push_back(std::move(item));
}

// The range test needs Image1 to Image4 to be consecutive enumerators with nothing else between
// them. An array of images does not count as an image.
bool isImageType(const GlintworkType& type) {
    return !type.isArray() && type.basicType() >= GlintworkType::Image1 && type.basicType() <= GlintworkType::Image4;
}

// The value type of an input image or output of `size` channels; other sizes are refused.
GlintworkType sizedType(int32_t size, bool image) {
    // This check also guards the table lookup below, whose valid positions are 0 to 3.
    QOR_CHECK(size >= 1 && size <= 4, "false");
    // Steps from Image1 by the channel count: size 3 gives Image1 + 2, which is Image3. For a
    // pixel of the same size the table gives entry 2, Float3.
    if (image) return GlintworkType(GlintworkType::BasicType(GlintworkType::Image1 + size - 1));
    static const GlintworkType::BasicType pixel[] = {GlintworkType::Float, GlintworkType::Float2,
                                                     GlintworkType::Float3, GlintworkType::Float4};
    return GlintworkType(pixel[size - 1]);
}

// Wording for the diagnostics: only the general purpose source says "parameter", and all other
// sources share the second phrase.
const char* codeSourceWord(KernelData::CodeSource source) {
    return source == KernelData::CodeSourceGeneralPurpose ? "parameter" : "global dependent variable";
}

}  // namespace

// A memberwise copy shares the parameter and function records with the source, and those functions
// were built against the source kernel. Use clone() where the copy needs records of its own.
KernelData::KernelData(const KernelData& other) = default;
KernelData& KernelData::operator=(const KernelData& other) = default;
KernelData::~KernelData() = default;

// ---- construction -------------------------------------------------------------------------------

void KernelData::construct(const VariableMap& variableMap, const ParseTreeNodePtr& root, CodeSource codeSource,
                           const FunctionDeclarations& declarations) {
    // The flattened globals are kept as a member because clone() replays them to rebuild a kernel
    // made this way.
    globalDataList_.clear();
    for (const auto& entry : variableMap) globalDataList_.push_back(variableMapToSomething(entry));
    constructFromGlobalData(globalDataList_, root, codeSource, declarations);
}

// Turns each global into a fresh parameter record, files it by qualifier, builds the functions and
// then runs the checks that suit the code source. The order matters: function building is handed
// this kernel and so must find the parameter lists filled.
void KernelData::constructFromGlobalData(const std::vector<GlobalData>& globals, const ParseTreeNodePtr& root,
                                         CodeSource codeSource, const FunctionDeclarations& declarations) {
    pRoot_ = root;
    codeSource_ = codeSource;
    builtFromParameterLists_ = false;
    functionDeclarations_ = declarations;

    for (const GlobalData& g : globals) {
        // The empty second argument is the aliased name, so records made on this path start
        // without an alias.
        auto record = [&](GlintworkType type) { return makeShared<ParameterData>(g.name, "", type, g.id, g.qualifier); };
        switch (g.qualifier) {
        case EvqGlobalParameter: addGlobal(record(TypeConverter::toGlintworkType(g.type))); break;
        case EvqGlobalDependent: addDependent(record(TypeConverter::toGlintworkType(g.type))); break;
        // Images and output pixels take their type from the channel count alone: an input image of
        // nominal size 4 becomes Image4, an output of size 4 becomes Float4. The other qualifiers
        // go through the general type converter.
        case EvqGlobalInputImage: addGlobal(record(sizedType(g.type.getNominalSize(), true))); break;
        case EvqGlobalOutputPixel:
        case EvqGlobalOutputFragment: addOutput(record(sizedType(g.type.getNominalSize(), false))); break;
        case EvqGlobalInputVertex: addInputVertex(record(TypeConverter::toGlintworkType(g.type))); break;
        case EvqGlobalInterpolated: addInterpolated(record(TypeConverter::toGlintworkType(g.type))); break;
        case EvqGlobalOutputVertex: addOutputVertex(record(TypeConverter::toGlintworkType(g.type))); break;
        case EvqGlobalOutputClipSpacePosition:
            addOutputClipSpacePosition(record(TypeConverter::toGlintworkType(g.type)));
            break;
        // A global with any qualifier not listed above stops construction instead of being dropped
        // silently.
        default: QOR_THROW("false");
        }
    }

    buildFunctionData(root, declarations);

    switch (codeSource) {
    case CodeSourceGeneralPurpose: checkDependentsInitialized(); break;
    case CodeSourceImageKernel:
        checkGlobals();
        // Every output global gets its own record above, so the list size equals the number of
        // declared outputs; none and two are both errors.
        if (outputs_.size() != 1) addDiagnostic("Kernel must have exactly one output image", kInfoError);
        checkDependentAssignment();
        break;
    default: break;
    }
}

// Stores the caller's own parameter records rather than copies, so later changes to them are
// visible on both sides. None of the checks of the global data path run here.
void KernelData::construct(ParameterList mutablePerPixelVariables, ParameterList globals, ParameterList dependents,
                           ParameterList outputs, const ParseTreeNodePtr& root, const std::string& name,
                           const FunctionDeclarations& declarations) {
    pRoot_ = root;
    builtFromParameterLists_ = true;
    functionDeclarations_ = declarations;
    name_ = name;
    // Each list is consumed from its back, so it arrives reversed.
    for (auto it = mutablePerPixelVariables.rbegin(); it != mutablePerPixelVariables.rend(); ++it)
        internalMutablePerPixelVariables_.push_back(*it);
    for (auto it = dependents.rbegin(); it != dependents.rend(); ++it) appendUnique(dependents_, *it);
    // The reversal also fixes the image numbering: globals passed as {p, imageB, imageA} are
    // stored as imageA, imageB, p, so imageA gets index 0 and imageB index 1.
    for (auto it = globals.rbegin(); it != globals.rend(); ++it) addGlobal(*it);
    for (auto it = outputs.rbegin(); it != outputs.rend(); ++it) appendUnique(outputs_, *it);
    buildFunctionData(root, declarations);
}

// Unlike construct, this walks the lists forwards: clone() passes lists already in stored order,
// and reversing them again would flip the input image indices.
void KernelData::constructFromParameterCopies(const ParameterList& mutablePerPixelVariables,
                                              const ParameterList& globals, const ParameterList& dependents,
                                              const ParameterList& outputs, const ParseTreeNodePtr& root,
                                              const FunctionDeclarations& declarations) {
    pRoot_ = root;
    builtFromParameterLists_ = true;
    functionDeclarations_ = declarations;
    // A new object per entry keeps the two kernels from sharing parameter records. As the pointers
    // are all new, the uniqueness test in the adders never rejects one.
    auto copy = [](const ParameterPtr& p) {
        return makeShared<ParameterData>(p->name(), p->aliasedName(), p->type(), p->id(), p->qualifier());
    };
    for (const auto& p : mutablePerPixelVariables) internalMutablePerPixelVariables_.push_back(copy(p));
    for (const auto& p : globals) addGlobal(copy(p));
    for (const auto& p : dependents) appendUnique(dependents_, copy(p));
    for (const auto& p : outputs) appendUnique(outputs_, copy(p));
    buildFunctionData(root, declarations);
}

// Rebuilds the kernel from its inputs instead of copying members, so the function records are made
// anew for the new kernel. Which inputs are replayed depends on how this kernel was constructed.
std::shared_ptr<KernelData> KernelData::clone() const {
    auto copy = makeShared<KernelData>();
    // The tree is cloned as well, because building sorts the functions inside the sequence and
    // would otherwise reorder the tree of the source.
    const ParseTreeNodePtr root = pRoot_ ? pRoot_->clone() : nullptr;
    if (builtFromParameterLists_) {
        copy->constructFromParameterCopies(internalMutablePerPixelVariables_, globals_, dependents_, outputs_, root,
                                           functionDeclarations_);
    } else {
        copy->constructFromGlobalData(globalDataList_, root, codeSource_, functionDeclarations_);
    }
    return copy;
}

// Requires the root to be a sequence whose entries are all function definitions. Declarations are
// recorded first, then definitions, and the diagnostics of each record are appended to the
// kernel's own list in build order.
void KernelData::buildFunctionData(const ParseTreeNodePtr& root, const FunctionDeclarations& declarations) {
    auto sequence = getAsAggregate(root);
    QOR_CHECK(sequence && sequence->getOp() == EOpSequence, "pRoot->getOp() == EOpSequence");
    // A record no shared pointer owns raises std::bad_weak_ptr here.
    const std::weak_ptr<KernelData> self = shared_from_this();

    auto take = [this](const std::shared_ptr<FunctionData>& f) {
        const auto& diagnostics = f->errorsAndWarnings();
        errorsAndWarnings_.insert(errorsAndWarnings_.end(), diagnostics.begin(), diagnostics.end());
    };
    for (const auto& declaration : declarations) {
        auto record = makeShared<FunctionData>();
        record->setDebugPrintFlag(debugPrintFlag_);
        record->buildFromDeclaration(self, declaration);
        take(record);
        // Once added, a declared name can be found through findFunction while the definitions
        // below are being built.
        addFunctionDeclaration(record);
    }

    // Helpers first, then evaluateDependents, the region functions and evaluatePixel last, so a
    // function's callees are built before it.
    sequence->sortFunctions();
    const std::vector<ParseTreeNodePtr>& definitions = sequence->getSequence();
    std::map<std::string, std::size_t> byName;
    for (std::size_t i = 0; i < definitions.size(); ++i) {
        auto definition = getAsAggregate(definitions[i]);
        QOR_CHECK(definition != nullptr, "pFunction");
        // emplace keeps the first definition of a name, so calls by that name lead to the earliest
        // one. Later ones are still built by the final loop.
        byName.emplace(definition->getName(), i);
    }
    // A function called before its definition (the material and vertex languages declare it
    // first) is built ahead of its first caller, so every call finds a finished record. A
    // function already being built is not started again.
    enum State { kNew, kBuilding, kBuilt };
    std::vector<State> state(definitions.size(), kNew);
    // Depth-first build. With definitions a, b, c where a calls c, build(0) first runs build(2),
    // so functions_ ends up as c, a, b. When the final loop reaches c its state is no longer kNew
    // and it is skipped.
    std::function<void(std::size_t)> build = [&](std::size_t i) {
        if (state[i] != kNew) return;
        // Marked before the callees are visited, so direct or mutual recursion returns at the test
        // above instead of descending forever.
        state[i] = kBuilding;
        auto definition = getAsAggregate(definitions[i]);
        FunctionCallTraverser calls(definition);
        std::vector<std::size_t> callees;
        // Called names without a definition in this tree have no position and are passed over.
        for (const std::string& called : calls.calledFunctions())
            if (auto it = byName.find(called); it != byName.end()) callees.push_back(it->second);
        // Sorting by position makes the build order follow the sorted sequence, whatever order the
        // traverser reports the calls in.
        std::sort(callees.begin(), callees.end());
        for (std::size_t callee : callees) build(callee);

        auto record = makeShared<FunctionData>();
        record->setDebugPrintFlag(debugPrintFlag_);
        record->buildFromDefinition(self, definition);
        take(record);
        // Added only after it is built, so while a body is being processed functions_ holds
        // finished records and not the function itself.
        addFunction(record);
        state[i] = kBuilt;
    };
    for (std::size_t i = 0; i < definitions.size(); ++i) build(i);
}

// ---- checks -------------------------------------------------------------------------------------

void KernelData::addDiagnostic(const std::string& text, InfoType kind) { errorsAndWarnings_.emplace_back(0, 0, text, kind); }

// Reports missing output and unused or uninitialised globals. It must run after buildFunctionData,
// because it merges the usage lists of all function records.
void KernelData::checkGlobals() {
    if (!dependents_.empty() && !findFunction(Constants::evaluateDependentsFunctionName_))
        addDiagnostic(std::string("filter requires function: ") + Constants::evaluateDependentsFunctionName_,
                      kInfoError);

    // Distinct records (by object) that some function uses.
    std::set<ParameterData*> usedDependents, usedGlobals, usedOutputs;
    auto gather = [](std::set<ParameterData*>& into, const FunctionData::WeakParameterList& list) {
        // Building a shared pointer from an expired weak entry throws, so a record that is gone
        // cannot pass as used.
        for (const auto& entry : list) into.insert(std::shared_ptr<ParameterData>(entry).get());
    };
    for (const auto& f : functions_) {
        gather(usedDependents, f->dependentsUsed());
        gather(usedGlobals, f->globalsUsed());
        gather(usedOutputs, f->outputPixelsUsed());
        // An output read only for its pixel aspect ratio counts as used as well.
        gather(usedOutputs, f->outputPixelsForPAR());
    }
    // The sets hold objects but the tests compare names, so use of another record with the same
    // name also counts.
    auto hasName = [](const std::set<ParameterData*>& set, const std::string& name) {
        for (const ParameterData* p : set)
            if (p->name() == name) return true;
        return false;
    };

    // This looks at outputs that functions use, not at those declared: a kernel that declares an
    // output no function touches gets this error and also the unused warning below.
    if (functions_.empty() || usedOutputs.empty()) addDiagnostic("Filter does not produce output!", kInfoError);

    const std::string word = codeSourceWord(codeSource_);
    for (const auto& d : initializedDependents_) {
        if (hasName(usedDependents, d->name())) continue;
        const GlintworkType type = d->type();
        // A value with several elements may have been written only in part, so its message is
        // worded more loosely than that for a scalar.
        const bool partial = type.isArray() || type.isVector() || type.isMatrix();
        addDiagnostic(word + " '" + d->name() +
                          (partial ? "' is initialized or partially initialized, " : "' is initialized, ") +
                          "but not used",
                      kInfoWarning);
    }
    for (const auto& d : dependents_) {
        // Initialised dependents were handled by the loop above, so this one reports only those
        // neither initialised nor used. One that is used but not initialised gets no message here.
        if (hasName(usedDependents, d->name()) || findInitializedDependent(d->name())) continue;
        addDiagnostic(word + " '" + d->name() + "' is declared but is not being initialized or used", kInfoWarning);
    }
    for (const auto& g : globals_)
        if (!hasName(usedGlobals, g->name()))
            addDiagnostic("global variable '" + g->name() + "' is declared but is not being used", kInfoWarning);
    for (const auto& o : outputs_)
        if (!hasName(usedOutputs, o->name()))
            addDiagnostic("global variable '" + o->name() + "' is declared but is not being used", kInfoWarning);
}

// Goes by initialisation alone and ignores use, unlike checkGlobals: a parameter that is read but
// never initialised is reported here.
void KernelData::checkDependentsInitialized() {
    for (const auto& d : dependents_)
        if (!findInitializedDependent(d->name()))
            addDiagnostic(std::string(codeSourceWord(codeSource_)) + " '" + d->name() +
                              "' is declared but is not being initialized",
                          kInfoWarning);
}

// Reports an error for each dependent that the needed, changed or generated function assigns. A
// kernel without one of these functions simply skips it.
void KernelData::checkDependentAssignment() {
    for (const char* name : {Constants::neededFunctionName_, Constants::changedFunctionName_,
                             Constants::generatedFunctionName_}) {
        auto function = findFunction(name);
        if (!function) continue;
        for (const auto& d : dependents_)
            if (function->assignsDependent(d))
                addDiagnostic("cannot modify dependent '" + d->name() + "' in function '" + function->name() + "'",
                              kInfoError);
    }
}

// ---- look-ups and adders ------------------------------------------------------------------------

ParameterPtr KernelData::findGlobal(const std::string& name) const { return findByName(globals_, name); }
ParameterPtr KernelData::findDependent(const std::string& name) const { return findByName(dependents_, name); }
ParameterPtr KernelData::findOutput(const std::string& name) const { return findByName(outputs_, name); }
ParameterPtr KernelData::findInitializedDependent(const std::string& name) const {
    return findByName(initializedDependents_, name);
}
ParameterPtr KernelData::findIntrinsicGlobal(const std::string& name) const { return findByName(intrinsicGlobals_, name); }
ParameterPtr KernelData::findMutablePerPixelVariable(const std::string& name) const {
    return findByName(internalMutablePerPixelVariables_, name);
}
ParameterPtr KernelData::findInputVertex(const std::string& name) const { return findByName(inputVertexes_, name); }
ParameterPtr KernelData::findInterpolated(const std::string& name) const { return findByName(interpolated_, name); }
ParameterPtr KernelData::findOutputVertex(const std::string& name) const { return findByName(outputVertexes_, name); }
ParameterPtr KernelData::findOutputClipSpacePosition(const std::string& name) const {
    return findByName(outputClipSpacePosition_, name);
}

// Positions refer to the list the index accompanies, so entries must be added in step with that
// list. A function is reachable under both its name and its identifier.
void KernelData::FunctionIndex::add(const FunctionData& function, std::size_t position) {
    byName.emplace(function.name(), position);  // the first of a name stays
    byIdentifier.emplace(function.identifier(), position);
}

// Gives the same answer as scanning the list for the first function whose name or identifier
// matches. If the text is the name of entry 3 and the identifier of entry 1, the result is 1. The
// "not found" value npos is the largest size_t, so any real position wins the minimum.
std::size_t KernelData::FunctionIndex::find(const std::string& name) const {
    std::size_t first = std::string::npos;
    for (const auto* index : {&byName, &byIdentifier})
        if (const auto it = index->find(name); it != index->end()) first = std::min(first, it->second);
    return first;
}

// A definition takes precedence over a declaration with the same name; the declaration is returned
// only while no definition has been added. Unknown names give nullptr.
KernelData::FunctionPtr KernelData::findFunction(const std::string& name) const {
    if (const std::size_t at = functionIndex_.find(name); at != std::string::npos) return functions_[at];
    if (const std::size_t at = declarationIndex_.find(name); at != std::string::npos)
        return functionDataDeclarations_[at];
    return nullptr;
}

void KernelData::addGlobal(ParameterPtr parameter) {
    // Read before the move below, after which the parameter pointer is empty.
    const bool image = isImageType(parameter->type());
    appendUnique(globals_, std::move(parameter));
    if (image) ++inputImageCount_;
}
void KernelData::addDependent(ParameterPtr parameter) { appendUnique(dependents_, std::move(parameter)); }
void KernelData::addOutput(ParameterPtr parameter) { appendUnique(outputs_, std::move(parameter)); }
void KernelData::addInitializedDependent(ParameterPtr parameter) {
    appendUnique(initializedDependents_, std::move(parameter));
}
void KernelData::addIntrinsicGlobal(ParameterPtr parameter) { appendUnique(intrinsicGlobals_, std::move(parameter)); }
void KernelData::addInputVertex(ParameterPtr parameter) { appendUnique(inputVertexes_, std::move(parameter)); }
void KernelData::addInterpolated(ParameterPtr parameter) { appendUnique(interpolated_, std::move(parameter)); }
void KernelData::addOutputVertex(ParameterPtr parameter) { appendUnique(outputVertexes_, std::move(parameter)); }
void KernelData::addOutputClipSpacePosition(ParameterPtr parameter) {
    appendUnique(outputClipSpacePosition_, std::move(parameter));
}
void KernelData::addFunction(FunctionPtr function) {
    // A repeated record must leave before the index is touched, or later positions would no longer
    // match the list.
    if (std::find(functions_.begin(), functions_.end(), function) != functions_.end()) return;
    // The size before the push is the position the function is about to take. The index also has
    // to read the record before the pointer is moved away.
    functionIndex_.add(*function, functions_.size());
    functions_.push_back(std::move(function));
}
void KernelData::addFunctionDeclaration(FunctionPtr function) {
    if (std::find(functionDataDeclarations_.begin(), functionDataDeclarations_.end(), function) !=
        functionDataDeclarations_.end())
        return;
    // Same order as in addFunction, with an index of its own, so positions in the two lists cannot
    // be confused.
    declarationIndex_.add(*function, functionDataDeclarations_.size());
    functionDataDeclarations_.push_back(std::move(function));
}
void KernelData::addInternalMutablePerPixelVariable(ParameterPtr parameter) {
    // No uniqueness test here: adding the same record twice stores it twice.
    internalMutablePerPixelVariables_.push_back(std::move(parameter));
}
void KernelData::addGlobalImageAliases(int32_t id, ParameterPtr parameter) {
    globalImageAliases_.emplace(id, std::move(parameter));
}

// Counts only images among the globals: for a Float p, an Image4 a and an Image1 b in that order,
// a is 0 and b is 1. A name that is unknown or belongs to a global that is not an image throws.
uint32_t KernelData::inputImageIndex(const std::string& name) const {
    uint32_t index = 0;
    for (const auto& g : globals_) {
        if (!isImageType(g->type())) continue;
        if (g->name() == name) return index;
        ++index;
    }
    QOR_THROW("false");
}

KernelData::GlobalData KernelData::symbolToSomething(const std::shared_ptr<ParseTreeSymbol>& symbol) {
    return GlobalData{symbol->getName(), symbol->getQualifier(), symbol->getType(), symbol->getId()};
}

// The name comes from the map key, while qualifier, type and id come from the variable. A null
// variable is refused before it is dereferenced.
KernelData::GlobalData KernelData::variableMapToSomething(const VariableMap::value_type& entry) {
    QOR_CHECK(entry.second != nullptr, "pVariable");
    const TType& type = entry.second->getType();
    return GlobalData{entry.first, type.getQualifier(), type, entry.second->getUniqueId()};
}

// ---- printing -----------------------------------------------------------------------------------

std::ostream& operator<<(std::ostream& os, const KernelData& kernel) {
    os << "Kernel \"" << kernel.name() << "\"\n";
    auto lines = [&os](const char* heading, const KernelData::ParameterList& list) {
        os << heading;
        for (const auto& p : list) os << *p << "\n";
    };
    lines("\nDependents:\n", kernel.dependents());
    lines("\nParameters:\n", kernel.globals());
    lines("\nMutableInternalVariables:\n", kernel.internalMutablePerPixelVariables());
    lines("\nOutput Images/Pixels:\n", kernel.outputs());
    for (const auto& f : kernel.functions()) os << *f << "\n";
    return os;
}

}  // namespace Qor::Kernforge
