// The photo editor's display pipeline. Each display update runs a short fixed chain over the
// host's source and target textures through a filter-stack facade:
//
//   source -> [pre-composite colour transform] -> [final colour transform]
//          -> [gamut test and warning composite] -> sink
//
// with 2D textures (ImageGPUInput, which wraps the host's texture without a copy, and
// LqTexture2DOutput) or rectangle textures (LqTextureRECTInput and LqTextureRECTOutput), chosen
// at construction. The nodes are made through the node registry from the eight registry entries
// that initializeMetadata creates (the library's start-up calls it). The host's textures stay
// the host's: a wrapped source texture never goes to the texture pool.
#pragma once

#include <cstdint>

#include "framework/loomrun/nodes/ImageFilter.h"
#include "framework/tidewire/NodeMetaData.h"
#include "outside/qor_core/Exceptions.h"
#include "outside/qor_core/Geometry.h"
#include "outside/qor_core/ValueTypes.h"
#include "outside/xoc/XocTypes.h"

namespace Qor {

namespace OGL {
class Context;
class Texture2D;
class TextureRECT;
}  // namespace OGL

class ImageGPUInput;
class LqFilterStackFacade;
class LqGamutTestCompositeGPU;
class LqTexture2DOutput;
class LqTextureRECTInput;
class LqTextureRECTOutput;
class XocFilterGPU;

// insertHDRTonemapNode without the 16-bit float precision.
class HDRPrecisionNotSetException : public LogicalException {
public:
    HDRPrecisionNotSetException();
};

class LqBlitPipe {
public:
    // The host's working colour spaces; the pipe only stores the value.
    enum teWorkingColorSpace : int32_t {};

    // The registry entries of the pipe's node types (name space "Loomrun", vendor "Talvo",
    // version 1), shared by all pipes; they exist between initializeMetadata and
    // terminateMetadata.
    static void initializeMetadata();
    static void terminateMetadata();
    static const Tidewire::NodeMetaData* xocTransformMetadata();
    static const Tidewire::NodeMetaData* checkerBoardMetadata();
    static const Tidewire::NodeMetaData* toneMappingMetadata();
    static const Tidewire::NodeMetaData* rectInputMetadata();
    static const Tidewire::NodeMetaData* input2DMetadata();
    static const Tidewire::NodeMetaData* output2DMetadata();
    static const Tidewire::NodeMetaData* rectOutputMetadata();
    static const Tidewire::NodeMetaData* gamutCompositeMetadata();

    // Creates the facade on `context` and every node; the chain stays empty until the first
    // insert or remove operation. A failure tears the partly built pipe down.
    LqBlitPipe(OGL::Context* context, bool usesTextureRect);
    // Never throws; a host texture still wrapped by the 2D source (after a failed run) is
    // taken back first.
    ~LqBlitPipe();
    LqBlitPipe(const LqBlitPipe&) = delete;
    LqBlitPipe& operator=(const LqBlitPipe&) = delete;

    // Each sets or clears its stage and rebuilds the chain.
    void insertPreCompositeXocTransformNode();
    void removePreCompositeXocTransformNode();
    void insertFinalXocTransformNode();
    void removeFinalXocTransformNode();
    void insertGamutTestNodes();
    void removeGamutTestNodes();
    void insertCheckerBoardNode();
    void removeCheckerBoardNode();
    // HDRPrecisionNotSetException unless the precision is OUTPUT_PRECISION_16F.
    void insertHDRTonemapNode();
    void removeHDRTonemapNode();

    // XocGPUCompatibilityException (nothing changes) for a transform the GPU path cannot run.
    void setPreCompositeXocTransform(XocTransform* transform);
    void setFinalXocTransform(XocTransform* transform);
    void setGamutTestXocTransform(XocTransform* transform);
    // The pipe keeps a copy, to which the transform node's options parameter points.
    void setPreCompositeXocOptions(const _t_Xoc_Options& options);
    void setFinalXocOptions(const _t_Xoc_Options& options);
    void setGamutTestXocOptions(const _t_Xoc_Options& options);
    void setGamutCompositeColor(const float4& color);
    void setGamutCompositeOpacity(const float& opacity);
    // The working precision; with `keepPrecisionToOutput` also the nodes from the final
    // transform on work at it (else at 8 bits).
    void setPrecision(ImageFilter::teOutputPrecisionHint precision, bool keepPrecisionToOutput);
    void setWorkingColorSpace(teWorkingColorSpace space) { eWorkingColorSpace_ = space; }

    // One display update: `region` to compute, the source texture whose image covers
    // `sourceRegion`, the target texture. The texture kind must be the one chosen at
    // construction.
    void process(const PositionExtentInWorldSpace& region, OGL::Texture2D* source,
                 const PositionExtentInWorldSpace& sourceRegion, OGL::Texture2D* target);
    void process(const PositionExtentInWorldSpace& region, OGL::TextureRECT* source,
                 const PositionExtentInWorldSpace& sourceRegion, OGL::TextureRECT* target);
    // Every node of the chain will run in hardware (true for an empty chain).
    bool willRunInHardware();
    // Flushes the graph and takes a host texture still wrapped by the 2D source back.
    void reset();

    LqFilterStackFacade* facade() const { return lqFSF_; }
    XocFilterGPU* finalXocNode() const { return pFinalXocNode_; }
    XocFilterGPU* preCompositeXocNode() const { return pPreCompositeXocNode_; }
    XocFilterGPU* gamutTestXocNode() const { return pGamutTestXocNode_; }
    LqGamutTestCompositeGPU* gamutCompositeNode() const { return pGamutCompositeNode_; }
    ImageGPUInput* input2DNode() const { return pInputNode2D_; }
    LqTextureRECTInput* inputRECTNode() const { return pInputNodeRECT_; }
    LqTexture2DOutput* output2DNode() const { return pOutputNode2D_; }
    LqTextureRECTOutput* outputRECTNode() const { return pOutputNodeRECT_; }

private:
    void rebuildChain();
    void propagatePrecisionHint();
    void setTransform(XocFilterGPU* node, XocTransform* transform);
    void setOptions(XocFilterGPU* node, _t_Xoc_Options& copy, const _t_Xoc_Options& options);
    // Detaches the host texture from the image the 2D source holds and lets go of the image.
    void takeBackHostTexture() noexcept;
    void deleteNodes() noexcept;

    LqFilterStackFacade* lqFSF_ = nullptr;
    LqTexture2DOutput* pOutputNode2D_ = nullptr;
    ImageGPUInput* pInputNode2D_ = nullptr;
    LqTextureRECTOutput* pOutputNodeRECT_ = nullptr;
    LqTextureRECTInput* pInputNodeRECT_ = nullptr;
    XocFilterGPU* pFinalXocNode_ = nullptr;
    XocFilterGPU* pPreCompositeXocNode_ = nullptr;
    XocFilterGPU* pGamutTestXocNode_ = nullptr;
    LqGamutTestCompositeGPU* pGamutCompositeNode_ = nullptr;
    teWorkingColorSpace eWorkingColorSpace_{};
    bool bHDRTonemap_ = false;
    bool bCheckerBoard_ = false;
    bool bFinalXocTransform_ = false;
    bool bPreCompositeXocTransform_ = false;
    bool bGamutTest_ = false;
    bool bKeepPrecisionToOutput_ = false;
    bool bUsesTextureRect_ = false;
    ImageFilter::teOutputPrecisionHint ePrecisionHint_ = ImageFilter::OUTPUT_PRECISION_UNSPECIFIED;
    _t_Xoc_Options finalXocOptions_{};
    _t_Xoc_Options preCompositeXocOptions_{};
    _t_Xoc_Options gamutTestXocOptions_{};
    float4 gamutCompositeColor_{0.0f, 0.0f, 0.0f, 0.0f};
    float gamutCompositeOpacity_ = 0.0f;
};

}  // namespace Qor
