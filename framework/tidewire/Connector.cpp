/*
 * Keeps the one-to-one link between an output and an input as two plain pointers, one on each
 * side, that must change together. Linking goes through Connect, which checks the value types
 * before it unlinks anything; unlinking clears the peer first, then the own side. The destructors
 * unlink too.
 */
#include "framework/tidewire/Connector.h"

#include <cstring>

#include "framework/tidewire/ParameterValueTypes.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor::Tidewire {

Connector::Connector(QorString name, Node* node) : name_(std::move(name)), node_(node) {}
Connector::Connector(const Connector& other) : name_(other.name_), node_(other.node_), bound_(other.bound_) {}
Connector::~Connector() = default;

void Connector::setBoundData(const void* p) {
    data_ = p;
    bound_ = true;
}

InputConnector::InputConnector(QorString name, Node* node) : Connector(std::move(name), node) {}
// Only the base part is copied: the link stays null, since the producer still points at the source
// of the copy.
InputConnector::InputConnector(const InputConnector& other) : Connector(other) {}
InputConnector::~InputConnector() { disconnect(); }

bool InputConnector::dataAvailable() const { return connectedOutput_ != nullptr && connectedOutput_->hasData(); }

bool InputConnector::canConnect(const OutputConnector* out) const {
    return out != nullptr && ConnectorsAreCompatible(*this, *out);
}

bool InputConnector::connect(OutputConnector* out) {
    if (out == nullptr) {
        disconnect();
        return true;
    }
    try {
        Connect(*out, *this);
    } catch (...) {
        // The type check throws before any link changes, so false leaves the old links whole.
        return false;
    }
    return true;
}

void InputConnector::disconnect() {
    // connectWith sets just the peer's pointer, so the two disconnects never call each other back.
    if (connectedOutput_ != nullptr) connectedOutput_->connectWith(nullptr);
    connectedOutput_ = nullptr;
}

OutputConnector::OutputConnector(QorString name, Node* node) : Connector(std::move(name), node) {}
OutputConnector::OutputConnector(const OutputConnector& other) : Connector(other), keepCache_(other.keepCache_) {}
OutputConnector::~OutputConnector() { disconnect(); }

void OutputConnector::disconnect() {
    if (connectedInput_ != nullptr) connectedInput_->connectWith(nullptr);
    connectedInput_ = nullptr;
}

bool ConnectorsAreCompatible(const Connector& a, const Connector& b) {
    return std::strcmp(type_name(a.datatype()), type_name(b.datatype())) == 0;
}

void Connect(OutputConnector& out, InputConnector& in) {
    if (!ConnectorsAreCompatible(out, in))
        throw InternalException(__FILE__, __LINE__, "ConnectorsAreCompatible(out, in)");
    // With A-X and B-Y linked, Connect(A, Y) frees B here and X next, leaving A-Y alone; otherwise
    // B would still point at Y and clear its new link when destroyed.
    in.disconnect();
    out.disconnect();
    out.connectedInput_ = &in;
    in.connectedOutput_ = &out;
}

void Connect(InputConnector& in, OutputConnector& out) { Connect(out, in); }

}  // namespace Qor::Tidewire
