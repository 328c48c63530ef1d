// replace cut off at each of its changes of the file system, with a link another user plants at
// the target's name at each of them, as a second user, on a disk that fills, and on targets that
// are no files. The real program, with the test shim tools/testsupport/FileStepShim.cpp
// preloaded where a step is chosen.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "platform/process/Process.h"
#include "platform/testsupport/TempDir.h"
#include "tools/replace/tests/Replacement.h"

namespace {

using namespace replace_test;

// The replacements the step tests go through: a target with its temporary name beside it, one
// whose temporary name is in the folder above (the point is in the folder's name), a new target,
// two replaced by a second user in that user's folder, which it may list or only work in, an old
// and a new target on a file system that can neither make files without a name nor exchange two
// names (as NFS), and an old target where only the exchange is refused.
std::vector<Replacement> replacements() {
    std::vector<Replacement> all{
        inFolder(testFolder() / "p", "Plugins/a.dll", "Plugins/a.tmp", "old plug-in"),
        inFolder(testFolder() / "d", "Data.old/file", "Data.tmp", std::string(200000, 'o')),
        inFolder(testFolder() / "n", "Plugins/a.dll", "Plugins/a.tmp", ""),
        inFolder(testFolder() / "u", "Plugins/a.dll", "Plugins/a.tmp", "nobody's old plug-in"),
        inFolder(testFolder() / "w", "Plugins/a.dll", "Plugins/a.tmp", "in a folder nobody may not list"),
        inFolder(testFolder() / "f", "Plugins/a.dll", "Plugins/a.tmp", "without files of no name"),
        inFolder(testFolder() / "g", "Plugins/a.dll", "Plugins/a.tmp", ""),
        inFolder(testFolder() / "x", "Plugins/a.dll", "Plugins/a.tmp", "without exchanges"),
    };
    all[5].noUnnamedFiles = all[6].noUnnamedFiles = true;
    all[5].noExchange = all[6].noExchange = all[7].noExchange = true;
    all[1].source = testFolder() / "d" / "new";
    for (Replacement* r : {&all[3], &all[4]}) {
        r->user = "nobody";
        r->mode = 0600;
    }
    all[4].folderMode = 0300;
    ::chmod(testFolder().c_str(), 0711);
    return all;
}

}  // namespace

// Cut off before each of its changes (and so after the one before), a run leaves the target's
// name holding the old file or the new copy whole (a new target: the new copy or nothing); the
// next run removes what it left and replaces the target, so that only the new copy is left,
// with the old target's mode, and says nothing unless the new copy was gone (then it says why
// it changed nothing). The next run cut off too at each of its changes changes nothing of that:
// the run after it does the same.
TEST(ReplaceCutOff, EveryStepLeavesTheOldFileOrTheNewCopyWholeAfterTheNextRun) {
    const std::vector<Replacement> all = replacements();
    for (const Replacement& r : all) {
        SCOPED_TRACE(r.target.string() + (r.user.empty() ? "" : " as " + r.user));
        const long steps = stepsOf(r);
        ASSERT_GT(steps, 3);
        for (long step = 1; step <= steps; ++step) {
            const std::string context = "cut off at change " + std::to_string(step);
            r.setUp();
            ASSERT_EQ(r.run(step), kKilled) << context;
            const std::string left = contentOf(r.target);
            EXPECT_TRUE(left == (r.oldContent.empty() ? "<none>" : r.oldContent) || left == r.newContent) << context;
            const bool sourceLeft = fs::exists(r.source);
            EXPECT_EQ(r.run(), 0) << context;
            r.expectReplaced(context);
            if (sourceLeft) {
                EXPECT_EQ(r.errors, "") << context;
            } else {
                EXPECT_NE(r.errors.find("was not replaced: the new copy"), std::string::npos) << context << r.errors;
            }
        }
        // The next run cut off as well: the run after that (for the first replacement; the
        // others take the same steps).
        if (&r != &all.front()) continue;
        for (long step = 1; step <= steps; step += 2) {
            for (long again = 1; again <= steps; ++again) {
                const std::string context =
                    "cut off at change " + std::to_string(step) + ", then at " + std::to_string(again);
                r.setUp();
                ASSERT_EQ(r.run(step), kKilled) << context;
                if (r.run(again) != kKilled) break;
                EXPECT_EQ(r.run(), 0) << context;
                r.expectReplaced(context);
            }
        }
    }
}

// Another user who may write the target's folder plants a link at the target's name, to a
// private file of the user who runs replace, just before any of its changes: the private file
// is never written and keeps its mode, replace neither follows nor replaces the link, and the old
// target stays whole (under its temporary name when the link took its name). The next run does
// not write through the link either.
TEST(ReplaceCutOff, ALinkPlantedAtTheTargetsNameIsNeverWrittenThrough) {
    const fs::path notes = testFolder() / "notes.txt";
    for (const Replacement& r : replacements()) {
        if (!r.user.empty()) continue;
        SCOPED_TRACE(r.target.string());
        const long steps = stepsOf(r);
        for (long step = 1; step <= steps + 1; ++step) {
            const std::string context = "link planted before change " + std::to_string(step);
            r.setUp();
            writeFile(notes, "private notes");
            ::chmod(notes.c_str(), 0600);
            EXPECT_EQ(r.run(step, "link:" + r.target.string() + "=" + notes.string()), 0) << context;
            for (int again = 0; again < 2; ++again) {
                EXPECT_EQ(readFile(notes), "private notes") << context;
                EXPECT_EQ(infoOf(notes).st_mode & 07777, mode_t(0600)) << context;
                if (fs::is_symlink(r.target)) {
                    EXPECT_EQ(fs::read_symlink(r.target), notes) << context;
                    if (!r.oldContent.empty()) {
                        EXPECT_EQ(contentOf(r.temporary), r.oldContent) << context;
                    }
                    EXPECT_EQ(contentOf(r.source), r.newContent) << context;
                } else {
                    EXPECT_EQ(contentOf(r.target), r.newContent) << context;
                }
                EXPECT_EQ(r.run(), 0) << context;
            }
        }
    }
}

// The target's folder is moved away just before any of the changes, and an empty folder takes
// its path: replace goes on in the folder it opened and writes nothing into the new one; the
// moved folder holds the old target or the new copy whole.
TEST(ReplaceCutOff, AFolderMovedMeanwhileIsTheOneWorkedIn) {
    const Replacement r = replacements().front();
    const fs::path folder = r.target.parent_path(), moved = r.folder / "moved";
    const long steps = stepsOf(r);
    for (long step = 1; step <= steps; ++step) {
        const std::string context = "folder moved before change " + std::to_string(step);
        r.setUp();
        EXPECT_EQ(r.run(step, "move:" + folder.string() + "=" + moved.string()), 0) << context;
        ASSERT_TRUE(fs::is_directory(folder)) << context;
        EXPECT_TRUE(fs::is_empty(folder)) << context;
        const std::string left = contentOf(moved / r.target.filename());
        EXPECT_TRUE(left == r.oldContent || left == r.newContent) << context;
    }
}

// The file put in place keeps the target's mode and, run by root, its owner and group.
TEST(ReplaceCutOff, TheNewCopyTakesTheTargetsModeAndOwner) {
    const passwd* nobody = ::getpwnam("nobody");
    const group* nogroup = ::getgrnam("nogroup");
    ASSERT_TRUE(nobody && nogroup);
    struct Case {
        mode_t mode;
        uid_t owner;
        gid_t group;
    };
    for (const Case c : {Case{0600, nobody->pw_uid, nogroup->gr_gid}, Case{0444, 0, 0}, Case{02750, 0, nogroup->gr_gid},
                         Case{0604, nobody->pw_uid, 0}}) {
        Replacement r = inFolder(testFolder() / "m", "a.dll", "a.tmp", "old");
        r.mode = c.mode;
        r.setUp();
        ASSERT_EQ(::chown(r.target.c_str(), c.owner, c.group), 0);
        ASSERT_EQ(::chmod(r.target.c_str(), c.mode), 0);
        EXPECT_EQ(r.run(), 0);
        const struct stat info = infoOf(r.target);
        EXPECT_EQ(info.st_mode & 07777, c.mode);
        EXPECT_EQ(info.st_uid, c.owner);
        EXPECT_EQ(info.st_gid, c.group);
        EXPECT_EQ(contentOf(r.target), r.newContent);
    }
}

// A target that is a folder, a link or a named pipe is no file to replace: nothing changes.
TEST(ReplaceCutOff, ATargetThatIsNoFileIsRefused) {
    const fs::path notes = testFolder() / "notes.txt";
    for (const std::string kind : {"folder", "link", "pipe"}) {
        Replacement r = inFolder(testFolder() / kind, "d.dll", "d.tmp", "");
        r.setUp();
        writeFile(notes, "private notes");
        if (kind == "folder") writeFile(r.target / "inside", "kept");
        if (kind == "link") fs::create_symlink(notes, r.target);
        if (kind == "pipe") {
            ASSERT_EQ(::mkfifo(r.target.c_str(), 0600), 0);
        }
        const auto before = namesIn(r.folder);
        EXPECT_EQ(r.run(), 0) << kind;
        EXPECT_EQ(namesIn(r.folder), before) << kind;
        EXPECT_EQ(contentOf(r.source), r.newContent) << kind;
        EXPECT_EQ(readFile(notes), "private notes") << kind;
        if (kind == "folder") {
            EXPECT_EQ(readFile(r.target / "inside"), "kept");
        } else if (kind == "link") {
            EXPECT_EQ(fs::read_symlink(r.target), notes);
        }
    }
}

// On a disk (a tmpfs of 64 KiB in a mount namespace of replace's own) that has no room for the
// new copy beside the old target, nothing changes there, the new copy is kept and the run says
// why; with room, the new copy is in place and nothing else is left. A target on a disk of its
// own whose temporary name is outside it (the point is in the folder's name) is replaced.
TEST(ReplaceCutOff, ADiskWithoutRoomForTheNewCopyKeepsBothFiles) {
    const fs::path disk = testFolder() / "disk.old";
    fs::create_directory(disk);
    struct Case {
        std::string target;
        size_t size;
        std::string listing;  // each file of the disk: its name, size and first byte
        bool sourceKept;
    };
    for (const Case& c : {Case{"a.dll", 40000, "a.dll 40000 o\n", true}, Case{"a.dll", 1000, "a.dll 1000 n\n", false},
                          Case{"file", 1000, "file 1000 n\n", false}}) {
        const fs::path source = testFolder() / "rpl1A.tmp", errors = testFolder() / "errors";
        writeFile(source, std::string(c.size, 'n'));
        const std::string script =
            "mount -t tmpfs -o size=64k tmpfs \"$1\" && head -c 40000 /dev/zero | tr '\\0' o > \"$1/$5\" && "
            "\"$2\" \"\\\"$1/$5\\\"\" \"\\\"$3\\\"\" 2> \"$4\" && cd \"$1\" && for f in .* *; do "
            "case \"$f\" in .|..) continue;; esac; [ -e \"$f\" ] || continue; "
            "echo \"$f $(wc -c < \"$f\") $(head -c 1 \"$f\")\"; done";
        int out[2];
        ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
        platform::process::SpawnOptions options;
        options.standardOutput = out[1];
        const auto pid = platform::process::spawn(
            "/usr/bin/unshare",
            {"-m", "--propagation", "private", "/bin/sh", "-c", script, "sh", disk.string(), REPLACE_PROGRAM,
             source.string(), errors.string(), c.target},
            options);
        ::close(out[1]);
        ASSERT_TRUE(pid);
        std::string listing;
        char buffer[256];
        for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) listing.append(buffer, size_t(n));
        ::close(out[0]);
        EXPECT_EQ(platform::process::waitForExit(*pid), 0);
        EXPECT_EQ(listing, c.listing) << c.size;
        EXPECT_EQ(fs::exists(source), c.sourceKept) << c.size;
        const std::string said = readFile(errors);
        if (c.sourceKept) {
            EXPECT_NE(said.find("a.dll was not replaced: the new copy cannot be written beside it: No space left on device"),
                      std::string::npos)
                << said;
        } else {
            EXPECT_EQ(said, "") << c.size;
        }
        EXPECT_EQ(namesIn(testFolder()), (std::set<std::string>{"disk.old", "errors", c.sourceKept ? "rpl1A.tmp" : "disk.old"}));
    }
}
