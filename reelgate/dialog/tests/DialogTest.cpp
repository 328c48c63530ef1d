// The settings dialog on a hand-made data-exchange object: layout choice, construction and
// binding, sections and the UI state file, transfers with their limits, handlers and the look,
// presets, the eyedropper's capture and OK / Cancel.
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cmath>
#include <fstream>
#include <set>
#include <thread>
#include <sstream>

#include "outside/dvs_client/DvsClient.h"
#include "outside/mediahost/HostCore.h"
#include "outside/qelvui/Dialogs.h"
#include "platform/testsupport/NewFileWatcher.h"
#include "platform/testsupport/TempDir.h"
#include "reelgate/core/LittleEndian.h"
#include "reelgate/core/Odorir.h"
#include "reelgate/core/tests/TestClip.h"
#include "reelgate/dialog/CurveEditorView.h"
#include "reelgate/dialog/DialogResources.h"
#include "reelgate/dialog/PresetFile.h"
#include "reelgate/dialog/PreviewSubView.h"
#include "reelgate/dialog/UIStateFile.h"
#include "reelgate/dialog/tests/DialogTestSupport.h"
#include "reelgate/v3dsdk/clip/VmdSidecar.h"
#include "reelgate/v3dsdk/io/tests/KnownUsers.h"
#include "reelgate/v3dsdk/io/tests/SmallDisk.h"

using namespace dialog_test;
using Dialog::VEDImporterSetupDialog;
using qelvui::controls::UI_Button;
using qelvui::controls::UI_Checkbox;
using qelvui::controls::UI_RadioGroup;
using qelvui::controls::UI_StaticText;
using View = qelveve::UI_EveDialog;
namespace le = reelgate::le;

using DialogFrame = DialogHarness;

// The large layout needs a screen wider than 1300 and taller than 1000, both strictly: 1301 x 1001
// gives it, while 1300 x 1000 and 1301 x 1000 do not. Monitors are asked in order until one gives
// a rectangle, and that one alone decides; with no rectangle at all the small layout is used.
TEST_F(DialogFrame, LayoutChoiceByTheFirstScreenWithARectangle) {
    using Monitors = std::vector<std::optional<qelvui::ui::RectF>>;
    // `asked` holds the monitor indexes in the order they must be queried. In the first row the
    // second screen is big enough for the large layout, but the first has already answered, so
    // index 1 must not appear. In the fourth row index 0 has no rectangle, so 1 is asked as well.
    const struct {
        Monitors monitors;
        bool large;
        std::vector<int32_t> asked;
    } cases[] = {
        {{qelvui::ui::RectF{0, 0, 1300, 1000}, qelvui::ui::RectF{0, 0, 4000, 3000}}, false, {0}},
        {{qelvui::ui::RectF{0, 0, 1301, 1001}}, true, {0}},
        {{qelvui::ui::RectF{0, 0, 1301, 1000}}, false, {0}},
        {{std::nullopt, qelvui::ui::RectF{0, 0, 1400, 1100}}, true, {0, 1}},
        {{std::nullopt}, false, {0}},
        {{}, false, {}},
    };
    for (const auto& c : cases) {
        qelvui::utility::OS_MonitorInfo::SetMonitors(c.monitors);
        // Starts as the opposite of the expected answer, so the check also fails when the dialog
        // is not shown and the driver below does not run.
        bool large = !c.large;
        qelveve::SetModalDriver([&](qelveve::UI_Eve& eve, View&) {
            large = dynamic_cast<VEDImporterSetupDialog&>(eve).IsLarge();
        });
        Dialog::RunVEDImporterSetupDialog(Dialog::kVEDImporterSetupDialogID, exchange, nullptr, nullptr);
        EXPECT_EQ(large, c.large);
        // The expected list covers this case alone, so the record of queries has to begin empty
        // each time the monitors are set.
        EXPECT_EQ(qelvui::utility::OS_MonitorInfo::AskedRects(), c.asked);
    }
}

// Two ways to end before a dialog appears. An unknown identifier is the caller's mistake and
// throws; a missing layout returns quietly and leaves the exchange as it was, so the host sees
// neither a cancel nor a changed record.
TEST_F(DialogFrame, WrongIdentifierIsAContractErrorAndEmptyLayoutShowsNothing) {
    try {
        Dialog::RunVEDImporterSetupDialog(u"com.talvo.other", exchange, nullptr, nullptr);
        // Reached when nothing was thrown; without it a call that returned normally would skip the
        // catch block and pass unnoticed.
        FAIL();
    } catch (const qelvcore::config::HostError& e) {
        EXPECT_EQ(e.Level(), 0);
        EXPECT_EQ(e.Code1(), 105);
        EXPECT_EQ(e.Code2(), 25);
        EXPECT_EQ(e.Message(), qelvcore::config::kInputContractViolation);
    }
    // The violation is reported once to the contract log in addition to being thrown.
    EXPECT_EQ(qelvcore::debug::ContractReports().size(), 1u);

    void* module = reelgate::GetPluginModule();
    // Registers the resources first, so that the removal on the next line takes away a layout that
    // is really there.
    Dialog::EnsureDialogResources(module);
    qelvcore::utility::RemoveModuleResource(module, u"eve", u"VEDImporterSetup");
    const auto before = exchange->Settings().bytes;
    bool ran = false;
    qelveve::SetModalDriver([&](qelveve::UI_Eve&, View&) { ran = true; });
    Dialog::RunVEDImporterSetupDialog(Dialog::kVEDImporterSetupDialogID, exchange, nullptr, nullptr);
    // Puts the layout back before the checks. The resources belong to the module and outlast this
    // test, and the tests after it in the same process open their dialogs from them.
    Dialog::RegisterDialogResources(module);
    EXPECT_FALSE(ran);
    // A missing layout must not look like the user's Cancel.
    EXPECT_FALSE(exchange->Cancelled());
    EXPECT_EQ(exchange->Settings().bytes, before);
}

// The section controls are looked up by identifier and converted to the expected kind, so an
// identifier that is not found and one that belongs to another kind of control end in the same
// error. The third row shows that this holds for a section as well as for the controls inside it.
TEST_F(DialogFrame, MissingOrMistypedSectionControlsRaiseTheConversionError) {
    void* module = reelgate::GetPluginModule();
    Dialog::EnsureDialogResources(module);
    const std::string archive = Dialog::kScrollViewContent;
    const struct {
        const char* what;
        std::string from, to;
    } cases[] = {
        {"missing", "number 'kelvinNumberEdit'", "number 'kelvinNumberEditX'"},
        {"another kind", "number 'kelvinNumberEdit'", "slider 'kelvinNumberEdit'"},
        {"missing section", "section 'kGainSettingsSectionViewID'", "section 'kGainSettingsSection'"},
    };
    for (const auto& c : cases) {
        // A fresh copy for each row, so one row's change does not carry over into the next.
        std::string changed = archive;
        // If the archive no longer holds the searched text, find gives npos and replace throws
        // std::out_of_range, so a row that has gone stale fails instead of testing an unchanged
        // archive.
        changed.replace(changed.find(c.from), c.from.size(), c.to);
        // Registers the changed archive under the name the dialog loads it by, in place of the
        // good one, until the resources are registered again after the loop.
        qelvcore::utility::RegisterModuleResource(module, u"xml", u"ScrollViewContent",
                                                  std::vector<uint8_t>(changed.begin(), changed.end()));
        bool ran = false;
        qelveve::SetModalDriver([&](qelveve::UI_Eve&, View&) { ran = true; });
        // The toolkit keeps the construction error and shows no dialog.
        struct Probe : VEDImporterSetupDialog {
            using VEDImporterSetupDialog::VEDImporterSetupDialog;
        };
        // Built directly and not through RunVEDImporterSetupDialog, because the error kept by the
        // toolkit has to be read from the dialog object afterwards.
        Probe probe(u"VEDImporterSetup", nullptr, nullptr, exchange, false);
        std::istringstream layout(Dialog::kLayoutNormal);
        probe.ParseEveScript(layout, false);
        EXPECT_FALSE(ran) << c.what;
        EXPECT_NE(probe.LastError().find("Invalid type conversion."), std::string::npos) << c.what;
    }
    // Restores the good scroll view content. Otherwise the next part would stop at the last row's
    // missing section and not get as far as the OK button's error.
    Dialog::RegisterDialogResources(module);

    // A layout without the OK button: the contract dialog shows "mOkButton != NULL" and the
    // host's contract error ends the construction.
    std::string layout = Dialog::kLayoutNormal;
    const std::string ok = "button 'okButton'";
    // The button stays in the layout under another identifier, so the script still parses and what
    // fails is the lookup of 'okButton'.
    layout.replace(layout.find(ok), ok.size(), "button 'okButtonX'");
    struct Probe : VEDImporterSetupDialog {
        using VEDImporterSetupDialog::VEDImporterSetupDialog;
    };
    Probe probe(u"VEDImporterSetup", nullptr, nullptr, exchange, false);
    std::istringstream stream(layout);
    bool ran = false;
    qelveve::SetModalDriver([&](qelveve::UI_Eve&, View&) { ran = true; });
    probe.ParseEveScript(stream, false);
    EXPECT_FALSE(ran);
    EXPECT_NE(probe.LastError().find("An input contract violation has occurred!"), std::string::npos);
    const auto reports = qelvcore::debug::ContractReports();
    // Has to stop the test here, since back() on an empty list is undefined.
    ASSERT_FALSE(reports.empty());
    // Looks at the last report, the one made by this construction; the expression text names the
    // control that was missing.
    EXPECT_EQ(reports.back().expression, "mOkButton != NULL");
}

// A null exchange is found out during construction: the toolkit keeps the error text, and the
// modal loop is not entered.
TEST_F(DialogFrame, WithoutADataExchangeNothingIsShown) {
    bool ran = false;
    qelveve::SetModalDriver([&](qelveve::UI_Eve&, View&) { ran = true; });
    struct Probe : VEDImporterSetupDialog {
        using VEDImporterSetupDialog::VEDImporterSetupDialog;
    };
    Probe probe(u"VEDImporterSetup", nullptr, nullptr, nullptr, false);
    std::istringstream layout(Dialog::kLayoutNormal);
    probe.ParseEveScript(layout, false);
    EXPECT_FALSE(ran);
    EXPECT_EQ(probe.LastError(), "A NULL interface pointer has been dereferenced.");
}

TEST_F(DialogFrame, CloseResponses) {
    Run([&](VEDImporterSetupDialog& d, View&) {
        // Sets the flag beforehand, so that the next two lines show response 1 clearing it and not
        // just leaving it clear.
        exchange->SetCancelled(1);
        EXPECT_TRUE(d.OnDialogClosed(1));
        EXPECT_FALSE(exchange->Cancelled());
        // A response other than 0 and 1 returns false and leaves the cancelled flag with the value
        // it had, here the false that response 1 stored.
        EXPECT_FALSE(d.OnDialogClosed(7));
        EXPECT_FALSE(exchange->Cancelled());
        // Response 0 also returns false, but marks the exchange as cancelled. The return value
        // alone therefore does not tell a cancel from an unknown response; the flag does.
        EXPECT_FALSE(d.OnDialogClosed(0));
        EXPECT_TRUE(exchange->Cancelled());
    });
}

// Binding copies the record into the controls and must not run the change handlers on the way. A
// handler would write the limited value back and could turn the look to Custom, so that merely
// opening the dialog would alter the clip's settings.
TEST_F(DialogFrame, ConstructionBindsWithoutRunningAHandler) {
    SetRecordF(13, 12345.6f);  // Kelvin above the maximum
    // Taken before the dialog is built, as the construction itself renders once.
    const int rendersBefore = Renders();
    Run([&](VEDImporterSetupDialog& d, View& view) {
        EXPECT_EQ(Renders(), rendersBefore + 1);  // the one refresh of the construction
        EXPECT_EQ(exchange->Settings().LookName(), u"As Shot");
        EXPECT_EQ(Get<Popup>(d, "presetPopup")->GetValue(), 0);
        EXPECT_EQ(Get<Slider>(d, "kelvinScrubSlider")->GetValue(), kKelvinMax);
        // One record value, three results: 12345.6 is held at the maximum by the slider, shown as
        // 12345 in the field (the fraction is cut, as rounding would give 12346) and left as
        // 12345.6 in the record.
        EXPECT_EQ(Get<Number>(d, "kelvinNumberEdit")->GetValue(), 12345.0);
        EXPECT_EQ(RecordF(13), 12345.6f);
        EXPECT_EQ(Get<Number>(d, "tintNumberEdit")->GetValue(), Get<Slider>(d, "tintScrubSlider")->GetValue());
        // The curve ranges.
        const struct {
            // Each range leaves 0.001 for every curve point that must fit on either side. Shadows,
            // with four points above it, ends at 1 - 4 * 0.001 = 0.996, and highlights, with four
            // below, starts at 0.004. A point dragged to its limit thus still leaves room for the
            // others in order.
            const char* x;
            float lo, hi;
        } ranges[] = {{"kHighlights_X_Slider", 0.004f, 1.0f},
                      {"kLights_X_Slider", 0.003f, 1 - 0.001f},
                      {"kMidtones_X_Slider", 0.002f, 1 - 2 * 0.001f},
                      {"kDarks_X_Slider", 0.001f, 1 - 3 * 0.001f},
                      {"kShadows_X_Slider", 0.0f, 1 - 4 * 0.001f}};
        for (const auto& r : ranges) {
            EXPECT_FLOAT_EQ(float(Get<Slider>(d, r.x)->GetMinValue()), r.lo) << r.x;
            EXPECT_FLOAT_EQ(float(Get<Slider>(d, r.x)->GetMaxValue()), r.hi) << r.x;
        }
        EXPECT_EQ(Get<Slider>(d, "kShadows_Y_Slider")->GetMaxValue(), 1.0);
        // Scrub range 0 to frames - 1, whole numbers; focus on it.
        auto scrub = Get<Slider>(d, "scrubSlider");
        // The harness clip has ten frames, numbered from 0, so the last one is 9.
        EXPECT_EQ(scrub->GetMaxValue(), 9.0);
        EXPECT_TRUE(scrub->SnapsToIntegralValues());
        EXPECT_TRUE(scrub->HasKeyboardFocus());
        // The scroll view one past 'saveVMD''s index, in the placeholder's parent; placeholder hidden.
        auto placeholder = view.Find("scrollAreaSubViewID");
        EXPECT_FALSE(placeholder->UI_IsShown());
        EXPECT_EQ(d.ScrollView()->UI_GetParent(), placeholder->UI_GetParent());
        // Siblings are kept in an order, so inserting at the placeholder's own index or at the end
        // would give another index than the one directly after 'saveVMD'.
        EXPECT_EQ(d.ScrollView()->UI_GetIndex(), view.Find("saveVMD")->UI_GetIndex() + 1);
        EXPECT_EQ(d.ScrollView()->UI_GetLocalRectF(true), placeholder->UI_GetLocalRectF(true));
        // Small layout: one histogram view, its radio group shown, at RGB and connected.
        EXPECT_FALSE(d.IsLarge());
        // The number of histogram views depends on the layout: one here, whose channel the user
        // picks with the radio group, and four in the large layout, with a fixed channel each.
        ASSERT_EQ(d.HistogramViews().size(), 1u);
        auto group = Get<UI_RadioGroup>(d, "histogramRadioGroup");
        EXPECT_TRUE(group->UI_IsShown());
        // One listener, so a choice in the group reaches the dialog exactly once; a second would
        // handle each change twice.
        EXPECT_EQ(group->ChangedListeners(), 1u);
        // The layout's 'preview' node only marks the place: it is hidden, and the dialog's own
        // preview view takes over its rectangle.
        EXPECT_FALSE(view.Find("preview")->UI_IsShown());
        EXPECT_EQ(d.Preview()->UI_GetLocalRectF(true), view.Find("preview")->UI_GetLocalRectF(true));
        EXPECT_EQ(Get<UI_StaticText>(d, "timecodeStatic")->GetText(), u"00:00:00:00");
        // The white-point button shows the 32 x 32 picture.
        auto picture = Get<qelvui::controls::UI_PictureButton>(d, "setWhitePointButton")->CurrentImage();
        // Stops the test here when no picture is set, since the next line dereferences it.
        ASSERT_TRUE(picture);
        EXPECT_EQ(picture->Width(), 32);
    });
}

// With all four channels on screen there is nothing to choose, so the radio groups serve as fixed
// settings: hidden, without a listener, and group i standing at index i.
TEST_F(DialogFrame, LargeLayoutHasFourFixedHistograms) {
    Run([&](VEDImporterSetupDialog& d, View&) {
        EXPECT_TRUE(d.IsLarge());
        ASSERT_EQ(d.HistogramViews().size(), 4u);
        const char* groups[4] = {"histogramRadioGroup", "histogramRadioGroup_1", "histogramRadioGroup_2",
                                 "histogramRadioGroup_3"};
        for (int i = 0; i < 4; ++i) {
            auto g = Get<UI_RadioGroup>(d, groups[i]);
            EXPECT_EQ(g->GetIndex(), i);
            EXPECT_FALSE(g->UI_IsShown());
            EXPECT_EQ(g->ChangedListeners(), 0u);
        }
        // The curve editor is 300 wide here against 128 in the small layout, so code that turns
        // pixels into curve positions must use the view's own size.
        EXPECT_EQ(d.CurveEditor()->UI_GetLocalRectF(false).width, 300);
    }, true);
}

TEST_F(DialogFrame, SectionsStackWithTheirHeightsAndTheScrollHeightFollows) {
    Run([&](VEDImporterSetupDialog& d, View&) {
        // Recomputes the whole stack from the sections' state and returns the resulting content
        // height, so the heights before and after a section closes can be compared.
        auto check = [&] {
            // The first section starts 4 below the top, and a gap of 4 follows each one, the last
            // included; the final y is therefore the content height itself.
            float y = 4;
            for (auto& s : d.Sections()) {
                EXPECT_EQ(s->UI_GetLocalRectF(true).top, y);
                // An open section takes its full height and a closed one its header's. With a full
                // height of 100 and a header of 20, for example, a section at 4 puts the next one
                // at 108 when open and at 28 when closed.
                y += (s->GetOpened() ? s->UI_GetLocalRectF(true).height : s->GetHeaderHeight()) + 4;
            }
            EXPECT_EQ(d.ScrollView()->GetContentRectF().height, y);
            EXPECT_EQ(d.ScrollView()->GetContentRectF().width, 380);
            return y;
        };
        ASSERT_EQ(d.Sections().size(), 7u);
        const float open = check();
        auto white = d.Sections()[1];
        const float below = d.Sections()[2]->UI_GetLocalRectF(true).top;
        white->SetOpened(false);
        const float closed = check();
        // Closing does not change the section's own rectangle, which keeps its full height; the
        // stacking alone counts the header's. That is why the difference can still be worked out
        // after the section was closed.
        const float shrink = white->UI_GetLocalRectF(true).height - white->GetHeaderHeight();
        EXPECT_EQ(d.Sections()[2]->UI_GetLocalRectF(true).top, below - shrink);
        EXPECT_EQ(open - closed, shrink);
    });
}

// The state file is ten bytes: byte i + 1 holds 1 when section i is open, byte 8 the curve channel
// and byte 9 the histogram channel. A file of any other length tried here is ignored as a whole.
TEST_F(DialogFrame, UIStateFileRoundTripAndWrongSizesIgnored) {
    const auto file = DocumentsFolder() / "reelgateUIState";
    // OK writes the state; the next dialog restores it.
    Run([&](VEDImporterSetupDialog& d, View&) {
        d.Sections()[2]->SetOpened(false);
        d.Sections()[6]->SetOpened(false);
        Get<UI_RadioGroup>(d, "kCurveEditorRadioGroupID")->UserSelect(2);
        Get<UI_RadioGroup>(d, "histogramRadioGroup")->UserSelect(3);
        Get<UI_Button>(d, "okButton")->UserClick();
    });
    EXPECT_FALSE(exchange->Cancelled());
    const std::string bytes = suite::test::readFile(file);
    // Sections 2 and 6 were closed, hence the zeros at bytes 3 and 7; the channels 2 and 3 come
    // last. The explicit length is needed because the text contains zero bytes, at the first of
    // which the string would otherwise end.
    EXPECT_EQ(bytes, std::string("\x01\x01\x01\x00\x01\x01\x01\x00\x02\x03", 10));
    Run([&](VEDImporterSetupDialog& d, View&) {
        EXPECT_FALSE(d.Sections()[2]->GetOpened());
        EXPECT_TRUE(d.Sections()[3]->GetOpened());
        EXPECT_EQ(Get<UI_RadioGroup>(d, "kCurveEditorRadioGroupID")->GetIndex(), 2);
        // The curve channel lives in three places, the radio group, the popup and the editor, and
        // a restore has to bring all three to the same value.
        EXPECT_EQ(Get<Popup>(d, "kColorChannelPopupID")->GetValue(), 2);
        EXPECT_EQ(d.CurveEditor()->Channel(), 2);
        EXPECT_EQ(Get<UI_RadioGroup>(d, "histogramRadioGroup")->GetIndex(), 3);
    });
    // The histogram channel is not applied in the large layout.
    Run([&](VEDImporterSetupDialog& d, View&) {
        // The file still says 3, but in the large layout the first group belongs to the first
        // fixed histogram and must stay at 0.
        EXPECT_EQ(Get<UI_RadioGroup>(d, "histogramRadioGroup")->GetIndex(), 0);
    }, true);
    // Files of 9 and 11 bytes, and a curve channel of 4, leave the defaults.
    for (const std::string& content : {std::string(9, '\0'), std::string(11, '\0'),
                                       std::string("\x01\x00\x00\x00\x00\x00\x00\x00\x04\x01", 10)}) {
        suite::test::writeFile(file, content);
        Run([&](VEDImporterSetupDialog& d, View&) {
            // The ten-byte content has a valid length and is applied: its section bytes are 0, so
            // all sections close. The other two are nothing but zeros as well, yet the sections
            // stay open, which shows that they were not used.
            const bool tenBytes = content.size() == 10;
            for (auto& s : d.Sections()) EXPECT_EQ(s->GetOpened(), !tenBytes);
            // Channel 4 is outside the range 0 to 3, so the curve stays at 0. The rest of that
            // file still counts, as the histogram channel of 1 on the next line shows.
            EXPECT_EQ(Get<UI_RadioGroup>(d, "kCurveEditorRadioGroupID")->GetIndex(), 0);
            EXPECT_EQ(Get<UI_RadioGroup>(d, "histogramRadioGroup")->GetIndex(), tenBytes ? 1 : 0);
        });
    }
    // Closing through the toolkit's own path cancels and leaves the file alone; Cancel writes it.
    suite::test::writeFile(file, std::string(10, '\x01'));
    // An empty script presses no button, so the dialog ends by the toolkit's close and the
    // handlers of OK and Cancel, which write the state, do not run.
    Run([&](VEDImporterSetupDialog&, View&) {});
    EXPECT_TRUE(exchange->Cancelled());
    EXPECT_EQ(suite::test::readFile(file), std::string(10, '\x01'));
    Run([&](VEDImporterSetupDialog& d, View&) { Get<UI_Button>(d, "cancelButton")->UserClick(); });
    EXPECT_TRUE(exchange->Cancelled());
    EXPECT_EQ(suite::test::readFile(file), std::string(10, '\x01'));  // restored, then written back
}

using DialogTransfer = DialogHarness;

// The two ways to edit a value differ in more than looks. A typed value is limited, goes to the
// slider and the record and keeps the look's name; a slider's value does the same for its field
// but also turns the look to Custom.
TEST_F(DialogTransfer, SingleValueEditsAreLimitedAndSlidersMarkCustom) {
    Run([&](VEDImporterSetupDialog& d, View&) {
        auto kelvinEdit = Get<Number>(d, "kelvinNumberEdit");
        auto kelvinSlider = Get<Slider>(d, "kelvinScrubSlider");
        kelvinEdit->UserSetValue(5600.5);
        // A typed fraction that is within the limits stays in the field and reaches the record
        // unchanged.
        EXPECT_EQ(kelvinEdit->GetValue(), 5600.5);
        EXPECT_EQ(RecordF(13), 5600.5f);
        // Above the maximum: the limit has to reach the slider, the field and the record alike, or
        // they would disagree about the value in use.
        kelvinEdit->UserSetValue(12000.7);
        EXPECT_EQ(kelvinSlider->GetValue(), kKelvinMax);
        EXPECT_EQ(kelvinEdit->GetValue(), kKelvinMax);
        EXPECT_EQ(RecordF(13), kKelvinMax);
        EXPECT_EQ(exchange->Settings().LookName(), u"As Shot");  // typed values keep the look
        kelvinSlider->UserSetValue(5600.7);
        // A field that follows its slider shows whole kelvins, 5600 for 5600.7, while the record
        // gets the full value. Reading the field back into the record would therefore lose the
        // fraction.
        EXPECT_EQ(kelvinEdit->GetValue(), 5600.0);
        EXPECT_EQ(RecordF(13), 5600.7f);
        EXPECT_EQ(exchange->Settings().LookName(), u"Custom");
        EXPECT_EQ(Get<Popup>(d, "presetPopup")->GetValue(), 2);
        // The blend is limited to -1 to 1.
        auto blend = Get<Number>(d, "BlendNumberEdit");
        // The blend can be edited only when the clip has two tracks and neither is chosen; on a
        // disabled field the loop below would test nothing.
        ASSERT_TRUE(blend->UI_IsEnabled());
        // What is typed and what has to be stored: 2.0 is cut to 1, -3.0 to -1, and 0.25 lies
        // inside the range and passes through.
        for (auto [typed, stored] : {std::pair{2.0, 1.0f}, {-3.0, -1.0f}, {0.25, 0.25f}}) {
            blend->UserSetValue(typed);
            EXPECT_EQ(RecordF(427), stored);
            EXPECT_EQ(Get<Slider>(d, "BlendSlider")->GetValue(), double(stored));
        }
        // Dragging a slider reports every value and each renders.
        const int before = Renders();
        Get<Slider>(d, "exposureScrubSlider")->UserSetValues({0.5, 1.0, 1.5});
        // Three reported values give three renders: the steps of a drag are not merged here, and
        // the record ends with the last of them.
        EXPECT_EQ(Renders(), before + 3);
        EXPECT_EQ(RecordF(21), 1.5f);
        EXPECT_EQ(Get<Number>(d, "exposureNumberEdit")->GetValue(), 1.5);
    });
}

TEST_F(DialogTransfer, ColourVersionOneLocksShadowFlutAndCodes) {
    // Byte 9 of the record is the colour version, byte 57 the gamma curve's code and byte 61 the
    // colour space's. Both codes chosen here are among those that version 1 does not offer.
    SetRecordI(9, 1);
    SetRecordI(57, 7);
    SetRecordI(61, 3);
    Run([&](VEDImporterSetupDialog& d, View&) {
        // The popup counts from 0 and the versions from 1, so version 1 is item 0.
        EXPECT_EQ(Get<Popup>(d, "colorVersionPopup")->GetValue(), 0);
        for (const char* id : {"shadowSlider", "shadowNumberEdit", "FLUTSlider", "FLUTNumberEdit", "shadowLabel",
                               "FLUTLabel"})
            EXPECT_FALSE(d.SectionNode(id)->UI_IsEnabled()) << id;
        auto gamma = Get<Popup>(d, "gammaCurvePopup");
        EXPECT_TRUE(gamma->IsItemDisabled(4));            // code 7
        EXPECT_EQ(gamma->GetValueString(), u"VEDgamma");  // shown as code 2
        EXPECT_EQ(RecordI(57), 7);                        // the record keeps its value
        auto space = Get<Popup>(d, "colorspacePopup");
        // The colour space goes the same way as the gamma curve: the item for code 3 is disabled,
        // and the popup shows another one in its place.
        EXPECT_TRUE(space->IsItemDisabled(3));
        EXPECT_EQ(space->GetValueString(), u"VEDcolor");
        // A disabled item refuses the user's choice and reports so.
        EXPECT_FALSE(gamma->UserSelect(4));
        // Version 2 unlocks them all.
        Get<Popup>(d, "colorVersionPopup")->UserSelect(1);
        EXPECT_EQ(RecordI(9), 2);
        for (const char* id : {"shadowSlider", "shadowNumberEdit", "FLUTSlider", "FLUTNumberEdit"})
            EXPECT_TRUE(d.SectionNode(id)->UI_IsEnabled()) << id;
        // The 7 that stayed in the record through version 1 is shown again once its item is
        // enabled. Had the popup's substitute been written to the record, the user's curve would
        // be lost by a look at version 1.
        EXPECT_EQ(gamma->GetValueString(), u"VEDgamma3");
        EXPECT_FALSE(gamma->IsItemDisabled(4));
        gamma->UserSelect(1);
        // An item's position and its code are different numbers: item 4 stands for code 7, while
        // item 1 happens to stand for code 1. The code is what goes into the record.
        EXPECT_EQ(RecordI(57), 1);
    });
    // Versions 0 and 3 select the last item and leave the six alone.
    for (int32_t v : {0, 3}) {
        // Both values lie outside the versions 1 and 2 that the popup offers.
        SetRecordI(9, v);
        Run([&](VEDImporterSetupDialog& d, View&) {
            EXPECT_EQ(Get<Popup>(d, "colorVersionPopup")->GetValue(), 1);
            EXPECT_TRUE(d.SectionNode("shadowSlider")->UI_IsEnabled());
        });
    }
    // A clip whose lowest colour version is 2 disables "Version 1".
    le::PutI32(exchange->Clip().bytes.data() + 19228, 2);
    // The lowest version the clip allows is read from its own block, at byte 19228, and not from
    // the settings record.
    Run([&](VEDImporterSetupDialog& d, View&) { EXPECT_TRUE(Get<Popup>(d, "colorVersionPopup")->IsItemDisabled(0)); });
}

// The track count is at byte 19232 of the clip's block. With one track there is nothing to choose
// or blend, so the controls are disabled and show 0, yet the blend stored in the record must
// survive.
TEST_F(DialogTransfer, OneTrackClipDisablesTrackAndBlend) {
    le::PutI32(exchange->Clip().bytes.data() + 19232, 1);
    SetRecordF(427, 0.5f);
    Run([&](VEDImporterSetupDialog& d, View&) {
        EXPECT_FALSE(Get<Popup>(d, "selectTrackPopup")->UI_IsEnabled());
        for (const char* id : {"BlendSlider", "BlendNumberEdit"}) {
            // Cast to the base class that the slider and the number field share, so one loop can
            // check both kinds.
            auto c = std::dynamic_pointer_cast<qelvui::controls::UI_NumberControl>(d.SectionNode(id));
            EXPECT_FALSE(c->UI_IsEnabled());
            EXPECT_EQ(c->GetValue(), 0.0);
        }
        // The 0 on display is not written back: the settings may carry a blend that this clip
        // merely cannot use.
        EXPECT_EQ(RecordF(427), 0.5f);
    });
    // Two tracks: "Blend", "1", "2"; choosing a track disables the blend.
    le::PutI32(exchange->Clip().bytes.data() + 19232, 2);
    Run([&](VEDImporterSetupDialog& d, View&) {
        auto track = Get<Popup>(d, "selectTrackPopup");
        EXPECT_EQ(track->GetTextItems(), (std::vector<std::u16string>{u"Blend", u"1", u"2"}));
        // The stored 0.5 appears again as soon as the clip has two tracks, which works because the
        // first dialog left the record alone.
        EXPECT_EQ(Get<Slider>(d, "BlendSlider")->GetValue(), 0.5);
        track->UserSelect(2);
        // Byte 423 holds the chosen item itself: 0 for "Blend", otherwise the track's number.
        EXPECT_EQ(RecordI(423), 2);
        EXPECT_FALSE(d.SectionNode("BlendSlider")->UI_IsEnabled());
        EXPECT_EQ(exchange->Settings().LookName(), u"Custom");
    });
}

// The five points of a curve must keep strictly rising x values. When an edit would break that,
// the point that was moved wins and the neighbours in its way are pushed aside, each one step
// beyond the one before it; points already in order stay where they are.
TEST_F(DialogTransfer, CurvePointsKeepTheirOrderAndTheChannelChoice) {
    Run([&](VEDImporterSetupDialog& d, View&) {
        // The step is a float widened to double. The literal 0.0001 differs from it by far more
        // than the few last-place units that EXPECT_DOUBLE_EQ allows, so the conversion has to be
        // repeated here.
        const double step = double(0.0001f);
        Get<Slider>(d, "kDarks_X_Slider")->SetValue(0.3);
        Get<Slider>(d, "kShadows_X_Slider")->SetValue(0.25);
        Get<Slider>(d, "kMidtones_X_Slider")->UserSetValue(0.2);
        // Midtones goes to 0.2, below darks at 0.3 and shadows at 0.25. Darks lands one step under
        // it, at about 0.1999, and shadows one step under darks, at about 0.1998.
        EXPECT_DOUBLE_EQ(Get<Slider>(d, "kDarks_X_Slider")->GetValue(), 0.2 - step);
        EXPECT_DOUBLE_EQ(Get<Slider>(d, "kShadows_X_Slider")->GetValue(), 0.2 - 2 * step);
        // The luma curve starts at byte 77 and each point takes 8 bytes, x and then y as floats.
        // Darks is point 1, so its x is at 77 + 8. The pushed neighbours must reach the record
        // too, not just their sliders.
        EXPECT_FLOAT_EQ(RecordF(77 + 8), float(0.2 - step));  // luma darks x in the record
        Get<Slider>(d, "kShadows_X_Slider")->SetValue(0.1);
        Get<Slider>(d, "kDarks_X_Slider")->SetValue(0.3);
        Get<Slider>(d, "kMidtones_X_Slider")->UserSetValue(0.2);
        EXPECT_DOUBLE_EQ(Get<Slider>(d, "kDarks_X_Slider")->GetValue(), 0.2 - step);
        // Shadows at 0.1 is already below the new darks, so the push stops there.
        EXPECT_DOUBLE_EQ(Get<Slider>(d, "kShadows_X_Slider")->GetValue(), 0.1);
        EXPECT_EQ(exchange->Settings().LookName(), u"Custom");
        // A neighbour exactly at the new position is pushed as well: x values stay strictly rising.
        Get<Slider>(d, "kLights_X_Slider")->SetValue(0.6);
        Get<Slider>(d, "kHighlights_X_Slider")->SetValue(0.9);
        Get<Slider>(d, "kMidtones_X_Slider")->UserSetValue(0.6);
        // The push works upwards in the same way: lights moves to 0.6001, and highlights at 0.9 is
        // far enough away to stay.
        EXPECT_DOUBLE_EQ(Get<Slider>(d, "kLights_X_Slider")->GetValue(), 0.6 + step);
        EXPECT_DOUBLE_EQ(Get<Slider>(d, "kHighlights_X_Slider")->GetValue(), 0.9);

        // Green in the channel popup shows the green curve; the radio group follows; nothing changes.
        const auto before = exchange->Settings().bytes;
        SetRecordF(177 + 20, 0.6f);  // green midtones y
        // Taken after the green value is set by hand, so the comparison below shows what choosing
        // the channel alone does to the record.
        const auto withGreen = exchange->Settings().bytes;
        Get<Popup>(d, "kColorChannelPopupID")->UserSelect(2);
        EXPECT_EQ(Get<UI_RadioGroup>(d, "kCurveEditorRadioGroupID")->GetIndex(), 2);
        EXPECT_FLOAT_EQ(float(Get<Slider>(d, "kMidtones_Y_Slider")->GetValue()), 0.6f);
        // A change of channel is a change of view: it refills the sliders from the other curve and
        // must not write their values back to the record.
        EXPECT_EQ(exchange->Settings().bytes, withGreen);
        Get<Slider>(d, "kMidtones_Y_Slider")->UserSetValue(0.7);
        EXPECT_FLOAT_EQ(RecordF(177 + 20), 0.7f);
        // Compares with the bytes saved before the channel changed: an edit has to go to the curve
        // on display, and writing it to luma would be easy to overlook on screen.
        EXPECT_EQ(RecordF(77 + 20), le::F32(before.data() + 77 + 20));  // luma untouched
        // The editor's report of point 5 does nothing; of point 2 moves the midtones.
        const auto now = exchange->Settings().bytes;
        d.OnCurveEditorPointMoved(2, 5, 0.9f, 0.9f);
        EXPECT_EQ(exchange->Settings().bytes, now);
        // A move reported by the editor passes through the same ordering rule as the sliders. The
        // y value is taken as it comes, since the rule concerns x alone.
        d.OnCurveEditorPointMoved(2, 2, 0.9f, 0.1f);
        EXPECT_FLOAT_EQ(RecordF(177 + 16), 0.9f);
        EXPECT_FLOAT_EQ(RecordF(177 + 20), 0.1f);
        EXPECT_GT(RecordF(177 + 24), 0.9f);  // lights pushed above
        EXPECT_GT(RecordF(177 + 32), RecordF(177 + 24));
    });
}

TEST_F(DialogTransfer, DraggingAHandleOnTheEditorKeepsThePointsOrdered) {
    Run([&](VEDImporterSetupDialog& d, View&) {
        auto editor = d.CurveEditor();
        const auto r = editor->UI_GetLocalRectF(false);
        // The pixel positions below are worked out for this width.
        ASSERT_EQ(r.width, 128);
        auto* manager = qelvui::ui::UI_NodeManager::Get(true);
        // The darks handle (0.25, 0.25) dragged to x 0.75 and y 0.9.
        ASSERT_TRUE(manager->SendMouse(editor.get(), qelvui::ui::MouseEvent(1, 1, 1, {32, 96})));
        // In view pixels, with y counted downwards: (32, 96) is 32 / 128 = 0.25 and 1 - 96 / 128 =
        // 0.25, and (96, 12.8) is 0.75 and 1 - 12.8 / 128 = 0.9.
        manager->SendMouse(editor.get(), qelvui::ui::MouseEvent(3, 1, 0, {96, 12.8f}));
        manager->EndInputCapture(false);
        float xs[5];
        for (int i = 0; i < 5; ++i) xs[i] = RecordF(77 + size_t(i) * 8);
        EXPECT_FLOAT_EQ(xs[1], 0.75f);
        EXPECT_FLOAT_EQ(RecordF(77 + 12), 0.9f);
        // Darks was dragged far to the right, so any point it met must have been pushed on.
        // Strictly less is required: two points with the same x would break the rule.
        for (int i = 0; i < 4; ++i) EXPECT_LT(xs[i], xs[i + 1]) << i;
        // The editor keeps its own copy of the points, and it must hold what the ordering rule
        // stored, not the raw mouse position.
        EXPECT_EQ(editor->CachedPoints(0)[1].x, xs[1]);  // the view shows what was written
        EXPECT_EQ(exchange->Settings().LookName(), u"Custom");
    });
}

TEST_F(DialogTransfer, PairedGainsOdorirAndTimecode) {
    Run([&](VEDImporterSetupDialog& d, View&) {
        // A field and its slider are two views of one value: this pair is edited through the field
        // and the next through the slider, and in both cases the partner and the record have to
        // follow.
        Get<Number>(d, "greenNumberEdit")->UserSetValue(2.5);
        EXPECT_EQ(Get<Slider>(d, "greenScrubSlider")->GetValue(), 2.5);
        EXPECT_EQ(RecordF(29), 2.5f);
        Get<Slider>(d, "kGamma_Blue_Slider")->UserSetValue(1.5);
        EXPECT_EQ(Get<Number>(d, "kGammaBlueNumberEdit")->GetValue(), 1.5);
        EXPECT_EQ(RecordF(285), 1.5f);
        EXPECT_EQ(exchange->Settings().LookName(), u"Custom");

        auto odorir = Get<Popup>(d, "enableOdorir");
        // No usable card here: the popup is disabled and the decode controls enabled.
        EXPECT_FALSE(odorir->UI_IsEnabled());
        EXPECT_TRUE(d.SectionNode("debayerDetailPopup")->UI_IsEnabled());
        // The timecode choice has to be stored at byte 4 and cause exactly one render.
        const int before = Renders();
        Get<Popup>(d, "TimecodePopup")->UserSelect(1);
        EXPECT_EQ(RecordI(4), 1);
        EXPECT_EQ(Renders(), before + 1);
        // Called directly, because the popup that normally leads here is disabled without a usable
        // card.
        d.SetOdorirDependentControlsEnabled(false);
        for (const char* id : {"debayerDetailPopup", "chromaDenoisePopup", "OLPFCompensationPopup",
                               "highlightScrubSlider", "highlightNumberEdit"})
            EXPECT_FALSE(d.SectionNode(id)->UI_IsEnabled()) << id;
    });
}

// The harness's rendered picture carries the frame number in blue and the exposure in red, so the
// histogram shows which frame and which settings were rendered.
TEST_F(DialogTransfer, ScrubRendersTheFrameAndTheHistogramFollows) {
    Run([&](VEDImporterSetupDialog& d, View&) {
        Get<Slider>(d, "scrubSlider")->UserSetValue(7.4);
        EXPECT_EQ(Get<UI_StaticText>(d, "timecodeStatic")->GetText(), u"00:00:00:07");
        const auto& data = d.HistogramViews()[0]->Data();
        // The slider snaps 7.4 to frame 7, so every pixel falls into blue bin 7: 100 x 50 pixels
        // make 5000.
        EXPECT_EQ(data.blue[7], 100u * 50u);  // the preview is a quarter of 400 x 200
        EXPECT_EQ(data.blueMax, 100u * 50u);
        // Moving through the clip is not an edit, so the look keeps its name.
        EXPECT_EQ(exchange->Settings().LookName(), u"As Shot");
        Get<Slider>(d, "exposureScrubSlider")->UserSetValue(2);
        // The bin is read anew from the view after the edit. All 5000 pixels moving to one red bin
        // means that the whole preview was rendered again.
        EXPECT_EQ(d.HistogramViews()[0]->Data().red[160], 5000u);
    });
}

using DialogPresets = DialogHarness;

TEST_F(DialogPresets, ThePopupListsValidPresetFilesInAnyExtensionCase) {
    Dialog::PresetFile::Record r{};
    // The 431 bytes of the settings are exactly what a preset stores.
    std::memcpy(r.data(), exchange->Settings().bytes.data(), 431);
    const auto good = Dialog::PresetFile::Make(r);
    auto lower = good;
    // The file's first six bytes are its mark, which is compared with letter case, unlike the
    // extension of the file's name.
    std::memcpy(lower.data(), "vedpro", 6);
    auto v3 = good;
    // The version follows the mark at byte 6. Version 3 is not one that the parser accepts, so the
    // file is left out although all else in it is good.
    le::PutI32(v3.data() + 6, 3);
    auto write = [&](const std::string& name, const std::vector<uint8_t>& b) {
        suite::test::writeFile(PresetFolder() / name, std::string(b.begin(), b.end()));
    };
    write("Warm.rpr", good);
    write("Cold.RPR", good);
    write("lower.rpr", lower);
    write("three.rpr", v3);
    write("other.txt", good);
    Run([&](VEDImporterSetupDialog& d, View&) {
        // Four fixed items come first, so the first preset is item 4. The presets are listed
        // without their extension, and Cold stands before Warm although it was written later.
        EXPECT_EQ(Get<Popup>(d, "presetPopup")->GetTextItems(),
                  (std::vector<std::u16string>{u"As Shot", u"Default", u"Custom", u"------------", u"Cold", u"Warm"}));
    });
    std::filesystem::remove_all(PresetFolder());
    std::filesystem::create_directories(PresetFolder());
    // Without any preset the four fixed items remain, the separator among them.
    Run([&](VEDImporterSetupDialog& d, View&) { EXPECT_EQ(Get<Popup>(d, "presetPopup")->Size(), 4); });
}

// An edited look is set aside when another look is chosen, so Custom can bring it back. If Default
// simply wrote over the record, the user's edits would be gone.
TEST_F(DialogPresets, AsShotEditDefaultCustomRestoresTheEdit) {
    Run([&](VEDImporterSetupDialog& d, View&) {
        auto popup = Get<Popup>(d, "presetPopup");
        Get<Slider>(d, "tintScrubSlider")->UserSetValue(42);
        EXPECT_EQ(popup->GetValue(), 2);
        popup->UserSelect(1);
        EXPECT_EQ(exchange->Settings().LookName(), u"Default");
        // Byte 17 is the tint and byte 21 the exposure. Both are checked because Default replaces
        // the whole look, not just the value that was edited.
        EXPECT_EQ(RecordF(17), 0.0f);
        EXPECT_EQ(RecordF(21), 1.0f);  // the Default look's exposure
        EXPECT_EQ(Get<Slider>(d, "tintScrubSlider")->GetValue(), 0.0);
        popup->UserSelect(2);
        EXPECT_EQ(exchange->Settings().LookName(), u"Custom");
        EXPECT_EQ(RecordF(17), 42.0f);
        // The exposure was not edited, and it has to return to its earlier 0 as well: Custom
        // restores a complete look.
        EXPECT_EQ(RecordF(21), 0.0f);
        EXPECT_EQ(Get<Slider>(d, "tintScrubSlider")->GetValue(), 42.0);
        popup->UserSelect(3);  // the separator goes back to the current look
        EXPECT_EQ(popup->GetValue(), 2);
    });
}

TEST_F(DialogPresets, SavingPromptsOverwritesAndSelectsAcrossLetterCase) {
    namespace boxes = qelvui::dialogs;
    Run([&](VEDImporterSetupDialog& d, View&) {
        auto popup = Get<Popup>(d, "presetPopup");
        auto save = Get<UI_Button>(d, "savePresetButton");
        Get<Slider>(d, "exposureScrubSlider")->UserSetValue(2);
        // A bad name, a too-long one, then "Bright".
        boxes::test::QueueInputAnswer(u"a/b");
        boxes::test::QueueInputAnswer(std::u16string(64, u'x'));
        boxes::test::QueueInputAnswer(u"Bright");
        save->UserClick();
        auto shown = boxes::test::ShownBoxes();
        // The prompt for "a/b", its error, the prompt again, the error for the 64 letters, and the
        // third prompt, which takes "Bright".
        ASSERT_EQ(shown.size(), 5u);
        EXPECT_EQ(shown[1].kind, "error");
        EXPECT_EQ(shown[1].title, u"Invalid preset name");
        EXPECT_EQ(shown[1].text, u"A preset name cannot contain any of the following characters:\n\\ / : * ? \" < > |");
        EXPECT_EQ(shown[2].initialText, u"a/b");  // the prompt comes back with the text typed last
        EXPECT_TRUE(std::filesystem::exists(PresetFolder() / "Bright.rpr"));
        EXPECT_FALSE(std::filesystem::exists(PresetFolder().parent_path() / "b.rpr"));
        EXPECT_EQ(popup->GetValueString(), u"Bright");
        // After a save the look carries the preset's name, in the record as well as in the popup.
        EXPECT_EQ(exchange->Settings().LookName(), u"Bright");
        const auto saved = suite::test::readFile(PresetFolder() / "Bright.rpr");
        // Six bytes for the mark, four for the version and 431 for the record make 441.
        EXPECT_EQ(saved.size(), 441u);

        // Other edits, then choosing the preset again restores its values.
        Get<Slider>(d, "exposureScrubSlider")->UserSetValue(-3);
        // Editing a preset's value leaves the preset itself alone and moves the selection to
        // Custom, so choosing item 4 afterwards is a real change and loads the file.
        EXPECT_EQ(popup->GetValue(), 2);
        popup->UserSelect(4);
        EXPECT_EQ(RecordF(21), 2.0f);
        EXPECT_EQ(Get<Slider>(d, "exposureScrubSlider")->GetValue(), 2.0);

        // Same name in other letters: No brings the prompt back, Cancel ends with the file intact.
        boxes::test::Reset();
        Get<Slider>(d, "exposureScrubSlider")->UserSetValue(-1);
        boxes::test::QueueInputAnswer(u"Bright");
        boxes::test::QueueMessageboxAnswer(boxes::messagebox::kNo);
        boxes::test::QueueInputAnswer(std::nullopt);
        save->UserClick();
        shown = boxes::test::ShownBoxes();
        // The prompt, the question whether to overwrite, and the prompt again after No, which an
        // answer of nullopt cancels.
        ASSERT_EQ(shown.size(), 3u);
        EXPECT_EQ(shown[1].title, u"File Exists Error");
        // rfind with position 0 can match only at the start, so this says that the message begins
        // with the preset folder's path.
        EXPECT_EQ(shown[1].text.rfind(Qbx::MakeString(PresetFolder().string()), 0), 0u);
        EXPECT_NE(shown[1].text.find(u"Bright.rpr already exists on Disk. Would you like to overwrite it?"),
                  std::u16string::npos);
        // The exposure is -1 by now, so a write after all would show up as different bytes.
        EXPECT_EQ(suite::test::readFile(PresetFolder() / "Bright.rpr"), saved);

        // "bright" (another case) is the listed preset: it overwrites that file on Yes and selects
        // the listed item, adding none.
        boxes::test::QueueInputAnswer(u"bright");
        boxes::test::QueueMessageboxAnswer(boxes::messagebox::kYes);
        save->UserClick();
        EXPECT_EQ(popup->Size(), 5);
        EXPECT_EQ(popup->GetValue(), 4);
        // The listed file takes the new settings. Writing to a file named in the typed letters
        // instead would leave two presets on a file system that tells the cases apart, which is
        // what the next line rules out.
        EXPECT_NE(suite::test::readFile(PresetFolder() / "Bright.rpr"), saved);
        EXPECT_FALSE(std::filesystem::exists(PresetFolder() / "bright.rpr"));
        // "default": the file is written and the fixed item and its look selected.
        boxes::test::QueueInputAnswer(u"default");
        save->UserClick();
        EXPECT_TRUE(std::filesystem::exists(PresetFolder() / "default.rpr"));
        EXPECT_EQ(popup->GetValue(), 1);
        // The fixed items win over a preset file of the same name: the look is now the built-in
        // Default, not the settings just saved.
        EXPECT_EQ(exchange->Settings().LookName(), u"Default");
    });
}

// The last nine bytes of the record describe how this clip is used and not its look: the
// orientation flag at 422, the track at 423 and the blend at 427. A preset carries them, but
// choosing it must not apply them.
TEST_F(DialogPresets, AChosenPresetKeepsOrientationTrackAndBlend) {
    Dialog::PresetFile::Record r{};
    std::memcpy(r.data(), exchange->Settings().bytes.data(), 431);
    le::PutF32(r.data() + 17, 12.0f);
    // All three are given values that differ from the dialog's, so that applying any of them would
    // be noticed.
    r[422] = 1;
    le::PutI32(r.data() + 423, 2);
    le::PutF32(r.data() + 427, -0.5f);
    const auto bytes = Dialog::PresetFile::Make(r);
    suite::test::writeFile(PresetFolder() / "Look.rpr", std::string(bytes.begin(), bytes.end()));
    Run([&](VEDImporterSetupDialog& d, View&) {
        Get<Popup>(d, "presetPopup")->UserSelect(4);
        // The tint did come from the file, which shows that the preset was applied and its last
        // nine bytes were left out on purpose.
        EXPECT_EQ(RecordF(17), 12.0f);
        EXPECT_EQ(exchange->Settings().bytes[422], 0);
        EXPECT_EQ(RecordI(423), 0);
        EXPECT_EQ(RecordF(427), 0.0f);
        EXPECT_EQ(Get<UI_Checkbox>(d, "kUseCameraOrientationCheckbox")->GetValue(), 0);
    });
}

using DialogEyedropper = DialogHarness;

// The pick has three stages: the button arms it, a press on the preview starts the mouse capture,
// and a click during the capture picks the point. Escape, or a click outside the image, ends it;
// afterwards the button has to be back at 0 and nothing armed.
TEST_F(DialogEyedropper, ArmingCaptureAndEndingWithoutAPick) {
    Run([&](VEDImporterSetupDialog& d, View&) {
        auto button = Get<qelvui::controls::UI_PictureButton>(d, "setWhitePointButton");
        auto* manager = qelvui::ui::UI_NodeManager::Get(true);
        auto* previewParent = d.Preview()->UI_GetParent();
        // The image's own rectangle: it decides what counts as a hit, not the whole preview view.
        const auto r = d.Preview()->ImageRect();
        // Twice: disarmed again; a press on the preview then does nothing special.
        button->UserClick();
        button->UserClick();
        EXPECT_FALSE(d.WhitePointPickArmed());
        // A press while nothing is armed is not taken, so SendMouse reports false.
        EXPECT_FALSE(manager->SendMouse(previewParent, qelvui::ui::MouseEvent(1, 1, 1, {10, 10})));
        // Armed: a press starts the capture with the button at 1.
        button->UserClick();
        EXPECT_TRUE(manager->SendMouse(previewParent, qelvui::ui::MouseEvent(1, 1, 1, {10, 10})));
        // This press only starts the capture, which is why it may fall anywhere on the preview: no
        // white point is measured yet.
        EXPECT_TRUE(manager->HasCapture());
        EXPECT_EQ(button->GetValue(), 1);
        manager->SendMouse(previewParent, qelvui::ui::MouseEvent(0, 0, 0, {r.left + 1, r.top + 1}));
        // The cursor changes while the mouse is over the image during a capture; the position used
        // is just inside the image's corner.
        EXPECT_EQ(manager->Cursor(), 21);
        // Other keys change nothing; Escape ends it.
        EXPECT_TRUE(manager->SendKey(qelvui::ui::KeyboardEvent(2, 65)));
        EXPECT_TRUE(manager->HasCapture());
        // Key 27 is Escape. It is taken by the capture and must undo the arming as well as the
        // capture, or the next press on the preview would start another pick.
        EXPECT_TRUE(manager->SendKey(qelvui::ui::KeyboardEvent(2, 27)));
        EXPECT_FALSE(manager->HasCapture());
        EXPECT_FALSE(d.WhitePointPickArmed());
        EXPECT_EQ(button->GetValue(), 0);
        // A left click outside the image ends the capture without a command.
        const auto before = exchange->Settings().bytes;
        button->UserClick();
        manager->SendMouse(previewParent, qelvui::ui::MouseEvent(1, 1, 1, {1, 1}));
        // The point at left + width is the first one past the image: the right edge does not
        // belong to it. The click therefore ends the capture without measuring.
        manager->SendMouse(previewParent, qelvui::ui::MouseEvent(1, 1, 1, {r.left + r.width, r.top}));
        EXPECT_FALSE(manager->HasCapture());
        EXPECT_EQ(exchange->Settings().bytes, before);
        EXPECT_EQ(exchange->Settings().LookName(), u"As Shot");
    });
}

using DialogTransmit = DialogHarness;

TEST_F(DialogTransmit, FullSizeFramesFromOneWorkerNewestSettingsOnly) {
    // Lets the dialog obtain the suite, without which it would have no transmit output to test.
    host.RefuseSuite("Flumen Transmit Invocation Suite", false);
    le::PutI64(exchange->Clip().bytes.data() + 7420, 10160640000);
    // Holds the worker inside its first full-size render. Without this it could finish between two
    // of the edits below, and the number of frames would depend on timing.
    HoldFullSize(true);
    Run([&](VEDImporterSetupDialog& d, View&) {
        ASSERT_TRUE(d.HasTransmit());
        const std::vector<uint8_t> block = host.TransmitRegistrationBlock();
        // The registration block has a fixed size and layout. The frame is the clip's full 400 x
        // 200, and the 64-bit value at byte 112 is the one put into the clip's block above.
        ASSERT_EQ(block.size(), 128u);
        EXPECT_EQ(le::I32(block.data() + 92), 1);
        EXPECT_EQ(le::I32(block.data() + 96), 400);
        EXPECT_EQ(le::I32(block.data() + 100), 200);
        EXPECT_EQ(le::I32(block.data() + 104), 1);
        EXPECT_EQ(le::I32(block.data() + 108), 1);
        EXPECT_EQ(le::I64(block.data() + 112), 10160640000);
        // The construction's task is rendering (held); ten refreshes post one more task only,
        // which renders the last of them.
        WaitUntilFullSizeEntered(1);
        auto exposure = Get<Slider>(d, "exposureScrubSlider");
        for (int i = 1; i <= 10; ++i) exposure->UserSetValue(i * 0.5);
        // The worker must be let go before the wait on the next line, which would otherwise have
        // no end.
        HoldFullSize(false);
        d.WaitForTransmit();
        // The held frame has exposure 0 and the single waiting task takes the settings as they are
        // when it starts, 10 * 0.5 = 5. The nine values in between are not rendered at full size.
        EXPECT_EQ(FullSizeExposures(), (std::vector<float>{0.0f, 5.0f}));
        ASSERT_EQ(host.TransmitPushes().size(), 2u);
        // The pushed frame has the full width, not the quarter size of the preview.
        EXPECT_EQ(host.TransmitPushes()[1].width, 400);
        // The host asks for a refresh; a host that wants no frames gets none.
        EXPECT_TRUE(host.RequestTransmitRefresh());
        d.WaitForTransmit();
        EXPECT_EQ(host.TransmitPushes().size(), 3u);
        host.SetTransmitWanted(false);
        exposure->UserSetValue(1);
        d.WaitForTransmit();
        // Still three: the edit was made, but no frame went out to a host that does not want one.
        EXPECT_EQ(host.TransmitPushes().size(), 3u);
    });
    // Once the dialog is gone its registration must be ended, and exactly once, with every frame
    // given back to the host.
    EXPECT_FALSE(host.TransmitRegistered());
    EXPECT_EQ(host.TransmitRegistrationsEnded(), 1);
    EXPECT_EQ(host.LiveFrames(), 0);
}

using DialogOdorir = DialogHarness;

TEST_F(DialogOdorir, TheCardChoiceAndWhatItDisables) {
    // The controls that lose their meaning while a card does the decoding.
    const char* dependent[] = {"debayerDetailPopup", "chromaDenoisePopup", "OLPFCompensationPopup",
                               "highlightScrubSlider", "highlightNumberEdit"};
    // A stored choice of -1 means all cards, 0 none and 1 a single card; the popup shows these as
    // items 2, 0 and 1. In the last row a card is wanted but none is usable, so the popup keeps
    // showing the choice, disabled, and the decode controls stay open.
    const struct {
        const char* what;
        bool switchedOff;
        int cards;
        int32_t choice;
        bool popupShown, popupEnabled;
        int32_t popupValue;
        bool dependentEnabled;
    } cases[] = {
        {"switch on", true, 1, 1, false, true, 0, false},
        {"all cards, one usable", false, 1, -1, true, true, 2, false},
        {"one card, one usable", false, 1, 1, true, true, 1, false},
        {"no card wanted", false, 1, 0, true, true, 0, true},
        {"none usable", false, 0, 1, true, false, 1, true},
    };
    for (const auto& c : cases) {
        // The cards are kept globally, so each case starts from none and adds its own.
        dvs::test::Reset();
        for (int i = 0; i < c.cards; ++i) dvs::test::SetCard(uint32_t(i), {});
        qelvcore::debug::DebugDatabase::Instance().SetEntry(Odorir::kDisabledKey,
                                                            c.switchedOff ? "true" : "false");
        exchange->SetOdorirSelection(c.choice);
        Run([&](VEDImporterSetupDialog& d, View&) {
            auto popup = Get<Popup>(d, "enableOdorir");
            auto label = Get<UI_StaticText>(d, "OdorirStatic");
            EXPECT_EQ(popup->UI_IsShown(), c.popupShown) << c.what;
            EXPECT_EQ(label->UI_IsShown(), c.popupShown) << c.what;
            EXPECT_EQ(popup->UI_IsEnabled(), c.popupEnabled) << c.what;
            EXPECT_EQ(label->UI_IsEnabled(), c.popupEnabled) << c.what;
            // With the switch on the popup is hidden and not connected, so a change of its value
            // could not reach the dialog.
            EXPECT_EQ(popup->ChangedListeners(), c.switchedOff ? 0u : 1u) << c.what;
            // The value of a hidden popup is not looked at, so the 0 in the first row stands for
            // nothing.
            if (!c.switchedOff) {
                EXPECT_EQ(popup->GetValue(), c.popupValue) << c.what;
            }
            for (const char* id : dependent) {
                EXPECT_EQ(d.SectionNode(id)->UI_IsEnabled(), c.dependentEnabled) << c.what << id;
            }
        });
    }
    // Choosing in the popup: all cards stores -1 and disables, none stores 0 and enables; no render.
    dvs::test::SetCard(0, {});
    exchange->SetOdorirSelection(0);
    Run([&](VEDImporterSetupDialog& d, View&) {
        // Choosing how to decode is not an edit of the look: the render count and the look's name
        // taken here must be the same at the end.
        const int before = Renders();
        const auto look = exchange->Settings().LookName();
        Get<Popup>(d, "enableOdorir")->UserSelect(2);
        EXPECT_EQ(exchange->OdorirSelection(), -1);
        for (const char* id : dependent) EXPECT_FALSE(d.SectionNode(id)->UI_IsEnabled()) << id;
        Get<Popup>(d, "enableOdorir")->UserSelect(0);
        EXPECT_EQ(exchange->OdorirSelection(), 0);
        for (const char* id : dependent) EXPECT_TRUE(d.SectionNode(id)->UI_IsEnabled()) << id;
        EXPECT_EQ(Renders(), before);
        EXPECT_EQ(exchange->Settings().LookName(), look);
    });
    // The cards and the debug entry outlast the test, and others, such as the one for paired
    // gains, expect no usable card.
    dvs::test::Reset();
    qelvcore::debug::DebugDatabase::Instance().Clear();
}

TEST_F(DialogPresets, ReloadFromVMDTakesTheClipsLookWithItsSidecar) {
    const std::string clipPath = (suite::test::testFolder() / "A001_C009_0101EF_001.V3D").string();
    reelgate_test::WriteClip(clipPath);
    {
        // The kit's clip lives in a block of its own, so it is closed with its sidecar written
        // before the dialog opens the same file.
        V3DSDK::Clip kit(clipPath.c_str());
        V3DSDK::ImageProcessingSettings look;
        kit.GetDefaultImageProcessingSettings(look);
        // 1.25 has an exact float form, so the value survives the sidecar without a rounding
        // difference.
        look.exposurecompensation = 1.25f;
        ASSERT_TRUE(kit.SaveSettingsToVmd(look));
    }
    // The clip's path is at byte 17 of its block. strncpy fills the rest of the 4095 bytes with
    // zeros, so nothing of a longer earlier path is left behind it.
    std::strncpy(reinterpret_cast<char*>(exchange->Clip().bytes.data() + 17), clipPath.c_str(), 4095);
    Run([&](VEDImporterSetupDialog& d, View&) {
        // An edit that the reload has to throw away; without it the record might hold the right
        // look by chance.
        Get<Slider>(d, "exposureScrubSlider")->UserSetValue(-3);
        Get<UI_Button>(d, "reset")->UserClick();
        EXPECT_EQ(Get<Popup>(d, "presetPopup")->GetValue(), 0);
        EXPECT_EQ(exchange->Settings().LookName(), u"As Shot");
        EXPECT_FLOAT_EQ(RecordF(21), 1.25f);
        // The reload also renews the stored As Shot look, so choosing As Shot later gives the
        // sidecar's values too. The image starts at byte 9 of the record, so the exposure at 21 is
        // its byte 12.
        EXPECT_FLOAT_EQ(le::F32(exchange->AsShotImage() + 12), 1.25f);
        EXPECT_EQ(Get<Slider>(d, "exposureScrubSlider")->GetValue(), double(1.25f));
    });
    // A clip the kit cannot open changes nothing.
    std::strncpy(reinterpret_cast<char*>(exchange->Clip().bytes.data() + 17), "/nonexistent.V3D", 4095);
    Run([&](VEDImporterSetupDialog& d, View&) {
        Get<Slider>(d, "exposureScrubSlider")->UserSetValue(-3);
        const auto before = exchange->Settings().bytes;
        Get<UI_Button>(d, "reset")->UserClick();
        // The failed reload leaves even the edit of -3 in place: nothing is reset before the clip
        // has been opened.
        EXPECT_EQ(exchange->Settings().bytes, before);
    });
}

// NaN typed into any of the 32 number fields (single values, gains, curve points, lift, gamma
// and gain) leaves the field at its earlier value and the record as it was.
TEST_F(DialogTransfer, NaNTypedIntoAnyNumberFieldNeverReachesTheRecord) {
    static const char* const kFields[] = {
        "kelvinNumberEdit",       "tintNumberEdit",        "exposureNumberEdit",     "saturationNumberEdit",
        "contrastNumberEdit",     "brightnessNumberEdit",  "shadowNumberEdit",       "FLUTNumberEdit",
        "highlightNumberEdit",    "BlendNumberEdit",       "redNumberEdit",          "greenNumberEdit",
        "blueNumberEdit",         "kShadowsXNumberEdit",   "kShadowsYNumberEdit",    "kDarksXNumberEdit",
        "kDarksYNumberEdit",      "kMidtonesXNumberEdit",  "kMidtonesYNumberEdit",   "kLightsXNumberEdit",
        "kLightsYNumberEdit",     "kHighlightsXNumberEdit", "kHighlightsYNumberEdit", "kLiftRedNumberEdit",
        "kLiftGreenNumberEdit",   "kLiftBlueNumberEdit",   "kGammaRedNumberEdit",    "kGammaGreenNumberEdit",
        "kGammaBlueNumberEdit",   "kGainRedNumberEdit",    "kGainGreenNumberEdit",   "kGainBlueNumberEdit"};
    Run([&](VEDImporterSetupDialog& d, View&) {
        int typed = 0;
        for (const char* id : kFields) {
            SCOPED_TRACE(id);
            auto field = Get<Number>(d, id);
            ASSERT_TRUE(field);
            // A disabled field takes no input and is passed over, but the count at the end then
            // falls short of 32, so a field cannot drop out of the test unnoticed.
            if (!field->UI_IsEnabled()) continue;
            const auto record = exchange->Settings().bytes;
            const double earlier = field->GetValue();
            // NaN with either sign bit, as a test for the sign or for one bit pattern would catch
            // just one of them.
            for (const double nan : {std::nan(""), -std::nan("")}) {
                field->UserSetValue(nan);
                // This would also fail if the field held NaN, since NaN is not equal to anything.
                EXPECT_EQ(field->GetValue(), earlier);
                // Compared as one truth value, so a failure does not print two whole records.
                EXPECT_TRUE(exchange->Settings().bytes == record);
            }
            ++typed;
        }
        EXPECT_EQ(typed, 32);
    });
}

// A new preset saved onto a full disk (a tmpfs of 64 KiB over the preset folder) is not listed
// nor selected, the look stays as it was, and a box says it was not saved; an earlier preset
// overwritten there stays as it was. Nothing is left beside the presets.
TEST_F(DialogPresets, APresetSavedOntoAFullDiskIsNotListedAndTheFailureIsSaid) {
    namespace boxes = qelvui::dialogs;
    // The test runs twice. At first no folder is given, so it starts itself again in a program of
    // its own with the small disk over the preset folder, and judges by that result; the second
    // run gets the folder and does the work below.
    const char* disk = reelgate_test::AgainFolder();
    if (!disk) {
        const reelgate_test::Again again = reelgate_test::RunThisTestAgain(PresetFolder(), "64k");
        EXPECT_TRUE(again.Passed()) << again.output;
        return;
    }
    // The preset folder is the small disk.
    const std::filesystem::path folder = disk;
    // The path is given with its closing slash, as the exchange holds a folder to which file names
    // are added.
    exchange->SetPresetFolder(Qbx::MakeString(folder.string() + "/"));
    Dialog::PresetFile::Record r{};
    std::memcpy(r.data(), exchange->Settings().bytes.data(), 431);
    const auto bytes = Dialog::PresetFile::Make(r);
    const std::string earlier(bytes.begin(), bytes.end());
    // Written while there is still room; the filler comes after it.
    suite::test::writeFile(folder / "Earlier.rpr", earlier);
    // The filler's name does not end in ".rpr", so it cannot turn up among the presets.
    reelgate_test::FillDisk(folder, "filler.txt");
    Run([&](VEDImporterSetupDialog& d, View&) {
        auto popup = Get<Popup>(d, "presetPopup");
        Get<Slider>(d, "exposureScrubSlider")->UserSetValue(2);
        const auto items = popup->GetTextItems();
        boxes::test::Reset();
        boxes::test::QueueInputAnswer(u"Fresh");  // then the prompt again: cancelled
        Get<UI_Button>(d, "savePresetButton")->UserClick();
        auto shown = boxes::test::ShownBoxes();
        // The prompt, the error, and the prompt again, which has no answer queued and so counts as
        // cancelled.
        ASSERT_EQ(shown.size(), 3u);
        EXPECT_EQ(shown[1].kind, "error");
        EXPECT_EQ(shown[1].title, u"Preset not saved");
        EXPECT_NE(shown[1].text.find(u"Fresh.rpr could not be written"), std::u16string::npos);
        EXPECT_EQ(popup->GetTextItems(), items);
        EXPECT_EQ(popup->GetValue(), 2);
        // Custom comes from the exposure edit above. The look may take the preset's name only
        // after the file has been written.
        EXPECT_EQ(exchange->Settings().LookName(), u"Custom");
        // Overwriting the earlier preset there: said, and the file as it was.
        boxes::test::Reset();
        boxes::test::QueueInputAnswer(u"Earlier");
        boxes::test::QueueMessageboxAnswer(boxes::messagebox::kYes);
        Get<UI_Button>(d, "savePresetButton")->UserClick();
        shown = boxes::test::ShownBoxes();
        // One more box than before: the prompt, the question whether to overwrite, the error and
        // the prompt again.
        ASSERT_EQ(shown.size(), 4u);
        EXPECT_EQ(shown[2].title, u"Preset not saved");
        EXPECT_EQ(exchange->Settings().LookName(), u"Custom");
    });
    // The old content must still be there byte for byte, which rules out emptying the file before
    // the new content is known to fit.
    EXPECT_EQ(suite::test::readFile(folder / "Earlier.rpr"), earlier);
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.insert(e.path().filename().string());
    // The exact set of names shows that no partly written file was left in the folder.
    EXPECT_EQ(names, (std::set<std::string>{"Earlier.rpr", "filler.txt"}));
}

// The UI state file is written whole or not at all: OK on a full disk (a tmpfs of 64 KiB over
// the documents folder) keeps the earlier state, and leaves nothing beside it; with room, OK
// writes the new state.
TEST_F(DialogFrame, TheUIStateFileIsWrittenWholeOrNotAtAll) {
    const char* disk = reelgate_test::AgainFolder();
    if (!disk) {
        const reelgate_test::Again again = reelgate_test::RunThisTestAgain(DocumentsFolder(), "64k");
        EXPECT_TRUE(again.Passed()) << again.output;
        return;
    }
    // The documents folder is the small disk (the home folder's "Documents").
    const std::filesystem::path folder = disk;
    // The dialog finds the folder as "Documents" under HOME, so the small disk has to carry that
    // name for its parent to serve as the home folder.
    ASSERT_EQ(folder.filename(), "Documents");
    setenv("HOME", folder.parent_path().c_str(), 1);
    // Section 1 closed (byte 2), curve channel 1 and histogram channel 2: none of these is the
    // default, so a file rewritten from defaults would be noticed.
    const std::string earlier("\x01\x01\x00\x01\x01\x01\x01\x01\x01\x02", 10);
    const auto file = folder / "reelgateUIState";
    suite::test::writeFile(file, earlier);
    reelgate_test::FillDisk(folder);
    // The same user actions for both runs, on the full disk and with room, so the free space is
    // the only difference between them. Section 5 is stored in byte 6.
    const auto closeWithAChange = [&](VEDImporterSetupDialog& d, View&) {
        d.Sections()[5]->SetOpened(false);
        Get<UI_Button>(d, "okButton")->UserClick();
    };
    namespace boxes = qelvui::dialogs;
    boxes::test::Reset();
    Run(closeWithAChange);
    EXPECT_EQ(suite::test::readFile(file), earlier);
    // The state file and the filler; a third entry would be a leftover of the failed save.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 2);
    auto shown = boxes::test::ShownBoxes();
    ASSERT_EQ(shown.size(), 1u) << "the failed save is said";
    EXPECT_EQ(shown[0].title, u"View state not saved");
    EXPECT_NE(shown[0].text.find(u"No space left on device"), std::u16string::npos) << qelvcore::utility::UTF16to8(shown[0].text);
    // Frees the space, after which the same save has to succeed.
    std::filesystem::remove(folder / "filler");
    boxes::test::Reset();
    Run(closeWithAChange);
    // Just byte 6 differs from the earlier state: the rest was restored from the file and written
    // back unchanged.
    EXPECT_EQ(suite::test::readFile(file), std::string("\x01\x01\x00\x01\x01\x01\x00\x01\x01\x02", 10));
    EXPECT_EQ(boxes::test::ShownBoxes().size(), 0u);
}

// A view state file with a second link, longer than the state (16 bytes): OK saves the 10 bytes
// whole under its name, the other link keeps its 16, and the dialog says once that the link was
// not kept; the next dialog restores the saved state, and its OK says nothing.
TEST_F(DialogFrame, AViewStateFileWithASecondLinkIsSavedWholeAndThatIsSaid) {
    namespace boxes = qelvui::dialogs;
    const auto file = DocumentsFolder() / "reelgateUIState", other = DocumentsFolder() / "reelgateUIState.linked";
    // The length of 16 takes the ten state bytes and the first six letters. A file of that size is
    // not accepted as a state, so the first dialog opens with the defaults.
    const std::string earlier("\x01\x01\x01\x01\x01\x01\x01\x01\x00\x00sixteen", 16);
    suite::test::writeFile(file, earlier);
    // Two names for one file. A save that puts a new file under the first name leaves the second
    // with the old content; writing into the file would change both.
    std::filesystem::create_hard_link(file, other);
    boxes::test::Reset();
    Run([&](VEDImporterSetupDialog& d, View&) {
        d.Sections()[4]->SetOpened(false);
        Get<UI_Button>(d, "okButton")->UserClick();
    });
    // Ten bytes with section 4 closed at byte 5. Nothing of the longer old file may follow them,
    // or the next dialog would ignore the state for its length.
    EXPECT_EQ(suite::test::readFile(file), std::string("\x01\x01\x01\x01\x01\x00\x01\x01\x00\x00", 10));
    EXPECT_EQ(suite::test::readFile(other), earlier);
    auto shown = boxes::test::ShownBoxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, u"View state saved");
    EXPECT_NE(shown[0].text.find(u"other link"), std::u16string::npos) << qelvcore::utility::UTF16to8(shown[0].text);
    boxes::test::Reset();
    Run([&](VEDImporterSetupDialog& d, View&) {
        EXPECT_FALSE(d.Sections()[4]->GetOpened());
        Get<UI_Button>(d, "okButton")->UserClick();
    });
    // The saved file has one name only, so there is no longer anything to tell the user.
    EXPECT_EQ(boxes::test::ShownBoxes().size(), 0u);
}

// A FIFO named like a preset ("f.rpr") in the preset folder, and one named "reelgateUIState"
// in the documents folder, hold nothing up: the dialog opens with the presets listed (not the
// FIFO), restores the default view state and closes with OK; both FIFOs stay as they were.
TEST_F(DialogPresets, AFIFOAsAPresetOrAsTheUIStateFileDoesNotBlock) {
    // Opening a FIFO for reading normally waits until some process opens it for writing, and here
    // none does. A dialog that did so would hang, so the work is done in a second program with a
    // time limit of 60.
    if (!reelgate_test::AgainFolder()) {
        // Again, in a program of its own that is ended if it hangs.
        const reelgate_test::Again again = reelgate_test::RunThisTestAgain(PresetFolder(), {}, 60);
        EXPECT_TRUE(again.Passed()) << again.output;
        return;
    }
    Dialog::PresetFile::Record r{};
    std::memcpy(r.data(), exchange->Settings().bytes.data(), 431);
    const auto good = Dialog::PresetFile::Make(r);
    suite::test::writeFile(PresetFolder() / "Good.rpr", std::string(good.begin(), good.end()));
    ASSERT_EQ(mkfifo((PresetFolder() / "f.rpr").c_str(), 0600), 0);
    // The view state is looked up by its fixed name, so the FIFO is met twice: when the dialog
    // opens and again when OK saves.
    ASSERT_EQ(mkfifo((DocumentsFolder() / "reelgateUIState").c_str(), 0600), 0);
    Run([&](VEDImporterSetupDialog& d, View&) {
        EXPECT_EQ(Get<Popup>(d, "presetPopup")->GetTextItems(),
                  (std::vector<std::u16string>{u"As Shot", u"Default", u"Custom", u"------------", u"Good"}));
        // All sections open is the default view, so nothing was taken from the FIFO.
        for (auto& s : d.Sections()) EXPECT_TRUE(s->GetOpened());
        Get<UI_Button>(d, "okButton")->UserClick();
    });
    // Checked after OK: the save must not have replaced either FIFO with an ordinary file.
    EXPECT_TRUE(std::filesystem::is_fifo(PresetFolder() / "f.rpr"));
    EXPECT_TRUE(std::filesystem::is_fifo(DocumentsFolder() / "reelgateUIState"));
}

// Each save — the clip's look saved to its sidecar, a preset, the view state — is the saver's
// alone until it has its rights. The user's three files are private (0600; the sidecar holds a
// note in its user information), in folders user 4003 may enter; 4003 opens every file made or
// named in each folder the moment it appears (for writing where it may) while each is saved 50
// times, in plain folders and in folders whose default ACL gives 4003 read and write: 4003 gets
// no descriptor of any of them, so it reads nothing and writes nothing, and each file ends as its
// last save made it, 0600 as before.
TEST_F(DialogPresets, ASaveIsTheSaversAloneUntilItHasItsRights) {
    namespace fs = std::filesystem;
    namespace boxes = qelvui::dialogs;
    constexpr int kSaves = 50;
    constexpr uid_t kOther = 4003;
    const fs::path root = suite::test::testFolder(), clips = root / "clips";
    fs::create_directories(clips);
    // The other user has to be able to enter the folders; otherwise the folder would keep it out
    // and the files' own rights would not be tested.
    for (const fs::path& folder : {DocumentsFolder(), PresetFolder(), clips}) ASSERT_TRUE(suite::test::letOthersIn(folder));
    const std::string clipPath = (clips / "A001_C009_0101EF_001.V3D").string();
    reelgate_test::WriteClip(clipPath);
    const fs::path sidecar = V3DSDK::SidecarPath(clipPath.c_str()), preset = PresetFolder() / "Private.rpr",
                   state = DocumentsFolder() / Dialog::UIStateFile::kFileName;
    // Something private in the sidecar that is not part of the look, to show at the end that
    // saving the look keeps it.
    ASSERT_TRUE(V3DSDK::WriteVmdUserInfo(sidecar.c_str(), "note", "the user's private note"));
    Dialog::PresetFile::Record record{};
    const auto presetBytes = Dialog::PresetFile::Make(record);
    suite::test::writeFile(preset, std::string(presetBytes.begin(), presetBytes.end()));
    ASSERT_TRUE(Dialog::UIStateFile{}.Write(Qbx::MakeString(DocumentsFolder().string() + "/")));
    // Made private after they were created, because a new file gets its rights from the process's
    // defaults. The saves below have to carry these rights over to what they write.
    for (const fs::path& file : {sidecar, preset, state}) ASSERT_EQ(chmod(file.c_str(), 0600), 0);

    V3DSDK::Clip clip(clipPath.c_str());
    V3DSDK::ImageProcessingSettings look;
    clip.GetDefaultImageProcessingSettings(look);
    const std::u16string documents = Qbx::MakeString(DocumentsFolder().string() + "/");
    // Set while a dialog is open; the preset's save function goes through it and must therefore
    // run inside Run.
    VEDImporterSetupDialog* dialog = nullptr;
    struct Saved {
        const char* what;
        fs::path file;
        // Returns whether the save went as expected, so a failed save is not mistaken for one that
        // was merely not seen.
        std::function<bool(int)> save;  // the save of round `i`
    };
    const std::vector<Saved> saves{
        {"the sidecar", sidecar,
         [&](int i) {
             // Sixteenths are exact as floats and change with every round, so the last save can be
             // recognised at the end: 49 / 16 = 3.0625.
             look.exposurecompensation = float(i) / 16;
             return clip.SaveSettingsToVmd(look);
         }},
        {"the view state", state,
         [&](int i) {
             Dialog::UIStateFile view;
             // The round's number in the histogram channel's byte. It soon exceeds the channels
             // there are, which does no harm, as Write and Read pass the byte on without judging
             // it.
             view.bytes[9] = uint8_t(i);
             return view.Write(documents);
         }},
        {"a preset", preset, [&](int i) {
             Get<Slider>(*dialog, "exposureScrubSlider")->UserSetValue(i % 7);
             // Clears the boxes of the round before, so that the count below is this round's
             // alone.
             boxes::test::Reset();
             boxes::test::QueueInputAnswer(u"Private");
             boxes::test::QueueMessageboxAnswer(boxes::messagebox::kYes);
             Get<UI_Button>(*dialog, "savePresetButton")->UserClick();
             return boxes::test::ShownBoxes().size() == 2;  // the name asked, the overwrite confirmed
         }}};
    for (const Saved& saved : saves) {
        SCOPED_TRACE(saved.what);
        std::string wrong;
        // The preset through the dialog's button, in one dialog.
        Run([&](VEDImporterSetupDialog& d, View&) {
            dialog = &d;
            // Runs the 50 saves while user 4003 watches the file's folder, and returns what went
            // wrong, empty if nothing did.
            wrong = suite::test::savedUnseen(saved.file.parent_path(), kOther, kSaves, saved.save);
        });
        EXPECT_EQ(wrong, "");
        struct stat st{};
        ASSERT_EQ(stat(saved.file.c_str(), &st), 0);
        // All permission bits are compared, the special ones included, so a save that widened the
        // rights or added any would be found.
        EXPECT_EQ(st.st_mode & 07777, 0600u);
    }
    std::string note;
    EXPECT_TRUE(V3DSDK::ReadVmdUserInfo(sidecar.c_str(), "note", note));
    // Fifty saves of the look have rewritten the sidecar, and the note in it is still whole.
    EXPECT_EQ(note, "the user's private note");
    V3DSDK::ImageProcessingSettings saved;
    EXPECT_TRUE(V3DSDK::ReadVmdLook(sidecar.c_str(), saved));
    // The value of round 49, the last one: each save really replaced the content, and none was
    // dropped.
    EXPECT_EQ(saved.exposurecompensation, float(kSaves - 1) / 16);
    EXPECT_EQ(Dialog::UIStateFile::Read(documents).bytes[9], kSaves - 1);
    // The exposure changes the preset's bytes but not their number, so the size shows a complete
    // file.
    EXPECT_EQ(suite::test::readFile(preset).size(), presetBytes.size());
}

// A preset and the view state that B (2002) shares with A (2001) through their group 4000 (the
// preset folder and a documents folder root:4000 2775): A saves the preset through the dialog and
// the view state through OK's writer; each is A's then, 0660 of group 4000 with no ACL, and the
// dialog says that the owner was not kept and B keeps its rights through the group; B reads and
// saves both back, and A, then taken out of the group, opens neither. B's private preset and view
// state (0600, in a folder of the same kind) with an ACL entry that gives A read and write: A's
// save of each is refused, the dialog says why, and the file, its owner and its ACL are as they
// were.
TEST_F(DialogPresets, AMembersSaveOfAnotherMembersPresetOrViewStateGivesNoRightsBeyondTheGroups) {
    namespace fs = std::filesystem;
    namespace boxes = qelvui::dialogs;
    using reelgate_test::KnownUser;
    // The same two users, once with both in group 4000 and once with A taken out. The second list
    // tells what A can still open after leaving the group.
    const std::vector<KnownUser> members{{2001, {4000}}, {2002, {4000}}}, aOut{{2001, {}}, {2002, {4000}}};
    const fs::path shared = suite::test::testFolder() / "shared", privately = suite::test::testFolder() / "private";
    for (const fs::path& folder : {PresetFolder(), shared, privately}) {
        fs::create_directories(folder);
        // Giving folders and files to other users needs root, so the test has to run as root.
        ASSERT_EQ(chown(folder.c_str(), 0, 4000), 0);
        // The leading 2 makes new files in the folder take its group, 4000, instead of the saver's
        // own.
        ASSERT_EQ(chmod(folder.c_str(), 02775), 0);
    }
    Dialog::PresetFile::Record record{};
    std::memcpy(record.data(), exchange->Settings().bytes.data(), 431);
    const auto presetBytes = Dialog::PresetFile::Make(record);
    const std::string preset(presetBytes.begin(), presetBytes.end()), state("\x01\x01\x01\x01\x01\x01\x01\x01\x00\x02", 10);
    // Owner 6, user 2001 (A) 6, group 0, mask 6, others 0. A gets read and write through its own
    // entry alone, while group 4000 gets nothing.
    const std::string entryForA = suite::test::aclBytes(
        {{suite::test::kAclOwner, 6, suite::test::kAclNoId}, {suite::test::kAclUser, 6, 2001},
         {suite::test::kAclGroup, 0, suite::test::kAclNoId}, {suite::test::kAclMask, 6, suite::test::kAclNoId},
         {suite::test::kAclOthers, 0, suite::test::kAclNoId}});
    const auto make = [&](const fs::path& file, const std::string& bytes, mode_t mode, const std::string& acl) {
        suite::test::writeFile(file, bytes);
        // The order matters: on a file with an ACL, chmod sets the mask from the group bits, so a
        // chmod to 0600 after the ACL would take away the rights of A's entry.
        return chown(file.c_str(), 2002, 4000) == 0 && chmod(file.c_str(), mode) == 0 &&
               (acl.empty() || lsetxattr(file.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) == 0);
    };
    const fs::path sharedPreset = PresetFolder() / "Shared.rpr", privatePreset = PresetFolder() / "Private.rpr",
                   sharedState = shared / Dialog::UIStateFile::kFileName, privateState = privately / Dialog::UIStateFile::kFileName;
    ASSERT_TRUE(make(sharedPreset, preset, 0660, {}));
    ASSERT_TRUE(make(privatePreset, preset, 0600, entryForA));
    ASSERT_TRUE(make(sharedState, state, 0660, {}));
    ASSERT_TRUE(make(privateState, state, 0600, entryForA));
    const std::u16string sharedDocuments = Qbx::MakeString(shared.string() + "/"),
                         privateDocuments = Qbx::MakeString(privately.string() + "/");
    // Owner, group, mode and ACL in one text that can be compared. The mode is printed in decimal,
    // so 0660 appears as 6 * 64 + 6 * 8 = 432.
    const auto owner = [](const fs::path& file) {
        struct stat st{};
        if (stat(file.c_str(), &st) != 0) return std::string("none");
        char acl[256];
        const ssize_t n = lgetxattr(file.c_str(), "system.posix_acl_access", acl, sizeof acl);
        return std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid) + " " + std::to_string(st.st_mode & 0777) +
               (n < 0 ? " no ACL" : " ACL " + std::to_string(n) + " bytes");
    };
    // Taken before any save is tried, to be compared once the dialog is closed.
    const std::string privatePresetWas = owner(privatePreset), privateStateWas = owner(privateState);
    Run([&](VEDImporterSetupDialog& d, View&) {
        // A save of the preset `name` through the dialog's button, confirmed: the boxes shown.
        const auto savePreset = [&](const std::vector<KnownUser>& users, uid_t uid, const std::u16string& name) {
            // The button is pressed with the rights of the given user, and the text of the boxes
            // comes back as the result.
            return reelgate_test::AsKnownUser(users, uid, [&] {
                boxes::test::Reset();
                boxes::test::QueueInputAnswer(name);
                boxes::test::QueueMessageboxAnswer(boxes::messagebox::kYes);
                // Used only when the save is refused and the prompt returns: the answer cancels
                // it, so the dialog does not keep asking.
                boxes::test::QueueInputAnswer(std::nullopt);
                Get<UI_Button>(d, "savePresetButton")->UserClick();
                std::string shown;
                for (const auto& box : boxes::test::ShownBoxes())
                    if (box.kind == "error")
                        shown += qelvcore::utility::UTF16to8(box.title) + ": " + qelvcore::utility::UTF16to8(box.text) + "\n";
                return shown;
            });
        };
        const auto saveState = [&](const std::vector<KnownUser>& users, uid_t uid, const std::u16string& folder, uint8_t channel) {
            return reelgate_test::AsKnownUser(users, uid, [&] {
                Dialog::UIStateFile view;
                view.bytes[9] = channel;
                std::string why;
                // Write fills `why` before the text is joined, because the joining operator takes
                // it by reference and runs after both of its operands. A successful save can have
                // something to say as well.
                return (view.Write(folder, &why) ? "saved: " : "not saved: ") + why;
            });
        };
        // The notice must name who keeps which rights and how; here B keeps read and write through
        // the group.
        const std::string keeps = "user 2002 keeps its rights through the group 4000 (rw-)";
        std::string said = savePreset(members, 2001, u"Shared");
        EXPECT_EQ(said.rfind("Preset saved: ", 0), 0u) << said;
        EXPECT_NE(said.find(keeps), std::string::npos) << said;
        said = saveState(members, 2001, sharedDocuments, 1);
        EXPECT_EQ(said.rfind("saved: ", 0), 0u) << said;
        EXPECT_NE(said.find(keeps), std::string::npos) << said;
        // A's save made the file A's own, still 0660 of group 4000 and without an ACL: nobody
        // outside the group gained anything.
        for (const fs::path& file : {sharedPreset, sharedState}) EXPECT_EQ(owner(file), "2001:4000 432 no ACL") << file;
        EXPECT_EQ(reelgate_test::AsKnownUser(members, 2002, [&] {
                      return Dialog::UIStateFile::Read(sharedDocuments).bytes[9] == 1 ? std::string() : "B does not read it";
                  }), "");
        // The shared files are now A's, so this is the same case the other way round, and B
        // becomes the owner again.
        EXPECT_NE(savePreset(members, 2002, u"Shared").find("Preset saved: "), std::string::npos);
        EXPECT_EQ(saveState(members, 2002, sharedDocuments, 2).rfind("saved: ", 0), 0u);
        for (const fs::path& file : {sharedPreset, sharedState}) {
            EXPECT_EQ(owner(file), "2002:4000 432 no ACL") << file;
            EXPECT_EQ(reelgate_test::Opens(members, 2001, file), "rw") << file;
            // Out of the group, A is one of the others, who have no rights under 0660. A save must
            // not have left A any other way in.
            EXPECT_EQ(reelgate_test::Opens(aOut, 2001, file), "--") << file;
            EXPECT_EQ(reelgate_test::Opens(aOut, 2002, file), "rw") << file;
        }

        // As A's file with the group at ---, the preset would be closed to B, its owner until now.
        // The save is therefore refused, although A may write the file through its ACL entry.
        const std::string refused = "is user 2002's, and saved as user 2001's file it would no longer give user 2002 the "
                                    "rights it has (rw-) through the group 4000 (---); left as it is";
        said = savePreset(members, 2001, u"Private");
        EXPECT_EQ(said.rfind("Preset not saved: ", 0), 0u) << said;
        EXPECT_NE(said.find(refused), std::string::npos) << said;
        said = saveState(members, 2001, privateDocuments, 3);
        EXPECT_EQ(said.rfind("not saved: ", 0), 0u) << said;
        EXPECT_NE(said.find(refused), std::string::npos) << said;
    });
    // The content is compared as well as the owner and the ACL, since a refusal has to come before
    // the first byte is written.
    EXPECT_EQ(suite::test::readFile(privatePreset), preset);
    EXPECT_EQ(owner(privatePreset), privatePresetWas);
    EXPECT_EQ(suite::test::readFile(privateState), state);
    EXPECT_EQ(owner(privateState), privateStateWas);
    // The mode was set to 0600 but reads as 0660, decimal 432, because with an ACL the group bits
    // show the mask. The ACL's size is a header of 4 bytes and five entries of 8, which makes 44.
    EXPECT_EQ(privatePresetWas, "2002:4000 432 ACL 44 bytes");
}
