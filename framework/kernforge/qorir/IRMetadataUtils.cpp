#include "framework/kernforge/qorir/IRMetadataUtils.h"

#include "framework/kernforge/qorir/AtomicValue.h"
#include "framework/kernforge/qorir/ConstantAtomicValue.h"
#include "framework/kernforge/qorir/ConstantMatrixValue.h"
#include "framework/kernforge/qorir/ConstantStringValue.h"
#include "framework/kernforge/qorir/ConstantVectorValue.h"
#include "framework/kernforge/qorir/MatrixValue.h"
#include "framework/kernforge/qorir/Module.h"
#include "framework/kernforge/qorir/ValueConverter.h"
#include "framework/kernforge/qorir/VectorValue.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor::Kernforge::ir {

namespace {

// The IR classes the parameter value converter makes its constants with.
struct IrClasses {
    using Module = ir::Module;
    using ConstantValue = ir::ConstantValue;
    using AtomicValue = ir::AtomicValue;
    using VectorValue = ir::VectorValue;
    using MatrixValue = ir::MatrixValue;
    using ConstantAtomicValue = ir::ConstantAtomicValue;
    using ConstantVectorValue = ir::ConstantVectorValue;
    using ConstantMatrixValue = ir::ConstantMatrixValue;
    using ConstantStringValue = ir::ConstantStringValue;
    using AtomicValues = ir::AtomicValues;
    using MatrixRows = ir::MatrixColumns;
};

}  // namespace

MetadataEntry makeMetadataEntry(const std::shared_ptr<Tidewire::ParameterBase>& parameter,
                                const std::shared_ptr<Module>& module) {
    QOR_CHECK(parameter, "pParameter");
    ValueConverter<IrClasses> converter(module);
    parameter->visit(converter);
    return MetadataEntry(parameter->name(), converter.result_);
}

MetadataEntries makeMetadataEntries(const ParserMetadataEntries& entries, const std::shared_ptr<Module>& module) {
    MetadataEntries result;
    for (const auto& entry : entries) result.push_back(makeMetadataEntry(entry.parameter(), module));
    return result;
}

}  // namespace Qor::Kernforge::ir
