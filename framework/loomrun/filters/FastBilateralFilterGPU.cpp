/*
 * Runs the bilateral grid filter with OpenGL. internalProcess() drives a run: the input is copied
 * into a vertex buffer of colours, its range values are measured if the format can exceed 0 to 1,
 * and the grid is laid out as slices tiled in one 2D texture. Each pixel is then drawn as a point
 * that adds into the grid, the grid is blurred along x, y and range, and a last pass reads the
 * output from it. The passes share sigmas, grid sizes and range axis through members, so their
 * order is fixed.
 */
#include "framework/loomrun/filters/FastBilateralFilterGPU.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <iomanip>
#include <sstream>
#include <vector>

#include "framework/loomrun/filters/FastBilateralShaders.h"
#include "framework/loomrun/filters/GLStateUtils.h"
#include "framework/loomrun/filters/IntervalCheck.h"
#include "framework/loomrun/filters/LabColor.h"
#include "framework/pixelhost/TexturePool.h"
#include "outside/qor_core/Exceptions.h"
#include "outside/qor_core/Memory.h"
#include "outside/qor_ogl/Context.h"
#include "outside/qor_ogl/ExtensionQuery.h"
#include "outside/qor_ogl/Framebuffer.h"
#include "outside/qor_ogl/Program.h"

namespace Qor {

namespace {

using T = OGL::Texture;

// Binds the framebuffer bound when it was made again when it goes.
class FramebufferBindingGuard {
public:
    FramebufferBindingGuard() { glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous_); }
    ~FramebufferBindingGuard() { glBindFramebuffer(GL_FRAMEBUFFER, GLuint(previous_)); }
    FramebufferBindingGuard(const FramebufferBindingGuard&) = delete;
    FramebufferBindingGuard& operator=(const FramebufferBindingGuard&) = delete;

private:
    GLint previous_ = 0;
};

// The state a run touches beyond what its state stack undoes, put back when the run ends,
// also by an exception: buffer bindings, the program in use, the blend function and equation, the 2D
// textures of units 0 and 1 and the read buffer of the window-system framebuffer.
class RunStateGuard {
public:
    // The active unit is read before the loop, because querying a unit's 2D binding means making
    // that unit active. For the same reason the destructor sets the active unit last.
    RunStateGuard() {
        glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &arrayBuffer_);
        glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &packBuffer_);
        glGetIntegerv(GL_CURRENT_PROGRAM, &program_);
        glGetIntegerv(GL_BLEND_SRC_RGB, &blend_[0]);
        glGetIntegerv(GL_BLEND_DST_RGB, &blend_[1]);
        glGetIntegerv(GL_BLEND_SRC_ALPHA, &blend_[2]);
        glGetIntegerv(GL_BLEND_DST_ALPHA, &blend_[3]);
        glGetIntegerv(GL_BLEND_EQUATION_RGB, &equation_[0]);
        glGetIntegerv(GL_BLEND_EQUATION_ALPHA, &equation_[1]);
        glGetIntegerv(GL_ACTIVE_TEXTURE, &active_);
        for (GLenum unit = 0; unit < 2; ++unit) {
            glActiveTexture(GL_TEXTURE0 + unit);
            glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture_[unit]);
        }
        glActiveTexture(GLenum(active_));
    }
    ~RunStateGuard() {
        glBindBuffer(GL_ARRAY_BUFFER, GLuint(arrayBuffer_));
        glBindBuffer(GL_PIXEL_PACK_BUFFER, GLuint(packBuffer_));
        glUseProgram(GLuint(program_));
        glBlendFuncSeparate(GLenum(blend_[0]), GLenum(blend_[1]), GLenum(blend_[2]), GLenum(blend_[3]));
        glBlendEquationSeparate(GLenum(equation_[0]), GLenum(equation_[1]));
        for (GLenum unit = 0; unit < 2; ++unit) {
            glActiveTexture(GL_TEXTURE0 + unit);
            glBindTexture(GL_TEXTURE_2D, GLuint(texture_[unit]));
        }
        glActiveTexture(GLenum(active_));
    }
    RunStateGuard(const RunStateGuard&) = delete;
    RunStateGuard& operator=(const RunStateGuard&) = delete;

private:
    GLint arrayBuffer_ = 0, packBuffer_ = 0, program_ = 0, active_ = GL_TEXTURE0;
    GLint blend_[4] = {GL_ONE, GL_ZERO, GL_ONE, GL_ZERO};
    GLint equation_[2] = {GL_FUNC_ADD, GL_FUNC_ADD};
    GLint texture_[2] = {0, 0};
};

// A luminance result is limited to [0, 1], and a pixel's result mixes only values within 4.5
// range sigmas of its own (three blur taps, the slice's step to the next cell and the rounding of
// the scatter): a pixel more than 4.5 range sigmas above 1 gets 1 whatever else the grid holds,
// and values more than 9 range sigmas above 1 change no result but their own (below 0 alike).
// The luminance axis ends this many range sigmas beyond 0 and 1.
constexpr float kLuminanceReach = 10.0f;

// Nearest filtering makes a fetch return one cell unmixed, and the zero border makes a fetch
// beyond the texture's edge add neither value nor weight.
void setGridSampling(OGL::Texture2D& texture) {
    texture.setFilter(T::FILTER_NEAREST, T::FILTER_NEAREST);
    const float border[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    texture.setBorderColor(border);
    texture.setWrap(T::WRAP_CLAMP_TO_BORDER, T::WRAP_CLAMP_TO_BORDER);
}

// Maps the rectangle onto the viewport and leaves GL_MODELVIEW current with an identity matrix.
// With a viewport of the same size, one unit is one pixel, which the scatter and quad passes rely
// on.
void orthographic(double left, double right, double bottom, double top) {
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(left, right, bottom, top, -1.0, 1.0);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
}

}  // namespace

// ---- ScopedTexture2D

FastBilateralFilterGPU::ScopedTexture2D::ScopedTexture2D(uint32_t width, uint32_t height, T::InternalFormat format) {
    TexturePool* pool = TexturePool::Instance();
    if (pool != nullptr) internalTexture_ = pool->getTexture2DFromPool(width, height, format, true);
    QOR_CHECK(internalTexture_ != nullptr, "internalTexture_ != NULL");
}

FastBilateralFilterGPU::ScopedTexture2D::~ScopedTexture2D() {
    if (internalTexture_ == nullptr) return;
    try {
        if (TexturePool* pool = TexturePool::Instance()) {
            pool->returnTexture2DToPool(internalTexture_);
            return;
        }
    } catch (...) {
    }
    deleteTagged(internalTexture_);
}

OGL::Texture2D& FastBilateralFilterGPU::ScopedTexture2D::texture() const {
    QOR_CHECK(internalTexture_ != nullptr, "internalTexture_ != NULL");
    return *internalTexture_;
}

void FastBilateralFilterGPU::ScopedTexture2D::bind(uint32_t unit) const { OGL::TextureUnit::Unit(unit).bind(texture()); }

void FastBilateralFilterGPU::ScopedTexture2D::unbind(uint32_t unit) const {
    texture();
    OGL::TextureUnit::Unit(unit).bind2DDefault();
}

// ---- construction

FastBilateralFilterGPU::FastBilateralFilterGPU()
    : ImageFilter("ImageFilter", OUTPUT_PRECISION_UNSPECIFIED),
      o_InputImage(QorString("InputImage"), this),
      o_OutputImage(QorString("OutputImage"), this) {
    addImageInput(&o_InputImage);
    setImageOutput(&o_OutputImage);
    eInputTargetPlatform_ = TARGET_PLATFORM_GPU;
    eOutputTargetPlatform_ = TARGET_PLATFORM_GPU;
    // The parameters stay in scoped pointers until all three are made, so a failure in a later one
    // frees the earlier ones. After release() the raw members own them and the destructor deletes
    // them.
    ScopedPtr<Tidewire::IntervalParameter<float2>> spatial(QOR_NEW Tidewire::IntervalParameter<float2>(
        float2(10.0f, 10.0f), float2(0.1f, 0.1f), float2(100.0f, 100.0f), QorString("spatialSigma"), QorString()));
    ScopedPtr<Tidewire::IntervalParameter<float>> range(
        QOR_NEW Tidewire::IntervalParameter<float>(0.15f, 0.01f, 1.0f, QorString("rangeSigma"), QorString()));
    ScopedPtr<Tidewire::Parameter<bool>> colorize(QOR_NEW Tidewire::Parameter<bool>(false, QorString("colorize"), QorString()));
    pSpatialSigma_ = spatial.release();
    registerParameter(pSpatialSigma_);
    pRangeSigma_ = range.release();
    registerParameter(pRangeSigma_);
    pColorize_ = colorize.release();
    registerParameter(pColorize_);
    if (OGL::Context::currentHandle() != EGL_NO_CONTEXT) pFramebuffer_ = QOR_NEW OGL::Framebuffer();

    const OGL::ExtensionQuery& query = OGL::ExtensionQuery::Instance();
    if (!query.supportsFloatingPointTextures()) {
        bRunsInHardware_ = false;
    } else if (query.isSupported(OGL::ExtensionQuery::ARB_color_buffer_float) ||
               query.isSupported(OGL::ExtensionQuery::NV_float_buffer)) {
        // An advertised extension does not prove that the driver renders to a float texture, so a
        // small one is attached to a trial framebuffer, and a throw counts as no support. The
        // guard puts the caller's framebuffer binding back.
        try {
            FramebufferBindingGuard guard;
            OGL::Framebuffer probe;
            OGL::Texture2D texture(T::INTERNALFORMAT_RGB16F_ARB, 16, 16, false);
            probe.bind();
            probe.attach(texture);
            probe.detach();
            probe.unbind();
        } catch (...) {
            bRunsInHardware_ = false;
        }
    } else {
        bRunsInHardware_ = false;
    }
    try {
        compilePrograms();
    } catch (...) {
        bRunsInHardware_ = false;
    }
}

FastBilateralFilterGPU::~FastBilateralFilterGPU() {
    deleteTagged(pFramebuffer_);
    deleteBuffers();
    deleteTagged(pSpatialSigma_);
    deleteTagged(pRangeSigma_);
    deleteTagged(pColorize_);
}

// GL calls need a current context, so without one nothing is done. The names are zeroed after
// deletion, so a repeated call does nothing: internalProcess() calls this before it makes new
// buffers, and the destructor calls it again.
void FastBilateralFilterGPU::deleteBuffers() {
    if (OGL::Context::currentHandle() == EGL_NO_CONTEXT) return;
    if (colorBuffer_ != 0) glDeleteBuffers(1, &colorBuffer_);
    if (positionBuffer_ != 0) glDeleteBuffers(1, &positionBuffer_);
    colorBuffer_ = positionBuffer_ = 0;
}

void FastBilateralFilterGPU::compilePrograms() {
    namespace S = FastBilateralShaders;
    // Set before the table is built, since it picks the slice fragment. slice() reads the same
    // flag to choose linear filtering for the grid, so shader and filter mode must change
    // together.
    bHardwareSlice_ = OGL::ExtensionQuery::Instance().vendor() == OGL::ExtensionQuery::VENDOR_NVIDIA;
    ShaderManagerOGL* manager = ShaderManagerOGL::Instance();
    QOR_CHECK(manager != nullptr, "ShaderManagerOGL::Instance() != NULL");
    const struct {
        Program program;
        const char* vertex;
        const char* fragment;
    } table[] = {
        {LuminanceScatter, S::kLuminanceScatterVertex, S::kScatterAccumulateFragment},
        {LabScatter, S::kLabScatterVertex, S::kScatterAccumulateFragment},
        {SpatialBlur, S::kPassThroughVertex, S::kSpatialBlurFragment},
        {RangeBlur, S::kPassThroughVertex, S::kRangeBlurFragment},
        {LuminanceSlice, S::kPassThroughVertex, S::sliceFragment(false, bHardwareSlice_)},
        {LabSlice, S::kPassThroughVertex, S::sliceFragment(true, bHardwareSlice_)},
        {LuminanceBounds, S::kLuminanceBoundsVertex, S::kBoundsFragment},
        {LabBounds, S::kLabBoundsVertex, S::kBoundsFragment},
    };
    for (const auto& entry : table) {
        programs_[entry.program].add(VertexShaderSourceOGL(entry.vertex));
        programs_[entry.program].add(FragmentShaderSourceOGL(entry.fragment));
        manager->RegisterShaderProgram(&programs_[entry.program]);
    }
}

OGL::Program* FastBilateralFilterGPU::program(Program which) {
    ShaderProgramProxyOGLAutoLock lock(programs_[which]);
    return lock.getProgram();
}

// ---- regions

PositionExtentInWorldSpace FastBilateralFilterGPU::needed(const PositionExtentInWorldSpace& region, std::string,
                                                          const InputDODMap&) const {
    refuseOutsideInterval(*pSpatialSigma_);
    PositionExtentInWorldSpace grown = region;
    const float2& sigma = pSpatialSigma_->value();
    grown.outset(float2(std::ceil(2.146f * sigma.x), std::ceil(2.146f * sigma.y)));
    return grown;
}

PositionExtentInWorldSpace FastBilateralFilterGPU::changed(const PositionExtentInWorldSpace& region,
                                                           std::string inputName, const InputDODMap& inputDODs) const {
    return needed(region, std::move(inputName), inputDODs);
}

// An estimate for a range axis of 0 to 1 with all slices in one row. For 1920x1080 pixels, spatial
// sigma 10 and range sigma 0.15 the grid has 191 + 9 = 200 cells across, 107 + 9 = 116 down and 6
// + 9 = 15 slices, so 3000x116 texels must fit. layOutGrid() decides for the actual run, where
// slices may wrap into rows and the range may be wider.
bool FastBilateralFilterGPU::canCreateTextureForRender(const PositionExtentInWorldSpace& region) {
    const float2& sigma = pSpatialSigma_->value();
    const float w = region.extent().width, h = region.extent().height;
    const int64_t gy = int64_t((h - 1.0f) / sigma.y) + 9;
    const int64_t gx = int64_t((w - 1.0f) / sigma.x) + 9;
    const int64_t gz = 9 + int64_t(1.0f / pRangeSigma_->value());
    GLint maximum = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maximum);
    return gy <= maximum && gz * gx <= maximum;
}

// ---- the run

void FastBilateralFilterGPU::layOutGrid() {
    // As the CPU grid sizes its range axis.
    const float slices = 1.0f / (rangeSigma_ / rangeSpan_);
    // With span 1 and range sigma 0.01 this is 100 + 9 = 109 slices. At 200 cells across and a
    // driver limit of 16384, floor(81.92) = 81 slices fit in a row, so ceil(109 / 81) = 2 rows are
    // needed and the texture is 16200 texels wide.
    const double depth = std::floor(double(slices)) + 9.0;
    GLint most = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &most);
    const double perRow = std::min(depth, std::floor(double(most) / double(gridX_)));
    // perRow is 0 when a single slice is already wider than the limit. To avoid dividing by it,
    // the size of one long row is used instead; withinDriver is then false and the size serves
    // only the error text.
    const double rows = perRow >= 1.0 ? std::ceil(depth / perRow) : 1.0;
    const double width = perRow >= 1.0 ? double(gridX_) * perRow : double(gridX_) * depth;
    const double height = double(gridY_) * rows;
    // No pool counts as size 0, so a layout of several rows is refused then, while a single row
    // can still pass.
    const uint64_t pool = TexturePool::Instance() != nullptr ? TexturePool::Instance()->maximumPoolSize() : 0;
    // Four channels of 4 or 2 bytes. gridFormat() reads the range axis, so findRangeAxis() must
    // have run before.
    const double bytesPerCell = gridFormat() == T::INTERNALFORMAT_RGBA32F_ARB ? 16.0 : 8.0;
    const bool withinDriver = perRow >= 1.0 && height <= double(most);
    // Slices in one row are what the device takes; rows beyond the first only within the
    // texture pool's size, the host's bound on what the pool keeps.
    const bool withinPool = rows <= 1.0 || width * height * bytesPerCell <= double(pool);
    if (!withinDriver || !withinPool) {
        std::ostringstream text;
        text << "the bilateral grid needs a 2D texture of " << std::setprecision(15) << width << "x" << height
             << std::setprecision(6) << " texels (range values from " << rangeLow_ << " to " << rangeLow_ + rangeSpan_
             << " at range sigma " << rangeSigma_ << ", spatial sigma (" << spatialSigmaX_ << ", " << spatialSigmaY_
             << ") over " << sourceExtent_.width << "x" << sourceExtent_.height << " pixels), more than ";
        if (withinDriver) {
            text << "the texture pool's size of " << pool << " bytes";
        } else {
            text << "the driver's limit of " << most;
        }
        QOR_THROW(text.str());
    }
    // Converted only after the limit check: a very wide range over a small sigma can give a float
    // too large for uint64_t, and that conversion is undefined.
    gridZ_ = uint64_t(slices) + 9;
    slicesPerRow_ = uint64_t(perRow);
    sliceRows_ = uint64_t(rows);
}

OGL::Texture::InternalFormat FastBilateralFilterGPU::gridFormat() const {
    // Half floats hold the sums of values from 0 to 1 closely; the sums of a wider range (the
    // chroma of bright Lab colours reaches the half floats' largest value) need single floats.
    return rangeLow_ == 0.0f && rangeSpan_ == 1.0f ? T::INTERNALFORMAT_RGBA16F_ARB : T::INTERNALFORMAT_RGBA32F_ARB;
}

// Gives a pass what it needs to locate a slice in the tiled texture. Scatter, range blur and slice
// all take it from here, so they agree on the tiling; the x and y blurs need only texel steps.
void FastBilateralFilterGPU::setLayout(OGL::Program& program) const {
    program.setUniform_Unsafe("gridSizes", float(gridX_), float(gridY_), float(gridZ_));
    program.setUniform_Unsafe("slicesPerRow", float(slicesPerRow_));
    program.setUniform_Unsafe("gridTexture", float(textureWidth()), float(textureHeight()));
}

// The caller owns the result. Sampling is set each time because the texture comes from a pool and
// may have been left with linear filtering by slice().
FastBilateralFilterGPU::ScopedTexture2D* FastBilateralFilterGPU::newGrid() const {
    auto* grid = QOR_NEW ScopedTexture2D(uint32_t(textureWidth()), uint32_t(textureHeight()), gridFormat());
    setGridSampling(grid->texture());
    return grid;
}

void FastBilateralFilterGPU::internalProcess() {
    // Outside them the grid would be of another size than the image, or of NaN.
    refuseOutsideInterval(*pSpatialSigma_);
    refuseOutsideInterval(*pRangeSigma_);
    ImageGPU& input = o_InputImage.dataReference();
    // These three are destroyed in reverse order: the stack undoes its entries first, then the
    // framebuffer binding returns, then the remaining state. The same happens when a pass throws.
    RunStateGuard runState;
    FramebufferBindingGuard framebufferGuard;
    GLStateStack stack;
    stack.push(QOR_NEW ScopedActiveTextureUnitRestore());
    OGL::TextureState::setActiveTextureUnit(OGL::TextureUnit::Unit(0));
    OGL::TextureUnit::Unit(0).enable2D();
    stack.push(QOR_NEW ScopedTexture2DEnabler(1));
    OGL::TextureState::setActiveTextureUnit(OGL::TextureUnit::Unit(0));

    rangeSigma_ = pRangeSigma_->value();
    spatialSigmaX_ = pSpatialSigma_->value().x;
    spatialSigmaY_ = pSpatialSigma_->value().y;

    PositionExtentInWorldSpace region;
    region.include(computeRegionParameter()->value());
    const bool defined = region.extent().isDefined();
    // Checked before the casts below, as an infinite float has no int32_t value.
    QOR_CHECK(!region.isInfinite(), "the compute region is finite");
    sourceExtent_ = defined ? ExtentInPixelSpace(int32_t(std::ceil(region.extent().width)),
                                                 int32_t(std::ceil(region.extent().height)))
                            : ExtentInPixelSpace(0, 0);
    const int32_t W = sourceExtent_.width, H = sourceExtent_.height;
    // For 1920 pixels and sigma 10, 1919 / 10 = 191.9 is cut to 191, and 9 more make 200 cells.
    gridX_ = uint64_t(float(W - 1) / spatialSigmaX_) + 9;
    gridY_ = uint64_t(float(H - 1) / spatialSigmaY_) + 9;
    // Provisional: layOutGrid() replaces it once the range axis is known.
    gridZ_ = uint64_t(1.0f / rangeSigma_) + 9;

    const ImageGPU::tePixelFormat format = outputPrecisionHintParameter()->value() == OUTPUT_PRECISION_16F
                                               ? ImageGPU::PIXEL_FORMAT_RGBA16F
                                               : ImageGPU::PIXEL_FORMAT_RGBA8;
    // Owns the image until setData(), so a throwing pass frees it; pOutputImage_ only lends it to
    // the passes. An undefined region gets an empty image, which skips the passes but is still
    // handed on.
    ScopedPtr<ImageGPU> output;
    if (defined) {
        output.reset(QOR_NEW ImageGPU(PositionExtentInPixelSpace({int32_t(std::floor(region.position().x)),
                                                                   int32_t(std::floor(region.position().y))},
                                                                  sourceExtent_),
                                      format, input.pixelExtent(), false));
    } else {
        output.reset(QOR_NEW ImageGPU(PositionExtentInPixelSpace({0, 0}, {0, 0}), format, input.pixelExtent(), true));
    }
    pOutputImage_ = output.get();

    // The framebuffer object belongs to one context: make one in the run's context when needed.
    if (pFramebuffer_ == nullptr || pFramebuffer_->context() != OGL::Context::currentHandle()) {
        deleteTagged(pFramebuffer_);
        // Cleared first so that, if making the new framebuffer throws, no pointer to the deleted
        // one is left for the destructor to delete again.
        pFramebuffer_ = nullptr;
        pFramebuffer_ = QOR_NEW OGL::Framebuffer();
    }

    deleteBuffers();
    if (output->numberOfPixels() != 0) {
        // Positions run row by row from (0, 0), the order in which glReadPixels fills the colour
        // buffer, so vertex i takes position and colour from the same pixel: at width 4, vertex 6
        // is column 2, row 1.
        std::vector<float> positions;
        positions.reserve(size_t(W) * size_t(H) * 2);
        for (int32_t row = 0; row < H; ++row)
            for (int32_t column = 0; column < W; ++column) {
                positions.push_back(float(column));
                positions.push_back(float(row));
            }
        glGenBuffers(1, &positionBuffer_);
        glBindBuffer(GL_ARRAY_BUFFER, positionBuffer_);
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(positions.size() * sizeof(float)), positions.data(), GL_STATIC_DRAW);

        // The order matters: the copy makes the colour buffer that the measuring and scatter
        // passes draw from, and the range axis fixes the slice count and the texture format before
        // the first grid is made.
        copyDataFromTextureObjectToVBO(input, stack);
        findRangeAxis(input, stack);
        layOutGrid();
        // Each grid goes back to the pool once the next is made: two at a time.
        ScopedPtr<ScopedTexture2D> grid(scatterInput(stack));
        const float width = float(textureWidth()), height = float(textureHeight());
        grid.reset(blurSpace1D(*grid, float2(1.0f / width, 0.0f), float2(2.0f / width, 0.0f), stack));
        grid.reset(blurSpace1D(*grid, float2(0.0f, 1.0f / height), float2(0.0f, 2.0f / height), stack));
        grid.reset(blurRange(*grid, stack));
        slice(input, *grid, stack);
    }
    o_OutputImage.setData(output.release());
}

// Draws one quad over the output region, for the copy and for the slice, into a target of the
// output's size. Texture coordinates are divided by the input's capacity, since its texture may be
// larger than the image: output x 10 and width 100 with input x 4 and capacity 128 give s from
// 6/128 to 106/128.
void FastBilateralFilterGPU::drawOutputQuad(const ImageGPU& input) {
    const ImageGPU& out = *pOutputImage_;
    const float x = float(out.position().x), y = float(out.position().y);
    const float w = float(out.extent().width), h = float(out.extent().height);
    const ExtentInPixelSpace capacity = input.capacityExtent();
    const float cw = float(capacity.width), ch = float(capacity.height);
    // Output pixel (x, y) reads input pixel (x, y), wherever the input lies.
    const float s0 = (x - float(input.position().x)) / cw, s1 = (x + w - float(input.position().x)) / cw;
    const float t0 = (y - float(input.position().y)) / ch, t1 = (y + h - float(input.position().y)) / ch;
    orthographic(x, x + w, y, y + h);
    glViewport(0, 0, GLsizei(w), GLsizei(h));
    glBegin(GL_QUADS);
    glMultiTexCoord2f(GL_TEXTURE0, s0, t0);
    glVertex2f(x, y);
    glMultiTexCoord2f(GL_TEXTURE0, s1, t0);
    glVertex2f(x + w, y);
    glMultiTexCoord2f(GL_TEXTURE0, s1, t1);
    glVertex2f(x + w, y + h);
    glMultiTexCoord2f(GL_TEXTURE0, s0, t1);
    glVertex2f(x, y + h);
    glEnd();
    glFinish();
}

// Turns the input into vertex colours without reading the pixels into the program's own memory:
// the quad brings them onto the output region, then glReadPixels writes them to a buffer object
// that later passes bind as a colour array. Output pixels beyond the input texture take the zero
// border.
void FastBilateralFilterGPU::copyDataFromTextureObjectToVBO(ImageGPU& input, GLStateStack&) {
    const int32_t W = sourceExtent_.width, H = sourceExtent_.height;
    ScopedTexture2D copy(uint32_t(W), uint32_t(H), T::INTERNALFORMAT_RGB32F_ARB);
    setGridSampling(copy.texture());
    OGL::Framebuffer framebuffer;
    framebuffer.bind();
    framebuffer.attach(copy.texture());

    input.enable(0);
    input.bind(0);
    try {
        // Replace mode writes the texel as it is, where modulate would multiply it by the current
        // colour. Modulate is set again after the read.
        input.setEnvironment(OGL::TextureUnit::ENV_REPLACE);
        input.setFilter(GL_NEAREST, GL_NEAREST);
        const float border[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        input.setBorderColor(border);
        input.setWrap(GL_CLAMP_TO_BORDER, GL_CLAMP_TO_BORDER);
        drawOutputQuad(input);

        glGenBuffers(1, &colorBuffer_);
        glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
        glBindBuffer(GL_PIXEL_PACK_BUFFER, colorBuffer_);
        // Three floats per pixel, without alpha: 24,883,200 bytes for 1920x1080. A row of 12 * W
        // bytes is a multiple of 4, so the default pack alignment adds no gaps and the buffer
        // reads as a tight vertex array.
        glBufferData(GL_PIXEL_PACK_BUFFER, GLsizeiptr(size_t(W) * size_t(H) * 3 * sizeof(float)), nullptr, GL_STREAM_COPY);
        glReadBuffer(GL_COLOR_ATTACHMENT0);
        // With a pack buffer bound, the null pointer means offset 0 in that buffer.
        glReadPixels(0, 0, W, H, GL_RGB, GL_FLOAT, nullptr);
        glReadBuffer(GL_NONE);
        glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
        input.setEnvironment(OGL::TextureUnit::ENV_MODULATE);
    } catch (...) {
        input.bindDefault();
        throw;
    }
    input.bindDefault();
    framebuffer.detach();
    framebuffer.unbind();
}

// Finds the smallest and largest range value and sets the axis from them. The defaults, an axis of
// 0 to 1 and limits that cut nothing, stay for the integer formats, whose values cannot leave that
// interval, and for images found to lie within it.
void FastBilateralFilterGPU::findRangeAxis(const ImageGPU& input, GLStateStack& stack) {
    rangeLow_ = 0.0f;
    rangeSpan_ = 1.0f;
    rangeLowest_ = -FLT_MAX;
    rangeHighest_ = FLT_MAX;
    const ImageGPU::tePixelFormat format = input.pixelFormat();
    // Formats in groups of four: 8 bits, 16 bits, 16-bit float, 32-bit float.
    if (format != ImageGPU::PIXEL_FORMAT_UNDEFINED && format % 4 < 2) return;

    ScopedTexture2D bounds(1, 1, T::INTERNALFORMAT_RGBA32F_ARB);
    pFramebuffer_->bind();
    pFramebuffer_->attach(bounds.texture());
    OGL::Program* pass = program(pColorize_->value() ? LabBounds : LuminanceBounds);
    pass->enable();
    pass->setUniform_Unsafe("width", float(sourceExtent_.width));
    glViewport(0, 0, 1, 1);
    orthographic(0.0, 1.0, 0.0, 1.0);
    // Start values for a maximum: red collects the largest value, green the largest negated value,
    // blue a pixel index with -1 for none. Values 0.2 and 3 leave red 3 and green -0.2, so the
    // smallest is 0.2. If no value is a number, red stays -FLT_MAX and the smallest becomes
    // FLT_MAX, which fails the test smallest <= largest below.
    glClearColor(-FLT_MAX, -FLT_MAX, -1.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    stack.push(QOR_NEW ScopedGLEnableClientState(GL_VERTEX_ARRAY));
    stack.push(QOR_NEW ScopedGLEnableClientState(GL_COLOR_ARRAY));
    stack.push(QOR_NEW ScopedGLEnable(GL_BLEND));
    glBlendEquation(GL_MAX);
    glBindBuffer(GL_ARRAY_BUFFER, positionBuffer_);
    glVertexPointer(2, GL_FLOAT, 0, nullptr);
    glBindBuffer(GL_ARRAY_BUFFER, colorBuffer_);
    glColorPointer(3, GL_FLOAT, 0, nullptr);
    // Every pixel is a point on the same single texel, so GL_MAX blending reduces the whole image
    // to one result.
    glDrawArrays(GL_POINTS, 0, GLsizei(sourceExtent_.width) * GLsizei(sourceExtent_.height));
    // scatterInput() sets a blend function but no equation, and needs addition.
    glBlendEquation(GL_FUNC_ADD);
    stack.pop();
    stack.pop();
    stack.pop();
    float texel[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    glReadPixels(0, 0, 1, 1, GL_RGBA, GL_FLOAT, texel);
    glReadBuffer(GL_NONE);
    pFramebuffer_->detach();
    pFramebuffer_->unbind();
    pass->disable();

    // Tested after the framebuffer and program are released, so the throw leaves nothing attached.
    // The index counts row by row: at width 1920, index 1925 is column 5, row 1, to which the
    // output's position is added.
    if (pColorize_->value() && texel[2] >= 0.0f) {
        const auto index = int64_t(texel[2]);
        QOR_THROW(tooBrightForLabText({pOutputImage_->position().x + int32_t(index % sourceExtent_.width),
                                       pOutputImage_->position().y + int32_t(index / sourceExtent_.width)}));
    }
    // The smallest and largest of the values that are numbers.
    const float largest = texel[0], smallest = 0.0f - texel[1];
    // None is one, or all lie within 0 to 1: the axis of 0 to 1.
    if (!(smallest <= largest) || (smallest >= 0.0f && largest <= 1.0f)) return;
    float low = smallest, high = largest;
    // Cutting the luminance axis at the reach keeps the grid short. With range sigma 0.15 the
    // limits are -1.5 and 2.5, so values from 0.2 to 40 give a span of 2.3 and 15 + 9 = 24 slices
    // instead of 265 + 9 = 274. Lab keeps the full span.
    if (!pColorize_->value()) {
        rangeLowest_ = -kLuminanceReach * rangeSigma_;
        rangeHighest_ = 1.0f + kLuminanceReach * rangeSigma_;
        low = std::clamp(low, rangeLowest_, rangeHighest_);
        high = std::clamp(high, rangeLowest_, rangeHighest_);
    }
    rangeLow_ = low;
    // An image of one value beyond 1: any span places it in one cell.
    if (high > low) rangeSpan_ = high - low;
}

// Draws each pixel as a point into a new grid, where blending sums the contributions of the pixels
// that fall into the same cell. The caller owns the returned grid.
FastBilateralFilterGPU::ScopedTexture2D* FastBilateralFilterGPU::scatterInput(GLStateStack& stack) {
    stack.push(QOR_NEW ScopedGLEnableClientState(GL_VERTEX_ARRAY));
    stack.push(QOR_NEW ScopedGLEnableClientState(GL_COLOR_ARRAY));
    OGL::Program* scatter = program(pColorize_->value() ? LabScatter : LuminanceScatter);
    scatter->enable();
    scatter->setUniform_Unsafe("sigmaValues", 1.0f / spatialSigmaX_, 1.0f / spatialSigmaY_, 1.0f / rangeSigma_);
    setLayout(*scatter);
    scatter->setUniform_Unsafe("rangeAxis", rangeLow_, rangeSpan_);
    // slice() sets the same sigmas, axis and limits; with others it would look a pixel up in a
    // cell to which it was not added.
    scatter->setUniform_Unsafe("rangeLimits", rangeLowest_, rangeHighest_);
    scatter->setUniformSampler2D_Unsafe("input_texture", 0);

    ScopedPtr<ScopedTexture2D> grid(newGrid());
    pFramebuffer_->bind();
    pFramebuffer_->attach(grid->texture());
    glBindBuffer(GL_ARRAY_BUFFER, positionBuffer_);
    glVertexPointer(2, GL_FLOAT, 0, nullptr);
    glBindBuffer(GL_ARRAY_BUFFER, colorBuffer_);
    glColorPointer(3, GL_FLOAT, 0, nullptr);
    const GLsizei width = GLsizei(textureWidth()), height = GLsizei(textureHeight());
    glViewport(0, 0, width, height);
    orthographic(0.0, double(width), 0.0, double(height));

    stack.push(QOR_NEW ScopedGLEnable(GL_BLEND));
    // Factors of one on both sides make the blend a plain sum. The clear below is needed because a
    // pooled texture may still hold an earlier grid.
    glBlendFunc(GL_ONE, GL_ONE);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glDrawArrays(GL_POINTS, 0, GLsizei(sourceExtent_.width) * GLsizei(sourceExtent_.height));
    glFinish();
    stack.pop();
    stack.pop();
    stack.pop();
    pFramebuffer_->detach();
    pFramebuffer_->unbind();
    scatter->disable();
    return grid.release();
}

// Covers the whole target with texture coordinates from 0 to 1, so each texel reads its own place
// in the source. This holds because newGrid() gives source and target the same size.
void FastBilateralFilterGPU::drawGridQuad() {
    const float w = float(textureWidth()), h = float(textureHeight());
    glViewport(0, 0, GLsizei(w), GLsizei(h));
    orthographic(0.0, double(w), 0.0, double(h));
    glBegin(GL_QUADS);
    glMultiTexCoord2f(GL_TEXTURE0, 0.0f, 0.0f);
    glVertex2f(0.0f, 0.0f);
    glMultiTexCoord2f(GL_TEXTURE0, 1.0f, 0.0f);
    glVertex2f(w, 0.0f);
    glMultiTexCoord2f(GL_TEXTURE0, 1.0f, 1.0f);
    glVertex2f(w, h);
    glMultiTexCoord2f(GL_TEXTURE0, 0.0f, 1.0f);
    glVertex2f(0.0f, h);
    glEnd();
    glFinish();
}

// One pass of a separable blur, along the axis the two deltas point to. It writes to a new grid
// because OpenGL leaves reading a texture while rendering into it undefined. The source stays the
// caller's.
FastBilateralFilterGPU::ScopedTexture2D* FastBilateralFilterGPU::blurSpace1D(const ScopedTexture2D& source, float2 delta,
                                                                             float2 twoDelta, GLStateStack&) {
    ScopedPtr<ScopedTexture2D> grid(newGrid());
    pFramebuffer_->bind();
    pFramebuffer_->attach(grid->texture());
    OGL::Program* blur = program(SpatialBlur);
    blur->enable();
    blur->setUniform_Unsafe("delta", delta.x, delta.y);
    blur->setUniform_Unsafe("twoDelta", twoDelta.x, twoDelta.y);
    source.bind(0);
    blur->setUniformSampler2D_Unsafe("input_texture", 0);
    drawGridQuad();
    pFramebuffer_->detach();
    source.unbind(0);
    pFramebuffer_->unbind();
    blur->disable();
    return grid.release();
}

// Neighbouring slices are not a fixed step apart: with 81 slices per row, slice 80 ends the first
// row and slice 81 starts the second. The shader therefore gets the layout instead of a delta.
FastBilateralFilterGPU::ScopedTexture2D* FastBilateralFilterGPU::blurRange(const ScopedTexture2D& source, GLStateStack&) {
    setGridSampling(source.texture());
    ScopedPtr<ScopedTexture2D> grid(newGrid());
    pFramebuffer_->bind();
    pFramebuffer_->attach(grid->texture());
    OGL::Program* blur = program(RangeBlur);
    blur->enable();
    setLayout(*blur);
    source.bind(0);
    blur->setUniformSampler2D_Unsafe("input_texture", 0);
    drawGridQuad();
    pFramebuffer_->detach();
    source.unbind(0);
    pFramebuffer_->unbind();
    blur->disable();
    return grid.release();
}

void FastBilateralFilterGPU::slice(ImageGPU& input, const ScopedTexture2D& quotientGrid, GLStateStack&) {
    ImageGPU& out = *pOutputImage_;
    pFramebuffer_->bind();
    pFramebuffer_->attach(*out.texture());
    out.initializeToTransparentBlack();
    OGL::Program* slicer = program(pColorize_->value() ? LabSlice : LuminanceSlice);
    slicer->enable();
    const ExtentInPixelSpace capacity = input.capacityExtent();
    slicer->setUniform_Unsafe("sigmaValues", 1.0f / spatialSigmaX_, 1.0f / spatialSigmaY_, 1.0f / rangeSigma_);
    setLayout(*slicer);
    slicer->setUniform_Unsafe("rangeAxis", rangeLow_, rangeSpan_);
    slicer->setUniform_Unsafe("rangeLimits", rangeLowest_, rangeHighest_);
    slicer->setUniform_Unsafe("inputSize", float(capacity.width), float(capacity.height));
    slicer->setUniform_Unsafe("inputOffset", float(out.position().x - input.position().x) / float(capacity.width),
                              float(out.position().y - input.position().y) / float(capacity.height));
    input.bind(0);
    try {
        input.setFilter(GL_NEAREST, GL_NEAREST);
        const float border[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        input.setBorderColor(border);
        input.setWrap(GL_CLAMP_TO_BORDER, GL_CLAMP_TO_BORDER);
        slicer->setUniformSampler2D_Unsafe("input_texture", 0);
        OGL::TextureState::setActiveTextureUnit(OGL::TextureUnit::Unit(1));
        quotientGrid.bind(1);
        // Linear filtering lets the texture unit mix neighbouring cells in x and y; the other
        // slice fragment works on nearest samples.
        if (bHardwareSlice_) quotientGrid.texture().setFilter(T::FILTER_LINEAR, T::FILTER_LINEAR);
        slicer->setUniformSampler2D_Unsafe("quotient_grid_texture", 1);
        OGL::TextureState::setActiveTextureUnit(OGL::TextureUnit::Unit(0));
        drawOutputQuad(input);
    } catch (...) {
        input.bindDefault();
        throw;
    }
    pFramebuffer_->detach();
    pFramebuffer_->unbind();
    // Clears both units by hand, so that the grid is no longer bound when it returns to the pool,
    // and ends with unit 0 active.
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, 0);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, 0);
    input.bindDefault();
    slicer->disable();
}

}  // namespace Qor
