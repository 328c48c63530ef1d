// The composite emitters and the rows for matrices, element access, swizzles, regions, images,
// sampling, arrays, calls and returns.
#include "framework/kernforge/backend_vdx/IRtoSM4Instruction.h"
#include "framework/kernforge/backend_vdx/VdxAssert.h"
#include "framework/kernforge/qorir/FunctionPointerValue.h"
#include "framework/kernforge/qorir/Identifier.h"
#include "framework/kernforge/qorir/Instruction.h"
#include "framework/kernforge/type/MatrixType.h"
#include "framework/kernforge/type/Type.h"
#include "framework/kernforge/type/VectorType.h"

namespace Qor::Kernforge {

using namespace WGFShaderCompiler;
using I = ir::Instruction;

namespace {
// A matrix lies in consecutive registers, one per column, so column 2 of a matrix that starts at
// register 5 is register 7. The operand is taken by value, here and in the next helpers, which
// leaves the caller's operand as it was.
ShaderOperand column(ShaderOperand o, int32_t c) {
    o.OffsetRegisterIndex(c);
    return o;
}
// The same list serves both sides of an instruction: on a destination it names the components
// written, on a source the components read, in that order.
ShaderOperand comps(ShaderOperand o, std::vector<int32_t> list) {
    o.SetComponentList(list);
    return o;
}
ShaderOperand range(ShaderOperand o, int32_t n) {
    o.SetComponentRange(n);
    return o;
}
// Toggles the negate bit instead of setting it, so an operand that is already negated becomes
// positive again.
ShaderOperand neg(ShaderOperand o) {
    o.GetOperand().modifier ^= MODIFIER_NEG;
    o.GetOperand().modifierKind = 1;
    return o;
}
int32_t count(const ShaderOperand& o) { return static_cast<int32_t>(o.GetSwizzleIndices().Count()); }
bool isImmediate(const ShaderOperand& o) { return o.OperandType() == OPERAND_TYPE_IMMEDIATE32; }
// Reads the k-th listed component of an immediate as an integer. The component list is applied
// first: with the list {2, 0}, k = 0 reads component 2. Past the end of the list, k itself is the
// component, so an immediate without a list reads straight through.
int32_t immediateAt(const ShaderOperand& o, int32_t k) {
    const auto list = o.Components();
    const int32_t c = k < static_cast<int32_t>(list.size()) ? list[static_cast<size_t>(k)] : k;
    return static_cast<int32_t>(o.GetOperand().GetImmediateComponent(static_cast<uint32_t>(c)));
}
// Gives 0 for a null type or one that is not a matrix, so callers can ask without testing first.
// rowsOf and vectorDim follow the same rule.
int32_t columnsOf(const std::shared_ptr<Type>& t) {
    return t && t->isMatrix() ? static_cast<int32_t>(static_cast<const MatrixType&>(*t).columnDim()) : 0;
}
int32_t rowsOf(const std::shared_ptr<Type>& t) {
    return t && t->isMatrix() ? static_cast<int32_t>(static_cast<const MatrixType&>(*t).rowDim()) : 0;
}
int32_t vectorDim(const std::shared_ptr<Type>& t) {
    return t && t->isVector() ? static_cast<int32_t>(static_cast<const VectorType&>(*t).vectorDim()) : 0;
}
// Stands in for a result that is not wanted, such as the high half of an integer multiply.
ShaderOperand nullOp() {
    ShaderOperand n;
    n.GetOperand().type = OPERAND_TYPE_NULL;
    n.GetOperand().componentCount = 0;
    return n;
}
}  // namespace

// ---- composite emitters -------------------------------------------------------------------------

void IRtoSM4Instruction::emitLength(const std::shared_ptr<Type>& type, const ShaderOperand& dst,
                                    const ShaderOperand& src) {
    // Computes the length as the square root of the operand's dot product with itself. The product
    // goes to the destination's register under the source's component list, and the root then
    // reads the first of those components. For a source .xyz, dp3 writes .xyz and the root reads
    // .x.
    ShaderOperand d = dst;
    if (count(src) > 0) d.SetComponentList(src.Components());
    ShaderOperand d2 = d;
    // A scalar has no dot product, so it is squared by mul: -3 becomes 9, and the root gives 3,
    // its absolute value.
    if (!type->isVector()) {
        VDX_CHECK(count(src) == 1, "opdSrc.GetSwizzleIndices().size() == 1");
        emitBinary(vdxOpcode("mul"), d, src, src, false);
    } else {
        const int32_t n = vectorDim(type);
        if (n == 2) VDX_CHECK(count(src) == 2, "opdSrc.GetSwizzleIndices().size() == 2");
        else if (n == 3) VDX_CHECK(count(src) == 3, "opdSrc.GetSwizzleIndices().size() == 3");
        else if (n == 4) VDX_CHECK(count(src) == 4, "opdSrc.GetSwizzleIndices().size() == 4");
        else VDX_CHECK(false, "false && \"bad param size\"");
        // Relies on the two-, three- and four-component dot products having consecutive opcodes: n
        // = 3 gives OPCODE_DP2 + 1. The other dot products below pick their opcode the same way.
        emitBinary(OPCODE_DP2 + (n - 2), d, src, src, false);
    }
    // Every listed component of the destination gets the length.
    ShaderOperand all = dst;
    ShaderOperand from = comps(d2, {d2.Components().empty() ? 0 : d2.Components()[0]});
    emitUnary(vdxOpcode("sqrt"), all, from, false);
}

// Applies `op` column by column. The destination's component count serves both as the number of
// columns and as the number of rows, so the matrix must be square and the caller has to set that
// count first. A count of 3 emits three instructions, on registers +0, +1 and +2.
void IRtoSM4Instruction::emitMatrixColumnOp(int32_t op, std::vector<ShaderOperand>& operands) {
    const int32_t matDim = count(operands[0]);
    VDX_ASSERT(matDim >= 2);
    for (int32_t i = 0; i < matDim; ++i) {
        ShaderOperand d = column(operands[0], i), l = column(operands[1], i), r = column(operands[2], i);
        d.SetComponentRange(matDim);
        l.SetComponentRange(matDim);
        r.SetComponentRange(matDim);
        emitBinary(op, d, l, r, false);
    }
}

// Pairs each matrix column with the same one-component scalar. The scalar is read anew for every
// column, so it must not sit in a destination column that an earlier step has written.
void IRtoSM4Instruction::emitMatrixScalarOp(int32_t op, int32_t columns, const ShaderOperand& dst,
                                            const ShaderOperand& matrix, const ShaderOperand& srcScalar) {
    VDX_CHECK(count(srcScalar) == 1, "srcScalar.GetSwizzleIndices().size() == 1");
    for (int32_t i = 0; i < columns; ++i) emitBinary(op, column(dst, i), column(matrix, i), srcScalar, false);
}

// Kept apart from emitMatrixScalarOp because operand order matters for operations such as div:
// here the scalar is the left operand.
void IRtoSM4Instruction::emitScalarMatrixOp(int32_t op, int32_t columns, const ShaderOperand& dst,
                                            const ShaderOperand& srcScalar, const ShaderOperand& matrix) {
    VDX_CHECK(count(srcScalar) == 1, "srcScalar.GetSwizzleIndices().size() == 1");
    for (int32_t i = 0; i < columns; ++i) emitBinary(op, column(dst, i), srcScalar, column(matrix, i), false);
}

void IRtoSM4Instruction::emitReduce(int32_t op, ShaderOperand& dst, const ShaderOperand& src) {
    dst.SetComponents(0);
    ShaderOperand d = dst;
    const auto list = src.Components();
    const int32_t k = static_cast<int32_t>(list.size());
    if (k == 0) return;
    // When the source's first component already is the destination's x, the opening move would
    // copy a component onto itself and is left out.
    const bool alreadyX = src.OperandType() == OPERAND_TYPE_TEMP && src.OperandType() == dst.OperandType() &&
                          src.GetRegisterIndex() == dst.GetRegisterIndex() && list[0] == 0;
    if (!alreadyX) emitMov(dst, comps(src, {list[0]}));
    for (int32_t c = 1; c < k; ++c) emitBinary(op, dst, d, comps(src, {list[static_cast<size_t>(c)]}), false);
}

// Compares an image held in a register with an image known at compile time. One operand must be a
// resource, whose register index becomes the immediate side of the comparison; which side it
// stands on does not matter. Equals is the one operation accepted.
void IRtoSM4Instruction::emitImageCompare(const std::shared_ptr<ir::Instruction>& pInst,
                                          std::vector<ShaderOperand>& operands) {
    if (!pInst->operands()[0]->type()->isImage() || !pInst->operands()[1]->type()->isImage())
        VDX_CHECK(false, std::string("Unkown types for image comparison"));
    ShaderOperand* global = nullptr;
    ShaderOperand* other = nullptr;
    if (operands[1].OperandType() == OPERAND_TYPE_RESOURCE) {
        global = &operands[1];
        other = &operands[2];
    } else if (operands[2].OperandType() == OPERAND_TYPE_RESOURCE) {
        global = &operands[2];
        other = &operands[1];
    }
    VDX_CHECK(global != nullptr, "false && \"Error in image comparison, global image not found\"");
    VDX_CHECK(pInst->opcode() == I::Equals, "(pInst->opcode() == ir::Instruction::Equals) && \"Unsupported image comparison op\"");
    // An image argument holds the image's index as an integer: compared as floats, index 1 (a
    // denormal's bits) equals index 0 whenever the caller runs with denormals-are-zero.
    emitBinary(vdxOpcode("ieq"), operands[0], *other, ShaderOperand::makeImmediateInt(global->GetOperand().index[0].immediate),
               false);
}

// Both sides are image references held in registers, so neither has to be a resource, and both
// Equals and NotEquals are accepted. The comparison is on integers here as well.
void IRtoSM4Instruction::emitImageRefCompare(const std::shared_ptr<ir::Instruction>& pInst,
                                             std::vector<ShaderOperand>& operands) {
    if (!pInst->operands()[0]->type()->isImageRef() || !pInst->operands()[1]->type()->isImageRef())
        VDX_CHECK(false, std::string("Unknown types for image ref comparison"));
    int32_t op = 0;
    if (pInst->opcode() == I::Equals) op = vdxOpcode("ieq");
    else {
        VDX_CHECK(pInst->opcode() == I::NotEquals, "pInst->opcode() == ir::Instruction::NotEquals");
        op = vdxOpcode("ine");
    }
    emitBinary(op, operands[0], operands[1], operands[2], false);
}

// Compares column by column and folds the answers into one. Comparisons yield masks of all ones or
// all zeros, so bitwise operations can combine them: equality needs every element equal (eq with
// and), inequality needs one that differs (ne with or).
void IRtoSM4Instruction::emitMatrixCompare(const std::shared_ptr<ir::Instruction>& pInst,
                                           std::vector<ShaderOperand>& operands) {
    const auto pDstType = pInst->type();
    const auto l = pInst->operands()[0]->type(), r = pInst->operands()[1]->type();
    VDX_CHECK(pDstType && l && l->isMatrix() && r && r->isMatrix(), "pDstType && pLeftMatType && pRightMatType");
    VDX_CHECK(columnsOf(l) == columnsOf(r), "pLeftMatType->columnDim() == pRightMatType->columnDim()");
    const int32_t n = columnsOf(l);
    int32_t compare = 0, combine = 0;
    if (pInst->opcode() == I::Equals) {
        compare = vdxOpcode("eq");
        combine = vdxOpcode("and");
    } else if (pInst->opcode() == I::NotEquals) {
        compare = vdxOpcode("ne");
        combine = vdxOpcode("or");
    } else {
        VDX_CHECK(false, "false && \"Invalid matrix comparison\"");
    }
    // The destination's register doubles as the accumulator, so it needs room for one component
    // per row and not just for the single result.
    ShaderOperand acc = range(operands[0], n);
    ShaderOperand left = range(operands[1], rowsOf(l)), right = range(operands[2], rowsOf(r));
    // Each column compares all its rows; the accumulator holds one component per row.
    acc.SetComponentRange(rowsOf(l));
    emitBinary(compare, acc, left, right, false);
    ShaderOperand T = ShaderOperand::makeSourceOperand(OPERAND_TYPE_TEMP, static_cast<int32_t>(allocateScratchTemps(1)));
    T.SetComponentRange(rowsOf(l));
    ShaderOperand a = acc;
    // For three columns: the accumulator holds column 0's answer, then T takes column 1 and is
    // combined in, then column 2. Reusing T works because each answer is folded in before the next
    // one is written.
    for (int32_t k = 1; k < n; ++k) {
        emitBinary(compare, T, column(left, k), column(right, k), false);
        emitBinary(combine, acc, a, T, false);
    }
    ShaderOperand dst = operands[0];
    // Joins the row answers into x. When the destination is a temp, source and destination are the
    // same register starting at x, so emitReduce needs no opening move.
    emitReduce(combine, dst, acc);
}

// Multiplies a matrix stored by columns with a vector, one result component at a time. `dst` is
// written while `vector` and `matrix` are still being read, so it must share a register with
// neither, and `scratch` needs a register of its own. Both reference operands come back with
// changed component lists.
void IRtoSM4Instruction::emitMatrixVectorProduct(int32_t n, ShaderOperand& dst, const ShaderOperand& matrix,
                                                 const ShaderOperand& vector, ShaderOperand& scratch) {
    VDX_CHECK(n >= 2 && n <= 4, "false");
    const int32_t dp = OPCODE_DP2 + (n - 2);
    for (int32_t i = 0; i < n; ++i) {
        // Gathers row i across the columns, since a dot product reads its operand from one
        // register. For n = 2 and i = 0, scratch becomes (column0.x, column1.x), and dst.x =
        // column0.x * v.x + column1.x * v.y.
        for (int32_t j = 0; j < n; ++j) emitMov(comps(scratch, {j}), comps(column(matrix, j), {i}));
        dst.SetComponents(i);
        scratch.SetComponentRange(n);
        emitBinary(dp, dst, scratch, range(vector, n), false);
    }
}

// Multiplies the pair of components c0 and c1 of `src` by the upper left 2x2 part of the matrix.
// The result lands in a fresh temp, so several results can be held at once while `scratch` and
// `tmp` are used again for the next call.
ShaderOperand IRtoSM4Instruction::emitMatrix2Product(const ShaderOperand& matrix, const ShaderOperand& src, int32_t c0,
                                                     int32_t c1, const ShaderOperand& scratch, const ShaderOperand& tmp) {
    ShaderOperand out = ShaderOperand::makeSourceOperand(OPERAND_TYPE_TEMP, static_cast<int32_t>(allocateScratchTemps(1)));
    out.SetComponents(0, 1);
    // The product reads its vector from x and y, whatever list the operand had, so a pair such as
    // (z, y) must first be moved into those two places.
    emitMov(comps(scratch, {0, 1}), comps(src, {c0, c1}));
    // The corner stays in `scratch` while each row of the matrix is gathered in `tmp`: one
    // temp for both would overwrite the corner with the first row.
    ShaderOperand o = out, w = tmp;
    emitMatrixVectorProduct(2, o, matrix, comps(scratch, {0, 1}), w);
    return out;
}

// Applies a swizzle whose component numbers come as an integer immediate. The constant (2, 0)
// becomes a single move of src.zx into dst.xy. The list replaces any list that `src` had before.
void IRtoSM4Instruction::emitConstantSwizzle(ShaderOperand dst, ShaderOperand src, const ShaderOperand& constSwizzle) {
    VDX_CHECK(constSwizzle.GetOperand().type == OPERAND_TYPE_IMMEDIATE32,
              "constSwizzle.GetOperand().OperandType() == OPERAND_TYPE_IMMEDIATE32");
    // An immediate without a component list counts as one component, and masking with 3 keeps each
    // number within x to w.
    const int32_t k = std::max(1, count(constSwizzle));
    std::vector<int32_t> list;
    for (int32_t i = 0; i < k && i < 4; ++i) list.push_back(immediateAt(constSwizzle, i) & 3);
    src.SetComponentList(list);
    dst.SetComponentRange(k);
    emitMov(dst, src);
}

// Copies a helper function's return value into the register set aside for it under the function's
// scope name. That entry has to be in the register map before the return is translated. A return
// without a value emits nothing.
void IRtoSM4Instruction::emitReturnValue(const std::shared_ptr<ir::Instruction>& inst,
                                         std::vector<ShaderOperand>& operands, int32_t numOperands) {
    if (numOperands == 0) return;
    VDX_CHECK(numOperands < 2, "false && \"Invalid arguments to ret\"");
    const std::string key = std::string(inst->id().scopeName()) + "_RET_VAL";
    auto it = registerMap.find(key);
    VDX_ASSERT(it != registerMap.end());
    const int32_t numRegs = it->second.mNumReg;
    // Arrays are refused, and more than one register is accepted for a matrix alone. The loop
    // below then emits one move per register, which for a matrix means one per column.
    VDX_ASSERT(!it->second.mType.isArray() && ((numRegs == 1) || it->second.mType.isMatrix()));
    ShaderOperand dst = ShaderOperand::makeDestinationOperand(it->second.mRegType, it->second.mStartOffset);
    // A register has four components, so a larger nominal size, such as a matrix's, is capped at 4
    // for each move.
    dst.SetComponentRange(std::min(it->second.mType.getNominalSize(), 4));
    ShaderOperand src = operands[0];
    for (int32_t c = 0; c < numRegs; ++c) emitMov(column(dst, c), column(src, c));
}

// Loads the output coordinate into the temp of the instruction that first asks for it, and
// registers that temp as "outCoord" for later users. Since they read it again, the temp has to
// keep its value.
void IRtoSM4Instruction::setUpOutCoord(ShaderOperand dst) {
    if (m_outCoordReady) return;
    const int32_t saved = m_curStream;
    // The move goes to stream 4 whichever stream is current; the caller's stream is put back
    // below, so the code that follows continues where it was.
    m_curStream = 4;
    auto regI = registerMap.find("_inTexCoord");
    VDX_ASSERT(regI != registerMap.end());
    ShaderOperand src = ShaderOperand::makeTwoIndexOperand(regI->second.mRegType, regI->second.mStartOffset,
                                                           regI->second.mSecondIndex);
    src.GetOperand().indexDimension = 1;  // an input register has one index
    dst.SetComponents(0, 1);
    src.SetComponents(0, 1);
    emitMov(dst, src);
    // From here on a lookup of "outCoord" succeeds, and the OutCoord case copies from this temp
    // instead of calling this method again.
    registerMap["outCoord"] = RegInfo(OPERAND_TYPE_TEMP, dst.GetOperand().index[0].immediate, 1,
                                      TType(EbtFloat, EvqMember, 2), 0, false);
    m_outCoordTemp = dst.GetOperand().index[0].immediate;
    m_curStream = saved;
    m_outCoordReady = true;
}

// Builds the sample instruction by hand because it has four operands: destination, coordinate,
// resource and sampler, in that order. An opcode other than the two sample kinds emits nothing.
// The coordinate must already be in a temp or an input register.
void IRtoSM4Instruction::emitSample(const std::shared_ptr<ir::Instruction>& inst, ShaderOperand dst,
                                    ShaderOperand texCoordOp, ShaderOperand resource, ShaderOperand sampler) {
    int32_t op = -1;
    if (inst->opcode() == I::SampleLinear) op = OPCODE_SAMPLE_LINEAR;
    else if (inst->opcode() == I::SampleNearest) op = OPCODE_SAMPLE_NEAREST;
    else return;
    VDX_ASSERT((texCoordOp.GetOperand().type == OPERAND_TYPE_TEMP) || (texCoordOp.GetOperand().type == OPERAND_TYPE_INPUT));
    DovrShaderInstruction r(op);
    // A destination turns its component list into a write mask and a source turns it into a
    // swizzle. Operands fill the record in call order, so the order of the four calls below
    // matters.
    auto put = [&](ShaderOperand o, bool d) {
        if (d) o.SetMaskFromComponents();
        else o.SetSwizzleFromComponents();
        r.operands[r.operandCount++] = o.GetOperand();
    };
    put(dst, true);
    put(texCoordOp, false);
    put(resource, false);
    put(sampler, false);
    append(r);
}

// Emits the moves that translateReturn put off for the entry function: each recorded value goes
// from the register of its name to the output register chosen for it. A value must therefore have
// its register in the map by the time this runs.
void IRtoSM4Instruction::copyOutputs() {
    for (const auto& [name, out] : m_outputCopyMap) {
        auto tempI = registerMap.find(name);
        VDX_ASSERT(tempI != registerMap.end());
        ShaderOperand dst = ShaderOperand::makeSourceOperand(out.mRegType, out.mStartOffset);
        ShaderOperand src = ShaderOperand::fromRegInfo(tempI->second);
        dst.SetComponentRange(std::min(out.mType.getNominalSize(), 4));
        // Clears the component list that came with the register entry, so that the destination's
        // range alone decides how much is copied.
        src.GetSwizzleIndices() = SwizzleIndices();
        if (tempI->second.mType.isMatrix()) {
            for (int32_t i = 0; i < tempI->second.mNumReg; ++i) emitMov(column(dst, i), column(src, i));
        } else {
            emitMov(dst, src);
        }
    }
}

// ---- matrices, element access, swizzles ---------------------------------------------------------

void IRtoSM4Instruction::switchOnIndex(const ShaderOperand& index, int32_t n, const std::function<void(int32_t)>& body) {
    // Handles an index known only at run time. Component numbers and column offsets are fixed when
    // an instruction is built, so `body` is called once per possible value and emits that value's
    // code into its own case. For n = 3 the cases are 0, 1 and 2. No default case is emitted, so
    // for another index none of the bodies runs.
    ShaderOperand i = index;
    // The switch tests a single component: the first one listed, or x when the list is empty.
    if (count(i) != 1) i.SetComponentList({i.Components().empty() ? 0 : i.Components()[0]});
    emitSwitch(i);
    for (int32_t c = 0; c < n; ++c) {
        emitCase(c);
        body(c);
        emitBreak();
    }
    emitEndSwitch();
}

// `ops` starts with the result, so ops[i + 1] belongs to IR operand i, and opType(0) is the type
// of ops[1]. Keep this shift by one in mind when operand indices change.
void IRtoSM4Instruction::translateMatrixAndAccess(const std::shared_ptr<ir::Instruction>& inst,
                                                  std::vector<ShaderOperand>& ops, int32_t numOperands) {
    auto opType = [&](size_t i) { return inst->operands()[i]->type(); };
    switch (inst->opcode()) {
        case I::MatrixCompMul:
        case I::MatrixCompDiv: {
            std::vector<ShaderOperand> m = {ops[0], ops[1], ops[2]};
            // emitMatrixColumnOp takes the matrix size from the destination's component count,
            // which is why it is set on this copy first.
            m[0].SetComponentRange(columnsOf(inst->type()));
            emitMatrixColumnOp(vdxOpcode(inst->opcode() == I::MatrixCompMul ? "mul" : "div"), m);
            break;
        }
        case I::MatrixMul: {
            VDX_ASSERT(numOperands == 3);
            const auto a = opType(0), b = opType(1);
            VDX_CHECK(a && a->isMatrix() && b && b->isMatrix() && columnsOf(a) == columnsOf(b),
                      "pSrc0Type && pSrc1Type && (pSrc0Type->columnDim() == pSrc1Type->columnDim())");
            const int32_t n = columnsOf(a);
            VDX_CHECK(n >= 2 && n <= 4, "false");
            // The left matrix is stored by columns but read by rows, so its n rows are gathered in
            // n consecutive temps. This ends before the first result is written; the right matrix,
            // however, is still read while the result is built, so the two must not share
            // registers.
            const int32_t first = static_cast<int32_t>(allocateScratchTemps(static_cast<uint32_t>(n)));
            for (int32_t i = 0; i < n; ++i)
                for (int32_t j = 0; j < n; ++j)
                    emitMov(comps(ShaderOperand::makeDestinationOperand(OPERAND_TYPE_TEMP, first + i), {j}),
                            comps(column(ops[1], j), {i}));
            // Element r of column c is the dot product of row r on the left with column c on the
            // right. For n = 2, result column 0 gets x = (a0.x, a1.x) . b0 and y = (a0.y, a1.y) .
            // b0.
            for (int32_t c = 0; c < n; ++c)
                for (int32_t r = 0; r < n; ++r)
                    emitBinary(OPCODE_DP2 + (n - 2), comps(column(ops[0], c), {r}),
                               range(ShaderOperand::makeSourceOperand(OPERAND_TYPE_TEMP, first + r), n),
                               range(column(ops[2], c), n), false);
            break;
        }
        case I::ExtractVectorElement: {
            VDX_ASSERT(numOperands == 3);
            // A constant index needs one move from the chosen component. A run-time index needs
            // one case per component of the vector.
            if (isImmediate(ops[2])) {
                const int32_t elem = immediateAt(ops[2], 0);
                VDX_ASSERT(elem < 4 && elem >= 0);
                emitMov(ops[0], comps(ops[1], {elem}));
            } else {
                VDX_CHECK(opType(0)->isVector(), "pSrcType");
                switchOnIndex(ops[2], vectorDim(opType(0)), [&](int32_t c) { emitMov(ops[0], comps(ops[1], {c})); });
            }
            break;
        }
        case I::InsertVectorElement: {
            VDX_ASSERT(numOperands == 4);
            // Operand order here is result, new element, old vector, index. The whole old vector
            // is copied first and one component is then replaced; the other way round, the copy
            // would wipe out the new element.
            emitMov(ops[0], ops[2]);
            if (isImmediate(ops[3])) {
                const int32_t elem = immediateAt(ops[3], 0);
                VDX_ASSERT(elem < 4 && elem >= 0);
                emitMov(comps(ops[0], {elem}), ops[1]);
            } else {
                VDX_CHECK(opType(1)->isVector(), "pSrcType");
                switchOnIndex(ops[3], vectorDim(opType(1)), [&](int32_t c) { emitMov(comps(ops[0], {c}), ops[1]); });
            }
            break;
        }
        case I::ExtractMatrixColumn: {
            VDX_CHECK(opType(0)->isMatrix(), "pSrcType");
            const int32_t rows = rowsOf(opType(0));
            if (isImmediate(ops[2])) {
                const int32_t col = immediateAt(ops[2], 0);
                VDX_ASSERT(col < 4 && col >= 0);
                // With a constant index the column is a plain register offset: index 2 of a matrix
                // at register 4 reads register 6.
                emitMov(ops[0], range(column(ops[1], col), rows));
            } else {
                switchOnIndex(ops[2], columnsOf(opType(0)),
                              [&](int32_t c) { emitMov(ops[0], range(column(ops[1], c), rows)); });
            }
            break;
        }
        case I::InsertMatrixColumn: {
            VDX_ASSERT(numOperands == 4);
            const int32_t n = columnsOf(inst->type());
            if (isImmediate(ops[3])) {
                const int32_t insertCol = immediateAt(ops[3], 0);
                VDX_ASSERT(insertCol < 4 && insertCol >= 0);
                // With the position known, each column is written once, from the new column or
                // from the old matrix. Three columns take three moves, with no column copied and
                // then replaced.
                for (int32_t c = 0; c < n; ++c) emitMov(column(ops[0], c), c == insertCol ? ops[1] : column(ops[2], c));
            } else {
                // With a run-time index the old matrix is copied in full first, and the case that
                // runs then overwrites one column.
                for (int32_t c = 0; c < n; ++c) emitMov(column(ops[0], c), column(ops[2], c));
                switchOnIndex(ops[3], n, [&](int32_t c) { emitMov(column(ops[0], c), ops[1]); });
            }
            break;
        }
        case I::SwizzleRHS: {
            VDX_CHECK(ops[2].GetOperand().type == OPERAND_TYPE_IMMEDIATE32,
                      "constSwizzle.GetOperand().OperandType() == OPERAND_TYPE_IMMEDIATE32");
            emitConstantSwizzle(ops[0], ops[1], ops[2]);
            break;
        }
        // Writes some components of a vector and keeps the rest: the old vector is copied to the
        // result, then the value's components go to the places the constant lists. Three ways of
        // emitting those moves follow, and the first two need just one move.
        case I::SwizzleLHS: {
            VDX_ASSERT(numOperands == 4);
            VDX_CHECK(ops[2].GetOperand().type == OPERAND_TYPE_IMMEDIATE32,
                      "operands[2].GetOperand().OperandType() == OPERAND_TYPE_IMMEDIATE32");
            emitMov(ops[0], ops[1]);
            const int32_t n = std::max(1, count(ops[2]));
            std::vector<int32_t> L;
            for (int32_t i = 0; i < n; ++i) {
                const int32_t elem = immediateAt(ops[2], i);
                VDX_ASSERT(elem < 4 && elem >= 0);
                L.push_back(elem);
            }
            // Example lists: .xy is {0, 1} and in order; .yx is {1, 0}, a permutation of the first
            // n components; .zx is {2, 0} and neither, because component 2 lies outside the first
            // two.
            bool inOrder = true, permutation = true;
            std::vector<int> seen(4, 0);
            for (int32_t i = 0; i < n; ++i) {
                if (L[static_cast<size_t>(i)] != i) inOrder = false;
                // A target at or beyond n, or one listed twice, rules out the single move. `seen`
                // counts earlier uses of each target.
                if (L[static_cast<size_t>(i)] >= n || seen[static_cast<size_t>(L[static_cast<size_t>(i)])]++) permutation = false;
            }
            ShaderOperand value = ops[3];
            if (inOrder) {
                emitMov(comps(ops[0], L), range(value, n));
                break;
            }
            // W is the inverse mapping: for each target component it holds the component of the
            // value that belongs there. With L = {1, 0} and the value's list {0, 1}, W starts with
            // {1, 0}, and the move is result.xy = value.yx.
            std::vector<int32_t> W = value.Components();
            W.resize(4, 0);
            const auto valueList = value.Components();
            for (int32_t i = 0; i < n; ++i)
                W[static_cast<size_t>(L[static_cast<size_t>(i)])] =
                    i < static_cast<int32_t>(valueList.size()) ? valueList[static_cast<size_t>(i)] : i;
            if (permutation) {
                std::vector<int32_t> w(W.begin(), W.begin() + n);
                emitMov(range(ops[0], n), comps(value, w));
            } else {
                // One move per listed component covers the remaining lists. If a target is listed
                // twice, W holds the later entry, so both moves write the same component of the
                // value.
                for (int32_t i = 0; i < n; ++i)
                    emitMov(comps(ops[0], {L[static_cast<size_t>(i)]}),
                            comps(value, {W[static_cast<size_t>(L[static_cast<size_t>(i)])]}));
            }
            break;
        }
        default: VDX_CHECK(false, "false && \"Unhandled opcode\"");
    }
}

// ---- regions, images, sampling ------------------------------------------------------------------

void IRtoSM4Instruction::translateRegionAndImage(const std::shared_ptr<ir::Instruction>& inst,
                                                 std::vector<ShaderOperand>& ops) {
    // A region fits one register: x and y hold its lower bounds, z and w its upper bounds. The
    // cases below treat the two halves separately for that reason.
    const int32_t opMin = vdxOpcode("min"), opMax = vdxOpcode("max"), opAdd = vdxOpcode("add");
    // Finds the register that holds a per-image value. For a named image it is the map entry under
    // prefix plus name. For an image reference the index is known only at run time, so the operand
    // returned addresses the table `mapName` relative to that index.
    auto imageRegister = [&](const char* mapName, const std::string& prefix, const std::shared_ptr<Type>& argType,
                             const char* text) {
        VDX_CHECK(argType->isImage() || argType->isImageRef(), text);
        if (argType->isImage()) {
            auto it = registerMap.find(prefix + std::string(inst->operands()[0]->id().name()));
            VDX_ASSERT(it != registerMap.end());
            return ShaderOperand::fromRegInfo(it->second);
        }
        // The result's x component holds the index for the relative operand. A caller must
        // therefore use the returned operand in its first instruction that writes ops[0]; after
        // that write the index is gone.
        emitMov(comps(ops[0], {0}), ops[1]);
        auto mapI = registerMap.find(mapName);
        VDX_ASSERT(mapI != registerMap.end());
        ShaderOperand index = comps(ops[0], {0});
        return ShaderOperand::makeRelativeOperand(mapI->second.mRegType, mapI->second.mStartOffset, 0, OPERAND_TYPE_TEMP,
                                                  index.GetOperand().index[0].immediate, 0, 0);
    };
    switch (inst->opcode()) {
        case I::Nowhere:
            // Lower bounds of plus infinity and upper bounds of minus infinity make this the
            // neutral value for Union, since min(inf, a) = a and max(-inf, b) = b. IsEmpty holds
            // for it.
            emitMov(ops[0], ShaderOperand::makeImmediateFloat4(std::numeric_limits<float>::infinity(),
                                                               std::numeric_limits<float>::infinity(),
                                                               -std::numeric_limits<float>::infinity(),
                                                               -std::numeric_limits<float>::infinity()));
            break;
        case I::Everywhere:
            // The reverse signs make this the neutral value for Intersection: max(-inf, a) = a and
            // min(inf, b) = b.
            emitMov(ops[0], ShaderOperand::makeImmediateFloat4(-std::numeric_limits<float>::infinity(),
                                                               -std::numeric_limits<float>::infinity(),
                                                               std::numeric_limits<float>::infinity(),
                                                               std::numeric_limits<float>::infinity()));
            break;
        case I::Bounds: emitMov(range(ops[0], 4), ops[1]); break;
        case I::Union:
            // The smaller lower bounds and the larger upper bounds: (0, 0, 2, 2) and (1, 1, 3, 3)
            // give (0, 0, 3, 3).
            emitBinary(opMin, comps(ops[0], {0, 1}), comps(ops[1], {0, 1}), comps(ops[2], {0, 1}), false);
            emitBinary(opMax, comps(ops[0], {2, 3}), comps(ops[1], {2, 3}), comps(ops[2], {2, 3}), false);
            break;
        case I::Intersection:
            // Regions that do not meet come out with crossed bounds: (0, 0, 1, 1) and (2, 2, 3, 3)
            // give (2, 2, 1, 1). There is no special case for this here, as IsEmpty recognises
            // such a result.
            emitBinary(opMax, comps(ops[0], {0, 1}), comps(ops[1], {0, 1}), comps(ops[2], {0, 1}), false);
            emitBinary(opMin, comps(ops[0], {2, 3}), comps(ops[1], {2, 3}), comps(ops[2], {2, 3}), false);
            break;
        case I::Inset:
            // The amount moves both pairs of bounds inwards: (0, 0, 10, 10) inset by (2, 3) gives
            // (2, 3, 8, 7). Too large an amount crosses the bounds, which IsEmpty reports.
            emitBinary(opAdd, comps(ops[0], {0, 1}), comps(ops[1], {0, 1}), comps(ops[2], {0, 1}), false);
            emitBinary(opAdd, comps(ops[0], {2, 3}), comps(ops[1], {2, 3}), neg(comps(ops[2], {0, 1})), false);
            break;
        case I::Outset:
            // The same as Inset with the signs exchanged, so a positive amount makes the region
            // larger.
            emitBinary(opAdd, comps(ops[0], {0, 1}), comps(ops[1], {0, 1}), neg(comps(ops[2], {0, 1})), false);
            emitBinary(opAdd, comps(ops[0], {2, 3}), comps(ops[1], {2, 3}), comps(ops[2], {0, 1}), false);
            break;
        case I::IsEmpty:
            // A region is empty when on either axis the lower bound reaches the upper one;
            // equality counts, so (0, 0, 0, 5) is empty. The two answers are masks in x and y,
            // which the next instruction joins in x.
            emitBinary(vdxOpcode("ge"), comps(ops[0], {0, 1}), comps(ops[1], {0, 1}), comps(ops[1], {2, 3}), false);
            emitBinary(vdxOpcode("or"), comps(ops[0], {0}), comps(ops[0], {0}), comps(ops[0], {1}), false);
            break;
        case I::Transform: {
            const auto m = inst->operands()[0]->type();
            VDX_CHECK(m && m->isMatrix(), "pSrcType");
            // The two scratch temps serve all four corner products in turn, because each product's
            // result is returned in a temp of its own.
            ShaderOperand s = ShaderOperand::makeSourceOperand(OPERAND_TYPE_TEMP, static_cast<int32_t>(allocateScratchTemps(1)));
            ShaderOperand w = ShaderOperand::makeSourceOperand(OPERAND_TYPE_TEMP, static_cast<int32_t>(allocateScratchTemps(1)));
            // Components 0 and 2 are the two x bounds, 1 and 3 the two y bounds, so the four calls
            // take each x bound with each y bound.
            ShaderOperand c1 = emitMatrix2Product(ops[1], ops[2], 0, 3, s, w);
            ShaderOperand c2 = emitMatrix2Product(ops[1], ops[2], 0, 1, s, w);
            ShaderOperand c3 = emitMatrix2Product(ops[1], ops[2], 2, 3, s, w);
            ShaderOperand c4 = emitMatrix2Product(ops[1], ops[2], 2, 1, s, w);
            // The bounds of all four corners: a mirror or a turn may carry any corner to any side.
            const ShaderOperand* corners[4] = {&c1, &c2, &c3, &c4};
            // Each row names the operation, the component of the result it fills, and the
            // component of the transformed corners it looks at: 0 for x and 1 for y.
            const struct {
                int32_t opcode, destination, component;
            } bounds[4] = {{opMin, 0, 0}, {opMin, 1, 1}, {opMax, 2, 0}, {opMax, 3, 1}};
            for (const auto& b : bounds) {
                // The first two corners start each bound and the other two are folded in. A
                // quarter turn taking (x, y) to (-y, x) moves the corners of (0, 0, 2, 1) to (-1,
                // 0), (0, 0), (-1, 2) and (0, 2), which gives (-1, 0, 0, 2).
                emitBinary(b.opcode, comps(ops[0], {b.destination}), comps(c1, {b.component}), comps(c2, {b.component}),
                           false);
                for (int32_t k = 2; k < 4; ++k)
                    emitBinary(b.opcode, comps(ops[0], {b.destination}), comps(ops[0], {b.destination}),
                               comps(*corners[k], {b.component}), false);
            }
            // A third column holds the translation. It shifts the four corners alike, so it can be
            // added once to the finished bounds: x to components 0 and 2, y to 1 and 3. With (10,
            // 20), the bounds (-1, 0, 0, 2) become (9, 20, 10, 22). A 2x2 matrix has no such
            // column.
            if (columnsOf(m) == 3) {
                emitBinary(opAdd, comps(ops[0], {0, 2}), comps(ops[0], {0, 2}), comps(column(ops[1], 2), {0}), false);
                emitBinary(opAdd, comps(ops[0], {1, 3}), comps(ops[0], {1, 3}), comps(column(ops[1], 2), {1}), false);
            }
            break;
        }
        case I::DomainOfDefinition: {
            ShaderOperand reg = imageRegister("_vdx_DOD_ImageRefMap", "_vdx_DOD_", inst->operands()[0]->type(),
                                              "pArgType->isImage() || pArgType->isImageRef()");
            emitMov(range(ops[0], 4), range(reg, 4));
            break;
        }
        case I::PixelExtent: {
            ShaderOperand reg = imageRegister("_vdx_pixelSize_ImageRefMap", "_vdx_pixelSize_",
                                              inst->operands()[0]->type(), "argType->isImage() || argType->isImageRef()");
            emitMov(range(ops[0], 2), range(reg, 2));
            break;
        }
        case I::PixelAspectRatio: {
            VDX_CHECK(count(ops[0]) == 1, "operands[0].GetSwizzleIndices().size() == 1");
            ShaderOperand reg = imageRegister("_vdx_pixelSize_ImageRefMap", "_vdx_pixelSize_",
                                              inst->operands()[0]->type(), "argType->isImage() || argType->isImageRef()");
            // The ratio is x over y, so a pixel size of (2, 1) gives 2. The division has to be the
            // first write to ops[0], which may hold the image index.
            emitBinary(vdxOpcode("div"), ops[0], comps(reg, {0}), comps(reg, {1}), false);
            break;
        }
        case I::OutCoord:
            // The first OutCoord of a function loads the coordinate into its own destination;
            // later ones copy from the temp recorded then.
            if (registerMap.count("outCoord")) {
                emitMov(range(ops[0], 2), range(ShaderOperand::fromRegInfo(registerMap["outCoord"]), 2));
            } else {
                setUpOutCoord(ops[0]);
            }
            break;
        case I::SampleLinear:
        case I::SampleNearest: {
            VDX_ASSERT(inst->arity() >= 2);
            // In this variant the input pixel arrives in input register 1, so no sampler is used
            // and the coordinate operand is not looked at.
            if (m_simdBufferVariant) {
                emitMov(ops[0], ShaderOperand::makeSourceOperand(OPERAND_TYPE_INPUT, 1));
                break;
            }
            VDX_ASSERT(inst->operands().begin()[0]->type()->isImage());
            const std::string name(inst->operands()[0]->id().name());
            auto it = registerMap.find(name);
            VDX_ASSERT(it != registerMap.end());
            // Besides its resource register, an image that is sampled needs two constant-buffer
            // entries, an offset and a delta. Either one missing from the map, or held in another
            // kind of register, is refused.
            auto offset = registerMap.find(vdxOffsetName(name));
            VDX_CHECK(offset != registerMap.end(), "it != registerMap.end()");
            VDX_CHECK(offset->second.mRegType == OPERAND_TYPE_CONSTANT_BUFFER,
                      "it->second.mRegType == OPERAND_TYPE_CONSTANT_BUFFER");
            auto delta = registerMap.find(vdxDeltaName(name));
            VDX_CHECK(delta != registerMap.end(), "it != registerMap.end()");
            VDX_CHECK(delta->second.mRegType == OPERAND_TYPE_CONSTANT_BUFFER,
                      "it->second.mRegType == OPERAND_TYPE_CONSTANT_BUFFER");
            ShaderOperand t = ShaderOperand::makeSourceOperand(OPERAND_TYPE_TEMP, static_cast<int32_t>(allocateScratchTemps(1)));
            // Converts the coordinate as coordinate * delta - offset, in one mad with the offset
            // negated. With coordinate (3, 5), delta (0.5, 0.5) and offset (1, 1), the sampler
            // gets (0.5, 1.5).
            emitTernary(vdxOpcode("mad"), comps(t, {0, 1}), range(ops[2], 2),
                        range(ShaderOperand::fromRegInfo(delta->second), 2),
                        neg(range(ShaderOperand::fromRegInfo(offset->second), 2)));
            // The sampler routines read x and y only: z and w repeat y, so the stores of the
            // coordinates read nothing of the scratch temp's unwritten components.
            emitSample(inst, ops[0], comps(t, {0, 1, 1, 1}), ShaderOperand::makeSourceOperand(OPERAND_TYPE_RESOURCE, it->second.mStartOffset),
                       ShaderOperand::makeSourceOperand(OPERAND_TYPE_SAMPLER, 0));
            break;
        }
        default: VDX_CHECK(false, "false && \"Unhandled opcode\"");
    }
}

// ---- arrays -------------------------------------------------------------------------------------

void IRtoSM4Instruction::translateArrayAccess(const std::shared_ptr<ir::Instruction>& inst,
                                              std::vector<ShaderOperand>& ops, int32_t numOperands) {
    // One method serves both directions: ops[1] is the array and ops[2] the index in either case,
    // while ops[0] is the destination of a load and the value of a store.
    const bool load = inst->opcode() == I::MoveArrayElementToSSA;
    if (!load) VDX_ASSERT(numOperands == 3);
    ShaderOperand& array = load ? ops[1] : ops[1];
    ShaderOperand& index = load ? ops[2] : ops[2];
    const int32_t arrayType = array.OperandType();
    // Arrays in an unordered access view are addressed in bytes, so the index must be turned into
    // a byte offset before the raw load or store.
    if (arrayType == OPERAND_TYPE_UNORDERED_ACCESS_VIEW) {
        ShaderOperand t = ShaderOperand::makeSourceOperand(OPERAND_TYPE_TEMP, static_cast<int32_t>(allocateScratchTemps(1)));
        t.SetComponents(0);
        // One element is a register of 16 bytes for each lane: at a width of 4, index 3 lies at
        // byte 3 * 64 = 192, and at a width of 1 at byte 48. The multiply yields two halves; the
        // low one goes to t and the high one is discarded.
        emitTwoResults(OPCODE_IMUL, nullOp(), t, index, ShaderOperand::makeImmediateInt(m_vectorWidth * 16));
        if (load) {
            DovrShaderInstruction r(vdxOpcode("ld_raw"));
            ShaderOperand d = ops[0], a = t, v = array;
            d.SetMaskFromComponents();
            a.SetSwizzleFromComponents();
            v.SetSwizzleFromComponents();
            r.operands[0] = d.GetOperand();
            r.operands[1] = a.GetOperand();
            r.operands[2] = v.GetOperand();
            r.operandCount = 3;
            append(r);
        } else {
            // The store names the view as its destination, with the mask taken from the array
            // operand, followed by the byte offset and the value.
            DovrShaderInstruction r(OPCODE_STORE_RAW);
            ShaderOperand d = array, a = t, v = ops[0];
            d.SetMaskFromComponents();
            a.SetSwizzleFromComponents();
            v.SetSwizzleFromComponents();
            r.operands[0] = d.GetOperand();
            r.operands[1] = a.GetOperand();
            r.operands[2] = v.GetOperand();
            r.operandCount = 3;
            append(r);
        }
        return;
    }
    // Indexable temps are read and written; a parameter array (a constant buffer) is only read.
    VDX_CHECK(arrayType == OPERAND_TYPE_INDEXABLE_TEMP || (load && arrayType == OPERAND_TYPE_CONSTANT_BUFFER),
              "false && \"Unhandled opcode\"");
    const int32_t first = array.GetOperand().index[0].immediate;
    const int32_t components = count(ops[0]);
    ShaderOperand element;
    // A constant index becomes part of the operand itself, so no register has to be read to find
    // the element.
    if (isImmediate(index)) {
        element = ShaderOperand::makeTwoIndexOperand(arrayType, first, immediateAt(index, 0));
    } else {
        ShaderOperand idx = index;
        // The relative operand below takes its index from a register, so an index that lies in a
        // constant buffer is moved to a temp first.
        if (idx.OperandType() == OPERAND_TYPE_CONSTANT_BUFFER) {
            ShaderOperand t = ShaderOperand::makeSourceOperand(OPERAND_TYPE_TEMP, static_cast<int32_t>(allocateScratchTemps(1)));
            t.SetComponents(0);
            emitMov(t, comps(idx, {idx.Components().empty() ? 0 : idx.Components()[0]}));
            idx = t;
        }
        const int32_t c = idx.Components().empty() ? 0 : idx.Components()[0];
        // Records that this buffer is read through a run-time index, where the element reached
        // cannot be told from the instruction.
        if (arrayType == OPERAND_TYPE_CONSTANT_BUFFER) m_dynamicallyIndexedBuffers.insert(first);
        element = ShaderOperand::makeRelativeOperand(arrayType, first, 0, idx.OperandType(),
                                                     idx.GetOperand().index[0].immediate, idx.GetOperand().index[1].immediate, c);
    }
    // The element takes as many components as the value in ops[0], so a narrower value moves just
    // its own part of the register.
    element.SetComponentRange(components);
    if (load) emitMov(ops[0], element);
    else emitMov(element, ops[0]);
}

// ---- calls and returns --------------------------------------------------------------------------

void IRtoSM4Instruction::translateCall(const std::shared_ptr<ir::Instruction>& inst, std::vector<ShaderOperand>& ops) {
    // Parameters live in fixed registers listed in the callee's signature. A call therefore
    // becomes moves into those registers, the call itself, a move of the result, and moves back
    // for writable parameters, in that order.
    VDX_ASSERT(ops.size() > 0 && "numOperands > 0");
    const bool hasResult = !inst->type()->isVoid() && registerCount(inst->type()) > 0;
    // A call with a result has the result operand in front, which puts the label at 1; otherwise
    // the label comes first. The arguments start right after it.
    const size_t labelAt = hasResult ? 1 : 0;
    VDX_CHECK(ops.size() > labelAt, "numOperands > 0");
    const ShaderOperand label = ops[labelAt];
    const int32_t number = label.GetOperand().index[0].immediate;
    VDX_ASSERT(number >= 0 && number < (int32_t)m_functionSignatures.size());
    const auto& params = m_functionSignatures[static_cast<size_t>(number)];
    // Gathered arguments come in IR order; keep the IR values to tell images apart.
    std::vector<std::shared_ptr<ir::Value>> args;
    // The values skipped here must be the same ones that have no entry in `ops`; otherwise args[i]
    // and ops[firstArg + i] would stand for different arguments.
    for (const auto& v : inst->operands())
        if (!std::dynamic_pointer_cast<ir::FunctionPointerValue>(v) && v->type() && !v->type()->isVoid() &&
            !(v->type()->isString() || v->type()->isStruct())) {
            if (v->type()->isAtomic() && static_cast<const AtomicType&>(*v->type()).isAtomicSampleOption()) continue;
            args.push_back(v);
        }
    // The record is prepared here but appended further down, after the argument moves; appended
    // now, the callee would run before its parameters were set.
    DovrShaderInstruction call(OPCODE_CALL);
    ShaderOperand l = label;
    l.SetSwizzleFromComponents();
    call.operands[0] = l.GetOperand();
    call.operandCount = 1;
    bool anyWritable = false;
    auto shapeCheck = [](const std::pair<std::string, RegInfo>& pi) {
        const int32_t numRegs = pi.second.mNumReg;
        VDX_ASSERT(!pi.second.mType.isArray() && ((numRegs == 1) || pi.second.mType.isMatrix()));
    };
    auto paramOperand = [](const RegInfo& info) {
        ShaderOperand p = ShaderOperand::fromRegInfo(info);
        p.SetComponentRange(std::min(info.mType.getNominalSize(), 4));
        return p;
    };
    const size_t firstArg = labelAt + 1;
    const size_t argCount = ops.size() - firstArg;
    // The signature can have one entry more than there are arguments, because the result's
    // register comes last: two arguments and a result make three entries, and the loop stops after
    // two.
    for (size_t i = 0; i < argCount && i < params.size(); ++i) {
        const auto& pi = params[i];
        shapeCheck(pi);
        ShaderOperand param = paramOperand(pi.second);
        const ShaderOperand& arg = ops[firstArg + i];
        auto imageI = i < args.size() ? m_pImageNameToIndexMap->find(std::string(args[i]->id().name()))
                                      : m_pImageNameToIndexMap->end();
        // An image known by name is passed as its integer index, the form emitImageCompare
        // expects. An image without an entry in the index map is copied from its register like any
        // other argument.
        if (i < args.size() && args[i]->type()->isImage() && imageI != m_pImageNameToIndexMap->end()) {
            emitMov(param, ShaderOperand::makeImmediateInt(imageI->second));
        } else {
            // One move per register, so a matrix argument takes one move for each column.
            for (int32_t c = 0; c < pi.second.mNumReg; ++c) emitMov(column(param, c), column(arg, c));
        }
        if (pi.second.mWritable) anyWritable = true;
    }
    append(call);
    if (hasResult) {
        VDX_ASSERT(!params.empty());
        // The result is read from the last register entry of the signature, after the call has
        // filled it.
        const auto& pi = params.back();
        shapeCheck(pi);
        ShaderOperand result = paramOperand(pi.second);
        for (int32_t c = 0; c < pi.second.mNumReg; ++c) emitMov(column(ops[0], c), column(result, c));
    }
    if (anyWritable) {
        // Copies writable parameters back to the caller's arguments. This comes after the result's
        // move, so if both name the same register, the parameter's value is the one that stays.
        for (size_t i = 0; i < argCount && i < params.size(); ++i) {
            const auto& pi = params[i];
            if (!pi.second.mWritable) continue;
            shapeCheck(pi);
            ShaderOperand param = paramOperand(pi.second);
            const ShaderOperand& arg = ops[firstArg + i];
            // An immediate has no register to write to, so the value the callee left in that
            // parameter is dropped.
            if (arg.OperandType() == OPERAND_TYPE_IMMEDIATE32) continue;
            for (int32_t c = 0; c < pi.second.mNumReg; ++c) emitMov(column(arg, c), column(param, c));
        }
    }
}

// The entry function's return emits no code at this point: it reserves an output register and
// records which value belongs in it, and copyOutputs emits the move later. A helper's return
// copies its value at once through emitReturnValue.
void IRtoSM4Instruction::translateReturn(const std::shared_ptr<ir::Instruction>& inst, std::vector<ShaderOperand>& ops,
                                         int32_t numOperands) {
    if (m_isEntryFunction) {
        if (numOperands == 0) return;
        const auto pRetVal = inst->operands()[0];
        // One output register is reserved per return value, so types that need several registers,
        // or none, are refused.
        VDX_ASSERT(!pRetVal->type()->isMatrix() && !pRetVal->type()->isArray() && !pRetVal->type()->isVoid());
        const int32_t out = static_cast<int32_t>(allocateOutputs(1));
        const RegInfo info(OPERAND_TYPE_OUTPUT, out, 1, makeTType(pRetVal->type(), EvqFunctionParameterOut), 0, false);
        const std::string name(pRetVal->id().fullName());
        // The key is the value's full name, under which copyOutputs looks up the register holding
        // it. The parameter map gets the same entry with "_rval" added, which keeps it apart from
        // an entry under the plain name.
        m_outputCopyMap[name] = info;
        (*m_pParamRegMap)[name + "_rval"] = info;
        return;
    }
    emitReturnValue(inst, ops, numOperands);
}

}  // namespace Qor::Kernforge
