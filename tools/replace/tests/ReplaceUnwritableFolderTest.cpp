// Targets whose name cannot be replaced although their file could be written: a file in a
// folder its user may not write (root's 0555 folder; an immutable folder, which stops root
// too), and another user's file in a sticky folder. Such a target is left as it is, with the new
// copy, and the run says why: never written in place, so a program that has it loaded runs on,
// two runs at once never mix, and a run cut off never leaves it torn. The real program, with the
// test shim tools/testsupport/FileStepShim.cpp preloaded where a step is chosen.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <set>

#include "platform/process/Process.h"
#include "platform/testsupport/TempDir.h"
#include "tools/replace/tests/Replacement.h"

namespace {

using namespace replace_test;

constexpr uid_t kNobody = 65534;

// Clears the immutable flag of a folder when the test ends, so that its folder can be removed.
struct MutableAgain {
    fs::path folder;
    ~MutableAgain() {
        if (fs::exists(folder)) setImmutable(folder, false);
    }
};

// A target in a folder its user cannot write: nobody's own file in root's 0555 folder, run by
// nobody, or, with `root`, root's file in an immutable folder, run by root.
Replacement inUnwritableFolder(bool root, const std::string& oldContent, const std::string& newContent) {
    ::chmod(testFolder().c_str(), 0711);
    Replacement r = inFolder(testFolder() / "u", "Plugins/a.dll", "Plugins/a.tmp", oldContent);
    r.newContent = newContent;
    r.mode = 0755;
    if (root) {
        r.immutableFolder = true;
    } else {
        r.user = "nobody";
        r.alsoSetUp = [folder = r.target.parent_path()] {
            ASSERT_EQ(::chown(folder.c_str(), 0, 0), 0);
            ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
        };
    }
    return r;
}

// A file's content as its runs of one byte ("o*200000", "n*1000 o*199000"), which shows a torn
// file at a glance.
std::string shapeOf(const fs::path& file) {
    std::error_code error;
    if (!fs::is_regular_file(fs::symlink_status(file, error))) return "none";
    const std::string content = readFile(file);
    std::string shape;
    for (size_t at = 0; at < content.size();) {
        const size_t end = std::min(content.find_first_not_of(content[at], at), content.size());
        shape += (shape.empty() ? "" : " ") + std::string(1, content[at]) + "*" + std::to_string(end - at);
        at = end;
    }
    return shape;
}

const char* whoOf(bool root) { return root ? "root's file in an immutable folder" : "nobody's file in root's 0555 folder"; }

// What a run that could not write the folder says.
std::string folderCause(bool root) {
    return std::string("a.dll was not replaced: its folder cannot be written: ") +
           (root ? "Operation not permitted" : "Permission denied");
}

}  // namespace

// Targets whose name cannot be replaced: the target is left as it was (content, owner, mode),
// nothing is left beside it, the new copy is kept, and the run says why; cut off at any of its
// changes, the run after does the same. A new target in a folder its user cannot write is not
// made. With another user's file in a sticky folder the rows are run by nobody, also on a file
// system that cannot exchange two names (where a run would link the old file to its temporary
// name first).
TEST(ReplaceUnwritableFolder, ATargetWhoseNameCannotBeReplacedIsLeftAsItWas) {
    struct Case {
        std::string what;
        bool root;          // root's file in an immutable folder, run by root (else run by nobody)
        mode_t folderMode;  // root's folder of this mode, when not immutable
        bool immutable, hasOld, noExchange;
        uid_t owner;  // of the old target
        mode_t mode;
        std::string cause;
    };
    const std::string sticky = "a.dll was not replaced: its name cannot be replaced: it is user 0's file in a sticky folder "
                               "that is not this user's";
    const std::vector<Case> cases{
        {"nobody's file in root's 0555 folder", false, 0555, false, true, false, kNobody, 0644, folderCause(false)},
        {"nobody's new target in root's 0555 folder", false, 0555, false, false, false, kNobody, 0644, folderCause(false)},
        {"root's file in an immutable folder, run by root", true, 0755, true, true, false, 0, 0644, folderCause(true)},
        {"root's new target in an immutable folder, run by root", true, 0755, true, false, false, 0, 0644, folderCause(true)},
        {"nobody's file in an immutable folder", false, 0777, true, true, false, kNobody, 0644, folderCause(true)},
        {"root's 0666 file in a sticky folder", false, 01777, false, true, false, 0, 0666, sticky},
        {"root's 0666 file in a sticky folder without exchanges", false, 01777, false, true, true, 0, 0666, sticky},
        {"root's 0644 file in a sticky folder", false, 01777, false, true, false, 0, 0644, sticky},
    };
    ::chmod(testFolder().c_str(), 0711);
    for (const Case& c : cases) {
        Replacement r = inFolder(testFolder() / "w", "Plugins/a.dll", "Plugins/a.tmp", c.hasOld ? std::string(200000, 'o') : "");
        const MutableAgain guard{r.target.parent_path()};
        r.user = c.root ? "" : "nobody";
        r.mode = c.mode;
        r.noExchange = c.noExchange;
        r.immutableFolder = c.immutable;
        r.alsoSetUp = [&r, &c] {
            if (c.hasOld) {
                ASSERT_EQ(::chown(r.target.c_str(), c.owner, c.owner), 0);
                ASSERT_EQ(::chmod(r.target.c_str(), c.mode), 0);
            }
            ASSERT_EQ(::chown(r.target.parent_path().c_str(), 0, 0), 0);
            ASSERT_EQ(::chmod(r.target.parent_path().c_str(), c.folderMode), 0);
        };
        auto expectLeft = [&](const std::string& context) {
            EXPECT_EQ(shapeOf(r.target), c.hasOld ? "o*200000" : "none") << context;
            EXPECT_TRUE(contentOf(r.source) == r.newContent) << context << ": " << shapeOf(r.source);
            EXPECT_EQ(namesIn(r.target.parent_path()), c.hasOld ? std::set<std::string>{"a.dll"} : std::set<std::string>{})
                << context;
            if (c.hasOld) {
                const struct stat info = infoOf(r.target);
                EXPECT_EQ(info.st_uid, c.owner) << context;
                EXPECT_EQ(info.st_mode & 07777, c.mode) << context;
            }
            EXPECT_EQ(r.errors, "replace: " + r.target.parent_path().string() + "/" + c.cause + "\n") << context;
        };
        r.setUp();
        EXPECT_EQ(r.run(), 0) << c.what;
        expectLeft(c.what);
        const long steps = stepsOf(r);
        for (long step = 1; step <= steps; ++step) {
            const std::string context = c.what + ", cut off at change " + std::to_string(step);
            r.setUp();
            ASSERT_EQ(r.run(step), kKilled) << context;
            EXPECT_EQ(r.run(), 0) << context;
            expectLeft(context);
        }
    }
}

// A plug-in that a running program has loaded (dlopen) and calls about every millisecond, in a
// folder its user cannot write: the run leaves the plug-in's file as it was and says why, the
// program runs on and its calls after the run still answer the old version, and the new copy is
// kept with nothing beside the target.
TEST(ReplaceUnwritableFolder, AProgramThatHasTheTargetLoadedRunsOn) {
    for (const bool root : {false, true}) {
        const std::string context = whoOf(root);
        Replacement r = inUnwritableFolder(root, readFile(PLUGIN_OLD), readFile(PLUGIN_NEW));
        const MutableAgain guard{r.target.parent_path()};
        r.setUp();
        int input[2], output[2];
        ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
        ASSERT_EQ(::pipe2(output, O_CLOEXEC), 0);
        platform::process::SpawnOptions options;
        options.standardInput = input[0];
        options.standardOutput = output[1];
        const auto loader = platform::process::spawn(PLUGIN_LOADER, {r.target.string(), "1"}, options);
        ::close(input[0]);
        ::close(output[1]);
        ASSERT_TRUE(loader) << context;
        char loaded[8] = {};
        const ssize_t n = ::read(output[0], loaded, sizeof loaded - 1);
        ::close(output[0]);
        EXPECT_EQ(std::string(loaded, n > 0 ? size_t(n) : 0), "loaded\n") << context;

        EXPECT_EQ(r.run(), 0) << context;
        ::close(input[1]);  // the program calls the plug-in once more, and ends
        EXPECT_EQ(platform::process::waitForExit(*loader), 0) << context;
        EXPECT_TRUE(contentOf(r.target) == r.oldContent) << context << ": the plug-in was written";
        EXPECT_TRUE(contentOf(r.source) == r.newContent) << context << ": the new copy is not kept";
        EXPECT_EQ(namesIn(r.target.parent_path()), std::set<std::string>{"a.dll"}) << context;
        EXPECT_TRUE(says(r.errors, folderCause(root))) << context << r.errors;
    }
}

// Two runs at once over a target in a folder its user cannot write, with new copies of their
// own (all "A" and all "B"): the target is the old file whole, both runs say why, and both new
// copies are kept.
TEST(ReplaceUnwritableFolder, TwoRunsAtOnceBothLeaveTheTargetAsItWas) {
    constexpr size_t kSize = size_t(4) << 20;
    for (const bool root : {false, true}) {
        const Replacement first = inUnwritableFolder(root, std::string(kSize, 'o'), std::string(kSize, 'A'));
        const MutableAgain guard{first.target.parent_path()};
        Replacement second = first;
        second.source = first.folder / "Data" / "rpl2B.tmp";
        second.newContent = std::string(kSize, 'B');
        for (int attempt = 0; attempt < 3; ++attempt) {
            const std::string context = std::string(whoOf(root)) + ", attempt " + std::to_string(attempt);
            first.setUp();
            writeFile(second.source, second.newContent);
            if (!root) {
                ASSERT_EQ(::chown(second.source.c_str(), kNobody, kNobody), 0);
            }
            std::vector<pid_t> runs;
            std::vector<fs::path> said;
            for (const Replacement* r : std::array<const Replacement*, 2>{&first, &second}) {
                said.push_back(testFolder() / ("said-" + std::to_string(said.size())));
                const int errors = ::open(said.back().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
                ASSERT_GE(errors, 0);
                platform::process::SpawnOptions options;
                options.standardError = errors;
                options.searchPath = true;
                const std::vector<std::string> command = r->command();
                const auto pid = platform::process::spawn(command.front(), {command.begin() + 1, command.end()}, options);
                ::close(errors);
                ASSERT_TRUE(pid) << context;
                runs.push_back(*pid);
            }
            for (const pid_t pid : runs) EXPECT_EQ(platform::process::waitForExit(pid), 0) << context;
            EXPECT_EQ(shapeOf(first.target), "o*" + std::to_string(kSize)) << context;
            EXPECT_EQ(shapeOf(first.source), "A*" + std::to_string(kSize)) << context;
            EXPECT_EQ(shapeOf(second.source), "B*" + std::to_string(kSize)) << context;
            EXPECT_EQ(namesIn(first.target.parent_path()), std::set<std::string>{"a.dll"}) << context;
            for (const fs::path& file : said) EXPECT_TRUE(says(readFile(file), folderCause(root))) << context << readFile(file);
        }
    }
}
