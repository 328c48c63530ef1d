// Fuzz target of the user's identifiers as the key store holds them: the bytes, cut in two at
// their middle, are the stored values "UserID" and "MD5ID", of whatever type and content. Reading
// gives texts of at most 40 characters (before UTF-8 conversion), and a message written with
// the digest key as key and vector is either refused (no hexadecimal text) or read back whole
// by a reader with the same key. It never crashes or hangs.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/registry/Registry.h"
#include "wirrow/Message.h"
#include "wirrow/Settings.h"
#include "wirrow/UserIdentity.h"
#include "wirrow/fuzz/FuzzFolders.h"

using namespace talvo::wirrow;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Settings* settings = [] {
        wirrow_fuzz::fuzzFolder();
        auto* s = new Settings;
        s->useSettingsFile = false;
        return s;
    }();
    using platform::registry::Hive;
    using platform::registry::Key;
    auto key = Key::create(Hive::CurrentUser, kIacKey);
    if (!key) std::abort();
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const size_t half = size / 2;
    platform::registry::Value user{platform::registry::ValueType::Binary, bytes.substr(0, half)};
    platform::registry::Value digestKey{platform::registry::ValueType::String, bytes.substr(half)};
    if (!key->set("UserID", user) || !key->set("MD5ID", digestKey)) std::abort();

    const std::string id = userId();
    const std::string md5 = md5Id();
    // At most 40 UTF-16 units, each at most 3 bytes of UTF-8.
    if (id.size() > 120 || md5.size() > 120) std::abort();

    for (const std::string version : {"2.05", "3.0"}) {
        if (version == "3.0" && md5.empty()) continue;  // written with the fallback key instead
        Message m;
        m.version = version;
        m.target = "t";
        m.sender = "s";
        m.body = "body";
        std::string wire;
        if (!m.write(*settings, wire, &md5, &md5)) continue;  // a key that is no hexadecimal text
        Message back;
        if (!back.read(md5, md5, wire) || back.body != "body" || back.version != version) std::abort();
    }
    return 0;
}
