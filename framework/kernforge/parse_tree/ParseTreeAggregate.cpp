// The aggregate's operations on function definitions: base names and their fixed order.
#include <algorithm>

#include "framework/kernforge/parse_tree/ParseTreeNode.h"
#include "framework/kernforge/parse_tree/ParseTreeUtils.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor::Kernforge {

// Cuts the name at its first "(", so "needed(x" gives "needed". A name with no "(" fails the check
// and is never returned whole.
std::string ParseTreeAggregate::functionBaseName() const {
    const std::string::size_type n = name_.find('(');
    QOR_CHECK(n != std::string::npos, "n != -1");
    return name_.substr(0, n);
}

namespace {

// Unlisted functions rank 0 and so come first, ahead of the four listed names; evaluatePixel ranks
// highest and ends up last.
int functionRank(const std::string& baseName) {
    if (baseName == "evaluateDependents") return 1;
    if (baseName == "needed" || baseName == "changed" || baseName == "generated") return 2;
    if (baseName == "evaluatePixel") return 3;
    return 0;
}

int rankOf(const ParseTreeNodePtr& node) {
    auto aggregate = getAsAggregate(node);
    QOR_CHECK(aggregate != nullptr, "pAggregate");
    return functionRank(aggregate->functionBaseName());
}

}  // namespace

// Needs every child to be a function aggregate, since rankOf checks each one. Equal ranks keep
// their order: evaluatePixel, helper, changed becomes helper, changed, evaluatePixel.
void ParseTreeAggregate::sortFunctions() {
    // Ranks first, so a name without "(" throws before the order changes.
    std::vector<std::pair<int, ParseTreeNodePtr>> ranked;
    ranked.reserve(sequence_.size());
    for (const auto& child : sequence_) ranked.emplace_back(rankOf(child), child);
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t i = 0; i < ranked.size(); ++i) sequence_[i] = ranked[i].second;
}

}  // namespace Qor::Kernforge
