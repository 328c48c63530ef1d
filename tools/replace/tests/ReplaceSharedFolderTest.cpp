// replace among other users and other runs: another user who takes the target's name the moment
// it could be free, names others made first beside the target, a user's write after a run cut
// off, two targets that share a temporary name, what a run says when it changes nothing, and the
// ACL and extended attributes the target keeps. The real program, with the test shim
// tools/testsupport/FileStepShim.cpp preloaded where a step is chosen.
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <filesystem>

#include "platform/process/Process.h"
#include "platform/testsupport/TempDir.h"
#include "tools/replace/tests/Replacement.h"

namespace {

using namespace replace_test;

constexpr uid_t kNobody = 65534;

// A replacement of root's target in a sticky folder all may write (another user can make names
// in it, but neither rename nor delete root's files).
Replacement inStickyFolder(const std::string& name, const std::string& oldContent) {
    ::chmod(testFolder().c_str(), 0711);
    Replacement r = inFolder(testFolder() / "s", "Shared/" + name, "Shared/a.tmp", oldContent);
    r.folderMode = 01777;
    r.mode = 0644;
    return r;
}

}  // namespace

// At each of replace's changes another user creates a file under the target's name, the moment
// the name would be free: the name never is, so the target stays root's old file or becomes the
// new copy, and the next run replaces it. Where there was no target, the other user may get the
// name first: then the run says that it did not replace it.
TEST(ReplaceSharedFolder, AnotherUserTakingTheTargetsNameGetsNothing) {
    for (const std::string old : {"root's old file", ""}) {
        const Replacement r = inStickyFolder("a.dll", old);
        SCOPED_TRACE(old.empty() ? "a new target" : "an old target");
        const long steps = stepsOf(r);
        ASSERT_GT(steps, 3);
        for (long step = 1; step <= steps + 1; ++step) {
            const std::string context = "another user creates the name before change " + std::to_string(step);
            r.setUp();
            EXPECT_EQ(r.run(step, "create:" + r.target.string() + "=" + std::to_string(kNobody)), 0) << context;
            const std::string left = contentOf(r.target);
            if (left == "65534's file") {
                EXPECT_TRUE(old.empty()) << context;
                EXPECT_TRUE(says(r.errors, "was not replaced: something took its name meanwhile")) << context << r.errors;
                EXPECT_EQ(contentOf(r.source), r.newContent) << context;
                continue;
            }
            EXPECT_TRUE(left == old || left == r.newContent) << context;
            EXPECT_EQ(infoOf(r.target).st_uid, 0u) << context;
            EXPECT_EQ(r.errors, "") << context;
            if (left == old) {
                EXPECT_EQ(r.run(), 0) << context;
            }
            r.expectReplaced(context);
        }
    }
}

// After a run cut off at any of its changes, the user writes the target (in place, as an editor
// saves, or by copying the old file back from its temporary name): the next run replaces what
// stands there now, with and without files of no name.
TEST(ReplaceSharedFolder, AfterARunCutOffAndAUsersWriteTheNextRunReplacesTheTarget) {
    for (const bool unnamed : {true, false}) {
        Replacement r = inFolder(testFolder() / "e", "Plugins/a.dll", "Plugins/a.tmp", "old plug-in");
        r.noUnnamedFiles = !unnamed;
        const long steps = stepsOf(r);
        for (long step = 1; step <= steps; ++step) {
            for (const bool copyBack : {false, true}) {
                const std::string context = std::string(unnamed ? "" : "without files of no name, ") + "cut off at change " +
                                            std::to_string(step) + (copyBack ? ", old file copied back" : ", edited");
                r.setUp();
                ASSERT_EQ(r.run(step), kKilled) << context;
                if (copyBack && fs::exists(r.temporary)) {
                    fs::copy_file(r.temporary, r.target, fs::copy_options::overwrite_existing);
                } else {
                    writeFile(r.target, "the user's edit");
                }
                ::chmod(r.target.c_str(), r.mode);
                writeFile(r.source, r.newContent);
                EXPECT_EQ(r.run(), 0) << context;
                r.expectReplaced(context);
                EXPECT_EQ(r.errors, "") << context;
            }
        }
    }
}

// Names others made beside the target first, a run of root's cut off there, another user's lock
// on what an earlier run left, a file of the user's under the temporary name, a temporary name
// on another file system: none of them stops the run of the target's owner (another user, in a
// sticky folder), which says what it left alone.
TEST(ReplaceSharedFolder, WhatOthersLeftBesideTheTargetStopsNoRun) {
    struct Case {
        std::string what;
        std::vector<std::string> planted;  // made first by root, who is another user here
        std::string leftAlone;             // a name the run says it left alone
    };
    const std::vector<Case> cases{
        {"names of an earlier form", {".a.dll.replace-old", ".a.dll.replace-new"}, ".a.dll.replace-old"},
        {"names of runs", {".a.dll.replace-0-run", ".a.dll.replace-0-new", ".a.dll.replace-1-run"}, ".a.dll.replace-1-run"},
        {"a locked leftover of the user's", {}, ""},
        {"the user's own file under the temporary name", {}, ""},
    };
    for (const Case& c : cases) {
        Replacement r = inStickyFolder("a.dll", "nobody's old plug-in");
        r.user = "nobody";
        r.mode = 0644;
        r.setUp();
        ASSERT_EQ(::chmod(r.folder.c_str(), 0755), 0);
        ASSERT_EQ(::chown(r.target.parent_path().c_str(), 0, 0), 0);
        ASSERT_EQ(::chmod(r.target.parent_path().c_str(), 01777), 0);
        const fs::path shared = r.target.parent_path();
        for (const std::string& name : c.planted) {
            writeFile(shared / name, "1 2\n");
            ::chmod((shared / name).c_str(), 0600);
        }
        int held = -1;
        if (c.what == "a locked leftover of the user's") {
            writeFile(shared / ".a.dll.replace-new", r.newContent);
            ASSERT_EQ(::chown((shared / ".a.dll.replace-new").c_str(), kNobody, kNobody), 0);
            held = ::open((shared / ".a.dll.replace-new").c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_EQ(::flock(held, LOCK_EX), 0);
        }
        if (c.what == "the user's own file under the temporary name") {
            writeFile(r.temporary, "nobody's notes");
            ASSERT_EQ(::chown(r.temporary.c_str(), kNobody, kNobody), 0);
        }
        EXPECT_EQ(r.run(), 0) << c.what;
        EXPECT_EQ(contentOf(r.target), r.newContent) << c.what;
        EXPECT_EQ(infoOf(r.target).st_uid, kNobody) << c.what;
        EXPECT_FALSE(fs::exists(r.source)) << c.what;
        for (const std::string& name : c.planted) EXPECT_EQ(readFile(shared / name), "1 2\n") << c.what << name;
        if (!c.leftAlone.empty()) {
            EXPECT_TRUE(says(r.errors, "left " + c.leftAlone + " beside a.dll alone")) << c.what << r.errors;
        } else {
            EXPECT_EQ(r.errors, "") << c.what;
        }
        if (held >= 0) {
            EXPECT_FALSE(fs::exists(shared / ".a.dll.replace-new")) << c.what;
            ::close(held);
        }
        if (c.what == "the user's own file under the temporary name") {
            EXPECT_EQ(readFile(r.temporary), "nobody's notes");
        }
    }
}

// A run of root's on a user's target, cut off at any of its changes, leaves names the user's
// next run cannot remove (in a sticky folder): that run replaces the target all the same and
// says what it left; root's next run removes them.
TEST(ReplaceSharedFolder, ARootRunsLeftoversStopNoRunOfTheUsers) {
    Replacement r = inStickyFolder("a.dll", "nobody's old plug-in");
    const long steps = stepsOf(r);
    for (long step = 1; step <= steps; ++step) {
        const std::string context = "root's run cut off at change " + std::to_string(step);
        r.user.clear();
        r.setUp();
        ASSERT_EQ(::chown(r.target.c_str(), kNobody, kNobody), 0);
        ASSERT_EQ(::chown(r.source.parent_path().c_str(), kNobody, kNobody), 0);
        ASSERT_EQ(::chown(r.source.c_str(), kNobody, kNobody), 0);
        ASSERT_EQ(r.run(step), kKilled) << context;
        if (!fs::exists(r.source)) writeFile(r.source, r.newContent);
        ASSERT_EQ(::chown(r.source.c_str(), kNobody, kNobody), 0);
        r.user = "nobody";
        EXPECT_EQ(r.run(), 0) << context;
        EXPECT_EQ(contentOf(r.target), r.newContent) << context;
        EXPECT_EQ(infoOf(r.target).st_uid, kNobody) << context;
        EXPECT_FALSE(fs::exists(r.source)) << context;
        if (r.errors != "") {
            EXPECT_EQ(r.errors, "replace: left .a.dll.replace-0-run beside a.dll alone: it is another user's\n")
                << context;
        }
        r.user.clear();
        writeFile(r.source, r.newContent);
        EXPECT_EQ(r.run(), 0) << context;
        r.expectReplaced(context);
    }
}

// a.dll and a.exe share the temporary name a.tmp: replaced at once, both are replaced; a run of
// a.exe cut off at any of its changes stops no run of a.dll.
TEST(ReplaceSharedFolder, TwoTargetsSharingATemporaryNameAreBothReplaced) {
    Replacement dll = inFolder(testFolder() / "t", "Plugins/a.dll", "Plugins/a.tmp", "old dll");
    Replacement exe = inFolder(testFolder() / "t", "Plugins/a.exe", "Plugins/a.tmp", "old exe");
    exe.source = testFolder() / "t" / "Data" / "rpl2B.tmp";
    exe.newContent = std::string(200000, 'x') + "end of the new exe";
    auto setUpBoth = [&] {
        dll.setUp();
        writeFile(exe.target, exe.oldContent);
        ::chmod(exe.target.c_str(), exe.mode);
        writeFile(exe.source, exe.newContent);
    };
    for (int attempt = 0; attempt < 20; ++attempt) {
        setUpBoth();
        std::vector<pid_t> runs;
        for (const Replacement* r : {&dll, &exe}) {
            const auto pid = platform::process::spawn(REPLACE_PROGRAM, {quoted(r->target), quoted(r->source)});
            ASSERT_TRUE(pid);
            runs.push_back(*pid);
        }
        for (const pid_t pid : runs) EXPECT_EQ(platform::process::waitForExit(pid), 0);
        EXPECT_EQ(contentOf(dll.target), dll.newContent) << attempt;
        EXPECT_EQ(contentOf(exe.target), exe.newContent) << attempt;
        EXPECT_EQ(namesIn(dll.target.parent_path()), (std::set<std::string>{"a.dll", "a.exe"})) << attempt;
    }
    const long steps = stepsOf(exe);
    for (long step = 1; step <= steps; ++step) {
        const std::string context = "a.exe's run cut off at change " + std::to_string(step);
        setUpBoth();
        ASSERT_EQ(exe.run(step), kKilled) << context;
        EXPECT_EQ(dll.run(), 0) << context;
        EXPECT_EQ(contentOf(dll.target), dll.newContent) << context;
        EXPECT_EQ(dll.errors, "") << context;
        if (fs::exists(exe.source)) {
            EXPECT_EQ(exe.run(), 0) << context;
        }
        EXPECT_EQ(contentOf(exe.target), exe.newContent) << context;
        EXPECT_EQ(namesIn(dll.target.parent_path()), (std::set<std::string>{"a.dll", "a.exe"})) << context;
    }
}

// Two runs of one target at once, each with its own new copy: the target is one of the two whole,
// nothing is left beside it, and the new copy that won is gone.
TEST(ReplaceSharedFolder, TwoRunsOfOneTargetAtOnceOneWins) {
    const Replacement first = inFolder(testFolder() / "o", "Plugins/a.dll", "Plugins/a.tmp", "old dll");
    Replacement second = first;
    second.source = testFolder() / "o" / "Data" / "rpl2B.tmp";
    second.newContent = std::string(300000, 's') + "end of the second copy";
    for (int attempt = 0; attempt < 20; ++attempt) {
        first.setUp();
        writeFile(second.source, second.newContent);
        std::vector<pid_t> runs;
        for (const Replacement* r : std::array<const Replacement*, 2>{&first, &second}) {
            const auto pid = platform::process::spawn(REPLACE_PROGRAM, {quoted(r->target), quoted(r->source)});
            ASSERT_TRUE(pid);
            runs.push_back(*pid);
        }
        for (const pid_t pid : runs) EXPECT_EQ(platform::process::waitForExit(pid), 0);
        const std::string left = contentOf(first.target);
        EXPECT_TRUE(left == first.newContent || left == second.newContent) << attempt;
        EXPECT_EQ(namesIn(first.target.parent_path()), std::set<std::string>{"a.dll"}) << attempt;
        EXPECT_FALSE(fs::exists(left == first.newContent ? first.source : second.source)) << attempt;
    }
}

// Every run that leaves the target as it was says so on standard error, with its cause; its
// exit code is 0 all the same.
TEST(ReplaceSharedFolder, EveryRunThatChangesNothingSaysWhy) {
    const fs::path folder = testFolder() / "w";
    const fs::path target = folder / "a.dll", source = folder / "s.new";
    struct Case {
        std::string what;
        std::vector<std::string> arguments;
        std::string cause;
    };
    const std::string t = quoted(target), s = quoted(source);
    const std::vector<Case> cases{
        {"no arguments", {}, "nothing was replaced: the command line"},
        {"no double quote", {target.string(), source.string()}, "nothing was replaced: the command line"},
        {"no blank", {t + s}, "nothing was replaced: the command line"},
        {"a missing new copy", {t, quoted(folder / "missing")}, "was not replaced: the new copy"},
        {"a new copy that is a folder", {t, quoted(folder)}, "was not replaced: the new copy"},
        {"a target that is a link", {quoted(folder / "link.dll"), s}, "was not replaced: it is a link"},
        {"a target that is a folder", {quoted(folder / "sub.dll"), s}, "was not replaced: it is a folder"},
        {"the target as its own new copy", {t, t}, "was not replaced: the new copy is the target itself"},
        {"a target named as its temporary name", {quoted(folder / "a.tmp"), s}, "its temporary name is its own name"},
        {"a target in a missing folder", {quoted(folder / "none" / "a.dll"), s}, "was not replaced: its folder"},
        {"the folder as target", {quoted(folder / "."), s}, "was not replaced: it names a folder"},
        {"the root folder as target", {"\"/\"", s}, "/ was not replaced: its path ends with \"/\", so it names a folder"},
        {"a target path ending in a slash", {"\"" + target.string() + "/\"", s}, "its path ends with \"/\""},
        {"five descriptors", {"-n5"}, "was not replaced"},
    };
    for (const Case& c : cases) {
        fs::remove_all(folder);
        writeFile(target, "old");
        writeFile(source, "new");
        fs::create_symlink(target, folder / "link.dll");
        fs::create_directory(folder / "sub.dll");
        std::vector<std::string> command{REPLACE_PROGRAM};
        if (c.arguments == std::vector<std::string>{"-n5"}) {
            command = {"/bin/sh", "-c", "ulimit -n 5 && exec \"$0\" \"$1\" \"$2\"", REPLACE_PROGRAM, t, s};
        } else {
            command.insert(command.end(), c.arguments.begin(), c.arguments.end());
        }
        std::string errors;
        EXPECT_EQ(runCapturingErrors(command, errors), 0) << c.what;
        EXPECT_TRUE(says(errors, "replace: ")) << c.what << errors;
        EXPECT_TRUE(says(errors, c.cause)) << c.what << errors;
        EXPECT_FALSE(says(errors, "Success")) << c.what << errors;
        EXPECT_EQ(readFile(target), "old") << c.what;
        EXPECT_EQ(readFile(source), "new") << c.what;
        EXPECT_EQ(namesIn(folder), (std::set<std::string>{"a.dll", "s.new", "link.dll", "sub.dll"})) << c.what;
    }
}

// A target with an ACL (the owning group may read, user 2002 may read and write, the mask allows
// both, so st_mode's group bits say rw-) and a user attribute: the new copy keeps both, run by
// root and by the target's owner. Where no attribute can be set, the new copy grants the group
// what the ACL granted it (r--), and the run says what was not kept. A target without an ACL
// in a folder that gives new files one (user 2002 may read and write) stays without.
TEST(ReplaceSharedFolder, TheTargetsAclAndAttributesAreKept) {
    constexpr uint32_t kAny = 0xFFFFFFFF;
    const std::string acl = Acl({{0x01, 6, kAny}, {0x02, 6, 2002}, {0x04, 4, kAny}, {0x10, 6, kAny}, {0x20, 4, kAny}});
    {
        Replacement r = inFolder(testFolder() / "y", "a.dll", "a.tmp", "old");
        r.mode = 0644;
        r.setUp();
        ASSERT_EQ(::setxattr(r.folder.c_str(), "system.posix_acl_default", acl.data(), acl.size(), 0), 0);
        EXPECT_EQ(r.run(), 0);
        EXPECT_EQ(contentOf(r.target), r.newContent);
        EXPECT_EQ(attributeOf(r.target, "system.posix_acl_access"), "<none>");
        EXPECT_EQ(infoOf(r.target).st_mode & 07777, mode_t(0644));
        EXPECT_EQ(r.errors, "");
    }
    for (const std::string user : {"", "nobody"}) {
        for (const bool settable : {true, false}) {
            const std::string context = (user.empty() ? "root" : user) + (settable ? "" : ", no attribute settable");
            ::chmod(testFolder().c_str(), 0711);
            Replacement r = inFolder(testFolder() / "x", "a.dll", "a.tmp", "old");
            r.user = user;
            r.mode = 0644;
            r.noAttributes = !settable;
            r.setUp();
            ASSERT_EQ(::setxattr(r.target.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0), 0) << context;
            ASSERT_EQ(::setxattr(r.target.c_str(), "user.note", "kept", 4, 0), 0) << context;
            ASSERT_EQ(infoOf(r.target).st_mode & 07777, mode_t(0664));
            const std::string aclBefore = attributeOf(r.target, "system.posix_acl_access");
            EXPECT_EQ(r.run(), 0) << context;
            EXPECT_EQ(contentOf(r.target), r.newContent) << context;
            if (settable) {
                EXPECT_EQ(attributeOf(r.target, "system.posix_acl_access"), aclBefore) << context;
                EXPECT_EQ(attributeOf(r.target, "user.note"), "kept") << context;
                EXPECT_EQ(infoOf(r.target).st_mode & 07777, mode_t(0664)) << context;
                EXPECT_EQ(r.errors, "") << context;
            } else {
                EXPECT_EQ(infoOf(r.target).st_mode & 07777, mode_t(0644)) << context;
                EXPECT_TRUE(says(r.errors, "the extended attribute system.posix_acl_access of a.dll is not kept"))
                    << context << r.errors;
                EXPECT_TRUE(says(r.errors, "the extended attribute user.note of a.dll is not kept")) << context << r.errors;
            }
        }
    }
}
