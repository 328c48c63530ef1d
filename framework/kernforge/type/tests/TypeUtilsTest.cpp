// Translations between kernel value types and IR types, pixel and image types, colour-space
// names and the input-image printout.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "framework/kernforge/backend_utils/ParameterData.h"
#include "framework/kernforge/common/TType.h"
#include "framework/kernforge/type/ArrayType.h"
#include "framework/kernforge/type/AtomicType.h"
#include "framework/kernforge/type/ColorSpaceUtils.h"
#include "framework/kernforge/type/ImageInputType.h"
#include "framework/kernforge/type/ImageRefType.h"
#include "framework/kernforge/type/MatrixType.h"
#include "framework/kernforge/type/RegionType.h"
#include "framework/kernforge/type/StringType.h"
#include "framework/kernforge/type/StructType.h"
#include "framework/kernforge/type/TypeUtils.h"
#include "framework/kernforge/type/VectorType.h"
#include "framework/kernforge/type/VoidType.h"
#include "framework/kernforge/utils/SerializationContext.h"
#include "outside/qor_core/Exceptions.h"
#include "outside/qor_core/tests/ExpectRefused.h"

namespace Qor::Kernforge {
namespace {

using G = GlintworkType;

// Dereferences the pointer, so it is meant for types that exist; tests expecting a null result
// compare the pointer first.
std::string text(const std::shared_ptr<Type>& t) {
    std::ostringstream os;
    t->serialize(os, SerializationContext::create());
    return os.str();
}

using test::expectRefused;

TEST(TypeUtils, GetTypeOfEveryBasicType) {
    // The position in this list is the basic type code, so the entries must follow the order of
    // the codes 0 to 22. The empty entry at 21 holds the place of Unknown and is not compared,
    // because that code is refused.
    const std::vector<std::string> expected = {
        "bool", "int", "float", "bool-2", "bool-3", "bool-4", "int-2", "int-3", "int-4",
        "float-2", "float-3", "float-4", "float-2-2", "float-3-3", "float-4-4",
        "image-1", "image-2", "image-3", "image-4", "region", "_sample_option", "", "void"};
    for (int32_t code = 0; code < int32_t(expected.size()); ++code) {
        SCOPED_TRACE(code);
        const G g{G::BasicType(code)};
        if (code == G::Unknown) {
            // The expected text "false" is the whole message of the refusal, not a result of the
            // translation.
            expectRefused([&] { TypeUtils::getType(g); }, "false");
            continue;
        }
        const auto t = TypeUtils::getType(g);
        EXPECT_EQ(text(t), expected[code]);
    }
    EXPECT_TRUE(TypeUtils::getType(G(G::Float4x4))->isMatrix());
    EXPECT_TRUE(TypeUtils::getType(G(G::Void))->isVoid());
    // The codes just outside the table, -1 and 23, and one far beyond must be refused in the same
    // way as Unknown.
    for (int32_t code : {-1, 23, 1000}) expectRefused([&] { TypeUtils::getType(G(G::BasicType(code))); }, "false");
}

// The second constructor argument is the array size. Size 0 still makes an array, an open one,
// while -1 is refused. An array of void passes the translation of its element and is refused with
// ArrayType's own message.
TEST(TypeUtils, GetTypeOfArrays) {
    const auto a = TypeUtils::getType(G(G::Float3, 5));
    ASSERT_TRUE(a->isArray());
    EXPECT_EQ(text(a), "[5 x float-3]");
    EXPECT_EQ(text(TypeUtils::getType(G(G::Int, 0))), "[0 x int]");
    expectRefused([] { TypeUtils::getType(G(G::Void, 2)); }, "Cannot have an array of voids");
    expectRefused([] { TypeUtils::getType(G(G::Int, -1)); }, "arraySize >= 0");
}

TEST(TypeUtils, GetTypeOfDescriptorsAndParameters) {
    // With the sampler flag set, the float descriptor of size 3 becomes an image of 3 channels
    // instead of float-3.
    TType image(EbtFloat, EvqGlobalInputImage, 3);
    image.setSampler(true);
    EXPECT_EQ(text(TypeUtils::getType(image)), "image-3");
    // An image reference in a descriptor is translated to a plain int, not to ImageRefType.
    EXPECT_EQ(text(TypeUtils::getType(TType(EbtImageRef, EvqLocal))), "int");
    // The last argument makes the descriptor a matrix, and the single size 4 then counts for both
    // dimensions, giving float-4-4.
    EXPECT_EQ(text(TypeUtils::getType(TType(EbtFloat, EvqLocal, 4, true))), "float-4-4");
    TType array(EbtBool, EvqLocal, 2);
    array.setArraySize(3);
    EXPECT_EQ(text(TypeUtils::getType(array)), "[3 x bool-2]");
    expectRefused([] { TypeUtils::getType(TType(EbtStruct, EvqLocal)); }, "false");

    // A parameter is translated from the value type it holds, array size included, so an Unknown
    // type is refused here just as getType() refuses it.
    const ParameterData amount("amount", "", G(G::Float2, 4), 3, EvqGlobalParameter);
    EXPECT_EQ(text(TypeUtils::getParameterType(amount)), "[4 x float-2]");
    const ParameterData unknown("u", "", G(G::Unknown), 3, EvqGlobalParameter);
    expectRefused([&] { TypeUtils::getParameterType(unknown); }, "false");
}

// The one-element float vector maps to Float, so that type does not survive a trip there and back.
// The return loop starts from codes instead and leaves out 12 to 14, 19, 20 and 22 along with
// Unknown, 21.
TEST(TypeUtils, FrontEndTypeOfTranslatableTypes) {
    const std::vector<std::pair<std::shared_ptr<Type>, G::BasicType>> cases = {
        {AtomicType::create(AtomicType::Bool), G::Bool},
        {AtomicType::create(AtomicType::Int), G::Int},
        {AtomicType::create(AtomicType::Float), G::Float},
        {VectorType::create(AtomicType::Bool, 3), G::Bool3},
        {VectorType::create(AtomicType::Int, 2), G::Int2},
        {VectorType::create(AtomicType::Float, 4), G::Float4},
        {VectorType::create(AtomicType::Float, 1), G::Float},
        {ImageType::create(1), G::Image1},
        {ImageType::create(2), G::Image2},
        {ImageType::create(4), G::Image4},
    };
    for (const auto& [type, code] : cases) {
        const G g = TypeUtils::getFrontEndType(type);
        EXPECT_EQ(g.basicType(), code) << text(type);
        EXPECT_FALSE(g.isArray());
    }
    // Every basic type but the matrices, region, void and sample option goes there and back.
    for (int32_t code : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 15, 16, 17, 18})
        EXPECT_EQ(TypeUtils::getFrontEndType(TypeUtils::getType(G(G::BasicType(code)))).basicType(), code);
}

// The message tells how far the translation got. A kind with no counterpart, a five-channel image
// or a null pointer gives the general text. A sample option, alone or as a vector element, is
// refused for its primitive type. A float vector of 5 has a usable element but no code for its
// size, and gives "false".
TEST(TypeUtils, FrontEndTypeRefusals) {
    const std::string untranslatable = "Untranslatable type encountered";
    const std::vector<std::pair<std::shared_ptr<Type>, std::string>> cases = {
        {MatrixType::create(2, 2), untranslatable},
        {ArrayType::create(AtomicType::create(AtomicType::Float), 2), untranslatable},
        {StructType::create({AtomicType::create(AtomicType::Int)}), untranslatable},
        {StringType::create(), untranslatable},
        {VoidType::create(), untranslatable},
        {RegionType::create(), untranslatable},
        {ImageRefType::create(), untranslatable},
        {ImageType::create(5), untranslatable},
        {AtomicType::create(AtomicType::SampleOption), "Primitive type enum corruption suspected"},
        {VectorType::create(AtomicType::SampleOption, 2), "Primitive type enum corruption suspected"},
        {VectorType::create(AtomicType::Float, 5), "false"},
        {nullptr, untranslatable},
    };
    for (const auto& [type, expected] : cases)
        expectRefused([&] { TypeUtils::getFrontEndType(type); }, expected);
}

TEST(TypeUtils, PixelAndImageTypes) {
    // One channel gives a plain float and not float-1, so the reverse call has to accept an atomic
    // float as well as a vector. It turns p1 back into one channel.
    const auto p1 = TypeUtils::getPixelType(ImageType::create(1));
    EXPECT_TRUE(p1->isAtomicFloat());
    EXPECT_FALSE(p1->isVector());
    EXPECT_EQ(text(TypeUtils::getPixelType(ImageType::create(3))), "float-3");
    EXPECT_EQ(TypeUtils::getImageType(p1)->channelCount(), 1u);
    EXPECT_EQ(TypeUtils::getImageType(VectorType::create(AtomicType::Float, 4))->channelCount(), 4u);
    // Not pixel types: no image type, no error.
    for (const auto& t : {std::shared_ptr<Type>(AtomicType::create(AtomicType::Int)),
                          std::shared_ptr<Type>(MatrixType::create(2, 2)),
                          std::shared_ptr<Type>(StructType::create({AtomicType::create(AtomicType::Float)}))})
        EXPECT_EQ(TypeUtils::getImageType(t), nullptr) << text(t);
    // A vector is taken to be a pixel, so one with int elements is refused, whereas an atomic int
    // above merely gives a null result. A null argument is refused too.
    expectRefused([] { TypeUtils::getImageType(VectorType::create(AtomicType::Int, 3)); },
                  "pPixelVectorType && pPixelVectorType->elementType()->isAtomicFloat()");
    expectRefused([] { TypeUtils::getImageType(nullptr); }, "pPixelType");
}

TEST(ColorSpaceUtils, NamesAndDefaults) {
    const std::vector<std::pair<std::string, ColorSpace>> names = {
        {"RGBA", ColorSpace::RGBA}, {"CMYK", ColorSpace::CMYK}, {"RGB", ColorSpace::RGB},
        {"LAB", ColorSpace::LAB}, {"GRAY_ALPHA", ColorSpace::GRAY_ALPHA},
        {"GRAY", ColorSpace::GRAY}, {"NONE", ColorSpace::NONE}};
    for (const auto& [name, space] : names) {
        EXPECT_EQ(ColorSpaceUtils::colorSpaceFromString(QorString(name.c_str())), space);
        EXPECT_TRUE(ColorSpaceUtils::isColorSpaceString(QorString(name.c_str())));
    }
    // Names must match exactly: lower case, a trailing space, an extra letter and the empty string
    // all fail. The query answers false for them, while the conversion refuses, so the query can
    // be used to test a name first.
    for (const char* bad : {"rgb", "", "RGB ", "GRAY_ALPHAX"}) {
        EXPECT_FALSE(ColorSpaceUtils::isColorSpaceString(bad)) << bad;
        expectRefused([&] { ColorSpaceUtils::colorSpaceFromString(bad); }, "false");
    }
    // The explicit length 5 keeps the zero byte and the A after it in the string. A comparison
    // that stopped at the zero byte would take this for RGB.
    EXPECT_FALSE(ColorSpaceUtils::isColorSpaceString(QorString("RGB\0A", 5)));

    // The default depends only on the channel count: 4 gives RGBA and not CMYK, and counts outside
    // 1 to 4 are refused.
    EXPECT_EQ(ColorSpaceUtils::defaultColorSpace(1), ColorSpace::GRAY);
    EXPECT_EQ(ColorSpaceUtils::defaultColorSpace(2), ColorSpace::GRAY_ALPHA);
    EXPECT_EQ(ColorSpaceUtils::defaultColorSpace(3), ColorSpace::RGB);
    EXPECT_EQ(ColorSpaceUtils::defaultColorSpace(4), ColorSpace::RGBA);
    for (int32_t n : {0, 5, -1}) expectRefused([&] { ColorSpaceUtils::defaultColorSpace(n); }, "false");
}

TEST(ImageInputType, Printout) {
    // Both usage flags start as false, as the printout shows, and have to be set explicitly.
    ImageInputType fresh(4, sampleLinear, ColorSpace::RGBA);
    std::ostringstream a;
    a << fresh;
    EXPECT_EQ(a.str(),
              "channels: 4\ntype: sampleLinear\ncolorSpace: RGBA\nused in pixelSize: false\n"
              "used in PAR: false\n");

    ImageInputType gray(1, sampleNone, ColorSpace::GRAY);
    gray.setSampleType(sampleNearest);
    gray.setUsedInPixelExtent(true);
    gray.setUsedInPAR(true);
    // The printout goes by name and not by insertion: src is added first, yet mask comes out ahead
    // of it. Each entry of the map gets a name line in front and an empty line after it, the last
    // entry included.
    ImageInputTypeMap inputs;
    inputs.emplace("src", fresh);
    inputs.emplace("mask", gray);
    std::ostringstream b;
    b << inputs;
    EXPECT_EQ(b.str(),
              "name: mask\nchannels: 1\ntype: sampleNearest\ncolorSpace: GRAY\n"
              "used in pixelSize: true\nused in PAR: true\n\n"
              "name: src\nchannels: 4\ntype: sampleLinear\ncolorSpace: RGBA\n"
              "used in pixelSize: false\nused in PAR: false\n\n");

    std::ostringstream c;
    // A value outside the known sample types is refused when printed, instead of appearing as a
    // number.
    expectRefused([&] { c << SampleType(3); }, "false");
}

}  // namespace
}  // namespace Qor::Kernforge
