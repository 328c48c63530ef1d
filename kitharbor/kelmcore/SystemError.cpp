#include "kitharbor/kelmcore/SystemError.h"

#include "kitharbor/kelmcore/Format.h"

#include <cerrno>
#include <cstdarg>

namespace kelmcore::system {

int32_t Win32CodeOfErrno(int error) {
    switch (error) {
    case 0: return 0;
    case ENOENT: return 2;         // the file cannot be found
    case ENOTDIR: return 3;        // the path cannot be found
    case EMFILE:
    case ENFILE: return 4;         // too many open files
    case EACCES:
    case EPERM:
    case EROFS: return 5;          // access is denied
    case EBADF: return 6;          // the handle is invalid
    case ENOMEM: return 8;         // not enough memory
    case EXDEV: return 17;         // cannot move to a different disk drive
    case ENOSPC: return 112;       // the disk is full
    case EINVAL: return 87;        // the parameter is incorrect
    case EPIPE: return 109;        // the pipe has been ended
    case ENAMETOOLONG: return 206; // the file name is too long
    case ENOTEMPTY: return 145;    // the directory is not empty
    case EEXIST: return 183;       // the file already exists
    case EBUSY:
    case EAGAIN: return 231;       // all pipe instances are busy
    case ECONNREFUSED: return 2;   // a socket whose server is gone: the pipe is not there
    case ETIMEDOUT: return 10060;  // the connection timed out
    default: return 31;            // a device is not functioning
    }
}

std::string SystemErrorText(int32_t code) {
    switch (code) {
    case 0: return "The operation completed successfully.";
    case 2: return "The system cannot find the file specified.";
    case 3: return "The system cannot find the path specified.";
    case 4: return "The system cannot open the file.";
    case 5: return "Access is denied.";
    case 6: return "The handle is invalid.";
    case 8: return "Not enough memory resources are available to process this command.";
    case 15: return "The system cannot find the drive specified.";
    case 17: return "The system cannot move the file to a different disk drive.";
    case 18: return "There are no more files.";
    case 31: return "A device attached to the system is not functioning.";
    case 53: return "The network path was not found.";
    case 67: return "The network name cannot be found.";
    case 80: return "The file exists.";
    case 87: return "The parameter is incorrect.";
    case 109: return "The pipe has been ended.";
    case 112: return "There is not enough space on the disk.";
    case 126: return "The specified module could not be found.";
    case 127: return "The specified procedure could not be found.";
    case 145: return "The directory is not empty.";
    case 161: return "The specified path is invalid.";
    case 183: return "Cannot create a file when that file already exists.";
    case 203: return "The system could not find the environment option that was entered.";
    case 206: return "The filename or extension is too long.";
    case 231: return "All pipe instances are busy.";
    case 487: return "Attempt to access invalid address.";
    case 10060:
        return "A connection attempt failed because the connected party did not properly respond "
               "after a period of time, or established connection failed because connected host "
               "has failed to respond.";
    default: return "N/A";
    }
}

void ThrowWin32ErrorFormat(int32_t code, const std::string& text) {
    std::string message =
        text + base::Format(" <%d: %s>", int(code), SystemErrorText(code).c_str());
    switch (code) {
    case 2:
    case 3:
    case 15:
    case 18:
    case 53:
    case 67:
    case 161:
    case 206: throw io::KCFileNotFound(message, "Win32", code);
    case 5: throw KCAccessDenied(message, "Win32", code);
    case 80:
    case 183: throw io::KCFileExists(message, "Win32", code);
    case 112: throw io::KCDiskFull(message, "Win32", code);
    case 10060: throw io::KCTimeOut(message);
    default: throw KCSysError(message, "Win32", code);
    }
}

void ThrowWin32ErrorFormat(int32_t code, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    util::VaListEnd end(arguments);
    ThrowWin32ErrorFormat(code, util::FormatUTF8V(format, arguments));
}

void ThrowWin32Error(const char* name, int32_t code) {
    ThrowWin32ErrorFormat(code, base::Format("%s() failed", name != nullptr ? name : ""));
}

}  // namespace kelmcore::system
