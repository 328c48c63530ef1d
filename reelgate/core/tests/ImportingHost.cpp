// A host that imports every frame of a clip in float at its full size through an asynchronous
// importer (selector 46), with as many decode servers as it is told processors, round after round
// at moments another process chooses. It runs in a process group of its own, as a session's
// programs do, so that it and its decode servers can be ended together (kill(-pid, SIGKILL), as
// the out-of-memory killer or a forced end of the session ends them). Arguments: the plug-in's
// path, the clip's path, the number of processors (and so of servers). It loads the plug-in, opens
// the clip, writes "ready <pid>" and a newline to its standard output, then for each byte on its
// standard input requests all the clip's frames at once, waits until the host's work is done and
// writes "decoded <frames in the cache> of <frames>" and a newline, the cache emptied after. At
// the end of its input it ends after the shutdown selector. What the plug-in posted through the
// host's error suite goes to standard error, a line each. Exit code 0 when every round decoded
// every frame, 3 when not, 2 for wrong arguments or a clip that does not open.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "outside/mediahost/HostCore.h"
#include "outside/mediahost/MediaHost.h"
#include "reelgate/core/ClipRecord.h"
#include "reelgate/core/LittleEndian.h"
#include "reelgate/core/SourceSettings.h"

int main(int argc, char** argv) {
    if (argc != 4 || ::setpgid(0, 0) != 0) return 2;
    qelvcore::utility::SetCPUCount(uint32_t(std::atoi(argv[3])));
    mediahost::MediaHost host;
    if (!host.LoadPlugin(argv[1])) return 2;
    uint8_t importer[100] = {};
    if (host.Call(0, importer) != 400) return 2;
    const std::u16string path = Qbx::MakeString(argv[2]);
    HostFileOpenRec open{};
    open.inPath = path.c_str();
    open.inFileId = 1;
    void* handle = nullptr;
    HostFileInfoRec info{};
    if (host.Call(39, &handle, &open) != 0 || (info.privateData = open.privateData, host.Call(37, nullptr, &info)) != 0 ||
        !info.prefs)
        return 2;
    const auto* record = static_cast<const uint8_t*>(open.privateData);
    const int32_t width = reelgate::le::I32(record + reelgate::ClipRecord::kWidth);
    const int32_t height = reelgate::le::I32(record + reelgate::ClipRecord::kHeight);
    const int32_t frames = reelgate::le::I32(record + reelgate::ClipRecord::kFrameCount);
    const int64_t duration = reelgate::le::I64(record + reelgate::ClipRecord::kFrameDuration);
    reelgate::SourceSettings settings;
    std::memcpy(settings.bytes.data(), info.prefs, reelgate::SourceSettings::kSize);
    settings.bytes[reelgate::SourceSettings::kFloatOutput] = 1;
    HostAsyncImporterCreateRec create{};
    create.inPrivateData = open.privateData;
    if (frames <= 0 || duration <= 0 || host.Call(46, &create) != 0) return 2;
    const HostFrameFormat format{width, height, kHostPixelFormatBGRX32f};
    std::printf("ready %d\n", int(::getpid()));
    std::fflush(stdout);
    bool all = true;
    for (char go = 0; ::read(0, &go, 1) == 1;) {
        for (int32_t f = 0; f < frames; ++f) {
            HostAsyncFrameRequestRec request{};
            request.importer = create.outImporter;
            request.request.inFrameTime = int64_t(f) * duration;
            request.request.inFrameFormats = &format;
            request.request.inNumFrameFormats = 1;
            request.request.inPrefs = settings.bytes.data();
            request.request.inPrefsSize = int32_t(reelgate::SourceSettings::kSize);
            create.outEntry(0, &request);
        }
        host.WaitForThreadedWork();
        const int decoded = host.CachedFrameCount();
        all = all && decoded == frames;
        std::printf("decoded %d of %d\n", decoded, int(frames));
        std::fflush(stdout);
        host.ClearCache();
    }
    create.outEntry(4, create.outImporter);
    host.Call(9, nullptr, open.privateData);
    host.StandardParms()->funcs->memFuncs->disposePtr(info.prefs);
    for (const mediahost::MediaHost::Event& e : host.Events())
        std::fprintf(stderr, "event %u: %s: %s\n", e.type, qelvcore::utility::UTF16to8(e.title.c_str()).c_str(),
                     qelvcore::utility::UTF16to8(e.text.c_str()).c_str());
    return host.Call(1) == 0 && all ? 0 : 3;
}
