// What the dialog does when the user operates a control: the record field it changes, whether
// the look turns into "Custom", and the preview refresh that ends nearly every handler.
#include <cmath>
#include <cstring>

#include "outside/qelvui/Dialogs.h"
#include "reelgate/core/DecodeServerClient.h"
#include "reelgate/core/FileSelectors.h"
#include "reelgate/core/LittleEndian.h"
#include "reelgate/core/ServerProtocol.h"
#include "reelgate/core/VEDDecodeQueue.h"
#include "reelgate/dialog/CurveEditorView.h"
#include "reelgate/dialog/DialogInternals.h"

namespace Dialog {

namespace le = reelgate::le;
using namespace qelvui::controls;

// Takes either control of a pair, so the slider handler and the edit handler share one lookup. The
// result points into the table itself, and a control that is in no pair gives null, on which both
// callers return without touching the record.
const VEDImporterSetupDialog::SinglePair* VEDImporterSetupDialog::FindSingle(UI_Control* control) const {
    for (const SinglePair& p : kSinglePairs)
        if ((this->*p.sliderMember).get() == control || (this->*p.numberMember).get() == control) return &p;
    return nullptr;
}

void VEDImporterSetupDialog::OnSingleSliderChanged(const Message& m) {
    const SinglePair* p = FindSingle(m.GetControl());
    if (!p) return;
    MarkCustom();
    auto& slider = this->*p->sliderMember;
    auto& number = this->*p->numberMember;
    const double v = slider->GetValue();
    // Only the edit is rounded here. A kelvin slider at 5600.7 shows as 5600, because the cast
    // cuts the fraction off, while the record below takes the slider's own value. The blend goes
    // through float first, so the edit shows the same number the record will hold.
    if (p->kelvin) number->SetValue(double(uint32_t(v)));
    else if (p->blend) number->SetValue(double(float(v)));
    else number->SetValue(v);
    le::PutF32(Record() + p->record, float(v));
    RefreshPreview();
}

void VEDImporterSetupDialog::OnSingleNumberEditChanged(const Message& m) {
    const SinglePair* p = FindSingle(m.GetControl());
    if (!p) return;
    auto& slider = this->*p->sliderMember;
    auto& number = this->*p->numberMember;
    // A negative range index marks the blend pair, which has no entry among the option block's
    // ranges and uses the fixed limits -1 and 1.
    const double lo = p->range >= 0 ? double(RangeMin(p->range)) : -1.0;
    const double hi = p->range >= 0 ? double(RangeMax(p->range)) : 1.0;
    const double v = number->GetValue();
    // Not a number: the edit shows its earlier value again (the slider's) and nothing changes.
    if (std::isnan(v)) return number->SetValue(p->kelvin ? double(uint32_t(slider->GetValue())) : slider->GetValue());
    // With limits 0 and 2, a typed 2.7 becomes 2 and a typed -1 becomes 0. The test for a
    // non-number has to come before this: every comparison with it is false, so the first line
    // would turn it into the upper limit.
    double c = hi > v ? v : hi;
    c = c > lo ? c : lo;
    slider->SetValue(c);
    // A value that was cut to a limit no longer equals what was typed, so the edit is set to the
    // limit.
    if (double(float(number->GetValue())) != c) number->SetValue(p->kelvin ? double(uint32_t(c)) : c);
    // This must stay after the edit has been rewritten, because for kelvin and blend the record
    // takes the edit's value, not the slider's.
    le::PutF32(Record() + p->record, float(p->kelvin || p->blend ? number->GetValue() : slider->GetValue()));
    RefreshPreview();
}

// One handler serves seven popups and tells them apart by control pointer. The look becomes custom
// whichever popup it was, and a control that matches none of them changes no field but still
// refreshes the preview.
void VEDImporterSetupDialog::OnPopupChanged(const Message& m) {
    UI_Control* c = m.GetControl();
    const uint8_t* options = Options();
    MarkCustom();
    if (c == mISOPopup.get()) {
        const int32_t i = mISOPopup->GetValue();
        // The popup's index is not what the record stores. It picks a 32-bit value from the ISO
        // table in the option block, so the popup's items must stand in the table's order. An
        // index of -1 or one past the table leaves the record as it was.
        if (i >= 0 && size_t(i) < opt::kIsoMax) le::PutI32(Record() + rec::kIso, le::I32(options + opt::kIsoValues + size_t(i) * 4));
    } else if (c == mGammaCurvePopup.get()) {
        const int32_t i = mGammaCurvePopup->GetValue();
        if (i >= 0 && size_t(i) < opt::kListMax)
            le::PutI32(Record() + rec::kGamma, le::I32(options + opt::kGammaCodes + size_t(i) * 4));
    } else if (c == mColorSpacePopup.get()) {
        const int32_t i = mColorSpacePopup->GetValue();
        if (i >= 0 && size_t(i) < opt::kListMax)
            le::PutI32(Record() + rec::kColorSpace, le::I32(options + opt::kColorCodes + size_t(i) * 4));
    } else if (c == mColorVersionPopup.get()) {
        // The record counts versions from 1 and the popup from 0, so the first item stores 1 and
        // the second stores 2.
        le::PutI32(Record() + rec::kProcessingVersion, mColorVersionPopup->GetValue() + 1);
        RefreshPreview();
        RefreshAllControls();
        // This branch has already refreshed the preview and then the controls, so it leaves before
        // the common refresh at the end.
        return;
    } else if (c == mDebayerPopup.get()) {
        // The debayer, OLPF and denoise fields hold the popup's index as it is, which makes the
        // order of the items in the scroll area's archive part of the record's format.
        le::PutI32(Record() + rec::kDebayer, mDebayerPopup->GetValue());
    } else if (c == mOLPFPopup.get()) {
        le::PutI32(Record() + rec::kOlpf, mOLPFPopup->GetValue());
    } else if (c == mChromaDenoisePopup.get()) {
        le::PutI32(Record() + rec::kDenoise, mChromaDenoisePopup->GetValue());
    }
    RefreshPreview();
}

void VEDImporterSetupDialog::OnCameraOrientationChanged(const Message&) {
    auto box = FindSection<UI_Checkbox>("kUseCameraOrientationCheckbox");
    Record()[rec::kOrientation] = uint8_t(box->GetValue());
    MarkCustom();
    RefreshPreview();
    RefreshAllControls();
}

void VEDImporterSetupDialog::OnTrackPopupChanged(const Message&) {
    MarkCustom();
    le::PutI32(Record() + rec::kTrack, mTrackPopup->GetValue());
    UpdateBlendControls();
    RefreshPreview();
}

void VEDImporterSetupDialog::OnTimecodePopupChanged(const Message&) {
    // The look is not marked custom here: the timecode field lies at offset 4, before the image
    // settings that start at offset 9, and is not among the bytes OnSaveVMD copies from the
    // record.
    le::PutI32(Record() + rec::kTimecode, mTimecodePopup->GetValue());
    RefreshPreview();
}

void VEDImporterSetupDialog::OnScrubSliderChanged(const Message&) { RefreshPreview(); }

// Shared by slider and edit pairs that differ only in the partner control and in the transfer to
// run afterwards. The partner is passed as the address of its shared pointer, so it is looked up
// when the message arrives and may still be empty then. The transfer gets false, the direction
// from the controls into the record, and must run before the preview is refreshed.
void VEDImporterSetupDialog::OnPairedSliderChanged(const Message& m, std::shared_ptr<Number>* partner,
                                                   void (VEDImporterSetupDialog::*after)(bool)) {
    MarkCustom();
    auto slider = FindSection<Slider>(m.GetControl()->UI_GetNodeID());
    if (*partner) (*partner)->SetValue(slider->GetValue());
    (this->*after)(false);
    RefreshPreview();
}

void VEDImporterSetupDialog::OnPairedNumberEditChanged(const Message& m, std::shared_ptr<Slider>* partner,
                                                       void (VEDImporterSetupDialog::*after)(bool)) {
    auto number = FindSection<Number>(m.GetControl()->UI_GetNodeID());
    // A non-number is replaced by the slider's value and the handler ends before the look is
    // marked custom, so a mistyped entry changes neither the record nor the preset.
    if (std::isnan(number->GetValue())) {
        if (*partner) number->SetValue((*partner)->GetValue());
        return;
    }
    MarkCustom();
    if (*partner) (*partner)->SetValue(number->GetValue());
    (this->*after)(false);
    RefreshPreview();
}

void VEDImporterSetupDialog::OnCurvePointSliderChanged(const Message& m) {
    auto slider = FindSection<Slider>(m.GetControl()->UI_GetNodeID());
    for (const auto& [sliderId, numberId] : mCurvePointPairs)
        if (sliderId == slider->UI_GetNodeID()) {
            // The edit is brought into line first; EnforceCurvePointOrder then works on the
            // slider, moves its neighbours if needed and writes the curve to the record.
            FindSection<Number>(numberId)->SetValue(slider->GetValue());
            EnforceCurvePointOrder(slider);
        }
    RefreshPreview();
}

void VEDImporterSetupDialog::OnCurvePointEditChanged(const Message& m) {
    auto number = FindSection<Number>(m.GetControl()->UI_GetNodeID());
    for (const auto& [sliderId, numberId] : mCurvePointPairs)
        if (numberId == number->UI_GetNodeID()) {
            auto slider = FindSection<Slider>(sliderId);
            if (std::isnan(number->GetValue())) return number->SetValue(slider->GetValue());
            slider->SetValue(number->GetValue());
            // No transfer or refresh is needed in this handler, since EnforceCurvePointOrder ends
            // with the transfer, the custom mark and the preview.
            EnforceCurvePointOrder(slider);
        }
}

void VEDImporterSetupDialog::OnCurveEditorPointMoved(int32_t, int32_t point, float x, float y) {
    if (point < 0 || point > 4) return;
    // The pairs are stored last point first, x before y. Point 0 gives y pair 9 and x pair 8,
    // point 4 gives 1 and 0, so the range test above keeps both indexes within the ten pairs.
    const size_t yPair = size_t(9 - 2 * point), xPair = yPair - 1;
    auto ySlider = FindSection<Slider>(mCurvePointPairs[yPair].first);
    ySlider->SetValue(y);
    ySlider->UI_Invalidate();
    auto xSlider = FindSection<Slider>(mCurvePointPairs[xPair].first);
    xSlider->SetValue(x);
    xSlider->UI_Invalidate();
    // Only the x slider is passed on, because order matters for x alone. The y slider already
    // holds its new value by then, so the one transfer inside stores both coordinates.
    EnforceCurvePointOrder(xSlider);
}

// The common end of every curve edit, whether by slider, number or drag. It first brings the value
// within the slider's limits, then keeps the five x values rising, and only then writes the
// controls to the record.
void VEDImporterSetupDialog::EnforceCurvePointOrder(const std::shared_ptr<Slider>& s) {
    if (s->GetValue() > s->GetMaxValue()) s->SetValue(s->GetMaxValue());
    if (s->GetValue() < s->GetMinValue()) s->SetValue(s->GetMinValue());
    const double v = s->GetValue();
    static const char* const kXOrder[5] = {"kShadows_X_Slider", "kDarks_X_Slider", "kMidtones_X_Slider",
                                           "kLights_X_Slider", "kHighlights_X_Slider"};
    int position = -1;
    for (int i = 0; i < 5; ++i)
        if (s->UI_GetNodeID() == kXOrder[i]) position = i;
    // A y slider matches none of the five names and keeps position -1, so it skips the pushing and
    // goes straight to the transfer.
    if (position >= 0) {
        // Each neighbour, nearest first, is pushed one step d beyond the point before it when it
        // is not strictly beyond it already. A neighbour exactly at that point is pushed too:
        // equal x values would make the decoder throw the whole curve away (it resets a curve
        // whose x values do not strictly rise).
        const double d = double(0.0001f);
        // Pulling midtones down to 0.2 with darks at 0.25 moves darks to 0.1999; shadows at 0 is
        // already below that and stays. The bound is read back from each neighbour, so the next
        // one is compared with the value that slider really holds.
        double bound = v;
        for (int i = position - 1; i >= 0; --i) {
            auto lower = FindSection<Slider>(kXOrder[i]);
            if (lower->GetValue() >= bound) lower->SetValue(bound - d);
            bound = lower->GetValue();
        }
        // The same walk upwards, starting again from the moved point. With midtones at 0.8 and
        // both lights and highlights at 0.8, lights goes to 0.8001 and highlights to 0.8002.
        bound = v;
        for (int i = position + 1; i < 5; ++i) {
            auto upper = FindSection<Slider>(kXOrder[i]);
            if (upper->GetValue() <= bound) upper->SetValue(bound + d);
            bound = upper->GetValue();
        }
    }
    TransferCurveControls(false);
    MarkCustom();
    RefreshPreview();
}

void VEDImporterSetupDialog::OnCurveChannelRadioChanged(const Message&) {
    const int32_t index = mCurveChannelRadioGroup ? mCurveChannelRadioGroup->GetIndex() : 0;
    // The radio group and the popup both choose the channel, and each handler sets the other
    // control so that they agree. The index runs luma, red, green, blue, the numbering
    // CurveEditorView uses. The transfer with true fills the point controls for the new channel,
    // the opposite direction to the false used after an edit.
    FindSection<Popup>("kColorChannelPopupID")->SetValue(index);
    TransferCurveControls(true);
    if (mCurveEditorView) {
        mCurveEditorView->SetChannel(index);
        mCurveEditorView->UI_Invalidate();
    }
}

void VEDImporterSetupDialog::OnCurveChannelPopupChanged(const Message&) {
    const int32_t index = FindSection<Popup>("kColorChannelPopupID")->GetValue();
    if (mCurveChannelRadioGroup) mCurveChannelRadioGroup->SetIndex(index);
    TransferCurveControls(true);
    if (mCurveEditorView) {
        mCurveEditorView->SetChannel(index);
        mCurveEditorView->UI_Invalidate();
    }
}

void VEDImporterSetupDialog::OnHistogramChannelChanged(const Message&) {
    if (mHistogramViews.empty()) return;
    mHistogramViews[0]->UI_Invalidate();
    if (large_)
        for (size_t i = 1; i < mHistogramViews.size(); ++i) mHistogramViews[i]->UI_Invalidate();
    mHistogramViews[0]->UI_UpdateNow(0xFFFFFFFFu);
}

void VEDImporterSetupDialog::OnOdorirPopupChanged(const Message&) {
    const int32_t index = mEnableOdorirPopup->GetValue();
    // Item 0 is none, item 1 is one, and anything else becomes -1, which stands for all available.
    // Only the choice 0 leaves the dependent controls enabled.
    const int32_t choice = index == 0 ? 0 : index == 1 ? 1 : -1;
    mExchange->SetOdorirSelection(choice);
    SetOdorirDependentControlsEnabled(choice == 0);
}

void VEDImporterSetupDialog::SetOdorirDependentControlsEnabled(bool enabled) {
    // The casts give the list one element type, since the members are popups, a slider and a
    // number edit. A member that is still empty is skipped.
    for (qelvui::ui::UI_Node* n : {static_cast<qelvui::ui::UI_Node*>(mDebayerPopup.get()),
                                   static_cast<qelvui::ui::UI_Node*>(mChromaDenoisePopup.get()),
                                   static_cast<qelvui::ui::UI_Node*>(mOLPFPopup.get()),
                                   static_cast<qelvui::ui::UI_Node*>(mHighlightSlider.get()),
                                   static_cast<qelvui::ui::UI_Node*>(mHighlightNumberTextControl.get())})
        if (n) n->UI_SetEnabled(enabled);
}

void VEDImporterSetupDialog::OnSaveVMD(const Message&) {
    const reelgate::ClipRecord& clipRecord = mExchange->Clip();
    reelgate::ServerCommand block;
    block.SetCode(reelgate::kServerSaveVMD);
    std::memcpy(&block.bytes[reelgate::cmd::kClipRecord], clipRecord.bytes.data(), reelgate::ClipRecord::kSize);
    block.SetPathFromRecord(clipRecord);
    block.SetFileId(clipRecord.FileId());
    // Only the image settings travel, 284 bytes from offset 9, so the timecode choice, look name,
    // orientation, track and blend stay behind. They are read from the live record, so the save
    // includes edits made since the dialog opened.
    std::memcpy(&block.bytes[reelgate::cmd::kImage], Record() + rec::kImage, rec::kImageSize);
    reelgate::ServerLease lease(clipRecord.FileId(), Qbx::MakeString(clipRecord.Path()));
    reelgate::ServerReply reply;
    // The server writes the sidecar whole or not at all; a save that did not happen (no server,
    // a full disk, a sidecar it cannot read) is said, and the earlier sidecar is as it was. A
    // server that ended before it answered may have put the new sidecar in place just before.
    const bool saved = reelgate::SendLeased(lease, block, &reply);
    // Kept apart from the success flag because a failed save and a missing answer need different
    // messages. The size test also ensures that the fixed part of the reply is there before its
    // text is read.
    const bool answered = reply.data && reply.size >= reelgate::reply::kFixedSize;
    // The server's reason, where its reply says one (a read-only file, a link not followed), or
    // what of the earlier sidecar a save could not keep (another user's ownership, other links).
    std::string why;
    // A first byte of zero means the server gave no reason. The length is limited to one less than
    // the field, so a text without a terminator cannot run past it.
    if (answered && reply.data[reelgate::reply::kText])
        why.assign(reinterpret_cast<const char*>(reply.data + reelgate::reply::kText),
                   strnlen(reinterpret_cast<const char*>(reply.data + reelgate::reply::kText),
                           reelgate::reply::kTextSize - 1));
    using qelvcore::config::Localizer;
    if (saved) {
        if (!why.empty())
            qelvui::dialogs::SimpleErrorMessageBox(
                GetView(), Localizer::Localize("$$$/FlumenUI/VEDImporterSetupDialog/SaveVMDPartlyKeptTitle=Saved to VMD"),
                Localizer::Localize("$$$/FlumenUI/VEDImporterSetupDialog/SaveVMDPartlyKeptBody=The look was saved to "
                                    "the clip's VMD file; not all of the earlier file's settings could be kept.") +
                    Qbx::MakeString(" (" + why + ")"));
        return;
    }
    const std::u16string failed =
        Localizer::Localize("$$$/FlumenUI/VEDImporterSetupDialog/SaveVMDFailedTitle=Save to VMD failed");
    // A server was there but gave no full reply, so the outcome is unknown. This has to be tested
    // before the general failure message, which tells the user that the VMD file is unchanged.
    if (lease.HasServer() && !answered) {
        qelvui::dialogs::SimpleErrorMessageBox(
            GetView(), failed,
            Localizer::Localize("$$$/FlumenUI/VEDImporterSetupDialog/SaveVMDUnansweredBody=The decode server ended "
                                "before it said whether the look was saved to the clip's VMD file. The VMD file holds "
                                "either its earlier look or the new one, whole."));
        return;
    }
    qelvui::dialogs::SimpleErrorMessageBox(
        GetView(), failed,
        Localizer::Localize("$$$/FlumenUI/VEDImporterSetupDialog/SaveVMDFailedBody=The look could not be saved to the "
                            "clip's VMD file (the disk may be full, or the file not writeable). The VMD file is as it "
                            "was.") +
            (why.empty() ? std::u16string() : Qbx::MakeString(" (" + why + ")")));
}

}  // namespace Dialog
