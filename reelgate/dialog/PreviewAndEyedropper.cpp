// The preview refresh, the Transmit output and its one-task worker, the white-point eyedropper
// with its mouse capture, the colour version's enabling rules, and OK and Cancel.
#include <cstring>

#include "reelgate/core/DecodeServerClient.h"
#include "reelgate/core/FileSelectors.h"
#include "reelgate/core/LittleEndian.h"
#include "reelgate/core/ServerProtocol.h"
#include "reelgate/core/SuiteCache.h"
#include "reelgate/core/VEDDecodeQueue.h"
#include "reelgate/dialog/DialogInternals.h"
#include "reelgate/dialog/PreviewSubView.h"

namespace Dialog {

namespace le = reelgate::le;
using namespace qelvui::controls;

namespace {

// What the user-interface thread hands the Transmit worker: the newest settings and position.
struct TransmitSnapshot {
    // Guards the fields below: RefreshPreview and StopTransmit write them, and PushTransmitFrame
    // copies them on the worker.
    Qbx::CriticalSection lock;
    std::array<uint8_t, 431> record{};
    // A negative position tells PushTransmitFrame to return without rendering.
    int64_t position = -1;
    // True from the posting of a task until that task has copied the record and position;
    // meanwhile no second task is posted.
    bool pending = false;
};
// One snapshot for the whole process, built on first use and shared by successive dialogs, so
// StopTransmit has to leave it in order.
TransmitSnapshot& Snapshot() {
    static TransmitSnapshot snapshot;
    return snapshot;
}

// Gives null when the suite cannot be acquired, so callers test the pointer and the entries they
// need before a call.
const HostTransmitSuite* TransmitSuite() {
    const void* suite = nullptr;
    if (reelgate::AcquireSuite("Flumen Transmit Invocation Suite", 1, &suite) != 0) return nullptr;
    return static_cast<const HostTransmitSuite*>(suite);
}

}  // namespace

// Lives from the first preview mouse event after the eyedropper is armed until a single left click
// or one of two keys ends the pick. It holds the dialog by plain pointer, so the dialog must
// outlive it.
class VEDImporterSetupDialog::MouseCapture : public qelvui::ui::InputCapture {
public:
    MouseCapture(VEDImporterSetupDialog* dialog, qelvui::ui::UI_NodePtr view, const qelvui::ui::MouseEvent& e)
        : InputCapture(std::move(view), e), dialog_(dialog) {}
    bool HandleMouseEvent(const qelvui::ui::MouseEvent& event) override;
    bool HandleKeyboardEvent(const qelvui::ui::KeyboardEvent& event) override;

private:
    VEDImporterSetupDialog* dialog_;
};

void VEDImporterSetupDialog::SupplyWhitePointImage(UI_PictureButton::SupplyMessage& message) {
    message.SetImage(GetResourceImage("Eyedropper"));
}

// Only a successfully decoded image enters the cache: a missing resource or a failed decode gives
// null and is tried again on the next call.
std::shared_ptr<qelvui::drawbot::Image> VEDImporterSetupDialog::GetResourceImage(const std::string& name) {
    if (!mImageCache) mImageCache = std::make_shared<std::map<std::string, std::shared_ptr<qelvui::drawbot::Image>>>();
    auto it = mImageCache->find(name);
    if (it != mImageCache->end()) return it->second;
    const std::vector<uint8_t> bytes =
        qelvcore::utility::GetBinaryFromModule(reelgate::GetPluginModule(), Qbx::MakeString(name), u"png");
    if (bytes.empty()) return nullptr;
    const qelvui::drawbot::Supplier fallback;
    auto image = (GetDrawSupplier() ? *GetDrawSupplier() : fallback).NewImageFromPng(bytes);
    if (image) (*mImageCache)[name] = image;
    return image;
}

// Each change of the button flips the flag, so a second press before the preview is touched
// disarms the pick.
void VEDImporterSetupDialog::OnWhitePointButtonChanged(const Message&) { mWhitePointPickArmed = !mWhitePointPickArmed; }

bool VEDImporterSetupDialog::OnPreviewMouse(qelvui::ui::UI_Node*, const qelvui::ui::MouseEvent& event, bool& handled) {
    if (!mWhitePointPickArmed) return false;
    mWhitePointButton->SetValue(1);
    const qelvui::ui::MouseEvent start(1, event.Button(), event.ClickCount(), event.GetPosition(), event.Modifiers(),
                                       event.OSEvent());
    qelvui::ui::UI_NodeManager::Get(true)->BeginInputCapture(
        std::make_shared<MouseCapture>(this, mPreviewSubView, start));
    handled = true;
    return true;
}

bool VEDImporterSetupDialog::MouseCapture::HandleMouseEvent(const qelvui::ui::MouseEvent& event) {
    VEDImporterSetupDialog& d = *dialog_;
    const qelvui::ui::PointF p = event.GetPosition();
    // The letter-box rectangle rather than the whole view, so the bars around the picture do not
    // count as picture.
    const qelvui::ui::RectF r = d.mPreviewSubView->ImageRect();
    // Left and top edges belong to the picture, right and bottom edges do not. An empty rectangle
    // is never inside, which also keeps the divisions below from dividing by zero.
    const bool inside = r.width > 0 && r.height > 0 && r.left <= p.x && p.x < r.left + r.width && r.top <= p.y &&
                        p.y < r.top + r.height;
    auto* manager = qelvui::ui::UI_NodeManager::Get(true);
    manager->SetCursor(inside && d.mWhitePointPickArmed ? 21 : 0);
    // Mouse moves and other buttons only update the cursor; the capture goes on.
    if (!(event.IsLeftButtonSingleDown() && d.mWhitePointPickArmed)) return true;
    manager->EndInputCapture(false);  // `this` may go with the capture: only `d` is used below
    d.mWhitePointButton->SetValue(0);
    // Cleared after SetValue, so the pick ends disarmed even if that call flips the flag through
    // OnWhitePointButtonChanged.
    d.mWhitePointPickArmed = false;
    // A click outside the picture still ends the pick, but samples nothing and leaves the settings
    // alone.
    if (!inside) return true;

    // The position as a fraction of the picture, independent of the view's size: with left 10 and
    // width 200, a click at 110 gives x = 0.5.
    const float x = (p.x - r.left) / r.width, y = (p.y - r.top) / r.height;
    const int32_t frame = int32_t(d.mScrubSlider->GetValue());
    const reelgate::ClipRecord& clipRecord = d.mExchange->Clip();
    reelgate::ServerCommand block;
    block.SetCode(reelgate::kServerSampleWhitePoint);
    block.SetI32(reelgate::cmd::kPreviewFrame, frame);
    le::PutF32(&block.bytes[reelgate::cmd::kSampleX], x);
    le::PutF32(&block.bytes[reelgate::cmd::kSampleY], y);
    block.SetPathFromRecord(clipRecord);
    block.SetFileId(clipRecord.FileId());
    std::memcpy(&block.bytes[reelgate::cmd::kImage], d.Record() + rec::kImage, rec::kImageSize);
    {
        // The braces end the lease before the refreshes below; the new settings are copied out of
        // the reply while it is still held.
        reelgate::ServerLease lease(clipRecord.FileId(), Qbx::MakeString(clipRecord.Path()));
        reelgate::ServerReply reply;
        // A failed send, missing data, a reply too short to hold the image block or a nonzero
        // status leaves the record untouched.
        if (!reelgate::SendLeased(lease, block, &reply) || !reply.data ||
            reply.size < reelgate::reply::kSettingsImage + rec::kImageSize || reply.Status() != 0)
            return true;
        std::memcpy(d.Record() + rec::kImage, reply.data + reelgate::reply::kSettingsImage, rec::kImageSize);
    }
    d.RefreshAllControls();
    d.RefreshPreview();
    d.MarkCustom();
    return true;
}

bool VEDImporterSetupDialog::MouseCapture::HandleKeyboardEvent(const qelvui::ui::KeyboardEvent& event) {
    // These keys cancel the pick without sampling. Any other key leaves it running.
    if (event.Action() == 2 && (event.OSKeyCode() == 27 || event.OSKeyCode() == 32)) {
        VEDImporterSetupDialog& d = *dialog_;
        qelvui::ui::UI_NodeManager::Get(true)->EndInputCapture(false);
        d.mWhitePointButton->SetValue(0);
        d.mWhitePointPickArmed = false;
    }
    return true;
}

// Replaces the preview frame and what is drawn from it, then passes the same settings and position
// to the Transmit worker, which renders its own frame at full clip size.
void VEDImporterSetupDialog::RefreshPreview() {
    const reelgate::ClipRecord& clipRecord = mExchange->Clip();
    const int32_t W = clipRecord.I32(clip::kWidth), H = clipRecord.I32(clip::kHeight);
    // Integer division: a 4096 by 2160 clip is previewed at 1024 by 540.
    const int32_t W4 = W / 4, H4 = H / 4;
    char text[256] = {};
    const int64_t position = mScrubSlider ? int64_t(mScrubSlider->GetValue()) : 0;
    if (mPreviewFrame) {
        // The view must let go of the frame before dispose, or a later redraw would read pixels
        // that are gone.
        if (mPreviewSubView) mPreviewSubView->SetFrame(nullptr, nullptr, 0, 0);
        if (const HostPPixSuite* ppix = reelgate::GetPPixSuite()) ppix->dispose(mPreviewFrame);
        mPreviewFrame = nullptr;
    }
    char* pixels = nullptr;
    mPreviewFrame = mExchange->RenderPreview(int32_t(position), W4, H4, text, mExchange->Settings(), &pixels);
    text[255] = 0;
    if (mTimecodeStatic) mTimecodeStatic->SetText(Qbx::MakeString(text));
    if (mPreviewFrame) {
        ComputeHistogram(mPreviewFrame, mHistogramData);
        for (auto& view : mHistogramViews) {
            view->SetData(mHistogramData);
            view->UI_Invalidate();
        }
        if (mPreviewSubView) mPreviewSubView->SetFrame(mPreviewFrame, pixels, uint32_t(W4), uint32_t(H4));
    }
    if (mTransmitExecutor) {
        bool wasPending = false;
        {
            TransmitSnapshot& s = Snapshot();
            Qbx::CriticalSectionLock lock(s.lock, "VEDImporterSetupDialog::RefreshPreview");
            std::memcpy(s.record.data(), Record(), s.record.size());
            s.position = position;
            // Bursts collapse into one task. If three refreshes come while the worker still
            // renders an earlier frame, the first posts a task and the other two only overwrite
            // the snapshot, so that task renders the third.
            wasPending = s.pending;
            s.pending = true;
        }
        if (!wasPending) {
            // The task keeps a pointer into this dialog, so the worker has to be stopped before
            // the dialog goes.
            const TransmitRegistration* block = &mTransmitRegistration;
            ExchangeRef exchange = mExchange;
            const qelvui::ui::RectF rect{0, 0, float(W), float(H)};
            mTransmitExecutor->Post([block, exchange, rect] { PushTransmitFrame(block, exchange, rect); });
        }
    }
}

void VEDImporterSetupDialog::StartTransmit() {
    const HostTransmitSuite* suite = TransmitSuite();
    if (!suite || !suite->registerTransmit) return;
    const reelgate::ClipRecord& c = mExchange->Clip();
    mTransmitRegistration.fill(0);
    le::PutI32(&mTransmitRegistration[92], 1);
    le::PutI32(&mTransmitRegistration[96], c.I32(clip::kWidth));
    le::PutI32(&mTransmitRegistration[100], c.I32(clip::kHeight));
    le::PutI32(&mTransmitRegistration[104], c.I32(clip::kAspectNumerator));
    le::PutI32(&mTransmitRegistration[108], c.I32(clip::kAspectDenominator));
    le::PutI64(&mTransmitRegistration[112], le::I64(c.bytes.data() + clip::kFrameDuration));
    if (suite->registerTransmit(mTransmitRegistration.data(), &VEDImporterSetupDialog::OnTransmitRefresh, this) != 0)
        return;
    // Created only after a successful registration, so a non-null executor also tells
    // RefreshPreview and StopTransmit that there is a registration.
    mTransmitExecutor = qelvcore::threads::CreateSubExecutor(qelvcore::threads::CreateCPUBoundExecutor(), 1);
}

void VEDImporterSetupDialog::StopTransmit() {
    if (!mTransmitExecutor) return;
    {
        TransmitSnapshot& s = Snapshot();
        Qbx::CriticalSectionLock lock(s.lock, "VEDImporterSetupDialog::~VEDImporterSetupDialog");
        // A task that has not yet copied the snapshot now sees -1 and pushes nothing.
        s.position = -1;
    }
    mTransmitExecutor->Stop();
    mTransmitExecutor.reset();
    {
        // A task that was dropped from the queue leaves the flag set: the next dialog starts clean.
        TransmitSnapshot& s = Snapshot();
        Qbx::CriticalSectionLock lock(s.lock, "VEDImporterSetupDialog::~VEDImporterSetupDialog2");
        // If it stayed true, RefreshPreview in the next dialog would take a task to be queued and
        // never post one.
        s.pending = false;
    }
    // Follows the executor's stop because the tasks pass this same block to the suite.
    if (const HostTransmitSuite* suite = TransmitSuite())
        if (suite->endRegistration) suite->endRegistration(mTransmitRegistration.data());
}

void VEDImporterSetupDialog::WaitForTransmit() {
    if (mTransmitExecutor) mTransmitExecutor->WaitIdle();
}

void VEDImporterSetupDialog::OnTransmitRefresh(void* dialog) {
    if (dialog) static_cast<VEDImporterSetupDialog*>(dialog)->RefreshPreview();
}

// Works from local copies, so the lock is held only for the copying and the user-interface thread
// does not wait for the render.
void PushTransmitFrame(const TransmitRegistration* block, ExchangeRef exchange, qelvui::ui::RectF rectangle) {
    reelgate::SourceSettings settings;
    int64_t position = -1;
    {
        TransmitSnapshot& s = Snapshot();
        Qbx::CriticalSectionLock lock(s.lock, "Dialog::PushTransmitFrame");
        std::memcpy(settings.bytes.data(), s.record.data(), s.record.size());
        position = s.position;
        // Cleared under the same lock as the copy: a refresh that comes later must post a new
        // task, since this one no longer sees its values. Being ahead of the early returns, it is
        // cleared on those paths too.
        s.pending = false;
    }
    const HostTransmitSuite* suite = TransmitSuite();
    if (!suite || !suite->query || !suite->pushFrame) return;
    void* registration = const_cast<uint8_t*>(block->data());
    int32_t wanted = 0;
    suite->query(registration, &wanted);
    if (position < 0 || wanted == 0) return;
    char text[256] = {};
    settings.bytes[8] = 1;  // the 16-byte 'BGrx' format
    char* pixels = nullptr;
    HostFrame frame = exchange->RenderPreview(int32_t(position), int32_t(rectangle.width), int32_t(rectangle.height),
                                              text, settings, &pixels);
    if (!frame) return;
    void* const pair[2] = {frame, nullptr};
    const HostTransmitFrameDescription description{-1, -1, 0, 3, pair, 1};
    suite->pushFrame(registration, &description);
}

void VEDImporterSetupDialog::OnOkButton(const Message&) {
    SaveUIState();
    mExchange->SetCancelled(0);
    if (GetView()) GetView()->Close();
}

// Saves the interface state just as OK does; only the flag differs. Edits to the settings record
// are not rolled back here.
void VEDImporterSetupDialog::OnCancelButton(const Message&) {
    SaveUIState();
    mExchange->SetCancelled(1);
    if (GetView()) GetView()->Close();
}

void VEDImporterSetupDialog::UpdateColorVersion() {
    if (!mColorVersionPopup) return;
    // Item i stands for version i + 1. With a minimum of 3, items 0 and 1, versions 1 and 2, are
    // disabled.
    const uint32_t m = uint32_t(mExchange->Clip().I32(clip::kMinimumColourVersion));
    for (int32_t i = 0; i < mColorVersionPopup->Size(); ++i)
        mColorVersionPopup->DisableItem(i, uint32_t(i) < m - 1u);
    const int32_t v = le::I32(Record() + rec::kProcessingVersion);
    // The unsigned test covers both ends: version 0 wraps to 4294967295 and fails like one that is
    // too large. The last item is then shown, and the record keeps its value.
    if (uint32_t(v) - 1u < uint32_t(mColorVersionPopup->Size())) {
        mColorVersionPopup->SetValue(v - 1);
        // Version 1 disables the shadow and FLUT sliders with their labels and number edits; a
        // later version in the list enables them again.
        const bool d = v == 1;
        if (mShadowSlider) {
            mShadowSlider->UI_SetDisabled(d);
            FindSection<UI_StaticText>("shadowLabel")->UI_SetDisabled(d);
        }
        if (mFLUTSlider) {
            mFLUTSlider->UI_SetDisabled(d);
            FindSection<UI_StaticText>("FLUTLabel")->UI_SetDisabled(d);
        }
        if (mShadowNumberTextControl) mShadowNumberTextControl->UI_SetDisabled(d);
        if (mFLUTNumberTextControl) mFLUTNumberTextControl->UI_SetDisabled(d);
    } else {
        mColorVersionPopup->SetValue(mColorVersionPopup->Size() - 1);
    }
}

}  // namespace Dialog
