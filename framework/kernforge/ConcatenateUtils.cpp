#include "framework/kernforge/ConcatenateUtils.h"

#include "framework/kernforge/backend_utils/OperatorTraverser.h"
#include "framework/kernforge/parse_tree/ParseTreeUtils.h"

namespace Qor::Kernforge {

namespace {

constexpr const char* kSource = "ConcatenateUtils";

#define CU_CHECK(cond, text)                                                   \
    do {                                                                       \
        if (!(cond)) throw InternalException(kSource, __LINE__, (text));       \
    } while (false)

template <typename T>
T* recover(ParseTreeTraverser* traverser) {
    auto* self = dynamic_cast<T*>(traverser);
    CU_CHECK(self != nullptr, "pCVN");
    return self;
}

}  // namespace

// ---- TraverseAndChangeVariableID --------------------------------------------------------------

TraverseAndChangeVariableID::TraverseAndChangeVariableID(const ParseTreeNodePtr& root, int32_t newID) : newID_(newID) {
    visitSymbol = &TraverseAndChangeVariableID::visitSymbolNode;
    if (root) root->traverse(this);
}

void TraverseAndChangeVariableID::visitSymbolNode(std::shared_ptr<ParseTreeSymbol> symbol, ParseTreeTraverser* traverser) {
    auto* self = recover<TraverseAndChangeVariableID>(traverser);
    const int64_t sum = int64_t(symbol->getId()) + int64_t(self->newID_);
    // Computed in 64 bits: the sum must be larger and still fit an id.
    CU_CHECK(sum > symbol->getId() && sum <= INT32_MAX, "(pNode->getId() + pCVN->newID_) > pNode->getId()");
    symbol->setId(int32_t(sum));
}

// ---- TraverseAndFindVariable ------------------------------------------------------------------

TraverseAndFindVariable::TraverseAndFindVariable(const ParseTreeNodePtr& root, std::vector<std::string> names)
    : names_(std::move(names)) {
    visitSymbol = &TraverseAndFindVariable::visitSymbolNode;
    if (root) root->traverse(this);
}

void TraverseAndFindVariable::visitSymbolNode(std::shared_ptr<ParseTreeSymbol> symbol, ParseTreeTraverser* traverser) {
    auto* self = recover<TraverseAndFindVariable>(traverser);
    for (const std::string& name : self->names_)
        if (symbol->getName() == name) {
            self->found_ = true;
            break;
        }
}

// ---- TraverseAndModify ------------------------------------------------------------------------

TraverseAndModify::TraverseAndModify(const ParseTreeNodePtr& root, const QualifierSet* qualifiers, std::string suffix)
    : qualifiers_(qualifiers), text_(std::move(suffix)), rename_(true) {
    CU_CHECK(qualifiers_ != nullptr, "pQualifiers");
    visitSymbol = &TraverseAndModify::visitSymbolNode;
    visitAggregate = &TraverseAndModify::visitAggregateNode;
    if (root) root->traverse(this);
}

TraverseAndModify::TraverseAndModify(const ParseTreeNodePtr& root, const QualifierSet* qualifiers, std::string newName,
                                     const TType& type)
    : qualifiers_(qualifiers), text_(std::move(newName)), type_(type), rename_(false) {
    CU_CHECK(qualifiers_ != nullptr, "pQualifiers");
    visitSymbol = &TraverseAndModify::visitSymbolNode;
    visitAggregate = &TraverseAndModify::visitAggregateNode;
    if (root) root->traverse(this);
}

void TraverseAndModify::visitSymbolNode(std::shared_ptr<ParseTreeSymbol> symbol, ParseTreeTraverser* traverser) {
    auto* self = recover<TraverseAndModify>(traverser);
    if (!self->qualifiers_->count(int32_t(symbol->getQualifier()))) return;
    if (self->rename_) {
        symbol->appendToName(self->text_);
    } else {
        symbol->setType(self->type_);
        symbol->setName(self->text_);
        self->lastModified_ = symbol;
    }
}

bool TraverseAndModify::visitAggregateNode(bool, std::shared_ptr<ParseTreeAggregate> node, ParseTreeTraverser* traverser) {
    auto* self = recover<TraverseAndModify>(traverser);
    if (self->rename_ && node->getOp() == EOpFunctionCall)
        node->setName(insertBeforeParenthesis(node->getName(), self->text_));
    return true;
}

// ---- TraverseAndReplace -----------------------------------------------------------------------

TraverseAndReplace::TraverseAndReplace(const ParseTreeNodePtr& root, ParseTreeTypedPtr replacement)
    : replacement_(std::move(replacement)), freshVariables_(false) {
    CU_CHECK(replacement_ != nullptr, "pReplacement");
    start(root);
}

TraverseAndReplace::TraverseAndReplace(const ParseTreeNodePtr& root, const TType& type, int32_t firstId)
    : freshVariables_(true), type_(type), firstId_(firstId) {
    start(root);
}

void TraverseAndReplace::start(const ParseTreeNodePtr& root) {
    visitBinary = &TraverseAndReplace::visitBinaryNode;
    visitSelection = &TraverseAndReplace::visitSelectionNode;
    visitBranch = &TraverseAndReplace::visitBranchNode;
    if (root) root->traverse(this);
}

TraverseAndReplace& TraverseAndReplace::of(ParseTreeTraverser* traverser) { return *recover<TraverseAndReplace>(traverser); }

ParseTreeTypedPtr TraverseAndReplace::replace(const ParseTreeTypedPtr& call) {
    if (!freshVariables_) return replacement_;
    std::string name = "_prependVar";
    if (counter_ > 0) name += std::to_string(counter_);
    auto symbol = ParseTreeSymbol::create(firstId_ + counter_, name, type_);
    ++counter_;
    calledSamplingFunctions_.push_back(call);
    replacedSymbolNodes_.push_back(symbol);
    return symbol;
}

bool TraverseAndReplace::visitBinaryNode(bool, std::shared_ptr<ParseTreeBinary> node, ParseTreeTraverser* traverser) {
    TraverseAndReplace& self = of(traverser);
    if (isSamplingCall(node->getRight())) node->setRight(self.replace(node->getRight()));
    if (isSamplingCall(node->getLeft())) node->setLeft(self.replace(node->getLeft()));
    return true;
}

bool TraverseAndReplace::visitSelectionNode(bool, std::shared_ptr<ParseTreeSelection> node, ParseTreeTraverser* traverser) {
    TraverseAndReplace& self = of(traverser);
    if (isSamplingCall(node->getTrueBlock())) node->setTrueBlock(self.replace(getAsTyped(node->getTrueBlock())));
    if (isSamplingCall(node->getFalseBlock())) node->setFalseBlock(self.replace(getAsTyped(node->getFalseBlock())));
    return true;
}

bool TraverseAndReplace::visitBranchNode(bool, std::shared_ptr<ParseTreeBranch> node, ParseTreeTraverser* traverser) {
    TraverseAndReplace& self = of(traverser);
    if (node->flowOp == EOpReturn && isSamplingCall(node->expression)) node->expression = self.replace(node->expression);
    return true;
}

// ---- predicates and transforms ----------------------------------------------------------------

bool hasOperator(const ParseTreeNodePtr& node, BasicOperator op) {
    auto aggregate = std::dynamic_pointer_cast<ParseTreeAggregate>(node);
    return aggregate && aggregate->getOp() == op;
}

bool isSamplingCall(const ParseTreeNodePtr& node) {
    return hasOperator(node, EOpSampleLinear) || hasOperator(node, EOpSampleNearest);
}

bool containsSampling(const ParseTreeNodePtr& node) {
    const OperatorTraverser operators(node);
    return operators.containsOperator(EOpSampleNearest) || operators.containsOperator(EOpSampleLinear);
}

std::string insertBeforeParenthesis(const std::string& name, const std::string& suffix) {
    const std::string::size_type n = name.find('(');
    CU_CHECK(n != std::string::npos, "n != -1");
    std::string out = name;
    out.insert(n, suffix);
    return out;
}

ParseTreeNodePtr suffixFunctionName(const ParseTreeNodePtr& node, const std::string& suffix, BasicOperator op) {
    if (hasOperator(node, op)) {
        auto aggregate = getAsAggregate(node);
        aggregate->setName(insertBeforeParenthesis(aggregate->getName(), suffix));
    }
    return node;
}

ParseTreeNodePtr shiftVariableIds(const ParseTreeNodePtr& node, int32_t offset) {
    TraverseAndChangeVariableID change(node, offset);
    return node;
}

ParseTreeNodePtr renameInNode(const ParseTreeNodePtr& node, const std::string& suffix, const QualifierSet* qualifiers) {
    TraverseAndModify rename(node, qualifiers, suffix);
    return node;
}

ParseTreeNodePtr replaceSamplingInFunction(const ParseTreeNodePtr& node, const ParseTreeTypedPtr& replacement) {
    if ((hasOperator(node, EOpFunction) || hasOperator(node, EOpKernelFunction)) && containsSampling(node))
        TraverseAndReplace replace(node, replacement);
    return node;
}

}  // namespace Qor::Kernforge
