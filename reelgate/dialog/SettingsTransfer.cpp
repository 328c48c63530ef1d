// Moving the settings record into the controls and back: the popups with their option lists and
// enabling rules, the single sliders with their number edits, the curves, gains and lift, gamma
// and gain.
#include <cstring>

#include "outside/mediahost/HostCore.h"
#include "reelgate/core/LittleEndian.h"
#include "reelgate/dialog/CurveEditorView.h"
#include "reelgate/dialog/DialogInternals.h"

namespace Dialog {

namespace le = reelgate::le;
using namespace qelvui::controls;

namespace {
// An index popup: the record value, or item 0 for a value at or beyond the items.
void SelectIndex(VEDImporterSetupDialog::Popup* popup, int32_t value) {
    if (!popup) return;
    // The unsigned comparison catches negative values as well: -1 becomes 4294967295, which is
    // beyond any item count, so item 0 is selected.
    popup->SetValue(uint32_t(value) < uint32_t(popup->Size()) ? value : 0);
}
}  // namespace

void VEDImporterSetupDialog::UpdateDebayerPopup() { SelectIndex(mDebayerPopup.get(), le::I32(Record() + rec::kDebayer)); }
void VEDImporterSetupDialog::UpdateSharpnessPopup() { SelectIndex(mOLPFPopup.get(), le::I32(Record() + rec::kOlpf)); }
void VEDImporterSetupDialog::UpdateDenoisePopup() {
    SelectIndex(mChromaDenoisePopup.get(), le::I32(Record() + rec::kDenoise));
}
void VEDImporterSetupDialog::UpdateTimecodePopup() {
    if (mTimecodePopup) mTimecodePopup->SetValue(le::I32(Record() + rec::kTimecode));
}

// Rebuilds the list from the options block, so it can be called again whenever the options or the
// record change.
void VEDImporterSetupDialog::FillISOPopup() {
    if (!mISOPopup) return;
    mISOPopup->DeleteAllItems();
    // The clamp keeps the loop inside the option block's value table: a negative count gives an
    // empty list, and one that is too large stops at kIsoMax.
    const int32_t count = std::clamp<int32_t>(le::I32(Options() + opt::kIsoCount), 0, int32_t(opt::kIsoMax));
    const int32_t iso = le::I32(Record() + rec::kIso);
    for (int32_t i = 0; i < count; ++i) {
        const uint32_t value = le::U32(Options() + opt::kIsoValues + size_t(i) * 4);
        const int32_t index = mISOPopup->AddItem(Qbx::MakeString(std::to_string(value)));
        // Without a matching value no item is selected here, and the record stays as it is.
        if (int32_t(value) == iso) mISOPopup->SetValue(index);
    }
}

// Fills a popup whose record value is a code rather than an index: names and codes are parallel
// tables in the options block, and the item is found by searching the codes. Under processing
// version 1, disabledCode cannot be chosen and fallbackCode is shown in its place. Only the popup
// changes; the record keeps its code.
void VEDImporterSetupDialog::FillCodePopup(Popup& popup, size_t countOffset, size_t namesOffset, size_t codesOffset,
                                           size_t recordOffset, int32_t disabledCode, int32_t fallbackCode) {
    popup.DeleteAllItems();
    const int32_t count = std::clamp<int32_t>(le::I32(Options() + countOffset), 0, int32_t(opt::kListMax));
    const bool version1 = le::I32(Record() + rec::kProcessingVersion) == 1;
    const int32_t wanted = le::I32(Record() + recordOffset);
    std::vector<int32_t> codes;
    for (int32_t i = 0; i < count; ++i) {
        const char* name = reinterpret_cast<const char*>(Options() + namesOffset + size_t(i) * opt::kNameSize);
        // A name that fills its whole slot has no terminating zero, so the length is bounded by
        // the slot size.
        const std::string text(name, strnlen(name, opt::kNameSize));
        popup.AddItem(Qbx::MakeString(text));
        codes.push_back(le::I32(Options() + codesOffset + size_t(i) * 4));
        if (version1 && codes.back() == disabledCode) popup.DisableItem(i);
    }
    // Item 0 stays chosen when the record's code is not in the list; with duplicate codes the
    // first one wins.
    int32_t chosen = 0;
    for (int32_t i = 0; i < count; ++i)
        if (codes[size_t(i)] == wanted) {
            chosen = i;
            break;
        }
    // Tests the chosen item, not the wanted code, so it also applies when the search fell back to
    // item 0. With codes 2, 7, 9, a wanted 7 and a disabled 7, chosen goes from 1 to 0, the item
    // with fallback code 2. If the fallback is not listed, the choice stands.
    if (version1 && count > 0 && codes[size_t(chosen)] == disabledCode)
        for (int32_t i = 0; i < count; ++i)
            if (codes[size_t(i)] == fallbackCode) {
                chosen = i;
                break;
            }
    popup.SetValue(chosen);
}

void VEDImporterSetupDialog::FillGammaCurvePopup() {
    if (mGammaCurvePopup)
        FillCodePopup(*mGammaCurvePopup, opt::kGammaCount, opt::kGammaNames, opt::kGammaCodes, rec::kGamma, 7, 2);
}

void VEDImporterSetupDialog::FillColorSpacePopup() {
    if (mColorSpacePopup)
        FillCodePopup(*mColorSpacePopup, opt::kColorCount, opt::kColorNames, opt::kColorCodes, rec::kColorSpace, 3, 2);
}

// Appends items without emptying the list, so a second call on the same popup would add them
// twice; RefreshAllControls leaves it out.
void VEDImporterSetupDialog::FillTrackPopup() {
    if (!mTrackPopup) return;
    const int32_t tracks = mExchange->Clip().I32(clip::kHdrTracks);
    if (tracks <= 1) {
        mTrackPopup->UI_SetEnabled(false);
    } else {
        mTrackPopup->UI_SetEnabled(true);
        // At most 63 numbers are added, however many tracks the clip reports.
        for (int32_t i = 1; i <= tracks && i < 64; ++i) mTrackPopup->AddItem(Qbx::MakeString(std::to_string(i)));
        mTrackPopup->SetValue(le::I32(Record() + rec::kTrack));
    }
    UpdateBlendControls();
}

// Blending is available only with track value 0 and at least two HDR tracks. Otherwise both
// controls show 0 and are disabled, but the record's blend value is not overwritten here, so it
// can be shown again once track 0 is back.
void VEDImporterSetupDialog::UpdateBlendControls() {
    const bool off = le::I32(Record() + rec::kTrack) != 0 || mExchange->Clip().I32(clip::kHdrTracks) < 2;
    const double value = off ? 0.0 : double(le::F32(Record() + rec::kBlend));
    for (UI_NumberControl* c : {static_cast<UI_NumberControl*>(mTrackBlendTextControl.get()),
                                static_cast<UI_NumberControl*>(mTrackBlendSlider.get())}) {
        if (!c) continue;
        c->UI_SetEnabled(!off);
        c->SetValue(value);
    }
}

// Loads the whole dialog from the record, for use after the record has been replaced, as the
// eyedropper does. Popups and sliders are set first, and number edits then take their values from
// the sliders.
void VEDImporterSetupDialog::RefreshAllControls() {
    UpdateColorVersion();
    FillISOPopup();
    FillGammaCurvePopup();
    FillColorSpacePopup();
    UpdateDebayerPopup();
    UpdateDenoisePopup();
    UpdateSharpnessPopup();
    UpdateTimecodePopup();
    for (const SinglePair& p : kSinglePairs) {
        auto& slider = this->*p.sliderMember;
        // The blend controls show 0 while disabled (the blend step); their state is not changed here.
        if (!slider || (p.blend && !slider->UI_IsEnabled())) continue;
        const float value = le::F32(Record() + p.record);
        // A kelvin value above the slider's range is shown at the range's end; the record keeps
        // the larger number.
        slider->SetValue(p.kelvin && value > RangeMax(p.range) ? RangeMax(p.range) : value);
    }
    for (const SinglePair& p : kSinglePairs) {
        auto& slider = this->*p.sliderMember;
        auto& number = this->*p.numberMember;
        if (!slider || !number || (p.blend && !slider->UI_IsEnabled())) continue;
        // Read back from the slider, so the edit shows what the slider holds. Kelvin values lose
        // their fraction: 5600.7 is shown as 5600.
        number->SetValue(p.kelvin ? double(uint32_t(slider->GetValue())) : slider->GetValue());
    }
    TransferCurveControls(true);
    TransferGains(true);
    TransferLiftGammaGain(true);
    for (auto& view : mHistogramViews) view->UI_Invalidate();
}

// Moves the five points of one curve, the one picked in the channel popup. After a channel change,
// call it with true first: with false it would write the sliders, still showing the old channel,
// into the newly chosen curve.
void VEDImporterSetupDialog::TransferCurveControls(bool toControls) {
    auto popup = FindSection<Popup>("kColorChannelPopupID");
    const int32_t channel = popup ? popup->GetValue() : 0;
    // Any value other than 1, 2 or 3, or a missing popup, means the luma curve.
    const size_t base = channel == 1   ? rec::kRedCurve
                        : channel == 2 ? rec::kGreenCurve
                        : channel == 3 ? rec::kBlueCurve
                                       : rec::kLumaCurve;
    // The order is the record's layout: x and y alternate as 4-byte floats. With channel 2, index
    // 3 is kDarks_Y_Slider, stored at kGreenCurve + 12.
    static const char* const kSliders[10] = {"kShadows_X_Slider",    "kShadows_Y_Slider",  "kDarks_X_Slider",
                                             "kDarks_Y_Slider",      "kMidtones_X_Slider", "kMidtones_Y_Slider",
                                             "kLights_X_Slider",     "kLights_Y_Slider",   "kHighlights_X_Slider",
                                             "kHighlights_Y_Slider"};
    for (size_t i = 0; i < 10; ++i) {
        auto slider = FindSection<Slider>(kSliders[i]);
        if (toControls) slider->SetValue(le::F32(Record() + base + i * 4));
        else le::PutF32(Record() + base + i * 4, float(slider->GetValue()));
    }
    // Runs in both directions, so the number edits and the curve view follow the sliders after a
    // drag too.
    for (const auto& [sliderId, numberId] : mCurvePointPairs)
        FindSection<Number>(numberId)->SetValue(FindSection<Slider>(sliderId)->GetValue());
    if (mCurveEditorView) mCurveEditorView->UpdateFromSettings();
}

// Copies the three gains between record and sliders, skipping sliders that do not exist. The
// number edits are updated only when loading from the record.
void VEDImporterSetupDialog::TransferGains(bool toControls) {
    const std::shared_ptr<Slider>* sliders[3] = {&mRedSlider, &mGreenSlider, &mBlueSlider};
    const std::shared_ptr<Number>* numbers[3] = {&mRedNumberTextControl, &mGreenNumberTextControl,
                                                 &mBlueNumberTextControl};
    const size_t offsets[3] = {rec::kGainRed, rec::kGainGreen, rec::kGainBlue};
    for (int i = 0; i < 3; ++i) {
        if (!*sliders[i]) continue;
        if (toControls) (*sliders[i])->SetValue(le::F32(Record() + offsets[i]));
        else le::PutF32(Record() + offsets[i], float((*sliders[i])->GetValue()));
    }
    if (toControls)
        for (int i = 0; i < 3; ++i)
            if (*sliders[i] && *numbers[i]) (*numbers[i])->SetValue((*sliders[i])->GetValue());
}

// Index i ties together a slider, its number edit and its record offset, so the two member arrays
// and kLiftGammaGainPairs must keep the same order.
void VEDImporterSetupDialog::TransferLiftGammaGain(bool toControls) {
    for (size_t i = 0; i < 9; ++i) {
        auto& s = mLiftGammaGainSliders[i];
        if (!s) continue;
        if (toControls) s->SetValue(le::F32(Record() + kLiftGammaGainPairs[i].record));
        else le::PutF32(Record() + kLiftGammaGainPairs[i].record, float(s->GetValue()));
    }
    if (toControls)
        for (size_t i = 0; i < 9; ++i)
            if (mLiftGammaGainSliders[i] && mLiftGammaGainNumbers[i])
                mLiftGammaGainNumbers[i]->SetValue(mLiftGammaGainSliders[i]->GetValue());
}

}  // namespace Dialog
