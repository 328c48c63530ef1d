// The dialog's remembered view state, the 10-byte file "reelgateUIState" in the host's documents
// folder: byte 0 is 1, bytes 1 to 7 the sections' opened flags, byte 8 the curve channel, byte 9
// the histogram channel.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace Dialog {

struct UIStateFile {
    static constexpr const char* kFileName = "reelgateUIState";
    // The defaults: bytes 0 to 7 are 1, bytes 8 and 9 are 0.
    std::array<uint8_t, 10> bytes{1, 1, 1, 1, 1, 1, 1, 1, 0, 0};

    // The file in `folder` (with its trailing separator) when it has exactly 10 bytes, else the
    // defaults.
    static UIStateFile Read(const std::u16string& folder);
    // Writes the file anew, whole or not at all (a failure keeps the earlier file as it was);
    // whether it was written. `why` gets the save's text: why it was not, or what of the earlier
    // file it could not keep.
    bool Write(const std::u16string& folder, std::string* why = nullptr) const;
};

}  // namespace Dialog
