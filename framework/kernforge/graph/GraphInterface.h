// The outward interface of a graph of kernels as the graph language's reader finds it: its name,
// parameters, input and output images and metadata, with the declaration order of its images
// and parameters.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "framework/kernforge/parser/NameTypeMetadata.h"
#include "framework/kernforge/parser/ParserMetadataEntry.h"

namespace Qor::Kernforge {

// A graph's input or output image: its name and channel count (1 to 4 for "image1" to "image4").
struct ImageInfo {
    ImageInfo(const std::string& name_, int32_t nChannels_) : name(name_), nChannels(nChannels_) {}
    std::string name;
    int32_t nChannels;
};

class GraphParser;

class GraphInterface {
public:
    // Everything empty.
    GraphInterface() = default;
    GraphInterface(std::string name, std::vector<NameTypeMetadata> parameters, std::vector<ImageInfo> inputImages,
                   std::vector<ImageInfo> outputImages, ParserMetadataEntries graphMetadata,
                   std::vector<std::string> orderedImageParameters, std::vector<std::string> orderedParameters)
        : name_(std::move(name)),
          parameters_(std::move(parameters)),
          inputImages_(std::move(inputImages)),
          outputImages_(std::move(outputImages)),
          graphMetadata_(std::move(graphMetadata)),
          orderedImageParameters_(std::move(orderedImageParameters)),
          orderedParameters_(std::move(orderedParameters)) {}

    const std::string& name() const { return name_; }
    const std::vector<NameTypeMetadata>& parameters() const { return parameters_; }
    const std::vector<ImageInfo>& inputImages() const { return inputImages_; }
    const std::vector<ImageInfo>& outputImages() const { return outputImages_; }
    const ParserMetadataEntries& graphMetadata() const { return graphMetadata_; }
    // Declaration order.
    const std::vector<std::string>& orderedImageParameters() const { return orderedImageParameters_; }
    const std::vector<std::string>& orderedParameters() const { return orderedParameters_; }

private:
    // The graph reader fills the interface while it reads a document.
    friend class GraphParser;

    std::string name_;
    std::vector<NameTypeMetadata> parameters_;
    std::vector<ImageInfo> inputImages_;
    std::vector<ImageInfo> outputImages_;
    ParserMetadataEntries graphMetadata_;
    std::vector<std::string> orderedImageParameters_;
    std::vector<std::string> orderedParameters_;
};

// "Graph name : " and the name, the metadata, the parameters ("parameter type name" with their
// metadata), the numbered parameter order, the input images ("image" channels name), the
// numbered input order and the output images; numbered and image lines indented by two.
std::ostream& operator<<(std::ostream& os, const GraphInterface& graph);

}  // namespace Qor::Kernforge
