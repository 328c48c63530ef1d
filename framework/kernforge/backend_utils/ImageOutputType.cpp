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

}  // namespace Qor::Kernforge
