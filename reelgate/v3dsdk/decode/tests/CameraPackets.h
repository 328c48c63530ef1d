// Turns standard JPEG 2000 packet headers (as OpenJPEG writes them) into the camera's form, in
// which a code-block's Lblock starts at 4: the run of Lblock-raising 1 bits is one shorter at a
// code-block's first inclusion. Lengths that the standard form wrote with fewer bits than the
// camera's Lblock gets leading zero bits. The geometry (maximal precincts, code-blocks of
// 128 × 32) is computed here from the partition rules of the standard.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace reelgate_test {

class CameraPackets {
public:
    CameraPackets(uint32_t width, uint32_t height, uint32_t x0, uint32_t y0, uint32_t levels);

    // Transcodes the packet that starts at `data` (at most `size` bytes): appends the camera
    // header and the unchanged body to `out`; returns the bytes the standard packet took, 0 on
    // a parse failure.
    size_t Packet(uint32_t resolution, uint32_t layer, const uint8_t* data, size_t size,
                  std::vector<uint8_t>& out);

    // The code-block grid of a band, as this helper computes it.
    void Grid(uint32_t resolution, uint32_t band, uint32_t& columns, uint32_t& rows) const;
    // Code-blocks whose first inclusion had no Lblock increment in the standard form.
    uint32_t Padded() const { return padded_; }

private:
    struct Tree {
        std::vector<uint32_t> width, height;  // per level, leaves first
        std::vector<std::vector<uint32_t>> value, low;
    };
    struct Band {
        uint32_t columns = 0, rows = 0;
        Tree inclusion, zero;
        std::vector<uint32_t> standard, camera;  // Lblock of each form
        std::vector<bool> included;
    };
    std::vector<std::vector<Band>> bands_;
    uint32_t padded_ = 0;
};

}  // namespace reelgate_test
