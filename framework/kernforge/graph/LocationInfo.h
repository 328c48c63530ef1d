// The ends of a connection in a graph of kernels: a graph image, or an input or output of a
// node (the node's id and the selection), and the connection between two ends.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

namespace Qor::Kernforge {

class LocationInfo {
public:
    // Not valid, all names empty.
    LocationInfo() = default;
    // A graph image; the name must not be empty ("! image.empty()").
    explicit LocationInfo(const std::string& image);
    // An input or output of a node; neither may be empty ("! node.empty()", "! selection.empty()").
    LocationInfo(const std::string& node, const std::string& selection);

    bool isValid() const { return valid_; }
    // The accessors below require a valid record ("isValid()"); image() an image end
    // ("isImage()"), node() and selection() a node end ("! isImage()").
    bool isImage() const;
    const std::string& image() const;
    const std::string& node() const;
    const std::string& selection() const;

private:
    bool valid_ = false;
    std::string image_;
    std::string node_;
    std::string selection_;
};

// The image name, or node "::" selection.
std::ostream& operator<<(std::ostream& os, const LocationInfo& location);

class ConnectionInfo {
public:
    ConnectionInfo(const LocationInfo& from, const LocationInfo& to, int32_t lineNumber)
        : from_(from), to_(to), lineNumber_(lineNumber) {}
    const LocationInfo& from() const { return from_; }
    const LocationInfo& to() const { return to_; }
    int32_t lineNumber() const { return lineNumber_; }

private:
    LocationInfo from_;
    LocationInfo to_;
    int32_t lineNumber_;
};

// from " -> " to.
std::ostream& operator<<(std::ostream& os, const ConnectionInfo& connection);

}  // namespace Qor::Kernforge
