/*
 * Moves a kernel's output pixels to temporaries and writes the real outputs on the ways out of the
 * kernel function. The entry function first collects the member symbols and the output ids while
 * the tree still has its old names, then renames the outputs in place and builds one assignment
 * per output. Clones of these go in front of the returns by way of a work list, and the originals
 * close the body. Root, split trees and kernel data are replaced last, so that they describe the
 * same tree.
 */
#include "framework/kernforge/backend_glsl/KernelOutputsModifier.h"

#include <set>
#include <string>
#include <vector>

#include "framework/kernforge/ConcatenateUtils.h"
#include "framework/kernforge/backend_utils/BackEndTypeUtils.h"
#include "framework/kernforge/backend_utils/LocalsTraverser.h"
#include "framework/kernforge/backend_utils/ParseTreeSplitter.h"
#include "framework/kernforge/backend_utils/VariableModifier.h"
#include "framework/kernforge/parse_tree/ParseTreeUtils.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor::Kernforge {

namespace {

using Nodes = std::vector<ParseTreeNodePtr>;

// A sequence of copies of the output assignments followed by the return.
ParseTreeNodePtr assignmentsThen(const Nodes& assignments, const ParseTreeNodePtr& branch) {
    auto sequence = ParseTreeAggregate::create(EOpSequence);
    sequence->setType(TType(EbtVoid));
    sequence->setSourceLoc(branch->sourceLoc());
    // Cloned because the same assignments are needed before several returns and once more at the
    // end of the body; without clones one node would sit in several places of the tree.
    for (const auto& a : assignments) sequence->getSequence().push_back(a->clone());
    sequence->getSequence().push_back(branch);
    return sequence;
}

bool isReturn(const ParseTreeNodePtr& node) {
    auto branch = getAsBranch(node);
    return branch && branch->flowOp == EOpReturn;
}

// Puts the output assignments in front of every return among the statements under node; the
// statements nested in one another are taken from a list of their own, not by descending.
void writeOutputsBeforeReturns(const ParseTreeNodePtr& top, const Nodes& assignments) {
    // A work list instead of recursion, so deep nesting does not use up the call stack. The order
    // of the entries does not matter, since each statement is rewritten on its own.
    Nodes pending{top};
    while (!pending.empty()) {
        const ParseTreeNodePtr node = std::move(pending.back());
        pending.pop_back();
        if (!node) continue;
        // A return becomes the assignments and the return; any other statement is looked into.
        const auto rewrite = [&](ParseTreeNodePtr statement) {
            // The new sequence is not queued: it holds the same return, and looking into it would
            // wrap that return again without end.
            if (isReturn(statement)) return assignmentsThen(assignments, statement);
            pending.push_back(statement);
            return statement;
        };
        if (auto sequence = getAsAggregate(node)) {
            if (sequence->getOp() != EOpSequence) continue;
            for (ParseTreeNodePtr& child : sequence->getSequence()) child = rewrite(child);
        } else if (auto selection = getAsSelection(node); selection && selection->getBasicType() == EbtVoid) {
            // A selection of void type is an if statement; one with a value is a conditional
            // expression, which cannot hold a return. The blocks are set again because a block may
            // itself be the return, as in `if (x) return;`, and then becomes a sequence.
            selection->setTrueBlock(rewrite(selection->getTrueBlock()));
            selection->setFalseBlock(rewrite(selection->getFalseBlock()));
        } else if (auto loop = getAsLoop(node)) {
            loop->body = rewrite(loop->body);
        }
    }
}

// Makes new ParameterData objects with the same fields, so the new kernel data shares none with
// the old lists.
KernelData::ParameterList copies(const KernelData::ParameterList& list) {
    KernelData::ParameterList out;
    for (const auto& p : list)
        out.push_back(makeShared<ParameterData>(p->name(), p->aliasedName(), p->type(), p->id(), p->qualifier()));
    return out;
}

}  // namespace

void modifyKernelOutputs(const std::shared_ptr<Kernel>& kernel) {
    QOR_CHECK(kernel != nullptr, "pKernel");
    const KernelInterface& ki = kernel->kernelInterface();
    if (ki.outputMap().empty()) return;

    auto root = getAsAggregate(kernel->pRoot_);
    QOR_CHECK(root != nullptr, "pRoot");
    std::set<std::string> outputNames;
    for (const auto& entry : ki.outputMap()) outputNames.insert(entry.first);

    // Taken before the renaming, which turns the outputs into members too; collected later, the
    // temporaries would be listed twice, as they are added by hand below.
    std::vector<std::shared_ptr<ParseTreeSymbol>> members;
    LocalsTraverser memberSymbols(root, EvqMember);
    for (const auto& entry : memberSymbols.locals()) members.push_back(entry.second);

    VariableIdTraverser ids(root, outputNames, EvqGlobalOutputPixel);
    // The same offset goes to the renaming and to the symbols created below, so that they agree:
    // with an offset of 10, output dst of id 1 becomes temp_dst of id 11.
    const int32_t idOffset = ids.get();

    const std::set<TypeQualifier> redirected{EvqGlobalOutputPixel};
    Nodes modifiedSeq;
    for (const ParseTreeNodePtr& child : root->getSequence()) {
        modifyVariables(child, redirected, outputNames, EvqMember, "temp_", idOffset);
        modifiedSeq.push_back(child);
    }

    auto pos = modifiedSeq.begin();
    for (; pos != modifiedSeq.end(); ++pos) {
        auto aggregate = getAsAggregate(*pos);
        if (aggregate && aggregate->getOp() == EOpKernelFunction) break;
    }
    QOR_CHECK(pos != modifiedSeq.end(), "pos != modifiedSeq.end()");
    auto kernelFunc = getAsAggregate(*pos);
    QOR_CHECK(kernelFunc != nullptr, "pKernelFunc");
    // The body is the second child of the kernel function; with fewer children there is none, and
    // the check below raises.
    auto body = kernelFunc->getSequence().size() >= 2 ? getAsAggregate(kernelFunc->getSequence()[1]) : nullptr;
    QOR_CHECK(body != nullptr, "pBody");

    Nodes assignments;
    for (const auto& [name, output] : ki.outputMap()) {
        const auto found = ids.ids().find(name);
        QOR_CHECK(found != ids.ids().end(), "pOutputSymbol");
        const int32_t id = found->second;
        const int32_t n = output.nChannels();
        // Created after the renaming, so this symbol still names the real output while the uses in
        // the tree name the temporary.
        auto outputSymbol = ParseTreeSymbol::create(id, name, TType(EbtFloat, EvqGlobalOutputPixel, n, false, false));
        auto temporary =
            ParseTreeSymbol::create(id + idOffset, "temp_" + name, TType(EbtFloat, EvqMember, n, false, false));
        members.push_back(temporary);
        auto assignment = ParseTreeBinary::create(EOpAssign);
        assignment->setLeft(outputSymbol);
        assignment->setRight(temporary);
        assignments.push_back(assignment);
    }
    // A return in the kernel function would skip the writes at its end.
    writeOutputsBeforeReturns(body, assignments);
    // These serve a kernel function that runs to its end without a return.
    for (const auto& a : assignments) body->getSequence().push_back(a);

    auto newRoot = ParseTreeAggregate::create(EOpSequence);
    newRoot->setType(root->getType());
    newRoot->setName(root->getName());
    newRoot->setSourceLoc(root->sourceLoc());
    newRoot->getSequence() = modifiedSeq;
    kernel->pRoot_ = newRoot;

    ParseTreeSplitter split(newRoot);
    kernel->pPerFrameFunctionsParseTree_ = split.pPerFrameFunctionsParseTree();
    kernel->pPerPixelFunctionsParseTree_ = split.pPerPixelFunctionsParseTree();

    const std::shared_ptr<KernelData> old = kernel->pKernelData_;
    QOR_CHECK(old != nullptr, "pKernelData");
    // The old globals come first, then the members and temporaries under their tree ids, so that
    // parameter and symbol match.
    KernelData::ParameterList globals = copies(old->globals());
    for (const auto& member : members)
        globals.push_back(makeShared<ParameterData>(member->getName(), "",
                                                    BackEndTypeUtils::getGlintworkType(member->getType()),
                                                    member->getId(), EvqGlobalInternal));
    auto data = makeShared<KernelData>();
    data->construct(copies(old->internalMutablePerPixelVariables()), globals, copies(old->dependents()),
                    copies(old->outputs()), newRoot, ki.name(), old->functionDeclarations());
    kernel->pKernelData_ = data;
}

}  // namespace Qor::Kernforge
