// The CPU results of the catalogue's three filters, bit for bit, through the graph the catalogue
// benchmark builds (bench/CatalogueKernelsBench.cpp): source -> SIMD converter -> kernel nodes ->
// converter back -> sink, on the benchmark's image formula at 333 x 257 (no multiple of four or
// of a slice, so partial pixel groups and the zero border at every side are in the result), at
// one and at two scheduler threads:
//   - the Gaussian blur, two SingleBlur passes at radius 10 (25 point samples per pass);
//   - the colour matrix, LinearColorTransformCw with the benchmark's float4x4;
//   - the displacement warp, liquifyK over a quarter-resolution mesh (bilinear samples of the
//     mesh and at fractional positions of the image, some beyond its edges).
// The expected values are FNV-1a hashes of the result's position, extent and float bytes (row by
// row without padding), recorded by running this test on the code as it stood before the sampler
// routines and the code around their calls were tuned for speed (the same at one and two
// threads); any change to a routine's arithmetic, its border or the order of a kernel's
// operations shows here. A script checked those results against the three filters written out
// in double precision (within 2e-5) before they were recorded.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "framework/loomrun/controllers/LoomrunController.h"
#include "framework/loomrun/filters/ConvertFromSIMDOptimized.h"
#include "framework/loomrun/filters/ConvertToSIMDOptimized.h"
#include "framework/loomrun/sources/ImageCPUInput.h"
#include "framework/loomrun/sources/ImageCPUOutput.h"
#include "framework/sievelet/tests/SieveletTestSupport.h"
#include "framework/tidewire/Controller.h"
#include "framework/tidewire/ControllerImpl.h"
#include "framework/tidewire/NodeLibrarian.h"
#include "framework/tidewire/Parameter.h"

using namespace sievelet_test;
using Qor::ImageFilter;
using Qor::QorString;

namespace {

constexpr int kWidth = 333, kHeight = 257;
constexpr int kMeshWidth = kWidth / 4, kMeshHeight = kHeight / 4;

using NodePtr = std::unique_ptr<ImageFilter, Qor::QorDeleter>;

NodePtr create(const char* clientID) {
    auto* node = dynamic_cast<ImageFilter*>(Qor::Tidewire::NodeLibrarian::Instance().createNodeByClientID(
        QorString(clientID), Qor::Tidewire::eNodeTargetCPU));
    EXPECT_NE(node, nullptr) << clientID;
    if (node != nullptr) node->outputPrecisionHintParameter()->setValue(ImageFilter::OUTPUT_PRECISION_32F);
    return NodePtr(node);
}

template <typename T>
void set(ImageFilter& node, const char* parameter, const T& value) {
    auto* p = dynamic_cast<Qor::Tidewire::Parameter<T>*>(node.parameter(QorString(parameter)));
    ASSERT_NE(p, nullptr) << parameter;
    p->setValue(value);
}

// The benchmark's input, mesh and matrix formulas at this test's sizes.
std::vector<float> inputImage() {
    std::vector<float> v(std::size_t(kWidth) * kHeight * 4);
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = float((i * 2654435761u) % 1000u) / 1000.0f;
    return v;
}

std::vector<float> meshImage() {
    std::vector<float> v(std::size_t(kMeshWidth) * kMeshHeight * 4, 0.0f);
    for (int y = 0; y < kMeshHeight; ++y)
        for (int x = 0; x < kMeshWidth; ++x) {
            v[(std::size_t(y) * kMeshWidth + std::size_t(x)) * 4] = 3.0f * std::sin(float(y) * 0.05f);
            v[(std::size_t(y) * kMeshWidth + std::size_t(x)) * 4 + 1] = 3.0f * std::cos(float(x) * 0.05f);
        }
    return v;
}

uint64_t fnv1a(const uint8_t* p, std::size_t n, uint64_t h) {
    for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001B3ull;
    return h;
}

// The hash of the result's pixels, row by row without the row padding, after its position and
// extent.
uint64_t resultHash(const Qor::ImageCPU& image) {
    const int32_t frame[4] = {image.position().x, image.position().y, image.extent().width, image.extent().height};
    uint64_t h = fnv1a(reinterpret_cast<const uint8_t*>(frame), sizeof frame, 0xCBF29CE484222325ull);
    const std::size_t row = std::size_t(image.extent().width) * Qor::pixelSizeBytes(image.pixelFormat());
    for (int y = 0; y < image.extent().height; ++y) h = fnv1a(image.pixels() + std::size_t(y) * image.rowStride(), row, h);
    return h;
}

enum class Filter { Blur, Matrix, Warp };

// One render of the filter's graph; the hash of its result.
uint64_t render(Filter filter, const std::vector<float>& input, const std::vector<float>& mesh, int threads) {
    std::vector<NodePtr> nodes;
    if (filter == Filter::Blur) {
        for (int direction : {0, 1}) {
            nodes.push_back(create("TLVO Qor SingleBlur"));
            set(*nodes.back(), "radius", 10.0f);
            set(*nodes.back(), "direction", direction);
        }
    } else if (filter == Filter::Matrix) {
        nodes.push_back(create("TLVO LinearColorTransformCw"));
        Qor::float4x4 m(0.0f);
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) m(r, c) = float(r * 4 + c + 1) / 16.0f - (r == c ? 0.5f : 0.0f);
        set(*nodes.back(), "M", m);
    } else {
        nodes.push_back(create("TLVO Qor LiquifyKernel"));
        set(*nodes.back(), "Distortion_Percentage", 1.0f);
        set(*nodes.back(), "Distortion_Mesh_Offset", Qor::float2(0.0f, 0.0f));
    }
    for (const NodePtr& n : nodes)
        if (n == nullptr) return 0;

    Qor::LoomrunController controller;
    std::vector<NodePtr> keep;
    std::vector<Qor::ImageCPUInput*> sources;
    auto feed = [&](const std::vector<float>& data, int w, int h, ImageFilter& to, const char* input) {
        auto* s = QOR_NEW Qor::ImageCPUInput();
        auto* c = QOR_NEW Qor::ConvertToSIMDOptimized();
        keep.emplace_back(s);
        keep.emplace_back(c);
        s->load32BitFloatImageData(data.data(), Qor::PositionExtentInPixelSpace({0, 0}, {w, h}), {1, 1},
                                   Qor::PIXEL_FORMAT_RGBA, 0);
        c->outputPrecisionHintParameter()->setValue(ImageFilter::OUTPUT_PRECISION_32F);
        Qor::Tidewire::Connect(*s->imageOutput(), *c->imageInput(0));
        Qor::Tidewire::Connect(*c->imageOutput(), *to.imageInput(QorString(input)));
        controller.addNode(s);
        controller.addNode(c);
        sources.push_back(s);
    };
    feed(input, kWidth, kHeight, *nodes.front(), filter == Filter::Warp ? "src1" : "src");
    if (filter == Filter::Warp) feed(mesh, kMeshWidth, kMeshHeight, *nodes.front(), "src2");
    for (std::size_t i = 1; i < nodes.size(); ++i)
        Qor::Tidewire::Connect(*nodes[i - 1]->imageOutput(), *nodes[i]->imageInput(QorString("src")));
    for (NodePtr& n : nodes) controller.addNode(n.get());
    auto* from = QOR_NEW Qor::ConvertFromSIMDOptimized();
    auto* sink = QOR_NEW Qor::ImageCPUOutput();
    keep.emplace_back(from);
    keep.emplace_back(sink);
    from->outputPrecisionHintParameter()->setValue(ImageFilter::OUTPUT_PRECISION_32F);
    sink->outputPrecisionHintParameter()->setValue(ImageFilter::OUTPUT_PRECISION_32F);
    Qor::Tidewire::Connect(*nodes.back()->imageOutput(), *from->imageInput(0));
    Qor::Tidewire::Connect(*from->imageOutput(), *sink->imageInput(0));
    controller.addNode(from);
    controller.addNode(sink);
    controller.setImageSink(*sink);

    EXPECT_EQ(Qor::Tidewire::internal::ControllerImpl::schedulerConcurrency(), threads);
    controller.computeRegions(rect(0, 0, float(kWidth), float(kHeight)));
    for (Qor::ImageCPUInput* s : sources) s->emit();
    controller.process();
    const Qor::ImageCPU* result = sink->getImageCPU();
    EXPECT_NE(result, nullptr);
    return result != nullptr ? resultHash(*result) : 0;
}

// The process-wide scheduler goes; the next controller makes it again with the count set.
void remakeScheduler(uint64_t threads) {
    Qor::Tidewire::internal::ControllerImpl::terminateScheduler();
    Qor::Tidewire::Controller::setNumberOfThreads(threads);
}

// The scheduler made for the parameter's thread count (checked), and for the configured count
// afterwards.
class CatalogueOutputsTest : public SieveletStartedTest, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override {
        SieveletStartedTest::SetUp();
        savedThreads_ = Qor::Tidewire::Controller::getNumberOfThreads();
        remakeScheduler(uint64_t(GetParam()));
    }
    void TearDown() override {
        remakeScheduler(savedThreads_);
        SieveletStartedTest::TearDown();
    }
    uint64_t savedThreads_ = 1;
};

TEST_P(CatalogueOutputsTest, ResultsEqualTheRecordedOnesBitForBit) {
    const std::vector<float> input = inputImage(), mesh = meshImage();
    struct Case {
        const char* what;
        Filter filter;
        uint64_t expected;
    };
    const Case cases[] = {
        {"blur", Filter::Blur, 0x7bee93f108c5e6beull},
        {"colour matrix", Filter::Matrix, 0x17b9b91991e713c2ull},
        {"displacement warp", Filter::Warp, 0x47bf1115c991e79full},
    };
    auto hex = [](uint64_t v) {
        char text[32];
        std::snprintf(text, sizeof text, "0x%016llxull", static_cast<unsigned long long>(v));
        return std::string(text);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(hex(render(c.filter, input, mesh, GetParam())), hex(c.expected));
    }
}

INSTANTIATE_TEST_SUITE_P(Threads, CatalogueOutputsTest, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<int>& info) { return std::to_string(info.param) + "Threads"; });

}  // namespace
