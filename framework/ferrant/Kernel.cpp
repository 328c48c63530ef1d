/*
 * Each typed overload reduces to the raw setArg, which passes a pointer and byte count to
 * clSetKernelArg through the shared table and checks the result code.
 */
#include "framework/ferrant/Kernel.h"

#include "framework/ferrant/ExceptionOCL.h"

namespace Qor::OCL {

// The overloads below pass literal sizes 8 and 16, so a changed type layout must stop the build.
static_assert(sizeof(cl_mem) == 8);
static_assert(sizeof(Qor::float2) == 8 && sizeof(Qor::float4) == 16);
static_assert(sizeof(Qor::int2) == 8 && sizeof(Qor::int4) == 16);

void Kernel::setArg(uint32_t index, const void* value, std::size_t size) const {
    FERRANT_CHECK_CL(functions().clSetKernelArg(id(), index, size, value));
}

// OpenCL wants the address of the handle; the kernel does not retain the memory object.
void Kernel::setArg(uint32_t index, const Buffer& buffer) const { setArg(index, &buffer.id(), sizeof(cl_mem)); }
void Kernel::setArg(uint32_t index, const Image2D& image) const { setArg(index, &image.id(), sizeof(cl_mem)); }
void Kernel::setArg(uint32_t index, const Qor::float2& value) const { setArg(index, value.begin(), 8); }
void Kernel::setArg(uint32_t index, const Qor::float4& value) const { setArg(index, value.begin(), 16); }
void Kernel::setArg(uint32_t index, const Qor::int2& value) const { setArg(index, value.begin(), 8); }
void Kernel::setArg(uint32_t index, const Qor::int4& value) const { setArg(index, value.begin(), 16); }

}  // namespace Qor::OCL
