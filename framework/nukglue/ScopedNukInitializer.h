// Binds the broker glue for a scope: the owner disarms it once everything else it set up has
// succeeded, and the binding then outlives the scope.
#pragma once

#include "framework/nukglue/NukGlue.h"

namespace Nuk_T_NMT {

class ScopedNukInitializer {
public:
    // Armed; binds through `getAddress`. A failed binding throws Qor::InternalException
    // (source "ScopedNukInitializer", expression "nResult != 0"); a broker without the memory
    // table throws the "Missing Interface" CNukError.
    explicit ScopedNukInitializer(GetAddressProc getAddress);
    // Releases the binding while still armed.
    ~ScopedNukInitializer();
    ScopedNukInitializer(const ScopedNukInitializer&) = delete;
    ScopedNukInitializer& operator=(const ScopedNukInitializer&) = delete;

    void disarm() noexcept { armed_ = false; }

private:
    bool armed_ = true;
};

}  // namespace Nuk_T_NMT
