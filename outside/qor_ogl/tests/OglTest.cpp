// The OpenGL layer on a real llvmpipe context.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "outside/qor_core/Exceptions.h"
#include "outside/qor_ogl/Buffer.h"
#include "outside/qor_ogl/Context.h"
#include "outside/qor_ogl/ExtensionQuery.h"
#include "outside/qor_ogl/Program.h"
#include "outside/qor_ogl/Texture.h"
#include "outside/qor_ogl/TokenName.h"

using Qor::OGL::Texture;

namespace {

class OglTest : public ::testing::Test {
protected:
    void SetUp() override { context_.makeCurrent(); }
    void TearDown() override { EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)); }
    OGL::Context context_;
};

TEST_F(OglTest, SharingFollowsShareGroupsAndScopedWrapperRestores) {
    OGL::ContextOffscreen offscreen(context_);
    OGL::Context stranger;
    EXPECT_TRUE(context_.isSharingWithCurrentContext());
    EXPECT_TRUE(offscreen.isSharingWithCurrentContext());
    EXPECT_FALSE(stranger.isSharingWithCurrentContext());
    {
        OGL::ScopedContextWrapper saved;
        stranger.makeCurrent();
        EXPECT_FALSE(offscreen.isSharingWithCurrentContext());
    }
    EXPECT_TRUE(context_.isCurrent());
    // A texture made in the offscreen context is visible in the one it shares with.
    GLuint name = 0;
    {
        OGL::ScopedContextWrapper saved;
        offscreen.makeCurrent();
        glGenTextures(1, &name);
        glBindTexture(GL_TEXTURE_2D, name);
        glBindTexture(GL_TEXTURE_2D, 0);
        glFlush();
    }
    EXPECT_TRUE(glIsTexture(name));
    glDeleteTextures(1, &name);
}

// Names are per share group: an object destroyed while an unrelated context is current must not
// delete that context's object of the same name.
TEST_F(OglTest, ObjectsAreDeletedOnlyInTheirShareGroup) {
    auto* texture = new OGL::Texture2D(Texture::INTERNALFORMAT_RGBA8, 2, 2, false);
    const GLuint name = texture->objectID();
    OGL::Context stranger;
    stranger.makeCurrent();
    std::vector<GLuint> theirs(name);
    glGenTextures(GLsizei(theirs.size()), theirs.data());
    for (GLuint t : theirs) glBindTexture(GL_TEXTURE_2D, t);
    glBindTexture(GL_TEXTURE_2D, 0);
    ASSERT_TRUE(glIsTexture(name));
    delete texture;
    EXPECT_TRUE(glIsTexture(name));
    glDeleteTextures(GLsizei(theirs.size()), theirs.data());
    context_.makeCurrent();
    // Still ours: it is deleted when its share group goes.
    EXPECT_TRUE(glIsTexture(name));
    glDeleteTextures(1, &name);
}

TEST_F(OglTest, ExtensionsOfLlvmpipeAndOverride) {
    auto& query = OGL::ExtensionQuery::Instance();
    EXPECT_TRUE(query.supportsNonPowerOfTwoTextures());
    EXPECT_TRUE(query.isSupported(OGL::ExtensionQuery::ARB_pixel_buffer_object) ||
                query.isSupported(OGL::ExtensionQuery::EXT_pixel_buffer_object));
    query.overrideForContext(context_.handle(), OGL::ExtensionQuery::ARB_texture_non_power_of_two, false);
    EXPECT_FALSE(query.supportsNonPowerOfTwoTextures());
    query.overrideForContext(context_.handle(), OGL::ExtensionQuery::ARB_texture_non_power_of_two, std::nullopt);
    EXPECT_TRUE(query.supportsNonPowerOfTwoTextures());
}

TEST_F(OglTest, InternalFormatTableMatchesOpenGL) {
    EXPECT_EQ(Texture::InternalFormat2GL(Texture::INTERNALFORMAT_RGBA32F_ARB), static_cast<GLenum>(GL_RGBA32F));
    EXPECT_EQ(Texture::Channels(Texture::INTERNALFORMAT_RGBA32F_ARB), 4u);
    EXPECT_EQ(Texture::Channels(Texture::FORMAT_RGBA), 4u);
    for (uint32_t i = 0; i < Texture::INTERNALFORMAT_COUNT; ++i) {
        auto f = static_cast<Texture::InternalFormat>(i);
        EXPECT_EQ(Texture::GL2InternalFormat(Texture::InternalFormat2GL(f)), f);
        // Every format can be made on llvmpipe.
        OGL::Texture2D texture(f, 3, 2, false);
        EXPECT_NE(texture.objectID(), 0u) << Qor::TokenName(Texture::InternalFormat2GL(f));
        EXPECT_EQ(texture.sizeInBytes(), Texture::SizeInBytes(f, 3, 2, 1));
    }
    EXPECT_THROW(Texture::GL2InternalFormat(GL_DEPTH_COMPONENT), Qor::ParameterException);
    EXPECT_THROW(Texture::Format2GL(static_cast<Texture::Format>(99)), Qor::ParameterException);
    EXPECT_EQ(Texture::GL2WrapMode(GL_CLAMP_TO_EDGE), Texture::WRAP_CLAMP_TO_EDGE);
    EXPECT_EQ(Qor::TokenName(GL_RGBA8), "GL_RGBA8");
    EXPECT_EQ(Qor::TokenName(0x1234), "0x1234");
}

TEST_F(OglTest, TexturesUploadAndRestoreBindings) {
    OGL::Texture2D texture(Texture::INTERNALFORMAT_RGBA8, 4, 2, false);
    ASSERT_NE(texture.objectID(), 0u);
    EXPECT_EQ(texture.width(), 4);
    EXPECT_EQ(texture.height(), 2);
    EXPECT_EQ(texture.depth(), 1);
    EXPECT_EQ(texture.sizeInBytes(), 32u);
    EXPECT_FALSE(texture.isBound());
    texture.setWrap(Texture::WRAP_CLAMP_TO_EDGE, Texture::WRAP_REPEAT);
    EXPECT_FALSE(texture.isBound());

    // Rows of 6 pixels in memory, 4 of them uploaded per row.
    std::vector<uint8_t> pixels(6 * 2 * 4);
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i);
    OGL::PixelUnpackParameters unpack;
    unpack.setRowLength(6);
    OGL::TextureUnit::Unit(0).bind(texture);
    EXPECT_TRUE(texture.isBound());
    texture.subImage(0, 0, 0, 4, 2, Texture::FORMAT_RGBA, Texture::TYPE_UNSIGNED_BYTE, pixels.data(), unpack);
    std::vector<uint8_t> back(32);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, back.data());
    EXPECT_EQ(0, std::memcmp(back.data(), pixels.data(), 16));
    EXPECT_EQ(0, std::memcmp(back.data() + 16, pixels.data() + 24, 16));
    OGL::TextureUnit::Unit(0).bind2DDefault();
    EXPECT_FALSE(texture.isBound());

    OGL::Texture3D volume(Texture::INTERNALFORMAT_LUMINANCE8, 4, 4, 3, false);
    EXPECT_EQ(volume.depth(), 3);
    EXPECT_EQ(volume.sizeInBytes(), 48u);
    std::vector<float> client(2 * 2 * 4, 0.25f);
    OGL::TextureRECT rect(Texture::INTERNALFORMAT_RGBA32F_ARB, 2, 2, client.data());
    EXPECT_EQ(rect.clientMemory(), client.data());
    EXPECT_EQ(rect.target(), static_cast<GLenum>(GL_TEXTURE_RECTANGLE));
}

TEST_F(OglTest, BufferMapsAndFeedsUploads) {
    OGL::Buffer buffer(16, OGL::Buffer::PIXEL_UNPACK, OGL::Buffer::STREAM_DRAW);
    EXPECT_EQ(buffer.size(), 16u);
    EXPECT_FALSE(buffer.isBound());
    buffer.bind();
    EXPECT_TRUE(buffer.isBound());
    auto* mapped = static_cast<uint8_t*>(buffer.map(GL_WRITE_ONLY));
    ASSERT_NE(mapped, nullptr);
    for (int i = 0; i < 16; ++i) mapped[i] = static_cast<uint8_t>(10 * i);
    EXPECT_TRUE(buffer.unmap());
    OGL::Texture2D texture(Texture::INTERNALFORMAT_RGBA8, 2, 2, false);
    OGL::TextureUnit::Unit(0).bind(texture);
    texture.subImage(0, 0, 0, 2, 2, Texture::FORMAT_RGBA, Texture::TYPE_UNSIGNED_BYTE, buffer, 0, {});
    OGL::Buffer::bindDefaultUnpackBuffer();
    EXPECT_FALSE(buffer.isBound());
    uint8_t back[16];
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, back);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(back[i], 10 * i);
    OGL::TextureUnit::Unit(0).bind2DDefault();
}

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
    try {
        bad.loadFragmentShader(1, &broken, nullptr);
        FAIL() << "compiled a broken shader";
    } catch (const Qor::InternalException& e) {
        EXPECT_NE(e.text().find("fragment shader does not compile"), std::string::npos);
    }
}

}  // namespace
