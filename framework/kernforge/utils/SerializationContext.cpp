/*
 * Keeps a stack of flag words in which reads and changes touch only the top frame. Pushing copies
 * the top, so a nested level inherits the flags, and popping drops whatever it changed.
 */
#include "framework/kernforge/utils/SerializationContext.h"

#include "outside/qor_core/Memory.h"

namespace Qor::Kernforge {

SerializationContext::SerializationContext() : frames_{2} {}

std::shared_ptr<SerializationContext> SerializationContext::create() {
    return std::shared_ptr<SerializationContext>(QOR_NEW SerializationContext(), QorDeleter(),
                                                 QorAllocator<SerializationContext>());
}

int32_t& SerializationContext::top() {
    // The replacement frame starts at 0, not at the 2 of a new context.
    if (frames_.empty()) frames_.push_back(0);
    return frames_.back();
}

bool SerializationContext::isFlagSet(int32_t flag) const {
    // An empty stack reads as no flags set, without adding a frame.
    return !frames_.empty() && (frames_.back() & flag) != 0;
}

void SerializationContext::setFlag(int32_t flag, bool on) {
    int32_t& t = top();
    t = on ? (t | flag) : (t & ~flag);
}

void SerializationContext::copyTopFrameAndPush() {
    const int32_t copy = top();
    frames_.push_back(copy);
}

void SerializationContext::popFrame() {
    if (!frames_.empty()) frames_.pop_back();
}

}  // namespace Qor::Kernforge
