/*
 * Builds fractal noise over an input image from a small inner graph: two table sources and the
 * input feed a noise kernel, whose result is the backdrop of a blend with that same input. The
 * kernel is compiled per combination of fractal, noise and overflow type and kept in cache_, with
 * one variant linked at a time. preProcess brings the graph up to date with the outer parameters,
 * by reloading tables, swapping the variant and copying values, and must therefore run before
 * internalProcess. One template serves both GPU and CPU; createPerlinNoise3D chooses between them.
 */
#include "framework/sievelet/filters/PerlinNoise3D.h"

#include <type_traits>

#include "framework/kernforge/api/Diagnostics.h"
#include "framework/kernforge/KernelFrontEndCompiler.h"
#include "framework/kernforge/LibraryFrontEndCompiler.h"
#include "framework/sievelet/filters/CompoundScaffolding.h"
#include "framework/sievelet/kernels/FractalNoiseVariantTables.h"
#include "framework/sievelet/kernels/KernelTexts.h"
#include "framework/tidewire/Connector.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor {

// The constructor hands this list over once as "blendModeConfig"; later runs send only the int
// "blendModeType". Treat the order as fixed: the default "Blending_Mode" of 1 stands beside
// normal, counting from 0.
BlendModeVector perlinBlendModeList() {
    using B = BlendMode;
    return {B::none,       B::normal,    B::add,        B::multiply,  B::screen,   B::overlay,
            B::softLight,  B::hardLight, B::colorDodge, B::colorBurn, B::darken,   B::lighten,
            B::difference, B::exclusion, B::hue,        B::saturation, B::luminosity};
}


// The position of a text in each of the three type vectors is the value of the matching parameter,
// because newVariant indexes them with it. Reordering a vector changes what stored parameter
// values select.
FractalNoiseTexts evolvingFractalNoiseTexts() {
    FractalNoiseTexts texts;
    texts.bsplineNoise = Sievelet::KernelTexts::BSplineNoise3D;
    texts.fractalNoiseRedux = Sievelet::KernelTexts::FractalNoiseRedux3D;
    texts.overflowTypes = Sievelet::PerlinNoise3D::staticOverflowTypeStringVector();
    texts.noiseTypes = Sievelet::PerlinNoise3D::staticNoiseTypeStringVector();
    texts.fractalTypes = Sievelet::PerlinNoise3D::staticFractalTypeStringVector();
    return texts;
}

#define PERLIN_TEMPLATE \
    template <typename KernelNode, typename Image, typename SourceNode, typename BlendFilter, TargetPlatform ePlatform>
#define PERLIN PerlinNoise3D<KernelNode, Image, SourceNode, BlendFilter, ePlatform>

// The order here matters: texts_ must be filled before newVariant reads it, the parameters must
// exist before loadTables reads the seed, and the kernel and blend nodes must exist before they
// are linked.
PERLIN_TEMPLATE
PERLIN::PerlinNoise3D(FractalNoiseTexts texts)
    : ImageFilter("CompoundFractalNoise", OUTPUT_PRECISION_UNSPECIFIED),
      texts_(std::move(texts)),
      inputProxy_(QorString("InputImage"), this),
      outputProxy_(QorString("OutputImage"), this) {
    lastFractalType_ = lastNoiseType_ = lastOverflow_ = lastSeed_ = -1;
    apRandTableInputNode.reset(QOR_NEW SourceNode());
    apGradientTableInputNode.reset(QOR_NEW SourceNode());
    QOR_CHECK(apRandTableInputNode.get() != nullptr, "apRandTableInputNode.get() != NULL");
    QOR_CHECK(apGradientTableInputNode.get() != nullptr, "apGradientTableInputNode.get() != NULL");

    // The outer connectors are the proxies' own, so an image linked to this filter enters the
    // inner graph without a copy of the connector here.
    addImageInput(&inputProxy_.proxyInput());
    setImageOutput(&outputProxy_.proxyOutput());

    // These are the names seen from outside. preProcess copies the values to the inner nodes under
    // the names used there, which can differ: "Evolution" goes to "evolution", "Blending_Mode" to
    // "blendModeType".
    spBrightness_ = Tidewire::IntervalParameter<float>::create(0.0f, -1.0f, 1.0f, QorString("brightness"));
    spComplexity_ = Tidewire::IntervalParameter<float>::create(6.0f, 1.0f, 10.0f, QorString("complexity"));
    spContrast_ = Tidewire::IntervalParameter<float>::create(1.0f, 0.0f, 1.0f, QorString("contrast"));
    spSubInfluence_ = Tidewire::IntervalParameter<float>::create(0.7f, 0.0f, 1.0f, QorString("subInfluence"));
    spEvolution_ = Tidewire::IntervalParameter<float>::create(0.0f, 0.0f, 2.0f, QorString("Evolution"));
    spTurbulence_ = Tidewire::IntervalParameter<float>::create(0.0f, 0.0f, 2.0f, QorString("turbulence"));
    spSubScale_ = Tidewire::IntervalParameter<float>::create(0.56f, 0.0f, 1.0f, QorString("subScale"));
    spMajorRotation_ = Tidewire::IntervalParameter<float>::create(0.0f, 0.0f, 360.0f, QorString("majorRotation"));
    spScale_ = Tidewire::IntervalParameter<float2>::create(float2(1, 1), float2(0.01f, 0.01f), float2(6, 6), QorString("scale"));
    spMajorOffset_ = Tidewire::IntervalParameter<float2>::create(float2(0, 0), float2(-1024, -1024), float2(1024, 1024),
                                                                 QorString("majorOffset"));
    spInvert_ = Tidewire::Parameter<bool>::create(false, QorString("invert"));
    // The upper bound 16 calls for seventeen fractal texts; newVariant checks the value against
    // the actual number.
    spFractalType_ = Tidewire::IntervalParameter<int>::create(0, 0, 16, QorString("Fractal_Type"));
    spOverflow_ = Tidewire::IntervalParameter<int>::create(0, 0, 3, QorString("Overflow"));
    spNoiseType_ = Tidewire::IntervalParameter<int>::create(2, 0, 3, QorString("Noise_Type"));
    spBlendingMode_ = Tidewire::IntervalParameter<int>::create(1, 0, 15, QorString("Blending_Mode"));
    spDeep32_ = Tidewire::Parameter<bool>::create(false, QorString("deep32"));
    spOpacity_ = Tidewire::Parameter<float>::create(1.0f, QorString("opacity"));
    spSeed_ = Tidewire::Parameter<int>::create(0, QorString("seed"));
    for (Tidewire::ParameterBase* p :
         {static_cast<Tidewire::ParameterBase*>(spBrightness_.get()), static_cast<Tidewire::ParameterBase*>(spComplexity_.get()),
          static_cast<Tidewire::ParameterBase*>(spContrast_.get()), static_cast<Tidewire::ParameterBase*>(spSubInfluence_.get()),
          static_cast<Tidewire::ParameterBase*>(spEvolution_.get()), static_cast<Tidewire::ParameterBase*>(spTurbulence_.get()),
          static_cast<Tidewire::ParameterBase*>(spSubScale_.get()), static_cast<Tidewire::ParameterBase*>(spMajorRotation_.get()),
          static_cast<Tidewire::ParameterBase*>(spScale_.get()), static_cast<Tidewire::ParameterBase*>(spMajorOffset_.get()),
          static_cast<Tidewire::ParameterBase*>(spInvert_.get()), static_cast<Tidewire::ParameterBase*>(spFractalType_.get()),
          static_cast<Tidewire::ParameterBase*>(spOverflow_.get()), static_cast<Tidewire::ParameterBase*>(spNoiseType_.get()),
          static_cast<Tidewire::ParameterBase*>(spBlendingMode_.get()), static_cast<Tidewire::ParameterBase*>(spDeep32_.get()),
          static_cast<Tidewire::ParameterBase*>(spOpacity_.get()), static_cast<Tidewire::ParameterBase*>(spSeed_.get())})
        registerParameter(p);

    // The first variant and the blend filter before anything joins the inner graph: a failed
    // compile leaves the inner controller without nodes that are about to go.
    ImageFilter* defaultFractalFilter = newVariant(0, 2, 0);
    QOR_CHECK(defaultFractalFilter != nullptr, "defaultFractalFilter != NULL");
    // The types 0, 2, 0 are the defaults of "Fractal_Type", "Noise_Type" and "Overflow" above.
    // Change a default and this variant must change too, since the end of the constructor records
    // the parameter values as the ones already linked.
    cache_.insert(0, 2, 0, defaultFractalFilter);
    fractalNoiseGlintworkNode_ = defaultFractalFilter;
    blendNode.reset(QOR_NEW BlendFilter());
    QOR_CHECK(blendNode.get() != nullptr, "Enforce blendNode != NULL");
    setInnerParameter(*blendNode, "blendModeConfig", perlinBlendModeList());

    // The blend node is missing from this group: it is linked below but joins the inner graph in
    // the first preProcess.
    addNode(&inputProxy_);
    addNode(apRandTableInputNode.get());
    addNode(apGradientTableInputNode.get());
    addNode(&outputProxy_);
    addNode(fractalNoiseGlintworkNode_);

    // The input image is used twice, as the kernel's "source" and as the blend's "SourceImage";
    // the clone is the output that serves the second link.
    inputProxy_.cloneImageOutput();
    connectVariant();
    Tidewire::Connect(*inputProxy_.clonedImageOutput(0), *blendNode->imageInput(QorString("SourceImage")));
    Tidewire::Connect(*blendNode->imageOutput(), outputProxy_.proxyInput());

    loadTables(512);
    // Recording the values now in force keeps the first preProcess from reloading the tables or
    // swapping the variant when nothing was changed in between.
    lastNoiseType_ = spNoiseType_->value();
    lastFractalType_ = spFractalType_->value();
    lastOverflow_ = spOverflow_->value();
    lastSeed_ = spSeed_->value();
    eInputTargetPlatform_ = ePlatform;
    eOutputTargetPlatform_ = ePlatform;
}

// The variant leaves the controller here but is not deleted, as cache_ owns it. Variants used
// earlier need no such step: the swap in preProcess took each of them out of the inner graph.
PERLIN_TEMPLATE
PERLIN::~PerlinNoise3D() {
    // The inner controller forgets the nodes that go before the proxies.
    if (fractalNoiseGlintworkNode_ != nullptr) removeNode(fractalNoiseGlintworkNode_);
    if (blendNode) removeNode(blendNode.get());
    if (apRandTableInputNode) removeNode(apRandTableInputNode.get());
    if (apGradientTableInputNode) removeNode(apGradientTableInputNode.get());
}

// Compiles the kernel for one combination of types and returns a new node that the caller must
// take over; both callers give it to cache_. A type out of range or a compile error ends in a
// failed check before any node is allocated.
PERLIN_TEMPLATE
ImageFilter* PERLIN::newVariant(int f, int n, int o) {
    // The cast lets one comparison cover both ends: -1 becomes 4294967295 and fails like any index
    // that is too large.
    QOR_CHECK(static_cast<unsigned int>(f) < texts_.fractalTypes.size(),
              "static_cast<unsigned int>(fractalType) < staticFractalTypeStringVector().size()");
    QOR_CHECK(static_cast<unsigned int>(n) < texts_.noiseTypes.size(),
              "static_cast<unsigned int>(noiseType) < staticNoiseTypeStringVector().size()");
    QOR_CHECK(static_cast<unsigned int>(o) < texts_.overflowTypes.size(),
              "static_cast<unsigned int>(overflowType) < staticOverflowTypeStringVector().size()");
    // The kernel text calls on functions that vary with the types, so the four chosen texts are
    // compiled into a library first and the kernel is then compiled against it.
    Kernforge::LibraryFrontEndCompiler libraryCompiler(
        {texts_.bsplineNoise, texts_.overflowTypes[std::size_t(o)], texts_.fractalTypes[std::size_t(f)],
         texts_.noiseTypes[std::size_t(n)]},
        {});
    std::shared_ptr<Kernforge::FunctionLibrary> pFunctionLibrary = libraryCompiler.functionLibrary();
    QOR_CHECK(pFunctionLibrary != nullptr && Kernforge::nErrors(pFunctionLibrary->errorsAndWarnings()) == 0,
              "Qor::Kernforge::nErrors(pFunctionLibrary->errorsAndWarnings()) == 0");
    Kernforge::KernelFrontEndCompiler compiler(texts_.fractalNoiseRedux, pFunctionLibrary, {});
    QOR_CHECK(compiler.kernels().size() == 1, "compiler.kernels().size() == 1");
    std::shared_ptr<Kernforge::Kernel> pKernel = compiler.kernels().front();
    QOR_CHECK(Kernforge::nErrors(pKernel->errorsAndWarnings()) == 0, "Qor::Kernforge::nErrors(pKernel->errorsAndWarnings()) == 0");
    // The CPU node also takes a backend, so the two constructions differ.
    if constexpr (std::is_same_v<KernelNode, GlintworkFilterCPU>)
        return QOR_NEW GlintworkFilterCPU(std::move(pKernel), GlintworkFilterCPU::BACKEND_VDX);
    else
        return QOR_NEW KernelNode(std::move(pKernel));
}

// Makes the four links that depend on the variant. The blend's "SourceImage" and the output link
// do not, and survive a swap. When replacing a variant, the caller first cuts the old links,
// because "BackdropImage" is shared by successive variants.
PERLIN_TEMPLATE
void PERLIN::connectVariant() {
    ImageFilter& kernel = *fractalNoiseGlintworkNode_;
    Tidewire::Connect(*apRandTableInputNode->imageOutput(), *kernel.imageInput(QorString("randLookup")));
    Tidewire::Connect(*apGradientTableInputNode->imageOutput(), *kernel.imageInput(QorString("gradLookup")));
    Tidewire::Connect(inputProxy_.proxyOutput(), *kernel.imageInput(QorString("source")));
    Tidewire::Connect(*kernel.imageOutput(), *blendNode->imageInput(QorString("BackdropImage")));
}

// Rebuilds both tables from the current seed and loads them into the source nodes. The width
// shapes only the random table: 512 gives 512 by 2, 1024 gives 1024 by 1, with the bytes in the
// same order. It must be a non-zero divisor of 1024, or the division loses entries or fails.
PERLIN_TEMPLATE
void PERLIN::loadTables(int width) {
    // A negative seed wraps to a large unsigned value, -1 to 4294967295, and so still gives a
    // definite table.
    const uint32_t seed = static_cast<uint32_t>(spSeed_->value());
    // The tables are kept in members, so the pointers passed to the load calls below remain valid
    // after this method returns.
    randomTable_ = perlinRandomTable(seed);
    gradientTable_ = perlinGradientTable(seed);
    const PositionExtentInPixelSpace randomRect({0, 0}, {width, int(kPerlinTableSize) / width});
    const PositionExtentInPixelSpace gradientRect({0, 0}, {int(kPerlinTableSize), 1});
    if constexpr (std::is_same_v<Image, ImageCPU>) {
        // A CPU run takes float images only: the bytes as the GPU reads its 8-bit texture.
        for (std::size_t i = 0; i < kPerlinTableSize; ++i) randomTableFloat_[i] = float(randomTable_[i]) / 255.0f;
        apRandTableInputNode->load32BitFloatImageData(randomTableFloat_.data(), randomRect, {1, 1}, PIXEL_FORMAT_LUMINANCE, 0);
    } else {
        apRandTableInputNode->load8BitUnsignedImageData(randomTable_.data(), randomRect, {1, 1}, PIXEL_FORMAT_LUMINANCE, 0);
    }
    // One texel holds one gradient: 1024 RGB texels use up the 3 * 1024 floats.
    apGradientTableInputNode->load32BitFloatImageData(gradientTable_.data(), gradientRect, {1, 1}, PIXEL_FORMAT_RGB, 0);
}

// The GPU hand-over needs both the new controller and the present one, which GetController() still
// returns at that point; it must come before Node::setController.
PERLIN_TEMPLATE
void PERLIN::setController(Tidewire::Controller& controller) {
    if constexpr (std::is_same_v<Image, ImageGPU>) handOverContextGPU(controller, GetController());
    Node::setController(controller);
    plantMasterTree(outputProxy_);
}

// The answer depends on the region alone; the input name and the domains are ignored, here and in
// changed.
PERLIN_TEMPLATE
PositionExtentInWorldSpace PERLIN::needed(const PositionExtentInWorldSpace& region, std::string, const InputDODMap&) const {
    return passThroughRegion(region);
}

PERLIN_TEMPLATE
PositionExtentInWorldSpace PERLIN::changed(const PositionExtentInWorldSpace& region, std::string, const InputDODMap&) const {
    return passThroughRegion(region);
}

// Both the noise kernel and the blend must qualify. Only the variant now linked is asked, so the
// answer can change after a swap to other types.
PERLIN_TEMPLATE
bool PERLIN::willRunInHardware() {
    const bool kernel = fractalNoiseGlintworkNode_ == nullptr || fractalNoiseGlintworkNode_->willRunInHardware();
    return kernel && blendNode->willRunInHardware();
}

// Settles the graph first and the values second: the parameters have to reach the variant that
// will run, which may have been linked only a moment earlier.
PERLIN_TEMPLATE
void PERLIN::preProcess() {
    // The flag lets the blend node join once only, however many runs follow.
    if (!bBlendAdded_) {
        addNode(blendNode.get());
        bBlendAdded_ = true;
    }
    // lastSeed_ is updated after the load, so a load that throws is tried again on the next run.
    if (spSeed_->value() != lastSeed_) {
        loadTables(int(kPerlinTableSize));
        lastSeed_ = spSeed_->value();
    }
    const int f = spFractalType_->value(), n = spNoiseType_->value(), o = spOverflow_->value();
    if (f != lastFractalType_ || n != lastNoiseType_ || o != lastOverflow_) {
        // The variant first: types that do not compile fail here and leave the graph linked as
        // it was, so a later valid combination still swaps cleanly.
        ImageFilter* next = cache_.findOrInsert(f, n, o, [&] { return newVariant(f, n, o); });
        ImageFilter& old = *fractalNoiseGlintworkNode_;
        // Cuts the old variant's three inputs and, at the blend, its output: exactly the links
        // that connectVariant makes again for the new one.
        old.imageInput(QorString("randLookup"))->disconnect();
        old.imageInput(QorString("gradLookup"))->disconnect();
        old.imageInput(QorString("source"))->disconnect();
        blendNode->imageInput(QorString("BackdropImage"))->disconnect();
        removeNode(&old);
        fractalNoiseGlintworkNode_ = next;
        QOR_CHECK(fractalNoiseGlintworkNode_ != nullptr, "Enforce fractalNoiseGlintworkNode_ != NULL");
        connectVariant();
        addNode(fractalNoiseGlintworkNode_);
        // Recorded only after the swap. If types 3, 2, 0 fail to compile while 0, 2, 0 are linked,
        // these fields still say 0, 2, 0: the next run tries 3, 2, 0 again, and going back to 0,
        // 2, 0 needs no work.
        lastFractalType_ = f;
        lastNoiseType_ = n;
        lastOverflow_ = o;
    }

    ImageFilter& kernel = *fractalNoiseGlintworkNode_;
    const PositionExtentInWorldSpace dod = domainOfDefinition();
    const PositionInWorldSpace corner = dod.bottomRightPosition();
    // Carries two corners rather than a width and height: a domain from (10, 20) to (110, 70) is
    // sent as (10, 20, 110, 70).
    setInnerParameter(kernel, "inputImageSize", float4(dod.position().x, dod.position().y, corner.x, corner.y));
    // The values are copied on every run, not just on a change, because a variant taken from the
    // cache still holds those of its last use.
    setInnerParameter<float>(kernel, "complexity", spComplexity_->value());
    setInnerParameter<float>(kernel, "brightness", spBrightness_->value());
    setInnerParameter<float>(kernel, "contrast", spContrast_->value());
    setInnerParameter<float>(kernel, "subInfluence", spSubInfluence_->value());
    setInnerParameter<float>(kernel, "subScale", spSubScale_->value());
    setInnerParameter<float>(kernel, "majorRotation", spMajorRotation_->value());
    setInnerParameter<float2>(kernel, "scale", spScale_->value());
    setInnerParameter<float2>(kernel, "majorOffset", spMajorOffset_->value());
    setInnerParameter<bool>(kernel, "invert", spInvert_->value());
    setInnerParameter<bool>(kernel, "deep32", spDeep32_->value());
    setInnerParameter<float>(kernel, "opacity", spOpacity_->value());
    setInnerParameter<float>(kernel, "turbulence", spTurbulence_->value());
    setInnerParameter<float>(kernel, "evolution", spEvolution_->value());
    setInnerParameter<int>(*blendNode, "blendModeType", spBlendingMode_->value());

    Node::preProcess();
    // The hint reaches the table sources as well, so the two resets below must follow this call.
    propagatePrecisionHint(outputPrecisionHintParameter()->value());
    // The table sources keep the format they were loaded in: an 8-bit hint would clip the
    // gradients' negative values, 16-bit ones would refuse the upload.
    apRandTableInputNode->outputPrecisionHintParameter()->setValue(OUTPUT_PRECISION_UNSPECIFIED);
    apGradientTableInputNode->outputPrecisionHintParameter()->setValue(OUTPUT_PRECISION_UNSPECIFIED);
}

// Runs the inner graph for the region of interest, using the links and values that preProcess
// left.
PERLIN_TEMPLATE
void PERLIN::internalProcess() { CompoundFilterBase::internalProcess(regionOfInterest()); }

// The member definitions live in this source file, so these two instantiations are what other code
// can link against; another combination of node types needs its own line here.
template class PerlinNoise3D<GlintworkFilterGPU, ImageGPU, ImageGPUInput, BlendModeFilterGPU, TARGET_PLATFORM_GPU>;
template class PerlinNoise3D<GlintworkFilterCPU, ImageCPU, ImageCPUInput, BlendModeFilterCPUPlatform0, TARGET_PLATFORM_CPU>;

#undef PERLIN
#undef PERLIN_TEMPLATE

// Any target other than the GPU one gets the CPU node. The caller receives a raw pointer to a new
// node and becomes responsible for it.
Tidewire::Node* createPerlinNoise3D(Tidewire::NodeTargetType target) {
    if (target == Tidewire::eNodeTargetGPU) return QOR_NEW PerlinNoise3DGPU(evolvingFractalNoiseTexts());
    return QOR_NEW PerlinNoise3DCPU(evolvingFractalNoiseTexts());
}

}  // namespace Qor
