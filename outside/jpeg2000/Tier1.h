// Code-block decoding: the MQ arithmetic decoder and the three coding passes.
#pragma once

#include <cstdint>
#include <vector>

namespace j2k {

enum CodeBlockStyle : uint8_t {
    kBypass = 0x01,
    kReset = 0x02,
    kTermAll = 0x04,
    kCausal = 0x08,
    kPredictable = 0x10,
    kSegmentSymbols = 0x20,
    // The camera's packet-header convention: a code-block's Lblock starts at 4, not 3 (its
    // first-inclusion run of Lblock-raising 1 bits is one shorter). Packet headers only.
    kCameraLblock = 0x40,
};

// Subband orientation as the context tables need it.
enum class Orientation { LL, HL, LH, HH };

// One codeword segment: its bytes and the coding passes it holds.
struct Segment {
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    uint32_t passes = 0;
};

// Decodes a code-block of width × height samples whose most significant coded bit-plane is
// `topPlane` (the first pass is the cleanup pass of that plane). The result holds, per sample,
// twice the reconstructed magnitude (the mid-point of the interval the decoded bits leave) with
// the sign; multiplied by half the step size it is the coefficient.
void DecodeCodeBlock(uint32_t width, uint32_t height, Orientation orientation, uint8_t style,
                     int topPlane, const std::vector<Segment>& segments, std::vector<int32_t>& out);

}  // namespace j2k
