// Value reuse and register ordering of the Packed builder: before a node is added the builder
// asks whether the block already has its value (an equal operation on equal operands, an
// immediate with the same four words, a load of a register the block has just stored or
// loaded), and orders the block's loads and stores of registers and indexed elements. Whole
// registers are compared, with four-bit component masks.
#include "framework/kernforge/jit/builder/CDAGBuilderPacked.h"

#include <algorithm>

#include "framework/kernforge/jit/dag/CDAGContainer.h"

namespace WGFShaderCompiler {

namespace {

bool IsPlainLoadKind(int32_t kind) { return IsKindIn(kind, 4, 8); }
bool IsPlainStoreKind(int32_t kind) { return IsKindIn(kind, 9, 11); }
bool IsRegisterLocation(int32_t tag) { return tag == LITERAL_TAG_TEMP || tag == LITERAL_TAG_INDEXABLE_TEMP; }

// Operations with effects on memory: never merged with an earlier equal-looking node.
bool IsMemoryEffectKind(int32_t kind) { return IsKindIn(kind, 141, 146) || IsKindIn(kind, 148, 156); }

uint8_t MaskOf(const ExpressionQuad* node) { return static_cast<const ExpressionQuadPacked*>(node)->mask; }

// Equal payloads: all four words when they are per component or 64-bit, else the first.
bool SamePayload(const LiteralValue& a, const LiteralValue& b) {
    // Example: the words {1, 2, 3, 4} and {1, 9, 9, 9} match when both have distinct at 0 and are
    // not 64-bit, since word 0 alone counts then. Once distinct is set on both, the same words
    // differ.
    if (a.distinct != b.distinct) return false;
    if (a.distinct != 0 || a.kind == LITERAL_DOUBLE)
        return std::equal(std::begin(a.lanes), std::end(a.lanes), std::begin(b.lanes));
    return a.lanes[0] == b.lanes[0];
}

}  // namespace

// Returns the value id that can stand for the node's result, or -1 when the node has to be added.
// Even on -1 the node may have changed: the ordering helpers fill its memory predecessors, widen a
// store's mask or turn a load into an immediate load, so the node that was passed in is the one to
// add.
int32_t CDAGBuilderPacked::FindEquivalentNode(ExpressionQuad* node) {
    const LiteralValue& result = node->operands[0].value;
    if (result.tag == LITERAL_TAG_EMPTY) return -1;
    const int32_t kind = node->kind;
    // Stream and sync nodes, and branch, call and end nodes (which carry a target in operand 0,
    // not a value), are never shared and record nothing.
    if (kind == 34 || kind == 35 || kind == 147 || IsKindIn(kind, 121, 127)) return -1;

    int32_t r = -1;
    if (IsKindIn(kind, 4, 6) || IsPlainStoreKind(kind)) {
        // Operand 1 tells two uses of these kinds apart. An immediate there is a constant to look
        // up in the literal table; anything else is taken as a register access that has to be
        // ordered.
        r = node->operands[1].value.tag == LITERAL_TAG_IMMEDIATE ? FindEquivalentLiteralLoad(node)
                                                                : OrderRegisterAccess(node);
    } else if (IsIndexedLoadKind(kind) || IsIndexedStoreKind(kind)) {
        r = OrderIndexedAccess(node);
    } else if (kind != NODE_RESOURCE_ARGUMENT && !IsMemoryEffectKind(kind)) {
        // Kinds excluded here leave r at -1, so each resource argument and each memory operation
        // keeps a node of its own.
        const ExpressionQuad* found = nullptr;
        // Both searches use the same test, masks included. The plain scan runs from the newest
        // node back and stops at the first match.
        if (valueIndexServes) {
            found = FindIndexedEquivalent(node, [&](const ExpressionQuad* q) { return NodesEquivalent(node, q, false); });
        } else {
            for (uint32_t i = container->GetNodeCount(); i-- > 0;) {
                const ExpressionQuad* q = container->GetNode(i);
                if (NodesEquivalent(node, q, false)) {
                    found = q;
                    break;
                }
            }
        }
        // The match may have been renamed since it was added, so its representative is returned
        // and not its own id.
        if (found != nullptr) r = FindRepresentative(found->operands[0].value);
    }
    // Operand 0 of a store is the value being stored, not a new result. Renaming it would redirect
    // the source value for its other readers.
    if (IsStoreKind(kind)) return r;
    if (result.tag == LITERAL_TAG_IDENTIFIER) SetRename(result.lanes[0], r);
    return r;
}

// The table holds four entries per literal, one for each word, all with the index the node gets if
// it is added next. Example: with 12 nodes in the container a new literal is recorded under index
// 12, and the same four words later return the representative of node 12. On -1 the caller
// therefore has to add this node before any other, or the index names the wrong node.
int32_t CDAGBuilderPacked::FindEquivalentLiteralLoad(ExpressionQuad* node) {
    const LiteralValue& literal = node->operands[1].value;
    const uint32_t count = container->GetNodeCount();
    for (size_t g = 0; g + 3 < literalTable.size(); g += 4) {
        bool same = true;
        for (size_t k = 0; k < 4; ++k) same = same && literalTable[g + k].bits == literal.lanes[k];
        if (!same) continue;
        const uint32_t at = literalTable[g].nodeIndex;
        // An entry can be recorded before its node exists, hence the test against count.
        const int32_t r = at < count ? FindRepresentative(container->GetNode(at)->operands[0].value) : -1;
        if (r != -1) return r;
        break;
    }
    for (uint32_t k = 0; k < 4; ++k) literalTable.push_back({literal.lanes[k], count});
    return -1;
}

// Lets two immediate loads count as the same operand although their ids differ. Kinds have to
// agree and be float or integer, so 64-bit immediates do not match here. A literal with distinct
// set does not match one without it, even if the words happen to be equal.
bool CDAGBuilderPacked::OperandMatchesNode(const LiteralValue& record, const ExpressionQuad* node) const {
    const ExpressionQuad* p = GetProducerNode(record);
    if (p == nullptr || node == nullptr || !p->IsImmediateLoad() || !node->IsImmediateLoad()) return false;
    const LiteralValue& a = p->operands[1].value;
    const LiteralValue& b = node->operands[1].value;
    if (a.kind != b.kind || a.tag != b.tag) return false;
    if ((a.kind != LITERAL_FLOAT && a.kind != LITERAL_INTEGER) || a.tag != LITERAL_TAG_IMMEDIATE) return false;
    if (a.distinct != 0 && b.distinct != 0) return std::equal(std::begin(a.lanes), std::end(a.lanes), std::begin(b.lanes));
    return a.distinct == 0 && b.distinct == 0 && a.lanes[0] == b.lanes[0];
}

// The two sides get their producers differently: that of b is handed in from its operand link,
// that of a is looked up from the value. Identifiers with different representatives still reach
// the last test, which compares the constants behind them.
bool CDAGBuilderPacked::OperandsMatch(const LiteralValue& a, const LiteralValue& b,
                                      const ExpressionQuad* producerB) const {
    if (a.tag == LITERAL_TAG_IDENTIFIER && b.tag == LITERAL_TAG_IDENTIFIER) {
        if (FindRepresentative(a) == FindRepresentative(b)) return true;
    } else if (a.tag == b.tag && SamePayload(a, b)) {
        return true;
    }
    return OperandMatchesNode(a, producerB);
}

// Operand 0 is left out because it holds the result, which differs between two equal nodes. If the
// straight comparison fails, a commutative kind gets a second try with operands 1 and 2 exchanged,
// so a node on (p, q) matches one on (q, p), while operand 3 is still compared in place.
bool CDAGBuilderPacked::NodesEquivalent(const ExpressionQuad* a, const ExpressionQuad* b, bool ignoreMasks) const {
    if (a->kind != b->kind) return false;
    // Clamping keeps the loops inside the operand array whatever count a node carries.
    const int32_t countA = std::clamp(a->operandCount, 0, ExpressionQuad::kOperandSlots);
    const int32_t countB = std::clamp(b->operandCount, 0, ExpressionQuad::kOperandSlots);
    auto masksAgree = [&]() {
        if (MaskOf(a) != MaskOf(b) || a->operandCount != b->operandCount) return false;
        for (int32_t i = 1; i < countA; ++i)
            if (a->operands[i].mask != b->operands[i].mask) return false;
        return true;
    };
    // The larger count is used so that an extra operand on either side is compared with the other
    // side's slot instead of being skipped.
    const int32_t count = std::max(countA, countB);
    bool same = ignoreMasks || masksAgree();
    for (int32_t i = 1; same && i < count; ++i)
        same = OperandsMatch(a->operands[i].value, b->operands[i].value, b->operands[i].node);
    if (same) return true;
    if (!IsCommutativeKind(a->kind)) return false;
    if (!OperandsMatch(a->operands[1].value, b->operands[2].value, b->operands[2].node) ||
        !OperandsMatch(a->operands[2].value, b->operands[1].value, b->operands[1].node) ||
        !OperandsMatch(a->operands[3].value, b->operands[3].value, b->operands[3].node))
        return false;
    return ignoreMasks || masksAgree();
}

// Finds the value a load may take from a stored value whose producer is v. It returns a value id,
// kNoProducer if v is null, kCannotForward if the load has to stay, or -1 if the load has just
// been rewritten as an immediate load that still has to be added.
int32_t CDAGBuilderPacked::ForwardStoredValue(ExpressionQuad* v, ExpressionQuad* load) {
    if (v == nullptr) return kNoProducer;
    ExpressionQuadPacked* n = P(load);
    const uint8_t need = n->mask & 15;
    while (v->kind == NODE_MERGE) {
        // The mask in operand 3 names the components a merge takes from operand 1; the others come
        // from operand 2. Example with mask 3: a load needing 1 follows operand 1, one needing 12
        // follows operand 2, and one needing 6 straddles both, so the walk ends and the merge
        // itself supplies the value.
        const uint8_t k = static_cast<uint8_t>(v->operands[3].value.lanes[0] & 15);
        int32_t side = 0;
        if ((need & ~k) == 0)
            side = 1;
        else if ((need & k) == 0)
            side = 2;
        else
            break;
        const ExpressionOperand& chosen = v->operands[side];
        if (chosen.node == nullptr) {
            // Only an immediate can stand for the value without a producer.
            if (chosen.value.tag != LITERAL_TAG_IMMEDIATE) return kCannotForward;
            // The load becomes an immediate load in place. Clearing operand 2 and the array index
            // keeps later scans from taking it for an access to the array.
            n->kind = NODE_LOAD_FLOAT;
            n->operands[1].value = chosen.value;
            n->operands[2] = ExpressionOperand{};
            n->arrayIndex = -1;
            return FindEquivalentLiteralLoad(n);
        }
        v = chosen.node;
    }
    // The value may rest on an earlier register load beneath further merges. That load now has one
    // more reader, so components this reader needs may no longer be marked unneeded. Example: mask
    // 15 with unneeded 12, read by a load of mask 4 with nothing unneeded, leaves 12 & 15 & ~4 =
    // 8.
    ExpressionQuad* below = v;
    while (below != nullptr && below->kind == NODE_MERGE) below = below->operands[2].node;
    if (below != nullptr && (IsPlainLoadKind(below->kind) || IsIndexedLoadKind(below->kind))) {
        ExpressionQuadPacked* p = P(below);
        p->unneededMask = static_cast<uint8_t>(p->unneededMask & p->mask &
                                               (n->unneededMask | static_cast<uint8_t>(~n->mask)));
        container->RecordLocalUseDef(p, 0);
    }
    const int32_t r = FindRepresentative(v->operands[0].value);
    // A missing representative becomes kCannotForward, because -1 would tell the callers that the
    // load was already dealt with.
    return r == -1 ? kCannotForward : r;
}

// Tries the producer of the stored value first and looks at the value itself only if there is
// none. A stored immediate turns the load into an immediate load, keeping kinds 4 to 6 as they
// are.
int32_t CDAGBuilderPacked::ForwardFromStore(ExpressionQuad* store, ExpressionQuad* load) {
    const int32_t r = ForwardStoredValue(store->operands[0].node, load);
    if (r != kNoProducer) return r;
    const LiteralValue& stored = store->operands[0].value;
    if (stored.tag != LITERAL_TAG_IMMEDIATE) return kCannotForward;
    load->operands[1].value = stored;
    load->operands[2] = ExpressionOperand{};
    load->arrayIndex = -1;
    if (!IsKindIn(load->kind, 4, 6)) load->kind = NODE_LOAD_FLOAT;
    return FindEquivalentLiteralLoad(load);
}

namespace {

// Loads and stores of one temp register or x# element: the same location and register.
bool SameRegister(const ExpressionQuad* a, const ExpressionQuad* b) {
    // The division by 4 drops the component: 20 and 23 both give register 5, while 24 gives 6.
    const LiteralValue& x = a->operands[1].value;
    const LiteralValue& y = b->operands[1].value;
    return IsRegisterLocation(x.tag) && x.tag == y.tag && x.lanes[0] / 4 == y.lanes[0] / 4;
}

// An access of node `n` to an element of the x# array that `q` indexes.
bool ElementOfArray(const ExpressionQuad* n, const ExpressionQuad* q) {
    return n->operands[1].value.tag == LITERAL_TAG_INDEXABLE_TEMP && n->arrayIndex != -1 &&
           n->arrayIndex == q->arrayIndex;
}

}  // namespace

// Walks back from the newest node. A load ends at a value it can reuse or collects the stores it
// has to follow; a store absorbs older stores nobody reads in between and collects the accesses it
// has to follow. The store path returns -1 in every case, since a store has to be added.
int32_t CDAGBuilderPacked::OrderRegisterAccess(ExpressionQuad* node) {
    ExpressionQuadPacked* n = P(node);
    if (IsKindIn(n->kind, 4, 8)) {
        // Cleared once an indexed store that may have hit the same components lies between the
        // load and older nodes. From then on older accesses can give order but no value.
        bool forwardable = true;
        for (uint32_t i = container->GetNodeCount(); i-- > 0;) {
            ExpressionQuadPacked* q = P(container->GetNode(i));
            if (IsPlainStoreKind(q->kind) && SameRegister(n, q)) {
                if (forwardable) {
                    const int32_t r = ForwardFromStore(q, n);
                    if (r != kCannotForward) return r;
                }
                n->memoryPredecessors.AppendUnique(q);
                if (forwardable) return -1;
            } else if (IsKindIn(q->kind, 4, 6) && SameRegister(n, q)) {
                if (!forwardable) continue;
                // The earlier load is widened to serve both readers. A component stays unneeded
                // only if neither reader needs it, and this has to be computed before the mask
                // grows. Example: mask 3 with unneeded 2 joined by mask 6 with unneeded 4 gives
                // mask 7 with unneeded 4, since the new load needs component 2.
                q->unneededMask = static_cast<uint8_t>((q->unneededMask | ~q->mask) & (n->unneededMask | ~n->mask));
                q->mask |= n->mask;
                q->unneededMask &= q->mask;
                container->RecordLocalUseDef(q, 0);
                return FindRepresentative(q->operands[0].value);
            } else if (IsIndexedStoreKind(q->kind) && ElementOfArray(n, q)) {
                n->memoryPredecessors.AppendUnique(q);
                if ((n->mask & q->mask) != 0) forwardable = false;
            }
        }
        return -1;
    }

    // Collects components for which an older store has to survive. Example: a load of mask 3 met
    // first sets covered to 3, so an older store of mask 1 is kept and ordered, while one of mask
    // 4 is absorbed.
    uint8_t covered = 0;
    for (uint32_t i = container->GetNodeCount(); i-- > 0;) {
        ExpressionQuadPacked* q = P(container->GetNode(i));
        if (IsPlainStoreKind(q->kind) && SameRegister(n, q)) {
            if ((q->mask & covered) == 0) {
                n->mask |= q->mask;
                q->kind = 0;
                // The accesses this store waited for are older, so the rest of the scan still
                // meets them and orders them before the new store.
                q->memoryPredecessors.Release();
            } else {
                n->memoryPredecessors.AppendUnique(q);
                covered |= static_cast<uint8_t>(~n->mask & 15);
            }
        } else if (IsKindIn(q->kind, 4, 6) && SameRegister(n, q)) {
            n->memoryPredecessors.AppendUnique(q);
            covered |= static_cast<uint8_t>(q->mask & ~q->unneededMask & 15);
        } else if (ElementOfArray(n, q)) {
            if (IsIndexedStoreKind(q->kind)) {
                n->memoryPredecessors.AppendUnique(q);
                covered |= static_cast<uint8_t>(~n->mask & 15);
            } else if (IsIndexedLoadKind(q->kind)) {
                n->memoryPredecessors.AppendUnique(q);
                covered |= static_cast<uint8_t>(q->mask & ~q->unneededMask & 15);
            }
        }
    }
    return -1;
}

namespace {

bool SameRecord(const CDAGBuilder& b, const LiteralValue& x, const LiteralValue& y) {
    if (x.tag != y.tag) return false;
    if (x.tag == LITERAL_TAG_IDENTIFIER) return b.FindRepresentative(x) == b.FindRepresentative(y);
    return SamePayload(x, y);
}

enum class Place { Unrelated, Same, MayOverlap };

// Where two indexed accesses meet: the same base (operand 1) and array, then the same index
// (operand 2) and operand 3 for the same place. An index computed in the block may equal any
// other; distinct immediate indices never meet.
Place ComparePlaces(const CDAGBuilder& b, const ExpressionQuad* n, const ExpressionQuad* q) {
    if (!SameRecord(b, n->operands[1].value, q->operands[1].value) || n->arrayIndex != q->arrayIndex)
        return Place::Unrelated;
    const LiteralValue& i = n->operands[2].value;
    const LiteralValue& j = q->operands[2].value;
    // Immediate indices 2 and 3 are unrelated, 2 and a computed index may overlap, and equal
    // indices with different operand 3 may overlap too.
    const bool sameIndex = SameRecord(b, i, j);
    if (sameIndex && SameRecord(b, n->operands[3].value, q->operands[3].value)) return Place::Same;
    if (i.tag == LITERAL_TAG_IDENTIFIER || j.tag == LITERAL_TAG_IDENTIFIER || sameIndex) return Place::MayOverlap;
    return Place::Unrelated;
}

// A plain access to an element of the array an indexed access reaches without a base.
bool PlainElementOf(const ExpressionQuad* plain, const ExpressionQuad* indexed) {
    return plain->operands[1].value.tag == LITERAL_TAG_INDEXABLE_TEMP && indexed->arrayIndex != -1 &&
           plain->arrayIndex == indexed->arrayIndex;
}

}  // namespace

// The indexed counterpart of OrderRegisterAccess, with the same return values. Places are compared
// instead of registers, and because an index can be unknown, a load does not stop at the first
// store it cannot forward but goes on to order older ones as well.
int32_t CDAGBuilderPacked::OrderIndexedAccess(ExpressionQuad* node) {
    ExpressionQuadPacked* n = P(node);
    if (IsIndexedLoadKind(n->kind)) {
        bool forwardable = true;
        for (uint32_t i = container->GetNodeCount(); i-- > 0;) {
            ExpressionQuadPacked* q = P(container->GetNode(i));
            if (IsIndexedLoadKind(q->kind)) {
                // Sharing needs certainty: a load that merely may overlap is passed over, and
                // needs no ordering since neither access writes.
                if (!forwardable || ComparePlaces(*this, n, q) != Place::Same) continue;
                bool masksEqual = n->operandCount == q->operandCount;
                for (int32_t k = 1; masksEqual && k < std::clamp(n->operandCount, 0, ExpressionQuad::kOperandSlots); ++k)
                    masksEqual = n->operands[k].mask == q->operands[k].mask;
                if (!masksEqual) continue;
                q->unneededMask = static_cast<uint8_t>((q->unneededMask | ~q->mask) & (n->unneededMask | ~n->mask));
                q->mask |= n->mask;
                q->unneededMask &= q->mask;
                container->RecordLocalUseDef(q, 0);
                return FindRepresentative(q->operands[0].value);
            }
            if (IsIndexedStoreKind(q->kind)) {
                const Place place = ComparePlaces(*this, n, q);
                if (place == Place::Same && forwardable) {
                    const int32_t r = ForwardFromStore(q, n);
                    if (r != kCannotForward) return r;
                }
                if (place == Place::Unrelated) continue;
                // A store at the same place that cannot be forwarded still comes first.
                n->memoryPredecessors.AppendUnique(q);
                if (place == Place::Same || (n->mask & q->mask) != 0) forwardable = false;
            } else if (IsPlainStoreKind(q->kind) && PlainElementOf(q, n)) {
                // A plain store to the array gives order but no value here, since the indexed load
                // may address another element.
                n->memoryPredecessors.AppendUnique(q);
                if ((n->mask & q->mask) != 0) forwardable = false;
            }
        }
        return -1;
    }

    uint8_t covered = 0;
    // Taken before absorbed stores widen the mask, so the output test below measures what this
    // store wrote by itself.
    const uint8_t notN = static_cast<uint8_t>(~n->mask & 15);
    for (uint32_t i = container->GetNodeCount(); i-- > 0;) {
        ExpressionQuadPacked* q = P(container->GetNode(i));
        if (IsIndexedStoreKind(q->kind)) {
            const Place place = ComparePlaces(*this, n, q);
            if (place == Place::Unrelated) continue;
            // An older store is dropped only if it has the same place, operand count and operand
            // masks and nothing covered in between. A possible overlap is not enough, because the
            // older element might then never be overwritten.
            bool dead = place == Place::Same && n->operandCount == q->operandCount;
            for (int32_t k = 1; dead && k < std::clamp(n->operandCount, 0, ExpressionQuad::kOperandSlots); ++k)
                dead = n->operands[k].mask == q->operands[k].mask;
            dead = dead && (q->mask & covered) == 0;
            // An output keeps a store that writes components this one does not.
            if (dead && q->TargetsOutputRegister() && (q->mask & notN) != 0) dead = false;
            if (dead) {
                n->mask |= q->mask;
                q->kind = 0;
                q->memoryPredecessors.Release();
            } else {
                n->memoryPredecessors.AppendUnique(q);
                covered |= notN;
            }
        } else if (IsIndexedLoadKind(q->kind)) {
            // A load of the same place is ordered before the store as well.
            if (ComparePlaces(*this, n, q) == Place::Unrelated) continue;
            n->memoryPredecessors.AppendUnique(q);
            covered |= static_cast<uint8_t>(q->mask & ~q->unneededMask & 15);
        } else if (IsPlainStoreKind(q->kind) && PlainElementOf(q, n)) {
            n->memoryPredecessors.AppendUnique(q);
            covered |= notN;
        } else if (IsKindIn(q->kind, 4, 6) && PlainElementOf(q, n)) {
            n->memoryPredecessors.AppendUnique(q);
            covered |= static_cast<uint8_t>(q->mask & ~q->unneededMask & 15);
        }
    }
    return -1;
}

}  // namespace WGFShaderCompiler
