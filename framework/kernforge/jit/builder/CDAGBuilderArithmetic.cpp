// Arithmetic nodes, one per component, and the expansions of the opcodes that have no node kind
// of their own ("uaddc", "usubb", "bfi", "ubfe", "ibfe", "swapc", the double reciprocal square
// root) into ordinary integer and float nodes.
#include "framework/kernforge/jit/builder/CDAGBuilder.h"

#include "framework/kernforge/jit/dag/ExpressionQuad.h"

namespace WGFShaderCompiler {

namespace {

// L(n): four integer immediates of value n.
struct Literals {
    LiteralValue v[4];
    explicit Literals(uint32_t n) {
        for (LiteralValue& x : v) x.SetInteger(n);
    }
};

// Identifiers are compared by the root the rename map leads to, so value 7 renamed to 3 matches
// value 3. A record that is no identifier has root -1; two such records match when they are equal
// as records, and an identifier never matches one of them.
bool SameValue(const CDAGBuilder& builder, const LiteralValue& a, const LiteralValue& b) {
    const int32_t ra = builder.FindRepresentative(a);
    if (ra != -1) return ra == builder.FindRepresentative(b);
    return builder.FindRepresentative(b) == -1 && a == b;
}

}  // namespace

// One scratch node serves every component in turn, so each pass overwrites its operands.
// `resultType` and `step` are separate because the result type need not reveal how wide the
// sources are. A new identifier goes into `results[c]` even for an inactive component; whether its
// node is added is left to AddComponentNode.
void CDAGBuilder::AddNodesPerComponent(int32_t kind, LiteralValue* results, const LiteralValue* a,
                                       const LiteralValue* b, int32_t resultType, int32_t step) {
    const uint8_t mask = GetActiveMask();
    const bool test = kind == 119 || kind == 120;
    ScratchNode node(*this);
    node->kind = kind;
    for (int32_t c = 0; c < componentsPerNode; c += step) {
        // The sources are taken before the result is written: results may be a source array.
        node->operands[1].value = a[c];
        // A unary kind leaves operand 2 as the scratch node had it.
        if (b != nullptr) node->operands[2].value = b[c];
        // These two kinds carry the whole active mask on the node and on both sources, whichever
        // component is being built.
        if (test) {
            node->SetMask(mask);
            node->SetOperandMask(1, mask);
            node->SetOperandMask(2, mask);
        }
        results[c] = NewValue(resultType);
        node->operands[0].value = results[c];
        AddComponentNode(node.get(), mask, c);
    }
}

void CDAGBuilder::AddBinaryNodes(int32_t kind, LiteralValue* results, const LiteralValue* a,
                                 const LiteralValue* b, int32_t type) {
    // A double fills a pair of entries, so stepping by 2 visits 0 and 2 only. The step follows
    // `type`, which is also the type of the results.
    AddNodesPerComponent(kind, results, a, b, type, type == DATA_DOUBLE ? 2 : 1);
}

void CDAGBuilder::AddUnaryNodes(int32_t kind, LiteralValue* results, const LiteralValue* a, int32_t type) {
    AddNodesPerComponent(kind, results, a, nullptr, type, type == DATA_DOUBLE ? 2 : 1);
}

void CDAGBuilder::AddTernaryNodes(int32_t kind, LiteralValue* results, const LiteralValue* selector,
                                  const LiteralValue* a, const LiteralValue* b, int32_t type) {
    const uint8_t mask = GetActiveMask();
    const int32_t step = type == DATA_DOUBLE ? 2 : 1;
    ScratchNode node(*this);
    node->kind = kind;
    for (int32_t c = 0; c < componentsPerNode; c += step) {
        // An inactive component is skipped with its `results` entry untouched, unlike in
        // AddNodesPerComponent. With one component per node the mask is not consulted here.
        if (componentsPerNode > 1 && (mask & (1u << c)) == 0) continue;
        if (SameValue(*this, a[c], b[c])) {
            // Both sides name one value: the selection is that value.
            results[c] = b[c];
            continue;
        }
        node->operands[1].value = selector[c];
        node->operands[2].value = a[c];
        node->operands[3].value = b[c];
        results[c] = NewValue(type);
        node->operands[0].value = results[c];
        AddComponentNode(node.get(), mask, c);
    }
}

void CDAGBuilder::ExpandCarryBorrow(int32_t opcode, LiteralValue* first, LiteralValue* second,
                                    const LiteralValue* a, const LiteralValue* b) {
    // Any other opcode adds no nodes and leaves both outputs as they were.
    if (opcode == 134)
        ExpandUaddc(first, second, a, b);
    else if (opcode == 135)
        ExpandUsubb(first, second, a, b);
}

// `first` must not share storage with `a`, which is read again after the sum is written. Example:
// 0xFFFFFFFF + 2 wraps to 1, and 1 < 0xFFFFFFFF gives a carry of 1.
void CDAGBuilder::ExpandUaddc(LiteralValue* first, LiteralValue* second, const LiteralValue* a,
                              const LiteralValue* b) {
    LiteralValue t[4];
    const Literals one(1);
    AddBinaryNodes(82, first, a, b, DATA_INTEGER);
    AddBinaryNodes(118, t, first, a, DATA_INTEGER);  // the sum wrapped when it is below a
    // The AND reduces the comparison's true mask to the number 1.
    AddBinaryNodes(59, second, t, one.v, DATA_INTEGER);
}

// The difference is a + (-b): 1 - 2 gives 0xFFFFFFFF with borrow 1. `first` must be separate from
// both `a` and `b`, since the comparison reads them after it is written.
void CDAGBuilder::ExpandUsubb(LiteralValue* first, LiteralValue* second, const LiteralValue* a,
                              const LiteralValue* b) {
    LiteralValue n[4], t[4];
    const Literals one(1);
    AddUnaryNodes(99, n, b, DATA_INTEGER);
    AddBinaryNodes(82, first, a, n, DATA_INTEGER);
    AddBinaryNodes(118, t, a, b, DATA_INTEGER);  // a borrow when a < b
    AddBinaryNodes(59, second, t, one.v, DATA_INTEGER);
}

// Where the selector is true, `first` takes b and `second` takes a; otherwise each keeps its own
// side. The second selection reads all sources again, so `first` must not overlap them.
void CDAGBuilder::ExpandSwapc(LiteralValue* first, LiteralValue* second, const LiteralValue* selector,
                              const LiteralValue* a, const LiteralValue* b) {
    AddTernaryNodes(80, first, selector, b, a, DATA_INTEGER);
    AddTernaryNodes(80, second, selector, a, b, DATA_INTEGER);
}

// Moves the field to the top of the word, then shifts it down so that the right shift extends it.
// Width 8, offset 4, value 0xABC: left by 20 gives 0xABC00000, right by 24 gives 0xAB, or
// 0xFFFFFFAB when signed.
void CDAGBuilder::ExpandBitfieldExtract(LiteralValue* results, const LiteralValue* width,
                                        const LiteralValue* offset, const LiteralValue* value,
                                        bool isSigned) {
    const bool packed = componentsPerNode == 1;
    const int32_t shl = packed ? 76 : 65;
    const int32_t shr = isSigned ? (packed ? 78 : 66) : (packed ? 77 : 67);
    const Literals l31(31), l32(32), l0(0);
    LiteralValue w[4], o[4], s[4], nw[4], a[4], no[4], b[4], c[4], d[4], e[4], f[4], g[4], n[4];
    // Only the low five bits of width and offset count, so a width of 32 acts as 0.
    AddBinaryNodes(59, w, width, l31.v, DATA_INTEGER);
    AddBinaryNodes(59, o, offset, l31.v, DATA_INTEGER);
    AddBinaryNodes(82, s, w, o, DATA_INTEGER);
    AddUnaryNodes(99, nw, w, DATA_INTEGER);
    AddBinaryNodes(82, a, l32.v, nw, DATA_INTEGER);     // 32 - width
    AddUnaryNodes(99, no, o, DATA_INTEGER);
    AddBinaryNodes(82, b, a, no, DATA_INTEGER);         // 32 - width - offset
    AddBinaryNodes(shl, c, value, b, DATA_INTEGER);      // the field at the top
    AddBinaryNodes(shr, d, c, a, DATA_INTEGER);          // ... and back down, extended
    AddBinaryNodes(shr, e, value, o, DATA_INTEGER);      // width + offset past 32
    // True while offset < 32 - width. Otherwise the field reaches bit 31 or beyond, the left shift
    // count is no longer positive, and `e`, the value shifted right by the offset, is chosen.
    AddBinaryNodes(118, f, o, a, DATA_INTEGER);
    AddTernaryNodes(81, g, f, d, e, DATA_INTEGER);
    // With width 0 the shift down by 32 has no usable result; this all-zero mask clears it in the
    // final AND.
    AddBinaryNodes(114, n, w, l0.v, DATA_INTEGER);       // width 0 gives 0
    AddBinaryNodes(59, results, g, n, DATA_INTEGER);
}

// Builds the mask ((1 << width) - 1) << offset and merges `insert` into `base` under it. Width 4,
// offset 8, insert 5, base 0xFFFF: mask 0xF00, field 0x500, kept 0xF0FF, result 0xF5FF. Width 0,
// or 32 after masking, gives an empty mask and returns base.
void CDAGBuilder::ExpandBitfieldInsert(LiteralValue* results, const LiteralValue* width,
                                       const LiteralValue* offset, const LiteralValue* insert,
                                       const LiteralValue* base) {
    const int32_t shl = componentsPerNode == 1 ? 76 : 65;
    const Literals l31(31), l1(1), lm1(0xFFFFFFFFu);
    LiteralValue w[4], o[4], p[4], q[4], m[4], shifted[4], field[4], notM[4], kept[4];
    AddBinaryNodes(59, w, width, l31.v, DATA_INTEGER);
    AddBinaryNodes(59, o, offset, l31.v, DATA_INTEGER);
    AddBinaryNodes(shl, p, l1.v, w, DATA_INTEGER);
    // Adding 0xFFFFFFFF subtracts 1, turning the single bit into `width` ones.
    AddBinaryNodes(82, q, p, lm1.v, DATA_INTEGER);
    AddBinaryNodes(shl, m, q, o, DATA_INTEGER);          // the field mask
    AddBinaryNodes(shl, shifted, insert, o, DATA_INTEGER);
    AddBinaryNodes(59, field, shifted, m, DATA_INTEGER);
    AddUnaryNodes(68, notM, m, DATA_INTEGER);
    AddBinaryNodes(59, kept, base, notM, DATA_INTEGER);
    AddBinaryNodes(69, results, field, kept, DATA_INTEGER);
}

// Takes the root first and then divides 1.0 by it, in the node kinds of the given type.
void CDAGBuilder::ExpandReciprocalSqrt(LiteralValue* results, const LiteralValue* values, int32_t type) {
    const bool isDouble = type == DATA_DOUBLE;
    LiteralValue one[4], roots[4];
    for (LiteralValue& x : one) {
        if (!isDouble) {
            x.SetFloat(0x3F800000u);
        } else if (componentsPerNode == 1) {
            // The low word comes first: 0 then 0x3FF00000 is the double 1.0, repeated to fill all
            // four words of the record.
            const uint32_t words[4] = {0u, 0x3FF00000u, 0u, 0x3FF00000u};
            x.Set(words, LITERAL_DOUBLE);
            x.distinct = 1;
        } else {
            x.SetDouble(0x3FF0000000000000ull);
        }
    }
    AddUnaryNodes(isDouble ? 173 : 43, roots, values, type);
    AddBinaryNodes(isDouble ? 158 : 42, results, one, roots, type);
}

}  // namespace WGFShaderCompiler
