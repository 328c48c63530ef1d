// Feeds arbitrary bytes as a preset file: a file that parses gives a layout-17 record, and
// nothing is read past the bytes given.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "reelgate/core/LittleEndian.h"
#include "reelgate/dialog/PresetFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact-size copy, so a read past the end is caught by the sanitizer.
    const std::vector<uint8_t> bytes(data, data + size);
    Dialog::PresetFile::Record record{};
    if (Dialog::PresetFile::Parse(bytes, record)) {
        const int32_t version = reelgate::le::I32(bytes.data() + 6);
        if (version == 1 && reelgate::le::I32(record.data()) != 17) std::abort();
        if (version != 1 && version != 2) std::abort();
    }
    return 0;
}
