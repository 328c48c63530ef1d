// The GL state of one draw of a colour-engine program: the program enabled, the input sampler
// on unit 0, every lookup texture of the data adapter enabled and bound on its own unit with its
// sampler pointing there, every matrix uniform set. Destruction undoes all of it in reverse
// order (the units get their default textures and lose 1D or 3D texturing, the previously
// active unit is active again, no program is in use) and unlocks the program.
#pragma once

#include "framework/loomrun/filters/GLStateUtils.h"

namespace Qor {

class XocDataAdapter;

class XocGLStateSetup {
public:
    // InternalException "Enforce xocDataAdapter_ != NULL" for a null adapter (not owned); a
    // failure part way undoes what was set up.
    explicit XocGLStateSetup(XocDataAdapter* xocDataAdapter);
    virtual ~XocGLStateSetup();
    XocGLStateSetup(const XocGLStateSetup&) = delete;
    XocGLStateSetup& operator=(const XocGLStateSetup&) = delete;

    // The state objects pushed for the draw.
    uint64_t numberOfStateObjects() const { return apStateStack_->size(); }

private:
    XocDataAdapter* xocDataAdapter_;
    GLStateStack* apStateStack_ = nullptr;
};

}  // namespace Qor
