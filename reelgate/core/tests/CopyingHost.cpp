// A host that asks the plug-in where to copy a clip (selector 56), and copies it (selector 51),
// at moments another process chooses. Arguments: the plug-in's path, the clip's path, the
// destination path. It loads the plug-in, writes "ready" and a newline to its standard output,
// then for each byte on its standard input: "c" copies the clip to the path last answered (to
// the destination path before any answer) and writes "copied", the result and a newline; any
// other byte asks where to copy and writes the answered path and a newline. At the end of its
// input it ends after the shutdown selector. Exit code 0 when every question was answered, 3
// when one was not, 2 for wrong arguments.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "outside/mediahost/HostCore.h"
#include "outside/mediahost/MediaHost.h"

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    mediahost::MediaHost host;
    if (!host.LoadPlugin(argv[1])) return 2;
    uint8_t info[100] = {};
    if (host.Call(0, info) != 400) return 3;
    std::printf("ready\n");
    std::fflush(stdout);
    const std::u16string clip = Qbx::MakeString(argv[2]), destination = Qbx::MakeString(argv[3]);
    std::u16string answered = destination;
    for (char go = 0; read(0, &go, 1) == 1;) {
        if (go == 'c') {
            HostCopyFilesRec copy{clip.c_str(), answered.c_str(), nullptr, nullptr};
            std::printf("copied %d\n", host.Call(51, &copy));
            std::fflush(stdout);
            continue;
        }
        HostCopyDestinationRec where{clip.c_str(), destination.c_str(), nullptr};
        if (host.Call(56, &where) != 0 || !where.outPath) return 3;
        answered = where.outPath;
        std::printf("%s\n", qelvcore::utility::UTF16to8(where.outPath).c_str());
        std::fflush(stdout);
        host.StandardParms()->funcs->memFuncs->disposePtr(where.outPath);
    }
    return host.Call(1) == 0 ? 0 : 3;
}
