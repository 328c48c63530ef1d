// pathguard: a shared library whose only work is done when it is loaded. It narrows where the
// process that loads it looks for libraries and files, before that process loads anything else:
// the extension installer links it first and calls DummyFunc once so that it is loaded.
// The settings belong to the whole process and outlast the library; a failing step ends the
// hardening quietly, and loading never fails.
#include "platform/loader/SearchOrder.h"

namespace {

__attribute__((constructor)) void HardenSearchOrder() {
    try {
        // No current folder in the library search for the rest of the process's life.
        platform::loader::setLibraryFolder(std::filesystem::path());
        // File searches look in the current folder only after the system's folders, for good.
        platform::loader::setSearchPathMode(platform::loader::kEnableSafeSearchMode |
                                            platform::loader::kSearchModePermanent);
    } catch (...) {
    }
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int DummyFunc() { return 1; }
