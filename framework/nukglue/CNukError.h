// An error of the interface broker as a C++ exception: holds one broker error handle (or none)
// and takes its text from the broker's error and string tables.
#pragma once

#include <exception>
#include <string>

#include "outside/nuk/NukTypes.h"

namespace Nuk_T_NMT {

class CNukError : public std::exception {
public:
    // No handle: `what` gives "Invalid CNukError".
    CNukError() noexcept = default;
    // Takes over the caller's reference on `handle` (may be null).
    explicit CNukError(Nuk::NukError handle) noexcept : handle_(handle) {}
    // Copies take another reference through the error table's AddRef; destruction gives one
    // back through its Release (both do nothing while the broker was never bound).
    CNukError(const CNukError& other) noexcept;
    CNukError& operator=(const CNukError& other) noexcept;
    ~CNukError() override;

    // The error's message text.
    const char* what() const noexcept override;
    // The error's component text ("" without a handle).
    std::string component() const;
    // The error's id (0 without a handle).
    int32_t id() const;
    Nuk::NukError handle() const noexcept { return handle_; }

private:
    Nuk::NukError handle_ = nullptr;
};

// A CNukError made by the error table's NewError with the message and the component "Nuk";
// with no usable error table, one without a handle.
CNukError makeNukError(const char* message);

// Turns a broker error into an exception: component "Vesk" with id 1 is the standard
// out-of-memory exception, anything else a CNukError holding the handle (the caller's
// reference passes to it).
[[noreturn]] void throwNukError(Nuk::NukError error);
// Throws the translation of `error` unless it is null.
inline void checkNukError(Nuk::NukError error) {
    if (error != nullptr) throwNukError(error);
}

}  // namespace Nuk_T_NMT
