// The base class of every processing step of a data-flow graph: connectors, parameters, the
// fixed run order (pre-process, internal process, post-process), readiness, flushing, the dirty
// state that caching relies on, and a process-wide registry of readable debug ids.
#pragma once

#include <atomic>
#include <cstdint>
#include <iosfwd>
#include <mutex>

#include "framework/tidewire/Connector.h"
#include "framework/tidewire/ParameterSet.h"
#include "outside/qor_core/Memory.h"

namespace Qor::Tidewire {

class Controller;
class Library;
class ParameterBase;

class Node {
public:
    // Traversal mark of graph walks (unvisited, in progress, done); the node only stores it.
    enum teColor : int32_t { eWhite = 0, eGray = 1, eBlack = 2 };

    // The rows a node splits its work into: `height` rows of `width` items each.
    struct BlockedRange {
        uint64_t width = 0;
        uint64_t height = 0;
        uint64_t reserved = 0;
    };

    using OutputList = QorVector<OutputConnector*>;
    using InputList = QorVector<InputConnector*>;

    // Enters the node in the debug registry, which exists only while the library is
    // initialised; otherwise InternalException "Enforce pIndexMap_ != NULL".
    explicit Node(const QorString& name);
    // Leaves the debug registry. Connectors and parameters belong to the derived node; the
    // owner disconnects a node before destroying it.
    virtual ~Node();
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;

    // Name, index and links, one line each (see debugId for the ids):
    //   Node <id>
    //     <n> inputs
    //     <producer id> : <output> -> <id> : <input>      (an unlinked input: "  -> <id> : <input>")
    //     <n> outputs
    //     <id> : <output> -> <consumer id> : <input>      (nothing after "-> " when unlinked)
    virtual void debugWrite(std::ostream& os) const;
    virtual void setController(Controller& controller);
    // Hooks of source and buffer nodes.
    virtual void emit();
    virtual bool canEmit() const;
    virtual bool hasBufferChanged();
    // Flushes the inputs, then the outputs, then clears the processing flag (also a flag left
    // set by a run that failed).
    virtual void flush();
    // Unlinks every output from its consumer, then every input from its producer.
    virtual void disconnect();
    virtual void flushOutputs();
    virtual void flushInputs();
    // True when no output holds a result of its own (unbound data) and every input's producer
    // holds data.
    virtual bool isReady() const;
    // preProcess, internalProcess, postProcess.
    virtual void process();
    // One slice of rows [begin, end); nodes that split their work override it together with
    // rangeToProcess. The base refuses with InternalException "0".
    virtual void processSlice(uint64_t begin, uint64_t end);
    virtual BlockedRange rangeToProcess() const;

    const QorString& name() const { return name_; }
    // Renames the node; it receives the next debug index of the new name.
    void setName(const QorString& name);
    Controller* controller() { return controller_; }
    const Controller* controller() const { return controller_; }
    uint32_t priority() const { return priority_; }
    void setPriority(uint32_t priority) { priority_ = priority; }
    teColor color() const { return color_; }
    void setColor(teColor color) { color_ = color; }
    // Set while a runner processes the node, and kept by a node whose process threw (which is
    // then also marked failed) until it is flushed. setProcessing(false) clears both.
    bool isProcessing() const { return processing_.load() > 0; }
    void setProcessing(bool processing) { processing_.store(processing ? kProcessing : kIdle); }
    bool hasFailed() const { return processing_.load() == kFailed; }
    void setFailed() { processing_.store(kFailed); }
    // Set by a controller whose flush of the graph ended before this node's flush had: the node
    // may still hold part of a frame that a cancel cut short. The first run of any controller the
    // node is added to then flushes the graph before it walks; a flush of the graph that flushes
    // the node clears it.
    bool owesFlush() const { return owesFlush_.load(std::memory_order_relaxed); }
    void setOwesFlush(bool owes) { owesFlush_.store(owes, std::memory_order_relaxed); }
    bool isDirty() const { return dirty_; }
    // The lock the controller holds while the node processes (recursive).
    std::recursive_mutex& nodeLock() const { return nodeLock_; }

    ParameterSet& parameters() { return parameters_; }
    const ParameterSet& parameters() const { return parameters_; }
    uint64_t numberOfParameters() const { return parameters_.size(); }
    ParameterBase* parameter(uint64_t iParameter);
    const ParameterBase* parameter(uint64_t iParameter) const;
    // The first parameter of that name, or null.
    ParameterBase* parameter(const QorString& name);
    const ParameterBase* parameter(const QorString& name) const;

    uint64_t numberOfOutputs() const { return aOutputs_.size(); }
    // InternalException "Range error: iOutput < aOutputs_.size()" for a bad index.
    OutputConnector* output(uint64_t iOutput);
    const OutputConnector* output(uint64_t iOutput) const;
    // The first output of that name, or null.
    OutputConnector* output(const QorString& name);
    const OutputConnector* output(const QorString& name) const;
    uint64_t numberOfInputs() const { return aInputs_.size(); }
    // InternalException "Range error: iInput < aInputs_.size()" for a bad index.
    InputConnector* input(uint64_t iInput);
    const InputConnector* input(uint64_t iInput) const;
    InputConnector* input(const QorString& name);
    const InputConnector* input(const QorString& name) const;

    // Makes the parameter's proxy input, attached to this node, appends it to the inputs and
    // returns it; the caller owns it and deletes it (after disconnecting the node) with
    // QorDeleter. A proxy that could not be made is refused with InternalException
    // "Enforce pInput != NULL" and the inputs stay as they were.
    InputConnector* convertToConnector(ParameterBase* parameter);

    // True when any output must keep its value through a flush.
    bool keepsCache() const;
    // Clears the general dirty flag of every parameter; true when at least one was set.
    bool hasDirtyParameters();
    // dirty := a linked producer is dirty or a parameter is dirty for simple caching; then
    // every parameter's simple-caching flag is cleared.
    void updateDirtyState();

    // "<name> [<index>]".
    QorString debugId() const;
    // The node's debug index; InternalException for a node not in the registry.
    static int32_t index(const Node* node);

protected:
    // Registers a parameter the derived node owns (usually a member); the node never deletes
    // it.
    void registerParameter(ParameterBase* parameter);
    bool hasUniqueName(const ParameterBase* parameter) const;
    void addOutput(OutputConnector* output) { aOutputs_.push_back(output); }
    void addInput(InputConnector* input) { aInputs_.push_back(input); }

    bool hasDirtyProducer() const;
    bool hasDirtyParametersSimpleCaching() const;
    void setCleanAllParametersSimpleCaching();

    virtual void preProcess();
    virtual void internalProcess();
    virtual void postProcess();

private:
    friend class Library;

    static void debugAddNode(const Node* node, const QorString& name);
    static void debugRemoveNode(const Node* node);
    static void initializeNodeMaps();
    static void terminateNodeMaps();

    using IndexMap = QorMap<const Node*, int32_t>;
    using NameCounterMap = QorMap<QorString, int32_t>;
    static IndexMap* pIndexMap_;
    static NameCounterMap* pNameCounter_;

    QorString name_;
    Controller* controller_ = nullptr;
    uint32_t priority_ = 0;
    teColor color_ = eWhite;
    enum : int32_t { kIdle = 0, kProcessing = 1, kFailed = 2 };
    mutable std::recursive_mutex nodeLock_;
    std::atomic<int32_t> processing_{kIdle};
    std::atomic<bool> owesFlush_{false};
    ParameterSet parameters_;
    OutputList aOutputs_;
    InputList aInputs_;
    bool dirty_ = false;
};

// Writes what the node's debugWrite writes.
std::ostream& operator<<(std::ostream& os, const Node& node);

}  // namespace Qor::Tidewire
