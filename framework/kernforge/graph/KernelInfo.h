// A kernel embedded in a graph document, and a node of the graph.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "framework/tidewire/NodeMetaData.h"

namespace Qor::Kernforge {

class KernelInfo {
public:
    // The kernel text and the document line where it starts.
    KernelInfo(std::string kernelString, int32_t line) : kernelString_(std::move(kernelString)), line_(line) {}
    const std::string& kernelString() const { return kernelString_; }
    int32_t line() const { return line_; }

private:
    std::string kernelString_;
    int32_t line_;
};

// "Line " line, a line end, then the kernel text unchanged.
inline std::ostream& operator<<(std::ostream& os, const KernelInfo& kernel) {
    return os << "Line " << kernel.line() << "\n" << kernel.kernelString();
}

class NodeInfo {
public:
    // The parameter-evaluation function starts empty, its start line at 1, until the reader
    // sets them.
    NodeInfo(std::string id, Tidewire::NodeMetaData metaData, int32_t line)
        : id_(std::move(id)), metaData_(std::move(metaData)), line_(line) {}

    const std::string& id() const { return id_; }
    const std::string& evaluateParametersFunction() const { return evaluateParametersFunction_; }
    int32_t evaluateParametersStartLineNumber() const { return evaluateParametersStartLineNumber_; }
    const Tidewire::NodeMetaData& metaData() const { return metaData_; }
    int32_t line() const { return line_; }

    void setEvaluateParametersFunction(std::string text, int32_t startLine) {
        evaluateParametersFunction_ = std::move(text);
        evaluateParametersStartLineNumber_ = startLine;
    }

private:
    std::string id_;
    std::string evaluateParametersFunction_;
    int32_t evaluateParametersStartLineNumber_ = 1;
    Tidewire::NodeMetaData metaData_;
    int32_t line_;
};

// "node " id " " and the node metadata, a line end, then the parameter-evaluation function
// indented by two; no line end after it.
std::ostream& operator<<(std::ostream& os, const NodeInfo& node);

}  // namespace Qor::Kernforge
