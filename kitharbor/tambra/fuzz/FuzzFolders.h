// A private temporary folder for a fuzz target's key store (the digest key) and mailslots,
// removed when the process ends.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>

#include "platform/mailslot/Mailslot.h"
#include "platform/registry/Registry.h"

namespace tambra_fuzz {

inline void useFuzzFolder() {
    static const std::filesystem::path* folder = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "tambra-fuzz-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        const auto* root = new std::filesystem::path(pattern);
        platform::registry::setRoot(*root / "registry");
        platform::mailslot::setRuntimeFolder(*root / "run");
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(*folder, ec);
        });
        return root;
    }();
    (void)folder;
}

}  // namespace tambra_fuzz
