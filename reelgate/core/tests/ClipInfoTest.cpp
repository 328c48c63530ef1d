// The clip-information selectors on records and files of this test: the details text, the
// reel name and timecode, the copy destination (also for host processes that ask at the same
// moment) and the files a clip's copy takes along.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <chrono>
#include <thread>

#include <algorithm>
#include <array>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "outside/mediahost/HostCore.h"
#include "outside/mediahost/MediaHost.h"
#include "platform/fileidentity/FileIdentity.h"
#include "platform/process/Process.h"
#include "platform/testsupport/InChild.h"
#include "platform/testsupport/TempDir.h"
#include "reelgate/core/ClipFileCopy.h"
#include "reelgate/core/ClipInfoSelectors.h"
#include "reelgate/core/LittleEndian.h"
#include "reelgate/core/SharedClipRecords.h"

using namespace reelgate;
namespace fs = std::filesystem;

namespace {

constexpr size_t kMonitor = ClipRecord::kMetadataTexts + 14 * ClipRecord::kTextSize;
constexpr size_t kBrightness = ClipRecord::kMetadataTexts;
constexpr size_t kWbTint = ClipRecord::kMetadataTexts + 21 * ClipRecord::kTextSize;

std::unique_ptr<ClipRecord> Described() {
    auto r = std::make_unique<ClipRecord>();
    r->PutI32(ClipRecord::kWidth, 4096);
    r->PutI32(ClipRecord::kHeight, 2160);
    le::PutU32(&r->bytes[ClipRecord::kRateNumerator], 24000);
    le::PutU32(&r->bytes[ClipRecord::kRateDenominator], 1001);
    r->PutI32(ClipRecord::kMinimumColourVersion, -2);
    r->SetText(ClipRecord::kCameraId, "A");
    r->SetText(ClipRecord::kReelId, "001");
    r->SetText(ClipRecord::kClipId, "002");
    r->SetText(ClipRecord::kEdgeTimecode, "01:00:00:00");
    r->SetText(ClipRecord::kAbsoluteTimecode, "13:14:15:16");
    r->PutI32(ClipRecord::kTimecodePreference, 1);
    r->SetText(kBrightness, "0.5");
    r->SetText(kWbTint, "-3");
    return r;
}

void Touch(const fs::path& p, const std::string& content) { std::ofstream(p, std::ios::binary) << content; }

}  // namespace

TEST(ClipInfo, DetailsText) {
    auto r = Described();
    struct Case {
        const char* monitor;
        const char* line;
    } cases[] = {{"", ""}, {"0", "Monitor Color Space: Rec. 709\n"}, {"1", "Monitor Color Space: VEDSpace\n"}};
    for (const Case& c : cases) {
        r->SetText(kMonitor, c.monitor);
        const std::string want = std::string("\nVed V3D Details:\n\n") +
                                 "Minimum Color Version: -2\nResolution: 4096x2160\nFrameRate Num: 24000\n"
                                 "FrameRate Den: 1001\nReel ID: 001\nTimecode Preference: Absolute\n"
                                 "Edge Timecode: 01:00:00:00\nAbsolute Timecode: 13:14:15:16\nCamera ID: A\n"
                                 "Clip ID: 002\nBrightness: 0.5\n" +
                                 c.line + "White Balance Tint: -3\n";
        EXPECT_EQ(ClipDetailsText(*r), want);
    }
    r->SetText(ClipRecord::kFirmware, "7.1");
    EXPECT_EQ(ClipDetailsText(*r).rfind("\nVed V3D Details:\n\nCamera Firmware Version: 7.1\nMinimum", 0), 0u);

    ClipRecord* open = AdoptClipRecord(std::move(r));
    HostClipDetailsRec rec{};
    rec.privateData = open;
    EXPECT_EQ(HandleGetClipDetails(&rec), 0);
    EXPECT_EQ(rec.outSize, 8192);
    std::string buffer(8192, 'x');
    rec.buffer = buffer.data();
    EXPECT_EQ(HandleGetClipDetails(&rec), 0);
    EXPECT_EQ(std::string(buffer.c_str()), ClipDetailsText(*open));
    ReleaseClipRecord(open);
}

TEST(ClipInfo, ReelNameTimecodeAndLook) {
    ClipRecord* open = AdoptClipRecord(Described());
    struct Case {
        int32_t choice;
        const char* timecode;
    } cases[] = {{0, "01:00:00:00"}, {1, "13:14:15:16"}, {2, "13:14:15:16"}};
    for (const Case& c : cases) {
        SourceSettings s;
        le::PutI32(&s.bytes[SourceSettings::kTimecodeChoice], c.choice);
        s.SetLookName(u"As Shot");
        HostTimecodeRec rec{};
        rec.privateData = open;
        rec.inPrefs = s.bytes.data();
        EXPECT_EQ(HandleGetTimecode(&rec), 0);
        EXPECT_STREQ(rec.timecode, c.timecode);
        EXPECT_STREQ(rec.timecode2, c.timecode);
        EXPECT_STREQ(rec.reelName, "A001_C002");
        EXPECT_STREQ(rec.reelName2, "A001_C002");
        EXPECT_STREQ(rec.lookName, "As Shot");
        EXPECT_EQ(rec.rateNumerator, 24000);
        EXPECT_EQ(rec.rateDenominator2, 1001);
        EXPECT_EQ(rec.outFlag, 1);
    }
    // Without a reel id the name is "untitled", whatever camera and clip ids say.
    open->SetText(ClipRecord::kReelId, "");
    EXPECT_EQ(ReelName(*open), "untitled");
    // A reel name longer than its field is cut, zero-terminated.
    open->SetText(ClipRecord::kReelId, std::string(60, 'r'));
    HostTimecodeRec rec{};
    rec.privateData = open;
    SourceSettings s;
    rec.inPrefs = s.bytes.data();
    HandleGetTimecode(&rec);
    EXPECT_EQ(std::string(rec.reelName), "A" + std::string(38, 'r'));
    ReleaseClipRecord(open);
}

TEST(ClipInfo, CopyDestinationAndCopiedFiles) {
    mediahost::MediaHost host;
    const fs::path root = suite::test::testFolder();
    const fs::path card = root / "card" / "A001_C002_0101XY.RDC";
    fs::create_directories(card);
    const std::set<std::string> family = {"A001_C002_0101XY_001.V3D", "A001_C002_0101XY_002.V3D",
                                          "A001_C002_0101XY_003.V3D", "A001_C002_0101XY_.vmd"};
    for (const std::string& n : family) Touch(card / n, n);
    Touch(card / "A001_C003_0101XY_001.V3D", "other");
    Touch(card / "abc.V3D", "abc");

    // The destination: the clip's folder name, made unique in the destination's folder.
    const fs::path projects = root / "projects";
    fs::create_directories(projects / "A001_C002_0101XY.RDC");
    const std::u16string clip16 = Qbx::MakeString((card / "A001_C002_0101XY_001.V3D").string());
    const std::u16string dest16 = Qbx::MakeString((projects / "ignored.V3D").string());
    HostCopyDestinationRec where{clip16.c_str(), dest16.c_str(), nullptr};
    EXPECT_EQ(HandleGetCopyDestination(host.StandardParms(), &where), 0);
    ASSERT_NE(where.outPath, nullptr);
    const fs::path answered = qelvcore::utility::UTF16to8(where.outPath);
    EXPECT_EQ(answered.filename(), "A001_C002_0101XY_001.V3D");
    EXPECT_EQ(answered.parent_path().parent_path(), projects);
    EXPECT_NE(answered.parent_path().filename(), "A001_C002_0101XY.RDC");
    EXPECT_EQ(answered.parent_path().filename().string().rfind("A001_C002_0101XY.RDC", 0), 0u);
    // The answered folder is made with its name, empty.
    EXPECT_TRUE(fs::is_directory(answered.parent_path()));
    EXPECT_TRUE(fs::is_empty(answered.parent_path()));
    host.StandardParms()->funcs->memFuncs->disposePtr(where.outPath);
    // Asked again before any copy: the same folder, no other made.
    auto ask = [&] {
        HostCopyDestinationRec again{clip16.c_str(), dest16.c_str(), nullptr};
        EXPECT_EQ(HandleGetCopyDestination(host.StandardParms(), &again), 0);
        const fs::path path = again.outPath ? fs::path(qelvcore::utility::UTF16to8(again.outPath)) : fs::path();
        host.StandardParms()->funcs->memFuncs->disposePtr(again.outPath);
        return path;
    };
    auto folders = [&] { return std::distance(fs::directory_iterator(projects), fs::directory_iterator()); };
    for (int i = 0; i < 4; ++i) EXPECT_EQ(ask(), answered);
    EXPECT_EQ(folders(), 2);
    // At shutdown the folder no copy used goes; the one that was there stays.
    RemoveUnusedCopyDestinations();
    EXPECT_FALSE(fs::exists(answered.parent_path()));
    EXPECT_EQ(folders(), 1);
    // A folder a copy went into is the copy's: the next question gets another, and shutdown
    // takes only that one.
    const fs::path copiedTo = ask();
    const std::u16string copied16 = Qbx::MakeString(copiedTo.string());
    HostCopyFilesRec into{clip16.c_str(), copied16.c_str(), nullptr, nullptr};
    EXPECT_EQ(HandleCopyFile(&into), 0);
    const fs::path next = ask();
    EXPECT_NE(next.parent_path(), copiedTo.parent_path());
    RemoveUnusedCopyDestinations();
    EXPECT_TRUE(fs::exists(copiedTo));
    EXPECT_FALSE(fs::exists(next.parent_path()));
    HostCopyDestinationRec empty{u"", dest16.c_str(), nullptr};
    EXPECT_EQ(HandleGetCopyDestination(host.StandardParms(), &empty), 5);

    struct Case {
        const char* clip;
        std::set<std::string> copied;
    } cases[] = {{"A001_C002_0101XY_001.V3D", family}, {"abc.V3D", {"abc.V3D"}}};
    int n = 0;
    for (const Case& c : cases) {
        const fs::path target = root / ("copy" + std::to_string(n++));
        const std::u16string clip = Qbx::MakeString((card / c.clip).string());
        const std::u16string dest = Qbx::MakeString((target / c.clip).string());
        int calls = 0;
        HostCopyFilesRec rec{clip.c_str(), dest.c_str(),
                             [](int32_t done, int32_t total, void* user) {
                                 ++*static_cast<int*>(user);
                                 return int32_t(done <= total);
                             },
                             &calls};
        EXPECT_EQ(HandleCopyFile(&rec), 0);
        std::set<std::string> found;
        for (const auto& e : fs::directory_iterator(target)) {
            found.insert(e.path().filename().string());
            std::ifstream in(e.path());
            std::string content;
            std::getline(in, content);
            EXPECT_EQ(content, e.path().filename().string() == "abc.V3D" ? "abc" : e.path().filename().string());
        }
        EXPECT_EQ(found, c.copied) << c.clip;
        EXPECT_EQ(calls, int(c.copied.size()));
    }
    // A host that says stop ends the copy with 22, and the file it stopped is not left.
    const std::u16string clip = Qbx::MakeString((card / "A001_C002_0101XY_001.V3D").string());
    const std::u16string dest = Qbx::MakeString((root / "stopped" / "x.V3D").string());
    HostCopyFilesRec stop{clip.c_str(), dest.c_str(), [](int32_t, int32_t, void*) { return int32_t(0); }, nullptr};
    EXPECT_EQ(HandleCopyFile(&stop), 22);
    EXPECT_TRUE(fs::is_empty(root / "stopped"));
    HostCopyFilesRec none{nullptr, dest.c_str(), nullptr, nullptr};
    EXPECT_EQ(HandleCopyFile(&none), 5);
}

namespace {

// A host process (tests/CopyingHost) that has loaded the plug-in and waits for the word to ask
// where to copy `clip`, or to copy it; its standard input and output are pipes of this test.
// With a disk size ("256k"), the host runs in a private mount namespace of its own in which a
// tmpfs of that size covers the folder `disk`: what it writes there fails when the disk is
// full, also for root.
struct CopyingHost {
    pid_t pid = 0;
    int input = -1;
    FILE* output = nullptr;
    CopyingHost(const fs::path& clip, const fs::path& destination, const std::string& diskSize = {},
                const fs::path& disk = {}) {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) return;
        platform::process::SpawnOptions o;
        o.standardInput = in[0];
        o.standardOutput = out[1];
        std::vector<std::string> arguments{REELGATE_PLUGIN, clip.string(), destination.string()};
        std::string program = REELGATE_COPYING_HOST;
        if (!diskSize.empty()) {
            arguments.insert(arguments.begin(), {"-m", "--propagation", "private", "/bin/sh", "-c",
                                                 "mount -t tmpfs -o size=\"$1\" tmpfs \"$2\" && shift 2 && exec \"$@\"",
                                                 "sh", diskSize, disk.string(), program});
            program = "/usr/bin/unshare";
        }
        pid = platform::process::spawn(program, arguments, o).value_or(0);
        close(in[0]);
        close(out[1]);
        input = in[1];
        output = fdopen(out[0], "r");
    }
    // The next line the host wrote, without its newline.
    std::string Line() {
        char line[4096] = {};
        if (!output || !std::fgets(line, sizeof line, output)) return {};
        std::string s(line);
        if (!s.empty() && s.back() == '\n') s.pop_back();
        return s;
    }
    int End() {
        close(input);
        if (output) std::fclose(output);
        return pid ? platform::process::waitForExit(pid) : -1;
    }
    // A path as the host sees it (through its mount namespace).
    fs::path Inside(const fs::path& path) const { return fs::path("/proc/" + std::to_string(pid) + "/root") / path.relative_path(); }
};

// The names in a folder and below it, and each file's content.
std::map<std::string, std::string> Contents(const fs::path& folder) {
    std::map<std::string, std::string> found;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(folder)) {
        std::string content;
        if (e.is_regular_file()) {
            std::ifstream in(e.path(), std::ios::binary);
            content.assign(std::istreambuf_iterator<char>(in), {});
        }
        found[e.path().lexically_relative(folder).string()] = content;
    }
    return found;
}

}  // namespace

// Pairs of host processes ask at the same moment where to copy the same clip into the same
// folder: each pair is told two folders, each made and its own, whatever the timing; a host
// that asks five times is told one folder, and hosts that end without copying leave none.
TEST(ClipInfo, HostsAskingAtOnceForACopyDestinationGetFoldersOfTheirOwn) {
    const fs::path root = suite::test::testFolder();
    const fs::path clip = root / "card" / "A001_C002_0101XY.RDC" / "A001_C002_0101XY_001.V3D";
    fs::create_directories(clip.parent_path());
    Touch(clip, "clip");
    int shared = 0;
    for (int round = 0; round < 20; ++round) {
        const fs::path projects = root / ("projects" + std::to_string(round));
        fs::create_directories(projects);
        std::array<CopyingHost, 2> hosts{CopyingHost(clip, projects / "x.V3D"), CopyingHost(clip, projects / "x.V3D")};
        for (CopyingHost& h : hosts) ASSERT_EQ(h.Line(), "ready");
        for (CopyingHost& h : hosts) ASSERT_EQ(write(h.input, "!", 1), 1);
        std::array<fs::path, 2> answers;
        for (size_t i = 0; i < 2; ++i) answers[i] = fs::path(hosts[i].Line()).parent_path();
        for (const fs::path& a : answers) {
            EXPECT_EQ(a.parent_path(), projects);
            EXPECT_TRUE(fs::is_directory(a)) << a;
        }
        for (CopyingHost& h : hosts) EXPECT_EQ(h.End(), 0);
        EXPECT_TRUE(fs::is_empty(projects)) << "folders left by hosts that did not copy";
        shared += answers[0] == answers[1];
    }
    EXPECT_EQ(shared, 0) << "pairs of 20 told the same folder";

    const fs::path projects = root / "asked five times";
    fs::create_directories(projects);
    CopyingHost host(clip, projects / "x.V3D");
    ASSERT_EQ(host.Line(), "ready");
    ASSERT_EQ(write(host.input, "!!!!!", 5), 5);
    const std::string first = host.Line();
    for (int i = 1; i < 5; ++i) EXPECT_EQ(host.Line(), first);
    EXPECT_EQ(std::distance(fs::directory_iterator(projects), fs::directory_iterator()), 1);
    EXPECT_EQ(host.End(), 0);
    EXPECT_TRUE(fs::is_empty(projects));
}

// A copy (selector 51) onto a disk that fills, by a host process whose destination is a tmpfs of
// 256 KiB in a mount namespace of its own: of a clip of two files (100 KB and 400 KB) the second
// does not fit and the call ends 22, and nothing of the clip is left, under its names or others;
// the earlier pair of those names stays as it was. A clip that fits is copied whole.
TEST(ClipInfo, ACopyOntoADiskThatFillsLeavesNoPartOfTheClip) {
    const fs::path root = suite::test::testFolder();
    const fs::path card = root / "card" / "A001_C002_0101XY.RDC";
    fs::create_directories(card);
    auto bytes = [](size_t n, char seed) {
        std::string s(n, 0);
        for (size_t i = 0; i < n; ++i) s[i] = char(seed + i * 7 + i / 251);
        return s;
    };
    const std::string first = bytes(100000, 'a'), second = bytes(400000, 'b');
    Touch(card / "A001_C002_0101XY_001.V3D", first);
    Touch(card / "A001_C002_0101XY_002.V3D", second);
    Touch(card / "abc.V3D", "abc");

    const fs::path disk = root / "disk";
    fs::create_directories(disk);
    CopyingHost host(card / "A001_C002_0101XY_001.V3D", disk / "x.V3D", "256k", disk);
    ASSERT_EQ(host.Line(), "ready");
    ASSERT_EQ(write(host.input, "!", 1), 1);
    const fs::path answered = host.Line();
    ASSERT_EQ(answered.parent_path().parent_path(), disk);
    const fs::path folder = answered.parent_path().filename();
    Touch(host.Inside(disk / folder / "A001_C002_0101XY_001.V3D"), "an earlier first part");
    Touch(host.Inside(disk / folder / "A001_C002_0101XY_002.V3D"), "an earlier copy");
    ASSERT_EQ(write(host.input, "c", 1), 1);
    EXPECT_EQ(host.Line(), "copied 22");
    const std::map<std::string, std::string> left = Contents(host.Inside(disk));
    const std::map<std::string, std::string> want = {
        {folder.string(), ""},
        {(folder / "A001_C002_0101XY_001.V3D").string(), "an earlier first part"},
        {(folder / "A001_C002_0101XY_002.V3D").string(), "an earlier copy"}};
    EXPECT_TRUE(left == want) << left.size() << " names left in the full disk";
    EXPECT_EQ(host.End(), 0);

    CopyingHost fits(card / "abc.V3D", disk / "x.V3D", "256k", disk);
    ASSERT_EQ(fits.Line(), "ready");
    ASSERT_EQ(write(fits.input, "c", 1), 1);
    EXPECT_EQ(fits.Line(), "copied 0");
    EXPECT_TRUE((Contents(fits.Inside(disk)) == std::map<std::string, std::string>{{"abc.V3D", "abc"}}));
    EXPECT_EQ(fits.End(), 0);
}

namespace {

// A clip of two parts of `size` bytes each in `card`, each of its own bytes; the path of part 1.
fs::path TwoPartClip(const fs::path& card, size_t size) {
    fs::create_directories(card);
    for (char part : {'1', '2'}) {
        std::string bytes(size, 0);
        for (size_t i = 0; i < size; ++i) bytes[i] = char(part + i * 13 + i / 997);
        Touch(card / (std::string("A001_C002_0101XY_00") + part + ".V3D"), bytes);
    }
    return card / "A001_C002_0101XY_001.V3D";
}

// The names in a folder that a copy writes before they take their own.
std::vector<std::string> HiddenNames(const fs::path& folder) {
    std::vector<std::string> hidden;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (IsCopyName(it->path().filename().string())) hidden.push_back(it->path().filename().string());
    return hidden;
}

}  // namespace

// A copy of a two-part clip (selector 51) that the host stops during part 2, or that finds a
// folder where part 2 should go, ends 22 and leaves no part of the clip under its names, nor any
// hidden file: into an empty folder, nothing; into a folder that holds an earlier pair, the
// earlier pair as it was. A copy that goes through replaces the earlier pair whole.
TEST(ClipInfo, ACopyThatStopsLeavesNoPartOfTheClip) {
    const fs::path root = suite::test::testFolder();
    const fs::path clip = TwoPartClip(root / "card" / "A001_C002_0101XY.RDC", 3 << 20);
    const std::map<std::string, std::string> source = Contents(clip.parent_path());
    const std::map<std::string, std::string> earlier = {{"A001_C002_0101XY_001.V3D", "an earlier first part"},
                                                        {"A001_C002_0101XY_002.V3D", "an earlier second part"}};
    // Stops once part 2 is on its way (progress past one half).
    const auto stopInPart2 = [](int32_t done, int32_t, void*) { return int32_t(done <= 600); };
    const auto goOn = [](int32_t, int32_t, void*) { return int32_t(1); };
    struct Case {
        const char* what;
        bool earlierPair, folderForPart2;
        int32_t (*progress)(int32_t, int32_t, void*);
        int32_t result;
    } cases[] = {
        {"stopped during part 2", false, false, stopInPart2, 22},
        {"stopped during part 2, over an earlier pair", true, false, stopInPart2, 22},
        {"a folder where part 2 goes, over an earlier part 1", false, true, goOn, 22},
        {"copied whole over an earlier pair", true, false, goOn, 0},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path target = root / ("into" + std::to_string(n++));
        fs::create_directories(target);
        std::map<std::string, std::string> before;
        if (c.earlierPair)
            for (const auto& [name, content] : earlier) Touch(target / name, content);
        if (c.folderForPart2) {
            Touch(target / "A001_C002_0101XY_001.V3D", "an earlier first part");
            fs::create_directories(target / "A001_C002_0101XY_002.V3D");
        }
        before = Contents(target);
        const std::u16string clip16 = Qbx::MakeString(clip.string());
        const std::u16string dest16 = Qbx::MakeString((target / clip.filename()).string());
        HostCopyFilesRec rec{clip16.c_str(), dest16.c_str(), c.progress, nullptr};
        EXPECT_EQ(HandleCopyFile(&rec), c.result);
        EXPECT_TRUE(Contents(target) == (c.result == 0 ? source : before)) << Contents(target).size() << " names";
        EXPECT_TRUE(HiddenNames(target).empty());
    }
}

// A folder moved while a copy writes into it (during part 2): the copy goes on in the folder,
// where it now stands, and leaves the clip whole there and no hidden file, nor anything where
// the folder stood.
TEST(ClipInfo, AFolderMovedDuringTheCopyGetsTheWholeClip) {
    const fs::path root = suite::test::testFolder();
    const fs::path clip = TwoPartClip(root / "card" / "A001_C002_0101XY.RDC", 3 << 20);
    struct Move {
        fs::path from, to;
        bool moved = false;
    } move{root / "into", root / "moved"};
    fs::create_directories(move.from);
    const std::u16string clip16 = Qbx::MakeString(clip.string());
    const std::u16string dest16 = Qbx::MakeString((move.from / clip.filename()).string());
    HostCopyFilesRec rec{clip16.c_str(), dest16.c_str(),
                         [](int32_t done, int32_t, void* user) {
                             auto* m = static_cast<Move*>(user);
                             if (done > 600 && !m->moved) m->moved = rename(m->from.c_str(), m->to.c_str()) == 0;
                             return int32_t(1);
                         },
                         &move};
    EXPECT_EQ(HandleCopyFile(&rec), 0);
    EXPECT_TRUE(move.moved);
    EXPECT_FALSE(fs::exists(move.from));
    EXPECT_TRUE(Contents(move.to) == Contents(clip.parent_path()));
}

// Hidden files of a copy are removed only when they are a copy's (their naming), this user's,
// regular files, and held by no copy (a copy holds its record in writing and each new file locked
// while it lives), and no record of their copy stands (any user's, read or not: the files it put
// aside are the earlier clip's).
TEST(ClipInfo, OnlyTheLeftoversOfCopiesThatEndedAreRemoved) {
    const fs::path folder = suite::test::testFolder() / "leftovers";
    fs::create_directories(folder);
    const std::vector<std::string> names = {".a.V3D.copy-123.new", ".b.V3D.copy-456.new", ".c.V3D.copy-789.new",
                                            "d.V3D.copy-1.new",    ".e.V3D.copy-12x.new", ".copy-5.new",
                                            ".f.V3D.copy-.new",    ".i.V3D.copy-31.aside", ".j.V3D.copy-32.aside",
                                            ".j.V3D.copy-32",      ".k.V3D.copy-33.aside", ".l.V3D.copy-33.clip",
                                            ".m.V3D.copy-34"};
    for (const std::string& name : names) Touch(folder / name, "left");
    fs::create_directories(folder / ".g.V3D.copy-1.new");
    fs::create_symlink(folder / ".a.V3D.copy-123.new", folder / ".h.V3D.copy-2.new");
    // Another user's record and record in writing: what their copies put aside stays.
    for (const char* theirs : {".c.V3D.copy-789.new", ".j.V3D.copy-32", ".l.V3D.copy-33.clip"})
        ASSERT_EQ(chown((folder / theirs).c_str(), 65534, 65534), 0);
    const int held = open((folder / ".b.V3D.copy-456.new").c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    std::set<std::string> copying;
    for (const std::string& name : names) copying.insert(IsCopyName(name) ? name : "");
    EXPECT_EQ(copying.size(), 10u);
    EXPECT_FALSE(copying.count("d.V3D.copy-1.new") || copying.count(".e.V3D.copy-12x.new"));

    // Ours and free: a's new file, i's aside (its record is gone) and m's record in writing.
    EXPECT_EQ(RemoveCopyLeftovers(folder), 3u);
    std::set<std::string> left;
    for (const auto& e : fs::directory_iterator(folder)) left.insert(e.path().filename().string());
    EXPECT_EQ(left, (std::set<std::string>{".b.V3D.copy-456.new", ".c.V3D.copy-789.new", "d.V3D.copy-1.new",
                                            ".e.V3D.copy-12x.new", ".copy-5.new", ".f.V3D.copy-.new",
                                            ".g.V3D.copy-1.new", ".h.V3D.copy-2.new", ".j.V3D.copy-32.aside",
                                            ".j.V3D.copy-32", ".k.V3D.copy-33.aside", ".l.V3D.copy-33.clip"}));
    // Once the copy that held it is gone, its file goes too.
    close(held);
    EXPECT_EQ(RemoveCopyLeftovers(folder), 1u);
    EXPECT_FALSE(fs::exists(folder / ".b.V3D.copy-456.new"));
}

// A host process killed while it copies a two-part clip (selector 51) leaves hidden files in the
// folder it was told (selector 56). The next host that copies there removes them: asking where
// to copy the same clip to the same destination, it is told that folder again, made anew; copying
// straight into the folder, it takes them away first. Either copy leaves the clip whole and no
// hidden file.
TEST(ClipInfo, WhatAKilledCopyLeftGoesWithTheNextCopyThere) {
    const fs::path root = suite::test::testFolder();
    const fs::path clip = TwoPartClip(root / "card" / "A001_C002_0101XY.RDC", 24 << 20);
    const std::map<std::string, std::string> source = Contents(clip.parent_path());
    for (const bool askAgain : {true, false}) {
        SCOPED_TRACE(askAgain ? "the next host asks where to copy" : "the next host copies into the folder");
        const fs::path projects = root / (askAgain ? "asked" : "straight");
        fs::create_directories(projects);
        fs::path folder;
        // The copy is killed while it writes (stopped first, the moment a hidden file shows, so
        // that it is caught before it ends); on a machine fast enough to finish first, again.
        for (int attempt = 0; attempt < 20 && (folder.empty() || HiddenNames(folder).empty()); ++attempt) {
            CopyingHost killed(clip, projects / "x.V3D");
            ASSERT_EQ(killed.Line(), "ready");
            ASSERT_EQ(write(killed.input, "!", 1), 1);
            folder = fs::path(killed.Line()).parent_path();
            ASSERT_EQ(write(killed.input, "c", 1), 1);
            const auto start = std::chrono::steady_clock::now();
            while (HiddenNames(folder).empty() && std::chrono::steady_clock::now() - start < std::chrono::seconds(10))
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            kill(killed.pid, SIGSTOP);
            kill(killed.pid, SIGKILL);
            killed.End();
            if (HiddenNames(folder).empty()) fs::remove_all(folder);
        }
        ASSERT_FALSE(HiddenNames(folder).empty()) << "no copy was caught while it wrote";
        const fs::path destination = askAgain ? projects / "x.V3D" : folder / "x.V3D";
        CopyingHost next(clip, destination);
        ASSERT_EQ(next.Line(), "ready");
        if (askAgain) {
            ASSERT_EQ(write(next.input, "!", 1), 1);
            EXPECT_EQ(fs::path(next.Line()).parent_path(), folder);
        }
        ASSERT_EQ(write(next.input, "c", 1), 1);
        EXPECT_EQ(next.Line(), "copied 0");
        EXPECT_EQ(next.End(), 0);
        EXPECT_TRUE(HiddenNames(folder).empty());
        EXPECT_TRUE(Contents(folder) == source);
        EXPECT_EQ(std::distance(fs::directory_iterator(projects), fs::directory_iterator()), 1);
    }
}

namespace {

// A clip of `parts` parts in `folder`, part n holding `what`, n and bytes of its own; the
// path of part 1.
fs::path ClipOfParts(const fs::path& folder, int parts, const std::string& what) {
    fs::create_directories(folder);
    for (int n = 1; n <= parts; ++n)
        Touch(folder / ("A001_C002_0101XY_00" + std::to_string(n) + ".V3D"),
              what + " part " + std::to_string(n) + std::string(size_t(1000 * n), char('a' + n)));
    return folder / "A001_C002_0101XY_001.V3D";
}

// What a folder shows under names that are not hidden, and each file's content.
std::map<std::string, std::string> Shown(const fs::path& folder) {
    std::map<std::string, std::string> shown = Contents(folder);
    std::erase_if(shown, [](const auto& e) { return e.first[0] == '.'; });
    return shown;
}

int32_t CopyClip(const fs::path& clip, const fs::path& target) {
    const std::u16string clip16 = Qbx::MakeString(clip.string());
    const std::u16string dest16 = Qbx::MakeString((target / clip.filename()).string());
    HostCopyFilesRec rec{clip16.c_str(), dest16.c_str(), nullptr, nullptr};
    return HandleCopyFile(&rec);
}

// Asks where to copy `clip` to `destination` (selector 56), which settles what a copy left in the
// folder of the clip's folder name beside the destination; the folder it makes for the answer
// goes again.
int32_t AskWhereToCopy(const fs::path& clip, const fs::path& destination) {
    mediahost::MediaHost host;
    const std::u16string clip16 = Qbx::MakeString(clip.string()), dest16 = Qbx::MakeString(destination.string());
    HostCopyDestinationRec where{clip16.c_str(), dest16.c_str(), nullptr};
    const int32_t result = HandleGetCopyDestination(host.StandardParms(), &where);
    if (where.outPath) host.StandardParms()->funcs->memFuncs->disposePtr(where.outPath);
    RemoveUnusedCopyDestinations();
    return result;
}

// The user's own files beside a clip A001_C002_0101XY in `folder`, many with the clip's prefix
// (notes, checksums, a proxy, a backup, a name of another part number width or extension, the
// sidecar), each holding its name; the names and contents.
std::map<std::string, std::string> UsersFiles(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const char* name : {"A001_C002_0101XY_notes.txt", "A001_C002_0101XY_001.V3D.md5", "A001_C002_0101XY_proxy.mov",
                             "A001_C002_0101XY_001.V3D.bak", "A001_C002_0101XY_0001.V3D", "A001_C002_0101XY_004.v3d",
                             "A001_C002_0101XY.VMD", "other.txt", "A001_C002_0202XY_004.V3D"}) {
        Touch(folder / name, std::string("the user's ") + name);
        files[name] = std::string("the user's ") + name;
    }
    return files;
}

}  // namespace

// A clip copied over an earlier clip of its name replaces it whole: of an earlier clip of more
// parts, fewer or as many, only the new clip's parts are left, and every other file of the
// folder stays as it was, the user's files of the clip's prefix among them.
TEST(ClipInfo, ACopyOverAnEarlierClipLeavesExactlyTheNewClipsParts) {
    const fs::path root = suite::test::testFolder();
    const fs::path clip = ClipOfParts(root / "card" / "A001_C002_0101XY.RDC", 3, "new");
    const std::map<std::string, std::string> source = Contents(clip.parent_path());
    for (const int earlierParts : {4, 7, 3, 2, 0}) {
        SCOPED_TRACE(std::to_string(earlierParts) + " earlier parts");
        const fs::path target = root / ("over" + std::to_string(earlierParts));
        ClipOfParts(target, earlierParts, "earlier");
        std::map<std::string, std::string> want = UsersFiles(target);
        want.insert(source.begin(), source.end());
        EXPECT_EQ(CopyClip(clip, target), 0);
        EXPECT_TRUE(Contents(target) == want) << Contents(target).size() << " names";
    }
}

// A copy killed before each change of a name while it names its files (the record's naming,
// every exchange or rename, every removal), over earlier clips of more, as many and fewer parts
// and into an empty folder, with exchanging renames and on a file system without them, beside
// the user's files of the clip's prefix: what it leaves holds every earlier file (under its name
// or aside) unless the new clip is whole at its names, and the next question where to copy there
// (56) leaves the earlier clip whole or the new one, the user's files as they were, and nothing
// hidden. A rename refused half-way answers 22 and leaves the earlier clip whole.
TEST(ClipInfo, AKillAtEachRenameOfACopyLeavesOneClipWhole) {
    const fs::path root = suite::test::testFolder();
    const fs::path clip = ClipOfParts(root / "card" / "A001_C002_0101XY.RDC", 3, "new");
    const std::map<std::string, std::string> source = Contents(clip.parent_path());
    int n = 0, settledNew = 0, settledEarlier = 0;
    for (const bool exchanging : {true, false}) {
        for (const int earlierParts : {4, 3, 2, 0}) {
            SCOPED_TRACE(std::string(exchanging ? "exchanging" : "plain renames") + ", " +
                         std::to_string(earlierParts) + " earlier parts");
            const auto seam = [exchanging](int killAt, int* steps) {
                return [=](NameChange change, const std::string&, const std::string&) {
                    if (change == NameChange::kExchange && !exchanging) return false;
                    if (++*steps == killAt) raise(SIGKILL);
                    return true;
                };
            };
            // The changes a whole copy makes.
            const fs::path counted = root / ("count" + std::to_string(n++));
            ClipOfParts(counted, earlierParts, "earlier");
            std::map<std::string, std::string> copied = UsersFiles(counted);
            copied.insert(source.begin(), source.end());
            int steps = 0;
            SetNameChangeSeamForTesting(seam(0, &steps));
            EXPECT_EQ(CopyClip(clip, counted), 0);
            SetNameChangeSeamForTesting(nullptr);
            EXPECT_TRUE(Contents(counted) == copied);
            ASSERT_GE(steps, 3);
            for (int killAt = 1; killAt <= steps; ++killAt) {
                SCOPED_TRACE("killed before change " + std::to_string(killAt));
                const fs::path destination = root / ("kill" + std::to_string(n++)) / "x.V3D";
                const fs::path target = destination.parent_path() / clip.parent_path().filename();
                ClipOfParts(target, earlierParts, "earlier");
                UsersFiles(target);
                const std::map<std::string, std::string> earlier = Contents(target);
                const std::string ended = suite::test::inChild([&] {
                    int counter = 0;
                    SetNameChangeSeamForTesting(seam(killAt, &counter));
                    return "not killed: " + std::to_string(CopyClip(clip, target));
                });
                EXPECT_EQ(ended, "the child ended with status " + std::to_string(SIGKILL));
                const std::map<std::string, std::string> left = Contents(target);
                if (Shown(target) != copied) {
                    std::multiset<std::string> contents;
                    for (const auto& [name, content] : left) contents.insert(content);
                    for (const auto& [name, content] : earlier)
                        EXPECT_TRUE(contents.count(content)) << name << " of the earlier clip is gone";
                }
                EXPECT_EQ(AskWhereToCopy(clip, destination), 0);
                const std::map<std::string, std::string> settled = Contents(target);
                EXPECT_TRUE(settled == earlier || settled == copied) << settled.size() << " names";
                settledNew += settled == copied && settled != earlier;
                settledEarlier += settled == earlier;
            }
        }
    }
    EXPECT_GT(settledNew, 0);
    EXPECT_GT(settledEarlier, 0);

    // Without exchanging renames, part 2's name refused once: 22, and the earlier clip as it
    // was. Refused for as long as the copy runs (its undo too), the next pass puts it back.
    for (const bool always : {false, true})
        for (const int earlierParts : {4, 3}) {
            SCOPED_TRACE(std::string(always ? "refused always, " : "refused once, ") + std::to_string(earlierParts));
            const fs::path target = root / ("refused" + std::to_string(n++));
            ClipOfParts(target, earlierParts, "earlier");
            const std::map<std::string, std::string> earlier = Contents(target);
            int refusals = 0;
            SetNameChangeSeamForTesting([&](NameChange change, const std::string&, const std::string& to) {
                if (change == NameChange::kExchange) return false;
                return to != "A001_C002_0101XY_002.V3D" || (++refusals > 1 && !always);
            });
            EXPECT_EQ(CopyClip(clip, target), 22);
            SetNameChangeSeamForTesting(nullptr);
            if (always) RemoveCopyLeftovers(target);
            EXPECT_TRUE(Contents(target) == earlier) << Contents(target).size() << " names";
        }
}

namespace {

// A copy record as a copy writes it: for each change the name, and the identities of the new file
// that takes it and of the earlier file it replaces (given by a path; none for an empty one).
struct Row {
    std::string final;
    fs::path made, earlier;
};
std::string RecordOf(const std::vector<Row>& rows, size_t count = 0) {
    const auto identity = [](const fs::path& p) {
        struct stat st{};
        return p.empty() || lstat(p.c_str(), &st) != 0 ? std::string("-") : platform::fileidentity::identityText(st, false);
    };
    std::string text = "reelgate clip copy 2\n" + std::to_string(count ? count : rows.size()) + "\n";
    for (const Row& r : rows) text += r.final + '\0' + identity(r.made) + '\0' + identity(r.earlier) + '\0';
    return text + "end\n";
}

std::string Joined(const Said& said) {
    std::string text;
    for (const std::string& s : said) text += s + "; ";
    return text;
}

}  // namespace

// A record of a copy that is refused (cut short, of either version, a damaged identity, naming
// what is no plain name of the folder) settles nothing and is said: the record and the files of
// its copy stay (any of them may be an earlier clip's file put aside), nothing outside the folder
// is touched, and the leftovers of other copies still go.
TEST(ClipInfo, ACopyRecordThatIsRefusedChangesNothing) {
    const fs::path root = suite::test::testFolder();
    using namespace std::string_literals;
    int n = 0;
    const auto folderFor = [&] {
        const fs::path folder = root / ("records" + std::to_string(n++));
        fs::create_directories(folder);
        Touch(root / "x.V3D", "outside");
        Touch(folder / ".x.V3D.copy-3.new", "hidden");
        Touch(folder / ".x.V3D.copy-3.aside", "put aside");
        Touch(folder / ".y.V3D.copy-2.new", "another copy's");
        return folder;
    };
    {
        SCOPED_TRACE("whole (the control): settled, then every hidden file goes");
        const fs::path folder = folderFor();
        Touch(folder / ".x.V3D.copy-3.clip", RecordOf({{"x.V3D", folder / ".x.V3D.copy-3.new", {}}}));
        Said said;
        EXPECT_EQ(RemoveCopyLeftovers(folder, &said), 3u) << Joined(said);
        EXPECT_TRUE(Contents(folder).empty());
    }
    const fs::path sample = folderFor();
    const std::string whole = RecordOf({{"x.V3D", sample / ".x.V3D.copy-3.new", {}}});
    const struct {
        const char* what;
        std::string record;
    } cases[] = {
        {"cut short", whole.substr(0, 30)},
        {"of the earlier version, cut short", "reelgate clip copy 1\n1\nx.V3D\0.x.V3D.copy-3\0end\n"s},
        {"an inode past 64 bits",
         "reelgate clip copy 2\n1\nx.V3D\0"s "0:99999999999999999999\t1\t1.0\t-\t0:0\0"s "-\0"s "end\n"s},
        {"a name that climbs out", RecordOf({{"../x.V3D", sample / ".x.V3D.copy-3.new", {}}})},
        {"a name through a folder", RecordOf({{"sub/x.V3D", sample / ".x.V3D.copy-3.new", {}}})},
        {"more changes than it holds", RecordOf({{"x.V3D", sample / ".x.V3D.copy-3.new", {}}}, 9)},
        {"999,999 changes in 30 bytes", "reelgate clip copy 2\n999999\nend\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path folder = folderFor();
        Touch(folder / ".x.V3D.copy-3.clip", c.record);
        std::map<std::string, std::string> before = Contents(folder);
        Said said;
        EXPECT_EQ(RemoveCopyLeftovers(folder, &said), 1u);
        before.erase(".y.V3D.copy-2.new");
        EXPECT_TRUE(Contents(folder) == before);
        EXPECT_NE(Joined(said).find(".x.V3D.copy-3.clip is refused"), std::string::npos) << Joined(said);
        EXPECT_EQ(suite::test::readFile(root / "x.V3D"), "outside");
    }
}

namespace {

// A record of the earlier format, as a copy of that format wrote it before it named its files: for
// each change the name, the hidden names of the new file and of the earlier one put aside, and
// the inodes of the files at the paths given (0 for none).
struct EarlierRow {
    std::string final, fresh, aside;
    fs::path made, earlier;
};
std::string EarlierRecordOf(const std::vector<EarlierRow>& rows) {
    const auto inode = [](const fs::path& p) {
        struct stat st{};
        return p.empty() || lstat(p.c_str(), &st) != 0 ? std::string("0") : std::to_string(st.st_ino);
    };
    std::string text = "reelgate clip copy 1\n" + std::to_string(rows.size()) + "\n";
    for (const EarlierRow& r : rows)
        text += r.final + '\0' + r.fresh + '\0' + r.aside + '\0' + inode(r.made) + '\0' + inode(r.earlier) + '\0';
    return text + "end\n";
}

}  // namespace

// A copy of the earlier record format, of a clip of two parts over one of three in a folder that
// also holds the user's notes of the clip's prefix (which that copy took for a part of the
// earlier clip), killed after its first exchange or before its record went. Where it is safe its
// record is settled as one of this format is: the earlier clip and the notes are back, whole, and
// nothing hidden is left. A record that is not safe is refused and said, and it, the files it
// names and its hidden files stay as they are: one others may write, one naming a hidden name not
// beside its own, one that gives a new file a name that is no part of the clip, one naming a
// file of another user or modified since, one whose earlier file is nowhere. Another user's
// record keeps the hidden files it names, and one this user cannot read keeps every file of the
// earlier naming (but for records being written).
TEST(ClipInfo, ARecordOfTheEarlierFormatIsSettledWhereThatIsSafe) {
    const fs::path root = suite::test::testFolder();
    const std::string clip = "A001_C002_0101XY_00", notes = "A001_C002_0101XY_notes.txt";
    const auto hidden = [&](const std::string& name, int n) { return "." + name + ".copy-" + std::to_string(1000 + n); };
    const auto part = [&](int n) { return clip + std::to_string(n) + ".V3D"; };
    int folders = 0;
    // The earlier clip with the notes and another file; then what the copy left: killed after
    // its first exchange (`applied` false), or with every name changed but its record standing.
    struct Left {
        fs::path folder;
        std::map<std::string, std::string> earlier;
        std::vector<EarlierRow> rows;
    };
    const auto killed = [&](bool applied) {
        Left l;
        l.folder = root / ("earlier" + std::to_string(folders++));
        ClipOfParts(l.folder, 3, "earlier");
        Touch(l.folder / notes, "the user's notes");
        Touch(l.folder / "other.txt", "the user's other file");
        l.earlier = Contents(l.folder);
        const fs::path& f = l.folder;
        for (int n = 1; n <= 2; ++n) {
            const std::string name = part(n), fresh = hidden(name, n), aside = hidden(name, 10 + n);
            if (applied || n == 1) {
                fs::rename(f / name, f / (applied ? aside : fresh));
                Touch(f / name, "new part " + std::to_string(n));
                l.rows.push_back({name, fresh, aside, f / name, f / (applied ? aside : fresh)});
            } else {
                Touch(f / fresh, "new part 2");
                l.rows.push_back({name, fresh, aside, f / fresh, f / name});
            }
        }
        for (const std::string& name : {part(3), notes}) {
            const std::string aside = hidden(name, 20);
            if (applied) fs::rename(f / name, f / aside);
            l.rows.push_back({name, "", aside, {}, f / (applied ? aside : name)});
        }
        return l;
    };
    const std::string record = "." + part(1) + ".copy-999.clip";
    for (const bool applied : {false, true}) {
        SCOPED_TRACE(applied ? "every name changed" : "killed after the first exchange");
        Left l = killed(applied);
        Touch(l.folder / record, EarlierRecordOf(l.rows));
        Said said;
        EXPECT_EQ(RemoveCopyLeftovers(l.folder, &said), 1u) << Joined(said);
        EXPECT_TRUE(Contents(l.folder) == l.earlier) << Joined(said);
    }

    const struct {
        const char* what;
        std::function<void(Left&)> make;
    } refused[] = {
        {"others may write it", [&](Left& l) { ASSERT_EQ(chmod((l.folder / record).c_str(), 0664), 0); }},
        {"a hidden name not beside its own", [&](Left& l) { l.rows[2].aside = hidden(part(2), 20); }},
        {"a new file given a name of no part", [&](Left& l) { l.rows.push_back({"other.txt", hidden("other.txt", 1), "", l.folder / "other.txt", {}}); }},
        {"a file of another user", [&](Left& l) { ASSERT_EQ(chown((l.folder / part(2)).c_str(), 65534, 65534), 0); }},
        {"a file modified since", [&](Left& l) {
             const timespec later[2] = {{0, UTIME_OMIT}, {time(nullptr) + 100, 0}};
             ASSERT_EQ(utimensat(AT_FDCWD, (l.folder / hidden(part(1), 1)).c_str(), later, 0), 0);
         }},
        {"an earlier file that is nowhere", [&](Left& l) { fs::remove(l.folder / hidden(part(1), 1)); }},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        Left l = killed(false);
        const bool modeOnly = std::string(c.what) == "others may write it";
        if (!modeOnly) c.make(l);
        Touch(l.folder / record, EarlierRecordOf(l.rows));
        if (modeOnly) c.make(l);
        const std::map<std::string, std::string> before = Contents(l.folder);
        Said said;
        EXPECT_EQ(RemoveCopyLeftovers(l.folder, &said), 0u);
        EXPECT_TRUE(Contents(l.folder) == before) << Joined(said);
        EXPECT_NE(Joined(said).find(record), std::string::npos) << Joined(said);
    }

    // Another user's record, read: its hidden files stay. One that cannot be read: every file of
    // the earlier naming stays, but a record being written of this user's goes.
    Left theirs = killed(false);
    Touch(theirs.folder / record, EarlierRecordOf(theirs.rows));
    ASSERT_EQ(chown((theirs.folder / record).c_str(), 65534, 65534), 0);
    const std::map<std::string, std::string> before = Contents(theirs.folder);
    EXPECT_EQ(RemoveCopyLeftovers(theirs.folder), 0u);
    EXPECT_TRUE(Contents(theirs.folder) == before);
    ASSERT_EQ(chmod((theirs.folder / record).c_str(), 0600), 0);
    ASSERT_EQ(chmod(root.c_str(), 0755), 0);
    Touch(theirs.folder / hidden("x.V3D", 5), "");
    for (const auto& e : fs::recursive_directory_iterator(theirs.folder))
        EXPECT_TRUE(e.path().filename() == record || lchown(e.path().c_str(), 2001, 2001) == 0) << e.path();
    ASSERT_EQ(chown(theirs.folder.c_str(), 2001, 2001), 0);
    EXPECT_EQ(suite::test::inChild([&] {
                  if (setgroups(0, nullptr) != 0 || setgid(2001) != 0 || setuid(2001) != 0) return std::string("not 2001");
                  return std::to_string(RemoveCopyLeftovers(theirs.folder));
              }), "1");
    EXPECT_TRUE(Contents(theirs.folder) == before);
}

// A folder of the clip's name that came from elsewhere holds a record naming files beside and far
// from it: a file of the folder above ("../"), one through a link shipped in the folder, a folder
// reached by climbing to "/" and down, and a file of the folder that is not what the record says.
// Asking where to copy (56, which settles that folder) and copying into it (51) change none of
// them; the refused record stays.
TEST(ClipInfo, ARecordNamingFilesOutsideItsFolderMovesAndRemovesNothing) {
    const fs::path root = suite::test::testFolder();
    const fs::path clip = root / "card" / "Card" / "A001_001.V3D";
    fs::create_directories(clip.parent_path());
    Touch(clip, "the clip");
    std::string climb;
    for (const auto& part : root.relative_path()) climb += part.empty() ? "" : "../";
    for (const bool copying : {false, true}) {
        SCOPED_TRACE(copying ? "copied into the folder (51)" : "asked where to copy (56)");
        const fs::path footage = root / (copying ? "copied" : "asked");
        const fs::path folder = footage / "Card";
        fs::create_directories(folder);
        fs::create_directories(footage / "keep");
        Touch(footage / "keep" / "k.txt", "a folder of the user's");
        Touch(footage / "edit.copy-1", "the user's edit");
        Touch(folder / "notes.txt", "the user's notes");
        fs::create_symlink("..", folder / ".lnk");
        Touch(folder / "A001_001.V3D", "the earlier clip");
        for (const auto& [record, rows] : std::vector<std::pair<std::string, std::vector<Row>>>{
                 {".A001_001.V3D.copy-7.clip", {{"../edit.copy-1", footage / "edit.copy-1", {}}}},
                 {".A001_001.V3D.copy-8.clip", {{".lnk/edit.copy-1", footage / "edit.copy-1", {}}}},
                 {".A001_001.V3D.copy-9.clip",
                  {{climb + folder.relative_path().string() + "/../keep", {}, footage / "keep"}}}})
            Touch(folder / record, RecordOf(rows));
        Touch(folder / ".notes.txt.copy-6.clip", RecordOf({{"notes.txt", folder / "A001_001.V3D", {}}}));
        const std::map<std::string, std::string> before = Contents(footage);
        EXPECT_EQ(copying ? CopyClip(clip, folder) : AskWhereToCopy(clip, footage / "x.V3D"), 0);
        std::map<std::string, std::string> want = before;
        want.erase("Card/.notes.txt.copy-6.clip");  // settled: it named no file that is there
        if (copying) want["Card/A001_001.V3D"] = "the clip";
        EXPECT_TRUE(Contents(footage) == want) << Contents(footage).size() << " names";
    }
}


// In a folder shared by a group (setgid and sticky, 3770), the copies of user 2001 and the
// records and locks of user 2002: a killed copy's record is 2001's alone under umask 002; a
// record of 2001's that others may write is refused and said (2001's files stay); 2002's record
// that 2001 cannot read keeps none of 2001's leftovers; and a lock on the folder that 2002 holds
// delays 2001's copy only a short while, once, which the copy says once.
TEST(ClipInfo, AnotherUsersRecordsAndLocksNeitherSteerNorStopACopy) {
    const fs::path root = suite::test::testFolder();
    ASSERT_EQ(chmod(root.c_str(), 0755), 0);
    const fs::path clip = ClipOfParts(root / "card" / "N", 2, "new");
    const fs::path folder = root / "Footage" / "N";
    fs::create_directories(folder);
    ASSERT_EQ(chmod((root / "Footage").c_str(), 0755), 0);
    ASSERT_EQ(chown(folder.c_str(), 0, 4000), 0);
    ASSERT_EQ(chmod(folder.c_str(), 03770), 0);
    const auto as = [](uid_t uid, const std::function<std::string()>& piece) {
        return suite::test::inChild([&] {
            const gid_t groups[] = {4000};
            if (setgroups(1, groups) != 0 || setgid(4000) != 0 || setuid(uid) != 0) return std::string("not user ") + std::to_string(uid);
            return piece();
        });
    };
    // 2001's earlier clip and notes.
    ASSERT_EQ(as(2001, [&] {
                  ClipOfParts(folder, 2, "earlier");
                  Touch(folder / "A_notes.txt", "2001's notes");
                  return std::string();
              }), "");
    const std::map<std::string, std::string> earlier = Contents(folder);
    // Killed after its record was named, under umask 002.
    EXPECT_EQ(as(2001, [&] {
                  umask(002);
                  int counter = 0;
                  SetNameChangeSeamForTesting([&](NameChange, const std::string&, const std::string&) {
                      if (++counter == 2) raise(SIGKILL);
                      return true;
                  });
                  return std::to_string(CopyClip(clip, folder));
              }), "the child ended with status " + std::to_string(SIGKILL));
    fs::path record;
    for (const auto& e : fs::directory_iterator(folder))
        if (IsCopyRecordName(e.path().filename().string())) record = e.path();
    ASSERT_FALSE(record.empty());
    EXPECT_EQ(fs::status(record).permissions(), fs::perms(0600));
    // Made writable by the group, it is refused and said; nothing of 2001's goes.
    ASSERT_EQ(chmod(record.c_str(), 0660), 0);
    EXPECT_EQ(as(2001, [&] {
                  Said said;
                  RemoveCopyLeftovers(folder, &said);
                  return Joined(said).find("may be written by other users") == std::string::npos ? "not said: " + Joined(said) : "";
              }), "");
    EXPECT_EQ(suite::test::readFile(folder / "A_notes.txt"), "2001's notes");
    ASSERT_EQ(chmod(record.c_str(), 0600), 0);
    // 2002's unreadable record, and 2001's leftover of another copy: the leftover goes.
    const fs::path theirs = folder / ".N_009.V3D.copy-12.clip", leftover = folder / ".x.V3D.copy-11.new";
    ASSERT_EQ(as(2002, [&] {
                  umask(077);
                  Touch(theirs, "2002's record");
                  return std::string();
              }), "");
    ASSERT_EQ(as(2001, [&] {
                  Touch(leftover, "left by a killed copy of 2001's");
                  RemoveCopyLeftovers(folder);
                  return std::string();
              }), "");
    EXPECT_FALSE(fs::exists(leftover));
    EXPECT_TRUE(fs::exists(theirs));
    EXPECT_TRUE(Contents(folder).count(record.filename().string()) == 0) << "2001's own record is settled";
    std::map<std::string, std::string> settled = Contents(folder);
    settled.erase(theirs.filename().string());
    EXPECT_TRUE(settled == earlier) << settled.size() << " names";
    // 2002 holds the folder's lock: 2001's copy goes through and says what it waited for.
    suite::test::HeldChild holder([&] {
        const gid_t groups[] = {4000};
        if (setgroups(1, groups) != 0 || setgid(4000) != 0 || setuid(2002) != 0) return std::string("not 2002");
        const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
        return std::string(fd >= 0 && flock(fd, LOCK_EX) == 0 ? "" : "not locked");
    });
    ASSERT_EQ(holder.answer(), "");
    EXPECT_EQ(as(2001, [&] {
                  std::vector<fs::path> files;
                  for (const auto& e : fs::directory_iterator(clip.parent_path())) files.push_back(e.path());
                  std::sort(files.begin(), files.end());
                  Said said;
                  const int32_t result = CopyFilesInto(files, folder, [](size_t, double) { return true; }, {}, &said);
                  if (result != 0) return "copy ended " + std::to_string(result) + ": " + Joined(said);
                  // Waited for once (by the pass before the files are written), and said once.
                  const std::string text = Joined(said), waited = "of user 2002, and went on without it";
                  const size_t first = text.find(waited);
                  if (first == std::string::npos) return "not said: " + text;
                  return text.find(waited, first + 1) == std::string::npos ? std::string() : "said twice: " + text;
              }), "");
    holder.release();
}
