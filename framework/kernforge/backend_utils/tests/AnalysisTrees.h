// Makers of the parse-tree shapes the front end builds (functions with parameter lists and
// bodies, assignments, swizzles with their component lists, calls), for the tests of the
// analysis passes.
#pragma once

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "framework/kernforge/parse_tree/ParseTreeNode.h"
#include "framework/kernforge/parse_tree/tests/TreeTestSupport.h"

namespace Qor::Kernforge::test {

// Works on its own copy of the type, so calls can be nested: qualified(arrayOf(floatType(), 4),
// EvqGlobalInternal).
inline TType qualified(TType type, TypeQualifier q) {
    type.changeQualifier(q);
    return type;
}
inline TType arrayOf(TType element, int size) {
    element.setArraySize(size);
    return element;
}

// Each call makes a new node. To place one and the same symbol at several points of a tree, keep
// the returned pointer and pass it again.
inline std::shared_ptr<ParseTreeSymbol> var(const char* name, int id, const TType& type, int line = 0) {
    auto s = ParseTreeSymbol::create(id, name, type);
    s->setSourceLoc(at(line));
    return s;
}

// Keeps the node's concrete type, so the makers below can return its result directly.
template <typename Node>
std::shared_ptr<Node> placed(std::shared_ptr<Node> node, int line) {
    node->setSourceLoc(at(line));
    return node;
}

// The result type is not worked out from the operands. It is a scalar float unless given, so a
// comparison has to pass boolType() and a vector result its own width.
inline std::shared_ptr<ParseTreeBinary> bin(BasicOperator op, ParseTreeTypedPtr l, ParseTreeTypedPtr r, int line = 0,
                                            const TType& type = floatType()) {
    auto b = ParseTreeBinary::create(op, type);
    b->setLeft(std::move(l));
    b->setRight(std::move(r));
    return placed(b, line);
}

// As with bin, a conversion must name its result: EOpConvFloatToInt needs intType() passed.
inline std::shared_ptr<ParseTreeUnary> un(BasicOperator op, ParseTreeTypedPtr operand, int line = 0,
                                          const TType& type = floatType()) {
    auto u = ParseTreeUnary::create(op, type);
    u->setOperand(std::move(operand));
    return placed(u, line);
}

// The children replace the node's sequence as a whole, in the order given.
inline std::shared_ptr<ParseTreeAggregate> agg(BasicOperator op, std::vector<ParseTreeNodePtr> children, int line = 0,
                                               const TType& type = floatType(), const std::string& name = "") {
    auto a = ParseTreeAggregate::create(op);
    a->setType(type);
    a->getSequence() = std::move(children);
    a->setName(name);
    return placed(a, line);
}

inline std::shared_ptr<ParseTreeAggregate> seq(std::vector<ParseTreeNodePtr> children, int line = 0) {
    return agg(EOpSequence, std::move(children), line, TType(EbtVoid));
}

// A swizzle of base with the components (0 x ... 3 w) as int constants in an EOpSequence.
inline std::shared_ptr<ParseTreeBinary> swz(ParseTreeTypedPtr base, std::initializer_list<int32_t> components,
                                            int line = 0) {
    std::vector<ParseTreeNodePtr> list;
    for (int32_t c : components) list.push_back(ints({c}));
    return bin(EOpVectorSwizzle, std::move(base), seq(std::move(list)), line,
               floatType(int(components.size())));
}

inline std::shared_ptr<ParseTreeBinary> assign(ParseTreeTypedPtr target, ParseTreeTypedPtr value, int line = 0,
                                               BasicOperator op = EOpAssign) {
    // Copied before the target is moved from in the next statement; read afterwards, the pointer
    // would be empty. A null target falls back to float.
    const TType type = target ? target->getType() : floatType();
    return bin(op, std::move(target), std::move(value), line, type);
}

// A function definition: the parameter list and, when given, the body.
inline std::shared_ptr<ParseTreeAggregate> function(BasicOperator op, const std::string& name,
                                                    std::vector<ParseTreeNodePtr> parameters,
                                                    std::shared_ptr<ParseTreeAggregate> body, int line = 0,
                                                    const TType& returnType = TType(EbtVoid)) {
    // The parameter list is added even when it is empty, so a function has one child without a
    // body and two with one.
    std::vector<ParseTreeNodePtr> children{agg(EOpParameters, std::move(parameters), line, TType(EbtVoid))};
    if (body) children.push_back(body);
    return agg(op, std::move(children), line, returnType, name);
}

// The arguments are direct children of the call, with no EOpParameters node around them as in a
// definition.
inline std::shared_ptr<ParseTreeAggregate> call(const std::string& name, std::vector<ParseTreeNodePtr> arguments,
                                                int line = 0, const TType& type = floatType()) {
    return agg(EOpFunctionCall, std::move(arguments), line, type, name);
}

}  // namespace Qor::Kernforge::test
