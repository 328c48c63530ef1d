/*
 * Brackets a scope with a changed MXCSR; an object must be destroyed on the thread that created
 * it, since the register is per thread.
 */
#include "framework/kernforge/jit/runtime/VdxFloatStateGuard.h"

#include <xmmintrin.h>

namespace WGFShaderCompiler {

VdxFloatStateGuard::VdxFloatStateGuard() : saved_(_mm_getcsr()) {
    if ((saved_ & kFlushBits) == 0 || (saved_ & kDivideByZeroFlag) != 0) {
        _mm_setcsr((saved_ | kFlushBits) & ~kDivideByZeroFlag);
        changed_ = true;
    }
}

VdxFloatStateGuard::~VdxFloatStateGuard() {
    if (changed_) _mm_setcsr(saved_);
}

}  // namespace WGFShaderCompiler
