// Strip upload through pixel buffers against one plain texture upload of the same image, on a
// headless llvmpipe context.
#include <benchmark/benchmark.h>

#include <epoxy/gl.h>

#include <vector>

#include "framework/pixelhost/Library.h"
#include "framework/pixelhost/TexturePool.h"
#include "framework/pixelhost/TextureUpload.h"
#include "outside/qor_core/Library.h"
#include "outside/qor_ogl/Context.h"
#include "outside/qor_ogl/Library.h"

namespace {

// Measures two ways of filling a square RGBA texture from host memory, strip-wise through
// TextureUpload and with one glTexSubImage2D. Both benchmarks first call runtime(), which sets up
// the libraries and a current context that they then share. Each then builds its pixels and
// texture before the timed loop and reports bytes per second.
struct Runtime {
    Runtime() {
        Qor::Core::Library::initialize();
        Qor::OGL::Library::initialize();
        context.makeCurrent();
        Qor::Pixelhost::Library::initialize(&context, Qor::VideoMemory::Configuration());
    }
    // The destructor body runs before members are destroyed, so the image runtime shuts down while
    // its context still exists.
    ~Runtime() { Qor::Pixelhost::Library::terminate(); }
    OGL::Context context;
};

Runtime& runtime() {
    static Runtime r;
    return r;
}

void BM_StripUpload(benchmark::State& state) {
    runtime();
    const int side = int(state.range(0));
    // Widening side first keeps the product in size_t; side 512 gives 512 x 512 x 4 = 1048576
    // bytes.
    std::vector<uint8_t> pixels(std::size_t(side) * side * 4, 7);
    OGL::Texture2D texture(OGL::Texture::INTERNALFORMAT_RGBA8, side, side, false);
    Qor::TextureUpload upload;
    for (auto _ : state) {
        upload.asyncUpload(&texture, 0, {{0, 0}, {side, side}}, OGL::Texture::FORMAT_RGBA,
                           OGL::Texture::TYPE_UNSIGNED_BYTE, pixels.data(), 0);
        // Waits until the GPU work is done, so an iteration times the transfer and not just its
        // queueing.
        glFinish();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(pixels.size()));
}

void BM_PlainUpload(benchmark::State& state) {
    runtime();
    const int side = int(state.range(0));
    std::vector<uint8_t> pixels(std::size_t(side) * side * 4, 7);
    OGL::Texture2D texture(OGL::Texture::INTERNALFORMAT_RGBA8, side, side, false);
    // Bound once outside the loop, so binding is not timed.
    glBindTexture(GL_TEXTURE_2D, texture.objectID());
    for (auto _ : state) {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, side, side, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        glFinish();
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(pixels.size()));
}

BENCHMARK(BM_StripUpload)->Arg(512)->Arg(2048)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainUpload)->Arg(512)->Arg(2048)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
