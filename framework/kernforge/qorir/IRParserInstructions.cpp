// The IR text reader's innermost layer: instruction and phi lines, identifier operands and the
// names they resolve to, phi edges and their resolution once a function's body has been read.
#include "framework/kernforge/qorir/Argument.h"
#include "framework/kernforge/qorir/BasicBlock.h"
#include "framework/kernforge/qorir/BasicBlockValue.h"
#include "framework/kernforge/qorir/ConstantValue.h"
#include "framework/kernforge/qorir/DeadValue.h"
#include "framework/kernforge/qorir/Function.h"
#include "framework/kernforge/qorir/FunctionPointerValue.h"
#include "framework/kernforge/qorir/GWIRConstants.h"
#include "framework/kernforge/qorir/IRObject.h"
#include "framework/kernforge/qorir/IRParser.h"
#include "framework/kernforge/qorir/Instruction.h"
#include "framework/kernforge/qorir/PhiEdge.h"
#include "framework/kernforge/qorir/PhiFunction.h"
#include "framework/kernforge/qorir/TypeValue.h"
#include "framework/kernforge/qorir/UnresolvedValue.h"
#include "framework/kernforge/qorir/VariableValue.h"
#include "framework/kernforge/type/VoidType.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor::Kernforge::ir {

namespace {
using C = GWIRConstants;
}  // namespace

// Tells whether a line that starts with this mnemonic has no result, so that no "id =" part
// precedes it.
bool IRParser::isVoidInstruction(const QorString& mnemonic) {
    // The first word of a line is often a result name and not a mnemonic, so it is tested before
    // the opcode is looked up.
    if (!Instruction::isOpcodeMnemonic(mnemonic)) return false;
    switch (Instruction::lookupOpcode(mnemonic)) {
        case Instruction::Branch:
        case Instruction::Break:
        case Instruction::Continue:
        case Instruction::Discard:
        case Instruction::InteriorReturn:
        case Instruction::Jump:
        case Instruction::Return:
        case Instruction::MoveToNonSSA:
        case Instruction::MoveArrayElementToNonSSA:
            return true;
        default:
            return false;
    }
}

// Reads one line: an optional result with "=", the mnemonic, operands up to ":", the type, and an
// optional decorator. The value built is appended to the block under construction. A named result
// is recorded only at the very end, so operands see results of earlier lines, not the one this
// line defines.
void IRParser::deserializeInstruction() {
    QorString mnemonic = getNextToken();
    // A line that starts with call has no result; a call with a result is met after the "=". A
    // quoted first token is always a result name, even if it spells a mnemonic.
    const bool voidLine = !lastTokenQuoted_ && (isVoidInstruction(mnemonic) || mnemonic == "call");
    Identifier id;
    if (voidLine) {
        // Lines without a result still need an identifier for the Instruction; they share this
        // one, which is never entered in the name maps.
        id = Identifier(pCurrentFunction_->name(), C::anonVoidThrowawayId_, -1);
    } else {
        pushBack(mnemonic);
        id = deserializeIdentifier();
        expectToken("=");
        mnemonic = getNextToken();
    }
    const bool phiLine = mnemonic == C::phiTag_;
    // Only a starting value: a phi line builds a PhiFunction and does not use the opcode.
    Instruction::Opcode opcode = Instruction::Return;
    if (!phiLine) opcode = Instruction::lookupOpcode(mnemonic);

    ValueVector operands;
    // The first token of an operand selects its reader and is pushed back, since each reader
    // expects its own tag. Commas are merely skipped, and a quoted token is always taken as an
    // identifier, even if it spells ":" or a tag.
    for (;;) {
        const QorString c = getNextToken();
        QOR_CHECK(!atEnd(c), "s != QorString()");
        const bool quoted = lastTokenQuoted_;
        if (!quoted && c == ":") break;
        if (!quoted && c == ",") continue;
        pushBack(c);
        if (quoted)
            operands.push_back(resolveValue(deserializeIdentifier()));
        else if (c == C::typeTag_)
            operands.push_back(deserializeTypeValue());
        else if (c == C::constTag_)
            operands.push_back(deserializeConstant());
        else if (c == C::blockTag_)
            operands.push_back(deserializeBlockRef());
        else if (c == C::phiEdgeTag_)
            operands.push_back(deserializePhiEdge());
        else if (c == C::functionTag_)
            operands.push_back(deserializeFunctionPointer());
        else
            operands.push_back(resolveValue(deserializeIdentifier()));
    }
    auto pInstructionType = deserializeType();

    // The uses list is read past and dropped: exactly one token is accepted between its
    // parentheses, and nothing of it is kept.
    QorString d = getNextToken();
    if (d == C::startDecorator_) {
        const QorString e = getNextToken();
        if (e == C::usesTag_) {
            expectToken("(");
            getNextToken();
            expectToken(")");
        } else {
            pushBack(e);
        }
    } else {
        pushBack(d);
    }

    // All versions of a name must have one type. If x-1 was recorded as a float, a line defining
    // x-2 as an int fails here.
    if (!voidLine) {
        auto i = currentFunctionTypesByName_.find(id.name());
        if (i != currentFunctionTypesByName_.end())
            QOR_CHECK(*pInstructionType == *(i->second), "*pInstructionType == *(i->second)");
    }

    std::shared_ptr<Value> operation;
    if (phiLine) {
        auto phi = adoptIRObject(QOR_NEW PhiFunction(id, pInstructionType, pModule_));
        phi->registerValueInFunction(pCurrentFunction_);
        for (const auto& operand : operands) {
            // A phi line may have phi edges only; any other operand kind fails the cast.
            auto pEdge = std::dynamic_pointer_cast<PhiEdge>(operand);
            QOR_CHECK(pEdge, "pEdge");
            phi->addEdge(pEdge);
        }
        pBasicBlockInConstruction_->addOperation(phi);
        operation = phi;
    } else {
        auto instruction = adoptIRObject(QOR_NEW Instruction(opcode, id, pInstructionType, operands, pModule_));
        pBasicBlockInConstruction_->addOperation(instruction);
        instruction->registerValueInFunction(pCurrentFunction_);
        operation = instruction;
    }

    // For a further version of a name emplace keeps the first type, which the check above has
    // shown to be equal. The value itself is stored under its full identifier.
    if (!voidLine) {
        currentFunctionTypesByName_.emplace(id.name(), pInstructionType);
        currentFunctionValues_.emplace(id, operation);
    }
}

// Looks for an operand among the function's recorded results, then its arguments, then the
// module's globals. With a version the exact definition must already have been read; without one,
// a recorded name gives a placeholder.
std::shared_ptr<Value> IRParser::resolveValue(Identifier id) {
    if (id.isVersioned()) {
        auto defined = currentFunctionValues_.lower_bound(id);
        // lower_bound gives the first entry not less than id, which may belong to another
        // identifier; the second test makes sure it is equal.
        if (defined != currentFunctionValues_.end() && !(id < defined->first)) return defined->second;
        for (const auto& argument : pCurrentFunction_->arguments())
            if (argument->id() == id) return argument;
        if (auto global = pModule_->lookupGlobal(id.name())) return global;
        QOR_THROW("false");
    }
    // Recorded results are tried first, so a name assigned earlier in this function hides an
    // argument or global of the same name. The recorded type gives the placeholder its type.
    auto recorded = currentFunctionTypesByName_.find(id.name());
    if (recorded != currentFunctionTypesByName_.end()) {
        // Every such operand gets a placeholder of its own, for the SSA construction to resolve.
        const Identifier placeholderId(pCurrentFunction_->name(), id.name(), -1);
        auto placeholder =
            adoptIRObject(QOR_NEW UnresolvedValue(placeholderId, recorded->second, pCurrentFunction_, pModule_));
        placeholder->registerValueInFunction(pCurrentFunction_);
        return placeholder;
    }
    for (const auto& argument : pCurrentFunction_->arguments())
        if (argument->id().name() == id.name()) return argument;
    if (auto global = pModule_->lookupGlobal(id.name())) return global;
    QOR_THROW(plainText("Unresolved identifier \"" + id.name() + "\""));
}

// Reads a source value and the name of the block it comes from. Either may be defined further
// down, as in a loop, so neither is looked up here; the edge is listed for resolvePhiEdges.
std::shared_ptr<PhiEdge> IRParser::deserializePhiEdge() {
    expectToken(C::phiEdgeTag_);
    expectToken("(");
    const QorString s = getNextToken();
    std::shared_ptr<Value> source;
    // Only the unquoted word means a dead value; in quotes it is an ordinary identifier.
    if (s == C::deadValueName_ && !lastTokenQuoted_) {
        source = DeadValue::create(VoidType::create(), pCurrentFunction_);
    } else {
        pushBack(s);
        const Identifier id = deserializeIdentifier();
        // The type of the source is not known yet, so void stands in. Only the identifier matters
        // for the later lookup.
        auto placeholder = adoptIRObject(QOR_NEW UnresolvedValue(id, VoidType::create(), pCurrentFunction_, pModule_));
        placeholder->registerValueInFunction(pCurrentFunction_);
        source = placeholder;
    }
    expectToken(",");
    const QorString blockName = getNextToken();
    expectToken(")");
    auto edge = PhiEdge::create(source, blockName, pCurrentFunction_);
    currentFunctionPhiEdges_.push_back(edge);
    return edge;
}

// Runs after the body has been read, when all results and blocks are recorded. Sources that are
// not placeholders, such as dead values, are kept as they are.
void IRParser::resolvePhiEdges() {
    for (const auto& edge : currentFunctionPhiEdges_) {
        auto source = edge->sourceValue();
        if (auto placeholder = std::dynamic_pointer_cast<UnresolvedValue>(source)) {
            // The local placeholder pointer keeps the object alive while the edge's own source is
            // replaced, so its id can still be compared in the argument loop.
            const Identifier& id = placeholder->id();
            auto defined = currentFunctionValues_.lower_bound(id);
            if (defined != currentFunctionValues_.end() && !(id < defined->first)) {
                edge->pSourceValue_ = defined->second;
            } else {
                bool wasFound = false;
                // Arguments are not in currentFunctionValues_, so they are searched separately.
                // Globals are not considered for a phi source.
                for (const auto& argument : pCurrentFunction_->arguments())
                    if (argument->id() == id) {
                        edge->pSourceValue_ = argument;
                        wasFound = true;
                    }
                QOR_CHECK(wasFound, "wasFound");
            }
        }
        // The block is found by the name that deserializePhiEdge stored in the edge.
        if (!edge->sourcePath()) {
            auto block = currentFunctionBasicBlocks_.find(edge->sourcePathReference_);
            if (block != currentFunctionBasicBlocks_.end()) edge->pSourcePath_ = block->second;
        }
    }
}

}  // namespace Qor::Kernforge::ir
