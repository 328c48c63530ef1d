/*
 * Creates an OpenCL sampler and reads its settings back, translating modes between this layer's
 * small enums and OpenCL's constants in both directions. Nothing is cached: the getters for the
 * settings ask OpenCL through query. A mode without a counterpart throws in either direction, so
 * no substitute reaches OpenCL or the caller.
 */
#include "framework/ferrant/Sampler.h"

#include "framework/ferrant/ExceptionOCL.h"

namespace Qor::OCL {

// The numberings follow different orders, so adding an offset would not do: AddressRepeat is 1,
// but CL_ADDRESS_NONE + 1 is CL_ADDRESS_CLAMP_TO_EDGE.
cl_addressing_mode Sampler::OpenCLAddressingMode(SamplerAddressingMode mode) {
    switch (mode) {
        case AddressNone: return CL_ADDRESS_NONE;
        case AddressRepeat: return CL_ADDRESS_REPEAT;
        case AddressClamp: return CL_ADDRESS_CLAMP;
        case AddressClampToEdge: return CL_ADDRESS_CLAMP_TO_EDGE;
    }
    // Reached by a value cast from outside the enum, such as 4.
    QOR_THROW("Unknown OCL addressing mode.");
}

cl_filter_mode Sampler::OpenCLFilterMode(SamplerFilterMode mode) {
    switch (mode) {
        case FilterNearest: return CL_FILTER_NEAREST;
        case FilterLinear: return CL_FILTER_LINEAR;
    }
    QOR_THROW("Unknown OCL filter mode.");
}

Sampler::SamplerAddressingMode Sampler::OCLAddressingMode(cl_addressing_mode mode) {
    switch (mode) {
        case CL_ADDRESS_NONE: return AddressNone;
        case CL_ADDRESS_REPEAT: return AddressRepeat;
        case CL_ADDRESS_CLAMP: return AddressClamp;
        case CL_ADDRESS_CLAMP_TO_EDGE: return AddressClampToEdge;
        default: QOR_THROW("Unknown OpenCL addressing mode.");
    }
}

Sampler::SamplerFilterMode Sampler::OCLFilterMode(cl_filter_mode mode) {
    switch (mode) {
        case CL_FILTER_NEAREST: return FilterNearest;
        case CL_FILTER_LINEAR: return FilterLinear;
        default: QOR_THROW("Unknown OpenCL filter mode.");
    }
}

cl_sampler Sampler::create(const Context& context, bool normalizedCoordinates, SamplerAddressingMode addressing,
                           SamplerFilterMode filter) {
    // Both modes are translated before clCreateSampler, so a throw here leaves no sampler handle
    // behind.
    const cl_filter_mode f = OpenCLFilterMode(filter);
    const cl_addressing_mode a = OpenCLAddressingMode(addressing);
    cl_int error = CL_SUCCESS;
    cl_sampler s = functions().clCreateSampler(context.id(), normalizedCoordinates ? CL_TRUE : CL_FALSE, a, f, &error);
    if (error != CL_SUCCESS) FERRANT_THROW_CL(error);
    return s;
}

// create is static because it runs before the base class holds a handle.
Sampler::Sampler(const Context& context, bool normalizedCoordinates, SamplerAddressingMode addressing,
                 SamplerFilterMode filter)
    : OpenCLObjectWrapper(create(context, normalizedCoordinates, addressing, filter)) {}

cl_uint Sampler::query(cl_sampler_info info) const {
    // One cl_uint serves the three settings asked for, since cl_bool, cl_addressing_mode and
    // cl_filter_mode are all cl_uint.
    cl_uint value = 0;
    FERRANT_CHECK_CL(functions().clGetSamplerInfo(id(), info, sizeof(value), &value, nullptr));
    return value;
}

bool Sampler::usesNormalizedCoordinates() const { return query(CL_SAMPLER_NORMALIZED_COORDS) != 0; }
Sampler::SamplerAddressingMode Sampler::addressingMode() const {
    return OCLAddressingMode(query(CL_SAMPLER_ADDRESSING_MODE));
}
Sampler::SamplerFilterMode Sampler::filterMode() const { return OCLFilterMode(query(CL_SAMPLER_FILTER_MODE)); }

Context Sampler::context() const { QOR_THROW("Not implemented."); }

}  // namespace Qor::OCL
