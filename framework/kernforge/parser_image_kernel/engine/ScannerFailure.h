// Internal failures of a generated scanner (no memory for a buffer, a buffer that cannot grow,
// a broken automaton). The generated code calls raiseScannerFailure instead of ending the
// process; the scanner entry catches the exception and reports the text as a compile error.
#pragma once

#include <stdexcept>

namespace Qor::Kernforge {

class ScannerFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

[[noreturn]] void raiseScannerFailure(const char* message);

}  // namespace Qor::Kernforge
