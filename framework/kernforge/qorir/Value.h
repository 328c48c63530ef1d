// The base of every IR value: instructions, phi functions and their edges, variables,
// arguments, constants, placeholders and operand values. A value carries an identifier, a type,
// a weak link to its module, the list of its users (weak, one entry per operand position that
// reads it, duplicates allowed) and a range.
//
// Values are made only by static create functions, which register the new value with its
// function or module; that registry keeps it alive as long as the function or module.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>

#include "framework/kernforge/qorir/Identifier.h"
#include "framework/kernforge/qorir/Range.h"
#include "framework/kernforge/type/PersistableObject.h"
#include "framework/kernforge/type/Type.h"
#include "outside/qor_core/Memory.h"

namespace Qor::Kernforge {
class SerializationContext;
}

namespace Qor::Kernforge::ir {

class AssignmentPathReduction;
class BasicBlock;
class Function;
class InstructionBuilder;
class IRParser;
class Module;
class Optimization;
class Transformer;
class Value;
struct IRTestAccess;

using ValueVector = QorVector<std::shared_ptr<Value>>;
using ValueUses = QorVector<std::weak_ptr<Value>>;

class Value : public PersistableObject, public std::enable_shared_from_this<Value> {
public:
    virtual ~Value();

    // The values this value reads for data-flow purposes; the default refuses.
    virtual void calculateEffectiveOperandVector(ValueVector& operands);
    // Records this value as a user of each of its operands; the default refuses.
    virtual void calculateUses();
    // The value's IR text (as an operand, or an operation line); the default refuses ("false").
    virtual void serialize(std::ostream& os, std::shared_ptr<SerializationContext> context) const;
    // Replaces every reference this value holds to `oldValue` by `newValue`; the default holds
    // none.
    virtual void swapReferencedValue(std::shared_ptr<Value> oldValue, std::shared_ptr<Value> newValue);

    const Identifier& id() const { return id_; }
    void setId(const Identifier& id) { id_ = id; }
    const std::shared_ptr<Type>& type() const { return pType_; }
    // Throws std::bad_weak_ptr when the module is gone or was never set.
    std::shared_ptr<Module> parentModule() const;

    const ValueUses& uses() const { return uses_; }
    uint64_t numUses() const { return uses_.size(); }
    // Appends the user, also when it is listed already ("pUser" for an empty one).
    void addUse(const std::shared_ptr<Value>& pUser);

    const Range& range() const { return range_; }
    void setRange(const Range& range) { range_ = range; }
    bool isMarked() const { return mark_; }

    // The line of the kernel text whose statement made this operation; 0 when unknown (values
    // the passes make after the conversion). Not part of the IR text.
    int32_t sourceLine() const { return sourceLine_; }
    void setSourceLine(int32_t line) { sourceLine_ = line; }

protected:
    friend class BasicBlock;
    friend class Function;
    friend class InstructionBuilder;
    friend class IRParser;
    friend class Module;
    friend class AssignmentPathReduction;
    friend class Optimization;
    friend class Transformer;
    friend struct IRTestAccess;

    Value(const Identifier& id, std::shared_ptr<Type> type, const std::shared_ptr<Module>& module);
    // Identifier, type, module link and source line; no users, an unset range, no mark.
    Value(const Value& other);
    // All fields, users, mark, range and source line included.
    Value& operator=(const Value& other);

    void clearUses() { uses_.clear(); }
    void setMark(bool mark) { mark_ = mark; }
    // Hand this value to the function's or module's registry ("pFunction", "pModule").
    void registerValueInFunction(const std::shared_ptr<Function>& pFunction);
    void registerValueInModule(const std::shared_ptr<Module>& pModule);

    // Replaces the entries of the use list that name `oldValue` by `newValue`. An expired entry
    // throws std::bad_weak_ptr.
    void swapUsers(const std::shared_ptr<Value>& oldValue, const std::shared_ptr<Value>& newValue);

    // The decorations of an operation line as the context asks for them: " !!", then
    // " uses(n)" (flag 8), " usedBy(...)" (flag 64) and " " range (flag 32). Uses and users are
    // left out for a void result.
    void serializeDecorations(std::ostream& os, const std::shared_ptr<SerializationContext>& context,
                              bool voidResult) const;

private:
    Identifier id_;
    std::shared_ptr<Type> pType_;
    std::weak_ptr<Module> pParentModule_;
    ValueUses uses_;
    bool mark_ = false;
    Range range_;
    int32_t sourceLine_ = 0;
};

// serialize with an empty context.
std::ostream& operator<<(std::ostream& os, const Value& value);

}  // namespace Qor::Kernforge::ir
