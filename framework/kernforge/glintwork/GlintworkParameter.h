// The kernel parameter factory: turns one kernel parameter (name, kernel value type, metadata)
// into a data-flow parameter or interval parameter of the node graph core, and maps a
// data-flow parameter back to the kernel basic-type code of its value type.
#pragma once

#include <memory>

#include "framework/kernforge/glintwork/GlintworkType.h"
#include "framework/kernforge/parser/ParserMetadataEntry.h"
#include "framework/tidewire/ParameterBase.h"
#include "outside/qor_core/Memory.h"

namespace Qor {

namespace Kernforge {
class Library;
}

class GlintworkParameter {
public:
    using ParameterPtr = std::shared_ptr<Tidewire::ParameterBase>;
    // One entry of the type-code table.
    struct TypeCode {
        Kernforge::GlintworkType::BasicType basicType;
        bool isArray;
    };

    // Looks the parameter's value-type name up in the type-code table: sets both outputs from
    // the entry, or the basic type to Unknown (leaving isArray as it was) for a type without
    // one. The parameter must not be null. InternalException "pTypeidToTypeCode != 0" while
    // the library is not initialised.
    static void getTypeCode(const std::shared_ptr<const Tidewire::ParameterBase>& parameter,
                            Kernforge::GlintworkType::BasicType& basicType, bool& isArray);

    // A plain parameter holding the zero of the type (a float array: that many zeros). Arrays
    // of other basic types and types outside 0 to 14 are refused.
    static ParameterPtr constructParameter(const QorString& name, Kernforge::GlintworkType type,
                                           const QorString& description);
    // A plain parameter holding the default's value (which must be of the type's value type).
    static ParameterPtr constructParameter(const QorString& name, Kernforge::GlintworkType type,
                                           const QorString& description, const ParameterPtr& defaultValue);
    static ParameterPtr constructIntervalParameter(const QorString& name, Kernforge::GlintworkType type,
                                                   const QorString& description, const ParameterPtr& defaultValue,
                                                   const ParameterPtr& minimum, const ParameterPtr& maximum);
    // As above with the zero of the type as value and default.
    static ParameterPtr constructIntervalParameter(const QorString& name, Kernforge::GlintworkType type,
                                                   const QorString& description, const ParameterPtr& minimum,
                                                   const ParameterPtr& maximum);
    // From the metadata keys "description", "minValue", "maxValue" and "defaultValue" (first
    // entry of each name wins): an interval parameter when both bounds are given and the type
    // is not a bool scalar, else a plain one.
    static ParameterPtr constructIntervalParameter(const QorString& name, Kernforge::GlintworkType type,
                                                   const Kernforge::ParserMetadataEntries& metadata);

private:
    friend class Kernforge::Library;
    friend struct GlintworkParameterTestAccess;

    // Build ("!pTypeidToTypeCode" when it exists) and destroy ("pTypeidToTypeCode" when it
    // does not) the type-code table.
    static void initialize();
    static void terminate();

    static QorMap<QorString, TypeCode>* pTypeidToTypeCode;
};

}  // namespace Qor
