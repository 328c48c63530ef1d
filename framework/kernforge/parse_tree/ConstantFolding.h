// Constructor folding: fills a constant array of a constructor's type from a constructor call
// whose arguments are constants. (Operator folding is ParseTreeConstantUnion::fold.)
#pragma once

#include "framework/kernforge/parse_tree/ParseTreeNode.h"

namespace Qor::Kernforge {

// Walks a constructor's tree in pre-order and copies constant elements into unionArray.
struct TConstTraverser : ParseTreeTraverser {
    TConstTraverser(ConstUnionArrayPtr array, const TType& type, bool singleArgument, Diagnostics& diagnostics)
        : unionArray(std::move(array)), constructorType(type), singleConstantArgument(singleArgument),
          messages(diagnostics) {}

    ConstUnionArrayPtr unionArray;
    TType constructorType;
    bool singleConstantArgument;
    Diagnostics& messages;
    bool failed = false;
    int32_t nextIndex = 0;
    int32_t constructorSize = 0;
    bool isMatrixConstructor = false;
    int32_t matrixOrder = 0;
};

// True when folding failed. The caller sizes unionArray to the object size of constructorType
// and passes singleConstantArgument true when the aggregate has exactly one child. An empty
// root returns false and leaves the array untouched.
bool foldConstantConstructor(const ParseTreeNodePtr& root, ConstUnionArrayPtr unionArray,
                             const TType& constructorType, bool singleConstantArgument, Diagnostics& messages);

}  // namespace Qor::Kernforge
