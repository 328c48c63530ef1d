/*
 * Matches parameters and images by name against the register map of the compiled code and writes
 * their values into the constant slots found there. The full constructor first obtains the
 * constants object, then checks that the needed names have registers, and only then loads values;
 * the short one stops after the first step. Loading also derives the image flags in the same pass.
 * The constants object is held jointly with the caller, whose pointer is updated through the
 * reference argument.
 */
#include "framework/kernforge/backend_vdx/VdxPerPixelRuntimeInit.h"

#include "framework/kernforge/qorir/GWIRConstants.h"
#include "framework/kernforge/jit/core/VdxConstantContext.h"
#include "framework/tidewire/Parameter.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor::Kernforge {

namespace {

// The reference points into the map owned by the compiled functions, so it stays valid while
// m_spCompiledFunctions holds them.
const RegisterMap& registersOf(const VdxPerPixelCompiledFunctions& f) {
    QOR_ASSERT(f.srcFunc() && f.srcFunc()->spSM4RegMap);
    return *f.srcFunc()->spSM4RegMap;
}

std::string nameOf(const Tidewire::ParameterBase& p) {
    const QorString n = p.name();
    return std::string(n.begin(), n.end());
}

// Required by the compatibility check even when there are no images.
const char* const kTableNames[] = {"_vdx_pixelSize_ImageRefMap", "_vdx_delta_ImageRefMap", "_vdx_offset_ImageRefMap"};

std::string outputPrefix() { return std::string(ir::GWIRConstants::imagePrefix_); }

}  // namespace

VdxPerPixelRuntimeInit::VdxPerPixelRuntimeInit(std::shared_ptr<const VdxPerPixelCompiledFunctions> compiled,
                                               const Tidewire::ParameterSet& parameters,
                                               const Tidewire::ParameterSet& dependents,
                                               const std::shared_ptr<CPUInputOutputImageSet>& pImages,
                                               const PositionExtentInImageSpace&,
                                               std::shared_ptr<VdxRuntimeConstantsBase>& constants)
    : m_spCompiledFunctions(std::move(compiled)) {
    init(constants);
    // init has already run here, so the caller's pointer may have been replaced even when this
    // check fails.
    QOR_CHECK(isInputSetCompatibleWithKernel(parameters, dependents, pImages),
              "isInputSetCompatibleWithKernel(parameters, dependents, pImages)");
    setConstantValues(parameters, dependents, pImages);
}

VdxPerPixelRuntimeInit::VdxPerPixelRuntimeInit(std::shared_ptr<const VdxPerPixelCompiledFunctions> compiled,
                                               std::shared_ptr<VdxRuntimeConstantsBase>& constants)
    : m_spCompiledFunctions(std::move(compiled)) {
    init(constants);
}

void VdxPerPixelRuntimeInit::init(std::shared_ptr<VdxRuntimeConstantsBase>& constants) {
    QOR_ASSERT(m_spCompiledFunctions);
    const int32_t n = m_spCompiledFunctions->getContextInfo().numConstantBuffers;
    // A larger object is kept, a smaller one is dropped: with 8 slots, a kernel needing 5 reuses
    // it and one needing 12 gets a new object. Inits built earlier keep the old object alive
    // through their own shared pointer.
    if (constants && constants->constantContext()->SlotCount() < n) constants.reset();
    if (!constants) constants = std::make_shared<VdxRuntimeConstantsBase>(n);
    m_spConstants = constants;
}

const WGFShaderCompiler::VdxSharedConstantData* VdxPerPixelRuntimeInit::getConstantData() const {
    return m_spConstants->constantContext();
}

// The check runs one way: each supplied name must have a register, but a register that nothing
// supplies is not reported. Null images pass once the parameters and tables are found.
bool VdxPerPixelRuntimeInit::isInputSetCompatibleWithKernel(const Tidewire::ParameterSet& parameters,
                                                            const Tidewire::ParameterSet& dependents,
                                                            const std::shared_ptr<CPUInputOutputImageSet>& pImages) const {
    const RegisterMap& map = registersOf(*m_spCompiledFunctions);
    auto has = [&](const std::string& name) { return map.count(name) != 0; };
    for (const auto& p : parameters)
        if (!has(nameOf(*p))) return false;
    for (const auto& p : dependents)
        if (!has(nameOf(*p))) return false;
    for (const char* table : kTableNames)
        if (!has(table)) return false;
    if (!pImages) return true;
    for (const auto& [name, image] : pImages->inputImages)
        if (!has("_vdx_offset_" + name) || !has("_vdx_delta_" + name) || !has("_vdx_pixelSize_" + name)) return false;
    // Only the first output in name order counts, and unlike an input it needs no delta register.
    if (!pImages->outputImages.empty()) {
        const std::string& o = pImages->outputImages.begin()->first;
        if (!has("_vdx_pixelSize_" + outputPrefix() + o)) return false;
        if (!has("_vdx_offset_" + outputPrefix() + o)) return false;
    }
    return true;
}

void VdxPerPixelRuntimeInit::setConstantValues(const Tidewire::ParameterSet& parameters,
                                               const Tidewire::ParameterSet& dependents,
                                               const std::shared_ptr<CPUInputOutputImageSet>& pImages) {
    const RegisterMap& map = registersOf(*m_spCompiledFunctions);
    VdxRuntimeConstantsBase& constants = *m_spConstants;
    // The flags start true and are cleared by the first image that breaks them, so with null
    // images all three end up true. This one looks at every output, the other two only at the
    // first.
    m_bAllUsingSIMDOptsSafe = true;
    if (pImages) {
        for (const auto& [name, image] : pImages->inputImages)
            if (!image->isInSIMDOptimizedFormat()) m_bAllUsingSIMDOptsSafe = false;
        for (const auto& [name, image] : pImages->outputImages)
            if (!image->isInSIMDOptimizedFormat()) m_bAllUsingSIMDOptsSafe = false;
    }
    for (const Tidewire::ParameterSet* set : {&parameters, &dependents})
        for (const auto& p : *set) {
            auto it = map.find(nameOf(*p));
            if (it != map.end()) constants.SetConstantBuffer(it->second.mStartOffset, p, 0);
        }
    for (const char* table : kTableNames) {
        auto it = map.find(table);
        if (it != map.end()) constants.InitializeConstantBuffer(it->second.mStartOffset, it->second.mNumReg);
    }
    m_bAllPixelSize11 = m_bAllOffset00 = true;
    if (!pImages) return;

    // The parameter is built from the register's own description, so the cast verifies that the
    // compiled code declared a float2 there before a value is written.
    auto setFloat2 = [&](RegisterEntry it, float x, float y) {
        auto p = constants.ConstructConstantParameterFromReg(it, false);
        auto* f2 = dynamic_cast<Tidewire::Parameter<float2>*>(p.get());
        QOR_CHECK(f2 != nullptr, "Parameter<Qor::float2>");
        f2->setValue(float2(x, y));
        constants.SetConstantBuffer(it->second.mStartOffset, p, it->second.mSecondIndex);
    };
    // Besides writing the size, this clears the two flags, which is why it runs for each input and
    // for the first output. Both comparisons are exact: a pixel extent of 1 by 2 clears the first
    // flag, a position of (0, 1) the second.
    auto setPixelSize = [&](const std::string& regName, const ImageCPU& image) {
        auto it = map.find(regName);
        if (it == map.end()) return;
        const float2 size(image.pixelExtent().width, image.pixelExtent().height);
        std::shared_ptr<Tidewire::ParameterBase> p = Tidewire::Parameter<float2>::create(size, QorString(regName.c_str()));
        constants.SetConstantBuffer(it->second.mStartOffset, p, it->second.mSecondIndex);
        if (!(size == float2(1.0f, 1.0f))) m_bAllPixelSize11 = false;
        if (!(image.position() == PositionInPixelSpace(0, 0))) m_bAllOffset00 = false;
    };

    for (const auto& [name, image] : pImages->inputImages) {
        if (auto it = map.find("_vdx_offset_" + name); it != map.end())
            setFloat2(it, static_cast<float>(image->position().x), static_cast<float>(image->position().y));
        // Delta is the reciprocal of the pixel extent: an extent of 2 by 4 gives (0.5, 0.25).
        if (auto it = map.find("_vdx_delta_" + name); it != map.end())
            setFloat2(it, 1.0f / image->pixelExtent().width, 1.0f / image->pixelExtent().height);
        setPixelSize("_vdx_pixelSize_" + name, *image);
    }
    if (!pImages->outputImages.empty()) {
        const auto& [name, image] = *pImages->outputImages.begin();
        setPixelSize("_vdx_pixelSize_" + outputPrefix() + name, *image);
        // The output offset refers to pixel centres, hence the added half: an output at (10, 20)
        // gets (10.5, 20.5), while an input there gets (10, 20).
        if (auto it = map.find("_vdx_offset_" + outputPrefix() + name); it != map.end())
            setFloat2(it, static_cast<float>(image->position().x) + 0.5f, static_cast<float>(image->position().y) + 0.5f);
    }
}

}  // namespace Qor::Kernforge
