/*
 * Keeps the process's two search settings behind one mutex and builds folder lists from them. The
 * list builders read a setting through its locking getter and then work on that copy, so they must
 * not be called with the mutex held: it is not recursive.
 */
#include "platform/loader/SearchOrder.h"

#include <mutex>

namespace platform::loader {
namespace {

std::mutex g_mutex;
std::optional<std::filesystem::path> g_libraryFolder;
bool g_safeSearch = false;
bool g_permanent = false;

}  // namespace

void setLibraryFolder(const std::filesystem::path& folder) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_libraryFolder = folder;
}

void resetLibraryFolder() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_libraryFolder.reset();
}

std::optional<std::filesystem::path> libraryFolder() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_libraryFolder;
}

std::vector<std::filesystem::path> librarySearchFolders(const std::filesystem::path& programFolder,
                                                       const std::vector<std::filesystem::path>& systemFolders) {
    const auto setting = libraryFolder();
    std::vector<std::filesystem::path> folders{programFolder};
    if (setting && !setting->empty()) folders.push_back(*setting);
    folders.insert(folders.end(), systemFolders.begin(), systemFolders.end());
    // current_path() throws when the current folder no longer exists; with a folder set, even the
    // empty one, it is not called.
    if (!setting) folders.push_back(std::filesystem::current_path());
    return folders;
}

bool setSearchPathMode(uint32_t flags) {
    const bool enable = flags & kEnableSafeSearchMode;
    const bool disable = flags & kDisableSafeSearchMode;
    const bool permanent = flags & kSearchModePermanent;
    const uint32_t known = kEnableSafeSearchMode | kDisableSafeSearchMode | kSearchModePermanent;
    // 0x10001 asks for both modes and 0 for neither, 0x18000 is permanent without enable, and 0x3
    // carries the unknown bit 0x2.
    if (enable == disable || (permanent && !enable) || (flags & ~known)) return false;
    std::lock_guard<std::mutex> lock(g_mutex);
    // Once permanent, even a request for the mode already in force answers false.
    if (g_permanent) return false;
    g_safeSearch = enable;
    g_permanent = permanent;
    return true;
}

bool safeSearchMode() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_safeSearch;
}

bool searchModePermanent() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_permanent;
}

std::vector<std::filesystem::path> fileSearchFolders(const std::filesystem::path& programFolder,
                                                    const std::vector<std::filesystem::path>& systemFolders) {
    // Read once for both tests below: a change by another thread in between could otherwise list
    // the current folder twice or not at all.
    const bool safe = safeSearchMode();
    std::vector<std::filesystem::path> folders{programFolder};
    if (!safe) folders.push_back(std::filesystem::current_path());
    folders.insert(folders.end(), systemFolders.begin(), systemFolders.end());
    if (safe) folders.push_back(std::filesystem::current_path());
    return folders;
}

}  // namespace platform::loader
