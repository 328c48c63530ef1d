// Untyped connectors: the ports of a graph node, the one-to-one link between an output and an
// input, and the value-type check that guards a link. The typed connectors that carry values
// derive from these classes.
#pragma once

#include <atomic>
#include <typeinfo>

#include "outside/qor_core/Memory.h"

namespace Qor::Tidewire {

class Node;
class InputConnector;
class OutputConnector;

class Connector {
public:
    Connector(QorString name, Node* node);
    virtual ~Connector();

    // The run-time type descriptor of the carried value type. Connectors are compatible when
    // the decorated names of their descriptors are equal strings.
    virtual const std::type_info& datatype() const = 0;
    // Stores p as the data and marks the connector bound (also for a null p): a host's own
    // buffer, not a cached result.
    virtual void setBoundData(const void* p);

    const QorString& name() const { return name_; }
    Node* node() const { return node_; }
    void* data() const { return const_cast<void*>(data_.load()); }
    bool hasData() const { return data_.load() != nullptr; }
    bool bound() const { return bound_; }
    // Stores p as the data; the bound flag stays as it is.
    void setDataPtr(const void* p) { data_.store(p); }

protected:
    // A copy takes the name, node and bound flag of its source and starts without data.
    Connector(const Connector& other);
    Connector& operator=(const Connector&) = delete;

private:
    QorString name_;
    Node* node_;
    // Atomic: a run reads the data pointers of producers that another run of the same graph
    // may be publishing or dropping at that moment.
    std::atomic<const void*> data_{nullptr};
    bool bound_ = false;
};

class InputConnector : public Connector {
public:
    InputConnector(QorString name, Node* node);
    // Unlinks the connector, so its producer is never left pointing at it.
    ~InputConnector() override;

    OutputConnector* connectedOutput() { return connectedOutput_; }
    const OutputConnector* connectedOutput() const { return connectedOutput_; }
    // True when a producer is linked and holds data.
    bool dataAvailable() const;

    // Called for every input just before / just after its node processes, and when the node
    // is flushed.
    virtual void preProcess() = 0;
    virtual void postProcess() = 0;
    // False for a null output; otherwise whether the value types match.
    virtual bool canConnect(const OutputConnector* out) const;
    virtual void flush() = 0;

    // Links this input to out (replacing earlier links on both sides) and returns true; a
    // null out unlinks this input. Returns false, with all links unchanged, when the value
    // types differ.
    bool connect(OutputConnector* out);
    // Unlinks this input and its producer.
    void disconnect();

protected:
    InputConnector(const InputConnector& other);
    // Sets this side of the link only; the caller keeps the other side in step.
    void connectWith(OutputConnector* out) { connectedOutput_ = out; }

private:
    friend class OutputConnector;
    friend void Connect(OutputConnector& out, InputConnector& in);
    OutputConnector* connectedOutput_ = nullptr;
};

class OutputConnector : public Connector {
public:
    OutputConnector(QorString name, Node* node);
    // Unlinks the connector, so its consumer is never left pointing at it.
    ~OutputConnector() override;

    InputConnector* connectedInput() { return connectedInput_; }
    const InputConnector* connectedInput() const { return connectedInput_; }

    void keepCache(bool keep) { keepCache_ = keep; }
    // Whether the held value must survive a flush of the graph: when keep-cache is set, or
    // when the owning node is clean and a linked consumer's node is dirty. Defined with Node,
    // whose dirty state it reads.
    bool keepsCache() const;

    // Unlinks this output and its consumer.
    void disconnect();

    virtual void flush() = 0;

protected:
    // A copy starts unlinked and takes the keep-cache flag of its source.
    OutputConnector(const OutputConnector& other);
    // Sets this side of the link only; the caller keeps the other side in step.
    void connectWith(InputConnector* in) { connectedInput_ = in; }

private:
    friend class InputConnector;
    friend void Connect(OutputConnector& out, InputConnector& in);
    InputConnector* connectedInput_ = nullptr;
    bool keepCache_ = false;
};

// True when the two connectors carry the same value type (decorated type names equal).
bool ConnectorsAreCompatible(const Connector& a, const Connector& b);

// Links out to in, first unlinking whatever either was linked to. Throws InternalException
// "ConnectorsAreCompatible(out, in)" and touches no link when the value types differ.
void Connect(OutputConnector& out, InputConnector& in);
void Connect(InputConnector& in, OutputConnector& out);

}  // namespace Qor::Tidewire
