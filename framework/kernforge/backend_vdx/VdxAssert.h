// The checks of the CPU back end's translator: a failed check throws Qor::InternalException
// naming the translator's source ("backend_vdx/IRtoSM4Instruction"), the line and the text.
#pragma once

#include "outside/qor_core/Exceptions.h"

#define VDX_CHECK(cond, text)                                                                  \
    do {                                                                                       \
        if (!(cond)) throw ::Qor::InternalException("backend_vdx/IRtoSM4Instruction", __LINE__, (text)); \
    } while (false)
#define VDX_ASSERT(cond) VDX_CHECK(cond, #cond)

namespace Qor::Kernforge {
// The JIT's number of an opcode name; refuses a name the JIT does not know.
int32_t vdxOpcode(const char* name);
}  // namespace Qor::Kernforge
