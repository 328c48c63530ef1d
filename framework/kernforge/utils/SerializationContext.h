// The options of one IR text write: a stack of flag frames, one per nesting level of the text.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace Qor::Kernforge {

class SerializationContext {
public:
    // A new context with one frame holding 2.
    static std::shared_ptr<SerializationContext> create();

    // True when the top frame has any bit of `flag`.
    bool isFlagSet(int32_t flag) const;
    void setFlag(int32_t flag, bool on);
    void copyTopFrameAndPush();
    // Does nothing on an empty stack.
    void popFrame();

private:
    SerializationContext();
    // The writers keep pushes and pops balanced; should they not, the bottom frame stays so
    // the top-frame operations always have one.
    int32_t& top();
    std::vector<int32_t> frames_;
};

}  // namespace Qor::Kernforge
