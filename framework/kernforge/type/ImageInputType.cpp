/*
 * Prints sample types, single image inputs and whole input maps as text, each printer building on
 * the one before.
 */
#include "framework/kernforge/type/ImageInputType.h"

#include "outside/qor_core/Exceptions.h"

namespace Qor::Kernforge {

std::ostream& operator<<(std::ostream& os, SampleType type) {
    switch (type) {
    case sampleNone: return os << "sampleNone";
    case sampleNearest: return os << "sampleNearest";
    case sampleLinear: return os << "sampleLinear";
    }
    // Reached only by a value outside the enumerators, such as 3. When an ImageInputType is being
    // printed, its channels line and "type: " are already in the stream by then.
    QOR_THROW("false");
}

std::ostream& operator<<(std::ostream& os, const ImageInputType& input) {
    os << "channels: " << input.nChannels() << "\n";
    os << "type: " << input.sampleType() << "\n";
    os << "colorSpace: " << input.colorSpace() << "\n";
    os << "used in pixelSize: " << (input.usedInPixelExtent() ? "true" : "false") << "\n";
    os << "used in PAR: " << (input.usedInPAR() ? "true" : "false") << "\n";
    return os;
}

std::ostream& operator<<(std::ostream& os, const ImageInputTypeMap& inputs) {
    for (const auto& [name, input] : inputs) os << "name: " << name << "\n" << input << "\n";
    return os;
}

}  // namespace Qor::Kernforge
