// Guarded system calls: each makes the Linux call behind the system operation of the same name
// and turns its failure into the mapped exception (see SystemError.h), with the operation's name
// ("ReadFile() failed <2: ...>") or its formatted text ("CreateFile('<name>') failed <2: ...>").
//
// Paths are Linux paths as UTF-16 text; model code translates Windows path texts before it gets
// here. Handles are file descriptors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>

namespace kelmcore::win32 {

// close(); "CloseHandle". The descriptor is gone afterwards even when this throws.
void CloseHandle(int handle);
// open() with close-on-exec; "CreateFile('<name>') failed".
int CreateFile(const std::u16string& name, int flags, mode_t mode = 0666);
// read() / write() of at most size bytes, the count done; "ReadFile" / "WriteFile". Writing to a
// socket whose peer is gone fails with an error instead of a signal.
size_t ReadFile(int handle, void* buffer, size_t size);
size_t WriteFile(int handle, const void* buffer, size_t size);

// The folder for temporary files with a trailing '/': $TMPDIR when it is an absolute path,
// else "/tmp/".
std::u16string GetTempPath();
// getcwd(); "GetCurrentDirectory".
std::u16string GetCurrentDirectory();
// chdir(); "SetCurrentDirectory('<path>') failed".
void SetCurrentDirectory(const std::u16string& path);

// Loads an absolute path, or a bare library name from the process's library search order
// (platform::loader::loadLibrary: the program's folder, the library folder set, the system's
// folders, and the current folder only while no library folder has been set); a relative path
// is refused, so that the current folder cannot slip in a library. The flags are only reported.
// "LoadLibraryEx('<file>', <flags in hex>) failed".
void* LoadLibraryEx(const std::u16string& file, uint32_t flags);
// dlsym(); "GetProcAddress('<name>') failed".
void* GetProcAddress(void* module, const char* name);
// The running program's file (/proc/self/exe); "GetModuleFileName".
std::u16string GetModuleFileName();

// The variable's value; an unset variable throws ("GetEnvironmentVariable('<name>') failed",
// code 203) while a set but empty one gives the empty text.
std::u16string GetEnvironmentVariable(const std::u16string& name);
// setenv(); "SetEnvironmentVariable('<name>', '<value>') failed".
void SetEnvironmentVariable(const std::u16string& name, const std::u16string& value);
// The name of the effective user; "GetUserName".
std::u16string GetUserName();

}  // namespace kelmcore::win32
