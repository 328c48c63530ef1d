// The colour-engine side of the image-graph tests: the broker and the colour-engine stand-ins
// around each GL test (with a get-address procedure that counts look-ups per interface), GPU
// images of known pixels, small GPU graphs run to a sink, the read-back of a GPU image, the GL
// state a filter must leave as it found, and the sRGB curves the colour transforms are checked
// against.
#pragma once

#include <gtest/gtest.h>

#include <epoxy/gl.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "framework/loomrun/filters/LqCheckerBoardGPU.h"
#include "framework/loomrun/filters/LqGamutTestCompositeGPU.h"
#include "framework/loomrun/filters/LqToneMappingGPU.h"
#include "framework/loomrun/filters/XocFilterGPU.h"
#include "framework/loomrun/lumenforge/LqBlitPipe.h"
#include "framework/loomrun/lumenforge/LqTexture2DOutput.h"
#include "framework/loomrun/lumenforge/LqTextureRECTInput.h"
#include "framework/loomrun/lumenforge/LqTextureRECTOutput.h"
#include "framework/loomrun/sources/ImageGPUInput.h"
#include "framework/loomrun/sources/ImageGPUOutput.h"
#include "framework/loomrun/tests/LoomrunTestSupport.h"
#include "framework/nukglue/NukGlue.h"
#include "framework/tidewire/Connector.h"
#include "framework/tidewire/NodeLibrarian.h"
#include "outside/nuk/Nuk.h"
#include "outside/xoc/Xoc.h"

namespace loomrun_test {

// Look-ups through the broker, per interface name, since the process started.
inline std::map<std::string, int>& brokerLookups() {
    static std::map<std::string, int> counts;
    return counts;
}
inline void* countingGetAddress(const char* interfaceName, const char* memberName, const char* procedureName) {
    ++brokerLookups()[interfaceName != nullptr ? interfaceName : ""];
    return Nuk::getAddress(interfaceName, memberName, procedureName);
}

// A GL test with the broker bound through the glue and the colour engine registered; at the
// end every engine object and broker container the test made is given back.
class ColourGlTest : public LoomrunGlTest {
protected:
    void SetUp() override {
        LoomrunGlTest::SetUp();
        Qor::SetNukGetAddressProc(&countingGetAddress);
        ASSERT_NE(Nuk_T_NMT::bindNuk(&countingGetAddress), 0);
        Xoc::install();
        containers_ = Nuk::liveContainers();
    }
    void TearDown() override {
        Xoc::uninstall();
        while (Nuk_T_NMT::isNukBound()) Nuk_T_NMT::releaseNuk();
        Qor::SetNukGetAddressProc(nullptr);
        EXPECT_EQ(Xoc::liveTransforms(), 0u) << "colour transforms leaked";
        EXPECT_EQ(Xoc::liveProfiles(), 0u) << "colour profiles leaked";
        EXPECT_EQ(Xoc::liveStrings(), 0u) << "engine strings leaked";
        EXPECT_EQ(Nuk::liveContainers(), containers_) << "broker containers leaked";
        LoomrunGlTest::TearDown();
    }

private:
    size_t containers_ = 0;
};

// Registers the colour-transform node under the client id the profile-codes filter asks for.
inline void registerColourTransformNode() {
    Qor::Tidewire::NodeLibrarian::Instance().add(
        [](Qor::Tidewire::NodeTargetType target) -> Qor::Tidewire::Node* {
            return target == Qor::Tidewire::eNodeTargetGPU ? QOR_NEW Qor::XocFilterGPU() : nullptr;
        },
        QOR_NEW Qor::Tidewire::NodeMetaData(Qor::QorString("XocFilterGPU"), Qor::QorString("Loomrun"),
                                            Qor::QorString("Talvo"), 1, Qor::QorString(),
                                            Qor::QorString("XocTransformGPU2")));
}

// A GPU-only node type under a registry entry of the display pipeline.
template <typename T>
void registerGpuNode(const char* name, const char* clientID) {
    Qor::Tidewire::NodeLibrarian::Instance().add(
        [](Qor::Tidewire::NodeTargetType target) -> Qor::Tidewire::Node* {
            return target == Qor::Tidewire::eNodeTargetGPU ? QOR_NEW T() : nullptr;
        },
        QOR_NEW Qor::Tidewire::NodeMetaData(Qor::QorString(name), Qor::QorString("Loomrun"), Qor::QorString("Talvo"), 1,
                                            Qor::QorString(), Qor::QorString(clientID)));
}
// The node types the blit pipe makes, and its registry entries.
inline void registerBlitPipeNodes() {
    registerColourTransformNode();
    registerGpuNode<Qor::LqCheckerBoardGPU>("LqCheckerBoardGPU", "TLVO Qor CheckerBoard GPU");
    registerGpuNode<Qor::LqToneMappingGPU>("LqToneMappingGPU", "TLVO Qor Tone Mapping GPU");
    registerGpuNode<Qor::LqTextureRECTInput>("LqTextureRECTInput", "LqTextureRECTInput");
    registerGpuNode<Qor::ImageGPUInput>("ImageGPUInput", "ImageGPUInput");
    registerGpuNode<Qor::LqTexture2DOutput>("LqTexture2DOutput", "LqTexture2DOutput");
    registerGpuNode<Qor::LqTextureRECTOutput>("LqTextureRECTOutput", "LqTextureRECTOutput");
    registerGpuNode<Qor::LqGamutTestCompositeGPU>("LqGamutComposite", "Lumenforge Gamut Test Result Composite");
    Qor::LqBlitPipe::initializeMetadata();
}

using Rgba = std::array<float, 4>;

// A GPU image of `format` over `region` whose pixel (x, y) (absolute) is pixel(x, y); the
// texture is exactly the region's size unless `capacity` asks for more.
template <typename F>
ImageGPU* makeImageGPU(const Qor::PositionExtentInPixelSpace& region, ImageGPU::tePixelFormat format, F&& pixel) {
    auto* image = QOR_NEW ImageGPU(region, format, {1.0f, 1.0f}, true);
    std::vector<float> data;
    for (int y = region.position.y; y < region.position.y + region.extent.height; ++y)
        for (int x = region.position.x; x < region.position.x + region.extent.width; ++x) {
            const Rgba p = pixel(x, y);
            data.insert(data.end(), p.begin(), p.end());
        }
    image->copyImageData(region, GL_RGBA, GL_FLOAT, data.data(), {1.0f, 1.0f});
    return image;
}

// Pixel (x, y) (absolute) of a GPU image, read from its texture.
class PixelsGPU {
public:
    explicit PixelsGPU(const ImageGPU& image)
        : image_(image), data_(readBack(image)), width_(image.capacityExtent().width) {}
    Rgba at(int x, int y) const {
        const size_t i = (size_t(y - image_.position().y) * size_t(width_) + size_t(x - image_.position().x)) * 4;
        return {data_[i], data_[i + 1], data_[i + 2], data_[i + 3]};
    }
    // Texel (x, y) of the texture (slack included).
    Rgba texel(int x, int y) const {
        const size_t i = (size_t(y) * size_t(width_) + size_t(x)) * 4;
        return {data_[i], data_[i + 1], data_[i + 2], data_[i + 3]};
    }

private:
    const ImageGPU& image_;
    std::vector<float> data_;
    int32_t width_;
};

// source -> filter -> sink on one controller with the test's context; the source holds `input`.
struct GpuChain {
    GpuChain(ImageFilter& filter, ImageGPU* input, const Qor::OGL::Context& context) : filter(filter) {
        source.setImageGPU(input);
        Qor::Tidewire::Connect(*source.imageOutput(), *filter.imageInput(0));
        Qor::Tidewire::Connect(*filter.imageOutput(), *sink.imageInput(0));
        controller.setContextGPU(context);
        controller.addNode(&sink);
        controller.addNode(&filter);
        controller.addNode(&source);
        controller.setImageSink(sink);
    }
    ~GpuChain() {
        controller.removeAllNodes();
        sink.disconnect();
        filter.disconnect();
        source.disconnect();
    }
    // One run for `region`; the sink's result.
    ImageGPU* run(const PositionExtentInWorldSpace& region) {
        controller.computeRegions(region);
        source.emit();
        controller.process();
        return sink.getImageGPU();
    }

    ImageFilter& filter;
    Qor::ImageGPUInput source;
    Qor::ImageGPUOutput sink;
    Qor::LoomrunController controller;
};

// The texture state of units 0 to 7, the active unit, the program in use and the framebuffer
// binding: what a pass must leave as it found it.
inline std::vector<GLint> glStateSnapshot() {
    std::vector<GLint> state;
    GLint value = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &value);
    state.push_back(value);
    glGetIntegerv(GL_CURRENT_PROGRAM, &value);
    state.push_back(value);
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &value);
    state.push_back(value);
    for (GLenum unit = 0; unit < 8; ++unit) {
        glActiveTexture(GL_TEXTURE0 + unit);
        for (GLenum binding : {GL_TEXTURE_BINDING_1D, GL_TEXTURE_BINDING_2D, GL_TEXTURE_BINDING_3D,
                               GL_TEXTURE_BINDING_RECTANGLE}) {
            glGetIntegerv(binding, &value);
            state.push_back(value);
        }
        for (GLenum target : {GL_TEXTURE_1D, GL_TEXTURE_2D, GL_TEXTURE_3D, GL_TEXTURE_RECTANGLE})
            state.push_back(glIsEnabled(target));
    }
    glActiveTexture(GLenum(state[0]));
    return state;
}

inline double srgbToLinear(double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); }
inline double linearToSrgb(double v) { return v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055; }
// The value an 8-bit channel stores for v.
inline double to8Bit(double v) { return std::round(std::clamp(v, 0.0, 1.0) * 255.0) / 255.0; }

}  // namespace loomrun_test
