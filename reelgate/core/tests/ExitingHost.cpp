// A host that ends without the shutdown selector (1), as a host that is closed or fails on its
// way out does. Arguments: the plug-in's path; how the host ends: "return" (the host object
// goes, which lets the plug-in go, and main returns), "exit" (exit() while the host object
// lives) or "unload" (the host lets the plug-in go, then exits); and a clip's path, or "-" for
// none. With a clip it reads frame 0 through selector 47 and through an asynchronous importer
// (46) and the host's threaded work, then lets go of the importer and closes the file, so
// decode servers and the work registration have been in use when it ends. Exit code 0 when every selector answered as expected, 3 when one did not; what the plug-in posted through the
// host's error suite goes to standard error, a line each ("event TYPE: TITLE: TEXT").
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "outside/mediahost/HostCore.h"
#include "outside/mediahost/MediaHost.h"
#include "reelgate/core/SourceSettings.h"

namespace {

// Opens the clip and reads frame 0 both ways; false when a selector failed.
bool UseClip(mediahost::MediaHost& host, const std::string& clip) {
    const std::u16string path = Qbx::MakeString(clip);
    HostFileOpenRec open{};
    open.inPath = path.c_str();
    open.inFileId = 3;
    void* handle = nullptr;
    if (host.Call(39, &handle, &open) != 0) return false;
    HostFileInfoRec info{};
    info.privateData = open.privateData;
    if (host.Call(37, nullptr, &info) != 0 || !info.prefs) return false;
    const HostFrameFormat format{40, 26, kHostPixelFormatBGRX8u};
    HostFrame frame = nullptr;
    HostGetFrameRec get{};
    get.privateData = open.privateData;
    get.inFrameFormats = &format;
    get.inNumFrameFormats = 1;
    get.outFrame = &frame;
    get.inPrefs = info.prefs;
    if (host.Call(47, nullptr, &get) != 0 || !frame) return false;
    mediahost::MediaHost::ReleaseFrame(frame);
    HostAsyncImporterCreateRec create{};
    create.inPrivateData = open.privateData;
    if (host.Call(46, &create) != 0) return false;
    HostAsyncFrameRequestRec request{};
    request.importer = create.outImporter;
    request.request.inFrameFormats = &format;
    request.request.inNumFrameFormats = 1;
    request.request.inPrefs = info.prefs;
    request.request.inPrefsSize = int32_t(reelgate::SourceSettings::kSize);
    if (create.outEntry(0, &request) != 0) return false;
    host.WaitForThreadedWork();
    const bool cached = host.CachedFrameCount() == 1;
    // The host lets go of the importer and the file, only the shutdown is missing.
    create.outEntry(4, create.outImporter);
    host.Call(9, nullptr, open.privateData);
    host.StandardParms()->funcs->memFuncs->disposePtr(info.prefs);
    return cached;
}

// Writes the events posted through the error suite to standard error.
void SayEvents(const mediahost::MediaHost& host) {
    for (const mediahost::MediaHost::Event& e : host.Events())
        std::fprintf(stderr, "event %u: %s: %s\n", e.type, qelvcore::utility::UTF16to8(e.title.c_str()).c_str(),
                     qelvcore::utility::UTF16to8(e.text.c_str()).c_str());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    const std::string how = argv[2], clip = argv[3];
    auto* host = new mediahost::MediaHost;  // "exit" leaves it alive
    if (!host->LoadPlugin(argv[1])) return 2;
    uint8_t info[100] = {};
    if (host->Call(0, info) != 400) return 3;
    const bool used = clip == "-" || UseClip(*host, clip);
    SayEvents(*host);
    if (!used) return 3;
    if (how == "return") {
        delete host;
        return 0;
    }
    if (how == "unload") host->UnloadPlugin();
    std::exit(0);
}
