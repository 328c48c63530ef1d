/*
 * Copies the facade's nodes into plain records of connector names, replays the graph's connections
 * against them and gathers messages in errorsAndWarnings_. The constructor does the whole job in
 * passes that build on each other: fill the records, walk the connections, search for a cycle,
 * then list the connectors still unmarked. A connection touching a graph image marks its node end
 * at once. A node-to-node connection marks its output in the second pass but its input while the
 * search follows it, so the last pass has to come after the search.
 */
#include "framework/sievelet/facade/GraphAnalyzer.h"

#include <list>
#include <string>

#include "framework/kernforge/api/Diagnostics.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor {

namespace {

const char* const kSource = "GraphAnalyzer";

struct AnalyzerConnector {
    std::string name;
    bool connected = false;
};

struct AnalyzerNode {
    std::string name;
    std::list<AnalyzerConnector> inputs;
    std::list<AnalyzerConnector> outputs;
    int visitState = 0;  // 0 not visited, 1 on the current path, 2 finished
    std::list<Kernforge::ConnectionInfo> connections;
};

using NodeList = std::list<AnalyzerNode>;

AnalyzerNode* findNode(NodeList& nodes, const std::string& name) {
    for (AnalyzerNode& n : nodes)
        if (n.name == name) return &n;
    return nullptr;
}

AnalyzerConnector* findConnector(std::list<AnalyzerConnector>& connectors, const std::string& name) {
    for (AnalyzerConnector& c : connectors)
        if (c.name == name) return &c;
    return nullptr;
}

// Collapses names that occur twice into one record. findConnector returns the first match, so a
// second record of the same name could not be marked and would be reported as open.
void addUnique(std::list<AnalyzerConnector>& connectors, const std::string& name) {
    if (findConnector(connectors, name) == nullptr) connectors.push_back({name, false});
}

class Checker {
public:
    explicit Checker(std::vector<Kernforge::ErrorWarningInfo>& errors) : errors_(errors) {}

    void error(const std::string& text) { errors_.emplace_back(0, 0, text, Kernforge::kInfoError); }

    // Marks the input of a node that a connection feeds, reporting a missing or doubly fed one.
    void feedInput(AnalyzerNode& node, const std::string& connector) {
        AnalyzerConnector* input = findConnector(node.inputs, connector);
        if (input == nullptr) {
            error(node.name + "::" + connector + " can't find input connector in node");
            return;
        }
        if (input->connected) error(node.name + "::" + connector + ": multiple connections to the same input are not allowed");
        input->connected = true;
    }

    // Unlike feedInput, accepts a second use without a message, since one output may feed several
    // consumers.
    void useOutput(AnalyzerNode& node, const std::string& connector) {
        AnalyzerConnector* output = findConnector(node.outputs, connector);
        if (output == nullptr) error(node.name + "::" + connector + " can't find output connector in node");
        else output->connected = true;
    }

    // Depth first from `start`; true when a cycle was found (the search stops at once, the
    // records on the current path left at 1). An explicit stack: a long chain in a hostile
    // graph cannot exhaust the thread's stack.
    bool visit(NodeList& nodes, AnalyzerNode& start) {
        struct Frame {
            AnalyzerNode* node;
            std::list<Kernforge::ConnectionInfo>::const_iterator next;
        };
        std::vector<Frame> path;
        start.visitState = 1;
        path.push_back({&start, start.connections.begin()});
        while (!path.empty()) {
            Frame& frame = path.back();
            if (frame.next == frame.node->connections.end()) {
                frame.node->visitState = 2;
                path.pop_back();
                continue;
            }
            // The iterator is stepped before anything is pushed: push_back below may move the
            // frames, after which the frame reference is no longer valid.
            const Kernforge::ConnectionInfo& c = *frame.next++;
            AnalyzerNode* target = findNode(nodes, c.to().node());
            if (target == nullptr) throw InternalException(kSource, __LINE__, "pos != graph.end()");
            // Runs for each edge followed, also one that leads to a finished node. With a to b, a
            // to c, b to d and c to d, node d is already 2 when c reaches it; that is no cycle,
            // yet c's edge must still mark its input.
            feedInput(*target, c.to().selection());
            // With a to b and b to a, a is still 1 when b's edge leads back to it.
            if (target->visitState == 1) return true;
            if (target->visitState == 0) {
                target->visitState = 1;
                path.push_back({target, target->connections.begin()});
            }
        }
        return false;
    }

private:
    std::vector<Kernforge::ErrorWarningInfo>& errors_;
};

}  // namespace

GraphAnalyzer::GraphAnalyzer(std::shared_ptr<Kernforge::Graph> graph, const QuentaGFacade::FacadeNodeMap& nodes)
    : graph_(std::move(graph)) {
    NodeList records;
    for (const auto& [id, facadeNode] : nodes) {
        AnalyzerNode record;
        record.name = id;
        if (const Tidewire::Node* node = facadeNode.node.get()) {
            for (uint64_t i = 0; i < node->numberOfInputs(); ++i)
                addUnique(record.inputs, std::string(node->input(i)->name().c_str()));
            for (uint64_t i = 0; i < node->numberOfOutputs(); ++i)
                addUnique(record.outputs, std::string(node->output(i)->name().c_str()));
        }
        records.push_back(std::move(record));
    }

    Checker check(errorsAndWarnings_);
    for (const Kernforge::ConnectionInfo& c : graph_->connectionVector()) {
        const Kernforge::LocationInfo& from = c.from();
        const Kernforge::LocationInfo& to = c.to();
        if (from.isImage()) {
            AnalyzerNode* node = findNode(records, to.node());
            if (node == nullptr) check.error(to.node() + ": can't find node in graph");
            else check.feedInput(*node, to.selection());
        } else if (to.isImage()) {
            AnalyzerNode* node = findNode(records, from.node());
            if (node == nullptr) check.error(from.node() + ": can't find node in graph");
            else check.useOutput(*node, from.selection());
        } else {
            AnalyzerNode* node = findNode(records, from.node());
            if (node == nullptr) throw InternalException(kSource, __LINE__, "iter != graph.end()");
            check.useOutput(*node, from.selection());
            // Kept on the source record for visit, which looks up the target and marks its input.
            node->connections.push_back(c);
        }
    }

    // Parts of the graph need not be joined, so each record still at 0 starts a search of its own.
    // The first cycle ends the loop; edges not yet followed leave their inputs unmarked, and the
    // next pass lists those as well.
    for (AnalyzerNode& node : records) {
        if (node.visitState != 0) continue;
        if (check.visit(records, node)) {
            check.error("no cycles allowed in graph");
            break;
        }
    }

    for (AnalyzerNode& node : records) {
        for (const AnalyzerConnector& input : node.inputs)
            if (!input.connected) check.error(node.name + "::" + input.name + " is not connected");
        for (const AnalyzerConnector& output : node.outputs)
            if (!output.connected) check.error(node.name + "::" + output.name + " is not connected");
    }
}

GraphAnalyzer::~GraphAnalyzer() = default;

// The checks add their messages as kInfoError, so a single one makes the graph invalid.
bool GraphAnalyzer::isValid() const { return Kernforge::nErrors(errorsAndWarnings_) == 0; }

}  // namespace Qor
