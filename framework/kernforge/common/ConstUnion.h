// One constant element of a constant node: a 32-bit value slot and the basic type that says how
// the slot reads (float, int, bool in the first byte, or sample-option bits).
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "framework/kernforge/common/TType.h"
#include "outside/qor_core/Memory.h"

namespace Qor::Kernforge {

class constUnion {
public:
    constUnion() = default;

    void setFConst(float f) {
        std::memcpy(slot_, &f, 4);
        type_ = EbtFloat;
    }
    void setIConst(int32_t i) {
        std::memcpy(slot_, &i, 4);
        type_ = EbtInt;
    }
    void setBConst(bool b) {
        std::memset(slot_, 0, 4);
        slot_[0] = b ? 1 : 0;
        type_ = EbtBool;
    }
    void setSampleOption(int32_t bits) {
        std::memcpy(slot_, &bits, 4);
        type_ = EbtSampleOption;
    }

    float getFConst() const {
        float f;
        std::memcpy(&f, slot_, 4);
        return f;
    }
    int32_t getIConst() const {
        int32_t i;
        std::memcpy(&i, slot_, 4);
        return i;
    }
    bool getBConst() const { return slot_[0] != 0; }
    // The slot read as 32 bits, whatever the tag.
    uint32_t getBits() const {
        uint32_t u;
        std::memcpy(&u, slot_, 4);
        return u;
    }
    void setBits(uint32_t u, TBasicType t) {
        std::memcpy(slot_, &u, 4);
        type_ = t;
    }

    TBasicType getType() const { return type_; }

private:
    unsigned char slot_[4] = {0, 0, 0, 0};
    TBasicType type_ = EbtVoid;
};

static_assert(sizeof(constUnion) == 8);

using ConstUnionArray = std::vector<constUnion>;
using ConstUnionArrayPtr = std::shared_ptr<ConstUnionArray>;

// A shared array of n elements, every one zero and tagged EbtVoid until the caller writes it.
inline ConstUnionArrayPtr createConstUnionArray(std::size_t n) {
    return makeShared<ConstUnionArray>(n);
}

}  // namespace Qor::Kernforge
