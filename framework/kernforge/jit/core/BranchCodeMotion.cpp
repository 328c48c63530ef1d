// Branch code motion, for the layouts whose branches are real jumps and whose DAG builders see
// one basic block at a time: the short straight run after an "endif" is copied into the end of
// both arms, and the instructions before an "if" that its condition does not depend on are sunk
// into the start of both arms, so that the blocks inside the branches grow.
#include <algorithm>
#include <array>
#include <iterator>
#include <list>
#include <memory>
#include <new>
#include <vector>

#include "framework/kernforge/jit/core/CShaderCompiler.h"
#include "framework/kernforge/jit/core/Compiler.h"
#include "framework/kernforge/jit/core/PassSupport.h"

namespace WGFShaderCompiler {
namespace {

using List = std::list<DovrShaderInstruction>;
using It = List::iterator;

constexpr int32_t kHighestTempAlias = 4096;
constexpr uint32_t kOutputRegisters = 32;

// These opcodes bound every straight run in this pass: nothing is copied or sunk across one of
// them.
bool IsControlFlow(int32_t op) {
    return (op >= 2 && op <= 10) || op == 13 || (op >= 18 && op <= 23) || op == 31 || op == 44 ||
           op == 48 || op == 62 || op == 63 || op == 78 || op == 192 || op == 238;
}

// Destinations come first in the operand list, so operand k is written exactly when k is below
// this count. The final minimum covers instructions that carry fewer operands than their opcode
// suggests.
uint32_t DestinationCount(const DovrShaderInstruction& ins) {
    const int32_t op = ins.opcode;
    uint32_t n = 1;
    if ((op >= 2 && op <= 10) || op == 13 || (op >= 18 && op <= 23) || op == 31 || op == 44 ||
        op == 48 || op == 58 || op == 62 || op == 63 || op == 78 || op == 166 || op == 168 ||
        (op >= 170 && op <= 179) || op == 192)
        n = 0;
    else if (op == 38 || op == 79 || op == 80 || op == 83 || op == 134 || op == 135 || op == 144 ||
             op == 209 || op == 231)
        n = 2;
    return std::min(n, ins.operandCount);
}

// The order of the values matters: marking takes the maximum, so a later read cannot downgrade a
// written component. Losing the read is harmless, because a written component already conflicts
// with every use.
enum : uint8_t { kUntouched = 0, kRead = 1, kWritten = 2 };
using Element = std::array<uint8_t, 4>;

// Which registers and components the code between a sink start and its "if" reads and writes.
class CRegisterUseSet {
public:
    // The condition is entered as a read before anything else, so an instruction that writes one
    // of its components has to stay above the "if". Negative counts from the declarations become
    // empty tables.
    CRegisterUseSet(const CDeclarations& d, const ShaderOperand* condition) : geometry_(d.GetShaderType() == SHADER_TYPE_GEOMETRY) {
        try {
            temps_.assign(static_cast<size_t>(std::max(d.GetTempCount(), 0)), Element{});
            const int32_t arrays = std::max(d.GetTempArrayCount(), 0);
            const std::unique_ptr<int32_t[]> sizes = d.NewTempArraySizes();
            arrays_.resize(static_cast<size_t>(arrays));
            for (int32_t k = 0; k < arrays; ++k)
                arrays_[k].assign(static_cast<size_t>(std::max(sizes[k], 0)), Element{});
        } catch (const std::bad_alloc&) {
            throw kErrorOutOfMemory;
        }
        outputs_.fill(Element{});
        if (condition != nullptr) MarkOperand(*condition, false);
    }

    // Tells whether `ins` must stay above the instructions already marked, which all follow it. A
    // component they write blocks both reading and writing it here; a component they only read
    // blocks just writing. If a marked instruction reads r0.x, another reader of r0.x may still
    // sink, but a writer of r0.x may not.
    bool Conflicts(const DovrShaderInstruction& ins) const {
        const uint32_t destinations = DestinationCount(ins);
        for (uint32_t k = 0; k < ins.operandCount && k < 6; ++k) {
            bool conflict = false;
            const bool destination = k < destinations;
            ForEachUse(ins.operands[k], [&](const Element* e, int component, bool index) {
                // A register or component outside the declared range cannot be tracked, so the
                // instruction is kept in place.
                if (e == nullptr) {
                    conflict = true;
                    return;
                }
                const uint8_t state = (*e)[component];
                if (state == kWritten || (!index && destination && state == kRead)) conflict = true;
            });
            if (conflict) return true;
        }
        return false;
    }

    // Called for instructions that stay, not for those that sink: sunk instructions keep their
    // order among themselves and need no entry.
    void Mark(const DovrShaderInstruction& ins) {
        const uint32_t destinations = DestinationCount(ins);
        for (uint32_t k = 0; k < ins.operandCount && k < 6; ++k) MarkOperand(ins.operands[k], k < destinations);
    }

private:
    void MarkOperand(const ShaderOperand& o, bool destination) {
        ForEachUse(o, [&](const Element* e, int component, bool index) {
            if (e == nullptr) return;
            uint8_t& state = const_cast<Element*>(e)->at(static_cast<size_t>(component));
            // A register that supplies an index is read even when the operand it belongs to is a
            // destination.
            if (destination && !index) state = kWritten;
            else state = std::max<uint8_t>(state, kRead);
        });
    }

    // Calls use(element or null when out of range, component, is-index-register) for each
    // component the operand touches directly and each register that supplies a relative index.
    template <class Use>
    void ForEachUse(const ShaderOperand& o, Use use) const {
        std::vector<int> components;
        if (o.componentCount != 0) {
            if (o.selectionMode == SELECTION_MODE_MASK) {
                for (int c = 0; c < 4; ++c)
                    if ((o.mask & (kMaskX << c)) != 0) components.push_back(c);
            } else if (o.selectionMode == SELECTION_MODE_SWIZZLE) {
                for (int c = 0; c < 4; ++c) components.push_back(o.swizzle[c]);
            } else {
                components.push_back(static_cast<int>(o.selectedComponent));
            }
        }
        auto direct = [&](const std::vector<const Element*>& elements) {
            // A component number above 3 is reported as a null element, which Conflicts turns into
            // a refusal to move.
            for (int c : components)
                for (const Element* e : elements) use(c < 4 ? e : nullptr, c < 4 ? c : 0, false);
        };
        switch (o.type) {
        case OPERAND_TYPE_TEMP: direct({Temp(o.index[0].immediate)}); break;
        case OPERAND_TYPE_INDEXABLE_TEMP:
            direct(ArrayElements(o.index[0].immediate, o.indexRepresentation[1] == INDEX_IMMEDIATE32,
                                 o.index[1].immediate));
            break;
        case OPERAND_TYPE_OUTPUT:
            direct(Outputs(o.indexRepresentation[0] == INDEX_IMMEDIATE32, o.index[0].immediate));
            break;
        default: break;
        }
        // Only temps and indexable temps are followed as index suppliers; a supplier of another
        // type is not tracked in this set.
        auto relative = [&](int k) {
            if (!IsDynamicIndex(o.indexRepresentation[k])) return;
            const OperandIndex& ix = o.index[k];
            const int c = ix.relativeComponent;
            std::vector<const Element*> suppliers;
            if (ix.relativeType == OPERAND_TYPE_TEMP) suppliers = {Temp(ix.relativeRegister)};
            else if (ix.relativeType == OPERAND_TYPE_INDEXABLE_TEMP)
                suppliers = ArrayElements(ix.relativeRegister, true, ix.relativeSecondIndex);
            else return;
            for (const Element* e : suppliers) use(c >= 0 && c < 4 ? e : nullptr, c >= 0 && c < 4 ? c : 0, true);
        };
        switch (o.type) {
        case OPERAND_TYPE_INPUT:
            relative(0);
            // For geometry shaders the second index of an input can be relative too, so its
            // supplier is also a read.
            if (geometry_) relative(1);
            break;
        case OPERAND_TYPE_OUTPUT:
        case OPERAND_TYPE_IMMEDIATE_CONSTANT_BUFFER:
        case OPERAND_TYPE_INPUT_PATCH_CONSTANT: relative(0); break;
        case OPERAND_TYPE_INDEXABLE_TEMP:
        // For these two types the element is chosen by the second index, so that is the one whose
        // supplier is read.
        case OPERAND_TYPE_CONSTANT_BUFFER: relative(1); break;
        default: break;
        }
    }

    const Element* Temp(int32_t n) const {
        // Register 4096 stands for the last declared temp: with 4 temps it becomes 3, and with
        // none it becomes -1 and yields null.
        if (n == kHighestTempAlias) n = static_cast<int32_t>(temps_.size()) - 1;
        if (n < 0 || static_cast<size_t>(n) >= temps_.size()) return nullptr;
        return &temps_[static_cast<size_t>(n)];
    }

    // With a relative index the element is unknown, so every element of the array is returned and
    // a write through it marks the whole array. The pointers stay valid because the tables are not
    // resized after construction.
    std::vector<const Element*> ArrayElements(int32_t array, bool single, int32_t element) const {
        if (array < 0 || static_cast<size_t>(array) >= arrays_.size()) return {nullptr};
        const std::vector<Element>& a = arrays_[static_cast<size_t>(array)];
        if (single) {
            if (element < 0 || static_cast<size_t>(element) >= a.size()) return {nullptr};
            return {&a[static_cast<size_t>(element)]};
        }
        std::vector<const Element*> all;
        for (const Element& e : a) all.push_back(&e);
        return all;
    }

    std::vector<const Element*> Outputs(bool single, int32_t n) const {
        if (single) {
            if (n < 0 || static_cast<uint32_t>(n) >= kOutputRegisters) return {nullptr};
            return {&outputs_[static_cast<size_t>(n)]};
        }
        std::vector<const Element*> all;
        for (const Element& e : outputs_) all.push_back(&e);
        return all;
    }

    bool geometry_;
    std::vector<Element> temps_;
    std::vector<std::vector<Element>> arrays_;
    std::array<Element, kOutputRegisters> outputs_;
};

// List iterators survive insertions and the erasing of other nodes, so a region stays usable while
// code moves around it. Both runs are half-open: runStart equals test when nothing straight
// precedes the "if", and runEnd may be the end of the list.
struct Region {
    It runStart, test, otherwise, endif, runEnd;
};

// The region of the "if" at `test`; false when it has no "else" and "endif" of its own.
bool FindRegion(List& list, It test, Region& r) {
    r.test = test;
    r.runStart = test;
    while (r.runStart != list.begin() && !IsControlFlow(std::prev(r.runStart)->opcode)) --r.runStart;
    // Depth counts nested "if"s, so that an inner "else" or "endif" is not taken for the one that
    // belongs to `test`.
    uint64_t depth = 0;
    bool haveElse = false;
    It it = std::next(test);
    for (; it != list.end(); ++it) {
        if (it->opcode == OPCODE_IF) {
            ++depth;
        } else if (it->opcode == OPCODE_ENDIF) {
            if (depth == 0) break;
            --depth;
        } else if (it->opcode == OPCODE_ELSE && depth == 0) {
            r.otherwise = it;
            haveElse = true;
        }
    }
    if (it == list.end() || !haveElse) return false;
    r.endif = it;
    r.runEnd = std::next(it);
    while (r.runEnd != list.end() && !IsControlFlow(r.runEnd->opcode)) ++r.runEnd;
    return true;
}

// Non-control-flow instructions directly before `at`.
uint64_t StraightBefore(List& list, It at) {
    uint64_t n = 0;
    while (at != list.begin() && !IsControlFlow(std::prev(at)->opcode)) {
        --at;
        ++n;
    }
    return n;
}

// Handles only the "if"s nested `sweepDepth` deep, 0 being the outermost. The walk runs backwards,
// so an "endif" opens a level and its "if" closes it. Exactly one arm runs, hence one copy in each
// replaces the original.
void CopyTails(List& list, int64_t sweepDepth) {
    int64_t depth = 0;
    It it = list.end();
    while (it != list.begin()) {
        --it;
        if (it->opcode == OPCODE_ENDIF) {
            ++depth;
            continue;
        }
        if (it->opcode != OPCODE_IF) continue;
        --depth;
        Region r;
        if (depth != sweepDepth || !FindRegion(list, it, r)) continue;
        const auto j = static_cast<uint64_t>(std::distance(std::next(r.endif), r.runEnd));
        const uint64_t f = StraightBefore(list, r.endif);
        const uint64_t g = StraightBefore(list, r.otherwise);
        // The run is copied only when its length j is below ten times the straight code ending
        // both arms. With f = g = 1 a run of 19 is copied and one of 20 is not; with f = g = 0
        // nothing is.
        if (j == 0 || 10 * (f + g) <= j) continue;
        for (It p = std::next(r.endif); p != r.runEnd; ++p) {
            // Inserting before a fixed position keeps the copies in their original order.
            list.insert(r.otherwise, *p);
            list.insert(r.endif, *p);
        }
        list.erase(std::next(r.endif), r.runEnd);
    }
}

// Scores the n instructions left before the "if": 0 gives 4, 3 gives 1, and 4 or more give 0.
int64_t Benefit(int64_t n) { return n <= 3 ? 4 - n : 0; }

// Works in two walks up from the "if": the first finds how far sinking pays, the second moves the
// code. In a run of 5 whose last instruction must stay, sinking the other four takes n from 5 to 1
// and the benefit from 0 to 3. In a run of 6 with two movable instructions n stops at 4, the
// benefit remains 0 and nothing moves.
void SinkInto(List& list, It test, const CDeclarations& d) {
    Region r;
    if (!FindRegion(list, test, r) || r.runStart == test) return;
    const ShaderOperand* condition = test->operandCount > 0 ? &test->operands[0] : nullptr;
    int64_t n = std::distance(r.runStart, test);
    int64_t best = Benefit(n);
    It sinkStart = list.end();
    {
        CRegisterUseSet uses(d, condition);
        It p = test;
        do {
            --p;
            if (uses.Conflicts(*p)) {
                uses.Mark(*p);
            } else if (Benefit(--n) > best) {
                best = Benefit(n);
                sinkStart = p;
            }
        } while (p != r.runStart);
    }
    if (sinkStart == list.end()) return;
    // The second walk needs a fresh set: the first may hold marks from instructions above
    // sinkStart, which would block moves that it had allowed.
    CRegisterUseSet uses(d, condition);
    It p = std::prev(test);
    for (;;) {
        const bool last = p == sinkStart;
        // The predecessor is taken before p may be erased, and not at sinkStart, which can be the
        // first node of the list.
        const It before = last ? p : std::prev(p);
        if (uses.Conflicts(*p)) {
            uses.Mark(*p);
        } else {
            // Each instruction goes directly after the "if" and the "else", ahead of those sunk
            // before it, so walking upwards restores the original order.
            list.insert(std::next(test), *p);
            list.insert(std::next(r.otherwise), *p);
            list.erase(p);
        }
        if (last) break;
        p = before;
    }
}

}  // namespace

DovrShaderInstruction* CShaderCompiler::MoveCodeIntoBranches(DovrShaderInstruction* a, uint32_t& count) {
    // The bookkeeping below uses the top of hasElse without testing for empty, so each "else" and
    // "endif" must have an open "if".
    RefuseUnopenedConstructs(a, count, false, true);
    List list(a, a + count);

    // Every "if" gets an "else".
    std::vector<bool> hasElse;
    for (It it = list.begin(); it != list.end(); ++it) {
        if (it->opcode == OPCODE_IF) {
            hasElse.push_back(false);
        } else if (it->opcode == OPCODE_ELSE) {
            hasElse.back() = true;
        } else if (it->opcode == OPCODE_ENDIF) {
            // FindRegion rejects an "if" without an "else", so an empty arm is supplied to receive
            // copied code.
            if (!hasElse.back()) list.insert(it, DovrShaderInstruction(OPCODE_ELSE));
            hasElse.pop_back();
        }
    }

    // Outer levels go first: a tail copied to the end of an arm may land right after an inner
    // "endif", where the next sweep can push it further in.
    for (int64_t depth = 0; depth <= 2; ++depth) CopyTails(list, depth);

    const CDeclarations& d = Declarations();
    int64_t open = 0;
    for (It it = list.begin(); it != list.end(); ++it) {
        if (it->opcode == OPCODE_IF) {
            // The forward walk also goes from outside inwards, so code sunk to the start of an arm
            // can sink again into an "if" that follows it there. Levels 0 to 2 are handled, as in
            // the tail sweeps.
            if (open <= 2) SinkInto(list, it, d);
            ++open;
        } else if (it->opcode == OPCODE_ENDIF) {
            --open;
        }
    }

    if (list.size() > 2) {
        for (It it = list.begin(); it != list.end();) {
            const It next = std::next(it);
            // Drops each "else" whose arm is still empty, whether it was added above or came with
            // the program. The successor is saved first because erasing invalidates the iterator.
            if (it->opcode == OPCODE_ELSE && next != list.end() && next->opcode == OPCODE_ENDIF) list.erase(it);
            it = next;
        }
    }

    ArrayBuilder out(list.size());
    for (const DovrShaderInstruction& ins : list) out.Append(ins);
    return out.Finish(a, count);
}

}  // namespace WGFShaderCompiler
