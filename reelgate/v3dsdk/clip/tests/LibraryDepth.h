// The element nesting of the tree the XML library builds from a sidecar's text, read as the
// readers read it; the tree is walked without recursion, as a hostile text may nest deeply.
#pragma once

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <tinyxml.h>

#include "reelgate/v3dsdk/clip/VmdSidecar.h"

namespace V3DSDK::test {

inline int LibraryDepth(const std::string& text) {
    TiXmlDocument doc;
    ParseSidecarText(text, doc);
    int deepest = 0;
    std::vector<std::pair<const TiXmlNode*, int>> stack{{&doc, 0}};
    while (!stack.empty()) {
        const auto [node, depth] = stack.back();
        stack.pop_back();
        deepest = std::max(deepest, depth);
        for (const TiXmlNode* c = node->FirstChild(); c; c = c->NextSibling())
            if (c->ToElement()) stack.emplace_back(c, depth + 1);
    }
    return deepest;
}

}  // namespace V3DSDK::test
