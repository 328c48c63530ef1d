#include <gtest/gtest.h>

#include <dlfcn.h>

#include <optional>

#include "platform/loader/Library.h"
#include "platform/loader/SearchOrder.h"
#include "platform/loader/tests/ProbeLibrary.h"
#include "platform/testsupport/TempDir.h"

namespace loader = platform::loader;
using loader::test::plantProbe;
using loader::test::probeFile;

namespace {

// Restores the default search whatever the test did.
class LoadLibraryTest : public ::testing::Test {
protected:
    void TearDown() override { loader::resetLibraryFolder(); }
};

// A library named without a folder comes from the first folder of the search order that holds
// it; the current folder is one of them only while no library folder is set.
TEST_F(LoadLibraryTest, BareNameIsSearchedByTheLibraryFolderSetting) {
    const auto here = std::filesystem::current_path();
    const auto planted = plantProbe(LOADER_PROBE_LIBRARY, here, "libplanted.so");
    const auto extra = here / "extra";
    const auto inExtra = plantProbe(LOADER_PROBE_LIBRARY, extra, "libplanted.so");
    const auto empty = here / "empty";
    std::filesystem::create_directories(empty);
    struct Case {
        const char* what;
        std::optional<std::filesystem::path> libraryFolder;  // nothing: the default search
        std::string expected;                                // the file loaded; empty: none
    };
    const Case cases[] = {
        {"default search", std::nullopt, planted.string()},
        {"library folder holding it", extra, inExtra.string()},
        {"library folder without it", empty, ""},
        {"current folder taken out", std::filesystem::path(), ""},
    };
    for (const Case& c : cases) {
        if (c.libraryFolder)
            loader::setLibraryFolder(*c.libraryFolder);
        else
            loader::resetLibraryFolder();
        EXPECT_EQ(probeFile(loader::loadLibrary("libplanted.so")), c.expected) << c.what;
        // A library of the system's folders is found in every setting.
        EXPECT_NE(loader::loadLibrary("libm.so.6"), nullptr) << c.what << ": " << ::dlerror();
    }
}

TEST_F(LoadLibraryTest, PathsWithAFolderMustBeAbsolute) {
    const auto here = std::filesystem::current_path();
    const auto planted = plantProbe(LOADER_PROBE_LIBRARY, here / "sub", "libplanted.so");
    EXPECT_EQ(probeFile(loader::loadLibrary(planted.string())), planted.string());
    for (const char* refused : {"sub/libplanted.so", "./sub/libplanted.so", "", "libabsent.so"})
        EXPECT_EQ(loader::loadLibrary(refused), nullptr) << refused;
}

}  // namespace
