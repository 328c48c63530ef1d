// The modal source-settings dialog of a clip: built from the normal or the large layout with the
// seven-section scroll area, it edits the settings record held by the data-exchange object,
// shows a preview frame, its histogram and the tone curves, offers presets, the eyedropper and
// the clip's sidecar, and feeds the host's Transmit output from a one-task worker.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "outside/mediahost/HostCore.h"
#include "outside/qelvui/Controls.h"
#include "outside/qelvui/Core.h"
#include "outside/qelvui/Eve.h"
#include "reelgate/core/SourceSettingsDialog.h"
#include "reelgate/dialog/HistogramView.h"

namespace Dialog {

// Forward declarations are enough here because the header holds these types only through
// shared_ptr. A source that creates or uses the objects needs their own headers.
class CurveEditorView;
class PreviewSubView;
class SubViewBuilder;

// RunVEDImporterSetupDialog compares the id it is given with this one and raises a contract error
// if they differ. Being inline, it is one object shared by the sources that include the header.
inline const std::u16string kVEDImporterSetupDialogID = u"com.talvo.flumen.ui.VEDImporter.Settings.Modal";

// A counted reference to the data-exchange object; reaching through a null one raises
// Qbx::NullInterfaceException.
class ExchangeRef {
public:
    ExchangeRef() = default;
    // Adds a reference of its own, so the caller keeps the one it had and remains responsible for
    // it. Null is accepted and counts nothing.
    explicit ExchangeRef(reelgate::reelgateSetupDialogDataExchange* x) : x_(x) {
        if (x_) x_->AddRef();
    }
    ExchangeRef(const ExchangeRef& o) : ExchangeRef(o.x_) {}
    // Takes the new reference through a copy and swaps. The copy then leaves with the old pointer
    // and releases it, so assigning an object to itself never drops the count to zero in between.
    ExchangeRef& operator=(const ExchangeRef& o) {
        ExchangeRef copy(o);
        std::swap(x_, copy.x_);
        return *this;
    }
    ~ExchangeRef() { reset(); }
    // Clears the pointer after the release, so calling it twice, or once before the destructor,
    // releases only once.
    void reset() {
        if (x_) x_->Release();
        x_ = nullptr;
    }
    // The check is made at each access, so a null reference raises at the place of use.
    reelgate::reelgateSetupDialogDataExchange* operator->() const {
        if (!x_) throw Qbx::NullInterfaceException();
        return x_;
    }
    explicit operator bool() const { return x_ != nullptr; }
    // The plain pointer, possibly null and without a new reference. It is valid only while some
    // counted reference is held.
    reelgate::reelgateSetupDialogDataExchange* get() const { return x_; }

private:
    reelgate::reelgateSetupDialogDataExchange* x_ = nullptr;
};

// Transmit registration block (the host suite's), as the dialog fills it.
using TransmitRegistration = std::array<uint8_t, 128>;

// ConstructControls finds, fills and connects the controls. From then on the handlers carry edits
// into the record, and the Transfer methods move whole groups of values between record and
// controls. Handlers hold the dialog by plain pointer, so it must outlive its controls'
// notifications.
class VEDImporterSetupDialog : public qelveve::UI_Eve {
public:
    using Popup = qelvui::controls::UI_Popup;
    using Slider = qelvui::controls::UI_SliderT;
    using Number = qelvui::controls::UI_HotTextNumberT;
    using Message = qelvui::controls::UI_ControlMessage;

    VEDImporterSetupDialog(const std::u16string& name, const qelvui::drawbot::Supplier* supplier,
                           qelvui::ui::UI_Node* parent, reelgate::reelgateSetupDialogDataExchange* exchange,
                           bool large);
    ~VEDImporterSetupDialog() override;

    // Slots 1 and 3.
    void ConstructControls() override;
    void InstallCloseHandler() override;
    // Slots 5 to 16.
    virtual void FillISOPopup();
    // The twelve virtual methods from FillISOPopup to UpdateTimecodePopup take slots 5 to 16 in
    // the order they are declared. Adding, removing or moving one shifts the slots after it.
    virtual void FillGammaCurvePopup();
    virtual void FillColorSpacePopup();
    virtual void FillPresetPopup();
    virtual void SelectPresetForLook();
    virtual void UpdateColorVersion();
    virtual void UpdateDebayerPopup();
    virtual void FillTrackPopup();
    virtual void UpdateBlendControls();
    virtual void UpdateDenoisePopup();
    virtual void UpdateSharpnessPopup();
    virtual void UpdateTimecodePopup();

    // Installed by InstallCloseHandler as the view's function for a finished close.
    bool OnDialogClosed(int32_t response);
    void CollectSectionViews();
    void LayOutSections();
    // Expects ConstructControls to have built the sections and radio groups; it is that method's
    // last step.
    void RestoreUIState();
    void SaveUIState();

    // Transfers (true: record to controls; false: controls to record).
    void RefreshAllControls();
    void TransferCurveControls(bool toControls);
    // The two methods taking gains and lift, gamma and gain share one signature because their
    // addresses are passed to the paired handlers as the after argument.
    void TransferGains(bool toControls);
    void TransferLiftGammaGain(bool toControls);

    // Presets.
    bool LoadPreset(const std::u16string& path, bool checkOnly);
    bool WritePresetFile(const std::u16string& path);
    void SavePresetWithPrompt();
    void OnPresetPopupChanged();
    void ReloadFromVMD();
    void MarkCustom();

    // Handlers.
    void OnSingleSliderChanged(const Message& m);
    void OnSingleNumberEditChanged(const Message& m);
    void OnPopupChanged(const Message& m);
    void OnCameraOrientationChanged(const Message& m);
    void OnTrackPopupChanged(const Message& m);
    void OnTimecodePopupChanged(const Message& m);
    void OnScrubSliderChanged(const Message& m);
    // The partner is given as the address of the member that holds it, not as a shared_ptr. The
    // slider's handler therefore does not own the number edit, nor the reverse, and the pair forms
    // no ownership cycle.
    void OnPairedSliderChanged(const Message& m, std::shared_ptr<Number>* partner, void (VEDImporterSetupDialog::*after)(bool));
    void OnPairedNumberEditChanged(const Message& m, std::shared_ptr<Slider>* partner,
                                   void (VEDImporterSetupDialog::*after)(bool));
    void OnCurvePointSliderChanged(const Message& m);
    void OnCurvePointEditChanged(const Message& m);
    void OnCurveEditorPointMoved(int32_t channel, int32_t point, float x, float y);
    void EnforceCurvePointOrder(const std::shared_ptr<Slider>& slider);
    void OnCurveChannelRadioChanged(const Message& m);
    void OnCurveChannelPopupChanged(const Message& m);
    void OnHistogramChannelChanged(const Message& m);
    void OnOdorirPopupChanged(const Message& m);
    void SetOdorirDependentControlsEnabled(bool enabled);
    void OnSaveVMD(const Message& m);

    // Eyedropper, preview, Transmit, OK and Cancel.
    void SupplyWhitePointImage(qelvui::controls::UI_PictureButton::SupplyMessage& message);
    std::shared_ptr<qelvui::drawbot::Image> GetResourceImage(const std::string& name);
    void OnWhitePointButtonChanged(const Message& m);
    bool OnPreviewMouse(qelvui::ui::UI_Node* node, const qelvui::ui::MouseEvent& event, bool& handled);
    void RefreshPreview();
    void StartTransmit();
    void StopTransmit();
    // Static with an untyped argument so that it can serve as a plain callback function; the
    // argument stands for the dialog.
    static void OnTransmitRefresh(void* dialog);
    void OnOkButton(const Message& m);
    void OnCancelButton(const Message& m);
    class MouseCapture;

    // Declared here and defined elsewhere. The static array below may be declared with the
    // incomplete type, but the source that defines it needs the full one.
    struct SinglePair;
    // The ten single-value slider and number-edit pairs, in the order transfers walk them.
    static const SinglePair kSinglePairs[10];

    // What tests look at.
    bool IsLarge() const { return large_; }
    // A control of the scroll area by identifier (null when absent).
    qelvui::ui::UI_NodePtr SectionNode(const std::string& id) const;
    // In the order of the section ids and empty until CollectSectionViews has run.
    const std::vector<std::shared_ptr<qelvui::controls::UI_SectionView>>& Sections() const { return sections_; }
    const std::shared_ptr<qelvui::controls::UI_ScrollView>& ScrollView() const { return mScrollView; }
    const std::shared_ptr<CurveEditorView>& CurveEditor() const { return mCurveEditorView; }
    // Holds up to four views in the large layout and at most one in the normal one; a view whose
    // radio group is missing has no entry, so an index is not necessarily a channel.
    const std::vector<std::shared_ptr<HistogramView>>& HistogramViews() const { return mHistogramViews; }
    const std::shared_ptr<PreviewSubView>& Preview() const { return mPreviewSubView; }
    bool WhitePointPickArmed() const { return mWhitePointPickArmed; }
    // The executor doubles as the sign that Transmit is running for this dialog.
    bool HasTransmit() const { return mTransmitExecutor != nullptr; }
    // Waits until the Transmit worker has nothing queued or running.
    void WaitForTransmit();

private:
    // Two lookups for two trees: FindLayout serves the dialog's own layout, FindSection the
    // controls of the scroll area. Asking the wrong one for an id will not find the control.
    template <class T>
    std::shared_ptr<T> FindLayout(const std::string& id);
    template <class T>
    std::shared_ptr<T> FindSection(const std::string& id);
    void Contract(bool holds, const char* text, int line);
    uint8_t* Record();
    const uint8_t* Options();
    float RangeMin(int index);
    float RangeMax(int index);
    // Wraps a handler method in the function object that the controls' notify calls take.
    template <class F>
    std::shared_ptr<qelvui::controls::ControlFunction> Bind(F f);
    void BindLiftGammaGainPair(const std::string& slider, const std::string& number, float minimum, float maximum,
                               std::shared_ptr<Slider>* outSlider, std::shared_ptr<Number>* outHotTextNumber);
    void PlaceAt(const std::string& placeholder, const qelvui::ui::UI_NodePtr& view);
    void FillCodePopup(Popup& popup, size_t countOffset, size_t namesOffset, size_t codesOffset, size_t recordOffset,
                       int32_t disabledCode, int32_t fallbackCode);
    const SinglePair* FindSingle(qelvui::controls::UI_Control* control) const;
    void StorePresetSnapshotIfCustom();
    std::u16string PopupItemText(int32_t index) const;

    // Declared first among the members and so destroyed last: the curve editor, which has only the
    // plain pointer, loses the dialog's hold before the exchange object does.
    ExchangeRef mExchange;
    bool large_ = false;
    std::shared_ptr<SubViewBuilder> mBuilder;
    std::shared_ptr<qelvui::controls::UI_ScrollView> mScrollView;
    std::vector<std::shared_ptr<qelvui::controls::UI_SectionView>> sections_;
    // Ten entries of slider id and number edit id, X before Y for each of the five points. Point p
    // has its X at index 2p and its Y at 2p + 1, so the Midtones Y pair is entry 5.
    std::vector<std::pair<std::string, std::string>> mCurvePointPairs;
    // Custom snapshot: the image block and whether the look flag was set.
    std::array<uint8_t, 284> mCustomBackup{};
    uint8_t mCustomBackupFlag = 0;

    // May be null when the layout lacks the group, so its users test it first.
    std::shared_ptr<qelvui::controls::UI_RadioGroup> mCurveChannelRadioGroup;
    std::shared_ptr<CurveEditorView> mCurveEditorView;
    std::vector<std::shared_ptr<HistogramView>> mHistogramViews;
    std::shared_ptr<PreviewSubView> mPreviewSubView;
    HistogramData mHistogramData;

    std::shared_ptr<Popup> mTrackPopup, mDebayerPopup, mChromaDenoisePopup, mOLPFPopup, mColorVersionPopup, mISOPopup,
        mGammaCurvePopup, mColorSpacePopup, mPresetPopup, mTimecodePopup, mEnableOdorirPopup;
    std::shared_ptr<Slider> mTrackBlendSlider, mKelvinSlider, mTintSlider, mSaturationSlider, mExposureSlider,
        mRedSlider, mGreenSlider, mBlueSlider, mBrightnessSlider, mContrastSlider, mHighlightSlider, mShadowSlider,
        mFLUTSlider, mScrubSlider;
    std::shared_ptr<Number> mTrackBlendTextControl, mKelvinNumberTextControl, mTintNumberTextControl,
        mSaturationNumberTextControl, mExposureNumberTextControl, mRedNumberTextControl, mGreenNumberTextControl,
        mBlueNumberTextControl, mBrightnessNumberTextControl, mContrastNumberTextControl, mHighlightNumberTextControl,
        mShadowNumberTextControl, mFLUTNumberTextControl;
    // Index i here, in the numbers below and in kLiftGammaGainPairs means the same pair. The
    // handlers keep the addresses of these elements, which a fixed array never moves; a container
    // that can reallocate would leave them dangling.
    std::array<std::shared_ptr<Slider>, 9> mLiftGammaGainSliders;
    std::array<std::shared_ptr<Number>, 9> mLiftGammaGainNumbers;
    std::shared_ptr<qelvui::controls::UI_PictureButton> mWhitePointButton;
    std::shared_ptr<qelvui::controls::UI_Button> mCancelButton, mOkButton, mSaveVMDButton, mResetButton,
        mSavePresetButton;
    std::shared_ptr<qelvui::controls::UI_StaticImage> mPreviewStaticControl;
    std::shared_ptr<qelvui::controls::UI_StaticText> mTimecodeStatic;

    bool mWhitePointPickArmed = false;
    // Owned by the dialog and disposed through the host's suite in the destructor. The preview
    // view only borrows it and must be given null before it is disposed.
    HostFrame mPreviewFrame = nullptr;
    std::shared_ptr<std::map<std::string, std::shared_ptr<qelvui::drawbot::Image>>> mImageCache;
    // Handed to the worker's task by address, so it must stay in place and unchanged for as long
    // as a task may run.
    TransmitRegistration mTransmitRegistration{};
    std::shared_ptr<qelvcore::threads::Executor> mTransmitExecutor;
    std::u16string mLastPresetName;
};

// The dialog's only entry: shows the dialog on the data-exchange object and returns when it has
// closed; the outcome is the object's cancelled flag and record.
void RunVEDImporterSetupDialog(const std::u16string& dialogId, reelgate::reelgateSetupDialogDataExchange* exchange,
                               const qelvui::drawbot::Supplier* supplier, qelvui::ui::UI_Node* parent);

// The Transmit worker's task.
void PushTransmitFrame(const TransmitRegistration* block, ExchangeRef exchange, qelvui::ui::RectF rectangle);

}  // namespace Dialog
