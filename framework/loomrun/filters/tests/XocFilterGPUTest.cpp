// The colour-engine filter on llvmpipe against the colour-engine stand-in: the fallback program,
// transforms checked against their formulas, lookup tables and matrices bound on their own
// units with every GL state restored, rebuilding only for a new transform, the refusals of the
// data adapter, and the binding to the engine through the broker.
#include <gtest/gtest.h>

#include "framework/loomrun/filters/XocDataAdapter.h"
#include "framework/loomrun/filters/XocFilterGPU.h"
#include "framework/loomrun/filters/XocGLStateSetup.h"
#include "framework/loomrun/filters/XocInterface.h"
#include "framework/loomrun/filters/XocShaderAdapter.h"
#include "framework/loomrun/tests/ColourTestSupport.h"
#include "framework/nukglue/CNukError.h"
#include "outside/qor_ogl/ExtensionQuery.h"

using namespace loomrun_test;
using Qor::PositionExtentInPixelSpace;
using Qor::XocFilterGPU;

namespace {

class XocFilterGPUTest : public ColourGlTest {};

// The caller receives a reference and must give it back with UnReferenceTransform. The profiles
// are released here, as they are needed only to make the transform. EXPECT is used because ASSERT
// cannot return from a function with a result; after a failure the returned pointer may be null.
XocTransform* transformBetween(Xoc_ProfileCode from, Xoc_ProfileCode to) {
    XocProfile *a = nullptr, *b = nullptr;
    EXPECT_EQ(Xoc::ProfileFromCode(&a, from), 0);
    EXPECT_EQ(Xoc::ProfileFromCode(&b, to), 0);
    XocTransform* t = nullptr;
    EXPECT_EQ(Xoc::MakeColorTransform(&t, a, b, 3, 0), 0);
    Xoc::UnReferenceProfile(b);
    Xoc::UnReferenceProfile(a);
    return t;
}

// A uniform image in the fallback's test colour.
constexpr Rgba kPlain = {0.2f, 0.4f, 0.6f, 1.0f};
// In 8 bits the test colour is exactly 51, 102, 153, 255, so storing it in RGBA8 loses nothing and
// half a step of tolerance is enough.
ImageGPU* plainImage(int size) {
    return makeImageGPU(PositionExtentInPixelSpace({0, 0}, {size, size}), ImageGPU::PIXEL_FORMAT_RGBA8,
                        [](int, int) { return kPlain; });
}

// The fallback: opaque red where |s - t| < 0.05 at the pixel centre, the input elsewhere.
void expectRedBand(const ImageGPU& image, int size) {
    const PixelsGPU pixels(image);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            // The half-pixel offsets of s and t cancel, leaving (x - y) / size. At size 32 the
            // band is the diagonal and one neighbour on each side, as 1/32 is below 0.05 and 2/32
            // is not; at size 16 it is the diagonal alone, as 1/16 is already too much.
            const bool band = std::abs(float(x) - float(y)) / float(size) < 0.05f;
            const Rgba expected = band ? Rgba{1, 0, 0, 1} : kPlain;
            const Rgba p = pixels.at(x, y);
            for (int c = 0; c < 4; ++c) ASSERT_NEAR(p[size_t(c)], expected[size_t(c)], 0.5f / 255.0f) << x << "," << y;
        }
}

Xoc::Step table1D(std::vector<float> texels) {
    Xoc::Step s;
    s.kind = Xoc::Step::Table1D;
    // One value per texel, so the width is the number of values. It must be read before the move
    // in the next line empties the vector.
    s.width = uint32_t(texels.size());
    s.data = std::move(texels);
    return s;
}
Xoc::Step table2D() {
    Xoc::Step s;
    s.kind = Xoc::Step::Table2D;
    s.width = 2;
    s.height = 2;
    // Three values for each of the 2 x 2 texels. What they hold does not matter, since the table
    // is only used to be refused.
    s.data.assign(12, 0.5f);
    return s;
}
// An RGB cube of n^3 texels mapping each colour to itself.
Xoc::Step identityCube(uint32_t n) {
    // n must be at least 2, because the values are divided by n - 1.
    Xoc::Step s;
    s.kind = Xoc::Step::Table3D;
    s.width = s.height = s.depth = n;
    // Red runs fastest and blue slowest, so red lies along the width of the cube. With n = 2 the
    // second texel is (1, 0, 0) and the last (1, 1, 1).
    for (uint32_t b = 0; b < n; ++b)
        for (uint32_t g = 0; g < n; ++g)
            for (uint32_t r = 0; r < n; ++r)
                for (uint32_t v : {r, g, b}) s.data.push_back(float(v) / float(n - 1));
    return s;
}
// reportedBytes lets a step claim a size that differs from its data, which the refusal cases use;
// the working transforms leave it at 0.
Xoc::Step matrix(Xoc::Step::Kind kind, std::vector<float> columns, uint32_t reportedBytes = 0) {
    Xoc::Step s;
    s.kind = kind;
    s.data = std::move(columns);
    s.reportedBytes = reportedBytes;
    return s;
}

}  // namespace

TEST_F(XocFilterGPUTest, WithoutATransformTheFallbackDrawsTheRedBand) {
    XocFilterGPU filter;
    EXPECT_TRUE(filter.willRunInHardware());
    // No valid engine shader, yet the filter still runs in hardware: the fallback program takes
    // over.
    EXPECT_FALSE(filter.shaderAdapter()->isValid());
    // The chain refers to the filter, so the filter is declared first and destroyed last.
    GpuChain chain(filter, plainImage(32), *context_);
    ImageGPU* result = chain.run(rect(0, 0, 32, 32));
    ASSERT_NE(result, nullptr);
    expectRedBand(*result, 32);
    // Having no transform counts as incompatible even though such a filter can draw.
    EXPECT_FALSE(XocFilterGPU::isCompatible(nullptr));
}

TEST_F(XocFilterGPUTest, SrgbToLinearFollowsTheDecodingCurve) {
    XocTransform* transform = transformBetween(kXocProfileSRGB, kXocProfileLinearSRGB);
    EXPECT_TRUE(XocFilterGPU::isCompatible(transform));
    {
        XocFilterGPU filter(transform);
        EXPECT_TRUE(filter.willRunInHardware());
        // A transform given to the constructor does not appear in the parameter, which stays null.
        EXPECT_EQ(filter.transform()->value(), nullptr);
        GpuChain chain(filter,
                       makeImageGPU(PositionExtentInPixelSpace({0, 0}, {256, 2}), ImageGPU::PIXEL_FORMAT_RGBA8,
                                    [](int x, int y) {
                                        // Each column holds one exact 8-bit step, so red runs
                                        // through all 256 inputs of the curve and green through
                                        // them backwards. The two rows differ in blue and alpha,
                                        // to show that the channels are treated separately.
                                        const float v = float(x) / 255.0f;
                                        return Rgba{v, 1.0f - v, y == 0 ? 0.5f : v, y == 0 ? 1.0f : 0.6f};
                                    }),
                       *context_);
        ImageGPU* result = chain.run(rect(0, 0, 256, 2));
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(result->pixelFormat(), ImageGPU::PIXEL_FORMAT_RGBA8);
        const PixelsGPU pixels(*result);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 256; ++x) {
                const double v = x / 255.0;
                const Rgba p = pixels.at(x, y);
                // The input passes through an RGBA8 texture first, so the formula must start from
                // the stored value: 0.5 is not a multiple of 1/255 and is rounded before the curve
                // is applied.
                const double in[3] = {v, 1.0 - to8Bit(v), y == 0 ? to8Bit(0.5) : v};
                for (int c = 0; c < 3; ++c)
                    ASSERT_NEAR(p[size_t(c)], to8Bit(srgbToLinear(in[c])), 1.01 / 255.0) << x << "," << y << "," << c;
                // Alpha must not go through the curve. 0.6 is 153/255, so it comes back without a
                // rounding error.
                EXPECT_NEAR(p[3], y == 0 ? 1.0 : to8Bit(0.6), 1e-6);
            }
    }
    // The inner scope has ended, so the filter is gone before the test gives up its reference.
    Xoc::UnReferenceTransform(transform);
}

TEST_F(XocFilterGPUTest, TablesAndMatricesAreBoundOnUnitsFromOneAndEveryStateRestored) {
    // rgb -> 0.5 rgb (1D table) -> itself (cube) -> (b, g, r) (3 x 3) ; alpha -> 0.5 alpha (4 x 4).
    XocTransform* transform = Xoc::makeTransform(
        {table1D({0.0f, 0.5f}), identityCube(2), matrix(Xoc::Step::Matrix3, {0, 0, 1, 0, 1, 0, 1, 0, 0}),
         matrix(Xoc::Step::Matrix4, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0.5f})});
    {
        XocFilterGPU filter(transform);
        ASSERT_TRUE(filter.willRunInHardware());
        const Qor::XocDataAdapter& data = *filter.dataAdapter();
        // Each table goes into the list of its own dimension, while names and units are counted
        // across both: the cube is xoc_table1 on unit 2 although it is the only 3D texture.
        ASSERT_EQ(std::distance(data.begin1DTextures(), data.end1DTextures()), 1);
        ASSERT_EQ(std::distance(data.begin3DTextures(), data.end3DTextures()), 1);
        EXPECT_EQ(data.begin1DTextures()->first, "xoc_table0");
        EXPECT_EQ(data.begin1DTextures()->second.second, 1u);
        EXPECT_EQ(data.begin3DTextures()->first, "xoc_table1");
        EXPECT_EQ(data.begin3DTextures()->second.second, 2u);
        // Matrix entries are stored column by column: entry 2 ends the first column of the 3 x 3,
        // and entry 15 is the alpha scale of the 4 x 4.
        EXPECT_EQ(data.beginMatrix3s()->second[2], 1.0f);
        EXPECT_EQ(data.beginMatrix4s()->second[15], 0.5f);
        // A float table becomes a half-float texture of its layout on this device.
        EXPECT_EQ(data.begin1DTextures()->second.first->get()->format(),
                  Qor::OGL::Texture::INTERNALFORMAT_LUMINANCE16F_ARB);

        // The image is RGBA32F, so these colours are not rounded to 8 bits before they reach the
        // filter.
        auto colour = [](int x, int y) { return Rgba{float(x) / 7.0f, float(y) / 7.0f, 0.25f, 0.8f}; };
        GpuChain chain(filter, makeImageGPU(PositionExtentInPixelSpace({0, 0}, {8, 8}), ImageGPU::PIXEL_FORMAT_RGBA32F, colour),
                       *context_);
        // The state the controller's preparation leaves: unit 0 active with 2D texturing on.
        glActiveTexture(GL_TEXTURE0);
        glEnable(GL_TEXTURE_2D);
        // The snapshot must be taken after the lines above and before the run, because it is the
        // reference for both restore checks.
        const std::vector<GLint> before = glStateSnapshot();
        ImageGPU* result = chain.run(rect(0, 0, 8, 8));
        EXPECT_EQ(glStateSnapshot(), before);
        ASSERT_NE(result, nullptr);
        const PixelsGPU pixels(*result);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                const Rgba in = colour(x, y), p = pixels.at(x, y);
                // The swap of red and blue comes from the 3 x 3 matrix. Pixel (7, 0) enters as (1,
                // 0, 0.25, 0.8) and must leave as (0.125, 0, 0.5, 0.4).
                const Rgba expected = {0.5f * in[2], 0.5f * in[1], 0.5f * in[0], 0.5f * in[3]};
                for (size_t c = 0; c < 4; ++c) ASSERT_NEAR(p[c], expected[c], 4e-3f) << x << "," << y << "," << c;
            }

        // The draw's state: the program, the unit restore, and an enable and a bind per table.
        {
            // The setup applies its state on construction and takes it back on destruction, so the
            // program is looked at inside this scope and the restored state after it.
            Qor::XocGLStateSetup setup(const_cast<Qor::XocDataAdapter*>(&data));
            // One program, one unit restore and two objects for each of the two tables make 6; the
            // matrices add none.
            EXPECT_EQ(setup.numberOfStateObjects(), 6u);
            GLint current = 0;
            glGetIntegerv(GL_CURRENT_PROGRAM, &current);
            EXPECT_NE(current, 0);
        }
        EXPECT_EQ(glStateSnapshot(), before);
    }
    Xoc::UnReferenceTransform(transform);

    // Without tables or matrices only the program and the unit restore are pushed.
    XocTransform* identity = transformBetween(kXocProfileSRGB, kXocProfileSRGB);
    {
        Qor::XocShaderAdapter shader(identity, nullptr);
        // The data adapter is given the shader adapter's address, so it is declared second and
        // destroyed first.
        Qor::XocDataAdapter data(&shader);
        data.buildAndPopulateGLObjects();
        Qor::XocGLStateSetup setup(&data);
        // The same count as above with no tables: 2 + 2 * 0.
        EXPECT_EQ(setup.numberOfStateObjects(), 2u);
    }
    Xoc::UnReferenceTransform(identity);
    // A null adapter is refused in the constructor, before any state object can be pushed.
    EXPECT_EQ(thrownText([] { Qor::XocGLStateSetup setup(nullptr); }), "Enforce xocDataAdapter_ != NULL");
    EXPECT_EQ(thrownText([] { Qor::XocDataAdapter data(nullptr); }), "Enforce xocAdapter != NULL");
}

TEST_F(XocFilterGPUTest, OnlyANewTransformPointerRebuilds) {
    XocTransform* first = transformBetween(kXocProfileSRGB, kXocProfileLinearSRGB);
    XocTransform* second = transformBetween(kXocProfileLinearSRGB, kXocProfileSRGB);
    {
        XocFilterGPU filter;
        GpuChain chain(filter, plainImage(16), *context_);
        // Each pass starts from a flushed graph but uses the same filter, so whatever the filter
        // keeps between passes is what the test observes.
        auto run = [&] {
            chain.controller.flushGraph();
            return chain.run(rect(0, 0, 16, 16));
        };
        run();
        // The address of the adapter serves as a marker of rebuilding: it stays the same as long
        // as the filter keeps what it built.
        const Qor::XocDataAdapter* fallback = filter.dataAdapter();
        // Setting the parameter is followed by a run before anything is checked, as the new
        // transform is taken up during the run.
        filter.transform()->setValue(first);
        run();
        const Qor::XocDataAdapter* built = filter.dataAdapter();
        EXPECT_NE(built, fallback);
        EXPECT_TRUE(filter.shaderAdapter()->isValid());
        // One reference is the test's and one the filter's.
        EXPECT_EQ(Xoc::referenceCount(first), 2);
        // Three passes follow that must not rebuild: one with nothing changed, one with new
        // options, and one after setting the same pointer again.
        run();
        _t_Xoc_Options options{};
        options.words[0] = 2;
        filter.options()->setValue(&options);
        run();
        filter.transform()->setValue(first);
        run();
        EXPECT_EQ(filter.dataAdapter(), built);

        filter.transform()->setValue(second);
        run();
        EXPECT_NE(filter.dataAdapter(), built);
        // Rebuilding for the second transform dropped the filter's reference to the first, so only
        // the test's is left.
        EXPECT_EQ(Xoc::referenceCount(first), 1);
        // Back to no transform: the fallback again.
        filter.transform()->setValue(nullptr);
        ImageGPU* result = run();
        ASSERT_NE(result, nullptr);
        expectRedBand(*result, 16);
        // Returning to the fallback also lets go of the second transform while the filter is still
        // alive.
        EXPECT_EQ(Xoc::referenceCount(second), 1);
    }
    Xoc::UnReferenceTransform(first);
    Xoc::UnReferenceTransform(second);
}

TEST_F(XocFilterGPUTest, UnusableTransformsAreRefusedAsWritten) {
    struct Case {
        std::vector<Xoc::Step> steps;
        const char* text;
    };
    // The kind says 1D but the texture target says 2D; the target decides the refusal, with a text
    // for each dimension.
    Xoc::Step wrong1D = table1D({0.0f, 1.0f});
    wrong1D.target = GL_TEXTURE_2D;
    Xoc::Step wrong3D = identityCube(2);
    wrong3D.target = GL_TEXTURE_1D;
    const std::vector<float> identity3 = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    const std::vector<float> identity4 = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // The first case has a usable 1D table before the 2D one, so one unusable step is enough. The
    // matrix cases report 32 and 60 bytes where 9 and 16 floats take 36 and 64.
    const Case cases[] = {
        {{table1D({0.0f, 1.0f}), table2D()}, "0"},
        {{wrong1D}, "Xoc is requesting an unsupported texture target for 1D textures"},
        {{wrong3D}, "Xoc is requesting an unsupported texture target for 3D textures"},
        {{matrix(Xoc::Step::Matrix3, identity3, 32)}, "matSize == 9 * sizeof(float)"},
        {{matrix(Xoc::Step::Matrix4, identity4, 60)}, "matSize == 16 * sizeof(float)"},
    };
    for (const Case& c : cases) {
        XocTransform* transform = Xoc::makeTransform(c.steps);
        // With the transform given to the constructor, the failure comes out of the constructor
        // itself.
        EXPECT_EQ(thrownText([&] { XocFilterGPU filter(transform); }), c.text);
        // The same failure when the transform arrives through the parameter.
        XocFilterGPU filter;
        // Setting the parameter does not fail; the exception appears when the chain runs and the
        // filter builds its adapters.
        filter.transform()->setValue(transform);
        GpuChain chain(filter, plainImage(4), *context_);
        EXPECT_EQ(thrownText([&] { chain.run(rect(0, 0, 4, 4)); }), c.text);
        Xoc::UnReferenceTransform(transform);
    }

    // Lookup tables and the input must leave a texture unit free.
    const int32_t units = Qor::OGL::ExtensionQuery::Instance().numberOfTextureUnits();
    // Guarantees at least two tables in both rounds of the loop below.
    ASSERT_GE(units, 4);
    // With 16 units, 14 tables and the input take 15 and leave one free, which is accepted; 15
    // tables and the input take all 16, which is not.
    for (int32_t tables : {units - 2, units - 1}) {
        XocTransform* transform = Xoc::makeTransform(std::vector<Xoc::Step>(size_t(tables), table1D({0.0f, 1.0f})));
        EXPECT_EQ(XocFilterGPU::isCompatible(transform), tables == units - 2) << tables;
        // Too many tables do not make the constructor throw. The filter is created and reports
        // that it will not run in hardware.
        XocFilterGPU filter(transform);
        EXPECT_EQ(filter.willRunInHardware(), tables == units - 2);
        Xoc::UnReferenceTransform(transform);
    }
    // A transform the engine has no shader for.
    XocTransform* shaderless = Xoc::makeTransform({}, false);
    // As with a null transform, the answer is incompatible, yet the filter below falls back to its
    // own program and runs in hardware.
    EXPECT_FALSE(XocFilterGPU::isCompatible(shaderless));
    {
        XocFilterGPU filter(shaderless);
        EXPECT_FALSE(filter.shaderAdapter()->isValid());
        EXPECT_TRUE(filter.willRunInHardware());
    }
    Xoc::UnReferenceTransform(shaderless);
}

TEST_F(XocFilterGPUTest, FloatTablesEscalateOnlyWithFloatTextures) {
    using T = Qor::OGL::Texture;
    using Qor::XocDataAdapter;
    // One linear filter of the two is enough to choose the 16-bit float format; the next check has
    // nearest for both and gets 32 bits.
    EXPECT_EQ(XocDataAdapter::escalateInternalFormat1D(T::INTERNALFORMAT_RGB8, T::TYPE_FLOAT, T::FILTER_LINEAR,
                                                       T::FILTER_NEAREST),
              T::INTERNALFORMAT_RGB16F_ARB);
    EXPECT_EQ(XocDataAdapter::escalateInternalFormat1D(T::INTERNALFORMAT_INTENSITY, T::TYPE_FLOAT, T::FILTER_NEAREST,
                                                       T::FILTER_NEAREST),
              T::INTERNALFORMAT_INTENSITY32F_ARB);
    // Byte data keep their format whatever the filters are.
    EXPECT_EQ(XocDataAdapter::escalateInternalFormat1D(T::INTERNALFORMAT_ALPHA, T::TYPE_UNSIGNED_BYTE,
                                                       T::FILTER_LINEAR, T::FILTER_LINEAR),
              T::INTERNALFORMAT_ALPHA);
    // Not every layout has a float counterpart here: a float luminance-alpha table is an error and
    // is not passed through unchanged.
    EXPECT_EQ(thrownText([] {
                  XocDataAdapter::escalateInternalFormat1D(T::INTERNALFORMAT_LUMINANCE_ALPHA, T::TYPE_FLOAT,
                                                           T::FILTER_LINEAR, T::FILTER_LINEAR);
              }),
              "Requested internal format not supported");
    // The query object is shared by the whole process, so an override outlives the test unless it
    // is taken back.
    auto& query = Qor::OGL::ExtensionQuery::Instance();
    // Both extensions have to be switched off, since either of them could provide float textures.
    for (auto extension : {Qor::OGL::ExtensionQuery::ARB_texture_float, Qor::OGL::ExtensionQuery::ATI_texture_float})
        query.overrideForContext(context_->handle(), extension, false);
    // The format now comes back unchanged instead of raising an error; it is the compatibility
    // check below that turns the transform down.
    EXPECT_EQ(XocDataAdapter::escalateInternalFormat1D(T::INTERNALFORMAT_RGBA, T::TYPE_FLOAT, T::FILTER_LINEAR,
                                                       T::FILTER_LINEAR),
              T::INTERNALFORMAT_RGBA);
    // Without float textures a float table cannot be made at all.
    XocTransform* transform = transformBetween(kXocProfileSRGB, kXocProfileLinearSRGB);
    EXPECT_FALSE(XocFilterGPU::isCompatible(transform));
    Xoc::UnReferenceTransform(transform);
    // An empty optional removes the override, so later queries see what the context really
    // supports.
    for (auto extension : {Qor::OGL::ExtensionQuery::ARB_texture_float, Qor::OGL::ExtensionQuery::ATI_texture_float})
        query.overrideForContext(context_->handle(), extension, std::nullopt);
}

TEST_F(XocFilterGPUTest, ShaderTableIsLookedUpAgainAfterAnUnregistration) {
    // Both tables are fetched once before the counters are read, so first-use lookups, which
    // depend on the tests run earlier, do not enter the differences.
    Qor::xocShaderInterface();
    Qor::xocInterface();
    const int shaderLookups = brokerLookups()["XocShaderInterface"];
    const int mainLookups = brokerLookups()["XocInterface2"];
    Qor::xocShaderInterface();
    EXPECT_EQ(brokerLookups()["XocShaderInterface"], shaderLookups);
    // The engine registers itself again: the broker's counter moved.
    Xoc::uninstall();
    Xoc::install();
    Qor::xocShaderInterface();
    // Fetching the shader table again costs six broker lookups under its name, and they happen on
    // the next use, not at the moment of registration.
    EXPECT_EQ(brokerLookups()["XocShaderInterface"], shaderLookups + 6);
    // The main table stays bound whatever the counter does.
    Qor::xocInterface();
    // The same re-registration adds no lookups for the main table.
    EXPECT_EQ(brokerLookups()["XocInterface2"], mainLookups);
    EXPECT_STREQ(Qor::XocInterface2::procedureName(15), "Xoc_ProfileFromCodeProc2");
    EXPECT_STREQ(Qor::XocInterface2::procedureName(120), "Xoc_RegisterApplicationProc");
}

// The main table is bound once per process: its first-use behaviour is checked in a child.
TEST_F(XocFilterGPUTest, FirstUseWithoutAnEngineFailsAsWritten) {
    // In this style the child starts the test program afresh instead of continuing a copy of this
    // process. The main table may already be bound here by earlier tests, and a forked child would
    // inherit that binding.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // No broker procedures at all.
    EXPECT_EXIT(
        {
            while (Nuk_T_NMT::isNukBound()) Nuk_T_NMT::releaseNuk();
            try {
                Qor::xocInterface();
            } catch (const Qor::VeskException& e) {
                // The exit code carries the outcome to the parent: 0 for the expected text, 2 for
                // another text, 1 when nothing was thrown.
                std::exit(std::string(e.what()) == "couldn't init CXoc" ? 0 : 2);
            }
            std::exit(1);
        },
        ::testing::ExitedWithCode(0), "");
    // A bound broker that does not know the engine: the broker error kind.
    EXPECT_EXIT(
        {
            Xoc::uninstall();
            try {
                // The broker is still bound in this child and only the engine is missing, so the
                // error has another type than in the case above.
                Qor::xocInterface();
            } catch (const Nuk_T_NMT::CNukError& e) {
                // The codes are used as before, but the check is on the component that raised the
                // error, not on its text.
                std::exit(e.component() == "Nuk" ? 0 : 2);
            }
            std::exit(1);
        },
        ::testing::ExitedWithCode(0), "");
    // The shader adapter takes a missing engine for the absence of a shader.
    EXPECT_EXIT(
        {
            Xoc::uninstall();
            Qor::XocShaderAdapter adapter(reinterpret_cast<XocTransform*>(16), nullptr);
            std::exit(adapter.isValid() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}
