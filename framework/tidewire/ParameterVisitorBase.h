// Visitor over parameters: a parameter's visit calls the operation for its value type, so code
// outside the graph core can treat parameters by value type without testing type names.
#pragma once

#include "framework/tidewire/ParameterValueTypes.h"
#include "outside/qor_core/Memory.h"
#include "outside/qor_core/ValueTypes.h"

namespace Qor::Tidewire {

class ParameterBase;
template <typename T>
class Parameter;

class ParameterVisitorBase {
public:
    ParameterVisitorBase() = default;
    ParameterVisitorBase(const ParameterVisitorBase&) = default;
    ParameterVisitorBase& operator=(const ParameterVisitorBase&) { return *this; }
    virtual ~ParameterVisitorBase() = default;

    // The general operation: every value type without an operation of its own (unsigned int,
    // unsigned long, the float sequences, and value types of other libraries).
    virtual void visit(ParameterBase* parameter) = 0;
    virtual void visit(Parameter<QorString>* parameter) = 0;
    virtual void visit(Parameter<float4x4>* parameter) = 0;
    virtual void visit(Parameter<float3x3>* parameter) = 0;
    virtual void visit(Parameter<float2x2>* parameter) = 0;
    virtual void visit(Parameter<float4>* parameter) = 0;
    virtual void visit(Parameter<float3>* parameter) = 0;
    virtual void visit(Parameter<float2>* parameter) = 0;
    virtual void visit(Parameter<float>* parameter) = 0;
    virtual void visit(Parameter<bool4>* parameter) = 0;
    virtual void visit(Parameter<bool3>* parameter) = 0;
    virtual void visit(Parameter<bool2>* parameter) = 0;
    virtual void visit(Parameter<bool>* parameter) = 0;
    virtual void visit(Parameter<int4>* parameter) = 0;
    virtual void visit(Parameter<int3>* parameter) = 0;
    virtual void visit(Parameter<int2>* parameter) = 0;
    virtual void visit(Parameter<int>* parameter) = 0;
};

}  // namespace Qor::Tidewire
