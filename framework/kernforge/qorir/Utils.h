// Static helpers shared by the IR classes, the parse-tree-to-IR converter, the IR reader and
// the back ends: operator translation, indexing and constructor opcodes by type, module
// constants from front-end constants, float printing, name and entry-point tests,
// writability tests and the cloning of a global into another module.
#pragma once

#include <cstdint>
#include <memory>

#include "framework/kernforge/common/ConstUnion.h"
#include "framework/kernforge/parse_tree/BasicOperator.h"
#include "framework/kernforge/qorir/Instruction.h"
#include "outside/qor_core/Memory.h"

namespace Qor::Kernforge {
class MatrixType;
class Type;
class VectorType;
}  // namespace Qor::Kernforge

namespace Qor::Kernforge::ir {

class ConstantAtomicValue;
class ConstantMatrixValue;
class ConstantVectorValue;
class Function;
class Module;
class Value;

class Utils {
public:
    using ConstantInitializers = QorVector<std::shared_ptr<ConstantAtomicValue>>;

    // "%f" of the value, trailing zeros removed and then a point left at the end: 1.5 gives
    // 1.5, 3.0 gives 3, 1e-7 gives 0, -0.0 gives -0. Refuses a text of one character ("n > 0").
    static QorString prepareFloatForPrinting(float value);
    // Not empty.
    static bool isGoodName(const QorString& name);
    // evaluateVertex of a (material) vertex program, evaluateFragment of a fragment program.
    static bool isFunctionThePrincipalEntryPoint(const std::shared_ptr<Module>& module,
                                                 const std::shared_ptr<Function>& function);
    // True unless the module is a 2-D per-frame or per-pixel module.
    static bool isModuleTargettingGlintwork3D(const std::shared_ptr<Module>& module);

    // A constant of the element's kind (float, int, bool, sample option); other kinds refuse
    // ("false").
    static std::shared_ptr<ConstantAtomicValue> generateConstantScalar(const constUnion& element,
                                                                       const std::shared_ptr<Module>& module);
    // One initializer per component, each of the element type.
    static std::shared_ptr<ConstantVectorValue> generateConstantVector(const ConstantInitializers& initializers,
                                                                       const std::shared_ptr<VectorType>& pVectorType,
                                                                       const std::shared_ptr<Module>& module);
    // rows x columns initializers in column order.
    static std::shared_ptr<ConstantMatrixValue> generateConstantMatrix(const ConstantInitializers& initializers,
                                                                       const std::shared_ptr<MatrixType>& pMatrixType,
                                                                       const std::shared_ptr<Module>& module);

    // extractVE for a vector, extractMC for a matrix, moveArrayElementToSSA for an array.
    static Instruction::Opcode getIndexingInstruction(const std::shared_ptr<Type>& type);
    // makeBoolVector, makeFloatVector, makeIntVector, makeFloatMatrix or makeRegion.
    static Instruction::Opcode getConstructorInstruction(const std::shared_ptr<Type>& type);
    // Image globals whose names do not begin with "_img".
    static uint64_t numInputImages(const std::shared_ptr<Module>& module);
    // The opcode of a front-end operator; refuses operators without one ("Operation cannot be
    // translated").
    static Instruction::Opcode translateOperation(BasicOperator op);

    // A variable with a writable qualifier and a mutability other than Read.
    static bool isGlobalWritable(const std::shared_ptr<Value>& value);
    // An argument qualified out or inout.
    static bool isArgumentWritable(const std::shared_ptr<Value>& value);
    static bool isAllocInstruction(const std::shared_ptr<Value>& value);
    // A function pointer whose type is not void.
    static bool isFunctionReturningValue(const std::shared_ptr<Value>& value);
    // A copy of a variable for another module; refuses the value's own module
    // ("pTargetModule && (pTargetModule != pVal->parentModule())") and any other value
    // ("false").
    static std::shared_ptr<Value> createClone(const std::shared_ptr<Value>& pVal, const std::shared_ptr<Function>& function,
                                              const std::shared_ptr<Module>& pTargetModule);
};

}  // namespace Qor::Kernforge::ir
