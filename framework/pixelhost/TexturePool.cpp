/*
 * Lends out OpenGL textures and pixel upload buffers and keeps returned ones for reuse. A texture
 * request rounds its sides, looks in the matching free list and otherwise creates a texture; a
 * return appends it to the list and trims the lists once their total reaches the maximum.
 * nPoolSize_ counts idle textures only, whereas nBufferQueueSize_ includes buffers in use, which
 * stay in their queue. One mutex guards lists and sizes, and fences tell other contexts when the
 * GPU has finished with a returned object. The listener is told about 2D textures only.
 */
#include "framework/pixelhost/TexturePool.h"

#include <initializer_list>
#include <string>

#include "framework/pixelhost/Library.h"
#include "outside/qor_core/Exceptions.h"
#include "outside/qor_core/Geometry.h"
#include "outside/qor_ogl/ExtensionQuery.h"
#include "outside/qor_ogl/TokenName.h"

namespace Qor {
namespace {

// Client-storage textures grow in steps of this many pixels and are reused up to this much larger.
constexpr uint32_t kClientStorageStep = 64;

// Asks without waiting: with a timeout of 0 glClientWaitSync returns at once, and a fence still
// pending, or a failed call, counts as not signalled. No fence means there is nothing to wait for.
bool fenceSignalled(GLsync fence) {
    if (fence == nullptr) return true;
    const GLenum state = OGL::ExtensionQuery::Instance().table().glClientWaitSync(fence, 0, 0);
    return state == GL_ALREADY_SIGNALED || state == GL_CONDITION_SATISFIED;
}

// All three sides and the format have to match exactly; sharing between similar sizes comes from
// rounding the request beforehand. Lists with fewer dimensions pass 1 for the missing sides.
template <typename T>
bool sameShape(const T& texture, uint32_t w, uint32_t h, uint32_t d, OGL::Texture::InternalFormat format) {
    return uint32_t(texture.width()) == w && uint32_t(texture.height()) == h &&
           uint32_t(texture.depth()) == d && texture.format() == format;
}

// "WxHxD" of the sides given.
std::string sizeText(std::initializer_list<uint32_t> sides) {
    std::string text;
    for (uint32_t side : sides) text += (text.empty() ? "" : "x") + std::to_string(side);
    return text;
}

// A texture with a side beyond what the driver can hold is refused, naming its size and the
// driver's limit: "the 1D texture of 65536 texels exceeds the driver's limit of 16384".
// Called in the pool's context. (Drivers give powers of two, so a side within the limit stays
// within it when rounded.)
void refuseBeyondDriverLimit(const char* kind, std::initializer_list<uint32_t> sides, GLenum limitName) {
    // If the query fails, limit stays 0 and a nonzero side is refused.
    GLint limit = 0;
    glGetIntegerv(limitName, &limit);
    // Compared in 64 bits, since a side such as 3000000000 would turn negative as a GLint.
    for (uint32_t side : sides)
        if (int64_t(side) > int64_t(limit))
            QOR_THROW(std::string("the ") + kind + " texture of " + sizeText(sides) +
                      " texels exceeds the driver's limit of " + std::to_string(limit));
}

// The fence is dropped without waiting: OpenGL keeps a deleted texture's storage until commands
// already issued with it are done. Client-storage textures do need a wait, because their memory is
// allocated by the pool itself.
template <typename Entry>
void deleteIdle(const Entry& entry) {
    if (entry.lastUse != nullptr) OGL::ExtensionQuery::Instance().table().glDeleteSync(entry.lastUse);
    deleteTagged(entry.texture);
}

}  // namespace

// Once a context other than the configured one has been seen, the answer stays true. Callers hold
// mutex_, which guards the flag.
bool TexturePool::servesSeveralContexts(EGLContext current) {
    if (current != pFirstContext_) bSeveralContexts_ = true;
    return bSeveralContexts_;
}

template <typename T>
T* TexturePool::reuse(QorList<IdleTexture<T>>& list, uint32_t w, uint32_t h, uint32_t d,
                      OGL::Texture::InternalFormat format) {
    const EGLContext current = OGL::Context::currentHandle();
    // The entry is copied out and unlisted under the lock but waited for outside it, so a busy GPU
    // does not hold up other threads.
    IdleTexture<T> idle{nullptr, EGL_NO_CONTEXT, nullptr};
    {
        std::lock_guard lock(mutex_);
        servesSeveralContexts(current);
        for (auto it = list.begin(); it != list.end(); ++it) {
            // Without a fence only the context that gave it back may take it.
            if (sameShape(*it->texture, w, h, d, format) && (it->returnedIn == current || it->lastUse != nullptr)) {
                idle = *it;
                list.erase(it);
                nPoolSize_ -= idle.texture->sizeInBytes();
                break;
            }
        }
    }
    if (idle.texture == nullptr) return nullptr;
    if (idle.lastUse != nullptr) {
        const auto& gl = OGL::ExtensionQuery::Instance().table();
        // Within one context commands run in order, so only a texture returned in another context
        // needs the wait.
        if (idle.returnedIn != current) gl.glClientWaitSync(idle.lastUse, GL_SYNC_FLUSH_COMMANDS_BIT, GL_TIMEOUT_IGNORED);
        gl.glDeleteSync(idle.lastUse);
    }
    return idle.texture;
}

// Until a second context shows up, textures are returned without a fence, and reuse hands such a
// texture only to the context that returned it.
template <typename T>
void TexturePool::giveBack(QorList<IdleTexture<T>>& list, T* texture) {
    if (texture == nullptr) return;
    const EGLContext current = OGL::Context::currentHandle();
    std::unique_lock lock(mutex_);
    GLsync lastUse = nullptr;
    if (servesSeveralContexts(current)) {
        lock.unlock();
        // Flushed, so that a wait in another context ends.
        lastUse = OGL::ExtensionQuery::Instance().table().glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
        glFlush();
        lock.lock();
    }
    list.push_back({texture, current, lastUse});
    nPoolSize_ += texture->sizeInBytes();
    // The texture just returned counts towards the total and may itself be deleted here, for
    // instance when the maximum is 0, so its pointer must not be used afterwards.
    const FreedRounds freed = enforceMaximumPoolSize();
    lock.unlock();
    tellFreed(freed);
}

// Needs mutex_ held and the pool's context current. Sizes are taken off before each deletion, as
// the texture itself has to supply the number. The returned sum is what clear2DPool reports.
template <typename T>
uint64_t TexturePool::deleteAll(QorList<IdleTexture<T>>& list) {
    uint64_t sum = 0;
    for (const auto& idle : list) {
        sum += idle.texture->sizeInBytes();
        nPoolSize_ -= idle.texture->sizeInBytes();
        deleteIdle(idle);
    }
    list.clear();
    return sum;
}

uint32_t pixelDataSize(OGL::Texture::Type type) {
    switch (type) {
    case 0: case 1: case 16: case 17: return 1;
    case 3: case 4: case 20: return 2;
    case 7: return 4;
    default: break;
    }
    std::string name = uint32_t(type) < OGL::Texture::TYPE_COUNT ? TokenName(OGL::Texture::Type2GL(type))
                                                                  : std::to_string(uint32_t(type));
    QOR_THROW("pixelDataSize: Unknown type " + name);
}

TexturePool* TexturePool::Instance() { return Pixelhost::Library::texturePool(); }

TexturePool::TexturePool(const Configuration& configuration)
    : nMaximumPoolSize_(configuration.maximumFreelistSize()),
      bProhibitReuseLargerTextures_(configuration.prohibitReuseLargerTextures()),
      pVideoMemoryListener_(configuration.videoMemoryListener()) {
    // A context must already be current when the pool is built, although the pool's own context is
    // made from the configured one.
    EGLContext gc = OGL::Context::currentHandle();
    QOR_ENFORCE(gc != NULL);
    QOR_ASSERT(OGL::ExtensionQuery::Instance().supportsNonPowerOfTwoTextures());
    QOR_ENFORCE_NOT_NULL(configuration.context());
    pFirstContext_ = configuration.context()->handle();
    spContext_ = std::shared_ptr<OGL::ContextOffscreen>(
        QOR_NEW OGL::ContextOffscreen(*configuration.context()), QorDeleter(), QorAllocator<int>());
}

TexturePool::~TexturePool() {
    try {
        clearAll();
    } catch (...) {
        // Shut-down goes on; what could not be deleted goes with the share group.
    }
    // Released last, because the clear functions make this context current to delete in it.
    spContext_.reset();
}

uint32_t TexturePool::nextPowerOfTwo(uint32_t size) {
    uint32_t p = 1;
    while (p < size) p <<= 1;
    return p;
}

// Small sides go to powers of two, larger ones to multiples of 512, which wastes less: 1000
// becomes 1024, and 1100 becomes 1536 rather than 2048. Zero stays zero.
uint32_t TexturePool::nextSizeUp(uint32_t size) {
    if (size == 0) return 0;
    if (size < 1024) return nextPowerOfTwo(size);
    // Worked in 64 bits because rounding can pass the 32-bit range: 4294967000 would become
    // 4294967296, so it is returned unchanged.
    const uint64_t up = incrementToBoundary(uint64_t(size), 512);
    return up > UINT32_MAX ? size : uint32_t(up);
}

// Rounding lets requests of similar size share textures, so the texture handed out can be larger
// than asked for; a caller that needs the precise size passes exactSize.
uint32_t TexturePool::rounded(uint32_t size, bool exactSize) const {
    return exactSize || bProhibitReuseLargerTextures_ ? size : nextSizeUp(size);
}

// The pool's methods hold mutex_ around this call, since a context can be current in only one
// thread at a time and this one serves whichever thread is calling.
void TexturePool::prepareOpenGLContext() {
    QOR_CHECK(spContext_.get(), "spContext_.get()");
    spContext_->makeCurrent();
}

OGL::Texture1D* TexturePool::getTexture1DFromPool(uint32_t width, OGL::Texture::InternalFormat format,
                                                  bool exactSize) {
    const uint32_t w = rounded(width, exactSize);
    if (auto* t = reuse(oFreeList1D_, w, 1, 1, format)) return t;
    // lock is declared before saved and so outlives it: saved ends while the mutex still keeps
    // other threads from the pool's context.
    std::lock_guard lock(mutex_);
    OGL::ScopedContextWrapper saved;
    prepareOpenGLContext();
    refuseBeyondDriverLimit("1D", {w}, GL_MAX_TEXTURE_SIZE);
    auto* texture = QOR_NEW OGL::Texture1D(format, GLsizei(w), false);
    // An object name of 0 means the driver made no texture; the wrapper object is deleted before
    // the throw so that it does not leak.
    if (texture->objectID() == 0) {
        deleteTagged(texture);
        QOR_THROW("the driver could not make the 1D texture of " + sizeText({w}) + " texels");
    }
    glFlush();
    return texture;
}

OGL::Texture2D* TexturePool::getTexture2DFromPool(uint32_t width, uint32_t height,
                                                  OGL::Texture::InternalFormat format, bool exactSize) {
    const uint32_t w = rounded(width, exactSize), h = rounded(height, exactSize);
    // A previous user may have changed the wrap mode, so a reused texture is set to clamping
    // again.
    if (auto* t = reuse(oFreeList2D_, w, h, 1, format)) {
        // setWrap binds the texture for the change and binds back what was bound before.
        t->setWrap(OGL::Texture::WRAP_CLAMP_TO_EDGE, OGL::Texture::WRAP_CLAMP_TO_EDGE);
        return t;
    }
    // The limit is the caller's context's (it shares the pool's), asked without the lock; the
    // listener is told without it too, so that it may ask the pool or trim it.
    refuseBeyondDriverLimit("2D", {w, h}, GL_MAX_TEXTURE_SIZE);
    // The announcement uses the computed size, the later memoryAllocated call the texture's own
    // figure. A reused texture triggers neither call.
    pVideoMemoryListener_->impendingMemoryAllcation(OGL::Texture::SizeInBytes(format, w, h, 1));
    OGL::Texture2D* texture;
    {
        std::lock_guard lock(mutex_);
        OGL::ScopedContextWrapper saved;
        prepareOpenGLContext();
        texture = QOR_NEW OGL::Texture2D(format, GLsizei(w), GLsizei(h), false, nullptr);
        if (texture->objectID() == 0) {
            deleteTagged(texture);
            QOR_THROW("the driver could not make the 2D texture of " + sizeText({w, h}) + " texels");
        }
        glFlush();
    }
    pVideoMemoryListener_->memoryAllocated(texture->sizeInBytes());
    return texture;
}

OGL::Texture3D* TexturePool::getTexture3DFromPool(uint32_t width, uint32_t height, uint32_t depth,
                                                  OGL::Texture::InternalFormat format, bool exactSize) {
    const uint32_t w = rounded(width, exactSize), h = rounded(height, exactSize), d = rounded(depth, exactSize);
    if (auto* t = reuse(oFreeList3D_, w, h, d, format)) return t;
    std::lock_guard lock(mutex_);
    OGL::ScopedContextWrapper saved;
    prepareOpenGLContext();
    refuseBeyondDriverLimit("3D", {w, h, d}, GL_MAX_3D_TEXTURE_SIZE);
    auto* texture = QOR_NEW OGL::Texture3D(format, GLsizei(w), GLsizei(h), GLsizei(d), false);
    if (texture->objectID() == 0) {
        deleteTagged(texture);
        QOR_THROW("the driver could not make the 3D texture of " + sizeText({w, h, d}) + " texels");
    }
    glFlush();
    return texture;
}

OGL::TextureRECT* TexturePool::getTextureRECTFromPool(uint32_t width, uint32_t height,
                                                      OGL::Texture::InternalFormat format, bool exactSize) {
    const uint32_t w = rounded(width, exactSize), h = rounded(height, exactSize);
    if (auto* t = reuse(oFreeListRECT_, w, h, 1, format)) return t;
    std::lock_guard lock(mutex_);
    OGL::ScopedContextWrapper saved;
    prepareOpenGLContext();
    auto* texture = QOR_NEW OGL::TextureRECT(format, GLsizei(w), GLsizei(h), nullptr);
    if (texture->objectID() == 0) {
        deleteTagged(texture);
        QOR_THROW("ret != 0");
    }
    glFlush();
    return texture;
}

void TexturePool::returnTexture1DToPool(OGL::Texture1D* texture) { giveBack(oFreeList1D_, texture); }

void TexturePool::returnTexture2DToPool(OGL::Texture2D* texture) { giveBack(oFreeList2D_, texture); }

void TexturePool::returnTexture3DToPool(OGL::Texture3D* texture) { giveBack(oFreeList3D_, texture); }

void TexturePool::returnTextureRECTToPool(OGL::TextureRECT* texture) { giveBack(oFreeListRECT_, texture); }

// A lower maximum takes effect at once by trimming idle textures; textures in use are not touched.
void TexturePool::setMaximumPoolSize(uint64_t bytes) {
    FreedRounds freed;
    {
        std::lock_guard lock(mutex_);
        nMaximumPoolSize_ = bytes;
        freed = enforceMaximumPoolSize();
    }
    tellFreed(freed);
}

// Called after mutex_ is released, so that the listener may call back into the pool. Each element
// stands for one round of trimming, or for one whole clear.
void TexturePool::tellFreed(const FreedRounds& rounds) const {
    for (uint64_t bytes : rounds) pVideoMemoryListener_->memoryFreed(bytes);
}

uint64_t TexturePool::maximumPoolSize() const {
    std::lock_guard lock(mutex_);
    return nMaximumPoolSize_;
}

uint64_t TexturePool::poolSize() const {
    std::lock_guard lock(mutex_);
    return nPoolSize_;
}

uint64_t TexturePool::bufferQueueSize() const {
    std::lock_guard lock(mutex_);
    return nBufferQueueSize_;
}

std::size_t TexturePool::bufferQueueLength() const {
    std::lock_guard lock(mutex_);
    return oBufferQueue_.size();
}

std::size_t TexturePool::idleTextureCount() const {
    std::lock_guard lock(mutex_);
    return oFreeList1D_.size() + oFreeList2D_.size() + oFreeList3D_.size() + oFreeListRECT_.size() +
           vpTransferClientStorage_.size();
}

void TexturePool::deleteClientStorage(OGL::TextureRECT* texture) {
    // The pointer is read first because it is gone with the texture object, and the memory is
    // freed last because the texture uses it until deleted.
    void* memory = texture->clientMemory();
    deleteTagged(texture);
    Memory::deallocate(memory, kMemoryTypePixel, __FILE__, __LINE__);
}

// Called with mutex_ held. Trimming starts when the idle total reaches the maximum and goes down
// to three quarters of it, so that the next returns do not trim again at once. The result holds
// one entry per round with the 2D bytes freed, 0 included, which the caller passes to tellFreed
// after unlocking.
TexturePool::FreedRounds TexturePool::enforceMaximumPoolSize() {
    FreedRounds freedRounds;
    if (nPoolSize_ < nMaximumPoolSize_) return freedRounds;
    // Three quarters without the overflow that multiplying first could cause: a maximum of 1003
    // gives 250 * 3 + 3 * 3 / 4 = 752.
    const uint64_t target = nMaximumPoolSize_ / 4 * 3 + (nMaximumPoolSize_ % 4) * 3 / 4;
    // Matters for a maximum of 0 with nothing idle, which gets past the test above; it spares the
    // context switch.
    if (nPoolSize_ <= target) return freedRounds;
    // Textures are deleted in the pool's own context, which owns them, whatever the caller has
    // current.
    OGL::ScopedContextWrapper saved;
    prepareOpenGLContext();
    const auto& gl = OGL::ExtensionQuery::Instance().table();
    // Each round takes the oldest entry of every list that has one, so the lists shrink side by
    // side. The total is tested only between rounds and can end below the target.
    while (nPoolSize_ > target) {
        // If the total and the lists ever disagreed, the loop would have nothing left to subtract;
        // the check stops it from running on.
        QOR_CHECK(oFreeList1D_.size() != 0 || oFreeList2D_.size() != 0 || oFreeList3D_.size() != 0 ||
                      oFreeListRECT_.size() != 0 || vpTransferClientStorage_.size() != 0,
                  "oFreeList1D_.size() != 0 || oFreeList2D_.size() != 0 || oFreeList3D_.size() != 0 || "
                  "oFreeListRECT_.size() != 0 || vpTransferClientStorage_.size() != 0");
        if (!oFreeList1D_.empty()) {
            nPoolSize_ -= oFreeList1D_.front().texture->sizeInBytes();
            deleteIdle(oFreeList1D_.front());
            oFreeList1D_.pop_front();
        }
        uint64_t freed2D = 0;
        if (!oFreeList2D_.empty()) {
            freed2D = oFreeList2D_.front().texture->sizeInBytes();
            nPoolSize_ -= freed2D;
            deleteIdle(oFreeList2D_.front());
            oFreeList2D_.pop_front();
        }
        freedRounds.push_back(freed2D);
        if (!oFreeList3D_.empty()) {
            nPoolSize_ -= oFreeList3D_.front().texture->sizeInBytes();
            deleteIdle(oFreeList3D_.front());
            oFreeList3D_.pop_front();
        }
        if (!oFreeListRECT_.empty()) {
            nPoolSize_ -= oFreeListRECT_.front().texture->sizeInBytes();
            deleteIdle(oFreeListRECT_.front());
            oFreeListRECT_.pop_front();
        }
        if (!vpTransferClientStorage_.empty()) {
            ClientStorageEntry entry = vpTransferClientStorage_.front();
            vpTransferClientStorage_.pop_front();
            nPoolSize_ -= entry.texture->sizeInBytes();
            if (entry.fence != nullptr) {
                // Wait until the GPU has finished with the texture before its memory goes.
                gl.glClientWaitSync(entry.fence, GL_SYNC_FLUSH_COMMANDS_BIT, GL_TIMEOUT_IGNORED);
                gl.glDeleteSync(entry.fence);
            }
            deleteClientStorage(entry.texture);
        }
    }
    return freedRounds;
}

OGL::TextureRECT* TexturePool::getClientStorageTextureRECTFromPool(uint32_t width, uint32_t height,
                                                                   OGL::Texture::Format format,
                                                                   OGL::Texture::Type type) {
    const uint32_t channels = OGL::Texture::Channels(format);
    const uint32_t bytesPerPixel = channels * pixelDataSize(type);
    const bool floatType = type == OGL::Texture::TYPE_FLOAT || type == OGL::Texture::TYPE_HALF_FLOAT;
    static constexpr uint32_t kEligible[] = {0, 2, 4, 5, 7, 9, 10, 13, 16, 17, 19, 21, 23, 26, 29, 34,
                                             37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48};
    bool found = false;
    OGL::Texture::InternalFormat internal = OGL::Texture::INTERNALFORMAT_RGBA8;
    // The first match wins, so the order of kEligible decides between formats with the same
    // channels, pixel size and float kind.
    for (uint32_t i : kEligible) {
        const auto candidate = static_cast<OGL::Texture::InternalFormat>(i);
        if (OGL::Texture::Channels(candidate) == channels &&
            OGL::Texture::SizeInBytes(candidate, 1, 1, 1) == bytesPerPixel &&
            OGL::Texture::isFloat(candidate) == floatType) {
            internal = candidate;
            found = true;
            break;
        }
    }
    QOR_CHECK(found, "no internal format holds pixels of format " + TokenName(OGL::Texture::Format2GL(format)) +
                         " and type " + TokenName(OGL::Texture::Type2GL(type)));

    std::unique_lock lock(mutex_);
    for (auto it = vpTransferClientStorage_.begin(); it != vpTransferClientStorage_.end(); ++it) {
        OGL::TextureRECT* t = it->texture;
        const uint32_t tw = uint32_t(t->width()), th = uint32_t(t->height());
        // The texture must be at least as large as the request before the subtraction, which would
        // wrap around otherwise. A texture 128 wide serves a width of 64 but not one of 60. One
        // whose fence is still pending is passed over rather than waited for.
        if (tw >= width && th >= height && t->format() == internal && tw - width <= kClientStorageStep &&
            th - height <= kClientStorageStep && fenceSignalled(it->fence)) {
            if (it->fence != nullptr) OGL::ExtensionQuery::Instance().table().glDeleteSync(it->fence);
            vpTransferClientStorage_.erase(it);
            nPoolSize_ -= t->sizeInBytes();
            return t;
        }
    }
    lock.unlock();

    uint64_t w = incrementToBoundary(uint64_t(width), kClientStorageStep);
    const uint64_t h = incrementToBoundary(uint64_t(height), kClientStorageStep);
    // Keeps a row at a multiple of 32 bytes. For 100 pixels of 4 bytes the width has become 128,
    // the row is 512 bytes and w stays 128.
    w = incrementToBoundary(w * bytesPerPixel, 32) / bytesPerPixel;
    // Both sides were computed in 64 bits; this makes sure they fit the GLsizei casts below.
    QOR_CHECK(w <= uint64_t(INT32_MAX) && h <= uint64_t(INT32_MAX), "client-storage texture too large");
    // Texture and memory live equally long: deleteClientStorage frees both, and the failure branch
    // below does the same by hand.
    void* memory = Memory::allocate(w * h * bytesPerPixel, kMemoryTypePixel, __FILE__, __LINE__);
    auto* texture = QOR_NEW OGL::TextureRECT(internal, GLsizei(w), GLsizei(h), memory);
    if (texture->objectID() == 0) {
        deleteTagged(texture);
        Memory::deallocate(memory, kMemoryTypePixel, __FILE__, __LINE__);
        QOR_THROW("ret != 0");
    }
    return texture;
}

void TexturePool::returnClientStorageTextureRECTToPool(OGL::TextureRECT* texture) {
    // A fence is made even with a single context, because the memory behind the texture may be
    // written by the CPU as soon as it is handed out again.
    if (texture == nullptr) return;
    // The fence marks the texture's last use in the caller's command stream.
    GLsync fence = OGL::ExtensionQuery::Instance().table().glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    FreedRounds freed;
    {
        std::lock_guard lock(mutex_);
        // Flushed, so that another context sees the fence signal.
        if (servesSeveralContexts(OGL::Context::currentHandle())) glFlush();
        vpTransferClientStorage_.push_back({texture, fence});
        nPoolSize_ += texture->sizeInBytes();
        freed = enforceMaximumPoolSize();
    }
    tellFreed(freed);
}

bool TexturePool::finished(const BufferEntry& entry) {
    if (entry.taken) return false;
    const auto& gl = OGL::ExtensionQuery::Instance().table();
    // Another context's upload is known to be finished only by its fence.
    if (entry.takenIn != OGL::Context::currentHandle()) return entry.returned != nullptr && fenceSignalled(entry.returned);
    if (gl.glIsQuery(entry.query) == GL_FALSE) return true;
    GLuint available = 0;
    gl.glGetQueryObjectuiv(entry.query, GL_QUERY_RESULT_AVAILABLE, &available);
    return available == 1;
}

// Begins queryObject and leaves it active until returnPBOToQueue ends it. OpenGL allows one active
// query per target in a context, so a buffer has to be returned before the same context takes the
// next.
OGL::Buffer* TexturePool::getPBOFromQueue(uint64_t bytes, GLuint queryObject) {
    const auto& gl = OGL::ExtensionQuery::Instance().table();
    const EGLContext current = OGL::Context::currentHandle();
    std::lock_guard lock(mutex_);
    servesSeveralContexts(current);
    for (auto it = oBufferQueue_.begin(); it != oBufferQueue_.end(); ++it) {
        const uint64_t size = it->buffer->size();
        // Up to one granule more than requested is accepted. finished comes last so that the
        // driver is asked only about buffers of fitting size.
        if (size >= bytes && size <= bytes + kBufferGranule && finished(*it)) {
            OGL::Buffer* buffer = it->buffer;
            if (it->returned != nullptr) gl.glDeleteSync(it->returned);
            oBufferQueue_.erase(it);
            // Moved to the back with its new query: the queue stays ordered by last take, which
            // returnPBOToQueue relies on to find the newest. The total size does not change.
            oBufferQueue_.push_back({buffer, queryObject, current, true, nullptr});
            gl.glBeginQuery(GL_SAMPLES_PASSED, queryObject);
            return buffer;
        }
    }
    auto* buffer = QOR_NEW OGL::Buffer(incrementToBoundary(bytes, kBufferGranule), OGL::Buffer::PIXEL_UNPACK,
                                       OGL::Buffer::STREAM_DRAW, nullptr);
    oBufferQueue_.push_back({buffer, queryObject, current, true, nullptr});
    nBufferQueueSize_ += buffer->size();
    gl.glBeginQuery(GL_SAMPLES_PASSED, queryObject);
    return buffer;
}

void TexturePool::returnPBOToQueue(OGL::Buffer* pBuffer) {
    QOR_ENFORCE_NOT_NULL(pBuffer);
    const auto& gl = OGL::ExtensionQuery::Instance().table();
    const EGLContext current = OGL::Context::currentHandle();
    QOR_CHECK(!pBuffer->isBound(), "!pBuffer->isBound()");
    std::lock_guard lock(mutex_);
    QOR_CHECK(!oBufferQueue_.empty(), "Buffer never created in Pool");
    // The buffer last taken in this context (other contexts take theirs in between).
    auto last = oBufferQueue_.end();
    for (auto it = oBufferQueue_.begin(); it != oBufferQueue_.end(); ++it)
        if (it->taken && it->takenIn == current) last = it;
    if (last == oBufferQueue_.end() || last->buffer != pBuffer) {
        for (const BufferEntry& entry : oBufferQueue_)
            QOR_CHECK(!(entry.buffer == pBuffer && entry.taken), "Context has changed since buffer was taken from Pool");
        QOR_THROW("Buffer NOT the last one taken from the queue");
    }
    QOR_CHECK(gl.glIsQuery(last->query) == GL_TRUE, "Context has changed since buffer was taken from Pool");
    // Ends the query begun by getPBOFromQueue; once its result is available, finished knows that
    // the commands in between are done.
    gl.glEndQuery(GL_SAMPLES_PASSED);
    last->taken = false;
    // Other contexts cannot ask this context's query; they test the fence.
    if (servesSeveralContexts(current)) last->returned = gl.glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    // The oldest buffers go while the queue is too large; a buffer another context still has,
    // or whose upload in another context has not finished, stays.
    for (auto it = oBufferQueue_.begin(); nBufferQueueSize_ > kMaximumBufferQueueSize && it != oBufferQueue_.end();) {
        if (it->taken || (it->takenIn != current && !fenceSignalled(it->returned))) {
            ++it;
            continue;
        }
        // Reading GL_QUERY_RESULT blocks until the query has completed on the GPU, so the buffer
        // is not deleted under a running upload. The value itself is not needed.
        if (it->takenIn == current && gl.glIsQuery(it->query)) {
            GLuint result = 0;
            gl.glGetQueryObjectuiv(it->query, GL_QUERY_RESULT, &result);
        }
        if (it->returned != nullptr) gl.glDeleteSync(it->returned);
        nBufferQueueSize_ -= it->buffer->size();
        deleteTagged(it->buffer);
        it = oBufferQueue_.erase(it);
    }
}

void TexturePool::clear1DPool() {
    std::lock_guard lock(mutex_);
    OGL::ScopedContextWrapper saved;
    prepareOpenGLContext();
    deleteAll(oFreeList1D_);
}

void TexturePool::clear2DPool() {
    uint64_t freed;
    {
        std::lock_guard lock(mutex_);
        OGL::ScopedContextWrapper saved;
        prepareOpenGLContext();
        freed = deleteAll(oFreeList2D_);
    }
    // Told after the block above has released the lock, as one total that is 0 when the list was
    // empty.
    tellFreed({freed});
}

void TexturePool::clear3DPool() {
    std::lock_guard lock(mutex_);
    OGL::ScopedContextWrapper saved;
    prepareOpenGLContext();
    deleteAll(oFreeList3D_);
}

void TexturePool::clearRECTPool() {
    std::lock_guard lock(mutex_);
    OGL::ScopedContextWrapper saved;
    prepareOpenGLContext();
    deleteAll(oFreeListRECT_);
    // Client-storage textures are rectangle textures too and go with them. Each fence is waited
    // for, however long it takes, because the pixel memory is freed right after.
    const auto& gl = OGL::ExtensionQuery::Instance().table();
    for (auto& entry : vpTransferClientStorage_) {
        nPoolSize_ -= entry.texture->sizeInBytes();
        if (entry.fence != nullptr) {
            gl.glClientWaitSync(entry.fence, GL_SYNC_FLUSH_COMMANDS_BIT, GL_TIMEOUT_IGNORED);
            gl.glDeleteSync(entry.fence);
        }
        deleteClientStorage(entry.texture);
    }
    vpTransferClientStorage_.clear();
}

void TexturePool::clearPBOQueue() {
    std::lock_guard lock(mutex_);
    OGL::ScopedContextWrapper saved;
    prepareOpenGLContext();
    // The query objects belong to the uploads that handed them in; they delete them.
    const auto& gl = OGL::ExtensionQuery::Instance().table();
    for (auto& entry : oBufferQueue_) {
        // Buffers have a total of their own, so nPoolSize_ is not touched here.
        nBufferQueueSize_ -= entry.buffer->size();
        if (entry.returned != nullptr) gl.glDeleteSync(entry.returned);
        deleteTagged(entry.buffer);
    }
    oBufferQueue_.clear();
}

// Each step takes and releases mutex_ itself, so this is called without holding it, and other
// threads may return objects between the steps.
void TexturePool::clearAll() {
    clear1DPool();
    clear2DPool();
    clear3DPool();
    clearRECTPool();
    clearPBOQueue();
}

}  // namespace Qor
