/*
 * A failed bind throws from the constructor, so the destructor doesn't run then and releaseNuk
 * only gives back a counted binding.
 */
#include "framework/nukglue/ScopedNukInitializer.h"

#include "outside/qor_core/Exceptions.h"

namespace Nuk_T_NMT {

ScopedNukInitializer::ScopedNukInitializer(GetAddressProc getAddress) {
    const int32_t nResult = bindNuk(getAddress);
    if (!(nResult != 0)) throw Qor::InternalException("ScopedNukInitializer", __LINE__, "nResult != 0");
}

ScopedNukInitializer::~ScopedNukInitializer() {
    if (armed_) releaseNuk();
}

}  // namespace Nuk_T_NMT
