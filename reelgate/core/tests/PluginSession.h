// What the benchmarks of the loaded plug-in share: a clip in the camera's coding written into a
// temporary folder of its own, and the plug-in loaded with the clip open. Needs REELGATE_PLUGIN,
// the plug-in's path.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "outside/mediahost/HostCore.h"
#include "outside/mediahost/MediaHost.h"
#include "reelgate/core/LittleEndian.h"
#include "reelgate/core/SourceSettings.h"
#include "reelgate/core/tests/TestClip.h"

namespace reelgate_test {

// A clip of `frames` frames of width x height at `rate` frames a second, each the same picture's
// code-stream (CameraCodestream), written as "A001_C001_0101BB_001.V3D" in a folder named
// `folderPrefix` and the process id under the temporary folder; the folder goes with it.
struct CameraClipFile {
    std::filesystem::path folder;
    std::string path;
    std::vector<uint8_t> codestream;

    CameraClipFile(const std::string& folderPrefix, uint32_t width, uint32_t height, uint32_t frames,
                   uint32_t rate) {
        folder = std::filesystem::temp_directory_path() / (folderPrefix + std::to_string(getpid()));
        std::filesystem::create_directories(folder);
        path = (folder / "A001_C001_0101BB_001.V3D").string();
        codestream = CameraCodestream(width, height);
        WriteBoxedClip(path, width, height, frames, rate, {codestream});
    }
    ~CameraClipFile() {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
};

// The plug-in loaded with a limit of `servers` decode servers, the clip open, its settings read.
struct PluginSession {
    mediahost::MediaHost host;
    HostFileOpenRec open{};
    HostFileInfoRec info{};
    std::u16string path16;
    reelgate::SourceSettings settings;
    int64_t frameDuration = 0;
    bool loaded = false;  // else loadError tells why
    std::string loadError;
    bool ok = false;

    PluginSession(const std::string& clipPath, int32_t servers, bool floatFrames) {
        qelvcore::utility::SetCPUCount(uint32_t(servers));
        loaded = host.LoadPlugin(REELGATE_PLUGIN, &loadError);
        if (!loaded) return;
        uint8_t importer[100] = {};
        host.Call(0, importer);
        path16 = Qbx::MakeString(clipPath);
        open.inPath = path16.c_str();
        open.inFileId = 1;
        void* handle = nullptr;
        if (host.Call(39, &handle, &open) != 0) return;
        info.privateData = open.privateData;
        if (host.Call(37, nullptr, &info) != 0 || !info.prefs) return;
        std::memcpy(settings.bytes.data(), info.prefs, reelgate::SourceSettings::kSize);
        settings.bytes[reelgate::SourceSettings::kFloatOutput] = floatFrames ? 1 : 0;
        frameDuration = reelgate::le::I64(static_cast<const uint8_t*>(open.privateData) +
                                          reelgate::ClipRecord::kFrameDuration);
        ok = frameDuration > 0;
    }
    ~PluginSession() {
        if (open.privateData) host.Call(9, nullptr, open.privateData);
        if (info.prefs) host.StandardParms()->funcs->memFuncs->disposePtr(info.prefs);
        host.Call(1);
        host.ClearCache();
        qelvcore::utility::SetCPUCount(0);
    }
};

}  // namespace reelgate_test
