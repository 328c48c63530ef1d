// Parameter proxy connectors: an input of a parameter's value type that writes every value it
// fetches into the parameter, so a node parameter can be fed from the graph instead of by the
// host. Made by Parameter<T>::createProxyConnector; Node::convertToConnector is the entry point.
#pragma once

#include <new>

#include "framework/tidewire/Parameter.h"
#include "framework/tidewire/TypedConnectors.h"
#include "outside/qor_core/Memory.h"

namespace Qor::Tidewire {

template <typename T>
class ParameterInput : public ConstInput<T> {
public:
    // The parameter is not owned and must outlive the connector; it keeps no pointer back.
    ParameterInput(QorString name, Node* node, Parameter<T>* parameter)
        : ConstInput<T>(std::move(name), node), pParameter_(parameter) {}

    Parameter<T>* parameter() const { return pParameter_; }

    // Fetches as ConstInput does, then hands the value to the parameter's setValue (which only
    // raises the change flags for a different value). A producer that handed over nothing is
    // refused with InternalException "Enforce ptr != NULL" and the parameter keeps its value.
    void preProcess() override {
        ConstInput<T>::preProcess();
        pParameter_->setValue(*this->dataPointer());
    }

private:
    Parameter<T>* pParameter_;
};

// A new proxy input named after the parameter (its name now), owned by the caller and attached
// to `node`; null when no memory could be had.
template <typename T>
InputConnector* Parameter<T>::createProxyConnector(Node& node) {
    void* block;
    try {
        block = ::operator new(sizeof(ParameterInput<T>), kMemoryTypeObject, __FILE__, __LINE__);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    try {
        return new (block) ParameterInput<T>(this->name(), &node, this);
    } catch (...) {
        ::operator delete(block, kMemoryTypeObject, __FILE__, __LINE__);
        throw;
    }
}

// The input templates the library exports for its parameter value types.
#define QOR_TIDEWIRE_EXTERN_INPUTS(T)        \
    extern template class InputTemplate<T>; \
    extern template class ConstInput<T>;    \
    extern template class ParameterInput<T>;
QOR_TIDEWIRE_PARAMETER_VALUE_TYPES(QOR_TIDEWIRE_EXTERN_INPUTS)
#undef QOR_TIDEWIRE_EXTERN_INPUTS

}  // namespace Qor::Tidewire
