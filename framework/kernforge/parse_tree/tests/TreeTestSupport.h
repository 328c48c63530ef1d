// Small makers of typed nodes and constants for the parse-tree tests.
#pragma once

#include <initializer_list>

#include "framework/kernforge/parse_tree/ParseTreeNode.h"

namespace Qor::Kernforge::test {

// With the matrix flag, n is the number of rows and columns, so floatType(2, true) describes four
// components.
inline TType floatType(int n = 1, bool matrix = false) { return TType(EbtFloat, EvqLocal, n, matrix, false); }
inline TType intType(int n = 1) { return TType(EbtInt, EvqLocal, n, false, false); }
inline TType boolType(int n = 1) { return TType(EbtBool, EvqLocal, n, false, false); }
// An image is a float type whose size is the channel count, told apart from a plain vector by the
// sampler flag alone.
inline TType imageType(int channels) {
    TType t(EbtFloat, EvqLocal, channels, false, false);
    t.setSampler(true);
    return t;
}
// The elements are scalars; size is the array length and not a vector width.
inline TType arrayType(TBasicType b, int size) {
    TType t(b, EvqLocal, 1, false, true);
    t.setArraySize(size);
    return t;
}

// The array is sized by the values and not by the type, so the caller must keep both in step, for
// example four values for a 2x2 matrix. The type is taken by value, which keeps the change to the
// const qualifier local.
inline std::shared_ptr<ParseTreeConstantUnion> floats(std::initializer_list<float> values, TType type) {
    auto a = createConstUnionArray(values.size());
    std::size_t i = 0;
    for (float v : values) (*a)[i++].setFConst(v);
    type.changeQualifier(EvqConst);
    return ParseTreeConstantUnion::create(a, type);
}
// The vector width follows from the number of values: floats({1, 2, 3}) is a float3 constant.
inline std::shared_ptr<ParseTreeConstantUnion> floats(std::initializer_list<float> values) {
    return floats(values, floatType(int(values.size())));
}
inline std::shared_ptr<ParseTreeConstantUnion> ints(std::initializer_list<int32_t> values) {
    auto a = createConstUnionArray(values.size());
    std::size_t i = 0;
    for (int32_t v : values) (*a)[i++].setIConst(v);
    return ParseTreeConstantUnion::create(a, TType(EbtInt, EvqConst, int(values.size()), false, false));
}
inline std::shared_ptr<ParseTreeConstantUnion> bools(std::initializer_list<bool> values) {
    auto a = createConstUnionArray(values.size());
    std::size_t i = 0;
    for (bool v : values) (*a)[i++].setBConst(v);
    return ParseTreeConstantUnion::create(a, TType(EbtBool, EvqConst, int(values.size()), false, false));
}
inline std::shared_ptr<ParseTreeConstantUnion> sampleOption(int32_t bits) {
    auto a = createConstUnionArray(1);
    (*a)[0].setSampleOption(bits);
    return ParseTreeConstantUnion::create(a, TType(EbtSampleOption, EvqConst, 1, false, false));
}
// Calls that leave out the id share id 1 whatever their names, so a test that tells symbols apart
// by id must pass its own.
inline std::shared_ptr<ParseTreeSymbol> symbol(const TType& type, const char* name = "v", int id = 1) {
    return ParseTreeSymbol::create(id, name, type);
}
inline TSourceLoc at(int line, int id = 0) { return TSourceLoc{id, line}; }

// A node that is null or not a constant gives an empty vector, so comparing with the expected
// values also checks the node's class. The basic type is not consulted; intValues is the
// counterpart for integers.
inline std::vector<float> floatValues(const ParseTreeNodePtr& node) {
    std::vector<float> out;
    auto c = std::dynamic_pointer_cast<ParseTreeConstantUnion>(node);
    if (c)
        for (const auto& e : *c->getUnionArrayPointer()) out.push_back(e.getFConst());
    return out;
}
inline std::vector<int32_t> intValues(const ParseTreeNodePtr& node) {
    std::vector<int32_t> out;
    auto c = std::dynamic_pointer_cast<ParseTreeConstantUnion>(node);
    if (c)
        for (const auto& e : *c->getUnionArrayPointer()) out.push_back(e.getIConst());
    return out;
}

}  // namespace Qor::Kernforge::test
