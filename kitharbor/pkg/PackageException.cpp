/*
 * Turns numbered error codes into fixed message texts and into the coarser faults a user is told.
 * An exception carries either a pointer into the static table or its own string, and what()
 * prefers the pointer. getFault returns a fault given at construction before it falls back on the
 * code. throwErrno is the route for failed system calls and carries the errno along with its text.
 */
#include "kitharbor/pkg/PackageException.h"

#include <cerrno>
#include <cstring>

namespace pkg {

namespace {
// The index is the error code, so the order is fixed: entry 20 answers code 20, and an insertion
// would shift each later message.
const char* const kMessages[] = {
    "REZUVU SAMPLE ERROR MESSAGE: NONE",
    "REZUVU SAMPLE ERROR MESSAGE: Out of Memory",
    "REZUVU SAMPLE ERROR MESSAGE: Couldn't read all bytes of CDH",
    "REZUVU SAMPLE ERROR MESSAGE: Bad CDH signature",
    "REZUVU SAMPLE ERROR MESSAGE: Could not read file name",
    "REZUVU SAMPLE ERROR MESSAGE: Could not read extra field",
    "REZUVU SAMPLE ERROR MESSAGE: Could not read file comment",
    "REZUVU SAMPLE ERROR MESSAGE: file size too big",
    "REZUVU SAMPLE ERROR MESSAGE: Bad LFH signature",
    "REZUVU SAMPLE ERROR MESSAGE: Too many CD entries",
    "REZUVU SAMPLE ERROR MESSAGE: Could not read ECD",
    "REZUVU SAMPLE ERROR MESSAGE: Could not find ECD",
    "REZUVU SAMPLE ERROR MESSAGE: Could not read Zip64 ECDL",
    "REZUVU SAMPLE ERROR MESSAGE: Bad Zip64 ECDL signature",
    "REZUVU SAMPLE ERROR MESSAGE: Could not read Zip64 ECD",
    "REZUVU SAMPLE ERROR MESSAGE: Bad Zip64 ECD signature",
    "REZUVU SAMPLE ERROR MESSAGE: Detected a Split Zip file",
    "REZUVU SAMPLE ERROR MESSAGE: Package already open",
    "REZUVU SAMPLE ERROR MESSAGE: Bad LFH size value",
    "REZUVU SAMPLE ERROR MESSAGE: NOT Implemented",
    "REZUVU SAMPLE ERROR MESSAGE: Not a Valid Package file",
    "REZUVU SAMPLE ERROR MESSAGE: Package Entry not found",
    "REZUVU SAMPLE ERROR MESSAGE: Client Error Bad Argument",
    "REZUVU SAMPLE ERROR MESSAGE: Client Error Unsupported Operation",
    "REZUVU SAMPLE ERROR MESSAGE: Package in Illegal State",
    "REZUVU SAMPLE ERROR MESSAGE: Directory Already Exists",
    "REZUVU SAMPLE ERROR MESSAGE: Package Open Write-Only",
    "REZUVU SAMPLE ERROR MESSAGE: Write DEFLATE Operation FAILED",
    "REZUVU SAMPLE ERROR MESSAGE: Package not in update",
    "REZUVU SAMPLE ERROR MESSAGE: Error Writing File",
    "REZUVU SAMPLE ERROR MESSAGE: Error Closing Package File",
    "REZUVU SAMPLE ERROR MESSAGE: Error Decompressing File",
    "REZUVU SAMPLE ERROR MESSAGE: Error Compressing File",
    "REZUVU SAMPLE ERROR MESSAGE: Open mode is input only",
    "REZUVU SAMPLE ERROR MESSAGE: Open mode is invalid",
    "REZUVU SAMPLE ERROR MESSAGE: Update already in progress",
    "REZUVU SAMPLE ERROR MESSAGE: Update requires write",
    "REZUVU SAMPLE ERROR MESSAGE: Update not in progress",
    "REZUVU SAMPLE ERROR MESSAGE: Error Opening File",
    "REZUVU SAMPLE ERROR MESSAGE: Error Opening Temp File",
    "REZUVU SAMPLE ERROR MESSAGE: Error Reading File",
    "REZUVU SAMPLE ERROR MESSAGE: Error Seeking",
    "REZUVU SAMPLE ERROR MESSAGE: Error Telling",
    "REZUVU SAMPLE ERROR MESSAGE: Error Flushing",
    "REZUVU SAMPLE ERROR MESSAGE: Error Truncating",
    "REZUVU SAMPLE ERROR MESSAGE: Conformance Violation",
    "REZUVU SAMPLE ERROR MESSAGE: Invalid mimetype file",
    "REZUVU SAMPLE ERROR MESSAGE: Missing mimetype file",
    "REZUVU SAMPLE ERROR MESSAGE: Error Creating Temp File",
    "REZUVU SAMPLE ERROR MESSAGE: Error Deleting Temp File",
};
// Ties the table's length to the bound of 50 in messageFor; a new entry needs both changed, and
// code 50 is already taken by exceptions that carry a platform text.
static_assert(sizeof(kMessages) / sizeof(kMessages[0]) == 50);
const char* const kUnknown = "REZUVU SAMPLE ERROR MESSAGE: UNKNOWN Error Code";
}  // namespace

const char* PackageException::messageFor(int32_t code) {
    // Negative codes and those from 50 up get the fallback, so the result is never null.
    return code >= 0 && code < 50 ? kMessages[code] : kUnknown;
}

// Of the constructors only this one sets m_text; it points to static storage, so copies of the
// exception can share it.
PackageException::PackageException(int32_t code) : m_text(messageFor(code)), m_code(code) {}
PackageException::PackageException(const std::string& text) : m_own(text), m_code(50) {}
PackageException::PackageException(int32_t code, const std::string& text)
    : m_own(text), m_code(code) {}
PackageException::PackageException(int32_t code, const std::string& text, Fault fault, const std::string& entry)
    : m_own(text), m_code(code), m_fault(fault), m_entry(entry) {}

PackageFault PackageException::getFault() const {
    // An explicit fault wins over the code and brings its entry name: an exception built with code
    // 20 and Fault::link reports link, not notAPackage.
    if (m_fault != Fault::none)
        return {m_fault, m_entry, 0};
    switch (m_code) {
    case 10:  // no end record to be read or found: not a zip file, or cut off
    case 11:
    case 16:  // a split archive: one part of several
    case 20:
        return {Fault::notAPackage, {}, 0};
    case 2:  // the central directory, the zip64 records, the local headers
    case 3:
    case 4:
    case 5:
    case 6:
    case 7:
    case 8:
    case 9:
    case 12:
    case 13:
    case 14:
    case 15:
    case 18:
        return {Fault::damaged, {}, 0};
    case 31:
        return {Fault::undecodable, {}, 0};
    // Code 50 lands here too, so a failed system call gives Fault::none and its cause must be
    // taken from systemError.
    default:
        return {};
    }
}

void throwErrno() {
    // Copied first, as strerror and the string's allocation may change errno.
    const int error = errno;
    PackageIOException failure(std::string(std::strerror(error)));
    failure.m_error = error;
    throw failure;
}

}  // namespace pkg
