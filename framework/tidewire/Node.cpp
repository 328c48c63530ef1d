/*
 * Runs one step of a data-flow graph and keeps the state that scheduling and caching read.
 * Readiness, flushing and unlinking are answered by walking the connector lists, which hold plain
 * pointers. Dirtiness travels downstream: updateDirtyState reads the producers' flags, so
 * producers have to be updated before their consumers, and keepsCache then looks at both ends of a
 * link. Two static maps give nodes readable indices; initializeNodeMaps has to run before the
 * first node is built.
 */
#include "framework/tidewire/Node.h"

#include <mutex>
#include <ostream>

#include "framework/tidewire/Controller.h"
#include "framework/tidewire/NamePredicates.h"
#include "framework/tidewire/ParameterBase.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor::Tidewire {

// Null except between initializeNodeMaps and terminateNodeMaps; the checks in the registry
// functions rely on that.
Node::IndexMap* Node::pIndexMap_ = nullptr;
// Holds the next index to hand out for a name. Removing a node does not lower it, so an index is
// not reused while the maps live.
Node::NameCounterMap* Node::pNameCounter_ = nullptr;

namespace {

// The debug registry is the one record every node touches when it is made, renamed or
// destroyed: nodes made and destroyed on several threads at once (graph facades, hosts) take
// turns here, and nowhere else.
std::mutex& registryMutex() {
    // Built on first use, so the lock is there even for a node made during static initialisation.
    static std::mutex m;
    return m;
}

}  // namespace

// The registration comes last: if it throws, the constructor fails and ~Node does not run, so
// there is no entry to take out.
Node::Node(const QorString& name) : name_(name) { debugAddNode(this, name_); }

Node::~Node() {
    // A destructor cannot report a registry that was torn down or rebuilt meanwhile; the node
    // is simply no longer there to remove.
    const std::lock_guard<std::mutex> lock(registryMutex());
    if (pIndexMap_ != nullptr) pIndexMap_->erase(this);
}

// --- debug registry -------------------------------------------------------------------------

void Node::debugAddNode(const Node* node, const QorString& name) {
    const std::lock_guard<std::mutex> lock(registryMutex());
    QOR_ENFORCE_NOT_NULL(pIndexMap_);
    QOR_CHECK(pIndexMap_->find(node) == pIndexMap_->end(), "pIndexMap_->find( pNode ) == pIndexMap_->end()");
    // A name not seen before starts at 0. Three nodes called "blur" get 0, 1 and 2; if the first
    // is then destroyed, the next "blur" gets 3.
    int32_t& counter = (*pNameCounter_)[name];
    pIndexMap_->emplace(node, counter);
    // Counted up only after the entry is in, so a failed insertion does not use up an index.
    ++counter;
}

void Node::debugRemoveNode(const Node* node) {
    const std::lock_guard<std::mutex> lock(registryMutex());
    QOR_ENFORCE_NOT_NULL(pIndexMap_);
    auto it = pIndexMap_->find(node);
    QOR_CHECK(it != pIndexMap_->end(), "pIndexMap_->find( pNode ) != pIndexMap_->end()");
    pIndexMap_->erase(it);
}

void Node::initializeNodeMaps() {
    QOR_CHECK(pIndexMap_ == nullptr, "!pIndexMap_");
    QOR_CHECK(pNameCounter_ == nullptr, "!pNameCounter_");
    // Held by a scoped pointer until the second map exists: if that allocation throws, the first
    // map is freed and both statics are still null, so initialising can be tried again.
    ScopedPtr<IndexMap> indexMap(QOR_NEW IndexMap());
    pNameCounter_ = QOR_NEW NameCounterMap();
    pIndexMap_ = indexMap.release();
}

void Node::terminateNodeMaps() {
    QOR_CHECK(pIndexMap_ != nullptr, "pIndexMap_");
    QOR_CHECK(pNameCounter_ != nullptr, "pNameCounter_");
    deleteTagged(pIndexMap_);
    deleteTagged(pNameCounter_);
    // Nulling both lets initializeNodeMaps pass its checks again, and lets a node destroyed later
    // skip its removal.
    pIndexMap_ = nullptr;
    pNameCounter_ = nullptr;
}

int32_t Node::index(const Node* node) {
    const std::lock_guard<std::mutex> lock(registryMutex());
    QOR_ENFORCE_NOT_NULL(pIndexMap_);
    auto it = pIndexMap_->find(node);
    QOR_CHECK(it != pIndexMap_->end(), "pIndexMap_->find( pNode ) != pIndexMap_->end()");
    return it->second;
}

QorString Node::debugId() const {
    // The index is looked up on each call, under the registry lock, so the id follows a rename:
    // "blur [0]" set to "sharpen" may become "sharpen [4]".
    QorString id = name_;
    id += " [";
    id += std::to_string(index(this)).c_str();
    id += "]";
    return id;
}

void Node::setName(const QorString& name) {
    // The old entry has to go first because debugAddNode refuses a node that is already
    // registered. Setting the same name again also draws a fresh index.
    debugRemoveNode(this);
    name_ = name;
    debugAddNode(this, name_);
}

// --- virtual steps --------------------------------------------------------------------------

void Node::debugWrite(std::ostream& os) const {
    // Taken once and reused for each line. The ids of linked nodes are looked up one by one, and a
    // linked node missing from the registry makes the whole write throw.
    const QorString id = debugId();
    os << "Node " << id << "\n";
    os << "  " << aInputs_.size() << " inputs\n";
    for (const InputConnector* in : aInputs_) {
        os << "  ";
        if (const OutputConnector* out = in->connectedOutput()) {
            if (out->node() != nullptr) os << out->node()->debugId();
            os << " : " << out->name();
        }
        os << " -> " << id << " : " << in->name() << "\n";
    }
    os << "  " << aOutputs_.size() << " outputs\n";
    for (const OutputConnector* out : aOutputs_) {
        os << "  " << id << " : " << out->name() << " -> ";
        if (const InputConnector* in = out->connectedInput()) {
            if (in->node() != nullptr) os << in->node()->debugId();
            os << " : " << in->name();
        }
        os << "\n";
    }
}

// Keeps only the address; the node does not own its controller.
void Node::setController(Controller& controller) { controller_ = &controller; }
void Node::emit() {}
bool Node::canEmit() const { return false; }
bool Node::hasBufferChanged() { return true; }

void Node::flush() {
    flushInputs();
    flushOutputs();
    // Reached only when both flushes return, so a flush that throws leaves the processing or
    // failed mark in place.
    setProcessing(false);
}

void Node::disconnect() {
    // An output is unlinked through the input it feeds, as the link is cut from the consumer's
    // side.
    for (OutputConnector* out : aOutputs_)
        if (InputConnector* in = out->connectedInput()) in->disconnect();
    for (InputConnector* in : aInputs_) in->disconnect();
}

void Node::flushOutputs() {
    for (OutputConnector* out : aOutputs_) out->flush();
}

void Node::flushInputs() {
    for (InputConnector* in : aInputs_) in->flush();
}

bool Node::isReady() const {
    // A result of its own (data that was not bound from outside) is a cache: the node need
    // not run again.
    for (const OutputConnector* out : aOutputs_)
        if (out->hasData() && !out->bound()) return false;
    // A node without inputs passes this loop, so a source is ready as soon as its outputs hold no
    // unbound data.
    for (const InputConnector* in : aInputs_)
        if (!in->dataAvailable()) return false;
    return true;
}

void Node::process() {
    // An exception in one step skips the later ones; postProcess does not run on the inputs after
    // a failed internalProcess.
    preProcess();
    internalProcess();
    postProcess();
}

void Node::processSlice(uint64_t, uint64_t) { QOR_THROW("0"); }

// Zero rows: the base has no work to split, which matches a processSlice that refuses.
Node::BlockedRange Node::rangeToProcess() const { return BlockedRange{0, 0, 0}; }

void Node::preProcess() {
    for (InputConnector* in : aInputs_) in->preProcess();
}

void Node::internalProcess() {}

void Node::postProcess() {
    for (InputConnector* in : aInputs_) in->postProcess();
}

// --- parameters -----------------------------------------------------------------------------

ParameterBase* Node::parameter(uint64_t iParameter) { return parameters_.parameter(iParameter).get(); }
const ParameterBase* Node::parameter(uint64_t iParameter) const { return parameters_.parameter(iParameter).get(); }
ParameterBase* Node::parameter(const QorString& name) { return parameters_.getParameter(name).get(); }
const ParameterBase* Node::parameter(const QorString& name) const { return parameters_.getParameter(name).get(); }

void Node::registerParameter(ParameterBase* parameter) {
    // The set holds shared pointers, but this one carries a deleter that does nothing, since the
    // derived node owns the parameter. The parameter must therefore outlive its use through the
    // set.
    parameters_.insert(std::shared_ptr<ParameterBase>(parameter, NullDeleter(), QorAllocator<ParameterBase>()));
}

bool Node::hasUniqueName(const ParameterBase*) const { return true; }

bool Node::hasDirtyParameters() {
    bool dirty = false;
    // No early return here: each dirty parameter has to be cleaned, not just the first one found.
    // A second call straight after returns false.
    for (const ParameterSet::Entry& p : parameters_) {
        if (p->isDirty()) {
            p->setClean();
            dirty = true;
        }
    }
    return dirty;
}

bool Node::hasDirtyParametersSimpleCaching() const {
    for (const ParameterSet::Entry& p : parameters_)
        if (p->isDirtySimpleCaching()) return true;
    return false;
}

void Node::setCleanAllParametersSimpleCaching() {
    for (const ParameterSet::Entry& p : parameters_) p->setCleanSimpleCaching();
}

void Node::updateDirtyState() {
    // Evaluated before the flags are cleared, or a parameter change would be lost. A dirty
    // producer short-circuits the parameter test, which is harmless because the next line clears
    // the flags in either case.
    dirty_ = hasDirtyProducer() || hasDirtyParametersSimpleCaching();
    setCleanAllParametersSimpleCaching();
}

bool Node::hasDirtyProducer() const {
    for (const InputConnector* in : aInputs_) {
        const OutputConnector* out = in->connectedOutput();
        if (out != nullptr && out->node() != nullptr && out->node()->isDirty()) return true;
    }
    return false;
}

// --- connectors -----------------------------------------------------------------------------

OutputConnector* Node::output(uint64_t iOutput) {
    QOR_RANGE_CHECK(iOutput < aOutputs_.size());
    return aOutputs_[iOutput];
}
const OutputConnector* Node::output(uint64_t iOutput) const {
    QOR_RANGE_CHECK(iOutput < aOutputs_.size());
    return aOutputs_[iOutput];
}
OutputConnector* Node::output(const QorString& name) {
    // The const overload does the search; the cast only takes off the const added for that call.
    return const_cast<OutputConnector*>(static_cast<const Node&>(*this).output(name));
}
const OutputConnector* Node::output(const QorString& name) const {
    const ConnectorNameEquals matches(name);
    // With duplicate names, the output added first wins.
    for (const OutputConnector* out : aOutputs_)
        if (matches(out)) return out;
    return nullptr;
}

InputConnector* Node::input(uint64_t iInput) {
    QOR_RANGE_CHECK(iInput < aInputs_.size());
    return aInputs_[iInput];
}
const InputConnector* Node::input(uint64_t iInput) const {
    QOR_RANGE_CHECK(iInput < aInputs_.size());
    return aInputs_[iInput];
}
InputConnector* Node::input(const QorString& name) {
    return const_cast<InputConnector*>(static_cast<const Node&>(*this).input(name));
}
const InputConnector* Node::input(const QorString& name) const {
    const ConnectorNameEquals matches(name);
    for (const InputConnector* in : aInputs_)
        if (matches(in)) return in;
    return nullptr;
}

InputConnector* Node::convertToConnector(ParameterBase* parameter) {
    QOR_ENFORCE_NOT_NULL(parameter);
    InputConnector* pInput = parameter->createProxyConnector(*this);
    QOR_ENFORCE_NOT_NULL(pInput);
    try {
        // Growing the list can throw, and the caller has not yet received the proxy, so it is
        // deleted here before the exception goes on.
        aInputs_.push_back(pInput);
    } catch (...) {
        deleteTagged(pInput);
        throw;
    }
    return pInput;
}

bool Node::keepsCache() const {
    for (const OutputConnector* out : aOutputs_)
        if (out->keepsCache()) return true;
    return false;
}

std::ostream& operator<<(std::ostream& os, const Node& node) {
    node.debugWrite(os);
    return os;
}

// Defined here because it reads the dirty state of nodes.
bool OutputConnector::keepsCache() const {
    // An explicit request wins over the dirty states. Otherwise the value is kept only for a clean
    // producer with a dirty consumer, such as one whose own parameter changed: it must run again
    // and can reuse this input. With a dirty producer the value is stale, and with both clean
    // nobody needs it.
    if (keepCache_) return true;
    if (node() != nullptr && node()->isDirty()) return false;
    const InputConnector* consumer = connectedInput();
    return consumer != nullptr && consumer->node() != nullptr && consumer->node()->isDirty();
}

}  // namespace Qor::Tidewire
