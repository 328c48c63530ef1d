// Test probe: writes to the file named by its first argument one record per line: the working
// folder, whether it leads its own session, the number of open descriptors above 2, then every
// further argument. Exits with the status given by PROBE_EXIT (0 by default).
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    int extra = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.' && std::atoi(e->d_name) > 2) ++extra;
        closedir(d);
    }
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) return 3;
    std::string text = std::string(cwd) + "\n" + (getsid(0) == getpid() ? "session-leader" : "in-session") +
                       "\n" + std::to_string(extra - 1) + "\n";  // minus opendir's own descriptor
    for (int i = 2; i < argc; ++i) text += std::string(argv[i]) + "\n";
    FILE* f = std::fopen(argv[1], "w");
    if (!f) return 4;
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    const char* status = std::getenv("PROBE_EXIT");
    return status ? std::atoi(status) : 0;
}
