// Scoped OpenGL state on a real llvmpipe context: every change is undone, last first, and the
// state queried afterwards is the state before.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "framework/loomrun/filters/GLStateUtils.h"
#include "framework/loomrun/tests/LoomrunTestSupport.h"
#include "framework/pixelhost/TexturePool.h"

using namespace loomrun_test;
using Qor::GLStateStack;
using Qor::StateObject;

namespace {

class GLStateUtilsTest : public LoomrunGlTest {};

// The texture state of units 0 to 3 and the other state the family changes.
struct GlState {
    GLint activeUnit = 0, program = 0;
    std::array<GLint, 4> bound1D{}, bound2D{}, bound3D{};
    std::array<GLboolean, 4> enabled1D{}, enabled2D{}, enabled3D{};
    GLboolean blend = GL_FALSE, vertexArray = GL_FALSE;

    // Texture bindings and enables belong to a texture unit, so the query makes units 0 to 3
    // active in turn. The blend, program and vertex array state does not depend on the unit and is
    // read once.
    static GlState query() {
        GlState s;
        // Read before the loop moves the active unit. The same value is put back after the loop,
        // so a query leaves the context as it found it and can be made in the middle of a test.
        glGetIntegerv(GL_ACTIVE_TEXTURE, &s.activeUnit);
        glGetIntegerv(GL_CURRENT_PROGRAM, &s.program);
        for (int u = 0; u < 4; ++u) {
            glActiveTexture(GLenum(GL_TEXTURE0 + u));
            glGetIntegerv(GL_TEXTURE_BINDING_1D, &s.bound1D[u]);
            glGetIntegerv(GL_TEXTURE_BINDING_2D, &s.bound2D[u]);
            glGetIntegerv(GL_TEXTURE_BINDING_3D, &s.bound3D[u]);
            s.enabled1D[u] = glIsEnabled(GL_TEXTURE_1D);
            s.enabled2D[u] = glIsEnabled(GL_TEXTURE_2D);
            s.enabled3D[u] = glIsEnabled(GL_TEXTURE_3D);
        }
        glActiveTexture(GLenum(s.activeUnit));
        s.blend = glIsEnabled(GL_BLEND);
        s.vertexArray = glIsEnabled(GL_VERTEX_ARRAY);
        return s;
    }
    // The defaulted comparison goes member by member, arrays included, so a field added to the
    // struct is compared without further work, provided query() fills it.
    friend bool operator==(const GlState&, const GlState&) = default;
};

// Records when it is undone.
class Marker : public StateObject {
public:
    // The log is held by reference and written in the destructor, so it has to outlive the marker.
    Marker(std::vector<std::string>& log, std::string name) : log_(log), name_(std::move(name)) {}
    ~Marker() override { log_.push_back(name_); }

private:
    std::vector<std::string>& log_;
    std::string name_;
};

}  // namespace

TEST_F(GLStateUtilsTest, AStackUndoesEveryChangeLastFirst) {
    // Unit 3 differs from GL's initial unit 0 and from units 0 to 2 used below, so a missing
    // restore of the active unit shows at the end.
    glActiveTexture(GL_TEXTURE3);
    // Taken before the textures, image and program are made. The final comparison therefore also
    // fails if their creation leaves a binding or another queried value changed.
    const GlState before = GlState::query();

    Qor::ScopedTexture1D lookup(16, Qor::OGL::Texture::INTERNALFORMAT_RGBA8);
    Qor::ScopedTexture3DFromPool cube(4, 4, 4, Qor::OGL::Texture::INTERNALFORMAT_RGBA8);
    ASSERT_NE(lookup.get(), nullptr);
    ASSERT_NE(cube.get(), nullptr);
    EXPECT_EQ(cube.get()->depth(), 4);
    ImageGPU image(Qor::PositionExtentInPixelSpace({0, 0}, {2, 2}), ImageGPU::PIXEL_FORMAT_RGBA8, {1, 1}, true);
    const char* vertex = "void main() { gl_Position = gl_Vertex; }";
    const char* fragment = "void main() { gl_FragColor = vec4(1.0); }";
    Qor::OGL::Program program;
    program.loadVertexShader(1, &vertex, nullptr);
    program.loadFragmentShader(1, &fragment, nullptr);
    program.link(true);

    // Declared outside the block, so the log is still there when the stack's destructor runs its
    // markers and can be read afterwards.
    std::vector<std::string> undone;
    {
        GLStateStack stack;
        stack.push(QOR_NEW Marker(undone, "first"));
        // Pushed ahead of the texture changes, so that it is undone after them. Undoing those may
        // move the active unit again, and this entry has the last word on it.
        stack.push(QOR_NEW Qor::ScopedActiveTextureUnitRestore());
        stack.push(QOR_NEW Qor::ScopedProgramEnable(&program));
        stack.push(QOR_NEW Qor::ScopedTexture2DEnabler(0));
        stack.push(QOR_NEW Qor::ScopedTexture2DBind(0, *image.texture()));
        stack.push(QOR_NEW Qor::ScopedTexture1DEnablerWithActivation(1));
        stack.push(QOR_NEW Qor::ScopedTexture1DBindUnbindWithActivation(1, *lookup.get()));
        stack.push(QOR_NEW Qor::ScopedTexture3DEnablerNoActivation(2));
        stack.push(QOR_NEW Qor::ScopedTexture3DBind(2, *cube.get()));
        stack.push(QOR_NEW Qor::ScopedGLEnable(GL_BLEND));
        stack.push(QOR_NEW Qor::ScopedGLEnableClientState(GL_VERTEX_ARRAY));
        // A null entry is accepted and counted: eleven state objects and markers lie below it and
        // one marker above, which makes 13.
        stack.push(nullptr);
        stack.push(QOR_NEW Marker(undone, "last"));
        EXPECT_EQ(stack.size(), 13u);

        // Queried while all the entries are in place, so the checks below show that the changes
        // really took effect. Without them a stack that did nothing would pass the comparison at
        // the end.
        const GlState during = GlState::query();
        EXPECT_EQ(GLuint(during.program), program.objectID());
        EXPECT_TRUE(during.enabled2D[0]);
        EXPECT_EQ(GLuint(during.bound2D[0]), image.texture()->objectID());
        EXPECT_TRUE(during.enabled1D[1]);
        EXPECT_EQ(GLuint(during.bound1D[1]), lookup.get()->objectID());
        EXPECT_TRUE(during.enabled3D[2]);
        EXPECT_EQ(GLuint(during.bound3D[2]), cube.get()->objectID());
        EXPECT_TRUE(during.blend);
        EXPECT_TRUE(during.vertexArray);
        // The enablers moved the active unit away from unit 3.
        EXPECT_EQ(during.activeUnit, GL_TEXTURE2);

        // A pop undoes the last change alone.
        stack.pop();
        EXPECT_EQ(undone, std::vector<std::string>{"last"});
        // This pop takes the null entry off, so nothing is added to the log and the size falls
        // from 12 to 11.
        stack.pop();
        EXPECT_EQ(stack.size(), 11u);
    }
    // Leaving the block undid the eleven entries that remained. "last" appears once, so an entry
    // already popped is not undone a second time.
    EXPECT_EQ(undone, (std::vector<std::string>{"last", "first"}));
    EXPECT_TRUE(GlState::query() == before);
    EXPECT_EQ(GlState::query().activeUnit, GL_TEXTURE3);
    glActiveTexture(GL_TEXTURE0);

    GLStateStack empty;
    // Popping an empty stack does nothing, and the size stays 0 instead of wrapping below it.
    empty.pop();
    EXPECT_EQ(empty.size(), 0u);
}

TEST_F(GLStateUtilsTest, ProgramEnableRefusesANullProgram) {
    // The comparison is exact, so a change to the wording of the check, even NULL to nullptr,
    // fails here.
    EXPECT_EQ(thrownText([] { Qor::ScopedProgramEnable enable(nullptr); }), "Enforce program_ != NULL");
}

TEST_F(GLStateUtilsTest, PooledTexturesGoBackToThePool) {
    Qor::TexturePool* pool = Qor::TexturePool::Instance();
    ASSERT_NE(pool, nullptr);
    // Textures may already be idle in the pool, so the later count is compared with this one and
    // not with a fixed number.
    const std::size_t idle = pool->idleTextureCount();
    // Kept for comparing identity after its holder is gone. It is not dereferenced outside the
    // block.
    const Qor::OGL::Texture1D* first;
    {
        Qor::ScopedTexture1D lookup(256, Qor::OGL::Texture::INTERNALFORMAT_RGBA32F_ARB);
        first = lookup.get();
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(first->width(), 256);
        // Three different extents, so that swapped axes would show.
        Qor::ScopedTexture3DFromPool cube(3, 5, 7, Qor::OGL::Texture::INTERNALFORMAT_RGB8);
        const Qor::ScopedTexture3D& holder = cube;
        ASSERT_NE(holder.get(), nullptr);
        EXPECT_EQ(holder.get()->width(), 3);
        EXPECT_EQ(holder.get()->height(), 5);
        EXPECT_EQ(holder.get()->depth(), 7);
    }
    // One 1D and one 3D texture came back. The sum holds when both were newly made: a texture
    // taken from the idle stock would merely restore the old count. A test that pools one of these
    // sizes and formats earlier in the same process can upset it.
    EXPECT_EQ(pool->idleTextureCount(), idle + 2);
    // The next holder of that size reuses the returned texture.
    Qor::ScopedTexture1D again(256, Qor::OGL::Texture::INTERNALFORMAT_RGBA32F_ARB);
    EXPECT_EQ(again.get(), first);
}
