// The JIT-profiler notification interface: finished code is announced to a sampling profiler.
// On this platform the profiler is perf: with VDX_ENABLE_PROFILING=1 in the environment each
// announcement appends a "<start> <size> <name>" line to /tmp/perf-<pid>.map.
#pragma once

#include <cstdint>
#include <string>

namespace WGFShaderCompilerEncoder {

// 1 when sampling is on (VDX_ENABLE_PROFILING is "1"), else 0.
int32_t JitProfilerIsActive();
// A new method id, unique in the process.
uint32_t JitProfilerNewMethodId();
// Announces code that has been loaded at `address`. Failures to write are ignored.
void JitProfilerNotifyMethodLoad(uint32_t methodId, const char* name, const void* address,
                                 uint32_t size);
// The map file of this process.
std::string JitProfilerMapPath();

}  // namespace WGFShaderCompilerEncoder
