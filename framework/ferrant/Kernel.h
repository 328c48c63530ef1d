// One entry point of a built program with its arguments. Programs make kernels; queues
// launch them.
#pragma once

#include <cstdint>

#include "framework/ferrant/Memory.h"
#include "framework/ferrant/OpenCLObjectWrapper.h"
#include "outside/qor_core/ValueTypes.h"

namespace Qor::OCL {

class Program;

class Kernel : public OpenCLObjectWrapper<cl_kernel> {
public:
    // clSetKernelArg with the given bytes.
    void setArg(uint32_t index, const void* value, std::size_t size) const;
    // Memory objects pass their handle (8 bytes); vectors pass their components in order.
    void setArg(uint32_t index, const Buffer& buffer) const;
    void setArg(uint32_t index, const Image2D& image) const;
    void setArg(uint32_t index, const Qor::float2& value) const;
    void setArg(uint32_t index, const Qor::float4& value) const;
    void setArg(uint32_t index, const Qor::int2& value) const;
    void setArg(uint32_t index, const Qor::int4& value) const;

private:
    friend class Program;
    explicit Kernel(cl_kernel adopted) : OpenCLObjectWrapper(adopted) {}
    Kernel(cl_kernel handle, add_ref_tag tag) : OpenCLObjectWrapper(handle, tag) {}
};

}  // namespace Qor::OCL
