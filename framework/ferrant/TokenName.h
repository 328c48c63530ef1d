// Names of OpenCL constants, for messages.
#pragma once

#include <cstdint>

// The name of the OpenCL constant with this value ("CL_DEVICE_NAME" for 0x102B), or
// "Unknown Token". Values that the standard names several times answer with one fixed name.
extern "C" __attribute__((visibility("default"))) const char* TokenName(uint32_t token);
