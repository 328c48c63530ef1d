/*
 * Makes a new kernel out of existing ones, in one of two ways. Merging feeds the output pixel of a
 * first kernel into a pointwise second one through a shared variable; prepending applies an
 * operation to the pixels a kernel samples. Both rewrite clones, keep the tree, the interface and
 * the parameter records in step, and end in buildKernel, which splits and analyses the tree and
 * stores the result in pKernel_. In a merge the tree step has to come before the record step,
 * since it sets idOffset_ and pGlobalVar_.
 */
#include "framework/kernforge/KernelConcatenation.h"

#include <sstream>

#include "framework/kernforge/Kernel.h"
#include "framework/kernforge/backend_utils/BackEndTypeUtils.h"
#include "framework/kernforge/backend_utils/DefaultSemanticAnalyzer.h"
#include "framework/kernforge/backend_utils/KernelInterfaceBuilder.h"
#include "framework/kernforge/backend_utils/ParseTreeSplitter.h"
#include "framework/kernforge/parse_tree/ParseTreeUtils.h"
#include "outside/qor_core/Exceptions.h"
#include "outside/qor_core/Memory.h"

namespace Qor::Kernforge {

namespace {

constexpr const char* kSource = "KernelConcatenation";

// The do-while makes the check one statement, so it can stand as the body of an unbraced if, as in
// the loop case of rewriteStatements.
#define KC_CHECK(cond, text)                                                   \
    do {                                                                       \
        if (!(cond)) throw InternalException(kSource, __LINE__, (text));       \
    } while (false)

using Nodes = std::vector<ParseTreeNodePtr>;

// The prepending constructor searches a tree for these first three names to recognise an earlier
// prepend, so the nodes and the search have to use the same constants.
const char* const kPrependVar = "_prependVar";
const char* const kSwizzleVar = "_swizzleVar";
const char* const kSwizzleMatrix = "_siwzzleMatrix";
const char* const kConcatenateVar = "_concatenateVar";

// The qualifiers the first kernel's names carry a suffix for, and the second kernel's.
const QualifierSet kRename1{EvqMember, EvqGlobalParameter, EvqGlobalDependent};
// EvqMember is left out here: the carrier placed in the second kernel's tree has that qualifier,
// and renaming it would cut it off from the variable the first kernel writes.
const QualifierSet kRename2{EvqGlobalDependent, EvqGlobalParameter};
const QualifierSet kOutputPixel{EvqGlobalOutputPixel};

std::shared_ptr<ParseTreeConstantUnion> intConstant(int32_t value) {
    auto a = createConstUnionArray(1);
    (*a)[0].setIConst(value);
    return ParseTreeConstantUnion::create(a, TType(EbtInt, EvqConst, 1));
}

std::shared_ptr<ParseTreeConstantUnion> floatConstant(float value) {
    auto a = createConstUnionArray(1);
    (*a)[0].setFConst(value);
    return ParseTreeConstantUnion::create(a, TType(EbtFloat, EvqConst, 1));
}

std::shared_ptr<ParseTreeAggregate> aggregate(BasicOperator op, const TType& type) {
    auto node = ParseTreeAggregate::create(op);
    node->setType(type);
    return node;
}

// The first top-level node of the operator.
Nodes::iterator findOperator(Nodes& nodes, BasicOperator op) {
    for (auto it = nodes.begin(); it != nodes.end(); ++it)
        if (hasOperator(*it, op)) return it;
    return nodes.end();
}

// A copy of the record with the name suffixed and the id moved; the aliased name stays.
KernelData::ParameterPtr copyOf(const KernelData::ParameterPtr& p, const std::string& suffix = "", int32_t idOffset = 0) {
    return makeShared<ParameterData>(p->name() + suffix, p->aliasedName(), p->type(), p->id() + idOffset, p->qualifier());
}

// A kernel's first input image in name order; a kernel without one has no pixel to give the
// operation and is refused.
const ImageInputType& firstInput(const KernelInterface& ki) {
    KC_CHECK(!ki.inputMap().empty(), "nChannels_ source");
    return ki.inputMap().begin()->second;
}

// Replaces the sampling calls that TraverseAndReplace leaves: arguments of calls and
// constructors, unary operands, a loop's step. By one node (merging: a pointwise kernel samples
// at the output coordinate only, so every one of its samples is the pixel the node carries; a
// sample left in place would read the first kernel's input image of the same name, or an image
// the merged kernel does not have) or by fresh variables that continue the numbering of a
// TraverseAndReplace (prepending: the operation goes in front of every sample, not only of those
// in the places TraverseAndReplace rewrites).
class ReplaceRemainingSamples : public ParseTreeTraverser {
public:
    ReplaceRemainingSamples(const ParseTreeNodePtr& root, ParseTreeTypedPtr replacement)
        : replacement_(std::move(replacement)) {
        start(root);
    }
    // The counter is the number of variables already handed out from firstId on, so it need not
    // start at 0.
    ReplaceRemainingSamples(const ParseTreeNodePtr& root, const TType& type, int32_t firstId, int32_t counter)
        : fresh_(true), type_(type), firstId_(firstId), counter_(counter) {
        start(root);
    }

    std::vector<ParseTreeTypedPtr> calls;
    std::vector<std::shared_ptr<ParseTreeSymbol>> variables;

private:
    void start(const ParseTreeNodePtr& root) {
        visitAggregate = [](bool, std::shared_ptr<ParseTreeAggregate> node, ParseTreeTraverser* t) {
            // The direct arguments of a sampling call are left alone, so a sample used as a
            // coordinate stays where it is; prependParseTree refuses such a tree afterwards.
            if (isSamplingCall(node)) return true;
            for (ParseTreeNodePtr& child : node->getSequence())
                if (isSamplingCall(child)) child = of(t).replace(getAsTyped(child));
            return true;
        };
        visitUnary = [](bool, std::shared_ptr<ParseTreeUnary> node, ParseTreeTraverser* t) {
            if (isSamplingCall(node->getOperand())) node->setOperand(of(t).replace(node->getOperand()));
            return true;
        };
        visitLoop = [](bool, std::shared_ptr<ParseTreeLoop> node, ParseTreeTraverser* t) {
            if (isSamplingCall(node->terminal)) node->terminal = of(t).replace(node->terminal);
            return true;
        };
        if (root) root->traverse(this);
    }
    static ReplaceRemainingSamples& of(ParseTreeTraverser* t) { return *static_cast<ReplaceRemainingSamples*>(t); }
    ParseTreeTypedPtr replace(const ParseTreeTypedPtr& call) {
        // Merging puts the same node at each place, so the places share one object.
        if (!fresh_) return replacement_;
        std::string name = kPrependVar;
        // The first variable has no number. With firstId_ 43 and counter_ 2 the name is
        // _prependVar2 and the id 45.
        if (counter_ > 0) name += std::to_string(counter_);
        auto v = ParseTreeSymbol::create(firstId_ + counter_, name, type_);
        ++counter_;
        calls.push_back(call);
        variables.push_back(v);
        return v;
    }

    ParseTreeTypedPtr replacement_;
    bool fresh_ = false;
    TType type_;
    int32_t firstId_ = 0;
    int32_t counter_ = 0;
};

// Every sampling call under a node.
class SamplingCalls : public ParseTreeTraverser {
public:
    explicit SamplingCalls(const ParseTreeNodePtr& root) {
        visitAggregate = [](bool, std::shared_ptr<ParseTreeAggregate> node, ParseTreeTraverser* t) {
            if (isSamplingCall(node)) static_cast<SamplingCalls*>(t)->calls.push_back(node.get());
            return true;
        };
        if (root) root->traverse(this);
    }
    std::vector<const ParseTreeNode*> calls;
};

}  // namespace

std::shared_ptr<ParseTreeBinary> makeBinaryNode(int32_t op, TType type, std::shared_ptr<ParseTreeTyped> left,
                                                std::shared_ptr<ParseTreeTyped> right) {
    auto node = ParseTreeBinary::create(static_cast<BasicOperator>(op), type);
    node->setLeft(std::move(left));
    node->setRight(std::move(right));
    return node;
}

std::shared_ptr<ParseTreeBinary> PrependContext::makeTransformedCoordinateAssignment(
    std::shared_ptr<ParseTreeTyped> c) const {
    KC_CHECK(pTransformMatrix_ != nullptr, "pTransformMatrix_");
    KC_CHECK(c != nullptr, "c");
    const TType type = c->getType();
    // The node c is both the target and an operand: the statement is c = matrix * c, and a pass
    // that changes the node in place changes both uses.
    auto product = makeBinaryNode(EOpMatrixTimesVector, type, pTransformMatrix_, c);
    return makeBinaryNode(EOpAssign, type, c, product);
}

// ================================ merging two kernels =========================================

KernelConcatenation::KernelConcatenation(std::shared_ptr<Kernel> k1, std::shared_ptr<Kernel> k2) {
    KC_CHECK(k1 && k2, "pK1 && pK2");
    // clone() throws for a kernel that is not valid, and the clones let the tree steps below
    // rewrite nodes in place without touching the caller's kernels.
    k1 = k1->clone();
    k2 = k2->clone();
    // Only the second kernel has to be pointwise: its samples are replaced by the one pixel the
    // first kernel has just computed, while the first keeps its own sampling.
    KC_CHECK(k2->pKernelData() && k2->pKernelData()->pointWise(), "pK2->pKernelData()->pointWise()");
    KC_CHECK(k1->pKernelData() != nullptr, "pK1->pKernelData()");
    const KernelInterface& intf1 = k1->kernelInterface();
    const KernelInterface& intf2 = k2->kernelInterface();
    nChannels_ = firstInput(intf2).nChannels();

    KernelInterface merged;
    mergeInterfaces(intf1, intf2, merged);
    const ParseTreeNodePtr root = mergeParseTrees(k1, k2);
    ParameterList mutables, globals, dependents, outputs;
    mergeKernelDataLists(*k1->pKernelData(), *k2->pKernelData(), mutables, globals, dependents, outputs);
    buildKernel(root, merged, mutables, globals, dependents, outputs, k1->pKernelData()->functionDeclarations());
}

// The merged interface takes its input images from the first kernel, its output from the second,
// and parameters and dependents from both. The suffixes keep equal names apart: a parameter gain
// in both kernels becomes gain_1 and gain_2.
void KernelConcatenation::mergeInterfaces(const KernelInterface& intf1, const KernelInterface& intf2,
                                          KernelInterface& merged) {
    merged.name_ = "_concatenatedKernel";
    merged.kernelMetadata_ = intf1.kernelMetadata();
    for (const auto& [name, input] : intf1.inputMap())
        merged.inputMap_.emplace(name, ImageInputType(input.nChannels(), input.sampleType(), input.colorSpace()));
    KC_CHECK(intf2.outputMap().size() == 1, "intf2.outputMap().size() == 1");
    for (const auto& [name, output] : intf2.outputMap())
        merged.outputMap_.emplace(
            name, ImageOutputType(static_cast<int32_t>(output.index()), output.nChannels(), output.colorSpace()));

    const auto parameters = [&merged](const KernelInterface& ki, const std::string& suffix) {
        NameMap map;
        for (const auto& [name, parameter] : ki.parameterMap()) {
            const std::string newName = name + suffix;
            merged.parameterMap_.insert_or_assign(newName,
                                                  NameTypeMetadata(newName, parameter.type(), parameter.metadata()));
            map.emplace(name, newName);
        }
        return map;
    };
    // The order counts: mergeNameMaps takes entry 0 as the first kernel's map and entry 1 as the
    // second's.
    NameMap first = parameters(intf1, "_1");
    NameMap second = parameters(intf2, "_2");
    nameMaps_.push_back(std::move(first));
    nameMaps_.push_back(std::move(second));

    for (const auto& [name, type] : intf1.dependentMap()) merged.dependentMap_.insert_or_assign(name + "_1", type);
    for (const auto& [name, type] : intf2.dependentMap()) merged.dependentMap_.insert_or_assign(name + "_2", type);
    merged.orderedImageParameters_ = intf1.orderedImageParameters();
    merged.callsOutCoord_ = intf1.callsOutCoord();
}

// Lays the tree out as the first kernel's functions, then the second's, with the merged
// evaluatePixel last, so that evaluateDependents_1 and evaluatePixel_1 stand before the functions
// that call them.
ParseTreeNodePtr KernelConcatenation::mergeParseTrees(const std::shared_ptr<Kernel>& k1, const std::shared_ptr<Kernel>& k2) {
    const auto root1 = getAsAggregate(k1->pRoot());
    const auto root2 = getAsAggregate(k2->pRoot());
    KC_CHECK(root1 && root1->getOp() == EOpSequence, "pRoot1->getOp() == EOpSequence");
    KC_CHECK(root2 && root2->getOp() == EOpSequence, "pRoot2->getOp() == EOpSequence");

    // If the traverser gives 30 for the first tree and 12 for the second, id 5 of the second
    // kernel becomes 35 and nextId_ becomes 42, which keeps the ids of the two kernels apart.
    idOffset_ = VariableIdTraverser(root1).variableId();
    nextId_ = VariableIdTraverser(root2).variableId() + idOffset_;
    const bool hasDependents1 = !k1->kernelInterface().dependentMap().empty();
    const bool hasDependents2 = !k2->kernelInterface().dependentMap().empty();

    // The first kernel: its functions, evaluateDependents (when both have one) and evaluatePixel
    // become plain functions with "_1", and so do its parameters, dependents and members.
    Nodes seq1;
    for (const auto& child : root1->getSequence()) seq1.push_back(suffixFunctionName(child, "_1", EOpFunction));
    const auto toPlainFunction = [&seq1](BasicOperator op) {
        const auto pos1 = findOperator(seq1, op);
        KC_CHECK(pos1 != seq1.end(), "pos1 != seq1.end()");
        auto function = getAsAggregate(*pos1);
        function->setOperator(EOpFunction);
        // Turns evaluatePixel( into evaluatePixel_1(, the very name mergeEvaluatePixel calls; the
        // same goes for evaluateDependents_1(.
        function->setName(insertBeforeParenthesis(function->getName(), "_1"));
    };
    // When only one kernel has dependents, its evaluateDependents stays the entry function and
    // needs no call from another.
    if (hasDependents1 && hasDependents2) toPlainFunction(EOpEvaluateDependentsFunction);
    toPlainFunction(EOpKernelFunction);
    Nodes list1;
    for (const auto& node : seq1) list1.push_back(renameInNode(node, "_1", &kRename1));

    // Its output pixel becomes the variable that carries the pixel into the second kernel.
    const TType carrier(EbtFloat, EvqMember, nChannels_, false, false);
    // The output pixel may appear under one top-level node only. A second one fails the check
    // below, and with none pGlobalVar_ stays null and fails the check further down.
    bool firstTime = true;
    for (const auto& node : list1) {
        TraverseAndModify retype(node, &kOutputPixel, kConcatenateVar, carrier);
        if (!retype.lastModified()) continue;
        KC_CHECK(firstTime, "firstTime");
        firstTime = false;
        // This symbol is put into the second kernel too, so writer and reader agree in name and
        // id.
        pGlobalVar_ = retype.lastModified();
    }

    // The second kernel: ids above the first's, samples read the carrier.
    Nodes seq2;
    // Shifting has to come before the carrier goes in, or the carrier's id would move as well and
    // no longer match the first kernel's.
    for (const auto& child : root2->getSequence()) seq2.push_back(shiftVariableIds(child, idOffset_));
    KC_CHECK(pGlobalVar_ != nullptr, "pGlobalVar_");
    for (const auto& node : seq2) {
        replaceSamplingInFunction(node, pGlobalVar_);
        if (hasOperator(node, EOpFunction) || hasOperator(node, EOpKernelFunction))
            ReplaceRemainingSamples(node, pGlobalVar_);
    }
    const auto evalPixelPos = findOperator(seq2, EOpKernelFunction);
    KC_CHECK(evalPixelPos != seq2.end(), "evalPixelPos != seq2.end()");
    Nodes list2;
    for (auto it = seq2.begin(); it != seq2.end(); ++it)
        if (it != evalPixelPos) list2.push_back(suffixFunctionName(*it, "_2", EOpFunction));
    // evaluatePixel goes to the end without a suffix; the code below counts on it being the last
    // element.
    list2.push_back(*evalPixelPos);

    Nodes children = list1;
    const auto rename2 = [](const ParseTreeNodePtr& node) { return renameInNode(node, "_2", &kRename2); };
    // Here the second evaluateDependents is swapped for the merged one at its old place, so the
    // order of the second kernel's functions is kept.
    if (hasDependents1 && hasDependents2) {
        Nodes s2(list2.begin(), list2.end() - 1);
        const auto pos2 = findOperator(s2, EOpEvaluateDependentsFunction);
        KC_CHECK(pos2 != s2.end(), "pos2 != s2.end()");
        for (auto it = s2.begin(); it != pos2; ++it) children.push_back(rename2(*it));
        children.push_back(mergeEvaluateDependents(*pos2));
        for (auto it = pos2 + 1; it != s2.end(); ++it) children.push_back(rename2(*it));
    } else {
        for (auto it = list2.begin(); it + 1 != list2.end(); ++it) children.push_back(rename2(*it));
    }
    children.push_back(mergeEvaluatePixel(list2.back()));

    auto root = aggregate(EOpSequence, root1->getType());
    root->getSequence() = children;
    return root;
}

// Expects a function node with two children, the parameters and the body. The body is replaced by
// a new sequence that starts with a call of the first kernel's function, followed by the old
// statements with renamed variables: { a; b; } becomes { evaluatePixel_1(); a; b; }. In
// evaluatePixel the call has to be first, because the statements after it read the carrier. The
// function node is changed in place, which the clone taken by the constructor allows.
ParseTreeNodePtr KernelConcatenation::mergeFunction(const ParseTreeNodePtr& f, BasicOperator op, const char* opText,
                                                    const std::string& callName, bool keepLocation) const {
    const auto function = getAsAggregate(f);
    KC_CHECK(function && function->getOp() == op, opText);
    KC_CHECK(function->getSequence().size() == 2, "p2->getSequence().size() == 2");
    const auto body = getAsAggregate(function->getSequence()[1]);
    KC_CHECK(body && body->getOp() == EOpSequence, "pBody->getOp() == EOpSequence");

    auto call = aggregate(EOpFunctionCall, TType(EbtVoid));
    call->setName(callName);
    call->setUserDefined();
    auto newBody = aggregate(EOpSequence, body->getType());
    if (keepLocation) newBody->setSourceLoc(body->sourceLoc());
    newBody->getSequence().push_back(call);
    for (const auto& statement : body->getSequence())
        newBody->getSequence().push_back(renameInNode(statement, "_2", &kRename2));
    function->getSequence()[1] = newBody;
    return function;
}

ParseTreeNodePtr KernelConcatenation::mergeEvaluateDependents(const ParseTreeNodePtr& f) const {
    return mergeFunction(f, EOpEvaluateDependentsFunction, "p2->getOp() == EOpEvaluateDependentsFunction",
                         "evaluateDependents_1(", true);
}

ParseTreeNodePtr KernelConcatenation::mergeEvaluatePixel(const ParseTreeNodePtr& f) const {
    return mergeFunction(f, EOpKernelFunction, "p2->getOp() == EOpKernelFunction", "evaluatePixel_1(", false);
}

// Records of the second kernel get the same id shift as the symbols of its tree. With idOffset_
// 30, a global named scale with id 5 becomes scale_2 with id 35.
void KernelConcatenation::mergeKernelDataLists(const KernelData& d1, const KernelData& d2, ParameterList& mutables,
                                               ParameterList& globals, ParameterList& dependents,
                                               ParameterList& outputs) const {
    for (const auto& p : d1.internalMutablePerPixelVariables()) mutables.push_back(copyOf(p, "_1"));
    for (const auto& p : d2.internalMutablePerPixelVariables()) mutables.push_back(copyOf(p, "_2", idOffset_));
    // The carrier belongs to neither kernel's data, so it gets its own record, with the id of the
    // node in the tree.
    mutables.push_back(makeShared<ParameterData>(pGlobalVar_->getName(), "",
                                                 BackEndTypeUtils::getGlintworkType(pGlobalVar_->getType()),
                                                 pGlobalVar_->getId(), EvqGlobalInternal));
    // The first kernel's images keep their names; the second kernel's image no longer exists.
    for (const auto& p : d1.globals()) globals.push_back(p->type().isImage() ? copyOf(p) : copyOf(p, "_1"));
    for (const auto& p : d2.globals())
        if (!p->type().isImage()) globals.push_back(copyOf(p, "_2", idOffset_));
    for (const auto& p : d1.dependents()) dependents.push_back(copyOf(p, "_1"));
    for (const auto& p : d2.dependents()) dependents.push_back(copyOf(p, "_2", idOffset_));
    // The outputs keep their names, as they do in the merged interface; only the ids move.
    for (const auto& p : d2.outputs()) outputs.push_back(copyOf(p, "", idOffset_));
}

// Keeps one map per kernel of a growing chain, from original names to the names in the latest
// merge. The earlier result was the first kernel of the new merge, so its names go through entry
// 0: gain to gain_1, followed by gain_1 to gain_1_1, gives gain to gain_1_1. The second kernel's
// map is then added at the end. An empty list just takes both maps.
void KernelConcatenation::mergeNameMaps(NameMaps& maps, const NameMaps& newMapVector) {
    KC_CHECK(newMapVector.size() == 2, "newMapVector.size() == 2");
    if (!maps.empty()) {
        for (NameMap& map : maps)
            for (auto& [name, value] : map) {
                const auto renamed = newMapVector[0].find(value);
                KC_CHECK(renamed != newMapVector[0].end(), "renamed != newMapVector[0].end()");
                value = renamed->second;
            }
    } else {
        maps.push_back(newMapVector[0]);
    }
    maps.push_back(newMapVector[1]);
}

// ================================ prepending ==================================================

KernelConcatenation::KernelConcatenation(std::shared_ptr<Kernel> k, PrependOpcode op) : op_(op) {
    KC_CHECK(k != nullptr, "pK");
    // A kernel that carries the names of a prepend went through one already.
    if (TraverseAndFindVariable(k->pRoot(), {kPrependVar, kSwizzleVar, kSwizzleMatrix}).found()) {
        // The error goes into the caller's own kernel, which is also the result and is not valid
        // from here on. This branch comes before the isValid() check, so a further attempt adds
        // another error instead of throwing.
        k->appendErrorWarning(ErrorWarningInfo(0, 0, "multiple prepending operation not allowed.", kInfoError));
        pKernel_ = k;
        return;
    }
    KC_CHECK(k->isValid(), "pK->isValid()");
    KC_CHECK(k->pKernelData() != nullptr, "pK->pKernelData()");
    const std::shared_ptr<Kernel> clone = k->clone();
    KernelInterface ki = clone->kernelInterface();
    nChannels_ = firstInput(ki).nChannels();
    // The operations take component 3 as alpha or multiply by a 4 by 4 matrix, so they need four
    // channels.
    KC_CHECK(nChannels_ == 4, "nChannels_ == 4");
    nextId_ = VariableIdTraverser(clone->pRoot()).variableId();
    if (op_ == Swizzle) {
        // The swizzle symbols take the first two free ids. If the traverser gives 40, the
        // parameter gets 41 and the matrix 42, and nextId_ moves to 42 so that the pixel variables
        // start at 43.
        pSwizzleVar_ = ParseTreeSymbol::create(nextId_ + 1, kSwizzleVar, TType(EbtInt, EvqGlobalParameter, 4, false, false));
        pSwizzleMatrix_ =
            ParseTreeSymbol::create(nextId_ + 2, kSwizzleMatrix, TType(EbtFloat, EvqGlobalDependent, 4, true, false));
        nextId_ += 2;
    }

    prependInterface(ki);
    const ParseTreeNodePtr root = prependParseTree(clone->pRoot());
    ParameterList mutables, globals, dependents, outputs;
    prependKernelDataLists(*clone->pKernelData(), mutables, globals, dependents, outputs);
    buildKernel(root, ki, mutables, globals, dependents, outputs, k->pKernelData()->functionDeclarations());
}

// PreMultiply and UnpreMultiply change only the kernel's name. Swizzle also adds a parameter of
// four integers and a matrix dependent computed from it, each in its map and in the ordered list.
void KernelConcatenation::prependInterface(KernelInterface& ki) const {
    switch (op_) {
    case PreMultiply: ki.name_ = "PreMultiply" + ki.name_; break;
    case UnpreMultiply: ki.name_ = "UnpreMultiply" + ki.name_; break;
    case Swizzle: {
        ki.name_ = "Swizzle" + ki.name_;
        const GlintworkType matrixType = BackEndTypeUtils::getGlintworkType(pSwizzleMatrix_->getType());
        ki.dependentMap_.insert_or_assign(kSwizzleMatrix, matrixType);
        ki.perPixelFunctionsDependentMap_.insert_or_assign(kSwizzleMatrix, matrixType);
        ki.orderedDependents_.push_back(kSwizzleMatrix);
        ki.parameterMap_.insert_or_assign(
            kSwizzleVar,
            NameTypeMetadata(kSwizzleVar, BackEndTypeUtils::getGlintworkType(pSwizzleVar_->getType()), {}));
        ki.orderedParameters_.push_back(kSwizzleVar);
        break;
    }
    default: {
        std::ostringstream text;
        text << "unsupported prepend op code";
        throw InternalException(kSource, __LINE__, text.str());
    }
    }
}

// Rewrites the top-level functions that sample, in place, and gives back a new root over the same
// function nodes. For a swizzle it also makes sure that evaluateDependents computes the matrix.
ParseTreeNodePtr KernelConcatenation::prependParseTree(const ParseTreeNodePtr& root) {
    localPixelType_ = TType(EbtFloat, EvqLocal, nChannels_, false, false);
    const auto pRoot = getAsAggregate(root);
    KC_CHECK(pRoot && pRoot->getOp() == EOpSequence, "pRoot->getOp() == EOpSequence");
    Nodes top = pRoot->getSequence();
    for (const auto& node : top) {
        const auto pFunction = getAsAggregate(node);
        KC_CHECK(pFunction != nullptr, "pFunction");
        if (!containsSampling(pFunction)) continue;
        KC_CHECK(pFunction->getSequence().size() == 2, "pFunction->getSequence().size() == 2");
        const auto pStmts = getAsAggregate(pFunction->getSequence()[1]);
        KC_CHECK(pStmts && pStmts->getOp() == EOpSequence, "pStmts->getOp() == EOpSequence");
        rewriteStatements(pStmts->getSequence());
        // A sample that did not move in front of its statement (one in the coordinate of another
        // sample) would bypass the operation.
        for (const ParseTreeNode* call : SamplingCalls(pFunction).calls)
            KC_CHECK(moved_.count(call) != 0, "every sampling call prepended");
    }

    // Comes after the loop, since a push_back on top would break the iteration over it.
    if (op_ == Swizzle) {
        const Nodes stmts = swizzleMatrixStatements();
        const auto pos = findOperator(top, EOpEvaluateDependentsFunction);
        if (pos != top.end()) {
            const auto function = getAsAggregate(*pos);
            KC_CHECK(function->getSequence().size() == 2, "pFunction->getSequence().size() == 2");
            const auto body = getAsAggregate(function->getSequence()[1]);
            KC_CHECK(body && body->getOp() == EOpSequence, "pStmts->getOp() == EOpSequence");
            body->getSequence().insert(body->getSequence().end(), stmts.begin(), stmts.end());
        } else {
            // A kernel without evaluateDependents gets one, with empty parameters and the matrix
            // statements as its body.
            auto function = aggregate(EOpEvaluateDependentsFunction, TType(EbtVoid));
            function->setName("evaluateDependents(");
            auto body = aggregate(EOpSequence, TType(EbtVoid));
            body->getSequence() = stmts;
            function->getSequence().push_back(aggregate(EOpParameters, TType(EbtVoid)));
            function->getSequence().push_back(body);
            top.push_back(function);
        }
    }

    auto newRoot = aggregate(EOpSequence, pRoot->getType());
    newRoot->getSequence() = top;
    return newRoot;
}

// Moves the samples of one expression into assignments in front of it, and returns how many there
// were. nextId_ is not advanced, so each statement reuses the variables from _prependVar on; their
// values are needed only until that statement, or the condition of that selection, has been
// evaluated.
size_t KernelConcatenation::prefixExpression(const ParseTreeNodePtr& expression, Nodes& statements) {
    const TraverseAndReplace tr(expression, localPixelType_, nextId_ + 1);
    // Has to run after tr: it looks for what tr left in the tree and goes on counting from there.
    // With nextId_ 42 and two samples replaced by tr, its first variable has id 45.
    const ReplaceRemainingSamples rest(expression, localPixelType_, nextId_ + 1,
                                       static_cast<int32_t>(tr.replacedSymbolNodes().size()));
    emitPrependStatements(statements, tr.calledSamplingFunctions(), tr.replacedSymbolNodes());
    emitPrependStatements(statements, rest.calls, rest.variables);
    return tr.replacedSymbolNodes().size() + rest.variables.size();
}

// Rebuilds the list in its order, each statement preceded by the assignments its samples need. For
// PreMultiply, o = sample(a) + sample(b) becomes _prependVar = sample(a), its multiplication,
// _prependVar1 = sample(b), its multiplication, and then o = _prependVar + _prependVar1.
void KernelConcatenation::rewriteStatements(Nodes& statements) {
    const Nodes copy = statements;
    statements.clear();
    for (const ParseTreeNodePtr& s : copy) {
        if (hasOperator(s, EOpSequence)) {
            rewriteStatements(getAsAggregate(s)->getSequence());
        } else if (const auto loop = getAsLoop(s)) {
            // Statements in front of the loop would run once, and every later test or step would
            // read the pixel of the first one: a loop that samples there is refused.
            if (loop->test) KC_CHECK(prefixExpression(loop->test, statements) == 0, "no sampling in a loop test");
            if (loop->terminal) KC_CHECK(prefixExpression(loop->terminal, statements) == 0, "no sampling in a loop step");
            loop->body = rewriteBlock(loop->body);
        } else if (const auto selection = getAsSelection(s)) {
            // The samples of the condition go in front of the whole selection; those in the
            // branches stay inside, where they run only if the branch is taken.
            prefixExpression(selection->getCondition(), statements);
            if (selection->getTrueBlock()) selection->setTrueBlock(rewriteBlock(selection->getTrueBlock()));
            if (selection->getFalseBlock()) selection->setFalseBlock(rewriteBlock(selection->getFalseBlock()));
        } else {
            prefixExpression(s, statements);
        }
        statements.push_back(s);
    }
}

// A branch or loop body that is a single statement is wrapped in a sequence, so that its
// assignments land inside it. Without the wrapper, an if with the body x = sample(a) would have no
// place for them.
ParseTreeNodePtr KernelConcatenation::rewriteBlock(const ParseTreeNodePtr& block) {
    if (hasOperator(block, EOpSequence)) {
        rewriteStatements(getAsAggregate(block)->getSequence());
        return block;
    }
    auto sequence = aggregate(EOpSequence, TType(EbtVoid));
    if (block) sequence->setSourceLoc(block->sourceLoc());
    sequence->getSequence().push_back(block);
    rewriteStatements(sequence->getSequence());
    return sequence;
}

void KernelConcatenation::emitPrependStatements(Nodes& statements, const std::vector<ParseTreeTypedPtr>& calls,
                                                const std::vector<std::shared_ptr<ParseTreeSymbol>>& variables) {
    KC_CHECK(calls.size() == variables.size(),
             "tr.calledSamplingFunctions().size() == tr.replacedSymbolNodes().size()");
    for (size_t i = 0; i < calls.size(); ++i) {
        const std::shared_ptr<ParseTreeSymbol>& v = variables[i];
        // The call node itself goes into the assignment, not a copy, so prependParseTree finds the
        // same pointer again when it checks the function.
        moved_.insert(calls[i].get());
        statements.push_back(makeBinaryNode(EOpAssign, v->getType(), v, calls[i]));
        switch (op_) {
        case PreMultiply: emitAlphaStatements(statements, v, true); break;
        case UnpreMultiply: emitAlphaStatements(statements, v, false); break;
        case Swizzle: statements.push_back(swizzlePixel(v)); break;
        default: {
            std::ostringstream text;
            text << "unsupported prepend op code";
            throw InternalException(kSource, __LINE__, text.str());
        }
        }
    }
}

// Builds v.rgb *= v.a, or if (v.a != 0) v.rgb /= v.a. The pixel (0.8, 0.4, 0.2, 0.5) gives (0.4,
// 0.2, 0.1, 0.5) when multiplied, and dividing that leads back to the first. Alpha itself is not
// changed.
void KernelConcatenation::emitAlphaStatements(Nodes& statements, const std::shared_ptr<ParseTreeSymbol>& v,
                                              bool multiply) const {
    auto components = aggregate(EOpSequence, TType(EbtVoid));
    for (int32_t c = 0; c < 3; ++c) components->getSequence().push_back(intConstant(c));
    auto rgb = makeBinaryNode(EOpVectorSwizzle, TType(EbtFloat, EvqLocal, 3), v, components);
    auto alpha = makeBinaryNode(EOpIndexDirect, TType(EbtFloat), v, intConstant(3));
    auto statement = makeBinaryNode(multiply ? EOpVectorTimesScalarAssign : EOpDivAssign, TType(EbtFloat, EvqLocal, 3),
                                    rgb, alpha);
    if (multiply) {
        statements.push_back(statement);
        return;
    }
    // Division by an alpha of 0 would make the pixel infinite or NaN; such a pixel stays as it is.
    auto notZero = makeBinaryNode(EOpNotEqual, TType(EbtBool), alpha, floatConstant(0.0f));
    statements.push_back(ParseTreeSelection::create(notZero, statement, nullptr));
}

// Clears the matrix, then sets one entry for each result channel, so that each result channel
// picks one source channel. The clearing has to come first: an entry that is neither set nor 0
// would mix in another channel.
std::vector<ParseTreeNodePtr> KernelConcatenation::swizzleMatrixStatements() const {
    const TType matrix(EbtFloat, EvqLocal, 4, true, false);
    auto values = createConstUnionArray(16);
    for (auto& element : *values) element.setFConst(0.0f);
    Nodes statements;
    statements.push_back(makeBinaryNode(EOpAssign, matrix, pSwizzleMatrix_, ParseTreeConstantUnion::create(values, matrix)));
    for (int32_t i = 0; i < 4; ++i) statements.push_back(swizzleMatrixEntry(i, 1.0f));
    return statements;
}

// Assigns value to matrix[swizzle[i]][i]. For the swizzle (2, 1, 0, 3) the entries [2][0], [1][1],
// [0][2] and [3][3] become 1, and the matrix times (r, g, b, a) gives (b, g, r, a). Each swizzle
// component has to lie between 0 and 3, because it indexes the four vectors of the matrix.
ParseTreeNodePtr KernelConcatenation::swizzleMatrixEntry(int32_t i, float value) const {
    const auto index = intConstant(i);
    auto a = makeBinaryNode(EOpIndexDirect, TType(index->getBasicType()), pSwizzleVar_, index);
    // Indirect, because this index is read from the parameter when the kernel runs; the constant
    // indexes use the direct form.
    auto b = makeBinaryNode(EOpIndexIndirect, TType(EbtFloat, EvqLocal, 4), pSwizzleMatrix_, a);
    auto c = makeBinaryNode(EOpIndexDirect, TType(EbtFloat), b, index);
    return makeBinaryNode(EOpAssign, TType(EbtFloat), c, floatConstant(value));
}

ParseTreeNodePtr KernelConcatenation::swizzlePixel(const std::shared_ptr<ParseTreeSymbol>& v) const {
    return PrependContext(pSwizzleMatrix_).makeTransformedCoordinateAssignment(v);
}

// Copies the records with names and ids unchanged, since prepending renames no variable. The pixel
// variables are local and get no record here; just the two swizzle symbols are added.
void KernelConcatenation::prependKernelDataLists(const KernelData& data, ParameterList& mutables,
                                                 ParameterList& globals, ParameterList& dependents,
                                                 ParameterList& outputs) const {
    for (const auto& p : data.internalMutablePerPixelVariables()) mutables.push_back(copyOf(p));
    for (const auto& p : data.globals()) globals.push_back(copyOf(p));
    for (const auto& p : data.dependents()) dependents.push_back(copyOf(p));
    for (const auto& p : data.outputs()) outputs.push_back(copyOf(p));
    if (op_ != Swizzle) return;
    globals.push_back(makeShared<ParameterData>(kSwizzleVar, "", BackEndTypeUtils::getGlintworkType(pSwizzleVar_->getType()),
                                                pSwizzleVar_->getId(), EvqGlobalInternal));
    dependents.push_back(makeShared<ParameterData>(kSwizzleMatrix, "",
                                                   BackEndTypeUtils::getGlintworkType(pSwizzleMatrix_->getType()),
                                                   pSwizzleMatrix_->getId(), EvqGlobalDependent));
}

// ================================ assembly ====================================================

void KernelConcatenation::buildKernel(const ParseTreeNodePtr& root, KernelInterface& ki, const ParameterList& mutables,
                                      const ParameterList& globals, const ParameterList& dependents,
                                      const ParameterList& outputs, const KernelData::FunctionDeclarations& declarations) {
    // Both constructors come here with a finished tree; the split gives the analysis and the new
    // kernel their per-pixel and per-frame parts.
    const ParseTreeSplitter split(root);
    Diagnostics errorsAndWarnings;
    DefaultSemanticAnalyzer(ki.name(), &errorsAndWarnings, split.pPerPixelFunctionsParseTree(),
                            split.pPerFrameFunctionsParseTree());
    // Even a warning ends the build here, so the new kernel starts with no diagnostics and is
    // valid.
    KC_CHECK(errorsAndWarnings.empty(), "errorsAndWarnings.empty()");
    auto data = makeShared<KernelData>();
    data->construct(mutables, globals, dependents, outputs, root, ki.name(), declarations);
    // Has to come before the kernel is made, because Kernel copies the interface.
    KernelInterfaceBuilder::buildPerPixelFunctionsMaps(ki, split.pPerPixelFunctionsParseTree());
    pKernel_ = makeShared<Kernel>(ki, split.pRoot(), split.pPerPixelFunctionsParseTree(),
                                  split.pPerFrameFunctionsParseTree(), errorsAndWarnings, data);
}

}  // namespace Qor::Kernforge
