// Small files written whole or not at all, and read only when they are regular files.
#pragma once

#include <cstddef>
#include <string>

namespace V3DSDK {

// Makes `bytes` the whole content of the file `path`, all or nothing: they are written into a
// new hidden file beside it (".NAME.saving-" and digits), synced, and that file is renamed over
// the name, after which the folder is synced. A failure (a full disk, a folder that takes no new
// file, a name that is not a regular file: a folder, a FIFO, a device) leaves what the name
// had as it was and no hidden file; false then. The new file is held locked until it has the
// name; such hidden files of this user's that no save holds locked (left by saves that were
// killed) are removed by the next save of the same file. The file keeps the permission bits and, where
// allowed, the owner of the file it replaces (a new one: 0666 less the umask). A symbolic link
// at `path` is followed: the file it leads to is replaced, the link stays.
bool WriteFileWhole(const std::string& path, const void* bytes, size_t size);

// Writes all `size` bytes to `fd`, going on after interrupted or short writes: false on an error
// (a full disk among them).
bool WriteAll(int fd, const char* data, size_t size);

// Reads up to `size` bytes from `fd`, going on after interrupted or short reads: the bytes that
// came (fewer only at the end of the file or on an error).
size_t ReadUpTo(int fd, void* data, size_t size);

// Opens `path` for reading when it is a regular file (a link to one included), never waiting on
// a FIFO or a device: the descriptor (blocking reads), or -1.
int OpenRegularFileForReading(const std::string& path);

}  // namespace V3DSDK
