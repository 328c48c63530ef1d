/*
 * Turns an evolution angle, a loop length and a seed into a small table of smoothly changing
 * random values, and feeds it to a kernel whose result is blended with the input. The constructor
 * builds a graph that already matches the parameter defaults; preProcess() then compares the
 * current values with the last ones used, and redoes the table or swaps the kernel node only where
 * they differ. The kernel nodes belong to the cache, and the graph uses one of them through a
 * plain pointer. After a swap the remaining parameters are pushed to whichever kernel is current,
 * and internalProcess() runs the graph.
 */
#include "framework/sievelet/filters/CompoundFractalNoise.h"

#include <cmath>
#include <initializer_list>

#include "framework/kernforge/KernelFrontEndCompiler.h"
#include "framework/kernforge/LibraryFrontEndCompiler.h"
#include "framework/sievelet/filters/BlendModeFilter.h"
#include "framework/sievelet/filters/CompoundScaffolding.h"
#include "framework/sievelet/filters/PerlinNoise3D.h"
#include "framework/sievelet/glintwork/GlintworkFilterGPU.h"
#include "framework/sievelet/kernels/FractalNoiseVariantTables.h"
#include "framework/sievelet/kernels/KernelTexts.h"
#include "framework/tidewire/Connector.h"
#include "framework/tidewire/NodeLibrarian.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor {

namespace {

// One step between key frames: 90 * 65536 = 5898240.
constexpr int64_t kQuarterTurn = 5898240;  // 90 degrees in 16.16 fixed point
constexpr int64_t kTurn = 23592960;        // 360 degrees
// The modulus used when no loop is asked for. The keys still repeat, but only after 90 full turns,
// which is 360 key frames.
constexpr int64_t kNoLoop = 2123366400;    // 90 turns

// One 32-bit linear congruential stream.
struct Stream {
    // Unsigned arithmetic wraps modulo 2^32, which is the modulus of the generator, so step()
    // needs no explicit reduction.
    uint32_t state;
    void step() { state = state * 1103515245u + 12345u; }
    float draw() {
        step();
        // Takes bits 16 to 30, because the low bits of such a generator repeat after short
        // periods. The value 0 maps to -1, 16384 to 0 and 32767 to about 0.99994, so results lie
        // in [-1, 1).
        return float((state >> 16) & 32767u) / 16384.0f - 1.0f;
    }
};

}  // namespace

// Splits the angle into a whole number of quarter turns, which picks the key frames, and a
// remainder, which picks the place between them. Evolution 100, cycles 2 and seed 7 give e =
// 6553600, q = 1, a = 5898247, c = 47185920 and d = 655360 / 5898240, about 0.111.
FractalNoiseKeys fractalNoiseKeys(float evolution, int cycles, int seed) {
    FractalNoiseKeys k;
    const double scaled = double(evolution) * 65536.0;
    // Out of the 64-bit range only for absurd evolutions; NaN keys as 0.
    const int64_t e = std::isfinite(scaled) && std::fabs(scaled) < 9.0e18 ? int64_t(scaled) : 0;
    // floor() rather than integer division keeps the phase from going negative. Evolution -10
    // gives e = -655360, q = -1 and d = 5242880 / 5898240, about 0.889.
    const int64_t q = int64_t(std::floor(double(e) / double(kQuarterTurn)));
    const int64_t base = q * kQuarterTurn;
    k.d = double(e - base) / double(kQuarterTurn);
    // The seed shifts the key itself, so a seed of 5898240 gives the same table as turning the
    // evolution on by 90 degrees. A negative seed is fine, since the modulus later folds the key
    // back into range.
    k.a = base + int64_t(seed);
    k.b = kQuarterTurn;
    // With cycles = 1 the keys repeat after four quarter turns, so evolution 0 and 360 produce the
    // same table and the animation closes without a jump. Zero and negative counts mean no loop.
    k.c = cycles > 0 ? int64_t(cycles) * kTurn : kNoLoop;
    return k;
}

// Each cell is a point on its own smooth curve through random key values. keys.c must not be zero,
// because it is a divisor; fractalNoiseKeys() yields a positive one, while a default-constructed
// FractalNoiseKeys holds 0.
void computeNoiseTable(std::array<float, 64 * 64>& table, const FractalNoiseKeys& keys) {
    Stream streams[6];
    for (int j = 0; j < 6; ++j) {
        // The streams stand for the key frames from two before the current quarter turn (j = 0) to
        // three after it (j = 5); j = 2 is the current one.
        const int64_t key = keys.a + int64_t(j - 2) * keys.b;
        int64_t r = key % keys.c;
        // The remainder takes the sign of the key in C++, so a negative one is lifted into 0 to c
        // - 1. Without this, the frames just before the start of a loop would not match those at
        // its end.
        if (r < 0) r += keys.c;
        streams[j].state = uint32_t(r);
        // The first five states after the key are discarded, so cell 0 is drawn from the sixth.
        for (int s = 0; s < 5; ++s) streams[j].step();
    }
    // This start value is fixed, so a cell has the same phase shift for every evolution and seed.
    // That lets its value move smoothly as the evolution changes.
    Stream phase{12356789u};
    for (std::size_t cell = 0; cell < table.size(); ++cell) {
        double t = double(phase.draw()) + keys.d;
        double r[6];
        // All six streams advance for every cell although only four values are used. A key frame
        // therefore gives the same number at the same cell whichever stream holds it, which keeps
        // the table continuous when the evolution crosses a quarter turn and the frames move down
        // one stream.
        for (int j = 0; j < 6; ++j) r[j] = streams[j].draw();
        // The draw lies in [-1, 1) and d in [0, 1), so t can run from -1 to just under 2. The
        // four-value window starts one frame before the current one and slides by one frame if t
        // falls outside 0 to 1. For t = -0.3, t becomes 0.7 and the window starts at r[0]; for t =
        // 1.4, t becomes 0.4 and it starts at r[2]. Six streams are exactly enough for the three
        // windows.
        const double* w = r + 1;
        if (t < 0) {
            t += 1;
            w = r;
        } else if (t > 1) {
            t -= 1;
            w = r + 2;
        }
        const double t2 = t * t, t3 = t2 * t;
        // The four weights add up to 6 for any t: 1, 4, 1, 0 at t = 0, and 0.125, 2.875, 2.875,
        // 0.125 at t = 0.5. Times 0.19 this is 1.14, so cells stay within about -1.14 to 1.14 and
        // can be negative.
        table[cell] = float(0.19 * ((1 - t) * (1 - t) * (1 - t) * w[0] + (3 * t3 - 6 * t2 + 4) * w[1] +
                                    (-3 * t3 + 3 * t2 + 3 * t + 1) * w[2] + t3 * w[3]));
    }
}

CompoundFractalNoise::CompoundFractalNoise()
    : ImageFilter("CompoundFractalNoise", OUTPUT_PRECISION_UNSPECIFIED),
      inputProxy_(QorString("InputImage"), this),
      outputProxy_(QorString("OutputImage"), this) {
    noiseTableInputNode_.reset(QOR_NEW ImageGPUInput());
    QOR_CHECK(noiseTableInputNode_.get() != nullptr, "spNoiseTableInputNode.get() != NULL");
    addImageInput(&inputProxy_.proxyInput());
    setImageOutput(&outputProxy_.proxyOutput());
    addNode(&inputProxy_);
    addNode(noiseTableInputNode_.get());
    addNode(&outputProxy_);

    using FloatParam = Tidewire::IntervalParameter<float>;
    using Float2Param = Tidewire::IntervalParameter<float2>;
    using IntParam = Tidewire::IntervalParameter<int>;
    spBrightness_ = FloatParam::create(0.0f, -1.0f, 1.0f, QorString("brightness"));
    spComplexity_ = FloatParam::create(6.0f, 1.0f, 10.0f, QorString("complexity"));
    spContrast_ = FloatParam::create(1.0f, 0.0f, 1.0f, QorString("contrast"));
    spSubInfluence_ = FloatParam::create(0.7f, 0.0f, 1.0f, QorString("subInfluence"));
    spSubScale_ = FloatParam::create(0.56f, 0.0f, 1.0f, QorString("subScale"));
    spSubRotation_ = FloatParam::create(0.0f, 0.0f, 360.0f, QorString("subRotation"));
    spMajorRotation_ = FloatParam::create(0.0f, 0.0f, 360.0f, QorString("majorRotation"));
    spScale_ = Float2Param::create(float2(1, 1), float2(0.01f, 0.01f), float2(6, 6), QorString("scale"));
    spMajorOffset_ = Float2Param::create(float2(0, 0), float2(-1024, -1024), float2(1024, 1024), QorString("majorOffset"));
    spSubOffset_ = Float2Param::create(float2(0, 0), float2(-1024, -1024), float2(1024, 1024), QorString("subOffset"));
    spInvert_ = Tidewire::Parameter<bool>::create(false, QorString("invert"));
    spSubCenter_ = Tidewire::Parameter<bool>::create(false, QorString("subCenter"));
    spFractalType_ = IntParam::create(0, 0, 16, QorString("Fractal_Type"));
    spOverflow_ = IntParam::create(0, 0, 3, QorString("Overflow"));
    spNoiseType_ = IntParam::create(2, 0, 3, QorString("Noise_Type"));
    spBlendingMode_ = IntParam::create(1, 0, 15, QorString("Blending_Mode"));
    spDeep32_ = Tidewire::Parameter<bool>::create(false, QorString("deep32"));
    spOpacity_ = Tidewire::Parameter<float>::create(1.0f, QorString("opacity"));
    spEvolution_ = FloatParam::create(0.0f, 0.0f, 360.0f, QorString("Evolution"));
    spEvolutionCycles_ = Tidewire::Parameter<int>::create(0, QorString("Evolution_cycles"));
    spSeed_ = Tidewire::Parameter<int>::create(0, QorString("seed"));
    for (Tidewire::ParameterBase* p : std::initializer_list<Tidewire::ParameterBase*>{
             spBrightness_.get(), spComplexity_.get(), spContrast_.get(), spSubInfluence_.get(), spSubScale_.get(),
             spSubRotation_.get(), spMajorRotation_.get(), spScale_.get(), spMajorOffset_.get(), spSubOffset_.get(),
             spInvert_.get(), spSubCenter_.get(), spFractalType_.get(), spOverflow_.get(), spNoiseType_.get(),
             spBlendingMode_.get(), spDeep32_.get(), spOpacity_.get(), spEvolution_.get(), spEvolutionCycles_.get(),
             spSeed_.get()})
        registerParameter(p);

    // The types 0, 2, 0 must equal the defaults of Fractal_Type, Noise_Type and Overflow above.
    // The last-used types are recorded from those parameters further down, so if the two drifted
    // apart, preProcess() would see no change and keep the wrong kernel.
    ImageFilter* defaultFractalFilter = createFractalNoiseFilter(0, 2, 0);
    QOR_CHECK(defaultFractalFilter != nullptr, "defaultFractalFilter != NULL");
    cache_.insert(0, 2, 0, defaultFractalFilter);
    fractalNoiseGlintworkNode_ = defaultFractalFilter;
    addNode(fractalNoiseGlintworkNode_);

    Tidewire::Node* blendNode =
        Tidewire::NodeLibrarian::Instance().createNodeByClientID(QorString("TLVO Qor BlendMode"), Tidewire::eNodeTargetGPU);
    QOR_CHECK(blendNode != nullptr, "Enforce blendNode != NULL");
    auto* blendFilter = dynamic_cast<ImageFilter*>(blendNode);
    // A node that is not an ImageFilter would have no owner after the failed cast, so it is
    // deleted here before the check below reports the failure.
    if (blendFilter == nullptr) deleteTagged(blendNode);
    pBlendNode_.reset(blendFilter);
    QOR_CHECK(pBlendNode_.get() != nullptr, "Enforce apBlendNode.get() != NULL");

    // The table is made now and its inputs are recorded, so a first run with untouched parameters
    // does not compute it again.
    computeAndUploadTable();
    lastEvolution_ = spEvolution_->value();
    lastCycles_ = spEvolutionCycles_->value();
    lastSeed_ = spSeed_->value();
    lastFractalType_ = spFractalType_->value();
    lastNoiseType_ = spNoiseType_->value();
    lastOverflow_ = spOverflow_->value();

    // The same 17 codes as the evolving noise filter's list.
    setInnerParameter(*pBlendNode_, "blendModeConfig", perlinBlendModeList());

    connectKernel();
    // The input is read twice, by the kernel as "source" and by the blend as "SourceImage". The
    // clone has to exist before clonedImageOutput(0) is asked for.
    inputProxy_.cloneImageOutput();
    Tidewire::Connect(*inputProxy_.clonedImageOutput(0), *pBlendNode_->imageInput(QorString("SourceImage")));
    Tidewire::Connect(*pBlendNode_->imageOutput(), outputProxy_.proxyInput());
    eInputTargetPlatform_ = TARGET_PLATFORM_GPU;
    eOutputTargetPlatform_ = TARGET_PLATFORM_GPU;
}

CompoundFractalNoise::~CompoundFractalNoise() {
    // The inner controller forgets the nodes that go before the proxies; the cache deletes the
    // kernel nodes.
    if (fractalNoiseGlintworkNode_ != nullptr) removeNode(fractalNoiseGlintworkNode_);
    // The blend node joins the graph only at the first preProcess(), so a filter that never ran
    // has nothing to remove here.
    if (blendNodeAdded_) removeNode(pBlendNode_.get());
    if (noiseTableInputNode_.get() != nullptr) removeNode(noiseTableInputNode_.get());
}

// Compiles the kernel for one combination of types and returns a new node that the caller has to
// own; both callers hand it to the cache. Nothing is counted or created until all checks have
// passed.
ImageFilter* CompoundFractalNoise::createFractalNoiseFilter(int fractalType, int noiseType, int overflowType) {
    const std::vector<std::string> fractalTexts = Sievelet::FractalNoise2D::staticFractalTypeStringVector();
    const std::vector<std::string> noiseTexts = Sievelet::FractalNoise2D::staticNoiseTypeStringVector();
    const std::vector<std::string> overflowTexts = Sievelet::FractalNoise2D::staticOverflowTypeStringVector();
    // The cast to unsigned lets one comparison catch both ends: -1 becomes a huge number and fails
    // just like an index past the list.
    QOR_CHECK(static_cast<unsigned int>(fractalType) < fractalTexts.size(),
              "static_cast<unsigned int>(fractalType) < staticFractalTypeStringVector().size()");
    QOR_CHECK(static_cast<unsigned int>(noiseType) < noiseTexts.size(),
              "static_cast<unsigned int>(noiseType) < staticNoiseTypeStringVector().size()");
    QOR_CHECK(static_cast<unsigned int>(overflowType) < overflowTexts.size(),
              "static_cast<unsigned int>(overflowType) < staticOverflowTypeStringVector().size()");
    Kernforge::LibraryFrontEndCompiler libraryCompiler(
        {Sievelet::KernelTexts::BSplineNoise, overflowTexts[std::size_t(overflowType)],
         fractalTexts[std::size_t(fractalType)], noiseTexts[std::size_t(noiseType)]},
        {});
    std::shared_ptr<Kernforge::FunctionLibrary> pFunctionLibrary = libraryCompiler.functionLibrary();
    // Warnings count as failures too, since the list has to be empty.
    QOR_CHECK(pFunctionLibrary != nullptr && pFunctionLibrary->errorsAndWarnings().size() == 0,
              "pFunctionLibrary->errorsAndWarnings().size() == 0");
    Kernforge::KernelFrontEndCompiler compiler(Sievelet::KernelTexts::FractalNoiseRedux2D, pFunctionLibrary, {});
    QOR_CHECK(compiler.kernels().size() == 1, "compiler.kernels().size() == 1");
    std::shared_ptr<Kernforge::Kernel> pKernel = compiler.kernels().front();
    QOR_CHECK(pKernel->errorsAndWarnings().size() == 0, "pKernel->errorsAndWarnings().size() == 0");
    ++kernelCompilations_;
    return QOR_NEW GlintworkFilterGPU(std::move(pKernel));
}

void CompoundFractalNoise::computeAndUploadTable() {
    computeNoiseTable(noiseTable_, fractalNoiseKeys(spEvolution_->value(), spEvolutionCycles_->value(), spSeed_->value()));
    ++tableComputations_;
    noiseTableInputNode_->load32BitFloatImageData(noiseTable_.data(), PositionExtentInPixelSpace({0, 0}, {64, 64}),
                                                   {1.0f, 1.0f}, PIXEL_FORMAT_LUMINANCE, 0);
}

// Links the node that fractalNoiseGlintworkNode_ points to, so the pointer must be set first.
// preProcess() cuts these same three links before a swap; a link added here needs a matching
// disconnect there.
void CompoundFractalNoise::connectKernel() {
    ImageFilter& kernel = *fractalNoiseGlintworkNode_;
    Tidewire::Connect(*noiseTableInputNode_->imageOutput(), *kernel.imageInput(QorString("noiseLookup")));
    Tidewire::Connect(inputProxy_.proxyOutput(), *kernel.imageInput(QorString("source")));
    Tidewire::Connect(*kernel.imageOutput(), *pBlendNode_->imageInput(QorString("BackdropImage")));
}

void CompoundFractalNoise::setController(Tidewire::Controller& controller) {
    handOverContextGPU(controller, GetController());
    Node::setController(controller);
    plantMasterTree(outputProxy_);
}

PositionExtentInWorldSpace CompoundFractalNoise::needed(const PositionExtentInWorldSpace& region, std::string,
                                                        const InputDODMap&) const {
    return passThroughRegion(region);
}

PositionExtentInWorldSpace CompoundFractalNoise::changed(const PositionExtentInWorldSpace& region, std::string,
                                                         const InputDODMap&) const {
    return passThroughRegion(region);
}

bool CompoundFractalNoise::willRunInHardware() {
    return fractalNoiseGlintworkNode_->willRunInHardware() && pBlendNode_->willRunInHardware();
}

void CompoundFractalNoise::preProcess() {
    if (!blendNodeAdded_) {
        addNode(pBlendNode_.get());
        blendNodeAdded_ = true;
    }
    const float evolution = spEvolution_->value();
    // NaN on either side counts as a change.
    if (!(evolution == lastEvolution_) || spEvolutionCycles_->value() != lastCycles_ || spSeed_->value() != lastSeed_) {
        // The last-used values are updated only after this call, so if it fails, the next run
        // tries again. A NaN evolution never equals itself and so recomputes the table on every
        // run.
        computeAndUploadTable();
        lastEvolution_ = evolution;
        lastCycles_ = spEvolutionCycles_->value();
        lastSeed_ = spSeed_->value();
    }
    const int f = spFractalType_->value(), n = spNoiseType_->value(), o = spOverflow_->value();
    if (f != lastFractalType_ || n != lastNoiseType_ || o != lastOverflow_) {
        // The new node first: types that do not compile fail here and leave the graph linked as
        // it was, so the run after a bad type still works and a valid one swaps cleanly.
        ImageFilter* next = cache_.findOrInsert(f, n, o, [&] { return createFractalNoiseFilter(f, n, o); });
        ImageFilter& old = *fractalNoiseGlintworkNode_;
        // The old node is cut from the table, the input and the blend before it leaves the graph.
        // It stays in the cache and can be linked again later.
        old.imageInput(QorString("noiseLookup"))->disconnect();
        old.imageInput(QorString("source"))->disconnect();
        pBlendNode_->imageInput(QorString("BackdropImage"))->disconnect();
        removeNode(&old);
        fractalNoiseGlintworkNode_ = next;
        QOR_CHECK(fractalNoiseGlintworkNode_ != nullptr, "Enforce fractalNoiseGlintworkNode_ != NULL");
        connectKernel();
        addNode(fractalNoiseGlintworkNode_);
        lastFractalType_ = f;
        lastNoiseType_ = n;
        lastOverflow_ = o;
    }

    ImageFilter& kernel = *fractalNoiseGlintworkNode_;
    const PositionExtentInWorldSpace dod = domainOfDefinition();
    const PositionInWorldSpace corner = dod.bottomRightPosition();
    // Despite its name, the parameter receives two corners, not a size. A domain at (10, 20) with
    // extent 100 x 50 is passed as (10, 20, 110, 70).
    setInnerParameter(kernel, "inputImageSize", float4(dod.position().x, dod.position().y, corner.x, corner.y));
    // All values are sent on every run, because after a swap the kernel may be new or may still
    // hold the values from the last time it was in use.
    setInnerParameter<float>(kernel, "complexity", spComplexity_->value());
    setInnerParameter<float>(kernel, "brightness", spBrightness_->value());
    setInnerParameter<float>(kernel, "contrast", spContrast_->value());
    setInnerParameter<float>(kernel, "subInfluence", spSubInfluence_->value());
    setInnerParameter<float>(kernel, "subScale", spSubScale_->value());
    setInnerParameter<float>(kernel, "subRotation", spSubRotation_->value());
    setInnerParameter<float>(kernel, "majorRotation", spMajorRotation_->value());
    setInnerParameter<float2>(kernel, "scale", spScale_->value());
    setInnerParameter<float2>(kernel, "majorOffset", spMajorOffset_->value());
    setInnerParameter<float2>(kernel, "subOffset", spSubOffset_->value());
    setInnerParameter<bool>(kernel, "invert", spInvert_->value());
    setInnerParameter<bool>(kernel, "subCenter", spSubCenter_->value());
    setInnerParameter<bool>(kernel, "deep32", spDeep32_->value());
    setInnerParameter<float>(kernel, "opacity", spOpacity_->value());
    setInnerParameter<int>(*pBlendNode_, "blendModeType", spBlendingMode_->value());

    Node::preProcess();
    // Has to come before the table node's hint is reset below; in the other order the general hint
    // could overwrite that exception.
    propagatePrecisionHint(outputPrecisionHintParameter()->value());
    // The table source keeps the float format it was loaded in: an 8-bit hint would clip the
    // table's negative values, 16- and 32-bit hints would refuse the upload.
    noiseTableInputNode_->outputPrecisionHintParameter()->setValue(OUTPUT_PRECISION_UNSPECIFIED);
}

void CompoundFractalNoise::internalProcess() { CompoundFilterBase::internalProcess(regionOfInterest()); }

}  // namespace Qor
