#include "kitharbor/zrfc/tests/PlainUser.h"
#include "kitharbor/zrfc/tests/ZrfcFixture.h"
#include "platform/testsupport/InChild.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <set>

namespace {

namespace fs = std::filesystem;
using suite::test::readFile;
using suite::test::writeFile;
using zrfc_test::W;

// Every file below `root` with its content, as "relative path=content".
std::set<std::string> tree(const fs::path& root) {
    std::set<std::string> out;
    if (!fs::exists(root))
        return out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        const std::string rel = fs::relative(e.path(), root).string();
        out.insert(e.is_directory() ? rel + "/" : rel + "=" + readFile(e.path()));
    }
    return out;
}

class Folders : public zrfc_test::Machine {
protected:
    void SetUp() override {
        Machine::SetUp();
        writeFile(onC("src/ext/f"), "F");
        writeFile(onC("src/ext/s/g"), "G");
    }
};

TEST_F(Folders, CopyFolderBuildsTheTreeUnderTheDestinationParent) {
    EXPECT_TRUE(CDorvOS::CopyFolder(u"C:\\src\\ext", u"C:\\dst"));
    EXPECT_EQ(tree(onC("dst")), (std::set<std::string>{"ext/", "ext/f=F", "ext/s/", "ext/s/g=G"}));
    // A missing source answers false, after its target folder was made.
    EXPECT_FALSE(CDorvOS::CopyFolder(u"C:\\src\\missing", u"C:\\dst"));
    EXPECT_TRUE(fs::is_directory(onC("dst/missing")));
}

TEST_F(Folders, CopyFolderTreeWithAndWithoutContentsOnly) {
    CDorvOS::CopyFolderTree(u"C:\\src\\ext", u"C:\\a", true);
    CDorvOS::CopyFolderTree(u"C:\\src\\ext", u"C:\\b\\", false);
    EXPECT_EQ(readFile(onC("a/f")), "F");
    EXPECT_EQ(readFile(onC("a/s/g")), "G");
    EXPECT_EQ(readFile(onC("b/ext/f")), "F");
    EXPECT_EQ(readFile(onC("b/ext/s/g")), "G");
}

TEST_F(Folders, CopyFolderContentsOnlyIntoAnEmptyDestination) {
    writeFile(onC("full/old"), "O");
    EXPECT_FALSE(CDorvOS::CopyFolderContents(u"C:\\src\\ext", u"C:\\full"));
    EXPECT_EQ(tree(onC("full")), (std::set<std::string>{"old=O"}));
    EXPECT_TRUE(CDorvOS::CopyFolderContents(u"C:\\src\\ext", u"C:\\new\\place"));
    EXPECT_EQ(tree(onC("new/place")), (std::set<std::string>{"f=F", "s/", "s/g=G"}));
}

TEST_F(Folders, CopyFolderReplacingReplacesAFolderOrAFileOfTheSameName) {
    writeFile(onC("dst/ext/stale"), "S");
    writeFile(onC("dst/ext/f"), "old");
    EXPECT_TRUE(CDorvOS::CopyFolderReplacing(u"C:\\src\\ext", u"C:\\dst"));
    EXPECT_EQ(tree(onC("dst/ext")), (std::set<std::string>{"f=F", "s/", "s/g=G"}));

    writeFile(onC("other/ext"), "a file");
    EXPECT_TRUE(CDorvOS::CopyFolderReplacing(u"C:\\src\\ext", u"C:\\other"));
    EXPECT_EQ(tree(onC("other/ext")), (std::set<std::string>{"f=F", "s/", "s/g=G"}));
    // No backup folder is left in the temporary folder.
    EXPECT_TRUE(fs::is_empty(temp()));
}

TEST_F(Folders, DeleteFolderTreeRemovesEverythingIncludingReadOnlyFiles) {
    fs::permissions(onC("src/ext/s/g"), fs::perms::owner_read);
    EXPECT_TRUE(CDorvOS::DeleteFolderTree(u"C:\\src\\ext"));
    EXPECT_FALSE(fs::exists(onC("src/ext")));
    EXPECT_TRUE(CDorvOS::DeleteFolderTree(u"C:\\src\\ext"));  // gone already
    // A symbolic link to a folder elsewhere is removed as a link; its target stays.
    writeFile(onC("keep/k"), "K");
    fs::create_directories(onC("linked"));
    fs::create_directory_symlink(onC("keep"), onC("linked/to-keep"));
    EXPECT_TRUE(CDorvOS::DeleteFolderTree(u"C:\\linked"));
    EXPECT_EQ(readFile(onC("keep/k")), "K");
}

TEST_F(Folders, DeleteFolderSafelyDeletesAndLeavesNoBackup) {
    EXPECT_TRUE(CDorvOS::DeleteFolderSafely(u"C:\\src\\ext"));
    EXPECT_FALSE(fs::exists(onC("src/ext")));
    EXPECT_TRUE(fs::is_empty(temp()));
    EXPECT_TRUE(CDorvOS::DeleteFolderSafely(u"C:\\src\\ext"));
}

TEST_F(Folders, DeleteFolderSafelyHandlesPathsLongerThan260Characters) {
    std::string rest = "deep";
    for (int i = 0; i < 30; ++i)
        rest += "/component" + std::to_string(i);
    writeFile(onC(rest + "/file"), "x");
    std::u16string text = u"C:\\deep";
    EXPECT_TRUE(CDorvOS::DeleteFolderSafely(text));
    EXPECT_FALSE(fs::exists(onC("deep")));
}

// A file in a folder of mode 0555 cannot be deleted by a plain user, nor a folder in it; what
// lies below such a folder in a folder of its own can.
TEST_F(Folders, AFailedDeleteIsRestoredFromTheBackup) {
    writeFile(onC("src/ext/z/first"), "1");
    writeFile(onC("src/ext/z/locked/last"), "L");
    writeFile(onC("src/ext/z/locked/open/inner"), "I");
    ASSERT_EQ(::chmod(onC("src/ext/z/locked").c_str(), 0555), 0);
    zrfc_test::RunAsPlainUser([&] {
        // The plain delete stops at the folder it cannot remove and keeps what it removed
        // removed (whatever order the folders are listed in)...
        EXPECT_FALSE(CDorvOS::DeleteFolderTree(u"C:\\src\\ext\\z\\locked\\open"));
        EXPECT_FALSE(fs::exists(onC("src/ext/z/locked/open/inner")));
        EXPECT_TRUE(fs::is_directory(onC("src/ext/z/locked/open")));
        EXPECT_FALSE(CDorvOS::DeleteFolderTree(u"C:\\src\\ext\\z"));
        EXPECT_TRUE(fs::exists(onC("src/ext/z/locked/last")));
        // ...the safe delete answers false and puts everything back.
        writeFile(onC("src/ext/z/first"), "1");
        writeFile(onC("src/ext/z/locked/open/inner"), "I");
        const auto withFirst = tree(onC("src/ext"));
        EXPECT_FALSE(CDorvOS::DeleteFolderSafely(u"C:\\src\\ext"));
        EXPECT_EQ(tree(onC("src/ext")), withFirst);
        EXPECT_TRUE(fs::is_empty(temp()));
    });
    ::chmod(onC("src/ext/z/locked").c_str(), 0755);
}

// Runs `step` in a child process that holds the standard three descriptors and may open
// `spare` more, and answers whether the step answered true. Whatever the test process holds
// besides (descriptors it inherited, at any number) is closed first, so the limit is exact.
bool withSpareDescriptors(int spare, const std::function<bool()>& step) {
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0)
        return false;
    if (child == 0) {
        ::close_range(3, ~0U, 0);
        const rlimit limit{static_cast<rlim_t>(3 + spare), static_cast<rlim_t>(3 + spare)};
        bool ok = ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
        try {
            ok = step() && ok;
        } catch (...) {
            ok = false;
        }
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A tree of 170 levels, copied over a folder of the same name and deleted safely (copied to a
// backup first) by a process with 24 descriptors to spare: each folder is listed whole before
// the walk goes below it (before, every level held its listing open, and at the installer's
// floor of 40 descriptors a bundle was copied only to its tenth level, the copy answering true).
TEST_F(Folders, ADeepTreeIsCopiedAndDeletedWithAFewDescriptors) {
    std::string deep = "deep/ext";
    for (int level = 0; level < 170; ++level) {
        writeFile(onC(deep + "/f" + std::to_string(level)), std::to_string(level));
        deep += "/a";
    }
    writeFile(onC("dst/ext/stale"), "S");
    EXPECT_TRUE(withSpareDescriptors(24, [] { return CDorvOS::CopyFolderReplacing(u"C:\\deep\\ext", u"C:\\dst"); }))
        << "the copy failed";
    EXPECT_EQ(tree(onC("dst/ext")), tree(onC("deep/ext"))) << "the copy is not the tree";
    EXPECT_TRUE(withSpareDescriptors(24, [] { return CDorvOS::DeleteFolderSafely(u"C:\\dst\\ext"); }))
        << "the safe delete failed";
    EXPECT_FALSE(fs::exists(onC("dst/ext")));
    EXPECT_TRUE(fs::is_empty(temp())) << "no backup is left";
}

// A folder of the tree that the user cannot list is not copied as an empty one: the copy that
// replaces a folder fails, and a safe delete (whose backup is such a copy) deletes nothing.
TEST_F(Folders, AFolderThatCannotBeListedIsNotCopiedAsEmpty) {
    writeFile(onC("src/ext/hidden/h"), "H");
    ASSERT_EQ(::chmod(onC("src/ext/hidden").c_str(), 0300), 0);
    zrfc_test::RunAsPlainUser([&] {
        EXPECT_FALSE(CDorvOS::CopyFolderReplacing(u"C:\\src\\ext", u"C:\\dst"));
        EXPECT_FALSE(CDorvOS::DeleteFolderSafely(u"C:\\src\\ext"));
        EXPECT_TRUE(fs::exists(onC("src/ext/f")));
        EXPECT_TRUE(fs::is_empty(temp()));
    });
    ::chmod(onC("src/ext/hidden").c_str(), 0755);
    EXPECT_EQ(readFile(onC("src/ext/hidden/h")), "H");
}

TEST_F(Folders, CreateFolderTreeMakesEveryMissingParent) {
    EXPECT_TRUE(CDorvOS::CreateFolderTree(u"C:\\a\\b\\c\\", true));
    EXPECT_TRUE(fs::is_directory(onC("a/b/c")));
    EXPECT_FALSE(CDorvOS::CreateFolderTree(u"nobackslash", true));
    EXPECT_FALSE(CDorvOS::CreateFolder(u"C:\\x\\y", false));  // parent missing
    EXPECT_TRUE(CDorvOS::CreateFolder(u"C:\\x\\y", true));
}

TEST_F(Folders, EmptinessTests) {
    fs::create_directories(onC("e/only-sub/inner"));
    EXPECT_TRUE(CDorvOS::IsFolderEmpty(u"C:\\missing"));
    EXPECT_TRUE(CDorvOS::IsFolderEmpty(u"C:\\e\\only-sub\\inner"));
    EXPECT_FALSE(CDorvOS::IsFolderEmpty(u"C:\\e"));

    fs::create_directories(onC("x/shared"));
    writeFile(onC("x/.DS_Store"), "");
    bool found = false;
    CDorvStringVector names;
    names.Add(u"Shared");
    EXPECT_TRUE(CDorvOS::IsFolderEmptyExcept(u"C:\\x", names, found));
    EXPECT_TRUE(found);
    writeFile(onC("y/readme.txt"), "r");
    EXPECT_FALSE(CDorvOS::IsFolderEmptyExcept(u"C:\\y", names, found));
    EXPECT_FALSE(found);
    EXPECT_TRUE(CDorvOS::IsFolderEmptyExcept(u"C:\\e\\only-sub\\inner", CDorvStringVector(), found));

    EXPECT_TRUE(CDorvOS::CanReadFolderTree(u"C:\\missing"));
    EXPECT_TRUE(CDorvOS::CanReadFolderTree(u"C:\\src"));
    EXPECT_TRUE(CDorvOS::CanWriteFolderTree(u"C:\\src"));
}

TEST_F(Folders, UniqueNamesKeepTheBaseLength) {
    writeFile(onC("n/temp.tmp"), "");
    writeFile(onC("n/tem2.tmp"), "");
    CDorvString name;
    ASSERT_TRUE(CDorvOS::MakeUniqueFileName(u"C:\\n", u"temp", u"tmp", 260, name));
    EXPECT_EQ(name, u"tem3");
    for (int i = 3; i <= 9; ++i)
        writeFile(onC("n/tem" + std::to_string(i) + ".tmp"), "");
    ASSERT_TRUE(CDorvOS::MakeUniqueFileName(u"C:\\n", u"temp", u"tmp", 260, name));
    EXPECT_EQ(name, u"te10");
    EXPECT_TRUE(CDorvOS::IsFolderWritable(u"C:\\n"));
    EXPECT_FALSE(fs::exists(onC("n/te10.tmp")));  // the scratch file is gone again
}

TEST_F(Folders, TemporaryFilesAndFoldersAreCreatedFresh) {
    const CDorvPath file = CDorvOS::MakeTempFilePath(u"xml");
    const CDorvPath file2 = CDorvOS::MakeTempFilePath(u"xml");
    ASSERT_FALSE(file.empty());
    EXPECT_NE(file, file2);
    const std::u16string name = file.GetFileName();
    EXPECT_EQ(name.substr(0, 3), u"xml");
    // The name is reserved by an empty file in the temporary folder.
    EXPECT_TRUE(fs::is_regular_file(fs::path(temp()) / std::string(name.begin(), name.end())));
    const CDorvPath folder = CDorvOS::MakeTempFolderPath(u"delFolder");
    ASSERT_FALSE(folder.empty());
    EXPECT_TRUE(CDorvOS::IsFolder(folder));
}

TEST_F(Folders, FileWrappersAnswerByTheInstallersRules) {
    writeFile(onC("w/file.txt"), "abc");
    bool denied = true;
    EXPECT_TRUE(CDorvOS::FileExists(u"C:\\w\\file.txt"));
    EXPECT_TRUE(CDorvOS::FileExists(u"file:///C:/w/file.txt"));
    EXPECT_TRUE(CDorvOS::FileExists(u"C:\\w"));  // a folder counts
    EXPECT_FALSE(CDorvOS::FileExistsEx(u"C:\\w\\none", denied));
    EXPECT_FALSE(denied);
    EXPECT_TRUE(CDorvOS::PathExists(u"C:"));
    EXPECT_TRUE(CDorvOS::PathExists(u"c:\\"));
    EXPECT_FALSE(CDorvOS::PathExists(u"Q:"));
    EXPECT_TRUE(CDorvOS::IsReadOnly(u"C:\\w\\none"));
    EXPECT_TRUE(CDorvOS::DeleteFile(u"C:\\w\\none"));
    EXPECT_TRUE(CDorvOS::CanOpenFile(u"file:///C:/w/file.txt"));
    EXPECT_FALSE(CDorvOS::CanOpenForWrite(u"C:\\w\\none"));
    EXPECT_FALSE(fs::exists(onC("w/none")));

    fs::permissions(onC("w/file.txt"), fs::perms::owner_read);
    EXPECT_TRUE(CDorvOS::IsReadOnly(u"C:\\w\\file.txt"));
    EXPECT_TRUE(CDorvOS::MakeFileWritable(u"C:\\w\\file.txt"));
    EXPECT_FALSE(CDorvOS::IsReadOnly(u"C:\\w\\file.txt"));

    const auto written = fs::file_time_type::clock::now() - std::chrono::hours(50);
    fs::last_write_time(onC("w/file.txt"), written);
    EXPECT_TRUE(CDorvOS::CopyFile(u"C:\\w\\file.txt", u"C:\\w2\\deep\\copy.txt"));
    EXPECT_EQ(readFile(onC("w2/deep/copy.txt")), "abc");
    EXPECT_EQ(fs::last_write_time(onC("w2/deep/copy.txt")), written) << "a copy keeps the time";
    EXPECT_TRUE(CDorvOS::MoveFile(u"C:\\w2\\deep\\copy.txt", u"C:\\w2\\moved.txt"));
    writeFile(onC("w2/other.txt"), "o");
    EXPECT_FALSE(CDorvOS::MoveFile(u"C:\\w2\\moved.txt", u"C:\\w2\\other.txt"));  // no replace
    EXPECT_EQ(readFile(onC("w2/other.txt")), "o");
    EXPECT_TRUE(CDorvOS::RenameFile(u"C:\\w2\\moved.txt", u"C:\\w2\\other.txt"));
    EXPECT_EQ(readFile(onC("w2/other.txt")), "abc");
}

// A copy killed part-way (here by the file size limit, whose signal ends the process in the middle
// of a write) leaves nothing in the target's folder: neither a part of the target nor a file of
// another name that the installation's journal would not know of. A copy over an existing file
// leaves that file as it was until the copy is whole, then only the copy.
TEST_F(Folders, ACopyKilledPartWayLeavesNoFileBehind) {
    writeFile(onC("big/source.bin"), std::string(1 << 20, 'x'));
    fs::create_directories(onC("to"));
    writeFile(onC("over/target.bin"), "old");
    for (const char* target : {"C:\\to\\target.bin", "C:\\over\\target.bin"}) {
        SCOPED_TRACE(target);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const rlimit limit{64 * 1024, 64 * 1024};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            CDorvOS::CopyFile(u"C:\\big\\source.bin", W(target));
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(child, ::waitpid(child, &status, 0));
        ASSERT_TRUE(WIFSIGNALED(status)) << "the copy was not cut off";
        EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
    }
    const auto names = [](const fs::path& folder) {
        std::set<std::string> out;
        for (const auto& e : fs::directory_iterator(folder))
            out.insert(e.path().filename().string());
        return out;
    };
    EXPECT_EQ(names(onC("to")), std::set<std::string>{});
    EXPECT_EQ(names(onC("over")), std::set<std::string>{"target.bin"});
    EXPECT_EQ(readFile(onC("over/target.bin")), "old");
    EXPECT_TRUE(CDorvOS::CopyFile(u"C:\\big\\source.bin", u"C:\\over\\target.bin"));
    EXPECT_EQ(names(onC("over")), std::set<std::string>{"target.bin"});
    EXPECT_EQ(readFile(onC("over/target.bin")).size(), size_t(1) << 20);
}

// A file moved to another file system (here a tmpfs mounted over a folder of drive C:, in a mount
// namespace of a child's own, which needs root as CI has) arrives whole with its mode and time and
// is gone from where it was; a move onto a file that stands there, a folder's move and a move
// whose old name cannot be removed (a file system mounted read-only) or that finds no room fail
// and change nothing.
TEST_F(Folders, AFileIsMovedToAnotherFileSystem) {
    writeFile(onC("here/a.bin"), std::string(300000, 'a'));
    ::chmod(onC("here/a.bin").c_str(), 0640);
    const auto written = fs::file_time_type::clock::now() - std::chrono::hours(30);
    fs::last_write_time(onC("here/a.bin"), written);
    writeFile(onC("here/b.txt"), "b");
    writeFile(onC("here/sub/c"), "c");
    fs::create_directories(onC("there"));
    fs::create_directories(onC("fixed"));
    const std::string problems = suite::test::inChild([&]() -> std::string {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", onC("there").c_str(), "tmpfs", 0, "size=4m") != 0 ||
            ::mount("tmpfs", onC("fixed").c_str(), "tmpfs", 0, "size=1m") != 0)
            return std::string("a tmpfs of the child's own needs root: ") + std::strerror(errno);
        std::string out;
        const auto check = [&](bool ok, const char* what) {
            if (!ok)
                out += std::string(what) + "; ";
        };
        writeFile(onC("there/b.txt"), "standing");
        writeFile(onC("fixed/f"), "F");
        if (::mount(nullptr, onC("fixed").c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
            return std::string("remount read-only: ") + std::strerror(errno);
        check(CDorvOS::MoveFile(u"C:\\here\\a.bin", u"C:\\there\\a.bin"), "the move answered false");
        check(!fs::exists(onC("here/a.bin")), "the old name stayed");
        check(readFile(onC("there/a.bin")) == std::string(300000, 'a'), "the content did not arrive");
        struct stat st {};
        check(::stat(onC("there/a.bin").c_str(), &st) == 0 && (st.st_mode & 07777) == 0640, "the mode changed");
        check(fs::last_write_time(onC("there/a.bin")) == written, "the time changed");
        check(!CDorvOS::MoveFile(u"C:\\here\\b.txt", u"C:\\there\\b.txt"), "a move replaced a file");
        check(readFile(onC("here/b.txt")) == "b" && readFile(onC("there/b.txt")) == "standing", "a refused move changed a file");
        check(!CDorvOS::MoveFile(u"C:\\here\\sub", u"C:\\there\\sub"), "a folder was moved");
        check(readFile(onC("here/sub/c")) == "c" && !fs::exists(onC("there/sub")), "a folder's refused move changed it");
        check(!CDorvOS::MoveFile(u"C:\\fixed\\f", u"C:\\there\\f"), "a move whose old name stayed answered true");
        check(readFile(onC("fixed/f")) == "F" && !fs::exists(onC("there/f")), "the file is in two places");
        // More than the other file system has room for: the file stays, nothing is left there.
        writeFile(onC("here/big"), std::string(5 << 20, 'z'));
        check(!CDorvOS::MoveFile(u"C:\\here\\big", u"C:\\there\\big"), "a move without room answered true");
        check(readFile(onC("here/big")).size() == size_t(5) << 20, "a move without room lost the file");
        check(!fs::exists(onC("there/big")) && fs::space(onC("there")).available > (size_t(3) << 20),
              "a move without room left a part behind");
        return out;
    });
    EXPECT_EQ(problems, "");
}

TEST_F(Folders, ListFolderGivesFullPathsAndKinds) {
    CDorvFolderEntryList entries;
    CDorvOS::ListFolder(u"C:\\src\\ext", entries);
    ASSERT_EQ(entries.size(), 2u);
    std::set<std::pair<std::u16string, bool>> got;
    for (const auto& e : entries)
        got.insert({e.path, e.isFolder});
    EXPECT_EQ(got, (std::set<std::pair<std::u16string, bool>>{{u"C:\\src\\ext\\f", false},
                                                              {u"C:\\src\\ext\\s", true}}));
}

}  // namespace
