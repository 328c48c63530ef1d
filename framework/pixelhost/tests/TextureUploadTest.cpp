// Strip upload through pixel buffers against a plain upload of the same pixels, on llvmpipe.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mman.h>
#include <tbb/global_control.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "framework/pixelhost/TexturePool.h"
#include "framework/pixelhost/TextureUpload.h"
#include "framework/pixelhost/tests/GlFixture.h"
#include "outside/qor_core/Exceptions.h"
#include "outside/qor_ogl/Context.h"
#include "outside/qor_ogl/ExtensionQuery.h"

using OGL::Texture;
using Qor::TextureUpload;

namespace {

// Tests upload known bytes and judge the result from outside: by the texels read back, by counts
// of live OpenGL objects, and by the length of the shared pool's buffer queue. The helpers need
// the context whose objects they inspect to be current on the calling thread.
class TextureUploadTest : public pixelhost_test::GlFixture {
protected:
    // The texture's level 0, packed rows.
    static std::vector<uint8_t> contents(const OGL::Texture2D& texture, GLenum format, GLenum type, std::size_t bytes) {
        // The caller must pass the exact packed size of the level, because glGetTexImage writes
        // the whole level and knows nothing of the vector's length.
        std::vector<uint8_t> out(bytes);
        // With the default alignment of 4, the 27-byte rows of a 9-pixel RGB texture would be
        // spaced 28 bytes apart and run past a 135-byte vector.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glBindTexture(GL_TEXTURE_2D, texture.objectID());
        glGetTexImage(GL_TEXTURE_2D, 0, format, type, out.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        return out;
    }
    // A plain upload as the oracle.
    static void plainUpload(OGL::Texture2D& texture, int w, int h, GLenum format, GLenum type, const void* data,
                            int rowLength) {
        // No pixel unpack buffer may be bound here, or OpenGL would take the data pointer as an
        // offset into it. Calls that follow an asyncUpload therefore rely on that call leaving the
        // binding at zero.
        glBindTexture(GL_TEXTURE_2D, texture.objectID());
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        // Counted in pixels, with 0 meaning the width of the rectangle. For 1001 RGB pixels out of
        // 1003, rows start 3009 bytes apart and 3003 of them are read.
        glPixelStorei(GL_UNPACK_ROW_LENGTH, rowLength);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, format, type, data);
        // The row length is context state, so a value left behind would skew later uploads, such
        // as the direct glTexSubImage2D call in the rectangle test.
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    static std::vector<uint8_t> pattern(std::size_t bytes) {
        std::vector<uint8_t> v(bytes);
        // A fixed seed gives the same bytes on each run, so a failure can be repeated. Bits 16 to
        // 23 are taken because the low bits of such a generator repeat after short periods.
        uint32_t x = 12345;
        for (auto& b : v) {
            x = x * 1103515245u + 12345u;
            b = uint8_t(x >> 16);
        }
        return v;
    }
    // The objects of one kind that exist in the current share group, found by their names.
    static int liveObjects(GLboolean (*exists)(GLuint)) {
        // A name that was merely generated does not count: glIsQuery and glIsBuffer turn true once
        // the object itself exists. Names above 4096 are not looked at, and tests compare
        // differences against an earlier count, since other objects may already live in the
        // context.
        int n = 0;
        for (GLuint name = 1; name <= 4096; ++name) n += exists(name) == GL_TRUE ? 1 : 0;
        return n;
    }
    static GLboolean isQuery(GLuint name) { return glIsQuery(name); }
    static GLboolean isBuffer(GLuint name) { return glIsBuffer(name); }
    std::string raisedText(const std::function<void()>& f) {
        try {
            f();
        } catch (const Qor::LocatedException& e) {
            // Other exception types pass through and fail the test, so a returned text came from
            // the library's own exception.
            return e.text();
        }
        // A marker that differs from an empty text, so an exception without text is not mistaken
        // for success.
        return "<nothing raised>";
    }
};

// A rowLength of 0 stands for packed rows. The expected strips follow from whole rows per strip,
// at least one: 33 BGRA pixels are 132 bytes, a strip of 396 bytes holds 3 rows, and 70 rows make
// 23 full strips and one of a single row, 24 in all.
struct UploadCase {
    const char* name;
    Texture::InternalFormat internal;
    Texture::Format format;
    Texture::Type type;
    int width, height, rowLength;
    uint64_t stripBytes;
    uint64_t expectedStrips;
};

TEST_F(TextureUploadTest, StripUploadMatchesPlainUploadBitForBit) {
    const UploadCase cases[] = {
        // 8,192-byte rows: 512 rows a strip; 1100 rows in 512, 512 and 76.
        {"rgba8", Texture::INTERNALFORMAT_RGBA8, Texture::FORMAT_RGBA, Texture::TYPE_UNSIGNED_BYTE, 2048, 1100, 0,
         TextureUpload::kStripBytes, 3},
        // Odd rows read from a longer row length.
        {"rgb8 row length", Texture::INTERNALFORMAT_RGB8, Texture::FORMAT_RGB, Texture::TYPE_UNSIGNED_BYTE, 1001, 37,
         1003, TextureUpload::kStripBytes, 1},
        {"bgra8 small strips", Texture::INTERNALFORMAT_RGBA8, Texture::FORMAT_BGRA, Texture::TYPE_UNSIGNED_BYTE, 33, 70,
         0, 33 * 4 * 3, 24},
        // Rows wider than a strip still go up, one row per strip.
        {"row beyond strip", Texture::INTERNALFORMAT_RGBA32F_ARB, Texture::FORMAT_RGBA, Texture::TYPE_FLOAT, 64, 20,
         70, 100, 20},
        {"half floats", Texture::INTERNALFORMAT_RGB16F_ARB, Texture::FORMAT_RGB, Texture::TYPE_HALF_FLOAT, 31, 9, 0,
         TextureUpload::kStripBytes, 1},
    };
    for (const UploadCase& c : cases) {
        const GLenum format = Texture::Format2GL(c.format), type = Texture::Type2GL(c.type);
        // Bytes per pixel: three half-float channels of 2 bytes give 6, four float channels of 4
        // bytes give 16.
        const std::size_t bpp = Texture::Channels(c.format) * Qor::pixelDataSize(c.type);
        const int rowPixels = c.rowLength ? c.rowLength : c.width;
        // The unused pixels at the end of long rows carry pattern bytes too, so a wrong row stride
        // shows up as wrong texels. The 1003-pixel RGB case needs 1003 * 37 * 3 = 111,333 bytes.
        std::vector<uint8_t> data = pattern(std::size_t(rowPixels) * c.height * bpp);
        // Random bits could form NaNs, infinities or denormals, which need not survive a round
        // trip bit for bit. On a little-endian machine the top byte of a value has an odd index;
        // kept within 0x10 to 0x6F, it gives a half float an exponent field of 4 to 27, clear of
        // the special values 0 and 31. Floats stay finite and normal likewise.
        if (c.type == Texture::TYPE_FLOAT || c.type == Texture::TYPE_HALF_FLOAT)
            for (std::size_t i = 1; i < data.size(); i += 2) data[i] = uint8_t(0x10 + data[i] % 0x60);

        OGL::Texture2D strips(c.internal, c.width, c.height, false), plain(c.internal, c.width, c.height, false);
        // The strip size is fixed at construction, hence a new upload object per case.
        TextureUpload upload(c.stripBytes);
        upload.asyncUpload(&strips, 0, {{0, 0}, {c.width, c.height}}, c.format, c.type, data.data(), c.rowLength);
        EXPECT_EQ(upload.stripsUploaded(), c.expectedStrips) << c.name;
        plainUpload(plain, c.width, c.height, format, type, data.data(), c.rowLength);
        // The read-back is packed, so its size follows the width and not the row length.
        const std::size_t bytes = std::size_t(c.width) * c.height * bpp;
        // Both sides are read back from textures of the same internal format, so any conversion by
        // OpenGL affects them alike. Comparing inside EXPECT_TRUE keeps a failure from printing up
        // to nine million bytes.
        EXPECT_TRUE(contents(strips, format, type, bytes) == contents(plain, format, type, bytes)) << c.name;
        // Matching texels alone would not show that pixel buffers were used; a filled queue does.
        EXPECT_FALSE(Qor::TexturePool::Instance()->bufferQueueLength() == 0) << c.name;
        // The pool outlives the case, so its queue is emptied to make the check above speak for
        // the next case alone.
        Qor::TexturePool::Instance()->clearPBOQueue();
    }
}

TEST_F(TextureUploadTest, RectanglesBelowTheTopReadTheirFirstRowFromTheStartOfTheData) {
    OGL::Texture2D strips(Texture::INTERNALFORMAT_RGBA8, 16, 40, false), plain(Texture::INTERNALFORMAT_RGBA8, 16, 40, false);
    // Both textures start from the same known texels, so the comparison of whole textures also
    // catches a strip that writes outside the rectangle.
    std::vector<uint8_t> zeros(16 * 40 * 4, 0);
    plainUpload(strips, 16, 40, GL_RGBA, GL_UNSIGNED_BYTE, zeros.data(), 0);
    plainUpload(plain, 16, 40, GL_RGBA, GL_UNSIGNED_BYTE, zeros.data(), 0);
    std::vector<uint8_t> data = pattern(10 * 30 * 4);
    TextureUpload upload(10 * 4 * 7);  // strips of 7 rows
    // The rectangle is given as origin, then size. The second strip lands on texture row 12 but
    // reads source row 7, at byte 280; adding the origin to the source row would read past the
    // 1,200 bytes. Thirty rows make four strips of 7 and one of 2.
    upload.asyncUpload(&strips, 0, {{3, 5}, {10, 30}}, Texture::FORMAT_RGBA, Texture::TYPE_UNSIGNED_BYTE, data.data(), 0);
    EXPECT_EQ(upload.stripsUploaded(), 5u);
    glBindTexture(GL_TEXTURE_2D, plain.objectID());
    glTexSubImage2D(GL_TEXTURE_2D, 0, 3, 5, 10, 30, GL_RGBA, GL_UNSIGNED_BYTE, data.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    EXPECT_TRUE(contents(strips, GL_RGBA, GL_UNSIGNED_BYTE, zeros.size()) ==
                contents(plain, GL_RGBA, GL_UNSIGNED_BYTE, zeros.size()));
}

TEST_F(TextureUploadTest, StripsBeyondSixteenReuseTheQueriesAndFinishedBuffersAreTakenAgain) {
    auto& pool = *Qor::TexturePool::Instance();
    const int queries = liveObjects(isQuery), buffers = liveObjects(isBuffer);
    TextureUpload first(64);  // one 16-pixel RGBA row a strip
    // The queries exist as soon as the object is constructed, before any upload.
    EXPECT_EQ(liveObjects(isQuery) - queries, 16);
    OGL::Texture2D texture(Texture::INTERNALFORMAT_RGBA8, 16, 40, false);
    const std::vector<uint8_t> data = pattern(16 * 40 * 4);
    first.asyncUpload(&texture, 0, {{0, 0}, {16, 40}}, Texture::FORMAT_RGBA, Texture::TYPE_UNSIGNED_BYTE, data.data(),
                      0);
    EXPECT_EQ(first.stripsUploaded(), 40u);
    EXPECT_TRUE(contents(texture, GL_RGBA, GL_UNSIGNED_BYTE, data.size()) == data);
    // Forty strips, and still only the sixteen query objects of the upload.
    EXPECT_EQ(liveObjects(isQuery) - queries, 16);
    // A strip takes a new buffer only while the earlier ones are in flight; every buffer made
    // is in the pool's queue.
    const int made = liveObjects(isBuffer) - buffers;
    // How many buffers are made depends on how quickly OpenGL finishes earlier strips, so only the
    // bounds are fixed: at least one, at most one per strip.
    EXPECT_GE(made, 1);
    EXPECT_LE(made, 40);
    // Equality shows that no buffer was lost from the queue and none was queued twice.
    EXPECT_EQ(std::size_t(made), pool.bufferQueueLength());

    // Once OpenGL is done every fence has its result, so as many strips as there are buffers take
    // those buffers again (a second upload object, whose queries fence none of them yet).
    glFinish();
    TextureUpload second(64);
    // Reversed bytes tell the second upload's texels from those the first one left in the texture.
    std::vector<uint8_t> again(data.rbegin(), data.rend());
    // Cut to one row per existing buffer: with 3 buffers made, 3 rows of 64 bytes, 192 in all. As
    // at most 40 were made, this never grows the vector.
    again.resize(std::size_t(made) * 16 * 4);
    second.asyncUpload(&texture, 0, {{0, 0}, {16, made}}, Texture::FORMAT_RGBA, Texture::TYPE_UNSIGNED_BYTE,
                       again.data(), 0);
    EXPECT_EQ(liveObjects(isBuffer) - buffers, made);
    EXPECT_EQ(pool.bufferQueueLength(), std::size_t(made));
    const std::vector<uint8_t> back = contents(texture, GL_RGBA, GL_UNSIGNED_BYTE, data.size());
    // Only the first rows were overwritten, and the packed read-back starts with row 0, so
    // comparing the prefix is enough.
    EXPECT_TRUE(std::equal(again.begin(), again.end(), back.begin()));
}

// The thread that uploads may run other work while it waits for a strip's row copies, and that
// work may leave another context current. Here the first read of the source pixels does so: a
// fault handler on the source's protected page makes a context of another share group current,
// on the one thread the task scheduler may use.
namespace switching {
// A signal handler receives no argument of the test's choosing, so its inputs and its result live
// in globals. They must be set before the protected page is first read.
const Qor::OGL::Context* other = nullptr;
char* region = nullptr;
std::size_t regionBytes = 0;
// 0 while the handler has not switched, 1 after a successful switch, -1 if eglMakeCurrent failed.
volatile sig_atomic_t switched = 0;
struct sigaction previous;

void onFault(int, siginfo_t* info, void*) {
    char* address = static_cast<char*>(info->si_addr);
    if (region != nullptr && address >= region && address < region + regionBytes) {
        // The interrupted read is repeated when the handler returns, so access has to be restored
        // first or it would fault again without end. Opening the whole region also means the
        // context is switched just once.
        mprotect(region, regionBytes, PROT_READ);
        switched = eglMakeCurrent(other->display(), EGL_NO_SURFACE, EGL_NO_SURFACE, other->handle()) ? 1 : -1;
        return;
    }
    // Returning repeats the faulting access, which now reaches the handler that was installed
    // before.
    sigaction(SIGSEGV, &previous, nullptr);  // any other fault takes its usual course
}
}  // namespace switching

TEST_F(TextureUploadTest, TheCallersContextIsCurrentAgainAfterAStripCopy) {
    const Qor::OGL::Context other;
    // Whatever context the construction above leaves current, the upload must start from the
    // fixture's.
    context_->makeCurrent();
    const std::size_t page = std::size_t(sysconf(_SC_PAGESIZE));
    const std::vector<uint8_t> data = pattern(16 * 40 * 4);
    // Protection works on whole pages, so the size is rounded up: 2,560 bytes become 4,096 with
    // pages of that size.
    const std::size_t bytes = (data.size() + page - 1) / page * page;
    void* mapped = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    std::memcpy(mapped, data.data(), data.size());
    // The pixels have to be copied in before this, as from here on even a read faults.
    ASSERT_EQ(mprotect(mapped, bytes, PROT_NONE), 0);
    switching::other = &other;
    switching::region = static_cast<char*>(mapped);
    switching::regionBytes = bytes;
    switching::switched = 0;
    struct sigaction action = {};
    action.sa_sigaction = &switching::onFault;
    // Without this flag the handler would not be given the siginfo_t that holds the fault address.
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(SIGSEGV, &action, &switching::previous), 0);

    OGL::Texture2D texture(Texture::INTERNALFORMAT_RGBA8, 16, 40, false);
    TextureUpload upload(16 * 4 * 8);  // strips of 8 rows
    std::string raised = "<nothing raised>";
    {
        // The calling thread must make the row copies itself, so that the fault changes the
        // context of the thread that uploads. The limit ends with this block.
        tbb::global_control oneThread(tbb::global_control::max_allowed_parallelism, 1);
        raised = raisedText([&] {
            upload.asyncUpload(&texture, 0, {{0, 0}, {16, 40}}, Texture::FORMAT_RGBA, Texture::TYPE_UNSIGNED_BYTE,
                               mapped, 0);
        });
    }
    // Taken before the test makes its own context current again, which would hide a context left
    // wrong by the upload.
    const EGLContext current = eglGetCurrentContext();
    // The old handler goes back before any expectation runs, and the region is forgotten before it
    // is unmapped.
    sigaction(SIGSEGV, &switching::previous, nullptr);
    switching::region = nullptr;
    context_->makeCurrent();
    munmap(mapped, bytes);

    // Without this the test could pass although the context never changed.
    EXPECT_EQ(switching::switched, 1);
    EXPECT_EQ(raised, "<nothing raised>");
    EXPECT_EQ(current, context_->handle());
    EXPECT_EQ(upload.stripsUploaded(), 5u);
    EXPECT_TRUE(contents(texture, GL_RGBA, GL_UNSIGNED_BYTE, data.size()) == data);
}

TEST_F(TextureUploadTest, RefusedAndEmptyUploadsTakeNoBuffer) {
    OGL::Texture2D texture(Texture::INTERNALFORMAT_RGBA8, 8, 8, false);
    std::vector<uint8_t> data(8 * 8 * 4, 1);
    TextureUpload upload;
    auto& pool = *Qor::TexturePool::Instance();
    // A zero width is no error: nothing is raised and the queue stays empty.
    upload.asyncUpload(&texture, 0, {{0, 0}, {0, 8}}, Texture::FORMAT_RGBA, Texture::TYPE_UNSIGNED_BYTE, data.data(), 0);
    EXPECT_EQ(pool.bufferQueueLength(), 0u);
    // A row length of 4 pixels cannot hold rows of 8, which is refused with the text of the failed
    // condition.
    EXPECT_EQ(raisedText([&] {
                  upload.asyncUpload(&texture, 0, {{0, 0}, {8, 8}}, Texture::FORMAT_RGBA, Texture::TYPE_UNSIGNED_BYTE,
                                     data.data(), 4);
              }),
              "srcWidth >= imageWidth");
    EXPECT_EQ(raisedText([&] {
                  upload.asyncUpload(&texture, 0, {{0, 0}, {8, 8}}, Texture::FORMAT_RGBA, Texture::TYPE_UNSIGNED_INT,
                                     data.data(), 0);
              }),
              "pixelDataSize: Unknown type GL_UNSIGNED_INT");
    EXPECT_EQ(pool.bufferQueueLength(), 0u);
    EXPECT_EQ(upload.stripsUploaded(), 0u);
    // Starting at -1 keeps a query that wrote nothing from passing as an unbound buffer.
    GLint bound = -1;
    glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &bound);
    EXPECT_EQ(bound, 0);
}

TEST_F(TextureUploadTest, RectanglesOutsideTheTextureAreRefusedBeforeAnythingIsSent) {
    OGL::Texture2D texture(Texture::INTERNALFORMAT_RGBA8, 100, 100, false);
    OGL::Texture2D floats(Texture::INTERNALFORMAT_RGBA32F_ARB, 100, 100, false);
    OGL::TextureRECT rectangle(Texture::INTERNALFORMAT_RGBA8, 100, 100, nullptr);
    // Large enough for the biggest rectangle below, 200x200, so the refusals cannot stem from too
    // little data.
    std::vector<uint8_t> data(200 * 200 * 4, 7);
    TextureUpload upload;
    auto& pool = *Qor::TexturePool::Instance();
    struct Case {
        OGL::Texture2* texture;
        int32_t level, x, y, width, height;
        std::string expected;
    };
    // Bounds are those of the chosen level: level 1 of a 100x100 texture is 50x50, so 40 + 20 = 60
    // lies outside although it would fit level 0. Halving 100 down to 1 ends at level 6, so there
    // is no level 40, and a rectangle texture has level 0 alone.
    const Case cases[] = {
        {&texture, 0, 0, 0, 200, 200, "the rectangle of 200x200 at (0, 0) lies outside level 0 of the texture, 100x100"},
        {&texture, 0, 90, 90, 20, 20, "the rectangle of 20x20 at (90, 90) lies outside level 0 of the texture, 100x100"},
        {&texture, 0, -1, 0, 10, 10, "the rectangle of 10x10 at (-1, 0) lies outside level 0 of the texture, 100x100"},
        {&texture, 0, 0, 95, 10, 10, "the rectangle of 10x10 at (0, 95) lies outside level 0 of the texture, 100x100"},
        {&texture, 1, 40, 40, 20, 20, "the rectangle of 20x20 at (40, 40) lies outside level 1 of the texture, 50x50"},
        {&texture, -1, 0, 0, 1, 1, "the texture has no level -1"},
        {&texture, 40, 0, 0, 1, 1, "the texture has no level 40"},
        {&rectangle, 1, 0, 0, 1, 1, "the texture has no level 1"},
        {&rectangle, 0, 0, 0, 101, 1, "the rectangle of 101x1 at (0, 0) lies outside level 0 of the texture, 100x100"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(raisedText([&] {
                      upload.asyncUpload(c.texture, c.level, {{c.x, c.y}, {c.width, c.height}}, Texture::FORMAT_RGBA,
                                         Texture::TYPE_UNSIGNED_BYTE, data.data(), 0);
                  }),
                  c.expected);
        // A clear error flag shows the refusal came before OpenGL saw a bad call; reading it also
        // resets it for the next case.
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }
    // The texture must be a float one here, since intelUpload refuses other formats and that
    // refusal would mask the rectangle check.
    EXPECT_EQ(raisedText([&] { upload.intelUpload(&floats, 0, {{90, 90}, {20, 20}}, data.data(), 0); }),
              "the rectangle of 20x20 at (90, 90) lies outside level 0 of the texture, 100x100");
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    EXPECT_EQ(pool.bufferQueueLength(), 0u);
    EXPECT_EQ(upload.stripsUploaded(), 0u);

    // A rectangle that touches the far edges goes up.
    upload.asyncUpload(&texture, 0, {{80, 80}, {20, 20}}, Texture::FORMAT_RGBA, Texture::TYPE_UNSIGNED_BYTE, data.data(),
                       0);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    const std::vector<uint8_t> back = contents(texture, GL_RGBA, GL_UNSIGNED_BYTE, 100 * 100 * 4);
    // Red byte of the last texel, at offset 39,996 of 40,000; the rectangle from 80 to 100 must
    // reach it.
    EXPECT_EQ(back[(99 * 100 + 99) * 4], 7);
}

TEST_F(TextureUploadTest, WithoutPixelBuffersOneDirectUpload) {
    auto& extensions = OGL::ExtensionQuery::Instance();
    // Both extension names are switched off, so that neither can stand in for the other.
    extensions.overrideForContext(context_->handle(), OGL::ExtensionQuery::ARB_pixel_buffer_object, false);
    extensions.overrideForContext(context_->handle(), OGL::ExtensionQuery::EXT_pixel_buffer_object, false);
    OGL::Texture2D texture(Texture::INTERNALFORMAT_RGB8, 9, 5, false);
    std::vector<uint8_t> data = pattern(11 * 5 * 3);
    TextureUpload upload;
    upload.asyncUpload(&texture, 0, {{0, 0}, {9, 5}}, Texture::FORMAT_RGB, Texture::TYPE_UNSIGNED_BYTE, data.data(), 11);
    // Rows shorter than the rectangle are refused on this path too, before anything is read.
    const std::string refused = raisedText([&] {
        upload.asyncUpload(&texture, 0, {{0, 0}, {9, 5}}, Texture::FORMAT_RGB, Texture::TYPE_UNSIGNED_BYTE,
                           data.data(), 4);
    });
    extensions.overrideForContext(context_->handle(), OGL::ExtensionQuery::ARB_pixel_buffer_object, std::nullopt);
    extensions.overrideForContext(context_->handle(), OGL::ExtensionQuery::EXT_pixel_buffer_object, std::nullopt);
    EXPECT_EQ(refused, "srcWidth >= imageWidth");
    // The direct path counts no strips, which together with the empty queue tells it from the
    // buffered one.
    EXPECT_EQ(upload.stripsUploaded(), 0u);
    EXPECT_EQ(Qor::TexturePool::Instance()->bufferQueueLength(), 0u);
    const std::vector<uint8_t> back = contents(texture, GL_RGB, GL_UNSIGNED_BYTE, 9 * 5 * 3);
    // Read-back rows are 9 * 3 = 27 bytes apart, source rows 11 * 3 = 33; the last 6 bytes of a
    // source row must not appear.
    for (int y = 0; y < 5; ++y)
        EXPECT_TRUE(std::equal(back.begin() + y * 27, back.begin() + y * 27 + 27, data.begin() + y * 33)) << y;
}

// A thread without a current context: making an upload object is refused with a text naming
// what is missing (OpenGL itself would end the process), and one made elsewhere may be
// destroyed there; its queries are left to its own context, which goes on using its others.
TEST_F(TextureUploadTest, AThreadWithoutAContextIsRefusedAndMayDestroyOne) {
    const int queriesBefore = liveObjects(isQuery);
    // Held by pointer so that the other thread can end its life.
    auto made = std::make_unique<TextureUpload>();
    EXPECT_EQ(liveObjects(isQuery), queriesBefore + int(TextureUpload::nQueryObject_));
    std::string refused;
    // Joining before the text is read makes the write in the thread visible here without a lock.
    std::thread([&] {
        refused = raisedText([] { TextureUpload upload; });
        made.reset();
    }).join();
    EXPECT_EQ(refused, "TextureUpload needs a current OpenGL context");
    // The count is unchanged: destroying the object on a thread without a context deleted none of
    // its queries.
    EXPECT_EQ(liveObjects(isQuery), queriesBefore + int(TextureUpload::nQueryObject_));

    OGL::Texture2D texture(Texture::INTERNALFORMAT_RGBA8, 4, 3, false);
    const std::vector<uint8_t> data = pattern(4 * 3 * 4);
    {
        TextureUpload upload;
        upload.asyncUpload(&texture, 0, {{0, 0}, {4, 3}}, Texture::FORMAT_RGBA, Texture::TYPE_UNSIGNED_BYTE,
                           data.data(), 0);
    }
    EXPECT_EQ(contents(texture, GL_RGBA, GL_UNSIGNED_BYTE, data.size()), data);
    // The scoped object died with its context current and took its own queries along; those of the
    // object destroyed on the thread are what remains.
    EXPECT_EQ(liveObjects(isQuery), queriesBefore + int(TextureUpload::nQueryObject_));
}

TEST_F(TextureUploadTest, IntelUploadConvertsBytesToFloats) {
    OGL::Texture2D floats(Texture::INTERNALFORMAT_RGBA32F_ARB, 3, 2, false);
    const uint8_t bytes[3 * 2 * 4] = {0, 51, 102, 255, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
    TextureUpload upload;
    upload.intelUpload(&floats, 0, {{0, 0}, {3, 2}}, bytes, 0);
    std::vector<uint8_t> back = contents(floats, GL_RGBA, GL_FLOAT, 3 * 2 * 16);
    const float* f = reinterpret_cast<const float*>(back.data());
    // Exact equality holds only for the same arithmetic: multiplying by the rounded reciprocal can
    // differ in the last bit from dividing by 255. The 24 values are 6 pixels of 4 channels, and
    // the first pixel covers both ends of the byte range.
    for (int i = 0; i < 24; ++i) EXPECT_EQ(f[i], float(bytes[i]) * (1.0f / 255.0f)) << i;
    OGL::Texture2D bytesTexture(Texture::INTERNALFORMAT_RGBA8, 3, 2, false);
    // A byte texture is refused, since the converted pixels are floats for an RGBA32F texture.
    EXPECT_EQ(raisedText([&] { upload.intelUpload(&bytesTexture, 0, {{0, 0}, {3, 2}}, bytes, 0); }),
              "pTexture->format() == OGL::Texture::INTERNALFORMAT_RGBA32F_ARB");
}

}  // namespace
