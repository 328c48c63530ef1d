/*
 * Counts the occupied nibbles of a channel word and, for a fixed list of firmware builds, fills
 * one nibble to make an odd count even.
 */
#include "reelgate/v3dsdk/container/ChannelWord.h"

#include <algorithm>
#include <iterator>

namespace V3DSDK {

uint32_t ChannelWordCount(uint32_t word) {
    uint32_t count = 0;
    for (int i = 0; i < 8; ++i)
        if ((word >> (4 * i)) & 0xF) ++count;
    return count;
}

uint32_t CorrectChannelWord(int32_t firmwareBuild, uint32_t word) {
    static constexpr int32_t kBuilds[] = {38366, 38417, 39465, 39699, 40329, 40709, 40885, 40980};
    if (std::find(std::begin(kBuilds), std::end(kBuilds), firmwareBuild) == std::end(kBuilds))
        return word;
    int lowestZero = -1;
    for (int i = 0; i < 8; ++i) {
        if (((word >> (4 * i)) & 0xF) == 0) {
            lowestZero = i;
            break;
        }
    }
    // Word 0x111 has count 3 and its lowest empty nibble is 3, so it becomes 0xF111.
    if (ChannelWordCount(word) % 2 == 1 && lowestZero >= 0) word |= 0xFu << (4 * lowestZero);
    return word;
}

}  // namespace V3DSDK
