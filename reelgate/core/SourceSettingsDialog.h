// Selector 38: fetching a clip's as-shot settings or running the source-settings dialog on the
// file's settings block, and the data-exchange object the dialog works on — its only way to
// the clip's records, the option lists, the decode servers and preview frames.
#pragma once

#include <atomic>
#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "outside/mediahost/HostApi.h"
#include "reelgate/core/ClipRecord.h"
#include "reelgate/core/ServerProtocol.h"
#include "reelgate/core/SourceSettings.h"

namespace reelgate {

inline constexpr int32_t kResultOtherLayout = 37;
inline constexpr int32_t kResultCancelled = 300;

// Renders one preview frame: HDR track count of the clip, frame number, size, a 256-byte
// place for the frame's timecode text, the clip's path, file id, pixel aspect ratio and width
// (which picks the decode mode for the size), the settings and the place for the frame's pixel
// address. The frame, or null.
using PreviewFunction = HostFrame (*)(int32_t trackCount, int32_t frameNumber, int32_t width, int32_t height,
                                      char* timecodeText, const std::string& path, int64_t fileId,
                                      int32_t aspectNumerator, int32_t aspectDenominator, int32_t clipWidth,
                                      const SourceSettings& settings, char** pixels);

class reelgateSetupDialogDataExchange {
public:
    static constexpr uint32_t kNoInterface = 0xA00A0001;

    virtual int32_t AddRef();
    virtual int32_t Release();
    virtual ~reelgateSetupDialogDataExchange();
    virtual uint32_t QueryInterface(const uint8_t* interfaceId, void** out);
    virtual void Self(reelgateSetupDialogDataExchange** out);

    void SetCancelled(uint8_t cancelled) { cancelled_ = cancelled; }
    bool Cancelled() const { return cancelled_ != 0; }
    uint8_t* DialogOptions() { return options_.data(); }
    uint8_t* AsShotImage() { return asShot_.data(); }
    uint8_t* DefaultImage() { return default_.data(); }
    std::u16string PresetFolder() const { return presetFolder_; }
    void SetPresetFolder(const std::u16string& folder) { presetFolder_ = folder; }
    void SetPreviewFunction(PreviewFunction f) { preview_ = f; }
    ClipRecord& Clip() { return clip_; }
    SourceSettings& Settings() { return settings_; }
    bool HostIsVstl() const { return hostVstl_ != 0; }
    int32_t ServerId() const { return serverId_; }
    bool OdorirCompletelyDisabled() const;
    bool OdorirAvailable() const;
    int32_t OdorirSelection() const { return odorirSelection_; }
    void SetOdorirSelection(int32_t choice) { odorirSelection_ = choice; }
    // A preview frame of the clip under `settings` (null without a preview function).
    HostFrame RenderPreview(int32_t frameNumber, int32_t width, int32_t height, char* timecodeText,
                            const SourceSettings& settings, char** pixels);

    // The live objects (a destroyed object counts once).
    static int32_t LiveCount();

private:
    friend reelgateSetupDialogDataExchange* CreateDataExchange();
    friend int32_t HandleSourceSettingsDialog(HostSourceSettingsFileRec*, HostSourceSettingsRec*, int32_t,
                                              HostStandardParms*);
    reelgateSetupDialogDataExchange();

    std::atomic<int32_t> refs_{0};
    uint8_t cancelled_ = 0;
    std::array<uint8_t, reply::kDialogOptionsSize> options_{};
    SourceSettings settings_;
    std::array<uint8_t, image::kSize> default_{};
    std::array<uint8_t, image::kSize> asShot_{};
    std::u16string presetFolder_;
    uint8_t hostVstl_ = 0;
    ClipRecord clip_;
    int32_t serverId_ = 0;
    int32_t odorirSelection_ = 0;
    PreviewFunction preview_ = nullptr;
};

// A new object holding one reference, which the caller owns.
reelgateSetupDialogDataExchange* CreateDataExchange();

// The modal dialog: runs on the object until the user closes it (setting the cancelled byte
// when not accepted). The settings dialog installs itself here; without one every invocation
// counts as cancelled.
using DialogRunner = std::function<void(const std::u16string& dialogId, reelgateSetupDialogDataExchange& exchange)>;
void SetDialogRunner(DialogRunner runner);

int32_t HandleSourceSettingsDialog(HostSourceSettingsFileRec* file, HostSourceSettingsRec* settings, int32_t selector,
                                   HostStandardParms* parms);

// "<application data>/Talvo/Common/Ved/" (made when missing), with its trailing separator.
std::u16string GetPresetFolder();
// The handle of the loaded plug-in module, found from the address of its own code.
void* GetPluginModule();
// The frame's timecode text from a decode server (command 8); empty when none answers.
std::string RequestTimecodeText(int32_t frameNumber, int64_t fileId, const std::string& path, int32_t choice);
// The preview function the object is given.
HostFrame PreviewFrame(int32_t trackCount, int32_t frameNumber, int32_t width, int32_t height, char* timecodeText,
                       const std::string& path, int64_t fileId, int32_t aspectNumerator, int32_t aspectDenominator,
                       int32_t clipWidth, const SourceSettings& settings, char** pixels);

}  // namespace reelgate
