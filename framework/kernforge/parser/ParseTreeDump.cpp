#include "framework/kernforge/parser/ParseTreeDump.h"
#include "framework/kernforge/parse_tree/ParseTreeBuilder.h"

#include <cstdio>
#include <sstream>

#include "framework/kernforge/type/AtomicType.h"

namespace Qor::Kernforge {

namespace {

ParseTreeDump* dumpOf(ParseTreeTraverser* t) { return static_cast<ParseTreeDump*>(t); }

// "id:line" with the line right-aligned in four characters, or "id:?   " when the line is
// unknown; then two blanks per level of depth.
void writePrefix(ParseTreeDump* d, const ParseTreeNode& node) {
    const TSourceLoc loc = node.sourceLoc();
    char text[32];
    if (loc.line != 0)
        std::snprintf(text, sizeof text, "%d:%4d", loc.id, loc.line);
    else
        std::snprintf(text, sizeof text, "%d:?   ", loc.id);
    d->out << text;
    for (int32_t i = 0; i < d->depth; ++i) d->out << "  ";
}

void recordError(ParseTreeDump* d, const ParseTreeNode& node, const char* text) {
    const TSourceLoc loc = node.sourceLoc();
    d->diagnostics.emplace_back(loc.id, loc.line, text, kInfoError);
}

void writeTypeAndEnd(ParseTreeDump* d, const ParseTreeTyped& node) {
    d->out << " (" << node.getCompleteString() << ")\n";
}

const char* unaryName(BasicOperator op) {
    switch (op) {
    case EOpNegative: return "Negate value";
    case EOpLogicalNot: return "Negate conditional";
    case EOpPostIncrement: return "Post-Increment";
    case EOpPostDecrement: return "Post-Decrement";
    case EOpPreIncrement: return "Pre-Increment";
    case EOpPreDecrement: return "Pre-Decrement";
    case EOpConvIntToBool: return "Convert int to bool";
    case EOpConvFloatToBool: return "Convert float to bool";
    case EOpConvBoolToFloat: return "Convert bool to float";
    case EOpConvIntToFloat: return "Convert int to float";
    case EOpConvFloatToInt: return "Convert float to int";
    case EOpConvBoolToInt: return "Convert bool to int";
    case EOpVectorLogicalNot: return "Negate conditional";
    case EOpConvSamplerToImageRef: return "Convert image to imageRef";
    case EOpConvFloatVToRegion: return "Convert float4 to region";
    case EOpRadians: return "radians";
    case EOpDegrees: return "degrees";
    case EOpSin: return "sine";
    case EOpCos: return "cosine";
    case EOpTan: return "tangent";
    case EOpAsin: return "arc sine";
    case EOpAcos: return "arc cosine";
    case EOpAtan: return "arc tangent";
    case EOpExpE: return "expE";
    case EOpLogE: return "logE";
    case EOpExp2: return "exp2";
    case EOpLog2: return "log2";
    case EOpSqrt: return "sqrt";
    case EOpInverseSqrt: return "inverse sqrt";
    case EOpAbs: return "Absolute value";
    case EOpSign: return "Sign";
    case EOpFloor: return "Floor";
    case EOpCeil: return "Ceiling";
    case EOpFract: return "Fraction";
    case EOpLength: return "length";
    case EOpNormalize: return "normalize";
    case EOpAny: return "any";
    case EOpAll: return "all";
    case EOpDOD: return "dod";
    case EOpPixelExtent: return "pixelSize";
    case EOpPixelAspectRatio: return "pixelAspectRatio";
    case EOpBounds: return "bounds";
    case EOpIsEmpty: return "isEmpty";
    default: return nullptr;
    }
}

const char* binaryName(BasicOperator op) {
    switch (op) {
    case EOpAdd: return "add";
    case EOpSub: return "subtract";
    case EOpMul: return "component-wise multiply";
    case EOpDiv: return "divide";
    case EOpEqual: return "Compare Equal";
    case EOpNotEqual: return "Compare Not Equal";
    case EOpLessThan: return "Compare Less Than";
    case EOpGreaterThan: return "Compare Greater Than";
    case EOpLessThanEqual: return "Compare Less Than or Equal";
    case EOpGreaterThanEqual: return "Compare Greater Than or Equal";
    case EOpVectorTimesScalar: return "vector-scale";
    case EOpVectorTimesMatrix: return "vector-times-matrix";
    case EOpMatrixTimesVector: return "matrix-times-vector";
    case EOpMatrixTimesScalar: return "matrix-scale";
    case EOpLogicalOr: return "logical-or";
    case EOpLogicalXor: return "logical-xor";
    case EOpLogicalAnd: return "logical-and";
    case EOpIndexDirect: return "direct index";
    case EOpIndexIndirect: return "indirect index";
    case EOpIndexDirectStruct: return "direct index for structure";
    case EOpVectorSwizzle: return "vector swizzle";
    case EOpMatrixTimesMatrix: return "matrix-multiply";
    case EOpAssign: return "move second child to first child";
    case EOpAddAssign: return "add second child into first child";
    case EOpSubAssign: return "subtract second child into first child";
    case EOpMulAssign: return "multiply second child into first child";
    case EOpVectorTimesMatrixAssign: return "matrix mult second child into first child";
    case EOpVectorTimesScalarAssign: return "vector scale second child into first child";
    case EOpMatrixTimesScalarAssign: return "matrix scale second child into first child";
    case EOpMatrixTimesMatrixAssign: return "matrix mult second child into first child";
    case EOpDivAssign: return "divide second child into first child";
    default: return "<unknown op>";
    }
}

// The aggregate names followed by the function's name (function calls and definitions).
const char* functionKindText(BasicOperator op) {
    switch (op) {
    case EOpFunctionCall: return "Function Call: ";
    case EOpFunction: return "Function Definition: ";
    case EOpKernelFunction: return "Kernel Function Definition: ";
    case EOpFragmentProgramFunction: return "Fragment Program Function Definition: ";
    case EOpVertexProgramFunction: return "Vertex Program Function Definition: ";
    case EOpMaterialVertexProgramFunction: return "Material Vertex Program Function Definition: ";
    case EOpNeededFunction: return "Needed Function Definition: ";
    case EOpChangedFunction: return "Changed Function Definition: ";
    case EOpGeneratedFunction: return "Generated Function Definition: ";
    case EOpEvaluateDependentsFunction: return "Evaluate Dependents Function Definition: ";
    default: return nullptr;
    }
}

// The other aggregate names, each followed by the type text.
const char* aggregateName(BasicOperator op) {
    switch (op) {
    case EOpMul: return "component-wise multiply";
    case EOpMod: return "mod";
    case EOpVectorEqual: return "Equal";
    case EOpVectorNotEqual: return "NotEqual";
    case EOpLessThan: return "Compare Less Than";
    case EOpGreaterThan: return "Compare Greater Than";
    case EOpLessThanEqual: return "Compare Less Than or Equal";
    case EOpGreaterThanEqual: return "Compare Greater Than or Equal";
    case EOpAtan: return "arc tangent";
    case EOpPow: return "pow";
    case EOpMin: return "min";
    case EOpMax: return "max";
    case EOpClamp: return "clamp";
    case EOpMix: return "mix";
    case EOpStep: return "step";
    case EOpSmoothStep: return "smoothStep";
    case EOpDistance: return "distance";
    case EOpDot: return "dot-product";
    case EOpCross: return "cross-product";
    case EOpOutCoord: return "outCoord";
    case EOpSampleLinear: return "sampleLinear";
    case EOpSampleNearest: return "sampleNearest";
    case EOpSample: return "sample";
    case EOpNowhere: return "nowhere";
    case EOpEverywhere: return "everywhere";
    case EOpTransform: return "transform";
    case EOpUnion: return "union";
    case EOpIntersect: return "intersect";
    case EOpInset: return "inset";
    case EOpOutset: return "outset";
    case EOpConstructInt: return "Construct int";
    case EOpConstructBool: return "Construct bool";
    case EOpConstructFloat: return "Construct float";
    case EOpConstructFloat2: return "Construct float2";
    case EOpConstructFloat3: return "Construct float3";
    case EOpConstructFloat4: return "Construct float4";
    case EOpConstructBool2: return "Construct bool2";
    case EOpConstructBool3: return "Construct bool3";
    case EOpConstructBool4: return "Construct bool4";
    case EOpConstructInt2: return "Construct int2";
    case EOpConstructInt3: return "Construct int3";
    case EOpConstructInt4: return "Construct int4";
    case EOpConstructFloat2x2: return "Construct float2x2";
    case EOpConstructFloat3x3: return "Construct float3x3";
    case EOpConstructFloat4x4: return "Construct float4x4";
    case EOpConstructStruct: return "Construct structure";
    case EOpConstructRegion: return "Construct region";
    default: return nullptr;
    }
}

void dumpSymbol(std::shared_ptr<ParseTreeSymbol> node, ParseTreeTraverser* t) {
    ParseTreeDump* d = dumpOf(t);
    writePrefix(d, *node);
    d->out << "'" << node->getName() << "' (" << node->getCompleteString() << ")\n";
}

// One line per scalar component, by the component's own kind. A constant whose array holds
// fewer elements than its type claims writes the elements it has (reading on would run past
// the array).
void dumpConstantUnion(std::shared_ptr<ParseTreeConstantUnion> node, ParseTreeTraverser* t) {
    ParseTreeDump* d = dumpOf(t);
    const ConstUnionArrayPtr& values = node->getUnionArrayPointer();
    const int32_t claimed = node->getType().getObjectSize();
    const std::size_t available = values ? values->size() : 0;
    for (int32_t i = 0; i < claimed && std::size_t(i) < available; ++i) {
        const constUnion& c = (*values)[std::size_t(i)];
        writePrefix(d, *node);
        switch (c.getType()) {
        case EbtFloat: d->out << c.getFConst() << " (const float)\n"; break;
        case EbtInt: d->out << c.getIConst() << " (const int)\n"; break;
        case EbtBool:
            d->out << (c.getBConst() ? "true" : "false") << " (" << "const bool" << ")" << "\n";
            break;
        case EbtSampleOption:
            printSampleOptions(d->out, c.getIConst());
            d->out << " (const _sample_option)\n";
            break;
        default: recordError(d, *node, "Unknown constant"); break;
        }
    }
}

bool dumpBinary(bool, std::shared_ptr<ParseTreeBinary> node, ParseTreeTraverser* t) {
    ParseTreeDump* d = dumpOf(t);
    writePrefix(d, *node);
    d->out << binaryName(node->getOp());
    writeTypeAndEnd(d, *node);
    return true;
}

bool dumpUnary(bool, std::shared_ptr<ParseTreeUnary> node, ParseTreeTraverser* t) {
    ParseTreeDump* d = dumpOf(t);
    writePrefix(d, *node);
    if (const char* name = unaryName(node->getOp()))
        d->out << name;
    else
        recordError(d, *node, "Bad unary op");
    writeTypeAndEnd(d, *node);
    return true;
}

bool dumpAggregate(bool, std::shared_ptr<ParseTreeAggregate> node, ParseTreeTraverser* t) {
    ParseTreeDump* d = dumpOf(t);
    const BasicOperator op = node->getOp();
    if (op == EOpNull) return true;  // no line of its own; its children still follow
    writePrefix(d, *node);
    if (op == EOpSequence) {
        d->out << "Sequence\n";
    } else if (op == EOpExpressionTuple) {
        d->out << "Expression tuple\n";
    } else if (op == EOpParameters) {
        d->out << "Function Parameters: " << "\n";
    } else if (const char* kind = functionKindText(op)) {
        d->out << kind << node->getName();
        writeTypeAndEnd(d, *node);
    } else if (const char* name = aggregateName(op)) {
        d->out << name;
        writeTypeAndEnd(d, *node);
    } else {
        recordError(d, *node, "Bad aggregation op");
        writeTypeAndEnd(d, *node);
    }
    return true;
}

void traverseIf(const ParseTreeNodePtr& node, ParseTreeTraverser* t) {
    if (node) node->traverse(t);
}

// Writes the condition and the branches under labels of their own, so the traversal does not
// visit them again.
bool dumpSelection(bool, std::shared_ptr<ParseTreeSelection> node, ParseTreeTraverser* t) {
    ParseTreeDump* d = dumpOf(t);
    writePrefix(d, *node);
    d->out << "Test condition and select" << " (" << node->getCompleteString() << ")\n";
    ++d->depth;
    writePrefix(d, *node);
    d->out << "Condition\n";
    traverseIf(node->getCondition(), t);
    writePrefix(d, *node);
    if (node->getTrueBlock()) {
        d->out << "true case\n";
        node->getTrueBlock()->traverse(t);
    } else {
        d->out << "true case is null\n";
    }
    if (node->getFalseBlock()) {
        writePrefix(d, *node);
        d->out << "false case\n";
        node->getFalseBlock()->traverse(t);
    }
    --d->depth;
    return false;
}

bool dumpLoop(bool, std::shared_ptr<ParseTreeLoop> node, ParseTreeTraverser* t) {
    ParseTreeDump* d = dumpOf(t);
    writePrefix(d, *node);
    d->out << "Loop with condition ";
    if (!node->testFirst) d->out << "not ";
    d->out << "tested first\n";
    ++d->depth;
    writePrefix(d, *node);
    if (node->test) {
        d->out << "Loop Condition\n";
        node->test->traverse(t);
    } else {
        d->out << "No loop condition\n";
    }
    writePrefix(d, *node);
    if (node->body) {
        d->out << "Loop Body\n";
        node->body->traverse(t);
    } else {
        d->out << "No loop body\n";
    }
    if (node->terminal) {
        writePrefix(d, *node);
        d->out << "Loop Terminal Expression\n";
        node->terminal->traverse(t);
    }
    --d->depth;
    return false;
}

bool dumpBranch(bool, std::shared_ptr<ParseTreeBranch> node, ParseTreeTraverser* t) {
    ParseTreeDump* d = dumpOf(t);
    writePrefix(d, *node);
    switch (node->flowOp) {
    case EOpReturn: d->out << "Branch: Return"; break;
    case EOpBreak: d->out << "Branch: Break"; break;
    case EOpContinue: d->out << "Branch: Continue"; break;
    default: d->out << "Branch: Unknown Branch"; break;
    }
    if (node->expression) {
        d->out << " with expression\n";
        ++d->depth;
        node->expression->traverse(t);
        --d->depth;
    } else {
        d->out << "\n";
    }
    return false;
}

}  // namespace

ParseTreeDump::ParseTreeDump(std::ostream& o, Diagnostics& diags) : out(o), diagnostics(diags) {
    visitSymbol = dumpSymbol;
    visitConstantUnion = dumpConstantUnion;
    visitBinary = dumpBinary;
    visitUnary = dumpUnary;
    visitSelection = dumpSelection;
    visitAggregate = dumpAggregate;
    visitLoop = dumpLoop;
    visitBranch = dumpBranch;
    depth = 0;
    preVisit = true;
    postVisit = false;
    rightToLeft = false;
}

void outputTree(const ParseTreeNodePtr& root, std::ostream& out, Diagnostics& diagnostics) {
    if (!root) return;
    ParseTreeDump dump(out, diagnostics);
    root->traverse(&dump);
}

std::ostream& writeParseTree(std::ostream& out, const ParseTreeNodePtr& root) {
    Diagnostics scratch;
    outputTree(root, out, scratch);
    return out;
}

std::string parseTreeText(const ParseTreeNodePtr& root) {
    std::ostringstream text;
    writeParseTree(text, root);
    return text.str();
}

void ParseTreeBuilder::outputTree(const ParseTreeNodePtr& root, std::ostream& out,
                                  Diagnostics& diagnostics) const {
    Qor::Kernforge::outputTree(root, out, diagnostics);
}

}  // namespace Qor::Kernforge
