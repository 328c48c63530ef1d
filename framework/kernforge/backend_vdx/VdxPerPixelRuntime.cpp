/*
 * Runs a kernel's per-pixel code over a region of the first output image. A run checks the images,
 * chooses between the general and the pointwise function, describes each input image in
 * m_resources and binds it to the context, then hands rectangle, output and code to
 * executePerPixel. The choice is kept in m_bPointwise, so it must be made before Execute, which
 * also reads the pointwise input from the descriptors just filled. The lane width comes from the
 * compiled general function and decides which sampling routines are installed.
 */
#include "framework/kernforge/backend_vdx/VdxPerPixelRuntime.h"

#include "framework/kernforge/Kernel.h"
#include "framework/kernforge/backend_vdx/VdxRuntimeContext.h"
#include "framework/kernforge/jit/core/CpuFeatures.h"
#include "framework/kernforge/jit/core/ShaderTokens.h"
#include "framework/kernforge/jit/runtime/CCodeContainer.h"
#include "framework/kernforge/jit/runtime/IShaderContext.h"
#include "framework/kernforge/jit/runtime/SamplerRoutines.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor::Kernforge {

namespace WS = WGFShaderCompiler;

namespace {

using F = ImageCPU::tePixelFormat;

// Pairs of the sampler table: {nearest, linear}.
enum Pair : uint32_t { k4F1 = 0, k4F2, k4F4, k4F3, k4Blocked, k4U8, k4F4Sse41, k4F3Sse41, k4U8Sse41, k8F4, k8F3, k8F2, k8F1 };

// The routine table alternates nearest and linear, so pair p occupies entries 2p and 2p + 1: k4F3
// is 3 and uses entries 6 and 7. Both pointers are stored twice, in the named fields and in the
// slots given by the caller for its lane width.
void usePair(WS::VdxResourceDesc& d, Pair pair, uint32_t nearestSlot, uint32_t linearSlot) {
    void* nearest = reinterpret_cast<void*>(WS::SamplerRoutineTable[2 * pair]);
    void* linear = reinterpret_cast<void*>(WS::SamplerRoutineTable[2 * pair + 1]);
    d.SampleNearest = nearest;
    d.SampleLinear = linear;
    d.RoutineAt(nearestSlot) = nearest;
    d.RoutineAt(linearSlot) = linear;
}

}  // namespace

// Sorts formats by how a channel is stored: 0 for integers, 1 for 32-bit floats, 2 for 16-bit
// floats. Any other format throws.
int32_t formatSampleKind(F format) {
    switch (format) {
        case F::PIXEL_FORMAT_BGR8: case F::PIXEL_FORMAT_BGRA8: case F::PIXEL_FORMAT_RGB8: case F::PIXEL_FORMAT_RGBA8:
        case F::PIXEL_FORMAT_RGB16: case F::PIXEL_FORMAT_RGBA16: case F::PIXEL_FORMAT_LUMINANCE8:
        case F::PIXEL_FORMAT_LUMINANCE16: case F::PIXEL_FORMAT_LUMINANCE_ALPHA8:
            return 0;
        case F::PIXEL_FORMAT_RGB32F: case F::PIXEL_FORMAT_RGBA32F: case F::PIXEL_FORMAT_LUMINANCE32F:
        case F::PIXEL_FORMAT_LUMINANCE_ALPHA32F:
            return 1;
        case F::PIXEL_FORMAT_RGB16F: case F::PIXEL_FORMAT_RGBA16F: case F::PIXEL_FORMAT_LUMINANCE16F:
        case F::PIXEL_FORMAT_LUMINANCE_ALPHA16F:
            return 2;
        default: QOR_THROW("!\"PIXEL_FORMAT_UNDEFINED\"");
    }
}

// With `normalized` the factor takes stored values to the unit scale, otherwise back: an 8-bit 255
// times 1/255 gives 1.0, and 1.0 times 255 gives 255. For 16-bit integers 1.0 corresponds to
// 32768. Float formats need no scaling in either direction.
float formatChannelScale(F format, bool normalized) {
    switch (format) {
        case F::PIXEL_FORMAT_BGR8: case F::PIXEL_FORMAT_BGRA8: case F::PIXEL_FORMAT_RGB8: case F::PIXEL_FORMAT_RGBA8:
        case F::PIXEL_FORMAT_LUMINANCE8: case F::PIXEL_FORMAT_LUMINANCE_ALPHA8:
            return normalized ? 1.0f / 255.0f : 255.0f;
        case F::PIXEL_FORMAT_RGB16: case F::PIXEL_FORMAT_RGBA16: case F::PIXEL_FORMAT_LUMINANCE16:
            return normalized ? 1.0f / 32768.0f : 32768.0f;
        case F::PIXEL_FORMAT_RGB32F: case F::PIXEL_FORMAT_RGBA32F: case F::PIXEL_FORMAT_LUMINANCE32F:
        case F::PIXEL_FORMAT_LUMINANCE_ALPHA32F: case F::PIXEL_FORMAT_RGB16F: case F::PIXEL_FORMAT_RGBA16F:
        case F::PIXEL_FORMAT_LUMINANCE16F: case F::PIXEL_FORMAT_LUMINANCE_ALPHA16F:
            return 1.0f;
        case F::PIXEL_FORMAT_UNDEFINED: QOR_THROW("!\"PIXEL_FORMAT_UNDEFINED\"");
        default: QOR_THROW(std::string("Not implemented: ") + "ePixelFormat in pixelExtent().");
    }
}

// Called while the base class is being initialised, before any member is set, so it works on the
// init object's functions. The general function must exist even if the pointwise one will run.
static int32_t widthOf(const VdxPerPixelCompiledFunctions& f) {
    QOR_ASSERT(f.srcFunc() && f.srcFunc()->spCodeContainer);
    return static_cast<int32_t>(f.srcFunc()->spCodeContainer->GetWidth());
}

// Only the address of `init` is kept and run reads it again, so the init object must outlive this
// runtime. Its constant buffers are bound once here, not on each run.
VdxPerPixelRuntime::VdxPerPixelRuntime(const VdxPerPixelRuntimeInit& init)
    : VdxRuntimeBase(widthOf(*init.compiledFunctions()), init.compiledFunctions()->getContextInfo()),
      m_spCompiledFunctions(init.compiledFunctions()),
      m_spKernel(init.compiledFunctions()->kernel()),
      m_pInit(&init) {
    if (m_pContext != nullptr) m_pContext->bindConstantBuffers(init.getConstantData());
}

VdxPerPixelRuntime::~VdxPerPixelRuntime() {
    m_spKernel.reset();
    m_spCompiledFunctions.reset();
}

// All images must have a float format and at least one output is required. Only the first output
// in the map's order is written; the region selects the pixels.
void VdxPerPixelRuntime::run(const std::shared_ptr<CPUInputOutputImageSet>& pImages,
                             const PositionExtentInImageSpace& region) {
    QOR_CHECK(pImages != nullptr, "pImages");
    for (const auto& [name, image] : pImages->inputImages)
        QOR_CHECK(isFloat(image->pixelFormat()), "Qor::isFloat(i->second->pixelFormat())");
    for (const auto& [name, image] : pImages->outputImages)
        QOR_CHECK(isFloat(image->pixelFormat()), "Qor::isFloat(i->second->pixelFormat())");
    // Without an output image there is nothing to write.
    QOR_CHECK(!pImages->outputImages.empty(), "!pImages->outputImages.empty()");

    const VdxPerPixelCompiledFunctions& f = *m_spCompiledFunctions;
    const ImageCPU& output = *pImages->outputImages.begin()->second;
    // The pointwise function is used only if all conditions hold: it exists, there is at most one
    // input, and pixel sizes are 1 by 1 with zero offsets. Two inputs, or an output with pixels of
    // 2 by 1, lead to the general function.
    m_bPointwise = f.pointwiseFunc() != nullptr && pImages->inputImages.size() <= 1 &&
                   output.pixelExtent() == PixelExtentInWorldSpace(1.0f, 1.0f) && m_pInit->getAllPixelSize11() &&
                   m_pInit->getAllOffset00();
    const VdxFunction& chosen = m_bPointwise ? *f.pointwiseFunc() : *f.srcFunc();
    // Code compiled for optimised buffers must not meet other buffers, so the run is refused
    // before any resource is set up. The test looks at the chosen function, as the two may be
    // compiled differently.
    if (chosen.bCompiledForSIMDOptimizedBuffers && !m_pInit->getAllUsingSIMDOptsSafe()) {
        if (m_bPointwise)
            QOR_THROW("false && \"Pointwise kernel compiled for SIMD Optimized buffers, but different buffers in use!\"");
        QOR_THROW("false && \"Non-Pointwise kernel compiled for SIMD Optimized buffers, but different buffers in use!\"");
    }
    // The register map is taken from the general function in both cases, so input slots follow its
    // numbering even for a pointwise run.
    SetupSamplerResources(m_resources, m_numTextures, pImages->inputImages, f.srcFunc()->spSM4RegMap);
    Execute(pImages, region, m_pInit->getAllUsingSIMDOptsSafe());
}

// Fills one descriptor per input image at the image's register index and binds it. The array needs
// room for at least as many entries as there are images.
void VdxPerPixelRuntime::SetupSamplerResources(WS::VdxResourceDesc* pRsrc, uint64_t numResources,
                                               const std::map<std::string, const ImageCPU*>& inputImages,
                                               const std::shared_ptr<RegisterMap>& pMap) {
    QOR_CHECK(inputImages.size() <= numResources, "inputImages.size() <= numResources");
    QOR_CHECK(pRsrc != nullptr, "pRsrc");
    QOR_ASSERT(pMap);
    // Clears what an earlier run left, so a slot without an image this time does not keep an old
    // pixel pointer.
    for (uint64_t i = 0; i < numResources; ++i) pRsrc[i] = WS::VdxResourceDesc();
    // Slot 0 starts out describing four channels of one byte, 32 bits in all. An image at index 0
    // overwrites these format fields, while the header values stay.
    WS::VdxResourceDesc& d0 = pRsrc[0];
    d0.Header[0] = d0.Header[1] = 1;
    d0.BitsPerPixel = 32;
    d0.Channels = 4;
    d0.BytesPerChannel = 1;
    d0.FormatScale = 1.0f / 255.0f;
    d0.PixelSize[0] = 4;

    const auto& interfaceInputs = m_spKernel->kernelInterface().inputMap();
    const int32_t width = m_pContext != nullptr ? m_pContext->width() : 1;
    for (const auto& [name, image] : inputImages) {
        // An image that is not in the kernel's interface, or has no register, is skipped, not
        // refused.
        if (interfaceInputs.find(name) == interfaceInputs.end()) continue;
        auto regI = pMap->find(name);
        if (regI == pMap->end()) continue;
        const int32_t regIdx = regI->second.mStartOffset;
        QOR_CHECK(regIdx >= 0 && static_cast<uint64_t>(regIdx) < numResources, "regIdx < numResources");
        // The index must also lie below the number of images: with two images, index 2 fails even
        // if more slots exist. Registers therefore have to be numbered from 0 without exceeding
        // the images passed.
        QOR_CHECK((static_cast<uint64_t>(regIdx) < inputImages.size()) &&
                      (regI->second.mRegType == WS::OPERAND_TYPE_RESOURCE),
                  "(regI != pMap->end()) && (regIdx < inputImages.size()) && (regI->second.mRegType == "
                  "WGFShaderCompiler::OPERAND_TYPE_RESOURCE)");
        WS::VdxResourceDesc& d = pRsrc[regIdx];
        const F format = image->pixelFormat();
        const int32_t pixelSize = static_cast<int32_t>(pixelSizeBytes(format));
        const int32_t channels = static_cast<int32_t>(nChannels(format));
        // For four 32-bit float channels the pixel takes 16 bytes and a channel 16 / 4 = 4. This
        // value selects the sampling routines below.
        const int32_t bytesPerChannel = pixelSize / channels;
        d.Width = image->extent().width;
        d.Height = image->extent().height;
        d.BitsPerPixel = 8 * pixelSize;
        d.ImageData = image->pixels();
        // Highest valid column index: a width of 640 gives 639.
        d.LastColumn = d.Width - 1;
        d.LastRow = d.Height - 1;
        d.Channels = channels;
        d.BytesPerChannel = bytesPerChannel;
        d.FormatValue = formatSampleKind(format);
        d.FormatScale = formatChannelScale(format, true);
        // Rows are spaced by the allocated width, not the visible one: a capacity of 1024 with
        // 1000 columns in use and 16-byte pixels gives 16384 bytes. Using the extent would skew
        // each row after the first.
        const int32_t pitch = image->capacityExtent().width * pixelSize;
        for (int k = 0; k < 4; ++k) d.RowPitch[k] = pitch;
        for (int k = 0; k < 4; ++k) d.PixelSize[k] = pixelSize;

        const bool sse41 = WS::CpuSupportsSSE4();
        namespace O = WS::ResourceRoutineOffset;
        if (width == 8) {
            QOR_CHECK(bytesPerChannel == 4, "false");
            // Indexed by channel count minus one, while the enum lists these pairs in the opposite
            // order. Four channels give k8F4, which is 9, and so table entries 18 and 19.
            static const Pair eight[] = {k8F1, k8F2, k8F3, k8F4};
            QOR_CHECK(channels >= 1 && channels <= 4, "false");
            usePair(d, eight[channels - 1], O::kSampleNearest8, O::kSampleLinear8);
        } else if (width == 4) {
            if (bytesPerChannel == 4) {
                QOR_CHECK(channels >= 1 && channels <= 4, "false");
                // With one or two channels the same pair serves all processors; three and four
                // switch to another pair when the SSE4 check succeeds.
                const Pair pair = channels == 1   ? k4F1
                                  : channels == 2 ? k4F2
                                  : channels == 3 ? (sse41 ? k4F3Sse41 : k4F3)
                                                  : (sse41 ? k4F4Sse41 : k4F4);
                usePair(d, pair, O::kSampleNearest4, O::kSampleLinear4);
            } else if (bytesPerChannel == 1) {
                // Three and four channels of one byte share a pair. Two-byte channels fall through
                // to the throw at this width.
                QOR_CHECK(channels == 3 || channels == 4, "false");
                usePair(d, sse41 ? k4U8Sse41 : k4U8, O::kSampleNearest4, O::kSampleLinear4);
            } else {
                QOR_THROW("false");
            }
        }
        // Width 1 has no sampling routines: the slots stay empty.
        SetResourcePerThread(pRsrc, static_cast<unsigned>(regIdx));
    }
}

// The array index is also the binding slot. The context receives a pointer into the array, so the
// descriptors must stay in place until the code has run.
void VdxPerPixelRuntime::SetResourcePerThread(WS::VdxResourceDesc* pRsrc, unsigned i) {
    auto* context = dynamic_cast<VdxRuntimeContext*>(m_pContext);
    QOR_ASSERT(context != nullptr);
    context->shaderContext()->BindResource(i, &pRsrc[i], nullptr);
}

// Expects m_bPointwise and m_resources to be set for the current images. It describes the output,
// adds the input for a pointwise run, and turns both kinds of failure into CPURuntimeException.
void VdxPerPixelRuntime::Execute(const std::shared_ptr<CPUInputOutputImageSet>& pImages,
                                 const PositionExtentInImageSpace& region, bool simdSafe) {
    // Position and extent become corners: position (10, 20) with extent 100 by 50 gives (10, 20,
    // 110, 70).
    const VdxPixelRect rect{region.position.x, region.position.y, region.position.x + region.extent.width,
                            region.position.y + region.extent.height};
    ImageCPU& image = *pImages->outputImages.begin()->second;
    const F format = image.pixelFormat();
    VdxImageBufferDesc out{};
    out.width = image.extent().width;
    out.height = image.extent().height;
    // As for the inputs, the pitch follows the allocated width.
    out.rowPitch = static_cast<int32_t>(image.capacityExtent().width * pixelSizeBytes(format));
    out.channels = static_cast<int32_t>(nChannels(format));
    out.pixelSize = static_cast<int32_t>(pixelSizeBytes(format));
    out.pixels = image.pixels();
    out.pixelWidth = image.pixelExtent().width;
    out.pixelHeight = image.pixelExtent().height;
    // The half moves the origin from the pixel's corner to its centre: position 3 gives 3.5.
    out.originX = static_cast<float>(image.position().x) + 0.5f;
    out.originY = static_cast<float>(image.position().y) + 0.5f;

    VdxImageBufferDesc in{};
    // The input description stays zeroed for a general run, whose images are reached through the
    // bound resources, and for a pointwise run without an input of the interface.
    if (m_bPointwise && !pImages->inputImages.empty() &&
        m_spKernel->kernelInterface().inputMap().count(pImages->inputImages.begin()->first) != 0) {
        // A pointwise run has at most one input, and SetupSamplerResources only accepts indices
        // below the image count, so 0 is the only slot an image can occupy.
        const WS::VdxResourceDesc& d = m_resources[0];
        in.width = d.Width;
        in.height = d.Height;
        in.rowPitch = d.RowPitch[0];
        in.channels = d.Channels;
        in.pixelSize = d.PixelSize[0];
        // The descriptor holds a pointer to const, but the same buffer type describes input and
        // output and its pixel pointer is not const.
        in.pixels = const_cast<void*>(d.ImageData);
    }
    const VdxFunction& f = m_bPointwise ? *m_spCompiledFunctions->pointwiseFunc() : *m_spCompiledFunctions->srcFunc();
    auto* context = dynamic_cast<VdxRuntimeContext*>(m_pContext);
    QOR_ASSERT(context != nullptr);
    int32_t status = 0;
    try {
        status = context->executePerPixel(rect, out, in, f.spCodeContainer.get(), m_bPointwise, simdSafe);
    } catch (...) {
        // Whatever was thrown is replaced by a single exception kind, as in the per-frame runtime.
        throw CPURuntimeException(CPURuntimeException::kForeignException);
    }
    // A normal return with a nonzero status is still a failure reported by the code; pixels may
    // have been written by then.
    if (status != 0) throw CPURuntimeException(CPURuntimeException::kGeneratedCodeFlag);
}

// Writes a heading with the kernel name, then the size and address of the code, not the
// instructions themselves. An absent function prints nothing; one without a container prints only
// its heading and a blank line.
void VdxPerPixelRuntime::printDisasm(std::ostream& os) const {
    auto one = [&](const char* heading, const VdxFunction* f) {
        if (f == nullptr) return;
        os << heading << m_spKernel->name() << '\n';
        if (f->spCodeContainer)
            os << f->spCodeContainer->GetCodeSize() << " bytes of code at "
               << static_cast<const void*>(f->spCodeContainer->GetCode());
        os << '\n';
    };
    one("Non-Pointwise ", m_spCompiledFunctions->srcFunc());
    one("Pointwise ", m_spCompiledFunctions->pointwiseFunc());
}

}  // namespace Qor::Kernforge
