// The host's wishes for video memory, and the listener told about the memory of 2D textures.
#pragma once

#include <cstdint>

namespace Qor::VideoMemory {

// Hosts derive from it; the base does nothing.
class VideoMemoryListener {
public:
    virtual ~VideoMemoryListener() = default;
    // A 2D texture of this many bytes is about to be created (the name is the interface's own).
    virtual void impendingMemoryAllcation(uint64_t bytes) { (void)bytes; }
    // 2D textures of this many bytes were deleted from a pool.
    virtual void memoryFreed(uint64_t bytes) { (void)bytes; }
    // A 2D texture of this many bytes was created.
    virtual void memoryAllocated(uint64_t bytes) { (void)bytes; }
};

extern VideoMemoryListener goDefaultVideoMemoryListener_;

class Configuration {
public:
    static VideoMemoryListener* GlobalDefaultListener() { return &goDefaultVideoMemoryListener_; }

    uint64_t maximumTexturePoolSize() const { return maximumTexturePoolSize_; }
    void setMaximumTexturePoolSize(uint64_t bytes) { maximumTexturePoolSize_ = bytes; }
    VideoMemoryListener* videoMemoryListener() const { return listener_; }
    // Null selects the global default listener. The listener is not owned.
    void setVideoMemoryListener(VideoMemoryListener* listener) {
        listener_ = listener ? listener : GlobalDefaultListener();
    }
    bool prohibitReuseLargerTextures() const { return prohibitReuseLargerTextures_; }
    void setProhibitReuseLargerTextures(bool prohibit) { prohibitReuseLargerTextures_ = prohibit; }

private:
    uint64_t maximumTexturePoolSize_ = 134217728;
    VideoMemoryListener* listener_ = GlobalDefaultListener();
    bool prohibitReuseLargerTextures_ = false;
};

}  // namespace Qor::VideoMemory
