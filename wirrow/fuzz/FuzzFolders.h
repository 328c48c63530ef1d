// The folders of a fuzz target that reads and writes the server's per-user files: one private
// temporary folder per process holds the key store, the data folder and the mailslots, and is
// removed when the process ends.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>

#include "platform/mailslot/Mailslot.h"
#include "platform/registry/Registry.h"
#include "platform/shell/ShellFolders.h"

namespace wirrow_fuzz {

inline const std::filesystem::path& fuzzFolder() {
    // Never destroyed, so the removal at exit still has the path.
    static const std::filesystem::path* folder = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "wirrow-fuzz-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        const auto* root = new std::filesystem::path(pattern);
        platform::registry::setRoot(*root / "registry");
        platform::shell::setRoot(*root / "machine");
        platform::shell::setKnownFolder(platform::shell::KnownFolder::RoamingAppData, *root / "roaming");
        platform::shell::setKnownFolder(platform::shell::KnownFolder::ProgramFilesCommon, *root / "common");
        platform::mailslot::setRuntimeFolder(*root / "run");
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(fuzzFolder(), ec);
        });
        return root;
    }();
    return *folder;
}

}  // namespace wirrow_fuzz
