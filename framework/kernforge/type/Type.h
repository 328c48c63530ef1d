// Root of the IR value type family. A type knows its kind (the predicates), whether it equals
// another type, its IR text and how it writes itself into the binary object graph. Types are
// made only through the static `create` functions of the concrete classes, always held by
// shared pointers, never interned: compare them with operator==, never by address.
#pragma once

#include <memory>
#include <ostream>
#include <utility>

#include "framework/kernforge/type/PersistableObject.h"
#include "outside/qor_core/Memory.h"

namespace Qor::Kernforge {

class SerializationContext;

class Type : public PersistableObject, public std::enable_shared_from_this<Type> {
public:
    virtual ~Type() = default;

    virtual bool isArray() const { return false; }
    virtual bool isAtomic() const { return false; }
    virtual bool isAtomicBool() const { return false; }
    virtual bool isAtomicFloat() const { return false; }
    virtual bool isAtomicInt() const { return false; }
    virtual bool isImage() const { return false; }
    virtual bool isImageRef() const { return false; }
    virtual bool isMatrix() const { return false; }
    virtual bool isRegion() const { return false; }
    virtual bool isString() const { return false; }
    virtual bool isStruct() const { return false; }
    virtual bool isVector() const { return false; }
    virtual bool isVectorBool() const { return false; }
    virtual bool isVectorFloat() const { return false; }
    virtual bool isVectorInt() const { return false; }
    virtual bool isVoid() const { return false; }

    // Writes the IR text, with nothing before or after it. The context is handed on unchanged
    // to element and field types.
    virtual void serialize(std::ostream& os, std::shared_ptr<SerializationContext> context) const = 0;
    // Structural equality; always starts with the other type's own kind predicate.
    virtual bool operator==(const Type& other) const = 0;
    bool operator!=(const Type& other) const { return !(*this == other); }

protected:
    Type() = default;
    // A copy has its own, empty self link (the standard base does that).
    Type(const Type&) = default;
    Type& operator=(const Type&) = default;

    // Hands out a freshly made object (tagged new) as a shared pointer whose deleter and
    // control block use the framework allocator; this also binds the object's self link.
    template <typename T>
    static std::shared_ptr<T> own(T* object) {
        return std::shared_ptr<T>(object, QorDeleter(), QorAllocator<T>());
    }
};

// The type's IR text, written with an empty context.
std::ostream& operator<<(std::ostream& os, const Type& type);

}  // namespace Qor::Kernforge
