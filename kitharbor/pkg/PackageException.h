// The container library's exceptions: a numbered message table, and the I/O subclass raised for
// failures of files and of the zip records.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace pkg {

// What is wrong with a package that cannot be read or unpacked, in terms a user can be told (the
// installer names it in its refusal).
enum class Fault : int32_t {
    none = 0,
    notAPackage,    // the file is not a package of its kind, or it is cut off before its records
    damaged,        // its records cannot be read
    unsafeName,     // an entry would be written outside the folder the package is unpacked into
    link,           // an entry is a link
    twice,          // two entries would be written to one file (letter case aside)
    fileAndFolder,  // a name is a file in one entry and a folder in another
    nameTooLong,    // a part of an entry's name is longer than the file system takes
    checksum,       // an entry's data do not match their CRC-32
    longer,         // an entry's data unpack to more than its recorded size
    shorter,        // an entry's data end before its recorded size
    undecodable,    // an entry's data cannot be inflated
    notWritten,     // an entry cannot be written where it belongs (`error` holds the errno)
    pathTooLong,    // an entry's whole path would be longer than the system takes
};

// A fault with the entry it concerns (its name as the package holds it), for notWritten the
// system's error number, and for pathTooLong the length of the path in bytes and the longest
// path there can be.
struct PackageFault {
    Fault kind = Fault::none;
    std::string entry;
    int32_t error = 0;
    uint64_t length = 0;
    uint64_t limit = 0;
};

// Raises a PackageIOException with the runtime's error text for errno, and errno as its
// systemError.
[[noreturn]] void throwErrno();

class PackageException : public std::exception {
public:
    // Message from the table for codes 0 to 49; "UNKNOWN Error Code" for any other code.
    explicit PackageException(int32_t code);
    // A platform text as the message; the code is 50.
    explicit PackageException(const std::string& text);
    // A code with a more precise message of our own (used for refused entry names).
    PackageException(int32_t code, const std::string& text);
    // The same, about one entry, with the fault a user is told.
    PackageException(int32_t code, const std::string& text, Fault fault, const std::string& entry);
    const char* what() const noexcept override { return m_text ? m_text : m_own.c_str(); }
    int32_t getCode() const { return m_code; }
    // The fault the exception stands for: the one it was raised with, else the one its code
    // means (records that cannot be read, no package); none for the codes of the library's use.
    PackageFault getFault() const;
    // The system's error number of the call that failed (throwErrno: a file that cannot be
    // written, say, for want of room); 0 for a fault of the library's own.
    int32_t systemError() const { return m_error; }

    static const char* messageFor(int32_t code);

private:
    friend void throwErrno();
    const char* m_text = nullptr;
    std::string m_own;
    int32_t m_code = 0;
    Fault m_fault = Fault::none;
    std::string m_entry;
    int32_t m_error = 0;
};

class PackageIOException : public PackageException {
public:
    using PackageException::PackageException;
};

}  // namespace pkg
