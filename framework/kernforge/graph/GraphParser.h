// The reader of the graph language: an XML document in the graph namespace that describes an
// image filter as kernel nodes joined by connections, with graph parameters, input and output
// images and metadata. The whole document is read in the constructor through the XML engine;
// every problem becomes an error diagnostic of the graph (input-string id 0) and the read goes
// on where the engine lets it. A bad document never throws; only an XML engine that cannot be
// started does ("molInitializer.pParser()"). Kernel and function texts are stored, not compiled.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "framework/kernforge/graph/Graph.h"
#include "framework/kernforge/parser/ErrorWarningInfo.h"
#include "framework/tidewire/ParameterBase.h"
#include "outside/mol8expat/Mol8ExpatTypes.h"

namespace Qor::Kernforge {

// The graph namespace: elements of the language are recognised only in it.
inline constexpr const char* kGraphNamespaceURI = "http://ns.talvo.com/GlintworkGraph";

class GraphParser {
public:
    struct Attribute {
        std::string name;
        std::string value;
    };
    enum ImageType { INPUT_IMAGE = 0, OUTPUT_IMAGE = 1 };

    explicit GraphParser(const std::string& text);
    ~GraphParser();
    GraphParser(const GraphParser&) = delete;
    GraphParser& operator=(const GraphParser&) = delete;

    // The graph, valid or not.
    std::shared_ptr<Graph> pGraph() { return pGraph_; }

private:
    using Attributes = std::vector<Attribute>;

    static void staticStartElementHandler(void* userData, const char* name, const char** attributes);
    static void staticEndElementHandler(void* userData, const char* name);
    static void staticCharacterDataHandler(void* userData, const char* text, int length);
    static void staticCommentHandler(void* userData, const char* text);
    static void staticProcessingInstructionHandler(void* userData, const char* target, const char* data);

    void startElementHandler(const char* name, const char** attributes);
    void endElementHandler(const char* name);
    void characterDataHandler(const char* text, int length);
    void commentHandler(const char* text);
    void processingInstructionHandler(const char* target, const char* data);

    void startGraphHandler(const Attributes& attributes);
    void startParameterHandler(const Attributes& attributes);
    void startImageHandler(const Attributes& attributes, ImageType type);
    void startMetadataHandler(const Attributes& attributes);
    void startEmbeddedKernelHandler();
    void endEmbeddedKernelHandler();
    void startNodeHandler(const Attributes& attributes);
    void endNodeHandler();
    void startEvaluateParametersHandler();
    void endEvaluateParametersHandler();
    void startConnectHandler(const Attributes& attributes);
    void endGraphHandler();

    static Attributes createAttributeVector(const char** attributes);
    LocationInfo parseLocation(const Attributes& attributes, const std::string& imageName,
                               const std::string& nodeName, const std::string& selectionName, bool fromEnd);
    void checkConnection(const LocationInfo& from, const LocationInfo& to);
    bool isDuplicateConnection(const LocationInfo& from, const LocationInfo& to) const;
    bool checkNodeExists(const std::string& id) const;
    bool checkImageExists(const std::string& name, ImageType type) const;
    bool graphHasImage(const std::string& name) const;
    bool isValidName(const std::string& text);
    Tidewire::NodeMetaData getNodeMetaData(const Attributes& attributes);
    std::shared_ptr<Tidewire::ParameterBase> getParameter(const std::string& name, const std::string& typeName,
                                                          const std::string& valueText);
    void checkParameterMetadata(const NameTypeMetadata& parameter, const std::string& metadataName,
                                const std::shared_ptr<Tidewire::ParameterBase>& value);
    void checkImageConnections();
    // "'" token "' : " message, at the engine's current line.
    void error(const std::string& message, const std::string& token);
    void error(const std::string& message);

    int32_t currentLine() const;
    void addXmlDiagnostic(const std::string& text);

    Mol8XmlParser parser_ = nullptr;
    std::shared_ptr<Graph> pGraph_;
    std::vector<ErrorWarningInfo> errorsAndWarnings_;
    std::string characterBuffer_;
    std::vector<std::string> elementStack_;
    std::shared_ptr<NodeInfo> currentNode_;
    int32_t recordedLine_ = 1;
    bool collecting_ = false;
    std::string outputNode_;
    // Look-up sets beside the graph's lists, so that a document with many connections is
    // checked in n log n: the ids of the nodes appended so far, the two ends of every
    // connection appended so far, the connected image names, the declared image names.
    std::set<std::string> nodeIds_;
    std::set<std::pair<std::string, std::string>> connectionKeys_;
    std::set<std::string> connectedInputSet_;
    std::set<std::string> connectedOutputSet_;
    std::set<std::string> inputImageNames_;
    std::set<std::string> outputImageNames_;
    // An exception raised inside a handler (out of memory) is kept here while the engine
    // unwinds, and raised again once it has returned.
    std::exception_ptr pending_;
};

}  // namespace Qor::Kernforge
