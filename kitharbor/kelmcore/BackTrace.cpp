#include "kitharbor/kelmcore/BackTrace.h"

#include "kitharbor/kelmcore/Format.h"

#include <execinfo.h>

#include <algorithm>
#include <vector>

namespace kelmcore::util {

void* BackTrace::FrameAt(int32_t index) const {
    base::CheckIndex(index, count_);
    return frames_[index];
}

void BackTrace::Describe(std::string& out) const {
    for (int32_t i = 0; i < count_; ++i)
        out += FormatUTF8("%4d %#p\n", int(i + 1), frames_[i]);
}

// Not inlined, so that its own frame is always exactly one.
__attribute__((noinline)) BackTrace* CaptureBackTrace(int32_t framesToSkip) {
    if (framesToSkip < 0)
        throw base::KCIllegalArgument("framesToSkip < 0");
    // backtrace() starts with the return address into this function: one frame of our own.
    // A deeper skip than any real stack simply leaves the trace empty.
    const int32_t skip = 1 + std::min<int32_t>(framesToSkip, 4096);
    std::vector<void*> frames(size_t(skip + BackTrace::kMaxFrames));
    int n = ::backtrace(frames.data(), int(frames.size()));
    auto* trace = new BackTrace;
    for (int i = skip; i < n; ++i)
        trace->frames_[trace->count_++] = frames[size_t(i)];
    return trace;
}

}  // namespace kelmcore::util
