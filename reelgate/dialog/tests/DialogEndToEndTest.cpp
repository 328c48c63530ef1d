// The dialog as the host meets it: the media host loads the plug-in, selector 38 opens the
// settings dialog on a clip of the test's writing, and real decode servers render its preview,
// measure the eyedropper's white point and write the sidecar. The test drives the dialog through
// the toolkit alone, as a user would.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include "outside/mediahost/HostCore.h"
#include "outside/mediahost/MediaHost.h"
#include "outside/qelvui/Controls.h"
#include "outside/qelvui/Dialogs.h"
#include "outside/qelvui/Eve.h"
#include "platform/testsupport/TempDir.h"
#include "reelgate/core/LittleEndian.h"
#include "reelgate/core/SourceSettings.h"
#include "reelgate/core/tests/ServerProcesses.h"
#include "reelgate/core/tests/TestClip.h"
#include "reelgate/v3dsdk/clip/VmdSidecar.h"
#include "reelgate/v3dsdk/io/tests/SmallDisk.h"

namespace le = reelgate::le;
using namespace qelvui::controls;
using qelvui::ui::MouseEvent;
using qelvui::ui::UI_Node;

namespace {

struct DialogEndToEnd : ::testing::Test {
    void SetUp() override {
        const auto root = suite::test::testFolder();
        oldHome = std::getenv("HOME") ? std::getenv("HOME") : "";
        oldConfig = std::getenv("XDG_CONFIG_HOME") ? std::getenv("XDG_CONFIG_HOME") : "";
        setenv("HOME", (root / "home").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root / "home" / ".config").c_str(), 1);
        std::filesystem::create_directories(root / "home" / "Documents");
        qelvcore::utility::SetCPUCount(2);
        qelvui::utility::OS_MonitorInfo::SetMonitors({qelvui::ui::RectF{0, 0, 1280, 800}});
        qelvui::dialogs::test::Reset();
        qelvui::ui::UI_NodeManager::Get(true)->Reset();
        // No Transmit output here: its worker is tested on the hand-made data exchange.
        host.RefuseSuite("Flumen Transmit Invocation Suite", true);
        std::string error;
        ASSERT_TRUE(host.LoadPlugin(REELGATE_PLUGIN, &error)) << error;
        uint8_t info[100] = {};
        ASSERT_EQ(host.Call(0, info), 400);
        path = (root / "A001_C003_0101CD_001.V3D").string();
        reelgate_test::WriteClip(path);
        path16 = Qbx::MakeString(path);
        file.inFileId = 9;
        file.inPath = path16.c_str();
        // The host's block: the clip's as-shot settings.
        rec.prefs = reinterpret_cast<char*>(block.bytes.data());
        rec.fetchOnly = 1;
        ASSERT_EQ(host.Call(38, &file, &rec), 0);
        rec.fetchOnly = 0;
    }
    void TearDown() override {
        qelveve::SetModalDriver(nullptr);
        EXPECT_EQ(host.Call(1), 0);
        host.ClearCache();
        EXPECT_EQ(host.LiveFrames(), 0);
        qelvcore::utility::SetCPUCount(0);
        setenv("HOME", oldHome.c_str(), 1);
        if (oldConfig.empty()) unsetenv("XDG_CONFIG_HOME");
        else setenv("XDG_CONFIG_HOME", oldConfig.c_str(), 1);
    }
    int32_t RunDialog(const std::function<void(qelveve::UI_EveDialog&)>& script) {
        bool ran = false;
        qelveve::SetModalDriver([&](qelveve::UI_Eve&, qelveve::UI_EveDialog& view) {
            ran = true;
            script(view);
        });
        const int32_t result = host.Call(38, &file, &rec);
        qelveve::SetModalDriver(nullptr);
        EXPECT_TRUE(ran);
        return result;
    }
    template <class T>
    static std::shared_ptr<T> Get(qelveve::UI_EveDialog& view, const std::string& id) {
        auto node = std::dynamic_pointer_cast<T>(view.Find(id));
        EXPECT_TRUE(node) << id;
        return node;
    }
    // The plug-in's own view placed beside a layout node (it has no identifier).
    static UI_Node* ViewBeside(qelveve::UI_EveDialog& view, const std::string& id) {
        for (auto& child : view.Find(id)->UI_GetParent()->Children())
            if (child->UI_SupportsDrawbot() && child->UI_GetNodeID().empty()) return child.get();
        return nullptr;
    }
    static std::vector<float> Picture(UI_Node* node) {
        const auto s = node->Render();
        std::vector<float> out;
        for (int y = 0; y < s.Height(); ++y)
            for (int x = 0; x < s.Width(); ++x) {
                const auto c = s.PixelAt(x, y);
                out.insert(out.end(), {c.r, c.g, c.b});
            }
        return out;
    }

    mediahost::MediaHost host;
    std::string path, oldHome, oldConfig;
    std::u16string path16;
    HostSourceSettingsFileRec file{};
    HostSourceSettingsRec rec{};
    reelgate::SourceSettings block;
};

}  // namespace

TEST_F(DialogEndToEnd, EditPickPresetSidecarOkThenCancelAndTheRememberedView) {
    const reelgate::SourceSettings asShot = block;
    float pickedKelvin = 0, pickedTint = 0, kelvinBefore = 0;
    const int32_t result = RunDialog([&](qelveve::UI_EveDialog& view) {
        UI_Node* preview = ViewBeside(view, "preview");
        UI_Node* histogram = ViewBeside(view, "kHistogramAreaSubViewID");
        ASSERT_TRUE(preview && histogram);
        const auto preview0 = Picture(preview), histogram0 = Picture(histogram);
        auto popup = Get<UI_Popup>(view, "presetPopup");
        EXPECT_EQ(popup->GetValueString(), u"As Shot");

        // The exposure slider: the look turns Custom (the record is checked after OK).
        Get<UI_SliderT>(view, "exposureScrubSlider")->UserSetValue(2.0);
        EXPECT_EQ(popup->GetValue(), 2);
        EXPECT_EQ(Get<UI_HotTextNumberT>(view, "exposureNumberEdit")->GetValue(), 2.0);
        // The kit's decode of this clip does not respond to exposure; contrast shows that the
        // server renders the preview, and the histogram follows, from the edited settings.
        Get<UI_SliderT>(view, "contrastScrubSlider")->UserSetValue(0.8);
        EXPECT_NE(Picture(preview), preview0);
        EXPECT_NE(Picture(histogram), histogram0);

        // Saved as a preset, then changed, then chosen again: its values come back.
        qelvui::dialogs::test::QueueInputAnswer(u"Bright");
        Get<UI_Button>(view, "savePresetButton")->UserClick();
        EXPECT_EQ(popup->GetValueString(), u"Bright");
        Get<UI_SliderT>(view, "exposureScrubSlider")->UserSetValue(-1.0);
        auto kelvin = Get<UI_SliderT>(view, "kelvinScrubSlider");
        auto tint = Get<UI_SliderT>(view, "tintScrubSlider");
        kelvinBefore = float(kelvin->GetValue());

        // The eyedropper on the middle of the preview: Kelvin and tint become the clip's white
        // point there, as the kit measures it.
        Get<UI_PictureButton>(view, "setWhitePointButton")->UserClick();
        auto* manager = qelvui::ui::UI_NodeManager::Get(true);
        UI_Node* previewParent = preview->UI_GetParent();
        const auto r = preview->UI_GetLocalRectF(true);
        const qelvui::ui::PointF centre{r.left + r.width / 2, r.top + r.height / 2};
        ASSERT_TRUE(manager->SendMouse(previewParent, MouseEvent(1, 1, 1, centre)));
        manager->SendMouse(previewParent, MouseEvent(1, 1, 1, centre));
        EXPECT_FALSE(manager->HasCapture());
        V3DSDK::Clip kit(path.c_str());
        V3DSDK::WhiteBalanceRequest wb;
        wb.version = le::I32(block.Image());
        ASSERT_EQ(kit.WhiteBalanceAt(wb, 0, 0.5f, 0.5f), 0);
        pickedKelvin = wb.kelvin, pickedTint = wb.tint;
        EXPECT_NE(pickedKelvin, kelvinBefore);
        EXPECT_NEAR(kelvin->GetValue(), std::min(double(pickedKelvin), kelvin->GetMaxValue()), 1e-3);
        EXPECT_NEAR(tint->GetValue(), pickedTint, 1e-4);
        EXPECT_EQ(popup->GetValue(), 2);

        popup->UserSelect(popup->FindStringExact(u"Bright"));
        EXPECT_EQ(Get<UI_SliderT>(view, "exposureScrubSlider")->GetValue(), 2.0);
        EXPECT_EQ(float(kelvin->GetValue()), kelvinBefore);

        // Save to VMD: the server writes the sidecar from these settings; Reload from VMD makes
        // the clip's look with that sidecar the As Shot look.
        Get<UI_Button>(view, "saveVMD")->UserClick();
        Get<UI_SliderT>(view, "exposureScrubSlider")->UserSetValue(-2.0);
        Get<UI_Button>(view, "reset")->UserClick();
        EXPECT_EQ(popup->GetValueString(), u"As Shot");
        EXPECT_NEAR(Get<UI_SliderT>(view, "exposureScrubSlider")->GetValue(), 2.0, 1e-5);

        // The view state to remember, then OK.
        Get<UI_SectionView>(view, "kColorSettingsSectionViewID")->SetOpened(false);
        Get<UI_RadioGroup>(view, "kCurveEditorRadioGroupID")->UserSelect(3);
        Get<UI_RadioGroup>(view, "histogramRadioGroup")->UserSelect(1);
        Get<UI_Button>(view, "okButton")->UserClick();
    });
    ASSERT_EQ(result, 0);
    // OK handed the edited block to the host.
    EXPECT_EQ(block.LookName(), u"As Shot");
    EXPECT_NEAR(le::F32(block.bytes.data() + 21), 2.0f, 1e-5f);
    EXPECT_NEAR(le::F32(block.bytes.data() + 13), kelvinBefore, 0.5f);
    EXPECT_NE(block.bytes, asShot.bytes);
    // The kit reads the sidecar back.
    {
        V3DSDK::Clip kit(path.c_str());
        ASSERT_EQ(kit.Status(), 0);
        V3DSDK::ImageProcessingSettings fromVmd;
        kit.GetDefaultImageProcessingSettings(fromVmd);
        EXPECT_NEAR(fromVmd.exposurecompensation, 2.0f, 1e-5f);
    }

    // A second run: the remembered sections and channels; Cancel leaves the block as it was.
    const reelgate::SourceSettings accepted = block;
    const int32_t cancelled = RunDialog([&](qelveve::UI_EveDialog& view) {
        EXPECT_FALSE(Get<UI_SectionView>(view, "kColorSettingsSectionViewID")->GetOpened());
        EXPECT_TRUE(Get<UI_SectionView>(view, "kDecodingGroupSectionViewID")->GetOpened());
        EXPECT_EQ(Get<UI_RadioGroup>(view, "kCurveEditorRadioGroupID")->GetIndex(), 3);
        EXPECT_EQ(Get<UI_Popup>(view, "kColorChannelPopupID")->GetValue(), 3);
        EXPECT_EQ(Get<UI_RadioGroup>(view, "histogramRadioGroup")->GetIndex(), 1);
        EXPECT_EQ(Get<UI_Popup>(view, "presetPopup")->GetValueString(), u"As Shot");
        Get<UI_SliderT>(view, "tintScrubSlider")->UserSetValue(30);
        Get<UI_Button>(view, "cancelButton")->UserClick();
    });
    EXPECT_EQ(cancelled, 300);
    EXPECT_EQ(block.bytes, accepted.bytes);
}

// Save to VMD onto a full disk (the clip and its sidecar on a tmpfs of 2 MiB, filled): the
// decode server cannot write the sidecar, the earlier sidecar stays whole and readable, and the
// dialog says that the save failed, and why, under the save's own title (nothing is posted to
// the host as a failure to decode); with room again, the next save goes through, says nothing,
// and the sidecar holds the dialog's look.
TEST_F(DialogEndToEnd, SaveToVMDOnAFullDiskKeepsTheSidecarAndSaysSo) {
    const char* disk = reelgate_test::AgainFolder();
    if (!disk) {
        // Again, in a program of its own whose decode servers see the small disk too.
        const auto folder = suite::test::testFolder() / "disk";
        std::filesystem::create_directories(folder);
        const reelgate_test::Again again = reelgate_test::RunThisTestAgain(folder, "2m");
        EXPECT_TRUE(again.Passed()) << again.output;
        return;
    }
    const std::string clip = (std::filesystem::path(disk) / "A001_C004_0101CD_001.V3D").string();
    reelgate_test::WriteClip(clip);
    const std::string sidecar = V3DSDK::SidecarPath(clip.c_str());
    V3DSDK::ImageProcessingSettings earlierLook;
    earlierLook.exposurecompensation = 0.5f;
    ASSERT_TRUE(V3DSDK::WriteVmdLook(sidecar.c_str(), earlierLook));
    const std::string earlier = suite::test::readFile(sidecar);
    const std::u16string clip16 = Qbx::MakeString(clip);
    file.inFileId = 11;
    file.inPath = clip16.c_str();
    rec.fetchOnly = 1;
    ASSERT_EQ(host.Call(38, &file, &rec), 0);
    rec.fetchOnly = 0;
    reelgate_test::FillDisk(disk);
    RunDialog([&](qelveve::UI_EveDialog& view) {
        Get<UI_SliderT>(view, "exposureScrubSlider")->UserSetValue(2.0);
        qelvui::dialogs::test::Reset();
        Get<UI_Button>(view, "saveVMD")->UserClick();
        auto shown = qelvui::dialogs::test::ShownBoxes();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].kind, "error");
        EXPECT_EQ(shown[0].title, u"Save to VMD failed");
        EXPECT_NE(shown[0].text.find(u"No space left on device"), std::u16string::npos)
            << qelvcore::utility::UTF16to8(shown[0].text);
        for (const auto& e : host.Events()) EXPECT_NE(e.title, u"Clip Decoding Failure") << qelvcore::utility::UTF16to8(e.text);
        EXPECT_EQ(suite::test::readFile(sidecar), earlier);
        V3DSDK::ImageProcessingSettings read;
        ASSERT_TRUE(V3DSDK::ReadVmdLook(sidecar.c_str(), read));
        EXPECT_EQ(read.exposurecompensation, 0.5f);

        std::filesystem::remove(std::filesystem::path(disk) / "filler");
        Get<UI_Button>(view, "saveVMD")->UserClick();
        EXPECT_EQ(qelvui::dialogs::test::ShownBoxes().size(), 1u);
        ASSERT_TRUE(V3DSDK::ReadVmdLook(sidecar.c_str(), read));
        EXPECT_NEAR(read.exposurecompensation, 2.0f, 1e-5f);
        Get<UI_Button>(view, "cancelButton")->UserClick();
    });
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(disk)) names.insert(e.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"A001_C004_0101CD_001.V3D", std::filesystem::path(sidecar).filename().string()}));
}

// Save to VMD over a sidecar with a second link: the decode server saves the sidecar whole under
// its name, and the dialog says once, under "Saved to VMD", that the other link was not kept
// (it keeps the earlier look, whole); the next save says nothing.
TEST_F(DialogEndToEnd, SaveToVMDOverALinkedSidecarSaysWhatItDidNotKeep) {
    const std::string clip = (suite::test::testFolder() / "A001_C005_0101CD_001.V3D").string();
    reelgate_test::WriteClip(clip);
    const std::string sidecar = V3DSDK::SidecarPath(clip.c_str()), other = sidecar + ".linked";
    V3DSDK::ImageProcessingSettings earlierLook;
    earlierLook.exposurecompensation = 0.5f;
    ASSERT_TRUE(V3DSDK::WriteVmdLook(sidecar.c_str(), earlierLook));
    std::filesystem::create_hard_link(sidecar, other);
    const std::u16string clip16 = Qbx::MakeString(clip);
    file.inFileId = 12;
    file.inPath = clip16.c_str();
    rec.fetchOnly = 1;
    ASSERT_EQ(host.Call(38, &file, &rec), 0);
    rec.fetchOnly = 0;
    RunDialog([&](qelveve::UI_EveDialog& view) {
        Get<UI_SliderT>(view, "exposureScrubSlider")->UserSetValue(2.0);
        qelvui::dialogs::test::Reset();
        Get<UI_Button>(view, "saveVMD")->UserClick();
        const auto shown = qelvui::dialogs::test::ShownBoxes();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].title, u"Saved to VMD");
        EXPECT_NE(shown[0].text.find(u"other link"), std::u16string::npos) << qelvcore::utility::UTF16to8(shown[0].text);
        V3DSDK::ImageProcessingSettings read;
        ASSERT_TRUE(V3DSDK::ReadVmdLook(sidecar.c_str(), read));
        EXPECT_NEAR(read.exposurecompensation, 2.0f, 1e-5f);
        ASSERT_TRUE(V3DSDK::ReadVmdLook(other.c_str(), read));
        EXPECT_EQ(read.exposurecompensation, 0.5f);
        Get<UI_Button>(view, "saveVMD")->UserClick();
        EXPECT_EQ(qelvui::dialogs::test::ShownBoxes().size(), 1u);
        Get<UI_Button>(view, "cancelButton")->UserClick();
    });
}

namespace {

// Ends every decode server this process started and waits until each is gone or a zombie the
// plug-in has yet to reap, so the next command launches a new one.
void KillDecodeServers() {
    const std::vector<pid_t> servers = reelgate_test::ServersOf(getpid());
    for (pid_t pid : servers) kill(pid, SIGKILL);
    for (pid_t pid : servers)
        for (int i = 0; i < 2000; ++i) {
            const auto f = suite::test::processStatFields(pid);
            if (!f || f->empty() || (*f)[0] == "Z") break;
            usleep(1000);
        }
}

}  // namespace

// Save to VMD with the decode server cut off at each change it makes to the file system in turn
// (a crash or a kill at that moment): the sidecar is the earlier look or the new one, whole,
// and what the dialog says is true of it. A server that ended before it answered may have put
// the new look in place just before; the dialog then says the file holds one of the two looks,
// never that it is as it was.
TEST_F(DialogEndToEnd, SaveToVMDWithTheServerCutOffSaysWhatTheSidecarMayHold) {
    const std::string sidecar = V3DSDK::SidecarPath(path.c_str());
    V3DSDK::ImageProcessingSettings earlierLook;
    earlierLook.exposurecompensation = 0.5f;
    bool newLookUnanswered = false, savedUncut = false;
    RunDialog([&](qelveve::UI_EveDialog& view) {
        Get<UI_SliderT>(view, "exposureScrubSlider")->UserSetValue(2.0);
        setenv("LD_PRELOAD", FILE_STEP_SHIM, 1);
        for (int step = 1; step <= 60 && !savedUncut; ++step) {
            SCOPED_TRACE("the decode server cut off at its change " + std::to_string(step));
            ASSERT_TRUE(V3DSDK::WriteVmdLook(sidecar.c_str(), earlierLook));
            // The servers started from here on (and only they) are cut off at that change.
            KillDecodeServers();
            setenv("FILE_STEP_AT", std::to_string(step).c_str(), 1);
            qelvui::dialogs::test::Reset();
            Get<UI_Button>(view, "saveVMD")->UserClick();
            const auto shown = qelvui::dialogs::test::ShownBoxes();
            V3DSDK::ImageProcessingSettings read;
            ASSERT_TRUE(V3DSDK::ReadVmdLook(sidecar.c_str(), read));
            const bool isNew = std::fabs(read.exposurecompensation - 2.0f) < 1e-5f;
            EXPECT_TRUE(isNew || read.exposurecompensation == 0.5f) << read.exposurecompensation;
            if (shown.empty()) {
                EXPECT_TRUE(isNew);
                savedUncut = true;
                continue;
            }
            ASSERT_EQ(shown.size(), 1u);
            const std::string text = qelvcore::utility::UTF16to8(shown[0].text);
            EXPECT_EQ(shown[0].title, u"Save to VMD failed") << text;
            if (text.find("is as it was") != std::string::npos) {
                EXPECT_FALSE(isNew) << text;
            }
            if (isNew) {
                newLookUnanswered = true;
                EXPECT_NE(text.find("either its earlier look or the new one"), std::string::npos) << text;
            }
        }
        unsetenv("FILE_STEP_AT");
        unsetenv("LD_PRELOAD");
        KillDecodeServers();
        Get<UI_Button>(view, "cancelButton")->UserClick();
    });
    EXPECT_TRUE(savedUncut);
    EXPECT_TRUE(newLookUnanswered) << "no cut fell between the new look's placing and the server's answer";
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(path).parent_path()))
        if (e.path().filename().string().find(".saving-") != std::string::npos) names.insert(e.path().filename().string());
    EXPECT_TRUE(names.empty()) << *names.begin();
}

