// Base of every class that writes itself into the binary object graph.
#pragma once

#include <cstdint>

namespace Qor::Kernforge {

class ObjectGraphWriter;

class PersistableObject {
public:
    // The class's BinaryClassIds constant.
    virtual int32_t binaryClassId() const = 0;

    // Writes the object where it stands: a reference when the writer already holds it fully
    // written, else the object in full (class id, object id, then its own fields).
    void persistToObjectGraphWriter(ObjectGraphWriter& writer) const;
    // Writes only a reference, whether or not the object has been written yet. Links that lead
    // back to an enclosing object still being written must use this.
    void persistReferenceToObjectGraphWriter(ObjectGraphWriter& writer) const;

protected:
    // Writes the class's own fields.
    virtual void persistToObjectGraphWriterAux(ObjectGraphWriter& writer) const = 0;

    PersistableObject() = default;
    PersistableObject(const PersistableObject&) = default;
    PersistableObject& operator=(const PersistableObject&) = default;
    // Not virtual: derived classes that are deleted through a base declare their own.
    ~PersistableObject() = default;
};

}  // namespace Qor::Kernforge
