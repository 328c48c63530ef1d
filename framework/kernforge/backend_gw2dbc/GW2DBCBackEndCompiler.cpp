/*
 * Translates the parse tree of a one-function kernel into a byte program made of records.
 * Declarations come first (version, name, metadata, parameters, textures), then the instructions,
 * appended in the order the tree is walked. Compiling an expression returns a GW2DBCValue that
 * names registers; these may be a variable's own or temporaries, so code that computes a new value
 * writes into a fresh reservation. Two-operand instructions work in place, with the destination as
 * first operand, which is why an operand is copied before it is computed on. The maps filled while
 * declaring tie symbol ids to registers and texture numbers, and the body is compiled against
 * them.
 */
#include "framework/kernforge/backend_gw2dbc/GW2DBCBackEndCompiler.h"

#include <algorithm>
#include <cstring>
#include <typeinfo>

#include "framework/kernforge/backend_gw2dbc/GW2DBCUtils.h"
#include "framework/kernforge/backend_utils/LocalsTraverser.h"
#include "framework/kernforge/parse_tree/ParseTreeUtils.h"
#include "framework/tidewire/Parameter.h"
#include "outside/qor_core/Exceptions.h"
#include "outside/qor_core/ValueTypes.h"

namespace Qor::Kernforge {

namespace U = GW2DBCUtils;

namespace {

constexpr std::size_t kInstructionLength = 8;
// The selection record is longer because it holds three sources: the condition and the two
// alternatives.
constexpr std::size_t kSelectionLength = 16;
// The length field of a comment record is a 16-bit word, and 65535 is the largest number it can
// hold.
constexpr std::size_t kMaxCommentLength = 65535;

constUnion floatConstant(float f) {
    constUnion c;
    c.setFConst(f);
    return c;
}

constUnion intConstant(int32_t i) {
    constUnion c;
    c.setIConst(i);
    return c;
}

// A constant of the value's bank: an int for an int register, else a float.
constUnion bankConstant(RegisterType type, int32_t value) {
    return type == REGISTER_INT ? intConstant(value) : floatConstant(float(value));
}

// The component count alone can't tell shapes apart: a 2x2 matrix and a four-component vector both
// have 4. Two vectors pass here whatever their lengths, so callers compare the counts themselves.
bool sameMatrixShape(const GW2DBCValue& a, const GW2DBCValue& b) {
    if (a.isMatrix() != b.isMatrix()) return false;
    return !a.isMatrix() || a.matrixSize() == b.matrixSize();
}

bool typesEqual(const GW2DBCValue& a, const GW2DBCValue& b) {
    return a.type() == b.type() && a.nComponents() == b.nComponents() && sameMatrixShape(a, b);
}

bool allButRegisterTypeEqual(const GW2DBCValue& a, const GW2DBCValue& b) {
    return a.nComponents() == b.nComponents() && sameMatrixShape(a, b);
}

bool vectorMatrixMatch(const GW2DBCValue& dest, const GW2DBCValue& src) {
    return !dest.isMatrix() && src.isMatrix() && dest.nComponents() == src.matrixSize();
}

// The absolute component numbers (x 0 ... w 3) of a vector value's logical components.
std::vector<int> componentsOf(const GW2DBCValue& v) {
    std::vector<int> out;
    // The swizzle counts among the components present in the mask, and the mask has x as bit 8
    // down to w as bit 1. With mask 5 (y and w) and swizzle 1, 0 the bits found are 1 and 4, so
    // the result is 3, 1, that is w then y.
    for (int32_t s : v.swizzleIndices()) {
        const unsigned bit = U::subset(v.mask(), s, 1);
        QOR_CHECK(bit != 0, "false");
        out.push_back(bit == 8 ? 0 : bit == 4 ? 1 : bit == 2 ? 2 : 3);
    }
    return out;
}

// The whole register of a 2x2 matrix as one vector x, y, z, w.
GW2DBCValue asVector(const GW2DBCValue& m2) { return GW2DBCValue(REGISTER_FLOAT, m2.registerIndex(), 15, m2.components()); }

BasicOperator withoutScalarForms(BasicOperator op) {
    return (op == EOpVectorTimesScalar || op == EOpMatrixTimesScalar) ? EOpMul : op;
}

// Hands back the node's own child list, not a copy. The count is checked for n of 2 and 3, the two
// values the callers pass.
std::vector<ParseTreeNodePtr>& argumentsOf(const std::shared_ptr<ParseTreeAggregate>& node, std::size_t n) {
    auto& sequence = node->getSequence();
    if (n == 2) QOR_CHECK(sequence.size() == 2, "sequence.size() == 2");
    if (n == 3) QOR_CHECK(sequence.size() == 3, "sequence.size() == 3");
    return sequence;
}

// The parameter reports its type as a C string, so the test compares names by content instead of
// comparing type_info objects.
template <typename T>
bool holds(const Tidewire::ParameterBase& p) {
    return std::strcmp(p.data_type_name(), Tidewire::type_name(typeid(T))) == 0;
}

// The binary operators whose operands are compiled first and combined after, by
// compileArithmetic.
bool isArithmetic(BasicOperator op) {
    // The operators refused here can't have both operands compiled to plain values first: an index
    // or swizzle reads its right side as constants from the tree, and an assignment needs its left
    // side as a target. They therefore end a chain in compileBinary and are compiled as its
    // innermost operand.
    switch (op) {
        case EOpIndexDirect: case EOpIndexIndirect: case EOpVectorSwizzle: case EOpAssign: case EOpAddAssign:
        case EOpSubAssign: case EOpMulAssign: case EOpVectorTimesMatrixAssign: case EOpVectorTimesScalarAssign:
        case EOpMatrixTimesScalarAssign: case EOpMatrixTimesMatrixAssign: case EOpDivAssign:
            return false;
        default:
            return true;
    }
}

}  // namespace

// Comparison instructions name no place for their answer; it is read from this register
// afterwards. Reserving it in the constructor, before any variable or temporary exists, keeps the
// int file from handing it out for something else.
GW2DBCBackEndCompiler::GW2DBCBackEndCompiler() { comparisonRegister_ = intFile_.reserve(0, 15); }

// ---------------------------------------------------------------------------------------------
// The driver and the statements.

void GW2DBCBackEndCompiler::compile(const ParseTreeNodePtr& pRoot, const KernelInterface& kernelInterface) {
    // Nothing gathered by an earlier call is reset here, neither the program bytes nor the maps
    // and counters, so each kernel needs a compiler object of its own. The interface is stored
    // because parameter metadata is looked up in it later.
    QOR_CHECK(pRoot, "pRoot");
    interface_ = kernelInterface;
    writeVersion(1);
    writeComment(interface_.name());
    writeMetadataList(interface_.kernelMetadata(), GW2DBCConstants::kernelMetadataRecord_);

    const auto pNode = std::dynamic_pointer_cast<ParseTreeAggregate>(pRoot);
    // The expected shape is a sequence holding exactly one function node, whose own children are
    // the parameters and then the body. A tree with helper functions still in it stops at the size
    // check.
    QOR_CHECK(pNode && pNode->getOp() == EOpSequence, "pNode->getOp() == EOpSequence");
    const auto& seq = pNode->getSequence();
    QOR_CHECK(seq.size() == 1, "seq.size() == 1");
    const auto function = std::dynamic_pointer_cast<ParseTreeAggregate>(seq[0]);
    QOR_CHECK(function, "false");
    const auto& paramsAndBody = function->getSequence();
    QOR_CHECK(paramsAndBody.size() >= 1, "paramsAndBody.size() >= 1");

    if (interface_.callsOutCoord()) {
        // Reserved and declared ahead of the kernel's own parameters. EOpOutCoord later returns
        // this register pair directly and checks that it has two components, so the interface flag
        // has to agree with what the body calls.
        outCoord_ = floatFile_.reserveVector(2);
        writeParameterRecord("_OutCoord", GW2DBCConstants::qualifierIn_, GW2DBCConstants::kFloat2, outCoord_);
    }

    QOR_CHECK(paramsAndBody.size() == 2, "paramsAndBody.size() == 2");
    const ParseTreeNodePtr& body = paramsAndBody[1];
    // Picks out the input images, output pixels and parameters that the body refers to, by their
    // qualifiers. Ordinary locals are not declared; they get registers when the body first
    // mentions them.
    LocalsTraverser globals(body, EvqGlobalInputImage, EvqGlobalOutputPixel, EvqGlobalParameter);
    for (const auto& [id, symbol] : globals.locals()) {
        const TType type = symbol->getType();
        if (type.isSampler()) {
            // Images are numbered from their own counter and take no register. The number goes
            // into textureMap_, where compileSample finds it, and the image stays out of
            // variableMap_, so compiling an image symbol as a value fails in allocateVariable.
            const int index = textureCounter_++;
            textureMap_[id] = index;
            writeTextureRecord(symbol->getName(), index, type.getNominalSize());
            continue;
        }
        // The register has to be reserved before the record is written, since the record carries
        // its number and mask. The body later finds the same register through the symbol's id, so
        // what is declared and what the instructions use agree.
        const GW2DBCValue value = allocateVariable(id, symbol->getName(), type);
        const TypeQualifier q = type.getQualifier();
        const int qualifier = (q == EvqGlobalParameter || q == EvqFunctionParameterIn) ? GW2DBCConstants::qualifierIn_
                                                                                         : GW2DBCConstants::qualifierOut_;
        writeParameterRecord(symbol->getName(), qualifier, typeCode(type), value);
        // Must directly follow the parameter's record: a metadata record holds the entry's name
        // but not the parameter's, so its position is what ties the two together.
        writeParameterMetadata(symbol->getName());
    }

    QOR_CHECK(std::dynamic_pointer_cast<ParseTreeAggregate>(body), "pBody");
    compileStatement(body);
}

void GW2DBCBackEndCompiler::compileStatement(const ParseTreeNodePtr& node) {
    // An empty statement or an absent block produces no record.
    if (!node) return;
    if (const auto aggregate = std::dynamic_pointer_cast<ParseTreeAggregate>(node);
        aggregate && aggregate->getOp() == EOpSequence) {
        for (const auto& child : aggregate->getSequence()) compileStatement(child);
        return;
    }
    // A selection of void type is an if statement and becomes a branch. One that has a value is
    // the conditional operator; it falls through to compileExpression and becomes a select record.
    if (const auto selection = std::dynamic_pointer_cast<ParseTreeSelection>(node);
        selection && selection->getBasicType() == EbtVoid) {
        compileIf(selection);
        return;
    }
    // There are no records here for loops or jumps, so a tree that still contains one is refused
    // instead of being partly translated.
    QOR_CHECK(!std::dynamic_pointer_cast<ParseTreeLoop>(node), "false");
    QOR_CHECK(!std::dynamic_pointer_cast<ParseTreeBranch>(node), "false");
    QOR_CHECK(std::dynamic_pointer_cast<ParseTreeTyped>(node), "false");
    compileExpression(node);  // the value goes at once, and its temporaries with it
}

void GW2DBCBackEndCompiler::compileIf(const std::shared_ptr<ParseTreeSelection>& selection) {
    // The condition's value lasts until this statement ends. A temporary holding it is therefore
    // free again before the blocks are compiled, and they may reuse its register, which the IF has
    // already read by then.
    emitIf(compileExpression(selection->getCondition()));
    compileStatement(selection->getTrueBlock());
    // Without a false block no ELSE is written, and the IF is closed by ENDIF alone.
    if (selection->getFalseBlock()) {
        emitElse();
        compileStatement(selection->getFalseBlock());
    }
    emitEndif();
}

// ---------------------------------------------------------------------------------------------
// Expressions.

GW2DBCValue GW2DBCBackEndCompiler::compileExpression(const ParseTreeNodePtr& node) {
    // The result for a symbol is the variable's own register, not a copy, and an index or swizzle
    // of it is a view of the same register. That is what lets the left side of an assignment be
    // compiled by this method too. The price is that a caller must not write into a result unless
    // it means to change the variable.
    QOR_CHECK(node, "false");
    if (const auto c = std::dynamic_pointer_cast<ParseTreeConstantUnion>(node)) return compileConstant(c);
    if (const auto s = std::dynamic_pointer_cast<ParseTreeSymbol>(node))
        return lookupVariable(s->getId(), s->getName(), s->getType());
    if (const auto u = std::dynamic_pointer_cast<ParseTreeUnary>(node)) return compileUnary(u);
    if (const auto b = std::dynamic_pointer_cast<ParseTreeBinary>(node)) return compileBinary(b);
    if (const auto s = std::dynamic_pointer_cast<ParseTreeSelection>(node)) return compileSelection(s);
    if (const auto a = std::dynamic_pointer_cast<ParseTreeAggregate>(node)) return compileAggregate(a);
    QOR_THROW("false");
}

GW2DBCValue GW2DBCBackEndCompiler::compileConstant(const std::shared_ptr<ParseTreeConstantUnion>& node) {
    const TType type = node->getType();
    const GW2DBCValue r = reserveForType(type);
    const auto& elements = node->getUnionArrayPointer();
    const int n = type.getObjectSize();
    QOR_CHECK(elements && int(elements->size()) >= n, "false");
    // One load record is written per scalar, so a float3 constant takes three. The element array
    // may be longer than the type needs; the first n elements are used.
    for (int i = 0; i < n; ++i) emitLoadConstant(r.getScalar(i), (*elements)[std::size_t(i)]);
    return r;
}

GW2DBCValue GW2DBCBackEndCompiler::compileBinary(const std::shared_ptr<ParseTreeBinary>& node) {
    const BasicOperator op = node->getOp();
    switch (op) {
        case EOpIndexDirect:
        case EOpIndexIndirect: {
            // Both index operators need a constant index, because a register number is fixed in
            // the instruction when it is written. A tree with an index known only at run time is
            // refused here.
            const auto pConstUnion = std::dynamic_pointer_cast<ParseTreeConstantUnion>(node->getRight());
            QOR_CHECK(pConstUnion, "pConstUnion");
            const auto& elements = pConstUnion->getUnionArrayPointer();
            QOR_CHECK(elements && !elements->empty(), "false");
            return compileExpression(node->getLeft())[(*elements)[0].getIConst()];
        }
        case EOpVectorSwizzle: {
            const auto indices = std::dynamic_pointer_cast<ParseTreeAggregate>(node->getRight());
            QOR_CHECK(indices, "false");
            std::vector<int32_t> swizzle;
            for (const auto& child : indices->getSequence()) {
                const auto pConstant = std::dynamic_pointer_cast<ParseTreeConstantUnion>(child);
                QOR_CHECK(pConstant, "false");
                QOR_CHECK(pConstant->getType().getObjectSize() == 1, "pConstant->getType().getObjectSize() == 1");
                const auto& pUnion = pConstant->getUnionArrayPointer();
                QOR_CHECK(pUnion && !pUnion->empty() && (*pUnion)[0].getType() == Qor::Kernforge::EbtInt,
                          "(*pUnion)[ 0 ].getType() == Qor::Kernforge::EbtInt");
                swizzle.push_back((*pUnion)[0].getIConst());
            }
            // No instruction is written: the swizzle merely selects components of the left value's
            // register. In v.zx = w, the write through this view therefore lands in v itself.
            return compileExpression(node->getLeft()).applySwizzle(swizzle);
        }
        case EOpAssign: return compileAssignment(node);
        case EOpAddAssign:
        case EOpSubAssign:
        case EOpMulAssign:
        case EOpVectorTimesMatrixAssign:
        case EOpVectorTimesScalarAssign:
        case EOpMatrixTimesScalarAssign:
        case EOpMatrixTimesMatrixAssign:
        case EOpDivAssign: return compileCompoundAssignment(node);
        default: {
            // A chain of such operations on the left (a sum of many terms) is compiled in a
            // loop: its innermost operand, then each right operand and its operation from the
            // bottom of the chain up.
            const auto chain = leftChain(node, [](const ParseTreeBinary& left) { return isArithmetic(left.getOp()); });
            // For a + b + c + d the last link is a + b, so value starts as a, and the loop then
            // adds b, c and d in turn. Recursing on the left side instead would nest one call
            // deeper for each term. Since compileArithmetic returns a new value, the register of a
            // variable a is left as it was.
            GW2DBCValue value = compileExpression(chain.back()->getLeft());
            for (auto link = chain.rbegin(); link != chain.rend(); ++link) {
                const GW2DBCValue right = compileExpression((*link)->getRight());
                value = compileArithmetic(value, right, (*link)->getOp());
            }
            return value;
        }
    }
}

GW2DBCValue GW2DBCBackEndCompiler::compileArithmetic(const GW2DBCValue& left, const GW2DBCValue& right,
                                                     BasicOperator op) {
    // Neither operand is written to: each branch computes into a freshly reserved value, or in a
    // comparison copies the answer out. Callers may therefore pass variables directly.
    switch (op) {
        case EOpAdd:
        case EOpSub:
        case EOpMul:
        case EOpMod:
        case EOpVectorTimesScalar:
        case EOpMatrixTimesScalar:
        case EOpLogicalOr:
        case EOpLogicalXor:
        case EOpLogicalAnd:
        case EOpAtan:
        case EOpPow:
        case EOpMatrixTimesMatrix:
        case EOpDiv: {
            // For 6.0 / 4.0 the temporary becomes 0.25 and then 1.5. The wider operand sets the
            // shape, so 1.0 / v with a float3 v forms three reciprocals and repeats the 1.0. Ints
            // skip this branch and go on to the integer divide.
            if (op == EOpDiv && left.type() != REGISTER_INT) {
                // A float quotient is (1 / right) * left.
                const GW2DBCValue& w = widerOf(left, right);
                const GW2DBCValue t = reserveLike(w);
                emitInstruction(GW2DBC_RECIPROCAL, t, broadcast(right, w));
                emitInstruction(GW2DBC_MUL, t, broadcast(left, w));
                return t;
            }
            // Operators without an assigning form, such as mod, pow, atan and the logical ones,
            // keep their own code; compoundAssign accepts those as well.
            BasicOperator assignOp = op;
            switch (op) {
                case EOpAdd: assignOp = EOpAddAssign; break;
                case EOpSub: assignOp = EOpSubAssign; break;
                case EOpMul: assignOp = EOpMulAssign; break;
                case EOpDiv: assignOp = EOpDivAssign; break;
                case EOpVectorTimesScalar: assignOp = EOpVectorTimesScalarAssign; break;
                case EOpMatrixTimesScalar: assignOp = EOpMatrixTimesScalarAssign; break;
                case EOpMatrixTimesMatrix: assignOp = EOpMatrixTimesMatrixAssign; break;
                default: break;
            }
            // The left operand is copied even if its shape already fits, because compoundAssign
            // overwrites its destination. For a 2x2 matrix times 3.0, l is a copy of the matrix
            // and r a 2x2 matrix holding 3.0 in each element, so one MUL serves both.
            const GW2DBCValue l = castToShape(left, widerOf(left, right));
            const GW2DBCValue r = broadcast(right, widerOf(l, right));
            return compoundAssign(l, r, assignOp);
        }
        case EOpEqual:
        case EOpNotEqual:
        case EOpVectorEqual:
        case EOpVectorNotEqual:
        case EOpLessThan:
        case EOpGreaterThan:
        case EOpLessThanEqual:
        case EOpGreaterThanEqual: return compileComparison(left, right, op);
        case EOpVectorTimesMatrix: {
            // The instruction reads the vector from the destination and replaces it with the
            // product, so the vector is copied first. In both vector and matrix products the
            // matrix has to be the source, which checkOperands insists on; the opcode tells which
            // side it stood on.
            const GW2DBCValue r = reserveLike(left);
            emitInstruction(GW2DBC_COPY, r, left);
            emitInstruction(GW2DBC_VECTOR_MATRIX_MULTIPLY, r, right);
            return r;
        }
        case EOpMatrixTimesVector: {
            const GW2DBCValue r = reserveLike(right);
            emitInstruction(GW2DBC_COPY, r, right);
            emitInstruction(GW2DBC_MATRIX_VECTOR_MULTIPLY, r, left);
            return r;
        }
        case EOpMin:
        case EOpMax:
        case EOpStep: {
            const GW2DBCValue r = reserveLike(left);
            move(r, left);
            emitInstruction(op == EOpMin ? GW2DBC_MIN : op == EOpMax ? GW2DBC_MAX : GW2DBC_STEP, r, right);
            return r;
        }
        default: QOR_THROW("false");
    }
}

GW2DBCValue GW2DBCBackEndCompiler::compoundAssign(const GW2DBCValue& dest, const GW2DBCValue& src, BasicOperator op) {
    // A scalar applied to a matrix is spread by treating the matrix as vectors. A 2x2 matrix fits
    // in one register and needs one round; a 3x3 matrix goes column by column, so m *= 2.0 writes
    // three MUL records. The results land in dest itself, since the views share its registers.
    if (dest.isMatrix() && src.nComponents() == 1) {
        QOR_CHECK(dest.isMatrix(), "left.isMatrix()");
        QOR_CHECK(src.nComponents() == 1, "right.nComponents() == 1");
        if (dest.matrixSize() == 2) {
            compoundAssign(asVector(dest), src, op);
        } else {
            for (int c = 0; c < dest.matrixSize(); ++c) compoundAssign(dest[c], src, op);
        }
        return dest;
    }
    // Division by the reciprocal, but in place: the reciprocal goes to a temporary because src may
    // be a variable that has to keep its value. The integer divide in the switch below is thus
    // reached by int destinations only.
    if (op == EOpDivAssign && dest.type() == REGISTER_FLOAT) {
        QOR_CHECK(dest.type() == REGISTER_FLOAT, "left.type() == REGISTER_FLOAT");
        const GW2DBCValue t = reserveLike(dest);
        emitInstruction(GW2DBC_RECIPROCAL, t, broadcast(src, widerOf(dest, src)));
        emitInstruction(GW2DBC_MUL, dest, t);
        return dest;
    }
    GW2DBCOpcode opcode;
    switch (op) {
        case EOpAddAssign: opcode = GW2DBC_ADD; break;
        case EOpSubAssign: opcode = GW2DBC_SUB; break;
        case EOpMulAssign:
        case EOpVectorTimesScalarAssign:
        case EOpMatrixTimesScalarAssign: opcode = GW2DBC_MUL; break;
        case EOpDivAssign: opcode = GW2DBC_IDIV; break;
        case EOpAtan: opcode = GW2DBC_ATAN2; break;
        case EOpPow: opcode = GW2DBC_POW; break;
        case EOpMod: opcode = GW2DBC_MOD; break;
        case EOpMatrixTimesMatrixAssign: opcode = GW2DBC_MATRIX_MATRIX_MULTIPLY; break;
        case EOpVectorTimesMatrixAssign: opcode = GW2DBC_VECTOR_MATRIX_MULTIPLY; break;
        case EOpLogicalAnd: opcode = GW2DBC_LAND; break;
        case EOpLogicalOr: opcode = GW2DBC_LOR; break;
        case EOpLogicalXor: opcode = GW2DBC_LXOR; break;
        default: QOR_THROW("false");
    }
    // The source is widened to the destination, never the reverse. If src is the wider of the two,
    // it stays as it is and the shape check in emitInstruction refuses the pair.
    emitInstruction(opcode, dest, broadcast(src, widerOf(dest, src)));
    return dest;
}

GW2DBCValue GW2DBCBackEndCompiler::compileComparison(GW2DBCValue left, GW2DBCValue right, BasicOperator op) {
    // No opcode is used for "greater": a > b is written as b < a, and a >= b as b <= a. Both
    // operands are already compiled, so swapping them does not change the order of evaluation.
    if (op == EOpGreaterThan || op == EOpGreaterThanEqual) {
        std::swap(left, right);
        op = op == EOpGreaterThan ? EOpLessThan : EOpLessThanEqual;
    }
    GW2DBCOpcode opcode;
    switch (op) {
        case EOpEqual: opcode = GW2DBC_EQ; break;
        case EOpNotEqual: opcode = GW2DBC_NEQ; break;
        case EOpLessThan: opcode = GW2DBC_LT; break;
        case EOpLessThanEqual: opcode = GW2DBC_LTEQ; break;
        default: QOR_THROW("false");
    }
    // The left value sits in the destination field but is only read; the answer appears in the
    // comparison register. It is copied out at once because the next comparison would overwrite
    // it, as in (a < b) == (c < d).
    emitInstruction(opcode, left, right);
    const GW2DBCValue answer = comparisonRegister_[0];
    const GW2DBCValue r = reserveLike(answer);
    emitInstruction(GW2DBC_COPY, r, answer);
    return r;
}

GW2DBCValue GW2DBCBackEndCompiler::compileSelection(const std::shared_ptr<ParseTreeSelection>& node) {
    QOR_CHECK(node->getType().getBasicType() != EbtVoid, "pNode->getType().getBasicType() != EbtVoid");
    // Both alternatives are computed before the choice is made, with no branch around either. The
    // result takes its bank and shape from the first one.
    const GW2DBCValue condition = compileExpression(node->getCondition());
    const GW2DBCValue first = compileExpression(node->getTrueBlock());
    const GW2DBCValue second = compileExpression(node->getFalseBlock());
    const GW2DBCValue r = reserveLike(first);
    emitSelect(r, condition, first, second);
    return r;
}

GW2DBCValue GW2DBCBackEndCompiler::compileAssignment(const std::shared_ptr<ParseTreeBinary>& node) {
    // This path saves a temporary register and a copy for something like v = float3(1.0, 2.0,
    // 3.0), which becomes three load records aimed at v.
    if (const auto constant = std::dynamic_pointer_cast<ParseTreeConstantUnion>(node->getRight())) {
        // Loaded straight into the target, element by element.
        const GW2DBCValue l = compileExpression(node->getLeft());
        const auto& elements = constant->getUnionArrayPointer();
        const int n = constant->getType().getObjectSize();
        QOR_CHECK(elements && int(elements->size()) >= n, "false");
        for (int i = 0; i < n; ++i) emitLoadConstant(l.getScalar(i), (*elements)[std::size_t(i)]);
        return l;
    }
    // The right side is compiled before the left. The value returned is the target's register, so
    // in a = b = c the outer assignment copies from b.
    const GW2DBCValue v = compileExpression(node->getRight());
    return assignTo(node->getLeft(), v);
}

GW2DBCValue GW2DBCBackEndCompiler::assignTo(const ParseTreeTypedPtr& left, const GW2DBCValue& value) {
    const GW2DBCValue l = compileExpression(left);
    return move(l, value);
}

GW2DBCValue GW2DBCBackEndCompiler::compileCompoundAssignment(const std::shared_ptr<ParseTreeBinary>& node) {
    const GW2DBCValue l = compileExpression(node->getLeft());
    const GW2DBCValue r = compileExpression(node->getRight());
    // The result is normally already in the target here, since l is a view of it. Compiling the
    // left side again then gives the same register and components, and move writes nothing, so a.x
    // += 1.0 costs no extra copy.
    const GW2DBCValue x = compoundAssign(l, r, node->getOp());
    return assignTo(node->getLeft(), x);
}

GW2DBCValue GW2DBCBackEndCompiler::compileUnary(const std::shared_ptr<ParseTreeUnary>& node) {
    const BasicOperator op = node->getOp();
    // Has to be handled before the operand is compiled below: an image has no register, and
    // compiling its symbol would fail.
    if (op == EOpPixelExtent) {
        // The operand is not compiled; the pixel is one unit wide and high.
        TType float2(EbtFloat, EvqLocal, 2);
        const GW2DBCValue r = reserveForType(float2);
        emitLoadConstant(r[0], floatConstant(1.0f));
        emitLoadConstant(r[1], floatConstant(1.0f));
        return r;
    }
    if (op == EOpPixelAspectRatio) {
        const GW2DBCValue r = reserveForType(TType(EbtFloat, EvqLocal, 1));
        emitLoadConstant(r, floatConstant(1.0f));
        return r;
    }
    const GW2DBCValue v = compileExpression(node->getOperand());
    switch (op) {
        case EOpNegative: {
            const GW2DBCValue r = reserveLike(v);
            // Negation is 0 - v. The zero has to come from v's own bank, because SUB accepts
            // operands of one bank only.
            loadConstantInto(r, bankConstant(v.type(), 0));
            emitInstruction(GW2DBC_SUB, r, v);
            return r;
        }
        case EOpLogicalNot:
        case EOpVectorLogicalNot: {
            const GW2DBCValue r = reserveLike(v);
            emitInstruction(GW2DBC_NOT, r, v);
            return r;
        }
        case EOpPostIncrement:
        case EOpPreIncrement:
        case EOpPostDecrement:
        case EOpPreDecrement: {
            const bool increment = op == EOpPostIncrement || op == EOpPreIncrement;
            const bool post = op == EOpPostIncrement || op == EOpPostDecrement;
            // Decrement adds -1, so both directions share the ADD. For the postfix forms the old
            // value is saved first: with i at 5, i-- keeps 5 in r, changes i to 4 and returns r.
            // The prefix forms return the variable's own register.
            const GW2DBCValue k = reserveLike(v);
            loadConstantInto(k, bankConstant(v.type(), increment ? 1 : -1));
            GW2DBCValue r;
            if (post) {
                r = reserveLike(v);
                emitInstruction(GW2DBC_COPY, r, v);
            }
            emitInstruction(GW2DBC_ADD, v, k);
            return post ? r : v;
        }
        case EOpConvIntToBool:
        case EOpConvFloatToBool:
        case EOpConvBoolToFloat:
        case EOpConvIntToFloat:
        case EOpConvFloatToInt:
        case EOpConvBoolToInt: {
            GW2DBCOpcode opcode;
            RegisterType target = REGISTER_INT;
            switch (op) {
                case EOpConvIntToBool: opcode = GW2DBC_INT_TO_BOOL; break;
                case EOpConvFloatToBool: opcode = GW2DBC_FLOAT_TO_BOOL; break;
                case EOpConvBoolToFloat: opcode = GW2DBC_BOOL_TO_FLOAT; target = REGISTER_FLOAT; break;
                case EOpConvIntToFloat: opcode = GW2DBC_INT_TO_FLOAT; target = REGISTER_FLOAT; break;
                case EOpConvFloatToInt: opcode = GW2DBC_FLOAT_TO_INT; break;
                default: opcode = GW2DBC_BOOL_TO_INT; break;
            }
            // The result goes into the other bank where needed, with the operand's component
            // count. Bools live in the int bank, so a change between int and bool stays within it
            // but still has an opcode of its own.
            const GW2DBCValue r = reserveVectorOfType(target, v.nComponents());
            emitInstruction(opcode, r, v);
            return r;
        }
        case EOpRadians:
        case EOpDegrees: {
            const GW2DBCValue r = reserveLike(v);
            const double factor = op == EOpRadians ? 0.017453292519943295 : 57.29577951308232;
            // The factor is spread over a register of v's shape and v multiplied in, leaving v
            // unchanged; 180 degrees times 0.0174533 gives about 3.14159.
            loadConstantInto(r, floatConstant(float(factor)));
            emitInstruction(GW2DBC_MUL, r, v);
            return r;
        }
        case EOpSin:
        case EOpCos:
        case EOpTan:
        case EOpAsin:
        case EOpAcos:
        case EOpAtan:
        case EOpExpE:
        case EOpLogE:
        case EOpExp2:
        case EOpLog2:
        case EOpSqrt:
        case EOpInverseSqrt:
        case EOpAbs:
        case EOpSign:
        case EOpFloor:
        case EOpCeil:
        case EOpFract: {
            GW2DBCOpcode opcode;
            switch (op) {
                case EOpSin: opcode = GW2DBC_SIN; break;
                case EOpCos: opcode = GW2DBC_COS; break;
                case EOpTan: opcode = GW2DBC_TAN; break;
                case EOpAsin: opcode = GW2DBC_ASIN; break;
                case EOpAcos: opcode = GW2DBC_ACOS; break;
                case EOpAtan: opcode = GW2DBC_ATAN; break;
                case EOpExpE: opcode = GW2DBC_EXPE; break;
                case EOpLogE: opcode = GW2DBC_LOGE; break;
                case EOpExp2: opcode = GW2DBC_EXP2; break;
                case EOpLog2: opcode = GW2DBC_LOG2; break;
                case EOpSqrt: opcode = GW2DBC_SQRT; break;
                case EOpInverseSqrt: opcode = GW2DBC_RSQRT; break;
                case EOpAbs: opcode = GW2DBC_ABS; break;
                case EOpSign: opcode = GW2DBC_SIGN; break;
                case EOpFloor: opcode = GW2DBC_FLOOR; break;
                case EOpCeil: opcode = GW2DBC_CEIL; break;
                default: opcode = GW2DBC_FRACT; break;
            }
            const GW2DBCValue r = reserveLike(v);
            emitInstruction(opcode, r, v);
            return r;
        }
        case EOpLength: {
            // The result is one float whatever the operand's length. That breaks the usual rule of
            // equal shapes, so checkOperands has a case for it, as it does for any and all.
            const GW2DBCValue r = reserveVectorOfType(REGISTER_FLOAT, 1);
            emitInstruction(GW2DBC_LENGTH, r, v);
            return r;
        }
        case EOpNormalize: {
            const GW2DBCValue r = reserveLike(v);
            emitInstruction(GW2DBC_NORMALIZE, r, v);
            return r;
        }
        case EOpAny:
        case EOpAll: {
            const GW2DBCValue r = reserveVectorOfType(REGISTER_INT, 1);
            emitInstruction(op == EOpAny ? GW2DBC_ANY : GW2DBC_ALL, r, v);
            return r;
        }
        default: QOR_THROW("false");
    }
}

// ---------------------------------------------------------------------------------------------
// Built-in functions and constructors.

GW2DBCValue GW2DBCBackEndCompiler::compileAggregate(const std::shared_ptr<ParseTreeAggregate>& node) {
    const BasicOperator op = node->getOp();
    switch (op) {
        case EOpMul:
        case EOpMod:
        case EOpAtan:
        case EOpPow:
        case EOpMin:
        case EOpMax:
        case EOpStep: {
            auto& args = argumentsOf(node, 2);
            const GW2DBCValue a = compileExpression(args[0]);
            const GW2DBCValue b = compileExpression(args[1]);
            return compileComponentwise(a, b, op);
        }
        case EOpEqual:
        case EOpNotEqual:
        case EOpVectorEqual:
        case EOpVectorNotEqual:
        case EOpLessThan:
        case EOpGreaterThan:
        case EOpLessThanEqual:
        case EOpGreaterThanEqual: return compileComparisonFunction(node);
        case EOpClamp: return compileClamp(node);
        case EOpMix: return compileMix(node);
        case EOpSmoothStep: return compileSmoothStep(node);
        case EOpDistance:
        case EOpDot:
        case EOpCross: return compileGeometric(node);
        case EOpOutCoord:
            QOR_CHECK(outCoord_.nComponents() == 2, "false");
            return outCoord_;
        case EOpSampleLinear:
        case EOpSampleNearest: return compileSample(node);
        default:
            // Relies on the constructor operators being declared as one unbroken run from
            // EOpConstructInt to EOpConstructFloat4x4; an unrelated operator put between them
            // would be taken for a constructor.
            if (op >= EOpConstructInt && op <= EOpConstructFloat4x4) return compileConstructor(node);
            QOR_THROW("false");
    }
}

GW2DBCValue GW2DBCBackEndCompiler::compileComponentwise(const GW2DBCValue& a, const GW2DBCValue& b, BasicOperator op) {
    const int n = std::max(a.nComponents(), b.nComponents());
    // Scalars and operands of equal shape need no splitting. A mixed pair such as pow(v, 2.0) with
    // a float3 v is worked out one component at a time: the loop computes pow(v.x, 2.0), pow(v.y,
    // 2.0) and pow(v.z, 2.0) and moves each into its place in e.
    if (n == 1) return compileArithmetic(a, b, op);
    op = withoutScalarForms(op);
    if (a.nComponents() == b.nComponents() && sameMatrixShape(a, b)) return compileArithmetic(a, b, op);
    const GW2DBCValue e = reserveVectorOfType(a.type(), n);
    for (int i = 0; i < n; ++i) {
        // A scalar operand has no component past 0, so from the second round on the value itself
        // is used.
        const GW2DBCValue ai = i < a.nComponents() ? a.getScalar(i) : a;
        const GW2DBCValue bi = i < b.nComponents() ? b.getScalar(i) : b;
        move(e[i], compileArithmetic(ai, bi, op));
    }
    return e;
}

// Compares component by component and returns one answer for each, unlike compileComparison, which
// reads a single answer. "Greater" is again turned into "less" by swapping the operands; as
// component j still meets component j, the order of the answers is unaffected.
GW2DBCValue GW2DBCBackEndCompiler::compileComparisonFunction(const std::shared_ptr<ParseTreeAggregate>& node) {
    auto& args = argumentsOf(node, 2);
    GW2DBCValue a = compileExpression(args[0]);
    GW2DBCValue b = compileExpression(args[1]);
    BasicOperator op = node->getOp();
    if (op == EOpGreaterThan || op == EOpGreaterThanEqual) {
        std::swap(a, b);
        op = op == EOpGreaterThan ? EOpLessThan : EOpLessThanEqual;
    }
    GW2DBCOpcode opcode;
    switch (op) {
        case EOpVectorEqual: opcode = GW2DBC_VECTOR_EQUAL; break;
        case EOpVectorNotEqual: opcode = GW2DBC_VECTOR_NOT_EQUAL; break;
        case EOpLessThan: opcode = GW2DBC_LT; break;
        case EOpLessThanEqual: opcode = GW2DBC_LTEQ; break;
        default: QOR_THROW("false");
    }
    // Take a = v.zx: its mask is x and z and its swizzle 1, 0. The answer for v.x lies in x and
    // the one for v.z in y, so the first two components are read back as y, x, which puts the
    // answer for v.z first again.
    emitInstruction(opcode, a, b);
    // The answers lie in x onwards of the comparison register in the x, y, z, w order of a's
    // components; read them back in a's own order.
    const GW2DBCValue answers =
        comparisonRegister_.subset(0, U::nBitsSet(a.mask())).applySwizzle(a.swizzleIndices());
    const GW2DBCValue r = reserveLike(answers);
    emitInstruction(GW2DBC_COPY, r, answers);
    return r;
}

GW2DBCValue GW2DBCBackEndCompiler::compileClamp(const std::shared_ptr<ParseTreeAggregate>& node) {
    auto& args = argumentsOf(node, 3);
    // The copy is taken before the bounds are compiled, so an assignment to the variable inside a
    // bound can't change the value being clamped.
    const GW2DBCValue x = compileExpression(args[0]);
    const GW2DBCValue xCopy = reserveLike(x);
    move(xCopy, x);
    const GW2DBCValue lo = compileExpression(args[1]);
    const GW2DBCValue hi = compileExpression(args[2]);
    // The maximum comes first and the minimum last: clamp(5.0, 0.0, 3.0) goes from 5.0 to 3.0.
    // With a lower bound above the upper one, the upper bound wins. Scalar bounds for a vector x
    // are handled by compileComponentwise.
    const GW2DBCValue b = compileComponentwise(xCopy, lo, EOpMax);
    return compileComponentwise(b, hi, EOpMin);
}

GW2DBCValue GW2DBCBackEndCompiler::compileMix(const std::shared_ptr<ParseTreeAggregate>& node) {
    auto& args = argumentsOf(node, 3);
    const GW2DBCValue x = compileExpression(args[0]);
    const GW2DBCValue y = compileExpression(args[1]);
    GW2DBCValue a = compileExpression(args[2]);
    // A scalar weight is spread to x's shape, because the SUB and MUL below need operands of equal
    // shape.
    if (a.nComponents() != x.nComponents()) {
        const GW2DBCValue t = reserveLike(x);
        for (int i = 0; i < x.nComponents(); ++i) move(t[i], a);
        a = t;
    }
    // Computes x * (1 - a) + y * a in fresh registers, so x, y and a keep their values. For
    // mix(2.0, 10.0, 0.25), k is 0.75, r becomes 1.5, h becomes 2.5, and the sum is 4.0.
    const GW2DBCValue k = reserveLike(a);
    loadConstantInto(k, floatConstant(1.0f));
    emitInstruction(GW2DBC_SUB, k, a);
    const GW2DBCValue r = reserveLike(x);
    emitInstruction(GW2DBC_COPY, r, x);
    emitInstruction(GW2DBC_MUL, r, k);
    const GW2DBCValue h = reserveLike(y);
    emitInstruction(GW2DBC_COPY, h, y);
    emitInstruction(GW2DBC_MUL, h, a);
    emitInstruction(GW2DBC_ADD, r, h);
    return r;
}

GW2DBCValue GW2DBCBackEndCompiler::compileSmoothStep(const std::shared_ptr<ParseTreeAggregate>& node) {
    auto& args = argumentsOf(node, 3);
    GW2DBCValue edge0 = compileExpression(args[0]);
    GW2DBCValue edge1 = compileExpression(args[1]);
    const GW2DBCValue x = compileExpression(args[2]);
    // The test looks at edge0 alone and widens both edges, so the two must have the same shape.
    if (x.nComponents() != edge0.nComponents()) {
        const GW2DBCValue e0 = reserveLike(x), e1 = reserveLike(x);
        for (int i = 0; i < x.nComponents(); ++i) {
            move(e0[i], edge0);
            move(e1[i], edge1);
        }
        edge0 = e0;
        edge1 = e1;
    }
    const GW2DBCValue zero = reserveLike(x);
    loadConstantInto(zero, floatConstant(0.0f));
    const GW2DBCValue one = reserveLike(x);
    loadConstantInto(one, floatConstant(1.0f));
    // From here to the MIN, t becomes (x - edge0) / (edge1 - edge0) held between 0 and 1. With
    // edges 0.0 and 4.0 and x at 1.0, r is 4.0, q is 0.25 and t is 0.25.
    const GW2DBCValue t = reserveLike(x);
    emitInstruction(GW2DBC_COPY, t, x);
    emitInstruction(GW2DBC_SUB, t, edge0);
    const GW2DBCValue r = reserveLike(edge1);
    emitInstruction(GW2DBC_COPY, r, edge1);
    emitInstruction(GW2DBC_SUB, r, edge0);
    const GW2DBCValue q = reserveLike(r);
    emitInstruction(GW2DBC_RECIPROCAL, q, r);
    emitInstruction(GW2DBC_MUL, t, q);
    emitInstruction(GW2DBC_MAX, t, zero);
    emitInstruction(GW2DBC_MIN, t, one);
    // r and q are reused for t * t * (3 - 2 * t), which is possible because the width and its
    // reciprocal have already gone into t. With t at 0.25, r is 0.5, q is 2.5, r is then 0.0625,
    // and the result is 0.15625.
    loadConstantInto(r, floatConstant(2.0f));
    emitInstruction(GW2DBC_MUL, r, t);
    loadConstantInto(q, floatConstant(3.0f));
    emitInstruction(GW2DBC_SUB, q, r);
    emitInstruction(GW2DBC_COPY, r, t);
    emitInstruction(GW2DBC_MUL, r, t);
    emitInstruction(GW2DBC_MUL, r, q);
    return r;
}

GW2DBCValue GW2DBCBackEndCompiler::compileGeometric(const std::shared_ptr<ParseTreeAggregate>& node) {
    auto& args = argumentsOf(node, 2);
    const GW2DBCValue a = compileExpression(args[0]);
    const GW2DBCValue b = compileExpression(args[1]);
    // The copy is needed because the answer overwrites the destination. For distance and dot the
    // instruction still takes a destination of the operands' full shape, as checkOperands demands,
    // and the scalar answer is taken from its first component.
    const GW2DBCValue t = reserveLike(a);
    emitInstruction(GW2DBC_COPY, t, a);
    switch (node->getOp()) {
        case EOpDistance: emitInstruction(GW2DBC_DISTANCE, t, b); return t[0];
        case EOpDot: emitInstruction(GW2DBC_DOT, t, b); return t[0];
        case EOpCross: emitInstruction(GW2DBC_CROSS, t, b); return t;
        default: QOR_THROW("false");
    }
}

GW2DBCValue GW2DBCBackEndCompiler::compileSample(const std::shared_ptr<ParseTreeAggregate>& node) {
    auto& args = argumentsOf(node, 2);
    // Only the coordinate is compiled. The image argument must be a plain symbol, since all that
    // is used of it is the number given to it when compile declared the textures.
    const GW2DBCValue coordinate = compileExpression(args[1]);
    const GW2DBCValue r = reserveForType(node->getType());
    const auto image = std::dynamic_pointer_cast<ParseTreeSymbol>(args[0]);
    QOR_CHECK(image, "false");
    emitSample(node->getOp() == EOpSampleLinear ? GW2DBC_SAMPLE_LINEAR : GW2DBC_SAMPLE_NEAREST, r, coordinate,
               textureIndexOf(image));
    return r;
}

GW2DBCValue GW2DBCBackEndCompiler::compileConstructor(const std::shared_ptr<ParseTreeAggregate>& node) {
    const BasicOperator op = node->getOp();
    const TType type = node->getType();
    auto& args = node->getSequence();
    QOR_CHECK(!args.empty(), "false");
    const GW2DBCValue r = reserveForType(type);
    if (op == EOpConstructInt || op == EOpConstructBool || op == EOpConstructFloat) {
        // A plain copy that converts nothing: emitInstruction refuses a source from the other
        // bank, so the argument must already be of the result's bank.
        emitInstruction(GW2DBC_COPY, r, compileExpression(args[0]));
        return r;
    }
    // Vector components, or matrix elements column after column.
    const int n = r.nComponents();
    if (args.size() == 1) {
        const GW2DBCValue v = compileExpression(args[0]);
        // A matrix of one scalar is that scalar times the identity, as the language defines it
        // everywhere else (constant folding, the other back ends): element i is column i / s,
        // row i mod s.
        const int s = r.isMatrix() ? r.matrixSize() : 0;
        // For float2x2(5.0), s is 2: elements 0 and 3 have equal column and row and receive 5.0,
        // elements 1 and 2 are loaded with 0.0. For a vector s is 0, and testing that first both
        // fills each component and avoids dividing by zero. Since the target is one scalar at a
        // time, v has to be a scalar too.
        for (int i = 0; i < n; ++i) {
            if (s == 0 || i / s == i % s)
                emitInstruction(GW2DBC_COPY, r.getScalar(i), v);
            else
                emitLoadConstant(r.getScalar(i), floatConstant(0.0f));
        }
        return r;
    }
    QOR_CHECK(int(args.size()) <= n, "false");
    // Arguments are compiled and copied one after the other, so the temporary of one is released
    // before the next is compiled. Each must have a single component.
    for (std::size_t i = 0; i < args.size(); ++i)
        emitInstruction(GW2DBC_COPY, r.getScalar(int(i)), compileExpression(args[i]));
    return r;
}

// ---------------------------------------------------------------------------------------------
// Shapes.

const GW2DBCValue& GW2DBCBackEndCompiler::widerOf(const GW2DBCValue& a, const GW2DBCValue& b) {
    // A matrix counts as wider than a vector or scalar, and on a tie a is returned. The result is
    // a reference to one of the arguments, so it must not outlive them.
    if (a.isMatrix() != b.isMatrix()) return a.isMatrix() ? a : b;
    if (a.isMatrix()) return b.matrixSize() > a.matrixSize() ? b : a;
    return b.nComponents() > a.nComponents() ? b : a;
}

namespace {

// Allows a scalar into any shape, and otherwise demands equal component counts within one bank.
// The second check is needed because a float4 and a 2x2 matrix both have 4 components and would
// pass the third.
void checkShapeFits(const GW2DBCValue& v, const GW2DBCValue& targetType) {
    QOR_CHECK(v.type() == targetType.type(), "v.type() == targetType.type()");
    QOR_CHECK(!(v.nComponents() > 1 && !v.isMatrix() && targetType.isMatrix()),
              "! ( v.nComponents() > 1 && ! v.isMatrix() && targetType.isMatrix() )");
    QOR_CHECK(v.nComponents() == 1 || v.nComponents() == targetType.nComponents(),
              "v.nComponents() == 1 || v.nComponents() == targetType.nComponents()");
}

}  // namespace

// Returns a new register even if the shape already matches. compileArithmetic depends on this to
// have a left operand it may overwrite.
GW2DBCValue GW2DBCBackEndCompiler::castToShape(const GW2DBCValue& v, const GW2DBCValue& target) {
    checkShapeFits(v, target);
    const GW2DBCValue t = reserveLike(target);
    return move(t, v);
}

// For reading only, since the result may be v itself. A scalar becomes a vector at no cost by
// selecting its component several times, as in s.xxx. That doesn't work for a matrix, whose source
// fields hold a size but no swizzle, so there a filled temporary is made.
GW2DBCValue GW2DBCBackEndCompiler::broadcast(const GW2DBCValue& v, const GW2DBCValue& target) {
    checkShapeFits(v, target);
    if (v.nComponents() == target.nComponents() && sameMatrixShape(v, target)) return v;
    if (v.nComponents() > 1 || target.isMatrix()) return castToShape(v, target);
    return v.repeat(target.nComponents());
}

// Copies src into dest and spreads a scalar over the whole target. A vector or a 2x2 matrix takes
// one COPY; a 3x3 or 4x4 matrix takes one per column.
GW2DBCValue GW2DBCBackEndCompiler::move(const GW2DBCValue& dest, const GW2DBCValue& src) {
    if (dest.nComponents() > 1 && src.nComponents() == 1) {
        if (!dest.isMatrix()) {
            emitInstruction(GW2DBC_COPY, dest, src.repeat(dest.nComponents()));
        } else if (dest.matrixSize() == 2) {
            emitInstruction(GW2DBC_COPY, asVector(dest), src.repeat(4));
        } else {
            for (int c = 0; c < dest.matrixSize(); ++c) emitInstruction(GW2DBC_COPY, dest[c], src.repeat(dest.matrixSize()));
        }
        return dest;
    }
    // A copy that would change nothing is left out (v = v).
    if (dest.type() == src.type() && dest.registerIndex() == src.registerIndex() && dest.isMatrix() == src.isMatrix() &&
        !dest.isArray() && !src.isArray()) {
        // Vectors are compared by the order of their components, not just by mask: in v.xy = v.yx
        // the register and mask are the same, but the lists are 0, 1 and 1, 0, so the copy is
        // written.
        if (dest.isMatrix() ? dest.matrixSize() == src.matrixSize() : componentsOf(dest) == componentsOf(src))
            return dest;
    }
    emitInstruction(GW2DBC_COPY, dest, src);
    return dest;
}

// A single load sets each component named in the destination mask, so a vector needs one record. A
// matrix destination is split into vectors because its record has a size in place of a mask.
void GW2DBCBackEndCompiler::loadConstantInto(const GW2DBCValue& dest, const constUnion& constant) {
    if (!dest.isMatrix()) {
        emitLoadConstant(dest, constant);
    } else if (dest.matrixSize() == 2) {
        emitLoadConstant(asVector(dest), constant);
    } else {
        for (int c = 0; c < dest.matrixSize(); ++c) emitLoadConstant(dest[c], constant);
    }
}

// ---------------------------------------------------------------------------------------------
// Registers.

GW2DBCRegisterFile& GW2DBCBackEndCompiler::fileOf(RegisterType type) {
    return type == REGISTER_INT ? intFile_ : floatFile_;
}

RegisterType GW2DBCBackEndCompiler::registerTypeOf(TBasicType basicType) {
    switch (basicType) {
        case EbtFloat: return REGISTER_FLOAT;
        case EbtInt:
        case EbtBool: return REGISTER_INT;
        default: QOR_THROW("false");
    }
}

GW2DBCValue GW2DBCBackEndCompiler::lookupVariable(int32_t id, const std::string& name, const TType& type) {
    // A local gets its register at its first mention and keeps it, because the map holds on to the
    // value and with it the reservation. Parameters and outputs are already in the map when the
    // body is compiled.
    const auto it = variableMap_.find(id);
    if (it != variableMap_.end()) return it->second;
    return allocateVariable(id, name, type);
}

GW2DBCValue GW2DBCBackEndCompiler::allocateVariable(int32_t id, const std::string& /*name*/, const TType& type) {
    // A second allocation for the same id would split one variable over two registers, so it is
    // refused.
    QOR_CHECK(variableMap_.find(id) == variableMap_.end(), "variableMap_.find( id ) == variableMap_.end()");
    QOR_CHECK(!type.isSampler(), "!type.isSampler()");
    const GW2DBCValue value = reserveForType(type);
    variableMap_.emplace(id, value);
    return value;
}

GW2DBCValue GW2DBCBackEndCompiler::reserveForType(const TType& type) {
    GW2DBCRegisterFile& file = fileOf(registerTypeOf(type.getBasicType()));
    // For a matrix the nominal size is the number of columns, for a vector the number of
    // components, and 1 stands for a scalar.
    const int size = type.getNominalSize();
    if (type.isMatrix()) return file.reserveMatrix(size);
    if (size == 1) return file.reserveScalar();
    return file.reserveVector(size);
}

GW2DBCValue GW2DBCBackEndCompiler::reserveLike(const GW2DBCValue& like) { return fileOf(like.type()).reserve(like); }

GW2DBCValue GW2DBCBackEndCompiler::reserveVectorOfType(RegisterType type, int n) {
    return fileOf(type).reserveVector(n);
}

int GW2DBCBackEndCompiler::textureIndexOf(const std::shared_ptr<ParseTreeSymbol>& image) {
    return textureMap_[image->getId()];
}

int GW2DBCBackEndCompiler::typeCode(const TType& type) {
    QOR_CHECK(!type.isSampler(), "!type.isSampler()");
    const int size = type.getNominalSize();
    // Each code is the first of its family plus an offset, so a float3 is kFloat + 2 and a 3x3
    // matrix kFloat2x2 + 1. This holds as long as the constants of a family are consecutive;
    // matrices start at size 2, hence the different offset.
    QOR_CHECK(size >= 1 && size <= 4, "false");
    switch (type.getBasicType()) {
        case EbtFloat:
            if (type.isMatrix()) {
                QOR_CHECK(size >= 2, "false");
                return GW2DBCConstants::kFloat2x2 + size - 2;
            }
            return GW2DBCConstants::kFloat + size - 1;
        case EbtInt:
            QOR_CHECK(!type.isMatrix(), "false");
            return GW2DBCConstants::kInt + size - 1;
        case EbtBool:
            QOR_CHECK(!type.isMatrix(), "false");
            return GW2DBCConstants::kBool + size - 1;
        default: QOR_THROW("false");
    }
}

// ---------------------------------------------------------------------------------------------
// Instruction records.

std::span<unsigned char> GW2DBCBackEndCompiler::appendRecord(std::size_t length) {
    // New bytes are zero, so fields a record does not use read as 0. The span points into program_
    // and may dangle after the next growth, so a record has to be filled in before anything else
    // is appended.
    program_.resize(program_.size() + length, 0);
    return std::span<unsigned char>(program_).subspan(program_.size() - length);
}

namespace {

// The bank is a flag in the same word as the register number, so readers can tell int register 2
// from float register 2.
uint16_t registerWord(const GW2DBCValue& v) {
    return static_cast<uint16_t>(v.registerIndex() | (v.type() == REGISTER_INT ? GW2DBCConstants::registerTypeMask_ : 0));
}

}  // namespace

void GW2DBCBackEndCompiler::writeDestination(std::span<unsigned char> record, const GW2DBCValue& dest) {
    // A 3x3 matrix stores 2 in the size field and no mask. Sizes start at 2, so the field is at
    // least 1 for a matrix, and the 0 left by appendRecord means that no matrix is involved.
    U::writeShort(record, U::destRegisterPosition, registerWord(dest));
    if (dest.isMatrix())
        U::writeBits(record, U::matrixSizeRange, unsigned(dest.matrixSize() - 1));
    else
        U::writeBits(record, U::destMaskRange, dest.mask());
}

// Slot 1 is the ordinary source; slots 2 and 3 are the alternatives of a select and lie in its
// longer record. The tables for positions, swizzles and counts must keep the same slot order.
void GW2DBCBackEndCompiler::writeSource(std::span<unsigned char> record, int slot, const GW2DBCValue& src) {
    static const int32_t registerPositions[] = {U::srcRegisterPosition, U::alternativeARegisterPosition,
                                                U::alternativeBRegisterPosition};
    static const U::BitRange swizzleRanges[] = {U::srcSwizzleRange, U::alternativeASwizzleRange,
                                                U::alternativeBSwizzleRange};
    static const U::BitRange countRanges[] = {U::srcCountRange, U::alternativeACountRange, U::alternativeBCountRange};
    QOR_CHECK(slot >= 1 && slot <= 3, "false");
    U::writeShort(record, registerPositions[slot - 1], registerWord(src));
    if (src.isMatrix()) {
        // Source and destination share this one size field. Two matrices have equal sizes by
        // checkOperands, and in a vector and matrix product the destination writes only its mask,
        // so the field describes the matrix.
        U::writeBits(record, U::matrixSizeRange, unsigned(src.matrixSize() - 1));
        return;
    }
    const std::vector<int> selectors = componentsOf(src);
    QOR_CHECK(!selectors.empty() && selectors.size() <= 4, "src.nComponents() <= 4");
    unsigned swizzle = 0;
    // Two bits per component, the first in the highest pair: w then y (3, 1) gives 192 + 16 = 208.
    // The count is stored less one, so that 1 to 4 fit in two bits; here it is 1.
    for (std::size_t i = 0; i < selectors.size(); ++i) swizzle |= unsigned(selectors[i]) << (6 - 2 * i);
    U::writeBits(record, swizzleRanges[slot - 1], swizzle);
    U::writeBits(record, countRanges[slot - 1], unsigned(selectors.size() - 1));
}

void GW2DBCBackEndCompiler::checkOperands(GW2DBCOpcode opcode, const GW2DBCValue& dest, const GW2DBCValue& src) {
    // The named cases are the opcodes whose operands may differ: conversions change the bank,
    // products pair a vector with a matrix, and length, any and all reduce to one component.
    // Whatever falls to the default must agree in bank, component count and matrix shape.
    switch (int(opcode)) {
        case GW2DBC_FLOAT_TO_INT:
        case GW2DBC_INT_TO_FLOAT:
        case GW2DBC_FLOAT_TO_BOOL:
        case GW2DBC_BOOL_TO_FLOAT:
        case GW2DBC_INT_TO_BOOL:
        case GW2DBC_BOOL_TO_INT:
            QOR_CHECK(allButRegisterTypeEqual(dest, src), "allButRegisterTypeEqual( dest, src )");
            return;
        case GW2DBC_VECTOR_MATRIX_MULTIPLY:
        case GW2DBC_MATRIX_VECTOR_MULTIPLY:
            QOR_CHECK(vectorMatrixMatch(dest, src), "vectorMatrixMatch( dest, src )");
            return;
        case GW2DBC_LENGTH:
            QOR_CHECK(dest.nComponents() == 1, "dest.nComponents() == 1");
            QOR_CHECK(!src.isMatrix(), "! src.isMatrix()");
            return;
        case GW2DBC_ANY:
        case GW2DBC_ALL:
            QOR_CHECK(dest.nComponents() == 1, "dest.nComponents() == 1");
            QOR_CHECK(dest.type() == Qor::Kernforge::REGISTER_INT, "dest.type() == Qor::Kernforge::REGISTER_INT");
            QOR_CHECK(src.type() == Qor::Kernforge::REGISTER_INT, "src.type() == Qor::Kernforge::REGISTER_INT");
            return;
        default:
            QOR_CHECK(int(opcode) >= 1 && int(opcode) <= 62, "false");
            QOR_CHECK(typesEqual(dest, src), "typesEqual( dest, src )");
    }
}

void GW2DBCBackEndCompiler::emitInstruction(GW2DBCOpcode opcode, const GW2DBCValue& dest, const GW2DBCValue& src) {
    checkOperands(opcode, dest, src);
    QOR_CHECK(!dest.isArray() && !src.isArray(), "false");
    // The destination fields carry only a mask: the instruction takes the destination's
    // components in x, y, z, w order. A destination with an order of its own (a swizzled
    // target, the left operand of a comparison) has the source reordered to match, so the
    // source's j-th component still meets the destination's j-th.
    GW2DBCValue source = src;
    if (!dest.isMatrix() && !src.isMatrix() && dest.nComponents() == src.nComponents()) {
        const std::vector<int32_t>& order = dest.swizzleIndices();
        const int n = int(order.size());
        // Equality means that no component is repeated or left over, and it keeps the indexes into
        // places below n. Operands of different lengths, as in length or any, do not get this far.
        if (U::nBitsSet(dest.mask()) == n) {
            // places[k]: the place of the destination's k-th component from x.
            std::vector<int32_t> places(std::size_t(n), -1);
            bool permutation = true;
            for (int j = 0; j < n; ++j) {
                // For a destination v.zxy the order is 2, 0, 1 and places becomes 1, 2, 0. So x is
                // given the source's second component, y its third and z its first, just as v.zxy
                // = s asks.
                int32_t& place = places[std::size_t(order[std::size_t(j)])];
                if (place != -1) permutation = false;
                place = j;
            }
            if (permutation) source = src.applySwizzle(places);
        }
    }
    // Appended after the operand checks, so a refused instruction adds nothing to the program.
    const auto record = appendRecord(kInstructionLength);
    record[0] = static_cast<unsigned char>(opcode);
    writeDestination(record, dest);
    writeSource(record, 1, source);
}

void GW2DBCBackEndCompiler::emitLoadConstant(const GW2DBCValue& dest, const constUnion& constant) {
    const auto record = appendRecord(kInstructionLength);
    record[0] = GW2DBC_LOAD_CONSTANT;
    writeDestination(record, dest);
    // The constant takes the place of the source fields. A float uses four bytes, an int the low
    // 16 bits of its value, so the -1 of a decrement is stored as 65535. One value serves all
    // components in the mask, so no reordering is needed here.
    switch (constant.getType()) {
        case EbtFloat: U::writeFloat(record, U::srcRegisterPosition, constant.getFConst()); break;
        case EbtInt: U::writeShort(record, U::srcRegisterPosition, static_cast<uint16_t>(constant.getIConst())); break;
        case EbtBool: U::writeShort(record, U::srcRegisterPosition, constant.getBConst() ? 1 : 0); break;
        default: QOR_THROW("false");
    }
}

void GW2DBCBackEndCompiler::emitIf(const GW2DBCValue& condition) {
    const auto record = appendRecord(kInstructionLength);
    record[0] = GW2DBC_IF;
    writeSource(record, 1, condition);
}

void GW2DBCBackEndCompiler::emitElse() { appendRecord(kInstructionLength)[0] = GW2DBC_ELSE; }

void GW2DBCBackEndCompiler::emitEndif() { appendRecord(kInstructionLength)[0] = GW2DBC_ENDIF; }

void GW2DBCBackEndCompiler::emitSample(GW2DBCOpcode opcode, const GW2DBCValue& dest, const GW2DBCValue& coordinate,
                                       int textureIndex) {
    // The index field is limited to 255, the same bound as in writeTextureRecord, where the number
    // is declared in one byte.
    QOR_CHECK(textureIndex >= 0 && textureIndex <= 255, "false");
    const auto record = appendRecord(kInstructionLength);
    record[0] = static_cast<unsigned char>(opcode);
    writeDestination(record, dest);
    writeSource(record, 1, coordinate);
    U::writeBits(record, U::textureIndexRange, unsigned(textureIndex));
}

void GW2DBCBackEndCompiler::emitSelect(const GW2DBCValue& dest, const GW2DBCValue& condition, const GW2DBCValue& first,
                                       const GW2DBCValue& second) {
    // Writes its operands as given, without the shape check and reordering of emitInstruction;
    // agreement between them is up to the caller.
    const auto record = appendRecord(kSelectionLength);
    record[0] = GW2DBC_SELECT;
    writeDestination(record, dest);
    writeSource(record, 1, condition);
    writeSource(record, 2, first);
    writeSource(record, 3, second);
}

// ---------------------------------------------------------------------------------------------
// Declaration records.

void GW2DBCBackEndCompiler::appendString(const std::string& text) {
    program_.insert(program_.end(), text.begin(), text.end());
    program_.push_back(0);
}

void GW2DBCBackEndCompiler::writeVersion(int32_t version) {
    const auto record = appendRecord(5);
    record[0] = GW2DBCConstants::versionRecord_;
    // Positions passed to the write functions count bits: 8 is the byte after the record kind, so
    // the four-byte number fills the rest of the five bytes.
    U::writeInt(record, 8, version);
}

void GW2DBCBackEndCompiler::writeComment(const std::string& text) {
    // Long text is split over several records: 70000 characters become one of 65535 and one of
    // 4465. Empty text writes none.
    for (std::size_t done = 0; done < text.size();) {
        const std::size_t n = std::min(text.size() - done, kMaxCommentLength);
        const auto record = appendRecord(3);
        record[0] = GW2DBCConstants::commentRecord_;
        U::writeShort(record, 8, static_cast<uint16_t>(n));
        program_.insert(program_.end(), text.begin() + std::ptrdiff_t(done), text.begin() + std::ptrdiff_t(done + n));
        done += n;
    }
}

namespace {

// The type code and the value bytes of a metadata value; the type is known before any byte of
// the record is written, so a value of another type leaves no half record behind.
struct MetadataValue {
    int typeCode = 0;
    std::vector<unsigned char> bytes;

    void addFloat(float f) {
        unsigned char b[4];
        U::writeFloat(b, 0, f);
        bytes.insert(bytes.end(), b, b + 4);
    }
    void addShort(int32_t v) {
        unsigned char b[2];
        U::writeShort(b, 0, static_cast<uint16_t>(v));
        bytes.insert(bytes.end(), b, b + 2);
    }
};

// Leaves out untouched and returns false when the parameter has another type, which lets
// metadataValue try one type after another. The wider types are read as a run of floats in memory
// order, so a float3x3 gives nine.
template <typename T>
bool tryFloats(const Tidewire::ParameterBase& p, int code, MetadataValue& out) {
    if (!holds<T>(p)) return false;
    out.typeCode = code;
    const T& v = p.typedValue<T>();
    if constexpr (std::is_same_v<T, float>) {
        out.addFloat(v);
    } else {
        for (const float* f = v.begin(); f != v.begin() + sizeof(T) / sizeof(float); ++f) out.addFloat(*f);
    }
    return true;
}

template <typename T>
bool tryShorts(const Tidewire::ParameterBase& p, int code, MetadataValue& out) {
    if (!holds<T>(p)) return false;
    out.typeCode = code;
    const T& v = p.typedValue<T>();
    if constexpr (std::is_same_v<T, int> || std::is_same_v<T, bool>) {
        out.addShort(int32_t(v));
    } else {
        // The element count comes from the type's size, so an int3 gives three 16-bit words. Bools
        // are stored as words of 0 or 1 as well.
        for (int i = 0; i < int(sizeof(T) / sizeof(v[0])); ++i) out.addShort(int32_t(v[i]));
    }
    return true;
}

MetadataValue metadataValue(const Tidewire::ParameterBase& p) {
    using C = GW2DBCConstants;
    MetadataValue out;
    if (tryFloats<float>(p, C::kFloat, out) || tryFloats<float2>(p, C::kFloat2, out) ||
        tryFloats<float3>(p, C::kFloat3, out) || tryFloats<float4>(p, C::kFloat4, out) ||
        tryFloats<float2x2>(p, C::kFloat2x2, out) || tryFloats<float3x3>(p, C::kFloat3x3, out) ||
        tryFloats<float4x4>(p, C::kFloat4x4, out) || tryShorts<int>(p, C::kInt, out) ||
        tryShorts<int2>(p, C::kInt2, out) || tryShorts<int3>(p, C::kInt3, out) || tryShorts<int4>(p, C::kInt4, out) ||
        tryShorts<bool>(p, C::kBool, out) || tryShorts<bool2>(p, C::kBool2, out) ||
        tryShorts<bool3>(p, C::kBool3, out) || tryShorts<bool4>(p, C::kBool4, out))
        return out;
    // Text has no fixed size, so its bytes end with a zero; for the other types the type code
    // settles how many bytes follow. A type that matches nothing is refused.
    if (holds<QorString>(p)) {
        out.typeCode = C::kString;
        const QorString& text = p.typedValue<QorString>();
        out.bytes.assign(text.begin(), text.end());
        out.bytes.push_back(0);
        return out;
    }
    QOR_THROW("false");
}

}  // namespace

void GW2DBCBackEndCompiler::writeMetadataList(const ParserMetadataEntries& entries, unsigned char kind) {
    for (const ParserMetadataEntry& entry : entries) {
        QOR_CHECK(entry.parameter(), "false");
        const MetadataValue value = metadataValue(*entry.parameter());
        // The layout is kind, type code, zero-terminated name, value bytes. Kernel and parameter
        // metadata differ in the kind byte alone.
        program_.push_back(kind);
        program_.push_back(static_cast<unsigned char>(value.typeCode));
        const QorString name = entry.parameter()->name();
        appendString(std::string(name.begin(), name.end()));
        program_.insert(program_.end(), value.bytes.begin(), value.bytes.end());
    }
}

void GW2DBCBackEndCompiler::writeParameterMetadata(const std::string& name) {
    // A name the interface does not list simply gets no metadata.
    const auto it = interface_.parameterMap().find(name);
    if (it != interface_.parameterMap().end())
        writeMetadataList(it->second.metadata(), GW2DBCConstants::parameterMetadataRecord_);
}

void GW2DBCBackEndCompiler::writeParameterRecord(const std::string& name, int qualifier, int typeCode,
                                                 const GW2DBCValue& value) {
    const auto record = appendRecord(6);
    record[0] = GW2DBCConstants::parameterRecord_;
    record[1] = static_cast<unsigned char>(qualifier);
    record[2] = static_cast<unsigned char>(typeCode);
    // Bit 24 is byte 3, so the register word fills bytes 3 and 4, between the type code and the
    // last byte.
    U::writeShort(record, 24, registerWord(value));
    // This byte has two meanings, told apart by the type code: 2 is the size of a 2x2 matrix, but
    // for a float it is the mask of component z.
    record[5] = static_cast<unsigned char>(value.isMatrix() ? value.matrixSize() : int(value.mask()));
    appendString(name);
}

void GW2DBCBackEndCompiler::writeTextureRecord(const std::string& name, int index, int channels) {
    QOR_CHECK(index >= 0 && index <= 255, "false");
    const auto record = appendRecord(3);
    record[0] = GW2DBCConstants::textureRecord_;
    record[1] = static_cast<unsigned char>(index);
    record[2] = static_cast<unsigned char>(channels);
    // The name comes last, once the fixed fields are filled, because appending it may move the
    // buffer under the record's span.
    appendString(name);
}

}  // namespace Qor::Kernforge
