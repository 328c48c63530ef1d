// The untyped root of every node parameter: a named, described value with three independent
// change flags, one per kind of client that caches work derived from parameter values.
#pragma once

#include <cstring>
#include <iosfwd>
#include <memory>
#include <typeinfo>

#include "framework/tidewire/ParameterValueTypes.h"
#include "outside/qor_core/Exceptions.h"
#include "outside/qor_core/Memory.h"

namespace Qor::Tidewire {

class InputConnector;
class Node;
class ParameterVisitorBase;
template <typename T>
class Parameter;

class ParameterBase {
public:
    virtual ~ParameterBase();

    // A new, independent parameter of the same concrete class with the same value, default,
    // description (and bounds, for interval parameters) and all three flags set.
    virtual std::shared_ptr<ParameterBase> clone() const = 0;
    // The run-time type descriptor of the value type.
    virtual const std::type_info& datatype() const = 0;
    virtual bool isInterval() const;
    // A new input connector, attached to `node`, that feeds this parameter from the graph.
    virtual InputConnector* createProxyConnector(Node& node) = 0;
    // Name, blank, description, blank, value; no line end.
    virtual void write(std::ostream& os) const = 0;
    // Takes the current value of a parameter of the same value type; throws InternalException
    // (and changes nothing) for any other value type.
    virtual void setValueFromParameter(const ParameterBase& other) = 0;
    virtual void resetToDefaultValue() = 0;
    // Calls the visitor's operation for the value type.
    virtual void visit(ParameterVisitorBase& visitor) = 0;

    QorString name() const { return name_; }
    QorString description() const { return description_; }
    // The decorated name of the value type (see type_name).
    const char* data_type_name() const { return type_name(datatype()); }

    bool isDirty() const { return bDirty_; }
    void setClean() { bDirty_ = false; }
    bool isDirtySimpleCaching() const { return bDirtySimpleCaching_; }
    void setCleanSimpleCaching() { bDirtySimpleCaching_ = false; }
    bool isDirtyGlintwork() const { return bDirtyGlintwork_; }
    void setCleanGlintwork() { bDirtyGlintwork_ = false; }

    // The virtual clone, renamed.
    std::shared_ptr<ParameterBase> clone(const QorString& name) const;

    // The current value, after checking that T is the value type; throws InternalException
    // otherwise.
    template <typename T>
    const T& typedValue() const {
        if (std::strcmp(data_type_name(), type_name(typeid(T))) != 0)
            throw InternalException(__FILE__, __LINE__, "strcmp(data_type_name(), type_name(typeid(T)))==0");
        return static_cast<const Parameter<T>&>(*this).value();
    }

protected:
    ParameterBase(const QorString& name, const QorString& description);
    ParameterBase(const ParameterBase&) = default;
    ParameterBase& operator=(const ParameterBase&) = default;

    // A value change: raises all three flags.
    void setDirty() { bDirty_ = bDirtySimpleCaching_ = bDirtyGlintwork_ = true; }

private:
    bool bDirty_ = true;
    bool bDirtySimpleCaching_ = true;
    bool bDirtyGlintwork_ = true;
    QorString name_;
    QorString description_;
};

// Writes exactly what the parameter's write writes.
std::ostream& operator<<(std::ostream& os, const ParameterBase& parameter);

}  // namespace Qor::Tidewire
