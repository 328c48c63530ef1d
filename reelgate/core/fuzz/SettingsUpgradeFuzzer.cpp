// Feeds arbitrary bytes as a settings block the host kept in a project (any version, any
// size) to the upgrade, then converts the result to the kit's settings and back: nothing may
// be read past the block, and the result is always layout 17.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "reelgate/core/SourceSettings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    reelgate::SourceSettings server;
    server.SetVersion(17);
    // An exact-size copy, so a read past the end is caught by the sanitizer.
    std::vector<uint8_t> block(data, data + size);
    const reelgate::SourceSettings up = reelgate::UpgradeSourceSettings(block.data(), block.size(), server);
    if (up.Version() != 17) std::abort();
    V3DSDK::ImageProcessingSettings kit;
    reelgate::KitSettingsFromSource(kit, up.Image());
    reelgate::ImageBlock again{};
    reelgate::SourceSettingsFromKit(again.data(), kit);
    return 0;
}
