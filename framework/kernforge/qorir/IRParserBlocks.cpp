// The IR text reader's block layer: block sequences, basic blocks with their inlets and outlets,
// if, loop and selection constructs, block references, and the linking of references, inlets
// and outlets once a function's body has been read.
#include <algorithm>

#include "framework/kernforge/qorir/BasicBlock.h"
#include "framework/kernforge/qorir/BasicBlockValue.h"
#include "framework/kernforge/qorir/GWIRConstants.h"
#include "framework/kernforge/qorir/IRParser.h"
#include "framework/kernforge/qorir/IfBlock.h"
#include "framework/kernforge/qorir/LoopBlock.h"
#include "framework/kernforge/qorir/MultiBlock.h"
#include "framework/kernforge/qorir/SelectionBlock.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor::Kernforge::ir {

namespace {
using C = GWIRConstants;

// Compares the text only, so a quoted string with the same text also matches; the loops that call
// this add their own lastTokenQuoted_ test.
bool isStopToken(const QorString& token, std::initializer_list<const char*> stopTokens) {
    return std::any_of(stopTokens.begin(), stopTokens.end(), [&](const char* stop) { return token == stop; });
}
}  // namespace

// Reads blocks until one of the stop tokens, which is left pushed back for the caller to expect. A
// single block is returned as itself, and two or more are wrapped in a MultiBlock. If the stop
// token comes first the result is null, so a caller that needs a block has to test for it.
std::shared_ptr<Block> IRParser::deserializeAtLeastOneBlock(StopTokens stopTokens) {
    std::shared_ptr<Block> first;
    std::shared_ptr<MultiBlock> multi;
    QorString token = getNextToken();
    // A quoted token never ends the sequence, even when its text equals a stop tag.
    while (!isStopToken(token, stopTokens) || lastTokenQuoted_) {
        pushBack(token);
        // The wrapper is made only once a second block is known to follow. For A B C, A is held in
        // first; when B is met the MultiBlock is created and takes A and then B; C is simply
        // added. Adding first before reading on keeps the order of the text.
        if (first && !multi) {
            multi = MultiBlock::create(pCurrentFunction_);
            multi->addSubordinateBlock(first);
        }
        auto block = deserializeBlock();
        if (multi)
            multi->addSubordinateBlock(block);
        else
            first = block;
        token = getNextToken();
    }
    pushBack(token);
    if (multi) return multi;
    return first;
}

// Chooses the reader by looking at the opening tag and pushing it back, because each construct's
// reader expects its own tag again. Constructs reach this method again through
// deserializeAtLeastOneBlock, so the guard here is what bounds the recursion for nested blocks.
std::shared_ptr<Block> IRParser::deserializeBlock() {
    NestingGuard guard(*this);
    const QorString token = getNextToken();
    // Saved before the push-back so the test below clearly concerns this token: a quoted tag opens
    // no block.
    const bool quoted = lastTokenQuoted_;
    pushBack(token);
    if (!quoted) {
        if (token == C::basicBlockTag_) return deserializeBasicBlock();
        if (token == C::forTag_ || token == C::whileTag_) return deserializeForOrWhileLoopBlock();
        if (token == C::doTag_) return deserializeDoLoopBlock();
        if (token == C::ifTag_) return deserializeIfBlock();
        if (token == C::selectionTag_) return deserializeSelectionBlock();
    }
    // The end of the input arrives here as an empty token, so an unclosed block sequence fails
    // instead of looping.
    QOR_THROW(plainText("Unexpected block opening token \"" + token + "\""));
}

std::shared_ptr<BasicBlock> IRParser::deserializeBasicBlock() {
    expectToken(C::basicBlockTag_);
    auto block = deserializeBasicBlockNaked({C::endBasicBlockTag_});
    expectToken(C::endBasicBlockTag_);
    return block;
}

// Reads a block's name, an optional decorator with its inlets and then its outlets, and the
// instruction lines up to a stop token, which stays pushed back. deserializeInstruction appends to
// pBasicBlockInConstruction_. One such pointer is enough because instruction lines never contain
// blocks.
std::shared_ptr<BasicBlock> IRParser::deserializeBasicBlockNaked(StopTokens stopTokens) {
    const QorString name = getNextToken();
    QorString token = getNextToken();
    // Inlets must come before outlets, but either list may be missing: a token that is not the tag
    // looked for is pushed back for the next test or for the first instruction.
    if (token == C::startDecorator_) {
        token = getNextToken();
        if (token == C::inletsTag_)
            memoizeInletsAndOutlets(currentFunctionInlets_, name);
        else
            pushBack(token);
        token = getNextToken();
        if (token == C::outletsTag_)
            memoizeInletsAndOutlets(currentFunctionOutlets_, name);
        else
            pushBack(token);
    } else {
        pushBack(token);
    }
    // A failing instruction line must not leave the half-built block behind as the one under
    // construction, so it is dropped before the exception goes on.
    try {
        pBasicBlockInConstruction_ = BasicBlock::create(name, pCurrentFunction_);
        for (token = getNextToken(); !isStopToken(token, stopTokens) || lastTokenQuoted_; token = getNextToken()) {
            pushBack(token);
            deserializeInstruction();
        }
        pushBack(token);
        // Block names are the keys by which references, inlets, outlets and phi edges find their
        // blocks, so a name may occur once in a function.
        QOR_CHECK(currentFunctionBasicBlocks_.find(pBasicBlockInConstruction_->name()) ==
                      currentFunctionBasicBlocks_.end(),
                  "currentFunctionBasicBlocks_.find(pBasicBlockInConstruction_->name()) == "
                  "currentFunctionBasicBlocks_.end()");
        currentFunctionBasicBlocks_[name] = pBasicBlockInConstruction_;
    } catch (...) {
        pBasicBlockInConstruction_.reset();
        throw;
    }
    auto block = pBasicBlockInConstruction_;
    pBasicBlockInConstruction_.reset();
    return block;
}

// Stores the names only, since a list may mention blocks that come later in the text. The list (A,
// C) of block B becomes the pairs B-A and B-C. A multimap keeps equal keys in insertion order, so
// the listed order survives until resolveInletsAndOutlets.
void IRParser::memoizeInletsAndOutlets(NameMultimap& links, const QorString& blockName) {
    expectToken("(");
    for (QorString token = getNextToken(); token != ")"; token = getNextToken()) {
        // Without this test an unclosed list would loop forever, because the end of the input
        // keeps returning empty tokens.
        if (atEnd(token)) failExpecting(")", token);
        if (token != ",") links.emplace(blockName, token);
    }
}

std::shared_ptr<Block> IRParser::deserializeIfBlock() {
    expectToken(C::ifTag_);
    expectToken(C::conditionTag_);
    auto pTestBlock = deserializeAtLeastOneBlock({C::endConditionTag_});
    expectToken(C::endConditionTag_);
    expectToken(C::thenTag_);
    auto pTrueBlock = deserializeAtLeastOneBlock({C::endThenTag_});
    expectToken(C::endThenTag_);
    std::shared_ptr<Block> pFalseBlock;
    // The else part is optional. When it is absent, or present but empty, pFalseBlock stays null
    // and is passed on that way.
    const QorString token = getNextToken();
    if (token == C::elseTag_) {
        pFalseBlock = deserializeAtLeastOneBlock({C::endElseTag_});
        expectToken(C::endElseTag_);
    } else {
        pushBack(token);
    }
    expectToken(C::endIfTag_);
    // An empty condition or then section comes back from deserializeAtLeastOneBlock as null and is
    // refused here.
    QOR_CHECK(pTestBlock && pTrueBlock, "pTestBlock && pTrueBlock");
    return IfBlock::create(pCurrentFunction_, pTestBlock, pTrueBlock, pFalseBlock);
}

// Both loop kinds share one layout: condition, optional body, then an optional iteration section
// that only the for form may have. The opener decides which end tag has to close the construct.
std::shared_ptr<Block> IRParser::deserializeForOrWhileLoopBlock() {
    const QorString opener = getNextToken();
    QorString loopEndTag;
    if (opener == C::forTag_)
        loopEndTag = C::endForTag_;
    else if (opener == C::whileTag_)
        loopEndTag = C::endWhileTag_;
    else
        QOR_THROW(plainText("Unexpected loop token " + opener));
    expectToken(C::conditionTag_);
    auto pTestBlock = deserializeAtLeastOneBlock({C::endConditionTag_});
    expectToken(C::endConditionTag_);
    std::shared_ptr<Block> pBodyBlock, pIterationBlock;
    // From here on s holds the first token not yet handled. Each optional section that is found
    // moves it past that section, so whatever remains must be the end tag.
    QorString s = getNextToken();
    if (s == C::bodyTag_) {
        pBodyBlock = deserializeAtLeastOneBlock({C::endBodyTag_});
        expectToken(C::endBodyTag_);
        s = getNextToken();
    }
    // In a while loop the iteration tag is not taken here and so fails the end tag check below.
    if (opener == C::forTag_ && s == C::iterationTag_) {
        pIterationBlock = deserializeAtLeastOneBlock({C::endIterationTag_});
        expectToken(C::endIterationTag_);
        s = getNextToken();
    }
    QOR_CHECK(s == loopEndTag, "s == loopEndTag");
    return LoopBlock::create(LoopBlock::ForOrWhileDo, pCurrentFunction_, pTestBlock, pBodyBlock, pIterationBlock);
}

// The body comes first here, and the condition stands between the while tag and its end tag rather
// than in a condition section. There is no iteration part, hence the null last argument.
std::shared_ptr<Block> IRParser::deserializeDoLoopBlock() {
    expectToken(C::doTag_);
    std::shared_ptr<Block> pBodyBlock;
    const QorString token = getNextToken();
    if (token == C::bodyTag_) {
        pBodyBlock = deserializeAtLeastOneBlock({C::endBodyTag_});
        expectToken(C::endBodyTag_);
    } else {
        pushBack(token);
    }
    expectToken(C::whileTag_);
    auto pTestBlock = deserializeAtLeastOneBlock({C::endWhileTag_});
    expectToken(C::endWhileTag_);
    expectToken(C::endDoTag_);
    return LoopBlock::create(LoopBlock::DoWhile, pCurrentFunction_, pTestBlock, pBodyBlock, nullptr);
}

std::shared_ptr<Block> IRParser::deserializeSelectionBlock() {
    // Every section stops at any of these closing tags, and the expectToken after it then demands
    // the right one. A misplaced closing tag is thus reported as expected against found, not as an
    // unknown block opener.
    const StopTokens stops = {C::endConditionTag_, C::endSelectionTrueTag_, C::endSelectionFalseTag_,
                              C::endSelectionCompleteTag_, C::endSelectionTag_};
    expectToken(C::selectionTag_);
    expectToken(C::conditionTag_);
    auto pTestBlock = deserializeAtLeastOneBlock(stops);
    expectToken(C::endConditionTag_);
    expectToken(C::selectionTrueTag_);
    auto pTrueBlock = deserializeAtLeastOneBlock(stops);
    expectToken(C::endSelectionTrueTag_);
    expectToken(C::selectionFalseTag_);
    auto pFalseBlock = deserializeAtLeastOneBlock(stops);
    expectToken(C::endSelectionFalseTag_);
    expectToken(C::selectionCompleteTag_);
    // The completing section is exactly one basic block, so it is read directly and not as a
    // sequence.
    auto pFinalBlock = deserializeBasicBlock();
    expectToken(C::endSelectionCompleteTag_);
    expectToken(C::endSelectionTag_);
    return SelectionBlock::create(pCurrentFunction_, pTestBlock, pTrueBlock, pFalseBlock, pFinalBlock);
}

// The named block may not have been read yet, so the reference starts with a null target and is
// listed for hookUpBlockRefs.
std::shared_ptr<BasicBlockValue> IRParser::deserializeBlockRef() {
    expectToken(C::blockTag_);
    expectToken("(");
    const QorString name = getNextToken();
    expectToken(")");
    auto reference = BasicBlockValue::create(nullptr, name, pCurrentFunction_);
    currentFunctionBlockRefs_.push_back(reference);
    return reference;
}

// Must run after the whole body has been read, when currentFunctionBasicBlocks_ holds every block
// of the function. A name still missing then is an error.
void IRParser::hookUpBlockRefs() {
    for (const auto& reference : currentFunctionBlockRefs_) {
        if (reference->isValueBoundToBlock()) continue;
        auto it = currentFunctionBasicBlocks_.find(reference->targetBlockName());
        QOR_CHECK(it != currentFunctionBasicBlocks_.end(), "Dangling block reference");
        reference->setTargetBlock(it->second);
    }
}

// Turns the remembered names into block pointers. Like hookUpBlockRefs it needs the complete block
// map; both the owner of a list and each name listed must be blocks of this function.
void IRParser::resolveInletsAndOutlets() {
    auto link = [this](const NameMultimap& links, bool inlets) {
        for (const auto& [blockName, listedName] : links) {
            auto i = currentFunctionBasicBlocks_.find(blockName);
            QOR_CHECK(i != currentFunctionBasicBlocks_.end(), "j != currentFunctionBasicBlocks_.end()");
            auto j = currentFunctionBasicBlocks_.find(listedName);
            QOR_CHECK(j != currentFunctionBasicBlocks_.end(), "j != currentFunctionBasicBlocks_.end()");
            (inlets ? i->second->inlets_ : i->second->outlets_).push_back(j->second);
        }
    };
    link(currentFunctionInlets_, true);
    link(currentFunctionOutlets_, false);
}

}  // namespace Qor::Kernforge::ir
