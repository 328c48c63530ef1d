/*
 * Emits one assembly routine per row of the KF_VECTOR_MATH_ROUTINES list, which also drives the
 * count check. A row's shape selects an assembler macro. The calling shapes build a frame, align
 * the stack, arrange the operands and call the row's target; those for four doubles call a
 * two-lane target twice and join the halves. The rounding shapes call nothing: they take the third
 * field as a mode and compute inline with SSE2. The assembler macros have to be defined before the
 * list is expanded and are purged after it, all within one asm statement.
 */
#include "framework/kernforge/jit/runtime/VectorMathRoutines.h"

// The thunks are written in assembly: only there can a routine promise to leave every register
// but the marked ones alone. Frames are rbp-based, so the unwind information is one rule per
// push; the stack is realigned to 16 bytes before every call into SLEEF.

#define KF_COUNT_ROUTINE(symbol, shape, target) +1
// Each row expands to +1, so three rows would read 0 +1 +1 +1 and give 3. A row added or removed
// without changing the constant stops the build here.
static_assert(0 KF_VECTOR_MATH_ROUTINES(KF_COUNT_ROUTINE) == WGFShaderCompiler::kVectorMathRoutineCount);
#undef KF_COUNT_ROUTINE

// Turns a row into one line of assembler: symbol f, shape D1_UNARY and target g become
// "KF_VM_D1_UNARY f, g". The shape must therefore match a KF_VM_ macro below that takes two
// arguments. The newline is needed because the strings of all rows are joined into a single asm
// text.
#define KF_EMIT_ROUTINE(symbol, shape, target) "KF_VM_" #shape " " #symbol ", " #target "\n"

// A System V callee may overwrite rsi and rdi, hence the two pushes. Aligning can lower rsp by 0
// or 8 bytes, so KF_VM_LEAVE finds the saved registers from rbp, not from rsp. The constants need
// their 16-byte alignment because andpd and addpd fault on a misaligned memory operand. Rounding
// traced under round-to-nearest: floor of -2.5 has t = 2.5, n = 2 and r = -2; as x < r, the result
// is -3. Trunc of 2.7 has n = 3, above t, so 1 is taken off, giving 2. Each popsection returns to
// the section that was current before.
asm(R"(
    .pushsection .rodata
    .p2align 4
.Lkf_vm_abs:
    .quad 0x7FFFFFFFFFFFFFFF, 0x7FFFFFFFFFFFFFFF
.Lkf_vm_sign:
    .quad 0x8000000000000000, 0x8000000000000000
.Lkf_vm_two52:
    .quad 0x4330000000000000, 0x4330000000000000
.Lkf_vm_one:
    .quad 0x3FF0000000000000, 0x3FF0000000000000
    .popsection

# Entry: a frame on rbp with rsi and rdi saved below it; rsp = rbp - 16.
.macro KF_VM_ENTER name
    .pushsection .text
    .p2align 4
    .globl \name
    .hidden \name
    .type \name, @function
\name:
    .cfi_startproc
    pushq %rbp
    .cfi_def_cfa_offset 16
    .cfi_offset %rbp, -16
    movq %rsp, %rbp
    .cfi_def_cfa_register %rbp
    pushq %rsi
    .cfi_offset %rsi, -24
    pushq %rdi
    .cfi_offset %rdi, -32
.endm

.macro KF_VM_LEAVE name
    leaq -16(%rbp), %rsp
    popq %rdi
    popq %rsi
    popq %rbp
    .cfi_def_cfa %rsp, 8
    retq
    .cfi_endproc
    .size \name, .-\name
    .popsection
.endm

# The operands are already where the System V callee wants them.
.macro KF_VM_PASS name, target
    KF_VM_ENTER \name
    andq $-16, %rsp
    callq \target@PLT
    KF_VM_LEAVE \name
.endm

# As KF_VM_PASS, keeping xmm6-xmm15 as well.
.macro KF_VM_F4_KEEP name, target
    KF_VM_ENTER \name
    subq $160, %rsp
    andq $-16, %rsp
    movaps %xmm6, 0(%rsp)
    movaps %xmm7, 16(%rsp)
    movaps %xmm8, 32(%rsp)
    movaps %xmm9, 48(%rsp)
    movaps %xmm10, 64(%rsp)
    movaps %xmm11, 80(%rsp)
    movaps %xmm12, 96(%rsp)
    movaps %xmm13, 112(%rsp)
    movaps %xmm14, 128(%rsp)
    movaps %xmm15, 144(%rsp)
    callq \target@PLT
    movaps 0(%rsp), %xmm6
    movaps 16(%rsp), %xmm7
    movaps 32(%rsp), %xmm8
    movaps 48(%rsp), %xmm9
    movaps 64(%rsp), %xmm10
    movaps 80(%rsp), %xmm11
    movaps 96(%rsp), %xmm12
    movaps 112(%rsp), %xmm13
    movaps 128(%rsp), %xmm14
    movaps 144(%rsp), %xmm15
    KF_VM_LEAVE \name
.endm

# One double: the value goes into both halves so the unused lane computes the same thing.
.macro KF_VM_D1_UNARY name, target
    KF_VM_ENTER \name
    andq $-16, %rsp
    unpcklpd %xmm0, %xmm0
    callq \target@PLT
    KF_VM_LEAVE \name
.endm

.macro KF_VM_D1_BINARY name, target
    KF_VM_ENTER \name
    andq $-16, %rsp
    unpcklpd %xmm0, %xmm0
    unpcklpd %xmm1, %xmm1
    callq \target@PLT
    KF_VM_LEAVE \name
.endm

# Four doubles: lanes 0-1 (xmm0, second operand xmm2) first, then lanes 2-3 (xmm1, xmm3).
.macro KF_VM_D4_UNARY name, target
    KF_VM_ENTER \name
    subq $48, %rsp
    andq $-16, %rsp
    movaps %xmm1, 0(%rsp)
    callq \target@PLT
    movaps %xmm0, 32(%rsp)
    movaps 0(%rsp), %xmm0
    callq \target@PLT
    movaps %xmm0, %xmm1
    movaps 32(%rsp), %xmm0
    KF_VM_LEAVE \name
.endm

# The four-lane "dpow" call reserves no 32-byte area above the return address, so this thunk
# (like every thunk here) writes only below its entry rsp: its own pushes and its aligned frame.
.macro KF_VM_D4_BINARY name, target
    KF_VM_ENTER \name
    subq $48, %rsp
    andq $-16, %rsp
    movaps %xmm1, 0(%rsp)
    movaps %xmm3, 16(%rsp)
    movaps %xmm2, %xmm1
    callq \target@PLT
    movaps %xmm0, 32(%rsp)
    movaps 0(%rsp), %xmm0
    movaps 16(%rsp), %xmm1
    callq \target@PLT
    movaps %xmm0, %xmm1
    movaps 32(%rsp), %xmm0
    KF_VM_LEAVE \name
.endm

# Rounds the two doubles of x in place; t, big, n, s and m are scratch registers.
#   t = |x|; big = 2^52 < t (infinities included; false for NaN);
#   n = (t + 2^52) - 2^52, t rounded to an integer under the current rounding mode;
#   trunc: n - 1 where t < n; nearest: n; then r = n with the sign of x;
#   ceil: r + 1 where r < x; floor: r - 1 where x < r; the sign of x again (a negative operand
#   that rounds to zero gives -0); big lanes keep x. A NaN stays a NaN.
.macro KF_VM_DROUND mode, x, t, big, n, s, m
    movapd \x, \t
    andpd .Lkf_vm_abs(%rip), \t
    movapd .Lkf_vm_two52(%rip), \big
    cmpltpd \t, \big
    movapd \t, \n
    addpd .Lkf_vm_two52(%rip), \n
    subpd .Lkf_vm_two52(%rip), \n
    movapd \x, \s
    andpd .Lkf_vm_sign(%rip), \s
.ifc \mode,trunc
    movapd \t, \m
    cmpltpd \n, \m
    andpd .Lkf_vm_one(%rip), \m
    subpd \m, \n
.endif
    orpd \s, \n
.ifc \mode,ceil
    movapd \n, \m
    cmpltpd \x, \m
    andpd .Lkf_vm_one(%rip), \m
    addpd \m, \n
    orpd \s, \n
.endif
.ifc \mode,floor
    movapd \x, \m
    cmpltpd \n, \m
    andpd .Lkf_vm_one(%rip), \m
    subpd \m, \n
    orpd \s, \n
.endif
    andpd \big, \x
    andnpd \n, \big
    orpd \big, \x
.endm

.macro KF_VM_ROUND_BEGIN name
    .pushsection .text
    .p2align 4
    .globl \name
    .hidden \name
    .type \name, @function
\name:
    .cfi_startproc
.endm

.macro KF_VM_ROUND_END name
    retq
    .cfi_endproc
    .size \name, .-\name
    .popsection
.endm

.macro KF_VM_ROUND_D1 name, mode
    KF_VM_ROUND_BEGIN \name
    unpcklpd %xmm0, %xmm0
    KF_VM_DROUND \mode, %xmm0, %xmm1, %xmm2, %xmm3, %xmm4, %xmm5
    KF_VM_ROUND_END \name
.endm

.macro KF_VM_ROUND_D2 name, mode
    KF_VM_ROUND_BEGIN \name
    KF_VM_DROUND \mode, %xmm0, %xmm1, %xmm2, %xmm3, %xmm4, %xmm5
    KF_VM_ROUND_END \name
.endm

# xmm1 holds lanes 2-3, so the scratch registers start at xmm2.
.macro KF_VM_ROUND_D4 name, mode
    KF_VM_ROUND_BEGIN \name
    KF_VM_DROUND \mode, %xmm0, %xmm2, %xmm3, %xmm4, %xmm5, %xmm6
    KF_VM_DROUND \mode, %xmm1, %xmm2, %xmm3, %xmm4, %xmm5, %xmm6
    KF_VM_ROUND_END \name
.endm
)"
    KF_VECTOR_MATH_ROUTINES(KF_EMIT_ROUTINE)
    R"(
    .purgem KF_VM_ENTER
    .purgem KF_VM_LEAVE
    .purgem KF_VM_PASS
    .purgem KF_VM_F4_KEEP
    .purgem KF_VM_D1_UNARY
    .purgem KF_VM_D1_BINARY
    .purgem KF_VM_D4_UNARY
    .purgem KF_VM_D4_BINARY
    .purgem KF_VM_DROUND
    .purgem KF_VM_ROUND_BEGIN
    .purgem KF_VM_ROUND_END
    .purgem KF_VM_ROUND_D1
    .purgem KF_VM_ROUND_D2
    .purgem KF_VM_ROUND_D4
)");

#undef KF_EMIT_ROUTINE
