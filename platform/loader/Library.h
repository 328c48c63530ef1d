// Loading a library by the process's search order (LoadLibrary). The order is the one the
// library-folder setting of SearchOrder.h gives, so a process that has taken the current folder
// out of its library search (as pathguard does) never loads a library planted there.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace platform::loader {

// The system's library folders, in the order they are searched.
std::vector<std::filesystem::path> systemLibraryFolders();

// Loads a library with dlopen (symbols bound at once, kept local) and answers its handle; null
// when it is not found or cannot be loaded (dlerror() then says why, when dlopen was reached).
// - An absolute path is loaded as it is.
// - Any other path with a folder in it is refused: it would be taken from the current folder.
// - A bare file name is looked for in librarySearchFolders(the program's folder,
//   systemLibraryFolders()); the first folder holding a file of that name gives the library,
//   which is loaded by its full path. dlopen itself never searches.
void* loadLibrary(const std::string& name);

}  // namespace platform::loader
