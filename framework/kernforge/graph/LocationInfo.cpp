/*
 * Builds and reads connection ends, telling the two kinds apart by whether the image name is
 * empty. The constructors check that no name is empty, so a valid end is either an image or a full
 * pair of node and selection, and the accessors check the kind before they hand out a reference.
 */
#include "framework/kernforge/graph/LocationInfo.h"

#include "outside/qor_core/Exceptions.h"

namespace Qor::Kernforge {

LocationInfo::LocationInfo(const std::string& image) : valid_(true), image_(image) {
    QOR_CHECK(!image.empty(), "! image.empty()");
}

LocationInfo::LocationInfo(const std::string& node, const std::string& selection)
    : valid_(true), node_(node), selection_(selection) {
    QOR_CHECK(!node.empty(), "! node.empty()");
    QOR_CHECK(!selection.empty(), "! selection.empty()");
}

bool LocationInfo::isImage() const {
    QOR_CHECK(isValid(), "isValid()");
    return !image_.empty();
}

const std::string& LocationInfo::image() const {
    QOR_CHECK(isValid(), "isValid()");
    QOR_CHECK(isImage(), "isImage()");
    return image_;
}

const std::string& LocationInfo::node() const {
    QOR_CHECK(isValid(), "isValid()");
    QOR_CHECK(!isImage(), "! isImage()");
    return node_;
}

const std::string& LocationInfo::selection() const {
    QOR_CHECK(isValid(), "isValid()");
    QOR_CHECK(!isImage(), "! isImage()");
    return selection_;
}

// Printing needs a valid end too: isImage() checks that before it picks the form.
std::ostream& operator<<(std::ostream& os, const LocationInfo& location) {
    if (location.isImage()) return os << location.image();
    return os << location.node() << "::" << location.selection();
}

std::ostream& operator<<(std::ostream& os, const ConnectionInfo& connection) {
    return os << connection.from() << " -> " << connection.to();
}

}  // namespace Qor::Kernforge
