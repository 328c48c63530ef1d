// The program's own temporary folder: made, locked and used as the temporary folder for the
// process, removed with it; and of the folders left by earlier runs, only the stale ones of this
// program are removed.
#include "kitharbor/ProcessTempFolder.h"
#include "kitharbor/tests/AllocationFailure.h"
#include "platform/shell/ShellFolders.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A process id that no process has now: a child's, after it has ended.
pid_t endedProcessId() {
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

TEST(ProcessTempFolder, OnlyStaleFoldersOfThisProgramAreRemoved) {
    const fs::path parent = fs::current_path() / "tmp";
    const fs::path elsewhere = fs::current_path() / "elsewhere";
    fs::create_directories(parent);
    fs::create_directories(elsewhere);
    std::ofstream(elsewhere / "keep.txt") << "keep";
    const std::string dead = std::to_string(endedProcessId());
    const std::string alive = std::to_string(::getpid() == 1 ? 1 : ::getppid());

    struct Case {
        std::string name;
        enum Kind { Folder, LockedFolder, File, LinkToFolder } kind;
        bool removed;
    };
    const Case cases[] = {
        {"kitharbor-" + dead + "-a1b2c3", Case::Folder, true},
        {"kitharbor-" + dead + "-locked", Case::LockedFolder, false},  // a process holds it
        {"kitharbor-" + alive + "-a1b2c3", Case::Folder, false},       // its process lives
        {"kitharbor-" + dead + "-short", Case::Folder, false},         // not a name of ours
        {"other-" + dead + "-a1b2c3", Case::Folder, false},
        {"kitharbor-" + dead + "-file00", Case::File, false},
        {"kitharbor-" + dead + "-link00", Case::LinkToFolder, false},
    };
    int lock = -1;
    for (const Case& c : cases) {
        const fs::path path = parent / c.name;
        switch (c.kind) {
        case Case::Folder:
        case Case::LockedFolder:
            fs::create_directories(path / "unpacked");
            std::ofstream(path / "unpacked" / "a.kti") << "x";
            // A link inside points out of the folder: it goes, what it names stays.
            fs::create_directory_symlink(elsewhere, path / "link");
            if (c.kind == Case::LockedFolder) {
                lock = ::open(path.c_str(), O_RDONLY | O_DIRECTORY);
                ASSERT_EQ(0, ::flock(lock, LOCK_EX));
            }
            break;
        case Case::File:
            std::ofstream(path) << "x";
            break;
        case Case::LinkToFolder:
            fs::create_directory_symlink(elsewhere, path);
            break;
        }
    }
    EXPECT_EQ(1, ProcessTempFolder::RemoveStale(parent));
    for (const Case& c : cases)
        EXPECT_EQ(!c.removed, fs::exists(fs::symlink_status(parent / c.name))) << c.name;
    EXPECT_TRUE(fs::exists(elsewhere / "keep.txt"));
    ::close(lock);
}

// The look for what earlier runs left, with each of its allocations failing in turn among many
// names of others, removes the stale folder or throws std::bad_alloc, which the start says; it
// never ends the program (a directory_iterator's step that ran out of memory called
// std::terminate).
TEST(ProcessTempFolder, ALookShortOfMemoryRemovesTheStaleFolderOrThrows) {
    const fs::path parent = fs::current_path() / "tmp";
    for (int i = 0; i < 40; ++i) fs::create_directories(parent / ("other-" + std::to_string(i)));
    const fs::path stale = parent / ("kitharbor-" + std::to_string(endedProcessId()) + "-a1b2c3");
    const int threw = EachAllocationFailingInTurn([&] { fs::create_directories(stale / "left"); },
                                                  [&] { ProcessTempFolder::RemoveStale(parent); },
                                                  [&](bool outOfMemory) {
                                                      if (!outOfMemory) {
                                                          EXPECT_FALSE(fs::exists(stale));
                                                      }
                                                  });
    EXPECT_GT(threw, 0);
    EXPECT_TRUE(fs::exists(parent / "other-39"));
}

TEST(ProcessTempFolder, TheRunsFolderIsTheTemporaryFolderUntilItGoes) {
    const fs::path parent = fs::current_path() / "tmp";
    fs::create_directories(parent);
    fs::path made;
    {
        ProcessTempFolder folder;
        ASSERT_TRUE(folder.Create(parent));
        made = folder.Path();
        EXPECT_EQ(parent, made.parent_path());
        EXPECT_EQ(0u, made.filename().string().find("kitharbor-" + std::to_string(::getpid()) + "-"));
        EXPECT_EQ(made, platform::shell::knownFolder(platform::shell::KnownFolder::Temp));
        std::ofstream(made / "unpacked.txt") << "x";
        // Its own process lives and holds it: not stale.
        EXPECT_EQ(0, ProcessTempFolder::RemoveStale(parent));
        EXPECT_TRUE(fs::exists(made / "unpacked.txt"));
    }
    EXPECT_FALSE(fs::exists(made));
    platform::shell::setKnownFolder(platform::shell::KnownFolder::Temp, {});
}

// The temporary folder the user set is a link (~/tmp leading to a larger disk): the run's folder
// is made through it and goes at the end, and so does a stale one of an earlier run, as in any
// other folder (before, both stayed, each run saying that they could not be removed); what the
// link leads to stays, with the user's own file in it.
TEST(ProcessTempFolder, ATemporaryFolderThatIsALinkIsUsedAsTheUserSetIt) {
    const fs::path disk = fs::current_path() / "larger-disk";
    const fs::path link = fs::current_path() / "tmp-link";
    fs::create_directories(disk);
    std::ofstream(disk / "mine.txt") << "mine";
    fs::create_directory_symlink(disk, link);
    const fs::path stale = link / ("kitharbor-" + std::to_string(endedProcessId()) + "-a1b2c3");
    fs::create_directories(stale / "unpacked");
    EXPECT_EQ(1, ProcessTempFolder::RemoveStale(link));
    EXPECT_FALSE(fs::exists(disk / stale.filename()));
    fs::path made;
    {
        ProcessTempFolder folder;
        ASSERT_TRUE(folder.Create(link));
        made = folder.Path();
        EXPECT_EQ(link, made.parent_path());
        std::ofstream(made / "unpacked.txt") << "x";
    }
    EXPECT_FALSE(fs::exists(disk / made.filename()));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(std::vector<fs::path>{disk / "mine.txt"},
              std::vector<fs::path>(fs::directory_iterator(disk), fs::directory_iterator()));
    platform::shell::setKnownFolder(platform::shell::KnownFolder::Temp, {});
}

// A stale folder and the run's own, each a tree 1,500 folders deep, under a limit of 64 open files
// (std::filesystem::remove_all holds a descriptor per level and failed there, leaving the trees):
// both go, by the walk that holds a few descriptors.
TEST(ProcessTempFolder, DeepTreesGoUnderALowDescriptorLimit) {
    const fs::path parent = fs::current_path() / "tmp";
    fs::create_directories(parent);
    // Made one level at a time from the folder above (the whole path is longer than a path can be).
    const auto deepTree = [](const fs::path& top) {
        fs::create_directories(top);
        int at = ::open(top.c_str(), O_RDONLY | O_DIRECTORY);
        for (int level = 0; level < 1500 && at >= 0; ++level) {
            ::mkdirat(at, "d", 0700);
            const int below = ::openat(at, "d", O_RDONLY | O_DIRECTORY);
            ::close(at);
            at = below;
        }
        ASSERT_GE(at, 0);
        ::close(::openat(at, "deepest.txt", O_WRONLY | O_CREAT, 0600));
        ::close(at);
    };
    const fs::path stale = parent / ("kitharbor-" + std::to_string(endedProcessId()) + "-deep00");
    deepTree(stale);
    const pid_t child = ::fork();
    if (child == 0) {
        const rlimit few{64, 64};
        if (::setrlimit(RLIMIT_NOFILE, &few) != 0 || ProcessTempFolder::RemoveStale(parent) != 1)
            ::_exit(2);
        {
            ProcessTempFolder folder;
            if (!folder.Create(parent))
                ::_exit(3);
            deepTree(folder.Path() / "unpacked");
            std::ofstream(parent / "own.txt") << folder.Path().string();
        }
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
    EXPECT_FALSE(fs::exists(stale));
    std::string own;
    std::getline(std::ifstream(parent / "own.txt"), own);
    ASSERT_FALSE(own.empty());
    EXPECT_FALSE(fs::exists(own));
}

}  // namespace
