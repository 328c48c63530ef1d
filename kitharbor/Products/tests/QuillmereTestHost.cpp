// A stand-in for the web-page editor's program. It writes the arguments it was given, one per
// line, to "arguments.txt" beside itself (through a temporary name, so a reader never sees
// half a file); with "--wait" it then runs until its standard input ends, so that a test can
// find it among the running processes for as long as it holds the other end.
#include <unistd.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    char self[4096];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0)
        return 1;
    std::string folder(self, static_cast<size_t>(length));
    folder.erase(folder.rfind('/') + 1);
    bool wait = false;
    std::string text;
    for (int i = 1; i < argc; ++i) {
        text += argv[i];
        text += '\n';
        wait = wait || std::string(argv[i]) == "--wait";
    }
    const std::string part = folder + "arguments.part";
    if (std::FILE* f = std::fopen(part.c_str(), "wb")) {
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
        std::rename(part.c_str(), (folder + "arguments.txt").c_str());
    }
    if (wait) {
        char buffer[64];
        while (::read(0, buffer, sizeof buffer) > 0) {
        }
    }
    return 0;
}
