// The dialog's frame: choosing the layout, construction and binding of every control, the
// sections of the scroll area and the UI state file.
#include "reelgate/dialog/VEDImporterSetupDialog.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "outside/qelvui/Dialogs.h"
#include "reelgate/core/LittleEndian.h"
#include "reelgate/core/SuiteCache.h"
#include "reelgate/dialog/CurveEditorView.h"
#include "reelgate/dialog/DialogInternals.h"
#include "reelgate/dialog/DialogResources.h"
#include "reelgate/dialog/PreviewSubView.h"
#include "reelgate/dialog/SubViewBuilder.h"
#include "reelgate/dialog/UIStateFile.h"

namespace Dialog {

namespace le = reelgate::le;
using namespace qelvui::controls;
using qelvui::ui::UI_NodePtr;

// Each row names the two control ids, the member slots the controls are stored in, the texts
// reported when one is missing, the value's offset in the record and its index in the options'
// range table. The two flags at the end mark the special rows: Kelvin, whose value may lie above
// the slider's range, and blend, which has no range entry (-1) and gets no value in
// ConstructControls. ConstructControls picks rows by number (9 is blend, 0 is Kelvin), so moving a
// row means changing those calls too.
const VEDImporterSetupDialog::SinglePair VEDImporterSetupDialog::kSinglePairs[10] = {
    {"kelvinScrubSlider", "kelvinNumberEdit", &VEDImporterSetupDialog::mKelvinSlider,
     &VEDImporterSetupDialog::mKelvinNumberTextControl, "mKelvinSlider != NULL", "mKelvinNumberTextControl != NULL",
     rec::kKelvin, opt::kKelvin, true, false},
    {"tintScrubSlider", "tintNumberEdit", &VEDImporterSetupDialog::mTintSlider,
     &VEDImporterSetupDialog::mTintNumberTextControl, "mTintSlider != NULL", "mTintNumberTextControl != NULL",
     rec::kTint, opt::kTint, false, false},
    {"saturationScrubSlider", "saturationNumberEdit", &VEDImporterSetupDialog::mSaturationSlider,
     &VEDImporterSetupDialog::mSaturationNumberTextControl, "mSaturationSlider != NULL",
     "mSaturationNumberTextControl != NULL", rec::kSaturation, opt::kSaturation, false, false},
    {"exposureScrubSlider", "exposureNumberEdit", &VEDImporterSetupDialog::mExposureSlider,
     &VEDImporterSetupDialog::mExposureNumberTextControl, "mExposureSlider != NULL",
     "mExposureNumberTextControl != NULL", rec::kExposure, opt::kExposure, false, false},
    {"brightnessScrubSlider", "brightnessNumberEdit", &VEDImporterSetupDialog::mBrightnessSlider,
     &VEDImporterSetupDialog::mBrightnessNumberTextControl, "mBrightnessSlider != NULL",
     "mBrightnessNumberTextControl != NULL", rec::kBrightness, opt::kBrightness, false, false},
    {"contrastScrubSlider", "contrastNumberEdit", &VEDImporterSetupDialog::mContrastSlider,
     &VEDImporterSetupDialog::mContrastNumberTextControl, "mContrastSlider != NULL",
     "mContrastNumberTextControl != NULL", rec::kContrast, opt::kContrast, false, false},
    {"highlightScrubSlider", "highlightNumberEdit", &VEDImporterSetupDialog::mHighlightSlider,
     &VEDImporterSetupDialog::mHighlightNumberTextControl, "mHighlightSlider != NULL",
     "mHighlightNumberTextControl != NULL", rec::kDrx, opt::kDrx, false, false},
    {"shadowSlider", "shadowNumberEdit", &VEDImporterSetupDialog::mShadowSlider,
     &VEDImporterSetupDialog::mShadowNumberTextControl, "mShadowSlider != NULL", "mShadowNumberTextControl != NULL",
     rec::kShadow, opt::kShadow, false, false},
    {"FLUTSlider", "FLUTNumberEdit", &VEDImporterSetupDialog::mFLUTSlider,
     &VEDImporterSetupDialog::mFLUTNumberTextControl, "mFLUTSlider != NULL", "mFLUTNumberTextControl != NULL",
     rec::kFlut, opt::kFlut, false, false},
    {"BlendSlider", "BlendNumberEdit", &VEDImporterSetupDialog::mTrackBlendSlider,
     &VEDImporterSetupDialog::mTrackBlendTextControl, "mTrackBlendSlider != NULL", "mTrackBlendTextControl != NULL",
     rec::kBlend, -1, false, true},
};

// Rows run lift, gamma, gain, with red, green, blue inside each. ConstructControls stores the
// controls of row i in slot i of mLiftGammaGainSliders and mLiftGammaGainNumbers, so row 4, gamma
// green, is slot 4 in both. The number in the third column grows by 12 from colour to colour and
// by 4 from lift to gamma to gain: red has 257, 261 and 265, green 269, 273 and 277.
const LiftGammaGainPair kLiftGammaGainPairs[9] = {
    {"kLift_Red_Slider", "kLiftRedNumberEdit", 257, opt::kLift},
    {"kLift_Green_Slider", "kLiftGreenNumberEdit", 269, opt::kLift},
    {"kLift_Blue_Slider", "kLiftBlueNumberEdit", 281, opt::kLift},
    {"kGamma_Red_Slider", "kGammaRedNumberEdit", 261, opt::kGamma},
    {"kGamma_Green_Slider", "kGammaGreenNumberEdit", 273, opt::kGamma},
    {"kGamma_Blue_Slider", "kGammaBlueNumberEdit", 285, opt::kGamma},
    {"kGain_Red_Slider", "kGainRedNumberEdit", 265, opt::kGain},
    {"kGain_Green_Slider", "kGainGreenNumberEdit", 277, opt::kGain},
    {"kGain_Blue_Slider", "kGainBlueNumberEdit", 289, opt::kGain},
};

namespace {
// The order counts three times: it is the order of sections_, the order in which LayOutSections
// stacks the sections from top to bottom, and the order of the flags in the state file. The curve
// section has index 3, so its flag is byte 4.
const char* const kSectionIds[7] = {"kDecodingGroupSectionViewID", "kWhiteBalanceSectionViewID",
                                    "kColorSettingsSectionViewID", "kCurveSettingsSectionViewID",
                                    "kLiftSettingsSectionViewID",  "kGammaSettingsSectionViewID",
                                    "kGainSettingsSectionViewID"};

}  // namespace

// Only stores its arguments, and mExchange takes a counted reference of its own. The controls are
// null until ConstructControls has run.
VEDImporterSetupDialog::VEDImporterSetupDialog(const std::u16string& name, const qelvui::drawbot::Supplier* supplier,
                                               qelvui::ui::UI_Node* parent,
                                               reelgate::reelgateSetupDialogDataExchange* exchange, bool large)
    : UI_Eve(name, supplier, parent), mExchange(exchange), large_(large) {}

// The preview view is made to let go of the frame before the host's suite disposes it, since a
// view still pointing at it could draw from released memory.
VEDImporterSetupDialog::~VEDImporterSetupDialog() {
    if (mPreviewFrame) {
        if (mPreviewSubView) mPreviewSubView->SetFrame(nullptr, nullptr, 0, 0);
        if (const HostPPixSuite* ppix = reelgate::GetPPixSuite()) ppix->dispose(mPreviewFrame);
        mPreviewFrame = nullptr;
    }
    // Stopped in the destructor's body, while the members still exist: PushTransmitFrame takes the
    // registration block by pointer, and the block is a member of this dialog.
    StopTransmit();
}

// Looks the id up in the builder's map, so it finds controls of the scroll area and not those of
// the surrounding layout. Before ConstructControls has made the builder the answer is null.
UI_NodePtr VEDImporterSetupDialog::SectionNode(const std::string& id) const {
    if (!mBuilder) return nullptr;
    auto it = mBuilder->map.find(id);
    return it == mBuilder->map.end() ? nullptr : it->second;
}

// Returns at once when the condition holds. Otherwise it reports the condition's text with the
// caller's line and then raises the input contract error, so the code after a check may use the
// pointer that was checked.
void VEDImporterSetupDialog::Contract(bool holds, const char* text, int line) {
    if (holds) return;
    qelvcore::debug::BreakAfterContractDialog(text, __FILE__, line);
    qelvcore::config::ThrowError(0, qelvcore::config::kInputContractViolation, 105, 25, true, "", "", "", "");
}

// A raw pointer into the bytes of the exchange's settings: writing through it changes the dialog's
// result directly. It is fetched anew at each use, and a null mExchange raises instead of giving a
// null pointer.
uint8_t* VEDImporterSetupDialog::Record() { return mExchange->Settings().bytes.data(); }
const uint8_t* VEDImporterSetupDialog::Options() { return mExchange->DialogOptions(); }
// The options start with a table of 12-byte entries, the minimum as a float at byte 0 and the
// maximum at byte 4. Index 3 therefore reads its minimum at byte 36 and its maximum at byte 40.
// The index must not be negative, which is why callers test the blend row's -1 first.
float VEDImporterSetupDialog::RangeMin(int index) { return le::F32(Options() + size_t(index) * 12); }
float VEDImporterSetupDialog::RangeMax(int index) { return le::F32(Options() + size_t(index) * 12 + 4); }

// The function captures this dialog by plain pointer, so it must not be called after the dialog is
// gone. Without a view nothing is installed.
void VEDImporterSetupDialog::InstallCloseHandler() {
    if (auto* view = GetView()) view->SetOnHandlePostClosedFnx([this](int32_t r) { return OnDialogClosed(r); });
}

// Turns the closing response into the exchange's cancelled flag, which is how the caller of
// RunVEDImporterSetupDialog learns the outcome. Response 0 sets it and 1 clears it; another
// response leaves the flag as it was and returns false, as 0 does.
bool VEDImporterSetupDialog::OnDialogClosed(int32_t response) {
    if (response == 0) {
        mExchange->SetCancelled(1);
        return false;
    }
    if (response == 1) {
        mExchange->SetCancelled(0);
        return true;
    }
    return false;
}

// Gives the view the placeholder's rectangle and makes it the last child of the placeholder's
// parent. The placeholder itself stays in the tree. If it is missing or has no parent the view is
// silently left out, so a layout without that area still opens.
void VEDImporterSetupDialog::PlaceAt(const std::string& placeholder, const UI_NodePtr& view) {
    UI_NodePtr holder = GetUINodePtr(placeholder, true);
    if (!holder || !holder->UI_GetParent()) return;
    const auto rect = holder->UI_GetLocalRectF(true);
    view->UI_SetLocalRectF(rect);
    holder->UI_GetParent()->ChildPushBack(view);
    view->UI_SetEnabled(true);
    view->UI_Show(true);
}

// Finds one slider and its number edit, gives both the same range and makes each one's handler
// update the other. The out pointers are kept by the handlers, so they must point at storage that
// lives as long as the controls, here the dialog's member arrays. No value is set; the caller runs
// TransferLiftGammaGain(true) once the nine pairs exist.
void VEDImporterSetupDialog::BindLiftGammaGainPair(const std::string& slider, const std::string& number,
                                                   float minimum, float maximum, std::shared_ptr<Slider>* outSlider,
                                                   std::shared_ptr<Number>* outHotTextNumber) {
    *outSlider = FindSection<Slider>(slider);
    // Has to precede the SetRange call, which goes through the pointer just found.
    DIALOG_CONTRACT(*outSlider != nullptr, "outSlider != NULL");
    (*outSlider)->SetRange(double(minimum), double(maximum));
    *outHotTextNumber = FindSection<Number>(number);
    DIALOG_CONTRACT(*outHotTextNumber != nullptr, "outHotTextNumber != NULL");
    (*outHotTextNumber)->SetMinValue(double(minimum));
    (*outHotTextNumber)->SetMaxValue(double(maximum));
    // The transfer that the paired handlers get along with the partner control. The gain pairs use
    // the same two handlers with TransferGains instead.
    auto after = &VEDImporterSetupDialog::TransferLiftGammaGain;
    (*outSlider)->NotifyWhenChangedInteractively(std::make_shared<ControlFunction>(
        [this, outHotTextNumber, after](const Message& m) { OnPairedSliderChanged(m, outHotTextNumber, after); }));
    (*outHotTextNumber)->NotifyWhenChangedInteractively(std::make_shared<ControlFunction>(
        [this, outSlider, after](const Message& m) { OnPairedNumberEditChanged(m, outSlider, after); }));
}

// The order of the steps matters. The scroll area is built first because the section controls live
// in it, ranges are set before values, and the stored view state is applied last, when the
// sections and radio groups it changes exist. A required control that is missing ends the
// construction through the contract check; the few optional ones are tested for null and passed
// over.
void VEDImporterSetupDialog::ConstructControls() {
    qelvui::ui::UI_Node* dialog = GetView();
    DIALOG_CONTRACT(dialog != nullptr, "dialog != NULL");

    // 2-3: the archive and the Custom snapshot.
    const std::vector<uint8_t> archive =
        qelvcore::utility::GetBinaryFromModule(reelgate::GetPluginModule(), u"ScrollViewContent", u"xml");
    // Copied before a control is bound, so the snapshot holds the image block as it was when the
    // dialog opened. The copy takes kImageSize bytes, which must not exceed the 284 of
    // mCustomBackup.
    std::memcpy(mCustomBackup.data(), Record() + rec::kImage, rec::kImageSize);
    mCustomBackupFlag = Record()[rec::kLookFlag] != 0 ? 1 : 0;

    // 4-7: the scroll view in place of its placeholder.
    auto placeholder = FindLayout<qelvui::ui::UI_SubView>("scrollAreaSubViewID");
    // The lines below use the placeholder without a further test, so this call must not return.
    if (!placeholder) ConversionError();
    qelvui::ui::UI_Node* scrollParent = placeholder->UI_GetParent();
    // Read here and applied to the scroll view after it has been inserted, so the new view takes
    // exactly the placeholder's area.
    const auto scrollRect = placeholder->UI_GetLocalRectF(true);
    placeholder->UI_Show(false);
    const char* text = reinterpret_cast<const char*>(archive.data());
    // The archive's bytes carry no terminating zero, so the builder gets an explicit end pointer.
    // The bytes belong to the local vector, which lives until this method returns.
    mBuilder = std::make_shared<SubViewBuilder>(GetDrawSupplier(), text, text + archive.size(),
                                                qelvui::ui::CustomNodeFactory{});
    auto root = std::dynamic_pointer_cast<qelvui::ui::UI_SubView>(mBuilder->GetRoot());
    if (!root) ConversionError();
    mScrollView = std::make_shared<UI_ScrollView>(root, 8);
    // Needs the builder made just above, and must come before LayOutSections, which walks the list
    // filled here.
    CollectSectionViews();
    mScrollView->Update();
    auto saveVMD = FindLayout<UI_Button>("saveVMD");
    // Inserts the scroll view directly after the save button: if the button is child 5, the view
    // becomes child 6. Without that button it goes to the front.
    const int32_t at = saveVMD ? saveVMD->UI_GetIndex() + 1 : 0;
    if (scrollParent) scrollParent->ChildInsert(mScrollView, at);
    mScrollView->UI_SetLocalRectF(scrollRect);
    mScrollView->UI_Show(true);

    // 8: the section controls, in the archive's order.
    auto orientation = FindSection<UI_Checkbox>("kUseCameraOrientationCheckbox");
    if (orientation) {
        orientation->NotifyWhenChanged(Bind(&VEDImporterSetupDialog::OnCameraOrientationChanged));
        // Only a record byte of exactly 1 ticks the box; another nonzero value shows it unticked.
        // The checkbox is optional, unlike the popups that follow.
        orientation->SetValue(Record()[rec::kOrientation] == 1 ? 1 : 0);
    }
    mTrackPopup = FindSection<Popup>("selectTrackPopup");
    DIALOG_CONTRACT(mTrackPopup != nullptr, "mTrackPopup != NULL");
    mTrackPopup->NotifyWhenChanged(Bind(&VEDImporterSetupDialog::OnTrackPopupChanged));

    // Wires one row of kSinglePairs: finds both controls, stores them in their members, sets the
    // range and then the record's value. The calls below follow the order of the archive, not that
    // of the table.
    auto bindSingle = [this](const SinglePair& p) {
        // A reference to the member itself, reached through the row's member pointer, so the
        // assignment below fills for example mTintSlider and not a local copy.
        auto& slider = this->*p.sliderMember;
        slider = FindSection<Slider>(p.slider);
        DIALOG_CONTRACT(slider != nullptr, p.sliderContract);
        slider->NotifyWhenChangedInteractively(Bind(&VEDImporterSetupDialog::OnSingleSliderChanged));
        if (p.range >= 0) slider->SetRange(RangeMin(p.range), RangeMax(p.range));
        const float value = le::F32(Record() + p.record);
        // A Kelvin value above the slider's range is shown at the slider's end while the record
        // keeps it. With a maximum of 10000 and 12000.7 in the record, the slider is set to 10000
        // and the number edit further down gets 12000, the fraction cut off.
        if (!p.blend) slider->SetValue(p.kelvin && value > RangeMax(p.range) ? RangeMax(p.range) : value);
        auto& number = this->*p.numberMember;
        number = FindSection<Number>(p.number);
        DIALOG_CONTRACT(number != nullptr, p.numberContract);
        number->NotifyWhenChangedInteractively(Bind(&VEDImporterSetupDialog::OnSingleNumberEditChanged));
        // The comma joins both calls into the one statement the if controls. A row without a range
        // entry, the blend row, gets -1 to 1 for its number edit, and its slider's range is not
        // set here.
        if (p.range >= 0) number->SetMinValue(RangeMin(p.range)), number->SetMaxValue(RangeMax(p.range));
        else number->SetMinValue(-1), number->SetMaxValue(1);
        if (p.kelvin) number->SetValue(double(uint32_t(value)));
        else if (!p.blend) number->SetValue(slider->GetValue());
    };
    // Bound ahead of the call that fills the track popup, so that the popup and the blend controls
    // both exist by then.
    bindSingle(kSinglePairs[9]);  // blend
    FillTrackPopup();
    mDebayerPopup = FindSection<Popup>("debayerDetailPopup");
    DIALOG_CONTRACT(mDebayerPopup != nullptr, "mDebayerPopup != NULL");
    mDebayerPopup->NotifyWhenChanged(Bind(&VEDImporterSetupDialog::OnPopupChanged));
    UpdateDebayerPopup();
    mChromaDenoisePopup = FindSection<Popup>("chromaDenoisePopup");
    DIALOG_CONTRACT(mChromaDenoisePopup != nullptr, "mChromaDenoisePopup != NULL");
    mChromaDenoisePopup->NotifyWhenChanged(Bind(&VEDImporterSetupDialog::OnPopupChanged));
    UpdateDenoisePopup();
    mOLPFPopup = FindSection<Popup>("OLPFCompensationPopup");
    DIALOG_CONTRACT(mOLPFPopup != nullptr, "mOLPFPopup != NULL");
    mOLPFPopup->NotifyWhenChanged(Bind(&VEDImporterSetupDialog::OnPopupChanged));
    UpdateSharpnessPopup();
    mWhitePointButton = FindSection<UI_PictureButton>("setWhitePointButton");
    DIALOG_CONTRACT(mWhitePointButton != nullptr, "mWhitePointButton != NULL");
    // The button asks for its picture through this function, which forwards to
    // SupplyWhitePointImage. It captures the dialog by plain pointer, like the handlers.
    mWhitePointButton->SetImageSupplyFunction(std::make_shared<UI_PictureButton::SupplyFunction>(
        [this](UI_PictureButton::SupplyMessage& m) { SupplyWhitePointImage(m); }));
    mWhitePointButton->SetSpringLoaded(false);
    mWhitePointButton->SetDisplayBorderAlways(true);
    mWhitePointButton->NotifyWhenChanged(Bind(&VEDImporterSetupDialog::OnWhitePointButtonChanged));
    bindSingle(kSinglePairs[0]);  // Kelvin
    bindSingle(kSinglePairs[1]);  // tint
    bindSingle(kSinglePairs[2]);  // saturation
    mColorVersionPopup = FindSection<Popup>("colorVersionPopup");
    DIALOG_CONTRACT(mColorVersionPopup != nullptr, "mColorVersionPopup != NULL");
    mColorVersionPopup->NotifyWhenChanged(Bind(&VEDImporterSetupDialog::OnPopupChanged));
    mISOPopup = FindSection<Popup>("ISOPopup");
    DIALOG_CONTRACT(mISOPopup != nullptr, "mISOPopup != NULL");
    mISOPopup->NotifyWhenChanged(Bind(&VEDImporterSetupDialog::OnPopupChanged));
    FillISOPopup();
    bindSingle(kSinglePairs[3]);  // exposure
    {
        // The gains: both controls of each pair first, then the connections.
        struct Gain {
            // The two shared_ptr pointers are addresses of the dialog's members, so assigning
            // through them fills mRedSlider and the others.
            const char *slider, *number;
            std::shared_ptr<Slider>* s;
            std::shared_ptr<Number>* n;
            const char *sc, *nc;
        } gains[3] = {
            {"redScrubSlider", "redNumberEdit", &mRedSlider, &mRedNumberTextControl, "mRedSlider != NULL",
             "mRedNumberTextControl != NULL"},
            {"greenScrubSlider", "greenNumberEdit", &mGreenSlider, &mGreenNumberTextControl, "mGreenSlider != NULL",
             "mGreenNumberTextControl != NULL"},
            {"blueScrubSlider", "blueNumberEdit", &mBlueSlider, &mBlueNumberTextControl, "mBlueSlider != NULL",
             "mBlueNumberTextControl != NULL"},
        };
        // Parallel to the rows of gains above: index 0 is red, 1 green, 2 blue. The two lists must
        // keep the same order.
        const size_t offsets[3] = {rec::kGainRed, rec::kGainGreen, rec::kGainBlue};
        auto after = &VEDImporterSetupDialog::TransferGains;
        for (int i = 0; i < 3; ++i) {
            Gain& g = gains[i];
            *g.s = FindSection<Slider>(g.slider);
            DIALOG_CONTRACT(*g.s != nullptr, g.sc);
            (*g.s)->SetRange(RangeMin(opt::kGains), RangeMax(opt::kGains));
            (*g.s)->SetValue(le::F32(Record() + offsets[i]));
            *g.n = FindSection<Number>(g.number);
            DIALOG_CONTRACT(*g.n != nullptr, g.nc);
            (*g.n)->SetMinValue(RangeMin(opt::kGains)), (*g.n)->SetMaxValue(RangeMax(opt::kGains));
            // The handlers outlive this block, while g refers to a local array. Copying the
            // member's address out of the row lets the lambdas capture something that stays valid
            // as long as the dialog does.
            std::shared_ptr<Number>* partnerNumber = g.n;
            std::shared_ptr<Slider>* partnerSlider = g.s;
            (*g.s)->NotifyWhenChangedInteractively(std::make_shared<ControlFunction>(
                [this, partnerNumber, after](const Message& m) { OnPairedSliderChanged(m, partnerNumber, after); }));
            (*g.n)->NotifyWhenChangedInteractively(std::make_shared<ControlFunction>(
                [this, partnerSlider, after](const Message& m) { OnPairedNumberEditChanged(m, partnerSlider, after); }));
        }
        // The loop gave values to the sliders only. This transfer from the record runs once the
        // three pairs exist.
        TransferGains(true);
    }
    bindSingle(kSinglePairs[4]);  // brightness
    bindSingle(kSinglePairs[5]);  // contrast
    bindSingle(kSinglePairs[6]);  // DRX
    bindSingle(kSinglePairs[7]);  // Shadow
    bindSingle(kSinglePairs[8]);  // FLUT
    mGammaCurvePopup = FindSection<Popup>("gammaCurvePopup");
    DIALOG_CONTRACT(mGammaCurvePopup != nullptr, "mGammaCurvePopup != NULL");
    mGammaCurvePopup->NotifyWhenChanged(Bind(&VEDImporterSetupDialog::OnPopupChanged));
    FillGammaCurvePopup();
    mColorSpacePopup = FindSection<Popup>("colorspacePopup");
    DIALOG_CONTRACT(mColorSpacePopup != nullptr, "mColorSpacePopup != NULL");
    mColorSpacePopup->NotifyWhenChanged(Bind(&VEDImporterSetupDialog::OnPopupChanged));
    FillColorSpacePopup();
    // Comes after the colour version, ISO, gamma curve and colour space popups have been found and
    // connected.
    UpdateColorVersion();

    // 9.
    LayOutSections();
    mScrollView->Update();

    // 10-11: the curve editor and the channel choice.
    mCurveEditorView = std::make_shared<CurveEditorView>(mExchange.get());
    mCurveEditorView->SetChannel(0);
    mCurveEditorView->SetPointMovedFunction(
        [this](int32_t c, int32_t p, float x, float y) { OnCurveEditorPointMoved(c, p, x, y); });
    PlaceAt("kCurveEditorSubViewID", mCurveEditorView);
    auto channelPopup = FindSection<Popup>("kColorChannelPopupID");
    if (channelPopup) {
        channelPopup->NotifyWhenChanged(Bind(&VEDImporterSetupDialog::OnCurveChannelPopupChanged));
        channelPopup->SetValue(0);
    }
    mCurveChannelRadioGroup = FindLayout<UI_RadioGroup>("kCurveEditorRadioGroupID");
    if (mCurveChannelRadioGroup) {
        // The popup was just set to 0, so the editor, popup and radio group start on the same
        // channel. The index is set before the handler is connected, so this first choice does not
        // reach OnCurveChannelRadioChanged.
        mCurveChannelRadioGroup->SetIndex(channelPopup ? channelPopup->GetValue() : 0);
        mCurveChannelRadioGroup->NotifyWhenChanged(Bind(&VEDImporterSetupDialog::OnCurveChannelRadioChanged));
    }

    // 12: the curve points.
    mCurvePointPairs.clear();
    // Builds ten id pairs, X before Y for each point, from Highlights down to Shadows. The first
    // is kHighlights_X_Slider with kHighlightsXNumberEdit; the number ids have no underscores.
    for (const char* point : {"Highlights", "Lights", "Midtones", "Darks", "Shadows"})
        for (const char* axis : {"X", "Y"})
            mCurvePointPairs.push_back({std::string("k") + point + "_" + axis + "_Slider",
                                        std::string("k") + point + axis + "NumberEdit"});
    {
        bool isX = true;
        int k = 0;
        const float step = 0.001f;
        for (const auto& [sliderId, numberId] : mCurvePointPairs) {
            float lo = 0, hi = 1;
            // Narrows each point's X range to leave the other four points room at steps of 0.001.
            // Highlights (k = 0) gets 0.004 to 1, Midtones (k = 2) 0.002 to 0.998 and Shadows (k =
            // 4) 0 to 0.996. The commas keep the three assignments under the if, so k advances on
            // X rows only and Y rows keep 0 to 1.
            if (isX) lo = float(4 - k) * step, hi = 1 - float(k) * step, ++k;
            auto s = FindSection<Slider>(sliderId);
            auto n = FindSection<Number>(numberId);
            s->SetRange(lo, hi);
            n->SetMinValue(lo), n->SetMaxValue(hi);
            isX = !isX;
        }
    }
    // Runs after the ranges are set and before the handlers are connected, so filling the controls
    // from the record is not taken for an edit by the user.
    TransferCurveControls(true);
    for (const auto& [sliderId, numberId] : mCurvePointPairs) {
        auto s = FindSection<Slider>(sliderId);
        auto n = FindSection<Number>(numberId);
        s->NotifyWhenChangedInteractively(Bind(&VEDImporterSetupDialog::OnCurvePointSliderChanged));
        n->NotifyWhenChangedInteractively(Bind(&VEDImporterSetupDialog::OnCurvePointEditChanged));
        // Copies the value back from the slider, so the number shows what the slider really holds
        // after its range was applied.
        n->SetValue(s->GetValue());
    }

    // 13: lift, gamma and gain.
    for (size_t i = 0; i < 9; ++i) {
        const LiftGammaGainPair& p = kLiftGammaGainPairs[i];
        // Passes the addresses of the array elements, which the pair's handlers keep and read at
        // each change.
        BindLiftGammaGainPair(p.slider, p.number, RangeMin(p.range), RangeMax(p.range), &mLiftGammaGainSliders[i],
                              &mLiftGammaGainNumbers[i]);
    }
    TransferLiftGammaGain(true);

    // 14: the layout's buttons and popups.
    mCancelButton = FindLayout<UI_Button>("cancelButton");
    DIALOG_CONTRACT(mCancelButton != nullptr, "mCancelButton != NULL");
    mCancelButton->NotifyWhenChanged(Bind(&VEDImporterSetupDialog::OnCancelButton));
    mOkButton = FindLayout<UI_Button>("okButton");
    DIALOG_CONTRACT(mOkButton != nullptr, "mOkButton != NULL");
    mOkButton->NotifyWhenChanged(Bind(&VEDImporterSetupDialog::OnOkButton));
    mSaveVMDButton = FindLayout<UI_Button>("saveVMD");
    DIALOG_CONTRACT(mSaveVMDButton != nullptr, "mSaveVMDButton != NULL");
    mSaveVMDButton->NotifyWhenChanged(Bind(&VEDImporterSetupDialog::OnSaveVMD));
    mResetButton = FindLayout<UI_Button>("reset");
    DIALOG_CONTRACT(mResetButton != nullptr, "mResetButton != NULL");
    // A lambda instead of Bind because ReloadFromVMD takes no message. The preset button and popup
    // below are connected the same way.
    mResetButton->NotifyWhenChanged(std::make_shared<ControlFunction>([this](const Message&) { ReloadFromVMD(); }));
    mSavePresetButton = FindLayout<UI_Button>("savePresetButton");
    DIALOG_CONTRACT(mSavePresetButton != nullptr, "mSavePresetButton != NULL");
    mSavePresetButton->NotifyWhenChanged(
        std::make_shared<ControlFunction>([this](const Message&) { SavePresetWithPrompt(); }));
    mPresetPopup = FindLayout<Popup>("presetPopup");
    DIALOG_CONTRACT(mPresetPopup != nullptr, "mPresetPopup != NULL");
    mPresetPopup->NotifyWhenChanged(
        std::make_shared<ControlFunction>([this](const Message&) { OnPresetPopupChanged(); }));
    FillPresetPopup();
    mTimecodePopup = FindLayout<Popup>("TimecodePopup");
    DIALOG_CONTRACT(mTimecodePopup != nullptr, "mTimecodePopup != NULL");
    mTimecodePopup->NotifyWhenChanged(Bind(&VEDImporterSetupDialog::OnTimecodePopupChanged));
    UpdateTimecodePopup();
    mScrubSlider = FindLayout<Slider>("scrubSlider");
    DIALOG_CONTRACT(mScrubSlider != nullptr, "mScrubSlider != NULL");
    mScrubSlider->NotifyWhenChangedInteractively(Bind(&VEDImporterSetupDialog::OnScrubSliderChanged));
    // Positions are frame indexes from zero, so the last one is the frame count less one: a clip
    // of 240 frames gives 0 to 239.
    mScrubSlider->SetRange(0, double(float(uint32_t(mExchange->Clip().I32(clip::kFrameCount) - 1))));
    mScrubSlider->SetLineSize(1);
    mScrubSlider->SetSnapToIntegralValues(true);
    mScrubSlider->SetValue(0);
    mPreviewStaticControl = FindLayout<UI_StaticImage>("preview");
    DIALOG_CONTRACT(mPreviewStaticControl != nullptr, "mPreviewStaticControl != NULL");
    // The static image only marks the place. Its rectangle and its parent are used further down
    // for the PreviewSubView that does the showing.
    mPreviewStaticControl->UI_Hide(true);
    mTimecodeStatic = FindLayout<UI_StaticText>("timecodeStatic");
    DIALOG_CONTRACT(mTimecodeStatic != nullptr, "mTimecodeStatic != NULL");

    // 15: Odorir.
    mEnableOdorirPopup = FindLayout<Popup>("enableOdorir");
    DIALOG_CONTRACT(mEnableOdorirPopup != nullptr, "mEnableOdorirPopup");
    auto odorirStatic = FindLayout<UI_StaticText>("OdorirStatic");
    // With Odorir completely disabled its popup and label are hidden, the popup gets no handler,
    // and the five controls listed here are switched off for the whole dialog.
    if (mExchange->OdorirCompletelyDisabled()) {
        mEnableOdorirPopup->UI_Hide(true);
        if (odorirStatic) odorirStatic->UI_Hide(true);
        mHighlightSlider->UI_SetEnabled(false);
        mHighlightNumberTextControl->UI_SetEnabled(false);
        mOLPFPopup->UI_SetEnabled(false);
        mChromaDenoisePopup->UI_SetEnabled(false);
        mDebayerPopup->UI_SetEnabled(false);
    } else {
        const int32_t c = mExchange->OdorirSelection();
        const bool usable = mExchange->OdorirAvailable();
        // The dependent controls are open to the user when Odorir is not selected (0) or cannot be
        // used. Selection 1 thus locks them if Odorir is available and leaves them enabled if it
        // is not.
        SetOdorirDependentControlsEnabled(c == 0 || !usable);
        // A negative selection is shown as the popup's item 2: -1 gives 2, while 0 and 1 are shown
        // as they are.
        mEnableOdorirPopup->SetValue(c < 0 ? 2 : c);
        mEnableOdorirPopup->NotifyWhenChanged(Bind(&VEDImporterSetupDialog::OnOdorirPopupChanged));
        if (!usable) {
            mEnableOdorirPopup->UI_SetDisabled(true);
            if (odorirStatic) odorirStatic->UI_SetDisabled(true);
        }
    }

    // 16: histograms.
    mHistogramData.Reset();
    // The large layout shows up to four histograms at once. Each has its own radio group, hidden
    // and set to index i, so the user cannot change what a view shows. A missing group just drops
    // its view.
    if (large_) {
        const char* suffixes[4] = {"", "_1", "_2", "_3"};
        for (int i = 0; i < 4; ++i) {
            auto group = FindLayout<UI_RadioGroup>(std::string("histogramRadioGroup") + suffixes[i]);
            if (!group) continue;
            group->SetIndex(i);
            group->UI_Show(false);
            auto view = std::make_shared<HistogramView>(group.get());
            mHistogramViews.push_back(view);
            PlaceAt(std::string("kHistogramAreaSubViewID") + suffixes[i], view);
        }
    } else {
        auto group = FindLayout<UI_RadioGroup>("histogramRadioGroup");
        if (group) {
            // In the normal layout one view serves the channels in turn, so its radio group is
            // visible and connected.
            group->NotifyWhenChanged(Bind(&VEDImporterSetupDialog::OnHistogramChannelChanged));
            group->SetIndex(0);
            group->UI_Show(true);
            auto view = std::make_shared<HistogramView>(group.get());
            mHistogramViews.push_back(view);
            PlaceAt("kHistogramAreaSubViewID", view);
        }
    }

    // 17-18: Transmit, the preview view and the eyedropper's mouse function.
    StartTransmit();
    // Two forms of the same rectangle are needed: this one is handed to UI_SetLocalRectF below,
    // the other goes to the view's constructor.
    const auto previewRect = mPreviewStaticControl->UI_GetLocalRectF(true);
    mPreviewSubView = std::make_shared<PreviewSubView>(mPreviewStaticControl->UI_GetLocalRectF(false));
    qelvui::ui::UI_Node* previewParent = mPreviewStaticControl->UI_GetParent();
    if (previewParent) previewParent->ChildPushBack(mPreviewSubView);
    // Called after the preview view has been made and, where there is a parent, added to it.
    RefreshPreview();
    if (previewParent)
        previewParent->UI_SetCustomMouseEventFunction(std::make_shared<qelvui::ui::MouseFunction>(
            [this](qelvui::ui::UI_Node* n, const qelvui::ui::MouseEvent& e, bool& h) { return OnPreviewMouse(n, e, h); }));
    mPreviewSubView->UI_SetEnabled(true);
    mPreviewSubView->UI_SetLocalRectF(previewRect);
    mPreviewSubView->UI_Show(true);

    // 19-20.
    mScrubSlider->UI_GainKeyboardFocus(3);
    // Last, because it opens and closes sections and runs the curve channel handler, which need
    // what was built above.
    RestoreUIState();
}

// Refills sections_ in the order of kSectionIds and has each section lay out the whole stack again
// when it opens or closes, since the sections below it must move.
void VEDImporterSetupDialog::CollectSectionViews() {
    sections_.clear();
    for (const char* id : kSectionIds) {
        auto section = FindSection<UI_SectionView>(id);
        sections_.push_back(section);
        section->AddOpenedStateChangedCallback(std::make_shared<std::function<void()>>([this] { LayOutSections(); }));
    }
}

// Stacks the sections with a gap of 4 above, between and below them. An opened section takes its
// full height, a closed one its header's. If the first is open at height 100 and the second closed
// with a header of 20, their tops are 4 and 108 and the content ends at 132. Only the top of each
// rectangle is changed, so a closed section keeps its full height for when it is opened again.
void VEDImporterSetupDialog::LayOutSections() {
    if (!mScrollView) return;
    const auto viewable = mScrollView->GetViewableRectF();
    // Keeps the content's width from going negative while the scroll view has no usable area.
    const float width = viewable.width > 0 ? viewable.width : 0;
    float y = 4;
    for (auto& s : sections_) {
        auto r = s->UI_GetLocalRectF(true);
        r.top = y;
        s->UI_SetLocalRectF(r);
        y += (s->GetOpened() ? r.height : s->GetHeaderHeight()) + 4;
    }
    mScrollView->SetContentRectF({0, 0, width, y});
    mScrollView->Update();
}

// Applies the stored state to the finished dialog. When the file cannot be used, Read gives the
// defaults, so the sections are opened and both channels are 0. The limit of 7 keeps the index 1 +
// i within the flag bytes.
void VEDImporterSetupDialog::RestoreUIState() {
    const UIStateFile state = UIStateFile::Read(qelvcore::utility::GetDirectory("vistreldocuments"));
    for (size_t i = 0; i < sections_.size() && i < 7; ++i) sections_[i]->SetOpened(state.bytes[1 + i] != 0);
    // A stored channel of 4 or more is ignored and the present choice stays. The handler is called
    // directly with a message for the group, as if the user had picked the channel.
    if (state.bytes[8] < 4 && mCurveChannelRadioGroup) {
        mCurveChannelRadioGroup->SetIndex(state.bytes[8]);
        OnCurveChannelRadioChanged(Message(mCurveChannelRadioGroup.get()));
    }
    // Skipped in the large layout, where this id belongs to the first of the four hidden groups,
    // which has to stay on index 0.
    if (state.bytes[9] < 4 && !large_)
        if (auto group = FindLayout<UI_RadioGroup>("histogramRadioGroup")) group->SetIndex(state.bytes[9]);
}

// Starts from the default state, so byte 0 stays 1 and a missing radio group is stored as channel
// 0.
void VEDImporterSetupDialog::SaveUIState() {
    UIStateFile state;
    for (size_t i = 0; i < sections_.size() && i < 7; ++i) state.bytes[1 + i] = sections_[i]->GetOpened() ? 1 : 0;
    // The index is narrowed to one byte. An index of -1 would become 255, which RestoreUIState
    // ignores because it is not below 4.
    state.bytes[8] = mCurveChannelRadioGroup ? uint8_t(mCurveChannelRadioGroup->GetIndex()) : 0;
    auto group = FindLayout<UI_RadioGroup>("histogramRadioGroup");
    state.bytes[9] = group ? uint8_t(group->GetIndex()) : 0;
    // A view state that could not be saved is said (the next dialog opens with the earlier one),
    // and so is what of the earlier file a save could not keep.
    std::string why;
    const bool saved = state.Write(qelvcore::utility::GetDirectory("vistreldocuments"), &why);
    // Three outcomes are told apart: saved with an empty text ends silently here, saved with a
    // text gives the partly kept message, and not saved gives the other. The text is added in
    // brackets to either message.
    if (saved && why.empty()) return;
    using qelvcore::config::Localizer;
    qelvui::dialogs::SimpleErrorMessageBox(
        GetView(),
        saved ? Localizer::Localize("$$$/FlumenUI/VEDImporterSetupDialog/UIStatePartlyKeptTitle=View state saved")
              : Localizer::Localize("$$$/FlumenUI/VEDImporterSetupDialog/UIStateNotSavedTitle=View state not saved"),
        (saved ? Localizer::Localize("$$$/FlumenUI/VEDImporterSetupDialog/UIStatePartlyKeptBody=The dialog's view "
                                     "state was saved; not all of the earlier file's settings could be kept.")
               : Localizer::Localize("$$$/FlumenUI/VEDImporterSetupDialog/UIStateNotSavedBody=The dialog's view state "
                                     "(its open sections and chosen channels) could not be saved; the earlier one is "
                                     "kept.")) +
            Qbx::MakeString(" (" + why + ")"));
}

// Checks the id, chooses the layout by screen size and runs the dialog from a local object, so the
// destructor has released the preview frame and stopped Transmit by the time this returns.
void RunVEDImporterSetupDialog(const std::u16string& dialogId, reelgate::reelgateSetupDialogDataExchange* exchange,
                               const qelvui::drawbot::Supplier* supplier, qelvui::ui::UI_Node* parent) {
    if (dialogId != kVEDImporterSetupDialogID) {
        qelvcore::debug::BreakAfterContractDialog("dialogID == kVEDImporterSetupDialogID", __FILE__, __LINE__);
        qelvcore::config::ThrowError(0, qelvcore::config::kInputContractViolation, 105, 25, true, "", "", "", "");
    }
    bool large = false;
    const int32_t monitors = qelvui::utility::OS_MonitorInfo::GetMonitorCount();
    for (int32_t i = 0; i < monitors; ++i) {
        qelvui::ui::RectF r;
        if (!qelvui::utility::OS_MonitorInfo::GetMonitorRect(i, r)) continue;
        // The first monitor whose rectangle can be read decides, and the loop then stops. Both
        // limits must be exceeded: 1920 by 1080 gets the large layout, 1280 by 1024 the normal
        // one. With no readable monitor the normal layout is used.
        large = r.width > 1300 && r.height > 1000;
        break;
    }
    EnsureDialogResources(reelgate::GetPluginModule());
    const std::vector<uint8_t> layout = qelvcore::utility::GetBinaryFromModule(
        reelgate::GetPluginModule(), large ? u"VEDImporterSetupLarge" : u"VEDImporterSetup", u"eve");
    // Without a layout no dialog appears and the exchange object is left as it was, including its
    // cancelled flag.
    if (layout.empty()) return;
    std::istringstream stream(std::string(layout.begin(), layout.end()));
    VEDImporterSetupDialog dialog(u"VEDImporterSetup", supplier, parent, exchange, large);
    dialog.ParseEveScript(stream, false);
}

}  // namespace Dialog
