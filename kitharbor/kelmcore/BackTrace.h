// Stack traces: the return addresses of the calling thread at one moment, captured with the C
// library's backtrace().
#pragma once

#include "kitharbor/kelmcore/Base.h"

#include <cstdint>
#include <string>

namespace kelmcore::util {

// The return addresses of a thread at one moment, innermost first.
class IKCStackTrace : public IKCType {
public:
    virtual int32_t FrameCount() const = 0;
    // CheckIndex against the frame count.
    virtual void* FrameAt(int32_t index) const = 0;
};

// Up to 32 return addresses. Describe writes one line "%4d %#p\n" per frame, numbered from 1.
class BackTrace final : public IKCStackTrace {
public:
    static constexpr int32_t kMaxFrames = 32;

    int32_t FrameCount() const override { return count_; }
    void* FrameAt(int32_t index) const override;
    void Describe(std::string& out) const override;
    const char* ClassName() const override { return "kelmcore::util::BackTrace"; }

private:
    friend BackTrace* CaptureBackTrace(int32_t framesToSkip);
    BackTrace() = default;
    int32_t count_ = 0;
    void* frames_[kMaxFrames] = {};
};

// A new owned trace of the calling thread: at most 32 frames, starting with the caller of
// CaptureBackTrace after skipping framesToSkip more. A negative count throws
// KCIllegalArgument.
BackTrace* CaptureBackTrace(int32_t framesToSkip = 0);

}  // namespace kelmcore::util
