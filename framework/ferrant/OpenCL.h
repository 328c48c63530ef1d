// The OpenCL headers as this layer uses them: types and constants of OpenCL 1.1 with the 1.0
// entry points that later versions deprecated. No OpenCL library is linked; every call goes
// through the FunctionTable that ExtensionQuery fills at start-up.
#pragma once

#ifndef CL_TARGET_OPENCL_VERSION
#define CL_TARGET_OPENCL_VERSION 110
#endif
#ifndef CL_USE_DEPRECATED_OPENCL_1_0_APIS
#define CL_USE_DEPRECATED_OPENCL_1_0_APIS
#endif
#ifndef CL_USE_DEPRECATED_OPENCL_1_1_APIS
#define CL_USE_DEPRECATED_OPENCL_1_1_APIS
#endif

#include <CL/cl.h>
#include <CL/cl_ext.h>
#include <CL/cl_gl.h>

#include <cstdint>
#include <type_traits>

static_assert(std::is_same_v<cl_context_properties, intptr_t> && sizeof(intptr_t) == 8,
              "context property lists are 64-bit signed values");
