// The package library's process-wide objects: made once, under their guards, whoever asks first.
#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "kitharbor/pkg/PkgFileSystem.h"
#include "kitharbor/pkg/PkgMutualExclusion.h"
#include "kitharbor/pkg/ZipPackage.h"
#include "kitharbor/pkg/ZipRecords.h"

namespace pkg {
namespace {

// Each thread writes only its own slot of vectors sized beforehand, so the slots need no lock. The
// pointers are compared after all threads have been joined.
TEST(PkgGlobals, ThreadsAskingAtOnceGetOneInstanceOfEach) {
    constexpr int kThreads = 8;
    std::vector<const void*> factories(kThreads), fileSystems(kThreads), hexStrings(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            factories[i] = zip::ZipPackageFactory::getInstance();
            fileSystems[i] = BasePkgFileSystem::getInstance();
            hexStrings[i] = &zip::BasePkgHexStrings::getInstance();
        });
    for (auto& t : threads) t.join();
    for (const auto* list : {&factories, &fileSystems, &hexStrings}) {
        // Equal pointers collapse to one set element. Eight null pointers would do so too, which
        // is why the next check is needed.
        EXPECT_EQ(std::set<const void*>(list->begin(), list->end()).size(), 1u);
        EXPECT_NE(list->front(), nullptr);
    }
}

TEST(PkgGlobals, GuardsAreDistinctLocks) {
    // Holding one guard never blocks the creation another guard protects.
    std::lock_guard<PkgMutualExclusion> hold(PkgGlobalGuard(kPkgFactoryGuard));
    EXPECT_NE(&PkgGlobalGuard(kPkgFactoryGuard), &PkgGlobalGuard(kPkgFileSystemGuard));
    EXPECT_NE(&PkgGlobalGuard(kPkgFileSystemGuard), &PkgGlobalGuard(kPkgHexStringsGuard));
    // The request comes from a second thread while this one holds the factory guard. If it needed
    // that same lock, join would never return and the test would hang rather than fail.
    std::thread other([] { EXPECT_NE(BasePkgFileSystem::getInstance(), nullptr); });
    other.join();
}

}  // namespace
}  // namespace pkg
