// A name with a channel count: an input image or output pixel of a material or vertex kernel.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace Qor::Kernforge {

class NameNChannels {
public:
    NameNChannels(std::string name, uint64_t channelCount) : name_(std::move(name)), nChannels_(channelCount) {}

    const std::string& name() const { return name_; }
    uint64_t nChannels() const { return nChannels_; }

private:
    std::string name_;
    uint64_t nChannels_;
};

// Per record: "Name: " name, then "Number of channels: " n, each on its own line.
inline std::ostream& operator<<(std::ostream& os, const std::vector<NameNChannels>& list) {
    for (const NameNChannels& n : list) os << "Name: " << n.name() << "\n" << "Number of channels: " << n.nChannels() << "\n";
    return os;
}

}  // namespace Qor::Kernforge
