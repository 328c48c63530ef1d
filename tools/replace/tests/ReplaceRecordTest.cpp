// What a run cut off leaves in its record, and what the next runs take it for: a user's file
// under the temporary name that took the old target's freed inode, and a run killed while the
// next one starts. The real program, with the test shim tools/testsupport/FileStepShim.cpp
// preloaded where a step is chosen.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include "platform/process/Process.h"
#include "platform/testsupport/TempDir.h"
#include "tools/replace/tests/Replacement.h"

namespace {

using namespace replace_test;

constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;
constexpr uid_t kOtherUser = 2001;
constexpr gid_t kSharedGroup = 2100;

const std::string kNotes = "his own notes";

// What a user does after a run was cut off: saves the target as an editor does (a new file
// renamed over it: the old target's inode is freed), deletes it or leaves it, and then writes a
// file of his own under the temporary name in place of what is there (on ext4 it gets a freed
// inode).
enum class Target { Saved, Deleted, Left };
std::string userAfterTheCut(const Replacement& r, Target target) {
    const std::string folder = r.target.parent_path().string();
    return "cd '" + folder + "' && umask 007 && " +
           (target == Target::Saved     ? "printf edited > a.dll.new && mv -f a.dll.new a.dll && "
            : target == Target::Deleted ? "rm -f a.dll && "
                                        : "") +
           "rm -f a.tmp && printf '" + kNotes + "' > a.tmp";
}

// A replacement of nobody's target in a folder of the group kSharedGroup (2770), which nobody and
// user kOtherUser are in, each with that group only.
Replacement inGroupFolder() {
    ::chmod(testFolder().c_str(), 0711);
    Replacement r = inFolder(testFolder() / "g", "Plugins/a.dll", "Plugins/a.tmp", "nobody's old plug-in");
    r.user = "nobody";
    r.group = kSharedGroup;
    r.mode = 0660;
    r.alsoSetUp = [target = r.target] {
        ASSERT_EQ(::chown(target.parent_path().c_str(), 0, kSharedGroup), 0);
        ASSERT_EQ(::chmod(target.parent_path().c_str(), 02770), 0);
        ASSERT_EQ(::chown(target.c_str(), kNobody, kSharedGroup), 0);
    };
    return r;
}

}  // namespace

// A run cut off at any of its changes (the copy among them); the user then saves the target or
// deletes it and writes a file of his own under the temporary name: the next run puts the new
// copy in place and leaves his file as he wrote it, whether or not it got the old target's
// inode. Run by root and by nobody in their own folder, and by nobody in a group folder where
// the file under the temporary name is another user's.
TEST(ReplaceRecord, AUsersFileUnderTheTemporaryNameIsNeverTakenForTheOldTarget) {
    std::vector<Replacement> all{inFolder(testFolder() / "r", "Plugins/a.dll", "Plugins/a.tmp", "root's old plug-in"),
                                 inFolder(testFolder() / "n", "Plugins/a.dll", "Plugins/a.tmp", "nobody's old plug-in"),
                                 inGroupFolder()};
    all[1].user = "nobody";
    all[1].mode = 0644;
    ::chmod(testFolder().c_str(), 0711);
    int reused = 0;
    for (const Replacement& r : all) {
        const bool group = r.group != 0;
        SCOPED_TRACE(r.folder.filename().string());
        const long steps = stepsOf(r);
        ASSERT_GT(steps, 3);
        const uid_t writer = group ? kOtherUser : r.user.empty() ? 0 : kNobody;
        const gid_t writerGroup = group ? kSharedGroup : kNogroup;
        for (long step = 1; step <= steps; ++step) {
            for (const bool saved : {true, false}) {
                const std::string context =
                    "cut off at change " + std::to_string(step) + (saved ? ", target saved" : ", target deleted");
                r.setUp();
                const ino_t oldInode = infoOf(r.target).st_ino;
                ASSERT_EQ(r.run(step), kKilled) << context;
                ASSERT_EQ(shellAs(userAfterTheCut(r, saved ? Target::Saved : Target::Deleted), writer, writerGroup), 0) << context;
                reused += infoOf(r.temporary).st_ino == oldInode;
                if (!fs::exists(r.source)) writeFile(r.source, r.newContent);
                ::chmod(r.source.c_str(), kSourceMode);
                EXPECT_EQ(r.run(), 0) << context;
                EXPECT_EQ(contentOf(r.target), r.newContent) << context << r.errors;
                EXPECT_EQ(contentOf(r.temporary), kNotes) << context << r.errors;
                EXPECT_EQ(infoOf(r.temporary).st_uid, writer) << context;
                EXPECT_EQ(namesIn(r.target.parent_path()), (std::set<std::string>{"a.dll", "a.tmp"})) << context;
                EXPECT_FALSE(fs::exists(r.source)) << context;
                EXPECT_EQ(r.errors.find("was not replaced"), std::string::npos) << context << r.errors;
            }
        }
    }
    // On ext4 most of these files get the old target's inode; a tmpfs never gives one again.
    RecordProperty("files under the temporary name with the old target's inode", reused);
}

// A run killed while it copies a large new copy, and the next run started at once (the dying
// run still holds its record): the next run puts its own new copy in place. The user then writes
// a file of his own under the temporary name (on ext4 it gets the inode of the old target, which
// the next run deleted); the run after settles what the killed run left and leaves his file alone.
TEST(ReplaceRecord, ARunKilledAsTheNextStartsIsSettledByTheRunAfter) {
    Replacement r = inFolder(testFolder() / "k", "Plugins/a.dll", "Plugins/a.tmp", "old plug-in");
    r.newContent = std::string(size_t(64) << 20, 'n');
    const fs::path second = r.folder / "Data" / "rpl2B.tmp";
    const fs::path record = r.target.parent_path() / ".a.dll.replace-0-run";
    for (int attempt = 0; attempt < 3; ++attempt) {
        const std::string context = "attempt " + std::to_string(attempt);
        r.setUp();
        writeFile(second, "the second copy");
        const auto dying = platform::process::spawn(REPLACE_PROGRAM, {quoted(r.target), quoted(r.source)});
        ASSERT_TRUE(dying);
        for (int wait = 0; wait < 60000 && !fs::exists(record); ++wait) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ::kill(*dying, SIGKILL);
        const auto next = platform::process::spawn(REPLACE_PROGRAM, {quoted(r.target), quoted(second)});
        ASSERT_TRUE(next);
        platform::process::waitForExit(*dying);
        EXPECT_EQ(platform::process::waitForExit(*next), 0) << context;
        EXPECT_EQ(contentOf(r.target), "the second copy") << context;
        EXPECT_FALSE(fs::exists(second)) << context;

        ASSERT_EQ(shellAs(userAfterTheCut(r, Target::Left)), 0) << context;
        writeFile(r.source, "the third copy");
        EXPECT_EQ(r.run(), 0) << context;
        EXPECT_EQ(contentOf(r.target), "the third copy") << context << r.errors;
        EXPECT_EQ(contentOf(r.temporary), kNotes) << context << r.errors;
        EXPECT_EQ(namesIn(r.target.parent_path()), (std::set<std::string>{"a.dll", "a.tmp"})) << context;
    }
}
