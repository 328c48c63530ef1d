// Text files in the form the server's Windows peers write and read them: line feeds in memory,
// carriage return and line feed on disk.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>

namespace talvo::wirrow {

// Writes `text`, each line feed as CR LF, replacing the file. `mode` is applied to the file
// (also when it existed). False when the file cannot be opened or written.
bool writeTextFile(const std::filesystem::path& path, const std::string& text, mode_t mode);
// Reads a file, each CR LF pair as one line feed (a lone CR stays). Nothing when the file cannot
// be opened.
std::optional<std::string> readTextFile(const std::filesystem::path& path);

}  // namespace talvo::wirrow
