// The parse context's field selection (vector components by letter, matrix elements by digit
// pairs) and the folding of constant indexing: a selection from a constant becomes a new
// constant at once. An offset or index outside the constant, below it as well as beyond it, is
// reported and element 0 is taken instead, so no fold reads outside a constant's values.
#include <algorithm>
#include <cstdint>

#include "framework/kernforge/parse_tree/ParseTreeBuilder.h"
#include "framework/kernforge/parse_tree/ParseTreeUtils.h"
#include "framework/kernforge/parser/ParseHelper.h"

namespace Qor::Kernforge {

namespace {

// The offset of a component letter and the set it belongs to (0 position, 1 colour,
// 2 texture), or false for any other character.
bool componentOf(char c, int32_t& offset, int32_t& set) {
    static const char* const kSets[3] = {"xyzw", "rgba", "stpq"};
    for (int32_t s = 0; s < 3; ++s)
        for (int32_t i = 0; i < 4; ++i)
            if (kSets[s][i] == c) {
                offset = i;
                set = s;
                return true;
            }
    return false;
}

bool isIndexDigit(char c) { return c >= '0' && c <= '3'; }

// Copies elements [first, last) of the source into a new array of at least `minimum` elements;
// positions the source does not hold stay zero, of the source's element type.
ConstUnionArrayPtr copyRange(const ConstUnionArrayPtr& source, int64_t first, int64_t last, int64_t minimum,
                             TBasicType elementType) {
    const int64_t count = std::max(last - first, minimum);
    auto result = createConstUnionArray(std::size_t(std::max<int64_t>(count, 0)));
    const int64_t available = source ? int64_t(source->size()) : 0;
    for (int64_t i = 0; i < count; ++i) {
        const int64_t from = first + i;
        if (from >= 0 && from < available && from < last)
            (*result)[std::size_t(i)] = (*source)[std::size_t(from)];
        else
            (*result)[std::size_t(i)].setBits(0, elementType);
    }
    return result;
}

}  // namespace

bool ParseHelper::checkVectorFieldSelection(const std::string& text, int32_t vectorSize, VectorFieldSelection& fields,
                                            TSourceLoc loc) {
    const char* token = text.c_str();
    fields.num = int32_t(std::min<std::size_t>(text.size(), 1u << 30));
    if (text.size() > 4) {
        error(loc, "illegal vector field selection", token, "%s", "");
        return false;
    }
    int32_t sets[4] = {0, 0, 0, 0};
    for (std::size_t i = 0; i < text.size(); ++i)
        if (!componentOf(text[i], fields.offsets[i], sets[i])) {
            error(loc, "illegal vector field selection", token, "%s", "");
            return false;
        }
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (fields.offsets[i] >= vectorSize) {
            error(loc, "vector field selection out of range", token, "%s", "");
            return false;
        }
        if (i > 0 && sets[i] != sets[i - 1]) {
            error(loc, "illegal - vector component fields not from the same set", token, "%s", "");
            return false;
        }
    }
    return true;
}

bool ParseHelper::checkMatrixFieldSelection(const std::string& text, int32_t dimension, MatrixFieldSelection& fields,
                                            TSourceLoc loc) {
    fields = MatrixFieldSelection();
    const char* token = text.c_str();
    if (text.size() != 2) {
        error(loc, "illegal length of matrix field selection", token, "%s", "");
        return false;
    }
    if (text[0] == '_' && isIndexDigit(text[1])) {
        fields.secondIndexOnly = true;
        fields.secondIndex = text[1] - '0';
    } else if (isIndexDigit(text[0]) && text[1] == '_') {
        fields.firstIndexOnly = true;
        fields.firstIndex = text[0] - '0';
    } else if (isIndexDigit(text[0]) && isIndexDigit(text[1])) {
        fields.firstIndex = text[0] - '0';
        fields.secondIndex = text[1] - '0';
    } else {
        error(loc, "illegal matrix field selection", token, "%s", "");
        return false;
    }
    if (fields.firstIndex >= dimension || fields.secondIndex >= dimension) {
        error(loc, "matrix field selection out of range", token, "%s", "");
        return false;
    }
    return true;
}

ParseTreeTypedPtr ParseHelper::addConstVectorNode(const VectorFieldSelection& fields, const ParseTreeTypedPtr& node,
                                                  TSourceLoc loc) {
    const auto constant = getAsConstantUnion(node);
    if (!constant) {
        error(loc, "Cannot offset into the vector", "Error", "%s", "");
        markRecovered();
        return nullptr;
    }
    const auto& values = constant->getUnionArrayPointer();
    if (!values) {
        const TSourceLoc at = node->sourceLoc();
        currentDiagnostics().emplace_back(at.id, at.line, "constUnion not initialized in addConstVectorNode function",
                                          kInfoError);
        markRecovered();
        return node;
    }
    const int64_t limit = std::min<int64_t>(constant->getType().getObjectSize(), int64_t(values->size()));
    const int32_t count = std::clamp(fields.num, 0, 4);
    auto selected = createConstUnionArray(std::size_t(count));
    for (int32_t i = 0; i < count; ++i) {
        const int32_t offset = fields.offsets[i];
        if (offset < 0 || offset >= limit) {
            error(loc, "", "[", "vector field selection out of range '%d'", offset);
            markRecovered();
            if (!values->empty()) (*selected)[std::size_t(i)] = values->front();
        } else {
            (*selected)[std::size_t(i)] = (*values)[std::size_t(offset)];
        }
    }
    return treeBuilder().AddConstantUnion(selected, constant->getType(), loc);
}

ParseTreeTypedPtr ParseHelper::foldConstMatrixIndex(int32_t index, const ParseTreeTypedPtr& node, TSourceLoc loc) {
    const int32_t n = node ? node->getNominalSize() : 0;
    if (index < 0 || index >= n) {
        error(loc, "", "[", "matrix field selection out of range '%d'", index);
        markRecovered();
        index = 0;
    }
    const auto constant = getAsConstantUnion(node);
    if (!constant) {
        error(loc, "Cannot offset into the matrix", "Error", "%s", "");
        markRecovered();
        return nullptr;
    }
    const int64_t first = int64_t(index) * n;
    const auto column = copyRange(constant->getUnionArrayPointer(), first, int64_t(n) * n, n, constant->getBasicType());
    return treeBuilder().AddConstantUnion(column, constant->getType(), loc);
}

ParseTreeTypedPtr ParseHelper::foldConstArrayIndex(int32_t index, const ParseTreeTypedPtr& node, TSourceLoc loc) {
    TType elementType = node ? node->getType() : TType(EbtFloat);
    elementType.clearArrayness();
    const int64_t d = elementType.getInstanceSize();
    const int32_t size = node ? node->getType().getArraySize() : 0;
    if (index < 0 || index >= size) {
        error(loc, "", "[", "array field selection out of range '%d'", index);
        markRecovered();
        index = 0;
    }
    const auto constant = getAsConstantUnion(node);
    if (!constant) {
        error(loc, "Cannot offset into the array", "Error", "%s", "");
        markRecovered();
        return nullptr;
    }
    const auto rest =
        copyRange(constant->getUnionArrayPointer(), d * index, d * size, d, constant->getBasicType());
    return treeBuilder().AddConstantUnion(rest, constant->getType(), loc);
}

}  // namespace Qor::Kernforge
