// Turns the value of one data-flow parameter (a metadata entry of a kernel, a kernel
// parameter or a graph) into a module-pooled IR constant; the constant's kind follows the
// parameter's value type. Used by the IR metadata utilities: make a converter on the module,
// let the parameter visit it, pair the parameter's name with `result_`.
//
// The converter is written over a description `Ir` of the IR classes it makes constants with,
// so it depends on nothing but their creation functions:
//   Ir::Module, Ir::ConstantValue (base of the four constant classes),
//   Ir::AtomicValue::createInt / createFloat / createBool (value),
//   Ir::VectorValue::create (Ir::AtomicValues), Ir::MatrixValue::create (Ir::MatrixRows),
//   Ir::ConstantAtomicValue::createIntConstant / createFloatConstant / createBoolConstant
//     (value, module), Ir::ConstantVectorValue::create (vector value, module),
//   Ir::ConstantMatrixValue::create (matrix value, module),
//   Ir::ConstantStringValue::create (string, module);
//   Ir::AtomicValues: a sequence of shared pointers to Ir::AtomicValue;
//   Ir::MatrixRows: a sequence of sequences of float.
#pragma once

#include <memory>
#include <utility>

#include "framework/tidewire/Parameter.h"
#include "framework/tidewire/ParameterVisitorBase.h"
#include "outside/qor_core/Exceptions.h"
#include "outside/qor_core/ValueTypes.h"

namespace Qor::Kernforge::ir {

template <typename Ir>
class ValueConverter : public Tidewire::ParameterVisitorBase {
public:
    using Module = typename Ir::Module;
    using ConstantValue = typename Ir::ConstantValue;

    explicit ValueConverter(std::shared_ptr<Module> module) : module_(std::move(module)) {}
    ~ValueConverter() override = default;

    // Value types without a constant form (unsigned int, unsigned long, float sequences):
    // refused with "false"; the result stays as it was.
    void visit(Tidewire::ParameterBase*) override { QOR_THROW("false"); }

    void visit(Tidewire::Parameter<QorString>* p) override {
        // The constant holds its own copy of the text.
        QorString copy(p->value());
        set(Ir::ConstantStringValue::create(copy, module_));
    }
    void visit(Tidewire::Parameter<float4x4>* p) override { matrix(p->value()); }
    void visit(Tidewire::Parameter<float3x3>* p) override { matrix(p->value()); }
    void visit(Tidewire::Parameter<float2x2>* p) override { matrix(p->value()); }
    void visit(Tidewire::Parameter<float4>* p) override { vector(p->value()); }
    void visit(Tidewire::Parameter<float3>* p) override { vector(p->value()); }
    void visit(Tidewire::Parameter<float2>* p) override { vector(p->value()); }
    void visit(Tidewire::Parameter<float>* p) override {
        set(Ir::ConstantAtomicValue::createFloatConstant(p->value(), module_));
    }
    void visit(Tidewire::Parameter<bool4>* p) override { vector(p->value()); }
    void visit(Tidewire::Parameter<bool3>* p) override { vector(p->value()); }
    void visit(Tidewire::Parameter<bool2>* p) override { vector(p->value()); }
    void visit(Tidewire::Parameter<bool>* p) override {
        set(Ir::ConstantAtomicValue::createBoolConstant(p->value(), module_));
    }
    void visit(Tidewire::Parameter<int4>* p) override { vector(p->value()); }
    void visit(Tidewire::Parameter<int3>* p) override { vector(p->value()); }
    void visit(Tidewire::Parameter<int2>* p) override { vector(p->value()); }
    void visit(Tidewire::Parameter<int>* p) override {
        set(Ir::ConstantAtomicValue::createIntConstant(p->value(), module_));
    }

    // The module whose constant pool receives the constants.
    std::shared_ptr<Module> module_;
    // The constant of the last visit; empty before the first.
    std::shared_ptr<ConstantValue> result_;

private:
    template <typename C>
    void set(std::shared_ptr<C> constant) {
        result_ = std::move(constant);
    }

    static auto atomic(float v) { return Ir::AtomicValue::createFloat(v); }
    static auto atomic(bool v) { return Ir::AtomicValue::createBool(v); }
    static auto atomic(int32_t v) { return Ir::AtomicValue::createInt(v); }

    // Components 0 to N-1 in order, one atomic value each.
    template <typename T, int N>
    void vector(const Vector<T, N>& value) {
        typename Ir::AtomicValues elements;
        for (int i = 0; i < N; ++i) elements.push_back(atomic(value[i]));
        set(Ir::ConstantVectorValue::create(Ir::VectorValue::create(elements), module_));
    }

    // Sequence i holds the elements (i, 0) to (i, N-1).
    template <int N>
    void matrix(const Matrix<N>& value) {
        typename Ir::MatrixRows rows;
        for (int i = 0; i < N; ++i) {
            typename Ir::MatrixRows::value_type row;
            for (int j = 0; j < N; ++j) row.push_back(value(i, j));
            rows.push_back(std::move(row));
        }
        set(Ir::ConstantMatrixValue::create(Ir::MatrixValue::create(rows), module_));
    }
};

}  // namespace Qor::Kernforge::ir
