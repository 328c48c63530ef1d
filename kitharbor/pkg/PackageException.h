// The container library's exceptions: a numbered message table, and the I/O subclass raised for
// failures of files and of the zip records.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace pkg {

class PackageException : public std::exception {
public:
    // Message from the table for codes 0 to 49; "UNKNOWN Error Code" for any other code.
    explicit PackageException(int32_t code);
    // A platform text as the message; the code is 50.
    explicit PackageException(const std::string& text);
    // A code with a more precise message of our own (used for refused entry names).
    PackageException(int32_t code, const std::string& text);
    const char* what() const noexcept override { return m_text ? m_text : m_own.c_str(); }
    int32_t getCode() const { return m_code; }

    static const char* messageFor(int32_t code);

private:
    const char* m_text = nullptr;
    std::string m_own;
    int32_t m_code = 0;
};

class PackageIOException : public PackageException {
public:
    using PackageException::PackageException;
};

// Raises a PackageIOException with the runtime's error text for errno.
[[noreturn]] void throwErrno();

}  // namespace pkg
