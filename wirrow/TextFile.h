// Text files in the form the server's Windows peers write and read them: line feeds in memory,
// carriage return and line feed on disk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>

namespace talvo::wirrow {

// Only regular files are read and written: a FIFO or a device of the name is refused at once
// (opening one could wait for ever, and reading one need never end).

// Writes `text`, each line feed as CR LF, replacing the file whole: the new file is written
// beside it, brought to the disk and renamed over it, so the file is the old one or the new one
// whatever happens meanwhile (saves of writers that were cut off are removed). The new file is
// the writer's alone (0600) while it is written, and is given `mode` once it holds the text. A
// link of the name stays; the file it leads to is replaced. False, with errno set, when the file
// cannot be written (the old one stays as it was), or is no regular file (EINVAL).
bool writeTextFile(const std::filesystem::path& path, const std::string& text, mode_t mode);
// Reads a file, each CR LF pair as one line feed (a lone CR stays). Nothing when the file cannot
// be opened, is no regular file, or holds more than `most` bytes.
std::optional<std::string> readTextFile(const std::filesystem::path& path, size_t most = SIZE_MAX);
// Whether the file at `path`, when there is one, can be read and written as a text file of at
// most `most` bytes: 0 when it can (or is missing); EINVAL when it is no regular file, EFBIG
// when it holds more, else the system's reason it cannot be opened for reading and writing.
int textFileError(const std::filesystem::path& path, size_t most);

}  // namespace talvo::wirrow
