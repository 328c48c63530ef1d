// The OpenGL layer on a real llvmpipe context.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <vector>

#include "outside/qor_core/Exceptions.h"
#include "outside/qor_core/Memory.h"
#include "outside/qor_ogl/Buffer.h"
#include "outside/qor_ogl/Context.h"
#include "outside/qor_ogl/ExceptionOGL.h"
#include "outside/qor_ogl/ExtensionQuery.h"
#include "outside/qor_ogl/Framebuffer.h"
#include "outside/qor_ogl/Program.h"
#include "outside/qor_ogl/Texture.h"
#include "outside/qor_ogl/TokenName.h"

using Qor::OGL::Texture;

namespace {

// Runs the layer's contexts, textures, buffers, framebuffers and programs against a live OpenGL
// context and checks the outcome with raw gl calls. GoogleTest builds a new fixture for each test,
// so a test starts with its own context, made current before the body runs. Objects local to a
// test body are destroyed before TearDown, so an OpenGL error from their destructors is caught
// there as well. TearDown asks whichever context is current, so a test that switches to another
// one has to come back to context_ before it ends.
class OglTest : public ::testing::Test {
protected:
    void SetUp() override { context_.makeCurrent(); }
    void TearDown() override { EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)); }
    OGL::Context context_;
};

// Sharing is judged against the context that is current at the time of the call, so the same
// offscreen context gives different answers as the current context changes.
TEST_F(OglTest, SharingFollowsShareGroupsAndScopedWrapperRestores) {
    OGL::ContextOffscreen offscreen(context_);
    OGL::Context stranger;
    // The current context counts as sharing with itself.
    EXPECT_TRUE(context_.isSharingWithCurrentContext());
    EXPECT_TRUE(offscreen.isSharingWithCurrentContext());
    EXPECT_FALSE(stranger.isSharingWithCurrentContext());
    {
        // Remembers the current context and makes it current again at the closing brace, which the
        // isCurrent() check after the block relies on.
        OGL::ScopedContextWrapper saved;
        stranger.makeCurrent();
        // Nothing about offscreen changed; only the current context did, and stranger belongs to
        // another share group.
        EXPECT_FALSE(offscreen.isSharingWithCurrentContext());
    }
    EXPECT_TRUE(context_.isCurrent());
    // A texture made in the offscreen context is visible in the one it shares with.
    GLuint name = 0;
    {
        OGL::ScopedContextWrapper saved;
        offscreen.makeCurrent();
        glGenTextures(1, &name);
        // glGenTextures only reserves a name. The texture object comes into being at the first
        // bind, and without it glIsTexture would answer false below.
        glBindTexture(GL_TEXTURE_2D, name);
        // Drops this context's binding, so that the deletion from the other context can really
        // free the texture.
        glBindTexture(GL_TEXTURE_2D, 0);
        // Commands issued in one context have to be flushed before another context can count on
        // seeing their effect.
        glFlush();
    }
    EXPECT_TRUE(glIsTexture(name));
    glDeleteTextures(1, &name);
}

// Names are per share group: an object destroyed while an unrelated context is current must not
// delete that context's object of the same name.
TEST_F(OglTest, ObjectsAreDeletedOnlyInTheirShareGroup) {
    // Held by a raw pointer because the test chooses the moment of destruction: it has to fall
    // while the unrelated context is current.
    auto* texture = new OGL::Texture2D(Texture::INTERNALFORMAT_RGBA8, 2, 2, false);
    const GLuint name = texture->objectID();
    OGL::Context stranger;
    stranger.makeCurrent();
    // Asks for as many names as the value of our name, so that ours is among them when the driver
    // numbers from 1. With name 3 the stranger gets 1, 2 and 3. The ASSERT below stops the test if
    // the numbering does not produce the clash.
    std::vector<GLuint> theirs(name);
    glGenTextures(GLsizei(theirs.size()), theirs.data());
    // The first bind turns the reserved names into textures, which is what glIsTexture tests for.
    for (GLuint t : theirs) glBindTexture(GL_TEXTURE_2D, t);
    glBindTexture(GL_TEXTURE_2D, 0);
    ASSERT_TRUE(glIsTexture(name));
    // The destructor runs with stranger current. A plain glDeleteTextures here would hit the
    // stranger's texture of that number, so the object has to notice the foreign share group and
    // leave the name alone.
    delete texture;
    EXPECT_TRUE(glIsTexture(name));
    glDeleteTextures(GLsizei(theirs.size()), theirs.data());
    context_.makeCurrent();
    // Still ours: it is deleted when its share group goes.
    EXPECT_TRUE(glIsTexture(name));
    // The C++ object is gone, so the name it left behind is released by hand.
    glDeleteTextures(1, &name);
}

// An override replaces the detected answer for one context handle, and std::nullopt withdraws it.
// The overrides are withdrawn before the test ends because other tests reach the query object
// through the same Instance().
TEST_F(OglTest, ExtensionsOfLlvmpipeAndOverride) {
    auto& query = OGL::ExtensionQuery::Instance();
    EXPECT_TRUE(query.supportsNonPowerOfTwoTextures());
    // Either spelling of the extension will do, as drivers may list one or both.
    EXPECT_TRUE(query.isSupported(OGL::ExtensionQuery::ARB_pixel_buffer_object) ||
                query.isSupported(OGL::ExtensionQuery::EXT_pixel_buffer_object));
    // Passing false forces the answer to "unsupported"; this differs from nullopt, which returns
    // to what the driver reports.
    query.overrideForContext(context_.handle(), OGL::ExtensionQuery::ARB_texture_non_power_of_two, false);
    EXPECT_FALSE(query.supportsNonPowerOfTwoTextures());
    query.overrideForContext(context_.handle(), OGL::ExtensionQuery::ARB_texture_non_power_of_two, std::nullopt);
    EXPECT_TRUE(query.supportsNonPowerOfTwoTextures());

    // The version and the vendor can be overridden for a context too.
    const int32_t major = query.majorVersion();
    // The detected major version is kept so that the end of the test can prove the override left
    // no trace.
    EXPECT_GE(major, 3);
    EXPECT_EQ(query.vendor(), OGL::ExtensionQuery::VENDOR_OTHER);
    // The version is given as ten times the major plus the minor number: 14 reads back as 1 and 4.
    query.overrideVersionForContext(context_.handle(), 14);
    query.overrideVendorForContext(context_.handle(), OGL::ExtensionQuery::VENDOR_NVIDIA);
    EXPECT_EQ(query.majorVersion(), 1);
    EXPECT_EQ(query.minorVersion(), 4);
    // Derived capabilities follow the overridden values too, not only the plain version getters.
    EXPECT_FALSE(query.supportsHalfFiltering());
    EXPECT_EQ(query.vendor(), OGL::ExtensionQuery::VENDOR_NVIDIA);
    query.overrideVersionForContext(context_.handle(), std::nullopt);
    query.overrideVendorForContext(context_.handle(), std::nullopt);
    EXPECT_EQ(query.majorVersion(), major);
    EXPECT_EQ(query.vendor(), OGL::ExtensionQuery::VENDOR_OTHER);
}

// Walks the whole enumeration, so a format added before INTERNALFORMAT_COUNT is tested without
// touching this loop.
TEST_F(OglTest, InternalFormatTableMatchesOpenGL) {
    EXPECT_EQ(Texture::InternalFormat2GL(Texture::INTERNALFORMAT_RGBA32F_ARB), static_cast<GLenum>(GL_RGBA32F));
    EXPECT_EQ(Texture::Channels(Texture::INTERNALFORMAT_RGBA32F_ARB), 4u);
    EXPECT_EQ(Texture::Channels(Texture::FORMAT_RGBA), 4u);
    for (uint32_t i = 0; i < Texture::INTERNALFORMAT_COUNT; ++i) {
        auto f = static_cast<Texture::InternalFormat>(i);
        // The round trip also proves that the mapping is one to one: if two formats shared an
        // OpenGL number, one of them would come back as the other.
        EXPECT_EQ(Texture::GL2InternalFormat(Texture::InternalFormat2GL(f)), f);
        // Every format can be made on llvmpipe.
        OGL::Texture2D texture(f, 3, 2, false);
        EXPECT_NE(texture.objectID(), 0u) << Qor::TokenName(Texture::InternalFormat2GL(f));
        // The size of the object has to agree with the static calculation for 3 by 2 by 1 texels,
        // whatever the format's texel size is.
        EXPECT_EQ(texture.sizeInBytes(), Texture::SizeInBytes(f, 3, 2, 1));
    }
    // A valid OpenGL format that has no counterpart in the enumeration is refused, not mapped to a
    // near one.
    EXPECT_THROW(Texture::GL2InternalFormat(GL_DEPTH_COMPONENT), Qor::ParameterException);
    // 99 lies beyond FORMAT_COUNT, which is 11.
    EXPECT_THROW(Texture::Format2GL(static_cast<Texture::Format>(99)), Qor::ParameterException);
    EXPECT_EQ(Texture::GL2WrapMode(GL_CLAMP_TO_EDGE), Texture::WRAP_CLAMP_TO_EDGE);
    EXPECT_EQ(Qor::TokenName(GL_RGBA8), "GL_RGBA8");
    EXPECT_EQ(Qor::TokenName(0x1234), "0x1234");
}

// Checks that making a texture and setting its parameters leave the binding as it was, and that an
// upload honours the row length.
TEST_F(OglTest, TexturesUploadAndRestoreBindings) {
    OGL::Texture2D texture(Texture::INTERNALFORMAT_RGBA8, 4, 2, false);
    ASSERT_NE(texture.objectID(), 0u);
    EXPECT_EQ(texture.width(), 4);
    EXPECT_EQ(texture.height(), 2);
    EXPECT_EQ(texture.depth(), 1);
    // 4 * 2 texels of 4 bytes each.
    EXPECT_EQ(texture.sizeInBytes(), 32u);
    // The constructor has to bind the texture to define it, so this shows that the earlier binding
    // was put back. The same holds for setWrap below.
    EXPECT_FALSE(texture.isBound());
    texture.setWrap(Texture::WRAP_CLAMP_TO_EDGE, Texture::WRAP_REPEAT);
    EXPECT_FALSE(texture.isBound());

    // Rows of 6 pixels in memory, 4 of them uploaded per row.
    std::vector<uint8_t> pixels(6 * 2 * 4);
    // Each of the 48 bytes holds its own index, so a row fetched from the wrong place cannot match
    // by chance.
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i);
    OGL::PixelUnpackParameters unpack;
    unpack.setRowLength(6);
    // subImage writes to whatever is bound to the target, so the bind has to come first.
    OGL::TextureUnit::Unit(0).bind(texture);
    EXPECT_TRUE(texture.isBound());
    texture.subImage(0, 0, 0, 4, 2, Texture::FORMAT_RGBA, Texture::TYPE_UNSIGNED_BYTE, pixels.data(), unpack);
    std::vector<uint8_t> back(32);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, back.data());
    EXPECT_EQ(0, std::memcmp(back.data(), pixels.data(), 16));
    // The second row starts after 6 pixels in client memory, at byte 24, but after 4 pixels in the
    // tightly packed read-back, at byte 16. If the row length were ignored, the upload would take
    // the second row from byte 16 of the client memory instead.
    EXPECT_EQ(0, std::memcmp(back.data() + 16, pixels.data() + 24, 16));
    OGL::TextureUnit::Unit(0).bind2DDefault();
    EXPECT_FALSE(texture.isBound());

    // One byte per texel, so 4 * 4 * 3 gives 48; the depth takes part in the size.
    OGL::Texture3D volume(Texture::INTERNALFORMAT_LUMINANCE8, 4, 4, 3, false);
    EXPECT_EQ(volume.depth(), 3);
    EXPECT_EQ(volume.sizeInBytes(), 48u);
    // Has to hold the full 2 * 2 texels of 4 floats, since the rectangle texture is filled from it
    // on construction. Declared before rect, it also outlives the texture that keeps its address.
    std::vector<float> client(2 * 2 * 4, 0.25f);
    OGL::TextureRECT rect(Texture::INTERNALFORMAT_RGBA32F_ARB, 2, 2, client.data());
    EXPECT_EQ(rect.clientMemory(), client.data());
    EXPECT_EQ(rect.target(), static_cast<GLenum>(GL_TEXTURE_RECTANGLE));
}

// Follows bytes from a mapped buffer into a texture and back out again.
TEST_F(OglTest, BufferMapsAndFeedsUploads) {
    OGL::Buffer buffer(16, OGL::Buffer::PIXEL_UNPACK, OGL::Buffer::STREAM_DRAW);
    EXPECT_EQ(buffer.size(), 16u);
    EXPECT_FALSE(buffer.isBound());
    buffer.bind();
    EXPECT_TRUE(buffer.isBound());
    auto* mapped = static_cast<uint8_t*>(buffer.map(GL_WRITE_ONLY));
    ASSERT_NE(mapped, nullptr);
    // The largest value is 10 * 15 = 150, so the bytes do not wrap.
    for (int i = 0; i < 16; ++i) mapped[i] = static_cast<uint8_t>(10 * i);
    // The buffer must be unmapped before the upload, as OpenGL refuses to read pixels from a
    // mapped one. True means that the written contents survived.
    EXPECT_TRUE(buffer.unmap());
    OGL::Texture2D texture(Texture::INTERNALFORMAT_RGBA8, 2, 2, false);
    OGL::TextureUnit::Unit(0).bind(texture);
    // The 16 bytes are exactly 2 * 2 RGBA texels from offset 0. The empty braces give a row length
    // of 0, which means the width of the rectangle.
    texture.subImage(0, 0, 0, 2, 2, Texture::FORMAT_RGBA, Texture::TYPE_UNSIGNED_BYTE, buffer, 0, {});
    // The upload leaves the buffer bound. While it is, OpenGL takes the data pointer of any later
    // upload as an offset into the buffer, so client-memory uploads need this reset.
    OGL::Buffer::bindDefaultUnpackBuffer();
    EXPECT_FALSE(buffer.isBound());
    uint8_t back[16];
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, back);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(back[i], 10 * i);
    OGL::TextureUnit::Unit(0).bind2DDefault();
}

// A shader that does not compile is reported by an exception from the load call itself, before any
// link.
TEST_F(OglTest, ProgramCompilesLinksAndReportsErrors) {
    const char* vertex = "void main() { gl_Position = gl_Vertex; }";
    const char* fragment = "void main() { gl_FragColor = vec4(1.0); }";
    OGL::Program program;
    program.loadVertexShader(1, &vertex, nullptr);
    program.loadFragmentShader(1, &fragment, nullptr);
    program.link(true);
    EXPECT_TRUE(program.isLinked());

    const char* broken = "void main() { gl_FragColor = undefinedThing; }";
    OGL::Program bad;
    // Written as try and catch so that the message can be examined as well. FAIL covers the case
    // where nothing is thrown, and an exception of another type escapes and fails the test.
    try {
        bad.loadFragmentShader(1, &broken, nullptr);
        FAIL() << "compiled a broken shader";
    } catch (const Qor::InternalException& e) {
        EXPECT_NE(e.text().find("fragment shader does not compile"), std::string::npos);
    }
}

// The numbers the image libraries pass for pixel formats and wrap modes.
TEST_F(OglTest, EnumerationNumbersOfTheImageLibraries) {
    // Plain numbers stand here instead of the enumerators, so that renumbering the enumeration
    // breaks the test even though code using the names would still compile.
    const struct {
        uint32_t number;
        GLenum gl;
    } formats[] = {{5, GL_RGB}, {6, GL_BGR}, {7, GL_RGBA}, {8, GL_BGRA}, {9, GL_LUMINANCE}, {10, GL_LUMINANCE_ALPHA}};
    for (const auto& f : formats) {
        EXPECT_EQ(Texture::Format2GL(static_cast<Texture::Format>(f.number)), f.gl) << f.number;
        EXPECT_EQ(Texture::GL2Format(f.gl), f.number);
    }
    EXPECT_EQ(Texture::WrapMode2GL(static_cast<Texture::WrapMode>(1)), static_cast<GLenum>(GL_CLAMP_TO_EDGE));
    EXPECT_EQ(Texture::WrapMode2GL(static_cast<Texture::WrapMode>(2)), static_cast<GLenum>(GL_CLAMP_TO_BORDER));
    // Listed in the order of the Target enumeration. The loop runs to TARGET_COUNT, so a new
    // target needs an entry here or the loop reads past the array.
    const GLenum targets[] = {GL_TEXTURE_1D, GL_TEXTURE_2D, GL_TEXTURE_3D, GL_TEXTURE_RECTANGLE};
    for (uint32_t i = 0; i < Texture::TARGET_COUNT; ++i) {
        EXPECT_EQ(Texture::Target2GL(static_cast<Texture::Target>(i)), targets[i]);
        EXPECT_EQ(Texture::GL2Target(targets[i]), i);
    }
    EXPECT_THROW(Texture::GL2Target(GL_TEXTURE_CUBE_MAP), Qor::ParameterException);
}

TEST_F(OglTest, VersionCapabilitiesAndEntryPointsOfLlvmpipe) {
    auto& query = OGL::ExtensionQuery::Instance();
    // Major times ten plus minor, so 30 demands at least version 3.0.
    EXPECT_GE(query.majorVersion() * 10 + query.minorVersion(), 30);
    EXPECT_TRUE(query.isSupported(OGL::ExtensionQuery::EXT_framebuffer_object));
    EXPECT_TRUE(query.isSupported(OGL::ExtensionQuery::ARB_half_float_pixel));
    EXPECT_TRUE(query.isSupported(OGL::ExtensionQuery::ARB_texture_float));
    EXPECT_TRUE(query.isSupported(OGL::ExtensionQuery::ARB_color_buffer_float));
    EXPECT_TRUE(query.supportsFloatingPointTextures());
    EXPECT_TRUE(query.supports16BitFloat());
    EXPECT_TRUE(query.supportsHalfFiltering());
    EXPECT_TRUE(query.supportsTexture3D());
    EXPECT_TRUE(query.supportsClampToEdge());
    EXPECT_GE(query.numberOfTextureUnits(), 2);
    EXPECT_EQ(query.vendor(), OGL::ExtensionQuery::VENDOR_OTHER);
    EXPECT_TRUE(OGL::Framebuffer::isSupported());
    EXPECT_TRUE(OGL::Program::isSupported());
    EXPECT_TRUE(OGL::Texture2D::isSupported());
    EXPECT_TRUE(OGL::TextureRECT::isSupported());
    // Float textures without either extension: half floats go with them.
    query.overrideForContext(context_.handle(), OGL::ExtensionQuery::ARB_texture_float, false);
    // Both extensions have to be off, because either one alone is enough for float textures.
    query.overrideForContext(context_.handle(), OGL::ExtensionQuery::ATI_texture_float, false);
    EXPECT_FALSE(query.supportsFloatingPointTextures());
    EXPECT_FALSE(query.supports16BitFloat());
    query.overrideForContext(context_.handle(), OGL::ExtensionQuery::ARB_texture_float, std::nullopt);
    query.overrideForContext(context_.handle(), OGL::ExtensionQuery::ATI_texture_float, std::nullopt);

    const auto& gl = query.table();
    // Changes the unit through the function table, behind the back of TextureState, which must
    // still report the unit that OpenGL has.
    gl.glActiveTexture(GL_TEXTURE1);
    EXPECT_EQ(OGL::TextureState::activeTextureUnit(), OGL::TextureUnit::Unit(1));
    OGL::TextureState::setActiveTextureUnit(OGL::TextureUnit::Unit(0));
    GLint active = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    // OpenGL reports the active unit as GL_TEXTURE0 plus its index, not as the bare index.
    EXPECT_EQ(active, GL_TEXTURE0);
    GLuint buffer = 0;
    gl.glGenBuffers(1, &buffer);
    // As with textures, the buffer object exists only from its first bind on, and glBufferData
    // needs one bound.
    gl.glBindBuffer(GL_ARRAY_BUFFER, buffer);
    gl.glBufferData(GL_ARRAY_BUFFER, 64, nullptr, GL_STATIC_DRAW);
    GLint size = 0;
    glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &size);
    EXPECT_EQ(size, 64);
    gl.glBindBuffer(GL_ARRAY_BUFFER, 0);
    gl.glDeleteBuffers(1, &buffer);
    EXPECT_FALSE(glIsBuffer(buffer));
}

// Takes the four targets through the same steps on one unit, then checks uploads to the one- and
// three-dimensional textures.
TEST_F(OglTest, TextureUnitsEnableAndBindEveryTarget) {
    OGL::Texture1D line(Texture::INTERNALFORMAT_RGBA8, 4, false);
    OGL::Texture2D plane(Texture::INTERNALFORMAT_RGBA8, 2, 2, false);
    OGL::Texture3D cube(Texture::INTERNALFORMAT_RGBA8, 2, 2, 2, false);
    OGL::TextureRECT rect(Texture::INTERNALFORMAT_RGBA8, 3, 2);
    // A unit other than the default 0, so an operation that forgot to activate its unit would show
    // up.
    const OGL::TextureUnit::Unit unit(2);
    // Member function pointers let one loop drive the separately named methods. The table holds
    // addresses of the textures above, which stay alive for the whole test.
    const struct {
        const Texture* texture;
        GLenum target;
        void (OGL::TextureUnit::Unit::*enable)() const;
        void (OGL::TextureUnit::Unit::*disable)() const;
        void (OGL::TextureUnit::Unit::*bindDefault)() const;
    } cases[] = {
        {&line, GL_TEXTURE_1D, &OGL::TextureUnit::Unit::enable1D, &OGL::TextureUnit::Unit::disable1D,
         &OGL::TextureUnit::Unit::bind1DDefault},
        {&plane, GL_TEXTURE_2D, &OGL::TextureUnit::Unit::enable2D, &OGL::TextureUnit::Unit::disable2D,
         &OGL::TextureUnit::Unit::bind2DDefault},
        {&cube, GL_TEXTURE_3D, &OGL::TextureUnit::Unit::enable3D, &OGL::TextureUnit::Unit::disable3D,
         &OGL::TextureUnit::Unit::bind3DDefault},
        {&rect, GL_TEXTURE_RECTANGLE, &OGL::TextureUnit::Unit::enableRECT, &OGL::TextureUnit::Unit::disableRECT,
         &OGL::TextureUnit::Unit::bindRECTDefault},
    };
    for (const auto& c : cases) {
        (unit.*c.enable)();
        // Enabling has made unit 2 active and left it so. The glIsEnabled and isBound checks below
        // depend on this, because both states belong to the active unit.
        EXPECT_EQ(OGL::TextureState::activeTextureUnit(), unit);
        EXPECT_TRUE(glIsEnabled(c.target)) << Qor::TokenName(c.target);
        unit.bind(*c.texture);
        EXPECT_TRUE(c.texture->isBound()) << Qor::TokenName(c.target);
        (unit.*c.bindDefault)();
        EXPECT_FALSE(c.texture->isBound()) << Qor::TokenName(c.target);
        (unit.*c.disable)();
        EXPECT_FALSE(glIsEnabled(c.target)) << Qor::TokenName(c.target);
    }
    // Leaves unit 0 active for the calls that follow without a unit of their own.
    OGL::TextureState::setActiveTextureUnit(OGL::TextureUnit::Unit(0));

    // Wrap modes and sub-images of one- and three-dimensional textures.
    line.setWrap(Texture::WRAP_CLAMP_TO_BORDER);
    // Three different modes, so that a mix-up of the axes is visible when the R mode is read back.
    cube.setWrap(Texture::WRAP_CLAMP_TO_EDGE, Texture::WRAP_REPEAT, Texture::WRAP_CLAMP_TO_BORDER);
    // glGetTexParameteriv and the upload work on the bound texture, and setWrap has restored the
    // earlier binding.
    OGL::TextureUnit::Unit(0).bind(cube);
    GLint wrap = 0;
    glGetTexParameteriv(GL_TEXTURE_3D, GL_TEXTURE_WRAP_R, &wrap);
    EXPECT_EQ(wrap, GL_CLAMP_TO_BORDER);
    const uint8_t voxels[8 * 4] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                                   17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
    cube.subImage(0, 0, 0, 0, 2, 2, 2, Texture::FORMAT_RGBA, Texture::TYPE_UNSIGNED_BYTE, voxels);
    uint8_t back[8 * 4] = {};
    glGetTexImage(GL_TEXTURE_3D, 0, GL_RGBA, GL_UNSIGNED_BYTE, back);
    EXPECT_EQ(0, std::memcmp(back, voxels, sizeof voxels));
    OGL::TextureUnit::Unit(0).bind3DDefault();
    OGL::TextureUnit::Unit(0).bind(line);
    // Writes texels 1 and 2 of the 4, from the first 8 bytes of voxels.
    line.subImage(0, 1, 2, Texture::FORMAT_RGBA, Texture::TYPE_UNSIGNED_BYTE, voxels);
    uint8_t row[16] = {};
    glGetTexImage(GL_TEXTURE_1D, 0, GL_RGBA, GL_UNSIGNED_BYTE, row);
    // Texel 1 starts at byte 4. Texels 0 and 3 were never written, so their contents are undefined
    // and are left out of the comparison.
    EXPECT_EQ(0, std::memcmp(row + 4, voxels, 8));
    OGL::TextureUnit::Unit(0).bind1DDefault();
}

// A float texture attached to a framebuffer takes a clear and a program's output; the uniforms
// reach the program through both setter forms.
TEST_F(OglTest, FramebufferRendersIntoAttachedTextureWithProgramUniforms) {
    // A float format keeps results outside 0 to 1; the expected values go down to -2.5, which an
    // 8-bit target would clamp.
    OGL::Texture2D target(Texture::INTERNALFORMAT_RGBA32F_ARB, 4, 3, false);
    OGL::Texture2D source(Texture::INTERNALFORMAT_RGBA32F_ARB, 1, 1, false);
    const float texel[4] = {0.25f, 0.5f, 0.75f, 1.0f};
    // Unit 1 has to match the number given to the sampler "src" below. The source stays bound
    // there while unit 0 becomes active again.
    OGL::TextureUnit::Unit(1).bind(source);
    source.subImage(0, 0, 0, 1, 1, Texture::FORMAT_RGBA, Texture::TYPE_FLOAT, texel, {});
    OGL::TextureState::setActiveTextureUnit(OGL::TextureUnit::Unit(0));

    OGL::Framebuffer framebuffer;
    EXPECT_EQ(framebuffer.context(), context_.handle());
    framebuffer.bind();
    EXPECT_TRUE(framebuffer.isBound());
    std::ostringstream status;
    // A framebuffer without an attachment is incomplete, and the stream receives the name of the
    // status.
    EXPECT_FALSE(framebuffer.statusOkay(&status));
    EXPECT_EQ(status.str(), "GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT");
    framebuffer.attach(target);
    // The stream appends, so without this reset the second status name would follow the first.
    status.str("");
    EXPECT_TRUE(framebuffer.statusOkay(&status));
    EXPECT_EQ(status.str(), "GL_FRAMEBUFFER_COMPLETE");
    // The viewport has to match the 4 by 3 target, or the quad would not fill it exactly.
    glViewport(0, 0, 4, 3);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);

    const char* vertex = "void main() { gl_Position = gl_Vertex; }";
    const char* fragment =
        "uniform vec4 scale; uniform float bias; uniform bool negate; uniform sampler2D src;\n"
        "uniform mat4 m;\n"
        "void main() { vec4 v = m * (texture2D(src, vec2(0.5)) * scale + bias);\n"
        "  gl_FragColor = negate ? -v : v; }";
    OGL::Program program;
    program.loadVertexShader(1, &vertex, nullptr);
    program.loadFragmentShader(1, &fragment, nullptr);
    program.link(true);
    // Column-major: column 3 carries a translation of the first component by 1.
    float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // Index 12 is 4 * 3 + 0, column 3 and row 0, so the first component of the product gains 1
    // times the fourth.
    m[12] = 1.0f;
    // The plain forms leave no program in use.
    program.setUniform("scale", 2.0f, 2.0f, 2.0f, 1.0f);
    program.setUniformSampler2D("src", 1);
    program.setUniformMatrix4("m", m);
    // A name the program does not have is passed over: neither an exception nor an OpenGL error
    // may result, and TearDown would report the latter.
    program.setUniform("unknownUniform", 3.0f);
    GLint current = -1;
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    EXPECT_EQ(current, 0);
    // The _Unsafe setters write to the program in use, so it has to be enabled first. Drawing
    // needs it enabled as well.
    program.enable();
    program.setUniform_Unsafe("bias", 0.5f);
    program.setUniform_Unsafe("negate", true);
    // The vertex shader passes positions through unchanged, so corners at -1 and 1 cover the whole
    // viewport and every pixel runs the fragment shader.
    glBegin(GL_QUADS);
    glVertex2f(-1, -1);
    glVertex2f(1, -1);
    glVertex2f(1, 1);
    glVertex2f(-1, 1);
    glEnd();
    program.disable();
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    EXPECT_EQ(current, 0);

    std::vector<float> pixels(4 * 3 * 4);
    // Reads from the bound framebuffer, so it must come before detach and unbind.
    glReadPixels(0, 0, 4, 3, GL_RGBA, GL_FLOAT, pixels.data());
    framebuffer.detach();
    framebuffer.unbind();
    EXPECT_FALSE(framebuffer.isBound());
    OGL::TextureUnit::Unit(1).bind2DDefault();
    OGL::TextureState::setActiveTextureUnit(OGL::TextureUnit::Unit(0));
    // v = (0.25 * 2 + 0.5, 0.5 * 2 + 0.5, 0.75 * 2 + 0.5, 1 + 0.5), then x += w, then negated.
    const float expected[4] = {-2.5f, -1.5f, -2.0f, -1.5f};
    for (int i = 0; i < 12; ++i)
        for (int c = 0; c < 4; ++c) EXPECT_FLOAT_EQ(pixels[i * 4 + c], expected[c]) << i << "," << c;
}

// What the GPU per-pixel runtime calls: validation, locations, int and bool vectors, a
// transposed 2x2 matrix, a second colour attachment and the status code.
TEST_F(OglTest, ProgramQueriesAndFramebufferAttachments) {
    // All three uniforms contribute to the colour, because a linker may drop unused ones and their
    // location would then be -1.
    const char* fragment =
        "uniform ivec3 counts; uniform bvec2 flags; uniform mat2 m;\n"
        "void main() { gl_FragColor = vec4(float(counts.z), flags.y ? 1.0 : 0.0, m[0][1], 0.0); }";
    OGL::Program program;
    // No vertex shader is loaded; fixed-function processing serves that stage.
    program.loadFragmentShader(1, &fragment, nullptr);
    program.link(true);
    EXPECT_EQ(program.getUniformLocation("missing"), -1);
    ASSERT_NE(program.getUniformLocation("counts"), -1);
    program.enable();
    program.setUniform_Unsafe("counts", GLint(1), GLint(2), GLint(3));
    program.setUniform_Unsafe("flags", false, true);
    const float rows[4] = {1.0f, 2.0f, 3.0f, 4.0f};  // row after row
    // True says that the values come row by row. OpenGL stores columns, so the rows (1, 2) and (3,
    // 4) are read back as 1, 3, 2, 4.
    program.setUniformMatrix2_Unsafe("m", rows, true);
    GLint counts[3] = {};
    glGetUniformiv(program.objectID(), program.getUniformLocation("counts"), counts);
    EXPECT_EQ(counts[2], 3);
    GLint flags[2] = {};
    glGetUniformiv(program.objectID(), program.getUniformLocation("flags"), flags);
    EXPECT_EQ(flags[1], 1);
    float m[4] = {};
    glGetUniformfv(program.objectID(), program.getUniformLocation("m"), m);
    EXPECT_EQ(m[1], 3.0f);  // column 0, row 1

    OGL::Texture2D first(Texture::INTERNALFORMAT_RGBA8, 2, 2, false);
    OGL::Texture2D second(Texture::INTERNALFORMAT_RGBA8, 2, 2, false);
    OGL::Framebuffer framebuffer;
    framebuffer.bind();
    GLenum status = 0;
    EXPECT_FALSE(framebuffer.statusOkay(status));
    EXPECT_EQ(status, GLenum(GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT));
    framebuffer.attach(first, 0, 0);
    // The last argument picks the colour attachment, so both textures are attached side by side at
    // level 0.
    framebuffer.attach(second, 0, 1);
    EXPECT_TRUE(framebuffer.statusOkay(status));
    EXPECT_EQ(status, GLenum(GL_FRAMEBUFFER_COMPLETE));
    // Validation judges the program against the current OpenGL state, so it runs once the
    // framebuffer is complete.
    EXPECT_TRUE(program.validate());
    // The call names the texture, not the attachment: the 0 here is not a colour attachment
    // number, yet attachment 1 is the one that must come free while attachment 0 keeps its
    // texture.
    framebuffer.detach(second, 0);
    GLint name = -1;
    glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT1, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME,
                                          &name);
    EXPECT_EQ(name, 0);
    glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME,
                                          &name);
    EXPECT_EQ(GLuint(name), first.objectID());
    framebuffer.detach(first, 0);
    framebuffer.unbind();
    program.disable();
}

// Framebuffer objects are per context: destroyed while another context is current, one must not
// delete that context's framebuffer of the same name.
TEST_F(OglTest, FramebufferIsDeletedOnlyInItsOwnContext) {
    auto* ours = new OGL::Framebuffer();
    const GLuint name = ours->objectID();
    // The framebuffer object exists only after its first bind; without it the glIsFramebuffer
    // check at the end would fail regardless of the deletion.
    ours->bind();
    ours->unbind();
    OGL::Context stranger;
    stranger.makeCurrent();
    // Makes the same clash of names as the texture test above: as many names as the value of ours,
    // with the ASSERT confirming that ours is among them.
    std::vector<GLuint> theirs(name);
    glGenFramebuffers(GLsizei(theirs.size()), theirs.data());
    for (GLuint f : theirs) glBindFramebuffer(GL_FRAMEBUFFER, f);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    ASSERT_TRUE(glIsFramebuffer(name));
    // Runs with the stranger current, so the destructor may not issue a delete for this name.
    delete ours;
    EXPECT_TRUE(glIsFramebuffer(name));
    glDeleteFramebuffers(GLsizei(theirs.size()), theirs.data());
    context_.makeCurrent();
    // Back in the owning context the framebuffer still exists, since the destructor skipped it; it
    // is then deleted by hand.
    EXPECT_TRUE(glIsFramebuffer(name));
    glDeleteFramebuffers(1, &name);
}

// The message and the code are kept apart: text() returns the message alone, while what() also
// spells out the name of the error.
TEST_F(OglTest, ExceptionCarriesTheErrorCode) {
    const OGL::ExceptionOGL e(__FILE__, 12, "Processing failure due to OpenGL error", GL_INVALID_ENUM);
    EXPECT_EQ(e.code(), static_cast<GLenum>(GL_INVALID_ENUM));
    EXPECT_EQ(e.text(), "Processing failure due to OpenGL error");
    EXPECT_NE(std::string(e.what()).find("GL_INVALID_ENUM"), std::string::npos);
    // The clone belongs to the caller and is released through QorDeleter, not through plain
    // delete.
    std::unique_ptr<Qor::ExceptionBase, Qor::QorDeleter> copy(e.clone());
    // Raised through a base class pointer, the copy must still be thrown as its own type, so
    // handlers for ExceptionOGL catch it.
    EXPECT_THROW(copy->raise(), OGL::ExceptionOGL);
}

}  // namespace
