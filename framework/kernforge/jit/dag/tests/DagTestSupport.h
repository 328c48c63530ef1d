// Small builders of DAG nodes and declarations for the DAG tests.
#pragma once

#include <cstdint>
#include <memory>

#include "framework/kernforge/jit/core/CDeclarations.h"
#include "framework/kernforge/jit/core/ShaderTokens.h"
#include "framework/kernforge/jit/dag/ExpressionQuad.h"

namespace dagtest {

using namespace WGFShaderCompiler;

// Declarations of a shader of `type` with `temps` temp registers and x# arrays of the given
// sizes, laid out.
inline std::unique_ptr<CDeclarations> MakeDeclarations(int32_t type, int32_t temps,
                                                       std::initializer_list<int32_t> arrays = {}) {
    auto d = std::make_unique<CDeclarations>();
    d->SetShaderType(type);
    d->SetTempCount(temps);
    uint32_t n = 0;
    for (int32_t size : arrays) d->DeclareIndexableTemp(n++, size);
    d->AssignRegisterLayout();
    return d;
}

inline LiteralValue Identifier(uint32_t number, int32_t type = LITERAL_FLOAT) {
    LiteralValue v;
    v.kind = type;
    v.tag = LITERAL_TAG_IDENTIFIER;
    v.lanes[0] = number;
    return v;
}

inline LiteralValue TempComponent(uint32_t flat, int32_t type = LITERAL_FLOAT) {
    LiteralValue v;
    v.kind = type;
    v.tag = LITERAL_TAG_TEMP;
    v.lanes[0] = flat;
    return v;
}

inline LiteralValue RegisterKey(uint32_t operandType, uint32_t index) {
    LiteralValue v;
    v.tag = LITERAL_TAG_REGISTER;
    v.lanes[0] = MakeOperandKey(operandType, index);
    return v;
}

inline LiteralValue Immediate(uint32_t value, int32_t type = LITERAL_INTEGER) {
    LiteralValue v;
    if (type == LITERAL_FLOAT)
        v.SetFloat(value);
    else
        v.SetInteger(value);
    return v;
}

// `user` reads `producer` in operand `slot`, as the builders link them.
inline void Link(ExpressionQuad& user, int slot, ExpressionQuad& producer, uint8_t mask = 0) {
    user.operands[slot].node = &producer;
    user.operands[slot].value = producer.operands[0].value;
    user.operands[slot].mask = mask;
    producer.users.Append(&user);
}

}  // namespace dagtest

#include <initializer_list>
#include <utility>
#include <vector>

#include "framework/kernforge/jit/dag/CBasicBlock.h"

namespace dagtest {

// Adds nodes to a block's container the way a builder does: the node is copied in, then the
// stored copy joins the users of its producers.
template <typename Node>
class DagBuilder {
public:
    explicit DagBuilder(CDAGContainer& container) : c_(container) {}

    // A node of `kind` whose operand i + 1 is produced by producers[i] (null: none).
    Node* Op(int32_t kind, std::initializer_list<ExpressionQuad*> producers, uint8_t mask = 0) {
        Node n;
        n.kind = kind;
        n.operands[0].value = Identifier(next_++);
        n.SetMask(mask);
        int slot = 1;
        for (ExpressionQuad* p : producers) {
            if (p != nullptr) {
                n.operands[slot].node = p;
                n.operands[slot].value = p->operands[0].value;
            }
            ++slot;
        }
        return Add(n);
    }
    // A load of a temp component.
    Node* Load(uint32_t flat, int32_t kind = 4) {
        Node n;
        n.kind = kind;
        n.operands[0].value = Identifier(next_++);
        n.operands[1].value = TempComponent(flat);
        return Add(n);
    }
    // A store of `value` into a temp component; the store follows its value.
    Node* Store(ExpressionQuad* value, uint32_t flat, int32_t kind = 9) {
        Node n;
        n.kind = kind;
        n.operands[0].node = value;
        if (value != nullptr) n.operands[0].value = value->operands[0].value;
        n.operands[1].value = TempComponent(flat);
        Node* s = Add(n);
        if (value != nullptr) value->followers.Append(s);
        return s;
    }
    // The address node of register `index` of `operandType`.
    Node* Address(uint32_t operandType, uint32_t index) {
        Node n;
        n.kind = 7;
        n.operands[0].value = Identifier(next_++, LITERAL_ADDRESS);
        n.operands[1].value = RegisterKey(operandType, index);
        return Add(n);
    }
    // A store of `value` through an address node (an output register, for instance).
    Node* StoreTo(ExpressionQuad* value, ExpressionQuad* address) {
        Node n;
        n.kind = 9;
        n.operands[0].node = value;
        n.operands[0].value = value->operands[0].value;
        n.operands[1].node = address;
        n.operands[1].value = address->operands[0].value;
        Node* s = Add(n);
        value->followers.Append(s);
        return s;
    }
    Node* Add(Node& n) {
        n.TrimOperandCount();
        c_.ReserveNode();
        auto* stored = static_cast<Node*>(c_.AddNode(&n, 0));
        for (int32_t i = 0; i < stored->operandCount; ++i)
            if (stored->operands[i].node != nullptr) stored->operands[i].node->users.Append(stored);
        return stored;
    }

private:
    CDAGContainer& c_;
    uint32_t next_ = 0;
};

// The schedule as a list of node ids.
inline std::vector<uint32_t> ScheduleOf(const CDAGContainer& c) {
    std::vector<uint32_t> ids;
    for (uint32_t i = 0; i < c.GetScheduleLength(); ++i) ids.push_back(c.GetScheduledNodeId(i));
    return ids;
}

inline uint32_t Id(const ExpressionQuad* n) { return static_cast<uint32_t>(n->id); }

}  // namespace dagtest
