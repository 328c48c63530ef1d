// A stand-in for kitharbor in harborcli's tests. Its environment says what it does:
//   FAKE_KITHARBOR_ARGS   file that receives whether the standard input was empty, then every
//                         argument, one per line
//   FAKE_KITHARBOR_OUT    text written to the standard output
//   FAKE_KITHARBOR_ERR    text written to the standard error
//   FAKE_KITHARBOR_BYTES  that many letters written to the standard output
//   FAKE_KITHARBOR_LINGER file that receives the id of a child that keeps the standard output
//                         open for half a minute after this program has ended
//   FAKE_KITHARBOR_WAIT   file waited for (a minute at most) after the texts above, then
//   FAKE_KITHARBOR_THEN   text written to the standard output
//   FAKE_KITHARBOR_SIGNAL ends by that signal
//   FAKE_KITHARBOR_EXIT   exit code (0 by default)
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void writeAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) std::_Exit(90);
        done += size_t(n);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (const char* file = std::getenv("FAKE_KITHARBOR_ARGS")) {
        char c;
        std::string text = ::read(0, &c, 1) == 0 ? "stdin-empty\n" : "stdin-other\n";
        for (int i = 1; i < argc; ++i) text += std::string(argv[i]) + "\n";
        FILE* f = std::fopen(file, "w");
        if (!f) return 91;
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
    if (const char* out = std::getenv("FAKE_KITHARBOR_OUT")) writeAll(1, out);
    if (const char* err = std::getenv("FAKE_KITHARBOR_ERR")) writeAll(2, err);
    if (const char* count = std::getenv("FAKE_KITHARBOR_BYTES")) {
        const long n = std::atol(count);
        std::string letters;
        for (long i = 0; i < n; ++i) letters += char('a' + i % 26);
        writeAll(1, letters);
    }
    if (const char* file = std::getenv("FAKE_KITHARBOR_WAIT")) {
        for (int wait = 0; wait < 6000 && ::access(file, F_OK) != 0; ++wait) ::usleep(10000);
        if (const char* then = std::getenv("FAKE_KITHARBOR_THEN")) writeAll(1, then);
    }
    if (const char* file = std::getenv("FAKE_KITHARBOR_LINGER")) {
        const pid_t child = ::fork();
        if (child == 0) {
            ::sleep(30);
            std::_Exit(0);
        }
        FILE* f = std::fopen(file, "w");
        if (!f) return 92;
        std::fprintf(f, "%d", int(child));
        std::fclose(f);
    }
    if (const char* sig = std::getenv("FAKE_KITHARBOR_SIGNAL")) ::raise(std::atoi(sig));
    const char* status = std::getenv("FAKE_KITHARBOR_EXIT");
    return status ? std::atoi(status) : 0;
}
