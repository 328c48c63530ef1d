// The audio channel word: one nibble per channel.
#pragma once

#include <cstdint>

namespace V3DSDK {

// Some camera firmware builds record an odd number of channels in the channel word; for those
// builds the lowest empty nibble is set to 0xF when the count is odd.
uint32_t CorrectChannelWord(int32_t firmwareBuild, uint32_t word);

// Non-zero nibbles of a channel word.
uint32_t ChannelWordCount(uint32_t word);

}  // namespace V3DSDK
