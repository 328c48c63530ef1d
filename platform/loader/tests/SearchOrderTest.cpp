/*
 * Checks the folder lists and flag rules of SearchOrder.h with made-up folders such as "/prog" and
 * "/sys"; these need not exist, since the lists are built without looking at the disk. The
 * settings belong to the process, so the first two tests start from the defaults and put them back
 * at their end.
 */
#include <gtest/gtest.h>

#include "platform/loader/SearchOrder.h"
#include "platform/testsupport/TempDir.h"

namespace loader = platform::loader;
using Folders = std::vector<std::filesystem::path>;

// A permanent mode outlives the test, so those cases run in a child process.
TEST(SearchOrder, LibraryFolderDecidesWhetherTheCurrentFolderIsSearched) {
    const auto here = std::filesystem::current_path();
    const Folders system{"/sys1", "/sys2"};
    EXPECT_FALSE(loader::libraryFolder());
    EXPECT_EQ(loader::librarySearchFolders("/prog", system), (Folders{"/prog", "/sys1", "/sys2", here}));
    loader::setLibraryFolder("/extra");
    EXPECT_EQ(loader::librarySearchFolders("/prog", system), (Folders{"/prog", "/extra", "/sys1", "/sys2"}));
    loader::setLibraryFolder("");
    // The empty path is a setting of its own, distinct from no setting: the current folder stays
    // out of the list.
    EXPECT_EQ(loader::libraryFolder(), std::filesystem::path());
    EXPECT_EQ(loader::librarySearchFolders("/prog", system), (Folders{"/prog", "/sys1", "/sys2"}));
    loader::resetLibraryFolder();
    EXPECT_FALSE(loader::libraryFolder());
}

TEST(SearchOrder, SafeModeMovesTheCurrentFolderBehindTheSystemFolders) {
    const auto here = std::filesystem::current_path();
    const Folders system{"/sys"};
    EXPECT_EQ(loader::fileSearchFolders("/prog", system), (Folders{"/prog", here, "/sys"}));
    EXPECT_TRUE(loader::setSearchPathMode(loader::kEnableSafeSearchMode));
    EXPECT_EQ(loader::fileSearchFolders("/prog", system), (Folders{"/prog", "/sys", here}));
    // Both modes, neither, a permanent unsafe mode and unknown bits are refused.
    for (uint32_t bad : {0x0u, 0x10001u, 0x18000u, 0x8000u, 0x3u})
        EXPECT_FALSE(loader::setSearchPathMode(bad)) << std::hex << bad;
    // The refused calls left the mode as it was.
    EXPECT_TRUE(loader::safeSearchMode());
    // Besides testing the switch back, this restores the default for tests that run later in the
    // same process.
    EXPECT_TRUE(loader::setSearchPathMode(loader::kDisableSafeSearchMode));
    EXPECT_FALSE(loader::safeSearchMode());
}

TEST(SearchOrder, PermanentSafeModeCannotBeChanged) {
    // The child changes its own copy of the settings, so the parent's stay changeable. Each step
    // is joined with &&, so the first one to fail turns the exit code into 1, and repeating the
    // enable request must be refused too.
    EXPECT_EXIT(
        {
            bool ok = loader::setSearchPathMode(loader::kEnableSafeSearchMode | loader::kSearchModePermanent);
            ok = ok && loader::searchModePermanent();
            ok = ok && !loader::setSearchPathMode(loader::kDisableSafeSearchMode);
            ok = ok && !loader::setSearchPathMode(loader::kEnableSafeSearchMode);
            std::_Exit(ok && loader::safeSearchMode() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
