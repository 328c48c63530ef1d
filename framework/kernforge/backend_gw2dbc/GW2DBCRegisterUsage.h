// Which of the four components x, y, z, w of one byte-code register are taken. A component is
// taken exactly as long as some shared reference to its token lives: the values that hold the
// tokens free their components by going away, without telling the usage.
#pragma once

#include <memory>
#include <vector>

namespace Qor::Kernforge {

class GW2DBCRegisterUsage {
public:
    // An empty token; only its lifetime matters.
    class GW2DBCRegisterComponent {};
    using ComponentPtr = std::shared_ptr<GW2DBCRegisterComponent>;

    // Four free components. Copies share the weak references.
    GW2DBCRegisterUsage() = default;

    // The taken components: 8 x, 4 y, 2 z, 1 w.
    unsigned mask() const;
    int nMaxAdjacentFreeComponents() const;
    unsigned adjacentFreeComponentMask(int n) const;
    // New tokens for the components of mask, in the order x to w. A mask of 16 or more is
    // refused ("int( mask ) < maxMaskValue"), and so is a component still taken ("!p"); the
    // tokens made before the refusal go with it, which frees their components again.
    std::vector<ComponentPtr> reserve(unsigned mask);

private:
    static constexpr int maxMaskValue = 16;

    std::weak_ptr<GW2DBCRegisterComponent> slots_[4];
};

}  // namespace Qor::Kernforge
