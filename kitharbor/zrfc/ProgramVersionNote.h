// The product version stamped into a Linux program file: one ELF note (name "Talvo", type 1)
// whose descriptor is the version text, NUL-terminated. A program places it with
// KITHARBOR_PROGRAM_VERSION_NOTE("6.0.412") in one of its sources; CDorvOS::GetFileProductVersion
// reads it where a Windows program has its version resource.
#pragma once

#include <cstdint>

namespace kitharbor::version {

template <unsigned N>
struct ProgramVersionNote {
    uint32_t nameSize = 6;  // "Talvo" and its NUL
    uint32_t descriptorSize = (N + 3) / 4 * 4;
    uint32_t type = 1;
    char name[8] = {'T', 'a', 'l', 'v', 'o', 0, 0, 0};
    char descriptor[(N + 3) / 4 * 4] = {};
    constexpr explicit ProgramVersionNote(const char (&text)[N]) {
        for (unsigned i = 0; i < N; ++i)
            descriptor[i] = text[i];
    }
};

}  // namespace kitharbor::version

#define KITHARBOR_PROGRAM_VERSION_NOTE(TEXT)                                                        \
    __attribute__((section(".note.talvo.version"), used, aligned(4))) static constexpr               \
        kitharbor::version::ProgramVersionNote<sizeof(TEXT)> kitharborProgramVersionNote{TEXT}
