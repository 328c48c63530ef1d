// The failure of an OpenCL call: OpenCL's error code and its name ("OCL Exception:
// CL_INVALID_VALUE"), with the source file and line of the call.
#pragma once

#include <cstdint>

#include "framework/ferrant/OpenCL.h"
#include "outside/qor_core/Exceptions.h"
#include "outside/qor_core/Memory.h"

namespace Qor::OCL {

class ExceptionOCL : public Qor::LogicalException {
public:
    ExceptionOCL(const char* file, uint32_t line, std::string text, uint32_t errorNumber);
    ExceptionOCL(const ExceptionOCL&) = default;
    ExceptionOCL& operator=(const ExceptionOCL&) = default;
    ~ExceptionOCL() override = default;

    // The OpenCL code as its two's-complement bits (-5 is 4294967291).
    uint32_t errorNumber() const noexcept { return errorNumber_; }
    // "OCL Exception: " and the error's name.
    const QorString& errorDescription() const noexcept { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }
    ExceptionOCL* clone() const override;
    [[noreturn]] void raise() const override;

    // The OpenCL 1.1 name of an error code; "UNKNOWN CL ERROR CODE" for codes without one.
    static const char* errorToCString(int error);

private:
    uint32_t errorNumber_;
    QorString description_;
};

}  // namespace Qor::OCL

// Throws ExceptionOCL with the caller's file and line when an OpenCL call did not succeed.
#define FERRANT_THROW_CL(error) \
    throw ::Qor::OCL::ExceptionOCL(__FILE__, __LINE__, std::string(), static_cast<uint32_t>(error))
#define FERRANT_CHECK_CL(call)                              \
    do {                                                    \
        const cl_int ferrantError_ = (call);                \
        if (ferrantError_ != CL_SUCCESS) FERRANT_THROW_CL(ferrantError_); \
    } while (false)
