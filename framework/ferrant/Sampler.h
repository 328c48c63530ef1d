// How kernels read images: normalised or pixel coordinates, addressing and filtering.
#pragma once

#include <cstdint>

#include "framework/ferrant/Context.h"
#include "framework/ferrant/OpenCLObjectWrapper.h"

namespace Qor::OCL {

class Sampler : public OpenCLObjectWrapper<cl_sampler> {
public:
    enum SamplerAddressingMode : int32_t {
        AddressNone = 0,         // CL_ADDRESS_NONE
        AddressRepeat = 1,       // CL_ADDRESS_REPEAT
        AddressClamp = 2,        // CL_ADDRESS_CLAMP
        AddressClampToEdge = 3,  // CL_ADDRESS_CLAMP_TO_EDGE
    };
    enum SamplerFilterMode : int32_t {
        FilterNearest = 0,  // CL_FILTER_NEAREST
        FilterLinear = 1,   // CL_FILTER_LINEAR
    };

    // Modes without an OpenCL counterpart throw Qor::InternalException before OpenCL is called
    // (the filter mode is checked first).
    Sampler(const Context& context, bool normalizedCoordinates, SamplerAddressingMode addressing,
            SamplerFilterMode filter);

    bool usesNormalizedCoordinates() const;
    // A sampler made elsewhere with a mode this layer does not know (mirrored repeat) throws
    // Qor::InternalException.
    SamplerAddressingMode addressingMode() const;
    SamplerFilterMode filterMode() const;
    // Not available: throws Qor::InternalException "Not implemented.".
    Context context() const;

protected:
    static cl_addressing_mode OpenCLAddressingMode(SamplerAddressingMode mode);
    static cl_filter_mode OpenCLFilterMode(SamplerFilterMode mode);
    static SamplerAddressingMode OCLAddressingMode(cl_addressing_mode mode);
    static SamplerFilterMode OCLFilterMode(cl_filter_mode mode);

private:
    static cl_sampler create(const Context& context, bool normalizedCoordinates, SamplerAddressingMode addressing,
                             SamplerFilterMode filter);
    cl_uint query(cl_sampler_info info) const;
};

}  // namespace Qor::OCL
