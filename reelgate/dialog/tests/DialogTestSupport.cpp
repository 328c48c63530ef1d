/*
 * Fixture for tests of the importer setup dialog: it builds a data exchange filled with known
 * options, clip and settings, then drives the modal dialog with a script. SetUp must come first,
 * since Run and the record accessors use the exchange it creates, and TearDown releases that
 * exchange. Previews come from a fake renderer that paints one flat colour derived from the
 * settings. That renderer shares file-level counters and a hold flag with the harness, so a test
 * can block full-size renders, wait for them to arrive and read the exposures they were given.
 */
#include "reelgate/dialog/tests/DialogTestSupport.h"

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <cstring>

#include "outside/qelvui/Dialogs.h"
#include "outside/qelvui/Node.h"
#include "platform/shell/ShellFolders.h"
#include "platform/testsupport/TempDir.h"
#include "reelgate/core/LittleEndian.h"
#include "reelgate/core/SuiteCache.h"
#include "reelgate/v3dsdk/colour/ImageProcessingSettings.h"

namespace dialog_test {

namespace le = reelgate::le;

namespace {
// Counts only renders whose width is not 400. SetUp does not reset it, so compare readings taken
// before and after an action.
std::atomic<int> g_renders{0};
// Guards the hold flag, the entry count and the exposure list below. One condition variable serves
// both directions: renders announce their arrival on it and wait on it for release.
std::mutex g_holdLock;
std::condition_variable g_holdChanged;
bool g_hold = false;
int g_fullEntered = 0;
std::vector<float> g_fullExposures;

// Stands in for the real preview renderer. Bookkeeping comes before the frame is created, so a
// render that returns null is still counted.
HostFrame FlatFrame(int32_t, int32_t frameNumber, int32_t width, int32_t height, char* timecodeText,
                    const std::string&, int64_t, int32_t aspectNumerator, int32_t aspectDenominator, int32_t,
                    const reelgate::SourceSettings& settings, char** pixels) {
    // 400 is the clip width written in SetUp, so this branch catches renders at the clip's full
    // width and smaller previews never block.
    if (width == 400) {
        std::unique_lock<std::mutex> lock(g_holdLock);
        ++g_fullEntered;
        g_fullExposures.push_back(le::F32(settings.bytes.data() + 21));
        // Announce before waiting, or a test in WaitUntilFullSizeEntered would never learn that
        // this render is being held. The wait gives up the mutex while blocked, so the harness can
        // still read the state and clear the flag.
        g_holdChanged.notify_all();
        g_holdChanged.wait(lock, [] { return !g_hold; });
    } else {
        ++g_renders;
    }
    std::snprintf(timecodeText, 256, "00:00:00:%02d", frameNumber % 100);
    const HostPPixCreator2Suite* creator = reelgate::GetPPixCreator2Suite();
    HostFrame frame = nullptr;
    if (!creator || creator->createPPix(&frame, 1, kHostPixelFormatBGRX8u, width, height, 0, 0, aspectNumerator,
                                        aspectDenominator) != 0)
        return nullptr;
    const HostPPixSuite* ppix = reelgate::GetPPixSuite();
    char* p = nullptr;
    int32_t rowBytes = 0;
    ppix->getPixels(frame, 2, &p);
    ppix->getRowBytes(frame, &rowBytes);
    const float exposure = le::F32(settings.bytes.data() + 21);
    // Encodes the inputs in the pixel so a test can tell which settings produced a frame. Exposure
    // 0 gives red 128, exposure 1 gives 144, and exposure 8 reaches 256 and is clamped to 255.
    // Green and blue are not clamped but wrap at 256: frame 300 gives blue 44.
    const uint8_t red = uint8_t(std::clamp(128.0f + 16.0f * exposure, 0.0f, 255.0f));
    const uint8_t green = uint8_t(le::I32(settings.bytes.data() + 57) * 10);
    const uint8_t blue = uint8_t(frameNumber);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            // Rows are stepped by the reported row bytes, which may differ from width times 4. The
            // 64-bit product keeps the offset from overflowing on large frames.
            uint8_t* px = reinterpret_cast<uint8_t*>(p) + int64_t(y) * rowBytes + x * 4;
            px[0] = blue, px[1] = green, px[2] = red, px[3] = 255;
        }
    if (pixels) *pixels = p;
    return frame;
}

// Writes exactly 255 bytes, zero-padding short names, and leaves the last byte of a 256-byte slot
// as it was.
void PutName(uint8_t* block, size_t offset, const char* name) { std::strncpy(reinterpret_cast<char*>(block + offset), name, 255); }
}  // namespace

int DialogHarness::Renders() { return g_renders.load(); }
// Clearing the hold wakes every blocked render. A test that sets it must clear it before anything
// waits for those renders to finish.
void DialogHarness::HoldFullSize(bool hold) {
    std::lock_guard<std::mutex> lock(g_holdLock);
    g_hold = hold;
    g_holdChanged.notify_all();
}
// Counts entries since SetUp, including renders that have already finished. There is no timeout,
// so too high a count blocks forever.
void DialogHarness::WaitUntilFullSizeEntered(int count) {
    std::unique_lock<std::mutex> lock(g_holdLock);
    g_holdChanged.wait(lock, [count] { return g_fullEntered >= count; });
}
// Returns a copy taken under the lock, in order of arrival, so later renders cannot change it.
std::vector<float> DialogHarness::FullSizeExposures() {
    std::lock_guard<std::mutex> lock(g_holdLock);
    return g_fullExposures;
}

void DialogHarness::SetUp() {
    const auto root = suite::test::testFolder();
    // getenv returns null for an unset variable, which must not reach std::string, so unset is
    // saved as an empty string.
    oldHome_ = std::getenv("HOME") ? std::getenv("HOME") : "";
    oldConfig_ = std::getenv("XDG_CONFIG_HOME") ? std::getenv("XDG_CONFIG_HOME") : "";
    // Redirected before the exchange is created, so that folder lookups based on these variables
    // land in the test's own folder.
    setenv("HOME", (root / "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root / "home" / ".config").c_str(), 1);
    documents_ = root / "home" / "Documents";
    presets_ = root / "presets";
    std::filesystem::create_directories(documents_);
    std::filesystem::create_directories(presets_);
    reelgate::RegisterBasicSuite(host.BasicSuite());
    // Without a Transmit output unless a test asks for one.
    host.RefuseSuite("Flumen Transmit Invocation Suite", true);
    {
        std::lock_guard<std::mutex> lock(g_holdLock);
        g_hold = false, g_fullEntered = 0, g_fullExposures.clear();
    }
    qelvui::dialogs::test::Reset();
    qelvui::utility::OS_MonitorInfo::SetMonitors({qelvui::ui::RectF{0, 0, 1280, 800}});
    qelvui::ui::UI_NodeManager::Get(true)->Reset();
    qelvcore::debug::ClearContractReports();

    exchange = reelgate::CreateDataExchange();
    exchange->SetPresetFolder(Qbx::MakeString(presets_.string() + "/"));
    exchange->SetPreviewFunction(&FlatFrame);
    exchange->SetOdorirSelection(0);
    // Options: ranges, ISO list, gamma curves and colour spaces.
    uint8_t* o = exchange->DialogOptions();
    const float ranges[13][2] = {{kKelvinMin, kKelvinMax}, {-100, 100}, {-7, 7}, {0, 10}, {0, 4}, {-1, 1}, {-10, 10},
                                 {0, 1}, {-2, 2}, {-8, 8}, {-1, 1}, {0, 4}, {0, 2}};
    // Each range takes a 12-byte slot with the minimum at 0 and the maximum at 4; the last four
    // bytes are left alone. Thirteen slots end at 156, where the ISO count starts.
    for (int i = 0; i < 13; ++i) le::PutF32(o + i * 12, ranges[i][0]), le::PutF32(o + i * 12 + 4, ranges[i][1]);
    const int32_t isos[] = {100, 200, 320, 800};
    le::PutI32(o + 156, 4);
    for (int i = 0; i < 4; ++i) le::PutI32(o + 160 + i * 4, isos[i]);
    const char* gammas[] = {"Linear", "Rec709", "VEDgamma", "VEDlog", "VEDgamma3"};
    const int32_t gammaCodes[] = {0, 1, 2, 4, 7};
    le::PutI32(o + 264, 5);
    // Names and codes sit in parallel arrays: 256-byte names from 268, 4-byte codes from 6668. The
    // code is not the list position: VEDgamma3 is entry 4 but has code 7. The colour spaces below
    // use the same layout.
    for (int i = 0; i < 5; ++i) PutName(o, 268 + size_t(i) * 256, gammas[i]), le::PutI32(o + 6668 + i * 4, gammaCodes[i]);
    const char* spaces[] = {"CameraRGB", "Rec709", "VEDcolor", "VEDcolor2"};
    const int32_t spaceCodes[] = {0, 1, 2, 3};
    le::PutI32(o + 6772, 4);
    for (int i = 0; i < 4; ++i) PutName(o, 6776 + size_t(i) * 256, spaces[i]), le::PutI32(o + 13176 + i * 4, spaceCodes[i]);
    // Clip: 400 x 200, square pixels, 10 frames, two HDR tracks, lowest colour version 1.
    auto& clip = exchange->Clip();
    le::PutI32(clip.bytes.data() + 7392, 400);
    le::PutI32(clip.bytes.data() + 7396, 200);
    le::PutU32(clip.bytes.data() + 7400, 1);
    le::PutU32(clip.bytes.data() + 7404, 1);
    le::PutI32(clip.bytes.data() + 7416, 10);
    le::PutI32(clip.bytes.data() + 19228, 1);
    le::PutI32(clip.bytes.data() + 19232, 2);
    // Settings: the kit's defaults, layout 17, look "As Shot"; the stock looks differ in exposure.
    auto& s = exchange->Settings();
    s.SetVersion(17);
    V3DSDK::ImageProcessingSettings kit;
    reelgate::SourceSettingsFromKit(s.Image(), kit);
    s.SetLookName(u"As Shot");
    // Both looks start as byte copies of the current image settings, so the single float written
    // next is their only difference.
    std::memcpy(exchange->AsShotImage(), s.Image(), 284);
    std::memcpy(exchange->DefaultImage(), s.Image(), 284);
    le::PutF32(exchange->DefaultImage() + 12, 1.0f);
}

// The exchange is released while the host suites are still registered; ReleaseSuites comes after
// it. The null check covers a SetUp that stopped before creating the exchange.
void DialogHarness::TearDown() {
    qelveve::SetModalDriver(nullptr);
    if (exchange) exchange->Release();
    qelvui::ui::UI_NodeManager::Get(true)->Reset();
    qelvui::dialogs::test::Reset();
    reelgate::ReleaseSuites();
    setenv("HOME", oldHome_.c_str(), 1);
    // An empty saved value means the variable was unset or empty, so it is removed.
    if (oldConfig_.empty()) unsetenv("XDG_CONFIG_HOME");
    else setenv("XDG_CONFIG_HOME", oldConfig_.c_str(), 1);
}

// Runs the dialog once, with the script called from inside the modal loop in place of a user. The
// monitor size chosen here stays in force until the next Run or SetUp.
void DialogHarness::Run(const std::function<void(Dialog::VEDImporterSetupDialog&, qelveve::UI_EveDialog&)>& script,
                        bool large) {
    qelvui::utility::OS_MonitorInfo::SetMonitors(
        {large ? qelvui::ui::RectF{0, 0, 2560, 1440} : qelvui::ui::RectF{0, 0, 1280, 800}});
    bool ran = false;
    // The driver captures locals by reference, so it has to be cleared before this function
    // returns. The reference cast throws std::bad_cast if another kind of dialog opens.
    qelveve::SetModalDriver([&](qelveve::UI_Eve& eve, qelveve::UI_EveDialog& view) {
        ran = true;
        script(dynamic_cast<Dialog::VEDImporterSetupDialog&>(eve), view);
    });
    static const qelvui::drawbot::Supplier supplier;
    Dialog::RunVEDImporterSetupDialog(Dialog::kVEDImporterSetupDialogID, exchange, &supplier, nullptr);
    qelveve::SetModalDriver(nullptr);
    // Without this check, a dialog that never opened would skip the script and its expectations,
    // and the test could pass unnoticed.
    EXPECT_TRUE(ran) << "the dialog did not run";
}

// Offsets are bytes from the start of the settings record, need not be aligned, and are not
// range-checked here.
float DialogHarness::RecordF(size_t offset) const { return le::F32(exchange->Settings().bytes.data() + offset); }
int32_t DialogHarness::RecordI(size_t offset) const { return le::I32(exchange->Settings().bytes.data() + offset); }
void DialogHarness::SetRecordF(size_t offset, float v) { le::PutF32(exchange->Settings().bytes.data() + offset, v); }
void DialogHarness::SetRecordI(size_t offset, int32_t v) { le::PutI32(exchange->Settings().bytes.data() + offset, v); }

}  // namespace dialog_test
