/*
 * Derives a register's occupancy on demand from four weak references: mask() asks whether each
 * slot's token still lives, and both free-run queries pass that mask to GW2DBCUtils, so nothing
 * here has to be told of a release.
 */
#include "framework/kernforge/backend_gw2dbc/GW2DBCRegisterUsage.h"

#include "framework/kernforge/backend_gw2dbc/GW2DBCUtils.h"
#include "outside/qor_core/Exceptions.h"
#include "outside/qor_core/Memory.h"

namespace Qor::Kernforge {

unsigned GW2DBCRegisterUsage::mask() const {
    unsigned m = 0;
    for (int i = 0; i < 4; ++i)
        if (!slots_[i].expired()) m |= 8u >> i;
    return m;
}

int GW2DBCRegisterUsage::nMaxAdjacentFreeComponents() const {
    return GW2DBCUtils::nMaxAdjacentFreeComponents(mask());
}

unsigned GW2DBCRegisterUsage::adjacentFreeComponentMask(int n) const {
    return GW2DBCUtils::adjacentFreeComponentMask(mask(), n);
}

std::vector<GW2DBCRegisterUsage::ComponentPtr> GW2DBCRegisterUsage::reserve(unsigned mask) {
    QOR_CHECK(int(mask) < maxMaskValue, "int( mask ) < maxMaskValue");
    std::vector<ComponentPtr> tokens;
    for (int i = 0; i < 4; ++i) {
        if (!(mask & (8u >> i))) continue;
        const ComponentPtr p = slots_[i].lock();
        QOR_CHECK(!p, "!p");
        ComponentPtr token = makeShared<GW2DBCRegisterComponent>();
        // The slot refers to the token only weakly, so the returned vector is its sole owner; a
        // caller that drops it frees the component at once.
        slots_[i] = token;
        tokens.push_back(std::move(token));
    }
    return tokens;
}

}  // namespace Qor::Kernforge
