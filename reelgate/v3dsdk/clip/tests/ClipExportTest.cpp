// Range and single-frame exports: the new clips open with the source's stored frames, the
// callback sees every frame and one final status, refusals come before anything is written,
// and closing a clip stops its running export and waits for it.
#include "reelgate/v3dsdk/clip/Clip.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "platform/testsupport/TempDir.h"
#include "reelgate/v3dsdk/clip/ClipReader.h"
#include "reelgate/v3dsdk/clip/tests/ClipFiles.h"
#include "reelgate/v3dsdk/metadata/tests/TagBlock.h"

using namespace V3DSDK;
using namespace reelgate_test;
namespace fs = std::filesystem;

namespace {

std::string PathOf(const std::string& name) { return (suite::test::testFolder() / name).string(); }

struct Progress {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::tuple<int, uint32_t, uint32_t>> calls;
    int finals = 0;
    int continueFor = 1000;   // frames after which the callback cancels
    bool holdFirst = false;   // the first frame's callback waits for `release`
    bool release = false;

    static bool Callback(int status, void* user, uint32_t frame, uint32_t last) {
        auto* p = static_cast<Progress*>(user);
        std::unique_lock<std::mutex> lock(p->mutex);
        p->calls.emplace_back(status, frame, last);
        if (status != 1) ++p->finals;
        p->changed.notify_all();
        if (status == 1 && p->holdFirst && p->calls.size() == 1)
            p->changed.wait(lock, [p] { return p->release; });
        return static_cast<int>(p->calls.size()) < p->continueFor;
    }
    void WaitForFinal() {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [this] { return finals > 0; });
    }
};

std::vector<uint8_t> NamedTags(const std::string& name) {
    return TagBlock().Text(0, "01:00:00:00").Text(86, name).U32(101, 40000).Bytes();
}

// Frame i's stored bytes from the tag block on (the atom's own fields differ between clips).
std::vector<uint8_t> Stored(ClipReader& r, uint32_t i, int track = 1) {
    std::vector<uint8_t> raw(r.RawFrameBufferSize());
    const uint32_t n = r.ReadRawFrame(track, i, raw.data(), static_cast<uint32_t>(raw.size()));
    EXPECT_GT(n, 88u);
    return std::vector<uint8_t>(raw.begin() + 88, raw.begin() + n);
}

}  // namespace

TEST(ClipExport, RangeExportGivesAClipWithTheSourceFrames) {
    ClipPlan plan;
    plan.frames = 7;
    plan.tags = NamedTags("A003_C001_001.V3D");
    plan.partLimit = 4096 + 3 * 4096 + 4096 + 4096;
    fs::create_directory(PathOf("src"));
    WriteClip(PathOf("src/A003_C001_001.V3D"), plan);
    fs::create_directory(PathOf("out"));
    Clip source(PathOf("src/A003_C001_002.V3D").c_str());
    ASSERT_EQ(source.Status(), Clip::kLoaded);
    Progress p;
    ASSERT_EQ(source.ExportRange(PathOf("out").c_str(), 2, 5, &p, Progress::Callback), 0);
    p.WaitForFinal();
    source.Close();  // also waits for the export thread
    const std::vector<std::tuple<int, uint32_t, uint32_t>> want = {
        {1, 2, 5}, {1, 3, 5}, {1, 4, 5}, {1, 5, 5}, {2, 5, 5}};
    EXPECT_EQ(p.calls, want);

    ASSERT_EQ(source.Load(PathOf("src/A003_C001_001.V3D").c_str()), Clip::kLoaded);
    Clip copy(PathOf("out/A003_C001_001.V3D").c_str());
    ASSERT_EQ(copy.Status(), Clip::kLoaded);
    EXPECT_EQ(copy.FrameCount(), 4u);
    EXPECT_EQ(copy.Width(), source.Width());
    EXPECT_EQ(copy.FrameRate(), source.FrameRate());
    uint8_t a[16], b[16];
    ASSERT_TRUE(copy.GetClipIdentifier(a));
    ASSERT_TRUE(source.GetClipIdentifier(b));
    EXPECT_NE(0, std::memcmp(a, b, 16));  // a new clip
    for (uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ(Stored(*copy.Reader(), i), Stored(*source.Reader(), i + 2)) << i;
}

TEST(ClipExport, HdrvClipsTakeTheirSecondTrackAlong) {
    ClipPlan plan;
    plan.frames = 3;
    plan.hdrv = true;
    plan.tags = NamedTags("H001_001.V3D");
    plan.xTags = NamedTags("H001_001.V3D");
    WriteClip(PathOf("H001_001.V3D"), plan);
    Clip source(PathOf("H001_001.V3D").c_str());
    ASSERT_EQ(source.VideoTrackCount(), 2u);
    fs::create_directory(PathOf("out"));
    Progress p;
    ASSERT_EQ(source.ExportRange(PathOf("out/").c_str(), 0, 2, &p, Progress::Callback), 0);
    p.WaitForFinal();
    EXPECT_EQ(std::get<0>(p.calls.back()), 2);
    Clip copy(PathOf("out/H001_001.V3D").c_str());
    ASSERT_EQ(copy.VideoTrackCount(), 2u);
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(Stored(*copy.Reader(), i, 1), Stored(*source.Reader(), i, 1));
        EXPECT_EQ(Stored(*copy.Reader(), i, 0), Stored(*source.Reader(), i, 0));
    }

    // Without a firmware build such a clip cannot be exported.
    plan.tags = plan.xTags = TagBlock().Text(86, "H002_001.V3D").Bytes();
    WriteClip(PathOf("H002_001.V3D"), plan);
    Clip old(PathOf("H002_001.V3D").c_str());
    EXPECT_EQ(old.SaveFrameAsClip(PathOf("one.V3D").c_str(), 0), 10);
    EXPECT_FALSE(fs::exists(PathOf("one.V3D")));
}

TEST(ClipExport, RefusalsComeBeforeAnythingIsWritten) {
    ClipPlan plan;
    plan.tags = NamedTags("R001_001.V3D");
    fs::create_directory(PathOf("src"));
    WriteClip(PathOf("src/R001_001.V3D"), plan);
    Clip clip(PathOf("src/R001_001.V3D").c_str());
    ASSERT_EQ(clip.Status(), Clip::kLoaded);
    fs::create_directory(PathOf("out"));
    Progress p;
    EXPECT_EQ(clip.ExportRange(nullptr, 0, 0, &p, Progress::Callback), 11);
    EXPECT_EQ(clip.ExportRange("", 0, 0, &p, Progress::Callback), 11);
    EXPECT_EQ(clip.ExportRange(PathOf("out").c_str(), 3, 0, &p, Progress::Callback), 4);
    EXPECT_EQ(clip.ExportRange(PathOf("out").c_str(), 0, 3, &p, Progress::Callback), 4);
    EXPECT_EQ(clip.ExportRange(PathOf("missing").c_str(), 0, 0, &p, Progress::Callback), 11);
    EXPECT_EQ(clip.ExportRange(PathOf("src").c_str(), 0, 0, &p, Progress::Callback), 11);  // holds a clip
    EXPECT_TRUE(p.calls.empty());
    EXPECT_TRUE(fs::is_empty(PathOf("out")));

    // A recorded file name is used only as a plain name.
    for (const char* name : {"../evil.V3D", "sub/x.V3D", "..", ""}) {
        SCOPED_TRACE(name);
        const std::string file = PathOf("g1.V3D");
        fs::remove(file);
        WriteFirstGenerationClip(file, 2, {}, {}, name);
        Clip g(file.c_str());
        ASSERT_EQ(g.Status(), Clip::kLoaded);
        EXPECT_EQ(g.ExportRange(PathOf("out").c_str(), 0, 1, &p, Progress::Callback), 11);
    }
    EXPECT_TRUE(fs::is_empty(PathOf("out")));
    EXPECT_FALSE(fs::exists(PathOf("evil.V3D")));

    // Version 0x500 clips cannot be exported: the thread reports 10.
    ClipPlan v500;
    v500.version = 0x500;
    v500.tags = NamedTags("V500_001.V3D");
    fs::create_directory(PathOf("v500"));
    WriteClip(PathOf("v500/V500_001.V3D"), v500);
    Clip c500(PathOf("v500/V500_001.V3D").c_str());
    ASSERT_EQ(c500.Status(), Clip::kLoaded);
    Progress q;
    ASSERT_EQ(c500.ExportRange(PathOf("out").c_str(), 0, 0, &q, Progress::Callback), 0);
    q.WaitForFinal();
    EXPECT_EQ(q.calls, (std::vector<std::tuple<int, uint32_t, uint32_t>>{{10, 0, 0}}));
    EXPECT_TRUE(fs::is_empty(PathOf("out")));
}

TEST(ClipExport, CancellingAndSingleFrames) {
    ClipPlan plan;
    plan.frames = 4;
    plan.tags = NamedTags("C001_001.V3D");
    WriteClip(PathOf("C001_001.V3D"), plan);
    Clip clip(PathOf("C001_001.V3D").c_str());
    fs::create_directory(PathOf("out"));
    Progress p;
    p.continueFor = 1;  // false after the first frame
    ASSERT_EQ(clip.ExportRange(PathOf("out").c_str(), 0, 3, &p, Progress::Callback), 0);
    p.WaitForFinal();
    clip.Close();
    EXPECT_EQ(p.calls, (std::vector<std::tuple<int, uint32_t, uint32_t>>{{1, 0, 3}, {2, 3, 3}}));
    ASSERT_EQ(clip.Load(PathOf("C001_001.V3D").c_str()), Clip::kLoaded);
    EXPECT_EQ(Clip(PathOf("out/C001_001.V3D").c_str()).FrameCount(), 1u);

    // One frame as a clip: names whose base ends in a digit would read as part numbers.
    const std::pair<const char*, int> names[] = {{"clip2.V3D", 11}, {"noext5", 11}, {"", 11},
                                                 {"clipA.V3D", 2}, {".5", 11},
                                                 {".V3D", 2}};
    // (Relative names: the rule looks at the last '.' of the whole path.)
    for (const auto& [name, code] : names) {
        EXPECT_EQ(clip.SaveFrameAsClip(name, 3), code) << name;
        EXPECT_EQ(code == 2, *name && fs::exists(name)) << name;
    }
    EXPECT_EQ(clip.SaveFrameAsClip(nullptr, 0), 11);
    EXPECT_EQ(clip.SaveFrameAsClip("clipB.V3D", 4), 4);
    Clip one("clipA.V3D");
    ASSERT_EQ(one.FrameCount(), 1u);
    EXPECT_EQ(Stored(*one.Reader(), 0), Stored(*clip.Reader(), 3));
    // An existing file is not overwritten.
    EXPECT_EQ(clip.SaveFrameAsClip("clipA.V3D", 0), 8);
}

TEST(ClipExport, ClosingOrDestroyingTheClipStopsARunningExport) {
    ClipPlan plan;
    plan.frames = 30;
    plan.tags = NamedTags("L001_001.V3D");
    WriteClip(PathOf("L001_001.V3D"), plan);
    for (bool destroy : {false, true}) {
        SCOPED_TRACE(destroy);
        const std::string out = PathOf(destroy ? "out2" : "out1");
        fs::create_directory(out);
        Progress p;
        p.holdFirst = true;
        auto clip = std::make_unique<Clip>(PathOf("L001_001.V3D").c_str());
        ASSERT_EQ(clip->ExportRange(out.c_str(), 0, 29, &p, Progress::Callback), 0);
        {
            // Wait until the export is in its first callback, then let it go on.
            std::unique_lock<std::mutex> lock(p.mutex);
            p.changed.wait(lock, [&] { return !p.calls.empty(); });
            p.release = true;
            p.changed.notify_all();
        }
        if (destroy)
            clip.reset();
        else
            clip->Close();
        // The final status came before Close returned, once, as a finished export does.
        std::lock_guard<std::mutex> lock(p.mutex);
        EXPECT_EQ(p.finals, 1);
        EXPECT_EQ(std::get<0>(p.calls.back()), 2);
        const size_t frames = p.calls.size() - 1;
        EXPECT_GE(frames, 1u);
        EXPECT_LE(frames, 30u);
        // What was written is a clip with as many frames as were reported.
        EXPECT_EQ(Clip((fs::path(out) / "L001_001.V3D").c_str()).FrameCount(), frames);
    }
}
