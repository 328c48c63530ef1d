// The per-context pool of idle textures, the queue of pixel-unpack buffers the strip upload
// streams through, and the idle client-storage rectangle textures.
//
// Sizes are rounded up into buckets (powers of two below 1024, multiples of 512 from there) so
// that textures are reused; the idle bytes are bounded by evicting the oldest textures of every
// kind once the maximum is reached, down to three quarters of it. Textures are created and
// deleted in the pool's own offscreen context, which shares its objects with the context the
// pool was made for.
//
// One pool serves every context of its share group, on whatever threads they are current: it
// takes a lock around its lists and counts and around the time its own context is current (which
// is then current on one thread only). A texture or buffer given back in one context may still
// be in use by that context's commands. Once the pool has served another context than the one it
// was made for, what is given back gets a fence, and another context that takes it waits for the
// fence first; what was given back without one (by a host that renders in that one context only)
// is taken again only in the context that gave it back, whose later commands come after its
// earlier ones anyway.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include <epoxy/gl.h>

#include "framework/pixelhost/VideoMemory.h"
#include "outside/qor_core/Memory.h"
#include "outside/qor_ogl/Buffer.h"
#include "outside/qor_ogl/Context.h"
#include "outside/qor_ogl/Texture.h"

namespace Qor {

namespace Pixelhost {
class Library;
}

class TexturePool {
public:
    class Configuration {
    public:
        uint64_t maximumFreelistSize() const { return maximumFreelistSize_; }
        void setMaximumFreelistSize(uint64_t bytes) { maximumFreelistSize_ = bytes; }
        VideoMemory::VideoMemoryListener* videoMemoryListener() const { return listener_; }
        void setVideoMemoryListener(VideoMemory::VideoMemoryListener* listener) {
            listener_ = listener ? listener : VideoMemory::Configuration::GlobalDefaultListener();
        }
        const OGL::Context* context() const { return context_; }
        void setContext(const OGL::Context* context) { context_ = context; }
        bool prohibitReuseLargerTextures() const { return prohibitReuseLargerTextures_; }
        void setProhibitReuseLargerTextures(bool prohibit) { prohibitReuseLargerTextures_ = prohibit; }

    private:
        uint64_t maximumFreelistSize_ = 134217728;
        VideoMemory::VideoMemoryListener* listener_ = VideoMemory::Configuration::GlobalDefaultListener();
        const OGL::Context* context_ = nullptr;
        bool prohibitReuseLargerTextures_ = false;
    };

    // Bound on the bytes of the buffer queue.
    static constexpr uint64_t kMaximumBufferQueueSize = 134217728;
    // A reused buffer may be this much larger than asked; new buffers grow in these steps.
    static constexpr uint64_t kBufferGranule = 262144;

    // The pool of the current context; null in CPU-only mode.
    static TexturePool* Instance();

    ~TexturePool();
    TexturePool(const TexturePool&) = delete;
    TexturePool& operator=(const TexturePool&) = delete;

    OGL::Texture1D* getTexture1DFromPool(uint32_t width, OGL::Texture::InternalFormat format, bool exactSize = false);
    OGL::Texture2D* getTexture2DFromPool(uint32_t width, uint32_t height, OGL::Texture::InternalFormat format,
                                         bool exactSize = false);
    OGL::Texture3D* getTexture3DFromPool(uint32_t width, uint32_t height, uint32_t depth,
                                         OGL::Texture::InternalFormat format, bool exactSize = false);
    OGL::TextureRECT* getTextureRECTFromPool(uint32_t width, uint32_t height, OGL::Texture::InternalFormat format,
                                             bool exactSize = false);
    void returnTexture1DToPool(OGL::Texture1D* texture);
    void returnTexture2DToPool(OGL::Texture2D* texture);
    void returnTexture3DToPool(OGL::Texture3D* texture);
    void returnTextureRECTToPool(OGL::TextureRECT* texture);

    // A rectangle texture over pool-owned memory of at least width x height pixels of the given
    // client format and type; reused while within 64 pixels in each direction.
    OGL::TextureRECT* getClientStorageTextureRECTFromPool(uint32_t width, uint32_t height,
                                                          OGL::Texture::Format format, OGL::Texture::Type type);
    // Marks the texture's last use with a fence and keeps it for reuse.
    void returnClientStorageTextureRECTToPool(OGL::TextureRECT* texture);

    // A pixel-unpack buffer of at least `bytes` whose previous upload has finished; starts the
    // query `queryObject` as its fence. Called in the context that uses the buffer.
    OGL::Buffer* getPBOFromQueue(uint64_t bytes, GLuint queryObject);
    // Ends the fence of the buffer last taken (which must still be bound).
    void returnPBOToQueue(OGL::Buffer* buffer);

    void setMaximumPoolSize(uint64_t bytes);
    uint64_t maximumPoolSize() const;
    bool prohibitReuseLargerTextures() const { return bProhibitReuseLargerTextures_; }

    void clear1DPool();
    void clear2DPool();
    void clear3DPool();
    void clearRECTPool();
    void clearPBOQueue();
    void clearAll();

    // Idle bytes (free lists and client-storage list) and bytes of the buffer queue.
    uint64_t poolSize() const;
    uint64_t bufferQueueSize() const;
    std::size_t bufferQueueLength() const;
    std::size_t idleTextureCount() const;
    const OGL::Context* context() const { return spContext_.get(); }

    // Size rounding: powers of two below 1024, multiples of 512 from 1024 on; 0 stays 0.
    static uint32_t nextSizeUp(uint32_t size);

private:
    friend class Pixelhost::Library;
    explicit TexturePool(const Configuration& configuration);

    // An idle texture: the context it was given back in, and a fence after that context's
    // commands on it (null when none was made).
    template <typename T>
    struct IdleTexture {
        T* texture;
        EGLContext returnedIn;
        GLsync lastUse;
    };

    static uint32_t nextPowerOfTwo(uint32_t size);
    uint32_t rounded(uint32_t size, bool exactSize) const;
    // The bytes of 2D textures each eviction round deleted (0 for a round without one), in order.
    using FreedRounds = QorVector<uint64_t>;

    // The three below run with mutex_ held. Records a use in the context and answers whether the
    // pool has served another context than the one it was made for.
    bool servesSeveralContexts(EGLContext current);
    // Evicts down to three quarters of the maximum once it is reached; what each round freed,
    // for the listener, which is told once the lock is released (tellFreed).
    FreedRounds enforceMaximumPoolSize();
    void prepareOpenGLContext();
    // Tells the listener, without mutex_ held: a listener may call the pool's public functions.
    void tellFreed(const FreedRounds& rounds) const;
    // Deletes the texture, then its pool-owned memory (the GPU must be done with it).
    static void deleteClientStorage(OGL::TextureRECT* texture);
    // Takes the first idle texture of the shape that the current context may take (under the
    // lock) and waits for its last use in another context (without it); null when there is none.
    template <typename T>
    T* reuse(QorList<IdleTexture<T>>& list, uint32_t w, uint32_t h, uint32_t d, OGL::Texture::InternalFormat format);
    // Appends the texture to the list with a fence after the caller's commands on it.
    template <typename T>
    void giveBack(QorList<IdleTexture<T>>& list, T* texture);
    // Deletes the list's textures and fences and empties it (the pool's context current, with
    // mutex_ held); their bytes.
    template <typename T>
    uint64_t deleteAll(QorList<IdleTexture<T>>& list);

    struct BufferEntry {
        OGL::Buffer* buffer;
        GLuint query;
        // The context that took the buffer last (its query is that context's), whether it still
        // has it, and the fence made when it was given back (null before).
        EGLContext takenIn;
        bool taken;
        GLsync returned;
    };
    struct ClientStorageEntry {
        OGL::TextureRECT* texture;
        GLsync fence;  // the texture's last use, null when none is pending
    };
    // Whether the entry's buffer may be filled again in the current context: given back, and
    // its upload finished (its query in the context that took it, else its fence).
    static bool finished(const BufferEntry& entry);

    // Held around every use of the members below and while spContext_ is current.
    mutable std::mutex mutex_;
    QorList<IdleTexture<OGL::Texture1D>> oFreeList1D_;
    QorList<IdleTexture<OGL::Texture2D>> oFreeList2D_;
    QorList<IdleTexture<OGL::Texture3D>> oFreeList3D_;
    QorList<IdleTexture<OGL::TextureRECT>> oFreeListRECT_;
    uint64_t nPoolSize_ = 0;
    uint64_t nMaximumPoolSize_;
    uint64_t nBufferQueueSize_ = 0;
    bool bProhibitReuseLargerTextures_;
    VideoMemory::VideoMemoryListener* pVideoMemoryListener_;
    std::shared_ptr<OGL::ContextOffscreen> spContext_;
    QorList<BufferEntry> oBufferQueue_;
    QorList<ClientStorageEntry> vpTransferClientStorage_;
    // The context the pool was made for, and whether it has served another one since.
    EGLContext pFirstContext_ = EGL_NO_CONTEXT;
    bool bSeveralContexts_ = false;
};

// Bytes of one channel of a client pixel type; unknown types raise
// "pixelDataSize: Unknown type " with the type's OpenGL name.
uint32_t pixelDataSize(OGL::Texture::Type type);

}  // namespace Qor
