/*
 * Offers file, directory, library, environment and user functions with Win32 names on top of POSIX
 * calls. Text comes in as UTF-16, passes through Narrow to reach the system as UTF-8, and returns
 * through Widen. A failed call throws with a Win32 code, either translated from errno by LastError
 * or taken from the constants below when errno has no say.
 */
#include "kitharbor/kelmcore/SystemCalls.h"

#include "kitharbor/kelmcore/Strings.h"
#include "kitharbor/kelmcore/SystemError.h"
#include "platform/loader/Library.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace kelmcore::win32 {

namespace {

// System codes for failures that carry no error number.
constexpr int32_t kModuleNotFound = 126;     // "The specified module could not be found."
constexpr int32_t kProcedureNotFound = 127;  // "The specified procedure could not be found."
constexpr int32_t kVariableNotFound = 203;   // "The system could not find the environment option ..."
constexpr int32_t kBadParameter = 87;        // "The parameter is incorrect."

// Must run right after the failing call, before anything else can change errno.
int32_t LastError() { return system::Win32CodeOfErrno(errno); }

std::string Narrow(const std::u16string& text) {
    data::IKCString* string = data::NewString(text);
    std::string narrow = string->Utf8();
    Release(string);
    return narrow;
}

std::u16string Widen(const std::string& text) {
    if (text.size() > size_t(INT32_MAX))
        base::ThrowIllegalArgument("length < 0");
    // StringWithBytes returns an owned string, so it is released once its text has been copied
    // out.
    data::IKCString* string =
        data::StringWithBytes(reinterpret_cast<const uint8_t*>(text.data()), int32_t(text.size()), util::UTF8());
    std::u16string wide = string->Utf16();
    Release(string);
    return wide;
}

}  // namespace

void CloseHandle(int handle) {
    // Linux releases the descriptor even when close reports EINTR: it must not be closed again.
    if (::close(handle) != 0 && errno != EINTR)
        system::ThrowWin32Error("CloseHandle", LastError());
}

int CreateFile(const std::u16string& name, int flags, mode_t mode) {
    std::string path = Narrow(name);
    int fd;
    // An open interrupted by a signal is tried again. O_CLOEXEC keeps the descriptor from leaking
    // into programs started through exec.
    do
        fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        system::ThrowWin32ErrorFormat(LastError(), "CreateFile('%S') failed", name.c_str());
    return fd;
}

size_t ReadFile(int handle, void* buffer, size_t size) {
    // A size beyond INT64_MAX is passed on as -1, so the check sees a negative size. The result
    // may be less than size, and 0 means end of file.
    base::CheckBuffer(size > size_t(INT64_MAX) ? -1 : int64_t(size), buffer);
    ssize_t n;
    do
        n = ::read(handle, buffer, size);
    while (n < 0 && errno == EINTR);
    if (n < 0)
        system::ThrowWin32Error("ReadFile", LastError());
    return size_t(n);
}

// May write less than size; the caller continues from the returned count.
size_t WriteFile(int handle, const void* buffer, size_t size) {
    base::CheckBuffer(size > size_t(INT64_MAX) ? -1 : int64_t(size), buffer);
    ssize_t n;
    do {
        // send comes first because MSG_NOSIGNAL turns a closed peer into an error instead of a
        // SIGPIPE. Files and pipes answer ENOTSOCK and go through write.
        n = ::send(handle, buffer, size, MSG_NOSIGNAL);
        if (n < 0 && errno == ENOTSOCK)
            n = ::write(handle, buffer, size);
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        system::ThrowWin32Error("WriteFile", LastError());
    return size_t(n);
}

std::u16string GetTempPath() {
    const char* folder = std::getenv("TMPDIR");
    // TMPDIR counts only as an absolute path, which also rules out an empty value. "/var/tmp"
    // becomes "/var/tmp/".
    std::string path = folder != nullptr && folder[0] == '/' ? folder : "/tmp";
    if (path.back() != '/')
        path += '/';
    return Widen(path);
}

std::u16string GetCurrentDirectory() {
    std::vector<char> buffer(256);
    // ERANGE means the path did not fit, so the buffer doubles, from 256 to 512 and so on; other
    // errors throw.
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE)
            system::ThrowWin32Error("GetCurrentDirectory", LastError());
        buffer.resize(buffer.size() * 2);
    }
    return Widen(buffer.data());
}

void SetCurrentDirectory(const std::u16string& path) {
    if (::chdir(Narrow(path).c_str()) != 0)
        system::ThrowWin32ErrorFormat(LastError(), "SetCurrentDirectory('%S') failed", path.c_str());
}

void* LoadLibraryEx(const std::u16string& file, uint32_t flags) {
    std::string path = Narrow(file);
    // A bare name such as "libx.so" goes to the loader, and so does an absolute path.
    // "sub/libx.so" is refused with kBadParameter, as is an empty name. The flags appear only in
    // the error message.
    bool relative = path.find('/') != std::string::npos && path[0] != '/';
    void* module = nullptr;
    if (!path.empty() && !relative)
        module = platform::loader::loadLibrary(path);
    if (module == nullptr)
        system::ThrowWin32ErrorFormat(path.empty() || relative ? kBadParameter : kModuleNotFound,
                                      "LoadLibraryEx('%S', %x) failed", file.c_str(), unsigned(flags));
    return module;
}

void* GetProcAddress(void* module, const char* name) {
    if (name == nullptr)
        base::ThrowNullPtr();
    // A null module is not passed to dlsym, because on Linux a null handle means a search of the
    // whole process.
    void* address = module != nullptr ? ::dlsym(module, name) : nullptr;
    if (address == nullptr)
        system::ThrowWin32ErrorFormat(kProcedureNotFound, "GetProcAddress('%s') failed", name);
    return address;
}

std::u16string GetModuleFileName() {
    std::vector<char> buffer(256);
    for (;;) {
        ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0)
            system::ThrowWin32Error("GetModuleFileName", LastError());
        // readlink cuts a long path without an error and adds no NUL. A result that fills the
        // buffer may be incomplete, so it is read again with twice the room.
        if (size_t(n) < buffer.size())
            return Widen(std::string(buffer.data(), size_t(n)));
        buffer.resize(buffer.size() * 2);
    }
}

std::u16string GetEnvironmentVariable(const std::u16string& name) {
    std::string key = Narrow(name);
    const char* value = key.find('=') == std::string::npos ? std::getenv(key.c_str()) : nullptr;
    if (value == nullptr)
        system::ThrowWin32ErrorFormat(kVariableNotFound, "GetEnvironmentVariable('%S') failed", name.c_str());
    // Copied at once, since a later change to the environment may invalidate the pointer from
    // getenv.
    return Widen(value);
}

void SetEnvironmentVariable(const std::u16string& name, const std::u16string& value) {
    std::string key = Narrow(name), text = Narrow(value);
    // Both ways to fail leave their reason in errno for the throw below; setenv itself refuses an
    // empty name or one containing '='.
    if (key.find('\0') != std::string::npos || text.find('\0') != std::string::npos)
        errno = EINVAL;  // the C library would cut the text short
    else if (::setenv(key.c_str(), text.c_str(), 1) == 0)
        return;
    system::ThrowWin32ErrorFormat(LastError(), "SetEnvironmentVariable('%S', '%S') failed", name.c_str(),
                                  value.c_str());
}

std::u16string GetUserName() {
    long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when it has no limit to suggest, and 1024 bytes are then the starting
    // size.
    std::vector<char> buffer(suggested > 0 ? size_t(suggested) : 1024);
    passwd entry{};
    passwd* found = nullptr;
    int error;
    // getpwuid_r returns its error instead of setting errno. The strings in entry point into
    // buffer, which must therefore live until the name is copied.
    while ((error = ::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE)
        buffer.resize(buffer.size() * 2);
    if (found == nullptr) {
        // No error and no entry means the user is unknown, which is reported as ENOENT.
        errno = error != 0 ? error : ENOENT;
        system::ThrowWin32Error("GetUserName", LastError());
    }
    return Widen(entry.pw_name);
}

}  // namespace kelmcore::win32
