/*
 * Settles with a filter's neighbours what area, pixel extent, precision and channel count it works
 * in, then allocates and fills its CPU result. Domains of definition, pixel extents and channel
 * counts travel from producers to consumers, so those steps need the producers done first; regions
 * of interest travel back, so there the consumers come first. The run turns the compute region
 * into a pixel region, has the controller process it in slices and hands the image to the output
 * connector. Afterwards postProcess shares that image with the clones of the output.
 */
#include "framework/loomrun/nodes/ImageFilter.h"

#include <ostream>

#include "framework/loomrun/controllers/LoomrunController.h"
#include "framework/pixelhost/ImageGPU.h"
#include "framework/pixelhost/SIMDOptimizedFormat.h"
#include "framework/tidewire/Controller.h"
#include "framework/tidewire/TypedConnectors.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor::Tidewire {
template class Parameter<PositionExtentInWorldSpace>;
template class Parameter<ImageFilter::teOutputPrecisionHint>;
}  // namespace Qor::Tidewire

namespace Qor {

using Tidewire::ConstOutput;
using Tidewire::InputConnector;
using Tidewire::OutputConnector;
using Tidewire::OutputTemplate;

TargetPlatform targetPlatformOf(Tidewire::NodeTargetType target) {
    switch (target) {
    case Tidewire::eNodeTargetGPU: return TARGET_PLATFORM_GPU;
    case Tidewire::eNodeTargetCPU: return TARGET_PLATFORM_CPU;
    }
    QOR_THROW("Not implemented: node target type without a target platform");
}

Tidewire::NodeTargetType nodeTargetTypeOf(TargetPlatform platform) {
    switch (platform) {
    case TARGET_PLATFORM_GPU: return Tidewire::eNodeTargetGPU;
    case TARGET_PLATFORM_CPU: return Tidewire::eNodeTargetCPU;
    // An unset platform has no node target type and ends in the exception below.
    case TARGET_PLATFORM_UNSET: break;
    }
    QOR_THROW("Not implemented: target platform without a node target type");
}

namespace {

// The CPU pixel format of a precision and a channel count.
ImageCPU::tePixelFormat cpuPixelFormatFor(ImageFilter::teOutputPrecisionHint precision, uint64_t channels) {
    // Rows are channel counts 1 to 4, columns the precisions 8, 16, 16F and 32F. The hint is used
    // directly as the column index, so the order of the enumerators and of the columns must stay
    // the same. Three channels at OUTPUT_PRECISION_16F read row 2, column 2: RGB16F.
    static constexpr ImageCPU::tePixelFormat kFormats[4][4] = {
        {ImageCPU::PIXEL_FORMAT_LUMINANCE8, ImageCPU::PIXEL_FORMAT_LUMINANCE16, ImageCPU::PIXEL_FORMAT_LUMINANCE16F,
         ImageCPU::PIXEL_FORMAT_LUMINANCE32F},
        {ImageCPU::PIXEL_FORMAT_LUMINANCE_ALPHA8, ImageCPU::PIXEL_FORMAT_LUMINANCE_ALPHA16,
         ImageCPU::PIXEL_FORMAT_LUMINANCE_ALPHA16F, ImageCPU::PIXEL_FORMAT_LUMINANCE_ALPHA32F},
        {ImageCPU::PIXEL_FORMAT_RGB8, ImageCPU::PIXEL_FORMAT_RGB16, ImageCPU::PIXEL_FORMAT_RGB16F,
         ImageCPU::PIXEL_FORMAT_RGB32F},
        {ImageCPU::PIXEL_FORMAT_RGBA8, ImageCPU::PIXEL_FORMAT_RGBA16, ImageCPU::PIXEL_FORMAT_RGBA16F,
         ImageCPU::PIXEL_FORMAT_RGBA32F},
    };
    // Zero channels, which getNumChannelsOutput returns while no count is known, is refused here
    // before it could wrap around in `channels - 1`.
    if (channels < 1 || channels > 4)
        QOR_THROW("Not implemented: pixelFormat not supported in ImageFilter::allocateOutputImage()");
    if (precision < ImageFilter::OUTPUT_PRECISION_8 || precision > ImageFilter::OUTPUT_PRECISION_32F)
        QOR_THROW("Not implemented: Data type not supported in ImageFilter::allocateOutputImage()");
    return kFormats[channels - 1][precision];
}

// The image data a bound output of this connector may hold: the image itself, as the output's
// type sees it. An image of the other platform is refused: the output would read it as the
// wrong class.
const void* boundDataFor(const OutputConnector& output, ImageBase* image) {
    // Null needs no type check and is passed on as null for either kind of output.
    if (image == nullptr) return nullptr;
    if (dynamic_cast<const OutputTemplate<ImageCPU>*>(&output) != nullptr) {
        // The result travels as an untyped pointer, so it has to be the address of the ImageCPU
        // object itself. The address of its ImageBase part may differ, hence the cast before the
        // return.
        auto* cpu = dynamic_cast<ImageCPU*>(image);
        QOR_CHECK(cpu != nullptr, "a CPU image output is bound to an ImageCPU");
        return cpu;
    }
    if (dynamic_cast<const OutputTemplate<ImageGPU>*>(&output) != nullptr) {
        auto* gpu = dynamic_cast<ImageGPU*>(image);
        QOR_CHECK(gpu != nullptr, "a GPU image output is bound to an ImageGPU");
        return gpu;
    }
    QOR_THROW("pOutputGPU != 0 || pOutputCPU != 0");
}

}  // namespace

// --- construction and connectors --------------------------------------------------------------

ImageFilter::ImageFilter(const char* name, teOutputPrecisionHint precision)
    : Node(QorString(name)),
      spComputeRegion_(ComputeRegionParameter::create(PositionExtentInWorldSpace(), QorString("ComputeRegion"))),
      spOutputPrecision_(OutputPrecisionParameter::create(precision, QorString("OutputPrecisionHint"))),
      spPixelExtentSet_(makeShared<InputOutputImagePixelExtentSet>()) {
    registerParameter(spComputeRegion_.get());
    registerParameter(spOutputPrecision_.get());
}

ImageFilter::~ImageFilter() {
    // Only the clones are deleted: cloneImageOutput allocated them. The connectors passed to
    // setImageOutput and addImageInput stay the property of whoever made them.
    for (OutputConnector* clone : aClonedImageOutputs_) deleteTagged(clone);
    aClonedImageOutputs_.clear();
}

void ImageFilter::setImageOutput(OutputConnector* output) {
    addOutput(output);
    pImageOutput_ = output;
}

void ImageFilter::addImageInput(InputConnector* input) {
    // Reserving first means push_back cannot fail after addInput has registered the connector, so
    // the node's inputs and the image input list stay in step.
    aImageInputs_.reserve(aImageInputs_.size() + 1);
    addInput(input);
    aImageInputs_.push_back(input);
}

// Adds a further output of the same type as the image output, for a second consumer of the same
// image. It has to follow setImageOutput. The filter keeps ownership of the returned connector,
// and postProcess gives it its image after each run.
OutputConnector* ImageFilter::cloneImageOutput() {
    QOR_ENFORCE_NOT_NULL(pImageOutput_);
    ScopedPtr<OutputConnector> clone;
    if (auto* pOutputGPU = dynamic_cast<ConstOutput<ImageGPU>*>(pImageOutput_)) {
        // The cast to the base class selects the constructor that takes any connector, not the
        // copy constructor.
        clone.reset(QOR_NEW ConstOutput<ImageGPU>(static_cast<const OutputConnector&>(*pOutputGPU)));
    } else if (auto* pOutputCPU = dynamic_cast<ConstOutput<ImageCPU>*>(pImageOutput_)) {
        clone.reset(QOR_NEW ConstOutput<ImageCPU>(static_cast<const OutputConnector&>(*pOutputCPU)));
    } else {
        QOR_THROW("pOutputGPU != 0 || pOutputCPU != 0");
    }
    // The scoped pointer still owns the clone here. If addOutput throws, the list entry is taken
    // back and the scoped pointer deletes the clone, so the destructor never meets a dangling
    // pointer.
    aClonedImageOutputs_.push_back(clone.get());
    try {
        addOutput(clone.get());
    } catch (...) {
        aClonedImageOutputs_.pop_back();
        throw;
    }
    return clone.release();
}

OutputConnector* ImageFilter::clonedImageOutput(uint64_t iImageOutput) {
    QOR_RANGE_CHECK(iImageOutput < numberOfClonedImageOutputs());
    return aClonedImageOutputs_[iImageOutput];
}

const OutputConnector* ImageFilter::clonedImageOutput(uint64_t iImageOutput) const {
    QOR_RANGE_CHECK(iImageOutput < numberOfClonedImageOutputs());
    return aClonedImageOutputs_[iImageOutput];
}

// Counts the image output and its clones, which is the number of consumer regions setParentROI
// accepts in one pass. One clone makes 2, while the only valid clone index is 0.
uint64_t ImageFilter::totalNumberOfAllImageOutputs() const {
    return aClonedImageOutputs_.size() + (pImageOutput_ != nullptr ? 1 : 0);
}

InputConnector* ImageFilter::imageInput(uint64_t iImageInput) {
    QOR_RANGE_CHECK(iImageInput < numberOfImageInputs());
    return aImageInputs_[iImageInput];
}

const InputConnector* ImageFilter::imageInput(uint64_t iImageInput) const {
    QOR_RANGE_CHECK(iImageInput < numberOfImageInputs());
    return aImageInputs_[iImageInput];
}

// Throws when the input is not connected or its producer is not an ImageFilter. The region, extent
// and channel steps go through here, so they need a graph whose image inputs are all wired.
ImageFilter* ImageFilter::sourceOfImageInput(uint64_t iImageInput) const {
    const OutputConnector* pOutput = imageInput(iImageInput)->connectedOutput();
    QOR_ENFORCE_NOT_NULL(pOutput);
    ImageFilter* pSource = dynamic_cast<ImageFilter*>(pOutput->node());
    QOR_ENFORCE_NOT_NULL(pSource);
    return pSource;
}

// Null without a controller, and also when the controller is of another class.
LoomrunController* ImageFilter::loomrunController() { return dynamic_cast<LoomrunController*>(controller()); }

const LoomrunController* ImageFilter::loomrunController() const {
    return dynamic_cast<const LoomrunController*>(controller());
}

// --- regions ----------------------------------------------------------------------------------

PositionExtentInWorldSpace ImageFilter::needed(const PositionExtentInWorldSpace& region, std::string,
                                               const InputDODMap&) const {
    // By default an input has to supply exactly the region asked of the output, whatever the
    // input's name.
    return region;
}

PositionExtentInWorldSpace ImageFilter::changed(const PositionExtentInWorldSpace& region, std::string,
                                                const InputDODMap&) const {
    // By default an input area affects the same area of the output, so an input's DOD passes
    // through unaltered.
    return region;
}

PositionExtentInWorldSpace ImageFilter::generated(const InputDODMap&) const { return generatedRegion_; }

// Keyed by input name, so the image inputs of one filter need distinct names; of two equal names
// only the later input's DOD would remain. A filter without image inputs gets an empty map.
ImageFilter::InputDODMap ImageFilter::inputDODMap() const {
    InputDODMap map;
    for (uint64_t i = 0; i < numberOfImageInputs(); ++i)
        map[std::string(imageInput(i)->name().c_str())] = sourceOfImageInput(i)->domainOfDefinition();
    return map;
}

PositionExtentInWorldSpace ImageFilter::computeDomainOfDefinition() {
    PositionExtentInWorldSpace result;
    const InputDODMap map = inputDODMap();
    // The result grows to take in what each input contributes. With the default `changed`, inputs
    // covering (0, 0, 4, 4) and (4, 0, 4, 4) give (0, 0, 8, 4).
    for (const auto& [name, dod] : map) result.include(changed(dod, name, map));
    // A filter without an image output, such as a sink, generates nothing of its own.
    if (pImageOutput_ != nullptr) result.include(generated(map));
    return result;
}

// Sends each producer the part of its image that this filter's region of interest needs. That
// region must be final by now, so computeUnionOfParentROIs comes first. A producer feeding two
// inputs gets two separate calls.
void ImageFilter::computeAndSetChildROIs() {
    const InputDODMap map = inputDODMap();
    for (uint64_t i = 0; i < numberOfImageInputs(); ++i) {
        const PositionExtentInWorldSpace r = needed(regionOfInterest_, std::string(imageInput(i)->name().c_str()), map);
        sourceOfImageInput(i)->setParentROI(r);
    }
}

void ImageFilter::setParentROI(const PositionExtentInWorldSpace& region) {
    // Each image output may report one region per pass. A filter with one clone takes two; a third
    // means the list was not emptied by computeUnionOfParentROIs in between.
    QOR_CHECK(aParentROIs_.size() < totalNumberOfAllImageOutputs(),
              "aParentROIs_.size() < totalNumberOfAllImageOutputs()");
    aParentROIs_.push_back(region);
}

void ImageFilter::computeUnionOfParentROIs() {
    // With no consumer region reported, the present region of interest stays, as a sink needs.
    if (aParentROIs_.empty()) return;
    // Every image output must have reported. Merging earlier would lose the area a later consumer
    // needs.
    QOR_CHECK(aParentROIs_.size() == totalNumberOfAllImageOutputs(),
              "aParentROIs_.size() == totalNumberOfAllImageOutputs()");
    regionOfInterest_ = PositionExtentInWorldSpace();
    for (const PositionExtentInWorldSpace& roi : aParentROIs_) regionOfInterest_.include(roi);
    // Emptied so that the next pass counts from zero; otherwise setParentROI would soon refuse.
    aParentROIs_.clear();
}

// Copies each producer's output extent to this filter's inputs, then picks the extent of its own
// output. Producers must have done this before, because the lookup by connector name inserts a
// default extent where none is recorded.
void ImageFilter::computePixelExtents() {
    for (uint64_t i = 0; i < numberOfImageInputs(); ++i) {
        ImageFilter* pSource = sourceOfImageInput(i);
        const std::string producerOutput(imageInput(i)->connectedOutput()->name().c_str());
        spPixelExtentSet_->inputImages[std::string(imageInput(i)->name().c_str())] =
            pSource->spPixelExtentSet_->outputImages[producerOutput];
    }
    if (pImageOutput_ == nullptr) return;
    // Input 0 decides by default; the other inputs have no say. A filter without image inputs, or
    // one given an extent through setOutputPixelExtent, uses the stored extent.
    const PixelExtentInWorldSpace value =
        bUseDefaultOutputPixelExtent_ && numberOfImageInputs() > 0
            ? spPixelExtentSet_->inputImages[std::string(imageInput(0)->name().c_str())]
            : forcedOutputPixelExtent_;
    spPixelExtentSet_->outputImages[std::string(pImageOutput_->name().c_str())] = value;
}

void ImageFilter::setOutputPixelExtent(const PixelExtentInWorldSpace& pixelExtent) {
    forcedOutputPixelExtent_ = pixelExtent;
    bUseDefaultOutputPixelExtent_ = false;
}

ImageFilter::ComputeRegionParameter* ImageFilter::computeRegionParameter() {
    QOR_ENFORCE_NOT_NULL(spComputeRegion_.get());
    return spComputeRegion_.get();
}

const ImageFilter::ComputeRegionParameter* ImageFilter::computeRegionParameter() const {
    QOR_ENFORCE_NOT_NULL(spComputeRegion_.get());
    return spComputeRegion_.get();
}

// --- precision and channels -------------------------------------------------------------------

ImageFilter::OutputPrecisionParameter* ImageFilter::outputPrecisionHintParameter() {
    QOR_ENFORCE_NOT_NULL(spOutputPrecision_.get());
    return spOutputPrecision_.get();
}

const ImageFilter::OutputPrecisionParameter* ImageFilter::outputPrecisionHintParameter() const {
    QOR_ENFORCE_NOT_NULL(spOutputPrecision_.get());
    return spOutputPrecision_.get();
}

ImageFilter::teOutputPrecisionHint ImageFilter::outputPrecisionHint() const {
    return outputPrecisionHintParameter()->value();
}

// The filter's own count wins over the one taken from its source. Zero stands for unknown in both
// fields, so a zero result means neither is known.
uint64_t ImageFilter::getNumChannelsOutput() const {
    return nOutputChannels_ != 0 ? nOutputChannels_ : nSourceChannels_;
}

void ImageFilter::computeImageDescriptorInfo(teOutputPrecisionHint hint) {
    // A precision already set on this filter is kept; the hint only fills a gap.
    if (outputPrecisionHint() == OUTPUT_PRECISION_UNSPECIFIED) outputPrecisionHintParameter()->setValue(hint);
    // Only a filter with inputs, an image output and no known count asks the producer of input 0,
    // which must have its own count by then. If that producer has 4 channels, nSourceChannels_
    // becomes 4 here and is passed on to the next filter in the same way.
    const ImageFilter* channelSource = this;
    if (numberOfImageInputs() > 0 && pImageOutput_ != nullptr && getNumChannelsOutput() == 0)
        channelSource = sourceOfImageInput(0);
    nSourceChannels_ = channelSource->getNumChannelsOutput();
}

// --- run --------------------------------------------------------------------------------------

void ImageFilter::allocateOutputImage() {
    const PositionExtentInWorldSpace region = computeRegionParameter()->value();
    PixelExtentInWorldSpace pixelExtent;
    if (pImageOutput_ != nullptr) {
        const auto& outputs = spPixelExtentSet_->outputImages;
        const auto it = outputs.find(std::string(pImageOutput_->name().c_str()));
        // Without a recorded extent the conversion uses a default-constructed one.
        if (it != outputs.end()) pixelExtent = it->second;
    }
    outputPixelRegion_ = worldToPixelSpace(region, pixelExtent);
    if (eOutputTargetPlatform_ != TARGET_PLATFORM_CPU) return;

    if (pImageOutput_ != nullptr && pImageOutput_->bound()) {
        // The caller's image: used as it is, never freed here.
        auto* pOutput = dynamic_cast<OutputTemplate<ImageCPU>*>(pImageOutput_);
        QOR_ENFORCE_NOT_NULL(pOutput);
        QOR_CHECK(!pOutput->dataHolder().empty(), "the bound output holds an ImageCPU");
        resultCPU_ = pOutput->dataHolder().sharedPointer();
        return;
    }
    // A repeated call keeps the image. This relies on internalProcess and flush dropping it, or
    // the next run would write into an old result.
    if (resultCPU_ != nullptr) return;

    ImageCPU::tePixelFormat format = ImageCPU::PIXEL_FORMAT_UNDEFINED;
    if (bImageDescInfoFromSource_ && numberOfImageInputs() > 0) {
        // Only a CPU image of input 0 tells a CPU pixel format.
        const auto* pInput = dynamic_cast<const Tidewire::InputTemplate<ImageCPU>*>(imageInput(0));
        if (pInput != nullptr && pInput->hasData()) {
            const ImageCPU& source = pInput->dataReference();
            format = source.pixelFormat();
            // An RGB8 input with no count known here gives 3 channels. A 16F hint then makes the
            // output RGB16F, while an unspecified hint leaves it RGB8 like the input.
            const uint64_t channels = getNumChannelsOutput() != 0 ? getNumChannelsOutput() : nChannels(format);
            nSourceChannels_ = channels;
            if (outputPrecisionHintParameter()->value() != OUTPUT_PRECISION_UNSPECIFIED)
                format = cpuPixelFormatFor(outputPrecisionHint(), channels);
        }
    }
    // No CPU source told the format, so the hint and the channel count must both be known;
    // cpuPixelFormatFor throws if either is not.
    if (format == ImageCPU::PIXEL_FORMAT_UNDEFINED)
        format = cpuPixelFormatFor(outputPrecisionHint(), getNumChannelsOutput());

    ImageCPU* image;
    // Formats with 32 bits per channel get their storage from the SIMD helper; all narrower ones,
    // such as RGBA16F, are constructed directly.
    if (channelSizeBits(format) == 32) {
        image = Pixelhost::getBlankSIMDOptimized32FFormat(format, outputPixelRegion_.extent, pixelExtent,
                                                          outputPixelRegion_.position);
    } else {
        image = QOR_NEW ImageCPU(format, outputPixelRegion_, pixelExtent);
    }
    // Releasable, so a sink can hand the image out of the graph.
    resultCPU_ = Tidewire::detail::ownShared(image);
}

// May be called ahead of the run: the flag turns the second call, made by internalProcess, into a
// no-op. For a platform other than CPU it only sets the flag.
void ImageFilter::prepareForRender() {
    if (bPreparedForRender_) return;
    if (eOutputTargetPlatform_ == TARGET_PLATFORM_CPU) allocateOutputImage();
    bPreparedForRender_ = true;
}

void ImageFilter::internalProcess() {
    prepareForRender();
    // Cleared before the slices run, so the next run prepares again even if this one throws.
    bPreparedForRender_ = false;
    QOR_ENFORCE_NOT_NULL(controller());
    controller()->processSlices(this);
    // This default run is for filters with an ImageCPU output. One with a GPU output or none would
    // fail here and has to bring its own internalProcess.
    auto* pOutput = dynamic_cast<ConstOutput<ImageCPU>*>(pImageOutput_);
    QOR_ENFORCE_NOT_NULL(pOutput);
    if (pOutput->connectedInput() != nullptr) pOutput->setData(resultCPU_);
    // Drops the filter's own reference. Consumers may still hold the image, and the next run must
    // allocate a fresh one instead of overwriting theirs.
    resultCPU_.reset();
}

Tidewire::Node::BlockedRange ImageFilter::rangeToProcess() const {
    // An undefined region has no rows.
    const ExtentInPixelSpace& extent = outputPixelRegion_.extent;
    BlockedRange range;
    // Tested before the cast, since a negative extent would turn into a huge unsigned count: -1
    // would become 18446744073709551615.
    range.width = extent.width > 0 ? uint64_t(extent.width) : 0;
    range.height = extent.height > 0 ? uint64_t(extent.height) : 0;
    range.reserved = 0;
    return range;
}

// Gives every clone the image that the run left in the image output. Only the pointer is shared,
// so all consumers see the same pixels.
void ImageFilter::postProcess() {
    if (!aClonedImageOutputs_.empty()) {
        auto* pOutputGPU = dynamic_cast<ConstOutput<ImageGPU>*>(pImageOutput_);
        auto* pOutputCPU = dynamic_cast<ConstOutput<ImageCPU>*>(pImageOutput_);
        QOR_CHECK(pOutputGPU != nullptr || pOutputCPU != nullptr, "pOutputGPU != 0 || pOutputCPU != 0");
        for (OutputConnector* clone : aClonedImageOutputs_) {
            if (pOutputGPU != nullptr) {
                // The static cast holds because cloneImageOutput makes each clone with the type of
                // the image output, which does not change per clone.
                static_cast<ConstOutput<ImageGPU>*>(clone)->setData(pOutputGPU->dataHolder().sharedPointer());
            } else {
                static_cast<ConstOutput<ImageCPU>*>(clone)->setData(pOutputCPU->dataHolder().sharedPointer());
            }
        }
    }
    Node::postProcess();
}

// Binds the image output and its clones to the same image, so consumers on either see one result.
// An image of the wrong platform throws in boundDataFor before the connector is touched.
void ImageFilter::setBoundOutputImage(ImageBase* image) {
    if (pImageOutput_ != nullptr) pImageOutput_->setBoundData(boundDataFor(*pImageOutput_, image));
    for (OutputConnector* clone : aClonedImageOutputs_) clone->setBoundData(boundDataFor(*clone, image));
}

void ImageFilter::flush() {
    // An image left by a prepared or interrupted run goes too; allocateOutputImage would otherwise
    // take it up again with its old size and format.
    resultCPU_.reset();
    Node::flush();
}

void ImageFilter::debugWrite(std::ostream& os) const {
    Node::debugWrite(os);
    os << "  ROI: " << regionOfInterest() << "\n";
    os << "  DOD: " << domainOfDefinition() << "\n";
    if (bUseDefaultOutputPixelExtent_) {
        os << "  use the default output pixel extent\n";
    } else {
        os << "  forced output pixel extent " << forcedOutputPixelExtent_ << "\n";
    }
    os << "Pixel extent set:\n" << *spPixelExtentSet_;
}

}  // namespace Qor
