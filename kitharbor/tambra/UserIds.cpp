// Per-user identifiers and digest key, the sender id, the user locale, and the library's
// platform utilities.
#include <dlfcn.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kitharbor/tambra/CorvaneTalk.h"
#include "kitharbor/tambra/LibraryState.h"
#include "platform/loader/Library.h"
#include "platform/registry/Registry.h"
#include "platform/shell/ShellFolders.h"

namespace Tambra {
namespace {

constexpr const char* kIacKey = "Software\\Talvo\\IAC";

// The caches of the two identifiers: filled once a value of 1 to 40 characters was read.
TbString* g_userId = nullptr;
TbString* g_md5Id = nullptr;
TbString g_ownSpecifier;

std::mutex g_argumentsLock;
bool g_argumentsSet = false;
std::vector<std::string> g_arguments;

// Answers the cached text when there is one, otherwise asks the registry. Only a value of 1 to 40
// UTF-16 units is kept, so an empty or longer one is returned but read again at the next call. The
// cache object is made here when loadUserIds has not made it.
TbString cachedValue(TbString*& cache, const char* name) {
    if (cache && !cache->empty()) return *cache;
    TbString value = CorvaneTalk::readOrCreateValue(kIacKey, name);
    const std::u16string units = value.toUTF16();
    if (!units.empty() && units.size() <= 40) {
        if (!cache) cache = new TbString;
        *cache = value;
    }
    return value;
}

}  // namespace

TbString libraryOwnSpecifier() { return g_ownSpecifier; }
void setLibraryOwnSpecifier(const TbString& specifier) { g_ownSpecifier = specifier; }

// Turns a path into one the platform can open. An empty path or one that begins with a slash
// passes unchanged; a path that cannot be converted gives the empty string instead of an
// exception.
std::string nativePath(const TbString& path) {
    if (path.empty() || path[0] == '/') return path.str();
    try {
        return platform::shell::toNativePath(path.view()).string();
    } catch (const std::exception&) {
        return std::string();
    }
}

void CorvaneTalk::loadUserIds() {
    if (!g_userId) g_userId = new TbString;
    if (!g_md5Id) g_md5Id = new TbString;
    getUserId();
    getMd5Id();
}

// The pointers go back to null so that a later getUserId or getMd5Id reads the registry and makes
// a new cache instead of touching freed memory.
void CorvaneTalk::releaseUserIds() {
    delete g_userId;
    delete g_md5Id;
    g_userId = g_md5Id = nullptr;
}

TbString CorvaneTalk::getUserId() { return cachedValue(g_userId, "UserID"); }
TbString CorvaneTalk::getMd5Id() { return cachedValue(g_md5Id, "MD5ID"); }

// Opens the key, or creates it, and stores a random id when the value is not there yet. An empty
// result means that the key could not be opened or created, or that the value still cannot be
// queried afterwards.
TbString CorvaneTalk::readOrCreateValue(std::string_view keyPath, std::string_view valueName) {
    using platform::registry::Hive;
    using platform::registry::Key;
    auto key = Key::open(Hive::CurrentUser, keyPath);
    if (!key) key = Key::create(Hive::CurrentUser, keyPath);
    if (!key) return TbString();
    if (!key->query(valueName)) {
        const TbString id = newRandomId();
        std::u16string text = id.toUTF16();
        if (text.size() > 255) text.resize(255);
        key->setString(valueName, text);
    }
    // Queried again after a possible write, so the caller gets what the registry holds and not
    // merely what was sent to it.
    const auto value = key->query(valueName);
    if (!value) return TbString();
    const std::u16string text = platform::registry::decodeUtf16String(value->data);
    return TbString(text.data(), static_cast<int64_t>(text.size()));
}

// Prints 16 random bytes with "%X", which adds no leading zero: the bytes 0A and FF give "AFF".
// The text is thus 16 to 32 characters long and fits the limit of 40 in cachedValue.
TbString CorvaneTalk::newRandomId() {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) return TbString();
    TbString out;
    char piece[4];
    for (unsigned char b : bytes) {
        std::snprintf(piece, sizeof piece, "%X", b);
        out.append(piece);
    }
    return out;
}

// Hashes key + "+" + text + "+" + key with MD5, where the key is this user's MD5ID value; the
// first call may therefore create that value in the registry. As in newRandomId, bytes below 16
// print as one digit, so both sides of a comparison must build the text this way.
TbString CorvaneTalk::digest(std::string_view text) {
    const TbString key = getMd5Id();
    std::string input;
    input.reserve(text.size() + 2 * key.length() + 2);
    input.append(key.view());
    input.push_back('+');
    input.append(text);
    input.push_back('+');
    input.append(key.view());
    unsigned char value[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(input.data(), input.size(), value, &size, EVP_md5(), nullptr) != 1) return TbString();
    TbString out;
    char piece[4];
    for (unsigned int i = 0; i < size && i < 40; ++i) {
        std::snprintf(piece, sizeof piece, "%X", value[i]);
        out.append(piece);
    }
    return out;
}

TbString CorvaneTalk::senderId() {
    char text[48];
    std::snprintf(text, sizeof text, "localhost:win%lu", static_cast<unsigned long>(::getpid()));
    return TbString(text);
}

// Takes the first variable that is set and not empty, drops the encoding and modifier, and
// lower-cases the rest: "de_DE.UTF-8" gives "de_de". "C.UTF-8" is cut to "C" first and so gives
// "en_us". A bare "fr" or a trailing underscore, "fr_", gives "fr".
TbString CorvaneTalk::userLocale() {
    std::string name;
    for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        if (const char* v = std::getenv(variable); v && *v) {
            name = v;
            break;
        }
    }
    const std::size_t cut = name.find_first_of(".@");
    if (cut != std::string::npos) name.resize(cut);
    if (name.empty() || name == "C" || name == "POSIX") return TbString("en_us");
    const std::size_t us = name.find('_');
    std::string language = name.substr(0, us);
    if (language.size() > 8) language.resize(8);
    TbString text(language);
    if (us != std::string::npos && us + 1 < name.size()) {
        text.append('_');
        text.append(std::string_view(name).substr(us + 1));
    }
    return text.toLower();
}

// ---- platform utilities ----

void CorvaneTalk::sleepMs(uint32_t milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

double CorvaneTalk::nowMs() {
    using namespace std::chrono;
    // Counted in microseconds and divided as a double, so parts of a millisecond survive: 1500
    // microseconds give 1.5.
    return static_cast<double>(duration_cast<microseconds>(system_clock::now().time_since_epoch()).count()) / 1000.0;
}

void CorvaneTalk::setCommandLineArguments(int argc, const char* const* argv) {
    std::lock_guard<std::mutex> guard(g_argumentsLock);
    g_arguments.clear();
    for (int i = 1; i < argc; ++i) g_arguments.emplace_back(argv[i] ? argv[i] : "");
    // Set even when the list is empty, so that commandLine takes "no arguments" as the answer and
    // does not turn to /proc.
    g_argumentsSet = true;
}

// Joins the arguments with single spaces and adds no quotes, so an argument that holds a space
// looks like two. The list is copied under the lock and joined outside it.
bool CorvaneTalk::commandLine(TbString& output) {
    std::vector<std::string> arguments;
    {
        std::lock_guard<std::mutex> guard(g_argumentsLock);
        arguments = g_arguments;
        if (!g_argumentsSet) {
            std::ifstream in("/proc/self/cmdline", std::ios::binary);
            const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            std::size_t start = 0;
            bool first = true;
            // The kernel ends each argument with a zero byte. The first piece is the program name
            // and is dropped: "app\0-a\0b\0" gives "-a" and "b". An empty argument between others
            // is kept.
            while (start < all.size()) {
                std::size_t end = all.find('\0', start);
                if (end == std::string::npos) end = all.size();
                if (!first) arguments.push_back(all.substr(start, end - start));
                first = false;
                start = end + 1;
            }
        }
    }
    output = "";
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (i) output.append(' ');
        output.append(arguments[i]);
    }
    return true;
}

void* CorvaneTalk::loadLibrary(const char* fileName) {
    // Only absolute paths: a bare name would be looked up in the library search path.
    if (!fileName || fileName[0] != '/') return nullptr;
    return platform::loader::loadLibrary(fileName);
}

// The null test matters because dlsym may take a null handle as a request to search the libraries
// already loaded, and would then find a symbol from elsewhere.
void* CorvaneTalk::getProcAddress(void* module, const char* name) { return module ? ::dlsym(module, name) : nullptr; }

void CorvaneTalk::freeLibrary(void* module) {
    if (module) ::dlclose(module);
}

bool CorvaneTalk::isForwardSwitch(std::string_view name) {
    return name == "FWDMESSAGES" || name == "FWDLOGS" || name == "FWDERRORS";
}

void CorvaneTalk::MsgHandler::attach(CorvaneTalk*) {}

}  // namespace Tambra
