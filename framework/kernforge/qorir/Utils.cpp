#include "framework/kernforge/qorir/Utils.h"

#include <cstdio>

#include "framework/kernforge/qorir/Argument.h"
#include "framework/kernforge/qorir/ConstantAtomicValue.h"
#include "framework/kernforge/qorir/ConstantMatrixValue.h"
#include "framework/kernforge/qorir/ConstantVectorValue.h"
#include "framework/kernforge/qorir/Function.h"
#include "framework/kernforge/qorir/FunctionPointerValue.h"
#include "framework/kernforge/qorir/GWIRConstants.h"
#include "framework/kernforge/qorir/IRObject.h"
#include "framework/kernforge/qorir/Module.h"
#include "framework/kernforge/qorir/VariableValue.h"
#include "framework/kernforge/type/MatrixType.h"
#include "framework/kernforge/type/VectorType.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor::Kernforge::ir {

QorString Utils::prepareFloatForPrinting(float value) {
    char buffer[64];
    const int written = std::snprintf(buffer, sizeof buffer, "%f", static_cast<double>(value));
    const int length = written < 0 ? 0 : (written >= static_cast<int>(sizeof buffer) ? int(sizeof buffer) - 1 : written);
    const int n = length - 1;
    QOR_ASSERT(n > 0);
    for (int i = n; i >= 1; --i) {
        if (buffer[i] == '0') {
            buffer[i] = '\0';
            continue;
        }
        if (buffer[i] == '.') buffer[i] = '\0';
        break;
    }
    return QorString(buffer);
}

bool Utils::isGoodName(const QorString& name) { return !name.empty(); }

bool Utils::isFunctionThePrincipalEntryPoint(const std::shared_ptr<Module>& module,
                                             const std::shared_ptr<Function>& function) {
    switch (module->moduleType()) {
        case Module::VertexProgram:
        case Module::MaterialVertexProgram:
            return function->name() == "evaluateVertex";
        case Module::FragmentProgram:
            return function->name() == "evaluateFragment";
        default:
            return false;
    }
}

bool Utils::isModuleTargettingGlintwork3D(const std::shared_ptr<Module>& module) {
    return module->moduleType() != Module::ImagePerFrame && module->moduleType() != Module::ImagePerPixel;
}

std::shared_ptr<ConstantAtomicValue> Utils::generateConstantScalar(const constUnion& element,
                                                                   const std::shared_ptr<Module>& module) {
    switch (element.getType()) {
        case EbtFloat: return ConstantAtomicValue::createFloatConstant(element.getFConst(), module);
        case EbtInt: return ConstantAtomicValue::createIntConstant(element.getIConst(), module);
        case EbtBool: return ConstantAtomicValue::createBoolConstant(element.getBConst(), module);
        case EbtSampleOption: return ConstantAtomicValue::createSampleOptionConstant(element.getIConst(), module);
        default: QOR_THROW("false");
    }
}

std::shared_ptr<ConstantVectorValue> Utils::generateConstantVector(const ConstantInitializers& initializers,
                                                                   const std::shared_ptr<VectorType>& pVectorType,
                                                                   const std::shared_ptr<Module>& module) {
    QOR_CHECK(pVectorType, "pVectorType");
    QOR_ASSERT(pVectorType->vectorDim() == initializers.size());
    AtomicValues literals;
    for (std::size_t i = 0; i < initializers.size(); ++i) {
        QOR_CHECK(initializers[i], "initializers[i]");
        QOR_ASSERT(*(initializers[i]->type()) == *(pVectorType->elementType()));
        literals.push_back(initializers[i]->value());
    }
    return ConstantVectorValue::create(VectorValue::create(literals), module);
}

std::shared_ptr<ConstantMatrixValue> Utils::generateConstantMatrix(const ConstantInitializers& initializers,
                                                                   const std::shared_ptr<MatrixType>& pMatrixType,
                                                                   const std::shared_ptr<Module>& module) {
    QOR_CHECK(pMatrixType, "pMatrixType");
    QOR_ASSERT(initializers.size() == (pMatrixType->rowDim() * pMatrixType->columnDim()));
    const std::size_t rows = pMatrixType->rowDim();
    MatrixColumns columns(pMatrixType->columnDim());
    for (std::size_t c = 0; c < columns.size(); ++c)
        for (std::size_t r = 0; r < rows; ++r) {
            const auto& initializer = initializers[c * rows + r];
            QOR_CHECK(initializer, "initializer");
            columns[c].push_back(initializer->value()->getFloat());
        }
    return ConstantMatrixValue::create(MatrixValue::create(columns), module);
}

Instruction::Opcode Utils::getIndexingInstruction(const std::shared_ptr<Type>& type) {
    QOR_CHECK(type, "pType");
    if (type->isVector()) return Instruction::ExtractVectorElement;
    if (type->isMatrix()) return Instruction::ExtractMatrixColumn;
    if (type->isArray()) return Instruction::MoveArrayElementToSSA;
    QOR_THROW("Cannot index type type specified");
}

Instruction::Opcode Utils::getConstructorInstruction(const std::shared_ptr<Type>& type) {
    QOR_CHECK(type, "pType");
    if (type->isVector()) {
        auto pVectorType = std::dynamic_pointer_cast<VectorType>(type);
        QOR_ASSERT(pVectorType);
        const auto& element = pVectorType->elementType();
        if (element->isAtomicBool()) return Instruction::MakeBoolVector;
        if (element->isAtomicFloat()) return Instruction::MakeFloatVector;
        if (element->isAtomicInt()) return Instruction::MakeIntVector;
    } else if (type->isMatrix()) {
        return Instruction::MakeFloatMatrix;
    } else if (type->isRegion()) {
        return Instruction::MakeRegion;
    }
    QOR_THROW("Cannot construct an item of the specified type using a constructor instruction");
}

uint64_t Utils::numInputImages(const std::shared_ptr<Module>& module) {
    uint64_t count = 0;
    const QorString prefix = GWIRConstants::imagePrefix_;
    for (const auto& global : module->globals())
        if (global->type()->isImage() && global->id().name().compare(0, prefix.size(), prefix) != 0) ++count;
    return count;
}

Instruction::Opcode Utils::translateOperation(BasicOperator op) {
    switch (op) {
        case EOpNegative: return Instruction::Negate;
        case EOpLogicalNot:
        case EOpVectorLogicalNot: return Instruction::Not;
        case EOpPostIncrement:
        case EOpPreIncrement: return Instruction::Increment;
        case EOpPostDecrement:
        case EOpPreDecrement: return Instruction::Decrement;
        case EOpConvIntToBool: return Instruction::IntToBool;
        case EOpConvFloatToBool: return Instruction::FloatToBool;
        case EOpConvBoolToFloat: return Instruction::BoolToFloat;
        case EOpConvIntToFloat: return Instruction::IntToFloat;
        case EOpConvFloatToInt: return Instruction::FloatToInt;
        case EOpConvBoolToInt: return Instruction::BoolToInt;
        case EOpConvFloatVToRegion: return Instruction::MakeRegion;
        case EOpAdd: return Instruction::Add;
        case EOpSub: return Instruction::Subtract;
        case EOpMul:
        case EOpVectorTimesScalar:
        case EOpVectorTimesMatrix:
        case EOpMatrixTimesVector:
        case EOpMatrixTimesScalar: return Instruction::Multiply;
        case EOpDiv: return Instruction::Divide;
        case EOpMod: return Instruction::Mod;
        case EOpEqual:
        case EOpVectorEqual: return Instruction::Equals;
        case EOpNotEqual:
        case EOpVectorNotEqual: return Instruction::NotEquals;
        case EOpLessThan: return Instruction::LessThan;
        case EOpGreaterThan: return Instruction::GreaterThan;
        case EOpLessThanEqual: return Instruction::LessThanEqual;
        case EOpGreaterThanEqual: return Instruction::GreaterThanEqual;
        case EOpLogicalOr: return Instruction::Or;
        case EOpLogicalXor: return Instruction::Xor;
        case EOpLogicalAnd: return Instruction::And;
        case EOpRadians: return Instruction::DegreesToRadians;
        case EOpDegrees: return Instruction::RadiansToDegrees;
        case EOpSin: return Instruction::Sin;
        case EOpCos: return Instruction::Cos;
        case EOpTan: return Instruction::Tan;
        case EOpAsin: return Instruction::Asin;
        case EOpAcos: return Instruction::Acos;
        case EOpAtan: return Instruction::Atan;
        case EOpPow: return Instruction::Pow;
        case EOpExpE: return Instruction::ExpE;
        case EOpLogE: return Instruction::LogE;
        case EOpExp2: return Instruction::Exp2;
        case EOpLog2: return Instruction::Log2;
        case EOpSqrt: return Instruction::Sqrt;
        case EOpInverseSqrt: return Instruction::InverseSqrt;
        case EOpAbs: return Instruction::Abs;
        case EOpSign: return Instruction::Sign;
        case EOpFloor: return Instruction::Floor;
        case EOpCeil: return Instruction::Ceil;
        case EOpFract: return Instruction::Fract;
        case EOpMin: return Instruction::Min;
        case EOpMax: return Instruction::Max;
        case EOpClamp: return Instruction::Clamp;
        case EOpMix: return Instruction::Mix;
        case EOpStep: return Instruction::Step;
        case EOpSmoothStep: return Instruction::SmoothStep;
        case EOpLength: return Instruction::Length;
        case EOpDistance: return Instruction::Distance;
        case EOpDot: return Instruction::Dot;
        case EOpCross: return Instruction::Cross;
        case EOpNormalize: return Instruction::Normalize;
        case EOpMatrixTimesMatrix: return Instruction::MatrixMul;
        case EOpAny: return Instruction::Any;
        case EOpAll: return Instruction::All;
        case EOpNowhere: return Instruction::Nowhere;
        case EOpEverywhere: return Instruction::Everywhere;
        case EOpTransform: return Instruction::Transform;
        case EOpUnion: return Instruction::Union;
        case EOpIntersect: return Instruction::Intersection;
        case EOpInset: return Instruction::Inset;
        case EOpOutset: return Instruction::Outset;
        case EOpBounds: return Instruction::Bounds;
        case EOpIsEmpty: return Instruction::IsEmpty;
        case EOpReturn: return Instruction::Return;
        case EOpBreak: return Instruction::Break;
        case EOpContinue: return Instruction::Continue;
        case EOpConstructFloat2:
        case EOpConstructFloat3:
        case EOpConstructFloat4: return Instruction::MakeFloatVector;
        case EOpConstructBool2:
        case EOpConstructBool3:
        case EOpConstructBool4: return Instruction::MakeBoolVector;
        case EOpConstructInt2:
        case EOpConstructInt3:
        case EOpConstructInt4: return Instruction::MakeIntVector;
        case EOpConstructFloat2x2:
        case EOpConstructFloat3x3:
        case EOpConstructFloat4x4: return Instruction::MakeFloatMatrix;
        default: QOR_THROW("Operation cannot be translated");
    }
}

bool Utils::isGlobalWritable(const std::shared_ptr<Value>& value) {
    auto variable = std::dynamic_pointer_cast<VariableValue>(value);
    return variable && isGlobalQualifierWritable(variable->qualifier()) &&
           variable->mutability() != VariableValue::Read;
}

bool Utils::isArgumentWritable(const std::shared_ptr<Value>& value) {
    auto argument = std::dynamic_pointer_cast<Argument>(value);
    return argument && isArgumentQualifierWritable(argument->qualifier());
}

bool Utils::isAllocInstruction(const std::shared_ptr<Value>& value) {
    auto instruction = std::dynamic_pointer_cast<Instruction>(value);
    return instruction && instruction->opcode() == Instruction::AllocNonSSA;
}

bool Utils::isFunctionReturningValue(const std::shared_ptr<Value>& value) {
    auto pointer = std::dynamic_pointer_cast<FunctionPointerValue>(value);
    return pointer && !pointer->type()->isVoid();
}

std::shared_ptr<Value> Utils::createClone(const std::shared_ptr<Value>& pVal, const std::shared_ptr<Function>& function,
                                          const std::shared_ptr<Module>& pTargetModule) {
    QOR_CHECK(pVal, "pVal");
    QOR_ASSERT(pTargetModule && (pTargetModule != pVal->parentModule()));
    auto variable = std::dynamic_pointer_cast<VariableValue>(pVal);
    QOR_CHECK(variable, "false");
    const QorString loadedName =
        variable->mutability() != VariableValue::Read ? variable->loadedNameOfMutableVariable() : QorString();
    return adoptIRObject(QOR_NEW VariableValue(variable->id(), variable->parseTreeId(), variable->type(),
                                               variable->qualifier(), variable->mutability(), loadedName, function,
                                               pTargetModule, variable->metadata()));
}

}  // namespace Qor::Kernforge::ir
