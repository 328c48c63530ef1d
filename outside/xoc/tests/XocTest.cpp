// The colour-engine stand-in through the broker: its procedure tables, profiles and
// transforms against the textbook sRGB formulas, shader objects and reference counts.
#include <gtest/gtest.h>

#include <epoxy/gl.h>

#include <cmath>
#include <string>

#include "outside/nuk/Nuk.h"
#include "outside/xoc/Xoc.h"

namespace {

// Runs each test between install and uninstall and then checks for leaks. Engine objects are
// compared with zero, so a test must give back each transform, profile and string reference before
// it ends. Broker containers and errors are compared with a baseline, because others may exist
// already. The baseline is taken after install but checked after uninstall, so uninstall must
// leave both counts where install left them.
class XocTest : public ::testing::Test {
protected:
    void SetUp() override {
        Xoc::install();
        containers_ = Nuk::liveContainers();
        errors_ = Nuk::liveErrors();
    }
    void TearDown() override {
        Xoc::uninstall();
        EXPECT_EQ(Xoc::liveTransforms(), 0u);
        EXPECT_EQ(Xoc::liveProfiles(), 0u);
        EXPECT_EQ(Xoc::liveStrings(), 0u);
        EXPECT_EQ(Xoc::liveShaders(), 0u);
        EXPECT_EQ(Nuk::liveContainers(), containers_);
        EXPECT_EQ(Nuk::liveErrors(), errors_);
    }
    size_t containers_ = 0, errors_ = 0;
};

// Reads an engine string and gives its reference back, so the caller must not use `s` afterwards.
// The first call asks for the length and the second copies the text. The length includes the NUL,
// which the final substr cuts off: "xoc_transform" reports 14 and yields 13 characters. The checks
// are EXPECT because gtest's ASSERT macros can't be used in a function that returns a value.
std::string text(XocString* s) {
    uint32_t length = 0;
    EXPECT_EQ(Xoc::StringASCII(s, nullptr, &length, 1024), 0);
    std::string buffer(length, '?');
    EXPECT_EQ(Xoc::StringASCII(s, buffer.data(), &length, length), 0);
    Xoc::UnReferenceString(s);
    return buffer.substr(0, length - 1);
}

// Hands the caller one reference to the new transform. Both profile references are given back
// before returning, so the tests also exercise transforms whose profiles the client no longer
// holds.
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

}  // namespace

TEST_F(XocTest, TablesAreRegisteredUnderTheirProcedureNames) {
    EXPECT_EQ(Nuk::getAddress("XocInterface2", "ProfileFromCode", "Xoc_ProfileFromCodeProc2"),
              reinterpret_cast<void*>(&Xoc::ProfileFromCode));
    EXPECT_NE(Nuk::getAddress("XocInterface2", "RegisterApplication", "Xoc_RegisterApplicationProc"), nullptr);
    EXPECT_NE(Nuk::getAddress("XocInterface2", "SetColorWorkflow", "Xoc_SetColorWorkflowProc"), nullptr);
    EXPECT_NE(Nuk::getAddress("XocInterface2", "MakeCDMP", "Xoc_MakeCDMPProc2"), nullptr);
    EXPECT_NE(Nuk::getAddress("XocInterface2", "MakePrinterProfileList", "Xoc_MakePrinterProfileListProc"), nullptr);
    EXPECT_NE(Nuk::getAddress("XocInterface2", "ExtractGamma", "Xoc_ExtractGammaProc2"), nullptr);
    EXPECT_NE(Nuk::getAddress("XocInterface2", "MakeDeviceLinkFromLUTBuffer", "Xoc_MakeDeviceLinkFromLUTBufferProc"),
              nullptr);
    EXPECT_NE(Nuk::getAddress("XocShaderInterface", "CopyData", "XocCopyDataProc"), nullptr);
    // The counter is only tested for a change, not for a particular increment. The tables are
    // installed again afterwards so that the uninstall in TearDown has something to unregister.
    const int32_t count = Nuk::unregisterCount();
    Xoc::uninstall();
    EXPECT_EQ(Nuk::getAddress("XocInterface2", "ProfileFromCode", "Xoc_ProfileFromCodeProc2"), nullptr);
    EXPECT_NE(Nuk::unregisterCount(), count);
    Xoc::install();
}

TEST_F(XocTest, ProfilesAndTransformsFollowTheSRGBCurves) {
    // The pointer starts as a non-null dummy to show that a failed lookup overwrites the output
    // with null; it is never dereferenced.
    XocProfile* unknown = reinterpret_cast<XocProfile*>(1);
    EXPECT_NE(Xoc::ProfileFromCode(&unknown, XocFourCC('n', 'o', 'n', 'e')), 0);
    EXPECT_EQ(unknown, nullptr);

    XocTransform* decode = transformBetween(kXocProfileSRGB, kXocProfileLinearSRGB);
    XocTransform* encode = transformBetween(kXocProfileLinearSRGB, kXocProfileSRGB);
    for (float v : {0.0f, 0.02f, 0.25f, 0.5f, 1.0f}) {
        // Alpha differs from most of the colour values, so a curve wrongly applied to it would
        // show up.
        float c[4] = {v, v, v, 0.5f};
        Xoc::apply(decode, c);
        // The sRGB curve is linear up to 0.04045 and a power curve above: 0.02 gives about
        // 0.00155, and 0.5 gives about 0.214.
        const double expected = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        EXPECT_NEAR(c[0], expected, 2e-3) << v;
        EXPECT_EQ(c[3], 0.5f);
        // The CPU evaluation takes the nearest table entry: coarse where the encoding is steep.
        Xoc::apply(encode, c);
        // `c` still holds the decoded colour, so this is a round trip that should return to `v`.
        // The inputs 0 and 0.02 are left out of the comparison.
        if (v >= 0.25f) {
            EXPECT_NEAR(c[1], v, 2e-3) << v;
        }
    }
    // Between profiles of one primaries set there is no matrix; to the wide gamut there is, and
    // white stays white.
    EXPECT_EQ(Xoc::steps(decode).size(), 1u);
    XocTransform* wide = transformBetween(kXocProfileLinearSRGB, kXocProfileWideRGB);
    float white[4] = {1, 1, 1, 1};
    Xoc::apply(wide, white);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(white[c], 1.0f, 1e-5f);

    XocTransform* optimized = nullptr;
    EXPECT_EQ(Xoc::OptimizeTransform(&optimized, decode, 0), 0);
    // Optimizing yields a separate object with its own single reference, so it is released below
    // alongside the transform it came from.
    EXPECT_NE(optimized, decode);
    EXPECT_EQ(Xoc::referenceCount(optimized), 1);
    for (XocTransform* t : {decode, encode, wide, optimized}) Xoc::UnReferenceTransform(t);
}

TEST_F(XocTest, GamutTestMarksColoursOutsideTheDestination) {
    XocProfile *wide = nullptr, *srgb = nullptr;
    ASSERT_EQ(Xoc::ProfileFromCode(&wide, kXocProfileWideRGB), 0);
    ASSERT_EQ(Xoc::ProfileFromCode(&srgb, kXocProfileSRGB), 0);
    XocTransform* test = nullptr;
    ASSERT_EQ(Xoc::MakeGamutTest(&test, wide, srgb), 0);
    // Equal channels stay equal between two profiles with the same white, so the gray is inside
    // sRGB. Pure wide-gamut green needs a red of about -0.59 in linear sRGB, far below the -0.001
    // tolerance.
    float gray[4] = {0.5f, 0.5f, 0.5f, 1.0f}, green[4] = {0.0f, 1.0f, 0.0f, 1.0f};
    Xoc::apply(test, gray);
    Xoc::apply(test, green);
    EXPECT_EQ(gray[0], 1.0f);
    EXPECT_EQ(gray[3], 1.0f);
    // Green started at 1 in this channel, so a zero proves that the test result replaced the
    // colour.
    EXPECT_EQ(green[1], 0.0f);
    Xoc::UnReferenceTransform(test);
    Xoc::UnReferenceProfile(srgb);
    Xoc::UnReferenceProfile(wide);
}

TEST_F(XocTest, ShadersDescribeTheTransformAndLiveWithIt) {
    Xoc::Step curve;
    curve.kind = Xoc::Step::Table1D;
    curve.width = 4;
    curve.data = {0.0f, 0.1f, 0.2f, 0.3f};
    Xoc::Step matrix;
    matrix.kind = Xoc::Step::Matrix3;
    matrix.data = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    // Nine floats take 36 bytes; the differing 32 shows below that CopyData reports this override
    // and not the true size.
    matrix.reportedBytes = 32;
    XocTransform* t = Xoc::makeTransform({curve, matrix});

    Nuk::NukContainer shader = nullptr, again = nullptr;
    ASSERT_EQ(Xoc::NewShader(kXocShaderFamilyGLSL, t, nullptr, &shader), nullptr);
    // A second request with the same options returns the same shader. Neither call gives the test
    // a reference, so neither shader is released here.
    ASSERT_EQ(Xoc::NewShader(kXocShaderFamilyGLSL, t, nullptr, &again), nullptr);
    EXPECT_EQ(shader, again);
    _t_Xoc_Options options{};
    // One differing option word is enough to get a second shader, which is kept beside the first
    // until the transform goes.
    options.words[0] = 2;
    ASSERT_EQ(Xoc::NewShader(kXocShaderFamilyGLSL, t, &options, &again), nullptr);
    EXPECT_NE(shader, again);
    EXPECT_EQ(Xoc::liveShaders(), 2u);

    XocString *name = nullptr, *code = nullptr;
    ASSERT_EQ(Xoc::Strings(shader, &name, &code, nullptr), nullptr);
    EXPECT_EQ(text(name), "xoc_transform");
    const std::string glsl = text(code);
    // The number in a uniform's name is the step's position, counted across tables and matrices
    // together: the table is 0 and the matrix is 1.
    EXPECT_NE(glsl.find("uniform sampler1D xoc_table0;"), std::string::npos);
    EXPECT_NE(glsl.find("uniform mat3 xoc_matrix1;"), std::string::npos);

    uint32_t count = 0;
    ASSERT_EQ(Xoc::NumParameters(shader, &count), nullptr);
    EXPECT_EQ(count, 2u);
    _t_Xoc_ShaderParameterData record{};
    ASSERT_EQ(Xoc::Parameter(shader, 0, &record), nullptr);
    EXPECT_EQ(record.kind, kXocParameterTable1D);
    // The step left its target and type at 0, so these are the natural values filled in for a 1D
    // table.
    EXPECT_EQ(record.target, uint32_t(GL_TEXTURE_1D));
    EXPECT_EQ(record.type, uint32_t(GL_FLOAT));
    EXPECT_EQ(record.width, 4u);
    // The record's name carries a reference for the caller, which `text` gives back.
    EXPECT_EQ(text(record.name), "xoc_table0");
    uint32_t size = 0;
    ASSERT_EQ(Xoc::CopyData(shader, 1, nullptr, &size), nullptr);
    EXPECT_EQ(size, 32u);
    // The copy never writes beyond the capacity it is given.
    float buffer[9] = {}, guard = -1.0f;
    // The capacity is in bytes, so 8 admits two of the nine floats.
    size = 8;
    ASSERT_EQ(Xoc::CopyData(shader, 1, buffer, &size), nullptr);
    EXPECT_EQ(buffer[0], 1.0f);
    EXPECT_EQ(buffer[2], 0.0f);
    EXPECT_EQ(guard, -1.0f);

    Nuk::NukError e = Xoc::NewShader(XocFourCC('x', 'x', 'x', 'x'), t, nullptr, &again);
    EXPECT_NE(e, nullptr);
    // The caller owns a returned error and must release it through the broker, or the error count
    // in TearDown would not match.
    reinterpret_cast<Nuk::NukErrorReleaseProc>(Nuk::getAddress("NukErrorInterface", "Release", "NukErrorReleaseProc"))(e);

    // This is the last reference, so both shaders go with the transform and `shader` and `again`
    // must not be used after it.
    Xoc::UnReferenceTransform(t);
    EXPECT_EQ(Xoc::liveShaders(), 0u);
}
