// A scalar literal of the IR: a bool, float, int or sample-option value with its atomic type.
// Not an IR value (no identifier, no module): constants wrap it. Immutable once made.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>

#include "framework/kernforge/type/AtomicType.h"
#include "framework/kernforge/type/PersistableObject.h"

namespace Qor::Kernforge::ir {

class AtomicValue final : public PersistableObject, public std::enable_shared_from_this<AtomicValue> {
public:
    static std::shared_ptr<AtomicValue> createBool(bool value);
    static std::shared_ptr<AtomicValue> createFloat(float value);
    static std::shared_ptr<AtomicValue> createInt(int32_t value);
    // The code is kept in the int field; the type is the sample-option type.
    static std::shared_ptr<AtomicValue> createSampleOption(int32_t code);

    // The type is shared, not copied.
    AtomicValue(const AtomicValue&) = default;
    AtomicValue& operator=(const AtomicValue&) = default;
    ~AtomicValue() = default;

    // Each refuses a literal of another kind ("pType_->isAtomicBool()" and so on); a
    // sample-option literal is not an int.
    bool getBool() const;
    float getFloat() const;
    int32_t getInt() const;
    const std::shared_ptr<AtomicType>& type() const { return pType_; }

    // The literal (float through Utils::prepareFloatForPrinting, int in decimal, "true" or
    // "false", sample-option words); with `asConstant`, wrapped as "const(" type ", " ... ")".
    void serialize(std::ostream& os, bool asConstant) const;

    int32_t binaryClassId() const override;

protected:
    // Kind (bool 0, int 1, float 2, sample option 3), then the value.
    void persistToObjectGraphWriterAux(ObjectGraphWriter& writer) const override;

private:
    explicit AtomicValue(bool value);
    explicit AtomicValue(float value);
    // Flavour 3 gives the sample-option type, any other the int type.
    AtomicValue(int32_t value, int32_t flavour);

    int32_t intValue_ = 0;
    float floatValue_ = 0.0f;
    bool boolValue_ = false;
    std::shared_ptr<AtomicType> pType_;
};

}  // namespace Qor::Kernforge::ir
