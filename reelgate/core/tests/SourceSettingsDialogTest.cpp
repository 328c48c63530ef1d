// Selector 38 against real reelgateServer processes and a clip of this test: fetch-only, the
// layout check, a cancelled and an accepted dialog, the data-exchange object's interface and
// lifetime, and a preview frame rendered through it.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "outside/mediahost/HostCore.h"
#include "outside/mediahost/MediaHost.h"
#include "platform/testsupport/TempDir.h"
#include "reelgate/core/DecodeServerClient.h"
#include "reelgate/core/LittleEndian.h"
#include "reelgate/core/SourceSettingsDialog.h"
#include "reelgate/core/SuiteCache.h"
#include "reelgate/core/VEDDecodeQueue.h"
#include "reelgate/core/tests/TestClip.h"

using namespace reelgate;

namespace {

// Gives each test a freshly written clip, a registered suite table and a file record for the clip,
// then undoes the process-wide state it set. The selector tests call HandleSourceSettingsDialog
// with a lambda as the dialog runner, so a dialog's edits and its cancel are played without any
// window, and the result code and the host's block are then compared. The last test skips the
// handler and works on the exchange object and PreviewFrame directly. TearDown removes the runner
// first, because the lambdas capture locals of a test body that has already ended.
struct Dialog : ::testing::Test {
    void SetUp() override {
        qelvcore::utility::SetCPUCount(1);
        ServerSettings s;
        s.program = REELGATE_SERVER;
        SetServerSettings(s);
        RegisterBasicSuite(host.BasicSuite());
        path = (suite::test::testFolder() / "A001_C001_0101GH_001.V3D").string();
        reelgate_test::WriteClip(path);
        path16 = Qbx::MakeString(path);
        file.inFileId = 12;
        file.inPath = path16.c_str();
    }
    void TearDown() override {
        SetDialogRunner(nullptr);
        VEDDecodeQueue* q = GetDecodeQueue();
        q->ShutdownIdleServers();
        q->Release();
        ReleaseSuites();
        SetServerSettings(ServerSettings{});
        qelvcore::utility::SetCPUCount(0);
    }
    mediahost::MediaHost host;
    std::string path;
    std::u16string path16;
    HostSourceSettingsFileRec file{};
};

}  // namespace

TEST_F(Dialog, FetchOnlyAndTheLayoutCheck) {
    HostSourceSettingsRec rec{};
    // With prefs still null the call has no block to fill and just reports the size of one in
    // outSize.
    rec.fetchOnly = 1;
    EXPECT_EQ(HandleSourceSettingsDialog(&file, &rec, 38, host.StandardParms()), 0);
    EXPECT_EQ(rec.outSize, 431);

    SourceSettings block;
    block.SetVersion(17);
    // prefs points into block's own storage, so whatever the handler writes is seen through block
    // at once.
    rec.prefs = reinterpret_cast<char*>(block.bytes.data());
    bool shown = false;
    SetDialogRunner([&](const std::u16string&, reelgateSetupDialogDataExchange&) { shown = true; });
    EXPECT_EQ(HandleSourceSettingsDialog(&file, &rec, 38, host.StandardParms()), 0);
    EXPECT_EQ(block.LookName(), u"As Shot");  // the clip's as-shot settings
    EXPECT_EQ(block.Version(), 17);
    EXPECT_FALSE(shown);

    rec.fetchOnly = 0;
    // Version 17 passed above. With 16 the answer is 37, given before the runner is called and
    // with every byte of the block left as it was.
    block.SetVersion(16);
    const SourceSettings before = block;
    EXPECT_EQ(HandleSourceSettingsDialog(&file, &rec, 38, host.StandardParms()), 37);
    EXPECT_FALSE(shown);
    EXPECT_EQ(block.bytes, before.bytes);
    // A file that is no clip: the open command fails.
    const std::u16string missing = path16 + u"x";
    // rec still carries the version 16 block, yet the expected result is 2 and not 37: failing to
    // open the file is reported ahead of the layout check.
    HostSourceSettingsFileRec gone{12, missing.c_str()};
    EXPECT_EQ(HandleSourceSettingsDialog(&gone, &rec, 38, host.StandardParms()), 2);
}

TEST_F(Dialog, CancelledLeavesTheBlockAcceptedWritesIt) {
    SourceSettings block;
    block.SetVersion(17);
    block.SetLookName(u"Default");
    HostSourceSettingsRec rec{};
    rec.prefs = reinterpret_cast<char*>(block.bytes.data());
    const SourceSettings before = block;
    // The count is compared with this starting value and not with zero, so objects alive before
    // the test do not matter.
    const int32_t live = reelgateSetupDialogDataExchange::LiveCount();

    std::u16string seenId;
    // The runner edits the look name and then cancels. The block must stay byte for byte the same,
    // which shows that Settings() is a working copy and not the host's memory.
    SetDialogRunner([&](const std::u16string& id, reelgateSetupDialogDataExchange& x) {
        seenId = id;
        x.Settings().SetLookName(u"Custom");
        x.SetCancelled(1);
    });
    EXPECT_EQ(HandleSourceSettingsDialog(&file, &rec, 38, host.StandardParms()), 300);
    EXPECT_EQ(seenId, u"com.talvo.flumen.ui.VEDImporter.Settings.Modal");
    EXPECT_EQ(block.bytes, before.bytes);
    EXPECT_EQ(reelgateSetupDialogDataExchange::LiveCount(), live);

    // Accepted: the object carries the clip and the host's settings, and what the dialog wrote
    // goes back to the host's block.
    SetDialogRunner([&](const std::u16string&, reelgateSetupDialogDataExchange& x) {
        // Still "Default": the name written in the cancelled round has not leaked into this one.
        EXPECT_EQ(x.Settings().LookName(), u"Default");
        EXPECT_EQ(x.Clip().Width(), 80);
        EXPECT_EQ(x.Clip().FileId(), 0);  // the copy's first 16 bytes are cleared
        EXPECT_NE(x.ServerId(), 0);
        EXPECT_TRUE(x.HostIsVstl());
        EXPECT_FALSE(x.PresetFolder().empty());
        EXPECT_TRUE(std::filesystem::is_directory(qelvcore::utility::UTF16to8(x.PresetFolder())));
        x.Settings().SetLookName(u"Custom");
    });
    EXPECT_EQ(HandleSourceSettingsDialog(&file, &rec, 38, host.StandardParms()), 0);
    EXPECT_EQ(block.LookName(), u"Custom");
    EXPECT_EQ(reelgateSetupDialogDataExchange::LiveCount(), live);
    // No dialog installed: nothing is shown and nothing changes.
    SetDialogRunner(nullptr);
    // The block now holds "Custom" from the accepted round. A missing runner gives 300, the same
    // result as a cancel.
    const SourceSettings after = block;
    EXPECT_EQ(HandleSourceSettingsDialog(&file, &rec, 38, host.StandardParms()), 300);
    EXPECT_EQ(block.bytes, after.bytes);
}

TEST_F(Dialog, DataExchangeInterfaceLifetimeAndPreview) {
    const int32_t live = reelgateSetupDialogDataExchange::LiveCount();
    reelgateSetupDialogDataExchange* x = CreateDataExchange();
    EXPECT_EQ(reelgateSetupDialogDataExchange::LiveCount(), live + 1);
    // A non-null start value makes the null check below prove that a refused query clears the
    // pointer.
    void* out = reinterpret_cast<void*>(1);
    const uint8_t other[16] = {1, 2, 3};
    EXPECT_EQ(x->QueryInterface(other, &out), 0xA00A0001u);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(x->QueryInterface(VEDDecodeQueue::kUnknownInterfaceId, &out), 0u);
    EXPECT_EQ(out, x);
    reelgateSetupDialogDataExchange* self = nullptr;
    x->Self(&self);
    EXPECT_EQ(self, x);
    EXPECT_EQ(x->AddRef(), 4);  // creation, query, self, this one
    // Each Release returns the count that remains. The refused query added no reference, or AddRef
    // would have returned 5.
    EXPECT_EQ(x->Release(), 3);
    EXPECT_EQ(x->Release(), 2);
    EXPECT_EQ(x->Release(), 1);
    EXPECT_EQ(reelgateSetupDialogDataExchange::LiveCount(), live + 1);
    // Without a preview function no frame is rendered.
    EXPECT_EQ(x->RenderPreview(0, 80, 52, nullptr, SourceSettings{}, nullptr), nullptr);
    // The last reference ends the object, so x must not be used from here on; LiveCount is static
    // and can still be asked.
    EXPECT_EQ(x->Release(), 0);
    EXPECT_EQ(reelgateSetupDialogDataExchange::LiveCount(), live);

    // The preview function decodes the frame as selector 47 does and fetches its timecode.
    SourceSettings s;
    s.SetVersion(17);
    V3DSDK::ImageProcessingSettings defaults;
    // Fills the image part of the block from default kit settings, so the preview and the
    // reference decode below work from the same values.
    SourceSettingsFromKit(s.Image(), defaults);
    char timecode[256] = "unset";
    char* pixels = nullptr;
    HostFrame f = PreviewFrame(1, 1, 80, 52, timecode, path, 12, 1, 1, 80, s, &pixels);
    ASSERT_NE(f, nullptr);
    // pixels points into the frame's own memory and is valid just until the frame is released.
    EXPECT_EQ(pixels, reinterpret_cast<const char*>(mediahost::MediaHost::FramePixels(f)));
    V3DSDK::Clip kit(path.c_str());
    const std::vector<uint8_t> want = reelgate_test::KitFrame(kit, 1, kDecodeFull, kKitPixel8, 80, 52, s.Image());
    const int32_t rb = mediahost::MediaHost::FrameRowBytes(f);
    int differ = 0;
    // Rows are compared one by one because the host frame may pad them beyond the 320 bytes of 80
    // four-byte pixels. differ counts unequal rows, not bytes.
    for (int y = 0; y < 52; ++y) differ += std::memcmp(pixels + y * rb, &want[size_t(y) * 80 * 4], 80 * 4) != 0;
    EXPECT_EQ(differ, 0);
    EXPECT_NE(std::string(timecode), "unset");
    mediahost::MediaHost::ReleaseFrame(f);

    // The dialog's preview is a quarter of the clip: decoded in the quarter mode.
    f = PreviewFrame(1, 1, 20, 13, timecode, path, 12, 1, 1, 80, s, &pixels);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(mediahost::MediaHost::FrameWidth(f), 20);
    // 80 x 52 becomes 20 x 13 at a quarter. The reference uses a stride of 32 pixels, so its row y
    // starts at byte y * 128 and just the first 80 bytes of it are picture to compare.
    const std::vector<uint8_t> quarter = reelgate_test::KitFrame(kit, 1, kDecodeQuarter, kKitPixel8, 32, 13, s.Image());
    const int32_t qrb = mediahost::MediaHost::FrameRowBytes(f);
    differ = 0;
    for (int y = 0; y < 13; ++y) differ += std::memcmp(pixels + y * qrb, &quarter[size_t(y) * 32 * 4], 20 * 4) != 0;
    EXPECT_EQ(differ, 0);
    mediahost::MediaHost::ReleaseFrame(f);
}
