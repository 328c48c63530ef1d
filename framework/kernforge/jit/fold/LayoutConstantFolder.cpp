/*
 * Simplifies, in place in the expression graph, nodes of which just some operands are constant,
 * for both layouts. SimplifyNode works in a fixed order: loads and indexed accesses first, then
 * the swap that brings a commutative constant to operand 2, then conditional moves, and last the
 * arithmetic rules. For those it copies the constant and the other operand into scratch members
 * that ApplyPartialConstantRules reads. A nested FoldNode call may overwrite these members, so a
 * rule returns straight after making one. SimplifyNode returns true when it has dealt with the
 * node, whereas the two buffer folders return false after a rewrite.
 */
#include "framework/kernforge/jit/fold/LayoutConstantFolder.h"

#include <bit>
#include <cstring>
#include <utility>

#include "framework/kernforge/jit/core/CDeclarations.h"
#include "framework/kernforge/jit/core/ShaderTokens.h"
#include "framework/kernforge/jit/dag/ExpressionQuad.h"
#include "framework/kernforge/jit/dag/ExpressionQuadScalar.h"
#include "framework/kernforge/jit/fold/FoldOperands.h"

// Built with -ffp-contract=off: the reciprocal of a divisor is one rounded division.

namespace WGFShaderCompiler {

namespace {

// SimplifyNode may swap operands 1 and 2 of these kinds to bring the constant to operand 2. Kinds
// 71 and 72 count only in the Packed layout; a Scalar 71 with its constant in operand 1 keeps that
// order.
bool IsCommutative(int32_t kind, bool packed) {
    switch (kind) {
        case 40: case 41: case 54: case 55: case 59: case 69: case 70: case 82: case 83: case 86:
        case 95: case 96: case 97: case 98: case 119: case 120: case 157: case 159: case 164: case 165:
            return true;
        case 71: case 72: return packed;
        default: return false;
    }
}

// v & (v - 1) clears the lowest set bit: 8 & 7 = 0 but 12 & 11 = 8. Zero would pass that test too,
// hence the first check.
bool IsPowerOfTwo(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

// A 64-bit result for the Scalar out-of-range zero: double loads and the double kinds.
bool IsDoubleKind(int32_t kind) {
    return kind == 5 || kind == 10 || kind == 13 || kind == 17 || IsKindIn(kind, 157, 188);
}

// The producer of operand `index` loses `node` as a user.
void Unlink(ExpressionQuad* node, int32_t index) {
    ExpressionQuad* p = node->operands[index].node;
    if (p != nullptr) p->RemoveUser(node);
    node->operands[index].node = nullptr;
}

}  // namespace

template <class TConst>
LiteralValue LayoutConstantFolder<TConst>::IntegerImmediate(const uint32_t* values, bool perLane) {
    LiteralValue v;
    if (kPacked && perLane)
        v.SetIntegerLanes(values, true);
    else
        v.SetInteger(values[0]);
    return v;
}

template <class TConst>
bool LayoutConstantFolder<TConst>::UniformPowerOfTwo() const {
    for (uint32_t i = 1; i < Lanes(); ++i)
        if (K(i) != K(0)) return false;
    return IsPowerOfTwo(K(0));
}

// `known`, `inlineFlags` and `constants` are indexed by operand number. constants[2] must point to
// a value even when known[2] is false, because it is dereferenced before the flags are looked at.
template <class TConst>
bool LayoutConstantFolder<TConst>::SimplifyNode(ExpressionQuad* node, bool allKnown, const bool* known,
                                                bool* inlineFlags, const int32_t*, ConstVal* const* constants) {
    if (node->operands[1].node != nullptr && !FoldBufferLoad(node)) return true;
    if (!FoldIndexedAccess(node, *constants[2])) return true;

    const int32_t kind = node->kind;
    if (IsCommutative(kind, kPacked)) {
        if (allKnown) return false;
        // The constant of a commutative node goes to operand 2.
        if (inlineFlags[1] && !inlineFlags[2]) {
            std::swap(node->operands[1], node->operands[2]);
            FoldNode(node);
            return true;
        }
    } else if (kind == 80 || kind == 172) {
        if (allKnown) return false;
        if (known[1]) return ConditionalMove(node, *constants[1]);
    } else if (allKnown) {
        return false;
    }

    if (!known[1] && !known[2]) return false;
    const int32_t c = known[1] ? 1 : 2;
    const int32_t o = 3 - c;
    // Copies of the records, because rules clear or overwrite the operands and still need the old
    // contents afterwards.
    constantProducer = node->operands[c].node;
    constantOperand = node->operands[c].value;
    otherProducer = node->operands[o].node;
    otherOperand = node->operands[o].value;
    constantValue.CopyFrom(*constants[c]);
    simplifiedKind = kind;
    constantValueCopy.CopyFrom(constantValue);
    return ApplyPartialConstantRules(node, c);
}

// Operand 1 is the condition, operand 2 the value where it is nonzero, operand 3 the value where
// it is zero. `chosen` becomes 2 or 3 when one side supplies the whole result and stays 0 for a
// mixed condition, which only the Packed layout can have.
template <class TConst>
bool LayoutConstantFolder<TConst>::ConditionalMove(ExpressionQuad* node, const ConstVal& condition) {
    const bool dmovc = node->kind == 172;
    int32_t chosen = 0;
    uint32_t m = 0;
    if constexpr (kPacked) {
        const uint32_t count = dmovc ? 2 : 4;
        uint32_t nonZero = 0;
        for (uint32_t i = 0; i < count; ++i) {
            if (condition.LaneUInt(i) == 0) continue;
            ++nonZero;
            // A lane of a kind-172 condition governs a whole double, two mask bits: {0, 1} gives m
            // = 12. For kind 80, {1, 0, 1, 1} gives m = 13.
            m |= dmovc ? (i == 0 ? 3u : 12u) : (1u << i);
        }
        chosen = nonZero == count ? 2 : nonZero == 0 ? 3 : 0;
    } else {
        chosen = condition.LaneUInt(0) != 0 ? 2 : 3;
    }
    if (chosen != 0) {
        const ExpressionOperand pick = node->operands[chosen];
        node->ReplaceWith(pick.node, pick.value);
        FoldNode(pick.node);
        return true;
    }
    // A mixed condition: a merge of operand 2 where the condition is set and operand 3 elsewhere.
    node->kind = NODE_MERGE;
    // Operand 2 has to move down before operand 3 takes its place; the other order would leave
    // operand 3 on both sides.
    node->operands[1] = node->operands[2];
    node->operands[2] = node->operands[3];
    node->operands[3] = ExpressionOperand();
    node->operands[3].value.SetInteger(0x40u | m);
    FoldNode(node);
    return true;
}

// The first rule that fits ends the search. False means that nothing fitted, or that the merge
// rule trimmed its constant and left the node a merge.
template <class TConst>
bool LayoutConstantFolder<TConst>::ApplyPartialConstantRules(ExpressionQuad* node, int32_t c) {
    const int32_t kind = node->kind;
    const int32_t o = 3 - c;
    const uint32_t n = Lanes();
    auto allK = [&](uint32_t v) { return constantValue.AllEqualUInt(v); };

    // Merge with a constant side: the constant keeps only the components it supplies.
    if (kPacked && kind == NODE_MERGE) {
        uint32_t v[4];
        const uint32_t mask = node->operands[3].value.lanes[0];
        // Set mask bits take operand 1, clear ones operand 2. With mask 5, a constant operand 2
        // and K = {5, 6, 7, 8} the record becomes {0, 6, 0, 8}.
        for (uint32_t i = 0; i < 4; ++i) {
            const bool selected = ((mask >> i) & 1) != 0;
            v[i] = selected == (c == 1) ? K(i) : 0;
        }
        int32_t type = node->operands[0].value.kind;
        if (type < LITERAL_FLOAT || type > LITERAL_DOUBLE) type = LITERAL_INTEGER;
        LiteralValue& record = node->operands[c].value;
        record.Clear();
        record.Set(v, type);
        node->operands[c].node = nullptr;
        node->operands[3].value.lanes[0] |= c == 1 ? 0x10u : 0x20u;
        return false;
    }

    // Division by a constant becomes multiplication by its reciprocal, unless a reciprocal
    // would be denormal or zero.
    if (kind == 42 && c == 2 &&
        (constantProducer == nullptr || !keepSourceNodes || constantProducer->IsSoleUser(node))) {
        // The sole-user condition matters because with keepSourceNodes the reciprocal is written
        // into the producer itself, where another user would read it instead of the divisor.
        uint32_t r[4] = {0, 0, 0, 0};
        bool usable = true;
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t k = K(i);
            if (IsFloatNaN(k))
                r[i] = k;
            else if (IsFloatInfinity(k))
                r[i] = k & 0x80000000u;
            else if (IsFloatZero(k))
                r[i] = k | 0x7F800000u;
            else
                r[i] = std::bit_cast<uint32_t>(1.0f / std::bit_cast<float>(k));
            // One unsuitable lane keeps the whole division. A divisor of 2^127 would give the
            // denormal 2^-127, and an infinite one gives zero, while a zero divisor gives an
            // infinity of its sign and passes.
            usable = usable && !IsFloatDenormalOrZero(r[i]);
        }
        if (usable) {
            LiteralValue reciprocal;
            if (kPacked)
                reciprocal.SetFloatLanes(r, true);
            else
                reciprocal.SetFloat(r[0]);
            node->kind = 40;
            if (keepSourceNodes && constantProducer != nullptr) {
                constantProducer->operands[1].value = reciprocal;
            } else {
                Unlink(node, 2);
                node->operands[2].value = reciprocal;
            }
            // The product may meet further rules: x / 1 becomes x * 1 and then x + -0.
            FoldNode(node);
            return true;
        }
    }

    // Multiplication by one becomes an addition of -0, which keeps every value.
    if (kind == 40 && constantValue.AllEqualFloat(1.0f)) {
        node->kind = 41;
        Unlink(node, c);
        // The sign is what keeps every value: -0 + -0 is -0, whereas -0 + +0 would be +0.
        const uint32_t negativeZero = 0x80000000u;
        LiteralValue& record = node->operands[c].value;
        record.Clear();
        if (kPacked)
            record.SetFloatLanes(&negativeZero, false);
        else
            record.SetFloat(negativeZero);
        FoldNode(otherProducer);
        return true;
    }

    // Addition of zero, shift by zero: the other operand.
    if ((kind == 82 || (kPacked && kind == 71) || (c == 2 && IsKindIn(kind, 65, 67))) && allK(0)) {
        // Kind 82 and the Packed kind 71 accept the zero on either side. The shifts need it as
        // operand 2, the count, since 0 shifted by x is not x.
        node->ReplaceWith(otherProducer, otherOperand);
        FoldNode(otherProducer);
        return true;
    }

    // Full multiplication by zero: both halves are zero.
    if ((kind == 83 || kind == 86) && allK(0)) {
        std::unique_ptr<ConstVal> zero = NewConstant();
        zero->SetAllUInt(0);
        for (uint32_t u = 0; u < node->users.Count(); ++u) {
            ExpressionQuad* user = node->users[u];
            if (user->kind == 84 || user->kind == 85 || user->kind == 87 || user->kind == 88)
                user->BecomeConstant(*zero, LITERAL_INTEGER);
        }
        return true;
    }

    // Multiplication by one whose only user is the low half: the other operand.
    if (kPacked && kind == 83 && allK(1) && node->users.Count() == 1 && node->users[0]->kind == 84) {
        // The projection is replaced, not the product. A high half among the users would rule this
        // out, because for x * 1 it holds the sign of x and not x.
        node->users[0]->ReplaceWith(otherProducer, otherOperand);
        FoldNode(otherProducer);
        return true;
    }

    // Multiplication by a small power of two: a left shift, when no high half is needed.
    if (kind == 83 && UniformPowerOfTwo() && K(0) <= 253) {
        // The powers of two allowed here end at 128, so the count lies in 0 to 7: for 8, bit_width
        // is 4 and the count 3.
        const uint32_t count = static_cast<uint32_t>(std::bit_width(K(0)) - 1);
        ExpressionQuad* target = nullptr;
        ExpressionQuad* lastLow = nullptr;
        ExpressionQuad* lastHigh = nullptr;
        for (uint32_t u = 0; u < node->users.Count(); ++u) {
            ExpressionQuad* user = node->users[u];
            if (!kPacked && user->kind == 82) {
                target = node;
                break;
            }
            if (user->kind == 84) lastLow = user;
            if (user->kind == 85) lastHigh = user;
        }
        if (target == nullptr && lastHigh == nullptr) target = lastLow;
        if (target != nullptr) {
            const uint8_t otherMask = node->operands[o].mask;
            if (otherProducer != nullptr) {
                otherProducer->users.RemoveFirst(node);
                otherProducer->users.Append(target);
            }
            target->kind = NODE_SHIFT_LEFT;
            target->operands[1].value = otherOperand;
            target->operands[1].node = otherProducer;
            target->operands[1].mask = otherMask;
            target->operands[2] = ExpressionOperand();
            target->operands[2].value.SetInteger(count);
            if (target != node) node->kind = 0;
            return true;
        }
    }

    // Integer division by zero: quotient and remainder are all ones.
    if ((kind == 89 || kind == 92) && c == 2 && allK(0)) {
        std::unique_ptr<ConstVal> ones = NewConstant();
        ones->SetAllUInt(0xFFFFFFFFu);
        for (uint32_t u = 0; u < node->users.Count(); ++u) {
            ExpressionQuad* user = node->users[u];
            if (user->kind == 90 || user->kind == 91 || user->kind == 93 || user->kind == 94)
                user->BecomeConstant(*ones, LITERAL_INTEGER);
        }
        return true;
    }

    // Unsigned division by a power of two: the quotient a logical shift right, the remainder an
    // AND. Only when every user is a quotient or remainder projection.
    if (kind == 89 && c == 2 && UniformPowerOfTwo()) {
        bool projectionsOnly = true;
        for (uint32_t u = 0; u < node->users.Count(); ++u)
            projectionsOnly = projectionsOnly && (node->users[u]->kind == 90 || node->users[u]->kind == 91);
        if (projectionsOnly) {
            const uint32_t count = static_cast<uint32_t>(std::bit_width(K(0)) - 1);
            uint32_t masks[4];
            // For divisor 16 the count is 4 and the mask 15: 37 gives quotient 37 >> 4 = 2 and
            // remainder 37 & 15 = 5. Scalar has one lane, so K(0) fills the rest of the array.
            for (uint32_t i = 0; i < 4; ++i) masks[i] = (i < n ? K(i) : K(0)) - 1;
            const ExpressionOperand dividend = node->operands[1];
            for (uint32_t u = 0; u < node->users.Count(); ++u) {
                ExpressionQuad* user = node->users[u];
                if (user->kind != 90 && user->kind != 91) continue;  // already rewritten
                const bool remainder = user->kind == 91;
                user->operands[1] = dividend;
                if (dividend.node != nullptr) dividend.node->users.Append(user);
                user->operands[2] = ExpressionOperand();
                user->operands[2].value = remainder ? IntegerImmediate(masks, true) : IntegerImmediate(&count, false);
                user->kind = remainder ? 59 : 67;
            }
            if (dividend.node != nullptr) dividend.node->RemoveUser(node);
            node->kind = 0;
            return true;
        }
    }

    // "pow" with base 2.0 is "exp" of the exponent.
    if (kind == 128 && c == 1 && constantValue.AllEqualFloat(2.0f)) {
        node->kind = 48;
        node->operands[1] = node->operands[2];
        node->operands[2] = ExpressionOperand();
        FoldNode(node);
        return true;
    }

    // "pow" with base 1.0 is 1.0.
    if (kind == 128 && c == 1 && constantValue.AllEqualFloat(1.0f)) {
        node->ReplaceWith(constantProducer, constantOperand);
        FoldNode(constantProducer);
        return true;
    }
    return false;
}

// Turns a buffer address with constant slot s and register index x into a fixed register address,
// and gives the users the byte offset as operand 2: x = 5 gives 80. True means that nothing
// changed.
template <class TConst>
bool LayoutConstantFolder<TConst>::FoldBufferAddress(ExpressionQuad* node) {
    if (node->kind != NODE_BUFFER_ADDRESS) return true;
    const LiteralValue& key = node->operands[1].value;
    if (key.tag != LITERAL_TAG_REGISTER) return true;
    const uint32_t bufferType = OperandKeyType(key.lanes[0]);
    if (bufferType == OPERAND_TYPE_IMMEDIATE_CONSTANT_BUFFER) return true;
    if (!fold::IsConstantOperand(node->operands[2]) || !fold::IsConstantOperand(node->operands[3])) return true;
    const uint32_t x = fold::ReadOperandComponent(*node, 2, true);
    const uint32_t s = fold::ReadOperandComponent(*node, 3, true);
    if (s >= 128 || x >= 4096) return true;

    node->kind = NODE_REGISTER_ADDRESS;
    LiteralValue& reg = node->operands[1].value;
    // `reg` and `key` are the same record, so bufferType had to be read before this Clear.
    reg.Clear();
    reg.kind = LITERAL_ADDRESS;
    reg.tag = LITERAL_TAG_REGISTER;
    reg.lanes[0] = MakeOperandKey(bufferType, s);
    for (int32_t j = 2; j <= 3; ++j) {
        node->operands[j].value.Clear();
        Unlink(node, j);
    }
    const uint32_t offset = x * 16;
    for (uint32_t u = 0; u < node->users.Count(); ++u) {
        ExpressionQuad* user = node->users[u];
        if (user->operands[2].node != nullptr) Unlink(user, 2);
        LiteralValue& record = user->operands[2].value;
        record.Clear();
        if (kPacked)
            record.SetIntegerLanes(&offset, false);
        else
            record.SetInteger(offset);
    }
    return false;
}

// Folds two sorts of load: out-of-range ones to zero and those inside the immediate constant
// buffer to its data. True means that the load stays; nothing is modified before the last of the
// checks has passed.
template <class TConst>
bool LayoutConstantFolder<TConst>::FoldBufferLoad(ExpressionQuad* node) {
    ExpressionQuad* address = node->operands[1].node;
    if (address == nullptr || address->kind != NODE_BUFFER_ADDRESS) return true;
    const LiteralValue& key = address->operands[1].value;
    if (key.tag != LITERAL_TAG_REGISTER) return true;
    const bool immediateBuffer = OperandKeyType(key.lanes[0]) == OPERAND_TYPE_IMMEDIATE_CONSTANT_BUFFER;
    if (!fold::IsConstantOperand(address->operands[2])) return true;
    const uint32_t x = fold::ReadOperandComponent(*address, 2, false);
    bool outOfRange = false;
    if (immediateBuffer) {
        if (declarations == nullptr) return true;
        // Whole registers count: a size of 40 bytes holds two, so x = 2 is out of range.
        outOfRange = x >= declarations->GetImmediateConstantBufferSize() / 16;
    } else {
        if (!fold::IsConstantOperand(address->operands[3])) return true;
        const uint32_t s = fold::ReadOperandComponent(*address, 3, false);
        outOfRange = x >= 4096 || s >= 128;
    }
    if (!outOfRange && !immediateBuffer) return true;
    if (!IsIndexedLoadKind(node->kind)) return true;
    node->kind = node->kind == 12 ? 4 : node->kind == 13 ? 5 : 6;

    LiteralValue& value = node->operands[1].value;
    value.Clear();
    if (outOfRange) {
        const uint32_t zeros[4] = {0, 0, 0, 0};
        if (kPacked)
            value.SetIntegerLanes(zeros, true);
        else if (IsDoubleKind(node->kind))
            value.SetDouble(0);
        else
            value.SetInteger(0);
    } else {
        // Inside the immediate constant buffer: register x is whole (x < size / 16).
        const uint32_t* data = declarations->GetImmediateConstantBuffer();
        // Rounded up to words. The bound in `word` matters for a Scalar double at byte offset 12,
        // whose high half is the first word of the next register and reads 0 past the end.
        const uint32_t words = (declarations->GetImmediateConstantBufferSize() + 3) / 4;
        auto word = [&](uint64_t i) { return i < words ? data[i] : 0u; };
        if constexpr (kPacked) {
            const uint32_t lanes[4] = {word(4ull * x), word(4ull * x + 1), word(4ull * x + 2), word(4ull * x + 3)};
            value.SetIntegerLanes(lanes, true);
        } else {
            const uint32_t offset = static_cast<ExpressionQuadScalar*>(node)->componentOffset;
            // componentOffset counts bytes: x = 3 with offset 8 reads word 14. The value 255
            // selects component 0.
            const uint64_t at = 4ull * x + (offset == 255 ? 0 : offset / 4);
            if (IsDoubleKind(node->kind))
                value.SetDouble(uint64_t{word(at)} | (uint64_t{word(at + 1)} << 32));
            else
                value.SetInteger(word(at));
        }
    }
    for (int32_t j = 0; j < 4; ++j) node->operands[j].node = nullptr;
    return false;
}

// The bodies are in this .cpp and the header declares these two instances extern, so another
// TConst needs its own line here to link.
template class LayoutConstantFolder<ConstValScalar>;
template class LayoutConstantFolder<ConstValPacked>;

}  // namespace WGFShaderCompiler
