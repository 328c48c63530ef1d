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
    // A deeper skip than any real stack simply leaves the trace empty.
    const int32_t skip = std::min<int32_t>(framesToSkip, 4096);
    // Room for our own frame and for frames a tool may slip in around backtrace() itself.
    constexpr int32_t kOwnFrames = 8;
    std::vector<void*> frames(size_t(kOwnFrames + skip + BackTrace::kMaxFrames));
    int n = ::backtrace(frames.data(), int(frames.size()));
    // The caller's frame starts at the return address into it; frames before that are ours.
    void* intoCaller = __builtin_return_address(0);
    int first = 1;
    for (int i = 0; i < std::min(n, kOwnFrames); ++i)
        if (frames[size_t(i)] == intoCaller) {
            first = i;
            break;
        }
    auto* trace = new BackTrace;
    for (int i = first + skip; i < n && trace->count_ < BackTrace::kMaxFrames; ++i)
        trace->frames_[trace->count_++] = frames[size_t(i)];
    return trace;
}

}  // namespace kelmcore::util
