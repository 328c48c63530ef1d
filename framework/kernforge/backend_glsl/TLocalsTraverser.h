// A traverser record with a map from symbol id to symbol node, for passes that collect the
// symbols of a tree: the record starts with every callback empty (the defaults of
// ParseTreeTraverser) and an empty map; the user installs its own symbol callback, which fills
// the map, before it traverses a tree.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "framework/kernforge/parse_tree/ParseTreeNode.h"

namespace Qor::Kernforge {

struct TLocalsTraverser : ParseTreeTraverser {
    std::map<int32_t, std::shared_ptr<ParseTreeSymbol>> locals;
};

}  // namespace Qor::Kernforge
