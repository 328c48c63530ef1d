// The base class of every node of an image graph: a data-flow node that also knows, in world
// space, where its output is defined (domain of definition, DOD), what its consumers need
// (region of interest, ROI) and what the next run computes (their intersection, the
// "ComputeRegion" parameter); the world-space size of the pixels of its inputs and output; the
// precision and channel count a CPU output is made with; and the platform (GPU texture or CPU
// memory) of its images.
//
// The image-graph controller drives the region and pixel-extent passes through the hooks here,
// then runs the graph. The base also gives CPU filters their whole run: it allocates the output
// image for the compute region, has the controller process it in row slices on the task threads
// and hands it to the output.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>

#include "framework/pixelhost/ImageBase.h"
#include "framework/pixelhost/ImageCPU.h"
#include "framework/tidewire/Node.h"
#include "framework/tidewire/NodeMetaData.h"
#include "framework/tidewire/Parameter.h"
#include "outside/qor_core/Geometry.h"
#include "outside/qor_core/Memory.h"

namespace Qor {

class LoomrunController;

// Node factories are asked for a node by `Tidewire::NodeTargetType` (1 GPU, 0 CPU); filters
// state where their images live as `TargetPlatform` (0 GPU, 1 CPU). The two encode the same idea
// with opposite numbers, so they are converted only by name, never by value.
TargetPlatform targetPlatformOf(Tidewire::NodeTargetType target);
Tidewire::NodeTargetType nodeTargetTypeOf(TargetPlatform platform);

class ImageFilter : public Tidewire::Node {
public:
    enum teOutputPrecisionHint : int32_t {
        OUTPUT_PRECISION_8 = 0,
        OUTPUT_PRECISION_16 = 1,
        OUTPUT_PRECISION_16F = 2,
        OUTPUT_PRECISION_32F = 3,
        // Nothing requested: the precision comes from the sink or from the first input image.
        OUTPUT_PRECISION_UNSPECIFIED = 4
    };
    // Image-input name -> the DOD of the filter that feeds that input, in name order.
    using InputDODMap = std::map<std::string, PositionExtentInWorldSpace>;
    using ComputeRegionParameter = Tidewire::Parameter<PositionExtentInWorldSpace>;
    using OutputPrecisionParameter = Tidewire::Parameter<teOutputPrecisionHint>;

    // Registers the parameters "ComputeRegion" (empty region) and "OutputPrecisionHint"
    // (`precision`); both platforms start unset.
    explicit ImageFilter(const char* name = "ImageFilter",
                         teOutputPrecisionHint precision = OUTPUT_PRECISION_UNSPECIFIED);
    // Frees the cloned outputs. The main output and the image inputs belong to the subclass.
    ~ImageFilter() override;

    // Node's text, then "  ROI: ...", "  DOD: ...", the pixel-extent rule and the pixel extents.
    void debugWrite(std::ostream& os) const override;
    // Lets go of the CPU result, then flushes as a node does.
    void flush() override;
    // The compute region in output pixels: width per row, height rows.
    BlockedRange rangeToProcess() const override;
    // Node's post-processing, after every cloned output got a share of the main output's image.
    void postProcess() override;

    // --- regions -------------------------------------------------------------------------
    // The part of input `inputName` needed to compute `region` of the output (base: the region).
    virtual PositionExtentInWorldSpace needed(const PositionExtentInWorldSpace& region, std::string inputName,
                                              const InputDODMap& inputDODs) const;
    // The part of the output that `region` of input `inputName` affects (base: the region).
    virtual PositionExtentInWorldSpace changed(const PositionExtentInWorldSpace& region, std::string inputName,
                                               const InputDODMap& inputDODs) const;
    // The union of `changed` of every input DOD, and of `generated` when the filter has an output.
    virtual PositionExtentInWorldSpace computeDomainOfDefinition();
    // Hands `needed` of this filter's ROI to the source of every image input.
    virtual void computeAndSetChildROIs();
    // The region the filter makes by itself (base: the region given to setGeneratedRegion).
    virtual PositionExtentInWorldSpace generated(const InputDODMap& inputDODs) const;
    virtual const PositionExtentInWorldSpace& domainOfDefinition() const { return domainOfDefinition_; }
    virtual const PositionExtentInWorldSpace& regionOfInterest() const { return regionOfInterest_; }
    virtual void setGeneratedRegion(const PositionExtentInWorldSpace& region) { generatedRegion_ = region; }
    void setDomainOfDefinition(const PositionExtentInWorldSpace& region) { domainOfDefinition_ = region; }
    void setRegionOfInterest(const PositionExtentInWorldSpace& region) { regionOfInterest_ = region; }

    // One consumer's ROI for one output; InternalException
    // "aParentROIs_.size() < totalNumberOfAllImageOutputs()" when every output already has one.
    void setParentROI(const PositionExtentInWorldSpace& region);
    // The ROI becomes the union of the parent ROIs (none: the ROI stays); InternalException
    // "aParentROIs_.size() == totalNumberOfAllImageOutputs()" unless every output has one.
    void computeUnionOfParentROIs();
    // Drops the parent ROIs a failed pass may have left.
    void clearParentROIs() { aParentROIs_.clear(); }
    // Input extents from the producers; the output extent from input 0 or as forced.
    void computePixelExtents();
    // From now on the output pixel extent is `pixelExtent`, whatever the inputs say.
    void setOutputPixelExtent(const PixelExtentInWorldSpace& pixelExtent);

    ComputeRegionParameter* computeRegionParameter();
    const ComputeRegionParameter* computeRegionParameter() const;

    // --- precision, channels, platforms --------------------------------------------------------
    OutputPrecisionParameter* outputPrecisionHintParameter();
    const OutputPrecisionParameter* outputPrecisionHintParameter() const;
    // An unspecified precision takes `hint`; the channel count is taken over from the source of
    // input 0 when the filter fixes none.
    void computeImageDescriptorInfo(teOutputPrecisionHint hint);
    void setImageDescInfoFromSource(bool fromSource) { bImageDescInfoFromSource_ = fromSource; }
    bool getImageDescInfoFromSource() const { return bImageDescInfoFromSource_; }
    TargetPlatform getInputTargetPlatform() const { return eInputTargetPlatform_; }
    TargetPlatform getOutputTargetPlatform() const { return eOutputTargetPlatform_; }
    virtual bool willRunInHardware() { return false; }

    // --- run -----------------------------------------------------------------------------
    // The output image stays the caller's: the main output and every clone hold it without
    // owning it. InternalException when the image does not live where the output does.
    virtual void setBoundOutputImage(ImageBase* image);
    // Allocates the CPU output once per run (no-op until the next internalProcess).
    virtual void prepareForRender();
    // The compute region in output pixels; for a CPU output also the output image (the bound
    // one, or a new one of the precision and channel count).
    virtual void allocateOutputImage();

    // --- connectors ----------------------------------------------------------------------
    // A new output like the main one (same name, node, flags; no data, no link), owned here,
    // that carries the main output's image after each run.
    Tidewire::OutputConnector* cloneImageOutput();
    uint64_t numberOfClonedImageOutputs() const { return aClonedImageOutputs_.size(); }
    Tidewire::OutputConnector* clonedImageOutput(uint64_t iImageOutput);
    const Tidewire::OutputConnector* clonedImageOutput(uint64_t iImageOutput) const;
    Tidewire::OutputConnector* imageOutput() { return pImageOutput_; }
    const Tidewire::OutputConnector* imageOutput() const { return pImageOutput_; }
    uint64_t numberOfImageOutputs_DEPRECATED_1_0() const { return pImageOutput_ != nullptr ? 1 : 0; }
    // The main output (when set) and every clone.
    uint64_t totalNumberOfAllImageOutputs() const;
    uint64_t numberOfImageInputs() const { return aImageInputs_.size(); }
    Tidewire::InputConnector* imageInput(uint64_t iImageInput);
    const Tidewire::InputConnector* imageInput(uint64_t iImageInput) const;
    Tidewire::InputConnector* imageInput(const QorString& name) { return input(name); }
    const Tidewire::InputConnector* imageInput(const QorString& name) const { return input(name); }

    // The controller that runs the node as an image-graph controller; null when it is not one.
    LoomrunController* loomrunController();
    const LoomrunController* loomrunController() const;

protected:
    // CPU filters: prepare, process the rows in slices, hand the image to a linked output.
    void internalProcess() override;
    virtual uint64_t getNumChannelsOutput() const;
    virtual teOutputPrecisionHint outputPrecisionHint() const;

    void setImageOutput(Tidewire::OutputConnector* output);
    void addImageInput(Tidewire::InputConnector* input);
    bool preparedForRender() const { return bPreparedForRender_; }
    std::shared_ptr<InputOutputImagePixelExtentSet> spPixelExtentSet() const { return spPixelExtentSet_; }
    // The filter whose output feeds image input i; InternalException "Enforce pOutput != NULL"
    // for an unlinked input, "Enforce pSource != NULL" for a producer that is no image filter.
    ImageFilter* sourceOfImageInput(uint64_t iImageInput) const;

    PositionExtentInWorldSpace domainOfDefinition_;
    QorVector<PositionExtentInWorldSpace> aParentROIs_;
    PositionExtentInWorldSpace regionOfInterest_;
    TargetPlatform eInputTargetPlatform_ = TARGET_PLATFORM_UNSET;
    TargetPlatform eOutputTargetPlatform_ = TARGET_PLATFORM_UNSET;
    bool bPreparedForRender_ = false;
    PositionExtentInPixelSpace outputPixelRegion_;
    uint64_t nOutputChannels_ = 0;
    uint64_t nSourceChannels_ = 0;
    std::shared_ptr<ImageCPU> resultCPU_;

private:
    InputDODMap inputDODMap() const;

    std::shared_ptr<ComputeRegionParameter> spComputeRegion_;
    std::shared_ptr<OutputPrecisionParameter> spOutputPrecision_;
    PositionExtentInWorldSpace generatedRegion_;
    PixelExtentInWorldSpace forcedOutputPixelExtent_{1.0f, 1.0f};
    bool bUseDefaultOutputPixelExtent_ = true;
    bool bImageDescInfoFromSource_ = false;
    Tidewire::OutputConnector* pImageOutput_ = nullptr;
    QorVector<Tidewire::OutputConnector*> aClonedImageOutputs_;
    QorVector<Tidewire::InputConnector*> aImageInputs_;
    std::shared_ptr<InputOutputImagePixelExtentSet> spPixelExtentSet_;
};

}  // namespace Qor

namespace Qor::Tidewire {
extern template class Parameter<PositionExtentInWorldSpace>;
extern template class Parameter<ImageFilter::teOutputPrecisionHint>;
}  // namespace Qor::Tidewire
