// Feeds arbitrary bytes to the decoder as a code-stream: byte 0 chooses the components asked
// for (1 + bits 0-1), the levels discarded (bits 2-3) and the layer limit (bits 4-5); the rest
// is the stream, decoded tile by tile and whole.
#include <cstddef>
#include <cstdint>

#include "outside/jpeg2000/J2kDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (4u << 20)) return 0;
    const uint8_t control = data[0];
    try {
        j2k::Codestream stream(data + 1, size - 1);
        const uint32_t components = 1 + (control & 3);
        if (components > stream.Components().size()) return 0;
        const uint32_t discard = (control >> 2) & 3, layers = (control >> 4) & 3;
        if (stream.TilesWide() * stream.TilesHigh() > 4) return 0;
        for (uint32_t t = 0; t < stream.TilesWide() * stream.TilesHigh(); ++t)
            stream.DecodeTile(t, components, discard, layers);
        stream.Decode(components, discard, layers);
    } catch (const j2k::Error&) {
    }
    return 0;
}
