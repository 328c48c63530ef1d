/*
 * Implements the IR instruction, an opcode with a typed result and operands, together with the
 * tables that translate between opcodes and their mnemonics. initialize must run before an
 * instruction is constructed from an opcode, since that constructor looks the mnemonic up and
 * keeps a pointer into the table. In both text and persisted output, operands that are
 * instructions or phi functions appear as a name or reference and the others in full. Destruction
 * passes operands through a per-thread list, so that long chains do not nest destructors.
 */
#include "framework/kernforge/qorir/Instruction.h"

#include <vector>

#include "framework/kernforge/qorir/FunctionPointerValue.h"
#include "framework/kernforge/qorir/PhiFunction.h"
#include "framework/kernforge/type/BinaryClassIds.h"
#include "framework/kernforge/type/ObjectGraphWriter.h"
#include "framework/kernforge/utils/SerializationContext.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor::Kernforge::ir {

QorMap<Instruction::Opcode, QorString>* Instruction::pOpcodeToMnemonicMap_ = nullptr;
QorMap<QorString, Instruction::Opcode>* Instruction::pMnemonicToOpcodeMap_ = nullptr;
bool Instruction::isInstructionClassInitialized_ = false;

namespace {

// The mnemonic of each opcode, in opcode order.
const char* const kMnemonics[Instruction::kOpcodeCount] = {
    "makeBoolVector", "makeFloatVector", "makeIntVector", "makeFloatMatrix", "makeRegion",
    "btof", "btoi", "ftob", "ftoi", "itob", "itof", "imtoir",
    "neg", "add", "sub", "mul", "div", "inc", "dec",
    "eq", "neq", "lt", "lte", "gt", "gte", "or", "and", "not", "xor", "any", "all",
    "sin", "cos", "tan", "asin", "acos", "atan", "atan2", "mod", "pow", "expE", "logE", "exp2", "log2", "sqrt",
    "isqrt", "abs", "sign", "floor", "ceil", "fract", "deg2rad", "rad2deg", "min", "max", "clamp", "mix", "step",
    "smoothStep",
    "dod", "nowhere", "everywhere", "xform", "union", "intersection", "inset", "outset", "bounds", "isEmpty",
    "length", "distance", "dot", "cross", "normalize", "matrixCompMul", "matrixCompDiv", "matrixMul",
    "branch", "jump",
    "break", "continue", "discard", "interiorReturn",
    "extractMC", "extractVE", "insertMC", "insertVE",
    "allocNonSSA", "moveToSSA", "moveToNonSSA", "moveArrayElementToSSA", "moveArrayElementToNonSSA",
    "outCoord", "pixelExtent", "par", "sample", "sampleLinear", "sampleNearest",
    "assign", "select", "call", "ret", "swizzleLHS", "swizzleRHS",
};

// The first opcode of each class; class c covers kClassStart[c] to kClassStart[c + 1] - 1.
const int32_t kClassStart[] = {0, 5, 12, 19, 31, 59, 69, 77, 79, 83, 87, 92, 98, 104};

}  // namespace

// Running this twice without terminate in between is refused, which keeps the first pair of maps
// from being overwritten. After terminate it may run again.
void Instruction::initialize() {
    QOR_CHECK(!isInstructionClassInitialized_, "!isInstructionClassInitialized_");
    pOpcodeToMnemonicMap_ = QOR_NEW QorMap<Opcode, QorString>();
    pMnemonicToOpcodeMap_ = QOR_NEW QorMap<QorString, Opcode>();
    // kMnemonics is indexed by the opcode's number, so its order must match the enum. Too few
    // strings would still compile and leave null pointers at the end.
    for (int32_t op = 0; op < kOpcodeCount; ++op)
        pOpcodeToMnemonicMap_->emplace(static_cast<Opcode>(op), QorString(kMnemonics[op]));
    // The reverse map is derived from the first one. emplace keeps the first of two equal keys, so
    // mnemonics must be distinct for each opcode to be found again from its text.
    for (const auto& [opcode, mnemonic] : *pOpcodeToMnemonicMap_) pMnemonicToOpcodeMap_->emplace(mnemonic, opcode);
    isInstructionClassInitialized_ = true;
}

// Destroys the strings that lookupMnemonic returned by reference and that instructions point to,
// so no mnemonic may be read through them afterwards.
void Instruction::terminate() {
    if (pOpcodeToMnemonicMap_) pOpcodeToMnemonicMap_->clear();
    if (pMnemonicToOpcodeMap_) pMnemonicToOpcodeMap_->clear();
    deleteTagged(pOpcodeToMnemonicMap_);
    pOpcodeToMnemonicMap_ = nullptr;
    deleteTagged(pMnemonicToOpcodeMap_);
    pMnemonicToOpcodeMap_ = nullptr;
    isInstructionClassInitialized_ = false;
}

// Lets a caller test a text without failing; lookupOpcode refuses an unknown one.
bool Instruction::isOpcodeMnemonic(const QorString& text) {
    QOR_CHECK(isInstructionClassInitialized_, "isInstructionClassInitialized_");
    return pMnemonicToOpcodeMap_->find(text) != pMnemonicToOpcodeMap_->end();
}

const QorString& Instruction::lookupMnemonic(Opcode opcode) {
    QOR_CHECK(isInstructionClassInitialized_, "isInstructionClassInitialized_");
    auto it = pOpcodeToMnemonicMap_->find(opcode);
    QOR_CHECK(it != pOpcodeToMnemonicMap_->end(), "Opcode not in table");
    return it->second;
}

Instruction::Opcode Instruction::lookupOpcode(const QorString& text) {
    QOR_CHECK(isInstructionClassInitialized_, "isInstructionClassInitialized_");
    auto it = pMnemonicToOpcodeMap_->find(text);
    QOR_CHECK(it != pMnemonicToOpcodeMap_->end(), "Mnemonic does not correspond to known opcode");
    return it->second;
}

// pMnemonic_ points at the string inside the map instead of holding a copy, so it is valid only
// until terminate.
Instruction::Instruction(Opcode opcode, const Identifier& id, std::shared_ptr<Type> type, ValueVector operands,
                         const std::shared_ptr<Module>& module)
    : Value(id, std::move(type), module),
      operands_(std::move(operands)),
      opcode_(opcode),
      pMnemonic_(&lookupMnemonic(opcode)) {}

// A shallow copy: both instructions share the same operand objects.
Instruction::Instruction(const Instruction& other)
    : Value(other), operands_(other.operands_), opcode_(other.opcode_), pMnemonic_(other.pMnemonic_) {}

// Assignment is always refused; copy construction is the way to duplicate an instruction.
Instruction& Instruction::operator=(const Instruction&) { QOR_THROW("false"); }

namespace {
// The operands that destroyed instructions kept alive alone, released by the outermost
// instruction destructor of the thread one after the other: a chain of instructions each
// reading the one before (a sum of many terms) goes without a destructor inside another.
thread_local bool releasingOperands = false;
thread_local std::vector<std::shared_ptr<Value>> operandsToRelease;
}  // namespace

// Take c reading b, and b reading a, with no other owners. Destroying c puts b on the list and
// starts the loop; releasing b runs its destructor, which only adds a and returns because the flag
// is set; the loop then releases a. The depth stays the same for a chain of any length.
Instruction::~Instruction() {
    for (auto& operand : operands_) {
        if (!operand) continue;
        // Another owner (also this instruction's next operand: x + x) keeps it: only a count.
        if (operand.use_count() != 1) {
            operand.reset();
            continue;
        }
        try {
            operandsToRelease.push_back(std::move(operand));
        } catch (...) {
            operand.reset();  // no memory to put it aside: it goes here
        }
    }
    if (releasingOperands) return;
    releasingOperands = true;
    while (!operandsToRelease.empty()) {
        // The value is moved out and its slot removed before the release, because the destructor
        // it triggers may push onto this same vector and reallocate it.
        std::shared_ptr<Value> last = std::move(operandsToRelease.back());
        operandsToRelease.pop_back();
        last.reset();
    }
    releasingOperands = false;
}

std::shared_ptr<Value> Instruction::operand(uint64_t i) const {
    // The index is unsigned, so a negative argument becomes a huge number and is refused too.
    QOR_CHECK(i < arity(), "i < arity()");
    return operands_[i];
}

bool Instruction::isInOpcodeClass(OpcodeClass opcodeClass) const {
    // The check also guards the table read below: class 12 uses the last entry, 104, as its end.
    // As an example, class 3 covers opcodes 19 ("eq") to 30 ("all"). Inserting an opcode shifts
    // the start of every later class.
    QOR_CHECK(opcodeClass >= 0 && opcodeClass <= 12,
              "Opcode outside of known opcode classes.  Suspect corrupted opcode or no-op");
    return opcode_ >= kClassStart[opcodeClass] && opcode_ < kClassStart[opcodeClass + 1];
}

// Replaces the contents of the caller's vector. Function pointer operands are left out, so a
// position in the result may differ from the index that operand takes.
void Instruction::calculateEffectiveOperandVector(ValueVector& operands) {
    operands.clear();
    if (!operands_.empty()) operands.reserve(operands_.size());
    for (const auto& operand : operands_)
        if (!std::dynamic_pointer_cast<FunctionPointerValue>(operand)) operands.push_back(operand);
}

// Registers once per operand slot, so x + x calls addUse twice on x. shared_from_this needs the
// instruction to be owned by a shared pointer already, which rules out a call from the
// constructor.
void Instruction::calculateUses() {
    auto self = shared_from_this();
    for (const auto& operand : operands_) operand->addUse(self);
}

void Instruction::swapReferencedValue(std::shared_ptr<Value> oldValue, std::shared_ptr<Value> newValue) {
    // Compares by pointer, not by content, and replaces every matching slot: in x + x both
    // operands change.
    for (auto& operand : operands_)
        if (operand == oldValue) operand = newValue;
    swapUsers(oldValue, newValue);
}

// A result x of version 2 gives a line such as "x-2 = add a-1, b-1 : " followed by the type; a
// void instruction starts directly with its mnemonic.
void Instruction::serialize(std::ostream& os, std::shared_ptr<SerializationContext> context) const {
    if (!context) context = SerializationContext::create();
    const bool voidResult = type()->isVoid();
    if (!voidResult) {
        id().serialize(os, context);
        os << " = ";
    }
    os << mnemonic();
    if (!operands_.empty()) os << " ";
    for (std::size_t i = 0; i < operands_.size(); ++i) {
        if (i > 0) os << ", ";
        const auto& operand = operands_[i];
        // Only the name is written here, since serializing an instruction operand in full would
        // put its whole defining line, newline included, inside this one.
        if (std::dynamic_pointer_cast<Instruction>(operand) || std::dynamic_pointer_cast<PhiFunction>(operand))
            operand->id().serialize(os, context);
        else
            operand->serialize(os, context);
    }
    os << " : " << *type();
    serializeDecorations(os, context, voidResult);
    os << "\n";
}

int32_t Instruction::binaryClassId() const { return BinaryClassIds::INSTRUCTION; }

void Instruction::persistToObjectGraphWriterAux(ObjectGraphWriter& writer) const {
    id().persistValueObjectToObjectGraphWriter(writer);
    type()->persistToObjectGraphWriter(writer);
    writer.writeEnum(opcode_);
    // The count precedes the operands so that a reader knows how many follow.
    writer.writeInt(static_cast<int32_t>(operands_.size()));
    for (const auto& operand : operands_) {
        if (std::dynamic_pointer_cast<Instruction>(operand) || std::dynamic_pointer_cast<PhiFunction>(operand))
            operand->persistReferenceToObjectGraphWriter(writer);
        else
            operand->persistToObjectGraphWriter(writer);
    }
}

}  // namespace Qor::Kernforge::ir
