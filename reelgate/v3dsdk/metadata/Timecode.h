// A clip's start timecode at its integer frame rate, and the timecode text of any frame after
// it. Above 30 frames per second the digits count frame pairs and the separator tells the two
// frames of a pair apart: full stops for the first (even) frame, colons for the second.
#pragma once

#include <cstdint>

namespace V3DSDK {

struct Timecode {
    uint32_t hours = 1;
    uint32_t minutes = 0;
    uint32_t seconds = 0;
    uint32_t frames = 0;
    uint32_t rate = 24;
    uint32_t pairOffset = 0;  // 1 when the start names the second frame of a pair
    char text[12] = "01:00:00:00";

    // 0 not a timecode; 1 a timecode at 30 frames per second or less; above 30, 2 for the
    // even frame of a pair (full stops) and 3 for the odd one (colons). `strict` demands three
    // equal separators and accepts ';' at 30 frames per second or less.
    static uint32_t Classify(const char* text, uint32_t rate, bool strict);

    // Takes a start timecode; false (and 01:00:00:00 at the new rate) for a text that is not a
    // timecode, false with nothing changed for a rate outside 1..98 or odd above 30.
    bool Set(const char* text, uint32_t rate, bool strict);

    // The timecode `offset` frames after the start, written into `text`.
    const char* Format(uint32_t offset);
};

}  // namespace V3DSDK
