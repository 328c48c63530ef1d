/*
 * Evaluates a kernel's region functions and dependents on a context one lane wide, and converts
 * regions to and from the four floats in which they travel. An evaluation finds registers by name
 * in the function's register map, fills the constant buffers in constants_, runs the code through
 * runVdxFunctionOnce and reads output registers back. Fixed prefixes such as _vdx_pixelSize_,
 * _vdx_DOD_ and _vdx_AsInput_ tie host values to registers. The caller may keep and reuse the same
 * buffers, so values are written again before each run. Dependents produced by evaluateDependents
 * are passed back in by the caller for the region functions.
 */
#include "framework/kernforge/backend_vdx/VdxPerFrameRuntime.h"

#include <cmath>
#include <limits>

#include "framework/kernforge/backend_vdx/VdxRuntimeContext.h"
#include "framework/kernforge/common/TType.h"
#include "framework/kernforge/jit/core/ShaderTokens.h"
#include "framework/kernforge/jit/core/VdxConstantContext.h"
#include "framework/kernforge/jit/runtime/CCodeContainer.h"
#include "framework/kernforge/qorir/GWIRConstants.h"
#include "framework/tidewire/Parameter.h"
#include "outside/qor_core/Exceptions.h"
#include "outside/qor_core/Memory.h"

namespace Qor::Kernforge {

namespace WS = WGFShaderCompiler;

namespace {

// The result serves as a register map key, either as it stands or behind a prefix such as
// _vdx_AsInput_.
std::string nameOf(const Tidewire::ParameterBase& p) {
    const QorString n = p.name();
    return std::string(n.begin(), n.end());
}

// The pixel size of an output image is keyed as _vdx_pixelSize_, then this prefix, then the image
// name; an input image is keyed without it.
std::string outputPrefix() { return std::string(ir::GWIRConstants::imagePrefix_); }

// Both signs count; a NaN compares unequal to everything and gives false.
bool isInf(float v) { return v == std::numeric_limits<float>::infinity() || v == -std::numeric_limits<float>::infinity(); }

// The last underscore-led part of the name is exactly "_rval".
bool isRval(const std::string& name) {
    // With "f_rval" the last underscore starts "_rval" and the name matches; with "f_rval_x" it
    // starts "_x" and does not. A name without an underscore gives npos, which has to be ruled out
    // before compare, as compare would throw on that position.
    const auto at = name.rfind('_');
    return at != std::string::npos && name.compare(at, std::string::npos, "_rval") == 0;
}

// Regions reach SetConstantBuffer in this form, named after the register that receives them.
std::shared_ptr<Tidewire::ParameterBase> float4Parameter(const std::string& name, const float4& v) {
    return Tidewire::Parameter<float4>::create(v, QorString(name.c_str()));
}

}  // namespace

// The infinite case is settled before the extent or corners are looked at. An undefined extent is
// sent as a reversed corner pair, which float4ToRegion turns back into the default region because
// 0 > -1.
float4 regionToFloat4(const PositionExtentInWorldSpace& region) {
    const float inf = std::numeric_limits<float>::infinity();
    if (region.isInfinite()) return float4(-inf, -inf, inf, inf);
    if (!region.extent().isDefined()) return float4(0.0f, 0.0f, -1.0f, -1.0f);
    const PositionInWorldSpace br = region.bottomRightPosition();
    return float4(region.position().x, region.position().y, br.x, br.y);
}

PositionExtentInWorldSpace float4ToRegion(const float4& v) {
    // The reversal test precedes the infinity test, so (+inf, 0, -inf, 5) gives the default
    // region, not the infinite one. Equal edges pass: (2, 3, 2, 7) is not reversed.
    if (v[0] > v[2] || v[1] > v[3]) return PositionExtentInWorldSpace();
    // One infinite edge is enough: (-inf, 0, 5, 5) becomes infinite on all sides, and its finite
    // edges are dropped.
    if (isInf(v[0]) || isInf(v[1]) || isInf(v[2]) || isInf(v[3]))
        return PositionExtentInWorldSpace(ExtentInWorldSpace(InfiniteExtent{}));
    return PositionExtentInWorldSpace(PositionInWorldSpace(v[0], v[1]), PositionInWorldSpace(v[2], v[3]));
}

// The base pointer must point to a VdxRuntimeContext and the function must have a code container.
// Constants are bound here on each run, so callers only have to fill them beforehand.
void runVdxFunctionOnce(VdxRuntimeContextBase* base, const VdxRuntimeConstantsBase& constants, const VdxFunction& f) {
    auto* context = dynamic_cast<VdxRuntimeContext*>(base);
    QOR_ASSERT(context != nullptr);
    QOR_ASSERT(f.spCodeContainer);
    context->bindConstantBuffers(constants.constantContext());
    // The context is given the address of this local, so both ways out of the function must clear
    // the pointer before the local goes out of scope.
    int32_t errorWord = 0;
    context->setExceptionFlag(&errorWord);
    try {
        f.spCodeContainer->ExecuteOnContext(context->shaderContext());
    } catch (...) {
        context->setExceptionFlag(nullptr);
        // The original exception is dropped; callers see one exception type, whatever the code
        // threw.
        throw CPURuntimeException(CPURuntimeException::kForeignException);
    }
    context->setExceptionFlag(nullptr);
    // Code that returns normally can still have failed: any nonzero word counts as an error.
    if (errorWord != 0) throw CPURuntimeException(CPURuntimeException::kGeneratedCodeFlag);
}

// The base class is initialised before the members, so this runs while `compiled` has not been
// moved from yet, and checks it before it is dereferenced.
static VdxContextInfo infoOf(const std::shared_ptr<const VdxPerFrameCompiledFunctions>& compiled) {
    QOR_ASSERT(compiled);
    return compiled->getContextInfo();
}

VdxPerFrameRuntime::VdxPerFrameRuntime(std::shared_ptr<const VdxPerFrameCompiledFunctions> compiled,
                                       std::shared_ptr<VdxRuntimeConstantsBase>& constants, bool pointwise)
    : VdxRuntimeBase(1, infoOf(compiled)), pCompiledFunctions_(std::move(compiled)), pointwise_(pointwise) {
    const int32_t n = pCompiledFunctions_->getContextInfo().numConstantBuffers;
    // With five buffers needed, a context of three slots is dropped and a new one of five is made
    // below, while one of eight is kept. The reset releases only this pointer's share of the old
    // object.
    if (constants && constants->constantContext()->SlotCount() < n) constants.reset();
    if (!constants) constants = std::make_shared<VdxRuntimeConstantsBase>(n);
    // The caller's pointer and this member now share one object, so values set through either are
    // seen by both.
    constants_ = constants;
}

VdxPerFrameRuntime::~VdxPerFrameRuntime() {
    // The map records hold raw pointers to blocks allocated by initUAVs, so the blocks must be
    // freed before the records are cleared.
    for (auto& [index, record] : m_UAVs)
        if (record.View.Data != nullptr) Qor_private::deleteAlignedMemory(kMemoryTypeObject, record.View.Data);
    m_UAVs.clear();
    constants_.reset();
    pCompiledFunctions_.reset();
}

// Checks that the register map has a place for each value about to be loaded. This matters because
// setConstantValues skips a name it cannot find without reporting it; the callers turn a false
// result into an exception first.
bool VdxPerFrameRuntime::isParameterSetCompatibleWithKernel(
    const Tidewire::ParameterSet& paramSet, const std::shared_ptr<InputOutputImagePixelExtentSet>& pPixelSizeImages,
    const RegisterMap& regMap) const {
    auto has = [&](const std::string& name) { return regMap.count(name) != 0; };
    for (const auto& p : paramSet)
        if (!has(nameOf(*p))) return false;
    // Required even when no pixel sizes are passed, hence its place before the null test.
    if (!has("_vdx_pixelSize_ImageRefMap")) return false;
    if (!pPixelSizeImages) return true;
    for (const auto& [name, extent] : pPixelSizeImages->inputImages)
        if (!has("_vdx_pixelSize_" + name)) return false;
    // Only the first output image in the map's order is checked, matching the one
    // setConstantValues loads.
    if (!pPixelSizeImages->outputImages.empty() &&
        !has("_vdx_pixelSize_" + outputPrefix() + pPixelSizeImages->outputImages.begin()->first))
        return false;
    return true;
}

// For an ordinary parameter mStartOffset selects the buffer and the value goes to index 0. Pixel
// sizes share buffers, so mSecondIndex selects the entry within one.
void VdxPerFrameRuntime::setConstantValues(const Tidewire::ParameterSet& paramSet,
                                           const std::shared_ptr<InputOutputImagePixelExtentSet>& pPixelSizeImages,
                                           const RegisterMap& regMap) {
    for (const auto& p : paramSet) {
        auto it = regMap.find(nameOf(*p));
        if (it != regMap.end()) constants_->SetConstantBuffer(it->second.mStartOffset, p, 0);
    }
    // The shared buffer is set up with its register count before single entries are written into
    // it below.
    if (auto it = regMap.find("_vdx_pixelSize_ImageRefMap"); it != regMap.end())
        constants_->InitializeConstantBuffer(it->second.mStartOffset, it->second.mNumReg);
    if (!pPixelSizeImages) return;
    // Wraps width and height as a float2 and writes it to the entry registered under regName; a
    // name without a register is ignored.
    auto setPixelSize = [&](const std::string& regName, const PixelExtentInWorldSpace& extent) {
        auto it = regMap.find(regName);
        if (it == regMap.end()) return;
        std::shared_ptr<Tidewire::ParameterBase> p =
            Tidewire::Parameter<float2>::create(float2(extent.width, extent.height), QorString(regName.c_str()));
        constants_->SetConstantBuffer(it->second.mStartOffset, p, it->second.mSecondIndex);
    };
    for (const auto& [name, extent] : pPixelSizeImages->inputImages) setPixelSize("_vdx_pixelSize_" + name, extent);
    if (!pPixelSizeImages->outputImages.empty()) {
        const auto& [name, extent] = *pPixelSizeImages->outputImages.begin();
        setPixelSize("_vdx_pixelSize_" + outputPrefix() + name, extent);
    }
}

// Domains of definition use the same layout as pixel sizes: one buffer is initialised first, then
// each region is written at its own second index.
void VdxPerFrameRuntime::setDODBuffers(const InputDODs& inputDODs, const RegisterMap& regMap) {
    if (auto it = regMap.find("_vdx_DOD_ImageRefMap"); it != regMap.end())
        constants_->InitializeConstantBuffer(it->second.mStartOffset, it->second.mNumReg);
    for (const auto& [name, region] : inputDODs) {
        auto it = regMap.find("_vdx_DOD_" + name);
        // An input whose domain has no register in this function is skipped, so the caller can
        // pass all inputs to every region function.
        if (it == regMap.end()) continue;
        constants_->SetConstantBuffer(it->second.mStartOffset, float4Parameter(it->first, regionToFloat4(region)),
                                      it->second.mSecondIndex);
    }
}

// A dependent "d" is loaded into the register named "_vdx_AsInput_d". Dependents without such a
// register are passed over.
void VdxPerFrameRuntime::setDependents(const Tidewire::ParameterSet& dependents, const RegisterMap& regMap) {
    for (const auto& p : dependents) {
        auto it = regMap.find("_vdx_AsInput_" + nameOf(*p));
        if (it != regMap.end()) constants_->SetConstantBuffer(it->second.mStartOffset, p, 0);
    }
}

// Gives each unordered access register of the map a memory block and binds it to the context.
// Blocks are keyed by start offset and stay in m_UAVs until destruction.
void VdxPerFrameRuntime::initUAVs(const RegisterMap& regMap) {
    const int32_t width = m_pContext != nullptr ? m_pContext->width() : 1;
    for (const auto& [name, info] : regMap) {
        if (info.mRegType != WS::OPERAND_TYPE_UNORDERED_ACCESS_VIEW) continue;
        // A register takes 16 bytes per lane: three registers at width 1 need 1 * 3 * 16 = 48
        // bytes.
        const std::size_t bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(info.mNumReg) * 16;
        // Eight lanes of four-byte floats fill a 32-byte vector, hence the larger alignment at
        // width 8.
        void* block = Qor_private::newAlignedMemory(kMemoryTypeObject, bytes, width == 8 ? 32 : 16);
        const auto index = static_cast<uint32_t>(info.mStartOffset);
        // On a repeated call the index already has a block; the earlier one is kept and the new
        // one freed, so repeated evaluations do not pile up memory.
        if (m_UAVs.count(index) != 0) {
            Qor_private::deleteAlignedMemory(kMemoryTypeObject, block);
        } else {
            WS::VdxResourceDesc record{};
            record.View.ElementCount = static_cast<uint32_t>(bytes);
            record.View.Stride = 0;
            record.View.Data = block;
            m_UAVs.emplace(index, record);
        }
        // The context gets the address of the record inside m_UAVs, not of a local, so the record
        // has to stay there while it is bound.
        if (m_pContext != nullptr) m_pContext->bindUAV(index, &m_UAVs.at(index), nullptr);
    }
}

// Without a compiled function `dependents` is left untouched. Otherwise constants and access
// blocks are in place before the code runs, and the results are read from the registers
// afterwards.
void VdxPerFrameRuntime::evaluateDependents(const Tidewire::ParameterSet& paramSet, Tidewire::ParameterSet& dependents,
                                            const std::shared_ptr<InputOutputImagePixelExtentSet>& pPixelSizeImages) {
    const VdxFunction* f = pCompiledFunctions_->pEvaluateDependents_;
    if (f == nullptr) return;
    const RegisterMap& regMap = *f->spSM4RegMap;
    QOR_CHECK(isParameterSetCompatibleWithKernel(paramSet, pPixelSizeImages, regMap),
              "isParameterSetCompatibleWithKernel(paramSet, pPixelSizeImages, "
              "pCompiledFunctions_->pEvaluateDependents_->spSM4RegMap)");
    setConstantValues(paramSet, pPixelSizeImages, regMap);
    initUAVs(regMap);
    runVdxFunctionOnce(m_pContext, *constants_, *f);
    // Results are inserted as the map is walked, so if an indexable temp register causes a throw,
    // the entries visited before it are already in `dependents`.
    for (auto it = regMap.begin(); it != regMap.end(); ++it) {
        if (it->second.mRegType == WS::OPERAND_TYPE_OUTPUT) dependents.insert(ConstructParameterFromReg(it, true));
        else if (it->second.mRegType == WS::OPERAND_TYPE_UNORDERED_ACCESS_VIEW)
            dependents.insert(ConstructInOutParameterFromReg(it));
        else if (it->second.mRegType == WS::OPERAND_TYPE_INDEXABLE_TEMP) QOR_THROW("false");
    }
}

PositionExtentInWorldSpace VdxPerFrameRuntime::needed(const PositionExtentInWorldSpace& outputRegion,
                                                      const std::string& inputName, const InputDODs& inputDODs,
                                                      const Tidewire::ParameterSet& paramSet,
                                                      const Tidewire::ParameterSet& dependents,
                                                      const std::shared_ptr<InputOutputImagePixelExtentSet>& pPixelSizeImages) {
    const VdxFunction* f = pCompiledFunctions_->pNeeded_;
    // With no function to ask, a kernel that is not pointwise may read its input anywhere, so the
    // infinite region is the answer that leaves nothing out.
    if (f == nullptr)
        return pointwise_ ? outputRegion : PositionExtentInWorldSpace(ExtentInWorldSpace(InfiniteExtent{}));
    return needed_or_changed(outputRegion, inputName, inputDODs, paramSet, dependents, pPixelSizeImages, *f);
}

PositionExtentInWorldSpace VdxPerFrameRuntime::changed(const PositionExtentInWorldSpace& inputRegion,
                                                       const std::string& inputName, const InputDODs& inputDODs,
                                                       const Tidewire::ParameterSet& paramSet,
                                                       const Tidewire::ParameterSet& dependents,
                                                       const std::shared_ptr<InputOutputImagePixelExtentSet>& pPixelSizeImages) {
    const VdxFunction* f = pCompiledFunctions_->pChanged_;
    if (f == nullptr) return inputRegion;
    return needed_or_changed(inputRegion, inputName, inputDODs, paramSet, dependents, pPixelSizeImages, *f);
}

// Works like needed_or_changed but takes no region argument and no input index, and accepts only
// an output whose name ends in _rval.
PositionExtentInWorldSpace VdxPerFrameRuntime::generated(const InputDODs& inputDODs,
                                                         const Tidewire::ParameterSet& paramSet,
                                                         const Tidewire::ParameterSet& dependents,
                                                         const std::shared_ptr<InputOutputImagePixelExtentSet>& pPixelSizeImages) {
    const VdxFunction* f = pCompiledFunctions_->pGenerated_;
    if (f == nullptr) return PositionExtentInWorldSpace();
    const RegisterMap& regMap = *f->spSM4RegMap;
    QOR_CHECK(isParameterSetCompatibleWithKernel(paramSet, pPixelSizeImages, regMap),
              "isParameterSetCompatibleWithKernel(paramSet, pPixelSizeImages, pRegMap)");
    setConstantValues(paramSet, pPixelSizeImages, regMap);
    setDODBuffers(inputDODs, regMap);
    setDependents(dependents, regMap);
    runVdxFunctionOnce(m_pContext, *constants_, *f);
    for (auto it = regMap.begin(); it != regMap.end(); ++it) {
        if (it->second.mRegType != WS::OPERAND_TYPE_OUTPUT || !isRval(it->first)) continue;
        auto p = ConstructParameterFromReg(it, true);
        auto* v = dynamic_cast<Tidewire::Parameter<float4>*>(p.get());
        QOR_CHECK(v != nullptr, "Parameter<Qor::float4>");
        return float4ToRegion(v->value());
    }
    // Reached when no output register has the _rval ending; there is no fallback to the first
    // output here.
    QOR_THROW("bOutputFound");
}

// Shared path of needed and changed, which differ only in the region they pass and the function
// they run. All constants, including the region and the input index, are loaded before the run.
PositionExtentInWorldSpace VdxPerFrameRuntime::needed_or_changed(
    const PositionExtentInWorldSpace& region, const std::string& inputName, const InputDODs& inputDODs,
    const Tidewire::ParameterSet& paramSet, const Tidewire::ParameterSet& dependents,
    const std::shared_ptr<InputOutputImagePixelExtentSet>& pPixelSizeImages, const VdxFunction& f) {
    const RegisterMap& regMap = *f.spSM4RegMap;
    QOR_CHECK(isParameterSetCompatibleWithKernel(paramSet, pPixelSizeImages, regMap),
              "isParameterSetCompatibleWithKernel(paramSet, pPixelSizeImages, pRegMap)");
    setConstantValues(paramSet, pPixelSizeImages, regMap);
    setDependents(dependents, regMap);

    bool bFoundOutRegion = false;
    // The region argument is recognised by its type and qualifier, since its name is up to the
    // kernel. Exactly one must exist: a second fails inside the loop, none fails after it.
    for (const auto& [name, info] : regMap) {
        if (info.mType.getBasicType() != EbtRegion || info.mType.getQualifier() != EvqFunctionParameterIn) continue;
        QOR_CHECK(!bFoundOutRegion, "!bFoundOutRegion");
        bFoundOutRegion = true;
        constants_->SetConstantBuffer(info.mStartOffset, float4Parameter(name, regionToFloat4(region)), 0);
    }
    QOR_CHECK(bFoundOutRegion, "bFoundOutRegion");
    setDODBuffers(inputDODs, regMap);

    // One function serves all inputs: the image name is turned into a number that the code
    // receives through _InputIndex. An unknown name is refused before anything runs.
    auto indexI = f.spImageNameToIndexMap_->find(inputName);
    QOR_CHECK(indexI != f.spImageNameToIndexMap_->end(), "indexI != pFunc->spImageNameToIndexMap_->end()");
    auto indexBufferI = regMap.find("_InputIndex");
    QOR_CHECK(indexBufferI != regMap.end(), "indexBufferI != pRegMap->end()");
    std::shared_ptr<Tidewire::ParameterBase> index = Tidewire::Parameter<int>::create(indexI->second, QorString("_InputIndex"));
    constants_->SetConstantBuffer(indexBufferI->second.mStartOffset, index, 0);

    runVdxFunctionOnce(m_pContext, *constants_, f);

    RegisterEntry firstOutput = regMap.end();
    for (auto it = regMap.begin(); it != regMap.end(); ++it) {
        if (it->second.mRegType != WS::OPERAND_TYPE_OUTPUT) continue;
        // Remembered in case no output has the _rval ending; the first such output found ends the
        // search at once.
        if (firstOutput == regMap.end()) firstOutput = it;
        if (!isRval(it->first)) continue;
        auto p = ConstructParameterFromReg(it, true);
        auto* v = dynamic_cast<Tidewire::Parameter<float4>*>(p.get());
        QOR_CHECK(v != nullptr, "Parameter<Qor::float4>");
        return float4ToRegion(v->value());
    }
    QOR_CHECK(firstOutput != regMap.end(), "bOutputFound");
    // The fallback reads output register 0 directly, so the remembered output has to start there.
    QOR_CHECK(firstOutput->second.mStartOffset == 0, "regI->second.mStartOffset == 0");
    int32_t token = 0;
    const auto* data = static_cast<const float*>(m_pContext->mapRegisters(token, WS::OPERAND_TYPE_OUTPUT, 0, 1));
    float4 v;
    // The floats are copied out before the registers are unmapped. The null check waits until
    // after unmapping, so a throw cannot leave the mapping open.
    if (data != nullptr) v = float4(data[0], data[1], data[2], data[3]);
    m_pContext->unmapRegisters(token);
    QOR_CHECK(data != nullptr, "OutputRegister");
    // Corners arrive as left, top, right, bottom: (4, 0, 1, 9) has 1 < 4 and gives the default
    // region.
    if (v[2] < v[0] || v[3] < v[1]) return PositionExtentInWorldSpace();
    return PositionExtentInWorldSpace(PositionInWorldSpace(v[0], v[1]), PositionInWorldSpace(v[2], v[3]));
}

// The index is the position in orderedImageParameters_: with {"a", "b"}, "b" gives 1. An unknown
// name throws, so no sentinel value is returned.
int32_t VdxPerFrameRuntime::getInputNameAsIndex(const std::string& name) const {
    const auto& names = pCompiledFunctions_->orderedImageParameters_;
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == name) return static_cast<int32_t>(i);
    QOR_THROW("i != pCompiledFunctions_->orderedImageParameters_.end()");
}

// Puts the regions in the order of orderedImageParameters_ instead of the map's alphabetical
// order: names {"b", "a"} give the region of "b" first.
std::vector<PositionExtentInWorldSpace> VdxPerFrameRuntime::getInputDODsAsVector(const InputDODs& inputDODs) const {
    const auto& names = pCompiledFunctions_->orderedImageParameters_;
    // Equal sizes, together with the lookup of each name below, rule out surplus inputs as well as
    // absent ones.
    QOR_CHECK(inputDODs.size() == names.size(),
              "inputDODs.size() == pCompiledFunctions_->orderedImageParameters_.size()");
    std::vector<PositionExtentInWorldSpace> result;
    for (const auto& name : names) {
        auto j = inputDODs.find(name);
        QOR_CHECK(j != inputDODs.end(), "j != inputDODs.end()");
        result.push_back(j->second);
    }
    return result;
}

}  // namespace Qor::Kernforge
