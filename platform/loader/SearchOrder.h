// The process-wide search order for libraries and files: where a library named without a folder
// is looked for, and whether the current folder comes before or after the system's folders when
// a file is searched. Both are settings of the whole process, so this library is shared: every
// module of a process that links it sees the same settings.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace platform::loader {

// Library search (SetDllDirectory). By default the current folder is searched for libraries.
// Setting a folder puts that folder in its place; setting the empty path takes the current
// folder out of the search and puts nothing in its place. The setting lasts until changed.
void setLibraryFolder(const std::filesystem::path& folder);
// Back to the default search, with the current folder.
void resetLibraryFolder();
// The folder set, the empty path when the current folder is merely left out, nothing by default.
std::optional<std::filesystem::path> libraryFolder();

// The folders searched for a library named without a folder, in order: the program's folder,
// the library folder when one is set, the system's folders, and the current folder only while
// no library folder has been set (not even the empty one).
std::vector<std::filesystem::path> librarySearchFolders(const std::filesystem::path& programFolder,
                                                       const std::vector<std::filesystem::path>& systemFolders);

// File search mode (SetSearchPathMode).
inline constexpr uint32_t kEnableSafeSearchMode = 0x1;
inline constexpr uint32_t kDisableSafeSearchMode = 0x10000;
inline constexpr uint32_t kSearchModePermanent = 0x8000;

// Turns the safe search mode on or off; with kSearchModePermanent (only together with
// kEnableSafeSearchMode) the mode can no longer be changed in this process. False, and nothing
// changes, when the flags ask for both or neither mode, for a permanent unsafe mode, or once
// the mode is permanent.
bool setSearchPathMode(uint32_t flags);
bool safeSearchMode();
bool searchModePermanent();

// The folders searched for a file named without a folder, in order: the program's folder, then
// the current folder and the system's folders; in the safe mode the current folder comes after
// the system's folders.
std::vector<std::filesystem::path> fileSearchFolders(const std::filesystem::path& programFolder,
                                                    const std::vector<std::filesystem::path>& systemFolders);

}  // namespace platform::loader
