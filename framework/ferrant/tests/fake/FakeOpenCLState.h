// What the stand-in OpenCL library of the tests records, and what it answers. The tests reach
// it through fakecl_state() after opening the stand-in by its absolute path.
#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/ferrant/OpenCL.h"

struct FakeOpenCLState {
    // Every entry point counts here, so a test sees whether OpenCL was called at all.
    int calls = 0;
    int retains = 0;
    int releases = 0;

    // Answers. The platforms come from the environment variable FERRANT_FAKE_PLATFORMS: version
    // texts separated by ';' (unset: one platform "OpenCL 1.0 fake"; empty: no platform).
    char deviceExtensions[2][128] = {"", ""};

    // Recorded arguments of the last call of the named entry point.
    cl_device_type contextDeviceType = 0;
    cl_context_properties contextProperties[16] = {};
    int contextPropertyCount = 0;
    cl_command_queue_properties queueProperties = 0;
    cl_mem_flags memFlags = 0;
    std::size_t sourceLength = 0;
    bool buildOptionsNull = false;
    char buildOptions[128] = "";
    cl_uint kernelArgIndex = 0;
    std::size_t kernelArgSize = 0;
    unsigned char kernelArgValue[64] = {};
    cl_uint workDimensions = 0;
    std::size_t globalSize[3] = {};
    bool localSizeNull = false;
    std::size_t localSize[3] = {};
    bool globalOffsetNull = false;
    std::size_t imageOrigin[3] = {};
    std::size_t imageRegion[3] = {};
    cl_uint waitListCount = 0;
    bool waitListNull = false;

    // clFinish and clFlush: the calls each got, the queue of the last one, and what each
    // answers (a test sets an error code to make it fail).
    int finishCalls = 0;
    int flushCalls = 0;
    cl_command_queue finishQueue = nullptr;
    cl_command_queue flushQueue = nullptr;
    cl_int finishAnswer = CL_SUCCESS;
    cl_int flushAnswer = CL_SUCCESS;
};

extern "C" FakeOpenCLState* fakecl_state();
