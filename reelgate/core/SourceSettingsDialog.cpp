/*
 * Answers the host's call for a clip's source settings: a size query, then three exchanges with a
 * decode server, then a dialog whose accepted result goes back to the host. The dialog works on
 * one reference-counted exchange object with its own copy of the settings, so the host's block
 * changes only on acceptance or in a fetch-only call. The function that shows the dialog is shared
 * by the process behind a mutex and has to be set beforehand; without one the call ends as
 * cancelled.
 */
#include "reelgate/core/SourceSettingsDialog.h"

#include <dlfcn.h>

#include <cstring>
#include <filesystem>
#include <mutex>

#include "outside/mediahost/HostCore.h"
#include "platform/shell/ShellFolders.h"
#include "reelgate/core/DecodeServerClient.h"
#include "reelgate/core/FileSelectors.h"
#include "reelgate/core/LittleEndian.h"
#include "reelgate/core/Odorir.h"
#include "reelgate/core/SuiteCache.h"
#include "reelgate/core/VEDDecodeQueue.h"

namespace reelgate {

namespace {

std::atomic<int32_t> g_live{0};

// The mutex and the runner are function statics, built on first use, so a runner can be set even
// while other globals are still being constructed.
std::mutex& RunnerLock() {
    static std::mutex lock;
    return lock;
}
DialogRunner& Runner() {
    static DialogRunner runner;
    return runner;
}

const char16_t kDialogId[] = u"com.talvo.flumen.ui.VEDImporter.Settings.Modal";

}  // namespace

reelgateSetupDialogDataExchange::reelgateSetupDialogDataExchange() { g_live.fetch_add(1); }
reelgateSetupDialogDataExchange::~reelgateSetupDialogDataExchange() { g_live.fetch_sub(1); }

int32_t reelgateSetupDialogDataExchange::AddRef() { return refs_.fetch_add(1) + 1; }

int32_t reelgateSetupDialogDataExchange::Release() {
    const int32_t left = refs_.fetch_sub(1) - 1;
    // The count is taken from the atomic subtraction and kept in a local, because no member may be
    // read once the object has deleted itself.
    if (left == 0) delete this;
    return left;
}

uint32_t reelgateSetupDialogDataExchange::QueryInterface(const uint8_t* id, void** out) {
    if (!out) return kNoInterface;
    // One id is answered, and the caller then owns a reference to release. For any other id, or a
    // null one, the out pointer is cleared.
    if (id && std::memcmp(id, VEDDecodeQueue::kUnknownInterfaceId, 16) == 0) {
        *out = this;
        AddRef();
        return 0;
    }
    *out = nullptr;
    return kNoInterface;
}

void reelgateSetupDialogDataExchange::Self(reelgateSetupDialogDataExchange** out) {
    if (!out) return;
    AddRef();
    *out = this;
}

bool reelgateSetupDialogDataExchange::OdorirCompletelyDisabled() const { return Odorir::IsCompletelyDisabled(); }
bool reelgateSetupDialogDataExchange::OdorirAvailable() const { return Odorir::AvailableCardCount() > 0; }

HostFrame reelgateSetupDialogDataExchange::RenderPreview(int32_t frameNumber, int32_t width, int32_t height,
                                                         char* timecodeText, const SourceSettings& settings,
                                                         char** pixels) {
    // Without a callback there is no picture and the out parameters stay untouched. Otherwise the
    // clip's identity and shape come from the stored record, and the dialog supplies only frame,
    // size and settings.
    if (!preview_) return nullptr;
    return preview_(clip_.I32(ClipRecord::kHdrTracks), frameNumber, width, height, timecodeText, clip_.Path(),
                    clip_.FileId(), int32_t(clip_.AspectNumerator()), int32_t(clip_.AspectDenominator()),
                    clip_.Width(), settings, pixels);
}

int32_t reelgateSetupDialogDataExchange::LiveCount() { return g_live.load(); }

reelgateSetupDialogDataExchange* CreateDataExchange() {
    auto* x = new reelgateSetupDialogDataExchange;
    x->odorirSelection_ = Odorir::GetCardsSetting();
    // This is the caller's hold; HandleSourceSettingsDialog gives it back with Release on both the
    // cancelled and the accepted path.
    x->AddRef();
    return x;
}

void SetDialogRunner(DialogRunner runner) {
    std::lock_guard<std::mutex> lock(RunnerLock());
    Runner() = std::move(runner);
}

std::u16string GetPresetFolder() {
    namespace fs = std::filesystem;
    const fs::path folder = platform::shell::knownFolder(platform::shell::KnownFolder::RoamingAppData) / "Talvo" /
                            "Common" / "Ved";
    std::error_code ec;
    // The error code keeps this from throwing. The path is returned even when the folder could not
    // be made, with a slash at the end so that a file name can be appended directly.
    fs::create_directories(folder, ec);
    return Qbx::MakeString(folder.string() + "/");
}

void* GetPluginModule() {
    // Looking up this function's own address finds the module that contains it, so the result is
    // the plug-in's load base and not that of the host program.
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&GetPluginModule), &info)) return nullptr;
    return info.dli_fbase;
}

std::string RequestTimecodeText(int32_t frameNumber, int64_t fileId, const std::string& path, int32_t choice) {
    ServerCommand block;
    // A path too long for the block gives an empty text, the same answer as a failed exchange with
    // the server.
    if (!block.SetPath(Qbx::MakeString(path))) return {};
    block.SetFileId(fileId);
    block.SetI32(cmd::kFrameIndex, frameNumber);
    block.SetI32(cmd::kTimecodeChoice, choice);
    block.SetCode(kServerGetFrameText);
    ServerLease lease(int64_t(uint64_t(uint32_t(fileId))), Qbx::MakeString(path));
    ServerReply reply;
    if (!SendLeased(lease, block, &reply)) return {};
    return ReplyFrameText(reply);
}

HostFrame PreviewFrame(int32_t trackCount, int32_t frameNumber, int32_t width, int32_t height, char* timecodeText,
                       const std::string& path, int64_t fileId, int32_t aspectNumerator, int32_t aspectDenominator,
                       int32_t clipWidth, const SourceSettings& settings, char** pixels) {
    FrameRequest request;
    request.path = Qbx::MakeString(path);
    request.fileId = fileId;
    request.frameNumber = frameNumber;
    request.settings = settings;
    // Changes the request's copy only: a clip with one track is decoded from track 1 whatever the
    // dialog's settings say.
    if (trackCount == 1) le::PutI32(&request.settings.bytes[SourceSettings::kHdrTrack], 1);
    const bool floatOutput = settings.FloatOutput();
    request.pixelFormat = floatOutput ? kHostPixelFormatBGRX32f : kHostPixelFormatBGRX8u;
    request.width = width, request.height = height;
    request.aspectNumerator = aspectNumerator, request.aspectDenominator = aspectDenominator;
    // The mode that gives the size asked for, as for the host's own frame requests (a full-size
    // decode at a smaller size is refused by the server).
    le::PutI32(&request.render[render::kMode], DecodeModeForWidth(floatOutput, clipWidth, width));
    le::PutI32(&request.render[render::kPixelType], floatOutput ? kKitPixelFloat : kKitPixel8);
    // The request carries the image block twice, in its settings and in its render part, so both
    // must come from the same settings.
    std::memcpy(&request.render[render::kImage], request.settings.Image(), image::kSize);
    HostFrame frame = nullptr;
    // The return value is not used; a frame that is still null afterwards is what tells the caller
    // there is no picture.
    DecodeFrameForRequest(request, &frame);
    if (timecodeText) {
        const std::string text = RequestTimecodeText(frameNumber, fileId, path, settings.TimecodeChoice());
        // The caller's buffer must hold 256 bytes: up to 255 of text and the terminator. A failed
        // request leaves an empty string in it.
        const size_t n = std::min(text.size(), reply::kTextSize - 1);
        std::memcpy(timecodeText, text.data(), n);
        timecodeText[n] = 0;
    }
    // Without a frame or the suite, the caller's pixel pointer keeps its old value.
    if (frame && pixels)
        if (const HostPPixSuite* ppix = GetPPixSuite()) ppix->getPixels(frame, 2, pixels);
    return frame;
}

int32_t HandleSourceSettingsDialog(HostSourceSettingsFileRec* file, HostSourceSettingsRec* rec, int32_t,
                                   HostStandardParms*) {
    if (!rec) return kResultMissing;
    // A null block is the host asking for the size; it gets 431 and calls again with memory. This
    // comes before the file check, so the size can be had without a file.
    if (!rec->prefs) {
        rec->outSize = int32_t(SourceSettings::kSize);
        return 0;
    }
    if (!file || !file->inPath) return kResultFileFailure;
    const std::u16string path = file->inPath;
    const int64_t fileId = file->inFileId;
    ClipRecord clipCopy;
    std::array<uint8_t, image::kSize> asShot{}, defaults{};
    std::array<uint8_t, reply::kDialogOptionsSize> options{};
    int32_t serverId = 0;
    {
        ServerCommand open;
        if (!open.SetPath(path)) return kResultFileFailure;
        open.SetFileId(fileId);
        // Offset 20 is byte 16 of the clip record area. An open request sends no record, so the
        // space is free for this flag.
        open.bytes[cmd::kHostFlag] = FetchHostSignature() == kAppCndr ? 1 : 0;
        open.SetCode(kServerOpenClip);
        ClipRecord answered;
        {
            // Each exchange has its own block: what is needed is copied out of the reply while the
            // lease is held, and the lease ends before the next one is taken.
            ServerLease lease(fileId, path);
            ServerReply reply;
            if (!SendLeased(lease, open, &reply)) return kResultFileFailure;
            std::memcpy(answered.bytes.data(), reply.data + reply::kClipRecord, ClipRecord::kSize);
        }
        clipCopy = answered;
        // Clears the start of the dialog's copy only; the record sent back to the server in the
        // next two requests keeps these 16 bytes.
        std::memset(clipCopy.bytes.data(), 0, 16);

        ServerCommand get;
        std::memcpy(&get.bytes[cmd::kClipRecord], answered.bytes.data(), ClipRecord::kSize);
        // The result needs no check, since the same path already fitted the open request.
        get.SetPath(path);
        get.SetFileId(fileId);
        get.SetCode(kServerGetSettings);
        {
            ServerLease lease(fileId, path);
            ServerReply reply;
            if (!SendLeased(lease, get, &reply)) return kResultMissing;
            // Only a fetch-only call takes the server's settings into the host's block. Otherwise
            // the block still holds the host's stored settings, which the dialog is to start from.
            if (rec->fetchOnly) std::memcpy(rec->prefs, reply.data + reply::kSettings, SourceSettings::kSize);
            std::memcpy(asShot.data(), reply.data + reply::kSettingsImage, image::kSize);
            std::memcpy(defaults.data(), reply.data + reply::kClipRecord + ClipRecord::kDefaultImage, image::kSize);
            serverId = lease.ServerId();
        }

        // Same record, path and file id as the settings request; only the command code differs.
        ServerCommand options7 = get;
        options7.SetCode(kServerGetDialogOptions);
        {
            ServerLease lease(fileId, path);
            ServerReply reply;
            if (!SendLeased(lease, options7, &reply)) return kResultMissing;
            std::memcpy(options.data(), reply.data + reply::kDialogOptions, reply::kDialogOptionsSize);
        }
    }
    // Comes after the fetch-only copy, so in that mode it tests what the server wrote. A stored
    // block of an older layout is turned down here, before any dialog opens.
    if (le::I32(reinterpret_cast<const uint8_t*>(rec->prefs)) != SourceSettings::kCurrentVersion)
        return kResultOtherLayout;
    if (rec->fetchOnly) return 0;

    reelgateSetupDialogDataExchange* x = CreateDataExchange();
    std::memcpy(x->settings_.bytes.data(), rec->prefs, SourceSettings::kSize);
    x->asShot_ = asShot;
    x->default_ = defaults;
    x->options_ = options;
    x->presetFolder_ = GetPresetFolder();
    x->hostVstl_ = FetchHostSignature() == kAppVstl ? 1 : 0;
    x->clip_ = clipCopy;
    x->preview_ = &PreviewFrame;
    x->serverId_ = serverId;
    DialogRunner runner;
    {
        // The runner is copied under the lock and called after it is released, so an open dialog
        // does not block SetDialogRunner, and a runner that calls it does not deadlock.
        std::lock_guard<std::mutex> lock(RunnerLock());
        runner = Runner();
    }
    if (runner) runner(kDialogId, *x);
    else x->SetCancelled(1);  // no dialog to show: nothing is changed
    if (x->Cancelled()) {
        x->Release();
        return kResultCancelled;
    }
    // Reached only on acceptance. The choice is compared with the setting as it stands now, so the
    // cards are left alone when nothing would change.
    if (!Odorir::IsCompletelyDisabled() && x->OdorirSelection() != Odorir::GetCardsSetting())
        Odorir::ApplyCardsSetting(x->OdorirSelection());
    std::memcpy(rec->prefs, x->settings_.bytes.data(), SourceSettings::kSize);
    x->Release();
    return 0;
}

}  // namespace reelgate
