// Feeds arbitrary bytes to the key store as a key's values file ("values.dat"): every value is
// read, listed and written back. A damaged file reads as no values and is not replaced;
// whatever reads is written and reads back the same.
#include "platform/registry/Registry.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

// A store root of this run's own, removed when the program ends.
struct Scratch {
    Scratch() {
        char pattern[] = "/tmp/registry-fuzz-XXXXXX";
        if (const char* made = ::mkdtemp(pattern))
            path = made;
        platform::registry::setRoot(path);
    }
    ~Scratch() {
        std::error_code ec;
        if (!path.empty())
            fs::remove_all(path, ec);
    }
    fs::path path;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const Scratch scratch;
    if (scratch.path.empty())
        return 0;
    using namespace platform::registry;
    auto key = Key::create(Hive::LocalMachine, "Software\\Fuzz");
    if (!key)
        return 0;
    {
        std::FILE* f = std::fopen((key->folder() / "values.dat").c_str(), "wb");
        if (f == nullptr)
            return 0;
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    const std::vector<std::string> names = key->valueNames();
    for (const std::string& name : names) {
        const auto value = key->query(name);
        if (!value)
            __builtin_trap();  // a listed value can be read
        (void)key->getString(name);
    }
    // Writing one value keeps every other and reads back as written.
    const Value added{ValueType::Binary, std::string(reinterpret_cast<const char*>(data), size > 16 ? 16 : size)};
    if (key->set("fuzz added", added)) {
        const auto back = key->query("FUZZ ADDED");
        if (!back || back->data != added.data || back->type != added.type)
            __builtin_trap();
        for (const std::string& name : names)
            if (!key->query(name))
                __builtin_trap();
    }
    return 0;
}
