// The display blit pipe end to end on llvmpipe: the chain it builds from its stages, the
// precision it hands out, the refusals of wrong texture kinds, HDR requests and incompatible
// transforms, a full display update with 2D and with rectangle textures against the engine's
// transforms and the warning blend, and the host's texture after a failed update.
#include <gtest/gtest.h>

#include "framework/loomrun/lumenforge/LqBlitPipe.h"
#include "framework/loomrun/lumenforge/LqFilterStackFacade.h"
#include "framework/loomrun/tests/ColourTestSupport.h"
#include "framework/pixelhost/TexturePool.h"

using namespace loomrun_test;
using Qor::LqBlitPipe;
using Qor::OGL::Texture;

namespace {

class LqBlitPipeTest : public ColourGlTest {
protected:
    void SetUp() override {
        ColourGlTest::SetUp();
        registerBlitPipeNodes();
    }
    // Undoes SetUp() in reverse: the pipe's registry entries go before the base fixture is torn
    // down.
    void TearDown() override {
        LqBlitPipe::terminateMetadata();
        ColourGlTest::TearDown();
    }
};

ImageFilter::teOutputPrecisionHint precisionOf(ImageFilter* node) { return node->outputPrecisionHintParameter()->value(); }

// Lists the registry entries in stack order. Nodes of the same kind share one entry, so a test
// that must tell them apart has to compare pNode() as well.
std::vector<const Qor::Tidewire::NodeMetaData*> chainOf(const LqBlitPipe& pipe) {
    std::vector<const Qor::Tidewire::NodeMetaData*> entries;
    for (auto it = pipe.facade()->beginFilters(); it != pipe.facade()->endFilters(); ++it)
        entries.push_back((*it)->pMetaData());
    return entries;
}

// Source pixels: wide-gamut linear RGB, a gradient with a pure green corner.
Rgba wideColour(int x, int y) {
    // In the 16 x 12 textures used below this is the 4 x 4 block of columns 12 to 15 and rows 8 to
    // 11. Elsewhere red grows with x and green with y: texel (7, 5) is (0.467, 0.333, 0.5).
    if (x >= 12 && y >= 8) return {0.0f, 1.0f, 0.0f, 1.0f};
    return {float(x) / 15.0f, float(y) / 15.0f, 0.5f, 1.0f};
}

template <typename T>
void fillTexture(T& texture, GLenum target) {
    // The data is always float; a texture with 8-bit or 16-bit float storage rounds it on upload,
    // which the expected values below have to follow.
    std::vector<float> data;
    for (int y = 0; y < texture.height(0); ++y)
        for (int x = 0; x < texture.width(0); ++x) {
            const Rgba p = wideColour(x, y);
            data.insert(data.end(), p.begin(), p.end());
        }
    glBindTexture(target, texture.objectID());
    texture.subImage(0, 0, 0, texture.width(0), texture.height(0), Texture::FORMAT_RGBA, Texture::TYPE_FLOAT, data.data(),
                     Qor::OGL::PixelUnpackParameters());
    glBindTexture(target, 0);
}

// Reads back as floats, so 8-bit texels arrive as multiples of 1/255 and one comparison serves all
// formats.
std::vector<float> readTexture(const Texture& texture, GLenum target) {
    std::vector<float> data(size_t(texture.width(0)) * size_t(texture.height(0)) * 4);
    glBindTexture(target, texture.objectID());
    glGetTexImage(target, 0, GL_RGBA, GL_FLOAT, data.data());
    glBindTexture(target, 0);
    return data;
}

// Makes a colour transform, or a gamut test, between two built-in profiles. The profiles are
// released here, while the transform is returned with a reference that the caller has to give back
// with UnReferenceTransform.
XocTransform* between(Xoc_ProfileCode from, Xoc_ProfileCode to, bool gamutTest = false) {
    XocProfile *a = nullptr, *b = nullptr;
    EXPECT_EQ(Xoc::ProfileFromCode(&a, from), 0);
    EXPECT_EQ(Xoc::ProfileFromCode(&b, to), 0);
    XocTransform* t = nullptr;
    EXPECT_EQ(gamutTest ? Xoc::MakeGamutTest(&t, a, b) : Xoc::MakeColorTransform(&t, a, b, 3, 0), 0);
    Xoc::UnReferenceProfile(b);
    Xoc::UnReferenceProfile(a);
    return t;
}

}  // namespace

TEST_F(LqBlitPipeTest, ChainPrecisionAndRefusals) {
    LqBlitPipe pipe(context_.get(), false);
    // Construction alone builds no chain; that happens when a stage is first inserted or removed.
    EXPECT_TRUE(chainOf(pipe).empty());
    // The composite starts red and opaque; the transform nodes share the pipe's options.
    EXPECT_EQ(pipe.gamutCompositeNode()->parameter(Qor::QorString("color"))->typedValue<Qor::float4>(),
              Qor::float4(1.0f, 0.0f, 0.0f, 1.0f));
    EXPECT_EQ(pipe.gamutCompositeNode()->parameter(Qor::QorString("opacity"))->typedValue<float>(), 1.0f);
    const _t_Xoc_Options* options = pipe.finalXocNode()->options()->value();
    ASSERT_NE(options, nullptr);
    EXPECT_EQ(options->words[0], 2u);
    EXPECT_EQ(options->words[1], 0x6768716Fu);
    EXPECT_EQ(options->words[3], 0x67667466u);
    EXPECT_EQ(options->words[4], 1u);  // half-float textures filter here

    Texture::InternalFormat rgba8 = Texture::INTERNALFORMAT_RGBA8;
    Qor::OGL::Texture2D source2D(rgba8, 4, 4, false), target2D(rgba8, 4, 4, false);
    Qor::OGL::TextureRECT sourceRect(rgba8, 4, 4), targetRect(rgba8, 4, 4);
    // The texture kind is right here, but no stage call has built the chain yet, so there is no
    // input node at its front and process() refuses.
    EXPECT_EQ(thrownText([&] { pipe.process(rect(0, 0, 4, 4), &source2D, rect(0, 0, 4, 4), &target2D); }),
              "(*lqFSF_->beginFilters())->pNode() == pInputNode2D_");
    // This pipe was made for 2D textures, and rectangle textures are refused with the flag value
    // that would accept them. The block below checks the opposite case.
    EXPECT_EQ(thrownText([&] { pipe.process(rect(0, 0, 4, 4), &sourceRect, rect(0, 0, 4, 4), &targetRect); }),
              "You must construct the class with usesTextureRect = true");
    {
        LqBlitPipe rectangles(context_.get(), true);
        EXPECT_EQ(thrownText([&] { rectangles.process(rect(0, 0, 4, 4), &source2D, rect(0, 0, 4, 4), &target2D); }),
                  "You must construct the class with usesTextureRect = false");
    }

    // Tone mapping needs a precision to be set first. The refused call must not build the chain as
    // a side effect, and the same call passes further down, after setPrecision().
    EXPECT_THROW(pipe.insertHDRTonemapNode(), Qor::HDRPrecisionNotSetException);
    EXPECT_TRUE(chainOf(pipe).empty());
    pipe.setPrecision(ImageFilter::OUTPUT_PRECISION_16F, false);
    EXPECT_EQ(precisionOf(pipe.input2DNode()), ImageFilter::OUTPUT_PRECISION_16F);
    EXPECT_EQ(precisionOf(pipe.inputRECTNode()), ImageFilter::OUTPUT_PRECISION_16F);
    EXPECT_EQ(precisionOf(pipe.preCompositeXocNode()), ImageFilter::OUTPUT_PRECISION_16F);
    // Only the two inputs and the pre-composite transform take the new precision at once. The
    // others still hold 8 bits here, and a run brings all nodes of the chain but the sink to the
    // pipe's precision, as the display update test checks.
    for (ImageFilter* node : {static_cast<ImageFilter*>(pipe.finalXocNode()), static_cast<ImageFilter*>(pipe.output2DNode()),
                              static_cast<ImageFilter*>(pipe.outputRECTNode()),
                              static_cast<ImageFilter*>(pipe.gamutTestXocNode()),
                              static_cast<ImageFilter*>(pipe.gamutCompositeNode())})
        EXPECT_EQ(precisionOf(node), ImageFilter::OUTPUT_PRECISION_8);
    pipe.insertHDRTonemapNode();
    pipe.insertCheckerBoardNode();

    // The stages in their fixed order; checkerboard and tone mapping add none.
    pipe.insertGamutTestNodes();
    // The stages are inserted out of order on purpose: gamut test, final, pre-composite. The chain
    // must still come out as input, pre-composite, final, gamut test, composite, output.
    pipe.insertFinalXocTransformNode();
    pipe.insertPreCompositeXocTransformNode();
    const auto x = LqBlitPipe::xocTransformMetadata();
    EXPECT_EQ(chainOf(pipe), (std::vector<const Qor::Tidewire::NodeMetaData*>{
                                 LqBlitPipe::input2DMetadata(), x, x, x, LqBlitPipe::gamutCompositeMetadata(),
                                 LqBlitPipe::output2DMetadata()}));
    // The three transform nodes share the entry x, so the comparison above cannot show which is
    // which. Positions 1 and 3 are pinned by node pointer, which leaves position 2 to the final
    // transform.
    EXPECT_EQ(pipe.facade()->beginFilters()[1]->pNode(), pipe.preCompositeXocNode());
    EXPECT_EQ(pipe.facade()->beginFilters()[3]->pNode(), pipe.gamutTestXocNode());
    EXPECT_TRUE(pipe.willRunInHardware());

    // An incompatible transform changes nothing.
    XocTransform* good = between(kXocProfileSRGB, kXocProfileLinearSRGB);
    XocTransform* shaderless = Xoc::makeTransform({}, false);
    pipe.setFinalXocTransform(good);
    // The setter throws before it stores anything, so the parameter still holds the good transform
    // afterwards. Null is refused in the same way.
    EXPECT_THROW(pipe.setFinalXocTransform(shaderless), Qor::XocGPUCompatibilityException);
    EXPECT_THROW(pipe.setGamutTestXocTransform(nullptr), Qor::XocGPUCompatibilityException);
    EXPECT_EQ(pipe.finalXocNode()->transform()->value(), good);
    // Takes the node out of the chain but does not destroy it: finalXocNode() is still used below,
    // and its parameter still has to be cleared.
    pipe.removeFinalXocTransformNode();
    Xoc::UnReferenceTransform(shaderless);
    // The pipe's nodes refer to the transform only through parameters.
    pipe.finalXocNode()->transform()->setValue(nullptr);
    // Released only after the parameter was cleared, because the pipe lives on to the end of the
    // test and would otherwise hold a pointer to a released transform.
    Xoc::UnReferenceTransform(good);
}

TEST_F(LqBlitPipeTest, WithoutStagesTheSourceIsDrawnAtTheRegion) {
    for (bool rectangles : {false, true}) {
        LqBlitPipe pipe(context_.get(), rectangles);
        // No gamut test nodes are present, but the call makes the pipe build its chain. The result
        // is the bare pair of input and output, which process() accepts where it refuses an empty
        // chain.
        pipe.removeGamutTestNodes();
        ASSERT_EQ(chainOf(pipe).size(), 2u);
        Qor::OGL::Texture2D source2D(Texture::INTERNALFORMAT_RGBA8, 16, 12, false), target2D(Texture::INTERNALFORMAT_RGBA8, 16, 12, false);
        Qor::OGL::TextureRECT sourceRect(Texture::INTERNALFORMAT_RGBA8, 16, 12), targetRect(Texture::INTERNALFORMAT_RGBA8, 16, 12);
        fillTexture(source2D, GL_TEXTURE_2D);
        fillTexture(sourceRect, GL_TEXTURE_RECTANGLE);
        std::vector<float> texels;
        if (rectangles) {
            // The first rectangle is the region to draw and the second spans the whole 16 x 12
            // texture. Only columns 2 to 9 and rows 3 to 8 may change from transparent black.
            pipe.process(rect(2, 3, 8, 6), &sourceRect, rect(0, 0, 16, 12), &targetRect);
            texels = readTexture(targetRect, GL_TEXTURE_RECTANGLE);
        } else {
            pipe.process(rect(2, 3, 8, 6), &source2D, rect(0, 0, 16, 12), &target2D);
            texels = readTexture(target2D, GL_TEXTURE_2D);
        }
        for (int y = 0; y < 12; ++y)
            for (int x = 0; x < 16; ++x) {
                const bool inside = x >= 2 && x < 10 && y >= 3 && y < 9;
                // The region stops short of the green block, so the gradient alone is compared.
                // Red and green fall on 8-bit codes exactly, as x/15 * 255 = 17x, while blue is
                // 127.5 and has to be rounded by to8Bit.
                const Rgba expected = inside ? wideColour(x, y) : Rgba{0, 0, 0, 0};
                for (size_t c = 0; c < 4; ++c)
                    ASSERT_NEAR(texels[(size_t(y) * 16 + size_t(x)) * 4 + c], to8Bit(expected[c]), 1e-6)
                        << rectangles << ": " << x << "," << y;
            }
    }
}

// source (wide-gamut linear) -> pre-composite (to linear sRGB) -> final (to sRGB)
//   -> gamut test of the linear sRGB image and red warning composite -> host texture.
TEST_F(LqBlitPipeTest, DisplayUpdateAppliesTheTransformsAndTheWarning) {
    // Made once and shared by the pipes of both passes. Each pipe is destroyed at the end of its
    // pass, so the release after the loop comes when no pipe is left.
    XocTransform* toLinear = between(kXocProfileWideRGB, kXocProfileLinearSRGB);
    XocTransform* toDisplay = between(kXocProfileLinearSRGB, kXocProfileSRGB);
    XocTransform* test = between(kXocProfileLinearSRGB, kXocProfileLinearSRGB, true);
    for (bool rectangles : {false, true}) {
        LqBlitPipe pipe(context_.get(), rectangles);
        pipe.setPrecision(ImageFilter::OUTPUT_PRECISION_16F, false);
        pipe.insertPreCompositeXocTransformNode();
        pipe.insertFinalXocTransformNode();
        pipe.insertGamutTestNodes();
        pipe.setPreCompositeXocTransform(toLinear);
        pipe.setFinalXocTransform(toDisplay);
        pipe.setGamutTestXocTransform(test);
        // Gives the weights 0.25 for the image and 0.75 for red in the expected blend below.
        pipe.setGamutCompositeOpacity(0.75f);

        Qor::OGL::Texture2D source2D(Texture::INTERNALFORMAT_RGBA16F_ARB, 16, 12, false);
        Qor::OGL::Texture2D target2D(Texture::INTERNALFORMAT_RGBA8, 16, 12, false);
        Qor::OGL::TextureRECT sourceRect(Texture::INTERNALFORMAT_RGBA16F_ARB, 16, 12);
        Qor::OGL::TextureRECT targetRect(Texture::INTERNALFORMAT_RGBA8, 16, 12);
        fillTexture(source2D, GL_TEXTURE_2D);
        fillTexture(sourceRect, GL_TEXTURE_RECTANGLE);
        // Covers columns 1 to 14 and rows 2 to 10, which takes in part of the green block and
        // leaves a border that must stay cleared.
        const PositionExtentInWorldSpace region = rect(1, 2, 14, 9);
        std::vector<float> texels;
        if (rectangles) {
            pipe.process(region, &sourceRect, rect(0, 0, 16, 12), &targetRect);
            texels = readTexture(targetRect, GL_TEXTURE_RECTANGLE);
        } else {
            pipe.process(region, &source2D, rect(0, 0, 16, 12), &target2D);
            texels = readTexture(target2D, GL_TEXTURE_2D);
            // The host's texture went back to the host.
            EXPECT_EQ(pipe.input2DNode()->getImageGPU(), nullptr);
            EXPECT_TRUE(glIsTexture(source2D.objectID()));
        }
        // Every node but the sink worked at the pipe's precision.
        for (auto it = pipe.facade()->beginFilters(); it + 1 != pipe.facade()->endFilters(); ++it)
            EXPECT_EQ(precisionOf(dynamic_cast<ImageFilter*>((*it)->pNode())), ImageFilter::OUTPUT_PRECISION_16F);

        for (int y = 0; y < 12; ++y)
            for (int x = 0; x < 16; ++x) {
                const bool inside = x >= 1 && x < 15 && y >= 2 && y < 11;
                Rgba expected = {0, 0, 0, 0};
                if (inside) {
                    // The expected colour is worked out on the CPU along the same path as the
                    // chain, starting from the source texel.
                    Rgba linear = wideColour(x, y);
                    for (float& v : linear) v = Qor::half(v);  // the 16-bit float source
                    Xoc::apply(toLinear, linear.data());
                    // The gamut test starts from the linear image, not from the display colour,
                    // because its node reads the image as it was before the final transform.
                    Rgba g = linear;
                    Xoc::apply(test, g.data());
                    // Values outside 0 to 1, which the wide source can give in linear sRGB, are
                    // clamped before they are encoded. Alpha passes through unchanged.
                    Rgba b = {float(linearToSrgb(std::clamp(linear[0], 0.0f, 1.0f))),
                              float(linearToSrgb(std::clamp(linear[1], 0.0f, 1.0f))),
                              float(linearToSrgb(std::clamp(linear[2], 0.0f, 1.0f))), linear[3]};
                    const Rgba red = {1, 0, 0, 1};
                    // Where the test result g is 1 the image b stays as it is; where g is 0 the
                    // warning shows. A pixel with g = 0 and b = (0, 1, 0, 1) becomes (0.75, 0.25,
                    // 0, 1).
                    for (size_t c = 0; c < 4; ++c) expected[c] = b[c] * g[c] + (1 - g[c]) * (b[c] * 0.25f + red[c] * 0.75f);
                }
                // Allows two 8-bit steps, since the chain works in 16-bit floats and ends in an
                // 8-bit texture.
                for (size_t c = 0; c < 4; ++c)
                    ASSERT_NEAR(texels[(size_t(y) * 16 + size_t(x)) * 4 + c], expected[c], 2.01 / 255.0)
                        << rectangles << ": " << x << "," << y << "," << c;
            }
        // The wide green corner lies outside sRGB, the grey-ish middle inside.
        const size_t corner = (size_t(9) * 16 + 13) * 4, middle = (size_t(5) * 16 + 7) * 4;
        EXPECT_GT(texels[corner], 0.7f);
        EXPECT_LT(std::abs(texels[middle + 3] - 1.0f), 1e-6f);
    }
    for (XocTransform* t : {toLinear, toDisplay, test}) Xoc::UnReferenceTransform(t);
}

TEST_F(LqBlitPipeTest, HostTextureSurvivesAFailedUpdate) {
    Qor::OGL::Texture2D source(Texture::INTERNALFORMAT_RGBA16F_ARB, 16, 12, false);
    fillTexture(source, GL_TEXTURE_2D);
    // Kept to show later that neither the failed runs nor the good one write to the host's source.
    const std::vector<float> before = readTexture(source, GL_TEXTURE_2D);
    {
        LqBlitPipe pipe(context_.get(), false);
        pipe.insertFinalXocTransformNode();
        // No target texture: the sink fails after the source wrapped the host's texture.
        EXPECT_EQ(thrownText([&] { pipe.process(rect(0, 0, 16, 12), &source, rect(0, 0, 16, 12), nullptr); }),
                  "Enforce outputTexture_ != NULL");
        // The wrapper is still on the source after the exception, so it is left to the pipe's
        // destructor, at the end of this block, to give the texture back.
        EXPECT_NE(pipe.input2DNode()->getImageGPU(), nullptr);
    }
    EXPECT_TRUE(glIsTexture(source.objectID()));
    EXPECT_EQ(readTexture(source, GL_TEXTURE_2D), before);
    // The host's texture did not go to the texture pool.
    Qor::TexturePool* pool = Qor::TexturePool::Instance();
    // Asks for the size and format of the host's texture. Had the wrapper been released like an
    // ordinary pooled image, the pool could now hand out the host's own texture.
    Qor::OGL::Texture2D* pooled = pool->getTexture2DFromPool(16, 12, Texture::INTERNALFORMAT_RGBA16F_ARB, true);
    EXPECT_NE(pooled, &source);
    // A texture taken from the pool has to go back to it.
    pool->returnTexture2DToPool(pooled);

    // reset takes it back as well, and the next update works.
    LqBlitPipe pipe(context_.get(), false);
    pipe.insertFinalXocTransformNode();
    // Fails in the same way as before, but this time the pipe lives on, so reset() and not the
    // destructor has to release the wrapper.
    EXPECT_EQ(thrownText([&] { pipe.process(rect(0, 0, 16, 12), &source, rect(0, 0, 16, 12), nullptr); }),
              "Enforce outputTexture_ != NULL");
    pipe.reset();
    EXPECT_EQ(pipe.input2DNode()->getImageGPU(), nullptr);
    Qor::OGL::Texture2D target(Texture::INTERNALFORMAT_RGBA8, 16, 12, false);
    // Runs on the pipe that failed, without inserting its stage again: reset() drops the data and
    // keeps the chain.
    pipe.process(rect(0, 0, 16, 12), &source, rect(0, 0, 16, 12), &target);
    EXPECT_EQ(readTexture(source, GL_TEXTURE_2D), before);
}
