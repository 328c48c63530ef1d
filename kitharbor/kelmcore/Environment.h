// The process environment kelmcore reads: the program file and the process id.
#pragma once

#include "kitharbor/kelmcore/Values.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace kelmcore::system {

int32_t ProcessId();
// The last component of the running program's path (one trailing separator removed).
std::string ProgramFileName();

// The program's command-line arguments, the program itself first: an immutable list of
// strings made on the first call and the same object on every later one (never released).
data::IKCList* Arguments();
// Reopen the C library's standard input, output or error on the file with the mode ("r", "w",
// "a", ...) and answer the stream. Null arguments throw KCNullPtr; a file that cannot be opened
// throws the mapped Posix error "_wfreopen('<path>', '<mode>', stdin) failed <code: text>"
// (stdout, stderr for the others) and leaves the stream as it was.
std::FILE* ReopenStdin(const data::IKCString* path, const data::IKCString* mode);
std::FILE* ReopenStdout(const data::IKCString* path, const data::IKCString* mode);
std::FILE* ReopenStderr(const data::IKCString* path, const data::IKCString* mode);

}  // namespace kelmcore::system
