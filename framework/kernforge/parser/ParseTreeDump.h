// The parse tree as indented text, one line per node, for people reading what the front end
// built. The dump is a traverser whose callbacks write the lines; problems it meets become
// error diagnostics and the dump goes on.
#pragma once

#include <ostream>
#include <string>

#include "framework/kernforge/parse_tree/ParseTreeNode.h"

namespace Qor::Kernforge {

// The dump's traverser: the text stream and the diagnostics list it writes into, besides the
// depth the traversal keeps. Visits each node before its children, left to right.
class ParseTreeDump : public ParseTreeTraverser {
public:
    ParseTreeDump(std::ostream& out, Diagnostics& diagnostics);

    std::ostream& out;
    Diagnostics& diagnostics;
};

// Writes the dump of the tree under root into out; a missing root writes nothing.
void outputTree(const ParseTreeNodePtr& root, std::ostream& out, Diagnostics& diagnostics);

// The dump for callers that only want the text: the problems it meets go to a list of its own,
// which is dropped. Returns out.
std::ostream& writeParseTree(std::ostream& out, const ParseTreeNodePtr& root);

// The same dump as a string.
std::string parseTreeText(const ParseTreeNodePtr& root);

}  // namespace Qor::Kernforge
