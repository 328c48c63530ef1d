// Feeds arbitrary payloads to the shared frame decoder with the full- or half-resolution sink,
// as a "DFRP" or "DHRP" software decode would, and finishes the frame when it decoded.
//
// Input (the layout of the frame-decode fuzzer, so its corpus serves both): byte 0 picks the
// output format (low nibble, mod 10: the nine formats and one that is not), the pipeline
// version (bit 4: 3, else 2), the sink (bit 5: half resolution, else full), the sharpness code
// and noise level (bit 6: 5 and 6, else 0 and 0) and the highlight amount (bit 7: 0.5);
// bytes 1-2 and 3-4 are the wanted plane width and height (big-endian); the rest is the payload.
// A full-size picture is a column wider where the wanted width is odd and a row higher where the
// height is, as a clip of odd size has it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "reelgate/v3dsdk/colour/ColorPipeline.h"
#include "reelgate/v3dsdk/decode/FullResolutionSink.h"
#include "reelgate/v3dsdk/decode/HalfResolutionSink.h"
#include "reelgate/v3dsdk/decode/VedcodeDecoder.h"

using namespace V3DSDK;

namespace {

const ColorTables& Tables() {
    static const std::unique_ptr<ColorTables> tables = [] {
        auto t = std::make_unique<ColorTables>();
        std::memset(t->results, 0, sizeof t->results);
        for (int k = 0; k < 3; ++k) {
            t->results[5 * k] = 1.0f;
            t->maxima[k] = 65535.0f;
            t->reciprocals[k] = 1.0f / 65535.0f;
            for (uint32_t i = 0; i < 65536; ++i) t->tables[k][i] = static_cast<float>(i) / 65535.0f;
            t->outputTables[k] = t->tables[k];
        }
        return t;
    }();
    return *tables;
}

constexpr int32_t kFormats[10] = {8, 9, 10, 13, 14, 15, 16, 17, 18, 11};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5 || size > (4u << 20)) return 0;
    const uint8_t control = data[0];
    const uint32_t w = LoadU16(data + 1), h = LoadU16(data + 3);
    if (w == 0 || h == 0 || uint64_t{w} * h > (1u << 18)) return 0;
    const bool half = (control >> 5) & 1;
    std::vector<uint8_t> payload(data + 5, data + size);
    DecodeRequest request;
    request.wantedWidth = static_cast<int32_t>(w);
    request.wantedHeight = static_cast<int32_t>(h);
    request.componentCount = 4;
    request.pipelineVersion = (control >> 4) & 1 ? 3 : 2;
    request.outputFormat = kFormats[(control & 15) % 10];
    request.colorTables = const_cast<ColorTables*>(&Tables());
    request.drx = (control >> 7) ? 0.5f : 0.0f;
    request.sharpness = (control >> 6) & 1 ? 5 : 0;
    request.denoise = (control >> 6) & 1 ? 6 : 0;
    if (!half) {
        request.pictureWidth = static_cast<int32_t>(2 * w + (w & 1));
        request.pictureHeight = static_cast<int32_t>(2 * h + (h & 1));
    }
    const size_t pixels = half ? size_t{w} * h : size_t(request.pictureWidth) * size_t(request.pictureHeight);
    std::vector<uint8_t> out(pixels * 16 + 16);
    request.outputBuffer = out.data();
    std::unique_ptr<BayerPlaneSink> sink;
    if (half) sink = std::make_unique<HalfResolutionSink>(request);
    else sink = std::make_unique<FullResolutionSink>(request);
    ByteBuffer buffer(payload.empty() ? nullptr : payload.data(), static_cast<uint32_t>(payload.size()));
    try {
        if (VedcodeDecoder::Instance().Decode(buffer, *sink, request)) sink->Finish();
    } catch (int) {
        // An engine error: the frame fails.
    }
    return 0;
}
