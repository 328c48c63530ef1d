// The tree walks of the safe folders (RemoveAt, CopyAt) on real trees in the test's folder: a deep
// tree is removed and copied with a few descriptors, a walk without a descriptor to spare names
// that cause, and a folder moved under a walk (at the very moment the walk comes back up to a
// folder it had closed) stops it without touching the folder the tree was moved into. Each walk
// runs in a child process, under its own limit of descriptors.
#include "kitharbor/zrfc/SafeFolders.h"
#include "platform/testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using suite::test::readFile;
using suite::test::writeFile;

// What a walk in a child process answered: whether it succeeded, its errno, and what it named.
struct Outcome {
    bool ok = false;
    int error = 0;
    std::string refusal, resource;
    bool ran = false;
};

// The walk's answer as the child writes it: "<ok> <errno>\n<refusal>\n<resource>\n".
void report(int out) {
    const std::string text = std::to_string(errno == 0 ? 1 : 0) + " " + std::to_string(errno) + "\n" +
                             kitharbor::safe::LastRefusal() + "\n" + kitharbor::safe::ResourceFailure() + "\n";
    kitharbor::safe::WriteAll(out, text.data(), text.size());
}

Outcome outcomeOf(int in) {
    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = ::read(in, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(got));
    Outcome o;
    const size_t first = text.find('\n'), second = text.find('\n', first + 1);
    if (first == std::string::npos || second == std::string::npos)
        return o;
    o.ran = true;
    o.ok = text[0] == '1';
    o.error = std::atoi(text.c_str() + 2);
    o.refusal = text.substr(first + 1, second - first - 1);
    o.resource = text.substr(second + 1, text.find('\n', second + 1) - second - 1);
    return o;
}

// Runs `walk` (answering true on success, errno set otherwise) in a child process that has only
// `spare` descriptors to open beyond its standard ones, a pipe and the folders `open` gives.
// When `traced`, the child is traced by this process, and the first time it opens ".." (a tree
// walk coming back up to a folder it had closed) `atUp` runs while the child waits there.
Outcome inChild(size_t spare, const std::function<bool()>& walk, const std::function<void()>& atUp = nullptr) {
    int pipe[2];
    if (::pipe(pipe) != 0)
        return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe[0]);
        ::dup2(pipe[1], 3);
        ::close_range(4, ~0U, 0);
        if (atUp) {
            ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
            ::raise(SIGSTOP);
        }
        // Beyond the standard three and the pipe: the two folders the walk opens first, and
        // `spare` more.
        const rlimit limit{6 + spare, 6 + spare};
        ::setrlimit(RLIMIT_NOFILE, &limit);
        kitharbor::safe::ClearRefusal();
        kitharbor::safe::ClearResourceFailure();
        errno = 0;
        const bool ok = walk();
        if (ok)
            errno = 0;
        else if (errno == 0)
            errno = EIO;
        report(3);
        ::_exit(0);
    }
    ::close(pipe[1]);
    if (atUp) {
        int status = 0;
        ::waitpid(child, &status, 0);  // stopped, before the walk
        ::ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
        bool entering = true, moved = false;
        int signal = 0;
        for (;;) {
            ::ptrace(PTRACE_SYSCALL, child, nullptr, signal);
            signal = 0;
            if (::waitpid(child, &status, 0) != child || WIFEXITED(status) || WIFSIGNALED(status))
                break;
            if (!WIFSTOPPED(status))
                continue;
            if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
                signal = WSTOPSIG(status);  // delivered as it came
                continue;
            }
            const bool entry = entering;
            entering = !entering;
#if defined(__x86_64__)
            user_regs_struct regs {};
            if (!entry || moved || ::ptrace(PTRACE_GETREGS, child, nullptr, &regs) != 0 || regs.orig_rax != SYS_openat)
                continue;
            char name[3] = {};
            iovec local{name, sizeof name}, remote{reinterpret_cast<void*>(regs.rsi), sizeof name};
            if (::process_vm_readv(child, &local, 1, &remote, 1, 0) == sizeof name && std::memcmp(name, "..", 3) == 0) {
                atUp();
                moved = true;
            }
#endif
        }
    }
    const Outcome outcome = outcomeOf(pipe[0]);
    ::close(pipe[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return outcome;
}

// Every entry below `root` with its content, as "relative path=content" ("relative/" for a
// folder, "relative->target" for a link).
std::set<std::string> tree(const fs::path& root) {
    std::set<std::string> out;
    if (!fs::exists(fs::symlink_status(root)))
        return out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string rel = fs::relative(it->path(), root).string();
        if (it->is_symlink())
            out.insert(rel + "->" + fs::read_symlink(it->path()).string());
        else
            out.insert(it->is_directory() ? rel + "/" : rel + "=" + readFile(it->path()));
    }
    return out;
}

// A chain of `depth` folders "d" below `top`, with a file in each and a side folder with a file
// and a link every tenth level.
void makeDeepTree(const fs::path& top, int depth) {
    fs::path at = top;
    for (int level = 0; level < depth; ++level) {
        writeFile(at / ("f" + std::to_string(level) + ".txt"), "level " + std::to_string(level));
        if (level % 10 == 0) {
            writeFile(at / "side" / "s.txt", "side " + std::to_string(level));
            fs::create_symlink("../f" + std::to_string(level) + ".txt", at / "side" / "link");
        }
        at /= "d";
        fs::create_directory(at);
    }
}

class SafeFolders : public ::testing::Test {
protected:
    void SetUp() override { base_ = suite::test::testFolder(); }
    // A descriptor of `folder` for the walks (O_PATH, as the installer's own).
    static int folderFd(const fs::path& folder) { return ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC); }
    fs::path base_;
};

// 300 levels (a path of 600 bytes below the test's folder): removed, kept and copied back with
// 8 descriptors to spare, which the walks of the build before spent by the fourth level of a
// copy. The copies hold exactly the tree, and nothing of a ".part" is left.
TEST_F(SafeFolders, ADeepTreeIsRemovedAndCopiedWithAFewDescriptors) {
    makeDeepTree(base_ / "src" / "tree", 300);
    fs::create_directories(base_ / "kept");
    fs::create_directories(base_ / "back");
    const std::set<std::string> whole = tree(base_ / "src" / "tree");
    for (const auto kind : {kitharbor::safe::CopyKind::keep, kitharbor::safe::CopyKind::keepUnsynced}) {
        fs::remove_all(base_ / "kept" / "tree");
        const Outcome kept = inChild(8, [&] {
            return kitharbor::safe::CopyAt(folderFd(base_ / "src"), "tree", folderFd(base_ / "kept"), "tree", kind);
        });
        ASSERT_TRUE(kept.ran);
        EXPECT_TRUE(kept.ok) << std::strerror(kept.error) << " " << kept.resource;
        EXPECT_EQ(tree(base_ / "kept" / "tree"), whole);
        EXPECT_FALSE(fs::exists(base_ / "kept" / "tree.part"));
    }
    const Outcome back = inChild(8, [&] {
        return kitharbor::safe::CopyAt(folderFd(base_ / "kept"), "tree", folderFd(base_ / "back"), "tree",
                                       kitharbor::safe::CopyKind::restore);
    });
    EXPECT_TRUE(back.ok) << std::strerror(back.error) << " " << back.resource;
    EXPECT_EQ(tree(base_ / "back" / "tree"), whole);
    for (const fs::path& folder : {base_ / "src", base_ / "kept", base_ / "back"}) {
        const Outcome removed = inChild(8, [&] { return kitharbor::safe::RemoveAt(folderFd(folder), "tree"); });
        EXPECT_TRUE(removed.ok) << folder << ": " << std::strerror(removed.error) << " " << removed.resource;
        EXPECT_FALSE(fs::exists(folder / "tree")) << folder;
    }
}

// A kept folder tree put back around what stands at its place (RestoreAround, an undo's): what the
// folder there lacks of the kept tree is copied into it, what it holds alike stays as it is, and
// anything else stays too and is named (a file saved into it, a file of the tree changed, a file
// where a folder of the tree belongs, a folder of another user's): the tree is whole again and
// nothing there is lost. A tree 300 levels deep, removed part-way, comes back whole with 8
// descriptors to spare.
TEST_F(SafeFolders, AKeptTreeIsPutBackAroundWhatStandsThere) {
    const fs::path kept = base_ / "kept" / "tree", there = base_ / "there" / "tree";
    writeFile(kept / "a.txt", "a");
    writeFile(kept / "d" / "b.txt", "b");
    writeFile(kept / "d" / "e" / "c.txt", "c");
    fs::create_directories(kept / "empty");
    fs::create_symlink("a.txt", kept / "link");
    const std::set<std::string> whole = tree(kept);
    struct Case {
        const char* what;
        std::function<void()> change;
        std::vector<std::string> stays;
        std::set<std::string> added, gone;  // beside the kept tree, and of it
    };
    const std::vector<Case> cases{
        {"nothing there", [&] { fs::remove_all(there); }, {}, {}, {}},
        {"the tree removed part-way",
         [&] {
             fs::remove_all(there / "d" / "e");
             fs::remove(there / "a.txt");
             fs::remove(there / "link");
         },
         {}, {}, {}},
        {"a file saved into a folder of it", [&] { writeFile(there / "d" / "mine.txt", "mine"); }, {"d/mine.txt"},
         {"d/mine.txt=mine"}, {}},
        {"a file of it changed", [&] { writeFile(there / "d" / "b.txt", "changed"); }, {"d/b.txt"},
         {"d/b.txt=changed"}, {"d/b.txt=b"}},
        {"a file where a folder of it belongs",
         [&] {
             fs::remove_all(there / "d" / "e");
             writeFile(there / "d" / "e", "a file");
         },
         {"d/e"}, {"d/e=a file"}, {"d/e/", "d/e/c.txt=c"}},
        {"the folder another user's",
         [&] {
             fs::remove(there / "d" / "b.txt");
             ASSERT_EQ(0, ::chown(there.c_str(), 65534, 65534)) << "giving a folder to another owner needs root";
         },
         {""}, {}, {"d/b.txt=b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(there.parent_path());
        fs::create_directories(there.parent_path());
        fs::copy(kept, there, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        ASSERT_NO_FATAL_FAILURE(c.change());
        std::vector<std::string> stays;
        EXPECT_TRUE(kitharbor::safe::RestoreAround(folderFd(kept.parent_path()), "tree", folderFd(there.parent_path()),
                                                   "tree", stays))
            << std::strerror(errno);
        std::sort(stays.begin(), stays.end());
        EXPECT_EQ(stays, c.stays);
        std::set<std::string> expected = whole;
        for (const std::string& entry : c.gone) expected.erase(entry);
        expected.insert(c.added.begin(), c.added.end());
        EXPECT_EQ(tree(there), expected);
    }

    makeDeepTree(base_ / "deep" / "kept", 300);
    fs::create_directories(base_ / "deep" / "there");
    fs::copy(base_ / "deep" / "kept", base_ / "deep" / "there" / "kept",
             fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    fs::path half = base_ / "deep" / "there" / "kept";
    for (int level = 0; level < 150; ++level) half /= "d";
    fs::remove_all(half);
    fs::remove(base_ / "deep" / "there" / "kept" / "f0.txt");
    const Outcome back = inChild(8, [&] {
        std::vector<std::string> stays;
        return kitharbor::safe::RestoreAround(folderFd(base_ / "deep"), "kept", folderFd(base_ / "deep" / "there"),
                                              "kept", stays) &&
               stays.empty();
    });
    ASSERT_TRUE(back.ran);
    EXPECT_TRUE(back.ok) << std::strerror(back.error) << " " << back.resource;
    EXPECT_EQ(tree(base_ / "deep" / "there" / "kept"), tree(base_ / "deep" / "kept"));
}

// A removal and a copy that run out of descriptors on the way down fail with that cause, naming
// the folder that could not be opened; the removal takes away what it could reach, a copy
// leaves nothing under its name.
TEST_F(SafeFolders, AWalkWithoutADescriptorToSpareNamesTooManyOpenFiles) {
    makeDeepTree(base_ / "src" / "tree", 12);
    fs::create_directories(base_ / "into");
    const Outcome copied = inChild(1, [&] {
        return kitharbor::safe::CopyAt(folderFd(base_ / "src"), "tree", folderFd(base_ / "into"), "tree",
                                       kitharbor::safe::CopyKind::keep);
    });
    ASSERT_TRUE(copied.ran);
    EXPECT_FALSE(copied.ok);
    EXPECT_EQ(copied.error, EMFILE) << std::strerror(copied.error);
    EXPECT_NE(copied.resource.find("\" cannot be opened (Too many open files)"), std::string::npos) << copied.resource;
    EXPECT_TRUE(fs::is_empty(base_ / "into"));

    const Outcome removed = inChild(1, [&] { return kitharbor::safe::RemoveAt(folderFd(base_ / "src"), "tree"); });
    ASSERT_TRUE(removed.ran);
    EXPECT_FALSE(removed.ok);
    EXPECT_EQ(removed.error, EMFILE) << std::strerror(removed.error) << ", not " << std::strerror(ENOTEMPTY);
    EXPECT_NE(removed.resource.find("\"" + (base_ / "src" / "tree").string()), std::string::npos) << removed.resource;
    EXPECT_NE(removed.resource.find("(Too many open files)"), std::string::npos) << removed.resource;
    EXPECT_FALSE(fs::exists(base_ / "src" / "tree" / "f0.txt")) << "what it reached went";
    EXPECT_TRUE(fs::exists(base_ / "src" / "tree"));
}

#if defined(__x86_64__)
// Another user moves a folder of the tree (one the walk still holds) into a folder of its own
// at the moment the walk comes back up past the folders it keeps open: the folder above, opened
// again from the moved one, is the other user's. The walk stops there, refusing the folder it
// expected by its path; the other user's folder keeps everything in it.
TEST_F(SafeFolders, AFolderMovedUnderAWalkStopsIt) {
    struct Case {
        const char* what;
        bool copy;
    };
    for (const Case& c : {Case{"a removal", false}, Case{"a copy", true}}) {
        SCOPED_TRACE(c.what);
        fs::remove_all(base_ / "src");
        fs::remove_all(base_ / "other");
        fs::remove_all(base_ / "into");
        makeDeepTree(base_ / "src" / "tree", 12);
        fs::create_directories(base_ / "into");
        // The other user's folder holds what the tree's level 5 holds, by name.
        const fs::path level5 = base_ / "src" / "tree" / "d" / "d" / "d" / "d" / "d";
        std::set<std::string> others;
        for (const std::string name : {"f5.txt", "x0", "x1", "x2", "x3", "x4", "x5", "x6", "x7", "x8", "x9"}) {
            writeFile(level5 / name, "level 5");
            writeFile(base_ / "other" / name, "the other user's");
            others.insert(name + "=the other user's");
        }
        const Outcome o = inChild(
            64,
            [&] {
                const int src = folderFd(base_ / "src");
                return c.copy ? kitharbor::safe::CopyAt(src, "tree", folderFd(base_ / "into"), "tree",
                                                        kitharbor::safe::CopyKind::keep)
                              : kitharbor::safe::RemoveAt(src, "tree");
            },
            [&] { fs::rename(level5 / "d", base_ / "other" / "d"); });
        ASSERT_TRUE(o.ran);
        EXPECT_FALSE(o.ok);
        EXPECT_EQ(o.error, ESTALE) << std::strerror(o.error);
        EXPECT_EQ(o.refusal, "\"" + level5.string() + "\" was moved or replaced while the change was using it");
        std::set<std::string> left;
        for (const std::string& entry : tree(base_ / "other"))
            if (entry.rfind("d", 0) != 0)
                left.insert(entry);
        EXPECT_EQ(left, others) << "the other user's files stay";
        EXPECT_TRUE(fs::is_directory(base_ / "other" / "d")) << "the moved folder stays where it was moved";
        if (c.copy) {
            EXPECT_TRUE(fs::is_empty(base_ / "into")) << "nothing of the copy is left";
            EXPECT_EQ(readFile(level5 / "f5.txt"), "level 5");
        }
    }
}
#endif

}  // namespace
