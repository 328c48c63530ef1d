// Loaded into the installer with LD_PRELOAD by the program tests, it stands in for memory that
// runs out at one allocation of the program's own code: with KITHARBOR_TEST_FAIL_ALLOCATION=N,
// the N-th call of operator new (counted from 1 once main has begun, over all threads) fails as
// an allocation the system refuses does: the program's new handler runs (and throws), or, without
// one, std::bad_alloc is thrown. Every other call allocates. Only a process running the program
// "kitharbor" is touched. With KITHARBOR_TEST_COUNT_ALLOCATIONS=<file>, the process writes the
// number of calls it made to that file when it ends.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

std::atomic<bool> g_inMain{false};
std::atomic<long> g_calls{0};
long g_failing = -1;   // the call that fails; -1 none
bool g_kitharbor = false;

bool isKitharbor() {
    char path[4096];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return false;
    path[length] = '\0';
    const char* name = std::strrchr(path, '/');
    return std::strcmp(name ? name + 1 : path, "kitharbor") == 0;
}

void* allocate(std::size_t size) {
    if (g_inMain.load(std::memory_order_relaxed) && g_calls.fetch_add(1, std::memory_order_relaxed) + 1 == g_failing) {
        if (const std::new_handler handler = std::get_new_handler())
            handler();
        throw std::bad_alloc();
    }
    for (;;) {
        if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
        const std::new_handler handler = std::get_new_handler();
        if (!handler) throw std::bad_alloc();
        handler();
    }
}

void writeCount() {
    if (const char* file = std::getenv("KITHARBOR_TEST_COUNT_ALLOCATIONS")) {
        if (FILE* out = std::fopen(file, "w")) {
            std::fprintf(out, "%ld\n", g_calls.load());
            std::fclose(out);
        }
    }
}

using Main = int (*)(int, char**, char**);
Main g_main = nullptr;

int countedMain(int argc, char** argv, char** envp) {
    if (g_kitharbor) {
        if (const char* failing = std::getenv("KITHARBOR_TEST_FAIL_ALLOCATION")) g_failing = std::atol(failing);
        std::atexit(writeCount);
        g_inMain = true;
    }
    return g_main(argc, argv, envp);
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }

// The C library's start of main: the count begins with main, after the static constructors.
extern "C" int __libc_start_main(Main main, int argc, char** argv, void (*init)(), void (*fini)(),
                                 void (*rtldFini)(), void* stackEnd) {
    using Start = int (*)(Main, int, char**, void (*)(), void (*)(), void (*)(), void*);
    const auto start = reinterpret_cast<Start>(::dlsym(RTLD_NEXT, "__libc_start_main"));
    g_main = main;
    g_kitharbor = isKitharbor();
    return start(countedMain, argc, argv, init, fini, rtldFini, stackEnd);
}
