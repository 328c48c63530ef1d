// Feeds any bytes to the user-dictionary readers, as files in the old and the new format, and
// through lexmover's migration of one file and of the default folder. Bytes the new reader takes
// are written back byte for byte; a migration leaves, when it succeeds, a new dictionary that
// reads back as the old reader's words in the language migrated into, and nothing when it fails.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "outside/talvo_linguistic/LinguisticManager.h"
#include "outside/talvo_linguistic/UserDictionary.h"
#include "tools/lexmover/LexMover.h"

namespace {

namespace fs = std::filesystem;

bool same(const sorrel::UserDictionary& a, const sorrel::UserDictionary& b) {
    return a.language == b.language && a.words == b.words;
}

void write(const fs::path& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The library's folders in a scratch folder of the run's own, with German and English proximity
// data.
struct Scratch {
    Scratch() {
        std::string pattern = (fs::temp_directory_path() / "lexmover-fuzz-XXXXXX").string();
        root = ::mkdtemp(pattern.data());
        // The library finds its folders through the environment (it keeps its own shell layer).
        ::setenv("TALVO_SHELL_ROOT", (root / "root").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        fs::create_directories(sorrel::LinguisticManager::DefaultDictionaryFolder());
        fs::create_directories(sorrel::LinguisticManager::ProximityFolder());
        write(sorrel::LinguisticManager::ProximityFolder() / "de_DE.prx", "");
        write(sorrel::LinguisticManager::ProximityFolder() / "en_US.prx", "");
        static fs::path made = root;
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(made, ignored);
        });
    }
    fs::path root;
};

// lexmover over `arguments`, its output discarded.
void migrate(const std::vector<std::u16string>& arguments) {
    std::ostringstream out;
    std::istringstream in("\n");
    lexmover::Main(arguments, out, in);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Scratch* scratch = new Scratch;
    const std::string bytes(reinterpret_cast<const char*>(data), size);

    const auto old = sorrel::ParseOldDictionary(bytes);
    if (const auto fresh = sorrel::ParseNewDictionary(bytes)) {
        if (sorrel::WriteNewDictionary(*fresh) != bytes) std::abort();
    }

    // One file migrated into German: the words of the old dictionary, or no new file.
    const fs::path folder = sorrel::LinguisticManager::DefaultDictionaryFolder();
    const fs::path source = folder / "x.udc", destination = scratch->root / "x.tud", migrated = folder / "x.tud";
    std::error_code ignored;
    fs::remove(destination, ignored);
    fs::remove(migrated, ignored);
    write(source, bytes);
    migrate({source.u16string(), destination.u16string(), u"de_DE"});
    // The library reads dictionaries of up to kMaxDictionaryBytes.
    const bool readable = old && size <= sorrel::kMaxDictionaryBytes;
    const bool german = readable && (old->language.empty() || old->language == "de_DE");
    if (fs::exists(destination) != german) std::abort();
    if (german) {
        sorrel::UserDictionary wanted = *old;
        wanted.language = "de_DE";
        const auto written = sorrel::ParseNewDictionary(read(destination));
        if (!written || !same(*written, wanted)) std::abort();
    }

    // Every dictionary of the default folder: an old one without a language goes to English.
    migrate({});
    const bool supported =
        readable && (old->language.empty() || old->language == "de_DE" || old->language == "en_US");
    if (fs::exists(migrated) != supported) std::abort();
    if (supported) {
        sorrel::UserDictionary wanted = *old;
        if (wanted.language.empty()) wanted.language = "en_US";
        const auto written = sorrel::ParseNewDictionary(read(migrated));
        if (!written || !same(*written, wanted)) std::abort();
    }
    return 0;
}
