#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>

#include "platform/loader/Library.h"
#include "platform/loader/SearchOrder.h"
#include "platform/loader/tests/ProbeLibrary.h"

namespace loader = platform::loader;

// Loading pathguard changes the process for good, so each case loads it in a child process.
TEST(PathGuard, LoadingSetsTheProcessSearchOrder) {
    EXPECT_EXIT(
        {
            loader::setLibraryFolder("/some/folder");
            void* library = ::dlopen(PATHGUARD_LIBRARY, RTLD_NOW | RTLD_LOCAL);
            if (!library) std::_Exit(10);
            if (loader::libraryFolder() != std::filesystem::path()) std::_Exit(11);
            if (!loader::safeSearchMode() || !loader::searchModePermanent()) std::_Exit(12);
            if (loader::setSearchPathMode(loader::kDisableSafeSearchMode)) std::_Exit(13);
            auto dummy = reinterpret_cast<int (*)()>(::dlsym(library, "DummyFunc"));
            if (!dummy || dummy() != 1) std::_Exit(14);
            // Unloading does not undo the settings.
            ::dlclose(library);
            if (loader::libraryFolder() != std::filesystem::path() || !loader::safeSearchMode()) std::_Exit(15);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(PathGuard, LoadsWhenTheSearchModeIsAlreadyFixed) {
    EXPECT_EXIT(
        {
            // A mode made permanent before cannot be set again; pathguard still loads.
            if (!loader::setSearchPathMode(loader::kEnableSafeSearchMode | loader::kSearchModePermanent)) std::_Exit(10);
            void* library = ::dlopen(PATHGUARD_LIBRARY, RTLD_NOW | RTLD_LOCAL);
            if (!library) std::_Exit(11);
            auto dummy = reinterpret_cast<int (*)()>(::dlsym(library, "DummyFunc"));
            if (!dummy || dummy() != 1) std::_Exit(12);
            if (loader::libraryFolder() != std::filesystem::path()) std::_Exit(13);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// A library planted in the current folder is loaded by its bare name until pathguard is in,
// and never after; a library folder set before pathguard no longer counts either.
TEST(PathGuard, LibraryPlantedInTheCurrentFolderIsNotLoadedOnceItIsIn) {
    const auto here = std::filesystem::current_path();
    const auto planted = platform::loader::test::plantProbe(LOADER_PROBE_LIBRARY, here, "libplanted.so");
    const auto folder = here / "libraries";
    platform::loader::test::plantProbe(LOADER_PROBE_LIBRARY, folder, "libfolder.so");
    struct Case {
        const char* name;
        bool pathguard;
        bool loaded;
    };
    for (const Case c : {Case{"libplanted.so", false, true}, Case{"libplanted.so", true, false},
                         Case{"libfolder.so", false, true}, Case{"libfolder.so", true, false}}) {
        EXPECT_EXIT(
            {
                loader::setLibraryFolder(folder);
                if (std::string(c.name) == "libplanted.so") loader::resetLibraryFolder();
                if (c.pathguard && !::dlopen(PATHGUARD_LIBRARY, RTLD_NOW | RTLD_LOCAL)) std::_Exit(10);
                void* library = loader::loadLibrary(c.name);
                std::_Exit((library != nullptr) == c.loaded ? 0 : 11);
            },
            ::testing::ExitedWithCode(0), "")
            << c.name << (c.pathguard ? " with" : " without") << " pathguard";
    }
}
