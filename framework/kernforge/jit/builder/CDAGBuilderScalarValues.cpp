// Value reuse and register ordering of the Scalar and SOA builder: before a node is added the
// builder asks whether the block already has its value (an equal operation on equal operands,
// an equal literal, a load of a component the block has just stored or loaded), and orders the
// block's register loads and stores (memory predecessors, dead stores).
#include "framework/kernforge/jit/builder/CDAGBuilderScalar.h"

#include <algorithm>
#include <new>

#include "framework/kernforge/jit/dag/CDAGContainer.h"
#include "framework/kernforge/jit/encoder/Status.h"

namespace WGFShaderCompiler {

namespace {

// Looks for an earlier node that can stand in for a new one and returns its representative, or -1
// when the node has to be added. FindEquivalentNode dispatches by kind: literal loads go to the
// literal table, register accesses to per-component tables or a backward scan, indexed accesses to
// a candidate walk, and other shareable operations to NodesEquivalent. The memory paths also
// change nodes as they go, adding predecessor edges, turning loads into literal loads and marking
// dead stores with kind 0. The tables record the container's current node count as the new node's
// index, so a node that gets -1 must be appended before the next query.
bool IsWideKind(int32_t kind) { return kind == 5 || kind == 10 || kind == 13 || kind == 17; }
// Literal loads share these kinds with register loads; an immediate tag in operand 1 tells them
// apart.
bool IsRegisterLoad(int32_t kind) { return IsKindIn(kind, 4, 6); }
bool IsRegisterStore(int32_t kind) { return IsKindIn(kind, 9, 11); }

// Operations with effects on memory: never merged with an earlier equal-looking node.
bool IsMemoryEffectKind(int32_t kind) { return IsKindIn(kind, 141, 146) || IsKindIn(kind, 148, 156); }

// Copies the edges and leaves the source list as it was. A caller that kills the source node must
// copy first and release its list afterwards, or the ordering against older nodes is lost.
void TakeOverPredecessors(ExpressionQuad* to, ExpressionQuad* from) {
    for (uint32_t i = 0; i < from->memoryPredecessors.Count(); ++i)
        to->memoryPredecessors.AppendUnique(from->memoryPredecessors[i]);
}

// Equal literal records: all four words when they are per component or 64-bit, else the first.
bool SameWords(const LiteralValue& a, const LiteralValue& b) {
    if (a.distinct != b.distinct) return false;
    if (a.distinct != 0 || a.kind == LITERAL_DOUBLE)
        return std::equal(std::begin(a.lanes), std::end(a.lanes), std::begin(b.lanes));
    return a.lanes[0] == b.lanes[0];
}

// The offset is in bytes, four per component, so offset 8 gives component 2. The cast requires
// that the node really is an ExpressionQuadScalar.
uint32_t IndexedComponent(const ExpressionQuad* node) {
    return static_cast<const ExpressionQuadScalar*>(node)->componentOffset / 4u;
}

// The components an access covers, one bit each: a double access covers two (xy or zw).
uint32_t CoveredComponents(uint32_t component, bool wide) {
    // Component 2 gives bit 4; a wide access there gives 4 | 8 = 12, which is zw.
    const uint32_t bit = 1u << (component & 3);
    return wide ? bit | (bit << 1) : bit;
}

uint32_t IndexedComponents(const ExpressionQuad* node) {
    return CoveredComponents(IndexedComponent(node), IsWideKind(node->kind));
}

// Operand 1 holds a flat number with four components per register, so the low two bits select the
// component: flat 6 is component 2 of register 1.
uint32_t RegisterComponents(const ExpressionQuad* node) {
    return CoveredComponents(node->operands[1].value.lanes[0] & 3, IsWideKind(node->kind));
}

}  // namespace

// One register access reduced to what the ordering code needs; flat is register * 4 + component,
// and a wide access also covers flat + 1.
struct CDAGBuilderScalar::RegisterAccess {
    bool load = false;
    bool wide = false;
    uint32_t flat = 0;
};

// Returning -1 does not mean that nothing happened: the node may have gained predecessors or
// become a literal load, and an earlier store may have been killed.
int32_t CDAGBuilderScalar::FindEquivalentNode(ExpressionQuad* node) {
    const LiteralValue& result = node->operands[0].value;
    if (result.tag == LITERAL_TAG_EMPTY) return -1;
    const int32_t kind = node->kind;
    // Branch, call and end nodes carry a target in operand 0, not a value: they are never
    // shared and record nothing.
    if (IsKindIn(kind, 121, 127)) return -1;

    int32_t r = -1;
    if (IsRegisterLoad(kind) || IsRegisterStore(kind)) {
        r = node->operands[1].value.tag == LITERAL_TAG_IMMEDIATE ? FindEquivalentLiteralLoad(node)
                                                                : OrderRegisterAccess(node);
    } else if (IsIndexedLoadKind(kind) || IsIndexedStoreKind(kind)) {
        r = OrderIndexedAccess(node);
    } else if (kind != NODE_RESOURCE_ARGUMENT && !IsMemoryEffectKind(kind)) {
        const ExpressionQuad* found = nullptr;
        // Both ways accept a node only through NodesEquivalent. The index merely narrows the
        // search, while the fallback walks the whole block from the newest node back.
        if (valueIndexServes) {
            found = FindIndexedEquivalent(node, [&](const ExpressionQuad* n) { return NodesEquivalent(node, n); });
        } else {
            for (uint32_t i = container->GetNodeCount(); i-- > 0;) {
                const ExpressionQuad* n = container->GetNode(i);
                if (NodesEquivalent(node, n)) {
                    found = n;
                    break;
                }
            }
        }
        if (found != nullptr) r = FindRepresentative(found->operands[0].value);
    }
    // Operand 0 of a store is the value being stored, not a result, so recording a rename here
    // would redirect somebody else's value.
    if (IsStoreKind(kind)) return r;
    if (node->operands[0].value.tag == LITERAL_TAG_IDENTIFIER) SetRename(node->operands[0].value.lanes[0], r);
    return r;
}

// Shares literal loads by their first 32-bit word alone, whatever the literal kind: integer
// 0x3F800000 and float 1.0 use one entry. Doubles need two words, so they are turned away before
// the table is touched.
int32_t CDAGBuilderScalar::FindEquivalentLiteralLoad(ExpressionQuad* node) {
    const LiteralValue& literal = node->operands[1].value;
    if (literal.kind == LITERAL_DOUBLE) return -1;
    const uint32_t bits = literal.lanes[0];
    for (const LiteralEntry& e : literalTable) {
        if (e.bits != bits) continue;
        // An entry is written before its node is appended, so its index can still lie beyond the
        // end of the container.
        if (e.nodeIndex >= container->GetNodeCount()) break;
        const int32_t r = FindRepresentative(container->GetNode(e.nodeIndex)->operands[0].value);
        if (r != -1) return r;
        break;
    }
    // The current count is the index this node receives if it is the next one appended.
    literalTable.push_back({bits, container->GetNodeCount()});
    return -1;
}

// Rewrites the load in place, so it remains a literal load even when the result is -1. Clearing
// arrayIndex takes it out of the array interference tests, which is right because it no longer
// reads the register.
int32_t CDAGBuilderScalar::ForwardLiteral(ExpressionQuad* load, const LiteralValue& literal) {
    load->operands[1].value = literal;
    load->arrayIndex = -1;
    return FindEquivalentLiteralLoad(load);
}

// Temps have last-access tables indexed by flat component; other register tags have none and need
// a scan of the block.
int32_t CDAGBuilderScalar::OrderRegisterAccess(ExpressionQuad* node) {
    RegisterAccess access;
    access.load = IsRegisterLoad(node->kind);
    access.wide = IsWideKind(node->kind);
    access.flat = node->operands[1].value.lanes[0];
    if (node->operands[1].value.tag == LITERAL_TAG_TEMP) return OrderTableAccess(node, access);
    return OrderScannedAccess(node, access);
}

// Orders a temp access without scanning, using the last load and last store recorded for each flat
// component. The two tables work together: a store clears the load entry, so a load entry that is
// still present means no later store was recorded at that component.
int32_t CDAGBuilderScalar::OrderTableAccess(ExpressionQuad* node, const RegisterAccess& a) {
    // Widened to 64 bits so that neither tempCount * 4 nor p + 1 can wrap in the range check.
    const uint64_t limit = uint64_t{tempCount} * 4;
    const uint32_t p = a.flat;
    // An access outside the temps is neither recorded nor ordered. With tempCount 2 the limit is
    // 8, so a wide access at 7 is rejected because its second half would be 8.
    if (p >= limit || (a.wide && uint64_t{p} + 1 >= limit)) return -1;
    const uint32_t q = a.wide ? p + 1 : p;
    const uint32_t count = container->GetNodeCount();

    // The recorded access of p, when it is one node that covers exactly what this one does.
    auto recorded = [&](const std::vector<uint32_t>& table, const std::vector<uint8_t>& wide,
                        bool& sameWidth) -> ExpressionQuad* {
        // The id may be stale or name a node that was never appended, hence the check against
        // count before the container is asked for it.
        const uint32_t id = table[p];
        sameWidth = false;
        if (id == kNone || id >= count) return nullptr;
        ExpressionQuad* n = container->GetNode(id);
        // A load that became a literal load keeps the literal, not the location, in operand 1.
        const LiteralValue& where = n->operands[1].value;
        // Reuse needs the same width, one node behind both halves and the same start. After a
        // double store at 4 and a float store at 5, entries 4 and 5 name different nodes, so a
        // double load at 4 cannot take the stored double.
        sameWidth = (wide[p] != 0) == a.wide && table[q] == id &&
                    (where.tag == LITERAL_TAG_IMMEDIATE || where.lanes[0] == p);
        return n;
    };
    bool loadSame = false, storeSame = false;
    ExpressionQuad* lastLoad = recorded(lastComponentLoad, lastLoadWide, loadSame);
    ExpressionQuad* lastStore = recorded(lastComponentStore, lastStoreWide, storeSame);
    // Both branches below record the access at p and q.
    try {
        // The list grows before either table is changed, so a failed allocation throws the status
        // code with the table entries still as they were.
        recordedComponents.push_back(p);
        if (q != p) recordedComponents.push_back(q);
    } catch (const std::bad_alloc&) {
        throw WGFShaderCompilerEncoder::kStatusOutOfMemory;
    }

    if (a.load) {
        // The load is tried before the store because a surviving load entry is the newer of the
        // two.
        if (lastLoad != nullptr) {
            if (loadSame) {
                const int32_t r = FindRepresentative(lastLoad->operands[0].value);
                // Returning before the tables are updated is deliberate in effect: the new node is
                // not needed, so its would-be index must not be recorded.
                if (r != -1) return r;
            }
        } else if (lastStore != nullptr) {
            if (storeSame) {
                const LiteralValue& stored = lastStore->operands[0].value;
                const int32_t r = FindRepresentative(stored);
                if (r != -1) return r;  // the stored value itself: no load
                // A stored literal has no representative node to return, so the load itself is
                // turned into a load of that literal. If no equal literal load exists, the
                // rewritten node is still recorded below as the last load of p.
                if (stored.tag == LITERAL_TAG_IMMEDIATE) {
                    const int32_t literal = ForwardLiteral(node, stored);
                    if (literal != -1) return literal;
                }
            } else {
                // With a different width the stored value cannot be reused as it is, so the load
                // has to read the register after the store.
                node->memoryPredecessors.AppendUnique(lastStore);
            }
        }
        lastComponentLoad[p] = lastComponentLoad[q] = count;
        lastLoadWide[p] = lastLoadWide[q] = a.wide ? 1 : 0;
        // A store that this load reads must stay.
        if (lastStore != nullptr && lastStore->operands[0].value.tag != LITERAL_TAG_IMMEDIATE)
            lastComponentStore[p] = lastComponentStore[q] = kNone;
        return -1;
    }

    if (lastStore != nullptr) {
        if (storeSame) {
            // Overwritten before anything read it: the earlier store is dead.
            lastStore->kind = 0;
            // The dead store's edges pass to the new one. If store 7 had to follow node 3 and
            // store 9 replaces it, store 9 must now follow node 3.
            TakeOverPredecessors(node, lastStore);
            lastStore->memoryPredecessors.Release();
        } else {
            node->memoryPredecessors.AppendUnique(lastStore);
        }
    }
    // The load needs the old contents, so the overwriting store may not move ahead of it.
    if (lastLoad != nullptr) node->memoryPredecessors.AppendUnique(lastLoad);
    lastComponentStore[p] = lastComponentStore[q] = count;
    lastStoreWide[p] = lastStoreWide[q] = a.wide ? 1 : 0;
    // Forgetting the loads keeps a later load from reusing a value read before this store.
    lastComponentLoad[p] = lastComponentLoad[q] = kNone;
    return -1;
}

// Does the work of the table version by walking the block from newest to oldest, and also handles
// indexed accesses to the array that the register belongs to. The walk ends at the first access
// whose own edges already cover everything older.
int32_t CDAGBuilderScalar::OrderScannedAccess(ExpressionQuad* node, const RegisterAccess& a) {
    const LiteralValue& where = node->operands[1].value;
    const uint32_t components = CoveredComponents(where.lanes[0] & 3, a.wide);
    auto sameLocation = [&](const ExpressionQuad* n) {
        return (IsRegisterLoad(n->kind) || IsRegisterStore(n->kind)) && n->operands[1].value.tag == where.tag &&
               n->operands[1].value.lanes[0] == where.lanes[0];
    };
    // An index known only at run time can reach any element, so only the array and the component
    // mask are compared. A register at flat 6 and an indexed access at byte offset 8 both have
    // mask 4 and interfere.
    auto interferes = [&](const ExpressionQuad* n) {
        return node->arrayIndex != -1 && n->arrayIndex == node->arrayIndex &&
               (IndexedComponents(n) & components) != 0;
    };

    if (a.load) {
        // Set once a newer indexed store may have overwritten the location; from then on older
        // values give ordering only, never reuse.
        bool interfered = false;
        for (uint32_t i = container->GetNodeCount(); i-- > 0;) {
            ExpressionQuad* n = container->GetNode(i);
            if (IsIndexedStoreKind(n->kind) && interferes(n)) {
                node->memoryPredecessors.AppendUnique(n);
                interfered = true;
                continue;
            }
            if (!sameLocation(n)) continue;
            const bool sameWidth = IsWideKind(n->kind) == a.wide;
            if (IsRegisterStore(n->kind)) {
                if (sameWidth && !interfered) {
                    const LiteralValue& stored = n->operands[0].value;
                    const int32_t r = FindRepresentative(stored);
                    if (r != -1) return r;
                    // The reference "where" points into this node, so after the rewrite it names
                    // the literal rather than the location. The scan must end here.
                    if (stored.tag == LITERAL_TAG_IMMEDIATE) return ForwardLiteral(node, stored);
                    node->memoryPredecessors.AppendUnique(n);
                    return -1;
                }
                node->memoryPredecessors.AppendUnique(n);
                continue;
            }
            if (sameWidth && !interfered) return FindRepresentative(n->operands[0].value);
            // This earlier load already carries the edges to the stores it had to follow, so
            // copying them lets the scan stop.
            TakeOverPredecessors(node, n);
            return -1;
        }
        return -1;
    }

    // An older store is dead only while no newer access that could read it has been passed.
    bool mayKill = true;
    for (uint32_t i = container->GetNodeCount(); i-- > 0;) {
        ExpressionQuad* n = container->GetNode(i);
        if ((IsIndexedLoadKind(n->kind) || IsIndexedStoreKind(n->kind)) && interferes(n)) {
            node->memoryPredecessors.AppendUnique(n);
            // An indexed store reads nothing, so it leaves the older store killable; an indexed
            // load may need its value.
            if (IsIndexedLoadKind(n->kind)) mayKill = false;
            continue;
        }
        if (!sameLocation(n)) continue;
        const bool sameWidth = IsWideKind(n->kind) == a.wide;
        if (IsRegisterStore(n->kind) && sameWidth) {
            if (mayKill) {
                n->kind = 0;
                TakeOverPredecessors(node, n);
                n->memoryPredecessors.Release();
            } else {
                // The older store has to stay for a reader in between, so the new one is ordered
                // after it as well as after its predecessors.
                node->memoryPredecessors.AppendUnique(n);
                TakeOverPredecessors(node, n);
            }
            return -1;
        }
        // A load, or a store of another width, may depend on the older contents, so it is kept in
        // order and protects whatever lies before it.
        node->memoryPredecessors.AppendUnique(n);
        mayKill = false;
    }
    return -1;
}

// Identifiers are compared by representative, so two names for one shared value count as the same.
// Two empty operands match without a look at their words.
bool CDAGBuilderScalar::SameIndexedArray(const ExpressionQuad* a, const ExpressionQuad* b) const {
    if (a->arrayIndex != b->arrayIndex) return false;
    const LiteralValue& x = a->operands[1].value;
    const LiteralValue& y = b->operands[1].value;
    if (x.tag != y.tag) return false;
    if (x.tag == LITERAL_TAG_IDENTIFIER) return FindRepresentative(x) == FindRepresentative(y);
    return x.tag == LITERAL_TAG_EMPTY || SameWords(x, y);
}

// Tests for overlap, not for equal width: a double at offset 0 and a float at offset 4 of the same
// element match. Callers compare widths separately before they reuse a value or kill a store.
bool CDAGBuilderScalar::SameIndexedElement(const ExpressionQuad* a, const ExpressionQuad* b) const {
    if (!SameIndexedArray(a, b)) return false;
    for (int32_t j = 2; j <= 3; ++j) {
        const LiteralValue& x = a->operands[j].value;
        const LiteralValue& y = b->operands[j].value;
        if (x.tag != y.tag) return false;
        if (x.tag == LITERAL_TAG_IDENTIFIER) {
            if (FindRepresentative(x) != FindRepresentative(y)) return false;
        } else if (!SameWords(x, y)) {
            return false;
        }
    }
    const uint32_t oa = static_cast<const ExpressionQuadScalar*>(a)->componentOffset;
    const uint32_t ob = static_cast<const ExpressionQuadScalar*>(b)->componentOffset;
    return oa == ob || (IsWideKind(a->kind) && ob == oa + 4) || (IsWideKind(b->kind) && oa == ob + 4);
}

// The nodes an indexed access may depend on, newest first: those the value index lists for its
// array (every other node is no indexed access of that array nor a register access of it), or
// every node of the block when the index does not serve.
class CDAGBuilderScalar::AccessCandidates {
public:
    AccessCandidates(CDAGBuilderScalar& builder, const ExpressionQuad* node)
        : container_(*builder.container), listed_(builder.ArrayAccesses(node->arrayIndex)),
          next_(listed_ != nullptr ? static_cast<uint32_t>(listed_->size()) : container_.GetNodeCount()) {}
    // Counts down from one past the last candidate and keeps returning null once it reaches zero.
    ExpressionQuad* Next() {
        if (next_ == 0) return nullptr;
        --next_;
        return container_.GetNode(listed_ != nullptr ? (*listed_)[next_] : next_);
    }

private:
    // The initialiser of next_ reads container_ and listed_, so these members must stay declared
    // in this order.
    CDAGContainer& container_;
    const std::vector<uint32_t>* listed_;
    uint32_t next_;
};

// Applies the same reuse, ordering and dead-store rules to accesses with a run-time index.
// Accesses to one array with different index operands may still meet at run time, which is why a
// match on the array alone can add an edge.
int32_t CDAGBuilderScalar::OrderIndexedAccess(ExpressionQuad* node) {
    const bool load = IsIndexedLoadKind(node->kind);
    const bool wide = IsWideKind(node->kind);
    const uint32_t components = IndexedComponents(node);
    auto sameRegisterComponent = [&](const ExpressionQuad* n) {
        return node->arrayIndex != -1 && n->arrayIndex == node->arrayIndex &&
               (RegisterComponents(n) & components) != 0;
    };

    AccessCandidates candidates(*this, node);
    if (load) {
        bool interfered = false;
        while (ExpressionQuad* n = candidates.Next()) {
            const bool sameWidth = IsWideKind(n->kind) == wide;
            if (IsIndexedStoreKind(n->kind)) {
                if (SameIndexedElement(node, n)) {
                    if (!interfered && sameWidth) {
                        const LiteralValue& stored = n->operands[0].value;
                        const int32_t r = FindRepresentative(stored);
                        if (r != -1) return r;
                        if (stored.tag == LITERAL_TAG_IMMEDIATE) {
                            // The load becomes a load of the stored literal.
                            auto* scalar = static_cast<ExpressionQuadScalar*>(node);
                            // The kind must change along with the operand, since a literal load is
                            // a register-load kind: 5 for a double, 6 for an integer and 4
                            // otherwise.
                            scalar->kind = stored.kind == LITERAL_DOUBLE ? 5 : stored.kind == LITERAL_INTEGER ? 6 : 4;
                            // Operands 2 and 3 identify the indexed element, which a literal load
                            // does not have.
                            scalar->operands[2].value.Clear();
                            scalar->operands[3].value.Clear();
                            scalar->componentOffset = 255;
                            return ForwardLiteral(node, stored);
                        }
                    }
                    node->memoryPredecessors.AppendUnique(n);
                    interfered = true;
                } else if (SameIndexedArray(node, n)) {
                    // After stores to a[i] and then a[j], a load of a[i] cannot take the first
                    // stored value, because j may equal i; it is ordered after both stores
                    // instead.
                    node->memoryPredecessors.AppendUnique(n);
                    interfered = true;
                }
                continue;
            }
            if (IsIndexedLoadKind(n->kind) && SameIndexedElement(node, n)) {
                if (!interfered && sameWidth) return FindRepresentative(n->operands[0].value);
                TakeOverPredecessors(node, n);
                return -1;
            }
            // A direct register store can hit the element being read, so it blocks reuse of older
            // values just as an indexed store does.
            if (IsRegisterStore(n->kind) && sameRegisterComponent(n)) {
                node->memoryPredecessors.AppendUnique(n);
                interfered = true;
            }
        }
        return -1;
    }

    // Stays true until the walk passes a load of the array or a direct register access to a
    // covered component; either may depend on the older store, which then has to be kept.
    bool nothingBetween = true;
    while (ExpressionQuad* n = candidates.Next()) {
        if (IsIndexedStoreKind(n->kind) && SameIndexedElement(node, n)) {
            if (nothingBetween && IsWideKind(n->kind) == wide) {
                n->kind = 0;
                TakeOverPredecessors(node, n);
                n->memoryPredecessors.Release();
            } else {
                node->memoryPredecessors.AppendUnique(n);
            }
            return -1;
        }
        if (IsIndexedLoadKind(n->kind) && SameIndexedArray(node, n)) {
            node->memoryPredecessors.AppendUnique(n);
            nothingBetween = false;
        } else if ((IsRegisterLoad(n->kind) || IsRegisterStore(n->kind)) && sameRegisterComponent(n)) {
            node->memoryPredecessors.AppendUnique(n);
            nothingBetween = false;
        }
    }
    return -1;
}

// Operands match if they denote the same value directly or if both come from loads of equal
// literals. The second test also runs when the tags differ.
bool CDAGBuilderScalar::OperandsMatch(const LiteralValue& a, const LiteralValue& b,
                                      const ExpressionQuad* producerB) const {
    if (a.tag == b.tag) {
        if (a.tag == LITERAL_TAG_IDENTIFIER) {
            if (FindRepresentative(a) == FindRepresentative(b)) return true;
        } else if (SameWords(a, b)) {
            return true;
        }
    }
    return OperandMatchesNode(a, producerB);
}

bool CDAGBuilderScalar::NodesEquivalent(const ExpressionQuad* a, const ExpressionQuad* b) const {
    if (a->kind != b->kind) return false;
    // Taking the larger count makes an extra operand on either side take part in the comparison,
    // and the cap keeps the loop inside the operand slots. Operand 0 is skipped because it names
    // the result.
    const int32_t count = std::min(std::max(a->operandCount, b->operandCount), ExpressionQuad::kOperandSlots);
    auto matches = [&](bool swap) {
        for (int32_t j = 1; j < count; ++j) {
            // Only operands 1 and 2 trade places; a third operand is still compared with its own
            // slot, so a * b + c matches b * a + c but not a * c + b.
            const int32_t k = !swap ? j : j == 1 ? 2 : j == 2 ? 1 : j;
            if (!OperandsMatch(a->operands[j].value, b->operands[k].value, b->operands[k].node)) return false;
        }
        return true;
    };
    if (matches(false)) return true;
    return IsCommutativeKind(a->kind) && matches(true);
}

// Needed above all for doubles: the literal table never shares them, so two operations on the same
// double constant have different producer nodes and are matched here by value. A NaN does not
// equal itself and so never matches.
bool CDAGBuilderScalar::OperandMatchesNode(const LiteralValue& record, const ExpressionQuad* node) const {
    const ExpressionQuad* p = GetProducerNode(record);
    if (p == nullptr || node == nullptr || !p->IsImmediateLoad() || !node->IsImmediateLoad()) return false;
    const LiteralValue& x = p->operands[1].value;
    const LiteralValue& y = node->operands[1].value;
    // Unlike the literal table, this comparison keeps equal bits of different literal kinds apart.
    if (x.kind != y.kind) return false;
    if (x.kind == LITERAL_DOUBLE) return x.GetDouble() == y.GetDouble();
    return x.lanes[0] == y.lanes[0];
}

}  // namespace WGFShaderCompiler
