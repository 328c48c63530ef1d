// Small files written whole or not at all (beside their name, synced, renamed into place), and
// read only when they are regular files.
#include "reelgate/v3dsdk/io/WholeFile.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>

#include "platform/testsupport/InChild.h"
#include "platform/testsupport/TempDir.h"
#include "reelgate/v3dsdk/io/tests/SmallDisk.h"

namespace fs = std::filesystem;

namespace {

std::set<std::string> Names(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
}

bool Write(const fs::path& path, const std::string& text) {
    return V3DSDK::WriteFileWhole(path.string(), text.data(), text.size());
}

}  // namespace

// A new file, a file replaced (its permission bits kept), a file reached through a link (the
// link kept): written whole, nothing else left. A FIFO, a folder or a missing folder at the
// name: false at once, and what stood there stays.
TEST(WholeFile, WritesWholeAndRefusesWhatIsNoRegularFile) {
    const fs::path folder = suite::test::testFolder() / "whole";
    fs::create_directories(folder);
    ASSERT_TRUE(Write(folder / "new", "new text"));
    EXPECT_EQ(suite::test::readFile(folder / "new"), "new text");

    suite::test::writeFile(folder / "kept", "earlier");
    ASSERT_EQ(chmod((folder / "kept").c_str(), 0640), 0);
    ASSERT_TRUE(Write(folder / "kept", "later, and longer than before"));
    EXPECT_EQ(suite::test::readFile(folder / "kept"), "later, and longer than before");
    EXPECT_EQ(fs::status(folder / "kept").permissions(), fs::perms(0640));

    fs::create_symlink("kept", folder / "link");
    ASSERT_TRUE(Write(folder / "link", "through the link"));
    EXPECT_TRUE(fs::is_symlink(folder / "link"));
    EXPECT_EQ(suite::test::readFile(folder / "kept"), "through the link");

    ASSERT_EQ(mkfifo((folder / "fifo").c_str(), 0600), 0);
    fs::create_directories(folder / "dir");
    const std::string answer = suite::test::inChild([&] {
        std::string wrong;
        for (const char* name : {"fifo", "dir", "none/file"})
            if (Write(folder / name, "x")) wrong += std::string(name) + " written; ";
        if (V3DSDK::OpenRegularFileForReading((folder / "fifo").string()) >= 0) wrong += "fifo opened; ";
        if (V3DSDK::OpenRegularFileForReading((folder / "dir").string()) >= 0) wrong += "folder opened; ";
        const int fd = V3DSDK::OpenRegularFileForReading((folder / "link").string());
        char text[5] = {};
        if (fd < 0 || read(fd, text, 4) != 4 || std::string(text) != "thro") wrong += "link not read; ";
        return wrong;
    }, {10});
    EXPECT_EQ(answer, "");
    EXPECT_TRUE(fs::is_fifo(folder / "fifo"));
    EXPECT_EQ(Names(folder), (std::set<std::string>{"dir", "fifo", "kept", "link", "new"}));
}

// On a full disk (a tmpfs of 64 KiB), a file that does not fit is not written and the earlier
// one stays as it was, with no file left beside it; a process killed at any byte of the write
// (RLIMIT_FSIZE ends it there) leaves the earlier file or the new one, each whole.
TEST(WholeFile, AFullDiskOrAKillKeepsTheEarlierFile) {
    const fs::path disk = suite::test::testFolder() / "disk";
    fs::create_directories(disk);
    const std::string earlier = "the earlier content", later(20000, 'n');
    const std::string answer = suite::test::inChild([&] {
        if (std::string why = reelgate_test::MountSmallDisk(disk, "64k"); !why.empty()) return why;
        if (!Write(disk / "f", earlier)) return std::string("the earlier file was not written");
        reelgate_test::FillDisk(disk);
        std::string wrong;
        if (Write(disk / "f", later)) wrong += "written on a full disk; ";
        if (suite::test::readFile(disk / "f") != earlier) wrong += "the earlier file changed; ";
        if (Names(disk) != std::set<std::string>{"f", "filler"}) wrong += "a file was left beside it; ";
        fs::remove(disk / "filler");
        if (!Write(disk / "f", later) || suite::test::readFile(disk / "f") != later) wrong += "not written with room; ";
        return wrong;
    });
    EXPECT_EQ(answer, "");

    const fs::path file = disk / "k";
    int kept = 0, replaced = 0;
    // Every so many bytes, and the whole file (not killed).
    for (size_t limit = 0, step = 1999; limit <= later.size(); limit = limit == later.size() ? limit + 1 : std::min(limit + step, later.size())) {
        suite::test::writeFile(file, earlier);
        suite::test::inChild([&] {
            const rlimit none{0, 0}, most{limit, limit};
            setrlimit(RLIMIT_CORE, &none);
            setrlimit(RLIMIT_FSIZE, &most);
            return std::string(Write(file, later) ? "" : "not written");
        });
        const std::string left = suite::test::readFile(file);
        EXPECT_TRUE(left == earlier || left == later) << "killed at byte " << limit << ": " << left.size() << " bytes";
        kept += left == earlier;
        replaced += left == later;
    }
    EXPECT_GT(kept, 0);
    EXPECT_GT(replaced, 0);
}

// Saves killed while they write (RLIMIT_FSIZE ends each at some byte) leave their hidden files;
// the next save of that file removes them, the next killed one's too. What it leaves alone: the hidden file of a save that
// lives (another process holds it locked, as every save holds its own while it writes), another
// user's, one of another file's saves, and names no save gives.
TEST(WholeFile, TheNextSaveRemovesWhatKilledSavesLeft) {
    const fs::path folder = suite::test::testFolder() / "saves";
    fs::create_directories(folder);
    const fs::path file = folder / "clip.RMD";
    ASSERT_TRUE(Write(file, "the earlier sidecar"));
    const std::string later(30000, 's');
    for (const size_t limit : {size_t(0), size_t(4096), size_t(20000)}) {
        suite::test::inChild([&] {
            const rlimit none{0, 0}, most{limit, limit};
            setrlimit(RLIMIT_CORE, &none);
            setrlimit(RLIMIT_FSIZE, &most);
            return std::string(Write(file, later) ? "" : "not written");
        });
    }
    auto hidden = [&] {
        std::set<std::string> names = Names(folder);
        names.erase("clip.RMD");
        return names;
    };
    // Each save removed what the one killed before it left; the last one's file stays.
    const std::set<std::string> left = hidden();
    ASSERT_EQ(left.size(), 1u);

    const std::string live = ".clip.RMD.saving-77", others = ".clip.RMD.saving-78";
    for (const std::string& name : {live, others, std::string(".clip.RMD.saving-x1"), std::string(".other.RMD.saving-79")})
        suite::test::writeFile(folder / name, "part of a save");
    ASSERT_EQ(chown((folder / others).c_str(), 65534, 65534), 0);
    suite::test::HeldChild holder([&] {
        const int fd = open((folder / live).c_str(), O_WRONLY | O_CLOEXEC);
        return std::string(fd >= 0 && flock(fd, LOCK_EX) == 0 ? "" : "not locked");
    });
    ASSERT_EQ(holder.answer(), "");

    ASSERT_TRUE(Write(file, "the sidecar saved again"));
    EXPECT_EQ(suite::test::readFile(file), "the sidecar saved again");
    EXPECT_EQ(hidden(), (std::set<std::string>{live, others, ".clip.RMD.saving-x1", ".other.RMD.saving-79"}))
        << "the killed save left " << *left.begin();
    holder.release();
    ASSERT_TRUE(Write(file, "and again"));
    EXPECT_EQ(hidden(), (std::set<std::string>{others, ".clip.RMD.saving-x1", ".other.RMD.saving-79"}));
}
