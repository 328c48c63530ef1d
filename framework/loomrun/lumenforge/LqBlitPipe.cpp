/*
 * Creates the display nodes once, keeps them for the pipe's life and strings a chosen subset
 * together in the facade. The insert and remove calls set a flag and call rebuildChain, which
 * lists the nodes in order; the facade links them at its next process. Transforms, options, colour
 * and opacity go straight into node parameters, so changing them needs no rebuild. The pipe owns
 * its nodes and only lends them to the facade. The registry entries from initializeMetadata must
 * exist before a pipe is constructed, since the constructor creates the nodes from them.
 */
#include "framework/loomrun/lumenforge/LqBlitPipe.h"

#include "framework/loomrun/filters/LqGamutTestCompositeGPU.h"
#include "framework/loomrun/filters/XocFilterGPU.h"
#include "framework/loomrun/lumenforge/LqFilterStackFacade.h"
#include "framework/loomrun/lumenforge/LqTexture2DOutput.h"
#include "framework/loomrun/lumenforge/LqTextureRECTInput.h"
#include "framework/loomrun/lumenforge/LqTextureRECTOutput.h"
#include "framework/loomrun/sources/ImageGPUInput.h"
#include "framework/tidewire/NodeLibrarian.h"
#include "outside/qor_core/Memory.h"
#include "outside/qor_ogl/ExtensionQuery.h"
#include "outside/qor_ogl/Texture.h"

namespace Qor {

namespace {

// Indexes both kEntryNames and gEntries, so a new value needs a row at the same position in the
// name table and must stand before Count, which sizes both arrays.
enum Entry { XocTransformEntry, CheckerBoard, ToneMapping, RectInput, Input2D, Output2D, RectOutput, GamutComposite, Count };

// The second text of the gamut composite row equals what
// LqFilterStackFacade::gamutCompositeClientID returns. The facade recognises the composite by
// comparing client IDs with that text, so the two must change together.
const char* const kEntryNames[Count][2] = {
    {"XocFilterGPU", "XocTransformGPU2"},
    {"LqCheckerBoardGPU", "TLVO Qor CheckerBoard GPU"},
    {"LqToneMappingGPU", "TLVO Qor Tone Mapping GPU"},
    {"LqTextureRECTInput", "LqTextureRECTInput"},
    {"ImageGPUInput", "ImageGPUInput"},
    {"LqTexture2DOutput", "LqTexture2DOutput"},
    {"LqTextureRECTOutput", "LqTextureRECTOutput"},
    {"LqGamutComposite", "Lumenforge Gamut Test Result Composite"},
};

// Shared by all pipes and null outside the span between initializeMetadata and terminateMetadata;
// entry() hands out whatever is here, null included.
Tidewire::NodeMetaData* gEntries[Count] = {};

const Tidewire::NodeMetaData* entry(Entry e) { return gEntries[e]; }

// A new node of the entry, viewed as T; the texts of the two failures as given.
template <typename T>
T* createNode(Entry e, const char* wrongClassText) {
    Tidewire::Node* node = Tidewire::NodeLibrarian::Instance().createNodeByMetadata(entry(e), Tidewire::eNodeTargetGPU);
    QOR_ENFORCE_NOT_NULL(node);
    T* typed = dynamic_cast<T*>(node);
    if (typed == nullptr) {
        // Nobody else owns the new node yet, so it has to be deleted before the throw or it would
        // leak.
        deleteTagged(node);
        QOR_THROW(wrongClassText);
    }
    return typed;
}

// The parameter is found by name and then cast, so a null node, a missing parameter and one of
// another type all end in the same assertion.
void setPrecisionOf(ImageFilter* node, ImageFilter::teOutputPrecisionHint hint) {
    auto* pParmPrecisionHint =
        node != nullptr ? dynamic_cast<ImageFilter::OutputPrecisionParameter*>(node->parameter(QorString("OutputPrecisionHint")))
                        : nullptr;
    QOR_ASSERT(pParmPrecisionHint);
    pParmPrecisionHint->setValue(hint);
}

}  // namespace

HDRPrecisionNotSetException::HDRPrecisionNotSetException() : LogicalException(__FILE__, __LINE__, std::string()) {}

// Slots that are already filled are skipped, so a second call neither leaks nor replaces entries
// that other code may point to.
void LqBlitPipe::initializeMetadata() {
    for (int e = 0; e < Count; ++e) {
        if (gEntries[e] != nullptr) continue;
        gEntries[e] = QOR_NEW Tidewire::NodeMetaData(QorString(kEntryNames[e][0]), QorString("Loomrun"), QorString("Talvo"),
                                                     1, QorString(), QorString(kEntryNames[e][1]));
    }
}

// Slots are set back to null, which lets a later initializeMetadata create them afresh. Until then
// a new pipe would find no entries to create its nodes from.
void LqBlitPipe::terminateMetadata() {
    for (Tidewire::NodeMetaData*& e : gEntries) {
        deleteTagged(e);
        e = nullptr;
    }
}

const Tidewire::NodeMetaData* LqBlitPipe::xocTransformMetadata() { return entry(XocTransformEntry); }
const Tidewire::NodeMetaData* LqBlitPipe::checkerBoardMetadata() { return entry(CheckerBoard); }
const Tidewire::NodeMetaData* LqBlitPipe::toneMappingMetadata() { return entry(ToneMapping); }
const Tidewire::NodeMetaData* LqBlitPipe::rectInputMetadata() { return entry(RectInput); }
const Tidewire::NodeMetaData* LqBlitPipe::input2DMetadata() { return entry(Input2D); }
const Tidewire::NodeMetaData* LqBlitPipe::output2DMetadata() { return entry(Output2D); }
const Tidewire::NodeMetaData* LqBlitPipe::rectOutputMetadata() { return entry(RectOutput); }
const Tidewire::NodeMetaData* LqBlitPipe::gamutCompositeMetadata() { return entry(GamutComposite); }

// Both texture kinds get their input and output nodes whatever usesTextureRect says; the flag only
// decides which pair rebuildChain uses. Members are filled one at a time and start as null, so the
// catch block can hand a half-built pipe to deleteNodes. The destructor does not run for an object
// whose constructor throws, hence the explicit clean-up.
LqBlitPipe::LqBlitPipe(OGL::Context* context, bool usesTextureRect) : bUsesTextureRect_(usesTextureRect) {
    try {
        ScopedPtr<LqFilterStackFacade> apFSF(QOR_NEW LqFilterStackFacade(context));
        QOR_CHECK(apFSF.get() != nullptr, "Enforce apFSF.get() != NULL");
        lqFSF_ = apFSF.release();
        pInputNodeRECT_ = createNode<LqTextureRECTInput>(RectInput, "Enforce apRECTInput.get() != NULL");
        pOutputNodeRECT_ = createNode<LqTextureRECTOutput>(RectOutput, "Enforce apRECTOutput.get() != NULL");
        pInputNode2D_ = createNode<ImageGPUInput>(Input2D, "Enforce ap2DInput.get() != NULL");
        pOutputNode2D_ = createNode<LqTexture2DOutput>(Output2D, "Enforce ap2DOutput.get() != NULL");
        pFinalXocNode_ = createNode<XocFilterGPU>(XocTransformEntry, "Enforce apFinalXocNode.get() != NULL");
        pPreCompositeXocNode_ = createNode<XocFilterGPU>(XocTransformEntry, "Enforce apPreCompositeXocNode.get() != NULL");
        pGamutTestXocNode_ = createNode<XocFilterGPU>(XocTransformEntry, "Enforce apGamutTestXocNode.get() != NULL");
        pGamutCompositeNode_ =
            createNode<LqGamutTestCompositeGPU>(GamutComposite, "Enforce apGamutCompositeNode.get() != NULL");
        // The gamut warning starts as fully opaque red. Both setters write into
        // pGamutCompositeNode_, so they can run only after that node exists.
        setGamutCompositeColor(float4(1.0f, 0.0f, 0.0f, 1.0f));
        setGamutCompositeOpacity(1.0f);
        _t_Xoc_Options options{};
        options.words[0] = 2;
        options.words[1] = XocFourCC('g', 'h', 'q', 'o');
        options.words[2] = 1;
        options.words[3] = XocFourCC('g', 'f', 't', 'f');
        // This word is the only one that depends on the machine: 1 when the extension query
        // reports half-float filtering, else 0.
        options.words[4] = OGL::ExtensionQuery::Instance().supportsHalfFiltering() ? 1 : 0;
        // The same local block seeds all three transforms. Each setter copies it into its own
        // member first, so no node is left pointing at this local after the constructor returns.
        setFinalXocOptions(options);
        setPreCompositeXocOptions(options);
        setGamutTestXocOptions(options);
    } catch (...) {
        deleteNodes();
        throw;
    }
}

// The chain is emptied while the nodes still exist, because removeAllFilters disconnects each of
// them. An exception is swallowed, since one that left a destructor would end the program.
LqBlitPipe::~LqBlitPipe() {
    try {
        if (lqFSF_ != nullptr) lqFSF_->removeAllFilters();
    } catch (...) {
        // The pipe goes whatever the graph says.
    }
    deleteNodes();
}

// The order matters. The host texture is taken back while the 2D source still exists to be asked
// for its image, and the facade, whose controller had the nodes registered, goes before the nodes
// themselves. Pointers are cleared afterwards so that none is left dangling.
void LqBlitPipe::deleteNodes() noexcept {
    takeBackHostTexture();
    deleteTagged(lqFSF_);
    lqFSF_ = nullptr;
    deleteTagged(pInputNode2D_);
    deleteTagged(pOutputNode2D_);
    deleteTagged(pOutputNodeRECT_);
    deleteTagged(pInputNodeRECT_);
    deleteTagged(pPreCompositeXocNode_);
    deleteTagged(pFinalXocNode_);
    deleteTagged(pGamutTestXocNode_);
    deleteTagged(pGamutCompositeNode_);
    pInputNode2D_ = nullptr;
    pOutputNode2D_ = nullptr;
    pOutputNodeRECT_ = nullptr;
    pInputNodeRECT_ = nullptr;
    pPreCompositeXocNode_ = pFinalXocNode_ = pGamutTestXocNode_ = nullptr;
    pGamutCompositeNode_ = nullptr;
}

void LqBlitPipe::takeBackHostTexture() noexcept {
    // Null when the constructor failed before it made the 2D source; deleteNodes still calls this
    // method then.
    if (pInputNode2D_ == nullptr) return;
    try {
        ImageGPU* image = pInputNode2D_->getImageGPU();
        if (image == nullptr) return;
        // Detached first: whichever holder deletes the image, the host's texture never goes to
        // the texture pool.
        image->release();
        ImageGPU* taken = pInputNode2D_->releaseImageGPU();
        deleteTagged(taken);
    } catch (...) {
        // "wasReleased": another holder still shares the (now textureless) image and frees it.
        pInputNode2D_->clear();
    }
}

// Always starts from an empty chain, so the order below is the single place that fixes where a
// stage sits. The nodes are lent, not given, to the facade, so removeAllFilters drops its wrappers
// and the nodes survive to be pushed again. With 2D textures and only the final transform on, the
// result is pInputNode2D_, pFinalXocNode_, pOutputNode2D_.
void LqBlitPipe::rebuildChain() {
    lqFSF_->removeAllFilters();
    if (bUsesTextureRect_) {
        lqFSF_->pushBack(pInputNodeRECT_, entry(RectInput));
    } else {
        lqFSF_->pushBack(pInputNode2D_, entry(Input2D));
    }
    if (bPreCompositeXocTransform_) lqFSF_->pushBack(pPreCompositeXocNode_, entry(XocTransformEntry));
    if (bFinalXocTransform_) lqFSF_->pushBack(pFinalXocNode_, entry(XocTransformEntry));
    // The two go in as a pair, test directly before composite, because the facade takes the
    // composite's predecessor in the list to be the test. At least one colour transform must stand
    // ahead of them: the facade looks for it and for the node that feeds it.
    if (bGamutTest_) {
        lqFSF_->pushBack(pGamutTestXocNode_, entry(XocTransformEntry));
        lqFSF_->pushBack(pGamutCompositeNode_, entry(GamutComposite));
    }
    if (bUsesTextureRect_) {
        lqFSF_->pushBack(pOutputNodeRECT_, entry(RectOutput));
    } else {
        lqFSF_->pushBack(pOutputNode2D_, entry(Output2D));
    }
}

void LqBlitPipe::insertPreCompositeXocTransformNode() {
    bPreCompositeXocTransform_ = true;
    rebuildChain();
}
void LqBlitPipe::removePreCompositeXocTransformNode() {
    bPreCompositeXocTransform_ = false;
    rebuildChain();
}
void LqBlitPipe::insertFinalXocTransformNode() {
    bFinalXocTransform_ = true;
    rebuildChain();
}
void LqBlitPipe::removeFinalXocTransformNode() {
    bFinalXocTransform_ = false;
    rebuildChain();
}
void LqBlitPipe::insertGamutTestNodes() {
    bGamutTest_ = true;
    rebuildChain();
}
void LqBlitPipe::removeGamutTestNodes() {
    bGamutTest_ = false;
    rebuildChain();
}
void LqBlitPipe::insertCheckerBoardNode() {
    bCheckerBoard_ = true;
    rebuildChain();
}
void LqBlitPipe::removeCheckerBoardNode() {
    bCheckerBoard_ = false;
    rebuildChain();
}
void LqBlitPipe::insertHDRTonemapNode() {
    // Checked before the flag is set, so a refused call leaves the flag and the chain as they
    // were. setPrecision therefore has to come first.
    if (ePrecisionHint_ != ImageFilter::OUTPUT_PRECISION_16F) throw HDRPrecisionNotSetException();
    bHDRTonemap_ = true;
    rebuildChain();
}
void LqBlitPipe::removeHDRTonemapNode() {
    bHDRTonemap_ = false;
    rebuildChain();
}

void LqBlitPipe::setTransform(XocFilterGPU* node, XocTransform* transform) {
    // Tested before the node is touched, so a refused transform leaves the earlier one in place.
    if (!XocFilterGPU::isCompatible(transform)) throw XocGPUCompatibilityException();
    node->transform()->setValue(transform);
}
void LqBlitPipe::setPreCompositeXocTransform(XocTransform* transform) { setTransform(pPreCompositeXocNode_, transform); }
void LqBlitPipe::setFinalXocTransform(XocTransform* transform) { setTransform(pFinalXocNode_, transform); }
void LqBlitPipe::setGamutTestXocTransform(XocTransform* transform) { setTransform(pGamutTestXocNode_, transform); }

// The node is given the address of `copy`, not of `options`, so `copy` must be a member that lives
// as long as the node does. The caller's block may be a temporary.
void LqBlitPipe::setOptions(XocFilterGPU* node, _t_Xoc_Options& copy, const _t_Xoc_Options& options) {
    copy = options;
    node->options()->setValue(&copy);
}
void LqBlitPipe::setPreCompositeXocOptions(const _t_Xoc_Options& options) {
    setOptions(pPreCompositeXocNode_, preCompositeXocOptions_, options);
}
void LqBlitPipe::setFinalXocOptions(const _t_Xoc_Options& options) {
    setOptions(pFinalXocNode_, finalXocOptions_, options);
}
void LqBlitPipe::setGamutTestXocOptions(const _t_Xoc_Options& options) {
    setOptions(pGamutTestXocNode_, gamutTestXocOptions_, options);
}

void LqBlitPipe::setGamutCompositeColor(const float4& color) {
    gamutCompositeColor_ = color;
    // The parameter is looked up by name and by value type; a mismatch in either gives null and
    // fails the check below. The member has already taken the new colour by then.
    auto* colorParameter = dynamic_cast<Tidewire::Parameter<float4>*>(pGamutCompositeNode_->parameter(QorString("color")));
    QOR_ENFORCE_NOT_NULL(colorParameter);
    colorParameter->setValue(color);
}

void LqBlitPipe::setGamutCompositeOpacity(const float& opacity) {
    gamutCompositeOpacity_ = opacity;
    auto* opacityParameter = dynamic_cast<Tidewire::Parameter<float>*>(pGamutCompositeNode_->parameter(QorString("opacity")));
    QOR_ENFORCE_NOT_NULL(opacityParameter);
    opacityParameter->setValue(opacity);
}

void LqBlitPipe::setPrecision(ImageFilter::teOutputPrecisionHint precision, bool keepPrecisionToOutput) {
    ePrecisionHint_ = precision;
    bKeepPrecisionToOutput_ = keepPrecisionToOutput;
    propagatePrecisionHint();
}

void LqBlitPipe::propagatePrecisionHint() {
    // Nodes of both texture kinds and of stages that are switched off are set too, so a stage
    // inserted later already carries the current hint.
    setPrecisionOf(pInputNode2D_, ePrecisionHint_);
    setPrecisionOf(pInputNodeRECT_, ePrecisionHint_);
    setPrecisionOf(pPreCompositeXocNode_, ePrecisionHint_);
    const ImageFilter::teOutputPrecisionHint p = bKeepPrecisionToOutput_ ? ePrecisionHint_ : ImageFilter::OUTPUT_PRECISION_8;
    for (ImageFilter* node : {static_cast<ImageFilter*>(pFinalXocNode_), static_cast<ImageFilter*>(pOutputNode2D_),
                              static_cast<ImageFilter*>(pOutputNodeRECT_), static_cast<ImageFilter*>(pGamutTestXocNode_),
                              static_cast<ImageFilter*>(pGamutCompositeNode_)})
        setPrecisionOf(node, p);
}

// Needs a chain that starts with the 2D source, so at least one insert or remove call must have
// come first; an empty chain fails the second check. The host's texture is wrapped for the length
// of this call, then detached again.
void LqBlitPipe::process(const PositionExtentInWorldSpace& region, OGL::Texture2D* source,
                         const PositionExtentInWorldSpace& sourceRegion, OGL::Texture2D* target) {
    lqFSF_->setPrecisionHint(ePrecisionHint_);
    QOR_CHECK(!bUsesTextureRect_, "You must construct the class with usesTextureRect = false");
    QOR_CHECK(lqFSF_->beginFilters() != lqFSF_->endFilters() && (*lqFSF_->beginFilters())->pNode() == pInputNode2D_,
              "(*lqFSF_->beginFilters())->pNode() == pInputNode2D_");
    QOR_ENFORCE_NOT_NULL(source);
    pInputNode2D_->setDomainOfDefinition(sourceRegion);
    // The image starts at the origin with one world unit per texel, so a 640 x 480 source covers
    // (0, 0) to (640, 480).
    auto* image = QOR_NEW ImageGPU(PositionExtentInPixelSpace({0, 0}, {source->width(0), source->height(0)}), source,
                                   PixelExtentInWorldSpace(1.0f, 1.0f));
    pInputNode2D_->setImageGPU(image);
    pOutputNode2D_->setOutputTexture(target);
    pInputNode2D_->emit();
    lqFSF_->process(region);
    // Reached only when the run succeeded. After an exception the image stays in the source node
    // until reset or the destructor takes it back.
    takeBackHostTexture();
}

// The rectangle nodes are given the host's textures directly. No ImageGPU is made around the
// source, so there is nothing to take back afterwards.
void LqBlitPipe::process(const PositionExtentInWorldSpace& region, OGL::TextureRECT* source,
                         const PositionExtentInWorldSpace& sourceRegion, OGL::TextureRECT* target) {
    lqFSF_->setPrecisionHint(ePrecisionHint_);
    QOR_CHECK(bUsesTextureRect_, "You must construct the class with usesTextureRect = true");
    pInputNodeRECT_->setDomainOfDefinition(sourceRegion);
    pInputNodeRECT_->setInputTexture(source);
    pOutputNodeRECT_->setOutputTexture(target);
    lqFSF_->process(region);
}

bool LqBlitPipe::willRunInHardware() {
    bool result = true;
    for (auto it = lqFSF_->beginFilters(); it != lqFSF_->endFilters(); ++it) {
        auto* filter = dynamic_cast<ImageFilter*>((*it)->pNode());
        QOR_ENFORCE_NOT_NULL(filter);
        // The filter's call stands left of &&, so each filter is asked even after an earlier one
        // said no; swapping the operands would cut the queries short.
        result = filter->willRunInHardware() && result;
    }
    return result;
}

void LqBlitPipe::reset() {
    lqFSF_->reset();
    takeBackHostTexture();
}

}  // namespace Qor
