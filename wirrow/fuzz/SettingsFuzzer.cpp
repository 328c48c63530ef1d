// Fuzz target of the settings file: the bytes are the file "wirrow.ini" as the user's editor
// may leave it. Loading takes what it can (the first line of a key, values without line breaks
// or '='), fills the rest with defaults, and what is then saved loads back to the same values.
// It never crashes or hangs.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "wirrow/Settings.h"
#include "wirrow/SettingsFile.h"
#include "wirrow/fuzz/FuzzFolders.h"

using namespace talvo::wirrow;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Settings* settings = [] {
        wirrow_fuzz::fuzzFolder();
        auto* s = new Settings;
        s->notice = [](const std::string&) {};  // the refused values' lines, built and dropped
        return s;
    }();
    {
        std::ofstream out(settings->filePath, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    SettingsMap map;
    readSettingsFile(settings->filePath, map, nullptr);
    for (const auto& [name, value] : map)
        if (name.empty() || value.empty() || name.find_first_of("=\n") != std::string::npos ||
            value.find_first_of("=\n") != std::string::npos)
            std::abort();

    // Every loaded value starts from empty, as in a fresh process.
    for (std::string* s : {&settings->ipAddress, &settings->port, &settings->vector, &settings->key,
                           &settings->userId, &settings->serverPath, &settings->monitor, &settings->startup,
                           &settings->log, &settings->network, &settings->shutdown, &settings->fallbackKey,
                           &settings->messageTimeout, &settings->unverifiedMemory,
                           &settings->queuedMemory})
        s->clear();
    settings->load();
    const std::string written[] = {settings->port,    settings->vector, settings->key,     settings->userId,
                                   settings->monitor, settings->startup, settings->log,    settings->network,
                                   settings->fallbackKey, settings->messageTimeout, settings->unverifiedMemory,
                                   settings->queuedMemory};
    if (!settings->save()) std::abort();
    settings->load();
    const std::string reread[] = {settings->port,    settings->vector, settings->key,     settings->userId,
                                  settings->monitor, settings->startup, settings->log,    settings->network,
                                  settings->fallbackKey, settings->messageTimeout, settings->unverifiedMemory,
                                  settings->queuedMemory};
    for (size_t i = 0; i < std::size(written); ++i)
        if (written[i] != reread[i]) std::abort();
    return 0;
}
