// Predicates that find a parameter or a connector by name in a sequence. Names are compared
// as whole byte strings: case-sensitive, nothing trimmed or folded.
#pragma once

#include "outside/qor_core/Memory.h"

namespace Qor::Tidewire {

class Connector;
class ParameterBase;

class ParameterNameEquals {
public:
    explicit ParameterNameEquals(QorString name) : name_(std::move(name)) {}
    bool operator()(const ParameterBase* parameter) const;

private:
    QorString name_;
};

class ConnectorNameEquals {
public:
    explicit ConnectorNameEquals(QorString name) : name_(std::move(name)) {}
    bool operator()(const Connector* connector) const;

private:
    QorString name_;
};

}  // namespace Qor::Tidewire
