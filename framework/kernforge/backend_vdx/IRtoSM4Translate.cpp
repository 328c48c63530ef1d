// How one IR instruction becomes JIT instructions: operand gathering, constants, and the rows
// of every opcode the CPU back end accepts.
#include <cmath>
#include <cstring>

#include "framework/kernforge/backend_vdx/IRtoSM4Instruction.h"
#include "framework/kernforge/backend_vdx/VdxAssert.h"
#include "framework/kernforge/qorir/AtomicValue.h"
#include "framework/kernforge/qorir/ConstantAtomicValue.h"
#include "framework/kernforge/qorir/ConstantMatrixValue.h"
#include "framework/kernforge/qorir/ConstantVectorValue.h"
#include "framework/kernforge/qorir/Function.h"
#include "framework/kernforge/qorir/FunctionPointerValue.h"
#include "framework/kernforge/qorir/Identifier.h"
#include "framework/kernforge/qorir/Instruction.h"
#include "framework/kernforge/qorir/MatrixValue.h"
#include "framework/kernforge/qorir/Utils.h"
#include "framework/kernforge/qorir/VectorValue.h"
#include "framework/kernforge/type/MatrixType.h"
#include "framework/kernforge/type/Type.h"
#include "framework/kernforge/type/VectorType.h"

namespace Qor::Kernforge {

using namespace WGFShaderCompiler;
using I = ir::Instruction;

namespace {

// The fixed operands, built once when the library is loaded.
const ShaderOperand& nullOperand() {
    // The static is set on the first call and then shared by const reference. It fills the slot of
    // a result nobody wants, such as the remainder of an integer division or the high half of an
    // integer product.
    static const ShaderOperand o = [] {
        ShaderOperand n;
        n.GetOperand().type = OPERAND_TYPE_NULL;
        n.GetOperand().componentCount = 0;
        return n;
    }();
    return o;
}
// An integer 0 and a float 0.0 have the same bits, so this one immediate serves the float tests
// (ne, lt) as well as the integer ones (ine, ieq).
ShaderOperand zero() { return ShaderOperand::makeImmediateInt(0); }
ShaderOperand splat(float v) { return ShaderOperand::makeImmediateFloat4(v, v, v, v); }
ShaderOperand pi() { return splat(3.14159274f); }
ShaderOperand oneEighty() { return splat(180.0f); }
// log2 of e, about 1.4427, ties the natural functions to the base 2 opcodes: e^x is 2^(x * 1.4427)
// and ln x is log2(x) / 1.4427.
ShaderOperand log2e() {
    static const float v = static_cast<float>(std::log(2.718281828459) / std::log(2.0));
    return splat(v);
}
ShaderOperand intOne() { return ShaderOperand::makeImmediateInt(1); }
ShaderOperand floatImm(float v) { return ShaderOperand::makeImmediateFloat(v); }

// Toggles the sign modifier instead of setting it, so negating an operand that is already negated
// gives the plain operand back. The operand comes in by value, so the caller's copy keeps its
// sign.
ShaderOperand neg(ShaderOperand o) {
    o.GetOperand().modifier ^= MODIFIER_NEG;
    o.GetOperand().modifierKind = 1;
    return o;
}
// Assigns the modifier where neg toggles it: a negation already on the operand is dropped, which
// is right because |-x| equals |x|.
ShaderOperand absOf(ShaderOperand o) {
    o.GetOperand().modifier = MODIFIER_ABS;
    o.GetOperand().modifierKind = 1;
    return o;
}
// A matrix lies in consecutive registers, one column in each, so column c is the same operand c
// registers further on. This is why matrix constants and matrix results need their registers in
// one block.
ShaderOperand column(ShaderOperand o, int32_t c) {
    o.OffsetRegisterIndex(c);
    return o;
}
ShaderOperand comps(ShaderOperand o, std::vector<int32_t> list) {
    o.SetComponentList(list);
    return o;
}
ShaderOperand range(ShaderOperand o, int32_t n) {
    o.SetComponentRange(n);
    return o;
}
bool isImmediate(const ShaderOperand& o) { return o.OperandType() == OPERAND_TYPE_IMMEDIATE32; }
// Counts the selected components, not registers: a float3 operand gives 3 and a matrix operand
// gives the components selected in one column.
int32_t count(const ShaderOperand& o) { return static_cast<int32_t>(o.GetSwizzleIndices().Count()); }

int32_t rowsOf(const std::shared_ptr<Type>& t) {
    return t && t->isMatrix() ? static_cast<int32_t>(static_cast<const MatrixType&>(*t).rowDim()) : 0;
}
// Gives 0 for a null or non-matrix type, so a loop over the columns of such a type does nothing
// and a comparison with a real dimension fails.
int32_t columnsOf(const std::shared_ptr<Type>& t) {
    return t && t->isMatrix() ? static_cast<int32_t>(static_cast<const MatrixType&>(*t).columnDim()) : 0;
}
int32_t vectorDim(const std::shared_ptr<Type>& t) {
    return t && t->isVector() ? static_cast<int32_t>(static_cast<const VectorType&>(*t).vectorDim()) : 0;
}

// Registers of a type without refusing the types that have none (function pointers, blocks,
// type operands).
int32_t gatheredRegisterCount(const std::shared_ptr<Type>& t) {
    // A count of 0 makes translateInstruction pass over the operand. These types are caught here
    // because registerCount is not meant to be asked about them.
    if (!t || t->isVoid() || t->isString() || t->isStruct()) return 0;
    if (t->isAtomic() && static_cast<const AtomicType&>(*t).isAtomicSampleOption()) return 0;
    return IRtoSM4Instruction::registerCount(t);
}

}  // namespace

// Makes a one-register scratch operand that the translation uses both as source and as
// destination. The register goes back when the current instruction is finished, so the operand
// must not be kept for a later one.
ShaderOperand IRtoSM4Instruction::freshTemp(int32_t components) {
    ShaderOperand t = ShaderOperand::makeSourceOperand(OPERAND_TYPE_TEMP, static_cast<int32_t>(allocateScratchTemps(1)));
    t.SetComponentRange(components);
    return t;
}

// ---- gathering --------------------------------------------------------------------------------

bool IRtoSM4Instruction::translateInstruction(const std::shared_ptr<ir::Instruction>& inst) {
    VDX_CHECK(inst != nullptr, "pVal");
    // The scratch temps of the instruction's sequence are free again once it is translated.
    struct ScratchScope {
        IRtoSM4Instruction& t;
        // Being a destructor, this also runs on the early return for AllocNonSSA and Jump, and
        // after translateOpcode has appended the last record that reads a scratch temp. Giving the
        // temps back sooner would let a later step of the same sequence overwrite them.
        ~ScratchScope() {
            for (const auto& [first, n] : t.m_scratchTemps) t.giveBackTemps(first, n);
            // Without the clear, the next instruction would hand the same registers back a second
            // time, and two values could then be given one register.
            t.m_scratchTemps.clear();
        }
    } scratchScope{*this};
    std::vector<ShaderOperand> operands;
    // With a result, its operand is ops[0] and the sources start at ops[1]; without one, the
    // sources start at ops[0]. The rows in translateOpcode depend on this, for example Branch,
    // which reads its condition from ops[0].
    int32_t opdIdx = addResultOperand(operands, inst) ? 1 : 0;
    const auto opcode = inst->opcode();
    // These two append no instruction of their own. The test comes after addResultOperand, so that
    // call has been made for them as well.
    if (opcode == I::AllocNonSSA || opcode == I::Jump) return true;
    for (const auto& v : inst->operands()) {
        if (auto fp = std::dynamic_pointer_cast<ir::FunctionPointerValue>(v)) {
            // A function pointer becomes an operand only for a call, where it turns into the label
            // of the callee. Other opcodes pass over it.
            if (opcode != I::Call) continue;
            auto target = fp->targetFunction();
            VDX_CHECK(target != nullptr, "pFunc");
            // The callee's name must already be in labelMap, so functions have to get their labels
            // before a body that calls them is translated.
            auto it = labelMap.find(std::string(target->name()));
            VDX_ASSERT(it != labelMap.end());
            ShaderOperand l = ShaderOperand::makeSourceOperand(OPERAND_TYPE_LABEL, it->second);
            l.GetOperand().componentCount = 1;
            operands.push_back(l);
            ++opdIdx;
            continue;
        }
        // A skipped operand leaves no gap: the ones after it move down one place. So ops[i + 1]
        // matches inst->operands()[i] only while nothing before it was skipped.
        if (gatheredRegisterCount(v->type()) == 0) continue;
        if (auto c = std::dynamic_pointer_cast<ir::ConstantValue>(v)) {
            appendConstantOperand(c, operands);
            ++opdIdx;
            continue;
        }
        RegisterMap::iterator it = registerMap.end();
        // For MoveToSSA the input form of the name comes first: a value called p is looked up as
        // _vdx_AsInput_p, and only when that entry is missing under its own identifier. The order
        // matters when both entries exist.
        if (opcode == I::MoveToSSA) it = registerMap.find(vdxAsInputName(std::string(v->id().name())));
        if (it == registerMap.end()) it = findRegister(registerMap, v->id());
        VDX_CHECK(it != registerMap.end(), "false && \"operand not found\"");
        ShaderOperand o = ShaderOperand::fromRegInfo(it->second);
        // A register has four components, so the range stops at 4 even if the type's nominal size
        // is larger.
        o.SetComponentRange(std::min(it->second.mType.getNominalSize(), 4));
        operands.push_back(o);
        ++opdIdx;
    }
    // Guards the numbering: opdIdx must go up once for each operand pushed, since translateOpcode
    // uses it as numOperands to tell one form of an opcode from another.
    VDX_ASSERT((int)operands.size() == opdIdx);
    return translateOpcode(inst, operands, opdIdx);
}

void IRtoSM4Instruction::appendConstantOperand(const std::shared_ptr<ir::ConstantValue>& constant,
                                               std::vector<ShaderOperand>& operands) {
    // Scalars and vectors fit in an immediate operand, but a matrix does not, because its users
    // step from column to column by register index. Its columns are therefore moved into scratch
    // temps first, and the operand names the first of them.
    if (auto m = std::dynamic_pointer_cast<ir::ConstantMatrixValue>(constant)) {
        auto matrix = m->value();
        VDX_CHECK(matrix != nullptr, "pMatrix");
        const auto& columns = matrix->elements();
        const int32_t n = static_cast<int32_t>(columns.size());
        const uint32_t first = allocateScratchTemps(static_cast<uint32_t>(n));
        const int32_t rows = n ? static_cast<int32_t>(columns[0].size()) : 0;
        // Assigning through operator[] replaces an entry of the same name, so a matrix constant
        // used by several instructions is listed with the temps it was given last.
        registerMap[std::string(constant->id().fullName()) + "_MATRIX_IMM"] =
            RegInfo(OPERAND_TYPE_TEMP, static_cast<int32_t>(first), n, makeTType(constant->type(), EvqLocal), 0, false);
        for (int32_t i = 0; i < n; ++i) {
            float c[4];
            for (int32_t k = 0; k < 4; ++k) {
                const auto& col = columns[static_cast<size_t>(i)];
                // A column shorter than four repeats its last element: {1, 2} is stored as 1, 2,
                // 2, 2. An empty column gives zeros, which also keeps size() - 1 from wrapping
                // around.
                c[k] = col.empty() ? 0.0f : col[std::min<size_t>(static_cast<size_t>(k), col.size() - 1)];
            }
            emitMov(ShaderOperand::makeDestinationOperand(OPERAND_TYPE_TEMP, static_cast<int32_t>(first) + i),
                    ShaderOperand::makeImmediateFloat4(c[0], c[1], c[2], c[3]));
        }
        ShaderOperand o = ShaderOperand::makeSourceOperand(OPERAND_TYPE_TEMP, static_cast<int32_t>(first));
        o.SetComponentRange(rows);
        operands.push_back(o);
        return;
    }
    if (auto v = std::dynamic_pointer_cast<ir::ConstantVectorValue>(constant)) {
        auto vec = v->value();
        VDX_CHECK(vec != nullptr, "pConstVec");
        VDX_CHECK(vec->type() != nullptr, "pType");
        const auto& elements = vec->elements();
        // The words hold raw bits, whatever the element type. Entries past the last element stay
        // 0, and the component range set below keeps them out of the operand's selection.
        int32_t words[4] = {0, 0, 0, 0};
        for (size_t k = 0; k < elements.size() && k < 4; ++k) {
            const auto& e = elements[k];
            if (e->type()->isAtomicFloat()) {
                const float f = e->getFloat();
                // Copies the bit pattern without converting the value: 1.0f becomes 0x3F800000,
                // not the integer 1.
                std::memcpy(&words[k], &f, 4);
            } else if (e->type()->isAtomicInt()) {
                words[k] = e->getInt();
            } else {
                // A constant true is the integer 1, while a comparison leaves a mask with all bits
                // set. Code that reads a bool has to cope with both forms.
                words[k] = e->getBool() ? 1 : 0;
            }
        }
        ShaderOperand o = ShaderOperand::makeImmediateInt4(words[0], words[1], words[2], words[3]);
        o.SetComponentRange(static_cast<int32_t>(elements.size()));
        operands.push_back(o);
        return;
    }
    if (auto a = std::dynamic_pointer_cast<ir::ConstantAtomicValue>(constant)) {
        auto value = a->value();
        VDX_CHECK(value != nullptr, "pConst");
        if (value->type()->isAtomicFloat()) operands.push_back(ShaderOperand::makeImmediateFloat(value->getFloat()));
        else if (value->type()->isAtomicInt()) operands.push_back(ShaderOperand::makeImmediateInt(value->getInt()));
        else operands.push_back(ShaderOperand::makeImmediateInt(value->getBool() ? 1 : 0));
        return;
    }
    VDX_CHECK(false, "false && \"unknown constant type\"");
}

// ---- dispatch ---------------------------------------------------------------------------------

bool IRtoSM4Instruction::translateOpcode(const std::shared_ptr<ir::Instruction>& inst,
                                         std::vector<ShaderOperand>& operands, int32_t numOperands) {
    auto& ops = operands;
    const auto type = inst->type();
    // Counts the IR operands from 0, without the result, so in an instruction with a result
    // opType(0) is the type of ops[1].
    auto opType = [&](size_t i) { return inst->operands()[i]->type(); };
    // The void test comes first so that isIntType is not asked about instructions that yield
    // nothing.
    const bool isInt = type && !type->isVoid() && isIntType(type);
    auto tail = [&](int32_t op, ShaderOperand a, ShaderOperand b) { emitBinary(op, ops[0], a, b, false); };
    const int32_t opFtoi = vdxOpcode("ftoi"), opItof = vdxOpcode("itof"), opUtof = vdxOpcode("utof");
    const int32_t opAnd = vdxOpcode("and"), opOr = vdxOpcode("or"), opXor = vdxOpcode("xor");
    const int32_t opNe = vdxOpcode("ne"), opIne = vdxOpcode("ine"), opIeq = vdxOpcode("ieq");
    const int32_t opAdd = vdxOpcode("add"), opMul = vdxOpcode("mul"), opDiv = vdxOpcode("div");
    const int32_t opMad = vdxOpcode("mad"), opRoundNi = vdxOpcode("round_ni"), opLt = vdxOpcode("lt");
    const int32_t opMovc = vdxOpcode("movc"), opGe = vdxOpcode("ge");

    switch (inst->opcode()) {
        // ---- conversions and moves
        case I::BoolToFloat:
            // True may be 1 or a mask with all bits set. Keeping bit 0 turns both into 1, and utof
            // then gives 1.0; converting the mask 0xFFFFFFFF directly would give about 4.29e9.
            emitBinary(opAnd, ops[0], ops[1], intOne(), false);
            emitUnary(opUtof, ops[0], ops[0], false);
            break;
        case I::BoolToInt: emitBinary(opAnd, ops[0], ops[1], intOne(), false); break;
        case I::FloatToBool:
            emitBinary(opNe, ops[0], ops[1], zero(), false);
            // Cuts the comparison mask down to 1, so the stored bool has the same form as a
            // constant true.
            emitBinary(opAnd, ops[0], ops[0], intOne(), false);
            break;
        case I::IntToBool:
            emitBinary(opIne, ops[0], ops[1], zero(), false);
            emitBinary(opAnd, ops[0], ops[0], intOne(), false);
            break;
        case I::FloatToInt: emitUnary(opFtoi, ops[0], ops[1], false); break;
        case I::IntToFloat: emitUnary(opItof, ops[0], ops[1], false); break;
        case I::ImageToImageRef: {
            // An image reference is just the image's number in this map, held as an integer. The
            // map must be set and must contain the image before this instruction is translated.
            auto it = m_pImageNameToIndexMap->find(std::string(inst->operands()[0]->id().name()));
            VDX_ASSERT(it != m_pImageNameToIndexMap->end());
            emitMov(ops[0], ShaderOperand::makeImmediateInt(it->second));
            break;
        }
        case I::MakeRegion: emitMov(ops[0], ops[1]); break;
        case I::MakeBoolVector:
        case I::MakeIntVector:
        case I::MakeFloatVector: {
            VDX_ASSERT(inst->type()->isVector());
            VDX_ASSERT((*inst->operands().begin())->type()->isAtomic());
            // Two operands mean the result and one source, so the source's first component is
            // copied to the whole vector: a three-component vector made from x gets x, x, x.
            if (numOperands == 2) {
                const int32_t c = ops[1].Components().empty() ? 0 : ops[1].Components()[0];
                emitMov(range(ops[0], vectorDim(type)), comps(ops[1], {c, c, c, c}));
            } else {
                // Source k fills component k - 1, so ops[1] goes to component 0 and ops[3] to
                // component 2. A separate mov for each one leaves the components already written
                // alone.
                for (int32_t k = 1; k < numOperands; ++k) emitMov(comps(ops[0], {k - 1}), ops[static_cast<size_t>(k)]);
            }
            break;
        }
        case I::MakeFloatMatrix: {
            const int32_t dimension = columnsOf(type);
            VDX_CHECK(type && type->isMatrix(), "pDstType");
            // The sources are whole columns, so a matrix of 3 columns needs exactly 4 operands,
            // the result included.
            VDX_CHECK(operands.size() == size_t(1 + dimension), "operands.size() == 1+dimension");
            for (int32_t c = 0; c < dimension; ++c) emitMov(column(ops[0], c), ops[static_cast<size_t>(c) + 1]);
            break;
        }
        case I::MoveToSSA:
        case I::Assign: {
            VDX_CHECK(!inst->operands().empty(), "pInst->operands().begin() != pInst->operands().end()");
            if (type->isMatrix()) {
                const auto& src = inst->operands()[0];
                // A source whose type is not a matrix passes only if it is a global writable
                // value; its registers are then read column by column like those of a matrix.
                if (!src->type()->isMatrix() && !ir::Utils::isGlobalWritable(src))
                    VDX_CHECK(false, "false && \"invalid matrix op\"");
                for (int32_t c = 0; c < columnsOf(type); ++c) emitMov(column(ops[0], c), column(ops[1], c));
            } else {
                emitMov(ops[0], ops[1]);
            }
            break;
        }
        case I::MoveToNonSSA:
            // The direction is reversed here: ops[0] is the value and ops[1] the variable that
            // receives it.
            if (inst->operands()[0]->type()->isMatrix()) {
                for (int32_t c = 0; c < columnsOf(opType(0)); ++c) emitMov(column(ops[1], c), column(ops[0], c));
            } else {
                emitMov(ops[1], ops[0]);
            }
            break;
        case I::AllocNonSSA:
        case I::Jump:
        case I::InteriorReturn: break;

        // ---- arithmetic
        case I::Negate:
            if (type->isMatrix()) {
                for (int32_t c = 0; c < columnsOf(type); ++c) emitMov(column(ops[0], c), neg(column(ops[1], c)));
            } else if (isInt) {
                // Integers are negated as 0 + (-x) with iadd, where the modifier means integer
                // negation. On a mov it flips the float sign bit, which would turn 5 into
                // 0x80000005 instead of -5.
                emitBinary(vdxOpcode("iadd"), ops[0], zero(), neg(ops[1]), false);
            } else if (isBoolType(type)) {
                VDX_CHECK(false, "false && \"Shouldn't this be a logical Not instead of Neg?\"");
            } else {
                emitMov(ops[0], neg(ops[1]));
            }
            break;
        case I::Add:
        case I::Subtract:
        case I::Divide: {
            VDX_ASSERT(numOperands == 3);
            const bool divide = inst->opcode() == I::Divide;
            if (divide && isInt) {
                VDX_CHECK(!type->isMatrix(), "!pInst->type()->isMatrix()");
                // A constant divisor is tested now, so no test has to run in the kernel. Only the
                // components the operand selects count: the pair (3, 5) is stored as 3, 5, 0, 0,
                // and the two padding zeros are not looked at.
                if (isImmediate(ops[2])) {
                    bool allNonZero = true;
                    for (int32_t k = 0; k < count(ops[2]) && k < 4; ++k)
                        if (ops[2].GetOperand().GetImmediateComponent(static_cast<uint32_t>(ops[2].Components()[k])) == 0)
                            allNonZero = false;
                    if (allNonZero) {
                        emitTwoResults(OPCODE_IDIV, ops[0], nullOperand(), ops[1], ops[2]);
                    } else {
                        ShaderOperand label = ShaderOperand::makeSourceOperand(OPERAND_TYPE_LABEL, -1);
                        // The divisor is known to hold a zero, so the exception record gets a
                        // condition that is constantly true and no division is appended. The label
                        // index -1 stands in as its second operand.
                        emitExceptc(intOne(), label);
                    }
                } else {
                    if (count(ops[2]) == 1) {
                        // The result register doubles as scratch for the zero test. The order is
                        // fixed: test, exceptc, then the division, which overwrites the test with
                        // the quotient.
                        emitBinary(opIeq, comps(ops[0], {0}), ops[2], zero(), false);
                    } else {
                        emitBinary(opIeq, range(ops[0], count(ops[2])), ops[2], zero(), false);
                        ShaderOperand d = range(ops[0], count(ops[2]));
                        ShaderOperand x = d;
                        // Combines the per-component tests into component 0, which exceptc reads.
                        // For the divisor (4, 0, 2) the masks are 0, all ones, 0, and their or is
                        // non-zero, so one zero component is enough.
                        emitReduce(opOr, x, d);
                    }
                    ShaderOperand label = ShaderOperand::makeSourceOperand(OPERAND_TYPE_LABEL, -1);
                    emitExceptc(comps(ops[0], {0}), label);
                    // IDIV writes quotient and remainder; the null operand drops the remainder.
                    // Both sources are read here, after the result register has been used for the
                    // test, so that register must not be one of theirs.
                    emitTwoResults(OPCODE_IDIV, ops[0], nullOperand(), ops[1], ops[2]);
                }
                break;
            }
            const int32_t op = divide ? opDiv : (isInt ? vdxOpcode("iadd") : opAdd);
            // Subtraction has no opcode of its own: it is an addition with the second operand
            // negated. For a scalar minus a matrix the sign therefore sits on the matrix operand.
            ShaderOperand b = inst->opcode() == I::Subtract ? neg(ops[2]) : ops[2];
            if (type->isMatrix()) {
                const bool m1 = opType(0)->isMatrix(), m2 = opType(1)->isMatrix();
                const int32_t dimension = columnsOf(type);
                if (m1 && m2) {
                    // Component ranges are set on copies, so the lists in ops stay as they were
                    // gathered.
                    std::vector<ShaderOperand> m = {ops[0], ops[1], b};
                    for (auto& o : m) o.SetComponentRange(rowsOf(type));
                    m[0].SetComponentRange(dimension);
                    emitMatrixColumnOp(op, m);
                } else if (m1) {
                    VDX_CHECK(columnsOf(opType(0)) == dimension, "pMat && (dimension == (int)pMat->columnDim())");
                    emitMatrixScalarOp(op, dimension, ops[0], ops[1], b);
                } else if (m2) {
                    VDX_CHECK(columnsOf(opType(1)) == dimension, "pMat && (dimension == (int)pMat->columnDim())");
                    emitScalarMatrixOp(op, dimension, ops[0], ops[1], b);
                } else {
                    VDX_CHECK(false, "Invalid matrix op");
                }
            } else {
                tail(op, ops[1], b);
            }
            break;
        }
        case I::Multiply: {
            VDX_ASSERT(numOperands == 3);
            const bool m1 = opType(0)->isMatrix(), m2 = opType(1)->isMatrix();
            if (type->isMatrix()) {
                // Two matrices under this opcode are refused. Componentwise and algebraic products
                // have opcodes of their own, handled in translateMatrixAndAccess.
                VDX_CHECK(!(m1 && m2), "false && \"Wrong opcode for matrix-matrix mul\"");
                const int32_t dimension = columnsOf(type);
                if (m1) {
                    VDX_CHECK(columnsOf(opType(0)) == dimension, "pMat && (dimension == static_cast<int>(pMat->columnDim()))");
                    emitMatrixScalarOp(opMul, dimension, ops[0], ops[1], ops[2]);
                } else if (m2) {
                    VDX_CHECK(columnsOf(opType(1)) == dimension, "pMat && (dimension == static_cast<int>(pMat->columnDim()))");
                    emitScalarMatrixOp(opMul, dimension, ops[0], ops[1], ops[2]);
                } else {
                    VDX_CHECK(false, "Invalid matrix op");
                }
            } else if (m2) {
                const int32_t n = columnsOf(opType(1));
                VDX_CHECK(n >= 2 && n <= 4, "false");
                // Relies on DP2, DP3 and DP4 having consecutive numbers: n = 3 gives DP2 + 1,
                // which is DP3. The check above keeps n between 2 and 4.
                const int32_t dp = OPCODE_DP2 + (n - 2);
                // Row vector times matrix: component c of the result is the dot product of the
                // vector with column c.
                for (int32_t c = 0; c < n; ++c) emitBinary(dp, comps(ops[0], {c}), range(ops[1], n), range(column(ops[2], c), n), false);
            } else if (m1) {
                const int32_t n = columnsOf(opType(0));
                ShaderOperand scratch = freshTemp(n);
                ShaderOperand dst = ops[0];
                emitMatrixVectorProduct(n, dst, ops[1], ops[2], scratch);
            } else if (isInt) {
                // IMUL yields a 64-bit product in two halves. The high half goes to the null
                // operand, so the result is the low 32 bits and wraps on overflow.
                emitTwoResults(OPCODE_IMUL, nullOperand(), ops[0], ops[1], ops[2]);
            } else {
                tail(opMul, ops[1], ops[2]);
            }
            break;
        }
        case I::Increment:
        case I::Decrement: {
            const bool f = isFloatType(type);
            ShaderOperand one = f ? floatImm(1.0f) : intOne();
            // The step of -1 is the immediate 1 with the sign modifier, so both opcodes share one
            // add. Only the result is written; the operand itself keeps its value.
            if (inst->opcode() == I::Decrement) one = neg(one);
            const int32_t op = f ? opAdd : vdxOpcode("iadd");
            if (type->isMatrix()) emitMatrixScalarOp(op, columnsOf(type), ops[0], ops[1], one);
            else tail(op, ops[1], one);
            break;
        }
        case I::Mod:
            // Computes x - y * floor(x / y), so the result takes the sign of y: for x = -1 and y =
            // 3 the floor is -1 and the result -1 + 3 = 2. Both sources are read again after
            // ops[0] is first written, so the result must not share a register with them; the
            // other sequences that reread a source need the same.
            emitBinary(opDiv, ops[0], ops[1], ops[2], false);
            emitUnary(opRoundNi, ops[0], ops[0], false);
            emitBinary(opMul, ops[0], ops[2], ops[0], false);
            emitBinary(opAdd, ops[0], ops[1], neg(ops[0]), false);
            break;
        case I::Pow: tail(vdxOpcode("pow"), ops[1], ops[2]); break;
        case I::ExpE:
            // Uses e^x = 2^(x * log2 e): x = 1 gives 2^1.4427, about 2.718.
            emitBinary(opMul, ops[0], ops[1], log2e(), false);
            emitUnary(vdxOpcode("exp"), ops[0], ops[0], false);
            break;
        case I::LogE:
            emitUnary(vdxOpcode("log"), ops[0], ops[1], false);
            emitBinary(opDiv, ops[0], ops[0], log2e(), false);
            break;
        case I::Exp2: emitUnary(vdxOpcode("exp"), ops[0], ops[1], false); break;
        case I::Log2: emitUnary(vdxOpcode("log"), ops[0], ops[1], false); break;
        case I::Sqrt: emitUnary(vdxOpcode("sqrt"), ops[0], ops[1], false); break;
        case I::InverseSqrt: emitUnary(vdxOpcode("rsq"), ops[0], ops[1], false); break;
        // SINCOS has two destinations, sine first and cosine second. The second one travels in
        // emitBinary's first source slot, and the unwanted one is the null operand.
        case I::Sin: emitBinary(OPCODE_SINCOS, ops[0], nullOperand(), ops[1], false); break;
        case I::Cos: emitBinary(OPCODE_SINCOS, nullOperand(), ops[0], ops[1], false); break;
        case I::Tan: emitUnary(vdxOpcode("tan"), ops[0], ops[1], false); break;
        case I::Asin: emitUnary(vdxOpcode("asin"), ops[0], ops[1], false); break;
        case I::Acos: emitUnary(vdxOpcode("acos"), ops[0], ops[1], false); break;
        case I::Atan: emitUnary(vdxOpcode("atan"), ops[0], ops[1], false); break;
        case I::Atan2: tail(vdxOpcode("atan2"), ops[1], ops[2]); break;
        case I::Abs: emitMov(ops[0], absOf(ops[1])); break;
        case I::Sign: {
            // The masks need a register of their own, because ops[0] already holds the first
            // answer when the second test is made. The component list is copied from the result so
            // that each mask lines up with its component.
            ShaderOperand t = freshTemp(count(ops[0]));
            t.SetComponentList(ops[0].Components());
            emitBinary(opLt, t, ops[1], zero(), false);
            emitTernary(opMovc, ops[0], t, floatImm(-1.0f), zero());
            emitBinary(opLt, t, zero(), ops[1], false);
            // Falls back on the value from the first movc: -2 keeps its -1, 0 keeps its 0, and
            // only a positive input is replaced by 1. A NaN fails both tests and gives 0.
            emitTernary(opMovc, ops[0], t, floatImm(1.0f), ops[0]);
            break;
        }
        case I::Floor: emitUnary(opRoundNi, ops[0], ops[1], false); break;
        case I::Ceil: emitUnary(vdxOpcode("round_pi"), ops[0], ops[1], false); break;
        case I::Fract:
            // The result is x - floor(x), so a negative input also lands at or above 0: -0.25 has
            // the floor -1 and gives 0.75.
            emitUnary(opRoundNi, ops[0], ops[1], false);
            emitBinary(opAdd, ops[0], ops[1], neg(ops[0]), false);
            break;
        case I::DegreesToRadians:
            emitBinary(opMul, ops[0], ops[1], pi(), false);
            emitBinary(opDiv, ops[0], ops[0], oneEighty(), false);
            break;
        case I::RadiansToDegrees:
            emitBinary(opMul, ops[0], ops[1], oneEighty(), false);
            emitBinary(opDiv, ops[0], ops[0], pi(), false);
            break;
        case I::Min:
        case I::Max: {
            const bool f = isFloatType(type);
            const bool mn = inst->opcode() == I::Min;
            tail(vdxOpcode(f ? (mn ? "min" : "max") : (mn ? "imin" : "imax")), ops[1], ops[2]);
            break;
        }
        case I::Clamp:
            // The upper bound is applied last and therefore wins if the bounds are crossed:
            // clamping 5 to a lower bound of 8 and an upper bound of 3 gives 8, then 3.
            emitBinary(vdxOpcode("max"), ops[0], ops[1], ops[2], false);
            emitBinary(vdxOpcode("min"), ops[0], ops[0], ops[3], false);
            break;
        case I::Mix:
            // Builds a * (1 - t) + b * t in the result register. With a = 2, b = 6 and t = 0.25
            // the steps give 0.75, then 1.5, then 6 * 0.25 + 1.5 = 3.
            emitBinary(opAdd, ops[0], floatImm(1.0f), neg(ops[3]), false);
            emitBinary(opMul, ops[0], ops[0], ops[1], false);
            emitTernary(opMad, ops[0], ops[2], ops[3], ops[0]);
            break;
        case I::Step:
            emitBinary(opGe, ops[0], ops[2], ops[1], false);
            // The comparison leaves all ones or zero, and masking that with the bits of 1.0f gives
            // exactly 1.0 or 0.0 without a conversion. ops[1] is the edge and ops[2] the value, so
            // a value equal to the edge gives 1.0.
            emitBinary(opAnd, ops[0], ops[0], ShaderOperand::makeImmediateFloat(1.0f), false);
            break;
        case I::SmoothStep: {
            VDX_CHECK(count(ops[1]) >= 1, "operands[1].GetSwizzleIndices().size() >= 1");
            VDX_CHECK(count(ops[2]) >= 1, "operands[2].GetSwizzleIndices().size() >= 1");
            ShaderOperand t = freshTemp(count(ops[0]));
            t.SetComponentList(ops[0].Components());
            emitBinary(opAdd, ops[0], ops[3], neg(ops[1]), false);
            emitBinary(opAdd, t, ops[2], neg(ops[1]), false);
            // The saturate flag clamps s = (x - e0) / (e1 - e0) to 0..1, so inputs outside the
            // edges come out as 0 or 1 and need no branch.
            emitBinary(opDiv, ops[0], ops[0], t, true);
            // From here the sequence is s * s, s cubed, 3 * s * s and then 3s² - 2s³. For edges 0
            // and 4 and x = 1, s is 0.25 and the result 0.1875 - 0.03125 = 0.15625. s squared has
            // to be taken before ops[0] is overwritten with the cube.
            emitBinary(opMul, t, ops[0], ops[0], false);
            emitBinary(opMul, ops[0], ops[0], t, false);
            emitBinary(opMul, t, t, floatImm(3.0f), false);
            emitTernary(opMad, ops[0], ops[0], floatImm(-2.0f), t);
            break;
        }

        // ---- comparisons and logic
        case I::Equals:
        case I::NotEquals:
        case I::LessThan:
        case I::LessThanEqual:
        case I::GreaterThan:
        case I::GreaterThanEqual: translateComparison(inst, ops); break;
        case I::And: tail(opAnd, ops[1], ops[2]); break;
        case I::Or: tail(opOr, ops[1], ops[2]); break;
        case I::Xor: tail(opXor, ops[1], ops[2]); break;
        case I::Not:
            emitUnary(vdxOpcode("not"), ops[0], ops[1], false);
            // Only bit 0 of the inverted word counts: true as 1 becomes 0xFFFFFFFE and true as a
            // full mask becomes 0, and both give 0 here, while false gives 1.
            emitBinary(opAnd, ops[0], ops[0], intOne(), false);
            break;
        case I::Any:
        case I::All: {
            ShaderOperand d = ops[0];
            emitReduce(inst->opcode() == I::Any ? opOr : opAnd, d, ops[1]);
            break;
        }
        case I::Select:
            if (type->isMatrix()) {
                const auto t = opType(1), f = opType(2);
                VDX_CHECK(type && t && f, "pDstType && pSrcTrueType && pSrcFalseType");
                VDX_CHECK(columnsOf(t) == columnsOf(f), "pSrcTrueType->columnDim() == pSrcFalseType->columnDim()");
                // One condition picks whole columns, so ops[1] stays the same while the other
                // operands move on by a register.
                for (int32_t c = 0; c < columnsOf(type); ++c)
                    emitTernary(opMovc, column(ops[0], c), ops[1], column(ops[2], c), column(ops[3], c));
            } else {
                // movc takes the first value when any bit of the condition is set, so a bool held
                // as 1 and one held as a full mask both work without masking.
                emitTernary(opMovc, ops[0], ops[1], ops[2], ops[3]);
            }
            break;

        // ---- vector math
        case I::Length: emitLength(opType(0), ops[0], ops[1]); break;
        case I::Distance: {
            ShaderOperand d = ops[0];
            if (opType(0)->isAtomic()) {
                emitBinary(opAdd, comps(d, {0}), ops[1], neg(ops[2]), false);
                // For scalars the distance is |a - b|, which the modifier on a mov gives without
                // the squaring and the root that a vector needs.
                emitMov(ops[0], absOf(comps(d, {0})));
            } else {
                const int32_t n = vectorDim(opType(0));
                VDX_CHECK(n > 0, "pVecType");
                // The difference of the vectors is built in the result's own register, so n
                // components are written although the answer is one number. Nothing else may live
                // in the other components of that register.
                emitBinary(opAdd, range(d, n), ops[1], neg(ops[2]), false);
                emitLength(opType(0), ops[0], range(d, n));
            }
            break;
        }
        case I::Dot: {
            const int32_t n = count(ops[1]);
            VDX_CHECK(n >= 1 && n <= 4, "false");
            // One component needs only a product. From two on, the dot opcodes follow one another
            // in number, so n = 4 gives DP2 + 2, which is DP4.
            tail(n == 1 ? opMul : OPCODE_DP2 + (n - 2), ops[1], ops[2]);
            break;
        }
        case I::Cross:
            // Forms the subtracted products first, and the mad then adds the others. For component
            // 0 this stores a.z * b.y and then gives a.y * b.z - a.z * b.y.
            emitBinary(opMul, ops[0], comps(ops[1], {2, 0, 1}), comps(ops[2], {1, 2, 0}), false);
            emitTernary(opMad, ops[0], comps(ops[1], {1, 2, 0}), comps(ops[2], {2, 0, 1}), neg(ops[0]));
            break;
        case I::Normalize: {
            ShaderOperand all = ops[0];
            emitLength(opType(0), all, ops[1]);
            // The division runs component by component, so the step before has to leave the length
            // in all the components of ops[0] that the result uses. They are then overwritten by
            // the quotients.
            tail(opDiv, ops[1], ops[0]);
            break;
        }

        // ---- matrices, element access, swizzles
        case I::MatrixCompMul:
        case I::MatrixCompDiv:
        case I::MatrixMul:
        case I::ExtractVectorElement:
        case I::InsertVectorElement:
        case I::ExtractMatrixColumn:
        case I::InsertMatrixColumn:
        case I::SwizzleRHS:
        case I::SwizzleLHS: translateMatrixAndAccess(inst, ops, numOperands); break;

        // ---- regions, images, sampling
        case I::Nowhere:
        case I::Everywhere:
        case I::Bounds:
        case I::Union:
        case I::Intersection:
        case I::Inset:
        case I::Outset:
        case I::IsEmpty:
        case I::Transform:
        case I::DomainOfDefinition:
        case I::PixelExtent:
        case I::PixelAspectRatio:
        case I::OutCoord:
        case I::SampleLinear:
        case I::SampleNearest: translateRegionAndImage(inst, ops); break;

        // ---- control flow, arrays, calls
        case I::Branch: {
            // The entry on top of the stack says what the condition belongs to: 1 opens an if, 2
            // guards a loop. The stack must not be empty here, since back() on an empty list is
            // undefined.
            const int32_t kind = m_contextStack.back();
            if (kind == 1) {
                // An if tests a single value, so the condition is cut down to its first selected
                // component, or component 0 if none is listed.
                ShaderOperand c = comps(ops[0], {ops[0].Components().empty() ? 0 : ops[0].Components()[0]});
                c.test = 1;
                emitIf(c);
            } else if (kind == 2) {
                // The test value 0 makes the break fire when the condition is zero, so the loop
                // goes on while its condition holds.
                emitBreakc(0, ops[0]);
            } else {
                VDX_CHECK(false, "false");
            }
            break;
        }
        case I::Break: emitBreak(); break;
        case I::Continue: emitContinue(); break;
        case I::Call: translateCall(inst, ops); break;
        case I::Return: translateReturn(inst, ops, numOperands); break;
        case I::MoveArrayElementToSSA:
        case I::MoveArrayElementToNonSSA: translateArrayAccess(inst, ops, numOperands); break;

        default: VDX_CHECK(false, "false && \"Unhandled opcode\"");
    }
    return true;
}

// ---- comparisons --------------------------------------------------------------------------------

void IRtoSM4Instruction::translateComparison(const std::shared_ptr<ir::Instruction>& inst,
                                             std::vector<ShaderOperand>& ops) {
    const auto left = inst->operands()[0]->type(), right = inst->operands()[1]->type();
    // Matrices, images and image references go to their own emitters, so from here on the operands
    // are scalars or vectors.
    if (left->isMatrix()) {
        emitMatrixCompare(inst, ops);
        return;
    }
    if (left->isImage() || right->isImage()) {
        emitImageCompare(inst, ops);
        return;
    }
    if (left->isImageRef() || right->isImageRef()) {
        emitImageRefCompare(inst, ops);
        return;
    }
    int32_t g = 1;
    if (!(left->isAtomic() && right->isAtomic())) {
        VDX_CHECK(left->isVector(), "pLeftVecType && \"TODO: handle non-vector comparison\"");
        // The width comes from the left operand alone. It stays 1 only when both sides are
        // scalars.
        g = vectorDim(left);
    }
    const bool isFloat = isFloatType(left);
    int32_t op = 0;
    bool swapped = false;
    switch (inst->opcode()) {
        case I::Equals: op = vdxOpcode(isFloat ? "eq" : "ieq"); break;
        case I::NotEquals: op = vdxOpcode(isFloat ? "ne" : "ine"); break;
        case I::LessThan: op = vdxOpcode(isFloat ? "lt" : "ilt"); break;
        // The opcodes used here are only less-than and greater-or-equal, so a <= b becomes b >= a
        // and a > b becomes b < a. Swapping instead of inverting the opposite test keeps a
        // comparison with NaN false.
        case I::LessThanEqual: op = vdxOpcode(isFloat ? "ge" : "ige"); swapped = true; break;
        case I::GreaterThan: op = vdxOpcode(isFloat ? "lt" : "ilt"); swapped = true; break;
        case I::GreaterThanEqual: op = vdxOpcode(isFloat ? "ge" : "ige"); break;
        default: VDX_CHECK(false, "false");
    }
    // Vectors are equal if all components are, but differ if any does. For (1, 2) and (1, 3) the
    // eq masks are all ones and 0, which and to false; the ne masks are 0 and all ones, which or
    // to true.
    const int32_t fold = vdxOpcode(inst->opcode() == I::NotEquals ? "or" : "and");
    ShaderOperand dst = range(ops[0], g);
    ShaderOperand a = ops[1], b = ops[2];
    // One side may hold true as 1 and the other as a full mask, and an integer comparison would
    // call them different. Both are reduced to bit 0 first, the right one in a scratch temp
    // because the result register already holds the left.
    if (isBoolType(left)) {
        ShaderOperand t2 = freshTemp(g);
        emitBinary(vdxOpcode("and"), dst, ops[1], intOne(), false);
        emitBinary(vdxOpcode("and"), t2, ops[2], intOne(), false);
        a = dst;
        b = t2;
    }
    // The swap has to follow the bool step, which puts the masked copies in a and b; done earlier,
    // it would be undone there.
    if (swapped) std::swap(a, b);
    emitBinary(op, dst, a, b, false);
    // A vector result keeps one mask per component. Otherwise the masks are folded one by one into
    // component 0, which then holds the answer still as a mask, not as 1.
    if (!inst->type()->isVector() && g > 1)
        for (int32_t k = 1; k < g; ++k)
            emitBinary(fold, comps(ops[0], {0}), comps(ops[0], {0}), comps(ops[0], {k}), false);
}

}  // namespace Qor::Kernforge
