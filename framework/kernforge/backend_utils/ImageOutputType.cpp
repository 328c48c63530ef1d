/*
 * Writes one output image's description as labelled text lines, and a whole map by repeating that
 * text under each name.
 */
#include "framework/kernforge/backend_utils/ImageOutputType.h"

namespace Qor::Kernforge {

std::ostream& operator<<(std::ostream& os, const ImageOutputType& output) {
    os << "channels: " << output.nChannels() << "\n";
    os << "index: " << output.index() << "\n";
    os << "colorSpace: " << output.colorSpace() << "\n";
    os << "used in pixelSize: " << (output.usedInPixelExtent() ? "true" : "false") << "\n";
    os << "used in PAR: " << (output.usedInPAR() ? "true" : "false") << "\n";
    return os;
}

std::ostream& printOutputMap(std::ostream& os, const ImageOutputTypeMap& outputs, const std::string& separator) {
    // The description ends with its own newline, so the separator starts on a fresh line; it
    // follows the last entry too.
    for (const auto& [name, output] : outputs) os << "name: " << name << "\n" << output << separator;
    return os;
}

}  // namespace Qor::Kernforge
